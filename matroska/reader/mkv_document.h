// The document model of the Matroska reader: one MkvDocument per open file with one MkvTitle
// per Segment. A title holds the Segment's Info values and positions, its tracks, SeekHead
// entries, attachments, seek index, tag tree and chapter store. One title is current at a
// time; the title operations address it.
//
// Results: 0 or a QuorError; -2 (QUOR_ERR_INVALID_ARG) for a missing document, title or
// output unless an operation says otherwise.
#ifndef MATROSKA_READER_MKV_DOCUMENT_H
#define MATROSKA_READER_MKV_DOCUMENT_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/quor_error.h"
#include "framework/quor_mem.h"
#include "matroska/reader/mkv_reader_errors.h"
#include "matroska/reader/mkv_seek_index.h"

// Element ids the model compares.
constexpr uint32_t MKV_ID_TRACKS = 0x1654AE6B;
constexpr uint32_t MKV_ID_CUES = 0x1C53BB6B;
constexpr uint32_t MKV_ID_TAGS = 0x1254C367;
constexpr uint32_t MKV_ID_CLUSTER = 0x1F43B675;

constexpr uint32_t MKV_BLOCK_TYPES = 7;  // L1BlockType 0..6
// TrackEntry elements a title keeps; later ones are numbered by nobody and dropped.
constexpr uint32_t MKV_MAX_TRACKS_PER_TITLE = 4096;

struct MkvLaceState;  // the block reader's per-track lace state

// ---- tracks -------------------------------------------------------------------------------

struct MkvPresentValue {
  uint32_t present;
  uint32_t value;
};

// The audio description the stream-format queries read.
struct MkvAudioDescription {
  uint32_t formatTag;
  uint32_t samplingRate;
  uint32_t bytesPerSecond;
  uint32_t reserved0;
  uint32_t bitsPerSample;
  uint32_t reserved1;
  uint32_t twelve;
  uint8_t tail[256];
};

// The block reader's and segment file reader's per-track words.
struct MkvTrackReadState {
  uint64_t savedPosition;
  uint64_t positionTime;
  uint64_t timeUnit;
  uint64_t words[8];
};

struct MkvTrack {
  uint32_t active = 0;
  uint32_t index = 0;
  // The number blocks carry: the TrackNumber element when the entry has a usable one, else
  // the entry's 1-based position among the Segment's TrackEntry elements.
  uint32_t number = 0;
  uint32_t position = 0;     // 1-based position among the numbered TrackEntry elements
  uint64_t trackNumber = 0;  // TrackNumber as read; 0 when absent
  uint64_t uid = 0;
  uint32_t duplicate = 0;
  uint32_t blockType = 0;  // L1BlockType: 1 audio, 2 video, 3 subtitle, 0 other
  uint32_t codecKind = 0;  // MkvCodecKind
  std::vector<uint8_t> codecPrivate;
  std::vector<uint8_t> compressionSettings;
  uint32_t contentDecoding = 0;  // ContentCompAlgo + 1; 1 for an empty ContentCompression
  uint32_t fieldCoded = 0;
  uint32_t fieldHandling = 0;
  uint32_t fieldFlagOffset = 0;
  uint32_t defaultDurationPresent = 0;
  uint64_t defaultDuration = 0;  // ns
  uint32_t timecodeScalePresent = 0;
  double timecodeScale = 1.0;  // TrackTimecodeScale, kept in double precision
  MkvPresentValue pixelWidth{}, pixelHeight{}, displayWidth{}, displayHeight{};
  MkvPresentValue interlaced{};
  uint32_t audioPresent = 0;
  MkvPresentValue channels{}, samplingFrequency{}, outputSamplingFrequency{};
  uint32_t bitDepthPresent = 0;
  MkvAudioDescription audio{};
  MkvTrackReadState read{};
  std::vector<uint64_t> attachmentLinks;
  MkvLaceState* laceState = nullptr;
  void (*laceStateFree)(MkvLaceState*) = nullptr;  // set by whoever creates the lace state
  uint32_t linkRole = 0;                           // 1 MasterTrackUID seen, 2 EnhancedTrackUID seen
  uint64_t enhancedTrackUid = 0;
  std::string enhancedTrackFileName;
  uint64_t masterTrackUid = 0;
  std::string masterTrackFileName;
  uint8_t enhancedTrackSegmentUid[16] = {};
  uint8_t masterTrackSegmentUid[16] = {};
  std::string name, language, codecName;

