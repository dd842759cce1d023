// The accessors of the two title contexts, the GetInfo/SetInfo dispatcher and close.
#include <algorithm>
#include <cstring>

#include "avi/avi_reader.h"
#include "avi/avi_writer.h"
#include "framework/query_ids.h"
#include "framework/quor_string.h"

namespace {

// Accessors for the title being played work on this part of the context, and the menu accessors
// work on c->s.menuMedia. Both have the type AviReaderTitle, so helpers such as NameOf serve
// either one.
AviReaderTitle* Titles(AviReaderContext* c) {
  return &c->s.titles;
}

// The stream counts and flags mean something for a selected title, so their accessors ask this
// first. The marker is a value of currentTitle itself, so check it before using currentTitle as an
// index.
bool Selected(const AviReaderTitle* t) {
  return t->currentTitle != AVI_NO_TITLE;
}

// Shared body of the six stream count accessors, with the counter to read passed as a member
// pointer. The checks run in the order handle, output pointer, selection, and *out is left
// untouched when one of them fails.
QuorError Count16(AviReaderContext* c, uint16_t* out, uint16_t AviReaderTitle::*field) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (!out) return QUOR_ERR_INVALID_ARG;
  if (!Selected(Titles(c))) return QUOR_ERR_GENERAL;
  *out = Titles(c)->*field;
  return QUOR_OK;
}

// Name outputs are optional in the header accessors, so a null destination is skipped and is no
// error.
void CopyName(const AviName& from, AviName* to) {
  if (to) *to = from;
}

// Copies a whole blob or nothing. A missing blob is reported before the caller's pointers are
// checked, so QUOR_ERR_NO_DATA wins even with a null buffer. With a blob of 20 bytes and a
// capacity of 16 the result is QUOR_ERR_BUFFER_SIZE, and neither buffer nor *out has been written.
QuorError CopyBlob(const uint8_t* data, uint32_t size, void* buffer, uint32_t capacity,
                   uint32_t* out) {
  if (!data) return QUOR_ERR_NO_DATA;
  if (!buffer || !out) return QUOR_ERR_INVALID_ARG;
  if (capacity < size) return QUOR_ERR_BUFFER_SIZE;
  std::memcpy(buffer, data, size);
  *out = size;
  return QUOR_OK;
}

}  // namespace

// The number of titles belongs to the container, so unlike the stream counts it needs no selected
// title.
QuorError AviReaderTitleCount(AviReaderContext* c, uint32_t* out) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (!out) return QUOR_ERR_INVALID_ARG;
  *out = Titles(c)->titleCount;
  return QUOR_OK;
}
// The unnamed uint32_t, here and in the accessors that follow, is ignored: the answer describes
// the currently selected title, whichever title number the caller passes.
QuorError AviReaderVideoCount(AviReaderContext* c, uint32_t, uint16_t* out) {
  return Count16(c, out, &AviReaderTitle::videoCount);
}
QuorError AviReaderAudioCount(AviReaderContext* c, uint32_t, uint16_t* out) {
  return Count16(c, out, &AviReaderTitle::audioCount);
}
QuorError AviReaderSubtitleCount(AviReaderContext* c, uint32_t, uint16_t* out) {
  return Count16(c, out, &AviReaderTitle::subtitleCount);
}
QuorError AviReaderVideoTotal(AviReaderContext* c, uint32_t, uint16_t* out) {
  return Count16(c, out, &AviReaderTitle::videoTotal);
}
QuorError AviReaderAudioTotal(AviReaderContext* c, uint32_t, uint16_t* out) {
  return Count16(c, out, &AviReaderTitle::audioTotal);
}
QuorError AviReaderSubtitleTotal(AviReaderContext* c, uint32_t, uint16_t* out) {
  return Count16(c, out, &AviReaderTitle::subtitleTotal);
}
// Tests the size and not the pointer, so a blob of length zero counts as absent here, although
// AviReaderHandlerDataSize, which tests the pointer, still succeeds for it.
QuorError AviReaderHasHandlerData(AviReaderContext* c, uint32_t, uint16_t* out) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (!out) return QUOR_ERR_INVALID_ARG;
  if (!Selected(Titles(c))) return QUOR_ERR_GENERAL;
  *out = Titles(c)->handlerData.size != 0;
  return QUOR_OK;
}
QuorError AviReaderHasTrailerBlob(AviReaderContext* c, uint32_t, uint16_t* out) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (!out) return QUOR_ERR_INVALID_ARG;
  if (!Selected(Titles(c))) return QUOR_ERR_GENERAL;
  *out = Titles(c)->trailer.data != nullptr;
  return QUOR_OK;
}

// A title context holds a single video header, format and name, so n is checked against videoCount
// but does not choose between entries. Each output may be null; passing null for all three turns
// the call into a plain index check, which AviReaderGetInfo relies on.
QuorError AviReaderVideoHeaders(AviReaderContext* c, uint32_t, int n, AVISTREAMHEADER* strh,
                                BITMAPINFOHEADER* format, AviName* name) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  const AviReaderTitle* t = Titles(c);
  if (n < 0 || n >= t->videoCount) return AVI_ERR_TITLE_INDEX;
  if (strh) *strh = t->videoHeader;
  if (format) *format = t->videoFormat;
  CopyName(t->videoName, name);
  return QUOR_OK;
}
QuorError AviReaderAudioHeaders(AviReaderContext* c, uint32_t, int n, AVISTREAMHEADER* strh,
                                AviWaveFormat* format, AviName* name) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  const AviReaderTitle* t = Titles(c);
  // The count is the bound for the three parallel arrays below, which share the index n. Checking
  // for a negative value first matters because n is signed.
  if (n < 0 || n >= t->audioCount) return AVI_ERR_TITLE_INDEX;
  if (strh) *strh = t->audioHeader[n];
  if (format) *format = t->audioFormat[n];
  CopyName(t->audioName[n], name);
  return QUOR_OK;
}
QuorError AviReaderSubtitleHeaders(AviReaderContext* c, uint32_t, int n, AVISTREAMHEADER* strh,
                                   BITMAPINFOHEADER* format, AviName* name) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  const AviReaderTitle* t = Titles(c);
  if (n < 0 || n >= t->subtitleCount) return AVI_ERR_TITLE_INDEX;
  if (strh) *strh = t->subtitleHeader[n];
  if (format) *format = t->subtitleFormat[n];
  CopyName(t->subtitleName[n], name);
  return QUOR_OK;
}

