// The document model's position and track queries, the tag map's lookup and the lace state's
// mode, on their own and on mkvmerge's file against mkvinfo's and mkvmerge's view of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <regex>
#include <string>

#include "matroska/reader/mkv_document.h"
#include "matroska/reader/mkv_file_reader.h"
#include "matroska/reader/mkv_lace.h"
#include "matroska/reader/mkv_tags.h"
#include "tests/matroska/reader/reader_test_util.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

using mkvreadtest::AddTrack;
using mkvreadtest::Doc;

// Doc hands out a document that already holds one title, with its Segment element at 40 and its
// data at 52, so the header takes 12 bytes. The literals here rest on those two numbers.
TEST(DocumentQueries, SegmentAndIndexPositionsOfTheCurrentTitle) {
  Doc doc;
  MkvDocument* d = doc.d;
  EXPECT_EQ(MkvTitleSegmentDataPosition(d), 52u);
  EXPECT_EQ(MkvDocumentSegmentPosition(d, 0), 40u);
  // Reading past the last title answers 0 and no error, while the size setter refuses the same
  // index with QUOR_ERR_INVALID_ARG.
  EXPECT_EQ(MkvDocumentSegmentPosition(d, 1), 0u) << "an index past the end";
  EXPECT_EQ(MkvDocumentSetSegmentSize(d, 0, 9000), QUOR_OK);
  EXPECT_EQ(MkvDocumentGetTitle(d, 0)->segmentSize, 9000u);
  EXPECT_EQ(MkvDocumentSetSegmentSize(d, 1, 9000), QUOR_ERR_INVALID_ARG);

  // Each setter with its getter; the getters of a fresh title answer 0.
  struct Field {
    const char* name;
    QuorError (*set)(MkvDocument*, uint64_t);
    uint64_t (*get)(MkvDocument*);
  };
  // The table needs one getter signature. The Cues getters can answer -2, so lambdas without
  // captures, which convert to plain function pointers, cast their results to uint64_t; the two
  // advanced index getters fit as they are.
  const Field fields[] = {
      {"cues element", MkvTitleSetCuesElementPosition,
       [](MkvDocument* x) { return static_cast<uint64_t>(MkvTitleCuesElementPosition(x)); }},
      {"cues data", MkvTitleSetCuesPosition,
       [](MkvDocument* x) { return static_cast<uint64_t>(MkvTitleCuesPosition(x)); }},
      {"cues size", MkvTitleSetCuesSize,
       [](MkvDocument* x) { return static_cast<uint64_t>(MkvTitleCuesSize(x)); }},
      {"advanced index position", MkvTitleSetAdvancedIndexPosition, MkvTitleAdvancedIndexPosition},
      {"advanced index size", MkvTitleSetAdvancedIndexSize, MkvTitleAdvancedIndexSize},
  };
  // The increment comes before each store, so the five fields get 1001 to 1005. Each field is read
  // as 0 just before its own setter runs, which also shows a setter that spilled into a field
  // further down the table.
  uint64_t value = 1000;
  for (const Field& f : fields) {
    EXPECT_EQ(f.get(d), 0u) << f.name;
    EXPECT_EQ(f.set(d, ++value), QUOR_OK) << f.name;
    EXPECT_EQ(f.get(d), value) << f.name;
  }
  EXPECT_EQ(MkvTitleHasAdvancedIndex(d), 1u);
  // The loop left position 1004 and size 1005. Clearing the size alone must turn the answer to 0,
  // so a position by itself does not count as an index.
  MkvTitleSetAdvancedIndexSize(d, 0);
  EXPECT_EQ(MkvTitleHasAdvancedIndex(d), 0u) << "a position without a size";

  // A second Segment is a title of its own, with its own positions.
  MkvDocumentAddSegment(d, 7000, 7012);
  // Adding the Segment also made it the current title: the queries without an index now answer for
  // it, with no select call in between.
  EXPECT_EQ(MkvTitleSegmentDataPosition(d), 7012u);
  EXPECT_EQ(MkvTitleCuesPosition(d), 0);
  EXPECT_EQ(MkvDocumentSegmentPosition(d, 1), 7000u);

  // The Cues getters answer -2 for no document.
  EXPECT_EQ(MkvTitleCuesElementPosition(nullptr), -2);
  EXPECT_EQ(MkvTitleCuesPosition(nullptr), -2);
  EXPECT_EQ(MkvTitleCuesSize(nullptr), -2);
  // These two return 0 for no document, the same answer as for a position that was not set, so a
  // caller cannot tell the two apart.
  EXPECT_EQ(MkvTitleAdvancedIndexPosition(nullptr), 0u);
  EXPECT_EQ(MkvTitleSegmentDataPosition(nullptr), 0u);
}

