// The MPEG audio write module: frames read from a file by the MPEG audio read module go
// through layer 2's queued write path (by id, by the output name's extension, and onto a host
// stream) and come out as the same bytes, which ffprobe reads as the same frames.
#include "framework/modules/mp3_write_module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/l2_api.h"
#include "framework/query_ids.h"
#include "tests/framework/modules/es_read_support.h"
#include "tests/framework/modules/es_write_support.h"

namespace {

// Hands out the module's own function table, so the plain tests below call it without layer 2 in
// between and see the module's own return codes.
const L1ModuleFunctions& Mp3() {
  return *Mp3WriteModule.entry.functions;
}

// The frames the read module delivers, laid end to end, with the format it answers.
struct Input {
  std::vector<uint8_t> bytes;
  std::vector<estest::FrameSpan> frames;
  L1AudioFormat format{};
  // Overwritten for each block, so the last one's value stays; the muxing helper uses it both as
  // every block's duration and as the step between block times.
  int64_t frameDuration = 0;
};

// Reads the file twice: the dump yields the blocks, then a container opened on the same path
// answers the format query. The checks are EXPECT because gtest's ASSERT macros return without a
// value and cannot be used in a function that returns one.
Input ReadFrames(const std::string& path) {
  Input in;
  const l2dump::Result r = l2dump::Dump(path, true);
  EXPECT_FALSE(r.error);
  for (const l2dump::Block& b : r.blocks) {
    // The offset is the byte count before this block is appended, so spans touch without gaps:
    // blocks of 417 and 418 bytes give {0, 417} and {417, 418}.
    in.frames.push_back({in.bytes.size(), b.data.size()});
    in.bytes.insert(in.bytes.end(), b.data.begin(), b.data.end());
    in.frameDuration = b.duration;
  }
  L2Container* h = nullptr;
  EXPECT_EQ(L2OpenContainer(&h, path.c_str(), nullptr), 0);
  // The value carries the address and size of in.format, so the query's answer lands directly in
  // the result.
  L1QueryValue v{0, sizeof in.format, {&in.format}};
  EXPECT_EQ(L2DispatchGetInfo(h, VEK_QID_AUD_STREAM_FORMAT, &v, 0), 0);
  L2CloseContainerDirect(h);
  return in;
}

class Mp3WriteThroughLayer2 : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ASSERT_EQ(L2Init(nullptr), 0); }
};

TEST_P(Mp3WriteThroughLayer2, TheFramesComeOutByteIdentical) {
  VEK_REQUIRE_FIXTURE(input, GetParam());
  Input in = ReadFrames(input);
  // Guards the comparisons below, which would prove little on an input with few or no frames.
  ASSERT_GT(in.frames.size(), 10u);
  const std::string ext = std::string(GetParam()).substr(std::string(GetParam()).rfind('.'));
  const std::string dir = vektest::ScratchDir();
  // By id, and by the output name as the muxer's file-name path picks it.
  const std::string byId = dir + "/by-id" + ext;
  const std::string byName = dir + "/by-name" + ext;
  L2Container* h = nullptr;
  ASSERT_EQ(L2CreateContainer(&h, L1_MODULE_MP3_WRITE, byId.c_str(), nullptr), 0);
  // The helper finishes by closing the container, so h can be reused for the next one and the
  // output can be read back afterwards.
  estest::MuxAudioThroughLayer2(h, in.bytes, in.frames, &in.format, in.frameDuration);
  ASSERT_EQ(L2CreateContainerForFile(&h, byName.c_str(), nullptr), 0);
  EXPECT_EQ(h->moduleId, static_cast<uint32_t>(L1_MODULE_MP3_WRITE));
  estest::MuxAudioThroughLayer2(h, in.bytes, in.frames, &in.format, in.frameDuration);
  for (const std::string& out : {byId, byName}) {
    EXPECT_EQ(vektest::ReadFile(out), in.bytes) << out;
    const estest::Probe p = estest::ProbeFile(out);
    ASSERT_EQ(p.packets.size(), in.frames.size()) << out;
    for (size_t i = 0; i < in.frames.size(); ++i) {
      ASSERT_EQ(p.packets[i].size, in.frames[i].size) << i;
      // Equal offsets also show that nothing precedes the first frame, at 0, or sits between
      // frames.
      ASSERT_EQ(p.packets[i].pos, static_cast<int64_t>(in.frames[i].offset)) << i;
    }
    EXPECT_EQ(p.stream["codec_name"], ext == ".mp3" ? "mp3" : "mp2");
    EXPECT_EQ(p.stream["channels"].get<int>(), in.format.channels);
    EXPECT_EQ(vektest::DecodeErrors(out), "");
  }
}

TEST_P(Mp3WriteThroughLayer2, AHostStreamReceivesTheSameBytes) {
  VEK_REQUIRE_FIXTURE(input, GetParam());
  Input in = ReadFrames(input);
  // The stream's callbacks find their state through a pointer to this object, so it has to stay in
  // place until the container is closed.
  estest::HostStream host;
  L2Container* h = nullptr;
  ASSERT_EQ(L2CreateContainerOnStream(&h, L1_MODULE_MP3_WRITE, &host.bs, nullptr), 0);
  estest::MuxAudioThroughLayer2(h, in.bytes, in.frames, &in.format, in.frameDuration);
  EXPECT_EQ(host.data, in.bytes);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Mp3WriteThroughLayer2,
                         ::testing::Values("mp3-cbr-stereo-44k-128k.mp3",
                                           "mp3-vbr-xing-id3v2-stereo-48k.mp3",
                                           "mp3-mpeg25-mono-8k-16k.mp3", "mp2-stereo-48k-192k.mp2"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // gtest allows only letters, digits and underscores in these names, so
                           // "mp2-stereo-48k-192k.mp2" becomes "mp2_stereo_48k_192k_mp2".
                           return estest::TestName(info.param);
                         });

