// Segment-level writers and position fix-ups: Segment sizes, SeekPositions, cue positions,
// Duration, AttachmentEndTimes and ReferenceFrames.
#include <thread>

#include "ebml_test_util.h"
#include "mkv_builder.h"

namespace {

using ebmltest::Children;
using ebmltest::Element;
using ebmltest::FileLayout;
using ebmltest::Hex;
using ebmltest::HostStream;
using ebmltest::MkvBuilder;
using ebmltest::ParseLayout;
using ebmltest::ReadElement;
using ebmltest::ReadUInt;
using ebmltest::Schema;

// Gives each test a fresh schema, title table and in-memory output stream. Tests either drive
// MkvBuilder through a whole file or build a few nodes by hand and call one writer or patch
// function, then check the bytes in out_, the values left in the tree, or both. The title table
// carries state from one write to the next, such as where the Segment data starts and which
// fix-ups are queued, so write order matters within a test.
class Segment : public ::testing::Test {
 protected:
  void SetUp() override { MkvTreeTitlesInit(&titles_, s_.schema(), s_.iter(), nullptr); }
  // Runs before the members are destroyed, so the table is released while the schema it was set up
  // with still exists.
  void TearDown() override { MkvTreeTitlesRelease(&titles_); }

  // Parses the output afresh on each call, so the result is the size stored in the file at that
  // moment and not the one remembered in titles_.
  uint64_t SegmentSizeInFile() {
    FileLayout l;
    EXPECT_TRUE(ParseLayout(out_.bytes(), &l));
    return l.segment.size;
  }
  // The size the Segment should declare as long as it is the last top-level element: everything
  // from its first data byte to the end of the output.
  uint64_t BytesAfterSegmentSize() {
    return out_.bytes().size() - titles_.titles[0].segmentDataStart;
  }

