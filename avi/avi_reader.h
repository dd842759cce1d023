// The AVI reader core: the reader context with its two title contexts (the file's titles and
// the menu's media sections), the header walk, stream timing and chunk identification, the
// seek-point table with its sync points (from idx1, from reading, from OpenDML indexes), the
// chunk and block readers, the accessors and the GetInfo/SetInfo dispatcher.
//
// Every time is derived from stream headers and counts (100-ns units), never from a stored
// time stamp; the ZSUB time code of bitmap subtitles is the one exception.
#ifndef AVI_AVI_READER_H
#define AVI_AVI_READER_H

#include <cstdint>

#include "avi/avi_layout.h"
#include "avi/avi_source.h"
#include "framework/l1_module.h"
#include "framework/quor_error.h"
#include "framework/quor_mem.h"

constexpr int AVI_READER_MAX_AUDIO = 8;
constexpr int AVI_READER_MAX_SUBTITLE = 8;
constexpr int AVI_READER_MAX_TITLES = 100;
constexpr int AVI_ODML_MAX_SUPER = 256;
constexpr uint32_t AVI_ODML_KEY_WINDOW = 1024;  // video index entries whose key bits are kept
constexpr uint32_t AVI_SYNC_QUEUE_CAPACITY = 1000;
constexpr uint64_t AVI_NO_FORM = 0xFFFFFFFFu;  // menu / metadata form position: none (yet)
constexpr uint16_t AVI_NO_TITLE = 0xFFFF;
constexpr uint64_t AVI_ALL_ONES = ~static_cast<uint64_t>(0);

// Status codes of the AVI reader (the framework's table names some of them).
constexpr QuorError AVI_ERR_NOT_AVI = QuorErrorFromBits(0xC000000Eu);
constexpr QuorError AVI_ERR_NO_HDRL_MOVI = QuorErrorFromBits(0xC000000Fu);
constexpr QuorError AVI_ERR_TWO_STRH = QuorErrorFromBits(0xC0000010u);
constexpr QuorError AVI_ERR_BAD_STRL = QuorErrorFromBits(0xC0000014u);
constexpr QuorError AVI_ERR_TITLE_INDEX = QuorErrorFromBits(0xC0000015u);
constexpr QuorError AVI_ERR_BUFFER = QuorErrorFromBits(0xC000000Au);
constexpr QuorError AVI_ERR_NO_INDEX = QuorErrorFromBits(0xC000001Cu);
constexpr QuorError AVI_ERR_MENU_MEDIA = QuorErrorFromBits(0xC000001Eu);
constexpr QuorError AVI_ERR_MENU_SLOT = QuorErrorFromBits(0xC0000022u);
constexpr QuorError AVI_ERR_NO_MENU_READER = QuorErrorFromBits(0xC0000023u);
constexpr QuorError AVI_ERR_NO_MENU = QuorErrorFromBits(0xC0000024u);
constexpr QuorError AVI_ERR_AUDIO_RATE = QuorErrorFromBits(0xC000002Au);
constexpr QuorError AVI_ERR_NO_SIDE_BUFFER = QuorErrorFromBits(0xC000003Au);
constexpr QuorError AVI_ERR_STRL_STRH = QuorErrorFromBits(0xC0000043u);
constexpr QuorError AVI_ERR_STRL_STRF = QuorErrorFromBits(0xC0000044u);
constexpr QuorError AVI_ERR_TWO_STRF = QuorErrorFromBits(0xC0000045u);
constexpr QuorError AVI_ERR_NO_STRL = QuorErrorFromBits(0xC0000046u);
constexpr QuorError AVI_ERR_NO_MOVI = QuorErrorFromBits(0xC0000047u);
constexpr QuorError AVI_ERR_HEADER_READ = QuorErrorFromBits(0xC0000048u);
constexpr QuorError AVI_ERR_INDEX_NEEDED = QuorErrorFromBits(0xC000005Cu);
constexpr QuorError AVI_WARN_NO_INDEX = QuorErrorFromBits(0x40000002u);
constexpr QuorError AVI_WARN_NO_MENU_1 = QuorErrorFromBits(0x40000003u);

// ------------------------------------------------------------------ sync points and queues

struct AviSyncQueueEntry {
  uint32_t kind;        // 1 audio, 3 subtitle
  uint32_t slot;
  uint32_t position;    // chunk header position - movi position - 8
  uint32_t indexEntry;  // offset within idx1 (0 when met while reading)
  uint64_t time;        // audio: the chunk's time; subtitle: 0
};

