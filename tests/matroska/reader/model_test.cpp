// The document model without a file: seek-point index thinning and lookups, chapter
// completion and the ordered-edition timeline, the tag tree, and track numbering.
#include <gtest/gtest.h>

#include <cstring>

#include "framework/query_ids.h"
#include "matroska/reader/mkv_chapters.h"
#include "matroska/reader/mkv_document.h"
#include "matroska/reader/mkv_seek_index.h"
#include "matroska/reader/mkv_tags.h"
#include "tests/matroska/reader/reader_test_util.h"

namespace {

using mkvreadtest::AddTrack;
using mkvreadtest::Doc;

// ---- seek index ---------------------------------------------------------------------------

void AddPoint(MkvSeekIndex* i, uint64_t time, uint64_t track, uint64_t cluster) {
  // The order matters: BeginPoint opens the point that SetTime fills, and AddTrackPosition opens
  // the pair that SetTrack and SetClusterPosition fill. Without an open pair those two have
  // nothing to write to.
  i->BeginPoint(i, 1000 + time);
  i->SetTime(i, time);
  i->AddTrackPosition(i);
  i->SetTrack(i, track);
  i->SetClusterPosition(i, cluster);
}

TEST(SeekIndexList, MinimumGapKeepsThePointsAfterAGap) {
  MkvSeekIndex* i = nullptr;
  // The gap does not lead to even spacing: of the points at 0 to 4 s, those at 0 and 1 s stay
  // although they are closer than 1.5 s, 2 and 3 s go, and the last one stays. A change to the
  // thinning has to keep exactly this list.
  ASSERT_EQ(MkvSeekIndexList(&i, 15000000, 0, nullptr), 0);  // 1.5 s in 100-ns ticks
  for (uint64_t s = 0; s <= 4; ++s) AddPoint(i, s * 10000000, 1, 100 + s);
  // priv may be cast to this type because MkvSeekIndexList made the index; the array kind keeps a
  // different state behind the same pointer.
  auto* state = static_cast<MkvSeekIndexListState*>(i->priv);
  std::vector<uint64_t> kept;
  for (const auto& p : state->points) kept.push_back(p.time / 10000000);
  EXPECT_EQ(kept, (std::vector<uint64_t>{0, 1, 4}));
  i->Destroy(i);
}

TEST(SeekIndexList, LookupModesAtTheEnds) {
  MkvSeekIndex* i = nullptr;
  ASSERT_EQ(MkvSeekIndexList(&i, 0, 0, nullptr), 0);
  AddPoint(i, 10, 1, 1000);
  AddPoint(i, 20, 2, 2000);  // another track: never a candidate for track 1
  AddPoint(i, 30, 1, 3000);
  AddPoint(i, 50, 1, 5000);
  // Mode 0 takes the last point at or before the target, and the first point if the target lies
  // before them all (5 gives 10). Mode 1 takes the last point strictly before (30 gives 10, 10
  // fails), mode 2 the first strictly after (10 gives 30, 50 fails). Mode 3 is refused.
  struct Case {
    int64_t target;
    uint32_t mode;
    QuorError rc;
    int64_t time;
    uint64_t pos;
  } cases[] = {
      {5, 0, 0, 10, 1000},  {10, 0, 0, 10, 1000}, {29, 0, 0, 10, 1000}, {30, 0, 0, 30, 3000},
      {99, 0, 0, 50, 5000}, {10, 1, -1, 0, 0},    {31, 1, 0, 30, 3000}, {30, 1, 0, 10, 1000},
      {99, 1, 0, 50, 5000}, {5, 2, 0, 10, 1000},  {10, 2, 0, 30, 3000}, {50, 2, -1, 0, 0},
      {99, 2, -1, 0, 0},    {10, 3, -1, 0, 0},
  };
  for (const Case& c : cases) {
    int64_t t = c.target;
    uint64_t pos = 0;
    // t goes in as the target and comes back as the time of the point found. The scale of 100 ns
    // makes one tick equal one 100-ns unit, so the times in the table need no conversion. After a
    // failure neither output is checked.
    EXPECT_EQ(i->Lookup(i, &t, 1, &pos, 100, 1.0, c.mode), c.rc) << c.target << " mode " << c.mode;
    if (c.rc == 0) {
      EXPECT_EQ(t, c.time) << c.target << " mode " << c.mode;
      EXPECT_EQ(pos, c.pos);
    }
  }
  int64_t t = 10;
  EXPECT_EQ(i->Lookup(i, &t, 9, nullptr, 100, 1.0, 0), -1) << "a track no point names";
  i->Destroy(i);
}

TEST(SeekIndexList, LongFileTimesKeepEveryTick) {
  // Fault 31: ticks above 2^24 must not pass through single precision.
  MkvSeekIndex* i = nullptr;
  ASSERT_EQ(MkvSeekIndexList(&i, 0, 0, nullptr), 0);
  // From 2^24 to 2^25 a float holds even integers only, so neither tick survives: 20000001 would
  // become 20000000 and 20000003 would become 20000004. At a scale of 1000000 ns a tick is 10000
  // units of 100 ns, which is the factor used for t below.
  const uint64_t a = 20000001, b = 20000003;  // 5 h 33 min at 1 ms ticks; one float step apart
  AddPoint(i, a, 1, 1);
  AddPoint(i, b, 1, 2);
  int64_t t = static_cast<int64_t>(b) * 10000;
  uint64_t pos = 0;
  ASSERT_EQ(i->Lookup(i, &t, 1, &pos, 1000000, 1.0, 0), 0);
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(t, static_cast<int64_t>(b) * 10000);
  // Five units past tick a is a small part of the 10000 units in a tick, so the lookup has to stay
  // on a and not round up to the next point.
  t = static_cast<int64_t>(a) * 10000 + 5;
  ASSERT_EQ(i->Lookup(i, &t, 1, &pos, 1000000, 1.0, 0), 0);
  EXPECT_EQ(pos, 1u);
  i->Destroy(i);
}

TEST(SeekIndexArray, ModesActAsAtOrBeforeAndLimitsHold) {
  MkvSeekIndex* i = nullptr;
  ASSERT_EQ(MkvSeekIndexArray(&i, 0, 0, nullptr), 0);
  for (uint32_t k = 0; k < MKV_SEEK_ARRAY_POINTS; ++k) ASSERT_EQ(i->BeginPoint(i, k), 0) << k;
  EXPECT_EQ(i->BeginPoint(i, 0), -7) << "the 257th point is refused";
  for (uint32_t k = 0; k < MKV_SEEK_ARRAY_TRACKS; ++k) ASSERT_EQ(i->AddTrackPosition(i), 0);
  // These calls fill the last pair that was accepted. If the SetTrack behind the refused position
  // were not dropped, it would turn this 7 into 8 and the lookup for track 7 would find nothing.
  i->SetTrack(i, 7);
  i->SetClusterPosition(i, 0x100000123ull);
  EXPECT_EQ(i->AddTrackPosition(i), -7) << "a 25th track position is refused";
  i->SetTrack(i, 8);  // dropped: the refused position has no pair
  i->SetTime(i, 40);
  int64_t t = 100;
  uint64_t pos = 0;
  // In the list, mode 2 would fail here, since no point lies after 100. The array ignores the mode
  // and answers with the point at 40.
  ASSERT_EQ(i->Lookup(i, &t, 7, &pos, 100, 1.0, 2), 0) << "mode 2 behaves as mode 0";
  EXPECT_EQ(t, 40);
  EXPECT_EQ(pos, 0x123u) << "cluster positions keep their low 32 bits";
  i->Destroy(i);
}

TEST(SeekIndexDocument, FirstIndexKindWinsAndWantedFlagGuardsTheArray) {
  Doc doc;
  // With the flag off, a request for index kind 1 fails and leaves no index behind, so the later
  // calls start from nothing. The first successful call then fixes the kind as the array, which is
  // why the cast below is valid after a call with kind 0.
  MkvDocumentSetAdvancedIndexWanted(doc.d, 0);
  EXPECT_EQ(MkvTitleSeekIndexBegin(doc.d, 1, 10), -2);
  EXPECT_EQ(MkvDocumentHasSeekIndex(doc.d), 0u);
  MkvDocumentSetAdvancedIndexWanted(doc.d, 1);
  ASSERT_EQ(MkvTitleSeekIndexBegin(doc.d, 1, 10), 0);
  ASSERT_EQ(MkvTitleSeekIndexBegin(doc.d, 0, 20), 0) << "Cues points join the array index";
  EXPECT_EQ(static_cast<MkvSeekIndexArrayState*>(doc.d->current->seekIndex->priv)->count, 2u);
}

// ---- chapters -----------------------------------------------------------------------------

void Chapter(MkvDocument* d, uint64_t startNs, uint64_t endNs, bool enabled = true) {
  // The setters below write to the chapter that was added last, so the chapter is added first. An
  // endNs of 0 leaves the end unset for MkvChaptersCompleteEditions to fill, and so cannot stand
  // for a real end at 0.
  MkvChaptersAddChapter(d, nullptr, nullptr);
  MkvChapterSetTimeStart(d, startNs);
  if (endNs) MkvChapterSetTimeEnd(d, endNs);
  if (!enabled) MkvChapterSetEnabled(d, 0);
}

// Chapter times are given in nanoseconds, while the time mapping works in 100-ns units and the
// durations checked here are in milliseconds.
constexpr uint64_t kS = 1000000000;

TEST(Chapters, OrderedEditionMapsTimelineToFileTimes) {
  Doc doc;
  MkvDocument* d = doc.d;
  MkvTitleSetDuration(d, 80000);
  MkvChaptersAddEdition(d);
  MkvEditionSetOrdered(d, 1);
  Chapter(d, 0, 10 * kS);
  Chapter(d, 60 * kS, 70 * kS);
  Chapter(d, 30 * kS, 35 * kS, false);
  // Completion works out the offsets and the edition's duration, so it runs once the last chapter
  // is in. An offset is timeline start minus file start: the second chapter plays from 10 s but
  // lies at 60 s, giving -50 s. The two enabled chapters add up to 20 s.
  MkvChaptersCompleteEditions(d);
  MkvChaptersSelectDefaultEdition(d);
  MkvEdition* e = MkvChaptersCurrentEdition(d);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->chapters[0]->offset, 0);
  EXPECT_EQ(e->chapters[1]->offset, -50 * static_cast<int64_t>(kS));
  EXPECT_EQ(e->chapters[2]->offset, 0) << "a disabled chapter adds no time";
  EXPECT_DOUBLE_EQ(e->duration, 20000.0);
  EXPECT_EQ(MkvChaptersOrderedActive(d), 1);
  EXPECT_DOUBLE_EQ(MkvTitleGetDuration(d), 20000.0);