  Schema s_;
  MkvTreeTitles titles_;
  HostStream out_;
};

TEST_F(Segment, SizeFollowsEveryAppend) {
  MkvBuilder b(&s_, &titles_, out_.get());
  b.WriteHead();
  FileLayout l;
  ASSERT_TRUE(ParseLayout(out_.bytes(), &l));
  // The size grows with each append, so its field needs a fixed width: a wider number written
  // later would otherwise push the data behind it.
  EXPECT_EQ(l.segment.sizeWidth, 8u);
  ASSERT_EQ(l.top.size(), 3u);  // SeekHead, Info, Tracks: Cues has no content yet
  // The same size is checked from three sides: the end of the last parsed child, the length of the
  // output, and the value kept in the title table.
  EXPECT_EQ(l.segment.size, l.top.back().end() - l.segment.data);
  EXPECT_EQ(l.segment.size, BytesAfterSegmentSize());
  EXPECT_EQ(titles_.titles[0].segmentSize, l.segment.size);
  for (int c = 0; c < 3; ++c) {
    b.OpenCluster(1000 * c);
    b.AddBlock(0, "a", 500, true);
    b.AddBlock(500, "b", 500);
    b.FlushCluster();
    EXPECT_EQ(SegmentSizeInFile(), BytesAfterSegmentSize()) << "after cluster " << c;
  }
  b.Finish();
  EXPECT_EQ(SegmentSizeInFile(), BytesAfterSegmentSize());
  ASSERT_TRUE(ParseLayout(out_.bytes(), &l));
  // Cues were absent after WriteHead and must now be the last element, ending exactly at the end
  // of the file.
  EXPECT_EQ(l.top.back().id, MKV_ID_CUES);
  EXPECT_EQ(l.top.back().end(), out_.bytes().size());
}

TEST_F(Segment, SeekPositionsPointAtTheirElements) {
  MkvBuilder b(&s_, &titles_, out_.get());
  b.WriteHead();
  b.OpenCluster(0);
  b.AddBlock(0, "a", 100, true);
  b.FlushCluster();
  b.Finish();
  const std::vector<uint8_t>& bytes = out_.bytes();
  FileLayout l;
  ASSERT_TRUE(ParseLayout(bytes, &l));
  const Element* head = l.Find(MKV_ID_SEEKHEAD);
  ASSERT_NE(head, nullptr);
  int checked = 0;
  for (const Element& seek : Children(bytes, head->data, head->end())) {
    // A Seek holds the target's ID first and its position second, which is why f[0] and f[1] are
    // read without checking their IDs.
    const std::vector<Element> f = Children(bytes, seek.data, seek.end());
    ASSERT_EQ(f.size(), 2u);
    ASSERT_EQ(f[1].size, 8u) << "the patch keeps the placeholder's width";
    const uint64_t target = ReadUInt(bytes, f[0]);
    const uint64_t position = ReadUInt(bytes, f[1]);
    Element at;
    // Positions count from the Segment's first data byte, so that offset is added before reading
    // the element found there.
    ASSERT_TRUE(ReadElement(bytes, l.segment.data + position, &at));
    EXPECT_EQ(at.id, target);
    ++checked;
  }
  // Without this count an empty SeekHead would skip the loop and pass.
  EXPECT_EQ(checked, 3);
}

TEST_F(Segment, SeekPositionIsRelativeToTheSegmentData) {
  // Info at file position 100 in a Segment whose data starts at 40: SeekPosition 60 (0x3C).
  EbmlNode* segment = s_.Node(MKV_ID_SEGMENT);
  titles_.currentSegment = segment;
  titles_.titles[0].segmentDataStart = 40;
  // All ones needs the full eight bytes, so the real position can later replace it without
  // changing the element's length.
  EbmlNode* position = s_.UInt(MKV_ID_SEEKPOSITION, ~uint64_t{0});
  ASSERT_EQ(EbmlQueueFixup(&titles_, position, MKV_FIXUP_SEEK_POSITION, MKV_ID_INFO, 0, 0, nullptr),
            0);
  EbmlNode* seek =
      s_.Add(s_.Node(MKV_ID_SEEK), {s_.Bytes(MKV_ID_SEEKID, {0x15, 0x49, 0xA9, 0x66}), position});
  EbmlNode* head = s_.Add(s_.Node(MKV_ID_SEEKHEAD), {seek});
  EbmlNode* info = s_.Add(s_.Node(MKV_ID_INFO), {s_.UInt(MKV_ID_TIMECODESCALE, 1000000)});
  // The queued entry waits for an Info element; this mark on the node makes writing Info supply
  // the position.
  ASSERT_EQ(EbmlNodeSetFixup(info, MKV_FIXUP_SEEK_POSITION, 0, 0, nullptr), 0);
  s_.Add(segment, {head, info});
  const std::vector<uint8_t> pad(40, 0xEC);
  uint32_t n = 0;
  // Forty bytes go out first so that the real stream offset agrees with the segmentDataStart set
  // above.
  ASSERT_EQ(QuorOutputStreamWrite(out_.get(), pad.data(), 40, &n), 0);
  uint64_t count = 0;
  ASSERT_EQ(EbmlNodeWrite(&titles_, head, s_.schema(), s_.iter(), out_.get(), &count, nullptr), 0);
  // The value's file offset is known only once the SeekHead has been written, so it is read here
  // and not earlier.
  const size_t valueAt = static_cast<size_t>(position->queuedFixup->valuePosition);
  // Fills up to byte 100, where Info must start. The subtraction is unsigned, so the SeekHead has
  // to end before that byte.
  std::vector<uint8_t> filler(100 - out_.bytes().size(), 0xEC);
  ASSERT_EQ(QuorOutputStreamWrite(out_.get(), filler.data(), filler.size(), &n), 0);
  ASSERT_EQ(EbmlNodeWrite(&titles_, info, s_.schema(), s_.iter(), out_.get(), &count, nullptr), 0);
  // 100 - 40 = 60 = 0x3C, padded with leading zeros to the placeholder's eight bytes.
  EXPECT_EQ(Hex(out_.bytes(), valueAt, 8), "00 00 00 00 00 00 00 3C");
  uint64_t v = 0;
  // This fix-up updates the node in the tree as well as the bytes in the file.
  EXPECT_EQ(EbmlNodeGetUInt(position, &v), 0);
  EXPECT_EQ(v, 60u);
  s_.Free(segment);
}

// A cue point belongs to the Cluster that was open when it was made, whatever the order of
// Clusters without cues before it.
TEST_F(Segment, CuePointsGetTheClusterTheyWereMadeInRegression) {
  MkvBuilder b(&s_, &titles_, out_.get());
  b.WriteHead();
  // A Cluster without cues comes first, so pairing the first cue with the first Cluster would give
  // a wrong position.
  b.OpenCluster(0);
  b.AddBlock(0, "no cue here", 100);
  b.FlushCluster();
  b.OpenCluster(6000);
  b.AddBlock(0, "first cue", 100, true);
  b.AddBlock(200, "second cue", 100, true);
  b.FlushCluster();
  b.OpenCluster(12000);
  b.AddBlock(0, "third cue", 100, true);
  b.FlushCluster();
  b.Finish();
  const std::vector<uint8_t>& bytes = out_.bytes();
  FileLayout l;
  ASSERT_TRUE(ParseLayout(bytes, &l));
  const Element* cues = l.Find(MKV_ID_CUES);
  ASSERT_NE(cues, nullptr);
  std::vector<uint64_t> clusterAt;
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_NE(l.Find(MKV_ID_CLUSTER, i), nullptr);
    // Converted to an offset from the Segment data, the same base that CueClusterPosition uses.
    clusterAt.push_back(l.Find(MKV_ID_CLUSTER, i)->start - l.segment.data);
  }
  std::vector<uint64_t> positions;
  // Walks from CuePoint through CueTrackPositions to CueClusterPosition and collects the values in
  // file order.
  for (const Element& point : Children(bytes, cues->data, cues->end())) {
    for (const Element& f : Children(bytes, point.data, point.end())) {
      if (f.id != MKV_ID_CUETRACKPOSITIONS) continue;
      for (const Element& g : Children(bytes, f.data, f.end())) {
        if (g.id == MKV_ID_CUECLUSTERPOSITION) positions.push_back(ReadUInt(bytes, g));
      }
    }
  }
  // Two cues were made in the second Cluster and one in the third; the first Cluster must not
  // appear.
  EXPECT_EQ(positions, (std::vector<uint64_t>{clusterAt[1], clusterAt[1], clusterAt[2]}));
}

