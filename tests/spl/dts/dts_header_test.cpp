// DTS core header parsing: field checks, rates, durations, the 14-bit packing and the sync
// test near the end of a buffer.
#include "spl/dts/dts_header.h"

#include <gtest/gtest.h>

#include "spl/dts/dts_parser.h"
#include "tests/spl/dts/dts_test_frames.h"

using dtstest::Core;
using dtstest::CoreFields;
using SPL_DTS::DTSHdr;

namespace {

// Feeds headers built by dtstest::Core to DTSHdr::Parse and checks which field values it accepts
// and what it derives from them. A failed Parse has two meanings that the tests keep apart through
// NeedsMoreData: the bytes are wrong, or there are too few of them. The later tests repeat the
// parse for the 14-bit packing, where sync and frame length are measured in packed bytes, and
// check which differences count as a change of format.
bool Parses(const CoreFields& f) {
  auto v = Core(f);
  DTSHdr h;
  return h.Parse(v.data(), static_cast<uint32_t>(v.size()));
}

TEST(DTSHeader, FieldLimits) {
  // Each setter changes a default CoreFields, which parses, so the changed fields alone decide the
  // result. Lambdas without captures convert to the plain function pointer. The pairs show
  // dependent rules: SHORT must be 31 only when FTYPE is 1, and the extension id is judged only
  // when EXT_AUDIO is set.
  struct Case {
    void (*set)(CoreFields&);
    bool accepted;
    const char* what;
  } cases[] = {
      {[](CoreFields& f) { f.NBLKS = 4; }, false, "NBLKS 4"},
      {[](CoreFields& f) { f.NBLKS = 5; }, true, "NBLKS 5"},
      {[](CoreFields& f) { f.FSIZE = 94; }, false, "FSIZE 94"},
      {[](CoreFields& f) { f.FSIZE = 95; }, true, "FSIZE 95"},
      {[](CoreFields& f) { f.SHORT = 30; }, false, "FTYPE 1 with SHORT 30"},
      {[](CoreFields& f) { f.FTYPE = 0, f.SHORT = 30; }, true, "FTYPE 0 with SHORT 30"},
      {[](CoreFields& f) { f.FTYPE = 0, f.SHORT = 3; }, true, "FTYPE 0 with SHORT 3"},
      {[](CoreFields& f) { f.SFREQ = 4; }, false, "SFREQ 4"},
      {[](CoreFields& f) { f.SFREQ = 0; }, false, "SFREQ 0"},
      {[](CoreFields& f) { f.fixed = 1; }, false, "reserved bit set"},
      {[](CoreFields& f) { f.EXT_AUDIO = 1, f.EXT_AUDIO_ID = 2; }, true, "extension 2"},
      {[](CoreFields& f) { f.EXT_AUDIO = 1, f.EXT_AUDIO_ID = 6; }, true, "extension 6"},
      {[](CoreFields& f) { f.EXT_AUDIO = 1, f.EXT_AUDIO_ID = 1; }, false, "extension 1"},
      {[](CoreFields& f) { f.EXT_AUDIO = 0, f.EXT_AUDIO_ID = 1; }, true, "id without extension"},
      {[](CoreFields& f) { f.CPF = 1; }, true, "header CRC present"},
  };
  for (const Case& c : cases) {
    CoreFields f;
    c.set(f);
    EXPECT_EQ(Parses(f), c.accepted) << c.what;
  }
}

TEST(DTSHeader, RatesDurationAndChannels) {
  CoreFields f;
  f.RATE = 30;
  f.FSIZE = 2047;
  auto v = Core(f);
  DTSHdr h;
  ASSERT_TRUE(h.Parse(v.data(), static_cast<uint32_t>(v.size())));
  // RATE 30 names no fixed rate, so the value is computed from frame size and duration: 2048 * 8
  // bits over 106667 units of 100 ns gives 1535995 after truncation, not a round 1536000.
  EXPECT_EQ(h.bitRate, 1535995u);
  // NBLKS 15 means 16 blocks of 32 samples. 512 samples at 48000 Hz last 10.6667 ms, or 106667 in
  // units of 100 ns.
  EXPECT_EQ(h.GetDuration(), 106667);
  EXPECT_EQ(h.sampleRate, 48000);
  // AMODE 9 gives five channels; the low-frequency channel is reported by LFF and not counted
  // here.
  EXPECT_EQ(h.GetChannelCount(), 5u);
  EXPECT_EQ(h.LFF, 1);
  EXPECT_EQ(h.PCMR, 6);
  EXPECT_EQ(h.VERNUM, 7);
  EXPECT_EQ(h.GetFrameLength(), 2048u);
  EXPECT_EQ(h.is14Bit, 0);

  struct Rate {
    uint32_t sfreq, rate, expectedRate, expectedBitRate;
  } rates[] = {{1, 0, 8000, 32000},
               {8, 15, 44100, 768000},
               {12, 28, 24000, 3840000},
               {6, 22, 11025, 1411200},
               {13, 31, 48000, 0}};
  for (const Rate& r : rates) {
    CoreFields g;
    g.SFREQ = r.sfreq;
    g.RATE = r.rate;
    auto w = Core(g);
    // The same h is parsed again for each row, so a field left over from the previous header would
    // show as a wrong rate.
    ASSERT_TRUE(h.Parse(w.data(), static_cast<uint32_t>(w.size()))) << r.sfreq;
    EXPECT_EQ(h.sampleRate, r.expectedRate);
    // Codes from 29 up have no fixed bit rate in this table, so the 0 in the last row is a filler
    // that is not compared.
    if (r.rate < 29) {
      EXPECT_EQ(h.bitRate, r.expectedBitRate);
    }
  }
  const uint32_t channels[16] = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 8, 8};
  // AMODE is a 6-bit field, hence 64 values. The table covers the first 16, and the rest are
  // expected to count as one channel.
  for (uint32_t amode = 0; amode < 64; ++amode) {
    CoreFields g;
    g.AMODE = amode;
    auto w = Core(g);
    ASSERT_TRUE(h.Parse(w.data(), static_cast<uint32_t>(w.size())));
    EXPECT_EQ(h.GetChannelCount(), amode < 16 ? channels[amode] : 1u) << amode;
  }
}