// Finds the largest suggested buffer size over the streams of one title, which tells a caller how
// large a single read buffer for all of them should be. Suggested sizes of 4096 for video, 12000
// for audio and 2000 for a subtitle give 12000. A null title or one without streams gives 0.
int32_t AviReaderMaxSuggestedBuffer(const AviReaderTitle* t) {
  if (!t) return 0;
  // The video header is consulted when the title has a video stream; otherwise the search starts
  // from 0 and the field is not read.
  int32_t best = t->videoCount ? static_cast<int32_t>(t->videoHeader.suggestedBufferSize) : 0;
  for (int i = 0; i < t->audioCount; ++i)
    best = std::max(best, static_cast<int32_t>(t->audioHeader[i].suggestedBufferSize));
  for (int i = 0; i < t->subtitleCount; ++i)
    best = std::max(best, static_cast<int32_t>(t->subtitleHeader[i].suggestedBufferSize));
  return best;
}

// With no title selected this succeeds and reports 0, so the internal AVI_NO_TITLE marker does not
// reach the caller. Code that must tell the two states apart has to ask something else, such as a
// count accessor, which fails without a selection.
QuorError AviReaderCurrentTitle(AviReaderContext* c, uint32_t* out) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (!out) return QUOR_ERR_INVALID_ARG;
  *out = Selected(Titles(c)) ? Titles(c)->currentTitle : 0;
  return QUOR_OK;
}

QuorError AviReaderTitleOffset(AviReaderContext* c, uint64_t* out) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (!out) return QUOR_ERR_INVALID_ARG;
  const AviReaderTitle* t = Titles(c);
  // Without a selected title there is no entry to read.
  if (!Selected(t) || t->currentTitle >= AVI_READER_MAX_TITLES) return AVI_ERR_TITLE_INDEX;
  *out = t->offsetTable[t->currentTitle];
  return QUOR_OK;
}

// *out is cleared before the test for data, so a caller that gets QUOR_ERR_NO_DATA also finds a
// size of 0 and no leftover value.
QuorError AviReaderHandlerDataSize(AviReaderContext* c, uint32_t* out) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (!out) return QUOR_ERR_INVALID_ARG;
  *out = 0;
  if (!Titles(c)->handlerData.data) return QUOR_ERR_NO_DATA;
  *out = Titles(c)->handlerData.size;
  return QUOR_OK;
}
QuorError AviReaderTrailerBlobSize(AviReaderContext* c, uint32_t* out) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (!out) return QUOR_ERR_INVALID_ARG;
  *out = 0;
  if (!Titles(c)->trailer.data) return QUOR_ERR_NO_DATA;
  *out = Titles(c)->trailer.size;
  return QUOR_OK;
}
QuorError AviReaderCopyHandlerData(AviReaderContext* c, void* buffer, uint32_t capacity,
                                   uint32_t* size) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  return CopyBlob(Titles(c)->handlerData.data, Titles(c)->handlerData.size, buffer, capacity, size);
}
QuorError AviReaderCopyTrailerBlob(AviReaderContext* c, void* buffer, uint32_t capacity,
                                   uint32_t* size) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  return CopyBlob(Titles(c)->trailer.data, Titles(c)->trailer.size, buffer, capacity, size);
}

// Replaces the handler data of the title context with a private copy of the caller's bytes. The
// context owns that copy, allocated from its pool, and the caller keeps ownership of data.
QuorError AviReaderSetCallerBlob(AviReaderContext* c, const void* data, uint32_t size) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (!data) return QUOR_ERR_INVALID_ARG;
  AviReaderTitle* t = Titles(c);
  // At least one byte is requested, so an empty blob still gets a pointer of its own and is told
  // apart from having no blob at all.
  uint8_t* copy = static_cast<uint8_t*>(QuorMemAlloc(size ? size : 1, c->s.pool));
  if (!copy) return QUOR_ERR_NO_MEMORY;
  std::memcpy(copy, data, size);
  // The old block is released after the new one is allocated and filled. A failed allocation
  // therefore leaves the previous data in place, and data may even point into the old block.
  if (t->handlerData.data) QuorMemFree(t->handlerData.data, c->s.pool);
  t->handlerData.data = copy;
  t->handlerData.size = size;
  return QUOR_OK;
}

// Walks the top-level lists from the start of the source until one has the metadata type, and
// remembers its position so that later calls skip the walk. A failed search is not remembered and
// runs again next time. The result 0 means not found.
uint64_t AviReaderMetadataOffset(AviReaderContext* c) {
  if (c->s.metadataFormPosition != AVI_NO_FORM) return c->s.metadataFormPosition;
  uint64_t pos = 0;
  // The step count is capped, so a damaged file full of tiny lists cannot keep the loop running
  // for the length of the file.
  for (int guard = 0; guard < 10000; ++guard) {
    RiffListHeader h;
    if (RiffReadListHeader(c->s.source, pos, &h, AVI_READ_HEADER) < 0) return 0;
    if (h.type == AviFcc(AVI_FCC_META)) {
      c->s.metadataFormPosition = pos;
      return pos;
    }
    // The size field of a RIFF list leaves out the 8 bytes of id and size, so they are added here.
    // A list at 0 with size 1000 puts the next one at 1008. The widening to 64 bits keeps the sum
    // from wrapping at 4 GiB, and the added 8 moves the walk forward even for size 0.
    pos += 8 + static_cast<uint64_t>(h.size);
  }
  return 0;
}

