// The element tree: creation, schema-checked inserts, lookups, sizing and writing.
#include <cmath>

#include "ebml_test_util.h"
#include "tests/support/fixtures.h"

namespace {

using ebmltest::Children;
using ebmltest::Element;
using ebmltest::Hex;
using ebmltest::HostStream;
using ebmltest::Ids;
using ebmltest::ReadElement;
using ebmltest::ReadUInt;
using ebmltest::Schema;

// Builds element trees in memory and checks lookups, computed sizes and written bytes against
// values worked out by hand. The fixture shares one schema and one titles record among the
// helpers; SetUp must initialise that record before a helper uses it, and TearDown releases it. A
// node belongs to the test until an insert succeeds, after which freeing the root frees it too, so
// tests free the roots and whatever was refused, displaced or detached. The sink tests at the end
// use no tree: they send one sequence of writes to two kinds of stream and compare the results
// with separately assembled bytes.
class Tree : public ::testing::Test {
 protected:
  void SetUp() override { MkvTreeTitlesInit(&titles_, s_.schema(), s_.iter(), nullptr); }
  void TearDown() override { MkvTreeTitlesRelease(&titles_); }

  // Writes a node on a fresh stream and returns the bytes.
  std::vector<uint8_t> Write(EbmlNode* node, QuorError want = 0) {
    // A new stream for each call means the returned bytes hold this node alone, so tests can use
    // offsets from 0.
    HostStream out;
    uint64_t count = 0;
    EXPECT_EQ(EbmlNodeWrite(&titles_, node, s_.schema(), s_.iter(), out.get(), &count, nullptr),
              want);
    // The count is compared with the stream just for a successful write; after an expected failure
    // the stream may hold part of the element.
    if (want == 0) {
      EXPECT_EQ(count, out.bytes().size());
    }
    return out.bytes();
  }
  uint64_t Size(EbmlNode* node) {
    uint64_t total = 0;
    EXPECT_EQ(EbmlNodeComputeSize(&titles_, node, s_.schema(), s_.iter(), &total, nullptr), 0);
    return total;
  }
  QuorError Insert(EbmlNode* parent, EbmlNode* child) {
    return EbmlNodeInsert(parent, child, s_.schema(), s_.iter(), nullptr);
  }
  EbmlNode* Child(EbmlNode* parent, uint64_t id, uint32_t index = 0) {
    // The index counts from 0 among children with the same id, and null means there is no such
    // child.
    return EbmlNodeFindChild(parent, id, index, s_.schema(), s_.iter(), nullptr);
  }

