// The records of an AVI file's menu data (the chunks inside the 'MENU' chunks of the menu
// part) in their in-memory form, and the readers that load them from the input.
//
// Every reader checks the record against the chunk that holds it: a chunk too short for its
// fixed fields, or whose name or text lengths run past its end, is refused with
// QUOR_ERR_END_OF_DATA, as is a read that delivers fewer bytes than asked. Names longer than
// the room a record keeps for them are cut to that room; the stored length stays the one in
// the file, since the children of the chunk follow the whole name.
#ifndef AVI_AVI_MENU_RECORDS_H
#define AVI_AVI_MENU_RECORDS_H

#include <cstdint>

#include "framework/quor_error.h"

// Where the menu reader takes its bytes: reads exactly `length` bytes at a file position (a
// short read is a failure), passing the caller's read mode on.
struct AviMenuSource {
  void* context;
  QuorError (*readAt)(void* context, uint64_t offset, uint32_t length, void* buffer,
                      uint32_t mode);
};

// The read mode of every menu record read.
constexpr uint32_t AVI_MENU_READ_MODE = 2;

QuorError AviMenuSourceRead(const AviMenuSource* src, uint64_t offset, uint32_t length,
                            void* buffer);

// Room kept for names, in UTF-16 units.
constexpr uint32_t AVI_MENU_HEADER_NAME_UNITS = 16;
constexpr uint32_t AVI_MENU_PAGE_NAME_UNITS = 32;
constexpr uint32_t AVI_MENU_BUTTON_NAME_UNITS = 64;

// 'MENU' chunk header: 35 fixed bytes, then the name.
struct AviMenuHeader {
  uint32_t id;
  uint32_t size;
  uint64_t value;
  uint8_t three[3];
  uint32_t menuId;
  uint32_t wordA;
  uint32_t wordB;
  uint32_t nameLength;  // bytes, as stored
  uint16_t name[AVI_MENU_HEADER_NAME_UNITS];
};
constexpr uint32_t AVI_MENU_HEADER_FIXED = 35;

// 'LGMN' group record (28 bytes).
struct AviMenuGroup {
  uint32_t id;
  uint32_t size;
  uint32_t word8;
  uint32_t word12;  // the most characters taken from the code
  uint16_t code1;
  uint16_t code2;
  uint32_t word20;
  uint32_t word24;
};
static_assert(sizeof(AviMenuGroup) == 28, "AviMenuGroup");

// 'WMEN' menu page record: 36 fixed bytes, first name, second length, second name.
struct AviMenuPage {
  uint32_t id;
  uint32_t size;
  uint32_t menuNumber;
  uint32_t mediaKey;
  uint32_t word16;
  uint32_t word20;
  uint32_t firstList;   // 0xFFFFFFFF none
  uint32_t secondList;  // 0xFFFFFFFF none
  uint32_t firstNameLength;
  uint16_t firstName[AVI_MENU_PAGE_NAME_UNITS];
  uint32_t secondNameLength;  // the low 16 bits of the stored word
  uint16_t secondName[AVI_MENU_PAGE_NAME_UNITS];
};

// 'BMEN' button record: 40 fixed bytes, then the name.
struct AviMenuButton {
  uint32_t id;
  uint32_t size;
  uint32_t number;
  uint32_t mediaKey;
  uint32_t word16;
  uint32_t word20;
  uint32_t word24;
  uint32_t word28;
  uint32_t actionList;  // 0xFFFFFFFF none
  uint32_t nameLength;
  uint16_t name[AVI_MENU_BUTTON_NAME_UNITS];
};

// 'MREC' rectangle (28 bytes).
struct AviMenuRect {
  uint32_t id;
  uint32_t size;
  uint32_t word8;
  uint32_t left;
  uint32_t top;
  uint32_t right;
  uint32_t bottom;
};
static_assert(sizeof(AviMenuRect) == 28, "AviMenuRect");

// Kinds of the action chunks.
enum AviMenuActionKind : uint32_t {
  AVI_MENU_ACTION_ASAC = 0,
  AVI_MENU_ACTION_STAC = 1,
  AVI_MENU_ACTION_PLAY = 2,
  AVI_MENU_ACTION_PLY0 = 3,
  AVI_MENU_ACTION_MNTX = 4,
  AVI_MENU_ACTION_BNTX = 5,
};

