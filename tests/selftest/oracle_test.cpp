// The tool wrappers read the real tools correctly: ffprobe on generated fixtures, mkvmerge -J,
// mkvinfo and mkvextract on a Matroska file made by ffmpeg, and their verdicts on damaged
// copies of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

using vektest::FixturePath;

// ffprobe's JSON writes a packet's size as a quoted string, so it is read as text and converted. A
// packet without the field makes at() throw instead of counting as 0; an empty list sums to 0.
int64_t SumOfPacketSizes(const nlohmann::json& packets) {
  int64_t sum = 0;
  for (const auto& p : packets) sum += std::stoll(p.at("size").get<std::string>());
  return sum;
}

// Loads the whole file just to count its bytes. The result is signed so that it compares with
// SumOfPacketSizes without mixing signed and unsigned.
int64_t FileSize(const std::string& path) {
  return static_cast<int64_t>(vektest::ReadFile(path).size());
}

// XORs every 97th byte from a quarter of the file on: damage that every reader trips over.
std::string CorruptedCopy(const std::string& path, const std::string& dir) {
  std::vector<uint8_t> bytes = vektest::ReadFile(path);
  // The first quarter stays intact, and XOR with a nonzero value changes each byte it touches. A
  // 1000-byte file is hit at offsets 250, 347, 444 and so on up to 929, eight bytes in all, and
  // keeps its length.
  for (size_t i = bytes.size() / 4; i < bytes.size(); i += 97) bytes[i] ^= 0x5A;
  // Only the file name is taken from the path, extension included: "a/good.mkv" becomes
  // "corrupted-good.mkv" in dir. Without a slash, npos + 1 wraps to 0 and the whole string is
  // used.
  std::string out = dir + "/corrupted-" + path.substr(path.rfind('/') + 1);
  vektest::WriteFile(out, bytes);
  return out;
}

// keep must not exceed the file's size, because resize() would then append zero bytes instead of
// cutting. The length is part of the name, so several cuts in one directory do not overwrite each
// other.
std::string TruncatedCopy(const std::string& path, const std::string& dir, size_t keep) {
  std::vector<uint8_t> bytes = vektest::ReadFile(path);
  bytes.resize(keep);
  std::string out = dir + "/truncated-" + std::to_string(keep) + ".mkv";
  vektest::WriteFile(out, bytes);
  return out;
}

// The MD5 of the decoded pictures: equal for two streams that decode alike.
std::string DecodedVideoMd5(const std::string& path) {
  // No codec is given, so ffmpeg decodes the video and hashes the raw pictures, not the coded
  // bytes. "-map 0:v" leaves other streams out of the hash, and "-" sends it to stdout, where
  // r.out picks it up.
  vektest::RunResult r = vektest::Ffmpeg({"-i", path, "-map", "0:v", "-f", "md5", "-"});
  // An ASSERT cannot be used in a function that returns a value, so a failed run is recorded here
  // and the caller still gets whatever was printed.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST(FfprobeTest, ReadsAacStreamAndEveryPacket) {
  VEK_REQUIRE_FIXTURE(aac, "aac-lc-stereo-48k.aac");
  nlohmann::json j = vektest::Ffprobe(aac, {"-show_streams", "-show_packets"});
  // Fatal, because the next line indexes the first stream.
  ASSERT_EQ(j.at("streams").size(), 1u);
  const auto& s = j["streams"][0];
  EXPECT_EQ(s.at("codec_name"), "aac");
  EXPECT_EQ(s.at("profile"), "LC");
  EXPECT_EQ(s.at("sample_rate"), "48000");
  EXPECT_EQ(s.at("channels"), 2);
  // 5 s of 1024-sample frames, plus the encoder's priming frames.
  const auto& packets = j.at("packets");
  // 5 s at 48000 Hz is 240000 samples, and 240000 / 1024 = 234.4, so at least 235 frames are
  // needed. The upper bound leaves room for two more.
  EXPECT_GE(packets.size(), 235u);
  EXPECT_LE(packets.size(), 237u);
  EXPECT_EQ(SumOfPacketSizes(packets), FileSize(aac));  // ADTS packets cover the whole file
  // Each packet must start exactly where the one before it ends, so a gap or an overlap fails. The
  // loop starts at 1 because packet 0 has no predecessor.
  for (size_t i = 1; i < packets.size(); ++i) {
    ASSERT_EQ(packets[i].at("pts").get<int64_t>() - packets[i - 1].at("pts").get<int64_t>(),
              packets[i - 1].at("duration").get<int64_t>())
        << "packet " << i;
  }
}

