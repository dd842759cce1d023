/*
 * Writes AVI 1.0 output behind a table of module functions: headers, a movi list of chunks and a
 * closing idx1 index for a title. Its state sits in one AviWriterContext, made by a create or open
 * call and freed by CloseContainer. A title runs through AddTitle, AddStream, WriteNextBlock and
 * FinishTitle; the headers wait for the first block because they describe the streams added before
 * it. Menu sections use the same title state through their own calls. Blocks are checked against a
 * RIFF size limit, and after a failed write on a file FinishTitle tries to cut back to whole
 * chunks.
 */
#include "avi/avi1_write_module.h"

#include <cstring>
#include <mutex>
#include <string>

#include "framework/query_ids.h"
#include "framework/quor_guard.h"
#include "framework/quor_mem.h"

namespace {

const L1ModuleInfo kInfo = {0, 1, 0, 1, 0, 0, ".avi, quor", "AVI 1.0 write module."};

// The descriptor below holds this object's address, so InitModule must assign into it and never
// replace it by another object.
L2ModuleList g_moduleList = {};

// The audio interleave answer for streams whose blocks must stay one chunk each.
const L1InterleaveRecord kSeparateAudio = {5000000, 1, 5};
std::mutex g_moduleListMutex;

// The table starts value-initialised, so a slot that gets no assignment here keeps its empty
// value.
constexpr L1ModuleFunctions MakeFunctions() {
  L1ModuleFunctions f{};
  f.InitModule = Avi1Write_InitModule;
  f.GetModuleInfo = Avi1Write_GetModuleInfo;
  f.ProbeContainer = Avi1Write_ProbeContainer;
  f.CreateContainer = Avi1Write_CreateContainer;
  f.CreateContainerOnStream = Avi1Write_CreateContainerOnStream;
  f.OpenContainerForWrite = Avi1Write_OpenContainerForWrite;
  f.CloseContainer = Avi1Write_CloseContainer;
  f.SetTitle = Avi1Write_SetTitle;
  f.GetInfo = Avi1Write_GetInfo;
  f.WriteNextBlock = Avi1Write_WriteNextBlock;
  f.AddStream = Avi1Write_AddStream;
  f.SetInfo = Avi1Write_SetInfo;
  f.AddTitle = Avi1Write_AddTitle;
  f.AddMenu = Avi1Write_AddMenu;
  f.AddMenuMedia = Avi1Write_AddMenuMedia;
  f.WriteNextMenuBlock = Avi1Write_WriteNextMenuBlock;
  f.AddMenuStream = Avi1Write_AddMenuStream;
  f.FinishTitle = Avi1Write_FinishTitle;
  f.FinishMenuMedia = Avi1Write_FinishMenuMedia;
  f.FinishMenu = Avi1Write_FinishMenu;
  return f;
}

constexpr L1ModuleFunctions kFunctions = MakeFunctions();

// An unchecked cast: a null handle comes out as a null context, which the callers test before use.
AviWriterContext* C(L1Handle h) {
  return static_cast<AviWriterContext*>(h);
}

// Also runs on a half-built context from NewContext, which is why null interleave slots are
// skipped. The output file is not closed here; CloseContainer does that first.
void FreeContext(AviWriterContext* c) {
  // Read before anything is freed, because the pool pointer lives in the block that goes last.
  QuorMemPool* pool = c->pool;
  AviWriterClearTitleState(&c->title, pool);
  for (L1InterleaveRecord*& r : c->interleave) {
    if (r != nullptr) QuorMemFree(r, pool);
    r = nullptr;
  }
  QuorMemFree(c, pool);
}

QuorError NewContext(AviWriterContext** out, QuorMemPool* pool) {
  auto* c = static_cast<AviWriterContext*>(QuorMemAlloc(sizeof(AviWriterContext), pool));
  if (c == nullptr) return QUOR_ERR_NO_MEMORY;
  // Zeroing comes before the first record is allocated: if one of those allocations fails,
  // FreeContext must find null in the slots not yet filled.
  std::memset(c, 0, sizeof *c);
  c->pool = pool;
  c->outKnown = 1;
  c->riffLimit = AVI1_RIFF_LIMIT;
  // The records are indexed by block type. GetInfo hands out pointers to them, so they stay
  // allocated as long as the context.
  for (int i = 0; i < 7; ++i) {
    auto* r = static_cast<L1InterleaveRecord*>(QuorMemAlloc(sizeof(L1InterleaveRecord), pool));
    if (r == nullptr) {
      FreeContext(c);
      return QUOR_ERR_NO_MEMORY;
    }
    *r = i == L1_BLOCK_AUDIO ? L1InterleaveRecord{5000000, 0, 5} : L1InterleaveRecord{0, 1, 0};
    c->interleave[i] = r;
  }
  *out = c;
  return QUOR_OK;
}

// With `keep` the existing file is opened, otherwise a new one is created. A null name gives a
// context with no file, which SetInfo can supply later through VEK_QID_SET_FILE_NAME. `*out` is
// written only on success.
QuorError CreateOnFile(L1Handle* out, const char* fileName, QuorMemPool* pool, bool keep) {
  if (out == nullptr) return QUOR_ERR_INVALID_ARG;
  QuorFile* file = nullptr;
  if (fileName != nullptr) {
    const QuorError e =
        keep ? QuorFileOpenDefault(fileName, QUOR_FILE_READ | QUOR_FILE_WRITE, &file)
             : QuorFileCreateDefault(fileName, QUOR_FILE_READ | QUOR_FILE_WRITE, 0, &file);
    if (e != QUOR_OK) return e;
  }
  AviWriterContext* c = nullptr;
  if (const QuorError e = NewContext(&c, pool)) {
    // No context exists yet to own the file, so it has to be closed here or it would leak.
    if (file != nullptr) QuorFileClose(file);
    return e;
  }
  c->file = file;
  *out = c;
  return QUOR_OK;
}

// `number` is read before the add and spans all kinds of stream, while `*out` gets the index
// within the stream's own kind: an audioCount of 2 after the add gives index 1.
QuorError AddStreamImpl(AviWriterContext* c, int blockType, void* format, int* out) {
  if (c == nullptr || format == nullptr) return QUOR_ERR_INVALID_ARG;
  AviWriterTitleState* t = &c->title;
  const uint32_t number = AviWriterStreamCount(t);
  AVISTREAMHEADER strh;
  int count = 0;
  if (blockType == L1_BLOCK_VIDEO) {
    BITMAPINFOHEADER bih;
    AviHeaderVideoFormatToBih(static_cast<const L1VideoFormat*>(format), &bih);
    AviHeaderVideoStrh(static_cast<const L1VideoFormat*>(format), &strh);
    if (const QuorError e = AviWriterAddStream(t, number, &strh, &bih)) return e;
    count = t->videoCount;
  } else if (blockType == L1_BLOCK_AUDIO) {
    AviWaveFormat wfx;
    AviHeaderAudioFormatToWfx(static_cast<const L1AudioFormat*>(format), &wfx);
    AviHeaderAudioStrh(static_cast<const L1AudioFormat*>(format), &strh);
    if (const QuorError e = AviWriterAddAudioStream(t, number, &strh, &wfx)) return e;
    count = t->audioCount;
  } else if (blockType == L1_BLOCK_SUBTITLE) {
    BITMAPINFOHEADER bih;
    AviHeaderSubtitleFormatToBih(static_cast<const L1SubtitleFormat*>(format), &bih);
    AviHeaderSubtitleStrh(static_cast<const L1SubtitleFormat*>(format), &strh);
    if (const QuorError e = AviWriterAddSubtitleStream(t, number, &strh, &bih)) return e;
    count = t->subtitleCount;
  } else {
    // Other kinds count as success and leave `*out` alone. The AVI 2.0 writer depends on this: it
    // passes in -1 and takes an unchanged -1 to mean that no stream was added.
    return QUOR_OK;
  }
  if (out != nullptr) *out = count - 1;
  return QUOR_OK;
}

// Expects a checked context and block; WriteBlockImpl tests both. `alternate` is 1 for menu
// blocks, from the second title on, and in menu mode.
QuorError WriteBlockBody(AviWriterContext* c, int blockType, int index, L1Block* block, bool menu) {
  const int alternate = menu || c->titlesAdded > 1 || c->menuMode ? 1 : 0;
  const uint32_t flags = block->flags & ~L1_BLOCK_FLAG_CUT_BEFORE;  // a hint, no index flag
  AviWriterTitleState* t = &c->title;
  // The flag is set only after all three writes succeed, and each one advances c->position for the
  // next.
  if (!c->headersWritten) {
    if (const QuorError e = AviWriterWriteHeaders(t, c, &c->position, menu ? 1 : 0)) return e;
    if (const QuorError e = AviWriterWriteJunkPad(c, &c->position)) return e;
    if (const QuorError e = AviWriterWriteMoviList(c, &c->position, &t->moviPosition)) return e;
    c->headersWritten = 1;
  }
  // Side data goes out as a chunk of its own ahead of the block. FitsRiff uses the same condition
  // to count its bytes and index entry, so the two tests must stay alike.
  if (block->sideSize != 0 && block->sideData != nullptr) {
    if (const QuorError e =
            AviWriterWriteBlock(t, c, L1_BLOCK_SIDE_DATA, 0, &c->position, block->sideData,
                                block->sideSize, flags, alternate, c->pool)) {
      return e;
    }
  }
  return AviWriterWriteBlock(t, c, blockType, index, &c->position, block->data, block->size, flags,
                             alternate, c->pool);
}

// Whether the block's chunks (and its side-data chunk), with the idx1 that finishing adds,
// keep the title's RIFF within its 32-bit size.
bool FitsRiff(const AviWriterContext* c, const L1Block* block) {
  // For example, with riffStart 0, position 5000, 3 index entries and a 1001-byte block without
  // side data: the chunk takes 8 + 1001 + 1 = 1010 bytes, the index 8 + 16 * 4 = 72, so the end is
  // 6082 and the RIFF size 6074.
  const AviWriterTitleState* t = &c->title;
  const bool side = block->sideSize != 0 && block->sideData != nullptr;
  // A chunk is an 8-byte header, the data and a pad byte when the size is odd. The sizes are
  // widened to 64 bits first so that a large block cannot wrap the sum.
  const uint64_t chunks = 8 + uint64_t{block->size} + (block->size & 1) +
                          (side ? 8 + uint64_t{block->sideSize} + (block->sideSize & 1) : 0);
  const uint64_t entries = AviIdx1ListCount(t->idx1) + (side ? 2u : 1u);
  const uint64_t end = c->position + chunks + 8 + 16 * entries;
  // The RIFF size field does not count its own id and size, hence the 8 taken off.
  return end - t->riffStart - 8 <= c->riffLimit;
}

// A video block the title can end before (shown after every picture before it): the position
// and index entry count before it are where the title is cut back to when a later block does
// not fit, so that it never ends between a picture and the B pictures shown before it.
void NoteCutPoint(AviWriterContext* c, int blockType, const L1Block* block) {
  if (blockType != L1_BLOCK_VIDEO || (block->flags & L1_BLOCK_FLAG_CUT_BEFORE) == 0) return;
  // Position and entry count are taken together, since CutBack needs both to describe the same
  // point. A cutPosition of 0 stands for no cut point.
  c->cutPosition = c->position;
  c->cutEntries = AviIdx1ListCount(c->title.idx1);
}

// Cuts the title back to `cut`, keeping its first `kept` idx1 entries: the counters follow the
// chunks that stay.
QuorError CutBack(AviWriterContext* c, uint32_t kept, uint64_t cut) {
  AviWriterTitleState* t = &c->title;
  // Must run before the count is lowered, because the dropped entries supply the kind and size of
  // each chunk to uncount.
  for (uint32_t i = kept; i < AviIdx1ListCount(t->idx1); ++i) {
    int type = 0, index = 0;
    if (AviWriterChunkKind(t, t->idx1->entries[i].chunkId, &type, &index)) {
      AviWriterUncountChunk(t, type, index, t->idx1->entries[i].size);
    }
  }
  if (t->idx1 != nullptr) t->idx1->count = kept;
  // The 12 bytes are the movi list's id, size and type: with moviPosition 4096 and a cut at 14108,
  // 10000 bytes of chunks remain.
  t->moviDataBytes = cut - t->moviPosition - 12;
  // The index and counters are already cut at this point, so a failure here leaves them ahead of
  // the file. WriteBlockImpl therefore stores it in c->failed.
  if (const QuorError e = AviWriterTruncate(c, cut)) return e;
  c->position = cut;
  return QUOR_OK;
}

// The title reached its limit: the chunks after the last cut point go (the file is cut back and
// the counters follow the chunks that stay). A host's stream, which cannot be cut, keeps them.
QuorError CutBackToCutPoint(AviWriterContext* c) {
  AviWriterTitleState* t = &c->title;
  // Making no cut counts as success: the title then simply ends with the chunks it already holds.
  if (c->external || c->cutPosition == 0 || t->idx1 == nullptr ||
      c->cutEntries > AviIdx1ListCount(t->idx1)) {
    return QUOR_OK;
  }
  return CutBack(c, static_cast<uint32_t>(c->cutEntries), c->cutPosition);
}

// Checks run from the most lasting condition to the least: a stored failure, a limit already
// reached, then the size of this block. A refused block returns QUOR_ERR_OUT_OF_RANGE, and the
// title can still be finished.
QuorError WriteBlockImpl(AviWriterContext* c, int blockType, int index, L1Block* block, bool menu) {
  if (c == nullptr || block == nullptr) return QUOR_ERR_INVALID_ARG;
  if (c->failed) return c->failed;
  // Past the limit nothing more is written; the title still finishes as a valid file.
  if (c->riffLimitReached) return QUOR_ERR_OUT_OF_RANGE;
  // Until the headers are written, c->position does not include them and the sum would come out
  // too small, so the check waits for them.
  if (c->headersWritten && !FitsRiff(c, block)) {
    c->riffLimitReached = 1;
    // Menu blocks never note a cut point, so there is nothing to cut a menu section back to.
    if (!menu) {
      if (const QuorError e = CutBackToCutPoint(c)) {
        c->failed = e;
        return e;
      }
    }
    return QUOR_ERR_OUT_OF_RANGE;
  }
  // Noted before the write, so that the cut falls ahead of the block's side data as well as the
  // block.
  if (!menu) NoteCutPoint(c, blockType, block);
  const QuorError e = WriteBlockBody(c, blockType, index, block, menu);
  // Only negative results are kept, and they make every later block fail at once. A host's stream
  // is exempt, so a later block may be tried again.
  if (e < 0 && !c->external) c->failed = e;
  return e;
}

// After a failed write: the file is cut back to the last whole chunk for which the index
// still fits in what the disk holds, and the counters follow the chunks that stay.
QuorError Salvage(AviWriterContext* c) {
  // QUOR_OK means the file has been cut and can be finished; otherwise the stored failure comes
  // back. c->failed stays set either way, so FinishTitle still reports it.
  AviWriterTitleState* t = &c->title;
  if (c->external || t->moviPosition == 0) return c->failed;
  uint64_t size = 0;
  if (AviWriterDurableSize(c, &size) != QUOR_OK) return c->failed;
  // Entry offsets count from the movi list's type field, 8 bytes into the list, so base plus an
  // offset is the position of a chunk header.
  const uint64_t base = t->moviPosition + 8;
  uint32_t k = AviIdx1ListCount(t->idx1);
  // The fallback when no chunk can stay: right behind the 12-byte movi list header.
  uint64_t cut = t->moviPosition + 12;
  for (; k > 0; --k) {
    const AVIINDEXENTRY& e = t->idx1->entries[k - 1];
    const uint64_t end = base + e.offset + 8 + e.size + (e.size & 1);
    // Keeping k chunks needs room for an idx1 of 8 + 16 * k bytes behind them. With 20000 bytes
    // held, a third chunk ending at 19960 would need 20016 and is dropped; a second ending at
    // 15000 needs 15040 and stays.
    if (end + 8 + 16ull * k <= size) {
      cut = end;
      break;
    }
  }
  // Even an empty title needs the 8 bytes of an idx1 header after the movi list.
  if (k == 0 && cut + 8 > size) return c->failed;
  if (CutBack(c, k, cut) != QUOR_OK) return c->failed;
  return QUOR_OK;
}

// The headers, JUNK and movi list of a title that received no block, so that the title
// finished is still a well-formed RIFF.
QuorError EnsureHeaders(AviWriterContext* c, bool menu) {
  // Does nothing once a block has brought the headers out. The writes and their order match those
  // in WriteBlockBody, so a change to one belongs in the other.
  if (c->headersWritten) return QUOR_OK;
  AviWriterTitleState* t = &c->title;
  if (const QuorError e = AviWriterWriteHeaders(t, c, &c->position, menu ? 1 : 0)) return e;
  if (const QuorError e = AviWriterWriteJunkPad(c, &c->position)) return e;
  if (const QuorError e = AviWriterWriteMoviList(c, &c->position, &t->moviPosition)) return e;
  c->headersWritten = 1;
  return QUOR_OK;
}

}  // namespace

