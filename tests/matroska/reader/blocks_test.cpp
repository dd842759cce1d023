// Every block of ffmpeg-, mkvmerge- and own-writer-made files read through the layer-2 read
// calls, across tracks and by stream, against ffprobe's packets; laced, zlib-compressed,
// header-stripped and split linked files; GetInfo against mkvmerge -J; damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "framework/l2_api.h"
#include "framework/query_ids.h"
#include "matroska/reader/mkv_formats.h"
#include "matroska/reader/mkv_lace.h"
#include "tests/matroska/reader/block_read_util.h"
#include "tests/matroska/reader/reader_test_util.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"
#include "tests/tools/l2dump.h"

namespace {

using mkvreadtest::Bytes;
using mkvreadtest::ReadAllBlocks;
using mkvreadtest::ReadBlock;
using mkvreadtest::ReadOptions;

// GTEST_SKIP returns from the function it stands in, so this belongs in the body of a test; in a
// helper it would leave only the helper and the test would run on.
#define REQUIRE_TOOLS()                                                \
  if (!vektest::HaveTool("ffprobe") || !vektest::HaveTool("mkvmerge")) \
  GTEST_SKIP() << "ffprobe or mkvmerge not installed"

// For files that must be readable to the end: a set-up error or another end result fails the test.
// The checks are EXPECT because ASSERT does not compile in a function that returns a value.
std::vector<ReadBlock> Read(const std::string& path, ReadOptions options = {}) {
  int32_t end = 0;
  std::string error;
  std::vector<ReadBlock> blocks = ReadAllBlocks(path, options, &end, &error);
  EXPECT_EQ(error, "") << path;
  EXPECT_EQ(end, QUOR_ERR_OUT_OF_RANGE) << "reading ends at the end of the title";
  return blocks;
}

// The blocks the dump tool gets through layer 2.
std::vector<ReadBlock> Dumped(const std::string& path) {
  const l2dump::Result r = l2dump::Dump(path, true);
  EXPECT_EQ(r.open, 0);
  EXPECT_FALSE(r.error) << r.end;
  std::vector<ReadBlock> out;
  for (const l2dump::Block& b : r.blocks) {
    ReadBlock x;
    x.type = b.type;
    x.stream = b.stream;
    x.time = b.time;
    x.duration = b.duration;
    x.key = (b.flags & L1_BLOCK_FLAG_KEYFRAME) != 0;
    x.data = b.data;
    out.push_back(std::move(x));
  }
  return out;
}

// Across tracks (the dump tool's reads) and by stream, every block equals ffprobe's packet.
void ExpectLikeFfprobe(const std::string& path) {
  const auto packets = mkvreadtest::ProbePackets(path);
  // Without packets, an empty read would compare as equal and prove nothing.
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(mkvreadtest::CompareWithProbe(Dumped(path), packets), "") << "across tracks";
  EXPECT_EQ(mkvreadtest::CompareWithProbe(Read(path), packets), "") << "across tracks";
  ReadOptions byStream;
  byStream.byStream = true;
  // All blocks of one stream now come before those of the next; CompareWithProbe sorts both lists
  // by stream, so the same packets serve.
  EXPECT_EQ(mkvreadtest::CompareWithProbe(Read(path, byStream), packets), "") << "by stream";
}

// Returns "" on success and the tool's output on failure, so that a caller's comparison with ""
// shows the message. mkvmerge exits with 1 when it had only warnings and still wrote its file, so
// 1 passes too.
std::string Mkvmerge(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"mkvmerge", "-q"};
  argv.insert(argv.end(), args.begin(), args.end());
  const vektest::RunResult r = vektest::Run(argv);
  return r.exit_code == 0 || r.exit_code == 1 ? "" : r.err + r.out;
}

TEST(ReadBlocks, FfmpegFiles) {
  REQUIRE_TOOLS();
  for (const char* name : {"mkv-ffmpeg-h264-aac-srt.mkv", "mkv-ffmpeg-mpeg4-ac3-mp3.mkv",
                           "mkv-ffmpeg-live-unknown-sizes.mkv"}) {
    SCOPED_TRACE(name);
    const std::string path = vektest::FixturePath(name);
    if (!vektest::FileExists(path)) continue;
    ExpectLikeFfprobe(path);
  }
}

