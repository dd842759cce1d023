// Codec table, codec helpers, block and lace headers, and the lace's choice of lacing.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "framework/query_ids.h"
#include "matroska/ebml/ebml_value.h"
#include "matroska/writer/mkv_codec.h"
#include "matroska/writer/mkv_lace.h"
#include "matroska/writer/mkv_write_module.h"
#include "matroska/writer/mkv_writer.h"
#include "tests/support/fixtures.h"

namespace {

// Pins the codec table as data: its length, the kind of each row, and how many rows may be
// written. A new or newly writable codec has to change these numbers on purpose, since lookups
// elsewhere may rely on a row's index being its kind.
TEST(MkvCodecTable, RowsKindsAndFormatTags) {
  EXPECT_EQ(MKV_CODEC_TABLE_ROWS, 61);
  int writable = 0;
  for (int i = 0; i < MKV_CODEC_TABLE_ROWS; ++i) {
    // The kind equals the row index except in row 55, which shares kind 54 with the row before it.
    // Code that goes from a kind back to a row by indexing therefore lands on row 54 for both.
    EXPECT_EQ(MkvCodecTable[i].kind, i == 55 ? 54u : static_cast<uint32_t>(i)) << i;
    writable += MkvCodecTable[i].writable;
  }
  // V_MPEG1 joins the writable rows: MPEG-1 video tracks go out under it.
  EXPECT_EQ(writable, 16);
  EXPECT_EQ(MkvCodecTable[MKV_CODEC_V_MPEG1].writable, 1u);
  EXPECT_STREQ(MkvCodecTable[MKV_CODEC_V_MPEG1].codecId, "V_MPEG1");
  EXPECT_STREQ(MkvCodecTable[MKV_CODEC_V_MPEG2].codecId, "V_MPEG2");
  struct Case {
    uint32_t tag;
    const char* codec;
  };
  // 0xFFFF has a row of its own, named "UNKNOWN", while a tag in no row gives null below; callers
  // have to tell the two apart. 0x12000 has the same low 16 bits as 0x2000 and must give A_AC3
  // too.
  for (const Case& c :
       {Case{0x55, "A_MPEG/L3"}, Case{0x50, "A_MPEG/L2"}, Case{0x2000, "A_AC3"},
        Case{0x27, "A_EAC3"}, Case{0x2001, "A_DTS"}, Case{0x28, "A_DTS/EXPRESS"},
        Case{0x6771, "A_VORBIS"}, Case{0xFF, "A_AAC"}, Case{0x0000, "A_PCM/INT/BIG"},
        Case{0x0001, "A_PCM/INT/LIT"}, Case{0x0003, "A_PCM/FLOAT/IEEE"}, Case{0x77A1, "A_TTA1"},
        Case{0xFFFF, "UNKNOWN"}, Case{0x12000, "A_AC3"}}) {
    const MkvCodecInfo* row = MkvCodecForFormatTag(c.tag);
    ASSERT_NE(row, nullptr) << std::hex << c.tag;
    EXPECT_STREQ(row->codecId, c.codec);
  }
  EXPECT_EQ(MkvCodecForFormatTag(0x1234), nullptr);
}

TEST(MkvCodecHelpers, BitmapInfoHeaderFromVideoFormat) {
  L1VideoFormat f{};
  f.width = 1920;
  f.height = 1080;
  f.bitsPerPixel = 24;
  f.compressionFourCC = VekFourCC('X', 'V', 'I', 'D');
  f.imageSize = 6220800;
  f.displayWidth = 1920;
  f.displayHeight = 1080;
  BITMAPINFOHEADER h;
  MkvBitmapInfoFromFormat(&f, &h);
  // The fields are little-endian: 0x28 is the header's own size of 40, 1920 is 80 07, 1080 is 38
  // 04, and 6220800 (1920 * 1080 * 3) is 0x5EEC00, stored as 00 EC 5E 00. The two pixels-per-metre
  // fields, bytes 24 to 31, carry 1920 and 1080 instead of a resolution.
  const uint8_t want[40] = {
      0x28, 0,    0,    0,    0x80, 0x07, 0, 0, 0x38, 0x04, 0, 0, 1, 0, 0x18, 0, 'X', 'V', 'I', 'D',
      0x00, 0xEC, 0x5E, 0x00, 0x80, 0x07, 0, 0, 0x38, 0x04, 0, 0, 0, 0, 0,    0, 0,   0,   0,   0};
  EXPECT_EQ(std::memcmp(&h, want, 40), 0);
}

TEST(MkvCodecHelpers, SpsParseStopsAtScalingMatricesAndTruncation) {
  VEK_REQUIRE_FIXTURE(path, "h264-high-320x240-25p.h264");
  const std::vector<uint8_t> bytes = vektest::ReadFile(path);
  // The first sequence parameter set of the stream, up to the next start code.
  std::vector<uint8_t> sps;
  for (size_t i = 0; i + 4 < bytes.size() && sps.empty(); ++i) {
    // The low five bits of the byte behind the start code are the NAL unit type; 7 is a sequence
    // parameter set.
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && (bytes[i + 3] & 0x1F) == 7) {
      size_t end = i + 3;
      // Stops at 00 00 01 and also at 00 00 00, because a four-byte start code begins with one
      // more zero. Emulation prevention keeps both patterns out of a unit's own bytes, so the
      // parameter set can't be cut short here.
      while (end + 3 < bytes.size() && !(bytes[end] == 0 && bytes[end + 1] == 0 &&
                                         (bytes[end + 2] == 1 || bytes[end + 2] == 0))) {
        ++end;
      }
      sps.assign(bytes.begin() + i + 3, bytes.begin() + end);
    }
  }
  ASSERT_GT(sps.size(), 4u);
  MkvH264SpsInfo info;
  // 7 is a value the flag can't take, so the comparison with the parsed flag below fails if the
  // parser leaves this output unwritten.
  uint32_t aspect = 7;
  uint32_t vui = 0;
  ASSERT_EQ(MkvParseH264Sps(&info, sps.data(), static_cast<uint32_t>(sps.size()), &aspect, &vui),
            QUOR_OK);
  EXPECT_EQ(info.profile_idc, 100);
  // The copied unit begins with its NAL header byte, followed by profile, constraint flags and
  // level, which puts the level at index 3.
  EXPECT_EQ(info.level_idc, sps[3]);
  EXPECT_EQ(info.chroma_format_idc, 1);
  // Sizes are stored in 16-pixel macroblocks, less one: 320 gives 19 and 240 gives 14. The height
  // formula holds without a factor of two because frame_mbs_only_flag is 1.
  EXPECT_EQ((info.pic_width_in_mbs_minus1 + 1) * 16, 320u);
  EXPECT_EQ((info.pic_height_in_map_units_minus1 + 1) * 16, 240u);
  EXPECT_EQ(info.frame_mbs_only_flag, 1);
  EXPECT_EQ(aspect, info.aspect_ratio_info_present_flag);
  // A unit cut anywhere before its VUI is refused without reading past it.
  for (uint32_t n = 0; n < 6; ++n) {
    EXPECT_EQ(MkvParseH264Sps(&info, sps.data(), n, nullptr, nullptr), QUOR_ERR_SPS_UNSUPPORTED)
        << n;
  }
  // seq_scaling_matrix_present_flag set (High profile, id 0, 4:2:0, 8 bit).
  const uint8_t scaling[] = {0x67, 0x64, 0x00, 0x28, 0xAD, 0x80};
  // Behind the level byte, 0xAD is 1 010 1 1 0 1 in bits: set id 0, chroma format 1, both bit
  // depths 8, no transform bypass, then the scaling matrix flag set.
  EXPECT_EQ(MkvParseH264Sps(&info, scaling, sizeof(scaling), nullptr, nullptr),
            QUOR_ERR_SPS_UNSUPPORTED);
  // A refusal still leaves the fields read so far in the structure, so a caller can see why the
  // unit was turned down.
  EXPECT_EQ(info.seq_scaling_matrix_present_flag, 1);
  // A Main-profile unit has no chroma fields; cut short, it is refused with what was read.
  const uint8_t main[] = {0x67, 0x4D, 0x00, 0x1E, 0x88};
  EXPECT_EQ(MkvParseH264Sps(&info, main, sizeof(main), nullptr, nullptr), QUOR_ERR_SPS_UNSUPPORTED);
  EXPECT_EQ(info.profile_idc, 77);
  // The same structure held 1 after the fixture was parsed, so the 0 shows that old values don't
  // survive into the next call. It means "not present" here: for such a profile the standard
  // infers 4:2:0, which is value 1.
  EXPECT_EQ(info.chroma_format_idc, 0);
}

