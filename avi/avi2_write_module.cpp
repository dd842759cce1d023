#include "avi/avi2_write_module.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "avi/avi1_write_module.h"
#include "framework/query_ids.h"
#include "framework/quor_guard.h"
#include "framework/quor_mem.h"

namespace {

// The extension-list field holds the module's description; the name field is empty.
const L1ModuleInfo kInfo = {0, 1, 0, 0, 0, 0, "AVI 2.0 write module.", nullptr};

L2ModuleList g_moduleList = {};
std::mutex g_moduleListMutex;

constexpr L1ModuleFunctions MakeFunctions() {
  L1ModuleFunctions f{};
  f.InitModule = Avi2Write_InitModule;
  f.GetModuleInfo = Avi2Write_GetModuleInfo;
  f.ProbeContainer = Avi2Write_ProbeContainer;
  f.CreateContainer = Avi2Write_CreateContainer;
  f.CreateContainerOnStream = Avi2Write_CreateContainerOnStream;
  f.OpenContainerForWrite = Avi2Write_OpenContainerForWrite;
  f.CloseContainer = Avi2Write_CloseContainer;
  f.SetTitle = Avi2Write_SetTitle;
  f.GetInfo = Avi2Write_GetInfo;
  f.WriteNextBlock = Avi2Write_WriteNextBlock;
  f.AddStream = Avi2Write_AddStream;
  f.SetInfo = Avi2Write_SetInfo;
  f.AddTitle = Avi2Write_AddTitle;
  f.AddMenu = Avi2Write_AddMenu;
  f.AddMenuMedia = Avi2Write_AddMenuMedia;
  f.WriteNextMenuBlock = Avi2Write_WriteNextMenuBlock;
  f.AddMenuStream = Avi2Write_AddMenuStream;
  f.FinishTitle = Avi2Write_FinishTitle;
  f.FinishMenuMedia = Avi2Write_FinishMenuMedia;
  f.FinishMenu = Avi2Write_FinishMenu;
  return f;
}

constexpr L1ModuleFunctions kFunctions = MakeFunctions();

constexpr char kFormatVersion[] = "VEK 2.0.0";

Avi2WriterContext* W(L1Handle h) {
  return static_cast<Avi2WriterContext*>(h);
}

bool HasSuper(const Avi2WriterContext* w) {
  return w->indexType == 2 || w->indexType == 4;
}

bool HasStrlStd(const Avi2WriterContext* w) {
  return w->indexType == 1 || w->indexType == 3;
}

bool HasIdx1(const Avi2WriterContext* w) {
  return w->indexType == 0 || w->indexType == 3 || w->indexType == 4;
}

uint32_t StrlIndexBytes(const Avi2WriterContext* w) {
  if (HasStrlStd(w)) return OdmlStdIndexChunkSize(w->stdIndexCapacity);
  if (HasSuper(w)) return OdmlSuperIndexChunkSize(w->superIndexCapacity);
  return 0;
}

// A stream's strl in the AVI 2.0 form: the AVI 1.0 strl and the index chunk it ends with.
uint32_t Avi2WriterStrlSize(const Avi2WriterContext* w, int blockType, int index) {
  return AviWriterStrlSize(&w->writer->title, blockType, index) + StrlIndexBytes(w);
}

// The hdrl with every stream's AVI 2.0 strl.
uint32_t Avi2WriterHdrlSize(const Avi2WriterContext* w) {
  const AviWriterTitleState* t = &w->writer->title;
  uint32_t size = 68 + 268;
  if (t->videoCount) size += 8 + Avi2WriterStrlSize(w, L1_BLOCK_VIDEO, 0);
  for (int i = 0; i < t->audioCount; ++i) size += 8 + Avi2WriterStrlSize(w, L1_BLOCK_AUDIO, i);
  for (int i = 0; i < t->subtitleCount; ++i) {
    size += 8 + Avi2WriterStrlSize(w, L1_BLOCK_SUBTITLE, i);
  }
  return size;
}

void FreeIndexes(Avi2WriterContext* w) {
  OdmlStdIndexFree(w->videoStd, w->pool);
  OdmlSuperIndexFree(w->videoSuper, w->pool);
  w->videoStd = nullptr;
  w->videoSuper = nullptr;
  for (int i = 0; i < AVI_MAX_AUDIO; ++i) {
    OdmlStdIndexFree(w->audioStd[i], w->pool);
    OdmlSuperIndexFree(w->audioSuper[i], w->pool);
    w->audioStd[i] = nullptr;
    w->audioSuper[i] = nullptr;
  }
  for (int i = 0; i < AVI_MAX_SUBTITLE; ++i) {
    OdmlStdIndexFree(w->subtitleStd[i], w->pool);
    OdmlSuperIndexFree(w->subtitleSuper[i], w->pool);
    w->subtitleStd[i] = nullptr;
    w->subtitleSuper[i] = nullptr;
  }
}

// One INFO chunk: size is the text's length rounded up to even; an odd length gets its NUL.
QuorError WriteInfoText(AviWriterContext* c, uint64_t* pos, uint32_t id, const char* text) {
  const uint32_t n = static_cast<uint32_t>(std::strlen(text));
  const uint32_t size = n + (n & 1);
  if (const QuorError e = AviWriterWriteChunkHeader(c, pos, {id, size})) return e;
  if (const QuorError e = AviWriterWriteAt(c, pos, text, n)) return e;
  return AviWriterWritePadByte(c, pos, n);
}

QuorError Avi2WriterWriteInfoList(Avi2WriterContext* w, uint64_t* pos) {
  AviWriterContext* c = w->writer;
  const uint64_t start = *pos;
  if (const QuorError e = AviWriterWriteListHeader(
          c, pos, RiffListHeader{AviFcc(AVI_FCC_LIST), 0, AviFcc(AVI_FCC_INFO)})) {
    return e;
  }
  // "VEK 2.0.0" with its NUL in a chunk of 10.
  if (const QuorError e = AviWriterWriteChunkHeader(c, pos, {AviFcc(AVI_FCC_IQFV), 10})) return e;
  if (const QuorError e = AviWriterWriteAt(c, pos, kFormatVersion, 10)) return e;
  if (w->software[0] != '\0') {
    if (const QuorError e = WriteInfoText(c, pos, AviFcc(AVI_FCC_ISFT), w->software)) return e;
  }
  if (w->profile[0] != '\0') {
    if (const QuorError e = WriteInfoText(c, pos, AviFcc(AVI_FCC_IQPN), w->profile)) return e;
  }
  const uint64_t end = *pos;
  uint64_t at = start;
  if (const QuorError e = AviWriterWriteListHeader(
          c, &at,
          RiffListHeader{AviFcc(AVI_FCC_LIST), static_cast<uint32_t>(end - start - 8),
                         AviFcc(AVI_FCC_INFO)})) {
    return e;
  }
  return AviWriterSeek(c, end, 0, nullptr);
}

// The index chunk at the end of a strl: the standard index (types 1 and 3) or the super index
// (types 2 and 4), its position recorded; it always takes its full reserved room.
QuorError WriteStrlIndex(void* context, uint64_t* pos, int blockType, int index) {
  auto* w = static_cast<Avi2WriterContext*>(context);
  AVISTDINDEX* std = blockType == L1_BLOCK_VIDEO   ? w->videoStd
                     : blockType == L1_BLOCK_AUDIO ? w->audioStd[index]
                                                   : w->subtitleStd[index];
  AVISUPERINDEX* super = blockType == L1_BLOCK_VIDEO   ? w->videoSuper
                         : blockType == L1_BLOCK_AUDIO ? w->audioSuper[index]
                                                       : w->subtitleSuper[index];
  uint64_t& recorded = blockType == L1_BLOCK_VIDEO   ? w->videoIndexPos
                       : blockType == L1_BLOCK_AUDIO ? w->audioIndexPos[index]
                                                     : w->subtitleIndexPos[index];
  recorded = *pos;
  if (HasStrlStd(w) && std != nullptr) {
    return OdmlWriteStrlStdIndex(w->writer, pos, std, StrlIndexBytes(w));
  }
  if (HasSuper(w) && super != nullptr) {
    return OdmlWriteSuperIndex(w->writer, pos, super, StrlIndexBytes(w));
  }
  return AviWriterWriteZeros(w->writer, pos, StrlIndexBytes(w));
}

QuorError Avi2WriterWriteStrlLists(Avi2WriterContext* w, uint64_t* pos) {
  const AviStrlTail tail = {StrlIndexBytes(w), w, WriteStrlIndex};
  return AviWriterWriteStreamHeaders(&w->writer->title, w->writer, pos, &tail);
}

// hdrl, strl lists with their index chunks, odml and INFO, from the position.
QuorError WriteHeaderBody(Avi2WriterContext* w, uint64_t* pos) {
  AviWriterContext* c = w->writer;
  AviWriterTitleState* t = &c->title;
  AviWriterFillMainHeader(&t->mainHeader, t->mainHeader.totalFrames, AviWriterStreamCount(t),
                          &t->videoStrh, &t->videoBih);
  if (const QuorError e = AviWriterWriteHdrl(c, pos, Avi2WriterHdrlSize(w), &t->mainHeader)) {
    return e;
  }
  if (const QuorError e = Avi2WriterWriteStrlLists(w, pos)) return e;
  if (const QuorError e = AviWriterWriteOdmlList(c, pos, t->mainHeader.totalFrames)) return e;
  return Avi2WriterWriteInfoList(w, pos);
}

QuorError Avi2WriterWriteFirstHeaders(Avi2WriterContext* w, uint64_t* pos) {
  AviWriterContext* c = w->writer;
  if (const QuorError e = AviWriterWriteRiffHeader(c, pos, static_cast<uint32_t>(c->title.riffSize),
                                                   c->menuMode ? 1 : 0)) {
    return e;
  }
  return WriteHeaderBody(w, pos);
}

QuorError PatchList(AviWriterContext* c, uint64_t at, uint32_t id, uint64_t size, uint32_t type) {
  return AviWriterWriteListHeader(c, &at, RiffListHeader{id, static_cast<uint32_t>(size), type});
}

// The 'RIFF' 'MENU' and 'LIST' 'VKNU' sizes of a menu part of `total` bytes.
QuorError PatchMenuPart(AviWriterContext* c, uint64_t total) {
  if (const QuorError e =
          PatchList(c, c->menuStart, AviFcc(AVI_FCC_RIFF), total - 8, AviFcc(AVI_FCC_MENU))) {
    return e;
  }
  return PatchList(c, c->menuStart + 12, AviFcc(AVI_FCC_LIST), total - 20, AviFcc(AVI_FCC_VKNU));
}

// The sizes of the segment being closed: its RIFF list (`riff`, the first one 'AVI ', later
// ones 'AVIX') ends at `end`, its movi list at `moviEnd`.
QuorError PatchSegment(Avi2WriterContext* w, uint32_t riff, uint64_t end, uint64_t moviEnd) {
  AviWriterContext* c = w->writer;
  if (w->avixSegments != 0) {
    if (const QuorError e =
            PatchList(c, w->avixStart, riff, end - w->avixStart - 8, AviFcc(AVI_FCC_AVIX))) {
      return e;
    }
    return PatchList(c, w->avixStart + 12, AviFcc(AVI_FCC_LIST), moviEnd - w->avixStart - 20,
                     AviFcc(AVI_FCC_MOVI));
  }
  if (const QuorError e =
          PatchList(c, w->segmentStart, riff, end - w->segmentStart - 8, AviFcc(AVI_FCC_AVI))) {
    return e;
  }
  return PatchList(c, w->firstMoviPosition, AviFcc(AVI_FCC_LIST),
                   moviEnd - w->firstMoviPosition - 8, AviFcc(AVI_FCC_MOVI));
}

// At the title's end: the headers written again in place with what is now known (the video
// length, the index chunks as they stand), and the menu part's sizes when one was started.
QuorError Avi2WriterRewriteHeaders(Avi2WriterContext* w) {
  AviWriterContext* c = w->writer;
  AviWriterTitleState* t = &c->title;
  t->videoStrh.length = t->mainHeader.totalFrames;
  AviWriterSetAudioByteRates(t);
  uint64_t at = t->riffStart + 12;
  if (const QuorError e = WriteHeaderBody(w, &at)) return e;
  if (c->menuStart != 0) return PatchMenuPart(c, c->menuTotal);
  return QUOR_OK;
}

// Closes the segment being written at the position and opens an 'AVIX' one. A menu section's
// segments are 'MRIF' lists, each ending with its '1idx' (only the first one's lists chunks);
// the menu part's sizes are patched when the first one closes (and again when the menu ends).
QuorError NextSegment(Avi2WriterContext* w, int alternate, bool menu) {
  AviWriterContext* c = w->writer;
  AviWriterTitleState* t = &c->title;
  const uint32_t riff = AviFcc(menu ? AVI_FCC_MRIF : AVI_FCC_RIFF);
  w->chunksInSegment = 0;
  const uint64_t p0 = c->position;
  if (menu || (w->avixSegments == 0 && HasIdx1(w))) {
    if (const QuorError e = AviWriterWriteIdx1(t, c, &c->position, alternate, w->pool)) return e;
  }
  if (const QuorError e = PatchSegment(w, riff, c->position, p0)) return e;
  if (menu && c->menuStart != 0 && w->avixSegments == 0) {
    if (const QuorError e = PatchMenuPart(c, c->menuTotal + c->position - t->riffStart)) return e;
  }
  w->avixStart = w->segmentStart = c->position;
  if (const QuorError e = AviWriterWriteListHeader(
          c, &c->position, RiffListHeader{riff, 0, AviFcc(AVI_FCC_AVIX)})) {
    return e;
  }
  if (const QuorError e = AviWriterWriteListHeader(
          c, &c->position, RiffListHeader{AviFcc(AVI_FCC_LIST), 0, AviFcc(AVI_FCC_MOVI)})) {
    return e;
  }
  t->moviDataBytes = 0;
  t->moviPosition = c->position - 8;
  w->avixSegments++;
  return QUOR_OK;
}

AVISUPERINDEX* SuperOf(const Avi2WriterContext* w, int blockType, int index) {
  if (blockType == L1_BLOCK_VIDEO || blockType == L1_BLOCK_SIDE_DATA) return w->videoSuper;
  if (blockType == L1_BLOCK_AUDIO && index >= 0 && index < AVI_MAX_AUDIO) {
    return w->audioSuper[index];
  }
  if (blockType == L1_BLOCK_SUBTITLE && index >= 0 && index < AVI_MAX_SUBTITLE) {
    return w->subtitleSuper[index];
  }
  return nullptr;
}

QuorError Avi2WriterWriteBlock(Avi2WriterContext* w, int blockType, int index, const uint8_t* data,
                               uint32_t size, uint32_t flags, int alternate) {
  AviWriterContext* c = w->writer;
  AviWriterTitleState* t = &c->title;
  flags &= ~L1_BLOCK_FLAG_CUT_BEFORE;  // a hint to the writer, no index flag
  int32_t number = -1;
  uint32_t id = 0;
  if (const QuorError e = AviBlockChunkId(t, blockType, index, alternate, &number, &id)) return e;
  if (t->drm1 != nullptr && blockType == L1_BLOCK_VIDEO) {
    // The side-data chunk before each such frame carries its index entries and counts.
    return AviWriterWriteDataChunk(t, c, &c->position, id, data, size);
  }
  uint32_t duration = 0;
  if (blockType == L1_BLOCK_VIDEO || blockType == L1_BLOCK_SIDE_DATA) {
    duration = 1;
  } else if (blockType == L1_BLOCK_AUDIO) {
    duration = AviWriterAudioCountsFrames(t, index) ? 1 : size;
  }
  // Streams of a menu section have no OpenDML index (their hdrl has no room for one).
  if (HasSuper(w) && SuperOf(w, blockType, index) != nullptr) {
    if (const QuorError e =
            OdmlIndexUpdate(w, blockType, index, &c->position, duration, false, alternate)) {
      return e;
    }
  }
  if (const QuorError e = Avi2WriterIndexChunk(w, blockType, index, static_cast<uint32_t>(number),
                                               c->position, size, flags, alternate)) {
    return e;
  }
  AviWriterCountChunk(t, blockType, index, size, true);
  return AviWriterWriteDataChunk(t, c, &c->position, id, data, size);
}

// The block's side-data chunk, when it has one, then its own chunk, in the segment being written.
QuorError WriteBlockChunks(Avi2WriterContext* w, int blockType, int index, const L1Block* block,
                           int alternate) {
  if (block->sideSize != 0 && block->sideData != nullptr) {
    if (const QuorError e = Avi2WriterWriteBlock(w, L1_BLOCK_SIDE_DATA, 0, block->sideData,
                                                 block->sideSize, block->flags, alternate)) {
      return e;
    }
  }
  if (const QuorError e = Avi2WriterWriteBlock(w, blockType, index, block->data, block->size,
                                               block->flags, alternate)) {
    return e;
  }
  w->chunksInSegment++;
  return QUOR_OK;
}

QuorError WriteNextBlockBody(Avi2WriterContext* w, int blockType, int index, L1Block* block) {
  AviWriterContext* c = w->writer;
  AviWriterTitleState* t = &c->title;
  const int alternate = c->titlesAdded > 1 || c->menuMode ? 1 : 0;
  if (!c->headersWritten) {
    w->segmentStart = c->position;
    if (const QuorError e = Avi2WriterWriteFirstHeaders(w, &c->position)) return e;
    if (const QuorError e = AviWriterWriteJunkPad(c, &c->position)) return e;
    w->firstMoviPosition = c->position;
    t->moviDataBytes = 0;
    if (const QuorError e = AviWriterWriteMoviList(c, &c->position, &t->moviPosition)) return e;
    c->headersWritten = 1;
  }
  uint64_t pending = 0;
  if (w->indexPosition == 1) {
    // Reserved indexes are rewritten in place; a block may have to lay down new ones first.
    const OdmlStdIndexStatus state = OdmlStdIndexState(w);
    if (HasSuper(w) && (state.full || state.empty)) {
      const uint64_t chunk = 32 + 8ull * w->stdIndexCapacity;
      if (t->videoCount && w->videoStd != nullptr && w->videoSuper != nullptr) pending += chunk;
      for (int i = 0; i < t->audioCount; ++i)
        if (w->audioStd[i] != nullptr && w->audioSuper[i] != nullptr) pending += chunk;
      for (int i = 0; i < t->subtitleCount; ++i)
        if (w->subtitleStd[i] != nullptr && w->subtitleSuper[i] != nullptr) pending += chunk;
    }
  } else {
    if (w->videoStd != nullptr) pending += 8ull * w->videoStd->entriesInUse;
    for (int i = 0; i < t->audioCount; ++i) {
      if (w->audioStd[i] != nullptr) pending += 8ull * w->audioStd[i]->entriesInUse;
    }
    for (int i = 0; i < t->subtitleCount; ++i) {
      if (w->subtitleStd[i] != nullptr) pending += 8ull * w->subtitleStd[i]->entriesInUse;
    }
  }
  const uint64_t end =
      c->position + block->size + block->sideSize + 16ull * w->chunksInSegment + pending;
  const bool fits = w->avixSegments == 0 ? end < w->riffSizeLimit && end <= 0xFFFFFFFFull
                                         : end < w->avixStart + w->avixStep;
  // A segment holds at least one chunk, whatever the limit.
  if (!fits && w->chunksInSegment > 0) {
    if (const QuorError e = NextSegment(w, alternate, false)) return e;
  }
  return WriteBlockChunks(w, blockType, index, block, alternate);
}

// Whether some stream's super index is too full for a block: the room its reserved 'indx'
// chunk has must still take the index chunks one block can start (at a segment change and
// when a standard index fills), the one that finishing writes and `spare` more.
bool SuperIndexFull(const Avi2WriterContext* w, uint32_t spare) {
  if (!HasSuper(w)) return false;
  const AviWriterTitleState* t = &w->writer->title;
  auto full = [&](const AVISUPERINDEX* s) {
    return s != nullptr && uint64_t{s->entriesInUse} + 3 + spare > w->superIndexCapacity;
  };
  if (t->videoCount && full(w->videoSuper)) return true;
  for (int i = 0; i < t->audioCount; ++i)
    if (full(w->audioSuper[i])) return true;
  for (int i = 0; i < t->subtitleCount; ++i)
    if (full(w->subtitleSuper[i])) return true;
  return false;
}

// A failed write fails every later block of the title or the menu part (a host's stream, which
// may recover, excepted).
QuorError Failed(AviWriterContext* c, QuorError e) {
  if (e < 0 && !c->external) c->failed = e;
  return e;
}

QuorError WriteNextBlockImpl(Avi2WriterContext* w, int blockType, int index, L1Block* block) {
  if (w == nullptr || block == nullptr) return QUOR_ERR_INVALID_ARG;
  AviWriterContext* c = w->writer;
  if (c->failed) return c->failed;
  // A full super index would lose the index of every later chunk: the block is refused, and
  // the title still finishes with an index of all it holds. Close to full, the title ends
  // before the next picture it can end before (the pictures written then decode to a start of
  // the video, none of them waiting for one that is not written); the spare index chunks
  // take the pictures up to it.
  if (c->headersWritten && SuperIndexFull(w, 0)) return QUOR_ERR_OUT_OF_RANGE;
  if (c->headersWritten && blockType == L1_BLOCK_VIDEO &&
      (block->flags & L1_BLOCK_FLAG_CUT_BEFORE) && SuperIndexFull(w, 2))
    return QUOR_ERR_OUT_OF_RANGE;
  return Failed(c, WriteNextBlockBody(w, blockType, index, block));
}

struct PendingChunk {
  uint64_t pos;  // of the chunk header
  uint32_t size;
  AVISTDINDEX* index;
  int blockType;
  int slot;
};

// After a failed write: the file is cut back to the last whole chunk for which the indexes
// still to be written fit in what the disk holds; chunks behind the cut leave their indexes
// and counters. Chunks already listed in an ix## chunk are kept.
QuorError Salvage(Avi2WriterContext* w) {
  AviWriterContext* c = w->writer;
  AviWriterTitleState* t = &c->title;
  if (c->external || !c->headersWritten) return c->failed;
  uint64_t size = 0;
  if (AviWriterDurableSize(c, &size) != QUOR_OK) return c->failed;
  std::vector<PendingChunk> chunks;
  auto take = [&](AVISTDINDEX* x, int type, int slot) {
    if (x == nullptr) return;
    for (uint32_t i = 0; i < x->entriesInUse; ++i) {
      const uint32_t n = x->entries[i].size & 0x7FFFFFFFu;
      chunks.push_back({x->baseOffset + x->entries[i].offset - 8, n, x, type, slot});
    }
  };
  if (t->videoCount) take(w->videoStd, L1_BLOCK_VIDEO, 0);
  for (int i = 0; i < t->audioCount; ++i) take(w->audioStd[i], L1_BLOCK_AUDIO, i);
  for (int i = 0; i < t->subtitleCount; ++i) take(w->subtitleStd[i], L1_BLOCK_SUBTITLE, i);
  std::sort(chunks.begin(), chunks.end(),
            [](const PendingChunk& a, const PendingChunk& b) { return a.pos < b.pos; });
  const uint64_t floor = std::max<uint64_t>(
      w->lastFlushEnd, w->avixSegments ? w->avixStart + 24 : w->firstMoviPosition + 12);
  // Room the final indexes take for the first k pending chunks.
  auto need = [&](size_t k) {
    uint64_t bytes = 0;
    if (HasSuper(w) && w->indexPosition != 1) {  // reserved indexes need no further room
      uint64_t perKind[1 + AVI_MAX_AUDIO + AVI_MAX_SUBTITLE] = {};
      for (size_t i = 0; i < k; ++i) {
        const int s = chunks[i].blockType == L1_BLOCK_AUDIO ? 1 + chunks[i].slot
                      : chunks[i].blockType == L1_BLOCK_SUBTITLE
                          ? 1 + AVI_MAX_AUDIO + chunks[i].slot
                          : 0;
        perKind[s]++;
      }
      for (int s = 0; s < 1 + AVI_MAX_AUDIO + AVI_MAX_SUBTITLE; ++s) {
        if (perKind[s] || (s == 0 && t->videoCount)) bytes += 32 + 8 * perKind[s];
      }
    }
    if (HasIdx1(w)) bytes += 8 + (w->avixSegments == 0 ? 16ull * k : 0);
    return bytes;
  };
  size_t k = chunks.size();
  uint64_t cut = floor;
  for (; k > 0; --k) {
    const PendingChunk& p = chunks[k - 1];
    const uint64_t end = p.pos + 8 + p.size + (p.size & 1);
    if (end >= floor && end + need(k) <= size) {
      cut = end;
      break;
    }
  }
  if (cut + need(k) > size) return c->failed;
  for (size_t i = chunks.size(); i > k; --i) {
    const PendingChunk& p = chunks[i - 1];
    p.index->entriesInUse--;  // entries of one index lie in file order
    AviWriterUncountChunk(t, p.blockType, p.slot, p.size);
    AVISUPERINDEX* super = p.blockType == L1_BLOCK_AUDIO      ? w->audioSuper[p.slot]
                           : p.blockType == L1_BLOCK_SUBTITLE ? w->subtitleSuper[p.slot]
                                                              : w->videoSuper;
    if (super != nullptr) {
      const uint32_t at = w->indexPosition == 1 && super->entriesInUse > 0
                              ? super->entriesInUse - 1
                              : super->entriesInUse;
      uint32_t& d = super->entries[at].duration;
      uint32_t n = p.blockType == L1_BLOCK_SUBTITLE ? 0 : 1;
      if (p.blockType == L1_BLOCK_AUDIO) {
        if (!AviWriterAudioCountsFrames(t, p.slot)) n = p.size;
      }
      d = d > n ? d - n : 0;
    }
  }
  if (t->idx1 != nullptr && w->avixSegments == 0) {
    while (t->idx1->count > 0 &&
           t->moviPosition + 8 + t->idx1->entries[t->idx1->count - 1].offset >= cut) {
      t->idx1->count--;
    }
  }
  if (AviWriterTruncate(c, cut) != QUOR_OK) return c->failed;
  c->position = cut;
  return QUOR_OK;
}

QuorError FinishTitleImpl(Avi2WriterContext* w) {
  AviWriterContext* c = w->writer;
  AviWriterTitleState* t = &c->title;
  const int alternate = c->titlesAdded > 1 ? 1 : 0;
  if (!c->failed && c->headersWritten) {
    const QuorError e = AviWriterSync(c, c->position);
    if (e < 0) c->failed = e;
  }
  if (c->failed) {
    if (const QuorError e = Salvage(w)) return e;
  }
  if (!c->headersWritten) {
    // A title without blocks still gets its headers and movi list.
    w->segmentStart = c->position;
    if (const QuorError e = Avi2WriterWriteFirstHeaders(w, &c->position)) return e;
    if (const QuorError e = AviWriterWriteJunkPad(c, &c->position)) return e;
    w->firstMoviPosition = c->position;
    if (const QuorError e = AviWriterWriteMoviList(c, &c->position, &t->moviPosition)) return e;
    c->headersWritten = 1;
  }
  if (HasSuper(w)) {
    for (int i = 0; i < AVI_MAX_AUDIO && w->audioSuper[i] != nullptr && i < t->audioCount; ++i) {
      if (const QuorError e =
              OdmlIndexUpdate(w, L1_BLOCK_AUDIO, i, &c->position, 0, true, alternate)) {
        return e;
      }
    }
    if (t->videoCount && w->videoSuper != nullptr) {
      if (const QuorError e =
              OdmlIndexUpdate(w, L1_BLOCK_VIDEO, 0, &c->position, 0, true, alternate)) {
        return e;
      }
    }
    for (int i = 0; i < AVI_MAX_SUBTITLE && w->subtitleSuper[i] != nullptr && i < t->subtitleCount;
         ++i) {
      if (const QuorError e =
              OdmlIndexUpdate(w, L1_BLOCK_SUBTITLE, i, &c->position, 0, true, alternate)) {
        return e;
      }
    }
  }
  const uint64_t m = c->position;
  if (HasIdx1(w)) {
    if (t->idx1 == nullptr) {
      if (const QuorError e = AviIdx1ListCreate(&t->idx1, w->pool)) return e;
    }
    if (w->avixSegments != 0) {
      // Only chunks of the first RIFF are listed, and those went out with it.
      t->idx1->count = 0;
    }
    const uint64_t riffStart = t->riffStart;
    if (const QuorError e = AviWriterWriteIdx1(t, c, &c->position, alternate, w->pool)) return e;
    if (w->avixSegments != 0) t->riffStart = riffStart;
  }
  const uint64_t end = c->position;
  if (t->drmIcp != nullptr) {
    uint64_t at = end;
    if (const QuorError e = AviWriterWriteDrmIcpMeta(c, &at, t)) return e;
    c->position = at;
  }
  if (const QuorError e = PatchSegment(w, AviFcc(AVI_FCC_RIFF), end, m)) return e;
  // The title's RIFF lists end here: a later title starts after them.
  t->riffSize = end - t->riffStart - 8;
  if (const QuorError e = Avi2WriterRewriteHeaders(w)) return e;
  // Leave the output at the end of everything written.
  if (const QuorError e = AviWriterSeek(c, c->position, 0, nullptr)) return e;
  c->headersWritten = 0;
  AviWriterClearStreamCounts(t);
  // A title closed after a failed write still reports the failure.
  return c->failed;
}

// ------------------------------------------------------------------------- menu sections

// 'MRIF' 'AVI ' with the AVI 1.0 headers, JUNK and the movi list of a section.
QuorError StartMenuSection(Avi2WriterContext* w) {
  AviWriterContext* c = w->writer;
  AviWriterTitleState* t = &c->title;
  w->segmentStart = c->position;
  if (const QuorError e = AviWriterWriteHeaders(t, c, &c->position, 1)) return e;
  if (const QuorError e = AviWriterWriteJunkPad(c, &c->position)) return e;
  w->firstMoviPosition = c->position;
  t->moviDataBytes = 0;
  if (const QuorError e = AviWriterWriteMoviList(c, &c->position, &t->moviPosition)) return e;
  c->headersWritten = 1;
  return QUOR_OK;
}

// Whether the block, and what closing its segment and the section adds after it, keeps the
// menu part (which holds every section and its segments) within the writer's RIFF limit, so
// that its 32-bit 'RIFF' 'MENU' size never wraps.
bool FitsMenuPart(const Avi2WriterContext* w, const L1Block* block) {
  const AviWriterContext* c = w->writer;
  const bool side = block->sideSize != 0 && block->sideData != nullptr;
  uint64_t end = c->position + 8 + uint64_t{block->size} + (block->size & 1);
  if (side) end += 8 + uint64_t{block->sideSize} + (block->sideSize & 1);
  if (w->avixSegments == 0) end += 16 * (uint64_t{AviIdx1ListCount(c->title.idx1)} + 2);
  end += 8 + 24 + 8;  // this segment's '1idx', a next segment's list headers and its '1idx'
  return end - c->menuStart - 8 <= c->riffLimit;
}

QuorError WriteNextMenuBlockImpl(Avi2WriterContext* w, int blockType, int index, L1Block* block) {
  if (w == nullptr || block == nullptr) return QUOR_ERR_INVALID_ARG;
  AviWriterContext* c = w->writer;
  if (c->failed) return c->failed;
  if (!c->headersWritten) {
    if (const QuorError e = StartMenuSection(w)) return Failed(c, e);
  }
  // Past the limit nothing more of the menu part is written; its sections still finish.
  if (c->riffLimitReached || !FitsMenuPart(w, block)) {
    c->riffLimitReached = 1;
    return QUOR_ERR_OUT_OF_RANGE;
  }
  if (const QuorError e = WriteBlockChunks(w, blockType, index, block, 1)) return Failed(c, e);
  // Each segment of a section, the first included, closes once it holds the AVIX step.
  if (c->position - w->segmentStart >= w->avixStep) return Failed(c, NextSegment(w, 1, true));
  return QUOR_OK;
}

// Closes the section: its '1idx', the sizes of its last segment, its headers with the counts
// now known, and the menu part's sizes.
QuorError FinishMenuImpl(Avi2WriterContext* w) {
  AviWriterContext* c = w->writer;
  AviWriterTitleState* t = &c->title;
  // After a failed write the section is not closed as if it were whole.
  if (c->failed) return c->failed;
  if (!c->headersWritten) {
    // A section without blocks still gets its headers and movi list.
    if (const QuorError e = StartMenuSection(w)) return e;
  }
  const uint64_t m = c->position;
  if (const QuorError e = AviWriterWriteIdx1(t, c, &c->position, 1, w->pool)) return e;
  c->menuTotal += t->riffSize + 8;
  const uint64_t end = c->position;
  if (const QuorError e = PatchSegment(w, AviFcc(AVI_FCC_MRIF), end, m)) return e;
  // The first segment's own size stays as patched when it closed.
  t->videoStrh.length = t->mainHeader.totalFrames;
  AviWriterSetAudioByteRates(t);
  uint64_t at = t->riffStart + 12;
  if (const QuorError e = AviWriterWriteHeaderLists(t, c, &at)) return e;
  if (c->menuStart != 0) {
    if (const QuorError e = PatchMenuPart(c, c->menuTotal)) return e;
  }
  if (const QuorError e = AviWriterSeek(c, end, 0, nullptr)) return e;
  c->position = end;
  c->headersWritten = 0;
  w->avixSegments = 0;
  w->chunksInSegment = 0;
  AviWriterClearStreamCounts(t);
  return QUOR_OK;
}

QuorError AddStreamImpl(Avi2WriterContext* w, int blockType, void* format, int* out) {
  if (w == nullptr || format == nullptr) return QUOR_ERR_INVALID_ARG;
  AviWriterTitleState* t = &w->writer->title;
  const uint32_t number = AviWriterStreamCount(t);
  int index = -1;
  if (const QuorError e = Avi1Write_AddStream(w->writer, blockType, format, &index)) return e;
  if (index < 0) return QUOR_OK;  // a kind the writer does not carry
  uint32_t id = 0;
  AviChunkIdFormat(blockType, number, &id, 0);
  AVISTDINDEX** std = blockType == L1_BLOCK_VIDEO   ? &w->videoStd
                      : blockType == L1_BLOCK_AUDIO ? &w->audioStd[index]
                                                    : &w->subtitleStd[index];
  AVISUPERINDEX** super = blockType == L1_BLOCK_VIDEO   ? &w->videoSuper
                          : blockType == L1_BLOCK_AUDIO ? &w->audioSuper[index]
                                                        : &w->subtitleSuper[index];
  if (*std == nullptr) {
    if (const QuorError e =
            OdmlStdIndexCreate(std, w->stdIndexCapacity, t->moviPosition, w->pool, id)) {
      return e;
    }
  }
  if (HasSuper(w) && *super == nullptr) {
    if (const QuorError e = OdmlSuperIndexCreate(super, w->superIndexCapacity, w->pool, id)) {
      return e;
    }
  }
  if (out != nullptr) *out = index;
  return QUOR_OK;
}

}  // namespace