  MkvTrack() = default;
  MkvTrack(const MkvTrack&) = delete;
  MkvTrack& operator=(const MkvTrack&) = delete;
  ~MkvTrack();
};

// ---- attachments ----------------------------------------------------------------------------

struct MkvAttachment {
  uint64_t uid = 0;
  std::string fileName, description, mimeType;
  uint32_t dataSize = 0;
  uint64_t dataPosition = 0;
  uint64_t startTime = 0, endTime = 0;  // 100-ns units
};

// ---- chapters ---------------------------------------------------------------------------------

constexpr uint8_t MKV_EDITION_HIDDEN = 0x01;
constexpr uint8_t MKV_EDITION_DEFAULT = 0x04;
constexpr uint8_t MKV_EDITION_ORDERED = 0x08;
constexpr uint8_t MKV_CHAPTER_HIDDEN = 0x01;
constexpr uint8_t MKV_CHAPTER_ENABLED = 0x02;

struct MkvChapterDisplay {
  std::string string, language, country;
};

struct MkvChapterTrack {
  uint64_t number = 0;
};

struct MkvChapter {
  uint64_t uid = 0;
  uint8_t flags = MKV_CHAPTER_ENABLED;
  uint64_t timeStart = 0;  // ns
  uint64_t timeEnd = 0;    // ns; 0 = not given
  int64_t offset = 0;      // ns; position on an ordered edition's timeline minus timeStart
  uint8_t segmentUid[16] = {};
  uint64_t segmentEditionUid = 0;
  uint32_t currentDisplay = 0;
  std::vector<MkvChapterDisplay> displays;
  uint32_t currentTrack = 0;
  std::vector<MkvChapterTrack> tracks;
  std::vector<std::unique_ptr<MkvChapter>> children;
};

struct MkvEdition {
  uint64_t uid = 0;
  uint8_t flags = 0;
  double duration = 0.0;
  uint32_t chapterCount = 0;
  uint32_t currentChapter = 0;
  MkvChapter* chapterBeingParsed = nullptr;
  std::vector<std::unique_ptr<MkvChapter>> chapters;
};

// ---- tags -----------------------------------------------------------------------------------

struct MkvSimpleTagField {
  uint64_t dataPosition;
  uint64_t dataSize;
  uint32_t marker;  // the field's element id once seen
};

struct MkvSimpleTag {
  uint64_t key = 0;  // the file position of its element
  uint32_t childCount = 0;
  MkvSimpleTagField fields[4] = {};  // TagName, TagLanguage, TagString, TagBinary
  std::vector<std::unique_ptr<MkvSimpleTag>> children;
};

struct MkvTagTarget {
  uint32_t kind;  // 5 track, 6 edition, 7 chapter, 8 attachment
  uint32_t value;
};

struct MkvTag {
  uint32_t simpleTagCount = 0;
  uint32_t trackUidCount = 0, chapterUidCount = 0, attachmentUidCount = 0, editionUidCount = 0;
  std::vector<MkvTagTarget> targets;
  uint32_t targetLevel = 0;
  std::vector<std::unique_ptr<MkvSimpleTag>> simpleTags;
};

struct MkvDocument;

struct MkvTagSet {
  uint32_t tagCount = 0;
  uint32_t selectedTag = 0;
  std::unordered_map<uint64_t, MkvSimpleTag*> keyMap;  // first SimpleTag of each key
  std::vector<std::unique_ptr<MkvTag>> tags;
  MkvTag* currentTag = nullptr;
  MkvSimpleTag* currentSimpleTag = nullptr;
  QuorMemPool* pool = nullptr;
  MkvDocument* document = nullptr;
  uint64_t selectedSimpleTag = 0;
};

// ---- titles ---------------------------------------------------------------------------------

struct MkvSeekEntry {
  uint32_t id;
  uint64_t position;
};
using MkvSeekList = std::vector<MkvSeekEntry>;  // a title's SeekHead entries

// One entry of a title's cluster table: the Cluster's time (100-ns units) and the position
// of its element.
struct MkvClusterEntry {
  int64_t time;
  uint64_t position;
};
constexpr uint32_t MKV_CLUSTER_TABLE_SIZE = 10000;

