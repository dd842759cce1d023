// Whole files written through layer 2's queued write path with the Matroska write module, and
// checked by the real tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "framework/l2_api.h"
#include "framework/query_ids.h"
#include "matroska/writer/mkv_lace.h"
#include "matroska/writer/mkv_writer.h"
#include "tests/matroska/writer/mkv_test_util.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

using mkvtest::Frame;
using mkvtest::Stream;

// Muxes complete Matroska files from elementary streams through the queued write path of layer 2,
// then judges them with mkvinfo, mkvmerge, mkvextract, ffprobe and ffmpeg as well as the EBML
// reader of mkvtest. The track builders load frames and fill the format record, a test gathers the
// tracks in a Job, and Mux turns the Job into a file, answering with an empty string or what
// failed. Mux also trims the Job's frames, so comparisons with the input must use the same Job
// after Mux has run. The position of a track in the Job is its stream index in ffprobe and its
// track id in mkvextract, and its TrackNumber is one higher.
struct Track {
  int kind = 0;
  std::vector<Frame> frames;
  L1VideoFormat video{};
  L1AudioFormat audio{};
  L1SubtitleFormat subtitle{};
  std::vector<uint8_t> codecPrivate;
  std::string language;  // empty: leave "eng"
  std::string name;
  MkvLaceInfo lace{};  // mode 0: unlaced
};

// Handed to Mux by pointer because it is changed there: frames past the usable end of the video
// are removed, and the format and private data pointers given to layer 2 point into these tracks.
struct Job {
  std::vector<Track> tracks;
  bool chapters = false;
  std::string attachment;  // file to attach
};

// Rate over scale is the frame rate, with scale the length of a frame in 100 ns units: 25 fps
// gives 10000000 / 25 = 400000. The division drops any remainder, and fps must not be zero.
L1VideoFormat VideoFormat(uint32_t w, uint32_t h, int fps) {
  L1VideoFormat f{};
  f.recordType = L1_VIDEO_FORMAT_TYPE;
  f.rate = 10000000;
  f.scale = 10000000 / fps;
  f.width = w;
  f.height = h;
  f.bitsPerPixel = 24;
  f.compressionFourCC = FOURCC_H264;
  return f;
}

// The extra bytes are copied into the array inside the record, so they must fit it; the AAC caller
// passes two or five bytes and AC-3 none.
L1AudioFormat AudioFormat(uint16_t tag, uint32_t rate, uint32_t channels, uint16_t blockAlign,
                          const std::vector<uint8_t>& extra = {}) {
  L1AudioFormat f{};
  f.recordType = L1_AUDIO_FORMAT_TYPE;
  f.formatTag = tag;
  f.channels = static_cast<uint16_t>(channels);
  f.sampleRate = rate;
  f.blockAlign = blockAlign;
  f.extraSize = static_cast<uint16_t>(extra.size());
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!extra.empty()) std::memcpy(f.extra, extra.data(), extra.size());
  return f;
}

// Rate and scale are equal, so they say nothing about when a text is shown; the times come with
// the frames that LoadSrt makes.
L1SubtitleFormat TextFormat() {
  L1SubtitleFormat f{};
  f.recordType = L1_SUBTITLE_FORMAT_TYPE;
  f.rate = 10000000;
  f.scale = 10000000;
  f.compressionFourCC = VekFourCC('U', 'T', 'F', '8');
  return f;
}

