// The writer's tag extension: tag sets built by the host and written into the current title's
// Tags element when the title is finished.
#ifndef MATROSKA_WRITER_MKV_TAGS_H
#define MATROSKA_WRITER_MKV_TAGS_H

#include <cstdint>
#include <string>
#include <vector>

#include "framework/quor_error.h"
#include "framework/quor_mem.h"

struct MkvWriter;

struct MkvWriterSimpleTag {
  std::string name;
  std::string string;
  std::string language;
  bool hasName = false;
  bool hasString = false;
  bool hasLanguage = false;
  uint32_t stringElement = 0;  // 0: TagString and TagLanguage
  std::vector<uint8_t> data;
  uint32_t dataElement = 0;  // 0: TagBinary; 0x4492: a picture
  std::vector<MkvWriterSimpleTag*> children;
  ~MkvWriterSimpleTag();
};

struct MkvWriterTag {
  MkvWriter* writer = nullptr;                                // first, like a tag set
  std::vector<std::pair<uint32_t, uint32_t>> trackTargets;    // {TrackNumber, second word}
  std::vector<std::pair<uint32_t, uint32_t>> chapterTargets;  // {edition, chapter}
  std::vector<uint32_t> editionTargets;
  std::vector<uint32_t> attachmentTargets;  // kept, never written
  std::vector<MkvWriterSimpleTag*> simpleTags;
  ~MkvWriterTag();
};

struct MkvWriterTagSet {
  MkvWriter* writer = nullptr;
  std::vector<MkvWriterTag*> tags;
  ~MkvWriterTagSet();
};

// The extension record published in the module data: four zero words, then 13 operations.
struct EbmlNode;

// The tag builders: every tag of a set into the writer's current title (0, the first failure,
// -2 for a null set); one tag, its Targets and its SimpleTags; the Targets of a tag (null when
// a target's element is missing); a list of SimpleTags and their children under a parent.
QuorError MkvBuildTags(const MkvWriterTagSet* set);
QuorError MkvBuildTag(const MkvWriterTag* tag);
EbmlNode* MkvBuildTagTargets(const MkvWriterTag* tag);
QuorError MkvBuildSimpleTag(const MkvWriterTag* tag, EbmlNode* parent,
                            const std::vector<MkvWriterSimpleTag*>* list);

struct MkvWriteTagsExt {
  uintptr_t zero[4];
  QuorError (*CreateTagSet)(MkvWriterTagSet** out, MkvWriter* writer, QuorMemPool* pool);
  QuorError (*AddTag)(MkvWriterTag** out, MkvWriterTagSet* set, QuorMemPool* pool);
  QuorError (*AddSimpleTag)(MkvWriterTag* tag, MkvWriterSimpleTag* parent, MkvWriterSimpleTag** out,
                            const char* name);
  QuorError (*AddTagTrackTarget)(MkvWriterTag* tag, uint32_t second, uint32_t trackNumber,
                                 QuorMemPool* pool);
  QuorError (*AddTagChapterTarget)(MkvWriterTag* tag, uint32_t edition, uint32_t chapter,
                                   QuorMemPool* pool);
  QuorError (*AddTagEditionTarget)(MkvWriterTag* tag, uint32_t edition, QuorMemPool* pool);
  QuorError (*AddTagAttachmentTarget)(MkvWriterTag* tag, uint32_t value, QuorMemPool* pool);
  QuorError (*SetSimpleTagName)(void* owner, MkvWriterSimpleTag* tag, const char* text);
  QuorError (*SetSimpleTagString)(void* owner, MkvWriterSimpleTag* tag, const char* text);
  QuorError (*SetSimpleTagLanguage)(void* owner, MkvWriterSimpleTag* tag, const char* text);
  QuorError (*SetSimpleTagBinary)(void* owner, MkvWriterSimpleTag* tag, const uint8_t* data,
                                  uint32_t size);
  QuorError (*BuildTags)(MkvWriterTagSet* set);
  QuorError (*SetSimpleTagPicture)(void* owner, MkvWriterSimpleTag* tag, const uint8_t* data,
                                   uint32_t size);
};

extern const MkvWriteTagsExt MkvWriteTagsExtTable;

QuorError MkvWrite_CreateTagSet(MkvWriterTagSet** out, MkvWriter* writer, QuorMemPool* pool);
QuorError MkvWrite_AddTag(MkvWriterTag** out, MkvWriterTagSet* set, QuorMemPool* pool);
QuorError MkvWrite_AddSimpleTag(MkvWriterTag* tag, MkvWriterSimpleTag* parent,
                                MkvWriterSimpleTag** out, const char* name);
QuorError MkvWrite_AddTagTrackTarget(MkvWriterTag* tag, uint32_t second, uint32_t trackNumber,
                                     QuorMemPool* pool);
QuorError MkvWrite_AddTagChapterTarget(MkvWriterTag* tag, uint32_t edition, uint32_t chapter,
                                       QuorMemPool* pool);
QuorError MkvWrite_AddTagEditionTarget(MkvWriterTag* tag, uint32_t edition, QuorMemPool* pool);
QuorError MkvWrite_AddTagAttachmentTarget(MkvWriterTag* tag, uint32_t value, QuorMemPool* pool);
QuorError MkvWrite_SetSimpleTagName(void* owner, MkvWriterSimpleTag* tag, const char* text);
QuorError MkvWrite_SetSimpleTagString(void* owner, MkvWriterSimpleTag* tag, const char* text);
QuorError MkvWrite_SetSimpleTagLanguage(void* owner, MkvWriterSimpleTag* tag, const char* text);
QuorError MkvWrite_SetSimpleTagBinary(void* owner, MkvWriterSimpleTag* tag, const uint8_t* data,
                                      uint32_t size);
QuorError MkvWrite_BuildTags(MkvWriterTagSet* set);
// Pictures keep every byte: they are written as binary tag data.
QuorError MkvWrite_SetSimpleTagPicture(void* owner, MkvWriterSimpleTag* tag, const uint8_t* data,
                                       uint32_t size);

#endif  // MATROSKA_WRITER_MKV_TAGS_H