const char* const DeviceProfileNames[5] = {"Pocket", "Handheld", "Lounge", "Wide720", "Wide1080"};

extern const L1ModuleDescriptor Avi2WriteModule = {
    {L1_MODULE_AVI2_WRITE, &g_moduleList}, {L1_MODULE_AVI2_WRITE, &kInfo, &kFunctions}, {0, 0, 0}};

QuorError Avi2WriterCreate(Avi2WriterContext** out, QuorMemPool* pool) {
  auto* w = static_cast<Avi2WriterContext*>(QuorMemAlloc(sizeof(Avi2WriterContext), pool));
  if (w == nullptr) return QUOR_ERR_NO_MEMORY;
  std::memset(w, 0, sizeof *w);
  w->riffSizeLimit = 0x40000000u;
  w->avixStep = 0x80000000u;
  w->indexType = 2;
  w->indexPosition = 2;
  w->stdIndexCapacity = 16380;
  w->indexGap = 1000;
  w->superIndexCapacity = 256;
  w->pool = pool;
  std::snprintf(w->software, sizeof w->software, "Quor %d.%d.%d.%04d", 4, 0, 0, 578);
  *out = w;
  return QUOR_OK;
}

QuorError Avi2Write_InitModule(const L2ModuleList* list) {
  std::lock_guard<std::mutex> lock(g_moduleListMutex);
  g_moduleList = L2ModuleList{};
  if (list != nullptr) g_moduleList = *list;
  return QUOR_OK;
}