// Pulls three short codes out of a stream name built as a word, a three-character gap, two
// characters, a separator, two characters, a separator and a rest. "Audio - en-us-ab" gives "en",
// "us" and "ab". A name that does not fit is no error: the result is QUOR_OK with empty strings.
// Each output may be null, and otherwise needs room for three bytes.
QuorError AviParseStreamNameLanguage(const char* name, uint32_t length, char* code1, char* code2,
                                     char* code3) {
  // The outputs are emptied before anything can return, so the early exits below leave valid empty
  // strings behind.
  char* outs[3] = {code1, code2, code3};
  for (char* o : outs)
    if (o) o[0] = 0;
  if (!name) return QUOR_OK;
  uint32_t i = 0;
  // Reads past the end give 0, just like a terminator inside the name. The jumps of i below may
  // therefore overshoot the length without touching memory outside the name.
  auto at = [&](uint32_t k) { return k < length ? name[k] : 0; };
  while (at(i) && at(i) != ' ') ++i;
  if (!at(i)) return QUOR_OK;
  // Steps over the space that stopped the loop and the two characters after it. In "Audio -
  // en-us-ab" the loop stops at 5, and 8 is the position of the "e".
  i += 3;
  char c1[3] = {}, c2[3] = {}, c3[5] = {};
  int n1 = 0, n2 = 0, n3 = 0;
  // The counter is tested before at(i), so the third character stays unread and becomes the
  // separator that the ++i further down skips without looking at its value.
  for (; n1 < 2 && at(i); ++i) c1[n1++] = at(i);
  if (!at(i)) return QUOR_OK;
  ++i;
  for (; n2 < 2 && at(i); ++i) c2[n2++] = at(i);
  if (!at(i)) return QUOR_OK;
  ++i;
  // c3 is filled as a ring of four, so a long rest cannot run past the array, while count3 keeps
  // the true length. The later test for exactly 2 thus rejects a longer rest whose ring position
  // happens to match.
  int count3 = 0;
  for (; at(i); ++i) {
    c3[n3] = at(i);
    n3 = (n3 + 1) % 4;
    ++count3;
  }
  // Nothing has been copied out up to here, so a name that ends early, such as "Audio - en-us",
  // yields no codes at all and not the first two alone.
  if (count3 == 0) return QUOR_OK;
  if (n1 == 2 && code1) std::memcpy(code1, c1, 3);
  if (n2 == 2 && code2) std::memcpy(code2, c2, 3);
  if (count3 == 2 && code3) {
    // With exactly two characters stored, this ends the string at index 2, and the three bytes
    // copied next include that terminator.
    c3[2] = 0;
    std::memcpy(code3, c3, 3);
  }
  // A first code of "x-" withdraws the whole result: the codes already copied are emptied again.
  // The test reads the caller's buffer, so it takes place when code1 was supplied.
  if (code1 && std::strcmp(code1, "x-") == 0)
    for (char* o : outs)
      if (o) o[0] = 0;
  return QUOR_OK;
}

// ------------------------------------------------------------------ menu media

QuorError AviReaderMenuOffset(AviReaderContext* c, uint64_t* out) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (!out) return QUOR_ERR_INVALID_ARG;
  if (c->s.menuFormPosition == AVI_NO_FORM) return AVI_ERR_NO_MENU;
  *out = c->s.menuFormPosition;
  return QUOR_OK;
}
QuorError AviReaderMenuMediaCount(AviReaderContext* c, uint16_t* out) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (!out) return QUOR_ERR_INVALID_ARG;
  *out = static_cast<uint16_t>(c->s.menuMedia.titleCount);
  return QUOR_OK;
}
QuorError AviReaderCurrentMenuMedia(AviReaderContext* c, uint32_t* out) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (!out) return QUOR_ERR_INVALID_ARG;
  *out = c->s.menuMedia.currentTitle;
  return QUOR_OK;
}
AviMenuReader* AviReaderMenuReader(AviReaderContext* c) {
  return c ? c->s.menuReader : nullptr;
}

// Reads the payload of the menu chunk inside the menu form into the caller's buffer. The chunk
// header is expected 24 bytes after the start of the form, and its payload follows 8 bytes later,
// behind the id and size.
QuorError AviReaderReadMenuBlob(AviReaderContext* c, void* buffer, uint32_t size) {
  if (!c || c->s.menuFormPosition == AVI_NO_FORM) return QUOR_ERR_GENERAL;
  RiffChunkHeader h;
  const uint64_t at = c->s.menuFormPosition + 24;
  if (RiffReadChunkHeader(c->s.source, at, &h, AVI_READ_MENU_BLOB) < 0) return QUOR_ERR_GENERAL;
  // The id confirms that the fixed offset really hit the menu chunk, and the size test keeps the
  // payload within the buffer. Both must pass before the read below.
  if (h.id != AviFcc(AVI_FCC_MENU) || h.size > size) return QUOR_ERR_GENERAL;
  if (AviSourceReadAt(c->s.source, at + 8, h.size, size, buffer, 0, AVI_READ_MENU_BLOB) < 0)
    return QUOR_ERR_GENERAL;
  return QUOR_OK;
}

// Unlike its counterpart for titles, this succeeds when the menu media has no handler data and
// passes on the stored size as it is.
QuorError AviReaderMenuHandlerDataSize(AviReaderContext* c, uint32_t* out) {
  if (!c || !out) return QUOR_ERR_GENERAL;
  *out = c->s.menuMedia.handlerData.size;
  return QUOR_OK;
}
QuorError AviReaderCopyMenuHandlerData(AviReaderContext* c, void* buffer, uint32_t capacity,
                                       uint32_t* size) {
  if (!c || !buffer || !size) return QUOR_ERR_GENERAL;
  const AviReaderTitle& t = c->s.menuMedia;
  // Missing data is answered with the positive value 1, so it is neither QUOR_OK nor a failure to
  // code that tests for rc < 0. Buffer and *size stay unwritten in that case.
  if (!t.handlerData.data) return 1;
  if (capacity < t.handlerData.size) return QUOR_ERR_GENERAL;
  std::memcpy(buffer, t.handlerData.data, t.handlerData.size);
  *size = t.handlerData.size;
  return QUOR_OK;
}