  // 15 s lies 5 s into the second chapter. Taking away its offset gives the file time: 15 - (-50)
  // = 65 s.
  int64_t t = 15 * 10000000;  // 15 s of timeline in 100 ns
  ASSERT_EQ(MkvChaptersToFileTime(d, &t), 0);
  EXPECT_EQ(t, 65 * 10000000);
  EXPECT_EQ(e->currentChapter, 1u);
  // The last chapter visited is the disabled one with offset 0, so 25 s stays 25 s. Mapping
  // through the second chapter would give 75 s.
  t = 25 * 10000000;
  ASSERT_EQ(MkvChaptersToFileTime(d, &t), 0);
  EXPECT_EQ(t, 25 * 10000000) << "past the timeline: mapped through the last chapter visited";
  MkvTitleSetOrderedPlayback(d, 0);
  EXPECT_EQ(MkvChaptersOrderedActive(d), 0);
  EXPECT_DOUBLE_EQ(MkvTitleGetDuration(d), 80000.0);
}

TEST(Chapters, MissingEndsComeFromTheNextStartAndTheSegmentDuration) {
  // Fault 30: the Segment's end is Duration in TimecodeScale ticks.
  for (uint64_t scale : {1000000ull, 500000ull, 100000000ull}) {
    Doc doc;
    MkvDocument* d = doc.d;
    MkvTitleSetTimecodeScale(d, scale);
    MkvTitleSetDuration(d, 100.5);
    MkvChaptersAddEdition(d);
    Chapter(d, 0, 0);
    MkvChapter* parent = MkvChaptersChapterBeingParsed(d);
    MkvChapter* nested = nullptr;
    // Adding a nested chapter hands back its pointer but the test still selects it by hand, so
    // that the start of 5 goes to the child. Selecting the parent again afterwards puts the
    // parser's state back to where the nested element ended.
    MkvChaptersAddChapter(d, parent, &nested);
    MkvChaptersSetChapterBeingParsed(d, nested);
    MkvChapterSetTimeStart(d, 5);
    MkvChaptersSetChapterBeingParsed(d, parent);
    Chapter(d, 40, 0);
    MkvChaptersCompleteEditions(d);
    MkvEdition* e = d->current->editions[0].get();
    // A top-level end is the next start itself, 40, while the nested end is one less, 39. The last
    // chapter ends one below the Segment's end.
    EXPECT_EQ(e->chapters[0]->timeEnd, 40u);
    EXPECT_EQ(e->chapters[0]->children[0]->timeEnd, 39u) << "nested: its parent's next start - 1";
    EXPECT_EQ(e->chapters[1]->timeEnd, static_cast<uint64_t>(100.5 * scale) - 1) << scale;
  }
  Doc doc;  // no Duration: the last end stays unset
  MkvChaptersAddEdition(doc.d);
  Chapter(doc.d, 7, 0);
  MkvChaptersCompleteEditions(doc.d);
  EXPECT_EQ(doc.d->current->editions[0]->chapters[0]->timeEnd, 0u);
}