struct MkvTitle {
  uint64_t timeUnit = 10000;         // 100-ns units per tick
  uint64_t timecodeScale = 1000000;  // ns per tick
  uint8_t segmentUid[16] = {}, prevUid[16] = {}, nextUid[16] = {};
  // Tracks.
  uint32_t trackParsing = 1;
  uint32_t currentType = 0;
  std::unique_ptr<MkvTrack> parsing;  // the track being parsed
  uint32_t selected[MKV_BLOCK_TYPES] = {};
  std::vector<std::unique_ptr<MkvTrack>> tracks[MKV_BLOCK_TYPES];
  uint32_t trackEntryCapacity = 0;  // TrackEntry elements announced (informational)
  uint32_t numberedCount = 0;
  uint32_t nextFreeNumber = 1;        // where the search for a number of an unnumbered entry starts
  std::vector<MkvTrack*> byPosition;  // entry n - 1: the track at position n
  std::unordered_map<uint32_t, MkvTrack*> byNumber;  // the number blocks carry
  std::unordered_map<uint64_t, MkvTrack*> byUid;     // the first track of each TrackUID
  // SeekHead.
  uint64_t pendingSeekPosition = 0;
  uint32_t pendingSeekId = 0;
  MkvSeekList* seekHead = nullptr;  // newest first; created by the first Seek
  // Attachments.
  std::vector<std::unique_ptr<MkvAttachment>> attachments;
  std::unique_ptr<MkvAttachment> attachmentParsing;
  MkvSeekIndex* seekIndex = nullptr;
  std::unique_ptr<MkvTagSet> tagSet;
  // Chapter store.
  std::vector<std::unique_ptr<MkvEdition>> editions;
  uint32_t currentEdition = 0;
  double currentEditionDuration = 0.0;
  uint32_t orderedPlayback = 1;
  // Positions.
  uint64_t cuesElementPosition = 0, cuesPosition = 0, cuesSize = 0;
  uint64_t advancedIndexPosition = 0, advancedIndexSize = 0;
  uint64_t firstClusterPosition = 0;
  uint64_t segmentSize = 0, segmentElementPosition = 0, segmentDataPosition = 0;
  double duration = 0.0;  // Info Duration in ticks
  uint32_t syncMode = 0;
  std::vector<uint8_t> drmOld, drmIcp;
  uint32_t drmOldSeen = 0, drmIcpSeen = 0;
  uint32_t frameTiming = 0;
  std::string title, prevFilename, nextFilename, muxingApp, writingApp, segmentFilename;
  // Scan state of the seek code: the seek mode of a cluster scan (MkvSeekMode), the
  // direct-scan flag (1: Clusters are walked from the first one; 0: the cluster table is used
  // and extended), the cluster table (MKV_CLUSTER_TABLE_SIZE entries once allocated) with its
  // count of filled entries, and the BlockGroup-seen flag of table scans.
  uint32_t scanMode = 0, scanWord = 0, directScan = 0;
  std::vector<MkvClusterEntry> clusterTable;
  uint64_t clusterCount = 0;
  uint32_t blockGroupSeen = 0;

  MkvTitle() = default;
  MkvTitle(const MkvTitle&) = delete;
  MkvTitle& operator=(const MkvTitle&) = delete;
  ~MkvTitle();
};

struct MkvDocument {
  QuorMemPool* pool = nullptr;
  std::vector<std::unique_ptr<MkvTitle>> titles;
  MkvTitle* current = nullptr;
  uint32_t advancedIndexWanted = 1;
  uint64_t indexGap = 0;
  uint32_t delaceBlocks = 1;
};

// ---- document -------------------------------------------------------------------------------

