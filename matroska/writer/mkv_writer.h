// The Matroska writer engine: one MkvWriter per output file or host output stream, its title
// table (one Segment per title) and its element trees, and the operations the Matroska write
// module's slots call.
//
// Limits: a writer holds MKV_MAX_TITLES titles and a title MKV_MAX_TRACKS tracks; a title or a
// track beyond them is refused, never written past.
#ifndef MATROSKA_WRITER_MKV_WRITER_H
#define MATROSKA_WRITER_MKV_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/l1_module.h"
#include "framework/quor_error.h"
#include "framework/quor_mem.h"
#include "framework/quor_stream.h"
#include "framework/quor_time.h"
#include "matroska/ebml/ebml_node.h"
#include "matroska/ebml/ebml_schema.h"
#include "matroska/ebml/ebml_schema_parser.h"
#include "matroska/ebml/ebml_tree_write.h"
#include "matroska/writer/mkv_lace.h"

constexpr uint32_t MKV_MAX_TITLES = MKV_TREE_MAX_TITLES;       // 20
constexpr uint32_t MKV_MAX_TRACKS = MKV_TREE_TRACK_SLOTS - 1;  // TrackNumbers 1..25
constexpr uint32_t MKV_TRACK_SLOTS = MKV_TREE_TRACK_SLOTS;     // indexed by TrackNumber
constexpr uint64_t MKV_TIMECODE_SCALE = 1000000;
// The largest block time and duration, in 100-ns units, that a block may have: a time plus a
// duration, in nanoseconds, stays within 64 bits (about 73 years).
constexpr int64_t MKV_MAX_BLOCK_TIME = INT64_MAX / 400;
// The largest chapter time, in 100-ns units: its nanoseconds fit a signed 64-bit number.
constexpr int64_t MKV_MAX_CHAPTER_TIME = INT64_MAX / 100;
// A block's timecode relative to its Cluster's is a signed 16-bit number (ticks of 1 ms).
constexpr int64_t MKV_RELATIVE_TIMECODE_MIN = -32768;
constexpr int64_t MKV_RELATIVE_TIMECODE_MAX = 32767;
// The Clusters of a title with audio and no video cover windows of this many ticks (2 s),
// aligned to multiples of it.
constexpr uint64_t MKV_AUDIO_CLUSTER_WINDOW = 2000;

// TrackType values.
constexpr uint64_t MKV_TRACK_TYPE_VIDEO = 1;
constexpr uint64_t MKV_TRACK_TYPE_AUDIO = 2;
constexpr uint64_t MKV_TRACK_TYPE_SUBTITLE = 17;

// The value records of the writer's query ids. The stream-name record is the framework's: the
// writer reads its first 12 bytes (the three codes) as one language text.
using MkvStreamNameProp = L1StreamNameProp;
constexpr size_t MKV_STREAM_LANGUAGE_SIZE = offsetof(L1StreamNameProp, name);
static_assert(MKV_STREAM_LANGUAGE_SIZE == 12, "MKV_STREAM_LANGUAGE_SIZE");

struct MkvTrackVitals {
  uint8_t segmentUid[16];
  uint64_t trackUid;
};
static_assert(sizeof(MkvTrackVitals) == 24, "MkvTrackVitals");
constexpr uint32_t MKV_TRACK_VITALS_ANSWERED_SIZE = 32;

// The chapter-name and attachment records are the framework's, shared with the muxer.
using MkvChapterName = L1ChapterName;
using MkvAttachmentInfo = L1AttachmentInfo;

// One cue point, kept compactly until the title is finished.
struct MkvCueEntry {
  uint64_t time;             // timecode ticks
  uint64_t clusterPosition;  // relative to the Segment data start, once the Cluster is written
  uint32_t track;            // TrackNumber of the indexed block
  uint32_t clusterSerial;    // the Cluster that was open when the cue was made
};

// What the block writers need of one track, kept beside its TrackEntry so that no block looks
// anything up in the tree. Refreshed whenever a track is added or SetInfo changes one of these.
struct MkvTrackState {
  EbmlNode* entry = nullptr;     // the TrackEntry (null: no track with this number)
  uint64_t type = 0;             // TrackType
  uint64_t defaultDuration = 0;  // ns, valid when hasDefaultDuration
  uint64_t defaultTicks = 0;     // the DefaultDuration in ticks of MKV_TIMECODE_SCALE
  uint32_t hasDefaultDuration = 0;
};