TEST(Chapters, SelectionQueriesAndRecords) {
  Doc doc;
  MkvDocument* d = doc.d;
  uint8_t record[MKV_CHAPTER_PROP_SIZE];
  EXPECT_EQ(MkvChaptersEditionCount(d), 0u);
  EXPECT_EQ(MkvChaptersOrderedActive(d), 0);
  EXPECT_EQ(MkvChaptersSelectChapter(d, 0), -7);
  EXPECT_EQ(MkvChaptersGetCurrentChapterInfo(d, record), -7);
  // Three editions: the first plain, the other two both marked default. Setters and chapters go to
  // the newest one, so the chapter belongs to edition 2, and edition 1, which the default
  // selection picks, has none. That is why edition 2 is selected by hand below.
  MkvChaptersAddEdition(d);
  MkvChaptersAddEdition(d);
  MkvEditionSetDefault(d, 1);
  MkvChaptersAddEdition(d);
  MkvEditionSetDefault(d, 1);
  Chapter(d, 1000, 2000);
  MkvChapterSetUid(d, 0x100000005ull);
  MkvChaptersAddDisplay(d);
  MkvChapterSetString(d, "Hello");
  MkvChapterSetLanguage(d, "eng");
  MkvChaptersCompleteEditions(d);
  ASSERT_EQ(MkvChaptersSelectDefaultEdition(d), 0);
  EXPECT_EQ(d->current->currentEdition, 1u) << "the first default edition";
  ASSERT_EQ(MkvChaptersSelectEdition(d, 2), 0);
  ASSERT_EQ(MkvChaptersSelectChapter(d, 0), 0);
  ASSERT_EQ(MkvChaptersGetCurrentChapterInfo(d, record), 0);
  uint32_t uid = 0;
  int64_t start = 0, end = 0;
  // The record is a byte array, so memcpy reads its fields without regard to alignment. The UID
  // keeps its low 32 bits, 0x100000005 becoming 5, and the times go from ns to 100-ns units, 1000
  // to 10 and 2000 to 20.
  std::memcpy(&uid, record + 4, 4);
  std::memcpy(&start, record + 32, 8);
  std::memcpy(&end, record + 40, 8);
  EXPECT_EQ(record[0], 16);
  EXPECT_EQ(uid, 5u);
  EXPECT_EQ(start, 10);
  EXPECT_EQ(end, 20);
  EXPECT_EQ(record[49], 1);
  ASSERT_EQ(MkvChaptersGetChapterInfo(d, 3, record), -7) << "the first plain edition is empty";
  const MkvChapterDisplay* disp = nullptr;
  ASSERT_EQ(MkvChaptersGetDisplay(d, 0, &disp), 0);
  ASSERT_NE(disp, nullptr);
  MkvChapterDisplayProp prop{};
  // The strings are handed over to the caller, who frees all three. The country was not set and
  // comes back as an empty string, not as null.
  ASSERT_EQ(MkvChaptersMakeDisplayProp(disp, &prop), 0);
  EXPECT_STREQ(prop.string, "Hello");
  EXPECT_STREQ(prop.country, "");
  QuorMemFreeDefault(prop.language);
  QuorMemFreeDefault(prop.country);
  QuorMemFreeDefault(prop.string);
}