// The Segment lasts as long as its longest track, not as long as track 1.
TEST_F(Segment, DurationCoversAllTracksRegression) {
  MkvBuilder b(&s_, &titles_, out_.get());
  b.WriteHead();
  b.OpenCluster(0);
  b.AddBlock(0, "a", 1000);  // track 1 ends at 1 s
  b.FlushCluster();
  // The block end is given in nanoseconds and must be set before Finish, which fills in the
  // Duration.
  ASSERT_EQ(MkvTreeSetBlockEnd(&titles_, 2, 3000000000ull), 0);  // track 2 ends at 3 s
  b.Finish();
  const size_t at = static_cast<size_t>(b.duration->queuedFixup->valuePosition);
  // 3 s at one millisecond per tick is 3000, stored as a big-endian 32-bit float. Track 1 alone
  // would have given 1000.
  EXPECT_EQ(Hex(out_.bytes(), at, 4), "45 3B 80 00");  // 3000.0f
  // Track numbers start at 1, so 0 is refused just like 26, which is too large.
  EXPECT_EQ(MkvTreeSetBlockEnd(&titles_, 26, 1), -2);
  EXPECT_EQ(MkvTreeSetBlockEnd(&titles_, 0, 1), -2);
}

// Having nothing to patch counts as success, and the stream must not even be moved.
TEST_F(Segment, NoQueuedDurationWritesNothing) {
  const std::vector<uint8_t> before = out_.bytes();
  EXPECT_EQ(MkvPatchDuration(&titles_, 0, out_.get()), 0);
  EXPECT_EQ(out_.bytes(), before);
  EXPECT_EQ(out_.host().seeks, 0);
}