TEST(Mp3WriteModule, RecordsAndProbe) {
  EXPECT_EQ(Mp3WriteModule.entry.moduleId, static_cast<uint32_t>(L1_MODULE_MP3_WRITE));
  const L1ModuleInfo* info = Mp3().GetModuleInfo();
  EXPECT_EQ(info->writesContainers, 1u);
  EXPECT_EQ(info->readsContainers, 0u);
  EXPECT_EQ(info->elementaryStream, 0u);
  EXPECT_STREQ(info->extensions, ".mp3, mp2");
  EXPECT_EQ(Mp3().OpenContainer, nullptr);
  EXPECT_EQ(Mp3().GetInfo, nullptr);
  struct Case {
    const char* name;
    int score;
  };
  // The match is case-sensitive and needs the dot and the very end of the name: a trailing space
  // or a further extension scores 0.
  for (const Case& c : {Case{"a.mp2", 100}, Case{"a.mp3", 100}, Case{"a.mp3 ", 0},
                        Case{"mp3", 0}, Case{"a.MP3", 0}, Case{"a.mp3.ac3", 0}}) {
    // Starts at a value no case expects, so a probe that leaves the score unwritten fails even
    // where 0 is right.
    int score = -1;
    EXPECT_EQ(Mp3().ProbeContainer(&score, c.name, nullptr), 0);
    EXPECT_EQ(score, c.score) << c.name;
  }
  int score = 0;
  EXPECT_EQ(Mp3().ProbeContainer(nullptr, "a.mp3", nullptr), -1);
  EXPECT_EQ(Mp3().ProbeContainer(&score, nullptr, nullptr), -1);
}

TEST(Mp3WriteModule, BlocksAreAppendedInOrderAndFailuresReported) {
  const std::string path = vektest::ScratchDir() + "/three.mp3";
  L1Handle h = nullptr;
  ASSERT_EQ(Mp3().CreateContainer(&h, path.c_str(), nullptr), 0);
  std::vector<uint8_t> expected;
  for (uint32_t size : {417u, 418u, 417u}) {
    std::vector<uint8_t> payload(size, static_cast<uint8_t>(size));
    // The first byte is the block's offset cut to 8 bits: 0, then 417 as 161, then 835 as 67. It
    // tells the two 417-byte blocks apart, so a swap or repeat shows in the comparison.
    payload[0] = static_cast<uint8_t>(expected.size());
    L1Block block{};
    block.data = payload.data();
    block.size = size;
    ASSERT_EQ(Mp3().WriteNextBlock(h, 1, 0, &block), 0);
    expected.insert(expected.end(), payload.begin(), payload.end());
  }
  L1Block empty{};
  // A block with null data and size 0 is refused, and the file comparison below shows that it
  // added no bytes.
  EXPECT_EQ(Mp3().WriteNextBlock(h, 1, 0, &empty), QUOR_ERR_INVALID_ARG);
  int64_t t = 0;
  EXPECT_EQ(Mp3().SetPosition(h, 1, 0, &t), -1);
  ASSERT_EQ(Mp3().CloseContainer(h), 0);
  EXPECT_EQ(vektest::ReadFile(path), expected);
  EXPECT_EQ(expected.size(), 1252u);
  // The file layer's own code comes back for a file that cannot be made.
  h = nullptr;
  EXPECT_LT(Mp3().CreateContainer(&h, "/no/such/folder/a.mp3", nullptr), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(Mp3().CloseContainer(nullptr), QUOR_ERR_INVALID_ARG);
}

TEST(Mp3WriteModule, SetInfoTakesOnlyAnAudioFormat) {
  L1AudioFormat format{};
  format.recordType = L1_AUDIO_FORMAT_TYPE;
  // Only the address of this int is used, as a non-null instance that was never created by the
  // module.
  int instance = 0;
  L1QueryValue answer{};
  L1QueryValue v{0x0b, sizeof format, {&format}};
  EXPECT_EQ(Mp3().SetInfo(&instance, VEK_QID_AUD_STREAM_FORMAT, &v, 0,
                          reinterpret_cast<uintptr_t>(&answer)),
            0);
  // The answer's address travels as an integer argument, and the reply is read from the first byte
  // there.
  EXPECT_EQ(*reinterpret_cast<uint8_t*>(&answer), 5);
  EXPECT_EQ(Mp3().SetInfo(&instance, VEK_QID_AUD_STREAM_FORMAT, &v, 0, 0), QUOR_ERR_INVALID_ARG);
  // The same value and answer address are passed again, so the query id alone causes the refusal.
  EXPECT_EQ(Mp3().SetInfo(&instance, VEK_QID_VID_STREAM_FORMAT, &v, 0,
                          reinterpret_cast<uintptr_t>(&answer)),
            -1);
}

}  // namespace