extern const L1ModuleDescriptor Avi1WriteModule = {
    {L1_MODULE_AVI1_WRITE, &g_moduleList}, {L1_MODULE_AVI1_WRITE, &kInfo, &kFunctions}, {0, 0, 0}};

// A name without an extension or with another one is no error: it scores 0 and returns QUOR_OK.
// The match is case-sensitive and ignores trailing spaces, so "clip.avi " scores 100, while
// "clip.AVI" and a bare ".avi" score 0.
QuorError AviWriteProbeName(int* score, const char* fileName) {
  if (score == nullptr) return QUOR_ERR_GENERAL;
  *score = 0;
  if (fileName == nullptr) return QUOR_ERR_GENERAL;
  const char* dot = std::strrchr(fileName, '.');
  if (dot == nullptr || dot == fileName) return QUOR_OK;
  std::string ext(dot);
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  if (ext == ".avi" || ext == ".quor") *score = 100;
  return QUOR_OK;
}

// The list is copied by value, and a null list clears the stored one.
QuorError Avi1Write_InitModule(const L2ModuleList* list) {
  std::lock_guard<std::mutex> lock(g_moduleListMutex);
  g_moduleList = L2ModuleList{};
  if (list != nullptr) g_moduleList = *list;
  return QUOR_OK;
}

