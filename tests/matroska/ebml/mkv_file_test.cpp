// A Matroska file built with the tree and segment writers is read cleanly by the real tools.
#include "ebml_test_util.h"
#include "mkv_builder.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

using ebmltest::Children;
using ebmltest::Element;
using ebmltest::FileLayout;
using ebmltest::MkvBuilder;
using ebmltest::ParseLayout;
using ebmltest::ReadElement;
using ebmltest::ReadUInt;
using ebmltest::Schema;

// Writes the test file through a file output stream and returns its path.
std::string WriteFile(const std::string& name) {
  const std::string path = vektest::ScratchDir() + "/" + name;
  Schema s;
  MkvTreeTitles titles;
  // The titles are set up with the schema and iterator of s, so s is declared before them and they
  // are released while it is still alive.
  MkvTreeTitlesInit(&titles, s.schema(), s.iter(), nullptr);
  QuorStream* out = nullptr;
  EXPECT_EQ(QuorOutputStreamCreate(&out, QUOR_STREAM_FILE, nullptr), 0);
  EXPECT_EQ(QuorOutputStreamOpen(out, path.c_str()), 0);
  {
    // The inner scope ends the builder, and with it the nodes it still holds, before the titles
    // are released and the stream is closed.
    MkvBuilder b(&s, &titles, out);
    b.WriteHead();
    // Resulting timeline in milliseconds: blocks at 0 to 900, 1000 to 1900 and 2000 to 3500. The
    // first block of each Cluster gets a cue, so the file holds two CuePoints, one per Cluster.
    b.OpenCluster(0);
    b.AddBlock(0, "Hello", 900, true);
    b.AddBlock(1000, "world", 900);
    b.FlushCluster();
    b.OpenCluster(2000);
    b.AddBlock(0, "Second cluster", 1500, true);
    b.FlushCluster();
    b.Finish();
  }
  MkvTreeTitlesRelease(&titles);
  // The close is checked as well, and it comes before the path is handed out, because the callers
  // read the file straight away.
  EXPECT_EQ(QuorOutputStreamClose(out), 0);
  QuorOutputStreamFree(out);
  return path;
}

// Judges the file from outside: mkvinfo must list no problems, and mkvmerge must recognize it
// without errors or warnings and report the track and duration that WriteFile put in.
TEST(MkvFile, RealToolsAcceptTheFile) {
  if (!vektest::HaveTool("mkvinfo") || !vektest::HaveTool("mkvmerge")) {
    GTEST_SKIP() << "mkvinfo or mkvmerge missing";
  }
  const std::string path = WriteFile("tree.mkv");
  std::vector<std::string> problems;
  const std::string dump = vektest::Mkvinfo(path, &problems);
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems) << "\n" << dump;
  const vektest::MkvmergeReport report = vektest::MkvmergeIdentify(path);
  EXPECT_TRUE(report.recognized);
  EXPECT_TRUE(report.supported);
  EXPECT_TRUE(report.errors.empty()) << ::testing::PrintToString(report.errors);
  EXPECT_TRUE(report.warnings.empty()) << ::testing::PrintToString(report.warnings);
  // An ASSERT, because the checks below index the first track.
  ASSERT_EQ(report.json["tracks"].size(), 1u) << report.json.dump();
  EXPECT_EQ(report.json["tracks"][0]["type"], "subtitles");
  EXPECT_EQ(report.json["tracks"][0]["properties"]["codec_id"], "S_TEXT/UTF8");
  EXPECT_EQ(report.json["tracks"][0]["properties"]["language"], "eng");
  // 3.5 s: the end of the last block.
  EXPECT_EQ(report.json["container"]["properties"]["duration"], 3500000000ull);
}

// Checks the same content without outside tools: it walks the bytes with the test reader and
// follows the stored positions to the elements they name.
TEST(MkvFile, PositionsAndSizesAreConsistent) {
  const std::string path = WriteFile("layout.mkv");
  const std::vector<uint8_t> bytes = vektest::ReadFile(path);
  FileLayout l;
  ASSERT_TRUE(ParseLayout(bytes, &l));
  // The Segment's size must reach exactly to the end of the file, which shows that it covers
  // everything written after the head, the Cues included.
  EXPECT_EQ(l.segment.size, bytes.size() - l.segment.data);
  std::vector<uint64_t> ids;
  for (const Element& e : l.top) ids.push_back(e.id);
  // Cues come last although the builder put them into the tree before any Cluster.
  EXPECT_EQ(ids, (std::vector<uint64_t>{MKV_ID_SEEKHEAD, MKV_ID_INFO, MKV_ID_TRACKS, MKV_ID_CLUSTER,
                                        MKV_ID_CLUSTER, MKV_ID_CUES}));
  const Element* head = l.Find(MKV_ID_SEEKHEAD);
  for (const Element& seek : Children(bytes, head->data, head->end())) {
    const std::vector<Element> f = Children(bytes, seek.data, seek.end());
    ASSERT_EQ(f.size(), 2u);
    Element at;
    // Stored positions count from the first data byte of the Segment, not from the start of the
    // file, so that offset is added before reading.
    ASSERT_TRUE(ReadElement(bytes, l.segment.data + ReadUInt(bytes, f[1]), &at));
    // SeekID holds the raw id bytes with their marker bits. Read as a big-endian number they equal
    // the id that ReadElement reports at the target.
    EXPECT_EQ(at.id, ReadUInt(bytes, f[0]));
  }
  const Element* cues = l.Find(MKV_ID_CUES);
  std::vector<uint64_t> clusters;
  for (const Element& point : Children(bytes, cues->data, cues->end())) {
    for (const Element& tp : Children(bytes, point.data, point.end())) {
      if (tp.id != MKV_ID_CUETRACKPOSITIONS) continue;
      for (const Element& g : Children(bytes, tp.data, tp.end())) {
        if (g.id != MKV_ID_CUECLUSTERPOSITION) continue;
        Element at;
        // Follows the cue to its target. The id check alone would also pass if both cues led to
        // the same Cluster, so the positions are collected and compared below.
        ASSERT_TRUE(ReadElement(bytes, l.segment.data + ReadUInt(bytes, g), &at));
        EXPECT_EQ(at.id, MKV_ID_CLUSTER);
        clusters.push_back(ReadUInt(bytes, g));
      }
    }
  }
  // One cue per Cluster in file order, with the expected values turned into the same
  // Segment-relative form as the stored ones.
  EXPECT_EQ(clusters, (std::vector<uint64_t>{l.Find(MKV_ID_CLUSTER, 0)->start - l.segment.data,
                                             l.Find(MKV_ID_CLUSTER, 1)->start - l.segment.data}));
}

}  // namespace
