/*
 * Parses DTS-HD extension substream headers and assembles whole frames from an optional core and
 * the substreams after it. DTSHDFrame::Parse walks the parts by their stated sizes, and ParseAsset
 * reads each asset descriptor inside a substream header. The frame's getters then combine the
 * parts marked valid, so they are meaningful only after a successful Parse. Bit fields depend on
 * the ones before them, so the order of reads must not change, even where a value is dropped.
 */
#include "spl/dts/dtshd_header.h"

#include "spl/base/spl_bitstream.h"

namespace SPL_DTS {

namespace {

const uint32_t kMaxSampleRate[16] = {8000,   16000,  32000, 64000, 128000, 22050, 44100,  88200,
                                     176400, 352800, 12000, 24000, 48000,  96000, 192000, 384000};
const uint8_t kMaskBitChannels[16] = {1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 2, 1, 2, 1, 2};
const uint16_t kRefClock[3] = {32000, 44100, 48000};

uint32_t Bits(SPL::BitstreamReader& r, uint32_t n) {
  return n ? r.GetBits(n) : 0;
}

void Skip(SPL::BitstreamReader& r, uint64_t n) {
  // Long distances are skipped in steps of at most 32 bits, and an error ends the loop at once.
  while (n > 32 && !r.HasError()) {
    r.SkipBits(32);
    n -= 32;
  }
  if (n && !r.HasError()) r.SkipBits(static_cast<uint32_t>(n));
}

uint32_t PopCount(uint32_t v) {
  return static_cast<uint32_t>(__builtin_popcount(v));
}

// Bits already read by r over a buffer of `size` bytes.
uint64_t BitPos(const SPL::BitstreamReader& r, uint32_t size) {
  return uint64_t{size} * 8 - static_cast<uint64_t>(r.BitsLeft());
}

// Puts r at bit `pos` of (data, size).
void Seek(SPL::BitstreamReader& r, const uint8_t* data, uint32_t size, uint64_t pos) {
  // The position counts from the start of data, whatever r was reading before.
  r.Init(data, size);
  Skip(r, pos);
}

// Reads the fields up to nuCoreExtensionMask and leaves the rest of the descriptor unread. That is
// harmless because the caller finds the next descriptor by nuAssetDescriptFsize, not by where r
// stopped.
void ParseAsset(SPL::BitstreamReader& r, const DTSHDSubStreamHeader& ss, DTSHDAssetDescriptor& a) {
  a = DTSHDAssetDescriptor();
  a.nuAssetDescriptFsize = static_cast<uint16_t>(r.GetBits(9) + 1);
  a.nuAssetIndex = static_cast<uint8_t>(r.GetBits(3));
  // Stays 4 when static fields are absent or the channels map one-to-one to speakers; otherwise
  // the three bits read below replace it.
  a.nuRepresentationType = 4;
  if (ss.bStaticFieldsPresent) {
    a.bAssetTypeDescrPresent = static_cast<uint8_t>(r.GetBits(1));
    if (a.bAssetTypeDescrPresent) a.nuAssetTypeDescriptor = static_cast<uint8_t>(r.GetBits(4));
    a.bLanguageDescrPresent = static_cast<uint8_t>(r.GetBits(1));
    if (a.bLanguageDescrPresent) a.LanguageDescriptor = r.GetBits(24);
    a.bInfoTextPresent = static_cast<uint8_t>(r.GetBits(1));
    if (a.bInfoTextPresent) {
      a.nuInfoTextByteSize = static_cast<uint16_t>(r.GetBits(10) + 1);
      Skip(r, uint64_t{a.nuInfoTextByteSize} * 8);
    }
    a.nuBitResolution = static_cast<uint8_t>(r.GetBits(5) + 1);
    a.nuMaxSampleRate = kMaxSampleRate[r.GetBits(4) & 15];
    a.nuTotalNumChs = static_cast<uint16_t>(r.GetBits(8) + 1);
    if (r.GetBits(1)) {  // one-to-one mapping of channels to speakers
      if (a.nuTotalNumChs > 2) a.bEmbeddedStereoFlag = static_cast<uint8_t>(r.GetBits(1));
      if (a.nuTotalNumChs > 6) a.bEmbeddedSixChFlag = static_cast<uint8_t>(r.GetBits(1));
      uint32_t width = 16;
      if (r.GetBits(1)) {
        // Gives 4, 8, 12 or 16 bits. The same width applies to the layout masks below, and it
        // stays 16 when no activity mask is sent.
        width = r.GetBits(2) * 4 + 4;
        a.nuSpkrActivityMask = static_cast<uint16_t>(r.GetBits(width));
      }
      uint32_t sets = r.GetBits(3);
      uint32_t layout[8] = {};
      // All layout masks come first, and the remapping data follows set by set, so the masks have
      // to be kept.
      for (uint32_t s = 0; s < sets; ++s) layout[s] = r.GetBits(width);
      for (uint32_t s = 0; s < sets && !r.HasError(); ++s) {
        uint32_t speakers = DTSHDSubStreamHeader::MaskChannelCount(layout[s]);
        uint32_t decCh = r.GetBits(5) + 1;
        for (uint32_t k = 0; k < speakers && !r.HasError(); ++k) {
          // Each speaker has a mask of decCh bits, then a 5-bit code for each bit set: with decCh
          // 6 and two bits set, 16 bits in all.
          uint32_t remap = r.GetBits(decCh);
          Skip(r, uint64_t{5} * PopCount(remap));
        }
      }
    } else {
      a.nuRepresentationType = static_cast<uint8_t>(r.GetBits(3));
    }
  }
  uint32_t drc = r.GetBits(1);
  if (drc) r.SkipBits(8);
  if (r.GetBits(1)) r.SkipBits(5);  // dialogue normalisation
  if (drc && a.bEmbeddedStereoFlag) r.SkipBits(8);
  // The flag bit is in the stream only when the substream enables mixing metadata, so the short
  // circuit also keeps the reader in step.
  if (ss.bMixMetadataEnbl && r.GetBits(1)) {
    r.SkipBits(7);
    uint32_t mixerDrc = r.GetBits(2);
    r.SkipBits(mixerDrc < 3 ? 3 : 8);
    uint32_t perChannel = r.GetBits(1);
    for (uint32_t c = 0; c < ss.nuNumMixOutConfigs; ++c) {
      // One 6-bit value per output channel, or a single one for the whole configuration.
      Skip(r, perChannel ? uint64_t{6} * ss.nNumMixOutCh[c] : 6);
    }
    // Mixing masks cover the full channel set and then each embedded downmix. Eight channels with
    // both flags set give 8, 2 and 6, so 16 masks for each output configuration.
    uint32_t mixes[3] = {a.nuTotalNumChs, 0, 0};
    uint32_t numMixes = 1;
    if (a.bEmbeddedStereoFlag) mixes[numMixes++] = 2;
    if (a.bEmbeddedSixChFlag) mixes[numMixes++] = 6;
    for (uint32_t c = 0; c < ss.nuNumMixOutConfigs && !r.HasError(); ++c) {
      for (uint32_t m = 0; m < numMixes && !r.HasError(); ++m) {
        for (uint32_t ch = 0; ch < mixes[m] && !r.HasError(); ++ch) {
          uint32_t mask = Bits(r, ss.nNumMixOutCh[c]);
          Skip(r, uint64_t{6} * PopCount(mask));
        }
      }
    }
  }
  a.nuCodingMode = static_cast<uint8_t>(r.GetBits(2));
  // The 12-bit mask is sent only in coding mode 0; for other modes 0 is stored and nothing is
  // read.
  a.nuCoreExtensionMask = a.nuCodingMode == 0 ? static_cast<uint16_t>(r.GetBits(12)) : 0;
}

}  // namespace

uint32_t DTSHDSubStreamHeader::MaskChannelCount(uint32_t mask) {
  uint32_t n = 0;
  for (int b = 0; b < 16; ++b) {
    // Some bits stand for a pair of speakers: mask 0x000F counts 1 + 2 + 2 + 1 = 6 channels.
    if (mask & (1u << b)) n += kMaskBitChannels[b];
  }
  return n;
}

bool DTSHDSubStreamHeader::Parse(const uint8_t* data, uint32_t size) {
  // The object may be reused, so every field returns to its default first. One presentation and
  // one asset are also the values that hold when the header has no static fields.
  Reset();
  nExtSSIndex = 0;
  nuExtSSHeaderSize = nuExtSSFsize = 0;
  refClock = 0;
  frameDurationCode = 0;
  nuNumAudioPresnt = nuNumAssets = 1;
  bStaticFieldsPresent = bMixMetadataEnbl = 0;
  nuNumMixOutConfigs = 0;
  for (uint32_t& c : nNumMixOutCh) c = 0;
  for (DTSHDAssetDescriptor& a : assets) a = DTSHDAssetDescriptor();
  if (!data || size < 4) {
    needMoreData = 1;
    return false;
  }
  if (!IsSync(data)) return false;
  SPL::BitstreamReader r(false);
  r.Init(data, size);
  r.SkipBits(32);
  r.SkipBits(8);  // user-defined bits
  nExtSSIndex = static_cast<uint8_t>(r.GetBits(2));
  uint32_t longSizes = r.GetBits(1);
  uint32_t headerBits = longSizes ? 12 : 8;
  // The long form allows headers up to 4096 bytes and substreams up to 1048576; the short form
  // stops at 256 and 65536.
  uint32_t sizeBits = longSizes ? 20 : 16;
  nuExtSSHeaderSize = r.GetBits(headerBits) + 1;
  nuExtSSFsize = r.GetBits(sizeBits) + 1;
  if (r.HasError() || size < nuExtSSHeaderSize) {
    // The header runs past the bytes there are.
    needMoreData = 1;
    return false;
  }
  const uint32_t hs = nuExtSSHeaderSize;
  // The check runs from byte 5 to the header's end, stored CRC included, so an intact header gives
  // 0. Testing hs first keeps hs - 5 from wrapping.
  if (hs <= 5 || Crc16Ccitt(data + 5, hs - 5) != 0) return false;
  // The rest of the header is read within the header's own bytes.
  uint64_t pos = BitPos(r, size);
  // With the buffer cut to the header, a field that overruns it raises a read error instead of
  // taking bits from the audio data.
  Seek(r, data, hs, pos);
  bStaticFieldsPresent = static_cast<uint8_t>(r.GetBits(1));
  if (bStaticFieldsPresent) {
    uint32_t clock = r.GetBits(2);
    // Clock code 3 has no entry in kRefClock.
    if (clock == 3) return false;
    refClock = kRefClock[clock];
    frameDurationCode = static_cast<uint8_t>(r.GetBits(3));
    if (r.GetBits(1)) Skip(r, 36);  // time stamp
    nuNumAudioPresnt = static_cast<uint8_t>(r.GetBits(3) + 1);
    nuNumAssets = static_cast<uint8_t>(r.GetBits(3) + 1);
    uint32_t active[8] = {};
    // One mask per presentation, with a bit for each substream up to this one. All masks precede
    // the 8-bit entries, and only the bits set have such an entry.
    for (uint32_t p = 0; p < nuNumAudioPresnt; ++p) active[p] = r.GetBits(nExtSSIndex + 1u);
    for (uint32_t p = 0; p < nuNumAudioPresnt; ++p) {
      for (uint32_t s = 0; s <= nExtSSIndex; ++s) {
        if (active[p] & (1u << s)) r.SkipBits(8);
      }
    }
    bMixMetadataEnbl = static_cast<uint8_t>(r.GetBits(1));
    if (bMixMetadataEnbl) {
      r.SkipBits(2);
      uint32_t width = r.GetBits(2) * 4 + 4;
      nuNumMixOutConfigs = r.GetBits(2) + 1;
      for (uint32_t c = 0; c < nuNumMixOutConfigs; ++c) {
        nNumMixOutCh[c] = MaskChannelCount(r.GetBits(width));
      }
    }
  }
  // Each asset size is as wide as the substream size, 16 or 20 bits. The sizes are not needed, but
  // the descriptors begin right after them.
  Skip(r, uint64_t{nuNumAssets} * sizeBits);  // asset sizes
  if (r.HasError()) return false;
  uint64_t start = BitPos(r, hs);
  const uint64_t end = uint64_t{hs} * 8;
  for (uint32_t i = 0; i < nuNumAssets; ++i) {
    Seek(r, data, hs, start);
    ParseAsset(r, *this, assets[i]);
    uint64_t next = start + uint64_t{assets[i].nuAssetDescriptFsize} * 8;
    // A descriptor must end before the header does.
    if (next >= end) return false;
    start = next;
  }
  valid = 1;
  return true;
}

void DTSHDFrame::Reset() {
  // The parts must be cleared too, or a substream of the previous frame would still count in
  // GetFrameSize.
  SPL::BaseHeaderSimple::Reset();
  core.Reset();
  for (DTSHDSubStreamHeader& s : substreams) s.Reset();
}

// Collects parts until the next frame begins or the bytes end exactly at a part boundary. The next
// header has to be seen to know that the frame is over: a 1000-byte core is complete with 1000
// bytes, but with 1002 it needs more data. After a failure, core and substreams may already hold
// some parts, so only the frame's own valid flag counts.
bool DTSHDFrame::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!data) return false;
  const uint8_t* p = data;
  uint32_t rest = size;
  bool coreSeen = false;
  bool substreamSeen = false;
  int firstIndex = -1;
  DTSHdr c;
  DTSHDSubStreamHeader s;
  for (;;) {
    if (rest < 4) {
      // What follows cannot be told yet.
      needMoreData = 1;
      return false;
    }
    if (DTSHdr::IsSync(p, rest)) {
      // Parsed into a local, because this may be the next frame's core and must not replace the
      // one already held.
      if (c.Parse(p, rest)) {
        // A second core starts the next frame. A core after substreams that had no core before
        // them is refused.
        if (coreSeen) break;
        if (substreamSeen) return false;
        core = c;
        uint32_t len = core.GetFrameLength();
        if (rest < len) {
          needMoreData = 1;
          return false;
        }
        p += len;
        rest -= len;
        if (rest == 0) break;
        coreSeen = true;
        continue;
      }
      if (c.NeedsMoreData()) {
        needMoreData = 1;
        return false;
      }
    }
    // Bytes that are neither a core nor a substream refuse the whole frame, even after a complete
    // core.
    if (!s.Parse(p, rest)) {
      if (s.NeedsMoreData()) needMoreData = 1;
      return false;
    }
    int index = s.nExtSSIndex;
    // The first index seen marks the start of a frame: in the sequence 0, 1, 0 the second 0
    // belongs to the next frame, while 1, 0 is refused.
    if (firstIndex < 0) {
      firstIndex = index;
    } else if (index < firstIndex) {
      return false;
    } else if (index == firstIndex) {
      break;
    }
    substreams[index] = s;
    substreamSeen = true;
    if (rest < s.nuExtSSFsize) {
      needMoreData = 1;
      return false;
    }
    p += s.nuExtSSFsize;
    rest -= s.nuExtSSFsize;
    if (rest == 0) break;
  }
  valid = 1;
  return true;
}