// Runs one whole mux; "" or what failed.
std::string Mux(const std::string& out, Job* job) {
  if (L2Init(nullptr) != QUOR_OK) return "L2Init";
  L2Container* h = nullptr;
  QuorError r = L2CreateContainer(&h, L1_MODULE_MKV_WRITE, out.c_str(), nullptr);
  if (r != QUOR_OK) return "L2CreateContainer " + std::to_string(r);
  const char* tool = "vekmux writer test";
  // The size counts the terminating zero: 18 characters give 19.
  L1QueryValue v{VEK_QID_TYPE_TEXT, static_cast<uint32_t>(std::strlen(tool) + 1), {}};
  v.value.ptr = const_cast<char*>(tool);
  if (L2SetInfo(h, VEK_QID_SET_TOOL_VERSION, &v, 0, 0) != QUOR_OK) return "tool version";
  if (L2AddTitle(h) != QUOR_OK || L2SetTitle(h, 0) != QUOR_OK) return "title";
  // Streams are addressed by their number within their kind, not by their place in the Job. For
  // audio, audio, video the indices are 0, 1 and 0. The kind is used as an array index here and so
  // must lie in 0 to 3.
  int counts[4] = {};
  for (Track& t : job->tracks) {
    // A kind that is neither video nor audio takes the subtitle record. The casts give the
    // branches the common type that the conditional operator needs.
    void* format = t.kind == L1_BLOCK_VIDEO   ? static_cast<void*>(&t.video)
                   : t.kind == L1_BLOCK_AUDIO ? static_cast<void*>(&t.audio)
                                              : static_cast<void*>(&t.subtitle);
    // The stream has to exist before the calls below can name it by its index.
    if ((r = L2AddStream(h, t.kind, format)) != QUOR_OK) return "AddStream " + std::to_string(r);
    const int index = counts[t.kind]++;
    // Filled for H.264 (the avcC record) and AAC (the AudioSpecificConfig); AC-3 and text tracks
    // leave it empty and send nothing.
    if (!t.codecPrivate.empty()) {
      const uint32_t qid = t.kind == L1_BLOCK_VIDEO   ? VEK_QID_VIDEO_CODEC_PRIVATE_DATA
                           : t.kind == L1_BLOCK_AUDIO ? VEK_QID_AUDIO_CODEC_PRIVATE_DATA
                                                      : VEK_QID_SUBTITLE_CODEC_PRIVATE_DATA;
      L1QueryValue p{VEK_QID_TYPE_RECORD, static_cast<uint32_t>(t.codecPrivate.size()), {}};
      p.value.ptr = t.codecPrivate.data();
      if ((r = L2SetInfo(h, qid, &p, index, 0)) != QUOR_OK)
        return "codec private " + std::to_string(r);
    }
    if (!t.language.empty() || !t.name.empty()) {
      MkvStreamNameProp prop{};
      // The record starts zeroed and the copy stops one byte short of the array, so the text stays
      // terminated and a longer one is cut. If just one of language and name is set, the other is
      // sent as an empty string.
      std::strncpy(prop.language, t.language.c_str(), sizeof(prop.language) - 1);
      std::strncpy(prop.name, t.name.c_str(), sizeof(prop.name) - 1);
      const uint32_t qid = t.kind == L1_BLOCK_VIDEO   ? VEK_QID_SET_VID_STREAMNAME_PROP
                           : t.kind == L1_BLOCK_AUDIO ? VEK_QID_SET_AUD_STREAMNAME_PROP
                                                      : VEK_QID_SET_SUB_STREAMNAME_PROP;
      L1QueryValue p{VEK_QID_TYPE_RECORD, sizeof(prop), {}};
      p.value.ptr = &prop;
      if ((r = L2SetInfo(h, qid, &p, index, 0)) != QUOR_OK)
        return "stream name " + std::to_string(r);
    }
    // A track with mode 0 sends no lacing record at all, which leaves the module at its own
    // default.
    if (t.lace.mode != 0) {
      L1QueryValue p{VEK_QID_TYPE_RECORD, sizeof(t.lace), {}};
      p.value.ptr = &t.lace;
      if ((r = L2SetInfo(h, VEK_QID_LACEINFO, &p, index, 0)) != QUOR_OK)
        return "lace " + std::to_string(r);
    }
  }
  if (job->chapters) {
    L1QueryValue none{VEK_QID_TYPE_SMALL, 0, {}};
    if (L2SetInfo(h, VEK_QID_CHAPTERS_BEGIN, &none, 0, 0) != QUOR_OK) return "chapters begin";
    const char* names[2] = {"Opening", "Second part"};
    // Start times in 100 ns units, 0 and 2 seconds, paired by index with the names above.
    const int64_t starts[2] = {0, 20000000};
    for (int i = 0; i < 2; ++i) {
      MkvChapterName n{"eng", nullptr, names[i]};
      L1QueryValue p{VEK_QID_TYPE_RECORD, sizeof(n), {}};
      p.value.ptr = &n;
      if (L2SetInfo(h, VEK_QID_CHAPTERS_CHAPTER_NAME, &p, i, 0) != QUOR_OK) return "chapter name";
      L1QueryValue t{VEK_QID_TYPE_TIME, 8, {}};
      t.value.i64 = starts[i];
      if (L2SetInfo(h, VEK_QID_CHAPTERS_CHAPTER_STARTTIME, &t, i, 0) != QUOR_OK)
        return "chapter start";
    }
  }
  // Declared outside the branch because the attachment record points into this buffer; the bytes
  // stay in place until Mux returns, past the closing of the container.
  std::vector<uint8_t> file;
  if (!job->attachment.empty()) {
    file = vektest::ReadFile(job->attachment);
    static MkvAttachmentInfo a;
    // A static is initialised just once, so this assignment clears what an earlier call of Mux
    // left in it.
    a = MkvAttachmentInfo{};
    // A fixed name, whatever the path of the file; the test looks for this name in the report, not
    // for the name of its fixture.
    std::strcpy(a.file_name, "DejaVuSans.ttf");
    std::strcpy(a.mime_type, "application/x-truetype-font");
    std::strcpy(a.description, "subtitle font");
    a.size = static_cast<uint32_t>(file.size());
    a.data = file.data();
    L1QueryValue p{VEK_QID_TYPE_RECORD, sizeof(a), {}};
    p.value.ptr = &a;
    // The last argument of the call carries the address of this value, cast to an integer, and the
    // attachment's UID is written back through it. It starts at zero, so a zero afterwards means
    // that nothing was answered.
    L1QueryValue uid{VEK_QID_TYPE_U64, 8, {}};
    if (L2SetInfo(h, VEK_QID_SET_ATTACHMENT, &p, 0, reinterpret_cast<uintptr_t>(&uid)) != QUOR_OK) {
      return "attachment";
    }
    if (uid.value.u64 == 0) return "attachment UID not answered";
  }
  // Layer 2 stops asking for other streams once the video has ended; keep them inside it so
  // that every frame reaches the file.
  int64_t videoEnd = -1;
  // The maximum over all frames is taken since with B-frames the last frame in decoding order need
  // not be the last one shown. Without a video track the value stays -1 and the trimming below is
  // skipped.
  for (const Track& t : job->tracks) {
    if (t.kind != L1_BLOCK_VIDEO) continue;
    for (const Frame& f : t.frames) videoEnd = std::max(videoEnd, f.time + f.duration);
  }
  if (videoEnd > 0) {
    for (Track& t : job->tracks) {
      if (t.kind == L1_BLOCK_VIDEO) continue;
      // Frames are dropped from the back until the last one ends at least 0.3 s before the video
      // does. With video ending at 10 s and AC-3 frames of 32 ms, the frame from 9.696 to 9.728 s
      // goes and the one from 9.664 to 9.696 s stays. Removing them from the Job itself keeps the
      // later comparisons in step with what was written.
      while (!t.frames.empty() &&
             t.frames.back().time + t.frames.back().duration > videoEnd - 3000000) {
        t.frames.pop_back();
      }
    }
  }
  // Everything about the tracks, chapters and attachment is set by now; the container is started
  // first, then its title, and blocks follow.
  if ((r = L2InitContainer(h)) != QUOR_OK) return "InitContainer " + std::to_string(r);
  if ((r = L2InitTitle(h)) != QUOR_OK) return "InitTitle " + std::to_string(r);
  std::vector<Stream> streams;
  for (Track& t : job->tracks) {
    Stream s;
    s.kind = t.kind;
    // Copied, not moved: the tests compare the output with the frames of the Job after Mux
    // returns.
    s.frames = t.frames;
    streams.push_back(std::move(s));
  }
  std::string loop = mkvtest::RunWriteLoop(h, &streams);
  if (!loop.empty()) return loop;
  // The loop may report the title complete while frames are still waiting. Checking how far each
  // stream was read names that cause here instead of as a packet count that differs later.
  for (const Stream& st : streams) {
    if (st.next != st.frames.size()) return "a stream was not fed to the end";
  }
  // The title is finished before the container is closed, and both results count, because the
  // tests read the file right after this.
  if ((r = L2FinishTitle(h)) != QUOR_OK) return "FinishTitle " + std::to_string(r);
  if ((r = L2CloseContainer(h)) != QUOR_OK) return "CloseContainer " + std::to_string(r);
  return "";
}

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + "\n";
  return s;
}

