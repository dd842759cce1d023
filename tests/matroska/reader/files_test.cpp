// Files made by ffmpeg, by mkvmerge (chapters with an ordered edition, tags, attachments,
// SeekHead, Cues; two Segments appended) and by our own writer fill a model that agrees with
// mkvmerge -J (tracks, codecs, sizes, rates, languages, attachments, counts of chapters and
// tags) and with mkvinfo (every chapter's UID, times and string, every SimpleTag's name and
// value, the cue points).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>

#include "matroska/reader/mkv_chapters.h"
#include "matroska/reader/mkv_file_reader.h"
#include "matroska/reader/mkv_tags.h"
#include "reader_test_util.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

using namespace mkvreadtest;
using nlohmann::json;

namespace {

// Lowercase, two digits a byte, the form the JSON report uses for its UIDs and private data; b
// holds the two digits and the terminator.
std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// Maps mkvmerge's type names to the model's block types. Other names give 0, the slot of tracks
// without a usable block type.
uint32_t BlockType(const std::string& mkvmergeType) {
  if (mkvmergeType == "video") return 2;
  if (mkvmergeType == "audio") return 1;
  if (mkvmergeType == "subtitles") return 3;
  return 0;
}

std::string Payload(const Bytes& file, uint64_t pos, uint64_t size) {
  // The first test keeps the subtraction from wrapping, and subtracting avoids the overflow that
  // pos + size could have. A bad range yields a text that fails the comparison, not a read past
  // the end.
  if (pos > file.size() || size > file.size() - pos) return "<out of range>";
  std::string s(file.begin() + pos, file.begin() + pos + size);
  // Strings may be padded with zero bytes (ffmpeg reserves room for its DURATION tags).
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

// Compares the model of the current title with mkvmerge -J of the same Segment.
void CompareWithMkvmerge(MkvDocument* d, const json& j, const std::string& what) {
  SCOPED_TRACE(what);
  MkvTitle* t = MkvDocumentCurrentTitle(d);
  // A failed assertion leaves this helper alone; CheckFile still goes on to the mkvinfo
  // comparison.
  ASSERT_NE(t, nullptr);
  const json& props = j["container"]["properties"];
  if (props.contains("duration")) {
    // The title keeps its scale in nanoseconds, so the product is nanoseconds too, and the
    // tolerance of 1e6 is one millisecond.
    const double ns = t->duration * static_cast<double>(t->timecodeScale);
    EXPECT_NEAR(ns, props["duration"].get<double>(), 1e6) << "duration";
  }
  if (props.contains("segment_uid")) {
    EXPECT_EQ(Hex(t->segmentUid, 16), props["segment_uid"].get<std::string>());
  }
  if (props.contains("muxing_application")) {
    EXPECT_EQ(t->muxingApp, props["muxing_application"].get<std::string>());
  }
  if (props.contains("writing_application")) {
    EXPECT_EQ(t->writingApp, props["writing_application"].get<std::string>());
  }
  if (props.contains("title")) {
    EXPECT_EQ(t->title, props["title"].get<std::string>());
  }

  // Equal counts, together with a lookup by number for each reported track, mean the model has
  // neither missing nor surplus tracks.
  ASSERT_EQ(t->byPosition.size(), j["tracks"].size());
  for (const json& jt : j["tracks"]) {
    const json& p = jt["properties"];
    const uint64_t number = p["number"].get<uint64_t>();
    SCOPED_TRACE("track " + std::to_string(number));
    MkvTrack* tr = MkvTitleTrackByNumber(d, number);
    ASSERT_NE(tr, nullptr);
    EXPECT_EQ(tr->blockType, BlockType(jt["type"].get<std::string>()));
    EXPECT_EQ(tr->uid, p["uid"].get<uint64_t>());
    char codec[64] = {};
    // The size passed leaves out the last byte of the zeroed buffer, so the string stays
    // terminated even if the call fills all it was given.
    ASSERT_EQ(MkvTrackGetCodecId(tr, codec, sizeof codec - 1), 0) << "a codec the table knows";
    EXPECT_EQ(std::string(codec), p["codec_id"].get<std::string>());
    // A track without a Language element has a default by the Matroska specification, which
    // mkvmerge may report while the model's string is empty; so an empty one is not compared.
    if (p.contains("language") && !tr->language.empty()) {
      EXPECT_EQ(tr->language, p["language"].get<std::string>());
    }
    if (p.contains("track_name")) {
      EXPECT_EQ(tr->name, p["track_name"].get<std::string>());
    }
    if (p.contains("default_duration")) {
      EXPECT_EQ(tr->defaultDuration, p["default_duration"].get<uint64_t>());
    }
    if (p.value("codec_private_length", 0) > 0) {
      EXPECT_EQ(Hex(tr->codecPrivate.data(), tr->codecPrivate.size()),
                p["codec_private_data"].get<std::string>());
    }
    if (p.contains("pixel_dimensions")) {
      EXPECT_EQ(std::to_string(tr->pixelWidth.value) + "x" + std::to_string(tr->pixelHeight.value),
                p["pixel_dimensions"].get<std::string>());
    }
    // Display sizes count just when the file carries the element, since mkvmerge can report
    // dimensions where it is absent.
    if (p.contains("display_dimensions") && tr->displayWidth.present) {
      EXPECT_EQ(
          std::to_string(tr->displayWidth.value) + "x" + std::to_string(tr->displayHeight.value),
          p["display_dimensions"].get<std::string>());
    }
    if (p.contains("audio_sampling_frequency")) {
      EXPECT_EQ(tr->samplingFrequency.value, p["audio_sampling_frequency"].get<uint32_t>());
    }
    if (p.contains("audio_channels")) {
      EXPECT_EQ(tr->channels.value, p["audio_channels"].get<uint32_t>());
    }
    if (p.contains("audio_bits_per_sample")) {
      EXPECT_EQ(tr->audio.bitsPerSample, p["audio_bits_per_sample"].get<uint32_t>());
    }
  }

  // A missing list becomes an empty one, so a file without attachments must have an empty model as
  // well and is not skipped.
  const json attachments = j.value("attachments", json::array());
  ASSERT_EQ(t->attachments.size(), attachments.size());
  for (size_t i = 0; i < attachments.size(); ++i) {
    const json& ja = attachments[i];
    const MkvAttachment* a = t->attachments[i].get();
    EXPECT_EQ(a->fileName, ja["file_name"].get<std::string>());
    EXPECT_EQ(a->mimeType, ja["content_type"].get<std::string>());
    EXPECT_EQ(a->description, ja.value("description", std::string()));
    EXPECT_EQ(a->dataSize, ja["size"].get<uint32_t>());
    EXPECT_EQ(a->uid, ja["properties"]["uid"].get<uint64_t>());
  }

  uint32_t chapterEntries = 0;
  // mkvmerge gives one total under its first chapters entry, so the counts of all editions are
  // added up before comparing.
  for (auto& e : t->editions) chapterEntries += e->chapterCount;
  const json chapters = j.value("chapters", json::array());
  EXPECT_EQ(chapterEntries, chapters.empty() ? 0u : chapters[0]["num_entries"].get<uint32_t>());

  // Tags: top-level SimpleTags of tags without a track target are global, the others count
  // for the track they name.
  uint32_t global = 0;
  std::map<uint32_t, uint32_t> perTrack;  // by track number
  if (t->tagSet) {
    for (auto& tag : t->tagSet->tags) {
      bool track = false;
      for (const MkvTagTarget& tt : tag->targets) {
        // Kind 5 is the target that names a track, and its value serves as the track number. A tag
        // with two such targets counts for both tracks, and not as global.
        if (tt.kind == 5) {
          perTrack[tt.value] += tag->simpleTagCount;
          track = true;
        }
      }
      if (!track) global += tag->simpleTagCount;
    }
  }
  const json gt = j.value("global_tags", json::array());
  EXPECT_EQ(global, gt.empty() ? 0u : gt[0]["num_entries"].get<uint32_t>());
  for (const json& tt : j.value("track_tags", json::array())) {
    // track_id is an index into the report's track list, not a track number, so the number is
    // fetched from there first. With perTrack[number], a track the model has no tags for reads as
    // 0 and fails against the reported count.
    const uint32_t number = j["tracks"][tt["track_id"].get<size_t>()]["properties"]["number"];
    EXPECT_EQ(perTrack[number], tt["num_entries"].get<uint32_t>()) << "tags of track " << number;
  }
}

// The values of mkvinfo lines "+ LABEL: VALUE" inside the top-level element `section`, in
// file order, for the labels asked for.
std::vector<std::pair<std::string, std::string>> MkvinfoValues(
    const std::string& dump, const std::string& section, const std::vector<std::string>& labels) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(dump);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    // Top-level elements start with "|+ ", deeper ones have spaces between the bar and the plus.
    // So the flag changes at a top-level line and holds for the nested lines below it. rfind with
    // position 0 is a starts-with test.
    if (line.rfind("|+ ", 0) == 0) inside = line.rfind("|+ " + section, 0) == 0;
    if (!inside) continue;
    const size_t plus = line.find("+ ");
    if (plus == std::string::npos) continue;
    const std::string rest = line.substr(plus + 2);
    for (const std::string& l : labels) {
      // The ": " belongs to the match, so a label that is merely the beginning of a longer one
      // does not match.
      if (rest.rfind(l + ": ", 0) == 0) out.emplace_back(l, rest.substr(l.size() + 2));
    }
  }
  return out;
}

