/*
 * Reads and writes the SL configuration descriptor and the packet headers whose layout it sets.
 * The configuration's flags and lengths decide which header fields exist and how wide they are, so
 * it must be filled before a header is handled. WalkHeader holds the field order once and hands
 * each field to a callback that reads, counts or writes it. Both writers make a counting pass
 * first, so a buffer without room is refused before a bit is written.
 */
#include "spl/mpeg4/mpeg4_sl.h"

#include <type_traits>

namespace SPL_MPEG4 {

namespace {

// Reads n bits (0 to 255) MSB first; of a field wider than 64 bits the low 64 are kept.
uint64_t ReadWide(SPL::BitstreamReader& r, uint32_t n, uint32_t* bits) {
  *bits += n;
  // Drops the excess high bits in steps of at most 32. For n = 255 that is five steps of 32 and
  // one of 31, which leaves 64.
  while (n > 64) {
    const uint32_t k = n - 64 > 32 ? 32 : n - 64;
    r.SkipBits(k);
    n -= k;
  }
  uint64_t v = 0;
  // A value wider than 32 bits takes two reads: for n = 40, the upper 8 bits and then the lower
  // 32. The cast comes before the shift because shifting a 32-bit value by 32 is undefined.
  if (n > 32) {
    v = static_cast<uint64_t>(r.GetBits(n - 32)) << 32;
    n = 32;
  }
  if (n > 0) v |= r.GetBits(n);
  return v;
}

// A bit writer that counts what it would write and writes only while it has room.
class Out {
 public:
  explicit Out(SPL::BitstreamWriter* w) : w_(w) {}
  void Put(uint64_t v, uint32_t n) {
    bits_ += n;
    // With a null writer only the count moves. Room is not tested here, so callers check HasRoom
    // for the whole run first.
    if (!w_) return;
    for (; n > 64; n -= 8) w_->PutBits(0, 8);
    w_->PutBits(v, static_cast<uint8_t>(n));
  }
  uint32_t bits() const { return bits_; }