struct AviSyncQueue {
  AviSyncQueueEntry* entries;
  uint32_t write;
  uint32_t read;
  uint32_t zero;
  uint32_t slots;  // capacity + 1
};

struct AviSyncPoint {
  uint64_t position;  // key frame's chunk header (or the side-data chunk before it)
  uint32_t frame;
  uint32_t audioDelta[AVI_READER_MAX_AUDIO];  // audio chunk time - video time, low 32 bits
  uint64_t audioPosition[AVI_READER_MAX_AUDIO];
  uint64_t subtitlePosition[AVI_READER_MAX_SUBTITLE];
  uint32_t segment;
  uint32_t carriedAudioPosition;
  uint64_t carriedAudioTime;
  uint32_t carriedAudio;
};

// ------------------------------------------------------------------ seek-point table

struct AviSegment {
  uint64_t riffPosition;
  uint64_t moviPosition;  // riffPosition + 12
  uint32_t moviSize;
};

// The AVIX segments of a file, as many as it holds (the list grows as they are found), up to
// the documented 65,535 (with the first RIFF, 65,536 segments, numbered in 32 bits wherever
// they are counted); a file with more is refused.
constexpr uint32_t AVI_READER_MAX_AVIX = 65535;
struct AviSegmentList {
  AviSegment* items;
  uint32_t count;
  uint32_t capacity;
};
void AviSegmentListFree(AviSegmentList* list, QuorMemPool* pool);

struct AviReaderContext;
struct AviReaderTitle;
struct AviTitleTable;

struct AviTitleTablePrivate {
  AviReaderContext* context;
  AviReaderTitle* title;
  AviSegment* segments;
  uint32_t segmentCount;
  uint32_t runningFrame;
  uint32_t currentSegment;
  uint32_t odml;
  uint32_t indexKind;
  uint32_t videoIndexPosition;
  uint32_t audioIndexPosition[AVI_READER_MAX_AUDIO];
  uint32_t subtitleIndexPosition[AVI_READER_MAX_SUBTITLE];
  uint32_t kind1Capacity;
  AviIndexHeader videoHeader;
  AviIndexHeader audioHeader[AVI_READER_MAX_AUDIO];
  AviIndexHeader subtitleHeader[AVI_READER_MAX_SUBTITLE];
  uint32_t videoSuperCount;
  AviSuperEntry videoSuper[AVI_ODML_MAX_SUPER];
  uint32_t audioSuperCount[AVI_READER_MAX_AUDIO];
  AviSuperEntry audioSuper[AVI_READER_MAX_AUDIO][AVI_ODML_MAX_SUPER];
  uint32_t subtitleSuperCount[AVI_READER_MAX_SUBTITLE];
  AviSuperEntry subtitleSuper[AVI_READER_MAX_SUBTITLE][AVI_ODML_MAX_SUPER];
  // Key bits of a stretch of video standard index entries, for titles read without a
  // key-frame list (frames keyWindowFirst .. + keyWindowCount; bit set for a key frame).
  uint32_t keyWindowFirst;
  uint32_t keyWindowCount;
  uint8_t keyWindow[AVI_ODML_KEY_WINDOW / 8];
  // The record capacity that the video length suggests: the records start with less room and
  // grow to it at their first growth.
  uint32_t suggestedRecords;
  // How the sync points are stored: each one in recordBytes bytes, holding the audio and
  // subtitle slots of the title's own streams only (recordAudio, recordSubtitle), so a file with
  // a key frame every few frames keeps a few dozen bytes per sync point. recordRoom: the bytes
  // of the records array.
  uint32_t recordBytes;
  uint32_t recordAudio;
  uint32_t recordSubtitle;
  size_t recordRoom;
};