// Writes a time the way mkvinfo prints it: 3500000000 ns becomes 00:00:03.500000000. Hours have no
// modulo and so do not wrap at 24.
std::string NsText(uint64_t ns) {
  char b[64];
  std::snprintf(b, sizeof b, "%02llu:%02llu:%02llu.%09llu",
                static_cast<unsigned long long>(ns / 3600000000000ull),
                static_cast<unsigned long long>(ns / 60000000000ull % 60),
                static_cast<unsigned long long>(ns / 1000000000ull % 60),
                static_cast<unsigned long long>(ns % 1000000000ull));
  return b;
}

// Both the model and the dump are flattened into lists of label and value and compared whole, so a
// missing, extra or reordered entry fails as well as a wrong value.
void CompareWithMkvinfo(MkvDocument* d, const Bytes& file, const std::string& dump) {
  MkvTitle* t = MkvDocumentCurrentTitle(d);
  // Chapters, depth first: UID, start, string (ends are checked where the file has them).
  const auto want =
      MkvinfoValues(dump, "Chapters", {"Chapter UID", "Chapter time start", "Chapter string"});
  std::vector<std::pair<std::string, std::string>> got;
  // A std::function, because the lambda has to call itself. A chapter's own UID, start and strings
  // go in before its children, since the list must follow the order of the dump.
  std::function<void(const MkvChapter&)> walk = [&](const MkvChapter& c) {
    got.emplace_back("Chapter UID", std::to_string(c.uid));
    got.emplace_back("Chapter time start", NsText(c.timeStart));
    for (const MkvChapterDisplay& disp : c.displays)
      got.emplace_back("Chapter string", disp.string);
    for (const auto& child : c.children) walk(*child);
  };
  for (const auto& e : t->editions)
    for (const auto& c : e->chapters) walk(*c);
  EXPECT_EQ(got, want) << "chapters";
  // SimpleTags, depth first: the name and the value read at their recorded positions.
  const auto wantTags = MkvinfoValues(dump, "Tags", {"Name", "String"});
  std::vector<std::pair<std::string, std::string>> gotTags;
  std::function<void(const MkvSimpleTag&)> walkTag = [&](const MkvSimpleTag& s) {
    // Field 0 holds the name and field 2 the string; marker tells whether the element was there.
    // The model records positions and sizes, so the text itself comes from the file's bytes.
    const MkvSimpleTagField& n = s.fields[0];
    const MkvSimpleTagField& v = s.fields[2];
    if (n.marker) gotTags.emplace_back("Name", Payload(file, n.dataPosition, n.dataSize));
    if (v.marker) gotTags.emplace_back("String", Payload(file, v.dataPosition, v.dataSize));
    for (const auto& c : s.children) walkTag(*c);
  };
  if (t->tagSet)
    for (const auto& tag : t->tagSet->tags)
      for (const auto& s : tag->simpleTags) walkTag(*s);
  EXPECT_EQ(gotTags, wantTags) << "tags";
}