const L1ModuleInfo* Avi1Write_GetModuleInfo() {
  return &kInfo;
}

QuorError Avi1Write_ProbeContainer(int* score, const char* fileName, QuorMemPool*) {
  return AviWriteProbeName(score, fileName);
}

QuorError Avi1Write_CreateContainer(L1Handle* out, const char* fileName, QuorMemPool* pool) {
  return QuorGuard([&] { return CreateOnFile(out, fileName, pool, false); });
}

QuorError Avi1Write_OpenContainerForWrite(L1Handle* out, const char* fileName, QuorMemPool* pool) {
  return QuorGuard([&] { return CreateOnFile(out, fileName, pool, true); });
}

QuorError Avi1Write_CreateContainerOnStream(L1Handle* out, bufstream_tt* stream,
                                            QuorMemPool* pool) {
  return QuorGuard([&]() -> QuorError {
    if (out == nullptr || stream == nullptr) return QUOR_ERR_INVALID_ARG;
    AviWriterContext* c = nullptr;
    if (const QuorError e = NewContext(&c, pool)) return e;
    c->stream = stream;
    // Marks the output as the host's: CloseContainer leaves it open, it is never cut back, and
    // write failures are not stored.
    c->external = 1;
    *out = c;
    return QUOR_OK;
  });
}