// The writer's per-title bookkeeping beside the tree writer's part (MkvTreeTitle).
struct MkvWriterTitle {
  MkvTrackState tracks[MKV_TRACK_SLOTS];             // by TrackNumber
  uint32_t trackCount = 0;                           // TrackNumbers 1..trackCount are in use
  // The TrackNumber of each stream by block type (1 audio, 2 video, 3 subtitle) and stream
  // number among the streams of its type; 0: none.
  uint8_t streamTrack[4][MKV_TRACK_SLOTS] = {};
  uint64_t lastBlockTimecode[MKV_TRACK_SLOTS] = {};  // ticks, by TrackNumber
  int64_t lastBlockTime[MKV_TRACK_SLOTS];            // 100 ns, -1: none yet
  uint32_t endOfStream[MKV_TRACK_SLOTS] = {};        // by TrackNumber
  MkvLace* lace[MKV_MAX_TRACKS] = {};                // by audio stream
  uint16_t formatTag[MKV_MAX_TRACKS] = {};           // by audio stream
  int64_t fixedFrameSize[MKV_MAX_TRACKS];            // -1: unset
  uint32_t videoCount = 0;
  uint32_t audioCount = 0;
  uint32_t subtitleCount = 0;
  uint32_t segmentWritten = 0;
  uint32_t headerWritten = 0;
  uint32_t blocksInCluster = 0;
  uint64_t blockElements = 0;  // Block elements in the open Cluster
  uint32_t blocksWritten = 0;
  uint32_t clusterSerial = 0;  // the open Cluster's number (1 for the first)
  uint32_t clusterHasCue = 0;  // the open Cluster already holds a cue point
  // The latest timecode (ticks) of the audio and video blocks in the open Cluster (of every
  // block in a title of subtitles alone); the Cluster's own Timecode while it holds none. The
  // Cluster rules measure a Cluster by it, never by blocks written before it opened.
  uint64_t clusterLatest = 0;
  uint32_t finished = 0;
  std::vector<MkvCueEntry> cues;
  // With block-group positions on: the CueBlockGroupPosition nodes of each cue point.
  std::vector<std::vector<EbmlNode*>> cueGroupPositions;

  MkvWriterTitle() {
    for (auto& t : lastBlockTime) t = -1;
    for (auto& f : fixedFrameSize) f = -1;
  }
};

struct MkvWriterTitles {
  MkvTreeTitles tree;  // current Segment, schema, pool, tree writer state per title
  MkvWriterTitle titles[MKV_MAX_TITLES];
  uint32_t titleCount = 0;
  uint32_t blockGroupPositions = 0;
  uint32_t dsasMode = 0;
  uint64_t clusterDuration = 0;    // 100 ns, 0: not set
  uint64_t clusterBlockCount = 0;  // 0: not set
  uint32_t noBlockDurations = 0;
  // The AdvancedIndex is written only on request: Matroska readers do not know the element;
  // mkvinfo and mkvmerge report an error in the file's structure at it and read nothing of
  // the Segment after it.
  uint32_t noAdvancedIndex = 1;
  std::string toolVersion;
  uint32_t hasToolVersion = 0;
  uint32_t newCluster = 0;
  // The title and Segment that blocks go to, once a block found the writer ready for them
  // (header and Segment written, title open, an output): later blocks skip those checks.
  // Whatever changes the title, the output or the title's state clears it.
  MkvWriterTitle* blockTitle = nullptr;
  EbmlNode* blockSegment = nullptr;
  // One EBML header opens the file; the Segments of later titles follow without another one.
  // A header before each Segment would buy nothing: mkvinfo, mkvmerge and ffprobe read the
  // first Segment of a file only, with one header or with one per Segment.
  uint32_t ebmlHeaderWritten = 0;
  // The open Cluster goes to the output as it is written: its id, an 8-byte size patched when it
  // closes, its Timecode and then each BlockGroup, through this sink (which holds the last MiB
  // and so patches the size of a small Cluster in memory).
  // The sink stays open from Cluster to Cluster (MkvWriterFlushClusters ends it), so that the
  // output gets large writes and a Cluster's size is patched in memory while it is held.
  EbmlSink clusterSink;
  uint32_t clusterSinkOpen = 0;
  uint64_t clusterTimecode = 0;        // the open Cluster's Timecode
  // The two-second window of audio Clusters that holds the open Cluster's Timecode: [start,
  // start + 2000) in ticks, start a multiple of 2000.
  uint64_t clusterWindowStart = 0;
  uint64_t clusterSizePosition = 0;    // file position of its size field
  QuorError clusterFailure = QUOR_OK;  // why the last MkvWriterOpenCluster gave null
};

