// The parse driver: the parse context, the generic child walker on which all parsing rests,
// the callbacks of the file's top level and of a Segment's children, and the entry points the
// segment file reader and the cluster reader call. Parsing is lazy and positional: the first
// pass records where each Segment lies; a Segment's children are parsed when its title is
// selected; Cues and AdvancedIndex are located then and parsed on demand.
#ifndef MATROSKA_READER_MKV_PARSE_H
#define MATROSKA_READER_MKV_PARSE_H

#include <cstdint>
#include <vector>

#include "framework/quor_error.h"
#include "framework/quor_mem.h"
#include "framework/quor_stream.h"
#include "matroska/reader/mkv_document.h"
#include "matroska/writer/mkv_codec.h"

constexpr uint32_t MKV_PARSE_CONTEXT_MAGIC = 0x1111;
// Walks nested deeper than this skip the element (nested ChapterAtom and SimpleTag trees of
// hostile files).
constexpr uint32_t MKV_PARSE_MAX_DEPTH = 64;

// Element ids of the driver.
constexpr uint32_t MKV_ID_EBML = 0x1A45DFA3;
constexpr uint32_t MKV_ID_SEGMENT = 0x18538067;
constexpr uint32_t MKV_ID_SEEKHEAD = 0x114D9B74;
constexpr uint32_t MKV_ID_INFO = 0x1549A966;
constexpr uint32_t MKV_ID_ADVANCED_INDEX = 0x2AD1D3;
constexpr uint32_t MKV_ID_ATTACHMENTS = 0x1941A469;
constexpr uint32_t MKV_ID_CHAPTERS = 0x1043A770;
constexpr uint32_t MKV_ID_SEGMENT_UID = 0x73A4;
constexpr uint32_t MKV_ID_VOID = 0xEC;
constexpr uint32_t MKV_ID_CRC32 = 0xBF;

// The host side of the cluster reader: called for the first Cluster of a Segment walk, for a
// Cluster met at the top level and (with a null replacement pointer) before each TrackEntry
// and TracksData is parsed. A non-zero replacement size replaces the element's size.
typedef QuorError (*MkvClusterCallback)(void* context, uint32_t id, uint64_t elementPosition,
                                        uint64_t dataPosition, uint64_t dataSize,
                                        uint64_t* replacementSize);

struct MkvSimpleTagEntry {
  uint64_t elementPosition;
  uint32_t dataSize;
};

struct MkvParseContext {
  uint32_t magic;
  QuorMemPool* pool;
  QuorStream** stream;  // the handle variable of the file's input stream
  MkvDocument* document;
  MkvClusterCallback clusterCallback;
  void* callbackContext;
  uint32_t clusterSeen;
  uint32_t seekHeadCount;
  uint32_t continuePastClusters;
  uint32_t walkContinue;
  // Every SimpleTag met, newest last; the ones whose children are being walked are the open
  // ones (their element positions), innermost last.
  std::vector<MkvSimpleTagEntry> simpleTags;
  std::vector<uint64_t> openSimpleTags;
  uint32_t quirk;     // MuxingApp names "libmatroska v0.8.1"
  uint64_t fileSize;  // from VEK_QID_GET_FILE_SIZE; walks never run past it
  uint32_t depth;     // nesting of the running walks
  uint32_t resyncs;   // top-level resynchronisation scans made
};

// Walker callback: the element's id, position of its id, position of its payload and its
// payload size, which the callback may change; the walk resumes at data position + size.
typedef QuorError (*MkvWalkCallback)(MkvParseContext* ctx, uint32_t id, uint64_t elementPosition,
                                     uint64_t dataPosition, uint64_t* size);

QuorError MkvParseContextCreate(MkvParseContext** out, QuorStream** stream, MkvDocument* document,
                                MkvClusterCallback clusterCallback, void* callbackContext,
                                QuorMemPool* pool);