const L1ModuleInfo* Avi2Write_GetModuleInfo() {
  return &kInfo;
}

QuorError Avi2Write_ProbeContainer(int* score, const char* fileName, QuorMemPool*) {
  return AviWriteProbeName(score, fileName);
}

namespace {

template <typename Open>
QuorError Create(L1Handle* out, QuorMemPool* pool, Open open) {
  if (out == nullptr) return QUOR_ERR_INVALID_ARG;
  Avi2WriterContext* w = nullptr;
  if (const QuorError e = Avi2WriterCreate(&w, pool)) return e;
  L1Handle inner = nullptr;
  if (const QuorError e = open(&inner)) {
    QuorMemFree(w, pool);
    return e;
  }
  w->writer = static_cast<AviWriterContext*>(inner);
  *out = w;
  return QUOR_OK;
}

}  // namespace

QuorError Avi2Write_CreateContainer(L1Handle* out, const char* fileName, QuorMemPool* pool) {
  return QuorGuard([&] {
    return Create(out, pool,
                  [&](L1Handle* h) { return Avi1Write_CreateContainer(h, fileName, pool); });
  });
}

QuorError Avi2Write_CreateContainerOnStream(L1Handle* out, bufstream_tt* stream,
                                            QuorMemPool* pool) {
  return QuorGuard([&] {
    return Create(out, pool,
                  [&](L1Handle* h) { return Avi1Write_CreateContainerOnStream(h, stream, pool); });
  });
}