// An action chunk as decoded; parameter 3 keeps its four bytes for 'ASAC' and 'STAC' (a chunk
// id such as '01wb', in memory order) and is a number for the others.
struct AviMenuAction {
  uint32_t kind;
  uint32_t id;
  uint32_t size;
  uint32_t param1;
  uint32_t param2;
  uint32_t param3;
};

// 'TITL' title record (40 bytes).
struct AviMenuTitle {
  uint32_t id;
  uint32_t size;
  uint32_t titleId;
  uint32_t word12;
  uint32_t word16;
  uint16_t half20[4];
  uint32_t word28;
  uint16_t half32[4];
};
static_assert(sizeof(AviMenuTitle) == 40, "AviMenuTitle");
constexpr uint32_t AVI_MENU_TITLE_CHILDREN = 40;

// 'CHAP' chapter record (16 bytes).
struct AviMenuChapter {
  uint32_t id;
  uint32_t size;
  uint32_t word8;
  uint32_t word12;
};
static_assert(sizeof(AviMenuChapter) == 16, "AviMenuChapter");

// 'MEDS' media segment (24 bytes): the file position of a title's or a menu media section's
// RIFF form.
struct AviMenuMediaSegment {
  uint32_t id;
  uint32_t size;
  uint32_t mediaId;
  uint32_t word12;
  uint64_t position;
};

// 'MEDT' stream entry: the 32 fixed bytes, the entry word and the second text length.
struct AviMenuStreamEntry {
  uint32_t id;
  uint32_t size;
  uint32_t entryId;
  uint32_t mediaId;
  uint32_t chunkId;  // four characters, memory order: two digits and 'dc', 'wb' or 'sb'
  int32_t start;     // video frame or milliseconds
  int32_t end;
  uint32_t firstTextLength;
  uint32_t entryWord;
  uint32_t secondTextLength;
};

// A track entry of a 'TRTB' item (24 bytes, then its text).
struct AviMenuTrackEntry {
  uint32_t id;
  uint32_t size;
  uint32_t word8;
  uint32_t word12;
  uint16_t code1;
  uint16_t code2;
  uint32_t textLength;
};

// The record readers: the chunk starting at `pos`.
QuorError RiffReadMenuHeader(const AviMenuSource* src, uint64_t pos, AviMenuHeader* out);
QuorError RiffReadMenuGroup(const AviMenuSource* src, uint64_t pos, AviMenuGroup* out);
QuorError RiffReadMenuPage(const AviMenuSource* src, uint64_t pos, AviMenuPage* out);
QuorError RiffReadButton(const AviMenuSource* src, uint64_t pos, AviMenuButton* out);
QuorError RiffReadRectangle(const AviMenuSource* src, uint64_t pos, AviMenuRect* out);
QuorError RiffReadMediaSegment(const AviMenuSource* src, uint64_t pos, AviMenuMediaSegment* out);
QuorError RiffReadStreamEntry(const AviMenuSource* src, uint64_t pos, AviMenuStreamEntry* out);
QuorError RiffReadTitleRecord(const AviMenuSource* src, uint64_t pos, AviMenuTitle* out);
QuorError RiffReadTrackEntry(const AviMenuSource* src, uint64_t pos, AviMenuTrackEntry* out);
QuorError RiffReadChapterRecord(const AviMenuSource* src, uint64_t pos, AviMenuChapter* out);

// The n-th action (0-based) of the action list whose chunk starts at `listPos`: -1 when the
// list is empty or has fewer actions. An action chunk of an unknown id leaves out->kind as the
// caller set it (and the other fields as read).
QuorError AviMenuReadAction(const AviMenuSource* src, uint64_t listPos, uint32_t n,
                            AviMenuAction* out);

// One child of a chunk during a walk: its position, id, size field and (when the chunk holds
// at least 4 bytes) its first data word.
struct AviMenuChild {
  uint64_t pos;
  uint32_t id;
  uint32_t size;
  uint32_t word;
  bool hasWord;
};

// Reads the child at `pos` of a parent ending at `end` (an absolute position). 0 with the
// child; QUOR_ERR_EOF when no further child lies there: the position is at or past the end,
// or the child's header or data would run past it; a failing read as it came.
QuorError AviMenuReadChild(const AviMenuSource* src, uint64_t pos, uint64_t end,
                           AviMenuChild* out);
// The position after a child (size + 8, plus the pad byte of an odd size).
inline uint64_t AviMenuNextChild(const AviMenuChild& c) {
  return c.pos + 8 + c.size + (c.size & 1);
}

#endif  // AVI_AVI_MENU_RECORDS_H
