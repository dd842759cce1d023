// The parse driver and the element parsers over hand-made files: the lazy first pass, a full
// Segment's metadata, SeekHead rules, and hostile input (truncation at every byte, sizes past
// the parent or the file, unknown sizes, deep nesting, huge text sizes).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "matroska/reader/mkv_chapters.h"
#include "matroska/reader/mkv_ebml_read.h"
#include "matroska/reader/mkv_tags.h"
#include "reader_test_util.h"

using namespace mkvreadtest;

namespace {

// Builds small Matroska files in memory and checks what the parser makes of them. Helpers nest
// elements from the inside out, so a parent's size follows from its finished children, and
// OpenBytes hands the bytes to the reader. Where it gets false as second argument, the test
// creates the document and then the context itself, runs MkvParseFile and parses Segments on
// demand. The later tests feed damaged or oversized input and look at results, model contents or
// elapsed time.
constexpr uint32_t kTracks = 0x1654AE6B, kCues = 0x1C53BB6B, kTags = 0x1254C367;
constexpr uint32_t kChapters = 0x1043A770, kAttachments = 0x1941A469, kSeekHead = 0x114D9B74;
constexpr uint32_t kCluster = 0x1F43B675, kSegment = 0x18538067;

// SeekID holds the target's ID as raw bytes, while SeekPosition is an ordinary unsigned integer.
// The tests compare the recorded IDs, so the positions can be arbitrary small numbers.
Bytes Seek(uint32_t id, uint64_t position) {
  return El(0x4DBB, Cat({El(0x53AB, IdBytes(id)), UInt(0x53AC, position)}));
}

// The block starts with 0x81, track number 1 as a one-byte variable-length integer, then a 16-bit
// relative timecode of 0 and flags 0x80 for a key frame. The last three bytes are payload.
Bytes Cluster(uint64_t timecode) {
  // One SimpleBlock of track 1.
  return El(kCluster, Cat({UInt(0xE7, timecode), El(0xA3, Bytes{0x81, 0, 0, 0x80, 1, 2, 3})}));
}

// The time is in timecode ticks, and the cluster value is stored as given, so a test can use 0 and
// 1 as recognisable results of a lookup.
Bytes CuePoint(uint64_t time, uint64_t track, uint64_t cluster) {
  return El(0xBB, Cat({UInt(0xB3, time), El(0xB7, Cat({UInt(0xF7, track), UInt(0xF1, cluster)}))}));
}

Bytes Display(const std::string& text, const std::string& lang) {
  return El(0x80, Cat({Str(0x85, text), Str(0x437C, lang)}));
}

// An endNs of 0 leaves the end time out altogether, which makes the parser derive it. Displays or
// nested atoms go in through `more`, after the atom's own UID and times.
Bytes Atom(uint64_t uid, uint64_t startNs, uint64_t endNs, const Bytes& more = {}) {
  Bytes b = Cat({UInt(0x73C4, uid), UInt(0x91, startNs)});
  if (endNs) b = Cat({b, UInt(0x92, endNs)});
  return El(0xB6, Cat({b, more}));
}

// Nested SimpleTags follow the name and value inside the same parent; with the default argument
// nothing is added.
Bytes SimpleTag(const std::string& name, const std::string& value, const Bytes& nested = {}) {
  return El(0x67C8, Cat({Str(0x45A3, name), Str(0x4487, value), nested}));
}

Bytes Segment(const Bytes& children) {
  return El(kSegment, children);
}

// A Segment with every metadata family; Chapters come before Info, Cues after the Cluster.
Bytes FullSegmentChildren() {
  // The values are picked for edge cases: a PixelWidth that needs more than 16 bits, a channel
  // count padded to two bytes, and a ContentCompression with no children, which leaves its
  // algorithm to the default.
  const Bytes tracks = El(
      kTracks,
      Cat({TrackEntry(1, 0xA1, 1, "V_MPEG4/ISO/AVC",
                      Cat({El(0xE0, Cat({UInt(0xB0, 70000), UInt(0xBA, 240), UInt(0x54B0, 320),
                                         UInt(0x54BA, 240), UInt(0x9A, 1)})),
                           Str(0x536E, "Picture"), UInt(0x23E383, 40000000)})),
           TrackEntry(2, 0xA2, 2, "A_AAC",
                      Cat({El(0xE1, Cat({El(0x9F, Bytes{0x00, 0x06}), Float8(0xB5, 44100.0)})),
                           Str(0x22B59C, "ger"), El(0x63A2, Bytes{0x11, 0x90})})),
           TrackEntry(3, 0xA3, 17, "S_TEXT/UTF8",
                      Cat({Str(0x22B59C, "fre"), El(0x6D80, El(0x6240, El(0x5034, Bytes{})))}))}));
  // Atoms 11 and 12 have no end time, one with a following sibling and one without, so both ways
  // of completing a chapter are exercised. The second edition is flagged as ordered and has a gap
  // between its chapters.
  const Bytes chapters = El(
      kChapters,
      Cat({El(0x45B9, Cat({UInt(0x45BC, 1001), UInt(0x45DB, 1),
                           Atom(11, 0, 0,
                                Cat({Display("Opening", "eng"), Atom(111, 500000000, 1000000000)})),
                           Atom(12, 2000000000, 0, Display("Middle", "ger"))})),
           El(0x45B9, Cat({UInt(0x45BC, 1002), UInt(0x45DD, 1), Atom(21, 0, 10000000000ull),
                           Atom(22, 60000000000ull, 70000000000ull)}))}));
  // The target 0xA2 is the UID of the second track above, not its number. The nested SimpleTags
  // reach three levels, enough to tell a direct parent from the outermost tag.
  const Bytes tags = El(
      kTags, El(0x7373, Cat({El(0x63C0, Cat({UInt(0x68CA, 50), UInt(0x63C5, 0xA2)})),
                             SimpleTag("TITLE", "Hand made"),
                             SimpleTag("ARTIST", "Nobody",
                                       SimpleTag("SORT_WITH", "Body", SimpleTag("DEEP", "x")))})));
  const Bytes attachments = El(
      kAttachments, El(0x61A7, Cat({Str(0x466E, "notes.txt"), Str(0x4660, "text/plain"),
                                    Str(0x467E, "Some notes"), UInt(0x46AE, 77), UInt(0x4661, 1500),
                                    El(0x465C, Bytes{'h', 'e', 'l', 'l', 'o'})})));
  const Bytes info = Cat(
      {El(0x1549A966, Cat({UInt(0x2AD7B1, 500000), Float8(0x4489, 8000.0),
                           Str(0x4D80, "old libmatroska v0.8.1 build"), Str(0x5741, "hand"),
                           Str(0x7BA9, std::string(3000, 't')), El(0x73A4, Bytes(16, 0x42))}))});
  return Cat({tracks, chapters, tags, attachments, info, Cluster(0), Cluster(40)});
}

Bytes FullFile() {
  Bytes children = FullSegmentChildren();
  // The Cues after the Clusters, and a SeekHead at the front naming Tracks, Cues and Info.
  Bytes cues = El(kCues, Cat({CuePoint(0, 1, 0), CuePoint(40, 1, 1)}));
  // The positions 1, 2 and 3 do not point at the named elements; the entries serve to show which
  // IDs are kept and in what order.
  Bytes head = El(kSeekHead, Cat({Seek(kTracks, 1), Seek(kCues, 2), Seek(0x1549A966, 3)}));
  return Cat({EbmlHeader(), Segment(Cat({head, children, cues}))});
}

TEST(ParseFile, FirstPassOnlyRecordsTheSegments) {
  const Bytes one = Segment(Cat({Info(), El(kTracks, TrackEntry(1, 5, 2, "A_AC3"))}));
  // The same Segment twice makes the second position easy to compute: the first one plus the
  // Segment's whole size.
  const Bytes file = Cat({EbmlHeader(), one, one});
  auto o = OpenBytes(file, false);
  MkvDocumentCreate(&o->doc, nullptr);
  MkvParseContextCreate(&o->ctx, &o->stream, o->doc, nullptr, nullptr, nullptr);
  ASSERT_EQ(MkvParseFile(o->ctx), 0);
  ASSERT_EQ(MkvDocumentCountTitles(o->doc), 2u);
  EXPECT_EQ(MkvDocumentSegmentPosition(o->doc, 0), EbmlHeader().size());
  EXPECT_EQ(MkvDocumentSegmentPosition(o->doc, 1), EbmlHeader().size() + one.size());
  EXPECT_EQ(o->Title(0)->byPosition.size(), 0u) << "nothing inside a Segment is read yet";
  // Segment 1 is parsed without parsing Segment 0 first, so the Segments do not depend on each
  // other's order.
  ASSERT_EQ(MkvParseSegment(o->ctx, 1), 0);
  // The second argument is a block type, not a title index: 1 counts audio here, while later tests
  // use 2 for video and 3 for subtitles.
  EXPECT_EQ(MkvTitleTrackCount(o->doc, 1), 1u);
  // With two Segments the valid indices are 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(MkvParseSegment(o->ctx, 2), QUOR_ERR_GENERAL);
  EXPECT_EQ(MkvParseSegment(o->ctx, -1), QUOR_ERR_GENERAL);
}

TEST(ParseFile, FileThatDoesNotStartWithTheEbmlHeaderFails) {
  // The header is present but comes second, which shows that its place matters and not merely its
  // existence.
  auto o = OpenBytes(Cat({Segment(Info()), EbmlHeader()}));
  EXPECT_EQ(o->fileResult, QUOR_ERR_GENERAL);
}

TEST(ParseSegment, EveryMetadataFamilyFillsTheModel) {
  auto o = OpenBytes(FullFile());
  ASSERT_EQ(o->fileResult, 0);
  // The list has one entry per Segment, so this demands exactly one Segment and the result 0 for
  // it.
  ASSERT_EQ(o->segmentResults, std::vector<QuorError>{0});
  MkvDocument* d = o->doc;
  MkvTitle* t = o->Title(0);
  // Info.
  EXPECT_EQ(t->timecodeScale, 500000u);
  // The time unit is the TimecodeScale in steps of 100 ns: 500000 / 100 = 5000.
  EXPECT_EQ(MkvTitleTimeUnit(d), 5000u);
  EXPECT_EQ(t->duration, 8000.0);
  EXPECT_EQ(t->title.size(), 2000u) << "Title is read as ASCII: its first 2000 bytes";
  EXPECT_EQ(o->ctx->quirk, 1u);
  EXPECT_EQ(t->segmentUid[15], 0x42);
  // Tracks.
  MkvTrack* v = MkvTitleTrackByNumber(d, 1);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->blockType, 2u);
  EXPECT_EQ(v->codecKind, 6u);
  // 70000 - 65536 = 4464.
  EXPECT_EQ(v->pixelWidth.value, 4464u) << "70000 kept as its low 16 bits";
  EXPECT_EQ(v->displayWidth.value, 320u);
  EXPECT_EQ(v->interlaced.value, 1u);
  EXPECT_EQ(v->name, "Picture");
  EXPECT_EQ(v->defaultDuration, 40000000u);
  MkvTrack* a = MkvTitleTrackByNumber(d, 2);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->channels.value, 6u);
  EXPECT_EQ(a->samplingFrequency.value, 44100u);
  EXPECT_EQ(a->language, "ger");
  EXPECT_EQ(a->codecPrivate, (Bytes{0x11, 0x90}));
  MkvTrack* s = MkvTitleTrackByNumber(d, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->contentDecoding, 1u) << "an empty ContentCompression means zlib";
  // SeekHead: Tracks and Cues kept, Info dropped; newest first.
  ASSERT_NE(t->seekHead, nullptr);
  ASSERT_EQ(t->seekHead->size(), 2u);
  EXPECT_EQ((*t->seekHead)[0].id, kCues);
  EXPECT_EQ((*t->seekHead)[1].id, kTracks);
  // Cues located after the Clusters (the memory stream serves byte ranges), not parsed.
  EXPECT_NE(t->cuesPosition, 0u);
  EXPECT_EQ(t->seekIndex, nullptr);
  EXPECT_NE(t->firstClusterPosition, 0u);
  ASSERT_EQ(MkvParseCues(o->ctx, t->cuesPosition, t->cuesSize), 0);
  // Tick 45 lies between the cue points at 0 and 40. The lookup has to fall back to the earlier
  // point, returning its cluster value 1 and moving `when` to 40 ticks, or 200000.
  int64_t when = 45 * 5000;
  uint64_t cluster = 0;
  ASSERT_EQ(t->seekIndex->Lookup(t->seekIndex, &when, 1, &cluster, t->timecodeScale, 1.0, 0), 0);
  EXPECT_EQ(cluster, 1u);
  EXPECT_EQ(when, 40 * 5000);
  // Chapters: parsed before Info, completed with its Duration in its TimecodeScale.
  ASSERT_EQ(MkvChaptersEditionCount(d), 2u);
  EXPECT_EQ(MkvChaptersOrderedEditionCount(d), 1u);
  EXPECT_EQ(t->currentEdition, 0u) << "the default edition";
  MkvEdition* e = t->editions[0].get();
  ASSERT_EQ(e->chapterCount, 2u);
  // Atom 11 has no end of its own and takes the start of its next sibling, atom 12, unchanged.
  EXPECT_EQ(e->chapters[0]->timeEnd, 2000000000u);
  // The last chapter has no sibling to end at, so the title's Duration closes it: 8000 ticks of
  // 500000 ns are 4000000000 ns, less 1 gives 3999999999.
  EXPECT_EQ(e->chapters[1]->timeEnd, 8000ull * 500000 - 1);
  ASSERT_EQ(e->chapters[0]->children.size(), 1u);
  EXPECT_EQ(e->chapters[0]->children[0]->uid, 111u);
  EXPECT_EQ(e->chapters[0]->uid, 11u) << "the nested atom did not overwrite its parent";
  EXPECT_EQ(e->chapters[0]->displays[0].string, "Opening");
  // In the ordered edition the first chapter ends at 10 s and the second starts at 60 s in the
  // file. Playing them back to back moves the second by 10 - 60 = -50 s.
  EXPECT_EQ(t->editions[1]->chapters[1]->offset, -50000000000ll);
  // Tags.
  MkvTagSet* tags = t->tagSet.get();
  ASSERT_NE(tags, nullptr);
  ASSERT_EQ(tags->tags.size(), 1u);
  MkvTag* tag = tags->tags[0].get();
  EXPECT_EQ(tag->simpleTagCount, 2u);
  EXPECT_EQ(tag->targetLevel, 3u);
  ASSERT_EQ(tag->targets.size(), 1u);
  EXPECT_EQ(tag->targets[0].value, 2u) << "the TrackUID names track 2";
  MkvSimpleTag* artist = tag->simpleTags[1].get();
  ASSERT_EQ(artist->childCount, 1u);
  MkvSimpleTag* sortWith = artist->children[0].get();
  ASSERT_EQ(sortWith->childCount, 1u) << "a SimpleTag two levels down has its direct parent";
  EXPECT_NE(artist->fields[2].dataSize, 0u);
  // A tag field records where its data lies in the file instead of the text, so the value is read
  // back from the original bytes.
  const uint64_t p = artist->fields[2].dataPosition;
  EXPECT_EQ(std::string(o->bytes.begin() + p, o->bytes.begin() + p + 6), "Nobody");
  // Attachments.
  ASSERT_EQ(MkvTitleAttachmentCount(d), 1u);
  const MkvAttachment* att = MkvTitleGetAttachment(d, 0);
  EXPECT_EQ(att->fileName, "notes.txt");
  EXPECT_EQ(att->mimeType, "text/plain");
  EXPECT_EQ(att->uid, 77u);
  // 1500 becomes 15000000, a factor of 10000, and not the 5000 that this title's TimecodeScale
  // would give.
  EXPECT_EQ(att->startTime, 15000000u);
  EXPECT_EQ(att->dataSize, 5u);
  // The position counts from the start of the file, not from the Segment or the attachment.
  EXPECT_EQ(o->bytes[att->dataPosition], 'h');
}