QuorError MkvDocumentCreate(MkvDocument** out, QuorMemPool* pool);
QuorError MkvDocumentDestroy(MkvDocument* d);
QuorError MkvDocumentAddTitle(MkvDocument* d);
QuorError MkvDocumentAddSegment(MkvDocument* d, uint64_t elementPosition, uint64_t dataPosition);
int32_t MkvDocumentTitleCount(const MkvDocument* d);
uint32_t MkvDocumentCountTitles(const MkvDocument* d);
MkvTitle* MkvDocumentGetTitle(MkvDocument* d, uint32_t index);
MkvTitle* MkvDocumentCurrentTitle(MkvDocument* d);
QuorError MkvDocumentSelectTitle(MkvDocument* d, MkvTitle* title);
MkvTitle* MkvDocumentFindTitleBySegmentUid(MkvDocument* d, const uint8_t* uid, uint32_t* index);
QuorError MkvDocumentSetAdvancedIndexWanted(MkvDocument* d, uint32_t wanted);
uint32_t MkvDocumentAdvancedIndexWanted(const MkvDocument* d);
QuorError MkvDocumentSetIndexGap(MkvDocument* d, uint64_t gap);
uint64_t MkvDocumentGetIndexGap(const MkvDocument* d);
QuorError MkvDocumentSetDelaceBlocks(MkvDocument* d, uint32_t mode);
uint32_t MkvDocumentGetDelaceBlocks(const MkvDocument* d);
uint32_t MkvDocumentHasSeekIndex(MkvDocument* d);
QuorError MkvDocumentFreeTitles(QuorMemPool* pool, std::vector<std::unique_ptr<MkvTitle>>* titles);

// ---- current title: scalars -----------------------------------------------------------------

QuorError MkvTitleSetTimecodeScale(MkvDocument* d, uint64_t scale);
uint64_t MkvTitleTimeUnit(MkvDocument* d);
QuorError MkvTitleSetDuration(MkvDocument* d, double duration);
double MkvTitleGetDuration(MkvDocument* d);
QuorError MkvTitleSetSegmentUid(MkvDocument* d, const uint8_t* uid);
QuorError MkvTitleGetSegmentUid(MkvDocument* d, uint8_t* uid);
QuorError MkvTitleSetPrevUid(MkvDocument* d, const uint8_t* uid);
QuorError MkvTitleGetPrevUid(MkvDocument* d, uint8_t* uid);
QuorError MkvTitleSetNextUid(MkvDocument* d, const uint8_t* uid);
QuorError MkvTitleGetNextUid(MkvDocument* d, uint8_t* uid);
QuorError MkvTitleSetTitleText(MkvDocument* d, const char* text);
QuorError MkvTitleSetPrevFilename(MkvDocument* d, const char* text);
QuorError MkvTitleSetNextFilename(MkvDocument* d, const char* text);
QuorError MkvTitleSetMuxingApp(MkvDocument* d, const char* text);
QuorError MkvTitleSetWritingApp(MkvDocument* d, const char* text);
QuorError MkvTitleSetSegmentFilename(MkvDocument* d, const char* text);
QuorError MkvTitleSetCuesElementPosition(MkvDocument* d, uint64_t v);
QuorError MkvTitleSetCuesPosition(MkvDocument* d, uint64_t v);
QuorError MkvTitleSetCuesSize(MkvDocument* d, uint64_t v);
QuorError MkvTitleSetAdvancedIndexPosition(MkvDocument* d, uint64_t v);
QuorError MkvTitleSetAdvancedIndexSize(MkvDocument* d, uint64_t v);
uint32_t MkvTitleHasAdvancedIndex(MkvDocument* d);
QuorError MkvTitleSetFirstClusterPosition(MkvDocument* d, uint64_t v);
uint64_t MkvTitleFirstClusterPosition(MkvDocument* d);
QuorError MkvTitleSetOrderedPlayback(MkvDocument* d, uint32_t allowed);
uint32_t MkvTitleCurrentEditionIndex(MkvDocument* d);

// ---- SeekHead entries -----------------------------------------------------------------------

QuorError MkvTitleBeginSeekEntry(MkvDocument* d);
QuorError MkvTitleSetSeekPosition(MkvDocument* d, uint64_t position);
QuorError MkvTitleSetSeekId(MkvDocument* d, uint32_t id);
// An empty SeekHead list; QUOR_ERR_NO_MEMORY.
QuorError MkvSeekListCreate(MkvSeekList** out);
// Frees the list and its entries; -2 for a missing list.
QuorError MkvSeekListDestroy(MkvSeekList* list);
QuorError MkvSeekListAdd(MkvSeekList* list, uint32_t id, uint64_t position);

// ---- seek index -----------------------------------------------------------------------------

