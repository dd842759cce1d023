// The menu reader's operation table for the AVI reader: the reader is made on the AVI reader's
// input source, and the menu queries and navigation reach it through the reader context.
#include "avi/avi_menu_reader.h"
#include "avi/avi_reader.h"
#include "avi/avi_source.h"

namespace {

// Adapts AviSourceReadAt to the read callback of AviMenuSource. The context is the AviSource that
// AviMenuReader_Create stores next to this function.
QuorError SourceRead(void* context, uint64_t offset, uint32_t length, void* buffer,
                     uint32_t mode) {
  return AviSourceReadAt(static_cast<AviSource*>(context), offset, length, length, buffer, 0,
                         static_cast<int>(mode));
}

AviReaderContext* Ctx(void* context) {
  return static_cast<AviReaderContext*>(context);
}

// The menu media sections and titles as the AVI reader has walked them.
AviMenuMediaAccess ReaderAccess(AviReaderContext* c) {
  // Starts with each callback null, which is the state the query functions test for before they
  // call one. The lambdas capture nothing and find the reader through the context argument, so the
  // table is usable only while c is alive.
  AviMenuMediaAccess a{};
  a.context = c;
  a.currentMenuMedia = [](void* x, uint32_t* out) { return AviReaderCurrentMenuMedia(Ctx(x), out); };
  a.menuMediaCount = [](void* x, uint16_t* out) { return AviReaderMenuMediaCount(Ctx(x), out); };
  a.selectMenuMedia = [](void* x, uint32_t n) { return AviReaderSelectMenuMedia(Ctx(x), n); };
  // A kind that is neither video nor audio is counted as subtitle, so callers must pass one of the
  // three block types.
  a.streamCount = [](void* x, uint32_t n, int kind, uint16_t* out) {
    if (kind == L1_BLOCK_VIDEO) return AviReaderMenuMediaVideoCount(Ctx(x), n, out);
    if (kind == L1_BLOCK_AUDIO) return AviReaderMenuMediaAudioCount(Ctx(x), n, out);
    return AviReaderMenuMediaSubtitleCount(Ctx(x), n, out);
  };
  a.hasHandlerData = [](void* x, uint32_t n, uint16_t* out) {
    return AviReaderMenuMediaHasHandlerData(Ctx(x), n, out);
  };
  a.videoHeaders = [](void* x, uint32_t n, uint32_t stream, AVISTREAMHEADER* strh,
                      BITMAPINFOHEADER* bih) {
    return AviReaderMenuMediaVideoHeaders(Ctx(x), n, static_cast<int>(stream), strh, bih);
  };
  a.audioHeaders = [](void* x, uint32_t n, uint32_t stream, AVISTREAMHEADER* strh,
                      AviWaveFormat* wfx) {
    return AviReaderMenuMediaAudioHeaders(Ctx(x), n, static_cast<int>(stream), strh, wfx,
                                          nullptr);
  };
  a.subtitleHeaders = [](void* x, uint32_t n, uint32_t stream, AVISTREAMHEADER* strh,
                         BITMAPINFOHEADER* bih) {
    return AviReaderMenuMediaSubtitleHeaders(Ctx(x), n, static_cast<int>(stream), strh, bih,
                                             nullptr);
  };
  a.menuOffset = [](void* x, uint64_t* out) { return AviReaderMenuOffset(Ctx(x), out); };
  // The slot lookup returns its number directly and reads the walked sections in the reader state.
  // The wrapper stores the result and reports success for any slot, so a caller learns nothing
  // about a bad slot from the error code.
  a.trackNumberOfSlot = [](void* x, uint32_t slot, int kind, uint32_t* out) {
    *out = static_cast<uint32_t>(
        AviReaderTrackNumberOfSlot(&Ctx(x)->s.menuMedia, static_cast<int>(slot), kind));
    return QUOR_OK;
  };
  // Same pattern as the slot lookup: the value comes back directly, and success is reported
  // whatever it is.
  a.maxSuggestedBuffer = [](void* x, uint32_t* out) {
    *out = static_cast<uint32_t>(AviReaderMaxSuggestedBuffer(&Ctx(x)->s.menuMedia));
    return QUOR_OK;
  };
  a.handlerDataSize = [](void* x, uint32_t* out) {
    return AviReaderMenuHandlerDataSize(Ctx(x), out);
  };
  a.readMenuBlob = [](void* x, void* buffer, uint32_t size) {
    return AviReaderReadMenuBlob(Ctx(x), buffer, size);
  };
  a.copyHandlerData = [](void* x, void* buffer, uint32_t capacity, uint32_t* size) {
    return AviReaderCopyMenuHandlerData(Ctx(x), buffer, capacity, size);
  };
  a.currentTitle = [](void* x, uint32_t* out) { return AviReaderCurrentTitle(Ctx(x), out); };
  return a;
}

}  // namespace

// Opens the menu reader on the same input the AVI reader uses. The unnamed parameters are ignored
// and are there to fit the operation table.
QuorError AviMenuReader_Create(AviSource* source, uint64_t formPosition, AviMenuReader** out,
                               uint8_t*, uint32_t, uint32_t readerWord, QuorMemPool*) {
  if (source == nullptr) return QUOR_ERR_INVALID_ARG;
  const AviMenuSource s{source, SourceRead};
  return AviMenuReaderOpen(&s, formPosition, readerWord, out);
}

// Without a menu reader the query counts as not handled, whereas AviMenuReader_SetInfo returns a
// dedicated error for the same state. The access table is rebuilt on the stack for each call, so
// it holds nothing from one query to the next.
QuorError AviMenuReader_GetInfo(AviReaderContext* c, uint32_t qid, L1QueryValue* value, int index,
                                uintptr_t) {
  if (c == nullptr || value == nullptr) return QUOR_ERR_INVALID_ARG;
  AviMenuReader* r = AviReaderMenuReader(c);
  if (r == nullptr) return QUOR_ERR_QUERY_NOT_HANDLED;
  const AviMenuMediaAccess access = ReaderAccess(c);
  return AviMenuReaderQuery(r, &access, qid, value, index);
}

// The navigation value travels in the index argument.
QuorError AviMenuReader_SetInfo(AviReaderContext* c, uint32_t qid, L1QueryValue*, int index,
                                uintptr_t) {
  // The value pointer is unnamed and unused, so a null one is accepted here, unlike in
  // AviMenuReader_GetInfo.
  if (c == nullptr) return QUOR_ERR_INVALID_ARG;
  AviMenuReader* r = AviReaderMenuReader(c);
  if (r == nullptr) return AVI_ERR_NO_MENU_READER;
  return AviMenuReader_SetNavigation(r, qid, index);
}

// The entries are matched to the members of AviMenuReaderApi by position, so a reordered or
// inserted member needs the same change here.
const AviMenuReaderApi AviMenuReaderApiTable = {
    AviMenuReader_Create,          AviMenuReader_Destroy,
    AviMenuReader_SelectMenu,      AviMenuReader_LocateMenu,
    AviMenuReader_SetNavigation,   AviMenuReader_GetTitle,
    AviMenuReader_GetChapterCount, AviMenuReader_GetCursor,
    AviMenuReader_GetMenuCount,    AviMenuReader_GetMenuMediaList,
    AviMenuReader_GetTitleMediaList, AviMenuReader_GetInfo,
    AviMenuReader_SetInfo,         1,
};
