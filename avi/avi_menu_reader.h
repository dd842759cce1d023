// The menu reader: locates menu 1 in the menu part (RIFF 'MENU') of an AVI file, indexes its
// pages and groups, and answers the title, chapter, page, button, action, media and track
// questions of the menu queries through caches of the last page, button, title and track
// entry it loaded. The AVI reader reaches it through AviMenuReaderApi.
#ifndef AVI_AVI_MENU_READER_H
#define AVI_AVI_MENU_READER_H

#include <cstdint>

#include "avi/avi_layout.h"
#include "avi/avi_menu_records.h"
#include "framework/l1_module.h"

struct QuorMemPool;
struct AviReaderContext;

constexpr uint32_t AVI_MENU_MAX_PAGES = 1100;
constexpr uint32_t AVI_MENU_MAX_MEDIA_ENTRIES = 3000;
// Room of the reader's title and menu media position tables.
constexpr uint32_t AVI_MENU_MAX_TITLES = 100;

// Page kinds of the page index.
constexpr uint8_t AVI_MENU_PAGE_OTHER = 0;
constexpr uint8_t AVI_MENU_PAGE_ROOT = 1;
constexpr uint8_t AVI_MENU_PAGE_GROUP_START = 2;

// The navigation cursor (AviMenuReader_GetCursor): ten words, -1 for none.
enum AviMenuNav : int {
  AVI_MENU_NAV_TITLE,
  AVI_MENU_NAV_TITLE_MARK,
  AVI_MENU_NAV_CHAPTER,
  AVI_MENU_NAV_TRACK_ITEM,
  AVI_MENU_NAV_TRACK_ENTRY,
  AVI_MENU_NAV_GROUP,
  AVI_MENU_NAV_PAGE,
  AVI_MENU_NAV_BUTTON,
  AVI_MENU_NAV_ACTION,
  AVI_MENU_NAV_ACTION_SOURCE,  // 0 page's first list, 1 its second list, 2 the button's list
  AVI_MENU_NAV_COUNT
};

struct AviMenuMediaEntry {
  uint32_t entryId;
  uint64_t position;
};

struct AviMenuReader {
  AviMenuSource source;
  uint64_t formPosition;     // the RIFF 'MENU' form
  uint32_t menuOffset;       // of the located 'MENU' chunk, from the form's start
  uint32_t menuSize;         // its size field
  uint32_t wantedMenu;
  uint32_t readerWord;
  int32_t nav[AVI_MENU_NAV_COUNT];
  uint16_t pageCount;
  uint32_t pageOffsets[AVI_MENU_MAX_PAGES];  // menu offsets of the indexed 'WMEN' chunks
  uint8_t pageKinds[AVI_MENU_MAX_PAGES];
  uint32_t mediaTableOffset;  // menu offset of 'MDIA', 0 none
  uint32_t trackTableOffset;  // menu offset of 'TRTB', 0xFFFFFFFF none
  AviMenuHeader header;
  // Selected page.
  int32_t selectedPage;
  uint32_t pageMediaKey;
  AviMenuPage page;
  uint32_t pageChildren;  // offset of the page's first child within the page
  uint64_t pagePosition;
  AviMenuGroup group;
  int32_t failedGroup;
  int32_t buttonCount;
  int32_t firstListOffset;
  int32_t secondListOffset;
  // Selected button.
  int32_t selectedButton;
  int32_t buttonOffset;
  AviMenuButton button;
  uint32_t buttonChildren;
  // Cached title.
  int32_t cachedTitle;
  uint32_t titleOffset;  // within 'MDIA'
  AviMenuTitle title;
  // Track table cursor.
  uint32_t trackTableSize;
  uint32_t itemValue;
  uint32_t itemOffset;  // within 'TRTB'
  int32_t selectedItem;
  uint32_t itemEnd;
  uint32_t entryOffset;  // within the item
  uint32_t selectedEntry;
  // Stream entries of 'MNTK' with the position of their media section.
  AviMenuMediaEntry mediaTable[AVI_MENU_MAX_MEDIA_ENTRIES];
  int32_t mediaTableCount;
};