TEST(FfprobeTest, ReadsH264StreamAndEveryPacket) {
  VEK_REQUIRE_FIXTURE(h264, "h264-high-320x240-25p.h264");
  nlohmann::json j = vektest::Ffprobe(h264, {"-show_streams", "-show_packets"});
  ASSERT_EQ(j.at("streams").size(), 1u);
  const auto& s = j["streams"][0];
  EXPECT_EQ(s.at("codec_name"), "h264");
  EXPECT_EQ(s.at("profile"), "High");
  EXPECT_EQ(s.at("width"), 320);
  EXPECT_EQ(s.at("height"), 240);
  // ffprobe gives the rate as a fraction in a string, so the text is compared, not a number.
  EXPECT_EQ(s.at("r_frame_rate"), "25/1");
  // 5 s at 25 fps, an IDR every 50 pictures.
  const auto& packets = j.at("packets");
  ASSERT_EQ(packets.size(), 125u);
  // A raw H.264 stream has no container around it, so the packets together must account for every
  // byte of the file.
  EXPECT_EQ(SumOfPacketSizes(packets), FileSize(h264));
  std::vector<size_t> keys;
  for (size_t i = 0; i < packets.size(); ++i) {
    // ffprobe marks a key packet with the letter K in its flags string. With 125 pictures and an
    // IDR every 50, the indexes are 0, 50 and 100; the next would be 150, past the end.
    if (packets[i].at("flags").get<std::string>().find('K') != std::string::npos) keys.push_back(i);
  }
  EXPECT_EQ(keys, (std::vector<size_t>{0, 50, 100}));
}

TEST(FfprobeTest, FailureThrows) {
  std::string dir = vektest::ScratchDir();
  // This file exists and can be opened, so the failure must come from its content; the missing
  // path below covers the other case.
  vektest::WriteFile(dir + "/junk.bin", std::string("not a media file"));
  EXPECT_THROW(vektest::Ffprobe(dir + "/junk.bin", {"-show_streams"}), std::exception);
  EXPECT_THROW(vektest::Ffprobe(dir + "/missing.bin", {"-show_streams"}), std::exception);
}

