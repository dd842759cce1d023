/*
 * Recognises JPEG 2000 codestreams by the SIZ segment at their start. The same header parse serves
 * two paths. In the scanning chain the consumer parses at each sync point and the stream publishes
 * the resulting event. The detector runs its own scanner over one buffer and compares two
 * neighbouring headers.
 */
#include "spl/j2k/j2k.h"

#include "spl/base/spl_bitstream.h"

namespace SPL_J2K {

bool J2kHdrSIZ::Parse(const uint8_t* data, int32_t size) {
  Reset();
  if (!data || size < static_cast<int32_t>(kSizMinBytes)) {
    needMoreData = 1;
    return false;
  }
  if (!J2kParser::IsSync(data)) return false;
  SPL::BitstreamReader r;
  // The four marker bytes are already checked, and the size test above keeps this subtraction from
  // wrapping.
  r.Init(data + 4, static_cast<uint32_t>(size) - 4);
  const uint16_t lsiz = static_cast<uint16_t>(r.GetBits(16));
  const uint16_t rsiz = static_cast<uint16_t>(r.GetBits(16));
  uint32_t geometry[8];
  for (uint32_t& g : geometry) g = r.GetBits(32);
  const uint16_t csiz = static_cast<uint16_t>(r.GetBits(16));
  const uint8_t s0 = static_cast<uint8_t>(r.GetBits(8));
  const uint8_t x0 = static_cast<uint8_t>(r.GetBits(8));
  const uint8_t y0 = static_cast<uint8_t>(r.GetBits(8));
  // 38 + 3 bytes per component: a single-component codestream has 41.
  if (lsiz < 41 || lsiz > 49191 || rsiz >= 5) return false;
  // Indexes 0, 1, 4 and 5 are the image and tile sizes, which must not be zero; the offsets
  // between them may be.
  if (geometry[0] == 0 || geometry[1] == 0 || geometry[4] == 0 || geometry[5] == 0) return false;
  if (csiz < 1 || csiz > 16384 || x0 == 0 || y0 == 0) return false;
  // Fields are stored only after every check has passed, so a rejected header puts none of its
  // values into the record.
  Lsiz = lsiz;
  Rsiz = rsiz;
  Xsiz = geometry[0];
  Ysiz = geometry[1];
  XOsiz = geometry[2];
  YOsiz = geometry[3];
  XTsiz = geometry[4];
  YTsiz = geometry[5];
  XTOsiz = geometry[6];
  YTOsiz = geometry[7];
  Csiz = csiz;
  Ssiz = s0;
  XRsiz = x0;
  YRsiz = y0;
  // Clears what a previous parse left: a one-component header after a four-component one must not
  // keep the old entries 1 to 3.
  for (J2kComponent& c : components) c = J2kComponent();
  components[0] = {s0, x0, y0};
  uint8_t maxX = x0, maxY = y0;
  // Components past the end of the buffer read as bits of value 1 (the reader's rule): they
  // count as sub-sampled, and do not make the header short.
  for (uint32_t i = 1; i < csiz; ++i) {
    J2kComponent c;
    c.Ssiz = static_cast<uint8_t>(r.GetBits(8));
    c.XRsiz = static_cast<uint8_t>(r.GetBits(8));
    c.YRsiz = static_cast<uint8_t>(r.GetBits(8));
    if (c.XRsiz > maxX) maxX = c.XRsiz;
    if (c.YRsiz > maxY) maxY = c.YRsiz;
    // Only four components are kept, but the maxima cover all Csiz of them. With XRsiz 1, 2, 2,
    // maxX is 2 and fullResolution stays 0.
    if (i < 4) components[i] = c;
  }
  fullResolution = (maxX == 1 && maxY == 1) ? 1 : 0;
  valid = 1;
  return true;
}

SPL::BaseEvent* J2kParserConsumer::OnSync(uint64_t position, const uint8_t* data, uint32_t size) {
  // A size above 0x7FFFFFFF would turn negative in the cast and be taken for a short buffer.
  const int32_t n = size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(size);
  const bool ok = siz.Parse(data, n);
  return Answer(ok, siz, sizEvent, position, data, size);
}

bool J2kStream::OnEvent(SPL::BaseEvent* event, PayloadResult* result) {
  if (auto* e = dynamic_cast<SPL::BaseEventParser<J2kHdrSIZ>*>(event)) {
    return OnJ2kHdrSIZ(e, result);
  }
  return false;
}

bool J2kStream::OnJ2kHdrSIZ(SPL::BaseEventParser<J2kHdrSIZ>* e, PayloadResult* result) {
  Publish(e, J2kStreamState_SIZ);
  if (result) {
    result->consumed = 1;
    result->remaining = 0;
  }
  return true;
}

bool J2kStreamDescriptor::Detect(const uint8_t* data, uint32_t size, bool needNextFrame) {
  siz.Reset();
  if (!data || size == 0) return false;
  J2kParser parser(4, kSizMinBytes);
  parser.SetBuffer(data, size);
  const uint8_t* first = nullptr;
  // A sync point whose header does not parse is passed over, and the search goes on to the next.
  while (const uint8_t* p = parser.FindNextSync()) {
    // The scanner's remaining count: the bytes after the markers.
    if (siz.Parse(p, parser.GetRemaining())) {
      first = p;
      break;
    }
  }
  if (!first) return false;
  const uint8_t* next = parser.FindNextSync();
  if (!next) {
    // needNextFrame matters only when no second sync point exists; one that is found must pass the
    // test below either way.
    if (needNextFrame) return false;
    detected = 1;
    return true;
  }
  SetPrivateData(first, static_cast<uint32_t>(next - first));
  J2kHdrSIZ second;
  // Lsiz grows by 3 per component, so 41 followed by 47 (one component, then three) is refused. No
  // later sync point is tried.
  if (!second.Parse(next, parser.GetRemaining()) || second.Lsiz != siz.Lsiz) return false;
  detected = 1;
  return true;
}

}  // namespace SPL_J2K