// Parses the Cues and checks that every point mkvinfo lists is in the index and names a
// Cluster of the file.
void CheckCues(Opened* o, const std::string& dump) {
  MkvTitle* t = MkvDocumentCurrentTitle(o->doc);
  // A title without Cues has nothing to check here.
  if (!t->cuesSize) return;
  ASSERT_EQ(MkvParseCues(o->ctx, t->cuesPosition, t->cuesSize), 0);
  ASSERT_NE(t->seekIndex, nullptr);
  // The cast holds because MkvParseCues has just built this index; priv is the index's private
  // state, and this is the layout of the list built from Cues.
  const auto* state = static_cast<const MkvSeekIndexListState*>(t->seekIndex->priv);
  const auto times = MkvinfoValues(dump, "Cues", {"Cue time"});
  ASSERT_EQ(state->points.size(), times.size());
  for (size_t i = 0; i < state->points.size(); ++i) {
    const MkvSeekIndexListPoint& p = state->points[i];
    // Cue times are in TimecodeScale units; multiplied by the scale they are nanoseconds, which
    // NsText takes.
    EXPECT_EQ(NsText(p.time * t->timecodeScale), times[i].second);
    ASSERT_FALSE(p.positions.empty());
    // Cluster positions count from the start of the Segment's data, not of the file: with data at
    // 52, position 1000 is byte 1052.
    const uint64_t at = t->segmentDataPosition + p.positions[0].clusterPosition;
    ASSERT_LT(at + 4, o->bytes.size());
    // 1F43B675 is the EBML ID that opens a Cluster, marker bits included.
    EXPECT_EQ(Hex(&o->bytes[at], 4), "1f43b675") << "cue " << i << " names a Cluster";
  }
}