QuorError Avi2Write_OpenContainerForWrite(L1Handle* out, const char* fileName, QuorMemPool* pool) {
  return QuorGuard([&] {
    return Create(out, pool,
                  [&](L1Handle* h) { return Avi1Write_OpenContainerForWrite(h, fileName, pool); });
  });
}

QuorError Avi2Write_CloseContainer(L1Handle handle) {
  Avi2WriterContext* w = W(handle);
  if (w == nullptr) return QUOR_ERR_GENERAL;
  // As the AVI 1.0 writer's close: everything is freed, and the writer's result returned.
  QuorError result = QUOR_OK;
  if (w->writer != nullptr) {
    result = Avi1Write_CloseContainer(w->writer);
    w->writer = nullptr;
  }
  FreeIndexes(w);
  QuorMemFree(w, w->pool);
  return result;
}

QuorError Avi2Write_SetTitle(L1Handle handle, int index) {
  if (handle == nullptr) return QUOR_ERR_INVALID_ARG;
  return index == 0 ? QUOR_OK : QUOR_ERR_GENERAL;
}

QuorError Avi2Write_GetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index) {
  Avi2WriterContext* w = W(handle);
  if (w == nullptr || value == nullptr) return QUOR_OK;
  switch (qid) {
    case VEK_QID_GET_AVI_RIFF_SIZE:
      value->value.u64 = w->riffSizeLimit;
      break;
    case VEK_QID_GET_AVIX_STEP_SIZE:
      value->value.u64 = w->avixStep;
      break;
    case VEK_QID_GET_INDX_TYPE:
      value->value.u64 = w->indexType;
      break;
    case VEK_QID_GET_STD_INDEX_NUM_ENTRIES:
      value->value.u64 = w->stdIndexCapacity;
      break;
    case VEK_QID_GET_INDX_GAP:
      value->value.u64 = w->indexGap;
      break;
    case VEK_QID_GET_INDEX_POS:
      value->value.u64 = w->indexPosition;
      break;
    case VEK_QID_GET_SUPER_INDEX_NUM_ENTRIES:
      value->value.u64 = w->superIndexCapacity;
      break;
    default:
      break;
  }
  return Avi1Write_GetInfo(w->writer, qid, value, index);
}