// ----------------------------------------------------------- what the AVI reader offers

// What the menu queries need of the AVI reader: the menu media sections and the titles it
// has walked. Every operation answers 0 or a failure; a null slot means the reader does not
// offer it (the query answers QUOR_ERR_QUERY_NOT_HANDLED).
struct AviMenuMediaAccess {
  void* context;
  QuorError (*currentMenuMedia)(void* context, uint32_t* out);
  QuorError (*menuMediaCount)(void* context, uint16_t* out);
  QuorError (*selectMenuMedia)(void* context, uint32_t media);
  // kind: L1_BLOCK_VIDEO, L1_BLOCK_AUDIO or L1_BLOCK_SUBTITLE.
  QuorError (*streamCount)(void* context, uint32_t media, int kind, uint16_t* out);
  QuorError (*hasHandlerData)(void* context, uint32_t media, uint16_t* out);
  QuorError (*videoHeaders)(void* context, uint32_t media, uint32_t stream, AVISTREAMHEADER* strh,
                            BITMAPINFOHEADER* bih);
  QuorError (*audioHeaders)(void* context, uint32_t media, uint32_t stream, AVISTREAMHEADER* strh,
                            AviWaveFormat* wfx);
  QuorError (*subtitleHeaders)(void* context, uint32_t media, uint32_t stream,
                               AVISTREAMHEADER* strh, BITMAPINFOHEADER* bih);
  QuorError (*menuOffset)(void* context, uint64_t* out);
  QuorError (*trackNumberOfSlot)(void* context, uint32_t slot, int kind, uint32_t* out);
  QuorError (*maxSuggestedBuffer)(void* context, uint32_t* out);
  QuorError (*handlerDataSize)(void* context, uint32_t* out);
  QuorError (*readMenuBlob)(void* context, void* buffer, uint32_t size);
  QuorError (*copyHandlerData)(void* context, void* buffer, uint32_t capacity, uint32_t* size);
  QuorError (*currentTitle)(void* context, uint32_t* out);
};

// The menu reader's operations. The AVI reader reaches them through its table of menu reader
// operations; the reader is created on the AVI reader's input source with
// AviMenuReader_Create, or on any source with AviMenuReaderOpen.
QuorError AviMenuReaderOpen(const AviMenuSource* source, uint64_t formPosition,
                            uint32_t readerWord, AviMenuReader** out);
QuorError AviMenuReader_Destroy(AviMenuReader* r, QuorMemPool* pool);
QuorError AviMenuReader_SelectMenu(AviMenuReader* r, uint32_t id);
// 0, QUOR_WARN_MENU_NOT_FOUND (0x40000003) when the part holds menus but not the wanted one,
// -1 when it holds none.
QuorError AviMenuReader_LocateMenu(AviMenuReader* r);
QuorError AviMenuReader_SetNavigation(AviMenuReader* r, uint32_t qid, int32_t value);
// Copies the title record (an AviMenuTitle) of title n.
QuorError AviMenuReader_GetTitle(AviMenuReader* r, uint32_t n, void* out);
QuorError AviMenuReader_GetChapterCount(AviMenuReader* r, uint32_t n, uint32_t* out);
QuorError AviMenuReader_GetCursor(AviMenuReader* r, int32_t** out);
QuorError AviMenuReader_GetMenuCount(AviMenuReader* r, uint32_t* out);
// The positions of the menu media sections ('MEDS' of 'MNTK') into a table of
// AVI_MENU_MAX_TITLES entries.
QuorError AviMenuReader_GetMenuMediaList(AviMenuReader* r, uint64_t* out, uint32_t* count);
// The position of each title's first 'MEDS' into a table of AVI_MENU_MAX_TITLES entries.
QuorError AviMenuReader_GetTitleMediaList(AviMenuReader* r, uint64_t* out, uint32_t* count);