 private:
  SPL::BitstreamWriter* w_;
  uint32_t bits_ = 0;
};

bool HasRoom(const SPL::BitstreamWriter& w, uint32_t bits) {
  // Computed in 64 bits so that the byte position times 8 cannot overflow. At byte 10, bit 3,
  // another 13 bits end at 96, which just fits a capacity of 12 bytes.
  const uint64_t end = static_cast<uint64_t>(w.bytePos) * 8 + w.bitPos + bits;
  return w.buffer && end <= static_cast<uint64_t>(w.capacity) * 8;
}

// The order and widths must match MPEG4DescriptorSLConfig::Parse. With predefined 0, time stamps
// in use and no duration, the body is 128 bits, or 16 bytes. The two blocks at the end depend on
// the flags whatever predefined is.
void PutConfigBody(Out& o, const MPEG4DescriptorSLConfig& c) {
  o.Put(c.predefined, 8);
  if (c.predefined == 0) {
    o.Put(c.useAccessUnitStartFlag, 1);
    o.Put(c.useAccessUnitEndFlag, 1);
    o.Put(c.useRandomAccessPointFlag, 1);
    o.Put(c.hasRandomAccessUnitsOnlyFlag, 1);
    o.Put(c.usePaddingFlag, 1);
    o.Put(c.useTimeStampsFlag, 1);
    o.Put(c.useIdleFlag, 1);
    o.Put(c.durationFlag, 1);
    o.Put(c.timeStampResolution, 32);
    o.Put(c.OCRResolution, 32);
    o.Put(c.timeStampLength, 8);
    o.Put(c.OCRLength, 8);
    o.Put(c.AU_Length, 8);
    o.Put(c.instantBitrateLength, 8);
    o.Put(c.degradationPriorityLength, 4);
    o.Put(c.AU_seqNumLength, 5);
    o.Put(c.packetSeqNumLength, 5);
    o.Put(0, 2);
  }
  if (c.durationFlag) {
    o.Put(c.timeScale, 32);
    o.Put(c.accessUnitDuration, 16);
    o.Put(c.compositionUnitDuration, 16);
  }
  if (!c.useTimeStampsFlag) {
    o.Put(c.startDecodingTimeStamp, c.timeStampLength);
    o.Put(c.startCompositionTimeStamp, c.timeStampLength);
  }
}

}  // namespace

void MPEG4DescriptorSLConfig::Reset() {
  *this = MPEG4DescriptorSLConfig();
}

bool MPEG4DescriptorSLConfig::Parse(const uint8_t* data, int32_t size, uint32_t* consumed) {
  if (!data || size < 4 || data[0] != 6) return false;
  // Only this result uses the length byte; the reader below is bounded by size.
  if (consumed) *consumed = static_cast<uint32_t>(data[1]) + 2;
  SPL::BitstreamReader r;
  r.Init(data + 2, static_cast<uint32_t>(size - 2));
  uint32_t bits = 0;  // not looked at: the descriptor's length byte is trusted
  predefined = static_cast<uint8_t>(r.GetBits(8));
  if (predefined == 0) {
    useAccessUnitStartFlag = static_cast<uint8_t>(r.GetBit());
    useAccessUnitEndFlag = static_cast<uint8_t>(r.GetBit());
    useRandomAccessPointFlag = static_cast<uint8_t>(r.GetBit());
    hasRandomAccessUnitsOnlyFlag = static_cast<uint8_t>(r.GetBit());
    usePaddingFlag = static_cast<uint8_t>(r.GetBit());
    useTimeStampsFlag = static_cast<uint8_t>(r.GetBit());
    useIdleFlag = static_cast<uint8_t>(r.GetBit());
    durationFlag = static_cast<uint8_t>(r.GetBit());
    timeStampResolution = r.GetBits(32);
    OCRResolution = r.GetBits(32);
    timeStampLength = static_cast<uint8_t>(r.GetBits(8));
    OCRLength = static_cast<uint8_t>(r.GetBits(8));
    AU_Length = static_cast<uint8_t>(r.GetBits(8));
    instantBitrateLength = static_cast<uint8_t>(r.GetBits(8));
    degradationPriorityLength = static_cast<uint8_t>(r.GetBits(4));
    AU_seqNumLength = static_cast<uint8_t>(r.GetBits(5));
    packetSeqNumLength = static_cast<uint8_t>(r.GetBits(5));
    r.SkipBits(2);
  } else if (predefined == 1 || predefined == 2) {
    // Value 1 leaves useTimeStampsFlag at 0, so two 32-bit start stamps follow and the body is 9
    // bytes; value 2 sets it and ends after the first byte. Any other nonzero value keeps the
    // layout fields from before the call.
    useAccessUnitStartFlag = useAccessUnitEndFlag = useRandomAccessPointFlag = 0;
    hasRandomAccessUnitsOnlyFlag = usePaddingFlag = useIdleFlag = durationFlag = 0;
    useTimeStampsFlag = predefined == 2 ? 1 : 0;
    timeStampResolution = predefined == 1 ? 1000 : 0;
    OCRResolution = 0;
    timeStampLength = predefined == 1 ? 32 : 0;
    OCRLength = AU_Length = instantBitrateLength = 0;
    degradationPriorityLength = AU_seqNumLength = packetSeqNumLength = 0;
  }
  if (durationFlag) {
    timeScale = r.GetBits(32);
    accessUnitDuration = static_cast<uint16_t>(r.GetBits(16));
    compositionUnitDuration = static_cast<uint16_t>(r.GetBits(16));
  }
  if (!useTimeStampsFlag) {
    startDecodingTimeStamp = ReadWide(r, timeStampLength, &bits);
    startCompositionTimeStamp = ReadWide(r, timeStampLength, &bits);
  }
  valid = 1;
  return true;
}

bool MPEG4DescriptorSLConfig::Write(SPL::BitstreamWriter& w) const {
  Out count(nullptr);
  PutConfigBody(count, *this);
  const uint32_t body = (count.bits() + 7) / 8;
  // The extra 16 bits are the tag and the length byte.
  if (!HasRoom(w, 16 + body * 8)) return false;
  w.PutBits(6, 8);
  // Remembers where the length byte goes so it can be filled in after the body. This index is
  // right only if w starts on a byte boundary.
  const uint32_t lengthAt = w.bytePos;
  w.PutBits(0, 8);
  Out o(&w);
  PutConfigBody(o, *this);
  if (w.bitPos) w.PutBits(0, static_cast<uint8_t>(8 - w.bitPos));
  // One byte is enough: the largest body, with duration and two 255-bit stamps, is 702 bits, or 88
  // bytes.
  w.buffer[lengthAt] = static_cast<uint8_t>(w.bytePos - lengthAt - 1);
  return true;
}

void MPEG4HdrSyncLayer::Reset() {
  *this = MPEG4HdrSyncLayer();
}

bool MPEG4HdrSyncLayer::Parse(const uint8_t*, int32_t) {
  valid = 0;
  needMoreData = 0;
  return false;
}

namespace {

// The header's fields in order, read (r set) or written (o set) under the configuration.
template <class Field>
void WalkHeader(MPEG4HdrSyncLayer& h, const MPEG4DescriptorSLConfig& c, bool defaultStart,
                bool reading, Field field) {
  // When writing, h is taken as it stands: flags the configuration does not carry must be 0, or
  // their values go out with no flag bit before them. accessUnitStartFlag is the exception and
  // must hold what the reader will infer.
  if (c.useAccessUnitStartFlag) {
    field(&h.accessUnitStartFlag, 1);
  } else if (reading) {
    h.accessUnitStartFlag = defaultStart ? 1 : 0;
  }
  if (c.useAccessUnitEndFlag) field(&h.accessUnitEndFlag, 1);
  // With neither flag in the layout each packet is a whole access unit. This overrides
  // defaultStart, which therefore matters only when the end flag is present without the start
  // flag.
  if (reading && !c.useAccessUnitStartFlag && !c.useAccessUnitEndFlag) {
    h.accessUnitStartFlag = 1;
    h.accessUnitEndFlag = 1;
  }
  if (c.OCRLength) field(&h.OCRflag, 1);
  if (c.useIdleFlag) field(&h.idleFlag, 1);
  if (c.usePaddingFlag) field(&h.paddingFlag, 1);
  if (h.paddingFlag) field(&h.paddingBits, 3);
  // An idle or padding-only packet ends its header here, so no sequence number, clock or stamp
  // follows.
  if (h.idleFlag || (h.paddingFlag && h.paddingBits == 0)) return;
  if (c.packetSeqNumLength) field(&h.packetSequenceNumber, c.packetSeqNumLength);
  if (c.degradationPriorityLength) {
    field(&h.DegPrioflag, 1);
    if (h.DegPrioflag) field(&h.degradationPriority, c.degradationPriorityLength);
  }
  if (h.OCRflag) field(&h.objectClockReference, c.OCRLength);
  // The fields below exist only in the packet that starts an access unit.
  if (!h.accessUnitStartFlag) return;
  if (c.useRandomAccessPointFlag) {
    field(&h.randomAccessPointFlag, 1);
  } else if (reading) {
    h.randomAccessPointFlag = c.hasRandomAccessUnitsOnlyFlag;
  }
  if (c.AU_seqNumLength) field(&h.AU_sequenceNumber, c.AU_seqNumLength);
  if (c.useTimeStampsFlag) {
    field(&h.decodingTimeStampFlag, 1);
    field(&h.compositionTimeStampFlag, 1);
  }
  // This flag bit precedes the stamp values, although the bit rate itself comes after them.
  if (c.instantBitrateLength) field(&h.instantBitrateFlag, 1);
  if (h.decodingTimeStampFlag) field(&h.decodingTimeStamp, c.timeStampLength);
  if (h.compositionTimeStampFlag) field(&h.compositionTimeStamp, c.timeStampLength);
  if (c.AU_Length) field(&h.accessUnitLength, c.AU_Length);
  if (h.instantBitrateFlag) field(&h.instantBitrate, c.instantBitrateLength);
}

}  // namespace

bool MPEG4HdrSyncLayer::Parse(const uint8_t* data, int32_t size, const MPEG4DescriptorSLConfig& cfg,
                              bool defaultAccessUnitStart) {
  // Clears flags the layout omits, since WalkHeader tests them even when it has not read them.
  Reset();
  SPL::BitstreamReader r;
  r.Init(data, size > 0 ? static_cast<uint32_t>(size) : 0);
  uint32_t bits = 0;
  WalkHeader(*this, cfg, defaultAccessUnitStart, true, [&](auto* f, uint32_t n) {
    *f = static_cast<std::remove_reference_t<decltype(*f)>>(ReadWide(r, n, &bits));
  });
  // With start and end flags, a 4-bit packet number and two 33-bit stamps, a starting packet has
  // 1+1+4+1+1+33+33 = 74 bits, or 10 bytes; a continuing one has 6 bits, or 1 byte.
  headerLength = (bits + 7) / 8;
  if (r.HasError()) {
    needMoreData = 1;
    return false;
  }
  valid = 1;
  return true;
}

bool MPEG4HdrSyncLayer::Write(SPL::BitstreamWriter& w, const MPEG4DescriptorSLConfig& cfg) {
  uint32_t bits = 0;
  // The walk changes nothing in the record when not reading, so this count equals what the second
  // walk writes, and a refusal leaves both w and the record untouched.
  WalkHeader(*this, cfg, true, false, [&](auto*, uint32_t n) { bits += n; });
  const uint32_t padded = (bits + 7) / 8 * 8;
  if (!HasRoom(w, padded)) return false;
  Out o(&w);
  WalkHeader(*this, cfg, true, false, [&](auto* f, uint32_t n) { o.Put(*f, n); });
  // Pads by the header's own length, so the payload starts on a byte boundary only if the header
  // did.
  if (padded > bits) o.Put(0, padded - bits);
  headerLength = padded / 8;
  valid = 1;
  needMoreData = 0;
  return true;
}

}  // namespace SPL_MPEG4