struct AviTitleTable {
  QuorError (*build)(AviTitleTable* t);
  QuorError (*nop1)(AviTitleTable* t);
  QuorError (*getSegment)(AviTitleTable* t, uint32_t segment, uint64_t* moviPosition,
                          uint32_t* moviSize);
  QuorError (*nextSegment)(AviTitleTable* t, uint64_t* moviPosition);
  QuorError (*streamPosition)(AviTitleTable* t, uint32_t index, int blockType, uint32_t slot,
                              uint64_t* position);
  QuorError (*nop5)(AviTitleTable* t);
  QuorError (*destroy)(AviTitleTable* t);
  void* none7;
  int (*isKeyFrame)(AviTitleTable* t, uint32_t frame);
  QuorError (*append)(AviTitleTable* t, const AviSyncPoint* point);
  uint32_t count;
  AviTitleTablePrivate* priv;
  QuorMemPool* pool;
  uint32_t capacity;
  uint32_t keyCount;
  uint32_t keyCapacity;
  uint32_t* keyFrames;
  // The sync points, increasing by frame, in the private block's compact form: read and
  // written as whole AviSyncPoint records through AviTitleTableRecord and
  // AviTitleTableSetRecord.
  uint8_t* records;
};

QuorError AviTitleTableCreate(AviTitleTable** out, AviReaderContext* context,
                              AviReaderTitle* title, AviSegment* segments, uint32_t segmentCount,
                              uint32_t ignored, QuorMemPool* pool);
uint32_t AviTitleTableCount(const AviTitleTable* t);
// The sync point at that index, unpacked into *out: out, or null when the index is at or
// above the count.
const AviSyncPoint* AviTitleTableRecord(const AviTitleTable* t, uint32_t index, AviSyncPoint* out);
// Replaces the sync point at that index (one below the count; others are ignored).
void AviTitleTableSetRecord(AviTitleTable* t, uint32_t index, const AviSyncPoint* point);
QuorError AviTitleTableBuild(AviTitleTable* t);
QuorError AviTitleTableGetSegment(AviTitleTable* t, uint32_t segment, uint64_t* moviPosition,
                                  uint32_t* moviSize);
QuorError AviTitleTableFree(AviTitleTable* t);
// Sync-point capacity for a video length in frames: length / 10 within 1,000 .. 21,600.
uint32_t AviTitleTableCapacityFor(int64_t videoLength);

// ------------------------------------------------------------------ reader records

struct AviReaderStream {
  uint64_t blockTime;
  uint32_t chunkCount;
  uint64_t cursor;  // 0 or all ones: the start of the current segment's movi
  uint32_t lastChunkSize;
  uint32_t durationWord;
  uint64_t byteCount;
  uint32_t chunkIndex;
  uint64_t seekPosition;
  uint64_t endTime;
  uint32_t active;
  uint32_t trackNumber;
  uint64_t runningTime;
  uint32_t segment;
};

struct AviBlob {
  uint32_t size;
  uint8_t* data;
};

struct AviName {
  uint16_t length;  // including the terminator
  char* text;
};

struct AviReaderTitle {
  uint32_t titleCount;
  uint64_t* offsetTable;
  uint16_t currentTitle;
  uint16_t audioCount;
  uint16_t videoCount;
  uint16_t subtitleCount;
  uint16_t audioTotal;
  uint16_t videoTotal;
  uint16_t subtitleTotal;
  uint64_t moviPosition;
  uint32_t moviSize;
  AVIMAINHEADER mainHeader;
  AVISTREAMHEADER videoHeader;
  BITMAPINFOHEADER videoFormat;
  struct {
    uint32_t version;
    uint32_t size;
    uint8_t* data;
    uint64_t position;
  } handlerData;
  AviBlob trailer;
  AviName videoName;
  AVISTREAMHEADER audioHeader[AVI_READER_MAX_AUDIO];
  AviWaveFormat audioFormat[AVI_READER_MAX_AUDIO];
  AviName audioName[AVI_READER_MAX_AUDIO];
  AVISTREAMHEADER subtitleHeader[AVI_READER_MAX_SUBTITLE];
  BITMAPINFOHEADER subtitleFormat[AVI_READER_MAX_SUBTITLE];
  AviName subtitleName[AVI_READER_MAX_SUBTITLE];
  uint32_t indexComplete;
  AviReaderStream video;
  AviReaderStream audio[AVI_READER_MAX_AUDIO];
  AviReaderStream subtitle[AVI_READER_MAX_SUBTITLE];
  uint32_t currentSegment;
  AviTitleTable* table;
  uint32_t odmlIndex;
  uint32_t legacyIndex;
  uint32_t legacyIndexPosition;
  // Index scan state.
  uint32_t relativeOffsets;
  uint32_t videoChunkCounter;
  uint64_t indexedUpTo;
  uint32_t entriesIndexed;
  int64_t lastSyncTime;  // all ones at creation
  int64_t targetTime;
  struct {
    uint32_t position;
    uint32_t wordA;
    uint32_t wordB;
    uint32_t pending;
  } sideData;
  AviSyncQueue* audioQueues[AVI_READER_MAX_AUDIO];
  AviSyncQueue* subtitleQueues[AVI_READER_MAX_SUBTITLE];
  uint32_t audioChunkCounter[AVI_READER_MAX_AUDIO];
  uint64_t audioRunningTime[AVI_READER_MAX_AUDIO];
};