// The tools accept the file without a remark and decode it cleanly.
void ExpectCleanFile(const std::string& path) {
  // The checks are EXPECTs, so one run shows the objections of each tool and not just those of the
  // first.
  std::vector<std::string> problems;
  vektest::Mkvinfo(path, &problems);
  EXPECT_TRUE(problems.empty()) << Join(problems);
  const vektest::MkvmergeReport report = vektest::MkvmergeIdentify(path);
  EXPECT_TRUE(report.recognized && report.supported);
  EXPECT_TRUE(report.errors.empty()) << Join(report.errors);
  EXPECT_TRUE(report.warnings.empty()) << Join(report.warnings);
  EXPECT_EQ(vektest::DecodeErrors(path), "");
}

// Packet times of each stream of the output against the times that went in (1 ms).
void ExpectPacketTimes(const std::string& path, const Job& job, double tolerance = 0.001) {
  nlohmann::json j = vektest::Ffprobe(path, {"-show_packets"});
  std::map<int, std::vector<double>> times;
  for (const auto& p : j["packets"]) {
    // ffprobe writes pts_time as a string, so it is parsed; packets are grouped by stream because
    // those of different streams are interleaved.
    times[p["stream_index"].get<int>()].push_back(std::stod(p["pts_time"].get<std::string>()));
  }
  for (size_t i = 0; i < job.tracks.size(); ++i) {
    std::vector<double> want;
    // From 100 ns units to seconds: 400000 becomes 0.04.
    for (const Frame& f : job.tracks[i].frames) want.push_back(f.time / 1e7);
    // A stream without packets gets an empty list here and then fails the count check.
    std::vector<double> got = times[static_cast<int>(i)];
    // H.264 packets come in decoding order, which differs from the order of their times when there
    // are B-frames. Sorting both sides compares the times alone.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    // Must stop the helper before the loop, which indexes both lists by the length of one. It
    // returns from this helper only; the calling test goes on.
    ASSERT_EQ(got.size(), want.size()) << "stream " << i;
    for (size_t k = 0; k < got.size(); ++k) {
      ASSERT_NEAR(got[k], want[k], tolerance) << "stream " << i << " packet " << k;
    }
  }
}