// AddTrack takes the Matroska track type, the UID, the track number and the codec ID. Lookups by
// UID yield the track itself; lookups by number yield its index, type or active flag through an
// out parameter and report failure by code.
TEST(DocumentQueries, TracksByUidAndByNumber) {
  Doc doc;
  MkvDocument* d = doc.d;
  AddTrack(d, 1, 111, 4, "V_MPEG4/ISO/AVC");
  AddTrack(d, 2, 222, 2, "A_AAC");
  AddTrack(d, 2, 333, 3, "A_AC3");
  AddTrack(d, 0x20, 444, 0, "B_VOBBTN");  // a type with no usable block type
  // Type 0x20 lands in slot 0, the one for tracks without a usable block type. The assertion also
  // guards the [0][0] access that follows.
  ASSERT_EQ(d->current->tracks[0].size(), 1u);
  // The number is read back from the track because AddTrack was given 0 for it, and the cases
  // below expect another error for number 0 than for this track.
  const uint64_t unusable = d->current->tracks[0][0]->number;

  ASSERT_NE(MkvTitleTrackByUid(d, 333), nullptr);
  EXPECT_EQ(MkvTitleTrackByUid(d, 333)->number, 3u);
  // Matroska numbers video 1 and audio 2, while the model's block types are video 2 and audio 1,
  // so a track added with type 1 is found with block type 2.
  EXPECT_EQ(MkvTitleTrackByUid(d, 111)->blockType, 2u);
  EXPECT_EQ(MkvTitleTrackByUid(d, 999), nullptr);
  EXPECT_EQ(MkvTitleTrackByUid(nullptr, 111), nullptr);

  // The index counts within one block type, in the order the tracks were added: number 3 is the
  // second audio track, hence index 1 of type 1, though it was the third track added.
  struct Case {
    uint64_t number;
    QuorError rc;
    uint32_t index, type;
  } cases[] = {
      {4, QUOR_OK, 0, 2},  {2, QUOR_OK, 0, 1},  {3, QUOR_OK, 1, 1},
      {0, QUOR_ERR_GENERAL, 0, 0},       // number 0
      {7, QUOR_ERR_GENERAL, 0, 0},       // no track of that number
      {unusable, QUOR_ERR_INVALID_ARG, 0, 0},  // a slot without usable type
  };
  for (const Case& k : cases) {
    // 77 is no valid answer here, so an output that was left alone can be told from one that was
    // written. For failures just the index is held to staying untouched.
    uint32_t index = 77, type = 77, active = 77;
    EXPECT_EQ(MkvTitleTrackIndexByNumber(d, k.number, &index), k.rc) << k.number;
    EXPECT_EQ(MkvTitleTrackTypeByNumber(d, k.number, &type), k.rc) << k.number;
    EXPECT_EQ(MkvTitleTrackActiveByNumber(d, k.number, &active), k.rc) << k.number;
    if (k.rc == QUOR_OK) {
      EXPECT_EQ(index, k.index) << k.number;
      EXPECT_EQ(type, k.type) << k.number;
    } else {
      EXPECT_EQ(index, 77u) << k.number;
    }
  }
  // The active flag follows MkvTitleSetTrackActive.
  for (uint32_t a : {0u, 1u}) {
    // Type 1, index 1 is the track with number 3, so the flag is set through one addressing scheme
    // and read back through the other. Going from 0 to 1 makes sure that at least one pass changes
    // it.
    ASSERT_EQ(MkvTitleSetTrackActive(d, 1, 1, a), QUOR_OK);
    uint32_t active = 77;
    ASSERT_EQ(MkvTitleTrackActiveByNumber(d, 3, &active), QUOR_OK);
    EXPECT_EQ(active, a);
  }
  uint32_t out = 0;
  EXPECT_EQ(MkvTitleTrackIndexByNumber(d, 2, nullptr), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(MkvTitleTrackIndexByNumber(nullptr, 2, &out), QUOR_ERR_INVALID_ARG);
}

TEST(DocumentQueries, TrackCountShrinksAndDropsTheLookups) {
  Doc doc;
  MkvDocument* d = doc.d;
  AddTrack(d, 2, 10, 1, "A_AAC");
  AddTrack(d, 2, 20, 2, "A_AC3");
  AddTrack(d, 2, 30, 3, "A_DTS");
  ASSERT_EQ(MkvTitleTrackCount(d, 1), 3u);
  // Growing is not a thing: the tracks stay as they are.
  EXPECT_EQ(MkvTitleSetTrackCount(d, 1, 5), QUOR_OK);
  // The request for 5 tracks still answered QUOR_OK, so a caller has to read the count back to
  // learn that nothing grew.
  EXPECT_EQ(MkvTitleTrackCount(d, 1), 3u);
  // Shrinking cuts from the end: index 0 with UID 10 stays, UIDs 20 and 30 go. The lookups by UID
  // and by number must forget them as well, or they would hand out tracks the title no longer
  // holds.
  EXPECT_EQ(MkvTitleSetTrackCount(d, 1, 1), QUOR_OK);
  EXPECT_EQ(MkvTitleTrackCount(d, 1), 1u);
  EXPECT_NE(MkvTitleTrackByUid(d, 10), nullptr);
  EXPECT_EQ(MkvTitleTrackByUid(d, 20), nullptr) << "a dropped track is not found by UID";
  EXPECT_EQ(MkvTitleTrackByNumber(d, 3), nullptr) << "nor by number";
  EXPECT_EQ(MkvTitleSetTrackCount(d, MKV_BLOCK_TYPES, 0), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(MkvTitleSetTrackCount(nullptr, 1, 0), QUOR_ERR_INVALID_ARG);
}

// The query takes a block type and has two special answers: 0.0 when the title has no track of
// that type, -2.0 when there is no document.
TEST(DocumentQueries, TrackTimecodeScaleOfTheSelectedTrack) {
  Doc doc;
  MkvDocument* d = doc.d;
  EXPECT_EQ(MkvTitleTrackTimecodeScale(d, 1), 0.0) << "no track of the type";
  EXPECT_EQ(MkvTitleTrackTimecodeScale(nullptr, 1), -2.0);
  MkvTrackSetType(d, 0);
  MkvTrackSetType(d, 2);
  // AddTrack has no argument for the scale, so this track is built by hand. The setters name no
  // track; they fill the entry in progress, and so must all come before MkvFinishTrackEntry.
  MkvTrackSetCodecId(d, "A_AAC");
  MkvTrackSetTimecodeScale(d, 0.5);
  ASSERT_EQ(MkvFinishTrackEntry(d), 0);
  AddTrack(d, 1, 5, 0, "V_MPEG4/ISO/AVC");
  EXPECT_EQ(MkvTitleTrackTimecodeScale(d, 1), 0.5);
  EXPECT_EQ(MkvTitleTrackTimecodeScale(d, 2), 1.0) << "the default";
}

TEST(DocumentQueries, TagSetFindsTheKeyOfItsOwnSimpleTags) {
  Doc doc;
  MkvTagSet* set = nullptr;
  ASSERT_EQ(MkvTagSetCreate(&set, doc.d, nullptr), QUOR_OK);
  ASSERT_EQ(MkvTagSetAddTag(set), QUOR_OK);
  // The second argument is the tag's key, the third the key of its parent: 0 puts a tag at the top
  // level, 100 nests the next one below it.
  ASSERT_EQ(MkvTagSetAddSimpleTag(set, 100, 0), QUOR_OK);
  ASSERT_EQ(MkvTagSetAddSimpleTag(set, 200, 100), QUOR_OK);
  const MkvSimpleTag* child = MkvTagSetFindUid(set, 200);
  ASSERT_NE(child, nullptr);
  uint64_t key = 0;
  // FindUid goes from key to SimpleTag; this goes the other way, from the pointer back to its key.
  EXPECT_EQ(MkvTagSetFindValue(set, child, &key), QUOR_OK);
  EXPECT_EQ(key, 200u);

  // A SimpleTag of another set is not in this one's map.
  MkvTagSet* other = nullptr;
  ASSERT_EQ(MkvTagSetCreate(&other, doc.d, nullptr), QUOR_OK);
  ASSERT_EQ(MkvTagSetAddTag(other), QUOR_OK);
  // The other set reuses key 100 on purpose: a lookup that compared keys and not the SimpleTags
  // themselves would wrongly succeed.
  ASSERT_EQ(MkvTagSetAddSimpleTag(other, 100, 0), QUOR_OK);
  key = 5;
  EXPECT_EQ(MkvTagSetFindValue(set, MkvTagSetFindUid(other, 100), &key), QUOR_ERR_GENERAL);
  EXPECT_EQ(key, 5u);
  EXPECT_EQ(MkvTagSetFindValue(set, nullptr, &key), QUOR_ERR_GENERAL);
  EXPECT_EQ(MkvTagSetFindValue(set, child, nullptr), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(MkvTagSetFindValue(nullptr, child, &key), QUOR_ERR_INVALID_ARG);
  // Both sets were created by the test and are destroyed by it, while the document they were
  // created with still exists.
  MkvTagSetDestroy(other);
  MkvTagSetDestroy(set);
}

TEST(DocumentQueries, LaceStateModeRoundTrips) {
  MkvLaceState* s = nullptr;
  ASSERT_EQ(MkvLaceStateCreate(&s, nullptr, nullptr), QUOR_OK);
  // 7 comes back as it went in, like 0, 1 and 2: the setter does not clamp or refuse it.
  for (uint32_t mode : {0u, 1u, 2u, 7u}) {
    ASSERT_EQ(MkvLaceStateSetMode(s, mode), QUOR_OK);
    uint32_t got = 99;
    EXPECT_EQ(MkvLaceStateGetMode(s, &got), QUOR_OK);
    EXPECT_EQ(got, mode);
  }
  uint32_t got = 0;
  EXPECT_EQ(MkvLaceStateGetMode(nullptr, &got), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(MkvLaceStateGetMode(s, nullptr), QUOR_ERR_INVALID_ARG);
  MkvLaceStateFree(s);
}

// mkvmerge's file: the Segment, Cues, time scale, duration and tracks as mkvinfo and
// mkvmerge -J see them.
TEST(DocumentQueries, MkvmergeFileAsTheToolsSeeIt) {
  VEK_REQUIRE_FIXTURE(path, "mkv-mkvmerge-seek-cues.mkv");
  if (!vektest::HaveTool("mkvinfo") || !vektest::HaveTool("mkvmerge")) {
    GTEST_SKIP() << "mkvinfo and mkvmerge are needed";
  }
  // The repeated -v raises mkvinfo's verbosity; the patterns below need the element positions,
  // printed as "at N".
  const vektest::RunResult info = vektest::Run({"mkvinfo", "-v", "-v", "-v", path});
  ASSERT_EQ(info.exit_code, 0);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(info.out, m, std::regex(R"(\+ Segment: size \d+ at (\d+))")));
  // The match refers into info.out, and the next search overwrites m, so each number is converted
  // before going on.
  const uint64_t segment = std::stoull(m[1]);
  ASSERT_TRUE(std::regex_search(info.out, m, std::regex(R"(\+ Cues at (\d+))")));
  const uint64_t cues = std::stoull(m[1]);
  ASSERT_TRUE(std::regex_search(info.out, m, std::regex(R"(Timestamp scale: (\d+))")));
  const uint64_t scale = std::stoull(m[1]);
  const vektest::MkvmergeReport report = vektest::MkvmergeIdentify(path);
  const double durationNs = report.json["container"]["properties"]["duration"].get<double>();

  MkvFileReader* r = nullptr;
  ASSERT_EQ(MkvFileReaderOpen(&r, path.c_str(), nullptr, 0, 0), QUOR_OK);
  ASSERT_EQ(MkvFileReaderSelectTitle(r, 0), QUOR_OK);
  MkvDocument* d = r->document;
  EXPECT_EQ(MkvDocumentSegmentPosition(d, 0), segment);
  EXPECT_GT(MkvTitleSegmentDataPosition(d), segment);
  EXPECT_EQ(static_cast<uint64_t>(MkvTitleCuesElementPosition(d)), cues);
  // An element's position is that of its ID; its data starts after ID and size, so it must lie
  // strictly further on.
  EXPECT_GT(MkvTitleCuesPosition(d), MkvTitleCuesElementPosition(d));
  EXPECT_GT(MkvTitleCuesSize(d), 0);
  // The reader answers in 100-ns units, mkvinfo in nanoseconds: the common scale of 1000000 ns
  // reads as 10000 here.
  EXPECT_EQ(MkvFileReaderGetTimecodeScale(r), static_cast<int64_t>(scale / 100));
  // The Segment Duration in TimecodeScale units; in 100-ns units it is mkvmerge's duration.
  const double ticks = MkvFileReaderGetDuration(r) * static_cast<double>(MkvFileReaderGetTimecodeScale(r));
  // With a scale of 10000, a duration of 2000 units is 20000000 ticks, the same as 2000000000 ns /
  // 100. The tolerance is a single 100-ns tick.
  EXPECT_NEAR(ticks, durationNs / 100.0, 1.0);

  for (const auto& track : report.json["tracks"]) {
    const uint64_t uid = track["properties"]["uid"].get<uint64_t>();
    const uint64_t number = track["properties"]["number"].get<uint64_t>();
    const MkvTrack* t = MkvTitleTrackByUid(d, uid);
    ASSERT_NE(t, nullptr) << uid;
    EXPECT_EQ(t->number, number);
    uint32_t type = 0;
    ASSERT_EQ(MkvTitleTrackTypeByNumber(d, number, &type), QUOR_OK);
    // Whatever mkvmerge calls neither video nor audio is expected as block type 3, subtitles.
    EXPECT_EQ(type, track["type"] == "video" ? 2u : track["type"] == "audio" ? 1u : 3u);
  }
  MkvFileReaderClose(r);
}

}  // namespace