// The node is queued but was never written, so it has no value position yet. The patch must fail
// instead of treating offset 0 as the place to write.
TEST_F(Segment, DurationNotYetWrittenIsNotPatchedOverTheFileStart) {
  EbmlNode* d = s_.Float(MKV_ID_DURATION, 0.0f);
  ASSERT_EQ(EbmlQueueFixup(&titles_, d, MKV_FIXUP_DURATION, MKV_ID_DURATION, 0, 0, nullptr), 0);
  EXPECT_EQ(MkvPatchDuration(&titles_, 0, out_.get()), -1);
  EXPECT_TRUE(out_.bytes().empty());
  s_.Free(d);
}

TEST_F(Segment, AttachmentEndTimesAreClampedInPlace) {
  EbmlNode* segment = s_.Node(MKV_ID_SEGMENT);
  titles_.currentSegment = segment;
  // The largest 32-bit value serves as an open end and takes four bytes, leaving room for the
  // clamped time.
  EbmlNode* end = s_.UInt(MKV_ID_ATTACHMENTENDTIME, 0xFFFFFFFFu);
  ASSERT_EQ(EbmlQueueFixup(&titles_, end, MKV_FIXUP_ATTACHMENT_END, MKV_ID_ATTACHMENTENDTIME, 0, 0,
                           nullptr),
            0);
  // Tick 10 lies before the title's end at tick 5000, so this one must be left alone.
  EbmlNode* early = s_.UInt(MKV_ID_ATTACHMENTENDTIME, 10);
  ASSERT_EQ(EbmlQueueFixup(&titles_, early, MKV_FIXUP_ATTACHMENT_END, MKV_ID_ATTACHMENTENDTIME, 0,
                           0, nullptr),
            0);
  EbmlNode* attachments =
      s_.Add(s_.Node(MKV_ID_ATTACHMENTS),
             {s_.Add(s_.Node(MKV_ID_ATTACHEDFILE), {s_.Text(0x466E, "a.ttf"), end}),
              s_.Add(s_.Node(MKV_ID_ATTACHEDFILE), {s_.Text(0x466E, "b.ttf"), early})});
  // Info is only hung in the tree and never written here; its scale of 1000000 ns per tick fits
  // the conversion expected below.
  s_.Add(segment,
         {s_.Add(s_.Node(MKV_ID_INFO), {s_.UInt(MKV_ID_TIMECODESCALE, 1000000)}), attachments});
  uint64_t count = 0;
  ASSERT_EQ(
      EbmlNodeWrite(&titles_, attachments, s_.schema(), s_.iter(), out_.get(), &count, nullptr), 0);
  // 5000000000 ns / 1000000 ns per tick = 5000 = 0x1388.
  ASSERT_EQ(MkvTreeSetBlockEnd(&titles_, 1, 5000000000ull), 0);  // 5000 ticks
  const std::vector<uint8_t> before = out_.bytes();
  ASSERT_EQ(MkvPatchAttachmentEndTimes(&titles_, 0, out_.get()), 0);
  const size_t at = static_cast<size_t>(end->queuedFixup->valuePosition);
  // Starts three bytes before the value to cover the two-byte ID 46 62 and the size byte 84, which
  // means four bytes. Both must survive the patch; only the value becomes 00 00 13 88.
  EXPECT_EQ(Hex(out_.bytes(), at - 3, 7), "46 62 84 00 00 13 88");
  const size_t at2 = static_cast<size_t>(early->queuedFixup->valuePosition);
  EXPECT_EQ(out_.bytes()[at2], 10) << "an end inside the title stays";
  uint64_t v = 0;
  // Only the file is patched, unlike the SeekPosition fix-up, which also changes its node.
  EbmlNodeGetUInt(end, &v);
  EXPECT_EQ(v, 0xFFFFFFFFu) << "the tree keeps the old value";
  s_.Free(segment);
}