// Writes nothing to the output, so a title still open here gets no index; FinishTitle has to come
// first.
QuorError Avi1Write_CloseContainer(L1Handle handle) {
  AviWriterContext* c = C(handle);
  if (c == nullptr) return QUOR_ERR_GENERAL;
  // The file layer releases the file whether or not its close succeeds, and layer 2 drops the
  // handle after any close: the context goes in every case, and the close's result is returned.
  QuorError result = QUOR_OK;
  if (!c->external && c->file != nullptr) {
    result = QuorFileClose(c->file);
    c->file = nullptr;
  }
  FreeContext(c);
  return result;
}

QuorError Avi1Write_SetTitle(L1Handle, int index) {
  return index == 0 ? QUOR_OK : QUOR_ERR_GENERAL;
}

// An unknown id succeeds and leaves the value as it was. The AVI 2.0 writer relies on that when it
// fills in an answer such as the AVIX step size and then passes the query on.
QuorError Avi1Write_GetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index) {
  AviWriterContext* c = C(handle);
  if (c == nullptr || value == nullptr) return QUOR_OK;
  return QuorGuard([&]() -> QuorError {
    switch (qid) {
      case VEK_QID_CONTAINER_TITLE_RIFF_OFFSET:
        value->value.u64 = c->position;
        return QUOR_OK;
      case VEK_QID_GET_AVI_RIFF_SIZE:
        value->value.u64 = c->riffLimit;
        return QUOR_OK;
      case VEK_QID_INTERLEAVE_VID_INFO:
        value->value.ptr = c->interleave[L1_BLOCK_VIDEO];
        return QUOR_OK;
      case VEK_QID_INTERLEAVE_AUD_INFO: {
        // Raw AAC has no framing a reader could split a chunk by, and a stream counted in
        // frames needs one frame per chunk: their blocks stay chunks of their own.
        const AviWriterTitleState& t = c->title;
        // The range test comes first because `index` is the caller's and selects an element of
        // audioWfx.
        const bool own = index >= 0 && index < t.audioCount &&
                         (t.audioWfx[index].formatTag == WAVE_FORMAT_TAG_AAC ||
                          AviWriterAudioCountsFrames(&t, index));
        // The cast only fits the constant to the pointer field. It is shared by all contexts and
        // must not be written through.
        value->value.ptr =
            own ? const_cast<L1InterleaveRecord*>(&kSeparateAudio) : c->interleave[L1_BLOCK_AUDIO];
        return QUOR_OK;
      }
      case VEK_QID_INTERLEAVE_SUB_INFO:
        value->value.ptr = c->interleave[L1_BLOCK_SUBTITLE];
        return QUOR_OK;
      case VEK_QID_METADATA_OFFSET: {
        // A negative result is an error code. Zero, which SetInfo treats as no metadata present,
        // is passed on as the offset.
        const int64_t at = AviWriterFindMetaRiff(c);
        if (at < 0) return static_cast<QuorError>(at);
        value->value.u64 = static_cast<uint64_t>(at);
        return QUOR_OK;
      }
      default:
        return QUOR_OK;
    }
  });
}