// A function that returns a value cannot use ASSERT, so a failed load is recorded and the
// incomplete track is still returned. The picture size is fixed at 320x240 and not read from the
// stream; the inputs used here have that size.
Track H264Track(const std::string& path, int fps) {
  Track t;
  t.kind = L1_BLOCK_VIDEO;
  std::string error;
  EXPECT_TRUE(mkvtest::LoadH264(path, fps, &t.frames, &t.codecPrivate, &error)) << error;
  t.video = VideoFormat(320, 240, fps);
  return t;
}

// The last argument, passed as the block align, is 1536, the number of samples in a syncframe.
Track Ac3Track(const std::string& path) {
  Track t;
  t.kind = L1_BLOCK_AUDIO;
  uint32_t rate = 0, channels = 0;
  std::string error;
  EXPECT_TRUE(mkvtest::LoadAc3(path, &t.frames, &rate, &channels, &error)) << error;
  t.audio = AudioFormat(WAVE_FORMAT_TAG_AC3, rate, channels, 1536);
  return t;
}

// The config bytes travel twice, as extra bytes of the format record and as codec private data
// sent by Mux. With sbr set the format record still holds the rate that LoadAdts returned; just
// the config mentions the doubled rate.
Track AacTrack(const std::string& path, bool sbr) {
  Track t;
  t.kind = L1_BLOCK_AUDIO;
  uint32_t rate = 0, channels = 0;
  std::string error;
  EXPECT_TRUE(mkvtest::LoadAdts(path, &t.frames, &t.codecPrivate, &rate, &channels, &error))
      << error;
  if (sbr && t.codecPrivate.size() == 2) {
    // Explicit backward-compatible SBR signalling: extension at twice the core rate.
    const uint8_t core =
        static_cast<uint8_t>(((t.codecPrivate[0] & 7) << 1) | (t.codecPrivate[1] >> 7));
    // The sampling rate index of MPEG-4 audio falls by three when the rate doubles: 6 is 24 kHz
    // and 3 is 48 kHz. The core index must therefore be at least 3.
    const uint8_t ext = static_cast<uint8_t>(core - 3);
    // The first two bytes hold the sync pattern of the extension and object type 5, SBR. The third
    // has the present flag on top and the rate index below it: index 3 gives 0x80 | 0x18 = 0x98.
    t.codecPrivate.insert(t.codecPrivate.end(),
                          {0x56, 0xE5, static_cast<uint8_t>(0x80 | ext << 3)});
  }
  t.audio = AudioFormat(WAVE_FORMAT_TAG_AAC, rate, channels, 1, t.codecPrivate);
  return t;
}

Track SrtTrack(const std::string& path) {
  Track t;
  t.kind = L1_BLOCK_SUBTITLE;
  std::string error;
  EXPECT_TRUE(mkvtest::LoadSrt(path, &t.frames, &error)) << error;
  t.subtitle = TextFormat();
  return t;
}

// Returns the first match as a pointer into j, so the report must outlive it. A track without a
// codec id compares as an empty string and is passed over.
const nlohmann::json* TrackByCodec(const nlohmann::json& j, const std::string& codecId) {
  for (const auto& t : j["tracks"]) {
    if (t["properties"].value("codec_id", std::string()) == codecId) return &t;
  }
  return nullptr;
}

