// A chain of three linked files of mkvmerge (--split --link) read as one title through layer
// 2: from a directory whose path is longer than 260 characters; its duration is the sum of
// the files' durations, seeks land on the key frame at or before the target in whichever file
// holds it, and the sync-time queries cross from file to file.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "framework/l2_api.h"
#include "framework/query_ids.h"
#include "tests/matroska/reader/block_read_util.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

// The three files of the chain, in a directory of a path longer than 260 characters.
std::vector<std::string> MakeChain() {
  std::string dir = vektest::ScratchDir();
  for (int i = 0; i < 6; ++i) dir += "/a-directory-name-of-some-length-to-make-a-long-path-" + std::to_string(i);
  EXPECT_GT(dir.size(), 300u);
  std::filesystem::create_directories(dir);
  const std::string source = vektest::FixturePath("mkv-ffmpeg-h264-aac-seek.mkv");
  if (!vektest::FileExists(source)) return {};
  const vektest::RunResult r = vektest::Run(
      {"mkvmerge", "-q", "-o", dir + "/part.mkv", "--split", "duration:7s", "--link", source});
  EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.err;
  std::vector<std::string> parts;
  for (const auto& e : std::filesystem::directory_iterator(dir)) parts.push_back(e.path());
  std::sort(parts.begin(), parts.end());
  return parts;
}

// Key frame times (100 ns) of the chain's video, from ffprobe over each file.
std::vector<int64_t> KeyFrames(const std::vector<std::string>& parts) {
  std::vector<int64_t> keys;
  for (const std::string& p : parts) {
    const auto r = vektest::Run({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                 "-show_entries", "packet=pts,flags", "-of", "csv=p=0", p});
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
      const size_t comma = line.find(',');
      if (comma == std::string::npos || line.find('K', comma) == std::string::npos) continue;
      keys.push_back(std::stoll(line.substr(0, comma)) * 10000);
    }
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

#define REQUIRE_CHAIN(parts)                                                         \
  if (!vektest::HaveTool("ffprobe") || !vektest::HaveTool("mkvmerge"))               \
    GTEST_SKIP() << "ffprobe or mkvmerge not installed";                             \
  const std::vector<std::string> parts = MakeChain();                                \
  if (parts.empty()) GTEST_SKIP() << "fixture not made";                             \
  ASSERT_EQ(parts.size(), 3u)

TEST(LinkedChain, EveryBlockOfTheChainFromALongPath) {
  REQUIRE_CHAIN(parts);
  std::vector<mkvreadtest::ProbePacket> packets;
  for (const std::string& p : parts) {
    const auto more = mkvreadtest::ProbePackets(p);
    packets.insert(packets.end(), more.begin(), more.end());
  }
  for (const std::string& open : parts) {
    SCOPED_TRACE(open.substr(open.size() - 12));
    int32_t end = 0;
    std::string error;
    const auto blocks = mkvreadtest::ReadAllBlocks(open, {}, &end, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(end, QUOR_ERR_OUT_OF_RANGE);
    EXPECT_EQ(mkvreadtest::CompareWithProbe(blocks, packets), "");
  }
}

TEST(LinkedChain, DurationSeekAndSyncTimesAcrossTheFiles) {
  REQUIRE_CHAIN(parts);
  double durationNs = 0;
  for (const std::string& p : parts)
    durationNs += nlohmann::json::parse(vektest::Run({"mkvmerge", "-J", p}).out)["container"]
                                       ["properties"]["duration"]
                                           .get<double>();
  const std::vector<int64_t> keys = KeyFrames(parts);
  ASSERT_GT(keys.size(), 6u);
  ASSERT_EQ(L2Init(nullptr), QUOR_OK);
  L2Container* h = nullptr;
  ASSERT_EQ(L2OpenContainer(&h, parts[1].c_str(), nullptr), QUOR_OK);
  ASSERT_EQ(L2SetTitleDirect(h, 0), QUOR_OK);
  ASSERT_EQ(L2SetTitleActiveStream(h, L1_BLOCK_VIDEO, 0, 1), QUOR_OK);
  L1QueryValue d{};
  ASSERT_EQ(L2GetInfo(h, VEK_QID_TITLE_DURATION, &d, 0), QUOR_OK);
  EXPECT_NEAR(static_cast<double>(d.value.u64), durationNs / 100, 30) << "the sum of three files";
  std::vector<uint8_t> buffer(1 << 20);
  for (size_t i = 1; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    int64_t t = keys[i] + 3000000;
    if (i + 1 < keys.size() && t >= keys[i + 1]) t = keys[i] + (keys[i + 1] - keys[i]) / 2;
    ASSERT_EQ(L2SetPosition(h, L1_BLOCK_VIDEO, 0, &t), QUOR_OK);
    EXPECT_EQ(t, keys[i]) << "the key frame at or before the target";
    L1Block b{};
    b.data = buffer.data();
    b.bufferSize = static_cast<uint32_t>(buffer.size());
    int type = 0, stream = 0;
    ASSERT_EQ(L2ReadNextBlock(h, &type, &stream, &b, 0), QUOR_OK);
    EXPECT_EQ(b.time, keys[i]);
    EXPECT_TRUE(b.flags & L1_BLOCK_FLAG_KEYFRAME);
    L1QueryValue v{};
    v.value.i64 = keys[i];
    ASSERT_EQ(L2GetInfo(h, VEK_QID_TITLEMEDIA_PREV_SYNC_TIME, &v, 0), QUOR_OK);
    EXPECT_EQ(v.value.i64, keys[i - 1]);
    v.value.i64 = keys[i];
    const QuorError next = L2GetInfo(h, VEK_QID_TITLEMEDIA_NEXT_SYNC_TIME, &v, 0);
    if (i + 1 < keys.size()) {
      ASSERT_EQ(next, QUOR_OK);
      EXPECT_EQ(v.value.i64, keys[i + 1]);
    } else {
      EXPECT_EQ(next, QUOR_ERR_OUT_OF_RANGE);
    }
  }
  L2CloseContainerDirect(h);
}

// A file whose PrevUID no file of its directory carries, beside a pipe, a device link and a
// socket named like Matroska files: the look-up opens none of them (a pipe would hold it until
// a writer came), and every block of the file and of the one after it is read.
TEST(LinkedChain, ALookUpOpensRegularFilesOnlyAndNeverWaits) {
  REQUIRE_CHAIN(parts);
  const std::string dir = parts[1].substr(0, parts[1].rfind('/') + 1);
  ASSERT_EQ(std::remove(parts[0].c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir + "zero.mkv").c_str()), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = vektest::ScratchDir() + "/s.mkv";
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::symlink(sock_path.c_str(), (dir + "sock.mkv").c_str()), 0);
  // The chain is the second file and the third, which its NextUID names.
  std::vector<mkvreadtest::ProbePacket> want = mkvreadtest::ProbePackets(parts[1]);
  const auto next = mkvreadtest::ProbePackets(parts[2]);
  want.insert(want.end(), next.begin(), next.end());
  std::vector<mkvreadtest::ReadBlock> blocks;
  std::string error;
  int32_t end = 0;
  EXPECT_TRUE(vektest::EndsWithoutWaitingOnPipe(dir + "p.mkv", [&] {
    blocks = mkvreadtest::ReadAllBlocks(parts[1], {}, &end, &error);
  })) << "the linked-file look-up waited on a pipe";
  ::close(sock);
  EXPECT_EQ(error, "");
  EXPECT_EQ(end, QUOR_ERR_OUT_OF_RANGE);
  EXPECT_EQ(mkvreadtest::CompareWithProbe(blocks, want), "");
}

}  // namespace