QuorError Avi1Write_SetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index,
                            uintptr_t) {
  AviWriterContext* c = C(handle);
  if (c == nullptr || value == nullptr) return QUOR_OK;
  return QuorGuard([&]() -> QuorError {
    void* data = value->value.ptr;
    const uint32_t size = value->size;
    AviWriterTitleState* t = &c->title;
    switch (qid) {
      case VEK_QID_MENU_SEGMENT_DATA:
        // Writes at the position AddMenu recorded, so AddMenu has to come before this query.
        return AviWriterRewriteMenuData(c, c->menuDataPosition, data, size);
      case VEK_QID_SET_AVI_RIFF_SIZE:
        // Only lowers the 32-bit limit (with which tests reach it on small files).
        if (value->value.u32 < 4096) return QUOR_ERR_INVALID_ARG;
        c->riffLimit = value->value.u32;
        return QUOR_OK;
      case VEK_QID_SET_FILE_NAME: {
        if (data == nullptr) return QUOR_ERR_INVALID_ARG;
        QuorFile* file = nullptr;
        // The new file is created before the old one is let go, so a failure here leaves the
        // present output in use.
        if (const QuorError e = QuorFileCreateDefault(static_cast<const char*>(data),
                                                      QUOR_FILE_READ | QUOR_FILE_WRITE, 0, &file)) {
          return e;
        }
        // Only a file the context owns is closed. Clearing `external` then makes the new file the
        // context's own, to be closed by CloseContainer.
        if (c->file != nullptr && !c->external) QuorFileClose(c->file);
        c->file = file;
        c->external = 0;
        c->outPos = 0;
        c->outKnown = 1;
        return QUOR_OK;
      }
      case VEK_QID_VID_STREAM_FORMAT:
        return AddStreamImpl(c, L1_BLOCK_VIDEO, data, nullptr);
      case VEK_QID_AUD_STREAM_FORMAT:
        return AddStreamImpl(c, L1_BLOCK_AUDIO, data, nullptr);
      case VEK_QID_SUB_STREAM_FORMAT:
        return AddStreamImpl(c, L1_BLOCK_SUBTITLE, data, nullptr);
      case VEK_QID_SET_VID_STREAMNAME_PROP:
      case VEK_QID_SET_AUD_STREAMNAME_PROP:
      case VEK_QID_SET_SUB_STREAMNAME_PROP: {
        if (size != sizeof(L1StreamNameProp) || data == nullptr) return QUOR_ERR_GENERAL;
        const auto* p = static_cast<const L1StreamNameProp*>(data);
        if (qid == VEK_QID_SET_VID_STREAMNAME_PROP) return AviWriterSetVideoName(t, index, p);
        if (qid == VEK_QID_SET_AUD_STREAMNAME_PROP) return AviWriterSetAudioName(t, index, p);
        return AviWriterSetSubtitleName(t, index, p);
      }
      case VEK_QID_SET_TITLE_DRM1:
      case VEK_QID_SET_TITLE_DRM1_ALT:
        return AviWriterStoreStrd(t, data, size, c->pool);
      case VEK_QID_SET_TITLE_DRMICP:
        return AviWriterStoreDrmIcp(t, data, size, c->pool);
      case VEK_QID_METADATA_BITSTREAM: {
        const auto* m = static_cast<const AviMetadataBitstream*>(data);
        if (m == nullptr) return QUOR_ERR_INVALID_ARG;
        // An existing metadata RIFF is overwritten in place; without one the data goes to the end
        // of the file. The test for a negative value comes last so that it catches errors from
        // both calls.
        int64_t at = AviWriterFindMetaRiff(c);
        if (at == 0) at = AviWriterFileSize(c);
        if (at < 0) return static_cast<QuorError>(at);
        uint64_t pos = static_cast<uint64_t>(at);
        return AviWriterWriteMetadataRiff(c, &pos, m->first, m->firstSize, m->second,
                                          m->secondSize);
      }
      default:
        return QUOR_OK;
    }
  });
}