QuorError Avi2Write_SetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index,
                            uintptr_t extra) {
  Avi2WriterContext* w = W(handle);
  if (w == nullptr || value == nullptr) return QUOR_OK;
  const uint32_t n = value->value.u32;
  switch (qid) {
    case VEK_QID_SET_AVI_RIFF_SIZE:
      w->riffSizeLimit = n;
      return QUOR_OK;
    case VEK_QID_SET_AVIX_STEP_SIZE:
      w->avixStep = n;
      return QUOR_OK;
    case VEK_QID_SET_INDX_TYPE:
      w->indexType = n;
      return QUOR_OK;
    case VEK_QID_SET_STD_INDEX_NUM_ENTRIES:
      w->stdIndexCapacity = n;
      return QUOR_OK;
    case VEK_QID_SET_INDX_GAP:
      w->indexGap = n;
      return QUOR_OK;
    case VEK_QID_SET_INDEX_POS:
      w->indexPosition = n;
      return QUOR_OK;
    case VEK_QID_SET_SUPER_INDEX_NUM_ENTRIES:
      w->superIndexCapacity = n;
      return QUOR_OK;
    case VEK_QID_SET_TOOL_VERSION: {
      const char* text = static_cast<const char*>(value->value.ptr);
      if (text == nullptr) return QUOR_ERR_INVALID_ARG;
      std::memset(w->software, 0, sizeof w->software);
      std::strncpy(w->software, text, sizeof w->software - 1);
      return QUOR_OK;
    }
    case VEK_QID_PROFILE_NAME: {
      const char* text = static_cast<const char*>(value->value.ptr);
      if (text == nullptr) return QUOR_ERR_GENERAL;
      for (const char* name : DeviceProfileNames) {
        if (std::strcmp(text, name) == 0) {
          std::memset(w->profile, 0, sizeof w->profile);
          std::strncpy(w->profile, name, sizeof w->profile - 1);
          return QUOR_OK;
        }
      }
      return QUOR_ERR_GENERAL;
    }
    case VEK_QID_VID_STREAM_FORMAT:
      return QuorGuard([&] { return AddStreamImpl(w, L1_BLOCK_VIDEO, value->value.ptr, nullptr); });
    case VEK_QID_AUD_STREAM_FORMAT:
      return QuorGuard([&] { return AddStreamImpl(w, L1_BLOCK_AUDIO, value->value.ptr, nullptr); });
    case VEK_QID_SUB_STREAM_FORMAT:
      return QuorGuard(
          [&] { return AddStreamImpl(w, L1_BLOCK_SUBTITLE, value->value.ptr, nullptr); });
    default:
      return Avi1Write_SetInfo(w->writer, qid, value, index, extra);
  }
}

