// Menu record readers: fixed fields little-endian, names UTF-16LE, everything checked against
// the chunk that holds it.
#include "avi/avi_menu_records.h"

#include <algorithm>
#include <cstring>

#include "avi/avi_layout.h"
#include "avi/avi_source.h"

namespace {

uint32_t Raw32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Bytes of the chunk at pos (header included), from the size field.
uint64_t Total(uint32_t size) {
  return uint64_t{size} + 8;
}

// Reads the first `n` bytes of a chunk, refusing a chunk whose size field says it holds fewer.
QuorError ReadFixed(const AviMenuSource* src, uint64_t pos, uint32_t n, uint8_t* out) {
  if (const QuorError e = AviMenuSourceRead(src, pos, n, out)) return e;
  return Total(LoadLE32(out + 4)) < n ? QUOR_ERR_END_OF_DATA : QUOR_OK;
}

// A UTF-16LE name of `bytes` bytes at pos into `units` units of room: the part that fits is
// read, the rest of the room stays zero.
QuorError ReadName(const AviMenuSource* src, uint64_t pos, uint32_t bytes, uint16_t* name,
                   uint32_t units) {
  std::memset(name, 0, units * 2);
  const uint32_t take = std::min(bytes / 2, units);
  if (take == 0) return QUOR_OK;
  uint8_t raw[2 * AVI_MENU_BUTTON_NAME_UNITS];
  if (const QuorError e = AviMenuSourceRead(src, pos, take * 2, raw)) return e;
  for (uint32_t i = 0; i < take; i++) name[i] = LoadLE16(raw + 2 * i);
  return QUOR_OK;
}

}  // namespace

QuorError AviMenuSourceRead(const AviMenuSource* src, uint64_t offset, uint32_t length,
                            void* buffer) {
  if (src == nullptr || src->readAt == nullptr || buffer == nullptr) return QUOR_ERR_INVALID_ARG;
  if (length == 0) return QUOR_OK;
  return src->readAt(src->context, offset, length, buffer, AVI_MENU_READ_MODE);
}

QuorError RiffReadMenuHeader(const AviMenuSource* src, uint64_t pos, AviMenuHeader* out) {
  std::memset(out, 0, sizeof *out);
  uint8_t b[AVI_MENU_HEADER_FIXED];
  if (const QuorError e = ReadFixed(src, pos, sizeof b, b)) return e;
  out->id = Raw32(b);
  out->size = LoadLE32(b + 4);
  out->value = LoadLE64(b + 8);
  std::memcpy(out->three, b + 16, 3);
  out->menuId = LoadLE32(b + 19);
  out->wordA = LoadLE32(b + 23);
  out->wordB = LoadLE32(b + 27);
  out->nameLength = LoadLE32(b + 31);
  if (out->nameLength > Total(out->size) - AVI_MENU_HEADER_FIXED) return QUOR_ERR_END_OF_DATA;
  return ReadName(src, pos + AVI_MENU_HEADER_FIXED, out->nameLength, out->name,
                  AVI_MENU_HEADER_NAME_UNITS);
}

QuorError RiffReadMenuGroup(const AviMenuSource* src, uint64_t pos, AviMenuGroup* out) {
  std::memset(out, 0, sizeof *out);
  uint8_t b[28];
  if (const QuorError e = ReadFixed(src, pos, sizeof b, b)) return e;
  out->id = Raw32(b);
  out->size = LoadLE32(b + 4);
  out->word8 = LoadLE32(b + 8);
  out->word12 = LoadLE32(b + 12);
  out->code1 = LoadLE16(b + 16);
  out->code2 = LoadLE16(b + 18);
  out->word20 = LoadLE32(b + 20);
  out->word24 = LoadLE32(b + 24);
  return QUOR_OK;
}

QuorError RiffReadMenuPage(const AviMenuSource* src, uint64_t pos, AviMenuPage* out) {
  std::memset(out, 0, sizeof *out);
  uint8_t b[36];
  if (const QuorError e = ReadFixed(src, pos, sizeof b, b)) return e;
  out->id = Raw32(b);
  out->size = LoadLE32(b + 4);
  out->menuNumber = LoadLE32(b + 8);
  out->mediaKey = LoadLE32(b + 12);
  out->word16 = LoadLE32(b + 16);
  out->word20 = LoadLE32(b + 20);
  out->firstList = LoadLE32(b + 24);
  out->secondList = LoadLE32(b + 28);
  out->firstNameLength = LoadLE32(b + 32);
  const uint64_t total = Total(out->size);
  if (total < 40 || out->firstNameLength > total - 40) return QUOR_ERR_END_OF_DATA;
  if (const QuorError e = ReadName(src, pos + 36, out->firstNameLength, out->firstName,
                                   AVI_MENU_PAGE_NAME_UNITS)) {
    return e;
  }
  uint8_t l[4];
  if (const QuorError e = AviMenuSourceRead(src, pos + 36 + out->firstNameLength, 4, l)) return e;
  out->secondNameLength = LoadLE32(l) & 0xFFFFu;
  if (out->secondNameLength > total - 40 - out->firstNameLength) return QUOR_ERR_END_OF_DATA;
  return ReadName(src, pos + 40 + out->firstNameLength, out->secondNameLength, out->secondName,
                  AVI_MENU_PAGE_NAME_UNITS);
}