// The credentials record of VEK_QID_SET_HTTP_AUTH / VEK_QID_GET_HTTP_AUTH: six texts, two
// bytes, three words and four more texts. The reader keeps its own copy in memory only.
struct AviHttpAuthRecord {
  char* text[6];
  uint8_t flags[2];
  uint32_t words[3];
  char* moreText[4];
};

struct AviMenuReader;

// The menu reader's operation table (the menu reader fills it).
// Slots 0 to 10 take the reader; 11 and 12 take the context and find the reader in it. The
// header walk of a menu media section asks slot 11 for VEK_QID_MENUMEDIA_OFFSET with the
// section number as index (the u64 position in the value word); the open asks slot 10 and
// slot 9 for the title and menu-media form positions (at most 100 each).
struct AviMenuReaderApi {
  QuorError (*Create)(AviSource* source, uint64_t formPosition, AviMenuReader** out,
                      uint8_t* buffer, uint32_t bufferSize, uint32_t recordWord,
                      QuorMemPool* pool);
  QuorError (*Destroy)(AviMenuReader* reader, QuorMemPool* pool);
  QuorError (*SelectMenu)(AviMenuReader* reader, uint32_t id);
  QuorError (*LocateMenu)(AviMenuReader* reader);
  QuorError (*SetNavigation)(AviMenuReader* reader, uint32_t qid, int32_t value);
  QuorError (*GetTitle)(AviMenuReader* reader, uint32_t title, void* outRecord);
  QuorError (*GetChapterCount)(AviMenuReader* reader, uint32_t title, uint32_t* out);
  QuorError (*GetCursor)(AviMenuReader* reader, int32_t** out);
  QuorError (*GetMenuCount)(AviMenuReader* reader, uint32_t* out);
  QuorError (*GetMenuMediaList)(AviMenuReader* reader, uint64_t* out, uint32_t* count);
  QuorError (*GetTitleMediaList)(AviMenuReader* reader, uint64_t* out, uint32_t* count);
  QuorError (*GetInfo)(AviReaderContext* context, uint32_t qid, L1QueryValue* value, int index,
                       uintptr_t extra);
  QuorError (*SetInfo)(AviReaderContext* context, uint32_t qid, L1QueryValue* value, int index,
                       uintptr_t extra);
  uint32_t one;
};

// The table the menu reader defines.
extern const AviMenuReaderApi AviMenuReaderApiTable;

// The part of the context that a failed block read restores.
struct AviReaderState {
  uint32_t recordWord;
  QuorError (*progressHook)(AviSource* source, uint8_t* out);
  QuorError (*bitrateHook)(AviSource* source, int32_t* out);
  QuorError (*fileSizeHook)(AviSource* source, uint64_t* out);
  QuorError (*downloadedHook)(AviSource* source, uint64_t* out);
  QuorError (*reservedHook)(AviSource* source, uint32_t* continueFlag);
  uint32_t bytesAheadFlag;
  QuorError (*readNotifyHook)(AviSource* source, uint32_t a, uint32_t b);
  AviHttpAuthRecord credentials;
  char* fileName;
  uint64_t fileSize;
  uint8_t* buffers[2];  // [1]: the 8,192-byte menu buffer
  AviMenuReader* menuReader;
  uint32_t buildOnDemand;
  uint32_t incrementalIndex;
  uint32_t keyFrameGap;
  uint64_t menuFormPosition;
  uint64_t metadataFormPosition;
  AviReaderTitle titles;
  AviReaderTitle menuMedia;
  QuorMemPool* pool;
  const AviMenuReaderApi* menuApi;
  uint64_t readPosition;
  uint32_t sourceNotOwned;
  uint32_t cachelessIndex;
  uint32_t minimumMemory;
  AviSource* source;
  uintptr_t callerWords[2];
  // Chunks whose size ran past the end of the file, and the bytes stepped over to the next
  // chunk header found behind each (the walk goes on there, as other readers do).
  uint32_t resyncCount;
  uint64_t resyncBytes;
  // The resync's window of the file, allocated on the first resync and kept.
  uint8_t* resyncWindow;
  // A block read that stopped for a short buffer after finding its chunk: where it found it,
  // so that the retry with a larger buffer starts there instead of walking again (null until
  // a read first stops so).
  struct AviReaderRetry* retry;
};