struct MkvWriterDocument {
  int32_t validity = -2;
  uint32_t currentTitle = 0;
  uint32_t editionCount = 0;
  // The editions begun in each title: a title's chapters go into its own Segment's editions,
  // counted from its first begin, whatever other titles began before it.
  uint32_t titleEditions[MKV_MAX_TITLES] = {};
  EbmlNode* ebmlHeader = nullptr;
  std::vector<EbmlNode*> segments;
  EbmlNode* currentCluster = nullptr;
  // The node that stands for the open Cluster in the block writers' calls (currentCluster while
  // one is open): made once, childless, never part of a tree; its bytes go through the sink.
  EbmlNode* clusterNode = nullptr;
  int32_t currentCue = -1;  // index of the current title's cue point being filled, -1: none
  // The CuePoint node being filled while the Cues are built (the cue points live as compact
  // entries until then), or null.
  EbmlNode* currentCuePoint = nullptr;
  // The edition whose chapter atoms were last added in order, its atom count and its last
  // atom: chapters 0, 1, 2 ... are reached without walking the edition each time.
  EbmlNode* chapterEdition = nullptr;
  uint32_t chapterAtoms = 0;
  EbmlNode* lastChapterAtom = nullptr;
};

struct MkvWriter {
  int32_t validity = -1;
  QuorStream* output = nullptr;
  QuorMemPool* pool = nullptr;
  MkvWriterTitles* titles = nullptr;
  MkvWriterDocument* document = nullptr;
  EbmlSchema* schema = nullptr;  // MkvBuiltinSchema(), read only
  EbmlSchemaIterator* iterator = nullptr;
  uint32_t interlaced = 0;
  L1InterleaveInfo videoInterleave;
  L1InterleaveInfo audioInterleave;
  L1InterleaveInfo lacedAudioInterleave;
  L1InterleaveInfo subtitleInterleave;
  QuorRandom random;
};

// ---- Context (writer record, schema) --------------------------------------------------------
MkvWriter* MkvWriterCreate(QuorMemPool* pool);
QuorError MkvWriterDestroy(MkvWriter* writer);
QuorError MkvWriterLoadSchema(MkvWriter* writer);
const L1InterleaveInfo* MkvWriterGetInterleaveInfo(MkvWriter* writer, int kind, int stream);
// Fixes the writer's random identifiers (tests).
void MkvWriterSeedForTesting(MkvWriter* writer, uint64_t seed);
uint64_t MkvWriterRandom64(MkvWriter* writer);

// ---- Create, titles, close -----------------------------------------------------------------
QuorError MkvWriterCreateOnFile(MkvWriter** out, const char* fileName, QuorMemPool* pool);
QuorError MkvWriterCreateOnStream(MkvWriter** out, bufstream_tt* stream, QuorMemPool* pool);
QuorError MkvWriterAddTitle(MkvWriter* writer, int* titleCount);
QuorError MkvWriterSetTitle(MkvWriter* writer, int index);
QuorError MkvWriterClose(MkvWriter* writer);

// ---- Tracks --------------------------------------------------------------------------------
QuorError MkvWriterAddStream(MkvWriter* writer, int kind, const void* format);
// The DefaultDuration (ns) of an audio track of the format, 0 for none; a core rate other than
// 0 replaces the format's sample rate.
uint64_t MkvAudioDefaultDuration(const L1AudioFormat* format, uint32_t coreRate);

// ---- Query ids ------------------------------------------------------------------------------
// The module's GetInfo slot: the handle is the writer.
QuorError MkvWrite_GetInfo(L1Handle writer, uint32_t qid, L1QueryValue* value, int index);
QuorError MkvWriterSetInfo(MkvWriter* writer, uint32_t qid, L1QueryValue* value, int index,
                           L1QueryValue* extra);
QuorError MkvWriterSetTrackName(MkvWriter* writer, uint64_t trackType, uint32_t stream,
                                const char* text);
QuorError MkvWriterSetTrackLanguage(MkvWriter* writer, uint64_t trackType, uint32_t stream,
                                    const char* text);