QuorError Avi1Write_AddStream(L1Handle handle, int blockType, void* format, int* out) {
  return QuorGuard([&] { return AddStreamImpl(C(handle), blockType, format, out); });
}

// Menu streams land in the same title state as a title's streams, so the two kinds cannot be built
// up side by side.
QuorError Avi1Write_AddMenuStream(L1Handle handle, int blockType, void* format, int* out) {
  return QuorGuard([&] { return AddStreamImpl(C(handle), blockType, format, out); });
}

QuorError Avi1Write_AddTitle(L1Handle handle, int* titleIndex) {
  AviWriterContext* c = C(handle);
  if (c == nullptr) return QUOR_ERR_INVALID_ARG;
  AviWriterTitleState* t = &c->title;
  // Taken before the title state is cleared, as it needs the previous title's values. The 8 is the
  // RIFF header the size leaves out: a title at 0 with riffSize 9992 puts the next one at 10000.
  const uint64_t start = c->titlesAdded == 0 ? 0 : t->riffStart + 8 + t->riffSize;
  AviWriterClearTitleState(t, c->pool);
  c->menuMode = 0;
  c->headersWritten = 0;
  // An old cut point would lie inside the previous title, and cutting back to it would destroy
  // finished data.
  c->cutPosition = c->cutEntries = 0;
  // The zero-based index of the new title, read before the count goes up.
  if (titleIndex != nullptr) *titleIndex = static_cast<int>(c->titlesAdded);
  c->titlesAdded++;
  t->riffStart = start;
  c->position = start;
  return QUOR_OK;
}