TEST(ParseSegment, SecondSeekHeadStopsAtItsFirstClusterEntry) {
  // A Cluster entry in the first SeekHead does not stop the reading: the Tracks entry behind it is
  // still recorded. In the second SeekHead the same kind of entry ends the list, so Cues is kept
  // and Tags is lost.
  const Bytes head1 = El(kSeekHead, Cat({Seek(kCluster, 9), Seek(kTracks, 100)}));
  const Bytes head2 = El(kSeekHead, Cat({Seek(kCues, 200), Seek(kCluster, 9), Seek(kTags, 300)}));
  const Bytes file =
      Cat({EbmlHeader(), Segment(Cat({head1, head2, El(kTracks, TrackEntry(1, 1, 2, "A_AC3"))}))});
  auto o = OpenBytes(file);
  ASSERT_EQ(o->segmentResults, std::vector<QuorError>{0});
  MkvTitle* t = o->Title(0);
  std::vector<uint32_t> ids;
  ASSERT_NE(t->seekHead, nullptr);
  for (const MkvSeekEntry& e : *t->seekHead) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{kCues, kTracks})) << "the Tags entry is not read";
  EXPECT_EQ(MkvTitleTrackCount(o->doc, 1), 1u) << "the Segment walk goes on after the SeekHead";
}