// kind 0: Cues (list index), 1: AdvancedIndex (array index, only when wanted).
QuorError MkvTitleSeekIndexBegin(MkvDocument* d, uint32_t kind, uint64_t elementPosition);
QuorError MkvTitleSeekIndexSetTime(MkvDocument* d, uint64_t v);
QuorError MkvTitleSeekIndexAddTrackPosition(MkvDocument* d);
QuorError MkvTitleSeekIndexSetBlockNumber(MkvDocument* d, uint64_t v);
QuorError MkvTitleSeekIndexSetTrack(MkvDocument* d, uint64_t v);
QuorError MkvTitleSeekIndexSetClusterPosition(MkvDocument* d, uint64_t v);

// ---- attachments ----------------------------------------------------------------------------

QuorError MkvTitleBeginAttachment(MkvDocument* d);
QuorError MkvTitleEndAttachment(MkvDocument* d);
QuorError MkvAttachmentSetFileName(MkvDocument* d, const char* text);
QuorError MkvAttachmentSetDescription(MkvDocument* d, const char* text);
QuorError MkvAttachmentSetMimeType(MkvDocument* d, const char* text);
QuorError MkvAttachmentSetDataSize(MkvDocument* d, uint32_t size);
QuorError MkvAttachmentSetDataPosition(MkvDocument* d, uint64_t position);
QuorError MkvAttachmentSetUid(MkvDocument* d, uint64_t uid);
QuorError MkvAttachmentSetStartTime(MkvDocument* d, uint64_t time);
QuorError MkvAttachmentSetEndTime(MkvDocument* d, uint64_t time);
uint32_t MkvTitleAttachmentCount(MkvDocument* d);
// Data size of the attachment of an index; -2 past the end, -1 for a missing entry.
int64_t MkvTitleAttachmentSize(MkvDocument* d, uint32_t index);
const MkvAttachment* MkvTitleGetAttachment(MkvDocument* d, uint32_t index);

// ---- tracks (mkv_tracks.cpp) ------------------------------------------------------------------

QuorError MkvTrackSetType(MkvDocument* d, uint32_t matroskaType);
QuorError MkvTrackSetNumber(MkvDocument* d, uint64_t number);
QuorError MkvTrackSetUid(MkvDocument* d, uint64_t uid);
QuorError MkvTrackSetCodecId(MkvDocument* d, const char* codecId);
QuorError MkvTrackSetCodecPrivate(MkvDocument* d, const uint8_t* data, uint32_t size);
QuorError MkvTrackSetCodecName(MkvDocument* d, const char* text);
QuorError MkvTrackSetName(MkvDocument* d, const char* text);
QuorError MkvTrackSetEnhancedTrackFileName(MkvDocument* d, const char* text);
QuorError MkvTrackSetMasterTrackFileName(MkvDocument* d, const char* text);
QuorError MkvTrackSetLanguage(MkvDocument* d, const char* text);
QuorError MkvTrackSetDefaultDuration(MkvDocument* d, uint64_t ns);
QuorError MkvTrackSetTimecodeScale(MkvDocument* d, double scale);
QuorError MkvTrackAddAttachmentLink(MkvDocument* d, uint64_t uid);
QuorError MkvTrackSetPixelWidth(MkvDocument* d, uint64_t v);
QuorError MkvTrackSetPixelHeight(MkvDocument* d, uint64_t v);
QuorError MkvTrackSetDisplayWidth(MkvDocument* d, uint64_t v);
QuorError MkvTrackSetDisplayHeight(MkvDocument* d, uint64_t v);
QuorError MkvTrackSetInterlaced(MkvDocument* d, uint32_t v);
QuorError MkvTrackSetChannels(MkvDocument* d, uint32_t v);
QuorError MkvTrackSetBitDepth(MkvDocument* d, uint32_t v);
QuorError MkvTrackSetSamplingFrequency(MkvDocument* d, double hz);
QuorError MkvTrackSetOutputSamplingFrequency(MkvDocument* d, double hz);
QuorError MkvTrackSetCompression(MkvDocument* d, uint32_t mode);
QuorError MkvTrackSetCompressionSettings(MkvDocument* d, std::vector<uint8_t>&& settings);
QuorError MkvTrackSetEnhancedTrackUid(MkvDocument* d, uint64_t uid);
QuorError MkvTrackSetMasterTrackUid(MkvDocument* d, uint64_t uid);
QuorError MkvTrackSetEnhancedTrackSegmentUid(MkvDocument* d, const uint8_t* uid);
QuorError MkvTrackSetMasterTrackSegmentUid(MkvDocument* d, const uint8_t* uid);
QuorError MkvFinishTrackEntry(MkvDocument* d);

