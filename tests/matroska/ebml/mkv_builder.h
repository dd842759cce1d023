// Builds Matroska trees the way the writer engine does: an EBML header, a Segment whose
// SeekHead entries and Duration are queued fix-ups, Clusters of BlockGroups and Cues whose
// CuePoints are tied to the Cluster open when they were made.
#pragma once

#include <string>
#include <vector>

#include "ebml_test_util.h"

namespace ebmltest {

// Expected call order: WriteHead, then for each Cluster OpenCluster, AddBlock and FlushCluster,
// and Finish last. The schema, titles and stream are borrowed and must outlive the builder, whose
// destructor still frees nodes through the schema.
class MkvBuilder {
 public:
  MkvBuilder(Schema* s, MkvTreeTitles* titles, QuorStream* out) : s_(s), t_(titles), out_(out) {}

  // EBML header, then the Segment head with SeekHead (Info, Tracks, Cues), Info and Tracks.
  void WriteHead(const std::vector<uint32_t>& seekTargets = {MKV_ID_INFO, MKV_ID_TRACKS,
                                                             MKV_ID_CUES}) {
    EbmlNode* ebml = s_->Add(s_->Node(MKV_ID_EBML), {s_->UInt(0x4286, 1), s_->UInt(0x42F7, 1),
                                                     s_->Text(0x4282, "matroska"),
                                                     s_->UInt(0x4287, 2), s_->UInt(0x4285, 2)});
    uint64_t n = 0;
    // In EBML an element's size stands before its data, so the sizes of the tree are worked out
    // before the first byte is written.
    EXPECT_EQ(EbmlNodeComputeSize(t_, ebml, s_->schema(), s_->iter(), &n, nullptr), 0);
    EXPECT_EQ(EbmlNodeWrite(t_, ebml, s_->schema(), s_->iter(), out_, &n, nullptr), 0);
    // The EBML header is an element of its own in front of the Segment, so nothing later refers to
    // it and it can go at once.
    s_->Free(ebml);

    segment = s_->Node(MKV_ID_SEGMENT);
    t_->currentSegment = segment;
    EbmlNode* head = s_->Node(MKV_ID_SEEKHEAD);
    for (uint32_t target : seekTargets) {
      std::vector<uint8_t> id;
      // Cuts the id into big-endian bytes without leading zeros: 0x1549A966 gives 15 49 A9 66 and
      // 0xEC gives just EC. Once a byte has been taken, zero bytes behind it are kept.
      for (int shift = 24; shift >= 0; shift -= 8) {
        if ((target >> shift) || !id.empty()) id.push_back(static_cast<uint8_t>(target >> shift));
      }
      // The target's position is not known while the head is being built, so the node is queued
      // for a fix-up under the target's id.
      EbmlNode* position = s_->UInt(MKV_ID_SEEKPOSITION, ~uint64_t{0});
      EXPECT_EQ(EbmlQueueFixup(t_, position, MKV_FIXUP_SEEK_POSITION, target, 0, t_->currentTitle,
                               nullptr),
                0);
      // SeekID goes in before SeekPosition, and the layout test reads the two children in that
      // order.
      s_->Add(head, {s_->Add(s_->Node(MKV_ID_SEEK), {s_->Bytes(MKV_ID_SEEKID, id), position})});
    }
    // A scale of 1000000 ns makes one timecode tick a millisecond, which the Cluster, block and
    // cue times below depend on.
    info = s_->Add(
        s_->Node(MKV_ID_INFO),
        {s_->UInt(MKV_ID_TIMECODESCALE, 1000000), s_->Text(0x4D80, "vekmux test"),
         s_->Text(0x5741, "vekmux test"), s_->Bytes(0x73A4, std::vector<uint8_t>(16, 0x5A))});
    // The length is known only after the last block, so Duration starts at zero and is queued for
    // the patch made in Finish.
    duration = s_->Float(MKV_ID_DURATION, 0.0f);
    EXPECT_EQ(EbmlQueueFixup(t_, duration, MKV_FIXUP_DURATION, MKV_ID_DURATION, 0, t_->currentTitle,
                             nullptr),
              0);
    s_->Add(info, {duration});
    // Info, Tracks and Cues carry the seek position mark because they are the elements the default
    // SeekHead entries point to.
    EbmlNodeSetFixup(info, MKV_FIXUP_SEEK_POSITION, 0, 0, nullptr);
    EbmlNode* tracks = s_->Node(MKV_ID_TRACKS);
    // The single track has number 1. The block header, the block end and the CueTrack made in
    // AddBlock use the same number and have to change with it.
    s_->Add(tracks, {s_->Add(s_->Node(MKV_ID_TRACKENTRY),
                             {s_->UInt(0xD7, 1), s_->UInt(0x73C5, 0x1234), s_->UInt(0x83, 0x11),
                              s_->UInt(0x88, 1), s_->UInt(0x55AA, 0), s_->UInt(0x9C, 0),
                              s_->Text(0x86, "S_TEXT/UTF8"), s_->Text(0x22B59C, "eng")})});
    EbmlNodeSetFixup(tracks, MKV_FIXUP_SEEK_POSITION, 0, 0, nullptr);
    cues = s_->Node(MKV_ID_CUES);
    EbmlNodeSetFixup(cues, MKV_FIXUP_SEEK_POSITION, 0, 0, nullptr);
    // Cues joins the tree here while still empty. AddBlock fills it later, and it ends up behind
    // the Clusters in the file.
    s_->Add(segment, {head, info, tracks, cues});
    EXPECT_EQ(MkvWriteSegmentTree(t_, segment, s_->schema(), s_->iter(), out_, &n, nullptr), 0);
  }