// Most failures come from a payload length the element type cannot have: 9 bytes for an unsigned
// integer, whose limit is 8, 3 bytes for a float, or 15 bytes for a 16-byte UID. Each parser's
// error has to surface as the code of its own family.
TEST(ParseSegment, FamilyFailuresAreNamed) {
  struct Case {
    Bytes child;
    QuorError rc;
  } cases[] = {
      {El(kChapters, El(0x45B9, El(0xB6, El(0x6E67, Bytes(15, 1))))), QUOR_ERR_MKV_CHAPTERS},
      {El(0x1549A966, El(0x2AD7B1, Bytes(9, 1))), QUOR_ERR_MKV_INFO},
      // A Duration outside the float range counts as unknown: the Segment reads on.
      {El(0x1549A966, El(0x4489, Bytes{0x3A, 0x83, 0x12, 0x6F})), 0},
      {El(kTracks, El(0xAE, El(0x536E, Bytes{}) /* fine */)), 0},
      {El(kTracks, El(0xAE, El(0xE1, El(0xB5, Bytes(3, 0))))), QUOR_ERR_MKV_TRACKS},
      {El(kTags, El(0x7373, El(0x63C0, El(0x68CA, Bytes(9, 1))))), QUOR_ERR_MKV_TAGS},
      {El(kAttachments, El(0x61A7, El(0x46AE, Bytes(9, 1)))), QUOR_ERR_MKV_ATTACHMENTS},
      {El(kSeekHead, El(0x4DBB, El(0x53AC, Bytes(9, 1)))), QUOR_ERR_MKV_SEEKHEAD},
  };
  // Every case gets a file of its own, so one failing family cannot hide the result of another.
  for (const Case& c : cases) {
    auto o = OpenBytes(Cat({EbmlHeader(), Segment(c.child)}));
    ASSERT_EQ(o->segmentResults.size(), 1u);
    EXPECT_EQ(o->segmentResults[0], c.rc);
  }
  // The AdvancedIndex of a document that does not want it: the walk ends with -2.
  const Bytes ai = El(0x2AD1D3, El(0x30A1D9, UInt(0x4A10, 5)));
  auto o = OpenBytes(Cat({EbmlHeader(), Segment(ai)}));
  MkvTitle* t = o->Title(0);
  // The Segment walk notes where the index lies; the explicit calls below use that position and
  // size, and the same pair serves for both attempts.
  ASSERT_NE(t->advancedIndexSize, 0u);
  MkvDocumentSetAdvancedIndexWanted(o->doc, 0);
  EXPECT_EQ(MkvParseAdvancedIndex(o->ctx, t->advancedIndexPosition, t->advancedIndexSize), -2);
  MkvDocumentSetAdvancedIndexWanted(o->doc, 1);
  EXPECT_EQ(MkvParseAdvancedIndex(o->ctx, t->advancedIndexPosition, t->advancedIndexSize), 0);
  EXPECT_EQ(MkvDocumentHasSeekIndex(o->doc), 1u);
}