void CheckFile(const std::string& path, uint32_t titles = 1) {
  // The skip returns from this helper alone, so a test with further statements after CheckFile
  // still runs them.
  if (!vektest::HaveTool("mkvmerge") || !vektest::HaveTool("mkvinfo"))
    GTEST_SKIP() << "mkvtoolnix not installed";
  auto o = OpenPath(path);
  // The whole file is kept in memory for the splitting below, the tag texts and the Cluster
  // checks.
  o->bytes = vektest::ReadFile(path);
  ASSERT_EQ(o->fileResult, 0);
  ASSERT_EQ(MkvDocumentCountTitles(o->doc), titles);
  for (uint32_t i = 0; i < titles; ++i) {
    SCOPED_TRACE("title " + std::to_string(i));
    EXPECT_EQ(o->segmentResults[i], 0);
    // The comparisons read the document's current title and take no title argument, so they depend
    // on title i being current from here on.
    MkvTitle* t = o->Title(i);
    // Each Segment on its own (with the EBML header before it) for the tools.
    std::string one = path;
    Bytes segmentBytes = o->bytes;
    if (titles > 1) {
      // The first slice starts at 0 and so takes in the EBML header; a later one starts where the
      // previous Segment's data ends. With data at 52 and size 9000 that is byte 9052.
      const uint64_t begin = i == 0 ? 0
                                    : MkvDocumentGetTitle(o->doc, i - 1)->segmentDataPosition +
                                          MkvDocumentGetTitle(o->doc, i - 1)->segmentSize;
      const uint64_t end = t->segmentDataPosition + t->segmentSize;
      segmentBytes.assign(o->bytes.begin() + begin, o->bytes.begin() + end);
      one = vektest::ScratchDir() + "/segment.mkv";
      vektest::WriteFile(one, segmentBytes);
    }
    const vektest::MkvmergeReport report = vektest::MkvmergeIdentify(one);
    ASSERT_TRUE(report.recognized);
    CompareWithMkvmerge(o->doc, report.json, one);
    std::vector<std::string> problems;
    const std::string dump = vektest::Mkvinfo(one, &problems);
    // The tools saw the slice, but the model was filled from the whole file and its positions are
    // absolute, so the full bytes are passed and not segmentBytes. The cue check works on the full
    // bytes for the same reason.
    CompareWithMkvinfo(o->doc, o->bytes, dump);
    CheckCues(o.get(), dump);
  }
}

TEST(ReaderFiles, FfmpegH264AacSubtitles) {
  VEK_REQUIRE_FIXTURE(path, "mkv-ffmpeg-h264-aac-srt.mkv");
  CheckFile(path);
}

TEST(ReaderFiles, FfmpegMpeg4Ac3Mp3) {
  VEK_REQUIRE_FIXTURE(path, "mkv-ffmpeg-mpeg4-ac3-mp3.mkv");
  CheckFile(path);
}