QuorError RiffReadButton(const AviMenuSource* src, uint64_t pos, AviMenuButton* out) {
  std::memset(out, 0, sizeof *out);
  uint8_t b[40];
  if (const QuorError e = ReadFixed(src, pos, sizeof b, b)) return e;
  out->id = Raw32(b);
  out->size = LoadLE32(b + 4);
  out->number = LoadLE32(b + 8);
  out->mediaKey = LoadLE32(b + 12);
  out->word16 = LoadLE32(b + 16);
  out->word20 = LoadLE32(b + 20);
  out->word24 = LoadLE32(b + 24);
  out->word28 = LoadLE32(b + 28);
  out->actionList = LoadLE32(b + 32);
  out->nameLength = LoadLE32(b + 36);
  if (out->nameLength > Total(out->size) - 40) return QUOR_ERR_END_OF_DATA;
  return ReadName(src, pos + 40, out->nameLength, out->name, AVI_MENU_BUTTON_NAME_UNITS);
}

QuorError RiffReadRectangle(const AviMenuSource* src, uint64_t pos, AviMenuRect* out) {
  std::memset(out, 0, sizeof *out);
  uint8_t b[28];
  if (const QuorError e = ReadFixed(src, pos, sizeof b, b)) return e;
  out->id = Raw32(b);
  out->size = LoadLE32(b + 4);
  out->word8 = LoadLE32(b + 8);
  out->left = LoadLE32(b + 12);
  out->top = LoadLE32(b + 16);
  out->right = LoadLE32(b + 20);
  out->bottom = LoadLE32(b + 24);
  return QUOR_OK;
}

QuorError RiffReadMediaSegment(const AviMenuSource* src, uint64_t pos, AviMenuMediaSegment* out) {
  std::memset(out, 0, sizeof *out);
  uint8_t b[24];
  if (const QuorError e = ReadFixed(src, pos, sizeof b, b)) return e;
  out->id = Raw32(b);
  out->size = LoadLE32(b + 4);
  out->mediaId = LoadLE32(b + 8);
  out->word12 = LoadLE32(b + 12);
  out->position = LoadLE64(b + 16);
  return QUOR_OK;
}

QuorError RiffReadStreamEntry(const AviMenuSource* src, uint64_t pos, AviMenuStreamEntry* out) {
  std::memset(out, 0, sizeof *out);
  uint8_t b[32];
  if (const QuorError e = ReadFixed(src, pos, sizeof b, b)) return e;
  out->id = Raw32(b);
  out->size = LoadLE32(b + 4);
  out->entryId = LoadLE32(b + 8);
  out->mediaId = LoadLE32(b + 12);
  out->chunkId = Raw32(b + 16);
  out->start = static_cast<int32_t>(LoadLE32(b + 20));
  out->end = static_cast<int32_t>(LoadLE32(b + 24));
  out->firstTextLength = LoadLE32(b + 28);
  const uint64_t total = Total(out->size);
  if (total < 40 || out->firstTextLength > total - 40) return QUOR_ERR_END_OF_DATA;
  uint8_t t[8];
  if (const QuorError e = AviMenuSourceRead(src, pos + 32 + out->firstTextLength, 8, t)) return e;
  out->entryWord = LoadLE32(t);
  out->secondTextLength = LoadLE32(t + 4);
  if (out->secondTextLength > total - 40 - out->firstTextLength) return QUOR_ERR_END_OF_DATA;
  return QUOR_OK;
}

QuorError RiffReadTitleRecord(const AviMenuSource* src, uint64_t pos, AviMenuTitle* out) {
  std::memset(out, 0, sizeof *out);
  uint8_t b[40];
  if (const QuorError e = ReadFixed(src, pos, sizeof b, b)) return e;
  out->id = Raw32(b);
  out->size = LoadLE32(b + 4);
  out->titleId = LoadLE32(b + 8);
  out->word12 = LoadLE32(b + 12);
  out->word16 = LoadLE32(b + 16);
  for (int i = 0; i < 4; i++) out->half20[i] = LoadLE16(b + 20 + 2 * i);
  out->word28 = LoadLE32(b + 28);
  for (int i = 0; i < 4; i++) out->half32[i] = LoadLE16(b + 32 + 2 * i);
  return QUOR_OK;
}