struct AviReaderContext {
  AviReaderState s;
  uint64_t titleOffsets[2][AVI_READER_MAX_TITLES];
};

// ------------------------------------------------------------------ context and header walk

QuorError AviReaderCreate(AviReaderContext** out, QuorMemPool* pool);
QuorError AviReaderFree(AviReaderContext* c);
void AviReaderStreamReset(AviReaderStream* s);
void AviReaderTitleResetStreams(AviReaderTitle* t);
int AviIsHttpName(const char* name);

// What the read module's header walk collects besides the title context.
struct AviWalkExtras {
  AviSegmentList* segments;
  char* software;  // 256 bytes each
  char* formatVersion;
  char* profileName;
};

// The header walk of one title (or menu media section) into a title context. With extras
// (the read module) it also lists the AVIX segments, OpenDML index headers and INFO texts.
QuorError AviReaderParseHeaders(AviReaderContext* c, AviReaderTitle* t, uint32_t number,
                                AviSource* source, uint32_t recordWord,
                                const AviWalkExtras* extras);
QuorError AviReaderMinStartPosition(AviReaderContext* c, AviReaderTitle* t);
// Segment list from a position holding a RIFF/MRIF AVIX header: every segment there is (the
// list grows; QUOR_ERR_NO_MEMORY when it cannot).
QuorError AviReadScanSegments(AviSource* source, uint64_t* position, AviSegmentList* segments,
                              QuorMemPool* pool);
// Sets the credentials record (texts copied into the reader's pool; the old ones wiped).
QuorError AviReaderStoreCredentials(AviReaderContext* c, const AviHttpAuthRecord* r);
void AviReaderWipeCredentials(AviReaderContext* c);

// ------------------------------------------------------------------ timing and chunk ids

struct AviChunkLocator {
  uint64_t position;
  uint32_t size;
  uint32_t blockType;
  uint32_t slot;
};

QuorError AviDecodeChunkId(const uint8_t id[4], uint32_t* number, uint32_t* blockType);
bool AviBlockTypeMatches(uint32_t wanted, uint32_t found);
int AviReaderStreamExists(const AviReaderTitle* t, int blockType, int slot);
AviReaderStream* AviReaderStreamByType(AviReaderTitle* t, int blockType, int slot);
int AviReaderSlotOfChunkNumber(const AviReaderTitle* t, uint32_t number, uint32_t blockType);
int AviReaderTrackNumberOfSlot(const AviReaderTitle* t, int slot, int blockType);
QuorError AviIsMpegAudioVbr(const AviReaderTitle* t, int slot, int* flag);
int AviIsMpegAudioVbrFormat(const AviReaderTitle* t, int slot);
// One unit of scale / rate per chunk: the MPEG audio rule, or a header without sample size.
int AviAudioChunkTimed(const AviReaderTitle* t, int slot);
QuorError AviParseZsubTimeCode(char* text, int64_t* start, int64_t* end);
QuorError AviReaderChunkTime(AviReaderContext* c, AviReaderTitle* t, const AviChunkLocator* l,
                             int64_t* time, int64_t* duration);
int64_t AviVideoFrameDuration(const AviReaderTitle* t);
int64_t AviVideoFrameDurationF(const AviReaderTitle* t);
int64_t AviFrameToTime(const AviReaderTitle* t, uint64_t frame);
uint64_t AviTimeToFrame(const AviReaderTitle* t, uint64_t time);
int64_t AviAudioChunkDuration(const AviReaderTitle* t, int slot);
int64_t AviAudioChunkToTime(const AviReaderTitle* t, uint64_t count, int slot);
uint64_t AviAudioTimeToChunk(const AviReaderTitle* t, uint64_t time, int slot);
int64_t AviAudioBytesToTime(const AviReaderTitle* t, uint64_t bytes, int slot);
uint64_t AviAudioTimeToBytes(const AviReaderTitle* t, uint64_t time, int slot);

// ------------------------------------------------------------------ sync index