// Chapters, editions and attachments (the ids SetInfo hands over).
QuorError MkvWriterChapterInfo(MkvWriter* writer, uint32_t qid, L1QueryValue* value, int index,
                               L1QueryValue* extra);

// ---- Blocks and finishing ------------------------------------------------------------------
QuorError MkvWriterWriteNextBlock(MkvWriter* writer, int blockType, int stream, L1Block* block);
QuorError MkvWriterFinishTitle(MkvWriter* writer);

// ---- Internal helpers shared by the engine's files -----------------------------------------
// The current title's record and Segment tree (null when there is none); inline, as every
// block asks for them.
inline MkvWriterTitle* MkvWriterCurrentTitle(MkvWriter* writer) {
  if (!writer || !writer->titles) return nullptr;
  const uint32_t t = writer->titles->tree.currentTitle;
  return t < MKV_MAX_TITLES ? &writer->titles->titles[t] : nullptr;
}
inline EbmlNode* MkvWriterCurrentSegment(MkvWriter* writer) {
  if (!writer || !writer->document) return nullptr;
  const uint32_t t = writer->document->currentTitle;
  return t < writer->document->segments.size() ? writer->document->segments[t] : nullptr;
}
// Makes the next block check the writer's readiness again (see MkvWriterTitles::blockTitle).
inline void MkvWriterClearBlockTarget(MkvWriter* writer) {
  if (writer && writer->titles) {
    writer->titles->blockTitle = nullptr;
    writer->titles->blockSegment = nullptr;
  }
}
EbmlNode* MkvWriterTracks(MkvWriter* writer, EbmlNode* segment);
// The stream-th TrackEntry of the TrackType in the segment's Tracks, or null.
EbmlNode* MkvWriterTrackByType(MkvWriter* writer, EbmlNode* segment, uint64_t trackType,
                               uint32_t stream);
EbmlNode* MkvWriterChild(MkvWriter* writer, EbmlNode* node, uint64_t id, uint32_t index = 0);
// Rebuilds a title's track states (MkvTrackState) from its Tracks. 0, or -1 for a track
// without a usable TrackNumber.
QuorError MkvWriterRefreshTracks(MkvWriter* writer, uint32_t titleIndex);
// The TrackNumber of the stream-th track of the TrackType in the current title, 0 for none.
uint32_t MkvWriterTrackNumber(MkvWriter* writer, uint64_t trackType, uint32_t stream);
// Creates the child id, sets its value from item (null for containers) and inserts it into the
// parent, replacing an earlier '1'/'?' instance (which is freed). The new node, or null.
EbmlNode* MkvWriterAddValue(MkvWriter* writer, EbmlNode* parent, uint64_t id, const void* item);
EbmlNode* MkvWriterAddUInt(MkvWriter* writer, EbmlNode* parent, uint64_t id, uint64_t v);
EbmlNode* MkvWriterAddFloat(MkvWriter* writer, EbmlNode* parent, uint64_t id, float v);
EbmlNode* MkvWriterAddText(MkvWriter* writer, EbmlNode* parent, uint64_t id, const char* text);
EbmlNode* MkvWriterAddBinary(MkvWriter* writer, EbmlNode* parent, uint64_t id, const void* data,
                             uint32_t size);
// Inserts an existing child; on failure the child is freed. 0 or -1.
QuorError MkvWriterInsert(MkvWriter* writer, EbmlNode* parent, EbmlNode* child);
uint64_t MkvWriterTimecodeScale(MkvWriter* writer, EbmlNode* segment);

// ---- Segment layout, clusters and cues -------------------------------------------------------
EbmlNode* MkvBuildEbmlHeader(MkvWriter* writer);
QuorError MkvWriterSetEbmlHeader(MkvWriter* writer);
QuorError MkvWriteEbmlHeader(MkvWriter* writer, uint64_t* written);
QuorError MkvWriterWriteSegment(MkvWriter* writer, uint64_t* written);
// The Info of a new title's Segment (SegmentUID, TimecodeScale, the Duration placeholder and its
// fix-up, MuxingApp, WritingApp), or null.
EbmlNode* MkvBuildInfo(MkvWriter* writer);
// A new empty Tracks or TrackEntry node, or null.
EbmlNode* MkvNewTracksNode(MkvWriter* writer);
EbmlNode* MkvNewTrackEntryNode(MkvWriter* writer);
QuorError MkvBuildSeekEntry(MkvWriter* writer, EbmlNode* seek, uint32_t target, uint32_t title);
// Creates a Seek entry for the target in the current title's SeekHead and gives the element
// its SeekPosition fix-up. 0 or -1.
QuorError MkvWriterRegisterSeek(MkvWriter* writer, EbmlNode* segment, EbmlNode* element);
QuorError MkvBuildSegmentLayout(MkvWriter* writer);
EbmlNode* MkvWriterOpenCluster(MkvWriter* writer, int64_t blockTime);
// Completes the open Cluster (its size); its bytes may still be held by the Cluster sink.
QuorError MkvWriterCloseCluster(MkvWriter* writer);
// Hands the Cluster sink's held bytes to the output and ends the sink: before anything else
// writes to the output. 0 or the output's failure.
QuorError MkvWriterFlushClusters(MkvWriter* writer);
QuorError MkvBuildCuePoint(MkvWriter* writer, uint32_t trackNumber, const L1Block* block,
                           uint64_t timecodeScale);
