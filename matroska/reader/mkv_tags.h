// The tag tree of a title: its Tags, each with its Targets and its tree of SimpleTags, and
// where each SimpleTag's TagName, TagLanguage, TagString and TagBinary payloads lie in the
// file (the values are read on request). A SimpleTag's key is the file position of its
// element.
#ifndef MATROSKA_READER_MKV_TAGS_H
#define MATROSKA_READER_MKV_TAGS_H

#include <cstdint>

#include "matroska/reader/mkv_document.h"

constexpr uint32_t MKV_ID_TAG_NAME = 0x45A3;
constexpr uint32_t MKV_ID_TAG_LANGUAGE = 0x447A;
constexpr uint32_t MKV_ID_TAG_STRING = 0x4487;
constexpr uint32_t MKV_ID_TAG_BINARY = 0x4485;
constexpr uint32_t MKV_ID_TARGET_TYPE_VALUE = 0x68CA;
constexpr uint32_t MKV_ID_TARGET_TRACK_UID = 0x63C5;
constexpr uint32_t MKV_ID_TARGET_EDITION_UID = 0x63C9;
constexpr uint32_t MKV_ID_TARGET_CHAPTER_UID = 0x63C4;
constexpr uint32_t MKV_ID_TARGET_ATTACHMENT_UID = 0x63C6;

struct MkvSimpleTagInfo {
  uint64_t key;
  uint32_t childCount;
};

struct MkvTagInfo {
  uint32_t simpleTagCount;
  uint32_t trackUidCount, chapterUidCount, attachmentUidCount, editionUidCount;
};

QuorError MkvTagSetCreate(MkvTagSet** out, MkvDocument* d, QuorMemPool* pool);
QuorError MkvTagSetDestroy(MkvTagSet* set);
// Frees the SimpleTag's descendants, depth first, and its child list; the record itself
// belongs to its parent's list.
QuorError MkvSimpleTagFree(MkvSimpleTag* tag, QuorMemPool* pool);
QuorError MkvTagSetAddTag(MkvTagSet* set);
QuorError MkvTagSetAddSimpleTag(MkvTagSet* set, uint64_t key, uint64_t parentKey);
QuorError MkvTagSetSimpleTagField(MkvTagSet* set, uint32_t id, uint64_t dataPosition,
                                  uint64_t dataSize);
QuorError MkvTagSetAddTarget(MkvTagSet* set, uint32_t id, uint64_t dataPosition, uint64_t dataSize,
                             uint64_t value);
MkvSimpleTag* MkvTagSetFindUid(MkvTagSet* set, uint64_t key);
QuorError MkvTagSetSelectTag(MkvTagSet* set, uint32_t index);
QuorError MkvTagSetSelectSimpleTag(MkvTagSet* set, uint64_t key);
QuorError MkvTagSetCount(MkvTagSet* set, uint32_t* count);
QuorError MkvTagSetGetTagInfo(MkvTagSet* set, uint32_t index, MkvTagInfo* out);
QuorError MkvTagSetGetTagSimpleTag(MkvTagSet* set, uint32_t index, MkvSimpleTagInfo* out);
QuorError MkvTagSetGetSimpleTagInfo(MkvTagSet* set, uint64_t key, MkvSimpleTagInfo* out);
QuorError MkvTagSetGetSimpleTagChild(MkvTagSet* set, uint32_t index, MkvSimpleTagInfo* out);
QuorError MkvTagSetGetSimpleTagField(MkvTagSet* set, uint32_t id, uint64_t* position,
                                     uint64_t* size);
QuorError MkvTagSetGetTarget(MkvTagSet* set, uint32_t qid, uint32_t index, uint32_t* value);

// Title-level forms: the current title's tag set.
QuorError MkvTitleCreateTagSet(MkvDocument* d);
QuorError MkvTitleAddTag(MkvDocument* d);
QuorError MkvTitleAddSimpleTag(MkvDocument* d, uint64_t key, uint64_t parentKey);
QuorError MkvTitleSetSimpleTagField(MkvDocument* d, uint32_t id, uint64_t dataPosition,
                                    uint64_t dataSize);
QuorError MkvTitleAddTagTarget(MkvDocument* d, uint32_t id, uint64_t dataPosition,
                               uint64_t dataSize, uint64_t value);
QuorError MkvTitleSetTagTargetType(MkvDocument* d, const char* text);
QuorError MkvTitleSelectTag(MkvDocument* d, uint32_t index);
QuorError MkvTitleSelectSimpleTag(MkvDocument* d, uint64_t key);
QuorError MkvTitleTagCount(MkvDocument* d, uint32_t* count);
QuorError MkvTitleGetTagInfo(MkvDocument* d, uint32_t index, MkvTagInfo* out);
QuorError MkvTitleGetTagSimpleTag(MkvDocument* d, uint32_t index, MkvSimpleTagInfo* out);
QuorError MkvTitleGetSimpleTagInfo(MkvDocument* d, uint64_t key, MkvSimpleTagInfo* out);
QuorError MkvTitleGetSimpleTagChild(MkvDocument* d, uint32_t index, MkvSimpleTagInfo* out);
QuorError MkvTitleGetSimpleTagField(MkvDocument* d, uint32_t id, uint64_t* position,
                                    uint64_t* size);
QuorError MkvTitleGetTagTarget(MkvDocument* d, uint32_t qid, uint32_t index, uint32_t* value);

// ---- Part of the interface that no product path calls
QuorError MkvTagSetFindValue(MkvTagSet* set, const MkvSimpleTag* tag, uint64_t* key);

#endif  // MATROSKA_READER_MKV_TAGS_H