TEST(MkvBlockHeaders, UnlacedAndLacedHeaderBytes) {
  uint8_t buf[64];
  uint8_t* payload = nullptr;
  ASSERT_EQ(MkvBuildUnlacedBlockHeader(buf, &payload, 1, 40, 0x80), QUOR_OK);
  EXPECT_EQ(payload, buf + 4);
  // Track 1 as a one-byte EBML number is 0x81, time 40 is the big-endian 16-bit 0x0028, and 0x80
  // is the key frame flag.
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{0x81, 0x00, 0x28, 0x80}));
  EXPECT_EQ(MkvBuildUnlacedBlockHeader(nullptr, &payload, 1, 0, 0), QUOR_ERR_INVALID_ARG);

  MkvLace* lace = MkvLaceCreate(3, nullptr);
  ASSERT_NE(lace, nullptr);
  // The count and sizes are set by hand, so the header builders are tested without queueing or
  // flushing frames.
  lace->frameCount = 3;
  lace->blockFrameSizes = {255, 300, 40};
  // The last frame's size is never stored; a reader derives it from the block's length. 255 takes
  // FF 00, since a full 255 needs a closing byte, and 300 takes FF 2D (255 + 45): four bytes in
  // all.
  EXPECT_EQ(MkvLaceXiphHeaderSize(lace), 4u);
  ASSERT_EQ(MkvBuildXiphLaceHeader(buf, &payload, 2, 0, 0x02, 2, lace), QUOR_OK);
  // Five bytes precede the sizes: track number, two bytes of time, flags, and the frame count less
  // one.
  EXPECT_EQ(payload - buf, 5 + 4);
  EXPECT_EQ(std::vector<uint8_t>(buf + 4, buf + 9),
            (std::vector<uint8_t>{0x02, 0xFF, 0x00, 0xFF, 0x2D}));

  lace->blockFrameSizes = {500, 498, 510};
  EXPECT_EQ(MkvLaceEbmlHeaderBound(lace), 16u);
  ASSERT_EQ(MkvBuildEbmlLaceHeader(buf, &payload, 2, 0, 0x06, 2, lace), QUOR_OK);
  EXPECT_EQ(payload - buf, 5 + 16);
  // Each stored size takes eight bytes, so the header fills its bound of 2 * 8. The first is 500
  // (0x1F4); the second is the difference 498 - 500 = -2 with the bias 2^55 - 1 added, which ends
  // in FD. The third, 510, is left out.
  EXPECT_EQ(std::vector<uint8_t>(buf + 5, buf + 21),
            (std::vector<uint8_t>{0x01, 0, 0, 0, 0, 0, 0x01, 0xF4, 0x01, 0x7F, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFD}));
  EXPECT_EQ(MkvBuildXiphLaceHeader(buf, &payload, 2, 0, 0x02, 2, nullptr), QUOR_ERR_GENERAL);
  MkvLaceDestroy(lace);
}