QuorError AviReaderSetMenuStreamActive(AviReaderContext* c, int type, int slot, int flag) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  // The existence check has to come first, because the stream returned by the lookup on the next
  // line is written to without a further test.
  if (!AviReaderStreamExists(&c->s.menuMedia, type, slot)) return QUOR_ERR_QUERY_INDEX;
  AviReaderStreamByType(&c->s.menuMedia, type, slot)->active = static_cast<uint32_t>(flag);
  return QUOR_OK;
}

// Loads the headers of menu media n into c->s.menuMedia, replacing what an earlier call put there.
// The functions below that take a media number call it each time, so a simple count query moves
// the read position, reads from the source and changes the media that AviReaderCurrentMenuMedia
// and the other menu accessors describe.
QuorError AviReaderSelectMenuMedia(AviReaderContext* c, uint32_t n) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  c->s.readPosition = 0;
  AviReaderTitle* t = &c->s.menuMedia;
  // The streams are reset before parsing, so that the state of the previously selected media does
  // not mix with the new one.
  AviReaderTitleResetStreams(t);
  return AviReaderParseHeaders(c, t, n, c->s.source, c->s.recordWord, nullptr);
}

namespace {
// Menu counterpart of Count16: it loads media n first and then reads one counter. The null handle
// is caught inside AviReaderSelectMenuMedia, and a load that fails leaves *out untouched.
QuorError MenuCount(AviReaderContext* c, uint32_t n, uint16_t* out, uint16_t AviReaderTitle::*f) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  const QuorError rc = AviReaderSelectMenuMedia(c, n);
  if (rc != QUOR_OK) return rc;
  *out = c->s.menuMedia.*f;
  return QUOR_OK;
}
}  // namespace

QuorError AviReaderMenuMediaVideoCount(AviReaderContext* c, uint32_t n, uint16_t* out) {
  return MenuCount(c, n, out, &AviReaderTitle::videoCount);
}
QuorError AviReaderMenuMediaAudioCount(AviReaderContext* c, uint32_t n, uint16_t* out) {
  return MenuCount(c, n, out, &AviReaderTitle::audioCount);
}
QuorError AviReaderMenuMediaSubtitleCount(AviReaderContext* c, uint32_t n, uint16_t* out) {
  return MenuCount(c, n, out, &AviReaderTitle::subtitleCount);
}
// Presence is judged by the recorded position of the handler data, where the title accessor goes
// by its size.
QuorError AviReaderMenuMediaHasHandlerData(AviReaderContext* c, uint32_t n, uint16_t* out) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  const QuorError rc = AviReaderSelectMenuMedia(c, n);
  if (rc != QUOR_OK) return rc;
  *out = c->s.menuMedia.handlerData.position != 0;
  return QUOR_OK;
}
QuorError AviReaderMenuMediaVideoHeaders(AviReaderContext* c, uint32_t n, int stream,
                                         AVISTREAMHEADER* strh, BITMAPINFOHEADER* format) {
  const QuorError rc = AviReaderSelectMenuMedia(c, n);
  if (rc != QUOR_OK) return rc;
  const AviReaderTitle& t = c->s.menuMedia;
  // The bound is checked after the load, since videoCount describes media n from that moment on.
  if (stream < 0 || stream >= t.videoCount) return QuorErrorFromBits(0xC0000007u);
  if (strh) *strh = t.videoHeader;
  if (format) *format = t.videoFormat;
  return QUOR_OK;
}
QuorError AviReaderMenuMediaAudioHeaders(AviReaderContext* c, uint32_t n, int stream,
                                         AVISTREAMHEADER* strh, AviWaveFormat* format,
                                         AviName* name) {
  const QuorError rc = AviReaderSelectMenuMedia(c, n);
  if (rc != QUOR_OK) return rc;
  const AviReaderTitle& t = c->s.menuMedia;
  if (stream < 0 || stream >= t.audioCount) return QuorErrorFromBits(0xC0000007u);
  if (strh) *strh = t.audioHeader[stream];
  if (format) *format = t.audioFormat[stream];
  CopyName(t.audioName[stream], name);
  return QUOR_OK;
}
QuorError AviReaderMenuMediaSubtitleHeaders(AviReaderContext* c, uint32_t n, int stream,
                                            AVISTREAMHEADER* strh, BITMAPINFOHEADER* format,
                                            AviName* name) {
  const QuorError rc = AviReaderSelectMenuMedia(c, n);
  if (rc != QUOR_OK) return rc;
  const AviReaderTitle& t = c->s.menuMedia;
  if (stream < 0 || stream >= t.subtitleCount) return QuorErrorFromBits(0xC0000007u);
  if (strh) *strh = t.subtitleHeader[stream];
  if (format) *format = t.subtitleFormat[stream];
  CopyName(t.subtitleName[stream], name);
  return QUOR_OK;
}

// ------------------------------------------------------------------ GetInfo