TEST_F(Segment, KeyFrameGroupsReferToThePreviousOne) {
  titles_.masterFlags[0] = 1;
  EbmlNode* cluster = s_.Add(s_.Node(MKV_ID_CLUSTER), {s_.UInt(MKV_ID_TIMECODE, 1000)});
  std::vector<EbmlNode*> groups;
  for (int i = 0; i < 3; ++i) {
    // Relative times 0, 40 and 80; with the Cluster at 1000 the groups lie at 1000, 1040 and 1080.
    const uint8_t rel = static_cast<uint8_t>(i * 40);
    // Block layout: 0x81 is track 1 as a one-byte EBML number, then a 16-bit big-endian relative
    // time, one flags byte and the frame data.
    EbmlNode* g = s_.Add(s_.Node(MKV_ID_BLOCKGROUP),
                         {s_.Bytes(MKV_ID_BLOCK, {0x81, 0x00, rel, 0x80, 1, 2, 3, 4})});
    g->referenceFlag = 1;
    groups.push_back(g);
    s_.Add(cluster, {g});
  }
  // A group of another track keeps its own chain.
  EbmlNode* other =
      s_.Add(s_.Node(MKV_ID_BLOCKGROUP), {s_.Bytes(MKV_ID_BLOCK, {0x82, 0x00, 0x05, 0x80, 9})});
  other->referenceFlag = 1;
  // Added after the three groups of track 1, so a chain shared between tracks would wrongly give
  // it a reference.
  s_.Add(cluster, {other});
  uint64_t count = 0;
  ASSERT_EQ(EbmlNodeWrite(&titles_, cluster, s_.schema(), s_.iter(), out_.get(), &count, nullptr),
            0);
  const std::vector<uint8_t>& bytes = out_.bytes();
  Element c;
  ASSERT_TRUE(ReadElement(bytes, 0, &c));
  std::vector<Element> written;
  for (const Element& e : Children(bytes, c.data, c.end())) {
    if (e.id == MKV_ID_BLOCKGROUP) written.push_back(e);
  }
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(written[0].sizeWidth, 1u) << "reference groups are sized first";
  // Returns the children of a group's ReferenceFrame, or an empty list if it has none. The first
  // child is the byte distance back, the second the time of the group referred to.
  auto frame = [&](const Element& g) -> std::vector<Element> {
    for (const Element& e : Children(bytes, g.data, g.end())) {
      if (e.id == MKV_ID_REFERENCEFRAME) return Children(bytes, e.data, e.end());
    }
    return {};
  };
  EXPECT_TRUE(frame(written[0]).empty()) << "the first key frame of a track has no reference";
  const std::vector<Element> f1 = frame(written[1]);
  ASSERT_EQ(f1.size(), 2u);
  // The distance runs from the start of one group to the start of the other, so it includes the
  // earlier group's header.
  EXPECT_EQ(ReadUInt(bytes, f1[0]), written[1].start - written[0].start);
  EXPECT_EQ(ReadUInt(bytes, f1[1]), 1000u);
  const std::vector<Element> f2 = frame(written[2]);
  ASSERT_EQ(f2.size(), 2u);
  EXPECT_EQ(ReadUInt(bytes, f2[0]), written[2].start - written[1].start);
  // The time belongs to the group before, not to this one: 1000 + 40 for the second group, where
  // the third itself lies at 1080.
  EXPECT_EQ(ReadUInt(bytes, f2[1]), 1040u);
  EXPECT_TRUE(frame(written[3]).empty()) << "track 2 starts its own chain";
  s_.Free(cluster);
}