QuorError Avi1Write_WriteNextBlock(L1Handle handle, int blockType, int index, L1Block* block) {
  return QuorGuard([&] { return WriteBlockImpl(C(handle), blockType, index, block, false); });
}

QuorError Avi1Write_WriteNextMenuBlock(L1Handle handle, int blockType, int index, L1Block* block) {
  return QuorGuard([&] { return WriteBlockImpl(C(handle), blockType, index, block, true); });
}

QuorError Avi1Write_FinishTitle(L1Handle handle) {
  AviWriterContext* c = C(handle);
  if (c == nullptr) return QUOR_ERR_INVALID_ARG;
  return QuorGuard([&]() -> QuorError {
    if (!c->failed && c->headersWritten) {
      // A sync failure is stored like a failed write, so it takes the same path through Salvage
      // below.
      const QuorError e = AviWriterSync(c, c->position);
      if (e < 0) c->failed = e;
    }
    if (c->failed) {
      if (const QuorError e = Salvage(c)) return e;
    }
    if (const QuorError e = EnsureHeaders(c, c->menuMode != 0)) return e;
    // The same choice WriteBlockBody made for this title's chunks.
    const int alternate = c->titlesAdded >= 2 || c->menuMode ? 1 : 0;
    if (const QuorError e = AviWriterWriteIdx1(&c->title, c, &c->position, alternate, c->pool)) {
      return e;
    }
    if (const QuorError e = AviWriterFinishFile(c)) return e;
    c->headersWritten = 0;
    AviWriterClearStreamCounts(&c->title);
    // A title closed after a failed write still reports the failure.
    return c->failed;
  });
}

