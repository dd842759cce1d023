// The chapter store of a title: editions with their chapter trees, displays and tracks, the
// current edition and chapter, and the time mapping of ordered editions. Chapter times are
// nanoseconds; every time that crosses to the rest of the reader is in 100-ns units.
//
// Every operation works on the document's current title: -7 without one (counting and
// pointer-returning operations answer 0 or null).
#ifndef MATROSKA_READER_MKV_CHAPTERS_H
#define MATROSKA_READER_MKV_CHAPTERS_H

#include <cstddef>
#include <cstdint>

#include "matroska/reader/mkv_document.h"

// Building.
QuorError MkvChaptersAddEdition(MkvDocument* d);
QuorError MkvEditionSetUid(MkvDocument* d, uint64_t v);
QuorError MkvEditionSetHidden(MkvDocument* d, uint64_t v);
QuorError MkvEditionSetDefault(MkvDocument* d, uint64_t v);
QuorError MkvEditionSetOrdered(MkvDocument* d, uint64_t v);
QuorError MkvChaptersAddChapter(MkvDocument* d, MkvChapter* parent, MkvChapter** out);
// Makes a chapter the one whose child elements are being read (the parser's nested atoms).
QuorError MkvChaptersSetChapterBeingParsed(MkvDocument* d, MkvChapter* chapter);
MkvChapter* MkvChaptersChapterBeingParsed(MkvDocument* d);
QuorError MkvChapterSetUid(MkvDocument* d, uint64_t v);
QuorError MkvChapterSetTimeStart(MkvDocument* d, uint64_t v);
QuorError MkvChapterSetTimeEnd(MkvDocument* d, uint64_t v);
QuorError MkvChapterSetSegmentEditionUid(MkvDocument* d, uint64_t v);
QuorError MkvChapterSetHidden(MkvDocument* d, uint64_t v);
QuorError MkvChapterSetEnabled(MkvDocument* d, uint64_t v);
QuorError MkvChapterSetSegmentUid(MkvDocument* d, const uint8_t* uid);
QuorError MkvChaptersAddDisplay(MkvDocument* d);
QuorError MkvChaptersAddTrack(MkvDocument* d);
QuorError MkvChapterSetString(MkvDocument* d, const char* text);
QuorError MkvChapterSetLanguage(MkvDocument* d, const char* text);
QuorError MkvChapterSetCountry(MkvDocument* d, const char* text);
QuorError MkvChapterSetTrackNumber(MkvDocument* d, uint64_t v);

// Completion.
QuorError MkvChaptersCompleteEndTimes(std::vector<std::unique_ptr<MkvChapter>>* list,
                                      uint64_t parentEnd);
QuorError MkvChaptersCompleteEditions(MkvDocument* d);

// Queries and selection.
uint32_t MkvChaptersEditionCount(MkvDocument* d);
uint32_t MkvChaptersOrderedEditionCount(MkvDocument* d);
MkvEdition* MkvChaptersFirstPlainEdition(MkvDocument* d);
MkvEdition* MkvChaptersCurrentEdition(MkvDocument* d);
QuorError MkvChaptersSelectEdition(MkvDocument* d, uint32_t index);
QuorError MkvChaptersSelectOrderedEdition(MkvDocument* d, uint32_t from);
QuorError MkvChaptersSelectDefaultEdition(MkvDocument* d);
QuorError MkvChaptersSelectChapter(MkvDocument* d, uint32_t index);
QuorError MkvChaptersSelectDisplay(MkvDocument* d, uint32_t index);
QuorError MkvChaptersSelectTrack(MkvDocument* d, uint32_t index);
MkvChapter* MkvChaptersCurrentChapter(MkvDocument* d);
MkvChapter* MkvChaptersNextChapter(MkvDocument* d);
QuorError MkvChaptersGoNext(MkvDocument* d);
QuorError MkvChaptersGoPrevious(MkvDocument* d);
QuorError MkvChaptersOrderedActive(MkvDocument* d);
QuorError MkvChaptersToFileTime(MkvDocument* d, int64_t* time);
QuorError MkvChaptersSelectChapterAt(MkvDocument* d, int64_t time);
QuorError MkvChaptersToEditionTime(MkvDocument* d, int64_t* time);
int64_t MkvChaptersCurrentOffset(MkvDocument* d);