QuorError RiffReadTrackEntry(const AviMenuSource* src, uint64_t pos, AviMenuTrackEntry* out) {
  std::memset(out, 0, sizeof *out);
  uint8_t b[24];
  if (const QuorError e = ReadFixed(src, pos, sizeof b, b)) return e;
  out->id = Raw32(b);
  out->size = LoadLE32(b + 4);
  out->word8 = LoadLE32(b + 8);
  out->word12 = LoadLE32(b + 12);
  out->code1 = LoadLE16(b + 16);
  out->code2 = LoadLE16(b + 18);
  out->textLength = LoadLE32(b + 20);
  if (out->textLength > Total(out->size) - 24) return QUOR_ERR_END_OF_DATA;
  return QUOR_OK;
}

QuorError RiffReadChapterRecord(const AviMenuSource* src, uint64_t pos, AviMenuChapter* out) {
  std::memset(out, 0, sizeof *out);
  uint8_t b[16];
  if (const QuorError e = ReadFixed(src, pos, sizeof b, b)) return e;
  out->id = Raw32(b);
  out->size = LoadLE32(b + 4);
  out->word8 = LoadLE32(b + 8);
  out->word12 = LoadLE32(b + 12);
  return QUOR_OK;
}

QuorError AviMenuReadChild(const AviMenuSource* src, uint64_t pos, uint64_t end,
                           AviMenuChild* out) {
  *out = AviMenuChild{};
  if (pos >= end || end - pos < 8) return QUOR_ERR_EOF;
  uint8_t b[12];
  const bool room = end - pos >= 12;
  if (const QuorError e = AviMenuSourceRead(src, pos, room ? 12 : 8, b)) return e;
  out->pos = pos;
  out->id = Raw32(b);
  out->size = LoadLE32(b + 4);
  if (Total(out->size) > end - pos) return QUOR_ERR_EOF;
  out->hasWord = out->size >= 4;
  out->word = out->hasWord ? LoadLE32(b + 8) : 0;
  return QUOR_OK;
}

QuorError AviMenuReadAction(const AviMenuSource* src, uint64_t listPos, uint32_t n,
                            AviMenuAction* out) {
  uint8_t h[8];
  if (const QuorError e = AviMenuSourceRead(src, listPos, 8, h)) return e;
  const uint64_t total = Total(LoadLE32(h + 4));
  if (total <= 12) return QUOR_ERR_GENERAL;
  const uint64_t end = listPos + total;
  uint64_t pos = listPos + 12;
  for (uint32_t i = 0;; i++) {
    AviMenuChild c;
    const QuorError e = AviMenuReadChild(src, pos, end, &c);
    if (e == QUOR_ERR_EOF) return QUOR_ERR_GENERAL;
    if (e) return e;
    if (i == n) {
      // An action keeps two parameters at least; the third is read when the chunk has it.
      if (Total(c.size) < 16) return QUOR_ERR_END_OF_DATA;
      uint8_t b[20] = {};
      const uint32_t take = Total(c.size) < 20 ? 16 : 20;
      if (const QuorError r = AviMenuSourceRead(src, pos, take, b)) return r;
      out->id = Raw32(b);
      out->size = LoadLE32(b + 4);
      out->param1 = LoadLE32(b + 8);
      out->param2 = LoadLE32(b + 12);
      const uint32_t id = out->id;
      if (id == AviFcc(AVI_FCC_ASAC) || id == AviFcc(AVI_FCC_STAC)) {
        out->kind = id == AviFcc(AVI_FCC_ASAC) ? AVI_MENU_ACTION_ASAC : AVI_MENU_ACTION_STAC;
        out->param3 = Raw32(b + 16);
      } else if (id == AviFcc(AVI_FCC_PLAY) || id == AviFcc(AVI_FCC_PLY0)) {
        out->kind = id == AviFcc(AVI_FCC_PLAY) ? AVI_MENU_ACTION_PLAY : AVI_MENU_ACTION_PLY0;
        out->param3 = LoadLE32(b + 16);
      } else if (id == AviFcc(AVI_FCC_MNTX)) {
        out->kind = AVI_MENU_ACTION_MNTX;
        out->param3 = 0xFFFFFFFFu;
      } else if (id == AviFcc(AVI_FCC_BNTX)) {
        out->kind = AVI_MENU_ACTION_BNTX;
        out->param3 = Raw32(b + 16);
      }
      return QUOR_OK;
    }
    pos = AviMenuNextChild(c);
  }
}