// ---- tags ---------------------------------------------------------------------------------

TEST(Tags, NestedSimpleTagsAndTargets) {
  Doc doc;
  MkvDocument* d = doc.d;
  ASSERT_EQ(MkvTitleCreateTagSet(d), 0);
  ASSERT_EQ(MkvTitleAddTag(d), 0);
  // The second argument is the key of the new SimpleTag and the third that of its parent, 0 for
  // the top level. Keys 200, 210 and 220 form a chain. The field set next goes to the SimpleTag
  // just added, key 100.
  ASSERT_EQ(MkvTitleAddSimpleTag(d, 100, 0), 0);
  MkvTitleSetSimpleTagField(d, MKV_ID_TAG_NAME, 104, 5);
  ASSERT_EQ(MkvTitleAddSimpleTag(d, 200, 0), 0);
  ASSERT_EQ(MkvTitleAddSimpleTag(d, 210, 200), 0);
  ASSERT_EQ(MkvTitleAddSimpleTag(d, 220, 210), 0);
  EXPECT_EQ(MkvTitleAddSimpleTag(d, 230, 999), -1) << "an unknown parent";
  MkvTitleAddTagTarget(d, MKV_ID_TARGET_TYPE_VALUE, 0, 1, 50);
  MkvTitleAddTagTarget(d, MKV_ID_TARGET_TRACK_UID, 0, 1, 777);
  MkvTitleAddTagTarget(d, MKV_ID_TARGET_CHAPTER_UID, 0, 1, 12);
  MkvTagInfo info{};
  ASSERT_EQ(MkvTitleGetTagInfo(d, 0, &info), 0);
  // Just 100 and 200 count, as the nested ones belong to their parents. childCount likewise covers
  // direct children, so 200 has one, not two.
  EXPECT_EQ(info.simpleTagCount, 2u);
  EXPECT_EQ(info.trackUidCount, 1u);
  EXPECT_EQ(info.chapterUidCount, 1u);
  EXPECT_EQ(d->current->tagSet->tags[0]->targetLevel, 3u);
  MkvSimpleTagInfo st{};
  ASSERT_EQ(MkvTitleGetTagSimpleTag(d, 1, &st), 0);
  EXPECT_EQ(st.key, 200u);
  EXPECT_EQ(st.childCount, 1u);
  MkvTitleSelectSimpleTag(d, 210);
  ASSERT_EQ(MkvTitleGetSimpleTagChild(d, 0, &st), 0);
  EXPECT_EQ(st.key, 220u);
  uint64_t pos = 1, size = 1;
  MkvTitleSelectSimpleTag(d, 100);
  ASSERT_EQ(MkvTitleGetSimpleTagField(d, MKV_ID_TAG_NAME, &pos, &size), 0);
  EXPECT_EQ(pos, 104u);
  EXPECT_EQ(size, 5u);
  // pos still holds 104 from the call before, so reading 0 shows that the getter clears it for a
  // field that is missing.
  ASSERT_EQ(MkvTitleGetSimpleTagField(d, MKV_ID_TAG_STRING, &pos, &size), 0);
  EXPECT_EQ(pos, 0u) << "a missing TagString";
  uint32_t v = 9;
  ASSERT_EQ(MkvTitleGetTagTarget(d, VEK_QID_TAGS_GET_TAG_TARGET_TRACK, 0, &v), 0);
  EXPECT_EQ(v, 0u) << "an unknown TrackUID names no track";
  MkvTitleSelectTag(d, 5);
  EXPECT_NE(MkvTitleGetTagSimpleTag(d, 0, &st), 0);
  MkvTagSet* set = d->current->tagSet.get();
  // Each call overwrites the level of the current tag. 55 comes last because a value without a
  // level of its own has to reset it to 0 and not leave the 10 from before.
  for (uint64_t level : {70, 60, 40, 30, 20, 10, 55}) {
    MkvTagSetAddTarget(set, MKV_ID_TARGET_TYPE_VALUE, 0, 1, level);
    const uint32_t want = level == 70   ? 1
                          : level == 60 ? 2
                          : level == 40 ? 4
                          : level == 30 ? 7
                          : level == 20 ? 9
                          : level == 10 ? 10
                                        : 0;
    EXPECT_EQ(set->currentTag->targetLevel, want) << level;
  }
  // Freeing a SimpleTag takes its whole subtree and leaves the record to its Tag; the rest
  // of the tree goes with the title (the sanitizer build sees every record freed once).
  MkvSimpleTag* second = set->tags[0]->simpleTags[1].get();
  EXPECT_EQ(MkvSimpleTagFree(nullptr, set->pool), -2);
  ASSERT_EQ(MkvSimpleTagFree(second, set->pool), 0);
  EXPECT_TRUE(second->children.empty());
  MkvTitleSelectTag(d, 0);
  ASSERT_EQ(MkvTitleGetTagSimpleTag(d, 1, &st), 0);
  EXPECT_EQ(st.key, 200u) << "the record itself stays";
  EXPECT_EQ(st.childCount, 0u);
  EXPECT_EQ(MkvTagSetDestroy(nullptr), -2);
}