  Schema s_;
  MkvTreeTitles titles_;
};

TEST_F(Tree, CreatesNodesFromTheSchema) {
  EbmlNode* duration = s_.Node(0x4489);
  ASSERT_NE(duration, nullptr);
  EXPECT_EQ(duration->kind, EBML_NODE_VALUE);
  EXPECT_EQ(duration->value->type, EBML_VALUE_FLOAT);
  EbmlNode* ebml = s_.Node(0x1A45DFA3);
  ASSERT_NE(ebml, nullptr);
  EXPECT_EQ(ebml->kind, EBML_NODE_CONTAINER);
  // An id the schema doesn't know gives no node, and neither does a missing schema or iterator, so
  // callers have to check for null.
  EXPECT_EQ(s_.Node(0x123456), nullptr);
  EXPECT_EQ(EbmlNodeCreate(0x4489, nullptr, s_.iter(), nullptr), nullptr);
  EXPECT_EQ(EbmlNodeCreate(0x4489, s_.schema(), nullptr, nullptr), nullptr);
  s_.Free(duration);
  s_.Free(ebml);
}

TEST_F(Tree, InsertsFollowParentageAndCardinality) {
  EbmlNode* info = s_.Node(0x1549A966);
  EbmlNode* seekId = s_.Bytes(0x53AB, {0x15, 0x49, 0xA9, 0x66});
  // The schema doesn't allow a SeekID under Info. The refusal leaves the parent untouched and the
  // child with the caller, which is why it is freed separately below.
  EXPECT_EQ(Insert(info, seekId), -2);
  EXPECT_EQ(info->content, 0u);
  s_.Free(seekId);
  EXPECT_EQ(Insert(info, s_.UInt(0x2AD7B1, 1000000)), 0);
  EXPECT_EQ(info->content, 1u);

  EbmlNode* first = s_.Text(0x7BA9, "one");
  EbmlNode* second = s_.Text(0x7BA9, "two");
  EXPECT_EQ(Insert(info, first), 0);
  EbmlNode* displaced = nullptr;
  // Info holds one Title, so a second one replaces the first instead of joining it. The old node
  // comes back through displaced and is no longer in the tree; without the separate free below it
  // would leak.
  EXPECT_EQ(EbmlNodeInsertEx(info, second, &displaced, s_.schema(), s_.iter(), nullptr), 0);
  EXPECT_EQ(displaced, first);
  EXPECT_EQ(Child(info, 0x7BA9), second);
  s_.Free(first);

  EbmlNode* tracks = s_.Node(0x1654AE6B);
  EbmlNode* t1 = s_.Node(0xAE);
  EbmlNode* t2 = s_.Node(0xAE);
  EXPECT_EQ(Insert(tracks, t1), 0);
  EXPECT_EQ(Insert(tracks, t2), 0);
  uint32_t entries = 0;
  // TrackEntry may repeat, so its nodes are grouped under a collection and the list of Tracks has
  // one entry, not two. EbmlNodeFind returns that collection, while EbmlNodeFindChild looks inside
  // it and returns a member by index.
  QuorListCount(tracks->children, &entries);
  EXPECT_EQ(entries, 1u) << "one collection holds both";
  EbmlNode* coll = EbmlNodeFind(tracks, 0xAE, 0, s_.schema(), s_.iter(), nullptr);
  ASSERT_NE(coll, nullptr);
  EXPECT_EQ(coll->kind, EBML_NODE_COLLECTION);
  EXPECT_EQ(Child(tracks, 0xAE, 0), t1);
  EXPECT_EQ(Child(tracks, 0xAE, 1), t2);
  EXPECT_EQ(Child(tracks, 0xAE, 2), nullptr);
  EXPECT_EQ(Child(tracks, 0x1549A966), nullptr) << "not a child of Tracks";
  // The argument 1 detaches the node it finds. The remaining entry moves down from index 1 to 0,
  // and t1 must then be freed apart from tracks.
  EXPECT_EQ(EbmlNodeFindChildEx(tracks, 0xAE, 0, 1, s_.schema(), s_.iter(), nullptr), t1);
  EXPECT_EQ(Child(tracks, 0xAE, 0), t2);
  s_.Free(t1);
  s_.Free(tracks);
  s_.Free(info);
}

TEST_F(Tree, ValuesAreCopiedIn) {
  EbmlNode* lang = s_.Node(0x22B59C);
  ASSERT_EQ(lang->value->type, EBML_VALUE_UTF8);
  char text[] = "eng";
  const char* p = text;
  // For a text node the insert takes the address of a char pointer, not the text itself.
  ASSERT_EQ(EbmlNodeInsert(lang, &p, s_.schema(), s_.iter(), nullptr), 0);
  // Changing the source after the insert shows that the node keeps its own copy rather than the
  // caller's pointer.
  text[0] = 'x';
  // The stored length includes the terminating zero: three letters and one more byte make 4.
  EXPECT_EQ(lang->value->length, 4u);
  EXPECT_EQ(std::memcmp(lang->value->data, "eng", 4), 0);
  EbmlNode* priv = s_.Node(0x63A2);
  EbmlBinaryItem empty{text, 0};
  // An empty binary item and a null one are told apart: -10 for zero length, -2 for no item at
  // all.
  EXPECT_EQ(EbmlNodeInsert(priv, &empty, s_.schema(), s_.iter(), nullptr), -10);
  EXPECT_EQ(EbmlNodeInsert(priv, nullptr, s_.schema(), s_.iter(), nullptr), -2);
  EbmlNode* docType = s_.Node(0x4282);  // string ranges are not kept: UTF-8 text
  EXPECT_EQ(docType->value->type, EBML_VALUE_UTF8);
  s_.Free(lang);
  s_.Free(priv);
  s_.Free(docType);
}

TEST_F(Tree, EbmlHeaderIsWrittenInSchemaOrderWithDefaults) {
  // The children are given out of order and four are left out. The output must follow the schema
  // and fill in 42F2, 42F3, 4287 and 4285 with their defaults 4, 8, 1 and 1.
  EbmlNode* ebml = s_.Add(s_.Node(0x1A45DFA3),
                          {s_.Text(0x4282, "matroska"), s_.UInt(0x42F7, 1), s_.UInt(0x4286, 1)});
  // The id takes 4 bytes and the size field 1. The body is six integer elements of 4 bytes each
  // plus 11 for the DocType (2 of id, 1 of size, 8 letters), together 35.
  EXPECT_EQ(Size(ebml), 5u + 35u);
  const std::vector<uint8_t> b = Write(ebml);
  // Size ran before Write, so the size field has its shortest form: 35 is 0x23, and with the
  // marker bit 0x80 it becomes A3.
  EXPECT_EQ(Hex(b),
            "1A 45 DF A3 A3 42 86 81 01 42 F2 81 04 42 F3 81 08 42 82 88 6D 61 74 72 6F 73 6B "
            "61 42 87 81 01 42 85 81 01 42 F7 81 01");
  s_.Free(ebml);
}

TEST_F(Tree, TrackEntryGetsItsDefaultsInPlace) {
  EbmlNode* entry =
      s_.Add(s_.Node(0xAE), {s_.Text(0x86, "S_TEXT/UTF8"), s_.UInt(0xD7, 1), s_.UInt(0x73C5, 5),
                             s_.UInt(0x83, 17), s_.Text(0x22B59C, "eng")});
  const std::vector<uint8_t> b = Write(entry);
  Element e;
  ASSERT_TRUE(ReadElement(b, 0, &e));
  EXPECT_EQ(e.sizeWidth, 8u) << "an unsized container gets an 8-byte size field";
  const std::vector<Element> kids = Children(b, e.data, e.end());
  // Five of these ids were set above; the other seven are defaults, placed among them where the
  // schema puts them rather than added at the end. The indexes used below are positions in this
  // list.
  const std::vector<uint64_t> want = {0xD7, 0x73C5, 0x83,     0xB9,     0x88, 0x55AA,
                                      0x9C, 0x6DE7, 0x23314F, 0x22B59C, 0x86, 0xAA};
  EXPECT_EQ(Ids(kids), want);
  EXPECT_EQ(ReadUInt(b, kids[3]), 1u);  // FlagEnabled
  EXPECT_EQ(ReadUInt(b, kids[4]), 1u);  // FlagDefault
  EXPECT_EQ(ReadUInt(b, kids[5]), 0u);  // FlagForced: the Matroska default
  EXPECT_EQ(ReadUInt(b, kids[6]), 1u);  // FlagLacing
  EXPECT_EQ(ReadUInt(b, kids[7]), 0u);  // MinCache
  EXPECT_EQ(kids[8].size, 4u);          // TrackTimecodeScale as a 4-byte float
  // The float is read as raw bits: 0x3F800000 is 1.0 in single precision.
  EXPECT_EQ(ReadUInt(b, kids[8]), 0x3F800000u);
  EXPECT_EQ(ReadUInt(b, kids[11]), 1u);  // CodecDecodeAll
  s_.Free(entry);
}

TEST_F(Tree, SizeFieldWidths) {
  // Never computed: 8 bytes.
  EbmlNode* info = s_.Add(s_.Node(0x1549A966), {s_.UInt(0x2AD7B1, 1000000)});
  std::vector<uint8_t> b = Write(info);
  // Skips the 4 id bytes and shows the 8 of the size field. The body is 7 bytes: a 3-byte id, 1
  // byte of size and 3 bytes for 1000000.
  EXPECT_EQ(Hex(b, 4, 8), "01 00 00 00 00 00 00 07");
  // Computed body of 5 bytes: 85.
  EbmlNode* seek = s_.Add(s_.Node(0x4DBB), {s_.UInt(0x53AC, 3)});
  EXPECT_EQ(Size(seek), 2u + 1u + 4u);
  b = Write(seek);
  // The body is 53 AC 81 03, 4 bytes, so the size field is 0x80 | 4 = 84.
  EXPECT_EQ(Hex(b), "4D BB 84 53 AC 81 03");
  EbmlNode* seek5 = s_.Add(s_.Node(0x4DBB), {s_.UInt(0x53AC, 0x10000)});
  Size(seek5);
  b = Write(seek5);
  // 0x10000 needs 3 payload bytes, so the body grows to 2 + 1 + 3 = 6 and the size field reads 86.
  EXPECT_EQ(Hex(b, 0, 3), "4D BB 86");
  // A CuePoint without a computed size: 2 bytes, so a body above 16382 bytes fails.
  EbmlNode* cue = s_.Add(s_.Node(0xBB), {s_.UInt(0xB3, 7)});
  b = Write(cue);
  // 40 03 is the number 3 in a two-byte size field, although one byte would hold it.
  EXPECT_EQ(Hex(b), "BB 40 03 B3 81 07");
  // Each entry has 3 bytes for F7 and 4 for F1, besides its own id and size field. With a size
  // field of two bytes or more that makes at least 10 per entry, so 1700 of them pass 16382.
  for (int i = 0; i < 1700; ++i) {
    EbmlNode* tp = s_.Add(s_.Node(0xB7), {s_.UInt(0xF7, 1), s_.UInt(0xF1, 0x1000)});
    ASSERT_EQ(Insert(cue, tp), 0);
  }
  Write(cue, QUOR_ERR_OUT_OF_RANGE);
  s_.Free(info);
  s_.Free(seek);
  s_.Free(seek5);
  s_.Free(cue);
}

TEST_F(Tree, ChildrenAreWrittenInSchemaOrder) {
  EbmlNode* info = s_.Add(s_.Node(0x1549A966),
                          {s_.Text(0x7BA9, "t"), s_.UInt(0x2AD7B1, 1000), s_.Float(0x4489, 2.0f)});
  const std::vector<uint8_t> b = Write(info);
  Element e;
  ASSERT_TRUE(ReadElement(b, 0, &e));
  // The Title was given first but comes out last, so the order of inserting has no effect on the
  // file.
  EXPECT_EQ(Ids(Children(b, e.data, e.end())), (std::vector<uint64_t>{0x2AD7B1, 0x4489, 0x7BA9}));
  s_.Free(info);
}

TEST_F(Tree, MissingMandatoryChildFails) {
  // EBMLVersion has a default; a Seek needs nothing. A CRC32 container is empty but fine.
  EbmlNode* ebml = s_.Node(0x1A45DFA3);
  // The 24 bytes are the six defaulted integers at 4 bytes each. The DocType adds nothing here,
  // unlike in the header test above, where it took 11.
  EXPECT_EQ(Size(ebml), 5u + 24u);
  s_.Free(ebml);
  // A Cluster cannot be written without its Timecode.
  EbmlNode* cluster = s_.Node(0x1F43B675);
  // The schema has no default to put in for the Timecode, so the write fails with -1 instead of
  // leaving the element out.
  Write(cluster, -1);
  s_.Free(cluster);
}

TEST_F(Tree, AdvancedIndexPointsAreThinned) {
  // The points are numbered from 1, so the written values show directly which were kept. The steps
  // are 2, 2, 12 and 10. The first point is kept in each case, but the last just when a step lands
  // on it: 25 is written, 100 is not.
  struct Case {
    int points;
    std::vector<uint64_t> written;
  } cases[] = {
      {5, {1, 3, 5}},
      {9, {1, 3, 5, 7, 9}},
      {25, {1, 13, 25}},
      {100, {1, 11, 21, 31, 41, 51, 61, 71, 81, 91}},
  };
  for (const Case& c : cases) {
    EbmlNode* index = s_.Node(0x2AD1D3);
    for (int i = 1; i <= c.points; ++i) {
      ASSERT_EQ(Insert(index, s_.Add(s_.Node(0x30A1D9), {s_.UInt(0x4A10, i)})), 0);
    }
    const std::vector<uint8_t> b = Write(index);
    Element e;
    ASSERT_TRUE(ReadElement(b, 0, &e));
    std::vector<uint64_t> times;
    for (const Element& p : Children(b, e.data, e.end())) {
      const std::vector<Element> fields = Children(b, p.data, p.end());
      // Each point must hold its 4A10 value and nothing else, or the first field could not be read
      // as its number.
      ASSERT_EQ(fields.size(), 1u);
      times.push_back(ReadUInt(b, fields[0]));
    }
    EXPECT_EQ(times, c.written) << c.points << " points";
    s_.Free(index);
  }
}

TEST_F(Tree, SeekIdMustNameAnIndexedElement) {
  // The payload of a SeekID is the raw id of its target. 2AD1D3 is accepted and takes 2 + 1 + 3 =
  // 6 bytes; the Cluster id is refused with -1.
  EbmlNode* good = s_.Bytes(0x53AB, {0x2A, 0xD1, 0xD3});
  EbmlNode* bad = s_.Bytes(0x53AB, {0x1F, 0x43, 0xB6, 0x75});
  HostStream out;
  uint32_t n = 0;
  EXPECT_EQ(EbmlNodeWriteValue(&titles_, good, out.get(), &n), 0);
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(EbmlNodeWriteValue(&titles_, bad, out.get(), &n), -1);
  s_.Free(good);
  s_.Free(bad);
}

TEST_F(Tree, FindsSeeksAndTracks) {
  EbmlNode* head = s_.Node(0x114D9B74);
  Insert(head,
         s_.Add(s_.Node(0x4DBB), {s_.Bytes(0x53AB, {0x15, 0x49, 0xA9, 0x66}), s_.UInt(0x53AC, 1)}));
  EbmlNode* indexSeek =
      s_.Add(s_.Node(0x4DBB), {s_.Bytes(0x53AB, {0x2A, 0xD1, 0xD3}), s_.UInt(0x53AC, 2)});
  Insert(head, indexSeek);
  // The first Seek names Info, so a search that returned the first entry without comparing the
  // SeekID would fail here.
  EXPECT_EQ(MkvFindSeekByTarget(&titles_, head, 0, 0x2AD1D3), indexSeek);
  EXPECT_EQ(MkvFindSeekByTarget(&titles_, head, 0, 0x1C53BB6B), nullptr);

  EbmlNode* segment = s_.Node(0x18538067);
  EbmlNode* tracks = s_.Node(0x1654AE6B);
  EbmlNode* video = s_.Add(s_.Node(0xAE), {s_.UInt(0xD7, 1), s_.UInt(0x83, 1)});
  EbmlNode* audio1 = s_.Add(s_.Node(0xAE), {s_.UInt(0xD7, 2), s_.UInt(0x83, 2)});
  EbmlNode* untyped = s_.Add(s_.Node(0xAE), {s_.UInt(0xD7, 3)});
  EbmlNode* audio2 = s_.Add(s_.Node(0xAE), {s_.UInt(0xD7, 4), s_.UInt(0x83, 2)});
  s_.Add(tracks, {video, audio1, untyped, audio2});
  Insert(segment, tracks);
  // The searches by number and by type take no segment and go through this field, so it has to be
  // set before them. The index search below is given its segment.
  titles_.currentSegment = segment;
  EXPECT_EQ(MkvFindTrackByNumber(&titles_, 4), audio2);
  EXPECT_EQ(MkvFindTrackByNumber(&titles_, 9), nullptr);
  // The arguments are a position from 0 and a track type: the second track of type 2 is number 4.
  // Position 2 would need a third such track, so it gives null.
  EXPECT_EQ(MkvFindTrackByType(&titles_, 1, 2), audio2);
  EXPECT_EQ(MkvFindTrackByType(&titles_, 2, 2), nullptr);
  uint32_t index = 99;
  EXPECT_EQ(MkvFindTrackIndexByType(&titles_, segment, 1, 2, &index), 0);
  EXPECT_EQ(index, 2u) << "the untyped entry is not counted";
  // Type 17 isn't present, yet the call returns 0 and leaves the index alone. The return code
  // therefore doesn't say whether a track was found; the preset 99 does.
  index = 99;
  EXPECT_EQ(MkvFindTrackIndexByType(&titles_, segment, 0, 17, &index), 0);
  EXPECT_EQ(index, 99u);
  EbmlNode* empty = s_.Node(0x18538067);
  // A segment without Tracks gives -1, and no segment at all gives -2.
  EXPECT_EQ(MkvFindTrackIndexByType(&titles_, empty, 0, 1, &index), -1);
  EXPECT_EQ(MkvFindTrackIndexByType(&titles_, nullptr, 0, 1, &index), -2);
  s_.Free(empty);
  s_.Free(segment);
  s_.Free(head);
}

// The sink's bytes are the same whether a large payload is copied in (a host stream) or passed
// to the file after what is held in one gathered write: patches before and after it, a payload
// past the flush size and the end of the held bytes all land where they belong.
TEST(Sink, LargePayloadsReachAFileUncopiedWithTheSameBytes) {
  // The sizes lie on both sides of the gather limit, small one byte below and large exactly on it,
  // while huge passes the flush size by 5.
  std::vector<uint8_t> small(EbmlSink::kGatherBytes - 1), large(EbmlSink::kGatherBytes),
      huge(EbmlSink::kFlushBytes + 5);
  for (auto* v : {&small, &large, &huge}) {
    // The pattern depends on position and size, so small and large differ at every shared index
    // and a swapped or shifted payload shows up.
    for (size_t i = 0; i < v->size(); ++i) (*v)[i] = static_cast<uint8_t>(i * 13 + v->size());
  }
  auto run = [&](QuorStream* stream) {
    EbmlSink sink;
    EXPECT_EQ(sink.Begin(stream), 0);
    EXPECT_EQ(sink.Write("head", 4), 0);
    EXPECT_EQ(sink.WritePayload(small.data(), small.size()), 0);
    EXPECT_EQ(sink.WritePayload(large.data(), large.size()), 0);
    // The position counts every accepted byte, whether it is still held or already passed on.
    EXPECT_EQ(sink.Tell(), 4 + small.size() + large.size());
    EXPECT_EQ(sink.Write("mid", 3), 0);
    EXPECT_EQ(sink.Write(huge.data(), huge.size()), 0);
    // A small payload that would make the held bytes go out first.
    EXPECT_EQ(sink.Write(huge.data(), EbmlSink::kFlushBytes - 100 - sink.Held()), 0);
    // The write above leaves 100 bytes of room below the flush size, so these 200 don't fit beside
    // what is held.
    EXPECT_EQ(sink.WritePayload(small.data(), 200), 0);
    EXPECT_EQ(sink.Write("tail", 4), 0);
    EXPECT_EQ(sink.Patch(1, "EA", 2), 0);  // in the first bytes, passed on by now
    // Patch offsets count from the start of the output. Tell() - 3 is the second letter of "tail",
    // which becomes "tAIl".
    EXPECT_EQ(sink.Patch(sink.Tell() - 3, "AI", 2), 0);
    EXPECT_EQ(sink.Flush(), 0);
    sink.End();
  };
  HostStream host;
  run(host.get());
  EXPECT_FALSE(QuorOutputStreamGathers(host.get()));
  const std::string path = vektest::ScratchDir() + "/sink.bin";
  QuorStream* file = nullptr;
  ASSERT_EQ(QuorOutputStreamCreate(&file, QUOR_STREAM_FILE, nullptr), 0);
  ASSERT_EQ(QuorOutputStreamCreateFile(file, path.c_str()), 0);
  // If the file stream didn't gather, both runs would take the copying path and the comparison
  // would prove nothing about gathered writes.
  ASSERT_TRUE(QuorOutputStreamGathers(file));
  run(file);
  ASSERT_EQ(QuorOutputStreamClose(file), 0);
  QuorOutputStreamFree(file);
  // The expected bytes are assembled without the sink, with the patches already applied, so a
  // mistake common to both streams is still caught.
  std::vector<uint8_t> want;
  auto put = [&](const void* p, size_t n) {
    want.insert(want.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  };
  put("hEAd", 4);
  put(small.data(), small.size());
  put(large.data(), large.size());
  put("mid", 3);
  put(huge.data(), huge.size());
  put(huge.data(), EbmlSink::kFlushBytes - 100);  // nothing is held after "huge"
  put(small.data(), 200);
  put("tAIl", 4);
  EXPECT_TRUE(host.bytes() == want);
  EXPECT_TRUE(vektest::ReadFile(path) == want);
}

// A gathered write to a full disk fails the sink with the file layer's own code; every later
// call is refused with it.
TEST(Sink, GatheredWriteToAFullDiskFailsTheSink) {
  QuorStream* full = nullptr;
  ASSERT_EQ(QuorOutputStreamCreate(&full, QUOR_STREAM_FILE_RAW, nullptr), 0);
  // On Linux, writes to /dev/full fail as if the disk had no space left.
  ASSERT_EQ(QuorOutputStreamOpen(full, "/dev/full"), 0);
  EbmlSink sink;
  ASSERT_EQ(sink.Begin(full), 0);
  const std::vector<uint8_t> large(EbmlSink::kGatherBytes, 7);
  // This succeeds because four bytes are just held; the error appears with the payload that has to
  // reach the file.
  EXPECT_EQ(sink.Write("head", 4), 0);
  EXPECT_EQ(sink.WritePayload(large.data(), large.size()), QUOR_ERR_FILE_WRITE_NOSPACE);
  // A single byte could have been held, but the sink remembers its failure and refuses it with the
  // same code.
  EXPECT_EQ(sink.Write("x", 1), QUOR_ERR_FILE_WRITE_NOSPACE);
  EXPECT_EQ(sink.Flush(), QUOR_ERR_FILE_WRITE_NOSPACE);
  sink.End();
  EXPECT_NE(QuorOutputStreamClose(full), 0);
  QuorOutputStreamFree(full);
}

}  // namespace