AviSyncQueue* AviSyncQueueCreate(uint32_t capacity, QuorMemPool* pool);
void AviSyncQueueFree(AviSyncQueue* q, QuorMemPool* pool);
QuorError AviSyncQueuePush(AviSyncQueue* q, const AviSyncQueueEntry* e);
QuorError AviSyncQueuePop(AviSyncQueue* q, AviSyncQueueEntry* out);
void AviSyncQueueCount(const AviSyncQueue* q, uint32_t* out);
QuorError AviSyncQueuePushDropOldest(AviSyncQueue* q, const AviSyncQueueEntry* e);
QuorError AviSyncIndexQueuesCreate(AviReaderTitle* t, AviSyncQueue** audio,
                                   AviSyncQueue** subtitle, QuorMemPool* pool);
QuorError AviSyncIndexQueuesFree(AviReaderTitle* t, AviSyncQueue** audio, AviSyncQueue** subtitle,
                                 QuorMemPool* pool);
int AviSyncIndexQueuesPresent(AviSyncQueue* const* queues);
void AviTitleTableAddKeyFrame(AviTitleTable* t, uint32_t frame);
QuorError AviTitleTableAllocKeyFrames(AviTitleTable* t, uint32_t capacity);
QuorError AviTitleTableAllocRecords(AviTitleTable* t, uint32_t capacity);
QuorError AviSyncIndexScanIdx1(AviReaderContext* c, AviReaderTitle* t, AviSyncQueue** audio,
                               AviSyncQueue** subtitle);
QuorError AviSyncIndexBuild(AviReaderContext* c, AviReaderTitle* t);
// The table's builder for a title without OpenDML indexes: the legacy index's build above.
QuorError AviSyncIndexBuildIdx1(AviReaderContext* c, AviReaderTitle* t);
// The lookups unpack the sync point they find into *out and answer out, or null for none.
const AviSyncPoint* AviSyncPointFindAfter(const AviTitleTable* t, uint32_t n, AviSyncPoint* out);
const AviSyncPoint* AviSyncPointFindBefore(const AviTitleTable* t, uint32_t n, AviSyncPoint* out);
uint32_t AviSyncIndexNextKeyFrame(const AviTitleTable* t, uint32_t n);
uint32_t AviSyncIndexPrevKeyFrame(const AviTitleTable* t, uint32_t n);
QuorError AviSyncPointFillAudio(AviSyncPoint* p, AviReaderTitle* t, AviSyncQueue** audio,
                                int64_t videoTime, int64_t frameDuration, uint32_t videoRelative);
QuorError AviSyncPointFillSubtitle(AviSyncPoint* p, AviReaderTitle* t, AviSyncQueue** subtitle,
                                   uint64_t videoPosition);
// The indexing step for one chunk met while reading in incremental mode.
QuorError AviSyncIndexChunk(AviReaderContext* c, AviReaderTitle* t, const AviChunkLocator* l,
                            bool fileOrder, bool videoRequest);
QuorError AviReaderPrevSyncTime(AviReaderContext* c, uint32_t ignored, int64_t* time);
QuorError AviReaderNextSyncTime(AviReaderContext* c, uint32_t ignored, int64_t* time);

// ------------------------------------------------------------------ OpenDML indexes

int AviOdmlUseSuperIndexSearch(const AviReaderContext* c);
QuorError AviOdmlLoadSuperIndexes(AviReaderContext* c, AviReaderTitle* t, AviTitleTablePrivate* p);
QuorError AviOdmlBuildSuperOnly(AviReaderContext* c, AviReaderTitle* t);
QuorError AviOdmlBuildFull(AviReaderContext* c, AviReaderTitle* t);
QuorError AviOdmlBuildDirect(AviReaderContext* c, AviReaderTitle* t);
QuorError AviTitleTableSegmentOf(AviTitleTable* t, uint64_t position, uint32_t* segment);
// A standard index's header: the entries in use that its size and the file hold, the bytes
// they take, where they start and the base their offsets count from. 0 or the read failure.
QuorError AviOdmlReadIndexHeader(AviReaderContext* c, uint64_t position, uint32_t* entriesInUse,
                                 uint32_t* entryBytes, uint64_t* entriesPosition,
                                 uint64_t* baseOffset);
// The entry of a standard index that holds byte `target` of its stream's data (the entry
// sizes summed from entry 0): its chunk header position and the bytes of target before it.
// -1 when the index ends first; the remainder then holds the bytes that the index covers.
QuorError AviOdmlEntryAtByte(AviReaderContext* c, AviReaderTitle* t, uint64_t stdPos,
                             uint64_t target, uint64_t* chunkPos, uint64_t* remainder);
