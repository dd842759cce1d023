// Menu record readers: fixed fields little-endian, names UTF-16LE, everything checked against
// the chunk that holds it.
#include "avi/avi_menu_records.h"

#include <algorithm>
#include <cstring>

#include "avi/avi_layout.h"
#include "avi/avi_source.h"

namespace {

// Copies the four bytes in the order they are stored, unlike LoadLE32, which reads them as a
// little-endian number. The two agree on a little-endian host. Going through memcpy lets p be
// unaligned.
uint32_t Raw32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Bytes of the chunk at pos (header included), from the size field.
uint64_t Total(uint32_t size) {
  // The size field leaves out the eight bytes of id and size. Widening before the addition keeps a
  // huge size from wrapping: 0xFFFFFFFF gives 0x100000007, not 7.
  return uint64_t{size} + 8;
}

// Reads the first `n` bytes of a chunk, refusing a chunk whose size field says it holds fewer.
QuorError ReadFixed(const AviMenuSource* src, uint64_t pos, uint32_t n, uint8_t* out) {
  // The size field lies within the bytes being read, so the read comes first and the check after
  // it. n must be at least 8 for the load at out + 4 to see bytes that were read.
  if (const QuorError e = AviMenuSourceRead(src, pos, n, out)) return e;
  // A size field of 28 makes a chunk of 36 bytes, which passes for n = 36; 27 makes 35 and is
  // refused even though the source delivered all 36.
  return Total(LoadLE32(out + 4)) < n ? QUOR_ERR_END_OF_DATA : QUOR_OK;
}

// Clears the record and reads the layout's fixed part of the chunk at pos into it (ReadFixed's
// checks); the bytes read stay in `b` (RiffExtent of the layout long) for what follows them.
template <class Record, size_t N>
QuorError ReadFixedLayout(const AviMenuSource* src, uint64_t pos, const RiffField (&rows)[N],
                          uint8_t* b, Record* out) {
  // Clearing first means that fields outside the layout, such as names and second lengths, start
  // at zero, and that a failed read leaves an empty record. Record must therefore be a plain type
  // that may be filled bytewise.
  std::memset(out, 0, sizeof *out);
  if (const QuorError e = ReadFixed(src, pos, RiffExtent(rows), b)) return e;
  RiffDecode(b, rows, out);
  return QUOR_OK;
}

// The fields after the three raw bytes at 16 sit at odd offsets, so the layout is described by
// offsets rather than overlaid with a struct.
constexpr RiffField kMenuHeader[] = {
    RIFF_RAW(AviMenuHeader, id, 0),          RIFF_FIELD(AviMenuHeader, size, 4),
    RIFF_FIELD(AviMenuHeader, value, 8),     RIFF_RAW(AviMenuHeader, three, 16),
    RIFF_FIELD(AviMenuHeader, menuId, 19),   RIFF_FIELD(AviMenuHeader, wordA, 23),
    RIFF_FIELD(AviMenuHeader, wordB, 27),    RIFF_FIELD(AviMenuHeader, nameLength, 31),
};
// RiffReadMenuHeader sizes its buffer with the constant while ReadFixedLayout reads RiffExtent
// bytes into it; a mismatch would overrun the buffer or misplace the name.
static_assert(RiffExtent(kMenuHeader) == AVI_MENU_HEADER_FIXED, "menu header");
constexpr RiffField kMenuGroup[] = {
    RIFF_RAW(AviMenuGroup, id, 0),        RIFF_FIELD(AviMenuGroup, size, 4),
    RIFF_FIELD(AviMenuGroup, word8, 8),   RIFF_FIELD(AviMenuGroup, word12, 12),
    RIFF_FIELD(AviMenuGroup, code1, 16),  RIFF_FIELD(AviMenuGroup, code2, 18),
    RIFF_FIELD(AviMenuGroup, word20, 20), RIFF_FIELD(AviMenuGroup, word24, 24),
};
// Stops at the first name's length. The second name's length follows the first name, so its offset
// varies and RiffReadMenuPage reads it separately.
constexpr RiffField kMenuPage[] = {
    RIFF_RAW(AviMenuPage, id, 0),
    RIFF_FIELD(AviMenuPage, size, 4),
    RIFF_FIELD(AviMenuPage, menuNumber, 8),
    RIFF_FIELD(AviMenuPage, mediaKey, 12),
    RIFF_FIELD(AviMenuPage, word16, 16),
    RIFF_FIELD(AviMenuPage, word20, 20),
    RIFF_FIELD(AviMenuPage, firstList, 24),
    RIFF_FIELD(AviMenuPage, secondList, 28),
    RIFF_FIELD(AviMenuPage, firstNameLength, 32),
};
constexpr RiffField kButton[] = {
    RIFF_RAW(AviMenuButton, id, 0),           RIFF_FIELD(AviMenuButton, size, 4),
    RIFF_FIELD(AviMenuButton, number, 8),     RIFF_FIELD(AviMenuButton, mediaKey, 12),
    RIFF_FIELD(AviMenuButton, word16, 16),    RIFF_FIELD(AviMenuButton, word20, 20),
    RIFF_FIELD(AviMenuButton, word24, 24),    RIFF_FIELD(AviMenuButton, word28, 28),
    RIFF_FIELD(AviMenuButton, actionList, 32), RIFF_FIELD(AviMenuButton, nameLength, 36),
};
constexpr RiffField kRectangle[] = {
    RIFF_RAW(AviMenuRect, id, 0),      RIFF_FIELD(AviMenuRect, size, 4),
    RIFF_FIELD(AviMenuRect, word8, 8), RIFF_FIELD(AviMenuRect, left, 12),
    RIFF_FIELD(AviMenuRect, top, 16),  RIFF_FIELD(AviMenuRect, right, 20),
    RIFF_FIELD(AviMenuRect, bottom, 24),
};
constexpr RiffField kMediaSegment[] = {
    RIFF_RAW(AviMenuMediaSegment, id, 0),         RIFF_FIELD(AviMenuMediaSegment, size, 4),
    RIFF_FIELD(AviMenuMediaSegment, mediaId, 8),  RIFF_FIELD(AviMenuMediaSegment, word12, 12),
    RIFF_FIELD(AviMenuMediaSegment, position, 16),
};
constexpr RiffField kStreamEntry[] = {
    RIFF_RAW(AviMenuStreamEntry, id, 0),
    RIFF_FIELD(AviMenuStreamEntry, size, 4),
    RIFF_FIELD(AviMenuStreamEntry, entryId, 8),
    RIFF_FIELD(AviMenuStreamEntry, mediaId, 12),
    RIFF_RAW(AviMenuStreamEntry, chunkId, 16),
    RIFF_FIELD(AviMenuStreamEntry, start, 20),
    RIFF_FIELD(AviMenuStreamEntry, end, 24),
    RIFF_FIELD(AviMenuStreamEntry, firstTextLength, 28),
};
// Offsets here count from the end of the first text, not from the chunk's start. The rows fill the
// same record as kStreamEntry.
constexpr RiffField kStreamEntryTail[] = {
    RIFF_FIELD(AviMenuStreamEntry, entryWord, 0),
    RIFF_FIELD(AviMenuStreamEntry, secondTextLength, 4),
};
constexpr RiffField kTitleRecord[] = {
    RIFF_RAW(AviMenuTitle, id, 0),           RIFF_FIELD(AviMenuTitle, size, 4),
    RIFF_FIELD(AviMenuTitle, titleId, 8),    RIFF_FIELD(AviMenuTitle, word12, 12),
    RIFF_FIELD(AviMenuTitle, word16, 16),    RIFF_FIELD(AviMenuTitle, half20[0], 20),
    RIFF_FIELD(AviMenuTitle, half20[1], 22), RIFF_FIELD(AviMenuTitle, half20[2], 24),
    RIFF_FIELD(AviMenuTitle, half20[3], 26), RIFF_FIELD(AviMenuTitle, word28, 28),
    RIFF_FIELD(AviMenuTitle, half32[0], 32), RIFF_FIELD(AviMenuTitle, half32[1], 34),
    RIFF_FIELD(AviMenuTitle, half32[2], 36), RIFF_FIELD(AviMenuTitle, half32[3], 38),
};
constexpr RiffField kTrackEntry[] = {
    RIFF_RAW(AviMenuTrackEntry, id, 0),        RIFF_FIELD(AviMenuTrackEntry, size, 4),
    RIFF_FIELD(AviMenuTrackEntry, word8, 8),   RIFF_FIELD(AviMenuTrackEntry, word12, 12),
    RIFF_FIELD(AviMenuTrackEntry, code1, 16),  RIFF_FIELD(AviMenuTrackEntry, code2, 18),
    RIFF_FIELD(AviMenuTrackEntry, textLength, 20),
};
constexpr RiffField kChapterRecord[] = {
    RIFF_RAW(AviMenuChapter, id, 0),
    RIFF_FIELD(AviMenuChapter, size, 4),
    RIFF_FIELD(AviMenuChapter, word8, 8),
    RIFF_FIELD(AviMenuChapter, word12, 12),
};
constexpr RiffField kChildHeader[] = {
    RIFF_RAW(AviMenuChild, id, 0),
    RIFF_FIELD(AviMenuChild, size, 4),
};
// The third parameter has no row because a chunk may lack it and its reading depends on the
// action's id; AviMenuReadAction sets it by hand.
constexpr RiffField kAction[] = {
    RIFF_RAW(AviMenuAction, id, 0),
    RIFF_FIELD(AviMenuAction, size, 4),
    RIFF_FIELD(AviMenuAction, param1, 8),
    RIFF_FIELD(AviMenuAction, param2, 12),
};

// A UTF-16LE name of `bytes` bytes at pos into `units` units of room: the part that fits is
// read, the rest of the room stays zero.
QuorError ReadName(const AviMenuSource* src, uint64_t pos, uint32_t bytes, uint16_t* name,
                   uint32_t units) {
  // Clears the whole room up front, so an empty, short or failed name leaves no old units behind.
  // A name that fills the room has no terminating zero.
  std::memset(name, 0, units * 2);
  // Halving drops an odd last byte, so 7 bytes give 3 units. Longer names are cut to the room,
  // while the record's length field keeps the length stored in the file.
  const uint32_t take = std::min(bytes / 2, units);
  if (take == 0) return QUOR_OK;
  // Sized for a button name, so a caller's units must not exceed AVI_MENU_BUTTON_NAME_UNITS. A
  // record with a longer name needs this buffer enlarged too.
  uint8_t raw[2 * AVI_MENU_BUTTON_NAME_UNITS];
  if (const QuorError e = AviMenuSourceRead(src, pos, take * 2, raw)) return e;
  for (uint32_t i = 0; i < take; i++) name[i] = LoadLE16(raw + 2 * i);
  return QUOR_OK;
}

}  // namespace

