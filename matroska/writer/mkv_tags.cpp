/*
 * Collects a caller's tags in memory and later turns them into elements under the Tags element of
 * the writer's current segment. The calls run in two phases: the create, add and set functions
 * fill a tree of sets, tags and simple tags, and MkvWrite_BuildTags then walks that tree and
 * appends nodes through the writer. Targets are kept as the numbers the caller gave and are
 * resolved to UIDs only at build time, so the chapters and tracks they point at must be in the
 * segment by then. Each level owns the level below it, while the writer pointer is only borrowed.
 */
#include "matroska/writer/mkv_tags.h"

#include <cstring>
#include <new>

#include "framework/quor_string.h"
#include "matroska/writer/mkv_writer.h"

namespace {

// Reads the first pointer-sized member of owner as the writer. This works for a tag set as well as
// a tag because both declare writer first; moving that member in either struct would make this
// read something else.
MkvWriter* WriterOf(void* owner) {
  return owner ? *static_cast<MkvWriter**>(owner) : nullptr;
}

// Shared by the name, string and language setters. The flag is raised only after the copy
// succeeds, and an empty text raises it too, so the build then passes on an empty string rather
// than leaving the element out.
QuorError SetText(void* owner, MkvWriterSimpleTag* tag, const char* text, std::string* field,
                  bool* has) {
  if (!owner || !tag || !text) return QUOR_ERR_INVALID_ARG;
  try {
    // strnlen stops at the first NUL or at QUOR_STR_MAX bytes, so longer text is cut without an
    // error and the stored string never holds an inner NUL that c_str() would later trip over.
    field->assign(text, strnlen(text, QUOR_STR_MAX));
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
  *has = true;
  return QUOR_OK;
}

// Unlike SetText, this needs an owner whose writer has its titles set. A size of 0 is accepted and
// clears the data, which makes the build leave out TagBinary.
QuorError SetData(void* owner, MkvWriterSimpleTag* tag, const uint8_t* data, uint32_t size,
                  uint32_t element) {
  MkvWriter* w = WriterOf(owner);
  if (!w || !w->titles || !tag || !data) return QUOR_ERR_INVALID_ARG;
  try {
    tag->data.assign(data, data + size);
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
  tag->dataElement = element;
  return QUOR_OK;
}

}  // namespace

// Deletes recursively, since each child runs this destructor for its own children. The lists hold
// raw owning pointers, so copying one of these structs would lead to a double delete.
MkvWriterSimpleTag::~MkvWriterSimpleTag() {
  for (MkvWriterSimpleTag* c : children) delete c;
}
MkvWriterTag::~MkvWriterTag() {
  for (MkvWriterSimpleTag* s : simpleTags) delete s;
}
MkvWriterTagSet::~MkvWriterTagSet() {
  for (MkvWriterTag* t : tags) delete t;
}

// The set is made with new and not from the pool argument, so it must be released with delete. The
// caller holds the only pointer to it, and *out is left untouched on failure.
QuorError MkvWrite_CreateTagSet(MkvWriterTagSet** out, MkvWriter* writer, QuorMemPool*) {
  if (!out || !writer) return QUOR_ERR_INVALID_ARG;
  MkvWriterTagSet* set = new (std::nothrow) MkvWriterTagSet();
  if (!set) return QUOR_ERR_NO_MEMORY;
  set->writer = writer;
  *out = set;
  return QUOR_OK;
}

QuorError MkvWrite_AddTag(MkvWriterTag** out, MkvWriterTagSet* set, QuorMemPool*) {
  if (!out || !set) return QUOR_ERR_INVALID_ARG;
  MkvWriterTag* tag = new (std::nothrow) MkvWriterTag();
  if (!tag) return QUOR_ERR_NO_MEMORY;
  // The writer is copied down because the builders take it from the tag and never see the set.
  tag->writer = set->writer;
  try {
    set->tags.push_back(tag);
  } catch (const std::bad_alloc&) {
    delete tag;
    return QUOR_ERR_NO_MEMORY;
  }
  *out = tag;
  return QUOR_OK;
}

// A null parent puts the new simple tag at the top level of tag; otherwise it becomes a child of
// parent. The list that receives it owns it, so the pointer handed back must not be deleted by the
// caller.
QuorError MkvWrite_AddSimpleTag(MkvWriterTag* tag, MkvWriterSimpleTag* parent,
                                MkvWriterSimpleTag** out, const char* name) {
  // Cleared before any check, so the caller finds null here whenever no simple tag was added.
  if (out) *out = nullptr;
  if (!tag) return QUOR_ERR_INVALID_ARG;
  MkvWriterSimpleTag* s = new (std::nothrow) MkvWriterSimpleTag();
  if (!s) return QUOR_OK;
  try {
    if (name) {
      s->name.assign(name, strnlen(name, QUOR_STR_MAX));
      s->hasName = true;
    }
    (parent ? parent->children : tag->simpleTags).push_back(s);
  } catch (const std::bad_alloc&) {
    delete s;
    return QUOR_OK;
  }
  if (out) *out = s;
  return QUOR_OK;
}

QuorError MkvWrite_AddTagTrackTarget(MkvWriterTag* tag, uint32_t second, uint32_t trackNumber,
                                     QuorMemPool*) {
  if (!tag) return QUOR_ERR_INVALID_ARG;
  try {
    // The arguments arrive as (second, trackNumber) but are stored the other way round. A call
    // with second 7 and trackNumber 2 stores {2, 7}, and the build looks the track up by first.
    tag->trackTargets.emplace_back(trackNumber, second);
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
  return QUOR_OK;
}

QuorError MkvWrite_AddTagChapterTarget(MkvWriterTag* tag, uint32_t edition, uint32_t chapter,
                                       QuorMemPool*) {
  if (!tag) return QUOR_ERR_INVALID_ARG;
  try {
    tag->chapterTargets.emplace_back(edition, chapter);
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
  return QUOR_OK;
}

QuorError MkvWrite_AddTagEditionTarget(MkvWriterTag* tag, uint32_t edition, QuorMemPool*) {
  if (!tag) return QUOR_ERR_INVALID_ARG;
  try {
    tag->editionTargets.push_back(edition);
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
  return QUOR_OK;
}

QuorError MkvWrite_AddTagAttachmentTarget(MkvWriterTag* tag, uint32_t value, QuorMemPool*) {
  if (!tag) return QUOR_ERR_INVALID_ARG;
  try {
    tag->attachmentTargets.push_back(value);
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
  return QUOR_OK;
}

QuorError MkvWrite_SetSimpleTagName(void* owner, MkvWriterSimpleTag* tag, const char* text) {
  // The conditionals avoid forming a member address from a null tag. SetText rejects a null tag
  // before it touches field or has.
  return SetText(owner, tag, text, tag ? &tag->name : nullptr, tag ? &tag->hasName : nullptr);
}
QuorError MkvWrite_SetSimpleTagString(void* owner, MkvWriterSimpleTag* tag, const char* text) {
  return SetText(owner, tag, text, tag ? &tag->string : nullptr, tag ? &tag->hasString : nullptr);
}
QuorError MkvWrite_SetSimpleTagLanguage(void* owner, MkvWriterSimpleTag* tag, const char* text) {
  return SetText(owner, tag, text, tag ? &tag->language : nullptr,
                 tag ? &tag->hasLanguage : nullptr);
}
QuorError MkvWrite_SetSimpleTagBinary(void* owner, MkvWriterSimpleTag* tag, const uint8_t* data,
                                      uint32_t size) {
  return SetData(owner, tag, data, size, 0);
}
QuorError MkvWrite_SetSimpleTagPicture(void* owner, MkvWriterSimpleTag* tag, const uint8_t* data,
                                       uint32_t size) {
  // Only dataElement differs from the binary setter. Both share the data field, so the later of
  // the two calls replaces the earlier one's bytes.
  return SetData(owner, tag, data, size, MKV_ID_TAGJPEG);
}

// Returns a detached Targets node that the caller must insert. A tag without targets still yields
// an empty node, while null means there is no current segment or a step failed.
EbmlNode* MkvBuildTagTargets(const MkvWriterTag* tag) {
  MkvWriter* w = tag ? tag->writer : nullptr;
  EbmlNode* segment = w ? MkvWriterCurrentSegment(w) : nullptr;
  if (!segment) return nullptr;
  EbmlNode* targets = EbmlNodeCreate(MKV_ID_TARGETS, w->schema, w->iterator, w->pool);
  if (!targets) return nullptr;
  bool ok = true;
  EbmlNode* chapters = MkvWriterChild(w, segment, MKV_ID_CHAPTERS);
  // The stored pair picks an EditionEntry and then a ChapterAtom within it. What gets written is
  // the ChapterUID read from that atom, not the stored numbers. Once ok is false, the short
  // circuit keeps later passes from adding anything.
  for (const auto& c : tag->chapterTargets) {
    EbmlNode* atom = MkvWriterChild(w, MkvWriterChild(w, chapters, MKV_ID_EDITIONENTRY, c.first),
                                    MKV_ID_CHAPTERATOM, c.second);
    uint64_t uid = 0;
    ok = ok && EbmlNodeGetUInt(MkvWriterChild(w, atom, MKV_ID_CHAPTERUID), &uid) == QUOR_OK &&
         MkvWriterAddUInt(w, targets, MKV_ID_TARGETCHAPTERUID, uid);
  }
  for (uint32_t e : tag->editionTargets) {
    EbmlNode* edition = MkvWriterChild(w, chapters, MKV_ID_EDITIONENTRY, e);
    uint64_t uid = 0;
    ok = ok && EbmlNodeGetUInt(MkvWriterChild(w, edition, MKV_ID_EDITIONUID), &uid) == QUOR_OK &&
         MkvWriterAddUInt(w, targets, MKV_ID_TARGETEDITIONUID, uid);
  }
  for (const auto& t : tag->trackTargets) {
    EbmlNode* track = MkvFindTrackByNumber(&w->titles->tree, t.first);
    // A track number that is not found ends the loop with ok unchanged, so the targets added
    // before it are kept.
    if (!track) break;
    uint64_t uid = 0;
    ok = ok && EbmlNodeGetUInt(MkvWriterChild(w, track, MKV_ID_TRACKUID), &uid) == QUOR_OK &&
         MkvWriterAddUInt(w, targets, MKV_ID_TARGETTRACKUID, uid);
  }
  if (!ok) {
    // The node is not yet part of the segment, so it has to be freed here along with the UIDs
    // already added.
    EbmlTreeFree(targets, w->schema, w->iterator, w->pool);
    return nullptr;
  }
  return targets;
}

// Builds one SimpleTag per list entry, in list order, and calls itself for the children, so the
// recursion is as deep as the tags are nested.
QuorError MkvBuildSimpleTag(const MkvWriterTag* tag, EbmlNode* parent,
                            const std::vector<MkvWriterSimpleTag*>* list) {
  MkvWriter* w = tag ? tag->writer : nullptr;
  if (!w || !parent || !list) return QUOR_ERR_INVALID_ARG;
  for (const MkvWriterSimpleTag* s : *list) {
    EbmlNode* node = EbmlNodeCreate(MKV_ID_SIMPLETAG, w->schema, w->iterator, w->pool);
    if (!node) return QUOR_ERR_NO_MEMORY;
    bool ok = true;
    // Text fields go by their flags, so a field set to an empty string still counts; the binary
    // data goes by being non-empty.
    if (s->hasName) ok = ok && MkvWriterAddText(w, node, MKV_ID_TAGNAME, s->name.c_str());
    if (s->hasString) ok = ok && MkvWriterAddText(w, node, MKV_ID_TAGSTRING, s->string.c_str());
    if (s->hasLanguage)
      ok = ok && MkvWriterAddText(w, node, MKV_ID_TAGLANGUAGE, s->language.c_str());
    if (!s->data.empty()) {
      ok = ok && MkvWriterAddBinary(w, node, MKV_ID_TAGBINARY, s->data.data(),
                                    static_cast<uint32_t>(s->data.size()));
    }
    if (!ok) {
      EbmlTreeFree(node, w->schema, w->iterator, w->pool);
      return QUOR_ERR_NO_MEMORY;
    }
    // The node joins its parent before its children are built, so the recursive call extends a
    // node already in place.
    if (const QuorError r = MkvWriterInsert(w, parent, node); r != QUOR_OK) return r;
    // The answer for the children does not change the parent's.
    MkvBuildSimpleTag(tag, node, &s->children);
  }
  return QUOR_OK;
}

QuorError MkvBuildTag(const MkvWriterTag* tag) {
  if (!tag) return QUOR_ERR_INVALID_ARG;
  MkvWriter* w = tag->writer;
  EbmlNode* segment = w ? MkvWriterCurrentSegment(w) : nullptr;
  if (!segment) return QUOR_ERR_GENERAL;
  // Tags is looked up first so that all tags of a segment share one element. Three tags give one
  // Tags with three Tag children, and the seek entry is registered only when Tags is created.
  EbmlNode* tags = MkvWriterChild(w, segment, MKV_ID_TAGS);
  if (!tags) {
    tags = MkvWriterAddValue(w, segment, MKV_ID_TAGS, nullptr);
    if (!tags) return QUOR_ERR_NO_MEMORY;
    if (const QuorError r = MkvWriterRegisterSeek(w, segment, tags); r != QUOR_OK) return r;
  }
  EbmlNode* node = MkvWriterAddValue(w, tags, MKV_ID_TAG, nullptr);
  if (!node) return QUOR_ERR_NO_MEMORY;
  w->titles->tree.currentSegment = segment;
  // A tag whose Targets cannot be built is still written, without them.
  EbmlNode* targets = MkvBuildTagTargets(tag);
  if (targets) MkvWriterInsert(w, node, targets);
  if (tag->simpleTags.empty()) return QUOR_ERR_INVALID_ARG;
  if (const QuorError r = MkvBuildSimpleTag(tag, node, &tag->simpleTags); r != QUOR_OK) return r;
  // Tags stay out of the Segment head; the title's finish writes them whole.
  tags->content = 0;
  return QUOR_OK;
}

// Stops at the first failure, leaving the tags already built in the segment. An empty set
// succeeds. Each call appends new Tag nodes, so building the same set twice writes its tags twice.
QuorError MkvBuildTags(const MkvWriterTagSet* set) {
  if (!set) return QUOR_ERR_INVALID_ARG;
  for (const MkvWriterTag* tag : set->tags) {
    if (const QuorError r = MkvBuildTag(tag); r != QUOR_OK) return r;
  }
  return QUOR_OK;
}

QuorError MkvWrite_BuildTags(MkvWriterTagSet* set) {
  return MkvBuildTags(set);
}

// The initializers are positional and must follow the field order of MkvWriteTagsExt. The name,
// string and language setters share a signature, so swapping them would still compile.
const MkvWriteTagsExt MkvWriteTagsExtTable = {
    {0, 0, 0, 0},
    MkvWrite_CreateTagSet,
    MkvWrite_AddTag,
    MkvWrite_AddSimpleTag,
    MkvWrite_AddTagTrackTarget,
    MkvWrite_AddTagChapterTarget,
    MkvWrite_AddTagEditionTarget,
    MkvWrite_AddTagAttachmentTarget,
    MkvWrite_SetSimpleTagName,
    MkvWrite_SetSimpleTagString,
    MkvWrite_SetSimpleTagLanguage,
    MkvWrite_SetSimpleTagBinary,
    MkvWrite_BuildTags,
    MkvWrite_SetSimpleTagPicture,
};