  // A Cluster at timecode (ms) holding one BlockGroup per (relative time, text); with cue set,
  // a CuePoint at the first block is made while the Cluster is open.
  EbmlNode* OpenCluster(uint64_t timecode) {
    // The Cluster stays outside the Segment until FlushCluster, so an open one must be flushed
    // before the next is opened.
    cluster_ = s_->Add(s_->Node(MKV_ID_CLUSTER), {s_->UInt(MKV_ID_TIMECODE, timecode)});
    clusterTime_ = timecode;
    return cluster_;
  }
  EbmlNode* AddBlock(int16_t relative, const std::string& text, uint64_t durationMs,
                     bool cue = false) {
    // Block header: 0x81 is track number 1 as a one-byte EBML number, then the signed 16-bit
    // relative time, high byte first, then a flags byte of 0. A relative time of 1000 is 0x03E8
    // and gives 81 03 E8 00.
    std::vector<uint8_t> payload = {0x81, static_cast<uint8_t>(relative >> 8),
                                    static_cast<uint8_t>(relative & 0xFF), 0x00};
    payload.insert(payload.end(), text.begin(), text.end());
    EbmlNode* group = s_->Add(s_->Node(MKV_ID_BLOCKGROUP),
                              {s_->Bytes(MKV_ID_BLOCK, payload), s_->UInt(0x9B, durationMs)});
    s_->Add(cluster_, {group});
    // A negative relative time wraps in the cast and the addition wraps back: 2000 with -5 gives
    // 1995. The sum itself must not fall below zero.
    const uint64_t start = clusterTime_ + static_cast<uint64_t>(relative);
    // Milliseconds become nanoseconds: a block at 2000 lasting 1500 ends at 3500000000.
    MkvTreeSetBlockEnd(t_, 1, (start + durationMs) * 1000000);
    if (cue) {
      // CueClusterPosition starts at 0 because the Cluster has not been written yet and its place
      // in the file is still open.
      EbmlNode* point = s_->Add(
          s_->Node(MKV_ID_CUEPOINT),
          {s_->UInt(MKV_ID_CUETIME, start),
           s_->Add(s_->Node(MKV_ID_CUETRACKPOSITIONS),
                   {s_->UInt(MKV_ID_CUETRACK, 1), s_->UInt(MKV_ID_CUECLUSTERPOSITION, 0)})});
      s_->Add(cues, {point});
      // Has to happen while this Cluster is still the open one, since the tie is what links the
      // cue to the Cluster's later position.
      EXPECT_EQ(MkvTieCuePointToCluster(cluster_, point, nullptr), 0);
    }
    return group;
  }
  void FlushCluster() {
    // The Cluster joins the Segment first, because the flush takes both and works on a Cluster of
    // that Segment.
    s_->Add(segment, {cluster_});
    uint64_t n = 0;
    EXPECT_EQ(MkvFlushCluster(t_, segment, cluster_, s_->schema(), s_->iter(), out_, &n, nullptr),
              0);
    // The Segment's tree has taken over the Cluster; clearing the pointer keeps the destructor
    // from freeing it a second time.
    cluster_ = nullptr;
  }
  void Finish() {
    uint64_t n = 0;
    // Comes after the last Cluster, when the block ends recorded by AddBlock are complete.
    EXPECT_EQ(MkvPatchDuration(t_, 0, out_), 0);
    EXPECT_EQ(MkvWriteCues(t_, segment, 0, s_->schema(), s_->iter(), out_, &n, nullptr), 0);
    s_->Free(cues);  // taken out of the Segment by the write
    cues = nullptr;
  }
  ~MkvBuilder() {
    // Reached with a value only when a Cluster was opened but not flushed, so it still stands
    // outside the Segment.
    if (cluster_) s_->Free(cluster_);
    // Cues are freed separately only if they are no longer a child of the Segment; otherwise
    // freeing the Segment releases them and doing both would free them twice.
    if (cues && segment &&
        !EbmlNodeFindChild(segment, MKV_ID_CUES, 0, s_->schema(), s_->iter(), nullptr)) {
      s_->Free(cues);
    }
    if (segment) s_->Free(segment);
  }