QuorError Avi2Write_AddStream(L1Handle handle, int blockType, void* format, int* out) {
  return QuorGuard([&] { return AddStreamImpl(W(handle), blockType, format, out); });
}

QuorError Avi2Write_AddTitle(L1Handle handle, int* titleIndex) {
  Avi2WriterContext* w = W(handle);
  if (w == nullptr) return QUOR_ERR_INVALID_ARG;
  w->avixSegments = 0;
  w->chunksInSegment = 0;
  // Each title indexes its own chunks: nothing of an earlier title's indexes carries over.
  FreeIndexes(w);
  return Avi1Write_AddTitle(w->writer, titleIndex);
}

QuorError Avi2Write_WriteNextBlock(L1Handle handle, int blockType, int index, L1Block* block) {
  return QuorGuard([&] { return WriteNextBlockImpl(W(handle), blockType, index, block); });
}

QuorError Avi2Write_FinishTitle(L1Handle handle) {
  Avi2WriterContext* w = W(handle);
  if (w == nullptr) return QUOR_ERR_INVALID_ARG;
  return QuorGuard([&] { return FinishTitleImpl(w); });
}

// The menu part: the AVI 1.0 writer lays down its header and menu data; each media section
// is written here, its segments continuing in 'MRIF' 'AVIX' lists as it grows.
QuorError Avi2Write_AddMenu(L1Handle handle, uint32_t n, const void* menuData) {
  Avi2WriterContext* w = W(handle);
  if (w == nullptr) return QUOR_ERR_INVALID_ARG;
  return Avi1Write_AddMenu(w->writer, n, menuData);
}