QuorError Avi1Write_AddMenu(L1Handle handle, uint32_t n, const void* menuData) {
  AviWriterContext* c = C(handle);
  // A null menuData is accepted when n is 0.
  if (c == nullptr || (menuData == nullptr && n)) return QUOR_ERR_INVALID_ARG;
  return QuorGuard([&]() -> QuorError {
    AviWriterStartSegment(&c->title, c->pool, &c->position);
    c->menuSections++;
    c->menuMode = 1;
    c->headersWritten = 0;
    c->menuStart = c->menuDataPosition = c->position;
    const uint64_t before = c->position;
    if (const QuorError e = AviWriterWriteMenuRiff(c, &c->position, menuData, n)) return e;
    // menuTotal counts whole bytes of the menu part, list headers included; FinishMenu adds the
    // media section to it.
    c->menuTotal += c->position - before;
    c->title.riffSize = c->position - before;
    return QUOR_OK;
  });
}

QuorError Avi1Write_AddMenuMedia(L1Handle handle) {
  AviWriterContext* c = C(handle);
  if (c == nullptr) return QUOR_ERR_INVALID_ARG;
  // The section starts at the current position. Its headers follow with the first menu block, or
  // from FinishMenu if none comes.
  AviWriterStartMenuMediaState(&c->title, c->pool, c->position);
  c->menuSections++;
  c->menuMode = 1;
  c->headersWritten = 0;
  return QUOR_OK;
}

QuorError Avi1Write_FinishMenuMedia(L1Handle) {
  // Nothing to close here: FinishMenu writes the section's index.
  return QUOR_OK;
}

QuorError Avi1Write_FinishMenu(L1Handle handle) {
  AviWriterContext* c = C(handle);
  if (c == nullptr) return QUOR_ERR_INVALID_ARG;
  return QuorGuard([&]() -> QuorError {
    // After a failed write the section is not closed as if it were whole.
    if (c->failed) return c->failed;
    if (const QuorError e = EnsureHeaders(c, true)) return e;
    if (const QuorError e = AviWriterWriteIdx1(&c->title, c, &c->position, 1, c->pool)) return e;
    // riffSize leaves out the 8 bytes of id and size, so they are added back: a riffSize of 9992
    // adds 10000.
    c->menuTotal += c->title.riffSize + 8;
    if (const QuorError e = AviWriterFinishFile(c)) return e;
    c->headersWritten = 0;
    AviWriterClearStreamCounts(&c->title);
    return QUOR_OK;
  });
}