QuorError MkvParseContextDestroy(MkvParseContext* ctx);
QuorError MkvReadElementHeader(MkvParseContext* ctx, uint32_t* id, uint64_t* size);
// Walks the elements of [start, start + size). A child whose size runs past its parent (or
// the file) is cut to the parent's end; an id that cannot be read (end of data) ends the walk
// with 0.
QuorError MkvWalkChildren(MkvParseContext* ctx, uint64_t start, uint64_t size,
                          MkvWalkCallback callback);
QuorError MkvParseFile(MkvParseContext* ctx);
QuorError MkvParseSegment(MkvParseContext* ctx, int32_t index);
QuorError MkvParseCues(MkvParseContext* ctx, uint64_t dataPosition, uint64_t size);
QuorError MkvParseAdvancedIndex(MkvParseContext* ctx, uint64_t dataPosition, uint64_t size);
uint32_t MkvParseContextClusterSeen(const MkvParseContext* ctx);
QuorError MkvReadSegmentUid(QuorStream* stream, int32_t index, uint64_t capacity, uint8_t* buffer);

QuorError MkvParseTopLevelChild(MkvParseContext* ctx, uint32_t id, uint64_t elementPosition,
                                uint64_t dataPosition, uint64_t* size);
QuorError MkvParseSegmentChild(MkvParseContext* ctx, uint32_t id, uint64_t elementPosition,
                               uint64_t dataPosition, uint64_t* size);
QuorError MkvParseEbmlHeaderChild(MkvParseContext* ctx, uint32_t id, uint64_t elementPosition,
                                  uint64_t dataPosition, uint64_t* size);

// The element-info record of an id (the UNKNOWN record, id 0, for ids not in the table).
const MkvElementInfo* MkvElementInfoFor(uint32_t id);
// The trace hook every element callback calls first; it does nothing.
void MkvParseTrace(const MkvElementInfo* info, uint64_t size, uint32_t kind);

// ---- element callbacks (mkv_parse_meta.cpp, mkv_parse_tracks.cpp) --------------------------

QuorError MkvParseInfoChild(MkvParseContext* ctx, uint32_t id, uint64_t elementPosition,
                            uint64_t dataPosition, uint64_t* size);
QuorError MkvParseSeekHeadChild(MkvParseContext* ctx, uint32_t id, uint64_t elementPosition,
                                uint64_t dataPosition, uint64_t* size);
QuorError MkvParseCuesChild(MkvParseContext* ctx, uint32_t id, uint64_t elementPosition,
                            uint64_t dataPosition, uint64_t* size);
QuorError MkvParseAdvancedIndexChild(MkvParseContext* ctx, uint32_t id, uint64_t elementPosition,
                                     uint64_t dataPosition, uint64_t* size);
QuorError MkvParseAttachmentsChild(MkvParseContext* ctx, uint32_t id, uint64_t elementPosition,
                                   uint64_t dataPosition, uint64_t* size);
QuorError MkvParseChaptersChild(MkvParseContext* ctx, uint32_t id, uint64_t elementPosition,
                                uint64_t dataPosition, uint64_t* size);
QuorError MkvParseTagsChild(MkvParseContext* ctx, uint32_t id, uint64_t elementPosition,
                            uint64_t dataPosition, uint64_t* size);
QuorError MkvParseTracksChild(MkvParseContext* ctx, uint32_t id, uint64_t elementPosition,
                              uint64_t dataPosition, uint64_t* size);
// The parent key of a nested SimpleTag at a position: the innermost open SimpleTag whose
// element holds it; 0 when none does.
uint64_t MkvFindSimpleTagParent(MkvParseContext* ctx, uint64_t position);

// Shared by the element parsers: a reader result that counts as success.
inline bool MkvReadOk(QuorError rc) {
  return rc == QUOR_OK || rc == QUOR_ERR_END_OF_FILE;
}

#endif  // MATROSKA_READER_MKV_PARSE_H