QuorError AviMenuSourceRead(const AviMenuSource* src, uint64_t offset, uint32_t length,
                            void* buffer) {
  // Checked before the length, so a null buffer is refused even for a read of zero bytes.
  if (src == nullptr || src->readAt == nullptr || buffer == nullptr) return QUOR_ERR_INVALID_ARG;
  // An empty read succeeds without calling the source, so its offset is not checked at all.
  if (length == 0) return QUOR_OK;
  return src->readAt(src->context, offset, length, buffer, AVI_MENU_READ_MODE);
}

QuorError RiffReadMenuHeader(const AviMenuSource* src, uint64_t pos, AviMenuHeader* out) {
  uint8_t b[AVI_MENU_HEADER_FIXED];
  if (const QuorError e = ReadFixedLayout(src, pos, kMenuHeader, b, out)) return e;
  // The subtraction cannot wrap, because ReadFixed has already refused a chunk shorter than the
  // fixed part.
  if (out->nameLength > Total(out->size) - AVI_MENU_HEADER_FIXED) return QUOR_ERR_END_OF_DATA;
  return ReadName(src, pos + AVI_MENU_HEADER_FIXED, out->nameLength, out->name,
                  AVI_MENU_HEADER_NAME_UNITS);
}

// Nothing is read past the fixed part, so a longer group chunk is accepted and its remaining bytes
// are ignored.
QuorError RiffReadMenuGroup(const AviMenuSource* src, uint64_t pos, AviMenuGroup* out) {
  uint8_t b[RiffExtent(kMenuGroup)];
  return ReadFixedLayout(src, pos, kMenuGroup, b, out);
}