TEST(ReadBlocks, MkvmergeFiles) {
  REQUIRE_TOOLS();
  for (const char* name :
       {"mkv-mkvmerge-chapters-tags-attachments.mkv", "mkv-mkvmerge-two-segments.mkv"}) {
    SCOPED_TRACE(name);
    const std::string path = vektest::FixturePath(name);
    if (!vektest::FileExists(path)) continue;
    if (std::string(name) == "mkv-mkvmerge-two-segments.mkv") {
      // Title 0 is the first Segment: ffprobe reads it on its own.
      const Bytes all = vektest::ReadFile(path);
      // Starts past the file's own leading EBML ID; from 0 the search for 1A 45 DF A3 would match
      // at once and the copy would be empty.
      size_t second = 4;
      while (second + 4 <= all.size() && !(all[second] == 0x1A && all[second + 1] == 0x45 &&
                                           all[second + 2] == 0xDF && all[second + 3] == 0xA3))
        ++second;
      const std::string first = vektest::ScratchDir() + "/first.mkv";
      vektest::WriteFile(first, Bytes(all.begin(), all.begin() + second));
      const auto packets = mkvreadtest::ProbePackets(first);
      // Read gets the whole file but the packets come from its first part alone, so a reader that
      // ran on into the second Segment would deliver too many blocks.
      EXPECT_EQ(mkvreadtest::CompareWithProbe(Read(path), packets), "");
    } else {
      ExpectLikeFfprobe(path);
    }
  }
}

// mkvmerge laces audio (8 frames a block); the lace kinds differ by codec.
std::string LacedFile(const std::string& extra = "") {
  // `extra` is part of the file name, so the plain and the zlib file can exist side by side, as
  // ZlibCompressedTracks needs.
  const std::string out = vektest::ScratchDir() + "/laced" + extra + ".mkv";
  std::vector<std::string> args = {"-o", out};
  if (extra == "zlib")
    for (const char* t : {"0:zlib", "1:zlib", "2:zlib", "3:zlib"})
      args.insert(args.end(), {"--compression", t});
  for (const char* f : {"h264-high-320x240-25p.h264", "ac3-stereo-48k-192k.ac3",
                        "mp3-cbr-stereo-44k-128k.mp3", "aac-lc-stereo-48k.aac"}) {
    const std::string p = vektest::FixturePath(f);
    if (!vektest::FileExists(p)) return "";
    args.push_back(p);
  }
  EXPECT_EQ(Mkvmerge(args), "");
  return out;
}

TEST(ReadBlocks, LacedAudio) {
  REQUIRE_TOOLS();
  const std::string path = LacedFile();
  if (path.empty()) GTEST_SKIP() << "fixtures not made";
  ExpectLikeFfprobe(path);

  // Without delacing a laced block comes back whole: the same bytes per track, fewer blocks.
  ReadOptions whole;
  whole.delace = 0;
  const auto split = Read(path);
  const auto blocks = Read(path, whole);
  // Fewer blocks prove that the file is laced and that the option took effect; otherwise the byte
  // comparison below would hold trivially.
  EXPECT_LT(blocks.size(), split.size());
  // Payloads are joined per stream under the key type * 16 + stream: audio stream 2 is 18, video
  // stream 0 is 32. Keys stay distinct while a type has at most 16 streams.
  std::map<int, Bytes> a, b;
  for (const ReadBlock& r : split)
    a[r.type * 16 + r.stream].insert(a[r.type * 16 + r.stream].end(), r.data.begin(), r.data.end());
  for (const ReadBlock& r : blocks)
    b[r.type * 16 + r.stream].insert(b[r.type * 16 + r.stream].end(), r.data.begin(), r.data.end());
  EXPECT_TRUE(a == b);
}

TEST(ReadBlocks, ZlibCompressedTracks) {
  REQUIRE_TOOLS();
  const std::string path = LacedFile("zlib");
  if (path.empty()) GTEST_SKIP() << "fixtures not made";
  ExpectLikeFfprobe(path);
  // The payloads are those of the uncompressed file.
  const auto plain = Read(LacedFile());
  const auto packed = Read(path);
  ASSERT_EQ(plain.size(), packed.size());
  for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(plain[i].data, packed[i].data) << i;
}