// A skip in SetUp keeps the test body from running, so a machine lacking one of the tools reports
// skipped tests, not failures.
class MkvWriteFile : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkvinfo", "mkvmerge", "mkvextract", "ffprobe", "ffmpeg"}) {
      if (!vektest::HaveTool(tool)) GTEST_SKIP() << tool << " not installed";
    }
  }
};

TEST_F(MkvWriteFile, H264Ac3AacSubtitlesChaptersAndFontAreReadBackByTheTools) {
  VEK_REQUIRE_FIXTURE(h264, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(ac3, "ac3-stereo-48k-192k.ac3");
  VEK_REQUIRE_FIXTURE(aac, "aac-lc-stereo-48k.aac");
  VEK_REQUIRE_FIXTURE(srt, "subs-utf8.srt");
  VEK_REQUIRE_FIXTURE(font, "font-DejaVuSans.ttf");
  Job job;
  // The order of these calls fixes the numbers used below: video 0, AC-3 1, AAC 2, text 3, and the
  // font after them as 4.
  job.tracks.push_back(H264Track(h264, 25));
  job.tracks.push_back(Ac3Track(ac3));
  job.tracks.back().language = "ger";
  job.tracks.back().name = "AC-3 stereo";
  job.tracks.push_back(AacTrack(aac, false));
  job.tracks.back().language = "jpn";
  job.tracks.push_back(SrtTrack(srt));
  job.tracks.back().language = "fre";
  job.chapters = true;
  job.attachment = font;
  const std::string out = vektest::ScratchDir() + "/all.mkv";
  ASSERT_EQ(Mux(out, &job), "");
  ExpectCleanFile(out);

  const vektest::MkvmergeReport report = vektest::MkvmergeIdentify(out);
  const nlohmann::json& j = report.json;
  ASSERT_EQ(j["tracks"].size(), 4u);
  struct Want {
    const char* codec;
    const char* language;
    bool isDefault;  // the first track of each kind
  };
  // The video track was given no language and must read "eng". AAC is the second audio track, so
  // it is the one that must not be marked as default.
  for (const Want& w : {Want{"V_MPEG4/ISO/AVC", "eng", true}, Want{"A_AC3", "ger", true},
                        Want{"A_AAC", "jpn", false}, Want{"S_TEXT/UTF8", "fre", true}}) {
    const nlohmann::json* t = TrackByCodec(j, w.codec);
    ASSERT_NE(t, nullptr) << w.codec;
    EXPECT_EQ((*t)["properties"].value("language", std::string()), w.language) << w.codec;
    // The fallback is the opposite of the wanted value, so a report that lacks the property fails
    // too.
    EXPECT_EQ((*t)["properties"].value("default_track", !w.isDefault), w.isDefault) << w.codec;
  }
  EXPECT_EQ((*TrackByCodec(j, "A_AC3"))["properties"].value("track_name", std::string()),
            "AC-3 stereo");
  ASSERT_EQ(j["chapters"].size(), 1u);
  EXPECT_EQ(j["chapters"][0].value("num_entries", 0), 2);
  ASSERT_EQ(j["attachments"].size(), 1u);
  EXPECT_EQ(j["attachments"][0].value("file_name", std::string()), "DejaVuSans.ttf");

  nlohmann::json probe = vektest::Ffprobe(out, {"-show_streams"});
  ASSERT_EQ(probe["streams"].size(), 5u);  // the font is an attachment stream
  EXPECT_EQ(probe["streams"][4]["codec_type"], "attachment");
  EXPECT_EQ(probe["streams"][0]["width"], 320);
  EXPECT_EQ(probe["streams"][0]["height"], 240);
  EXPECT_EQ(probe["streams"][1]["sample_rate"], "48000");
  EXPECT_EQ(probe["streams"][1]["channels"], 2);
  EXPECT_EQ(probe["streams"][2]["sample_rate"], "48000");
  EXPECT_EQ(probe["streams"][2]["channels"], 2);
  ExpectPacketTimes(out, job);

  const std::string dir = vektest::ScratchDir();
  ASSERT_EQ(vektest::MkvextractTracks(out, {{1, dir + "/a.ac3"}}).exit_code, 0);
  std::vector<uint8_t> ac3In;
  // Raw AC-3 has no framing beyond its syncframes, so the extracted file must equal the frames
  // joined in order, less those that Mux trimmed.
  for (const Frame& f : job.tracks[1].frames)
    ac3In.insert(ac3In.end(), f.data.begin(), f.data.end());
  EXPECT_EQ(vektest::ReadFile(dir + "/a.ac3"), ac3In);
  // mkvextract counts attachments from 1, unlike tracks, which it counts from 0.
  ASSERT_EQ(vektest::MkvextractAttachments(out, {{1, dir + "/font.ttf"}}).exit_code, 0);
  EXPECT_EQ(vektest::ReadFile(dir + "/font.ttf"), vektest::ReadFile(font));

  const mkvtest::CueCheck cues = mkvtest::CheckCues(out);
  EXPECT_TRUE(cues.problems.empty()) << Join(cues.problems);
  // A file without cues would also have no problems to report, so the count is checked as well.
  EXPECT_GT(cues.cues, 0u);
  // TrackType 1 is video. at(0) throws if there is no such track, which fails the test instead of
  // reading past an empty list.
  const uint64_t videoTrack = mkvtest::TrackNumbersByType(out)[1].at(0);
  for (uint64_t t : cues.cueTracks) EXPECT_EQ(t, videoTrack);
}

}  // namespace