// ---- tracks -------------------------------------------------------------------------------

TEST(Tracks, NumbersTypesAndDuplicates) {
  Doc doc;
  MkvDocument* d = doc.d;
  AddTrack(d, 1, 11, 0, "V_MPEG4/ISO/AVC");
  AddTrack(d, 2, 12, 0, "A_AC3");
  AddTrack(d, 17, 13, 0, "S_SSA");
  AddTrack(d, 0x20, 14, 0, "B_VOBBTN");
  AddTrack(d, 2, 12, 0, "A_AC3");  // a duplicate TrackUID is dropped
  EXPECT_EQ(MkvTitleTrackCount(d, 2), 1u);
  EXPECT_EQ(MkvTitleTrackCount(d, 1), 1u);
  EXPECT_EQ(MkvTitleTrackCount(d, 3), 1u);
  EXPECT_EQ(MkvTitleTrackCount(d, 0), 1u);
  // Lookups and counts use the block type, not the Matroska track type: video 1 becomes 2, audio 2
  // becomes 1 and subtitles 17 become 3. Type 0x20 falls under 0, which makes it countable but not
  // reachable by number.
  EXPECT_EQ(MkvTitleTrackByNumber(d, 1)->blockType, 2u);
  EXPECT_EQ(MkvTitleTrackByNumber(d, 2)->blockType, 1u);
  EXPECT_EQ(MkvTitleTrackByNumber(d, 3)->codecKind, 54u);
  EXPECT_EQ(MkvTitleTrackByNumber(d, 4), nullptr) << "type 0x20 has no usable block type";
  EXPECT_EQ(MkvTitleTrackByNumber(d, 5), nullptr);
  uint32_t n = 0;
  EXPECT_EQ(MkvTitleTrackNumberByUid(d, 13, &n), 0);
  EXPECT_EQ(n, 3u);
  char id[32];
  ASSERT_EQ(MkvTrackGetCodecId(MkvTitleTrackByNumber(d, 3), id, sizeof id), 0);
  EXPECT_STREQ(id, "S_TEXT/SSA");
  // The dropped duplicate used up no number, so this entry becomes track 5.
  AddTrack(d, 2, 15, 0, "a_ac3");
  EXPECT_EQ(MkvTitleTrackByNumber(d, 5)->codecKind, 0u) << "CodecIDs compare case-sensitively";
}

