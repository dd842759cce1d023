// The segment file reader: open, close, title selection, streams, reading and SetInfo.
#include "matroska/reader/mkv_file_reader.h"

#include <cstring>

#include "framework/query_ids.h"
#include "matroska/reader/mkv_chapters.h"
#include "matroska/reader/mkv_tags.h"

namespace {

constexpr uint32_t kChaptersSetChapterIdx = 0x622903;  // VEK_QID_CHAPTERS_SET_CHAPTER_IDX

QuorError CopyUid(MkvFileReader* r, uint8_t* uid, QuorError (*get)(MkvDocument*, uint8_t*)) {
  if (!uid) return QUOR_ERR_INVALID_ARG;
  std::memset(uid, 0, 16);
  if (!r || !r->document) return QUOR_ERR_INVALID_ARG;
  get(r->document, uid);
  return QUOR_OK;
}

}  // namespace

QuorError MkvFileReaderOpen(MkvFileReader** out, const char* fileName, QuorMemPool* pool,
                            uintptr_t word1, uintptr_t word2) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  auto* r = static_cast<MkvFileReader*>(QuorMemAlloc(sizeof(MkvFileReader), pool));
  *out = r;
  if (!r) return QUOR_ERR_NO_MEMORY;
  r->pool = pool;
  if (QuorError rc = QuorInputStreamCreate(&r->input, QUOR_STREAM_FILE, pool, word1, word2))
    return rc;
  if (QuorError rc = MkvDocumentCreate(&r->document, pool)) return rc;
  if (QuorError rc = MkvClusterReaderCreate(&r->clusters, &r->input, r->document, pool)) return rc;
  if (QuorError rc = QuorInputStreamOpen(r->input, fileName)) return rc;
  return MkvClusterReaderParseFile(r->clusters);
}

QuorError MkvFileReaderClose(MkvFileReader* r) {
  if (!r) return QUOR_ERR_GENERAL;
  if (r->input) {
    QuorInputStreamClose(r->input);
    QuorInputStreamFree(r->input);
  }
  // The document's tracks own their lace states; the cluster reader goes first, then the
  // document.
  if (r->clusters) MkvClusterReaderDestroy(r->clusters);
  if (r->document) MkvDocumentDestroy(r->document);
  QuorMemFree(r, r->pool);
  return QUOR_OK;
}

QuorError MkvFileReaderSelectTitle(MkvFileReader* r, int32_t index) {
  if (!r || !r->document) return QUOR_ERR_GENERAL;
  if (index < 0 || index >= MkvDocumentTitleCount(r->document)) return QUOR_ERR_GENERAL;
  MkvTitle* title = MkvDocumentGetTitle(r->document, static_cast<uint32_t>(index));
  if (!title) return QUOR_ERR_GENERAL;
  MkvDocumentSelectTitle(r->document, title);
  r->clusters->perReadWord = 0;
  r->clusters->referenceOffsetSeen = 0;
  // A Segment is parsed once: parsing it again would add its chapters, tags and attachments
  // a second time.
  if (MkvTitleFirstClusterPosition(r->document) == 0 ||
      MkvParseContextClusterSeen(r->clusters->parse))
    return MkvClusterReaderParseSegment(r->clusters, index);
  return QUOR_OK;
}

QuorError MkvFileReaderSetStreamActive(MkvFileReader* r, int blockType, int stream, int active) {
  if (!r || blockType < 0 || stream < 0) return QUOR_ERR_INVALID_ARG;
  const uint32_t type = static_cast<uint32_t>(blockType);
  if (type >= MKV_BLOCK_TYPES) return QUOR_ERR_INVALID_ARG;
  if (static_cast<uint32_t>(stream) >= MkvTitleTrackCount(r->document, type))
    return QUOR_ERR_GENERAL;
  MkvTrack* track = MkvTitleTrackOfType(r->document, type, static_cast<uint32_t>(stream));
  if (!track) return QUOR_ERR_INVALID_ARG;
  if (QuorError rc =
          MkvTitleSetTrackActive(r->document, type, static_cast<uint32_t>(stream), active ? 1 : 0))
    return rc;
  if (active == 1) return MkvClusterReaderEnsureLaceState(r->clusters, track);
  return QUOR_OK;
}

QuorError MkvFileReaderReadNextBlock(MkvFileReader* r, int* blockType, int* stream,
                                     L1Block* block) {
  if (!r) return QUOR_ERR_INVALID_ARG;
  return MkvClusterReaderNextBlock(r->clusters, blockType, stream, block);
}

QuorError MkvFileReaderReadNextBlockByStream(MkvFileReader* r, int blockType, int stream,
                                             L1Block* block) {
  if (!r) return QUOR_ERR_INVALID_ARG;
  return MkvClusterReaderNextBlockByStream(r->clusters, &blockType, &stream, block);
}