TEST(ParseSegment, MetadataFromBothSegmentsOfAnAppendedFile) {
  const Bytes a = Segment(Cat({El(0x1549A966, El(0x73A4, Bytes(16, 0xAA))),
                               El(kTracks, TrackEntry(1, 1, 1, "V_MPEG4/ISO/AVC"))}));
  const Bytes b = Segment(
      Cat({El(0x1549A966, El(0x73A4, Bytes(16, 0xBB))),
           El(kTracks, Cat({TrackEntry(1, 2, 2, "A_AC3"), TrackEntry(2, 3, 17, "S_TEXT/UTF8")}))}));
  // An appended file repeats the EBML header between the Segments, so the top-level walk has to
  // step over it to find the second title.
  const Bytes file = Cat({EbmlHeader(), a, EbmlHeader(), b});
  auto o = OpenBytes(file);
  ASSERT_EQ(MkvDocumentCountTitles(o->doc), 2u);
  EXPECT_EQ(o->segmentResults, (std::vector<QuorError>{0, 0}));
  // Called for its side effect: it makes title 1 current, and the track counts below refer to the
  // current title.
  o->Title(1);
  EXPECT_EQ(MkvTitleTrackCount(o->doc, 1), 1u);
  EXPECT_EQ(MkvTitleTrackCount(o->doc, 3), 1u);
  uint8_t uid[16] = {};
  // The UID is read from the stream by Segment index without going through the document. Asking
  // for 1 before 0 shows that the calls need no particular order.
  ASSERT_EQ(MkvReadSegmentUid(o->stream, 1, sizeof uid, uid), 0);
  EXPECT_EQ(uid[0], 0xBB);
  ASSERT_EQ(MkvReadSegmentUid(o->stream, 0, sizeof uid, uid), 0);
  EXPECT_EQ(uid[0], 0xAA);
  auto none = OpenBytes(Cat({EbmlHeader(), Segment(Info())}));
  EXPECT_EQ(MkvReadSegmentUid(none->stream, 0, sizeof uid, uid), -1);
}