TEST(DTSHeader, SyncAndShortBuffers) {
  // The fourth byte is 0x00 where the 16-bit sync has 0x01, so this near miss must fail.
  uint8_t notSync[8] = {0x7F, 0xFE, 0x80, 0x00, 0, 0, 0, 0};
  EXPECT_FALSE(DTSHdr::IsSync(notSync, 8));
  DTSHdr h;
  EXPECT_FALSE(h.Parse(notSync, 8));
  // Wrong bytes must not ask for more data, or a scanner would wait on them. The four correct sync
  // bytes below do ask, since only the rest of the header is absent.
  EXPECT_FALSE(h.NeedsMoreData());

  std::vector<uint8_t> four = {0x7F, 0xFE, 0x80, 0x01};
  EXPECT_FALSE(h.Parse(four.data(), 4));
  EXPECT_TRUE(h.NeedsMoreData());
  EXPECT_FALSE(h.IsValid());

  // Without padding this is the bare 13-byte header. Lengths 5 to 12 each cut it short, and all 13
  // bytes parse although the 2012-byte frame body is absent: Parse needs the header only.
  auto v = Core(CoreFields(), false);
  for (uint32_t n = 5; n < v.size(); ++n) {
    std::vector<uint8_t> cut(v.begin(), v.begin() + n);
    EXPECT_FALSE(h.Parse(cut.data(), n)) << n;
    EXPECT_TRUE(h.NeedsMoreData()) << n;
  }
  EXPECT_TRUE(h.Parse(v.data(), static_cast<uint32_t>(v.size())));
}