// A Matroska file remuxed by ffmpeg from two fixtures, with an attachment. Names that contain
// "Error" and "warning" show that harmless element values are not taken for problems.
class MatroskaToolsTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so each gets a newly made file. After a skip or a failed
  // ASSERT in here, GoogleTest does not run the test body, so the tests can rely on mkv_ being
  // there.
  void SetUp() override {
    h264_ = FixturePath("h264-baseline-aud-320x240-25p.h264");
    aac_ = FixturePath("aac-lc-stereo-48k.aac");
    if (!vektest::FileExists(h264_) || !vektest::FileExists(aac_))
      GTEST_SKIP() << "fixtures not made: " << h264_ << ", " << aac_;
    dir_ = vektest::ScratchDir();
    attachment_ = dir_ + "/error-warning.bin";
    // The cast keeps the low 8 bits: 1, 8, 15 and so on up to 253, then 260 wraps to 4. As 7 and
    // 256 share no factor, any 256 bytes in a row contain every byte value, zero included.
    for (int i = 0; i < 3000; ++i) attachment_bytes_.push_back(static_cast<uint8_t>(i * 7 + 1));
    vektest::WriteFile(attachment_, attachment_bytes_);
    mkv_ = dir_ + "/good.mkv";
    // Order matters: options before an "-i" belong to that input, so the generated timestamps and
    // the 25 fps rate apply to the raw H.264, which has no container timestamps. The two "-map"
    // options make video track 0 and audio track 1, numbers the tests depend on. "-c copy" avoids
    // re-encoding, so extracted tracks can be compared with the sources. Matroska attachments need
    // a MIME type, hence the metadata option.
    vektest::RunResult r = vektest::Ffmpeg({"-fflags",
                                            "+genpts",
                                            "-r",
                                            "25",
                                            "-i",
                                            h264_,
                                            "-i",
                                            aac_,
                                            "-attach",
                                            attachment_,
                                            "-metadata:s:t",
                                            "mimetype=application/octet-stream",
                                            "-metadata:s:a:0",
                                            "title=Error: none, a harmless title",
                                            "-map",
                                            "0",
                                            "-map",
                                            "1",
                                            "-c",
                                            "copy",
                                            "-fflags",
                                            "+bitexact",
                                            "-flags",
                                            "+bitexact",
                                            mkv_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  std::string h264_, aac_, dir_, attachment_, mkv_;
  // Kept so that the extracted attachment can be compared byte for byte.
  std::vector<uint8_t> attachment_bytes_;
};

TEST_F(MatroskaToolsTest, CleanFileIsReadWithoutProblems) {
  vektest::MkvmergeReport rep = vektest::MkvmergeIdentify(mkv_);
  // The streamed front() is evaluated only when the check fails, and then the list has at least
  // one entry.
  EXPECT_TRUE(rep.errors.empty()) << rep.errors.front();
  EXPECT_TRUE(rep.warnings.empty()) << rep.warnings.front();
  EXPECT_TRUE(rep.recognized);
  EXPECT_TRUE(rep.supported);
  // value() falls back to an empty string when the key is absent, so that shows up as a failed
  // comparison instead of an exception.
  EXPECT_EQ(rep.json["container"].value("type", ""), "Matroska");
  ASSERT_EQ(rep.json.at("tracks").size(), 2u);
  EXPECT_EQ(rep.json["tracks"][0].value("codec", ""), "AVC/H.264/MPEG-4p10");
  EXPECT_EQ(rep.json["tracks"][1].value("codec", ""), "AAC");
  ASSERT_EQ(rep.json.at("attachments").size(), 1u);
  EXPECT_EQ(rep.json["attachments"][0].value("file_name", ""), "error-warning.bin");
  EXPECT_EQ(rep.json["attachments"][0].value("size", 0), 3000);

  std::vector<std::string> problems;
  // The dump comes back as the return value, while lines judged to be problems go into the vector.
  std::string dump = vektest::Mkvinfo(mkv_, &problems);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_NE(dump.find("Codec ID: V_MPEG4/ISO/AVC"), std::string::npos) << dump;
  EXPECT_NE(dump.find("Codec ID: A_AAC"), std::string::npos);
  EXPECT_NE(dump.find("File name: error-warning.bin"), std::string::npos);
  // The title is in the dump although it contains "Error:", and the problem list above is still
  // empty: both together show that the value was seen and not misread.
  EXPECT_NE(dump.find("Name: Error: none, a harmless title"), std::string::npos);
  EXPECT_NE(dump.find("(adler: 0x"), std::string::npos);  // frame checksums were asked for

  EXPECT_TRUE(vektest::MatroskaStructureProblems(mkv_).empty());
  EXPECT_EQ(vektest::DecodeErrors(mkv_), "");
}

TEST_F(MatroskaToolsTest, TruncatedFileIsReported) {
  const size_t size = vektest::ReadFile(mkv_).size();
  // Cut inside the first headers (mkvmerge itself fails) and inside the clusters (only the
  // structure walk sees it).
  for (size_t keep : {size_t{30}, size / 2, size - 100}) {
    SCOPED_TRACE("kept " + std::to_string(keep) + " of " + std::to_string(size) + " bytes");
    std::string cut = TruncatedCopy(mkv_, dir_, keep);
    vektest::MkvmergeReport rep = vektest::MkvmergeIdentify(cut);
    // An entry in either list is enough, because the kind of report may differ with the place of
    // the cut.
    EXPECT_FALSE(rep.errors.empty() && rep.warnings.empty());
    std::vector<std::string> problems;
    vektest::Mkvinfo(cut, &problems);
    EXPECT_FALSE(problems.empty());
    EXPECT_NE(vektest::DecodeErrors(cut), "");
  }
}

TEST_F(MatroskaToolsTest, CorruptedFileIsReported) {
  // The copy has the same length as the original, so here the damage must be noticed from the
  // content, not from missing bytes.
  std::string bad = CorruptedCopy(mkv_, dir_);
  std::vector<std::string> problems;
  vektest::Mkvinfo(bad, &problems);
  EXPECT_FALSE(problems.empty());
  EXPECT_NE(vektest::DecodeErrors(bad), "");
}

TEST_F(MatroskaToolsTest, ExtractedTracksAndAttachmentsMatchTheSources) {
  std::string video = dir_ + "/track0.h264", audio = dir_ + "/track1.aac";
  // Keys are track numbers in the order of the "-map" options in SetUp, values are output paths.
  vektest::RunResult r = vektest::MkvextractTracks(mkv_, {{0, video}, {1, audio}});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(vektest::ReadFile(audio), vektest::ReadFile(aac_));  // same ADTS headers again
  // mkvextract rewrites the start codes, so compare what the streams decode to.
  std::string md5 = DecodedVideoMd5(video);
  // Two empty results would compare equal below, so an empty one is ruled out first.
  EXPECT_NE(md5, "");
  EXPECT_EQ(md5, DecodedVideoMd5(h264_));

  std::string att = dir_ + "/attachment.out";
  // mkvextract counts attachments from 1, but tracks from 0.
  r = vektest::MkvextractAttachments(mkv_, {{1, att}});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(vektest::ReadFile(att), attachment_bytes_);

  // The file has only tracks 0 and 1.
  r = vektest::MkvextractTracks(mkv_, {{7, dir_ + "/none.bin"}});
  EXPECT_NE(r.exit_code, 0) << "a track that does not exist must fail";
}

TEST(DecodeErrorsTest, EmptyOnlyForAStreamThatDecodesCleanly) {
  VEK_REQUIRE_FIXTURE(h264, "h264-high-320x240-25p.h264");
  std::string dir = vektest::ScratchDir();
  EXPECT_EQ(vektest::DecodeErrors(h264), "");
  EXPECT_NE(vektest::DecodeErrors(CorruptedCopy(h264, dir)), "");
  // A file that cannot be opened must give text too, otherwise a wrong path would pass for a
  // stream without errors.
  EXPECT_NE(vektest::DecodeErrors(dir + "/missing.h264"), "");
}

TEST(MkvinfoLineTest, OnlyMkvinfosOwnRemarksAreProblems) {
  struct Case {
    const char* line;
    bool problem;
  };
  // Position decides, not the word alone: "Warning:" after an element name is just a value, while
  // at the start of a line it is a remark. Element lines count as problems when the element is
  // unknown or stands in an invalid position.
  const Case cases[] = {
      {"|+ EBML void: size 83", false},
      {"|  + File name: error-warning.bin", false},
      {"|  + Name: Error: none, a harmless title", false},
      {"| + Writing application: Warning: x", false},
      {"|  + Frame (adler: 0x74255bf9)", false},
      {"", false},
      {"Warning: f.mkv: Error in the Matroska file structure at position 72516.", true},
      {"Error: Only one source file is allowed.", true},
      {"(MKVInfo) No EBML head found. This file is probably not a Matroska file.", true},
      {"| + (Unknown element: DummyElement; ID: 0x6384 size: 606)", true},
      {"| + (Known element, but invalid at this position: Chapter atom; ID: 0xb6 size: 40)", true},
  };
  for (const Case& c : cases) EXPECT_EQ(vektest::MkvinfoLineIsProblem(c.line), c.problem) << c.line;
}

}  // namespace