TEST(ReadBlocks, SplitLinkedFilesReadAsOneTitle) {
  REQUIRE_TOOLS();
  const std::string source = LacedFile();
  if (source.empty()) GTEST_SKIP() << "fixtures not made";
  const std::string dir = vektest::ScratchDir() + "/split";
  // Parts left by an earlier run would be listed with the new ones and taken for members of the
  // chain.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ASSERT_EQ(Mkvmerge({"-o", dir + "/part.mkv", "--split", "duration:1s", "--link", source}), "");
  std::vector<std::string> parts;
  for (const auto& e : std::filesystem::directory_iterator(dir)) parts.push_back(e.path());
  // A directory is listed in no particular order; mkvmerge numbers the parts it writes, so sorting
  // by name gives the order of the chain.
  std::sort(parts.begin(), parts.end());
  ASSERT_GE(parts.size(), 3u);
  std::vector<mkvreadtest::ProbePacket> packets;
  for (const std::string& p : parts) {
    // Packets are joined in chain order with no offset added, because with --link the timestamps
    // run on from part to part instead of starting again at 0. The stable sort in CompareWithProbe
    // keeps this order within a stream.
    const auto more = mkvreadtest::ProbePackets(p);
    packets.insert(packets.end(), more.begin(), more.end());
  }
  // Opening any part reads the whole chain from its first file.
  for (const std::string& open : {parts[0], parts[1], parts.back()}) {
    SCOPED_TRACE(open);
    EXPECT_EQ(mkvreadtest::CompareWithProbe(Read(open), packets), "");
  }
}

// A hand-made file whose audio track strips a 2-byte header from every frame.
TEST(ReadBlocks, HeaderStrippedTrack) {
  REQUIRE_TOOLS();
  using namespace mkvreadtest;
  const std::string ac3 = vektest::FixturePath("ac3-stereo-48k-192k.ac3");
  if (!vektest::FileExists(ac3)) GTEST_SKIP() << "fixture not made";
  const Bytes all = vektest::ReadFile(ac3);
  // AC-3 frames of 768 bytes (192 kb/s at 48 kHz), each starting 0B 77.
  const size_t frameSize = 768;
  // One Cluster per frame at its own Timecode.
  Bytes fixed;
  int64_t tc = 0;
  // Takes whole frames only and at most 40; the count checked below needs all 40, so at least 40 *
  // 768 = 30720 bytes of source.
  for (size_t at = 0; at + frameSize <= all.size() && at < 40 * frameSize; at += frameSize) {
    ASSERT_EQ(all[at], 0x0B);
    // The SimpleBlock header: track 1 as a one-byte EBML number (0x81), a two-byte time of 0
    // relative to the Cluster, and flags 0x80 for a key frame without lacing. The frame follows
    // from its third byte on, so a block has 4 + 766 = 770 bytes.
    Bytes block = {0x81, 0, 0, 0x80};
    block.insert(block.end(), all.begin() + at + 2, all.begin() + at + frameSize);
    fixed =
        Cat({fixed, El(0x1F43B675, Cat({UInt(0xE7, static_cast<uint64_t>(tc)), El(0xA3, block)}))});
    // An AC-3 frame holds 1536 samples, which last 32 ms at 48 kHz.
    tc += 32;
  }
  // Declares what the frames lack: a ContentEncoding for compression with algorithm 3, header
  // stripping, whose settings are the bytes 0B 77 that the reader has to put back before each
  // frame.
  const Bytes encodings = El(
      0x6D80, El(0x6240, Cat({UInt(0x5031, 0), UInt(0x5032, 1),
                              El(0x5034, Cat({UInt(0x4254, 3), El(0x4255, Bytes{0x0B, 0x77})}))})));
  const Bytes track =
      TrackEntry(1, 77, 2, "A_AC3",
                 Cat({UInt(0x23E383, 32000000),
                      El(0xE1, Cat({Float8(0xB5, 48000.0), UInt(0x9F, 2)})), encodings}));
  const Bytes file =
      Cat({EbmlHeader(), El(0x18538067, Cat({Info(), El(0x1654AE6B, track), fixed}))});
  const std::string path = vektest::ScratchDir() + "/stripped.mkv";
  vektest::WriteFile(path, file);
  const auto blocks = Read(path);
  ASSERT_EQ(blocks.size(), 40u);
  for (size_t i = 0; i < blocks.size(); ++i) {
    // Block i must equal the source bytes from i * 768 on, with its 0B 77 restored.
    ASSERT_EQ(blocks[i].data,
              Bytes(all.begin() + i * frameSize, all.begin() + (i + 1) * frameSize));
    // 32 ms are 320000 units of 100 ns: block 3, written at 96, comes back as 960000.
    EXPECT_EQ(blocks[i].time, static_cast<int64_t>(i) * 320000);
  }
  EXPECT_EQ(mkvreadtest::CompareWithProbe(blocks, mkvreadtest::ProbePackets(path)), "");
}