// CheckFile uses a Segment's size just to split a file with several titles, so an unknown size
// does not disturb it here.
TEST(ReaderFiles, FfmpegLiveWithUnknownSizes) {
  VEK_REQUIRE_FIXTURE(path, "mkv-ffmpeg-live-unknown-sizes.mkv");
  CheckFile(path);
}

TEST(ReaderFiles, MkvmergeChaptersTagsAttachments) {
  VEK_REQUIRE_FIXTURE(path, "mkv-mkvmerge-chapters-tags-attachments.mkv");
  CheckFile(path);
  // Opened afresh, since CheckFile keeps its model to itself.
  auto o = OpenPath(path);
  MkvTitle* t = o->Title(0);
  ASSERT_EQ(t->editions.size(), 2u);
  EXPECT_EQ(t->currentEdition, 0u);
  // The default edition's last chapter ends with the Segment; the first ends where the
  // second starts, and the nested chapter keeps its own end.
  const MkvEdition& e = *t->editions[0];
  // The model's chapter times are in nanoseconds, so this is 2 s, and the nested chapter's end
  // below is 1 s.
  EXPECT_EQ(e.chapters[0]->timeEnd, 2000000000u);
  EXPECT_EQ(e.chapters[0]->children[0]->timeEnd, 1000000000u);
  // A chapter that runs to the end of the Segment stops 1 ns short of the duration.
  EXPECT_EQ(e.chapters[2]->timeEnd,
            static_cast<uint64_t>(t->duration * static_cast<double>(t->timecodeScale)) - 1);
  // The ordered edition plays 3-4 s, then 0-1.5 s: 2.5 s in all.
  ASSERT_EQ(MkvChaptersSelectOrderedEdition(o->doc, 0), 0);
  EXPECT_EQ(MkvChaptersOrderedActive(o->doc), 1);
  // With the ordered edition selected, the title's duration is that of its timeline, 1 s + 1.5 s,
  // and no longer the Segment's.
  EXPECT_NEAR(MkvTitleGetDuration(o->doc) * t->timecodeScale / 1e9, 2.5, 1e-9);
  int64_t time = 12000000;  // 1.2 s of the timeline
  // Converts in place, in 100-ns units. Of the 1.2 s, the first chapter uses up 1 s; the remaining
  // 0.2 s fall into the second, which starts at 0 in the file, hence 2000000.
  ASSERT_EQ(MkvChaptersToFileTime(o->doc, &time), 0);
  EXPECT_EQ(time, 2000000) << "0.2 s into the second chapter of the timeline";
  // The conversion also moves the edition's current chapter, here to index 1.
  EXPECT_EQ(t->editions[1]->currentChapter, 1u);
}

TEST(ReaderFiles, MkvmergeTwoSegmentsAppended) {
  VEK_REQUIRE_FIXTURE(path, "mkv-mkvmerge-two-segments.mkv");
  CheckFile(path, 2);
}

TEST(ReaderFiles, OurOwnWriter) {
#ifndef VEKMUX_CLI
  GTEST_SKIP() << "the command-line host is not built";
#else
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(audio, "aac-lc-stereo-48k.aac");
  // The host writes into the scratch directory, and the result then goes through the same
  // comparison as the files of the other muxers.
  const std::string out = vektest::ScratchDir() + "/own.mkv";
  const vektest::RunResult r =
      vektest::Run({VEKMUX_CLI, "-q", "-o", out, "--chapter", "00:00:00.000=One", "--chapter",
                    "00:00:02.000-00:00:03.500=Two", "--lang", "eng", "--name", "Picture", video,
                    "--lang", "ger", audio});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  CheckFile(out);
  auto o = OpenPath(out);
  MkvTitle* t = o->Title(0);
  // The advanced index is tested just when the file has one; its size being nonzero is the sign of
  // that.
  if (t->advancedIndexSize) {
    ASSERT_EQ(MkvParseAdvancedIndex(o->ctx, t->advancedIndexPosition, t->advancedIndexSize), 0);
    ASSERT_NE(t->seekIndex, nullptr);
    MkvTrack* v = MkvTitleTrackOfType(o->doc, 2, 0);
    int64_t time = 30000000;  // 3 s
    // Lookup fills this with a position relative to the Segment's data and replaces time by that
    // of the entry it found.
    uint64_t cluster = 0;
    ASSERT_EQ(t->seekIndex->Lookup(t->seekIndex, &time, v->number, &cluster, t->timecodeScale,
                                   v->timecodeScale, 0),
              0);
    const Bytes bytes = vektest::ReadFile(out);
    const uint64_t at = t->segmentDataPosition + cluster;
    ASSERT_LT(at + 4, bytes.size());
    EXPECT_EQ(Hex(&bytes[at], 4), "1f43b675");
    // A seek must land at or before the requested 3 s, so that nothing asked for is skipped.
    EXPECT_LE(time, 30000000);
  }
#endif
}

}  // namespace