TEST(Tracks, BlocksFindTheirTrackByTrackNumber) {
  // Fault 29: TrackNumbers 7, 3 and none: blocks of number 7 belong to the first entry.
  Doc doc;
  MkvDocument* d = doc.d;
  AddTrack(d, 1, 1, 7, "V_MPEG4/ISO/AVC");
  AddTrack(d, 2, 2, 3, "A_AAC");
  AddTrack(d, 17, 3, 0, "S_TEXT/UTF8");
  AddTrack(d, 2, 4, 7, "A_AC3");  // 7 is taken
  EXPECT_EQ(MkvTitleTrackByNumber(d, 7)->uid, 1u);
  EXPECT_EQ(MkvTitleTrackByNumber(d, 3)->uid, 2u);
  EXPECT_EQ(MkvTitleTrackByNumber(d, 1), nullptr);
  // Without a usable TrackNumber: the position, or the next number nobody uses.
  EXPECT_EQ(MkvTitleTrackByNumber(d, 4)->uid, 3u);
  EXPECT_EQ(MkvTitleTrackByNumber(d, 5)->uid, 4u);
  uint32_t type = 0;
  ASSERT_EQ(MkvTitleTrackTypeByNumber(d, 7, &type), 0);
  EXPECT_EQ(type, 2u);
}

