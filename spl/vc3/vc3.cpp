/*
 * Validates VC-3 frame headers, finds their prefixes in a buffer and turns them into events. The
 * scanner proposes a position, the consumer parses the header there, and the stream answers the
 * event with the length of the whole frame. Detection runs the same scan and parse directly on a
 * caller's buffer. The scan accepts a prefix cut after four bytes at the buffer's end, so the
 * parse tests all five again.
 */
#include "spl/vc3/vc3.h"

namespace SPL_VC3 {

namespace {

uint16_t Be16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

}  // namespace

// Each size plus kFrameOverhead gives the whole frame: 916860 + 644 = 917504 bytes for id 1235.
uint32_t VC3Hdr::FrameSizeOf(uint32_t id) {
  switch (id) {
    case 1235:
    case 1238:
      return 916860;
    case 1237:
      return 605564;
    case 1241:
    case 1243:
    case 1250:
    case 1251:
      return 458108;
    case 1242:
    case 1252:
      return 302460;
    case 1253:
      return 187772;
    default:
      return 0;
  }
}

bool VC3Hdr::Parse(const uint8_t* d, int32_t size) {
  Reset();
  // needMoreData tells a header that is merely cut short from one whose bytes are wrong; both
  // return false.
  if (!d || size < static_cast<int32_t>(kHeaderBytes)) {
    needMoreData = 1;
    return false;
  }
  if (!IsSync(d)) return false;
  // All fixed bits are tested before the first field is stored, so no field is taken from rejected
  // bytes.
  if ((d[5] & 0xFC) != 0) return false;
  if ((d[6] & 0xE0) != 0x80 || (d[6] & 0x0F) != 0) return false;
  if (d[7] != 0xA0 || d[28] != 0 || d[31] != 0 || d[32] != 0) return false;
  if ((d[33] & 0x1F) != 24 || (d[34] >> 3) != 17 || (d[34] & 0x03) != 0) return false;
  if ((d[44] & 0x7F) != 0 || d[45] != 0 || d[46] != 0 || d[47] != 0) return false;
  fieldId = d[5] & 0x03;
  flagByte6 = (d[6] >> 4) & 1;
  valueBytes24 = Be16(d + 24);
  valueBytes26 = Be16(d + 26);
  valueBytes29 = Be16(d + 29);
  // Bytes 33 and 34 mix constants with fields: 0x38 0x8C passes the test above (24, 17, low bits
  // 0) and yields bitDepthCode 1 and interlaced 1.
  bitDepthCode = d[33] >> 5;
  interlaced = (d[34] >> 2) & 1;
  compressionId = static_cast<uint32_t>(d[40]) << 24 | static_cast<uint32_t>(d[41]) << 16 |
                  static_cast<uint32_t>(d[42]) << 8 | d[43];
  flagByte44 = d[44] >> 7;
  valueByte48 = d[48];
  const uint8_t* t = d + 49;
  userBits1 = t[0] >> 4;
  frameUnits = t[0] & 0x0F;
  userBits2 = t[1] >> 4;
  colorFrameFlag = (t[1] >> 3) & 1;
  dropFrameFlag = (t[1] >> 2) & 1;
  // Tens are stored already multiplied, so tens plus units is the number: t[0] = 0x04 and t[1] =
  // 0x02 give 4 and 20, frame 24.
  frameTens = static_cast<uint8_t>((t[1] & 0x03) * 10);
  userBits3 = t[2] >> 4;
  secondUnits = t[2] & 0x0F;
  userBits4 = t[3] >> 4;
  timeCodeBit27 = (t[3] >> 3) & 1;
  secondTens = static_cast<uint8_t>((t[3] & 0x07) * 10);
  userBits5 = t[4] >> 4;
  minuteUnits = t[4] & 0x0F;
  userBits6 = t[5] >> 4;
  minuteTens = static_cast<uint8_t>((t[5] & 0x07) * 10);
  userBits7 = t[6] >> 4;
  hourUnits = t[6] & 0x0F;
  userBits8 = t[7] >> 4;
  hourTens = static_cast<uint8_t>((t[7] & 0x03) * 10);
  const uint32_t known = FrameSizeOf(compressionId);
  if (known) frameSize = known;
  valid = 1;
  return true;
}

bool VC3Parser::IsSyncAt(const uint8_t* p) const {
  if (!(p[0] == 0x00 && p[1] == 0x00 && p[2] == 0x02 && p[3] == 0x80)) return false;
  // The fifth byte, when this buffer holds it.
  const uint8_t* end = data + size;
  return p + 4 >= end || p[4] == 0x01;
}

const uint8_t* VC3Parser::ScanForSync(const uint8_t* p, const uint8_t* last) const {
  while (p <= last) {
    // Looks for the third prefix byte from p + 2 through last + 2, so a candidate start lies
    // between p and last. IsSyncAt reads the fourth byte too, so last + 3 must be readable.
    const void* q = std::memchr(p + 2, 0x02, static_cast<size_t>(last - p) + 1);
    if (!q) return nullptr;
    const uint8_t* c = static_cast<const uint8_t*>(q) - 2;
    if (IsSyncAt(c)) return c;
    p = c + 1;
  }
  return nullptr;
}

SPL::BaseEvent* VC3ParserConsumer::OnSync(uint64_t position, const uint8_t* data, uint32_t size) {
  // Without the clamp a size above 0x7FFFFFFF could turn negative, and Parse would take it for too
  // little data.
  const int32_t n = size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(size);
  const bool ok = header.Parse(data, n);
  return Answer(ok, header, headerEvent, position, data, size);
}

bool VC3Stream::OnEvent(SPL::BaseEvent* event, PayloadResult* result) {
  if (auto* e = dynamic_cast<SPL::BaseEventParser<VC3Hdr>*>(event)) return OnVC3Hdr(e, result);
  return false;
}

bool VC3Stream::OnVC3Hdr(SPL::BaseEventParser<VC3Hdr>* e, PayloadResult* result) {
  Publish(e, VC3StreamState_Header);
  if (result && e->header) {
    result->consumed = e->header->frameSize + kFrameOverhead;
    result->remaining = 0;
  }
  return true;
}

bool VC3StreamDescriptor::Detect(const uint8_t* data, uint32_t size, int32_t needTwo) {
  start = nullptr;
  if (!data || size == 0) return false;
  VC3Parser parser;
  parser.SetBuffer(data, size);
  const uint8_t* first = parser.FindNextSync();
  if (!first) return false;
  // The scanner's remaining count: the bytes after the prefix's first four.
  if (!header.Parse(first, parser.GetRemaining()) || !header.IsValid()) return false;
  // start points into the caller's buffer and is good only as long as that buffer.
  start = first;
  const uint8_t* second = parser.FindNextSync();
  // A prefix cut by the end of the buffer is no second header yet.
  if (second && second + 5 > data + size) second = nullptr;
  if (!second) {
    if (needTwo == 1) return false;
    detected = 1;
    return true;
  }
  SetPrivateData(first, static_cast<uint32_t>(second - first));
  // Parsing into a copy keeps header describing the first frame.
  VC3Hdr next = header;
  if (!next.Parse(second, parser.GetRemaining()) || !next.IsValid() ||
      next.compressionId != header.compressionId) {
    return false;
  }
  detected = 1;
  return true;
}

}  // namespace SPL_VC3