TEST(MkvAudioFrames, MpegAndAc3FrameSizes) {
  MkvMpegAudioHeader h;
  const uint8_t l3[4] = {0xFF, 0xFB, 0x90, 0x00};  // MPEG-1 layer III 128 kbit/s 44.1 kHz
  ASSERT_EQ(MkvParseMpegAudioHeader(l3, &h), QUOR_OK);
  uint32_t samples = 0;
  // 144 * 128000 / 44100 is 417.96, rounded down to 417; the padding bit in the next header adds
  // one byte.
  EXPECT_EQ(MkvMpegAudioFrameSize(&h, &samples), 417u);
  EXPECT_EQ(samples, 1152u);
  const uint8_t padded[4] = {0xFF, 0xFB, 0x92, 0x00};
  ASSERT_EQ(MkvParseMpegAudioHeader(padded, &h), QUOR_OK);
  EXPECT_EQ(MkvMpegAudioFrameSize(&h, nullptr), 418u);
  const uint8_t mpeg2[4] = {0xFF, 0xF3, 0x40, 0x00};  // MPEG-2 layer III 22.05 kHz 32 kbit/s
  ASSERT_EQ(MkvParseMpegAudioHeader(mpeg2, &h), QUOR_OK);
  MkvMpegAudioFrameSize(&h, &samples);
  EXPECT_EQ(samples, 576u);
  // Free format, the reserved rate and the reserved layer give no frame size.
  for (const uint8_t b2 : {uint8_t{0x00}, uint8_t{0xF0}, uint8_t{0x9C}}) {
    // 0x00 has bitrate index 0, 0xF0 has index 15, and 0x9C has sample rate index 3. The parser
    // accepts all three, so a caller has to check the frame size for 0 before stepping by it.
    const uint8_t bad[4] = {0xFF, 0xFB, b2, 0x00};
    ASSERT_EQ(MkvParseMpegAudioHeader(bad, &h), QUOR_OK);
    EXPECT_EQ(MkvMpegAudioFrameSize(&h, nullptr), 0u) << int(b2);
  }
  const uint8_t noLayer[4] = {0xFF, 0xF9, 0x90, 0x00};
  ASSERT_EQ(MkvParseMpegAudioHeader(noLayer, &h), QUOR_OK);
  EXPECT_EQ(MkvMpegAudioFrameSize(&h, nullptr), 0u);
  // The sync word is eleven set bits; 0x1B clears the top three bits of the second byte.
  const uint8_t noSync[4] = {0xFF, 0x1B, 0x90, 0x00};
  EXPECT_EQ(MkvParseMpegAudioHeader(noSync, &h), QUOR_ERR_GENERAL);

  MkvAc3Sync s;
  const uint8_t ac3[7] = {0x0B, 0x77, 0, 0, 0x1C, 0x40, 0xE0};  // 48 kHz, 384 kbit/s
  ASSERT_EQ(MkvParseAc3Sync(ac3, &s), QUOR_OK);
  // Byte 4 is 0x1C: rate code 0 and size code 28, which is 768 words of 16 bits, or 1536 bytes.
  // The 0xE0 in byte 6 starts with channel mode 7, three front and two rear channels, with no LFE
  // bit set.
  EXPECT_EQ(s.frameWords * 2, 1536u);
  EXPECT_EQ(s.channels, 5u);
  // 0xDC keeps size code 28 but sets the rate code to the reserved 3.
  const uint8_t reservedRate[7] = {0x0B, 0x77, 0, 0, 0xDC, 0x40, 0xE0};
  EXPECT_EQ(MkvParseAc3Sync(reservedRate, &s), QUOR_ERR_GENERAL);
  // Valid size codes end at 37, so 38 is the first one outside the table.
  const uint8_t badCode[7] = {0x0B, 0x77, 0, 0, 0x26, 0x40, 0xE0};  // frmsizecod 38
  EXPECT_EQ(MkvParseAc3Sync(badCode, &s), QUOR_ERR_GENERAL);
}