namespace {

// The record queries treat the caller's buffer as raw bytes at fixed offsets. Put16 and Put32
// write through memcpy, so those offsets need no alignment, and the values land in the byte order
// of the machine.
uint8_t* Rec(L1QueryValue* v) {
  return static_cast<uint8_t*>(v->value.ptr);
}
// A record query calls this before it touches the buffer. The required n is the end of the last
// field written: 532 for a 4-byte field at 528.
bool Room(const L1QueryValue* v, uint32_t n) {
  return v->value.ptr && v->size >= n;
}
void Put16(uint8_t* p, uint16_t x) {
  std::memcpy(p, &x, 2);
}
void Put32(uint8_t* p, uint32_t x) {
  std::memcpy(p, &x, 4);
}

// Forwards a query to the menu reader. Without a menu reader the query counts as not handled; with
// one whose function table or GetInfo entry is absent, the error is AVI_ERR_MENU_SLOT. The
// callback receives the whole context and not the menu reader itself.
QuorError MenuGetInfo(AviReaderContext* c, uint32_t qid, L1QueryValue* v, int index) {
  if (!c->s.menuReader) return QUOR_ERR_QUERY_NOT_HANDLED;
  if (!c->s.menuApi || !c->s.menuApi->GetInfo) return AVI_ERR_MENU_SLOT;
  return c->s.menuApi->GetInfo(c, qid, v, index, 0);
}

// The three codes of a stream name into 4-byte fields at p.
void NameCodes(const AviName& name, uint8_t* p1, uint8_t* p2, uint8_t* p3) {
  // The zeroed arrays make the unused tail of each 4-byte field zero, whatever length the code
  // has.
  char a[4] = {}, b[4] = {}, d[4] = {};
  AviParseStreamNameLanguage(name.text, name.length, a, b, d);
  std::memcpy(p1, a, 4);
  std::memcpy(p2, b, 4);
  std::memcpy(p3, d, 4);
}

// Finds the name of a stream, or null when the index is out of range. Video streams share the one
// videoName, and a kind that is neither video nor audio is looked up among the subtitles.
const AviName* NameOf(AviReaderTitle* t, int kind, int index) {
  if (index < 0) return nullptr;
  if (kind == L1_BLOCK_VIDEO) return index < t->videoCount ? &t->videoName : nullptr;
  if (kind == L1_BLOCK_AUDIO) return index < t->audioCount ? &t->audioName[index] : nullptr;
  return index < t->subtitleCount ? &t->subtitleName[index] : nullptr;
}

// Answers the queries whose result is a 16-bit count. It reads the title fields directly, so most
// of these queries do not fail without a selected title as the accessors do. Queries it does not
// know go to the menu reader from here.
QuorError CountQuery(AviReaderContext* c, uint32_t qid, L1QueryValue* v, int index) {
  AviReaderTitle* t = Titles(c);
  uint16_t n = 0;
  switch (qid) {
    case VEK_QID_NUM_CONTAINER_TITLE:
      n = static_cast<uint16_t>(t->titleCount);
      break;
    case VEK_QID_NUM_TITLE_STREAMS:
      // 0xFFFF stands for "no title selected", which keeps it apart from a title with 0 streams.
      n = Selected(t) ? static_cast<uint16_t>(t->videoCount + t->audioCount + t->subtitleCount)
                      : static_cast<uint16_t>(0xFFFF);
      break;
    case VEK_QID_NUM_TITLEMEDIA_VIDEOMEDIA:
      n = t->videoCount;
      break;
    case VEK_QID_NUM_TITLEMEDIA_AUDIOMEDIA:
      n = t->audioCount;
      break;
    case VEK_QID_NUM_TITLEMEDIA_SUBTITLEMEDIA:
      n = t->subtitleCount;
      break;
    case VEK_QID_MAX_SUPPORTED_VID_STREAMS:
      n = 1;
      break;
    case VEK_QID_MAX_SUPPORTED_AUD_STREAMS:
    case VEK_QID_MAX_SUPPORTED_SUB_STREAMS:
      n = 8;
      break;
    case VEK_QID_TOTAL_NUM_TITLEMEDIA_VIDEOMEDIA:
      n = t->videoTotal;
      break;
    case VEK_QID_TOTAL_NUM_TITLEMEDIA_AUDIOMEDIA:
      n = t->audioTotal;
      break;
    case VEK_QID_TOTAL_NUM_TITLEMEDIA_SUBTITLEMEDIA:
      n = t->subtitleTotal;
      break;
    case VEK_QID_HAS_TITLE_DRM1:
      n = t->handlerData.size != 0;
      break;
    case VEK_QID_HAS_TITLE_DRMICP:
      n = t->trailer.data != nullptr;
      break;
    default: {
      if (!c->s.menuReader) return QUOR_ERR_QUERY_NOT_HANDLED;
      // The menu reader works on a copy of the value, and just the 16-bit result is taken over,
      // and that on success. Other fields it may change do not reach the caller.
      L1QueryValue scratch = *v;
      const QuorError rc = MenuGetInfo(c, qid, &scratch, index);
      if (rc == QUOR_OK) v->value.u16 = scratch.value.u16;
      return rc;
    }
  }
  // Clearing the wide member first keeps old bytes of the caller from showing beside the 16-bit
  // result. In the reverse order the count itself would be wiped.
  v->value.u64 = 0;
  v->value.u16 = n;
  return QUOR_OK;
}

QuorError IntegerQuery(AviReaderContext* c, uint32_t qid, L1QueryValue* v, int index) {
  AviReaderTitle* t = Titles(c);
  int32_t n = 0;
  switch (qid) {
    case VEK_QID_TITLEDATA_VIDEOFRAMECOUNT:
      n = static_cast<int32_t>(t->videoHeader.length);
      break;
    case VEK_QID_TITLEMEDIA_VID_ABSOLUTE_TRACK_NUM:
      n = AviReaderTrackNumberOfSlot(t, index, L1_BLOCK_VIDEO);
      break;
    case VEK_QID_TITLEMEDIA_AUD_ABSOLUTE_TRACK_NUM:
      n = AviReaderTrackNumberOfSlot(t, index, L1_BLOCK_AUDIO);
      break;
    case VEK_QID_TITLEMEDIA_SUB_ABSOLUTE_TRACK_NUM:
      n = AviReaderTrackNumberOfSlot(t, index, L1_BLOCK_SUBTITLE);
      break;
    case VEK_QID_GET_BITRATE:
      // Without a bitrate hook the answer is -1 with QUOR_OK. With a hook, both the value and the
      // return code are the hook's.
      n = -1;
      if (c->s.bitrateHook) return c->s.bitrateHook(c->s.source, &v->value.i32);
      break;
    case VEK_QID_TITLE_SUGGESTED_BUFFER_SIZE:
      n = AviReaderMaxSuggestedBuffer(t);
      break;
    case VEK_QID_GET_TITLE_DRM1_DATA_SIZE: {
      uint32_t s = 0;
      const QuorError rc = AviReaderHandlerDataSize(c, &s);
      v->value.u32 = s;
      // Returns directly to keep the accessor's code: without a blob the caller gets
      // QUOR_ERR_NO_DATA together with a size of 0.
      return rc;
    }
    case VEK_QID_GET_TITLE_DRMICP_DATA_SIZE: {
      uint32_t s = 0;
      const QuorError rc = AviReaderTrailerBlobSize(c, &s);
      v->value.u32 = s;
      return rc;
    }
    case VEK_QID_GET_CONTAINER_TYPE:
      n = t->odmlIndex ? 1 : 0;
      break;
    default:
      return QUOR_ERR_QUERY_NOT_HANDLED;
  }
  v->value.u64 = 0;
  v->value.i32 = n;
  return QUOR_OK;
}

QuorError U64Query(AviReaderContext* c, uint32_t qid, L1QueryValue* v) {
  switch (qid) {
    case VEK_QID_GET_FILE_SIZE:
      return c->s.fileSizeHook ? c->s.fileSizeHook(c->s.source, &v->value.u64) : QUOR_OK;
    case VEK_QID_TITLEMEDIA_PREV_SYNC_TIME:
    case VEK_QID_TITLEMEDIA_NEXT_SYNC_TIME: {
      const QuorError rc = qid == VEK_QID_TITLEMEDIA_PREV_SYNC_TIME
                               ? AviReaderPrevSyncTime(c, 0, &v->value.i64)
                               : AviReaderNextSyncTime(c, 0, &v->value.i64);
      // The missing-index warning passes through unchanged, and any other failure of the search is
      // reported as out of range.
      return rc == QUOR_OK || rc == AVI_WARN_NO_INDEX ? rc : QUOR_ERR_OUT_OF_RANGE;
    }
    case VEK_QID_TITLEMEDIA_FILE_OFFSET:
      return AviReaderTitleOffset(c, &v->value.u64);
    case VEK_QID_BYTES_AVAILABLE_AHEAD: {
      if (c->s.bytesAheadFlag) return AviSourceBytesAhead(c->s.source, &v->value.u64);
      const uint64_t size = c->s.fileSize;
      // A file size of 0 means the size is not known here, and -1 says so to the caller.
      if (size == 0) {
        v->value.i64 = -1;
        return QUOR_OK;
      }
      uint64_t pos = 0;
      AviSourceTell(c->s.source, &pos);
      // The comparison guards the unsigned subtraction. Size 1000 at position 400 gives 600, while
      // position 1200 gives 0 and not a huge wrapped number.
      v->value.u64 = size > pos ? size - pos : 0;
      return QUOR_OK;
    }
    case VEK_QID_FILE_POSITION:
      return AviSourceTell(c->s.source, &v->value.u64);
    case VEK_QID_GET_FILE_DOWNLOADED_SIZE:
      return c->s.downloadedHook ? c->s.downloadedHook(c->s.source, &v->value.u64) : QUOR_OK;
    default:
      return QUOR_ERR_QUERY_NOT_HANDLED;
  }
}

// A masked copy of each credential text: the reader says a value is set, never which.
char* MaskedCopy(const char* text, QuorMemPool* pool) {
  return text && *text ? QuorStrDup("***", pool) : nullptr;
}

// Fills fixed-layout records in the caller's buffer. v->size holds the capacity on entry, and the
// format and blob queries replace it with the size written when they succeed. Queries it does not
// know are forwarded to the menu reader.
QuorError RecordQuery(AviReaderContext* c, uint32_t qid, L1QueryValue* v, int index) {
  AviReaderTitle* t = Titles(c);
  switch (qid) {
    case VEK_QID_GET_HTTP_AUTH: {
      if (!Room(v, sizeof(AviHttpAuthRecord))) return QUOR_ERR_BUFFER_SIZE;
      // The record is built locally and copied out whole. Its texts are new strings from the
      // context's pool, so the stored pointers are not handed out, while flags and words are
      // passed on as they are.
      AviHttpAuthRecord out{};
      const AviHttpAuthRecord& in = c->s.credentials;
      for (int i = 0; i < 6; ++i) out.text[i] = MaskedCopy(in.text[i], c->s.pool);
      for (int i = 0; i < 4; ++i) out.moreText[i] = MaskedCopy(in.moreText[i], c->s.pool);
      std::memcpy(out.flags, in.flags, sizeof out.flags);
      std::memcpy(out.words, in.words, sizeof out.words);
      std::memcpy(v->value.ptr, &out, sizeof out);
      return QUOR_OK;
    }
    case VEK_QID_VID_STREAM_FORMAT: {
      if (!Room(v, sizeof(L1VideoFormat))) return QUOR_ERR_BUFFER_SIZE;
      AVISTREAMHEADER h;
      BITMAPINFOHEADER b;
      const QuorError rc = AviReaderVideoHeaders(c, 0, index, &h, &b, nullptr);
      if (rc != QUOR_OK) return rc;
      AviHeaderBihToVideoFormat(&h, &b, static_cast<L1VideoFormat*>(v->value.ptr));
      v->size = sizeof(L1VideoFormat);
      return QUOR_OK;
    }
    case VEK_QID_AUD_STREAM_FORMAT: {
      if (!Room(v, sizeof(L1AudioFormat))) return QUOR_ERR_BUFFER_SIZE;
      AVISTREAMHEADER h;
      AviWaveFormat w;
      const QuorError rc = AviReaderAudioHeaders(c, 0, index, &h, &w, nullptr);
      if (rc != QUOR_OK) return rc;
      AviHeaderWfxToAudioFormat(&h, &w, static_cast<L1AudioFormat*>(v->value.ptr));
      v->size = sizeof(L1AudioFormat);
      return QUOR_OK;
    }
    case VEK_QID_SUB_STREAM_FORMAT: {
      if (!Room(v, sizeof(L1SubtitleFormat))) return QUOR_ERR_BUFFER_SIZE;
      AVISTREAMHEADER h;
      BITMAPINFOHEADER b;
      const QuorError rc = AviReaderSubtitleHeaders(c, 0, index, &h, &b, nullptr);
      if (rc != QUOR_OK) return rc;
      AviHeaderBihToSubtitleFormat(&h, &b, static_cast<L1SubtitleFormat*>(v->value.ptr));
      v->size = sizeof(L1SubtitleFormat);
      return QUOR_OK;
    }
    case VEK_QID_GET_SUBTITLE_MEDIA_PROP: {
      if (!Room(v, 532)) return QUOR_ERR_BUFFER_SIZE;
      uint8_t* p = Rec(v);
      const AviName* name = NameOf(t, L1_BLOCK_SUBTITLE, index);
      if (!name) return QUOR_ERR_GENERAL;
      std::memset(p + 4, 0, 12);
      if (name->text && *name->text) NameCodes(*name, p + 4, p + 8, p + 12);
      Put16(p + 2, Selected(t) ? t->currentTitle : 0);
      Put32(p + 528, 0xFFFFFFFFu);
      return QUOR_OK;
    }
    case VEK_QID_GET_AUDIO_MEDIA_PROP: {
      if (!Room(v, 536)) return QUOR_ERR_BUFFER_SIZE;
      uint8_t* p = Rec(v);
      // The first byte is input and output at once: non-zero on entry asks for the menu media in
      // place of the title. It has to be read before it is overwritten with 16 below.
      AviReaderTitle* from = p[0] ? &c->s.menuMedia : t;
      const AviName* name = NameOf(from, L1_BLOCK_AUDIO, index);
      if (!name) return QUOR_ERR_GENERAL;
      p[0] = 16;
      Put32(p + 4, Selected(t) ? t->currentTitle : 0);
      if (c->s.menuReader && c->s.menuApi && c->s.menuApi->GetTitle) {
        uint8_t title[64] = {};
        const QuorError rc = c->s.menuApi->GetTitle(c->s.menuReader, t->currentTitle, title);
        if (rc < 0) return rc;
      }
      Put32(p + 532, 0xFFFFFFFFu);
      std::memset(p + 8, 0, 12);
      if (name->text && *name->text) NameCodes(*name, p + 8, p + 12, p + 16);
      return QUOR_OK;
    }
    case VEK_QID_GET_VIDEO_MEDIA_PROP: {
      if (!Room(v, 4)) return QUOR_ERR_BUFFER_SIZE;
      Rec(v)[0] = 16;
      Put16(Rec(v) + 2, Selected(t) ? t->currentTitle : 0);
      return QUOR_OK;
    }
    case VEK_QID_GET_TITLE_MEDIA_PROP: {
      if (!Room(v, 8)) return QUOR_ERR_BUFFER_SIZE;
      if (!Selected(t)) return QUOR_ERR_GENERAL;
      Rec(v)[0] = 16;
      Put16(Rec(v) + 2, t->videoCount);
      Put16(Rec(v) + 4, t->audioCount);
      Put16(Rec(v) + 6, t->subtitleCount);
      return QUOR_OK;
    }
    case VEK_QID_GET_TITLE_PROP: {
      if (!Room(v, 24)) return QUOR_ERR_BUFFER_SIZE;
      uint8_t* p = Rec(v);
      p[0] = 16;
      Put32(p + 12, static_cast<uint32_t>(t->videoCount + t->audioCount + t->subtitleCount));
      Put32(p + 4, 0);
      Put32(p + 8, 0);
      Put16(p + 16, 0);
      Put32(p + 20, 0);
      if (c->s.menuReader && c->s.menuApi && c->s.menuApi->GetCursor &&
          c->s.menuApi->GetChapterCount) {
        int32_t* cursor = nullptr;
        c->s.menuApi->GetCursor(c->s.menuReader, &cursor);
        uint32_t chapters = 0;
        // A missing cursor or a negative first entry falls back to title 0, so a negative number
        // is not turned into a huge index by the cast.
        const uint32_t title = cursor && cursor[0] >= 0 ? static_cast<uint32_t>(cursor[0]) : 0;
        const QuorError rc = c->s.menuApi->GetChapterCount(c->s.menuReader, title, &chapters);
        if (rc < 0) return rc;
        Put32(p + 8, chapters);
      }
      return QUOR_OK;
    }
    case VEK_QID_GET_CONTAINER_PROP: {
      if (!Room(v, 12)) return QUOR_ERR_BUFFER_SIZE;
      uint8_t* p = Rec(v);
      if (c->s.menuReader) {
        if (!c->s.menuApi) return AVI_ERR_NO_MENU_READER;
        if (!c->s.menuApi->GetMenuCount) return AVI_ERR_MENU_SLOT;
        uint32_t menus = 0;
        const QuorError rc = c->s.menuApi->GetMenuCount(c->s.menuReader, &menus);
        if (rc < 0) return rc;
        p[0] = 16;
        Put32(p + 8, menus);
      } else {
        Put32(p + 8, 0);
      }
      Put32(p + 4, t->titleCount);
      return QUOR_OK;
    }
    case VEK_QID_GET_VID_STREAMNAME_PROP:
    case VEK_QID_GET_AUD_STREAMNAME_PROP:
    case VEK_QID_GET_SUB_STREAMNAME_PROP: {
      if (!Room(v, 12)) return QUOR_ERR_BUFFER_SIZE;
      const int kind = qid == VEK_QID_GET_VID_STREAMNAME_PROP   ? L1_BLOCK_VIDEO
                       : qid == VEK_QID_GET_AUD_STREAMNAME_PROP ? L1_BLOCK_AUDIO
                                                                : L1_BLOCK_SUBTITLE;
      const AviName* name = NameOf(t, kind, index);
      if (!name) return AVI_ERR_TITLE_INDEX;
      if (name->text && *name->text) NameCodes(*name, Rec(v), Rec(v) + 4, Rec(v) + 8);
      return QUOR_OK;
    }
    case VEK_QID_GET_TITLE_DRM1: {
      uint32_t size = 0;
      // The size goes through a local variable, so v->size still holds the caller's capacity if
      // the copy fails.
      const QuorError rc = AviReaderCopyHandlerData(c, v->value.ptr, v->size, &size);
      if (rc == QUOR_OK) v->size = size;
      return rc;
    }
    case VEK_QID_GET_TITLE_DRMICP: {
      uint32_t size = 0;
      const QuorError rc = AviReaderCopyTrailerBlob(c, v->value.ptr, v->size, &size);
      if (rc == QUOR_OK) v->size = size;
      return rc;
    }
    default:
      return MenuGetInfo(c, qid, v, index);
  }
}

}  // namespace