TEST(Tracks, AudioDescriptionAndBuiltAudioSpecificConfig) {
  Doc doc;
  MkvDocument* d = doc.d;
  MkvTrackSetType(d, 0);
  MkvTrackSetType(d, 2);
  MkvTrackSetCodecId(d, "A_AAC");
  MkvTrackSetChannels(d, 2);
  MkvTrackSetSamplingFrequency(d, 24000.0);
  MkvTrackSetOutputSamplingFrequency(d, 48000.0);
  MkvTrackSetBitDepth(d, 16);
  ASSERT_EQ(MkvFinishTrackEntry(d), 0);
  MkvTrack* t = MkvTitleTrackOfType(d, 1, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->audio.formatTag, 0xFFu);
  EXPECT_EQ(t->audio.samplingRate, 24000u);
  EXPECT_EQ(t->audio.bitsPerSample, 16u);
  // An output rate twice the sampling rate means SBR. The plain AAC-LC configuration takes 2 bytes
  // and the explicit SBR extension 3 more.
  EXPECT_EQ(t->codecPrivate.size(), 5u) << "explicit SBR signalling";
  EXPECT_DOUBLE_EQ(t->timecodeScale, 1.0);
  // Converting an out-of-range double to an integer is undefined in C++, so the setter has to
  // clamp: negative rates to 0, 5e9 to the 32-bit maximum. A fraction is cut off.
  for (auto [hz, want] : std::vector<std::pair<double, uint32_t>>{
           {44100.0, 44100}, {22050.5, 22050}, {-5.0, 0}, {5e9, 0xFFFFFFFFu}}) {
    MkvTrackSetSamplingFrequency(d, hz);
    EXPECT_EQ(MkvTitleCurrentTrack(d)->samplingFrequency.value, want) << hz;
  }
}