// Cut anywhere, a file ends with an error code or a clean stop and never more blocks than the
// whole file has.
TEST(ReadBlocks, TruncatedFilesStopCleanly) {
  REQUIRE_TOOLS();
  const std::string source = LacedFile();
  if (source.empty()) GTEST_SKIP() << "fixtures not made";
  const Bytes all = vektest::ReadFile(source);
  const size_t total = Read(source).size();
  const std::string path = vektest::ScratchDir() + "/cut.mkv";
  for (size_t cut :
       {size_t{200}, all.size() / 7, all.size() / 3, all.size() / 2 + 1, all.size() - 5}) {
    SCOPED_TRACE(cut);
    vektest::WriteFile(path, Bytes(all.begin(), all.begin() + cut));
    int32_t end = 0;
    std::string error;
    // Read is not used here because it accepts QUOR_ERR_OUT_OF_RANGE as the only end, while a cut
    // file may stop with another result.
    const auto blocks = ReadAllBlocks(path, {}, &end, &error);
    EXPECT_LE(blocks.size(), total);
    // `end` stays 0 when opening, selecting the title or enabling a stream fails, so this also
    // requires that each cut file, even the one of 200 bytes, gets as far as reading.
    EXPECT_NE(end, 0);
  }
}

// Bogus sizes in a hand-made file: a block shorter than its header, a lace whose sizes run
// past it, an unknown-size Cluster.
TEST(ReadBlocks, BogusBlockSizes) {
  using namespace mkvreadtest;
  const Bytes track = TrackEntry(1, 5, 2, "A_AC3", El(0xE1, Cat({Float8(0xB5, 48000.0)})));
  // Four bytes of header and three of payload, hence the size of 3 expected from each successful
  // read.
  const Bytes good = El(0xA3, Bytes{0x81, 0, 0, 0x80, 1, 2, 3});
  // Ends inside the two-byte time, before the flags.
  const Bytes shortBlock = El(0xA3, Bytes{0x81, 0});
  // Flags 0x82 mean a key frame with Xiph lacing, and the count byte 1 means two frames. FF FF 30
  // gives the first a size of 255 + 255 + 48 = 558, yet a single byte follows.
  const Bytes badLace = El(0xA3, Bytes{0x81, 0, 1, 0x82, 0x01, 0xFF, 0xFF, 0x30, 9});
  // The Cluster is put together from its ID and raw size bytes, as its size field has all value
  // bits set, the EBML mark for an unknown size.
  const Bytes cluster =
      Cat({IdBytes(0x1F43B675), Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
           UInt(0xE7, 0), good, shortBlock, badLace, good});
  const Bytes file =
      Cat({EbmlHeader(), El(0x18538067, Cat({Info(), El(0x1654AE6B, track), cluster}))});
  const std::string path = vektest::ScratchDir() + "/bogus.mkv";
  vektest::WriteFile(path, file);
  ASSERT_EQ(L2Init(nullptr), QUOR_OK);
  L2Container* h = nullptr;
  ASSERT_EQ(L2OpenContainer(&h, path.c_str(), nullptr), QUOR_OK);
  ASSERT_EQ(L2SetTitleDirect(h, 0), QUOR_OK);
  ASSERT_EQ(L2SetTitleActiveStream(h, 1, 0, 1), QUOR_OK);
  // Layer 2 is called directly because ReadAllBlocks stops at the first result other than QUOR_OK,
  // and the results after it matter here.
  std::vector<QuorError> results;
  uint8_t buffer[64];
  // Six reads for two good blocks: the last four must each report the end again.
  for (int i = 0; i < 6; ++i) {
    L1Block b{};
    b.data = buffer;
    b.bufferSize = sizeof(buffer);
    int type = 0, stream = 0;
    results.push_back(L2ReadNextBlock(h, &type, &stream, &b, 0));
    if (results.back() == QUOR_OK) { EXPECT_EQ(b.size, 3u); }
  }
  L2CloseContainerDirect(h);
  // The two blocks that do not fit are passed over: reading goes on with the good one.
  EXPECT_EQ(results,
            (std::vector<QuorError>{QUOR_OK, QUOR_OK, QUOR_ERR_OUT_OF_RANGE, QUOR_ERR_OUT_OF_RANGE,
                                    QUOR_ERR_OUT_OF_RANGE, QUOR_ERR_OUT_OF_RANGE}));
}