constexpr QuorError QUOR_WARN_MENU_NOT_FOUND = QuorErrorFromBits(0x40000003u);

// -------------------------------------------------------------- operations of the queries

QuorError AviMenuReaderRootCount(AviMenuReader* r, uint32_t* out);
QuorError AviMenuReaderRootExists(AviMenuReader* r, int32_t n, uint32_t* out);
QuorError AviMenuReaderGroupCount(AviMenuReader* r, uint32_t* out);
QuorError AviMenuReaderGroupSize(AviMenuReader* r, int32_t g, uint32_t* out);
QuorError AviMenuReaderGetHeader(AviMenuReader* r, AviMenuHeader* out);
QuorError AviMenuReaderRootId(AviMenuReader* r, int32_t n, uint32_t* out);
QuorError AviMenuReaderGetGroup(AviMenuReader* r, int32_t g, AviMenuGroup* out);

struct AviMenuPageAnswer {
  uint32_t menuNumber;
  uint32_t mediaKey;
  uint32_t word16;
  uint32_t word20;
  uint32_t firstNameLength;
  uint16_t firstName[AVI_MENU_PAGE_NAME_UNITS];
  uint32_t secondNameLength;
  uint16_t secondName[AVI_MENU_PAGE_NAME_UNITS];
};
QuorError AviMenuReaderGetPage(AviMenuReader* r, int32_t n, AviMenuPageAnswer* out);
QuorError AviMenuReaderHasFirstList(AviMenuReader* r, int32_t n, uint32_t* out);
QuorError AviMenuReaderHasSecondList(AviMenuReader* r, int32_t n, uint32_t* out);
QuorError AviMenuReaderFirstListLength(AviMenuReader* r, int32_t n, uint32_t* out);
QuorError AviMenuReaderSecondListLength(AviMenuReader* r, int32_t n, uint32_t* out);
QuorError AviMenuReaderButtonCount(AviMenuReader* r, int32_t n, uint32_t* out);
QuorError AviMenuReaderGetButton(AviMenuReader* r, int32_t n, int32_t m, AviMenuButton* out);
QuorError AviMenuReaderGetButtonRect(AviMenuReader* r, int32_t n, int32_t m, uint32_t* left,
                                     uint32_t* top, uint32_t* right, uint32_t* bottom);
QuorError AviMenuReaderButtonActionCount(AviMenuReader* r, int32_t n, int32_t m, uint32_t* out);
// which: 0 the page's first action list, 1 its second.
QuorError AviMenuReaderPageAction(AviMenuReader* r, int32_t n, int which, int32_t k,
                                  AviMenuAction* out);
QuorError AviMenuReaderButtonAction(AviMenuReader* r, int32_t n, int32_t m, int32_t k,
                                    AviMenuAction* out);
uint64_t AviMenuReaderPageMediaPosition(AviMenuReader* r);
uint64_t AviMenuReaderMediaPositionOf(AviMenuReader* r, int32_t n);

struct AviMenuMediaEntryAnswer {
  uint64_t position;  // of the section's RIFF form
  uint32_t chunkId;
  uint8_t marker;       // 0xFF
  uint8_t streamNumber;
  uint8_t streamKind;  // 0 video, 1 audio, 2 subtitle
  int64_t start;
  int64_t end;
  int64_t start2;
  int64_t end2;
};
QuorError AviMenuReaderMediaEntry(AviMenuReader* r, uint32_t entryId,
                                  AviMenuMediaEntryAnswer* out);
QuorError AviMenuReaderAudioEntryCount(AviMenuReader* r, uint32_t titleId, uint32_t* out);

struct AviMenuChapterAnswer {
  AviMenuChapter chapter;
  int64_t videoStart;
  int64_t videoEnd;
  int64_t audioStart;
  int64_t audioEnd;
};
QuorError AviMenuReaderGetChapter(AviMenuReader* r, int32_t n, int32_t c,
                                  AviMenuChapterAnswer* out);