namespace {

// The chapter queries of the reader by their ids, on mkvmerge's file: the chapter records
// hold the UIDs and times of its chapters file, the display of a selected chapter its string
// and language.
TEST(ChapterQueries, RecordsOfTheChaptersFile) {
  VEK_REQUIRE_FIXTURE(path, "mkv-mkvmerge-chapters-tags-attachments.mkv");
  MkvFileReader* r = nullptr;
  ASSERT_EQ(MkvFileReaderOpen(&r, path.c_str(), nullptr, 0, 0), QUOR_OK);
  ASSERT_EQ(MkvFileReaderSelectTitle(r, 0), QUOR_OK);
  struct Want {
    uint32_t uid;
    int64_t start;
    const char* string;
    const char* language;
  };
  // Starts are in 100-ns units here, so 20000000 is 2 s. A null string means the display of that
  // chapter is not examined.
  const Want wants[] = {{12, 20000000, "Middle", "ger"}, {13, 35000000, nullptr, nullptr}};
  for (const Want& w : wants) {
    SCOPED_TRACE(w.uid);
    int found = -1;
    // Chapters are asked for by index until the wanted UID turns up. Each query up to that point
    // must succeed, so running past the last chapter fails the test at once; 8 merely bounds the
    // search.
    for (int i = 0; i < 8 && found < 0; ++i) {
      MkvChapterProp p{};
      L1QueryValue v{};
      // The caller supplies the record: the value carries its size and a pointer to it, and the
      // query fills it in.
      v.size = sizeof p;
      v.value.ptr = &p;
      ASSERT_EQ(MkvFileReaderGetInfo(r, VEK_QID_GET_CHAPTER_PROP, &v, i), QUOR_OK);
      EXPECT_EQ(p.recordType, 16);
      if (p.uid == w.uid) {
        found = i;
        EXPECT_EQ(p.start, w.start);
        EXPECT_EQ(p.enabled, 1);
      }
    }
    ASSERT_GE(found, 0) << "a chapter of the file";
    if (!w.string) continue;
    L1QueryValue none{};
    // The index travels in the last argument and the value stays empty. Selecting has to come
    // first, because the current-chapter and display queries below answer for the selected
    // chapter.
    ASSERT_EQ(MkvFileReaderSetInfo(r, VEK_QID_CHAPTERS_SET_CHAPTER_IDX, &none, found), QUOR_OK);
    MkvChapterProp current{};
    L1QueryValue v{};
    v.size = sizeof current;
    v.value.ptr = &current;
    ASSERT_EQ(MkvFileReaderGetInfo(r, VEK_QID_GET_CURRENT_CHAPTER_PROP, &v, 0), QUOR_OK);
    EXPECT_EQ(current.uid, w.uid);
    L1QueryValue count{};
    ASSERT_EQ(MkvFileReaderGetInfo(r, VEK_QID_GET_CHAPTER_DISPLAY_COUNT, &count, 0), QUOR_OK);
    EXPECT_EQ(count.value.u32, 1u);
    MkvChapterDisplayProp display{};
    L1QueryValue dv{};
    dv.size = sizeof display;
    dv.value.ptr = &display;
    ASSERT_EQ(MkvFileReaderGetInfo(r, VEK_QID_GET_CHAPTER_DISPLAY_PROP, &dv, 0), QUOR_OK);
    ASSERT_NE(display.string, nullptr);
    EXPECT_STREQ(display.string, w.string);
    EXPECT_STREQ(display.language, w.language);
    // The display's strings belong to the caller and come from the default pool. They are freed
    // after the last comparison, the country too, although it is not compared.
    QuorMemFree(display.language, QuorMemDefaultPool);
    QuorMemFree(display.country, QuorMemDefaultPool);
    QuorMemFree(display.string, QuorMemDefaultPool);
  }
  MkvFileReaderClose(r);
}

}  // namespace