QuorError RiffReadMenuPage(const AviMenuSource* src, uint64_t pos, AviMenuPage* out) {
  uint8_t b[RiffExtent(kMenuPage)];
  if (const QuorError e = ReadFixedLayout(src, pos, kMenuPage, b, out)) return e;
  const uint64_t total = Total(out->size);
  // Besides the 36 fixed bytes, a page needs 4 for the second name's length, hence 40. ReadFixed
  // vouches only for 36, so total < 40 must be tested first or the subtraction would wrap.
  if (total < 40 || out->firstNameLength > total - 40) return QUOR_ERR_END_OF_DATA;
  if (const QuorError e = ReadName(src, pos + 36, out->firstNameLength, out->firstName,
                                   AVI_MENU_PAGE_NAME_UNITS)) {
    return e;
  }
  uint8_t l[4];
  // Both offsets move with the first name. In a page of 60 bytes with a first name of 12, the
  // second length is at 48, the second name starts at 52 and may take 8 bytes.
  if (const QuorError e = AviMenuSourceRead(src, pos + 36 + out->firstNameLength, 4, l)) return e;
  // Only the low 16 bits count as the length; the upper half of the word is dropped before the
  // bounds check.
  out->secondNameLength = LoadLE32(l) & 0xFFFFu;
  if (out->secondNameLength > total - 40 - out->firstNameLength) return QUOR_ERR_END_OF_DATA;
  return ReadName(src, pos + 40 + out->firstNameLength, out->secondNameLength, out->secondName,
                  AVI_MENU_PAGE_NAME_UNITS);
}