// AAC frames: the lace takes each block whole.
L1Block AacBlock(std::vector<uint8_t>* data, int64_t time) {
  L1Block b{};
  // The block borrows the vector's memory: the vector must outlive the block and must not be
  // resized while it is in use.
  b.data = data->data();
  b.size = static_cast<uint32_t>(data->size());
  b.time = time;
  b.duration = 213333;
  return b;
}

// Runs one block through a lace and returns its frame sizes, with the lacing picked in `choice`.
// The lace is created for exactly as many frames as are given, so it is full after the last one.
std::vector<uint32_t> Choose(const std::vector<uint32_t>& sizes, uint32_t* choice) {
  MkvLace* lace = MkvLaceCreate(static_cast<uint32_t>(sizes.size()), nullptr);
  MkvLaceSetMode(lace, MKV_LACING_EBML);
  MkvLaceSetFormatTag(lace, WAVE_FORMAT_TAG_AAC);
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t s : sizes) frames.emplace_back(s, static_cast<uint8_t>(s));
  for (auto& f : frames) {
    L1Block b = AacBlock(&f, 0);
    EXPECT_EQ(MkvLacePutFrame(lace, &b), QUOR_OK);
  }
  int ready = 0;
  // Not a final flush: a block comes out because the lace is full.
  EXPECT_EQ(MkvLaceFlush(lace, 0, &ready), QUOR_OK);
  EXPECT_EQ(ready, 1);
  *choice = lace->chosen;
  // Copied before the lace is destroyed, and limited to frameCount entries, the ones that belong
  // to this block.
  std::vector<uint32_t> out(lace->blockFrameSizes.begin(),
                            lace->blockFrameSizes.begin() + lace->frameCount);
  MkvLaceDestroy(lace);
  return out;
}