// Whether video frame `frame` is a key frame, from its entry in the OpenDML video indexes (the
// super indexes loaded): 1 or 0; 0 also for a frame the indexes do not list or cannot give.
int AviOdmlIsKeyFrame(AviTitleTablePrivate* p, uint32_t frame);
QuorError AviOdmlSeekKeyAtOrBefore(AviReaderContext* c, AviReaderTitle* t, int64_t* time,
                                   uint64_t* position, uint32_t* frame);
QuorError AviOdmlSeekKeyBefore(AviReaderContext* c, AviReaderTitle* t, int64_t* time,
                               uint64_t* position, uint32_t* frame);
QuorError AviOdmlSeekKeyAfter(AviReaderContext* c, AviReaderTitle* t, int64_t* time,
                              uint64_t* position, uint32_t* frame);
QuorError AviOdmlSeekKeyAfterEarlier(AviReaderContext* c, AviReaderTitle* t, int64_t* time,
                                     uint32_t ignored, uint64_t* position);
QuorError AviOdmlSeekStream(AviReaderContext* c, AviReaderTitle* t, int64_t* time, int slot,
                            uint64_t* position);
QuorError AviSyncPointAtTime(const AviReaderTitle* t, uint64_t time, AviSyncPoint* out);
const AviSyncPoint* AviSyncPointAfterFrame(const AviTitleTable* t, uint32_t n, AviSyncPoint* out);
const AviSyncPoint* AviSyncPointBeforeFrame(const AviTitleTable* t, uint32_t n, AviSyncPoint* out);
// The sync point of exactly that frame: the table keeps none by frame, so always -1 (callers
// take the one before the frame).
QuorError AviSyncPointExact(const AviTitleTable* t, uint32_t frame, AviSyncPoint* out);

// ------------------------------------------------------------------ chunk and block reading

QuorError AviReaderReadStreamChunk(AviReaderContext* c, AviReaderTitle* t, AviChunkLocator* out,
                                   int blockType, L1Block* block, int slot);
QuorError AviReaderReadNextChunk(AviReaderContext* c, AviReaderTitle* t, AviChunkLocator* out);
QuorError AviReaderReadBlockByStream(AviReaderContext* c, AviReaderTitle* t, int blockType,
                                     int slot, L1Block* block);
QuorError AviReaderReadBlock(AviReaderContext* c, AviReaderTitle* t, int* blockType, int* slot,
                             L1Block* block);
QuorError AviReaderReadTitleBlockByStream(AviReaderContext* c, int blockType, int slot,
                                          L1Block* block);
QuorError AviReaderReadTitleBlock(AviReaderContext* c, int* blockType, int* slot, L1Block* block);
QuorError AviReaderReadMenuBlock(AviReaderContext* c, int* blockType, int* slot, L1Block* block);
QuorError AviReaderReadMenuBlockByStream(AviReaderContext* c, int blockType, int slot,
                                         L1Block* block);
// Completes the seek-point table of a title that reads without incremental index, so that
// key frames are flagged from the first block on.
QuorError AviReaderEnsureIndex(AviReaderContext* c, AviReaderTitle* t);

// ------------------------------------------------------------------ accessors

QuorError AviReaderVideoHeaders(AviReaderContext* c, uint32_t ignored, int n,
                                AVISTREAMHEADER* strh, BITMAPINFOHEADER* format, AviName* name);
QuorError AviReaderAudioHeaders(AviReaderContext* c, uint32_t ignored, int n,
                                AVISTREAMHEADER* strh, AviWaveFormat* format, AviName* name);
QuorError AviReaderSubtitleHeaders(AviReaderContext* c, uint32_t ignored, int n,
                                   AVISTREAMHEADER* strh, BITMAPINFOHEADER* format, AviName* name);
int32_t AviReaderMaxSuggestedBuffer(const AviReaderTitle* t);
QuorError AviReaderCurrentTitle(AviReaderContext* c, uint32_t* out);
QuorError AviReaderTitleOffset(AviReaderContext* c, uint64_t* out);
QuorError AviReaderHandlerDataSize(AviReaderContext* c, uint32_t* out);
QuorError AviReaderTrailerBlobSize(AviReaderContext* c, uint32_t* out);
QuorError AviReaderCopyHandlerData(AviReaderContext* c, void* buffer, uint32_t capacity,
                                   uint32_t* size);