// The 14-bit sync spans six bytes: with only four (or five) at hand it is not taken as a
// sync, and nothing past the buffer is read (exact-size heap buffers show an overread
// under the address sanitizer).
TEST(DTSHeader, FourteenBitSyncNeedsSixBytes) {
  const std::vector<uint8_t> sync14 = {0x1F, 0xFF, 0xE8, 0x00, 0x07, 0xF0};
  for (uint32_t n = 4; n <= 6; ++n) {
    std::vector<uint8_t> v(sync14.begin(), sync14.begin() + n);
    EXPECT_EQ(DTSHdr::IsSync(v.data(), n), n == 6) << n;
    SPL_DTS::DTSParser p;
    p.SetBuffer(v.data(), n);
    const uint8_t* hit = p.FindNextSync();
    EXPECT_EQ(hit != nullptr, n == 6) << n;
    // Two bytes in front move the sync off the buffer start, so the six-byte limit is also tested
    // where the search has to step forward.
    std::vector<uint8_t> w(2, 0);
    w.insert(w.end(), v.begin(), v.end());
    p.SetBuffer(w.data(), static_cast<uint32_t>(w.size()));
    hit = p.FindNextSync();
    EXPECT_EQ(hit != nullptr, n == 6) << n;
  }
}

TEST(DTSHeader, FourteenBitFrameReadsTheSameFields) {
  CoreFields f;
  f.FSIZE = 1023;
  f.AMODE = 2;
  f.SFREQ = 8;
  auto plain = Core(f);
  auto packed = dtstest::To14Bit(plain);
  // Is14BitSync takes no length, so the caller must have six readable bytes at the pointer.
  ASSERT_TRUE(DTSHdr::Is14BitSync(packed.data()));
  DTSHdr a, b;
  ASSERT_TRUE(a.Parse(plain.data(), static_cast<uint32_t>(plain.size())));
  ASSERT_TRUE(b.Parse(packed.data(), static_cast<uint32_t>(packed.size())));
  EXPECT_EQ(b.is14Bit, 1);
  EXPECT_EQ(b.FSIZE, a.FSIZE);
  EXPECT_EQ(b.NBLKS, a.NBLKS);
  EXPECT_EQ(b.AMODE, a.AMODE);
  EXPECT_EQ(b.sampleRate, 44100);
  EXPECT_EQ(b.PCMR, a.PCMR);
  EXPECT_EQ(b.VERNUM, a.VERNUM);
  // 1024 bytes of frame need 586 words of 14 bits.
  EXPECT_EQ(b.GetFrameLength(), 1172u);
  // 1024 bytes are 8192 bits; divided by 14 that is 585.14, rounded up to 586 words of two bytes.
  // To14Bit reaches the same size on its own, which shows that GetFrameLength counts packed bytes,
  // not FSIZE + 1.
  EXPECT_EQ(packed.size(), 1172u);
}

TEST(DTSHeader, FormatDiffers) {
  CoreFields f;
  auto a = Core(f);
  f.FSIZE = 1000;
  auto b = Core(f);
  f = CoreFields();
  f.RATE = 10;
  auto c = Core(f);
  // The last header is never parsed. A different frame size counts as a format change and so does
  // comparing with an invalid header, but a different RATE code alone does not.
  DTSHdr x, y, z, invalid;
  ASSERT_TRUE(x.Parse(a.data(), static_cast<uint32_t>(a.size())));
  ASSERT_TRUE(y.Parse(b.data(), static_cast<uint32_t>(b.size())));
  ASSERT_TRUE(z.Parse(c.data(), static_cast<uint32_t>(c.size())));
  EXPECT_TRUE(DTSHdr::FormatDiffers(x, y));
  EXPECT_FALSE(DTSHdr::FormatDiffers(x, z));
  EXPECT_TRUE(DTSHdr::FormatDiffers(x, invalid));
}

}  // namespace