QuorError RiffReadButton(const AviMenuSource* src, uint64_t pos, AviMenuButton* out) {
  uint8_t b[RiffExtent(kButton)];
  if (const QuorError e = ReadFixedLayout(src, pos, kButton, b, out)) return e;
  // The name begins at 40, directly after the fixed part, and must end within the chunk even when
  // only its beginning fits the record.
  if (out->nameLength > Total(out->size) - 40) return QUOR_ERR_END_OF_DATA;
  return ReadName(src, pos + 40, out->nameLength, out->name, AVI_MENU_BUTTON_NAME_UNITS);
}

QuorError RiffReadRectangle(const AviMenuSource* src, uint64_t pos, AviMenuRect* out) {
  uint8_t b[RiffExtent(kRectangle)];
  return ReadFixedLayout(src, pos, kRectangle, b, out);
}

QuorError RiffReadMediaSegment(const AviMenuSource* src, uint64_t pos, AviMenuMediaSegment* out) {
  uint8_t b[RiffExtent(kMediaSegment)];
  return ReadFixedLayout(src, pos, kMediaSegment, b, out);
}

QuorError RiffReadStreamEntry(const AviMenuSource* src, uint64_t pos, AviMenuStreamEntry* out) {
  uint8_t b[RiffExtent(kStreamEntry)];
  if (const QuorError e = ReadFixedLayout(src, pos, kStreamEntry, b, out)) return e;
  const uint64_t total = Total(out->size);
  // 40 is the 32 fixed bytes plus the 8 of the tail. Testing the total first keeps the subtraction
  // from wrapping and ensures that the tail read below stays inside the chunk.
  if (total < 40 || out->firstTextLength > total - 40) return QUOR_ERR_END_OF_DATA;
  uint8_t t[RiffExtent(kStreamEntryTail)];
  if (const QuorError e = AviMenuSourceRead(src, pos + 32 + out->firstTextLength, sizeof t, t)) {
    return e;
  }
  // Adds the tail's fields to the record without clearing it. With a total of 68 and a first text
  // of 10, the tail is at 42 and the second text may take up to 18 bytes. Neither text is read
  // here, only the lengths are checked.
  RiffDecode(t, kStreamEntryTail, out);
  if (out->secondTextLength > total - 40 - out->firstTextLength) return QUOR_ERR_END_OF_DATA;
  return QUOR_OK;
}

QuorError RiffReadTitleRecord(const AviMenuSource* src, uint64_t pos, AviMenuTitle* out) {
  uint8_t b[RiffExtent(kTitleRecord)];
  return ReadFixedLayout(src, pos, kTitleRecord, b, out);
}

QuorError RiffReadTrackEntry(const AviMenuSource* src, uint64_t pos, AviMenuTrackEntry* out) {
  uint8_t b[RiffExtent(kTrackEntry)];
  if (const QuorError e = ReadFixedLayout(src, pos, kTrackEntry, b, out)) return e;
  // Checks that the text, which starts at 24, fits the chunk, but does not read it.
  if (out->textLength > Total(out->size) - 24) return QUOR_ERR_END_OF_DATA;
  return QUOR_OK;
}