uint32_t DTSHDFrame::GetSampleRate() const {
  // Takes the highest of the core rate and the substreams' reference clocks, and falls back to
  // 48000 when none of them is known.
  uint32_t rate = core.IsValid() ? core.sampleRate : 0;
  for (const DTSHDSubStreamHeader& s : substreams) {
    if (s.IsValid() && s.refClock > rate) rate = s.refClock;
  }
  return rate ? rate : 48000;
}

uint32_t DTSHDFrame::GetFrameSize() const {
  // The core counts with its length in the stream, so a 14-bit core enters with its packed size.
  uint32_t n = core.IsValid() ? core.GetFrameLength() : 0;
  for (const DTSHDSubStreamHeader& s : substreams) {
    if (s.IsValid()) n += s.nuExtSSFsize;
  }
  return n;
}

SPL::Time100ns DTSHDFrame::GetDuration() const {
  // The core's duration takes precedence; without a core, the first valid substream decides.
  if (core.IsValid()) return core.GetDuration();
  const DTSHDSubStreamHeader* first = &substreams[0];
  for (const DTSHDSubStreamHeader& s : substreams) {
    if (s.IsValid()) {
      first = &s;
      break;
    }
  }
  // A substream without static fields has no reference clock to count in.
  if (!first->IsValid() || first->refClock == 0) return 0;
  // The code counts blocks of 512 clock ticks, less one: code 3 at 48000 is 2048 ticks, or 426667
  // units after rounding.
  uint64_t num = uint64_t{512} * (first->frameDurationCode + 1u) * 10000000;
  return static_cast<SPL::Time100ns>((num + first->refClock / 2) / first->refClock);
}

}  // namespace SPL_DTS