TEST(ParseSegment, BlocksFindTracksByTrackNumberAndProgressiveIsNotInterlaced) {
  // The numbers 9, 4 and 6 differ from both the UIDs and the places in the list, so a lookup by
  // either of those would return a wrong track. FlagInterlaced 2 means progressive, which is why a
  // plain test for non-zero would not do.
  const Bytes video = TrackEntry(9, 1, 1, "V_MPEG4/ISO/AVC", El(0xE0, UInt(0x9A, 2)));
  const Bytes audio = TrackEntry(4, 2, 2, "A_AC3");
  const Bytes interlaced = TrackEntry(6, 3, 1, "V_MPEG4/ISO/AVC", El(0xE0, UInt(0x9A, 1)));
  auto o = OpenBytes(Cat({EbmlHeader(), Segment(El(kTracks, Cat({video, audio, interlaced})))}));
  ASSERT_EQ(o->segmentResults, std::vector<QuorError>{0});
  ASSERT_NE(MkvTitleTrackByNumber(o->doc, 9), nullptr);
  EXPECT_EQ(MkvTitleTrackByNumber(o->doc, 9)->uid, 1u);
  EXPECT_EQ(MkvTitleTrackByNumber(o->doc, 4)->uid, 2u);
  EXPECT_EQ(MkvTitleTrackByNumber(o->doc, 1), nullptr) << "no track sits at position 1 by number";
  EXPECT_EQ(MkvTitleTrackByNumber(o->doc, 9)->interlaced.value, 0u) << "FlagInterlaced 2";
  EXPECT_EQ(MkvTitleTrackByNumber(o->doc, 6)->interlaced.value, 1u);
}