// Dispatches a query by the low four bits of its id, which give the type of the answer: an id
// ending in hex 3 goes to CountQuery, one ending in 8 to U64Query. The type is also stored in
// v->valueType. Queries the reader does not handle itself may be passed on to the menu reader at
// the end.
QuorError AviReaderGetInfo(AviReaderContext* c, uint32_t qid, L1QueryValue* v, int index) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (!v) return QUOR_ERR_INVALID_ARG;
  const uint32_t type = qid & 0xF;
  AviReaderTitle* t = Titles(c);
  QuorError rc = QUOR_ERR_QUERY_NOT_HANDLED;
  switch (type) {
    case 1:
      v->valueType = 1;
      rc = qid == VEK_QID_GET_PROGRESS
               ? (c->s.progressHook ? c->s.progressHook(c->s.source, &v->value.u8) : QUOR_OK)
               : QUOR_ERR_QUERY_NOT_HANDLED;
      break;
    case 3:
      v->valueType = 3;
      rc = CountQuery(c, qid, v, index);
      break;
    case 5:
      v->valueType = 5;
      if (qid == VEK_QID_TITLEDATA_VIDEO_FRAME_FROM_TIME) {
        const int64_t d = AviVideoFrameDuration(t);
        // The time is the input and shares the value with the result, so it is saved before the
        // clearing below. The division rounds down: time 1000000 at a frame duration of 333667
        // gives frame 2. A duration of 0 gives frame 0 and no division by zero.
        const int64_t time = v->value.i64;
        v->value.u64 = 0;
        v->value.u32 = d > 0 ? static_cast<uint32_t>(time / d) : 0;
        // Called with null outputs to check the stream index alone; its result becomes the return
        // code.
        rc = AviReaderVideoHeaders(c, 0, index, nullptr, nullptr, nullptr);
      } else {
        rc = IntegerQuery(c, qid, v, index);
      }
      break;
    case 6:
      v->valueType = 6;
      if (qid == VEK_QID_VIDEO_CODEC_PRIVATE_DATA_SIZE || qid == VEK_QID_AUDIO_CODEC_PRIVATE_DATA_SIZE ||
          qid == VEK_QID_SUBTITLE_CODEC_PRIVATE_DATA_SIZE) {
        v->value.u64 = 0;
        rc = QUOR_OK;
      } else if (qid == VEK_QID_GET_SUPER_INDEX_NUM_ENTRIES) {
        v->value.u64 = 0;
        // Returns the value last stored through VEK_QID_SET_KEYFRAME_GAP in AviReaderSetInfo.
        v->value.u32 = c->s.keyFrameGap;
        rc = QUOR_OK;
      }
      break;
    case 7:
      v->valueType = 7;
      if (qid == VEK_QID_TITLE_DURATION) {
        v->value.i64 = AviFrameToTime(t, t->videoHeader.length);
        rc = QUOR_OK;
      } else if (qid == VEK_QID_METADATA_OFFSET) {
        v->value.u64 = AviReaderMetadataOffset(c);
        rc = QUOR_OK;
      } else if (qid == VEK_QID_GET_WAIT_TIME) {
        v->value.i64 = 50000000;
        rc = QUOR_OK;
      }
      break;
    case 8:
      v->valueType = 8;
      rc = U64Query(c, qid, v);
      break;
    case 9:
      v->valueType = 9;
      break;
    case 10:
      v->valueType = 10;
      if (!v->value.ptr) return QUOR_ERR_INVALID_ARG;
      break;
    case 11:
      v->valueType = 11;
      rc = RecordQuery(c, qid, v, index);
      break;
    default:
      return QUOR_ERR_QUERY_NOT_HANDLED;
  }
  // Types 3 and 11 are left out because CountQuery and RecordQuery have already asked the menu
  // reader themselves. Types 9 and 10 have no answer of their own above and depend on this step.
  if (rc == QUOR_ERR_QUERY_NOT_HANDLED && c->s.menuReader && type != 3 && type != 11)
    rc = MenuGetInfo(c, qid, v, index);
  return rc;
}

// Two settings are handled by the reader and work without a menu: the key frame gap and the
// handler data, which is copied. Any other id goes to the menu reader and fails if there is none.
QuorError AviReaderSetInfo(AviReaderContext* c, uint32_t qid, L1QueryValue* v, int index,
                           uintptr_t extra) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (!v) return QUOR_ERR_INVALID_ARG;
  if (qid == VEK_QID_SET_KEYFRAME_GAP) {
    c->s.keyFrameGap = v->value.u32;
    return QUOR_OK;
  }
  if (qid == VEK_QID_SET_TITLE_DRM1) return AviReaderSetCallerBlob(c, v->value.ptr, v->size);
  if (!c->s.menuReader) return AVI_ERR_NO_MENU_READER;
  if (!c->s.menuApi || !c->s.menuApi->SetInfo) return AVI_ERR_MENU_SLOT;
  return c->s.menuApi->SetInfo(c, qid, v, index, extra);
}

QuorError AviReaderClose(AviReaderContext* c) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (c->s.source) AviSourceClose(c->s.source);
  // Cleared after closing so that AviReaderFree does not find a pointer to a source that is
  // already closed. The return value is that of the freeing step.
  c->s.source = nullptr;
  return AviReaderFree(c);
}