TEST(MkvLaceChoice, SmallestHeaderWinsAndEbmlMustBeStrictlySmaller) {
  struct Case {
    std::vector<uint32_t> sizes;
    uint32_t choice;
  };
  // Equal sizes need no size bytes. For 417, 418, 417, 417 Xiph needs 3 * 2 = 6 bytes and EBML 2 +
  // 1 + 1 = 4. For 100, 50 both need one byte, and the tie goes to Xiph. For 200, 50 it is one
  // against two, as one EBML byte holds sizes up to 126. For 208, 210, 208, 210 it is three
  // against four.
  for (const Case& c :
       {Case{{417, 417, 417, 417}, MKV_LACE_CHOSEN_FIXED},
        Case{{417, 418, 417, 417}, MKV_LACE_CHOSEN_EBML}, Case{{100, 50}, MKV_LACE_CHOSEN_XIPH},
        Case{{200, 50}, MKV_LACE_CHOSEN_XIPH}, Case{{208, 210, 208, 210}, MKV_LACE_CHOSEN_XIPH}}) {
    uint32_t choice = 0;
    EXPECT_EQ(Choose(c.sizes, &choice), c.sizes);
    EXPECT_EQ(choice, c.choice) << c.sizes[0] << "," << c.sizes[1];
  }
}

TEST(MkvLace, FullBlocksFinalFlushAndNothingPending) {
  MkvLace* lace = MkvLaceCreate(8, nullptr);
  ASSERT_NE(lace, nullptr);
  MkvLaceSetMode(lace, MKV_LACING_XIPH);
  MkvLaceSetFormatTag(lace, WAVE_FORMAT_TAG_AAC);
  std::vector<uint8_t> frame(300, 7);
  int ready = 0;
  for (int i = 0; i < 11; ++i) {
    L1Block b = AacBlock(&frame, 5000000 + i * 213333);
    ASSERT_EQ(MkvLacePutFrame(lace, &b), QUOR_OK);
    ASSERT_EQ(MkvLaceFlush(lace, 0, &ready), QUOR_OK);
    // Eleven frames fill one block of eight at index 7; the other three stay pending until the
    // final flush.
    EXPECT_EQ(ready, i == 7 ? 1 : 0) << i;
  }
  // The laced blocks start at the first frame's time, not at 0.
  EXPECT_EQ(lace->startTime, 5000000);
  ASSERT_EQ(MkvLaceFlush(lace, 1, &ready), QUOR_OK);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(lace->frameCount, 3);
  // A final flush with nothing pending succeeds and reports no block, so a caller must go by
  // `ready` and not by the return code.
  ASSERT_EQ(MkvLaceFlush(lace, 1, &ready), QUOR_OK);
  EXPECT_EQ(ready, 0);
  MkvLaceDestroy(lace);
}

TEST(MkvLace, ZeroFramesPerBlockIsRefused) {
  EXPECT_EQ(MkvLaceCreate(0, nullptr), nullptr);
  // 256 is refused too, although the block header stores the count less one, which would still fit
  // its byte.
  EXPECT_EQ(MkvLaceCreate(256, nullptr), nullptr);
  MkvLace* one = MkvLaceCreate(1, nullptr);
  EXPECT_NE(one, nullptr);
  MkvLaceDestroy(one);
}

TEST(MkvLace, FramesLargerThanTheFirstGrowTheBlockBuffer) {
  MkvLace* lace = MkvLaceCreate(4, nullptr);
  MkvLaceSetMode(lace, MKV_LACING_EBML);
  MkvLaceSetFormatTag(lace, WAVE_FORMAT_TAG_AAC);
  // The first frame is the smallest, so buffers sized by it are too small for the block; the
  // differing fill bytes show up any frame copied to the wrong place.
  std::vector<std::vector<uint8_t>> frames = {
      std::vector<uint8_t>(300, 1), std::vector<uint8_t>(40000, 2), std::vector<uint8_t>(50000, 3),
      std::vector<uint8_t>(70000, 4)};
  for (auto& f : frames) {
    L1Block b = AacBlock(&f, 0);
    ASSERT_EQ(MkvLacePutFrame(lace, &b), QUOR_OK);
  }
  int ready = 0;
  ASSERT_EQ(MkvLaceFlush(lace, 0, &ready), QUOR_OK);
  ASSERT_EQ(ready, 1);
  // 300 + 40000 + 50000 + 70000: the frames lie back to back in the order they were put, with no
  // padding, which is what the running offset below relies on.
  ASSERT_EQ(lace->dataSize, 160300u);
  size_t at = 0;
  for (const auto& f : frames) {
    EXPECT_EQ(std::memcmp(lace->blockData.data() + at, f.data(), f.size()), 0);
    at += f.size();
  }
  MkvLaceDestroy(lace);
}