// The two vectors grow together: entry i of `replaceable` belongs to the ID at entry i of `ids`.
struct CallbackLog {
  std::vector<uint32_t> ids;
  std::vector<bool> replaceable;
  uint64_t replacement = 0;
};

// `repl` is null when the caller accepts no replacement, so it is tested before the write.
// Returning 0 lets the parse continue.
QuorError LogCallback(void* context, uint32_t id, uint64_t, uint64_t, uint64_t, uint64_t* repl) {
  auto* log = static_cast<CallbackLog*>(context);
  log->ids.push_back(id);
  log->replaceable.push_back(repl != nullptr);
  if (repl) *repl = log->replacement;
  return 0;
}

TEST(ParseSegment, ClusterCallbackOncePerSegmentWalkAndBeforeEachTrackEntry) {
  const Bytes file = Cat(
      {EbmlHeader(),
       Segment(Cat({El(kTracks,
                       Cat({TrackEntry(1, 1, 1, "V_MPEG4/ISO/AVC"), TrackEntry(2, 2, 2, "A_AC3")})),
                    Cluster(0), Cluster(40), Cluster(80), El(kCues, CuePoint(0, 1, 0))}))});
  for (uint32_t byteRanges : {1u, 0u}) {
    auto o = OpenBytes(file, false);
    CallbackLog log;
    MkvDocumentCreate(&o->doc, nullptr);
    MkvParseContextCreate(&o->ctx, &o->stream, o->doc, LogCallback, &log, nullptr);
    ASSERT_EQ(MkvParseFile(o->ctx), 0);
    // Set between the two parse calls, so that it governs the Segment walk and leaves the
    // top-level pass as it was.
    o->ctx->continuePastClusters = byteRanges;  // what a stream without byte ranges answers
    ASSERT_EQ(MkvParseSegment(o->ctx, 0), 0);
    // Two TrackEntries and three Clusters give three calls, not five: the Cluster is reported at
    // the first one and not again, with or without byte ranges.
    EXPECT_EQ(log.ids, (std::vector<uint32_t>{0xAE, 0xAE, kCluster})) << byteRanges;
    EXPECT_EQ(log.replaceable, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(MkvTitleCuesSize(o->doc) != 0, byteRanges == 1)
        << "without byte ranges the walk ends at the first Cluster";
    EXPECT_EQ(o->ctx->walkContinue, 1u) << "set again after the Segment parse";
  }
}

// ---- hostile input --------------------------------------------------------------------------

// Parses within a time bound (a hang fails instead of stalling the suite).
void ParseBounded(const Bytes& bytes, const std::string& what) {
  const auto start = std::chrono::steady_clock::now();
  // The parse results are left unchecked, since an error code is an acceptable answer to such
  // input; the elapsed time is what counts.
  auto o = OpenBytes(bytes);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(s, 5.0) << what;
}

TEST(HostileInput, TruncationAtEveryByte) {
  const Bytes full = FullFile();
  // The range starts with an empty file and ends one byte short of the full one.
  for (size_t n = 0; n < full.size(); ++n) {
    auto o = OpenBytes(Bytes(full.begin(), full.begin() + n));
    // A Segment header takes at most 12 bytes, 4 of ID and 8 of size. Once the prefix is longer
    // than that, the title has to be registered even though its contents are cut off; shorter
    // prefixes merely have to return.
    if (n > EbmlHeader().size() + 12) {
      EXPECT_EQ(MkvDocumentCountTitles(o->doc), 1u) << n;
    }
  }
}

TEST(HostileInput, SizesPastTheParentOrTheFileAreCutToIt) {
  // Fault 28: a parent that claims more than the file holds ends its walk at the end of data.
  const Bytes tracks = El(kTracks, TrackEntry(1, 1, 2, "A_AC3"));
  // The Segment claims 2^40 bytes but holds a single Tracks element, which must still be read in
  // full and without an error.
  const Bytes bigSegment = ElSized(kSegment, 1ull << 40, tracks);
  auto o = OpenBytes(Cat({EbmlHeader(), bigSegment}));
  EXPECT_EQ(o->segmentResults, std::vector<QuorError>{0});
  EXPECT_EQ(MkvTitleTrackCount(o->doc, 1), 1u);

  // A child (CodecPrivate) claiming more than its TrackEntry, and a TrackEntry of unknown size
  // (all ones) followed by a second one.
  const Bytes entry = El(
      0xAE, Cat({UInt(0x83, 2), Str(0x86, "A_AC3"), ElSized(0x63A2, 1ull << 50, Bytes{1, 2, 3})}));
  // 56 one bits fill an 8-byte size field completely, the EBML pattern for an unknown size; the
  // last argument fixes the field at 8 bytes so that the pattern comes out.
  const Bytes unknown =
      ElSized(0xAE, 0xFFFFFFFFFFFFFFull, Cat({UInt(0x83, 1), Str(0x86, "V_MS/VFW/FOURCC")}), 8);
  auto p = OpenBytes(Cat({EbmlHeader(), Segment(El(kTracks, Cat({entry, unknown})))}));
  ASSERT_EQ(p->segmentResults.size(), 1u);
  // Neither entry carries a TrackNumber, yet a lookup for number 1 has to find a track.
  MkvTrack* t = MkvTitleTrackByNumber(p->doc, 1);
  ASSERT_NE(t, nullptr);
  EXPECT_LE(t->codecPrivate.size(), 3u) << "a payload is never larger than its parent";
  EXPECT_EQ(MkvTitleTrackCount(p->doc, 2), 1u);
}

TEST(HostileInput, HugeTextSizesAllocateOnlyWhatTheFileHolds) {
  // Both sizes claim 2^48 - 1 bytes with 10 bytes behind them. An allocation made from the claimed
  // size would fail or run past the time bound, and the two IDs cover an ASCII and a UTF-8 string.
  for (uint32_t id : {0x7BA9u /* Title, ASCII */, 0x4D80u}) {
    const Bytes info = El(0x1549A966, ElSized(id, 0x00FFFFFFFFFFFFull, Bytes(10, 'a')));
    ParseBounded(Cat({EbmlHeader(), Segment(info)}), "text");
  }
  const Bytes mime = El(kAttachments, El(0x61A7, ElSized(0x4660, 1ull << 45, Bytes(10, 'm'))));
  ParseBounded(Cat({EbmlHeader(), Segment(mime)}), "mime type");
}

TEST(HostileInput, DeepNestingEndsWithoutExhaustingTheStack) {
  Bytes atom = Atom(1, 0, 0);
  Bytes simple = SimpleTag("N", "v");
  // Each round wraps the previous result once more, giving 3000 further levels of atoms and
  // SimpleTags. A parser that recursed without a limit would use stack for every level.
  for (int i = 0; i < 3000; ++i) {
    atom = El(0xB6, Cat({UInt(0x73C4, i), atom}));
    simple = El(0x67C8, Cat({Str(0x45A3, "n"), simple}));
  }
  const Bytes file =
      Cat({EbmlHeader(),
           Segment(Cat({El(kChapters, El(0x45B9, atom)), El(kTags, El(0x7373, simple))}))});
  auto o = OpenBytes(file);
  ASSERT_EQ(o->segmentResults.size(), 1u);
  // The edition has to survive whatever happens to the deep levels; the Segment's result code is
  // left open.
  EXPECT_EQ(MkvChaptersEditionCount(o->doc), 1u);
}

TEST(HostileInput, GarbageAtTheTopLevelIsScannedForACluster) {
  Bytes garbage = El(0x4321, Bytes(20, 0x11));
  // The Cluster stands outside the Segment, behind an element with an unknown ID, so it can be
  // found only by going on past that element.
  const Bytes file = Cat({EbmlHeader(), Segment(Info()), garbage, Cluster(7)});
  auto o = OpenBytes(file, false);
  MkvDocumentCreate(&o->doc, nullptr);
  MkvParseContextCreate(&o->ctx, &o->stream, o->doc, nullptr, nullptr, nullptr);
  ASSERT_EQ(MkvParseFile(o->ctx), 0);
  EXPECT_EQ(MkvParseContextClusterSeen(o->ctx), 1u);
  // The Cluster is the last thing in the file, so its start is the file size less its own size.
  EXPECT_EQ(MkvTitleFirstClusterPosition(o->doc), file.size() - Cluster(7).size());
  // Many unknown elements and a file that ends inside the scan end the parse with 0.
  Bytes many = Cat({EbmlHeader(), Segment(Info())});
  for (int i = 0; i < 5000; ++i) {
    const Bytes unknown = El(0x4321, Bytes{1});
    many.insert(many.end(), unknown.begin(), unknown.end());
  }
  ParseBounded(many, "many unknown top-level elements");
  // The unknown element is the end of the file here, so the search finds no Cluster; that counts
  // as a normal end and not as an error.
  auto end = OpenBytes(Cat({EbmlHeader(), Segment(Info()), El(0x4321, Bytes(3, 0x22))}));
  EXPECT_EQ(end->fileResult, 0);
}

TEST(HostileInput, ManyTinyElementsStayLinear) {
  Bytes entries, points, tags;
  // Appending in place keeps the set-up linear, whereas rebuilding the growing buffer with Cat in
  // each round would copy it 20000 times.
  auto append = [](Bytes* to, const Bytes& b) { to->insert(to->end(), b.begin(), b.end()); };
  for (int i = 0; i < 20000; ++i) {
    // i + 1 keeps the UIDs distinct and above zero.
    append(&entries, El(0xAE, UInt(0x73C5, i + 1)));
    append(&points, El(0xBB, UInt(0xB3, i)));
    append(&tags, El(0x67C8, Bytes{}));
  }
  // Three element families with 20000 children each share one Segment, so quadratic work in any of
  // their parsers would show up against the time bound.
  ParseBounded(
      Cat({EbmlHeader(),
           Segment(Cat({El(kTracks, entries), El(kTags, El(0x7373, tags)), El(kCues, points)}))}),
      "many elements");
  auto o = OpenBytes(Cat({EbmlHeader(), Segment(El(kTracks, entries))}));
  EXPECT_EQ(MkvTitleTrackCount(o->doc, 0), MKV_MAX_TRACKS_PER_TITLE) << "later entries dropped";
}

}  // namespace