TEST(Document, TimeUnitsSeekHeadAndTitleSelection) {
  Doc doc;
  MkvDocument* d = doc.d;
  EXPECT_EQ(MkvTitleTimeUnit(d), 10000u);
  // The unit is the scale divided by 100 in integers, so 150 ns gives 1.
  for (auto [scale, unit] :
       std::vector<std::pair<uint64_t, uint64_t>>{{500000, 5000}, {150, 1}, {1000000, 10000}}) {
    MkvTitleSetTimecodeScale(d, scale);
    EXPECT_EQ(MkvTitleTimeUnit(d), unit);
  }
  // The SeekHead list exists from the first Seek on; a missing list answers -2.
  uint32_t id = 0;
  EXPECT_EQ(d->current->seekHead, nullptr);
  EXPECT_EQ(MkvSeekListGet(d->current->seekHead, &id, 0), -2);
  EXPECT_EQ(MkvSeekListAdd(nullptr, MKV_ID_CUES, 1), -2);
  EXPECT_EQ(MkvSeekListDestroy(nullptr), -2);
  EXPECT_EQ(MkvSeekListCreate(nullptr), -2);
  MkvTitleBeginSeekEntry(d);
  ASSERT_NE(d->current->seekHead, nullptr);
  EXPECT_EQ(MkvSeekListGet(d->current->seekHead, &id, 0), 0) << "created empty";
  MkvTitleSetSeekId(d, 0x1549A966u);
  MkvTitleSetSeekPosition(d, 100);
  // This entry gets its position before its ID, the others the other way round, and both orders
  // must work. The list is sorted by position, so Tracks at 200 comes before Cues at 300 although
  // it was added later.
  MkvTitleBeginSeekEntry(d);
  MkvTitleSetSeekPosition(d, 300);
  MkvTitleSetSeekId(d, MKV_ID_CUES);
  MkvTitleBeginSeekEntry(d);
  MkvTitleSetSeekId(d, MKV_ID_TRACKS);
  MkvTitleSetSeekPosition(d, 200);
  EXPECT_EQ(MkvSeekListGet(d->current->seekHead, &id, 0), 200);
  EXPECT_EQ(id, MKV_ID_TRACKS);
  EXPECT_EQ(MkvSeekListGet(d->current->seekHead, &id, 1), 300);
  EXPECT_EQ(id, MKV_ID_CUES);
  EXPECT_EQ(MkvSeekListGet(d->current->seekHead, &id, 2), 0) << "Info entries are not kept";

  MkvDocumentAddSegment(d, 5000, 5012);
  MkvTitle* t0 = MkvDocumentGetTitle(d, 0);
  MkvTitle* t1 = MkvDocumentGetTitle(d, 1);
  // Both tables are filled before switching to t1 and back, to show that selecting a title never
  // brings back old cluster entries, not even its own.
  t0->clusterTable.assign(10, MkvClusterEntry{1, 1});
  t1->clusterTable.assign(10, MkvClusterEntry{1, 1});
  MkvDocumentSelectTitle(d, t1);
  MkvDocumentSelectTitle(d, t0);
  EXPECT_TRUE(t0->clusterTable.empty());
  EXPECT_TRUE(t1->clusterTable.empty());
  EXPECT_EQ(MkvDocumentCurrentTitle(d), t0);
  EXPECT_EQ(MkvDocumentSegmentPosition(d, 1), 5000u);
}

}  // namespace