TEST(MkvLace, BlocksWithoutARecognisableFrameAreRefused) {
  MkvLace* lace = MkvLaceCreate(4, nullptr);
  MkvLaceSetMode(lace, MKV_LACING_FIXED);
  MkvLaceSetFormatTag(lace, WAVE_FORMAT_TAG_AC3);
  // A syncframe header that announces 1536 bytes in a block of 20.
  std::vector<uint8_t> cut = {0x0B, 0x77, 0, 0, 0x1C, 0x40, 0xE0, 0, 0, 0,
                              0,    0,    0, 0, 0,    0,    0,    0, 0, 0};
  L1Block b = AacBlock(&cut, 0);
  // The frame length comes from the syncframe header, not from the block's size, so a block
  // shorter than its announced frame is an error.
  EXPECT_EQ(MkvLacePutFrame(lace, &b), QUOR_ERR_GENERAL);
  MkvLaceSetFormatTag(lace, 0x1234);
  // An unsupported format tag has its own error code, which keeps it apart from bad data under a
  // supported tag.
  EXPECT_EQ(MkvLacePutFrame(lace, &b), QUOR_ERR_MKV_LACE_FORMAT);
  EXPECT_EQ(MkvLacePutFrame(nullptr, &b), QUOR_ERR_INVALID_ARG);
  MkvLaceDestroy(lace);
}