QuorError Avi2Write_AddMenuMedia(L1Handle handle) {
  Avi2WriterContext* w = W(handle);
  if (w == nullptr) return QUOR_ERR_INVALID_ARG;
  w->avixSegments = 0;
  w->chunksInSegment = 0;
  w->segmentStart = w->writer->position;
  // A section's streams have no OpenDML index: nothing of the title's indexes carries over.
  FreeIndexes(w);
  return Avi1Write_AddMenuMedia(w->writer);
}

QuorError Avi2Write_WriteNextMenuBlock(L1Handle handle, int blockType, int index, L1Block* block) {
  return QuorGuard([&] { return WriteNextMenuBlockImpl(W(handle), blockType, index, block); });
}

QuorError Avi2Write_AddMenuStream(L1Handle handle, int blockType, void* format, int* out) {
  Avi2WriterContext* w = W(handle);
  if (w == nullptr) return QUOR_ERR_INVALID_ARG;
  return Avi1Write_AddMenuStream(w->writer, blockType, format, out);
}

QuorError Avi2Write_FinishMenuMedia(L1Handle) {
  return QUOR_OK;
}

QuorError Avi2Write_FinishMenu(L1Handle handle) {
  Avi2WriterContext* w = W(handle);
  if (w == nullptr) return QUOR_ERR_INVALID_ARG;
  return QuorGuard([&] { return FinishMenuImpl(w); });
}