QuorError AviMenuReaderTrackItemCount(AviMenuReader* r, uint32_t* out);
QuorError AviMenuReaderTrackItemValue(AviMenuReader* r, int32_t i, uint32_t* out);
QuorError AviMenuReaderTrackEntryCount(AviMenuReader* r, int32_t i, uint32_t* out);
QuorError AviMenuReaderTrackTextSize(AviMenuReader* r, int32_t i, int32_t e, uint32_t* out);
// code: the low bytes of the entry's two code characters; text (may be null): the entry's
// UTF-16LE text and two zero bytes, refused with -2 when capacity is below its length + 2
// (which is then stored, as a byte, in text[0] when capacity allows one byte).
QuorError AviMenuReaderTrackEntry(AviMenuReader* r, int32_t i, int32_t e, uint8_t code[2],
                                  uint8_t* text, uint32_t capacity);

// The menu queries' GetInfo (value types 3, 5, 7, 8, 0xA, 0xB) over a reader and the AVI
// reader's menu media; access may be null, and so may each of its slots.
QuorError AviMenuReaderQuery(AviMenuReader* r, const AviMenuMediaAccess* access, uint32_t qid,
                             L1QueryValue* value, int32_t index);

// ------------------------------------------------------------------------- query ids

// Navigation (SetInfo; the value travels in the index argument).
constexpr uint32_t VEK_QID_MENU_SET_TITLE = 0x620003u;
constexpr uint32_t VEK_QID_MENU_SET_PAGE_ONLY = 0x620103u;
constexpr uint32_t VEK_QID_MENU_SET_TITLE_MARK = 0x620603u;
constexpr uint32_t VEK_QID_MENU_SET_CHAPTER = 0x620803u;
constexpr uint32_t VEK_QID_MENU_SET_GROUP = 0x620a03u;
constexpr uint32_t VEK_QID_MENU_SET_PAGE = 0x621003u;
constexpr uint32_t VEK_QID_MENU_SET_PAGE_IN_GROUP = 0x621103u;
constexpr uint32_t VEK_QID_MENU_SET_BUTTON = 0x621803u;
constexpr uint32_t VEK_QID_MENU_SET_PAGE_ACTION = 0x622403u;
constexpr uint32_t VEK_QID_MENU_SET_PAGE_ACTION_ALT = 0x622503u;
constexpr uint32_t VEK_QID_MENU_SET_BUTTON_ACTION = 0x622603u;
constexpr uint32_t VEK_QID_MENU_SET_CHAPTER_ALT = 0x622903u;
constexpr uint32_t VEK_QID_MENU_SET_TRACK_ITEM = 0x623703u;
constexpr uint32_t VEK_QID_MENU_SET_TRACK_ENTRY = 0x423803u;