// Positioning back to the start of the title; the seek paths by time are not built yet.
QuorError MkvFileReaderSetPosition(MkvFileReader* r, int blockType, int stream, int64_t* time) {
  if (!r || !time || blockType < 0 || stream < 0) return QUOR_ERR_INVALID_ARG;
  MkvTrack* track = MkvTitleTrackOfType(r->document, static_cast<uint32_t>(blockType),
                                        static_cast<uint32_t>(stream));
  if (!track) return QUOR_ERR_GENERAL;
  if (*time != 0) return QUOR_ERR_UNSUPPORTED;
  MkvClusterReader* c = r->clusters;
  MkvClusterReaderClearFieldRewind(c);
  if (c->laceMode == MKV_LACE_PENDING) c->laceMode = MKV_LACE_SPLIT;
  MkvTitle* title = MkvDocumentCurrentTitle(r->document);
  if (!title) return QUOR_ERR_GENERAL;
  for (auto& list : title->tracks)
    for (auto& t : list) {
      if (!t) continue;
      if (t->laceState) MkvLaceStateSkipRest(t->laceState, nullptr);
      t->read = MkvTrackReadState{};
    }
  c->readPosition = 0;
  c->clusterTimecode = 0;
  c->seekPending = 0;
  c->typeTimes[blockType] = 0;
  return QUOR_OK;
}

QuorError MkvFileReaderPrevSyncTime(MkvFileReader* r, L1QueryValue* value) {
  if (!r || !value) return QUOR_ERR_GENERAL;
  return QUOR_ERR_UNSUPPORTED;
}

QuorError MkvFileReaderNextSyncTime(MkvFileReader* r, L1QueryValue* value) {
  if (!r || !value) return QUOR_ERR_GENERAL;
  return QUOR_ERR_UNSUPPORTED;
}

QuorError MkvFileReaderSetInfo(MkvFileReader* r, uint32_t qid, L1QueryValue* value, int index) {
  if (!r || !value) return QUOR_ERR_INVALID_ARG;
  MkvDocument* d = r->document;
  const uint32_t ui = static_cast<uint32_t>(index);
  switch (qid) {
    case VEK_QID_SET_HTTP_AUTH:
      return QuorInputStreamSetInfo(r->input, qid, *value);
    case VEK_QID_SET_INDX_GAP:
      return MkvDocumentSetIndexGap(d, value->value.u64);
    case VEK_QID_USE_HIERARCHICAL_INDEX:
      return MkvDocumentSetAdvancedIndexWanted(d, value->value.u8);
    case VEK_QID_DELACE_BLOCKS:
      return MkvDocumentSetDelaceBlocks(d, value->value.u32);
    case VEK_QID_MKV_COMBINE_FIELDS:
      return MkvTitleSetFieldHandling(d, value->value.u32 != 0);
    case VEK_QID_TAGS_SET_CURRENTTAGIDX:
      return MkvTitleSelectTag(d, value->value.u32);
    case VEK_QID_TAGS_SET_SIMPLETAGID:
      return MkvTitleSelectSimpleTag(d, value->value.u64);
    case VEK_QID_EDITIONENTRY_SET_PLAYLIST_IDX:
      return MkvChaptersSelectEdition(d, ui);
    case VEK_QID_PLAYLISTS_SET_PLAYLIST_IDX:
      return MkvChaptersSelectOrderedEdition(d, ui);
    case kChaptersSetChapterIdx:
      return MkvChaptersSelectChapter(d, ui);
    case VEK_QID_PLAYLISTS_SET_ALLOW_ORDERED_FLAG:
      return MkvTitleSetOrderedPlayback(d, ui);
    default:
      return QUOR_OK;
  }
}

QuorError MkvFileReaderCurrentEditionIndex(MkvFileReader* r, uint32_t* index) {
  if (!r || !index) return QUOR_ERR_INVALID_ARG;
  *index = MkvTitleCurrentEditionIndex(r->document);
  return QUOR_OK;
}

double MkvFileReaderGetDuration(MkvFileReader* r) {
  return r ? MkvTitleGetDuration(r->document) : 0.0;
}

int64_t MkvFileReaderGetTimecodeScale(MkvFileReader* r) {
  return r ? static_cast<int64_t>(MkvTitleTimeUnit(r->document)) : 0;
}

QuorError MkvFileReaderGetSegmentUid(MkvFileReader* r, uint8_t* uid) {
  return CopyUid(r, uid, MkvTitleGetSegmentUid);
}
QuorError MkvFileReaderGetPrevUid(MkvFileReader* r, uint8_t* uid) {
  return CopyUid(r, uid, MkvTitleGetPrevUid);
}
QuorError MkvFileReaderGetNextUid(MkvFileReader* r, uint8_t* uid) {
  return CopyUid(r, uid, MkvTitleGetNextUid);
}

QuorError MkvFileReaderGetFileName(MkvFileReader* r, char* buffer, uint32_t capacity) {
  if (!r || !buffer || capacity == 0) return QUOR_ERR_INVALID_ARG;
  buffer[0] = 0;
  L1QueryValue v{};
  v.valueType = 10;
  v.size = capacity;
  v.value.ptr = buffer;
  return QuorInputStreamGetInfo(r->input, VEK_QID_STREAM_GET_FILENAME, &v);
}