// Gives the CuePoint its AdvancedIndex fix-up and appends an AdvancedIndexPoint (its values
// filled when the CuePoint is written) to the AdvancedIndex. 0 or -1.
QuorError MkvBuildAdvancedIndexPoint(MkvWriter* writer, EbmlNode* advancedIndex,
                                     EbmlNode* cuePoint);
// Builds the Cues and AdvancedIndex trees from the cue entries and writes them.
QuorError MkvWriterWriteIndexes(MkvWriter* writer, EbmlNode* segment);

// ---- Blocks ----------------------------------------------------------------------------------
QuorError MkvBuildUnlacedBlockHeader(uint8_t* buffer, uint8_t** payload, uint64_t track,
                                     int16_t relative, uint8_t flags);
QuorError MkvBuildBlockHeader(uint8_t* buffer, uint8_t** payload, uint64_t track, int16_t relative,
                              uint8_t flags, uint8_t framesMinusOne);
QuorError MkvBuildXiphLaceHeader(uint8_t* buffer, uint8_t** payload, uint64_t track,
                                 int16_t relative, uint8_t flags, uint8_t framesMinusOne,
                                 const MkvLace* lace);
QuorError MkvBuildEbmlLaceHeader(uint8_t* buffer, uint8_t** payload, uint64_t track,
                                 int16_t relative, uint8_t flags, uint8_t framesMinusOne,
                                 const MkvLace* lace);
// MkvWriterPutBlock for a track of the current title known by its number, into the open
// Cluster of the given Timecode: the block path of MkvWriterWriteNextBlock, which has found
// both already and has worked out the block's relative timecode, its duration and the track's
// DefaultDuration (0 for none) in ticks of the Cluster's scale. The block's time and duration
// must be within MKV_MAX_BLOCK_TIME, and its data not null when it has a size.
QuorError MkvWriterPutUnlacedBlock(MkvWriter* writer, MkvWriterTitle* title, uint32_t track,
                                   uint64_t clusterTimecode, int16_t relative, int64_t duration,
                                   uint64_t defaultDuration, const L1Block* block);
QuorError MkvWriteBlockByLacing(MkvWriter* writer, MkvLace* lace, EbmlNode* trackEntry,
                                EbmlNode* cluster, uint64_t timecodeScale);
// The block of the lace's last flush in fixed-size, Xiph or EBML lacing (whatever the lace
// chose; MkvWriteBlockByLacing picks the writer of its choice).
QuorError MkvWriteFixedLacedBlock(MkvWriter* writer, MkvLace* lace, EbmlNode* trackEntry,
                                  EbmlNode* cluster, uint64_t timecodeScale);
QuorError MkvWriteXiphLacedBlock(MkvWriter* writer, MkvLace* lace, EbmlNode* trackEntry,
                                 EbmlNode* cluster, uint64_t timecodeScale);
QuorError MkvWriteEbmlLacedBlock(MkvWriter* writer, MkvLace* lace, EbmlNode* trackEntry,
                                 EbmlNode* cluster, uint64_t timecodeScale);

// ---- Part of the interface that no product path calls
QuorError MkvWriterPutBlock(MkvWriter* writer, EbmlNode* trackEntry, EbmlNode* cluster,
                            uint64_t timecodeScale, const L1Block* block);
QuorError MkvAddDrmInfo(MkvWriter* writer, EbmlNode* group, const uint8_t* data, uint32_t size);

#endif  // MATROSKA_WRITER_MKV_WRITER_H