// Counts (value type 3, a u16 answer).
constexpr uint32_t VEK_QID_MENU_ROOT_PAGE_NUMBER = 0x400303u;
constexpr uint32_t VEK_QID_MENU_GROUP_WORD_20 = 0x400503u;
constexpr uint32_t VEK_QID_MENU_GROUP_WORD_24 = 0x400603u;
constexpr uint32_t VEK_QID_MENU_PAGE_KIND_LETTER = 0x400803u;
constexpr uint32_t VEK_QID_MENU_PAGE_KIND_LETTER_ALT = 0x400b03u;
constexpr uint32_t VEK_QID_MENU_PAGE_WORD_20 = 0x400903u;
constexpr uint32_t VEK_QID_MENU_PAGE_WORD_20_ALT = 0x400c03u;
constexpr uint32_t VEK_QID_MENU_BUTTON_MEDIA_START = 0x400e03u;
constexpr uint32_t VEK_QID_MENU_BUTTON_WORD_16 = 0x402103u;
constexpr uint32_t VEK_QID_MENU_BUTTON_WORD_20 = 0x402203u;
constexpr uint32_t VEK_QID_MENU_BUTTON_WORD_24 = 0x400f03u;
constexpr uint32_t VEK_QID_MENU_BUTTON_WORD_28 = 0x402003u;
constexpr uint32_t VEK_QID_MENU_BUTTON_FIXED_ZERO_A = 0x402403u;
constexpr uint32_t VEK_QID_MENU_BUTTON_FIXED_ZERO_B = 0x402503u;
constexpr uint32_t VEK_QID_MENU_BUTTON_LEFT = 0x402603u;
constexpr uint32_t VEK_QID_MENU_BUTTON_TOP = 0x402703u;
constexpr uint32_t VEK_QID_MENU_BUTTON_RIGHT = 0x402803u;
constexpr uint32_t VEK_QID_MENU_BUTTON_BOTTOM = 0x402903u;
constexpr uint32_t VEK_QID_MENU_HEADER_WORD_B = 0x403103u;
constexpr uint32_t VEK_QID_MENU_NUM_CHAPTERS = 0x411003u;
constexpr uint32_t VEK_QID_MENU_FIXED_ONE_A = 0x408003u;
constexpr uint32_t VEK_QID_MENU_FIXED_ONE_B = 0x408103u;
constexpr uint32_t VEK_QID_MENU_NUM_ROOT_PAGES = 0x410103u;
constexpr uint32_t VEK_QID_MENU_NUM_GROUPS = 0x410203u;
constexpr uint32_t VEK_QID_MENU_NUM_GROUP_PAGES = 0x410303u;
constexpr uint32_t VEK_QID_MENU_ROOT_PAGE_EXISTS = 0x410403u;
constexpr uint32_t VEK_QID_MENU_COUNT_FIXED_ONE_A = 0x410503u;
constexpr uint32_t VEK_QID_MENU_COUNT_FIXED_ONE_B = 0x410603u;
constexpr uint32_t VEK_QID_MENU_COUNT_FIXED_ONE_C = 0x410c03u;
constexpr uint32_t VEK_QID_MENU_COUNT_FIXED_ONE_D = 0x411103u;
constexpr uint32_t VEK_QID_MENU_NUM_MEDIA_AUDIO = 0x642003u;
constexpr uint32_t VEK_QID_MENU_NUM_MEDIA_AUDIO_ALT = 0x410703u;
constexpr uint32_t VEK_QID_MENU_NUM_BUTTONS = 0x410903u;
constexpr uint32_t VEK_QID_MENU_HAS_FIRST_LIST = 0x410a03u;
constexpr uint32_t VEK_QID_MENU_HAS_SECOND_LIST = 0x410b03u;
constexpr uint32_t VEK_QID_MENU_TITLE_HAS_CHAPTERS = 0x411603u;
constexpr uint32_t VEK_QID_MENU_NUM_TRACK_ITEMS = 0x411803u;
constexpr uint32_t VEK_QID_MENU_NUM_TRACK_ENTRIES = 0x411903u;
constexpr uint32_t VEK_QID_MENU_TRACK_ITEM_VALUE = 0x412003u;
constexpr uint32_t VEK_QID_MENU_CHAPTER_WORD_12 = 0x412603u;
constexpr uint32_t VEK_QID_MENU_TITLE_WORD_12 = 0x412803u;
constexpr uint32_t VEK_QID_MENU_TITLE_ID = 0x420003u;
constexpr uint32_t VEK_QID_MENU_PAGE_NUMBER = 0x420203u;
constexpr uint32_t VEK_QID_MENU_BUTTON_NUMBER = 0x420303u;
constexpr uint32_t VEK_QID_MENU_NUM_MEDIA_VIDEO = 0x450303u;
constexpr uint32_t VEK_QID_MENU_NUM_MEDIA_VIDEO_ALT = 0x641003u;
constexpr uint32_t VEK_QID_MENU_NUM_MEDIA_SUBTITLE = 0x450403u;
constexpr uint32_t VEK_QID_MENU_NUM_MEDIA_SUBTITLE_ALT = 0x643003u;
constexpr uint32_t VEK_QID_MENU_MEDIA_FIXED_ONE_A = 0x450603u;
constexpr uint32_t VEK_QID_MENU_MEDIA_FIXED_ONE_B = 0x450703u;
constexpr uint32_t VEK_QID_MENU_NUM_FIRST_LIST_ACTIONS = 0x450803u;
constexpr uint32_t VEK_QID_MENU_NUM_SECOND_LIST_ACTIONS = 0x450903u;
constexpr uint32_t VEK_QID_MENU_NUM_BUTTON_ACTIONS = 0x450a03u;
constexpr uint32_t VEK_QID_MENU_MEDIA_HAS_HANDLER_DATA = 0x858003u;

