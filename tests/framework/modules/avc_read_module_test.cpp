// The H.264 Annex-B read module: libx264 fixtures read through layer 2 give ffprobe's access
// units (their NAL units, length-prefixed), presentation times, key flags, picture size and
// parameter sets; hand-made streams show the access-unit cuts, the picture-order times, the
// stream description and the bad-input cases, including the faults mended in this reader.
#include "framework/modules/avc_read_module.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "framework/l2_api.h"
#include "framework/query_ids.h"
#include "tests/framework/avc_bit_writer.h"
#include "tests/framework/modules/es_read_support.h"

namespace {

// Gives the tests the module's own function table, so that they can call it directly and check raw
// return codes without layer 2 in between.
const L1ModuleFunctions& Avc() {
  return *AvcReadModule.entry.functions;
}

using Bytes = std::vector<uint8_t>;

// The NAL units of Annex-B bytes (header byte first, trailing zero bytes dropped).
std::vector<Bytes> SplitAnnexB(const uint8_t* p, size_t n) {
  // Works on three-byte start codes alone. The first zero of a four-byte code falls before the
  // match, so it is either skipped by the opening scan or dropped as a trailing zero of the unit
  // before.
  std::vector<Bytes> out;
  size_t i = 0;
  // The bound is written as k + 2 < n rather than k < n - 2, because n is unsigned and the
  // subtraction would wrap for inputs of fewer than two bytes.
  auto isStart = [&](size_t k) { return k + 2 < n && p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 1; };
  while (i < n && !isStart(i)) ++i;
  while (i < n) {
    size_t s = i + 3;
    size_t e = s;
    while (e < n && !isStart(e)) ++e;
    // The stripping stops at s, so it never eats into the start code. An encoded NAL unit ends in
    // a non-zero byte, which is why zeros here are padding and not payload.
    size_t end = e;
    while (end > s && p[end - 1] == 0) --end;
    out.emplace_back(p + s, p + end);
    // e is either the next start code or n, so each pass begins on a start code or ends the loop.
    i = e;
  }
  return out;
}

// The block an Annex-B access unit becomes: every NAL unit but delimiters and end-of-sequence
// units, each after its length in four bytes.
Bytes LengthPrefixed(const std::vector<Bytes>& nals) {
  // Builds the expected payload independently of the reader. Every unit must hold at least its
  // header byte, because the type is read from nal[0].
  Bytes out;
  for (const Bytes& nal : nals) {
    const uint8_t type = nal[0] & 0x1F;
    if (type == 9 || type == 10) continue;
    const uint32_t n = static_cast<uint32_t>(nal.size());
    // The length is big-endian and counts the header byte but not itself: a 300-byte unit is
    // preceded by 00 00 01 2C.
    const uint8_t len[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                            static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    out.insert(out.end(), len, len + 4);
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

// Returns nullptr when the file can't be opened, but still returns the handle when selecting the
// title fails. The failure goes to *title, so tests of bad parameter sets can go on to query and
// read. The caller closes the handle.
L2Container* OpenTitle(const std::string& path, QuorError* title = nullptr) {
  L2Init(nullptr);
  L2Container* h = nullptr;
  if (L2OpenContainer(&h, path.c_str(), nullptr) != 0) return nullptr;
  const QuorError t = L2SetTitleDirect(h, 0);
  if (title != nullptr) *title = t;
  L2SetTitleActiveStream(h, L1_BLOCK_VIDEO, 0, 1);
  return h;
}

// The structure starts zeroed and is returned whatever the query answers. A caller that must tell
// a failure from a real description has to pass status.
L1VideoFormat VideoFormat(L2Container* h, QuorError* status = nullptr) {
  L1VideoFormat f{};
  L1QueryValue v{0, sizeof f, {&f}};
  const QuorError s = L2DispatchGetInfo(h, VEK_QID_VID_STREAM_FORMAT, &v, 0);
  if (status != nullptr) *status = s;
  return f;
}

// Asks for the size first, then for the data with a buffer of exactly that size. A failure of
// either query gives an empty result, which the size check in the caller then catches.
Bytes DecoderConfig(L2Container* h) {
  L1QueryValue v{};
  if (L2DispatchGetInfo(h, VEK_QID_VIDEO_CODEC_PRIVATE_DATA_SIZE, &v, 0) != 0) return {};
  Bytes out(v.value.u32);
  L1QueryValue d{0, static_cast<uint32_t>(out.size()), {out.data()}};
  if (L2DispatchGetInfo(h, VEK_QID_VIDEO_CODEC_PRIVATE_DATA, &d, 0) != 0) return {};
  return out;
}

struct VideoCase {
  const char* file;
  bool interlaced;
};

const VideoCase kVideo[] = {
    {"h264-high-320x240-25p.h264", false},        {"h264-baseline-aud-320x240-25p.h264", false},
    {"h264-high10-320x240-25p.h264", false},      {"h264-mbaff-tff-720x576-25i.h264", true},
    {"h264-nalhrd-aud-720x576-25p.h264", false},  {"h264-opengop-320x240-25p.h264", false},
    {"h264-slices4-320x240-25p.h264", false},     {"h264-high-1920x1080-25p.h264", false},
    {"h264-pulldown32-720x480-23.976p.h264", false},
};

class AvcReadFixture : public ::testing::TestWithParam<VideoCase> {};

// Every access unit ffprobe sees, in decoding order, with its NAL units, its presentation time
// (its place in display order times the frame duration) and the key flag of IDR pictures.
TEST_P(AvcReadFixture, BlocksAreFfprobesAccessUnits) {
  const VideoCase& c = GetParam();
  VEK_REQUIRE_FIXTURE(path, c.file);
  const estest::Probe probe = estest::ProbeFile(path);
  const auto frames = vektest::Ffprobe(path, {"-show_frames"})["frames"];
  // ffprobe lists frames in display order and packets in decoding order. The byte position in the
  // file is common to both, so this map turns a packet's position into its place on screen.
  std::map<int64_t, size_t> displayIndex;
  for (size_t i = 0; i < frames.size(); ++i) displayIndex[estest::Int(frames[i]["pkt_pos"])] = i;
  const l2dump::Result r = l2dump::Dump(path, true);
  ASSERT_FALSE(r.error) << r.end;
  // This reader ends with QUOR_ERR_OUT_OF_RANGE and not with the EOF code of the audio readers.
  // The check above shows that the dump does not count it as an error.
  EXPECT_EQ(r.end, QUOR_ERR_OUT_OF_RANGE);
  ASSERT_EQ(r.blocks.size(), probe.packets.size());

  L2Container* h = OpenTitle(path);
  ASSERT_NE(h, nullptr);
  const L1VideoFormat f = VideoFormat(h);
  L2CloseContainerDirect(h);
  // Kept as a double in units of 100 ns, so that multiplying by a display index does not build up
  // rounding. At 30000/1000 a frame is 333333.33 units, where a truncated value would drift by one
  // unit every three frames.
  const double frameDuration = 1e7 * f.scale / f.rate;
  const Bytes file = vektest::ReadFile(path);
  for (size_t i = 0; i < r.blocks.size(); ++i) {
    const l2dump::Block& b = r.blocks[i];
    const estest::Packet& p = probe.packets[i];
    // The packet's bytes are taken from the file itself, so the comparison covers the payload as
    // well as its size. Delimiters inside the packet are left out by LengthPrefixed.
    const std::vector<Bytes> nals = SplitAnnexB(file.data() + p.pos, p.size);
    ASSERT_EQ(b.data, LengthPrefixed(nals)) << i;
    bool idr = false;
    // NAL type 5 is a slice of an IDR picture. One such unit marks the whole access unit, however
    // many slices it has.
    for (const Bytes& nal : nals) idr = idr || (nal[0] & 0x1F) == 5;
    ASSERT_EQ((b.flags & L1_BLOCK_FLAG_KEYFRAME) != 0, idr) << i;
    // ffprobe also calls recovery-point pictures key frames; this reader marks IDR pictures.
    if (idr) {
      ASSERT_TRUE(p.key) << i;
    }
    ASSERT_EQ(displayIndex.count(p.pos), 1u);
    const double expected = displayIndex[p.pos] * frameDuration;
    ASSERT_NEAR(static_cast<double>(b.time), expected, 1.0) << i;
    // The reader's duration is the truncated frame duration, so the cast has to truncate too;
    // rounding would differ at rates where the fraction is a half or more.
    ASSERT_EQ(b.duration, static_cast<int64_t>(frameDuration)) << i;
  }
}

// The stream description has ffprobe's picture size, and the decoder configuration record
// carries the stream's own parameter sets.
TEST_P(AvcReadFixture, FormatAndDecoderConfiguration) {
  const VideoCase& c = GetParam();
  VEK_REQUIRE_FIXTURE(path, c.file);
  const estest::Probe probe = estest::ProbeFile(path);
  L2Container* h = OpenTitle(path);
  ASSERT_NE(h, nullptr);
  QuorError s = 0;
  const L1VideoFormat f = VideoFormat(h, &s);
  ASSERT_EQ(s, 0);
  EXPECT_EQ(f.recordType, 1);
  EXPECT_EQ(static_cast<int>(f.width), probe.stream["width"].get<int>());
  EXPECT_EQ(static_cast<int>(f.height), probe.stream["height"].get<int>());
  EXPECT_EQ(f.interlaced, c.interlaced ? 1u : 0u);
  EXPECT_EQ(f.compressionFourCC, FOURCC_H264);
  // The rate comes as a fraction in text, such as 25/1, so the two sides of the slash are
  // converted separately and divided.
  const std::string rate = probe.stream["r_frame_rate"].get<std::string>();
  const double fps = std::stod(rate.substr(0, rate.find('/'))) /
                     std::stod(rate.substr(rate.find('/') + 1));
  // The file with pulldown in its name is left out of the rate comparison; its picture size and
  // parameter sets are still checked.
  if (std::string(c.file).find("pulldown") == std::string::npos) {
    EXPECT_NEAR(static_cast<double>(f.rate) / f.scale, fps, 1e-6);
  }

  const Bytes file = vektest::ReadFile(path);
  // The first sets are looked for in the first 4096 bytes. Both must lie wholly inside that range,
  // since a unit cut off at its end would come out short and fail the comparisons below.
  const std::vector<Bytes> nals = SplitAnnexB(file.data(), std::min<size_t>(file.size(), 4096));
  Bytes sps;
  Bytes pps;
  for (const Bytes& nal : nals) {
    if ((nal[0] & 0x1F) == 7 && sps.empty()) sps = nal;
    if ((nal[0] & 0x1F) == 8 && pps.empty()) pps = nal;
  }
  ASSERT_FALSE(sps.empty());
  ASSERT_FALSE(pps.empty());
  const Bytes config = DecoderConfig(h);
  // Six fixed bytes, two for the SPS length, one for the PPS count and two for the PPS length make
  // 11. The exact size also shows that nothing follows the PPS, even for the high profiles.
  ASSERT_EQ(config.size(), 11 + sps.size() + pps.size());
  EXPECT_EQ(config[0], 1);
  // sps[0] is the NAL header, so the profile, the constraint flags and the level are bytes 1 to 3.
  EXPECT_EQ(config[1], sps[1]);
  EXPECT_EQ(config[2], sps[2]);
  EXPECT_EQ(config[3], sps[3]);
  // The low two bits hold the length size minus one. The value 3 means four-byte lengths, which is
  // what the blocks use; the other six bits are reserved ones.
  EXPECT_EQ(config[4], 0xFF);
  // Three reserved one bits and a count of one SPS.
  EXPECT_EQ(config[5], 0xE1);
  EXPECT_EQ(Bytes(config.begin() + 8, config.begin() + 8 + sps.size()), sps);
  EXPECT_EQ(config[8 + sps.size()], 1);
  EXPECT_EQ(Bytes(config.end() - pps.size(), config.end()), pps);
  EXPECT_EQ(L2CloseContainerDirect(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AvcReadFixture, ::testing::ValuesIn(kVideo),
                         [](const ::testing::TestParamInfo<VideoCase>& info) {
                           return estest::TestName(info.param.file);
                         });

// ------------------------------------------------------------------- hand-made streams

using avctest::BitWriter;

// What Sps() writes and Slice() must agree with. The defaults describe a progressive High profile
// stream of 320x240 (20 and 15 macroblocks of 16) at 25 frames a second: a time scale of 50 with
// one unit in a tick is 50 fields, or 25 frames. Tests change just the field they are about.
struct SpsSpec {
  uint8_t profile = 100;
  uint32_t chroma = 1;
  bool scalingMatrix = false;
  uint32_t frameNumBits = 0;  // log2_max_frame_num_minus4
  uint32_t pocType = 0;
  uint32_t lsbBits = 2;  // log2_max_pic_order_cnt_lsb_minus4: 64
  uint32_t pocCycle = 0;
  uint32_t widthMbs = 20;
  uint32_t heightMapUnits = 15;
  bool frameMbsOnly = true;
  bool mbaff = false;
  // In the order left, right, top, bottom, counted in crop units and not in pixels. The size of a
  // unit depends on the chroma format and on frameMbsOnly.
  uint32_t crop[4] = {0, 0, 0, 0};
  bool vui = true;
  int aspectIdc = -1;  // -1: no aspect information
  uint16_t sar[2] = {0, 0};
  uint32_t units = 1;
  uint32_t timeScale = 50;
  bool cut = false;  // stop after the picture size
};

// Writes the fields in the order of H.264's syntax. Many of them are there only under a condition
// on an earlier one, so a changed order or condition would shift every later bit and the reader
// would see a different stream.
Bytes Sps(const SpsSpec& s) {
  BitWriter w;
  w.U(s.profile, 8).U(0, 8).U(30, 8).Ue(0);
  // These profiles carry the chroma format, bit depths and scaling matrix flag. For others, such
  // as 66, the fields are absent and s.chroma has no effect; the reader has to take 4:2:0.
  if (s.profile == 100 || s.profile == 122 || s.profile == 244) {
    w.Ue(s.chroma);
    if (s.chroma == 3) w.U(0, 1);
    w.Ue(0).Ue(0).U(0, 1).U(s.scalingMatrix ? 1 : 0, 1);
    if (s.scalingMatrix) w.U(0, 8);  // eight lists not present
  }
  w.Ue(s.frameNumBits).Ue(s.pocType);
  if (s.pocType == 0) w.Ue(s.lsbBits);
  if (s.pocType == 1) {
    w.U(0, 1).Se(0).Se(0).Ue(s.pocCycle);
    // The loop is capped apart from the count written above, so a spec with a huge pocCycle could
    // not make the test build a huge SPS. The 256 used below stays under the cap.
    for (uint32_t i = 0; i < s.pocCycle && i < 300; ++i) w.Se(1);
  }
  w.Ue(1).U(0, 1).Ue(s.widthMbs - 1).Ue(s.heightMapUnits - 1);
  // Everything from the frame_mbs_only flag onwards is left out and the last byte is dropped as
  // well, so a parser that goes on reading runs out of data.
  if (s.cut) {
    Bytes nal = w.Nal(0x67);
    nal.pop_back();
    return nal;
  }
  w.U(s.frameMbsOnly ? 1 : 0, 1);
  if (!s.frameMbsOnly) w.U(s.mbaff ? 1 : 0, 1);
  w.U(1, 1);
  // The four offsets are written only if one of them is non-zero, as the flag before them says
  // whether they follow.
  const bool crop = s.crop[0] || s.crop[1] || s.crop[2] || s.crop[3];
  w.U(crop ? 1 : 0, 1);
  if (crop) w.Ue(s.crop[0]).Ue(s.crop[1]).Ue(s.crop[2]).Ue(s.crop[3]);
  w.U(s.vui ? 1 : 0, 1);
  if (s.vui) {
    w.U(s.aspectIdc >= 0 ? 1 : 0, 1);
    if (s.aspectIdc >= 0) {
      w.U(static_cast<uint64_t>(s.aspectIdc), 8);
      // The value 255 means an explicit sample aspect ratio, the one case in which a width and
      // height follow the index.
      if (s.aspectIdc == 255) w.U(s.sar[0], 16).U(s.sar[1], 16);
    }
    w.U(0, 1).U(0, 1).U(0, 1);  // overscan, video signal, chroma location
    // Timing is present, with a fixed frame rate. The frame rate is timeScale / (2 * units), since
    // a tick is one field.
    w.U(1, 1).U(s.units, 32).U(s.timeScale, 32).U(1, 1);
    w.U(0, 1).U(0, 1).U(0, 1).U(0, 1);  // no HRD, no pic_struct, no restrictions
  }
  return w.Nal(0x67);
}

// Uses set numbers 0 for itself and its SPS, matching the slices. The second one-bit flag is 0, so
// slice headers hold no extra picture-order delta for the bottom field, and Slice() can stop its
// header at the lsb.
Bytes Pps() {
  return BitWriter().Ue(0).Ue(0).U(0, 1).U(0, 1).Ue(0).Ue(0).Ue(0).U(0, 1).U(0, 2).Se(0).Se(0).Se(0)
      .U(1, 1).U(0, 1).U(0, 1).Nal(0x68);
}

// Tests fill this by position, as in {5, 3, 0, 2, 0, false, 0}, so reordering the members would
// quietly change what those slices say. A firstMb of 0 starts a picture; slice types 0, 1 and 2
// are P, B and I.
struct SliceSpec {
  uint8_t type = 1;  // nal_unit_type
  uint8_t refIdc = 2;
  uint32_t firstMb = 0;
  uint32_t sliceType = 0;
  uint32_t frameNum = 0;
  bool field = false;
  uint32_t lsb = 0;
};

// Must be given the same spec as the SPS in the stream. The widths of frame_num and the lsb come
// from it: by default 4 and 6 bits, so the values may go up to 15 and 63.
Bytes Slice(const SpsSpec& sps, const SliceSpec& s) {
  BitWriter w;
  w.Ue(s.firstMb).Ue(s.sliceType).Ue(0).U(s.frameNum, static_cast<int>(sps.frameNumBits + 4));
  if (!sps.frameMbsOnly) {
    w.U(s.field ? 1 : 0, 1);
    // The second bit is the bottom-field flag, written as 0, so field slices are marked as top
    // fields.
    if (s.field) w.U(0, 1);
  }
  // IDR slices carry an extra picture number before the lsb. Leaving it out would shift the lsb by
  // one bit.
  if (s.type == 5) w.Ue(0);
  if (sps.pocType == 0) w.U(s.lsb, static_cast<int>(sps.lsbBits + 4));
  // The header byte joins the reference level and the type: level 3 with type 5 gives 0x65, and
  // level 2 with type 1 gives 0x41.
  return w.Nal(static_cast<uint8_t>(s.refIdc << 5 | s.type), 40);
}

// The result is n + 1 bytes long. The filler byte is not zero, so no start code can turn up inside
// the unit.
Bytes Unit(uint8_t header, size_t n = 6) {
  Bytes u = {header};
  u.insert(u.end(), n, 0x5A);
  return u;
}

// Annex-B bytes of the NAL units, each after a four-byte start code.
Bytes AnnexB(const std::vector<Bytes>& nals) {
  // Units are copied as they are, without any escaping here, so they must not contain a start code
  // pattern of their own.
  Bytes out;
  for (const Bytes& n : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

std::string Write(const std::string& name, const Bytes& bytes) {
  const std::string path = vektest::ScratchDir() + "/" + name;
  vektest::WriteFile(path, bytes);
  return path;
}

// A stream of one IDR picture and then pictures with these POC lsbs.
std::vector<Bytes> PocStream(const SpsSpec& sps, const std::vector<uint32_t>& lsbs) {
  // Each entry becomes one picture of a single slice with first macroblock 0, so the number of
  // entries is the number of blocks to expect.
  std::vector<Bytes> nals = {Sps(sps), Pps()};
  for (size_t i = 0; i < lsbs.size(); ++i) {
    SliceSpec s;
    s.type = lsbs[i] == UINT32_MAX ? 5 : 1;
    s.lsb = lsbs[i] == UINT32_MAX ? 0 : lsbs[i];
    // frame_num is kept within 0 to 15, which fits the smallest field width of four bits.
    s.frameNum = static_cast<uint32_t>(i % 16);
    nals.push_back(Slice(sps, s));
  }
  return nals;
}

// Marks an IDR picture in a list of lsbs. It can't be mistaken for a real lsb, because that field
// has at most 16 bits.
constexpr uint32_t kIdr = UINT32_MAX;

// Times come in decoding order. A failed read is not reported here but shows up as a vector that
// is too short.
std::vector<int64_t> Times(const std::string& path) {
  std::vector<int64_t> t;
  for (const auto& b : l2dump::Dump(path, false).blocks) t.push_back(b.time);
  return t;
}

TEST(AvcReadModule, AccessUnitsAreCutAtTheirFirstSlice) {
  const SpsSpec sps;
  const Bytes aud = Unit(0x09, 1);
  const Bytes sei = Unit(0x06);
  const Bytes idr = Slice(sps, {5, 3, 0, 2, 0, false, 0});
  const Bytes p1 = Slice(sps, {1, 2, 0, 0, 1, false, 4});
  // Macroblock 150 is halfway through the 300 of a 20x15 picture. As p1 and p2 agree in frame
  // number and lsb, they are two slices of one picture and must share a block.
  const Bytes p2 = Slice(sps, {1, 2, 150, 0, 1, false, 4});
  const Bytes b = Slice(sps, {1, 0, 0, 1, 2, false, 2});
  const Bytes sps_ = Sps(sps);
  const Bytes pps = Pps();
  const std::string path = Write("cut.264", AnnexB({aud, sps_, pps, sei, idr, aud, p1, p2, aud, b}));
  const l2dump::Result r = l2dump::Dump(path, true);
  ASSERT_FALSE(r.error);
  ASSERT_EQ(r.blocks.size(), 3u);
  EXPECT_EQ(r.blocks[0].data, LengthPrefixed({sps_, pps, sei, idr}));
  EXPECT_EQ(r.blocks[0].flags, L1_BLOCK_FLAG_KEYFRAME);
  EXPECT_EQ(r.blocks[1].data, LengthPrefixed({p1, p2}));
  EXPECT_EQ(r.blocks[1].flags, 0u);
  EXPECT_EQ(r.blocks[2].data, LengthPrefixed({b}));
  // One step of picture order is a field of 200,000 units, so lsb 4 gives 800,000 and the B
  // picture with lsb 2 gives 400,000, although it is decoded later.
  EXPECT_EQ(r.blocks[1].time, 800000);
  EXPECT_EQ(r.blocks[2].time, 400000);
  // An SEI between two pictures ends the first one's block and opens the next.
  const std::string withSei = Write("sei.264", AnnexB({sps_, pps, idr, sei, p1}));
  const l2dump::Result s = l2dump::Dump(withSei, true);
  ASSERT_EQ(s.blocks.size(), 2u);
  // The SEI has to travel with the picture it precedes; were it left on the IDR block, both
  // payloads would be wrong.
  EXPECT_EQ(s.blocks[1].data, LengthPrefixed({sei, p1}));
}

TEST(AvcReadModule, StartCodesOfThreeAndFourBytesAndTrailingZeros) {
  const SpsSpec sps;
  const Bytes a = Sps(sps);
  const Bytes b = Pps();
  const Bytes c = Slice(sps, {5, 3, 0, 2, 0, false, 0});
  Bytes bytes = {0, 0, 0, 1};
  bytes.insert(bytes.end(), a.begin(), a.end());
  bytes.insert(bytes.end(), {0, 0, 0, 0, 0, 1});  // trailing zeros, then a three-byte code
  bytes.insert(bytes.end(), b.begin(), b.end());
  bytes.insert(bytes.end(), {0, 0, 1});
  bytes.insert(bytes.end(), c.begin(), c.end());
  bytes.insert(bytes.end(), {0, 0, 0, 0});  // trailing zeros end the file
  const l2dump::Result r = l2dump::Dump(Write("codes.264", bytes), true);
  ASSERT_FALSE(r.error) << r.end;
  ASSERT_EQ(r.blocks.size(), 1u);
  // The three units come out with their own lengths, with neither the extra zeros nor the zero of
  // a longer start code counted in.
  EXPECT_EQ(r.blocks[0].data, LengthPrefixed({a, b, c}));
}

// Times from the picture order count: 25 frames a second (tick rate 50), MaxPicOrderCntLsb 64.
TEST(AvcReadModule, PresentationTimesFollowThePictureOrderCount) {
  SpsSpec sps;
  const auto path = Write("poc.264", AnnexB(PocStream(sps, {kIdr, 6, 2, 4, 12, 8, 10, kIdr, 4})));
  const l2dump::Result r = l2dump::Dump(path, false);
  ASSERT_EQ(r.blocks.size(), 9u);
  // Within the first group the time is the lsb times 200,000, so 12 gives 2,400,000. The second
  // IDR picture restarts the count at 0 and is placed one frame after the latest time so far, at
  // 2,800,000. The lsb 4 after it adds 800,000 to that.
  const std::vector<int64_t> expected = {0,       1200000, 400000,  800000, 2400000,
                                         1600000, 2000000, 2800000, 3600000};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(r.blocks[i].time, expected[i]) << i;
    EXPECT_EQ(r.blocks[i].duration, 400000) << i;
  }
  // A stream that starts with a non-IDR picture of lsb 4.
  std::vector<Bytes> nals = {Sps(sps), Pps(), Slice(sps, {1, 2, 0, 0, 0, false, 4})};
  // The count is not shifted to begin at zero: lsb 4 still means 800,000.
  EXPECT_EQ(Times(Write("start.264", AnnexB(nals))), std::vector<int64_t>{800000});
}

// The lsb wraps at MaxPicOrderCntLsb 16 both ways. Review fault 11: a picture before the IDR
// picture in output order (POC -2) gets a time before it, not one 4 billion units later.
TEST(AvcReadModule, PictureOrderWrapsAndGoesBelowZero) {
  SpsSpec sps;
  sps.lsbBits = 0;
  // Going from 14 to 2 is a step back of 12, more than half of 16, so it is read as a wrap: 16 + 2
  // = 18, or 3,600,000.
  EXPECT_EQ(Times(Write("up.264", AnnexB(PocStream(sps, {kIdr, 6, 12, 14, 2})))),
            (std::vector<int64_t>{0, 1200000, 2400000, 2800000, 3600000}));
  // Going from 2 to 14 is a step forward of 12, again more than half of 16, so it is read as a
  // step back across zero: 14 - 16 = -2, or -400,000.
  EXPECT_EQ(Times(Write("down.264", AnnexB(PocStream(sps, {kIdr, 2, 14})))),
            (std::vector<int64_t>{0, 400000, -400000}));
}

// Picture order count type 2 (no lsb): output order is decoding order.
TEST(AvcReadModule, PictureOrderType2CountsFrames) {
  SpsSpec sps;
  sps.pocType = 2;
  std::vector<Bytes> nals = {Sps(sps), Pps()};
  // Twenty pictures run past the 16 values of frame_num. The picture at index 16 has frame_num 0
  // again and must still get 16 * 400,000 = 6,400,000.
  for (uint32_t i = 0; i < 20; ++i) {
    nals.push_back(Slice(sps, {static_cast<uint8_t>(i == 0 ? 5 : 1), 2, 0, 0, i % 16, false, 0}));
  }
  const std::vector<int64_t> t = Times(Write("poc2.264", AnnexB(nals)));
  ASSERT_EQ(t.size(), 20u);
  for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i], static_cast<int64_t>(i) * 400000) << i;
}

// A timing that makes a frame last about 137 years (num_units_in_tick 2^32 - 1 at a time scale
// of 2): the times run past what 64 bits hold within 300 frames; they stay in order and end
// held at the largest time instead of wrapping round.
TEST(AvcReadModule, TimesPastTheRangeAreHeldNotWrapped) {
  SpsSpec sps;
  sps.pocType = 2;
  sps.units = 0xFFFFFFFFu;
  sps.timeScale = 2;
  std::vector<Bytes> nals = {Sps(sps), Pps()};
  // A frame lasts 4,294,967,295 seconds, about 4.29e16 units. The largest 64-bit value, about
  // 9.22e18, holds 214 of them, so the picture at index 215 is the first past the range and 300
  // pictures go well beyond it.
  for (uint32_t i = 0; i < 300; ++i) {
    nals.push_back(Slice(sps, {static_cast<uint8_t>(i == 0 ? 5 : 1), 2, 0, 0, i % 16, false, 0}));
  }
  const std::vector<int64_t> t = Times(Write("long.264", AnnexB(nals)));
  ASSERT_EQ(t.size(), 300u);
  // Equal neighbours are allowed, because the held times at the end are all the same.
  for (size_t i = 1; i < t.size(); ++i) EXPECT_GE(t[i], t[i - 1]) << i;
  EXPECT_EQ(t.back(), INT64_MAX);
}

TEST(AvcReadModule, FieldPicturesLastOneField) {
  SpsSpec sps;
  sps.frameMbsOnly = false;
  // The two slices are field pictures with lsbs 0 and 1. They give two blocks, each lasting half
  // of a 400,000-unit frame.
  std::vector<Bytes> nals = {Sps(sps), Pps(), Slice(sps, {5, 3, 0, 2, 0, true, 0}),
                             Slice(sps, {1, 2, 0, 0, 0, true, 1})};
  const l2dump::Result r = l2dump::Dump(Write("fields.264", AnnexB(nals)), false);
  ASSERT_EQ(r.blocks.size(), 2u);
  EXPECT_EQ(r.blocks[0].time, 0);
  EXPECT_EQ(r.blocks[1].time, 200000);
  EXPECT_EQ(r.blocks[0].duration, 200000);
  EXPECT_EQ(r.blocks[1].duration, 200000);
}

TEST(AvcReadModule, WithoutTimingTheRateIs30Frames) {
  SpsSpec sps;
  sps.vui = false;
  const std::string path = Write("novui.264", AnnexB(PocStream(sps, {kIdr, 2})));
  const l2dump::Result r = l2dump::Dump(path, false);
  ASSERT_EQ(r.blocks.size(), 2u);
  EXPECT_EQ(r.blocks[0].duration, 333333);
  // The lsb 2 is one whole frame, so the time is 10,000,000 * 1000 / 30000 cut to 333,333.
  EXPECT_EQ(r.blocks[1].time, 333333);
  L2Container* h = OpenTitle(path);
  const L1VideoFormat f = VideoFormat(h);
  EXPECT_EQ(f.rate, 30000u);
  EXPECT_EQ(f.scale, 1000u);
  L2CloseContainerDirect(h);
}

// One SPS and the description it must give. A display size of 0 by 0 means the stream states no
// usable sample aspect ratio; rate is checked without its scale.
struct SizeCase {
  const char* what;
  SpsSpec sps;
  uint32_t width;
  uint32_t height;
  uint32_t displayWidth;
  uint32_t displayHeight;
  uint32_t interlaced;
  uint32_t rate;
};

// w and h count macroblocks and map units, not pixels. Without frameMbsOnly a map unit covers two
// macroblock rows, so 34 of them are 34 * 2 * 16 = 1088 lines.
SpsSpec Make(uint8_t profile, uint32_t chroma, uint32_t w, uint32_t h, std::array<uint32_t, 4> crop,
             bool frameMbsOnly = true, int aspect = -1, bool mbaff = false) {
  SpsSpec s;
  s.profile = profile;
  s.chroma = chroma;
  s.widthMbs = w;
  s.heightMapUnits = h;
  for (int i = 0; i < 4; ++i) s.crop[i] = crop[i];
  s.frameMbsOnly = frameMbsOnly;
  s.mbaff = mbaff;
  s.aspectIdc = aspect;
  return s;
}

// Picture sizes with cropping in the units of the chroma format (review fault 10), and the
// display size from the sample aspect ratio.
TEST(AvcReadModule, StreamDescription) {
  // Cropping in 4:2:0 goes by two lines, so 1088 - 4 * 2 = 1080; in a stream that allows fields it
  // goes by four, giving 1072. 4:2:2 crops two columns but one line at a time: 320 - 8 = 312 and
  // 240 - 4 = 236. 4:4:4 and monochrome crop single pixels both ways. Without frame-only coding,
  // the rate is 50 fields, or 25 frames when MBAFF is set.
  const SizeCase cases[] = {
      {"1080p 4:2:0", Make(100, 1, 120, 68, {0, 0, 0, 4}), 1920, 1080, 0, 0, 0, 25},
      {"1080 fields 4:2:0", Make(100, 1, 120, 34, {0, 0, 0, 4}, false), 1920, 1072, 0, 0, 1, 50},
      {"MBAFF rate", Make(100, 1, 120, 34, {0, 0, 0, 4}, false, -1, true), 1920, 1072, 0, 0, 1, 25},
      {"baseline", Make(66, 0, 20, 15, {1, 1, 1, 1}), 316, 236, 0, 0, 0, 25},
      {"4:2:2", Make(122, 2, 20, 15, {0, 4, 0, 4}), 312, 236, 0, 0, 0, 25},
      {"4:4:4", Make(244, 3, 20, 15, {0, 4, 0, 4}), 316, 236, 0, 0, 0, 25},
      {"monochrome", Make(100, 0, 20, 15, {0, 4, 0, 4}), 316, 236, 0, 0, 0, 25},
      {"12:11", Make(100, 1, 45, 36, {0, 0, 0, 0}, true, 2), 720, 576, 785, 576, 0, 25},
      {"10:11", Make(100, 1, 45, 36, {0, 0, 0, 0}, true, 3), 720, 576, 720, 634, 0, 25},
      {"1:1", Make(100, 1, 45, 36, {0, 0, 0, 0}, true, 1), 720, 576, 720, 576, 0, 25},
      {"unspecified", Make(100, 1, 45, 36, {0, 0, 0, 0}, true, 0), 720, 576, 0, 0, 0, 25},
  };
  // The display size never shrinks a side: a wide sample stretches the width, 720 * 12 / 11 = 785,
  // and a tall one the height, 576 * 11 / 10 = 633.6, rounded to 634. Index 0, unspecified, leaves
  // both at 0.
  for (const SizeCase& c : cases) {
    const std::string path = Write("size.264", AnnexB(PocStream(c.sps, {kIdr})));
    L2Container* h = OpenTitle(path);
    ASSERT_NE(h, nullptr) << c.what;
    // Starts as a failure, so a query that left the status alone could not pass for a success.
    QuorError s = -1;
    const L1VideoFormat f = VideoFormat(h, &s);
    EXPECT_EQ(s, 0) << c.what;
    EXPECT_EQ(f.width, c.width) << c.what;
    EXPECT_EQ(f.height, c.height) << c.what;
    EXPECT_EQ(f.displayWidth, c.displayWidth) << c.what;
    EXPECT_EQ(f.displayHeight, c.displayHeight) << c.what;
    EXPECT_EQ(f.interlaced, c.interlaced) << c.what;
    EXPECT_EQ(f.rate, c.rate) << c.what;
    L2CloseContainerDirect(h);
  }
  // A reserved aspect_ratio_idc fails the answer.
  const std::string path =
      Write("reserved.264", AnnexB(PocStream(Make(100, 1, 45, 36, {0, 0, 0, 0}, true, 17), {kIdr})));
  L2Container* h = OpenTitle(path);
  QuorError s = 0;
  VideoFormat(h, &s);
  EXPECT_EQ(s, QUOR_ERR_RESERVED_ASPECT_RATIO);
  L2CloseContainerDirect(h);
}

// Review fault 9: values outside H.264's ranges and sets cut short are refused, never read as
// bit counts or loop counts.
TEST(AvcReadModule, BadSequenceParameterSetsFailTheTitle) {
  struct Case {
    const char* what;
    SpsSpec sps;
    QuorError expected;
  };
  std::vector<Case> cases;
  SpsSpec s;
  // The field holds the bit count minus 4 and may be at most 12, so 13 is the first value out of
  // range. The same limit applies to lsbBits below.
  s.frameNumBits = 13;
  cases.push_back({"frame_num bits", s, -1});
  // Each case starts again from the defaults, so it has a single bad field and the failure can be
  // traced to it.
  s = SpsSpec();
  s.lsbBits = 13;
  cases.push_back({"lsb bits", s, -1});
  s = SpsSpec();
  s.pocType = 1;
  // The cycle length may be at most 255.
  s.pocCycle = 256;
  cases.push_back({"POC cycle", s, -1});
  s = SpsSpec();
  s.cut = true;
  cases.push_back({"cut short", s, -1});
  s = SpsSpec();
  s.scalingMatrix = true;
  // A scaling matrix is valid H.264 that this reader does not take, so it has a code of its own
  // and not the -1 of damaged sets.
  cases.push_back({"scaling matrix", s, QUOR_ERR_SPS_UNSUPPORTED});
  s = SpsSpec();
  s.chroma = 4;
  cases.push_back({"chroma_format_idc", s, -1});
  for (const Case& c : cases) {
    QuorError title = 0;
    L2Container* h = OpenTitle(Write("bad.264", AnnexB(PocStream(c.sps, {kIdr, 2}))), &title);
    // Opening the file succeeds even with a bad SPS; the error belongs to selecting the title.
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(title, c.expected) << c.what;
    L1Block block{};
    int type = 0;
    int stream = 0;
    // The block has no buffer at all. After a failed title the read must answer with the
    // end-of-stream warning and hand over nothing.
    EXPECT_EQ(L2ReadNextBlock(h, &type, &stream, &block, 0), QUOR_WARN_END_OF_STREAM) << c.what;
    L2CloseContainerDirect(h);
  }
}

TEST(AvcReadModule, TheTitleLooksAtTheFirstFiveNalUnits) {
  const SpsSpec sps;
  const Bytes sei = Unit(0x06);
  // PPS sixth: the title fails with -2, and reading still works.
  const std::string late = Write("late.264", AnnexB({Sps(sps), sei, sei, sei, sei, Pps(),
                                                     Slice(sps, {5, 3, 0, 2, 0, false, 0})}));
  QuorError title = 0;
  L2Container* h = OpenTitle(late, &title);
  EXPECT_EQ(title, QUOR_ERR_INVALID_ARG);
  L1QueryValue v{};
  ASSERT_EQ(L2DispatchGetInfo(h, VEK_QID_PPS_SIZE, &v, 0), 0);
  // The query itself succeeds and reports a length of 0, so a missing PPS is told by the size and
  // not by the status.
  EXPECT_EQ(v.value.u32, 0u);
  L2CloseContainerDirect(h);
  const l2dump::Result r = l2dump::Dump(late, false);
  EXPECT_EQ(r.title, QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(r.blocks.size(), 1u);
  // No SPS at all: -2 and no blocks.
  const std::string none = Write("nosps.264", AnnexB({Pps(), Slice(sps, {5, 3, 0, 2, 0, false, 0})}));
  const l2dump::Result n = l2dump::Dump(none, false);
  EXPECT_EQ(n.title, QUOR_ERR_INVALID_ARG);
  EXPECT_TRUE(n.blocks.empty());
  // Without an SPS the slice header can't be measured, so this ends like an inactive stream and
  // not like a file read to its end.
  EXPECT_EQ(n.end, QUOR_WARN_END_OF_STREAM);
}

// Review fault 7: an access unit larger than the caller's buffer is refused and comes again,
// with the same time, when the buffer is large enough.
TEST(AvcReadModule, ASmallBlockBufferGetsTheAccessUnitOnTheRetry) {
  SpsSpec sps;
  const std::string path = Write("small.264", AnnexB(PocStream(sps, {kIdr, 6, 2, 4})));
  const l2dump::Result all = l2dump::Dump(path, true);
  ASSERT_EQ(all.blocks.size(), 4u);
  L2Container* h = OpenTitle(path);
  std::vector<uint8_t> buf(4096);
  // Each unit is refused once, one byte short, and then taken with a buffer of its exact size. If
  // the refused call had already moved the position or the picture-order state, the retry would
  // give other bytes or another time.
  for (size_t i = 0; i < all.blocks.size(); ++i) {
    L1Block block{};
    block.data = buf.data();
    int type = 0;
    int stream = 0;
    block.bufferSize = static_cast<uint32_t>(all.blocks[i].data.size() - 1);
    EXPECT_EQ(L2ReadNextBlock(h, &type, &stream, &block, 0), QUOR_ERR_BUFFER_SIZE);
    block.bufferSize = static_cast<uint32_t>(all.blocks[i].data.size());
    ASSERT_EQ(L2ReadNextBlock(h, &type, &stream, &block, 0), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + block.size), all.blocks[i].data);
    EXPECT_EQ(block.time, all.blocks[i].time);
  }
  L1Block block{};
  block.data = buf.data();
  block.bufferSize = 4096;
  int type = 0;
  int stream = 0;
  EXPECT_EQ(L2ReadNextBlock(h, &type, &stream, &block, 0), QUOR_ERR_OUT_OF_RANGE);
  L2CloseContainerDirect(h);
}

TEST(AvcReadModule, ProbeRecordsAndQueries) {
  struct Case {
    const char* name;
    int score;
  };
  // Letter case and a trailing space are ignored, but the extension must be whole and must follow
  // a name: both "h264" and ".264" score 0.
  for (const Case& c : {Case{"a.264", 100}, Case{"a.H264", 100}, Case{"a.AVC", 100},
                        Case{"a.Avc ", 100}, Case{"a.264x", 0}, Case{"h264", 0},
                        Case{".264", 0}, Case{"a.mkv", 0}}) {
    int score = -1;
    EXPECT_EQ(Avc().ProbeContainer(&score, c.name, nullptr), 0);
    EXPECT_EQ(score, c.score) << c.name;
  }
  // Preset to a non-zero value to show that a call refused for its missing name still clears the
  // score.
  int score = 5;
  EXPECT_EQ(Avc().ProbeContainer(&score, nullptr, nullptr), -1);
  EXPECT_EQ(score, 0);
  EXPECT_EQ(Avc().ProbeContainer(nullptr, "a.264", nullptr), -1);
  EXPECT_STREQ(Avc().GetModuleInfo()->name, "AVC read module.");
  EXPECT_STREQ(Avc().GetModuleInfo()->extensions, ".h264, .264, .avc");

  SpsSpec sps;
  const Bytes bytes = AnnexB(PocStream(sps, {kIdr, 2}));
  const std::string path = Write("q.264", bytes);
  L1Handle h = nullptr;
  EXPECT_EQ(Avc().OpenContainer(&h, "/no/such/file.264", nullptr), QUOR_ERR_INPUT_OPEN);
  ASSERT_EQ(Avc().OpenContainer(&h, path.c_str(), nullptr), 0);
  L1Block block{};
  // Before a title is selected there is nothing to read, and the null data pointer in the block
  // must not matter.
  EXPECT_EQ(Avc().ReadNextBlockByStream(h, 2, 0, &block), QUOR_WARN_END_OF_STREAM);
  ASSERT_EQ(Avc().SetTitle(h, 0), 0);
  EXPECT_EQ(Avc().SetTitle(h, 1), -1);
  L1QueryValue v{};
  ASSERT_EQ(Avc().GetInfo(h, VEK_QID_GET_FILE_SIZE, &v, 0), 0);
  EXPECT_EQ(v.valueType, 8u);
  EXPECT_EQ(v.value.u64, bytes.size());
  EXPECT_EQ(Avc().GetInfo(h, VEK_QID_GET_FILE_SIZE, &v, 1), QUOR_ERR_QUERY_INDEX);
  ASSERT_EQ(Avc().GetInfo(h, VEK_QID_SPS_SIZE, &v, 0), 0);
  const Bytes s = Sps(sps);
  EXPECT_EQ(v.value.u32, s.size());
  Bytes copy(s.size());
  // One byte less than the SPS needs: the query has to refuse it, not fill in a shortened copy.
  // The same request with the full size then succeeds.
  L1QueryValue d{0, static_cast<uint32_t>(copy.size() - 1), {copy.data()}};
  EXPECT_EQ(Avc().GetInfo(h, VEK_QID_SPS_DATA, &d, 0), QUOR_ERR_BUFFER_SIZE);
  d.size = static_cast<uint32_t>(copy.size());
  ASSERT_EQ(Avc().GetInfo(h, VEK_QID_SPS_DATA, &d, 0), 0);
  EXPECT_EQ(copy, s);
  // The first bytes hold a marker to show that the title answer leaves the leading word alone,
  // while the other bytes start as 9 so that written zeros can be seen.
  uint8_t rec[8] = {0xAA, 0xAA, 9, 9, 9, 9, 9, 9};
  L1QueryValue m{0, 8, {rec}};
  ASSERT_EQ(Avc().GetInfo(h, VEK_QID_GET_TITLE_MEDIA_PROP, &m, 0), 0);
  EXPECT_EQ(rec[0], 0xAA);
  EXPECT_EQ(rec[2], 1);
  EXPECT_EQ(rec[4], 0);
  ASSERT_EQ(Avc().GetInfo(h, VEK_QID_GET_VIDEO_MEDIA_PROP, &m, 0), 0);
  EXPECT_EQ(rec[0], 16);
  EXPECT_EQ(rec[4], 2);
  EXPECT_EQ(Avc().GetInfo(h, VEK_QID_AUD_STREAM_FORMAT, &m, 0), QUOR_ERR_QUERY_INVALID);
  // Of the two targets tried, a position of 5 is refused and the start of the stream is accepted.
  int64_t t = 5;
  EXPECT_EQ(Avc().SetPosition(h, 2, 0, &t), -1);
  t = 0;
  EXPECT_EQ(Avc().SetPosition(h, 2, 0, &t), 0);
  EXPECT_EQ(Avc().SetTitleActiveStream(h, 1, 0, 1), -1);
  EXPECT_EQ(Avc().CloseContainer(h), 0);
}

// The window holds 10,000,000 bytes: a NAL unit that runs past it is found whole once the
// window slides to its start code; one longer than the window is refused.
TEST(AvcReadModule, NalUnitsAcrossAndBeyondTheWindow) {
  SpsSpec sps;
  const Bytes idr = Slice(sps, {5, 3, 0, 2, 0, false, 0});
  Bytes big = Slice(sps, {1, 2, 0, 0, 1, false, 2});
  // The real slice header stays in front and the rest is padded with a non-zero byte, so the unit
  // is long but holds no further start code.
  big.resize(3000000, 0xA5);
  std::vector<Bytes> nals = {Sps(sps), Pps(), idr};
  // The filler ends a little after 8,000,000 bytes and the slice needs 3,000,000 more, so the
  // slice begins inside the first window and ends outside it.
  Bytes pad = Unit(0x0C, 8000000);  // filler data: 8 MB before the big slice
  nals.push_back(pad);
  nals.push_back(big);
  const l2dump::Result r = l2dump::Dump(Write("across.264", AnnexB(nals)), true);
  ASSERT_FALSE(r.error) << r.end;
  ASSERT_EQ(r.blocks.size(), 2u);
  EXPECT_EQ(r.blocks[1].data, LengthPrefixed({pad, big}));  // the filler opens the next unit
  EXPECT_EQ(r.blocks[1].time, 400000);

  // With its header this unit is one byte longer than the window, so sliding the window to its
  // start can't make it fit.
  Bytes huge = Unit(0x0C, AVC_READ_WINDOW);
  const l2dump::Result t =
      l2dump::Dump(Write("huge.264", AnnexB({Sps(sps), Pps(), idr, huge, idr})), false);
  EXPECT_EQ(t.end, QUOR_ERR_BUFFER_SIZE);
  EXPECT_TRUE(t.error);
}

// ------------------------------------------------------------------------- bad input

TEST(AvcReadModule, DamagedFilesEndTheStream) {
  // The fixed seed makes the random bytes the same on each run, so a failure can be repeated.
  std::mt19937 gen(9);
  VEK_REQUIRE_FIXTURE(path, "h264-high-320x240-25p.h264");
  const Bytes bytes = vektest::ReadFile(path);
  // The dump may take one block more than allowed. A reader that never stops is therefore cut off
  // after a bounded number of calls and fails on the count.
  auto expectEnd = [](const std::string& p, size_t maxBlocks) {
    const l2dump::Result r = l2dump::Dump(p, false, maxBlocks + 1);
    EXPECT_LE(r.blocks.size(), maxBlocks) << p;
    EXPECT_NE(r.end, 0) << p;
  };
  for (size_t cut : {bytes.size() / 2 + 1, size_t{3}, size_t{30}, size_t{700}}) {
    expectEnd(Write("cut.264", Bytes(bytes.begin(), bytes.begin() + cut)), 200);
  }
  // Parameter sets, then random bytes; then random bytes after a start code alone.
  const SpsSpec sps;
  Bytes noise = AnnexB({Sps(sps), Pps()});
  // 0x65 is the header of an IDR slice, so the random bytes are first parsed as a slice header
  // against valid parameter sets.
  noise.insert(noise.end(), {0, 0, 1, 0x65});
  for (int i = 0; i < 300000; ++i) noise.push_back(static_cast<uint8_t>(gen()));
  expectEnd(Write("noise.264", noise), 300000);
  Bytes junk = {0, 0, 1};
  for (int i = 0; i < 1000; ++i) junk.push_back(static_cast<uint8_t>(gen()));
  // With no parameter sets in front, no block may come out at all. The empty file and the file of
  // zeros, which has no start code, must end the same way.
  expectEnd(Write("junk.264", junk), 0);
  expectEnd(Write("empty.264", {}), 0);
  expectEnd(Write("zeros.264", Bytes(5000, 0)), 0);
}

}  // namespace