// Takes the two steps separately: sizing allocates by the first frame, appending queues it. Sizing
// has to come first, and it queues nothing itself.
TEST(MkvLace, SizedByTheFirstFrameThenFramesAppended) {
  MkvLace* lace = MkvLaceCreate(4, nullptr);
  MkvLaceSetMode(lace, MKV_LACING_XIPH);
  MkvLaceSetFormatTag(lace, WAVE_FORMAT_TAG_AAC);
  std::vector<uint8_t> frame(300, 9);
  L1Block b = AacBlock(&frame, 1000);
  // Nothing is appended to a lace that no frame has sized.
  EXPECT_EQ(MkvLaceAppendFrame(lace, &b), QUOR_ERR_GENERAL);
  ASSERT_EQ(MkvLaceSizeFromFirstFrame(lace, &b), QUOR_OK);
  // Frames below 1000 bytes size the fifo as if they were 10,000 bytes.
  EXPECT_EQ(lace->fifoCapacity, 4u * 10000u * 10u);
  EXPECT_EQ(lace->pending, 0);
  std::vector<uint8_t> big(5000, 1);
  L1Block later = AacBlock(&big, 2000);
  // The 5000-byte frame would give 4 * 5000 * 10 = 200,000 if it counted; the capacity stays at
  // 400,000, so frames already queued could not lose their buffer.
  ASSERT_EQ(MkvLaceSizeFromFirstFrame(lace, &later), QUOR_OK);  // sized once only
  EXPECT_EQ(lace->fifoCapacity, 4u * 10000u * 10u);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(MkvLaceAppendFrame(lace, &b), QUOR_OK) << i;
  EXPECT_EQ(lace->pending, 4);
  EXPECT_EQ(lace->startTime, 1000);
  EXPECT_EQ(MkvLaceAppendFrame(lace, &b), QUOR_ERR_GENERAL);  // full: flush first
  EXPECT_EQ(MkvLaceAppendFrame(nullptr, &b), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(MkvLaceSizeFromFirstFrame(lace, nullptr), QUOR_ERR_INVALID_ARG);
  MkvLaceDestroy(lace);
  MkvLace* other = MkvLaceCreate(2, nullptr);
  MkvLaceSetFormatTag(other, 0x1234);
  EXPECT_EQ(MkvLaceSizeFromFirstFrame(other, &b), QUOR_ERR_MKV_LACE_FORMAT);
  // A refused format leaves the lace unsized, the state in which appending is refused.
  EXPECT_EQ(other->sized, 0u);
  MkvLaceDestroy(other);
}

TEST(MkvWriteModule, RecordsAndProbe) {
  EXPECT_EQ(MkvWriteModule.entry.moduleId, L1_MODULE_MKV_WRITE);
  EXPECT_EQ(MkvWriteModule.data.moduleId, L1_MODULE_MKV_WRITE);
  EXPECT_STREQ(MkvWriteModuleInfo.extensions, ".mkv, mks, mka");
  EXPECT_STREQ(MkvWriteModuleInfo.name, "MKV write module.");
  EXPECT_EQ(MkvWriteModuleInfo.writesContainers, 1u);
  struct Case {
    const char* name;
    int score;
  };
  for (const Case& c :
       {Case{"movie.mkv", 100}, Case{"movie.mkv  ", 100}, Case{"movie.MKV", 0},
        Case{"movie.mka", 0}, Case{"movie.mkv.tmp", 0}, Case{"movie", 0}, Case{".mkv", 0}}) {
    // Starts at -1 so that a score of 0 is known to have been written; the probe returns QUOR_OK
    // for a name it doesn't match as well.
    int score = -1;
    EXPECT_EQ(MkvWrite_ProbeContainer(&score, c.name, nullptr), QUOR_OK);
    EXPECT_EQ(score, c.score) << c.name;
  }
  EXPECT_EQ(MkvWrite_ProbeContainer(nullptr, "a.mkv", nullptr), QUOR_ERR_GENERAL);
  const L1ModuleFunctions& f = MkvWriteModuleFunctions;
  EXPECT_EQ(f.CloseContainer(nullptr), QUOR_ERR_GENERAL);
  // Menu calls succeed even with a null container, unlike closing one.
  EXPECT_EQ(f.AddMenu(nullptr, 0, nullptr), QUOR_OK);
  EXPECT_EQ(f.FinishMenu(nullptr), QUOR_OK);
  // Continuing an existing file is not offered, and says so.
  L1Handle h = nullptr;
  EXPECT_EQ(f.OpenContainerForWrite(&h, "x.mkv", nullptr), QUOR_ERR_UNSUPPORTED);
  // The refused open leaves the caller's handle null, so there is nothing to close.
  EXPECT_EQ(h, nullptr);
}

}  // namespace

namespace {

TEST(MkvElementInfo, CountsByTypeAndSharedNames) {
  std::map<uint32_t, int> byType;
  // Tallies the rows by type, so a row added, removed or retyped among the types below shows up as
  // a changed count.
  for (const MkvElementInfo& e : MkvElementInfoTable) ++byType[e.type];
  EXPECT_EQ(byType[EBML_TYPE_UINT], 67);
  EXPECT_EQ(byType[EBML_TYPE_CONTAINER], 34);
  EXPECT_EQ(byType[EBML_TYPE_STRING], 17);
  EXPECT_EQ(byType[EBML_TYPE_BINARY], 13);
  EXPECT_EQ(byType[EBML_TYPE_BOOL], 7);
  EXPECT_EQ(byType[EBML_TYPE_ASCII], 6);
  EXPECT_EQ(byType[EBML_TYPE_INT], 2);
  EXPECT_EQ(byType[EBML_TYPE_FLOAT], 1);
  EXPECT_STREQ(MkvElementInfoTable[0].name, "HIERARCHICAL_INDEX_CUEPOS");
  EXPECT_EQ(MkvElementInfoTable[MKV_ELEMENT_INFO_COUNT - 1].id, 0x0C0B1213u);
  int readVersions = 0;
  for (const MkvElementInfo& e : MkvElementInfoTable) {
    // Wrapped in std::string to compare the text and not the pointers. Two rows share this name,
    // so a name alone doesn't identify an element.
    readVersions += std::string(e.name) == "EBMLREADVERSION";
    if (std::string(e.name) == "DURATION") {
      // One row in the table is a float, so a DURATION row has to be that one.
      EXPECT_EQ(e.type, EBML_TYPE_FLOAT);
    }
    if (std::string(e.name) == "UNKNOWN") {
      EXPECT_EQ(e.id, 0u);
    }
  }
  EXPECT_EQ(readVersions, 2);
}

}  // namespace