TEST_F(Segment, CuePointsFillTheAdvancedIndex) {
  MkvBuilder b(&s_, &titles_, out_.get());
  b.WriteHead();
  EbmlNode* index = s_.Node(MKV_ID_ADVANCEDINDEX);
  std::vector<EbmlNode*> points;
  for (int i = 0; i < 2; ++i) {
    // Time and cue position start as 0 placeholders; the test expects writing the cue points to
    // fill them in.
    EbmlNode* point = s_.Add(
        s_.Node(MKV_ID_ADVANCEDINDEXPOINT),
        {s_.UInt(MKV_ID_ADVANCEDINDEXTIME, 0),
         s_.Add(s_.Node(MKV_ID_ADVANCEDINDEXTRACKPOSITIONS),
                {s_.UInt(MKV_ID_ADVANCEDINDEXTRACK, 1), s_.UInt(MKV_ID_ADVANCEDINDEXCUEPOS, 0)})});
    points.push_back(point);
    s_.Add(index, {point});
  }
  s_.Add(b.segment, {index});
  b.OpenCluster(0);
  b.AddBlock(0, "a", 100, true);
  b.FlushCluster();
  b.OpenCluster(1000);
  b.AddBlock(0, "b", 100, true);
  b.FlushCluster();
  // The marks are set after the Clusters have made their cue points but before Finish writes Cues,
  // because a cue point's place is known only when it is written.
  for (QuorListNode* n = EbmlNodeFind(b.cues, MKV_ID_CUEPOINT, 0, s_.schema(), s_.iter(), nullptr)
                             ->children->head;
       n; n = n->next) {
    ASSERT_EQ(
        EbmlNodeSetFixup(static_cast<EbmlNode*>(n->data), MKV_FIXUP_ADVANCED_INDEX, 0, 0, nullptr),
        0);
  }
  b.Finish();
  const std::vector<uint8_t>& bytes = out_.bytes();
  FileLayout l;
  ASSERT_TRUE(ParseLayout(bytes, &l));
  const Element* cues = l.Find(MKV_ID_CUES);
  ASSERT_NE(cues, nullptr);
  const std::vector<Element> cuePoints = Children(bytes, cues->data, cues->end());
  ASSERT_EQ(cuePoints.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    // Starts at 99 so that a failed read cannot pass for the expected time 0 of the first point.
    uint64_t time = 99;
    uint64_t cuePos = 0;
    EbmlNodeGetUInt(
        EbmlNodeFindChild(points[i], MKV_ID_ADVANCEDINDEXTIME, 0, s_.schema(), s_.iter(), nullptr),
        &time);
    EbmlNode* tp = EbmlNodeFindChild(points[i], MKV_ID_ADVANCEDINDEXTRACKPOSITIONS, 0, s_.schema(),
                                     s_.iter(), nullptr);
    EbmlNodeGetUInt(
        EbmlNodeFindChild(tp, MKV_ID_ADVANCEDINDEXCUEPOS, 0, s_.schema(), s_.iter(), nullptr),
        &cuePos);
    EXPECT_EQ(time, i == 0 ? 0u : 1000u);
    // Index points are filled in the order of the cue points. The offset counts from the Cues ID
    // and not from its data, so even the first one is above 0.
    EXPECT_EQ(cuePos, cuePoints[i].start - cues->start) << "offset from the first byte of Cues";
  }
  EXPECT_EQ(titles_.titles[0].fixupCounters[2], 2u);
}