  // Open to tests for inspection, but owned by the builder. info and duration sit inside the
  // Segment's tree, and cues is null once Finish has run.
  EbmlNode* segment = nullptr;
  EbmlNode* info = nullptr;
  EbmlNode* duration = nullptr;
  EbmlNode* cues = nullptr;

 private:
  Schema* s_;
  MkvTreeTitles* t_;
  QuorStream* out_;
  EbmlNode* cluster_ = nullptr;
  // Start of the open Cluster in milliseconds, kept so that AddBlock can turn relative times into
  // absolute ones.
  uint64_t clusterTime_ = 0;
};

// Checks of a written file's structure.
struct FileLayout {
  Element segment;
  std::vector<Element> top;  // children of the Segment
  // nth counts among elements with the same id, from 0: the decrement is reached only when the id
  // matches, so Find(MKV_ID_CLUSTER, 1) is the second Cluster. The result points into top and
  // lasts as long as that vector is unchanged.
  const Element* Find(uint64_t id, size_t nth = 0) const {
    for (const Element& e : top) {
      if (e.id == id && nth-- == 0) return &e;
    }
    return nullptr;
  }
};

// Expects the EBML header at offset 0 and the Segment directly behind it. A Segment child that
// does not fit merely shortens top and the answer is still true, so callers compare the list with
// what they expect.
inline bool ParseLayout(const std::vector<uint8_t>& b, FileLayout* layout) {
  Element ebml;
  if (!ReadElement(b, 0, &ebml) || ebml.id != MKV_ID_EBML) return false;
  if (!ReadElement(b, ebml.end(), &layout->segment) || layout->segment.id != MKV_ID_SEGMENT) {
    return false;
  }
  layout->top = Children(b, layout->segment.data, layout->segment.end());
  return true;
}

}  // namespace ebmltest