// GetInfo against mkvmerge -J: formats, codec private data, attachments, tags and chapters.
TEST(ReadInfo, AnswersWhatMkvmergeShows) {
  REQUIRE_TOOLS();
  VEK_REQUIRE_FIXTURE(path, "mkv-mkvmerge-chapters-tags-attachments.mkv");
  const nlohmann::json j = vektest::MkvmergeIdentify(path).json;
  ASSERT_EQ(L2Init(nullptr), QUOR_OK);
  L2Container* h = nullptr;
  ASSERT_EQ(L2OpenContainer(&h, path.c_str(), nullptr), QUOR_OK);
  ASSERT_EQ(L2SetTitleDirect(h, 0), QUOR_OK);
  // mkvmerge lists all tracks in one sequence, while the layer-2 queries take an index within the
  // type; counting per type translates between them.
  int perType[4] = {};
  for (const auto& t : j["tracks"]) {
    const std::string kind = t["type"];
    const int type = kind == "video" ? 2 : kind == "audio" ? 1 : 3;
    const int index = perType[type]++;
    const auto& p = t["properties"];
    SCOPED_TRACE(kind + " " + std::to_string(index));
    L1QueryValue v{};
    // Room for 64 bytes; c_str() below ends the string at the first NUL, so the unused rest is not
    // compared.
    std::string codec(64, '\0');
    v.size = static_cast<uint32_t>(codec.size());
    v.value.ptr = codec.data();
    const uint32_t mime = type == 2   ? VEK_QID_VID_MIME_TYPE
                          : type == 1 ? VEK_QID_AUD_MIME_TYPE
                                      : VEK_QID_SUB_MIME_TYPE;
    ASSERT_EQ(L2GetInfoDirect(h, mime, &v, index), QUOR_OK);
    EXPECT_EQ(std::string(codec.c_str()), p.value("codec_id", ""));
    const uint32_t cpSize = type == 2   ? VEK_QID_VIDEO_CODEC_PRIVATE_DATA_SIZE
                            : type == 1 ? VEK_QID_AUDIO_CODEC_PRIVATE_DATA_SIZE
                                        : VEK_QID_SUBTITLE_CODEC_PRIVATE_DATA_SIZE;
    // Cleared before it is used again, so that the size and pointer of one query are not handed to
    // the next.
    v = L1QueryValue{};
    ASSERT_EQ(L2GetInfoDirect(h, cpSize, &v, index), QUOR_OK);
    const std::string hex = p.value("codec_private_data", "");
    // mkvmerge prints the private data as hex, two digits a byte: 40 bytes make 80 characters. A
    // track without any must report 0.
    EXPECT_EQ(v.value.u32 * 2, hex.size());
    if (type == 2) {
      L1VideoFormat f{};
      v = L1QueryValue{};
      v.size = sizeof(f);
      v.value.ptr = &f;
      ASSERT_EQ(L2GetInfoDirect(h, VEK_QID_VID_STREAM_FORMAT, &v, index), QUOR_OK);
      const std::string dims = p.value("pixel_dimensions", "");
      EXPECT_EQ(std::to_string(f.width) + "x" + std::to_string(f.height), dims);
    } else if (type == 1) {
      L1AudioFormat f{};
      v = L1QueryValue{};
      v.size = sizeof(f);
      v.value.ptr = &f;
      ASSERT_EQ(L2GetInfoDirect(h, VEK_QID_AUD_STREAM_FORMAT, &v, index), QUOR_OK);
      EXPECT_EQ(f.sampleRate, p.value("audio_sampling_frequency", 0u));
      EXPECT_EQ(f.channels, p.value("audio_channels", 0u));
    }
  }
  const auto attachments = j.value("attachments", nlohmann::json::array());
  L1QueryValue v{};
  ASSERT_EQ(L2GetInfoDirect(h, VEK_QID_GET_ATTACHMENT_COUNT, &v, 0), QUOR_OK);
  ASSERT_EQ(v.value.u32, attachments.size());
  for (size_t i = 0; i < attachments.size(); ++i) {
    const auto& a = attachments[i];
    const std::string out = vektest::ScratchDir() + "/attachment";
    // mkvextract takes the id that mkvmerge reports, whereas the layer-2 query below takes the
    // position in the list.
    ASSERT_EQ(vektest::MkvextractAttachments(path, {{a["id"].get<int>(), out}}).exit_code, 0);
    const Bytes want = vektest::ReadFile(out);
    Bytes data(want.size());
    MkvAttachmentInfo info{};
    info.data = data.data();
    v = L1QueryValue{};
    v.size = sizeof(info);
    v.value.ptr = &info;
    ASSERT_EQ(L2GetInfoDirect(h, VEK_QID_GET_ATTACHMENTINFO, &v, static_cast<int>(i)), QUOR_OK);
    EXPECT_EQ(std::string(info.fileName), a.value("file_name", ""));
    EXPECT_EQ(std::string(info.mimeType), a.value("content_type", ""));
    EXPECT_EQ(info.dataSize, a.value("size", 0u));
    EXPECT_EQ(data, want);
  }
  // Tags and chapters as counted by mkvmerge.
  v = L1QueryValue{};
  ASSERT_EQ(L2GetInfoDirect(h, VEK_QID_TAGS_GET_NUMTAGS, &v, 0), QUOR_OK);
  // mkvinfo shows a Tag's own SimpleTags two levels down.
  uint32_t tags = 0;
  {
    std::istringstream dump(vektest::Mkvinfo(path));
    std::string line;
    while (std::getline(dump, line)) tags += line.rfind("|  + Simple", 0) == 0;
  }
  uint32_t simpleTags = 0;
  // The Tag count in `v` bounds this loop, so the query inside uses a variable of its own.
  for (uint32_t i = 0; i < v.value.u32; ++i) {
    uint32_t info[5] = {};
    L1QueryValue q{};
    q.size = sizeof(info);
    q.value.ptr = info;
    ASSERT_EQ(L2GetInfoDirect(h, VEK_QID_TAGS_GET_INFO, &q, static_cast<int>(i)), QUOR_OK);
    // The first value is the number of SimpleTags in this Tag. Only the sum over all Tags is
    // compared, since the mkvinfo lines are counted without regard to their Tag.
    simpleTags += info[0];
  }
  EXPECT_EQ(simpleTags, tags) << "SimpleTags of every Tag";
  v = L1QueryValue{};
  ASSERT_EQ(L2GetInfoDirect(h, VEK_QID_EDITIONENTRY_GET_COUNT, &v, 0), QUOR_OK);
  EXPECT_EQ(v.value.u32, 2u);
  // An id the module does not serve.
  v = L1QueryValue{};
  v.value.u64 = 99;
  EXPECT_EQ(L2GetInfoDirect(h, VEK_QID_GET_TITLE_PROP + 0x10000000u, &v, 0),
            QUOR_ERR_QUERY_NOT_HANDLED);
  L2CloseContainerDirect(h);
}

}  // namespace
