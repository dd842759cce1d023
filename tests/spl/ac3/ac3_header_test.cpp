// AC-3 and E-AC-3 header parsing: sizes, rates, durations and channels of hand-made
// headers, both byte orders, and the rejections.
#include "spl/ac3/ac3_header.h"

#include <gtest/gtest.h>

#include "tests/spl/ac3/audio_test_util.h"

using SPL_AC3::AC3Hdr;
using vektest::Bits;

namespace {

// Input for Ac3Frame. The defaults describe a valid 48 kHz stereo frame without LFE, so a test
// sets just the field it is about.
struct Ac3Fields {
  uint32_t fscod = 0, frmsizecod = 28, bsid = 8, acmod = 2, lfeon = 0;
};

// Writes the header fields bit by bit and zero-fills the rest up to frameBytes. The tests ask for
// 64 bytes even where the coded frame size is 1536 or 2560, so Parse has to succeed on the header
// alone. There is no valid checksum: 0x1234 is a recognisable value for the crc1 check.
std::vector<uint8_t> Ac3Frame(const Ac3Fields& f, size_t frameBytes) {
  Bits b;
  b.Bytes({0x0B, 0x77}).Put(0x1234, 16).Put(f.fscod, 2).Put(f.frmsizecod, 6);
  b.Put(f.bsid, 5).Put(0, 3).Put(f.acmod, 3);
  // These optional 2-bit fields move lfeon and everything after it. The first exists for acmod 3,
  // 5 and 7, the second for 4 to 7, the third for 2 alone. With acmod 7 lfeon therefore comes four
  // bits after acmod, with acmod 1 directly after it.
  if ((f.acmod & 1) && f.acmod != 1) b.Put(1, 2);
  if (f.acmod & 4) b.Put(1, 2);
  if (f.acmod == 2) b.Put(0, 2);
  b.Put(f.lfeon, 1).Put(27, 5).Put(0, 1).Put(0, 1);
  return b.PadTo(frameBytes).bytes();
}

// Input for Eac3Frame. The size is coded directly as 16-bit words minus one, so the default frmsiz
// 767 gives (767 + 1) * 2 = 1536 bytes.
struct Eac3Fields {
  uint32_t strmtyp = 0, frmsiz = 767, fscod = 0, fscod2 = 0, numblkscod = 3, acmod = 2, lfeon = 0,
           bsid = 16;
  bool longMixing = false;  // mixing metadata with the longest mixdef
};

// Builds a whole E-AC-3 frame, header first and zeros after. The fields before bsid add up to 40
// bits, as they do in Ac3Frame, so bsid sits at the same place in both formats and can tell them
// apart.
std::vector<uint8_t> Eac3Frame(const Eac3Fields& f) {
  Bits b;
  b.Bytes({0x0B, 0x77}).Put(f.strmtyp, 2).Put(0, 3).Put(f.frmsiz, 11).Put(f.fscod, 2);
  // Both codes share one 2-bit slot: fscod 3 selects a reduced rate through fscod2 and leaves no
  // room for numblkscod, which then counts as six blocks.
  b.Put(f.fscod == 3 ? f.fscod2 : f.numblkscod, 2);
  b.Put(f.acmod, 3).Put(f.lfeon, 1).Put(f.bsid, 5).Put(27, 5).Put(0, 1);
  if (f.acmod == 0) b.Put(27, 5).Put(0, 1);
  if (f.strmtyp == 1) b.Put(0, 1);
  if (f.longMixing) {
    b.Put(1, 1);                   // mixmdate
    if (f.acmod > 2) b.Put(0, 2);  // dmixmod
    if ((f.acmod & 1) && f.acmod > 2) b.Put(0, 6);
    if (f.acmod & 4) b.Put(0, 6);
    if (f.lfeon) b.Put(0, 1);
    b.Put(0, 1);                       // pgmscle
    if (f.acmod == 0) b.Put(0, 1);     // pgmscl2e
    b.Put(0, 1).Put(3, 2).Put(31, 5);  // extpgmscle, mixdef 3, mixdeflen 31
    // mixdeflen counts from two, so 31 means 31 + 2 = 33 bytes. The filler is non-zero, unlike the
    // padding, and makes this the longest form of the metadata.
    for (int i = 0; i < 33; ++i) b.Put(0xA5, 8);
    if (f.acmod < 2) b.Put(0, 1);   // paninfoe
    if (f.acmod == 0) b.Put(0, 1);  // paninfo2e
    b.Put(1, 1);                    // frmmixcfginfoe
    // The block count decides how many bits follow: numblkscod 0, 1, 2 and 3 mean 1, 2, 3 and 6
    // blocks. One block takes a 5-bit field, more blocks take one flag bit each, so a wrong count
    // would shift bsmod.
    uint32_t blocks = f.fscod == 3 ? 6 : (f.numblkscod == 3 ? 6 : f.numblkscod + 1);
    if (blocks == 1) {
      b.Put(0, 5);
    } else {
      for (uint32_t i = 0; i < blocks; ++i) b.Put(0, 1);
    }
  } else {
    b.Put(0, 1);
  }
  b.Put(1, 1).Put(5, 3);  // infomdate, bsmod 5
  return b.PadTo((f.frmsiz + 1) * 2).bytes();
}

// Exchanges the two bytes of each 16-bit word, turning the sync 0B 77 into 77 0B. An odd last byte
// stays in place. Swapping twice restores the input.
std::vector<uint8_t> Swap16(std::vector<uint8_t> v) {
  for (size_t i = 0; i + 1 < v.size(); i += 2) std::swap(v[i], v[i + 1]);
  return v;
}

// The expected values follow from 1536 samples per frame, with durations in 100 ns units rounded
// down: 1536 / 44100 s gives 348299. The bit rate comes from the real frame size, so 1672 bytes at
// 44.1 kHz give 1672 * 8 * 44100 / 1536 = 384037 and not the nominal 384000. An odd frmsizecod
// there adds one 16-bit word, hence 1670 against 1672.
TEST(AC3Header, Ac3FrameSizesRatesAndDurations) {
  struct Case {
    uint32_t fscod, frmsizecod;
    uint32_t frameSize, bitRate, sampleRate;
    int64_t duration;
  } cases[] = {
      {0, 28, 1536, 384000, 48000, 320000}, {1, 29, 1672, 384037, 44100, 348299},
      {1, 28, 1670, 383578, 44100, 348299}, {2, 0, 192, 32000, 32000, 480000},
      {0, 37, 2560, 640000, 48000, 320000},
  };
  for (const Case& c : cases) {
    Ac3Fields f;
    f.fscod = c.fscod;
    f.frmsizecod = c.frmsizecod;
    auto bytes = Ac3Frame(f, 64);
    for (int swapped = 0; swapped < 2; ++swapped) {
      SCOPED_TRACE(testing::Message() << "fscod " << c.fscod << " frmsizecod " << c.frmsizecod
                                      << " swapped " << swapped);
      auto in = swapped ? Swap16(bytes) : bytes;
      AC3Hdr h;
      ASSERT_TRUE(h.Parse(in.data(), static_cast<uint32_t>(in.size())));
      EXPECT_TRUE(h.IsValid());
      EXPECT_FALSE(h.NeedsMoreData());
      EXPECT_EQ(h.frameSize, c.frameSize);
      EXPECT_EQ(h.bitRate, c.bitRate);
      EXPECT_EQ(h.sampleRate, c.sampleRate);
      EXPECT_EQ(h.duration, c.duration);
      EXPECT_EQ(h.standardOrder, swapped ? 0 : 1);
      EXPECT_EQ(h.bsid, 8);
      EXPECT_EQ(h.crc1, 0x1234);
    }
  }
}

TEST(AC3Header, ChannelsFromAcmodAndLfe) {
  // Full-range channels indexed by acmod; acmod 0 is two independent mono channels. LFE adds one,
  // so acmod 7 with LFE gives 6.
  const uint32_t expected[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  for (uint32_t acmod = 0; acmod < 8; ++acmod) {
    for (uint32_t lfe = 0; lfe < 2; ++lfe) {
      Ac3Fields f;
      f.acmod = acmod;
      f.lfeon = lfe;
      auto in = Ac3Frame(f, 64);
      AC3Hdr h;
      ASSERT_TRUE(h.Parse(in.data(), 64)) << acmod;
      EXPECT_EQ(h.channels, expected[acmod] + lfe) << "acmod " << acmod << " lfe " << lfe;
      EXPECT_EQ(h.lfeon, lfe);
      EXPECT_EQ(h.acmod, acmod);
    }
  }
}

// Each block holds 256 samples: numblkscod 0 at 48 kHz lasts 256 / 48000 s, or 53333 units of 100
// ns. The rows with fscod 3 set numblkscod to 0 but still expect six blocks, so 1536 samples at 24
// kHz give 640000.
TEST(AC3Header, Eac3BlocksAndSampleRates) {
  struct Case {
    uint32_t fscod, fscod2, numblkscod, frmsiz;
    uint32_t frameSize, sampleRate;
    int64_t duration;
  } cases[] = {
      {0, 0, 3, 767, 1536, 48000, 320000},  {0, 0, 0, 767, 1536, 48000, 53333},
      {0, 0, 1, 383, 768, 48000, 106666},   {0, 0, 2, 767, 1536, 48000, 160000},
      {3, 1, 0, 767, 1536, 22050, 696598},  {3, 0, 0, 99, 200, 24000, 640000},
      {1, 0, 3, 1279, 2560, 44100, 348299},
  };
  for (const Case& c : cases) {
    for (int longMixing = 0; longMixing < 2; ++longMixing) {
      for (int swapped = 0; swapped < 2; ++swapped) {
        SCOPED_TRACE(testing::Message() << "fscod " << c.fscod << " numblkscod " << c.numblkscod
                                        << " long mixing " << longMixing << " swapped " << swapped);
        Eac3Fields f;
        f.fscod = c.fscod;
        f.fscod2 = c.fscod2;
        f.numblkscod = c.numblkscod;
        f.frmsiz = c.frmsiz;
        f.longMixing = longMixing != 0;
        auto in = Eac3Frame(f);
        if (swapped) in = Swap16(in);
        AC3Hdr h;
        ASSERT_TRUE(h.Parse(in.data(), static_cast<uint32_t>(in.size())));
        EXPECT_EQ(h.frameSize, c.frameSize);
        EXPECT_EQ(h.sampleRate, c.sampleRate);
        EXPECT_EQ(h.duration, c.duration);
        EXPECT_EQ(h.bsid, 16);
        // bsmod comes after the mixing metadata: it is read only when that was stepped over
        // correctly.
        EXPECT_EQ(h.bsmod, 5);
      }
    }
  }
}

TEST(AC3Header, Eac3ChannelsAndDependentStream) {
  Eac3Fields f;
  // acmod 7 with LFE brings in the mixing fields that the stereo cases leave out, so bsmod 5 shows
  // that those are stepped over too.
  f.acmod = 7;
  f.lfeon = 1;
  f.longMixing = true;
  auto in = Eac3Frame(f);
  AC3Hdr h;
  ASSERT_TRUE(h.Parse(in.data(), static_cast<uint32_t>(in.size())));
  EXPECT_EQ(h.channels, 6);
  EXPECT_EQ(h.bsmod, 5);

  f = Eac3Fields();
  // A dependent stream has one more flag bit before the mixing metadata, and acmod 0 a second
  // dialnorm. The same h is parsed again, so the values must come from the new frame.
  f.strmtyp = 1;
  f.acmod = 0;
  in = Eac3Frame(f);
  ASSERT_TRUE(h.Parse(in.data(), static_cast<uint32_t>(in.size())));
  EXPECT_EQ(h.strmtyp, 1);
  EXPECT_EQ(h.channels, 2);
  EXPECT_EQ(h.dialnorm2, 27);
}

TEST(AC3Header, Rejections) {
  AC3Hdr h;
  // A rejection must leave NeedsMoreData false, since a caller could otherwise keep waiting for
  // bytes that cannot help. All cases share h, so no flag may survive from an earlier Parse.
  auto expectRejected = [&](std::vector<uint8_t> in, const char* what) {
    EXPECT_FALSE(h.Parse(in.data(), static_cast<uint32_t>(in.size()))) << what;
    EXPECT_FALSE(h.IsValid()) << what;
    EXPECT_FALSE(h.NeedsMoreData()) << what;
  };
  Ac3Fields f;
  f.bsid = 20;
  expectRejected(Ac3Frame(f, 64), "bsid 20");
  f = Ac3Fields();
  f.frmsizecod = 38;
  expectRejected(Ac3Frame(f, 64), "frmsizecod 38");
  Eac3Fields e;
  e.fscod = 3;
  e.fscod2 = 3;
  expectRejected(Eac3Frame(e), "fscod2 3");
  std::vector<uint8_t> wrong(64, 0);
  wrong[0] = 0x0B;
  wrong[1] = 0x78;
  expectRejected(wrong, "wrong sync");
}

// The reserved sample-rate code has no column in the frame-size table; it is rejected
// before the table is consulted (under the address sanitizer a lookup for frmsizecod 37
// would read past the table).
TEST(AC3Header, ReservedSampleRateRejectedBeforeTableLookup) {
  // The buffer is as long as in the accepted cases, so the refusal can only come from the
  // sample-rate code, at the low and high ends of frmsizecod.
  for (uint32_t code : {0u, 36u, 37u}) {
    Ac3Fields f;
    f.fscod = 3;
    f.frmsizecod = code;
    auto in = Ac3Frame(f, 64);
    AC3Hdr h;
    EXPECT_FALSE(h.Parse(in.data(), 64)) << code;
    EXPECT_FALSE(h.IsValid());
    EXPECT_FALSE(h.NeedsMoreData());
  }
}

TEST(AC3Header, ShortBuffersNeedMoreData) {
  Ac3Fields f;
  auto in = Ac3Frame(f, 64);
  AC3Hdr h;
  // The lengths stop after the sync, after the rate and size byte, and one byte short of the ten
  // that Parse needs. The fields written here end within byte 8, yet 9 bytes must still ask for
  // more.
  for (uint32_t n : {2u, 5u, 9u}) {
    std::vector<uint8_t> cut(in.begin(), in.begin() + n);  // exact-size heap copy
    EXPECT_FALSE(h.Parse(cut.data(), n)) << n;
    EXPECT_TRUE(h.NeedsMoreData()) << n;
    EXPECT_FALSE(h.IsValid()) << n;
  }
  std::vector<uint8_t> ten(in.begin(), in.begin() + 10);
  EXPECT_TRUE(h.Parse(ten.data(), 10));

  Eac3Fields e;
  e.longMixing = true;
  auto eac3 = Eac3Frame(e);
  // Twenty bytes end inside the 33 bytes of mixing filler, so the basic fields are there but bsmod
  // is not. The swapped copy must report the same.
  std::vector<uint8_t> part(eac3.begin(), eac3.begin() + 20);
  EXPECT_FALSE(h.Parse(part.data(), 20));
  EXPECT_TRUE(h.NeedsMoreData());
  auto swapped = Swap16(part);
  EXPECT_FALSE(h.Parse(swapped.data(), 20));
  EXPECT_TRUE(h.NeedsMoreData());
}

// A byte-swapped E-AC-3 header whose mixing metadata reaches past the first 32 bytes is
// still read completely (it would otherwise need more data for ever).
TEST(AC3Header, SwappedLongEac3HeaderParses) {
  Eac3Fields e;
  e.longMixing = true;
  // Two mono channels add the second dialnorm and further mixing flags, which puts bsmod in byte
  // 44 of the header.
  e.acmod = 0;
  auto in = Swap16(Eac3Frame(e));
  AC3Hdr h;
  ASSERT_TRUE(h.Parse(in.data(), static_cast<uint32_t>(in.size())));
  EXPECT_EQ(h.standardOrder, 0);
  EXPECT_EQ(h.bsmod, 5);
  EXPECT_EQ(h.frameSize, 1536);
}

TEST(AC3Header, FormatMatches) {
  Ac3Fields f;
  auto a = Ac3Frame(f, 64);
  f.fscod = 1;
  auto b = Ac3Frame(f, 64);
  AC3Hdr x, y, z;
  ASSERT_TRUE(x.Parse(a.data(), 64));
  ASSERT_TRUE(y.Parse(b.data(), 64));
  auto sa = Swap16(a);
  ASSERT_TRUE(z.Parse(sa.data(), 64));
  EXPECT_TRUE(AC3Hdr::FormatMatches(x, x));
  EXPECT_FALSE(AC3Hdr::FormatMatches(x, y));
  // x and z come from the same frame and differ only in byte order, which counts as part of the
  // format.
  EXPECT_FALSE(AC3Hdr::FormatMatches(x, z));
  AC3Hdr invalid;
  EXPECT_FALSE(AC3Hdr::FormatMatches(x, invalid));
}

}  // namespace