// Missing Tags or Clusters are optional and return 0 with nothing written, while missing Cues or
// AdvancedIndex return -1. A node that is not a Segment gives -2.
TEST_F(Segment, AppendWithoutTheElement) {
  EbmlNode* segment = s_.Node(MKV_ID_SEGMENT);
  titles_.currentSegment = segment;
  uint64_t count = 0;
  EXPECT_EQ(MkvWriteTags(&titles_, segment, 0, s_.schema(), s_.iter(), out_.get(), &count, nullptr),
            0);
  EXPECT_EQ(MkvWriteCluster(&titles_, segment, s_.schema(), s_.iter(), out_.get(), &count, nullptr),
            0);
  EXPECT_TRUE(out_.bytes().empty());
  EXPECT_EQ(MkvWriteCues(&titles_, segment, 0, s_.schema(), s_.iter(), out_.get(), &count, nullptr),
            -1);
  EXPECT_EQ(MkvWriteAdvancedIndex(&titles_, segment, 0, s_.schema(), s_.iter(), out_.get(), &count,
                                  nullptr),
            -1);
  EbmlNode* info = s_.Node(MKV_ID_INFO);
  EXPECT_EQ(
      MkvWriteSegmentTree(&titles_, info, s_.schema(), s_.iter(), out_.get(), &count, nullptr), -2);
  EXPECT_EQ(MkvWriteCluster(&titles_, info, s_.schema(), s_.iter(), out_.get(), &count, nullptr),
            -2);
  s_.Free(info);
  s_.Free(segment);
}

TEST_F(Segment, FailingStreamFailsTheWrite) {
  MkvBuilder b(&s_, &titles_, out_.get());
  b.WriteHead();
  // Set to the number of copies made so far, so the head is written normally and the next copy is
  // the one that fails.
  out_.host().failCopyAt = out_.host().copies;  // the Cluster's bytes
  // Built by hand instead of through the builder, so that the flush is called directly and its
  // return code can be checked.
  EbmlNode* c =
      s_.Add(s_.Node(MKV_ID_CLUSTER),
             {s_.UInt(MKV_ID_TIMECODE, 0),
              s_.Add(s_.Node(MKV_ID_BLOCKGROUP), {s_.Bytes(MKV_ID_BLOCK, {0x81, 0, 0, 0, 'a'})})});
  s_.Add(b.segment, {c});
  uint64_t n = 0;
  // The stream's own failure comes back, not a general one.
  EXPECT_EQ(
      MkvFlushCluster(&titles_, b.segment, c, s_.schema(), s_.iter(), out_.get(), &n, nullptr),
      QUOR_ERR_WRITE);
}

// Every writer keeps its Cluster state in its own title table: two files written at the same
// time on two threads equal the same file written alone.
TEST(SegmentThreads, TwoWritersAtOnce) {
  // Schema, title table and stream are all local to the call, so two runs can affect each other
  // only through state held inside the library.
  auto build = [](std::vector<uint8_t>* bytes) {
    Schema s;
    MkvTreeTitles titles;
    MkvTreeTitlesInit(&titles, s.schema(), s.iter(), nullptr);
    titles.masterFlags[0] = 1;
    HostStream out;
    {
      // The inner scope destroys the builder before the title table it points to is released.
      MkvBuilder b(&s, &titles, out.get());
      b.WriteHead();
      for (int c = 0; c < 50; ++c) {
        b.OpenCluster(1000 * c + 7);
        for (int k = 0; k < 10; ++k) {
          EbmlNode* g = b.AddBlock(static_cast<int16_t>(k * 90), "frame", 90, k == 0);
          // Flags blocks 0, 3, 6 and 9 of each Cluster. This must happen before FlushCluster,
          // which writes the groups.
          g->referenceFlag = k % 3 == 0;
        }
        b.FlushCluster();
      }
      b.Finish();
    }
    MkvTreeTitlesRelease(&titles);
    *bytes = out.bytes();
  };
  std::vector<uint8_t> alone;
  // The single-threaded result is made first, while no other writer is running, and serves as the
  // reference for both threads.
  build(&alone);
  std::vector<uint8_t> a;
  std::vector<uint8_t> b;
  // Each thread fills its own vector through a pointer, so the results may be read only after both
  // joins.
  std::thread ta(build, &a);
  std::thread tb(build, &b);
  ta.join();
  tb.join();
  EXPECT_EQ(a, alone);
  EXPECT_EQ(b, alone);
}

}  // namespace