QuorError RiffReadChapterRecord(const AviMenuSource* src, uint64_t pos, AviMenuChapter* out) {
  uint8_t b[RiffExtent(kChapterRecord)];
  return ReadFixedLayout(src, pos, kChapterRecord, b, out);
}

QuorError AviMenuReadChild(const AviMenuSource* src, uint64_t pos, uint64_t end,
                           AviMenuChild* out) {
  *out = AviMenuChild{};
  // Fewer than 8 bytes left cannot hold a child header, so stray trailing bytes end a walk like a
  // clean end does. Testing pos >= end first keeps end - pos from wrapping.
  if (pos >= end || end - pos < 8) return QUOR_ERR_EOF;
  uint8_t b[12];
  // Fetches the header and the word after it in one read when the parent has room, and never reads
  // beyond end.
  const bool room = end - pos >= 12;
  if (const QuorError e = AviMenuSourceRead(src, pos, room ? 12 : 8, b)) return e;
  out->pos = pos;
  RiffDecode(b, kChildHeader, out);
  // A child that claims to reach past its parent also reports the end. By then out already holds
  // its position, id and size, so callers must go by the result.
  if (Total(out->size) > end - pos) return QUOR_ERR_EOF;
  // A size of 4 or more means a child of at least 12 bytes, and the check above proved that it
  // fits, so the longer read took place and b + 8 is filled.
  out->hasWord = out->size >= 4;
  out->word = out->hasWord ? LoadLE32(b + 8) : 0;
  return QUOR_OK;
}

QuorError AviMenuReadAction(const AviMenuSource* src, uint64_t listPos, uint32_t n,
                            AviMenuAction* out) {
  uint8_t h[8];
  if (const QuorError e = AviMenuSourceRead(src, listPos, 8, h)) return e;
  const uint64_t total = Total(LoadLE32(h + 4));
  // Children start at 12, after the list's header and one more word, so a list of 12 bytes or less
  // has no action to return.
  if (total <= 12) return QUOR_ERR_GENERAL;
  const uint64_t end = listPos + total;
  uint64_t pos = listPos + 12;
  // Counts children from zero and has no bound of its own: the loop ends by returning, either at
  // child n or when AviMenuReadChild fails or runs out.
  for (uint32_t i = 0;; i++) {
    AviMenuChild c;
    const QuorError e = AviMenuReadChild(src, pos, end, &c);
    // Running out of children means n is past the last action, which is reported as a general
    // error so that callers do not see the walk's end code.
    if (e == QUOR_ERR_EOF) return QUOR_ERR_GENERAL;
    if (e) return e;
    if (i == n) {
      // An action keeps two parameters at least; the third is read when the chunk has it.
      if (Total(c.size) < 16) return QUOR_ERR_END_OF_DATA;
      // Zeroed so that a missing third parameter reads as 0. A child with size 10 totals 18 bytes:
      // 16 are read and b + 16 stays zero.
      uint8_t b[20] = {};
      const uint32_t take = Total(c.size) < 20 ? 16 : 20;
      if (const QuorError r = AviMenuSourceRead(src, pos, take, b)) return r;
      RiffDecode(b, kAction, out);
      const uint32_t id = out->id;
      if (id == AviFcc(AVI_FCC_ASAC) || id == AviFcc(AVI_FCC_STAC)) {
        out->kind = id == AviFcc(AVI_FCC_ASAC) ? AVI_MENU_ACTION_ASAC : AVI_MENU_ACTION_STAC;
        // Kept in stored byte order, while the play actions below take the same four bytes as a
        // little-endian number.
        out->param3 = Raw32(b + 16);
      } else if (id == AviFcc(AVI_FCC_PLAY) || id == AviFcc(AVI_FCC_PLY0)) {
        out->kind = id == AviFcc(AVI_FCC_PLAY) ? AVI_MENU_ACTION_PLAY : AVI_MENU_ACTION_PLY0;
        out->param3 = LoadLE32(b + 16);
      } else if (id == AviFcc(AVI_FCC_MNTX)) {
        out->kind = AVI_MENU_ACTION_MNTX;
        // This kind gets all ones whatever the chunk holds at 16.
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