QuorError AviReaderCopyTrailerBlob(AviReaderContext* c, void* buffer, uint32_t capacity,
                                   uint32_t* size);
QuorError AviReaderSetCallerBlob(AviReaderContext* c, const void* data, uint32_t size);
uint64_t AviReaderMetadataOffset(AviReaderContext* c);
QuorError AviParseStreamNameLanguage(const char* name, uint32_t length, char* code1, char* code2,
                                     char* code3);

// Menu media (title context 1).
QuorError AviReaderMenuOffset(AviReaderContext* c, uint64_t* out);
QuorError AviReaderMenuMediaCount(AviReaderContext* c, uint16_t* out);
QuorError AviReaderCurrentMenuMedia(AviReaderContext* c, uint32_t* out);
AviMenuReader* AviReaderMenuReader(AviReaderContext* c);
QuorError AviReaderReadMenuBlob(AviReaderContext* c, void* buffer, uint32_t size);
QuorError AviReaderMenuHandlerDataSize(AviReaderContext* c, uint32_t* out);
QuorError AviReaderCopyMenuHandlerData(AviReaderContext* c, void* buffer, uint32_t capacity,
                                       uint32_t* size);
QuorError AviReaderSetMenuStreamActive(AviReaderContext* c, int blockType, int slot, int flag);
QuorError AviReaderSelectMenuMedia(AviReaderContext* c, uint32_t n);
QuorError AviReaderMenuMediaVideoCount(AviReaderContext* c, uint32_t n, uint16_t* out);
QuorError AviReaderMenuMediaAudioCount(AviReaderContext* c, uint32_t n, uint16_t* out);
QuorError AviReaderMenuMediaSubtitleCount(AviReaderContext* c, uint32_t n, uint16_t* out);
QuorError AviReaderMenuMediaHasHandlerData(AviReaderContext* c, uint32_t n, uint16_t* out);
QuorError AviReaderMenuMediaVideoHeaders(AviReaderContext* c, uint32_t n, int stream,
                                         AVISTREAMHEADER* strh, BITMAPINFOHEADER* format);
QuorError AviReaderMenuMediaAudioHeaders(AviReaderContext* c, uint32_t n, int stream,
                                         AVISTREAMHEADER* strh, AviWaveFormat* format,
                                         AviName* name);
QuorError AviReaderMenuMediaSubtitleHeaders(AviReaderContext* c, uint32_t n, int stream,
                                            AVISTREAMHEADER* strh, BITMAPINFOHEADER* format,
                                            AviName* name);

// ------------------------------------------------------------------ GetInfo, SetInfo, close

QuorError AviReaderGetInfo(AviReaderContext* c, uint32_t qid, L1QueryValue* value, int index);
QuorError AviReaderSetInfo(AviReaderContext* c, uint32_t qid, L1QueryValue* value, int index,
                           uintptr_t extra);
QuorError AviReaderClose(AviReaderContext* c);

// ---- Part of the interface that no product path calls
uint64_t AviAudioTimeToRateUnits(const AviReaderTitle* t, uint64_t time, int slot);
int64_t AviAudioRateUnitsToTime(const AviReaderTitle* t, uint64_t count, int slot);
uint32_t AviAudioScale(const AviReaderTitle* t, int slot);
QuorError AviReaderTitleCount(AviReaderContext* c, uint32_t* out);
QuorError AviReaderVideoCount(AviReaderContext* c, uint32_t ignored, uint16_t* out);
QuorError AviReaderAudioCount(AviReaderContext* c, uint32_t ignored, uint16_t* out);
QuorError AviReaderSubtitleCount(AviReaderContext* c, uint32_t ignored, uint16_t* out);
QuorError AviReaderVideoTotal(AviReaderContext* c, uint32_t ignored, uint16_t* out);
QuorError AviReaderAudioTotal(AviReaderContext* c, uint32_t ignored, uint16_t* out);
QuorError AviReaderSubtitleTotal(AviReaderContext* c, uint32_t ignored, uint16_t* out);
QuorError AviReaderHasHandlerData(AviReaderContext* c, uint32_t ignored, uint16_t* out);
QuorError AviReaderHasTrailerBlob(AviReaderContext* c, uint32_t ignored, uint16_t* out);

#endif  // AVI_AVI_READER_H