// Numbers (value type 5, a u32 answer).
constexpr uint32_t VEK_QID_MENU_HAS_MENU_FORM = 0x100505u;
constexpr uint32_t VEK_QID_MENU_MEDIA_VIDEO_LENGTH = 0x110605u;
constexpr uint32_t VEK_QID_MENU_MEDIA_VID_TRACK_NUM = 0x110705u;
constexpr uint32_t VEK_QID_MENU_MEDIA_AUD_TRACK_NUM = 0x110805u;
constexpr uint32_t VEK_QID_MENU_MEDIA_SUB_TRACK_NUM = 0x110905u;
constexpr uint32_t VEK_QID_MENU_TRACK_TEXT_SIZE = 0x412205u;
constexpr uint32_t VEK_QID_MENU_NUM_MEDIA = 0x640005u;
constexpr uint32_t VEK_QID_MENU_NUM_MEDIA_STREAMS = 0x640205u;
constexpr uint32_t VEK_QID_MENU_MEDIA_HANDLER_DATA_SIZE = 0x858105u;

// Positions (value type 8).
constexpr uint32_t VEK_QID_MENU_PAGE_MEDIA_POSITION = 0x100808u;

// Texts (value type 0xA).
constexpr uint32_t VEK_QID_MENU_CODE = 0x40300au;
constexpr uint32_t VEK_QID_MENU_GROUP_CODE = 0x40040au;
constexpr uint32_t VEK_QID_MENU_TRACK_CODE = 0x41210au;
constexpr uint32_t VEK_QID_MENU_TRACK_TEXT = 0x41230au;

// Records (value type 0xB).
constexpr uint32_t VEK_QID_MENU_ACTION = 0x13200bu;
constexpr uint32_t VEK_QID_MENU_GET_CHAPTER_PROP = 0x85040bu;
constexpr uint32_t VEK_QID_MENU_GET_BUTTON_RECT = 0x85100bu;
constexpr uint32_t VEK_QID_MENU_GET_BUTTON_LINKS = 0x85180bu;
constexpr uint32_t VEK_QID_MENU_GET_BUTTON_MEDIA = 0x85240bu;
constexpr uint32_t VEK_QID_MENU_GET_MEDIA_STREAMS = 0x85340bu;
constexpr uint32_t VEK_QID_MENU_GET_PAGE_PROP = 0x85380bu;
constexpr uint32_t VEK_QID_MENU_GET_GROUP_PROP = 0x853c0bu;
constexpr uint32_t VEK_QID_MENU_GET_ROOT_PROP = 0x85400bu;
constexpr uint32_t VEK_QID_MENU_GET_MENU_PROP = 0x855c0bu;
constexpr uint32_t VEK_QID_MENU_MEDIA_VID_FORMAT = 0x64120bu;
constexpr uint32_t VEK_QID_MENU_MEDIA_AUD_FORMAT = 0x64220bu;
constexpr uint32_t VEK_QID_MENU_MEDIA_SUB_FORMAT = 0x64320bu;

#endif  // AVI_AVI_MENU_READER_H