MkvTrack* MkvTitleCurrentTrack(MkvDocument* d);
MkvTrack* MkvTitleSelectedTrack(MkvDocument* d, uint32_t type);
MkvTrack* MkvTitleTrackOfType(MkvDocument* d, uint32_t type, uint32_t index);
// The track whose blocks carry this track number (TrackNumber, or the entry's position when
// the entry had none); null for 0, an unknown number and a track without usable type.
MkvTrack* MkvTitleTrackByNumber(MkvDocument* d, uint64_t number);
MkvTrack* MkvTitleTrackByUid(MkvDocument* d, uint64_t uid);
QuorError MkvTitleTrackNumberByUid(MkvDocument* d, uint64_t uid, uint32_t* number);
MkvTrack* MkvDocumentTrackByUidInTitle(MkvDocument* d, uint32_t titleIndex, uint64_t uid);
QuorError MkvDocumentTrackIndexByUid(MkvDocument* d, uint32_t titleIndex, uint64_t uid,
                                     uint32_t* index);
uint32_t MkvTitleTrackCount(MkvDocument* d, uint32_t type);
QuorError MkvTitleVideoTrackCount(MkvDocument* d, uint32_t* count);
QuorError MkvTitleSetTrackActive(MkvDocument* d, uint32_t type, uint32_t index, uint32_t active);
uint64_t MkvTrackGetDefaultDuration(MkvDocument* d, uint32_t type, uint32_t index);
QuorError MkvTrackAttachmentLinkCount(MkvDocument* d, uint32_t type, uint32_t index,
                                      uint32_t* count);
QuorError MkvTrackGetCodecId(const MkvTrack* track, char* buffer, uint32_t capacity);
QuorError MkvTitleGetFieldHandling(MkvDocument* d, uint32_t* out);
QuorError MkvTitleGetFieldCoded(MkvDocument* d, uint32_t* out);
QuorError MkvTitleSetFieldHandling(MkvDocument* d, uint32_t value);
QuorError MkvTrackLinkRole(MkvDocument* d, uint32_t index, uint32_t* out);

struct MkvTrackLinkInfo {
  uint64_t uid;
  uint8_t reserved[8];
  uint8_t segmentUid[16];
  uint32_t titleIndex;
  uint32_t trackIndex;
};
static_assert(sizeof(MkvTrackLinkInfo) == 40, "MkvTrackLinkInfo");
QuorError MkvTitleGetEnhancedTrackLink(MkvDocument* d, MkvTrackLinkInfo* out);
QuorError MkvTitleGetMasterTrackLink(MkvDocument* d, uint32_t index, MkvTrackLinkInfo* out);

// ---- Part of the interface that no product path calls
QuorError MkvDocumentSetSegmentSize(MkvDocument* d, uint32_t index, uint64_t size);
uint64_t MkvDocumentSegmentPosition(MkvDocument* d, uint32_t index);
int64_t MkvTitleCuesElementPosition(MkvDocument* d);
int64_t MkvTitleCuesPosition(MkvDocument* d);
int64_t MkvTitleCuesSize(MkvDocument* d);
uint64_t MkvTitleAdvancedIndexPosition(MkvDocument* d);
uint64_t MkvTitleAdvancedIndexSize(MkvDocument* d);
uint64_t MkvTitleSegmentDataPosition(MkvDocument* d);

// The position of entry n counted from the head and its id; 0 past the end; -2 (as a 64-bit
// value) for a missing list or output.
int64_t MkvSeekListGet(const MkvSeekList* list, uint32_t* id, uint32_t n);
QuorError MkvTitleSetTrackCount(MkvDocument* d, uint32_t type, uint32_t count);
QuorError MkvTitleTrackActiveByNumber(MkvDocument* d, uint64_t number, uint32_t* out);
QuorError MkvTitleTrackIndexByNumber(MkvDocument* d, uint64_t number, uint32_t* out);
QuorError MkvTitleTrackTypeByNumber(MkvDocument* d, uint64_t number, uint32_t* out);
double MkvTitleTrackTimecodeScale(MkvDocument* d, uint32_t type);

#endif  // MATROSKA_READER_MKV_DOCUMENT_H