// Query records.
struct MkvChapterDisplayProp {
  char* language;  // copies in the default pool, owned by the caller
  char* country;
  char* string;
};
// +0 u8 16; +4 u32 chapter count; +8 f64 duration; +16 hidden; +17 default; +18 ordered.
constexpr uint32_t MKV_EDITION_PROP_SIZE = 20;
// +0 u8 16; +4 u32 ChapterUID low word; +32 i64 start; +40 i64 end (100 ns); +48 hidden;
// +49 enabled.
constexpr uint32_t MKV_CHAPTER_PROP_SIZE = 52;

// The query records of editions and chapters (value records of GetInfo).
#pragma pack(push, 4)
struct MkvEditionProp {  // only recordType to ordered are written, 20 bytes of room asked
  uint8_t recordType;    // 16
  uint8_t unused0[3];
  uint32_t chapterCount;
  double duration;
  uint8_t hidden;
  uint8_t isDefault;
  uint8_t ordered;
  uint8_t unused1;
};
struct MkvChapterProp {  // written whole
  uint8_t recordType;    // 16
  uint8_t zero0[3];
  uint32_t uid;  // the low 32 bits of ChapterUID
  uint8_t zero1[24];
  int64_t start;  // ChapterTimeStart / 100
  int64_t end;    // ChapterTimeEnd / 100
  uint8_t hidden;
  uint8_t enabled;
  uint8_t zero2[2];
};
#pragma pack(pop)
static_assert(sizeof(MkvEditionProp) == 20 && offsetof(MkvEditionProp, chapterCount) == 4 &&
                  offsetof(MkvEditionProp, duration) == 8 && offsetof(MkvEditionProp, hidden) == 16 &&
                  offsetof(MkvEditionProp, isDefault) == 17 && offsetof(MkvEditionProp, ordered) == 18,
              "MkvEditionProp");
static_assert(sizeof(MkvChapterProp) == MKV_CHAPTER_PROP_SIZE && offsetof(MkvChapterProp, uid) == 4 &&
                  offsetof(MkvChapterProp, start) == 32 && offsetof(MkvChapterProp, end) == 40 &&
                  offsetof(MkvChapterProp, hidden) == 48 && offsetof(MkvChapterProp, enabled) == 49,
              "MkvChapterProp");

// Chapter queries of the reader that the framework's query-id table does not name.
constexpr uint32_t VEK_QID_GET_CHAPTER_PROP = 0x85040b;
constexpr uint32_t VEK_QID_GET_CURRENT_CHAPTER_PROP = 0x85050b;
constexpr uint32_t VEK_QID_GET_CHAPTER_DISPLAY_COUNT = 0x856806;
constexpr uint32_t VEK_QID_GET_CHAPTER_DISPLAY_PROP = 0x85680b;
constexpr uint32_t VEK_QID_CHAPTERS_SET_CHAPTER_IDX = 0x622903;
QuorError MkvChaptersGetEditionInfo(MkvDocument* d, uint8_t* record);
QuorError MkvChaptersGetChapterInfo(MkvDocument* d, uint32_t index, uint8_t* record);
QuorError MkvChaptersGetCurrentChapterInfo(MkvDocument* d, uint8_t* record);
QuorError MkvChaptersGetDisplay(MkvDocument* d, uint32_t index, const MkvChapterDisplay** out);
QuorError MkvChaptersDisplayCount(MkvDocument* d, uint32_t* count);
// Fills a display record with copies (empty texts for missing ones); -10 when a copy fails.
QuorError MkvChaptersMakeDisplayProp(const MkvChapterDisplay* display, MkvChapterDisplayProp* out);

#endif  // MATROSKA_READER_MKV_CHAPTERS_H