namespace {

// Makes an elementary stream with ffmpeg in the test's scratch folder.
std::string MakeStream(const std::vector<std::string>& args, const std::string& name) {
  // The output path is appended last, so the arguments must already end with the output options. A
  // failed run gives an empty string, and the caller decides whether that is a failure or a reason
  // to skip.
  const std::string path = vektest::ScratchDir() + "/" + name;
  std::vector<std::string> a = args;
  a.push_back(path);
  const vektest::RunResult r = vektest::Ffmpeg(a);
  return r.exit_code == 0 ? path : std::string();
}

// The flags byte of the first Block of a track in the first Segment.
int FirstBlockFlags(const std::string& path, uint64_t track) {
  mkvtest::EbmlFile f(path);
  mkvtest::Element segment;
  if (!f.FirstSegment(&segment)) return -1;
  // Walks Segment, Cluster (0x1F43B675), BlockGroup (0xA0) and Block (0xA1). SimpleBlocks are not
  // looked at.
  for (const mkvtest::Element& c : f.Children(segment)) {
    if (c.id != 0x1F43B675) continue;
    for (const mkvtest::Element& g : f.Children(c)) {
      if (g.id != 0xA0) continue;
      for (const mkvtest::Element& b : f.Children(g)) {
        // A Block starts with the track number, two bytes of relative time and the flags, hence
        // byte 3 and the minimum size of 4. The mask takes the length marker off a one-byte track
        // number, 0x82 becoming 2, so this works for small track numbers only.
        if (b.id == 0xA1 && b.size >= 4 && (f.Data(b)[0] & 0x7F) == track) return f.Data(b)[3];
      }
    }
  }
  return -1;
}

TEST_F(MkvWriteFile, AacWithExplicitSbrSignallingPlaysAtTheOutputRate) {
  VEK_REQUIRE_FIXTURE(h264, "h264-high-320x240-25p.h264");
  const std::string aac =
      MakeStream({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=24000:duration=5", "-ac",
                  "2", "-c:a", "aac", "-b:a", "48k", "-f", "adts"},
                 "core24k.aac");
  ASSERT_FALSE(aac.empty());
  Job job;
  job.tracks.push_back(H264Track(h264, 25));
  job.tracks.push_back(AacTrack(aac, true));
  ASSERT_EQ(job.tracks[1].codecPrivate.size(), 5u);
  // 0x13 0x10 is the core config with rate index 6, 24 kHz; the three bytes after it announce SBR
  // at index 3, 48 kHz.
  EXPECT_EQ(job.tracks[1].codecPrivate, (std::vector<uint8_t>{0x13, 0x10, 0x56, 0xE5, 0x98}));
  const std::string out = vektest::ScratchDir() + "/sbr.mkv";
  ASSERT_EQ(Mux(out, &job), "");
  ExpectCleanFile(out);
  nlohmann::json probe = vektest::Ffprobe(out, {"-show_streams"});
  // Twice the 24 kHz of the encoded stream, which a reader learns from the extension in the
  // config.
  EXPECT_EQ(probe["streams"][1]["sample_rate"], "48000");
  EXPECT_EQ(probe["streams"][1]["channels"], 2);
  ExpectPacketTimes(out, job);
}

TEST_F(MkvWriteFile, CuesNameTheVideoTrackWhenAudioWasAddedFirst) {
  VEK_REQUIRE_FIXTURE(h264, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(ac3, "ac3-stereo-48k-192k.ac3");
  VEK_REQUIRE_FIXTURE(aac, "aac-lc-stereo-48k.aac");
  Job job;
  job.tracks.push_back(Ac3Track(ac3));
  job.tracks.push_back(AacTrack(aac, false));
  job.tracks.push_back(H264Track(h264, 25));
  const std::string out = vektest::ScratchDir() + "/audiofirst.mkv";
  ASSERT_EQ(Mux(out, &job), "");
  ExpectCleanFile(out);
  const uint64_t videoTrack = mkvtest::TrackNumbersByType(out)[1].at(0);
  // Video is the first stream of its kind but the third track of the file, so a cue that used the
  // index within the kind would name an audio track.
  EXPECT_EQ(videoTrack, 3u);
  const mkvtest::CueCheck cues = mkvtest::CheckCues(out);
  EXPECT_TRUE(cues.problems.empty()) << Join(cues.problems);
  ASSERT_GT(cues.cues, 0u);
  for (uint64_t t : cues.cueTracks) EXPECT_EQ(t, videoTrack);
}

TEST_F(MkvWriteFile, CuesPointAtTheirClustersWithGopsLongerThanFiveSeconds) {
  // Clusters also end every five seconds inside a GOP, so clusters and cue points no longer
  // pair up one to one.
  const std::string h264 = MakeStream({"-f",
                                       "lavfi",
                                       "-i",
                                       "testsrc=size=320x240:rate=25:duration=20",
                                       "-c:v",
                                       "libx264",
                                       "-preset",
                                       "ultrafast",
                                       "-g",
                                       "200",
                                       "-keyint_min",
                                       "200",
                                       "-sc_threshold",
                                       "0",
                                       "-bf",
                                       "2",
                                       "-pix_fmt",
                                       "yuv420p",
                                       "-f",
                                       "h264"},
                                      "longgop.h264");
  if (h264.empty()) GTEST_SKIP() << "ffmpeg has no libx264";
  VEK_REQUIRE_FIXTURE(ac3, "ac3-stereo-48k-192k.ac3");
  Job job;
  job.tracks.push_back(H264Track(h264, 25));
  job.tracks.push_back(Ac3Track(ac3));
  const std::string out = vektest::ScratchDir() + "/longgop.mkv";
  ASSERT_EQ(Mux(out, &job), "");
  ExpectCleanFile(out);
  const mkvtest::CueCheck cues = mkvtest::CheckCues(out);
  EXPECT_TRUE(cues.problems.empty()) << Join(cues.problems);
  // A GOP of 200 frames at 25 fps lasts 8 s, and scene cut detection is off, so no other key
  // frames appear in the 20 s.
  EXPECT_EQ(cues.cues, 3u);  // key frames at 0, 8 and 16 s
  mkvtest::EbmlFile f(out);
  mkvtest::Element segment;
  ASSERT_TRUE(f.FirstSegment(&segment));
  size_t clusters = 0;
  for (const mkvtest::Element& e : f.Children(segment)) clusters += e.id == 0x1F43B675;
  EXPECT_GT(clusters, cues.cues);
  ExpectPacketTimes(out, job);
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
struct LaceCase {
  const char* name;
  const char* fixture;  // a fixture, or null for the generated stream
  uint32_t mode;        // MkvLacingMode
  int expectedFlags;    // lacing bits of the first laced block
};

class MkvWriteLacedAc3 : public MkvWriteFile, public ::testing::WithParamInterface<LaceCase> {};

TEST_P(MkvWriteLacedAc3, ExtractsByteIdentical) {
  const LaceCase& c = GetParam();
  VEK_REQUIRE_FIXTURE(h264, "h264-high-320x240-25p.h264");
  std::string ac3;
  if (c.fixture) {
    ac3 = vektest::FixturePath(c.fixture);
    if (!vektest::FileExists(ac3)) GTEST_SKIP() << "fixture not made: " << ac3;
  } else {
    // 44.1 kHz at 48 kbit/s: frames of 208 and 210 bytes, below the 255 of one Xiph byte.
    ac3 = MakeStream({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=44100:duration=5",
                      "-c:a", "ac3", "-b:a", "48k", "-f", "ac3"},
                     "small.ac3");
    ASSERT_FALSE(ac3.empty());
  }
  Job job;
  job.tracks.push_back(H264Track(h264, 25));
  job.tracks.push_back(Ac3Track(ac3));
  // The 8 here and the factor 8 in the time tolerance at the end of this test belong together.
  job.tracks[1].lace = MkvLaceInfo{c.mode, 8};
  const std::string out = vektest::ScratchDir() + "/laced.mkv";
  ASSERT_EQ(Mux(out, &job), "");
  ExpectCleanFile(out);
  // Track 2 is the AC-3 track, the second one added. The mask keeps the two lacing bits of the
  // flags byte.
  EXPECT_EQ(FirstBlockFlags(out, 2) & 0x06, c.expectedFlags);
  const std::string dir = vektest::ScratchDir();
  ASSERT_EQ(vektest::MkvextractTracks(out, {{1, dir + "/a.ac3"}}).exit_code, 0);
  std::vector<uint8_t> in;
  for (const Frame& f : job.tracks[1].frames) in.insert(in.end(), f.data.begin(), f.data.end());
  EXPECT_EQ(vektest::ReadFile(dir + "/a.ac3"), in);
  // Readers place the frames inside a lace by the track's DefaultDuration in whole
  // milliseconds, so the later frames of a lace drift by up to a millisecond each.
  ExpectPacketTimes(out, job, 0.001 * 8);
}

// The lacing bits are not the mode number: mode 1, fixed size, is written as 0x04, mode 2, Xiph,
// as 0x02 and mode 3, EBML, as 0x06.
INSTANTIATE_TEST_SUITE_P(
    Lacings, MkvWriteLacedAc3,
    ::testing::Values(LaceCase{"FixedSizeFramesOf48kHz", "ac3-stereo-48k-192k.ac3", 1, 0x04},
                      LaceCase{"EbmlForAlternatingSizesAt44kHz", "ac3-mono-44k-96k.ac3", 3, 0x06},
                      LaceCase{"XiphForSmallAlternatingFrames", nullptr, 2, 0x02}),
    [](const ::testing::TestParamInfo<LaceCase>& i) { return std::string(i.param.name); });

// Frames of a short stream repeated until the stream lasts `seconds`.
std::vector<Frame> Loop(const std::vector<Frame>& frames, int64_t seconds) {
  std::vector<Frame> out;
  if (frames.empty()) return out;
  // One round lasts until the end of the last frame, so the next round joins on without a gap. It
  // must be above zero or the loop below would not end.
  const int64_t period = frames.back().time + frames.back().duration;
  for (int64_t base = 0; base < seconds * 10000000; base += period) {
    for (Frame f : frames) {
      f.time += base;
      // Leaves the inner loop only, but the next base is then past the limit as well, so the outer
      // loop ends too. With rounds of 2 s and a limit of 45 s, the round starting at 44 s adds
      // just its first second.
      if (f.time >= seconds * 10000000) break;
      out.push_back(std::move(f));
    }
  }
  return out;
}

TEST_F(MkvWriteFile, AudioOnlyTitleLongerThanFortySeconds) {
  VEK_REQUIRE_FIXTURE(ac3, "ac3-stereo-48k-192k.ac3");
  Job job;
  job.tracks.push_back(Ac3Track(ac3));
  // With no video track Mux trims nothing, so the full 45 seconds are written.
  job.tracks[0].frames = Loop(job.tracks[0].frames, 45);
  const std::string out = vektest::ScratchDir() + "/audioonly.mkv";
  ASSERT_EQ(Mux(out, &job), "");
  ExpectCleanFile(out);
  const mkvtest::CueCheck cues = mkvtest::CheckCues(out);
  EXPECT_TRUE(cues.problems.empty()) << Join(cues.problems);
  // 45 s in clusters of two seconds make about 22 cues; the bound leaves a little room.
  EXPECT_GE(cues.cues, 20u);  // one per two-second Cluster
  ExpectPacketTimes(out, job);
}

TEST_F(MkvWriteFile, AudioAndSubtitleTitleLongerThanFortySeconds) {
  VEK_REQUIRE_FIXTURE(ac3, "ac3-stereo-48k-192k.ac3");
  VEK_REQUIRE_FIXTURE(srt, "subs-utf8.srt");
  Job job;
  job.tracks.push_back(Ac3Track(ac3));
  job.tracks[0].frames = Loop(job.tracks[0].frames, 70);
  job.tracks.push_back(SrtTrack(srt));
  const std::string out = vektest::ScratchDir() + "/audiosubs.mkv";
  ASSERT_EQ(Mux(out, &job), "");
  ExpectCleanFile(out);
  const mkvtest::CueCheck cues = mkvtest::CheckCues(out);
  EXPECT_TRUE(cues.problems.empty()) << Join(cues.problems);
  EXPECT_GT(cues.cues, 0u);
  ExpectPacketTimes(out, job);
}

}  // namespace
