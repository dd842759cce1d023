// Shared helpers of the Matroska writer tests: elementary-stream frames cut from fixtures, the
// queued write loop through layer 2, and a small EBML reader that checks what the writer put in
// a file (cues, clusters, blocks).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/l1_module.h"
#include "framework/l2_api.h"

namespace mkvtest {

struct Frame {
  std::vector<uint8_t> data;
  int64_t time = 0;      // 100 ns
  int64_t duration = 0;  // 100 ns
  bool key = false;
};

// One stream fed to layer 2.
struct Stream {
  int kind = 0;  // L1BlockType
  std::vector<Frame> frames;
  size_t next = 0;
  bool ended = false;
};

// H.264 access units of an Annex-B file, converted to 4-byte length prefixes (parameter sets
// and delimiters left out), with presentation times from a remux by ffmpeg; the avcC record.
bool LoadH264(const std::string& path, int fps, std::vector<Frame>* frames,
              std::vector<uint8_t>* avcc, std::string* error);
// Syncframes of a raw AC-3 file (1536 samples each).
bool LoadAc3(const std::string& path, std::vector<Frame>* frames, uint32_t* rate,
             uint32_t* channels, std::string* error);
// Raw AAC frames of an ADTS file (headers removed) and the 2-byte AudioSpecificConfig.
bool LoadAdts(const std::string& path, std::vector<Frame>* frames, std::vector<uint8_t>* asc,
              uint32_t* rate, uint32_t* channels, std::string* error);
// The cues of an SRT file as text blocks.
bool LoadSrt(const std::string& path, std::vector<Frame>* frames, std::string* error);

// Runs the queued write loop until layer 2 reports the title complete. Returns "" or what
// failed.
std::string RunWriteLoop(L2Container* h, std::vector<Stream>* streams);

// ---- EBML reading --------------------------------------------------------------------------

struct Element {
  uint64_t id = 0;
  uint64_t offset = 0;      // of the id
  uint64_t dataOffset = 0;  // of the data
  uint64_t size = 0;
};

class EbmlFile {
 public:
  explicit EbmlFile(const std::string& path);
  bool ok() const { return !bytes_.empty(); }
  // The elements directly inside [begin, end).
  std::vector<Element> Children(uint64_t begin, uint64_t end) const;
  std::vector<Element> Children(const Element& e) const {
    return Children(e.dataOffset, e.dataOffset + e.size);
  }
  bool ReadElement(uint64_t at, Element* out) const;
  uint64_t UInt(const Element& e) const;
  const uint8_t* Data(const Element& e) const { return bytes_.data() + e.dataOffset; }
  uint64_t Size() const { return bytes_.size(); }
  // The first Segment of the file.
  bool FirstSegment(Element* out) const;
  // All Segments.
  std::vector<Element> Segments() const;

 private:
  std::vector<uint8_t> bytes_;
};

struct CueCheck {
  std::vector<std::string> problems;
  size_t cues = 0;
  std::vector<uint64_t> cueTracks;
};
// Every CuePoint: its CueClusterPosition is the position of a Cluster, and the first block of
// the cue's track in that Cluster that is a key frame (a BlockGroup without ReferenceBlock) has
// the cue's time.
CueCheck CheckCues(const std::string& path);

// The TrackNumber of each TrackEntry of the first Segment by TrackType.
std::map<uint64_t, std::vector<uint64_t>> TrackNumbersByType(const std::string& path);

}  // namespace mkvtest
