// The tag tree: Tags, their Targets and SimpleTag trees, located but not loaded.
#include "matroska/reader/mkv_tags.h"

#include <new>

#include "framework/query_ids.h"

namespace {

// Builds the tag tree of the current title and answers queries on it. The adders work on a cursor:
// MkvTagSetAddTag makes a Tag current, MkvTagSetAddSimpleTag needs that Tag and makes its new
// SimpleTag current, and fields and targets go to whichever is current. The tree owns its records,
// while keyMap holds plain pointers into it for lookup by key. Queries use a separate selection,
// selectedTag and selectedSimpleTag, that has to be set first. The MkvTitle functions forward to
// the current title's set, which MkvTitleCreateTagSet must have made.
int FieldSlot(uint32_t id) {
  switch (id) {
    case MKV_ID_TAG_NAME:
      return 0;
    case MKV_ID_TAG_LANGUAGE:
      return 1;
    case MKV_ID_TAG_STRING:
      return 2;
    case MKV_ID_TAG_BINARY:
      return 3;
    default:
      // The callers take -1 as an element to skip and still return QUOR_OK.
      return -1;
  }
}

// A fixed mapping, not a formula: 50 gives 3 but 30 gives 7. A value between the steps, such as
// 45, gives 0 like any other unlisted one.
uint32_t TargetLevel(uint64_t value) {
  switch (value) {
    case 70:
      return 1;
    case 60:
      return 2;
    case 50:
      return 3;
    case 40:
      return 4;
    case 30:
      return 7;
    case 20:
      return 9;
    case 10:
      return 10;
    default:
      return 0;
  }
}

// The bounds check here is what lets selectedTag hold any index: a stale or wild selection turns
// into nullptr.
MkvTag* TagAt(MkvTagSet* set, uint32_t index) {
  return index < set->tags.size() ? set->tags[index].get() : nullptr;
}

MkvTagSet* SetOf(MkvDocument* d) {
  return d && d->current ? d->current->tagSet.get() : nullptr;
}

// Runs fn on the current title's set, so every wrapper below gives QUOR_ERR_INVALID_ARG without a
// document, a current title or a tag set.
template <typename Fn>
QuorError WithSet(MkvDocument* d, Fn fn) {
  MkvTagSet* set = SetOf(d);
  if (!set) return QUOR_ERR_INVALID_ARG;
  return fn(set);
}

}  // namespace

// The document pointer is only borrowed; MkvTagSetAddTarget needs it later to turn a TrackUID into
// a track number. On failure of the allocation *out is null.
QuorError MkvTagSetCreate(MkvTagSet** out, MkvDocument* d, QuorMemPool* pool) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  *out = new (std::nothrow) MkvTagSet{};
  if (!*out) return QUOR_ERR_NO_MEMORY;
  (*out)->document = d;
  (*out)->pool = pool;
  return QUOR_OK;
}

QuorError MkvTagSetDestroy(MkvTagSet* set) {
  if (!set) return QUOR_ERR_INVALID_ARG;
  // The map goes first because its pointers lead into the records freed below.
  set->keyMap.clear();
  for (std::unique_ptr<MkvTag>& tag : set->tags) {
    for (std::unique_ptr<MkvSimpleTag>& simpleTag : tag->simpleTags)
      MkvSimpleTagFree(simpleTag.get(), set->pool);
    tag->simpleTags.clear();
  }
  delete set;
  return QUOR_OK;
}

QuorError MkvSimpleTagFree(MkvSimpleTag* tag, QuorMemPool* pool) {
  if (!tag) return QUOR_ERR_INVALID_ARG;
  // The parse nests SimpleTags at most as deep as its walks, so the recursion is bounded.
  for (std::unique_ptr<MkvSimpleTag>& child : tag->children) MkvSimpleTagFree(child.get(), pool);
  // Each child has already emptied its own list, so destroying the records here does not recurse a
  // second time.
  tag->children.clear();
  tag->children.shrink_to_fit();
  tag->childCount = 0;
  return QUOR_OK;
}

QuorError MkvTagSetAddTag(MkvTagSet* set) {
  if (!set) return QUOR_ERR_INVALID_ARG;
  try {
    set->tags.push_back(std::make_unique<MkvTag>());
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
  set->currentTag = set->tags.back().get();
  // Fields that arrive before the new Tag's first SimpleTag are refused instead of landing in a
  // SimpleTag of the previous Tag.
  set->currentSimpleTag = nullptr;
  // Selects the new Tag by its index: the first gets 0 and leaves tagCount at 1. After the last
  // call the selection therefore rests on the last Tag.
  set->selectedTag = set->tagCount++;
  return QUOR_OK;
}

// A parentKey of 0 puts the SimpleTag directly under the current Tag. Any other value must be the
// key of a SimpleTag added earlier, so parents have to come before their children; an unknown one
// gives QUOR_ERR_GENERAL and adds nothing.
QuorError MkvTagSetAddSimpleTag(MkvTagSet* set, uint64_t key, uint64_t parentKey) {
  if (!set || !set->currentTag) return QUOR_ERR_INVALID_ARG;
  MkvSimpleTag* parent = nullptr;
  if (parentKey != 0) {
    parent = MkvTagSetFindUid(set, parentKey);
    if (!parent) return QUOR_ERR_GENERAL;
  }
  try {
    auto made = std::make_unique<MkvSimpleTag>();
    // Taken before the move below, which leaves made empty; the map and the cursor need the
    // address.
    MkvSimpleTag* tag = made.get();
    tag->key = key;
    if (parent) {
      parent->children.push_back(std::move(made));
      ++parent->childCount;
    } else {
      set->currentTag->simpleTags.push_back(std::move(made));
      ++set->currentTag->simpleTagCount;
    }
    set->keyMap.emplace(key, tag);  // the first SimpleTag of a key stays the one found
    set->currentSimpleTag = tag;
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
  return QUOR_OK;
}

// Stores only where the payload lies and how long it is. A repeated element overwrites its slot,
// so the last one counts.
QuorError MkvTagSetSimpleTagField(MkvTagSet* set, uint32_t id, uint64_t dataPosition,
                                  uint64_t dataSize) {
  if (!set || !set->currentSimpleTag) return QUOR_ERR_INVALID_ARG;
  const int slot = FieldSlot(id);
  if (slot < 0) return QUOR_OK;
  set->currentSimpleTag->fields[slot] = {dataPosition, dataSize, id};
  return QUOR_OK;
}

// The kind codes 5 to 8 must match those in MkvTagSetGetTarget, which filters the list by them.
// The payload's position and size are accepted but not used, since the value comes already
// decoded.
QuorError MkvTagSetAddTarget(MkvTagSet* set, uint32_t id, uint64_t, uint64_t, uint64_t value) {
  if (!set || !set->currentTag) return QUOR_ERR_INVALID_ARG;
  MkvTag* tag = set->currentTag;
  uint32_t kind = 0;
  uint32_t* count = nullptr;
  switch (id) {
    case MKV_ID_TARGET_TRACK_UID:
      kind = 5;
      count = &tag->trackUidCount;
      break;
    case MKV_ID_TARGET_EDITION_UID:
      kind = 6;
      count = &tag->editionUidCount;
      break;
    case MKV_ID_TARGET_CHAPTER_UID:
      kind = 7;
      count = &tag->chapterUidCount;
      break;
    case MKV_ID_TARGET_ATTACHMENT_UID:
      kind = 8;
      count = &tag->attachmentUidCount;
      break;
    // Sets the level of the Tag and adds nothing to its target list.
    case MKV_ID_TARGET_TYPE_VALUE:
      tag->targetLevel = TargetLevel(value);
      return QUOR_OK;
    default:
      return QUOR_OK;
  }
  ++*count;
  // A track target names the track by its number; the other kinds keep their UID's low word
  // (the track lookup would give 0 for them).
  uint32_t v = static_cast<uint32_t>(value);
  if (kind == 5) {
    // Stays 0 when the UID is 0 or no stored track of the document's current title has it; the
    // target is listed all the same. The lookup happens once, here, so the tracks must be complete
    // before their Tags for the number to be found.
    v = 0;
    MkvTitleTrackNumberByUid(set->document, value, &v);
  }
  try {
    tag->targets.push_back(MkvTagTarget{kind, v});
  } catch (const std::bad_alloc&) {
  }
  return QUOR_OK;
}

MkvSimpleTag* MkvTagSetFindUid(MkvTagSet* set, uint64_t key) {
  if (!set) return nullptr;
  auto it = set->keyMap.find(key);
  return it == set->keyMap.end() ? nullptr : it->second;
}

// Checks that the key leads back to this very record. A later SimpleTag with a repeated key fails
// with QUOR_ERR_GENERAL, because the map still points to the first one.
QuorError MkvTagSetFindValue(MkvTagSet* set, const MkvSimpleTag* tag, uint64_t* key) {
  if (!set || !key) return QUOR_ERR_INVALID_ARG;
  if (!tag || MkvTagSetFindUid(set, tag->key) != tag) return QUOR_ERR_GENERAL;
  *key = tag->key;
  return QUOR_OK;
}

// The index is not checked here; the getters that use it return QUOR_ERR_GENERAL when no such Tag
// exists.
QuorError MkvTagSetSelectTag(MkvTagSet* set, uint32_t index) {
  if (!set) return QUOR_ERR_INVALID_ARG;
  set->selectedTag = index;
  return QUOR_OK;
}

// An unknown key is accepted too and shows up only in the getters: the child getter then gives
// QUOR_ERR_GENERAL, the field getter QUOR_ERR_INVALID_ARG.
QuorError MkvTagSetSelectSimpleTag(MkvTagSet* set, uint64_t key) {
  if (!set) return QUOR_ERR_INVALID_ARG;
  set->selectedSimpleTag = key;
  return QUOR_OK;
}

QuorError MkvTagSetCount(MkvTagSet* set, uint32_t* count) {
  if (!set || !count) return QUOR_ERR_INVALID_ARG;
  *count = set->tagCount;
  return QUOR_OK;
}

// Takes the Tag by index and leaves the selection alone. The initialiser below follows the field
// order of MkvTagInfo, with the edition count last, so the two must change together.
QuorError MkvTagSetGetTagInfo(MkvTagSet* set, uint32_t index, MkvTagInfo* out) {
  if (!set || !out) return QUOR_ERR_INVALID_ARG;
  MkvTag* tag = TagAt(set, index);
  if (!tag) return QUOR_ERR_GENERAL;
  *out = {tag->simpleTagCount, tag->trackUidCount, tag->chapterUidCount, tag->attachmentUidCount,
          tag->editionUidCount};
  return QUOR_OK;
}

namespace {

QuorError FillSimpleTagInfo(MkvTagSet*, const MkvSimpleTag* tag, MkvSimpleTagInfo* out) {
  out->key = tag->key;
  out->childCount = tag->childCount;
  return QUOR_OK;
}

}  // namespace

// Lists the top level of the selected Tag. To go deeper, pass the returned key to
// MkvTagSetSelectSimpleTag and walk with MkvTagSetGetSimpleTagChild.
QuorError MkvTagSetGetTagSimpleTag(MkvTagSet* set, uint32_t index, MkvSimpleTagInfo* out) {
  if (!set || !out) return QUOR_ERR_INVALID_ARG;
  MkvTag* tag = TagAt(set, set->selectedTag);
  if (!tag || index >= tag->simpleTags.size()) return QUOR_ERR_GENERAL;
  return FillSimpleTagInfo(set, tag->simpleTags[index].get(), out);
}

QuorError MkvTagSetGetSimpleTagInfo(MkvTagSet* set, uint64_t key, MkvSimpleTagInfo* out) {
  if (!set || !out) return QUOR_ERR_INVALID_ARG;
  MkvSimpleTag* tag = MkvTagSetFindUid(set, key);
  if (!tag) return QUOR_ERR_INVALID_ARG;
  out->key = key;
  out->childCount = tag->childCount;
  return QUOR_OK;
}

QuorError MkvTagSetGetSimpleTagChild(MkvTagSet* set, uint32_t index, MkvSimpleTagInfo* out) {
  if (!set || !out) return QUOR_ERR_INVALID_ARG;
  MkvSimpleTag* tag = MkvTagSetFindUid(set, set->selectedSimpleTag);
  if (!tag || index >= tag->children.size()) return QUOR_ERR_GENERAL;
  return FillSimpleTagInfo(set, tag->children[index].get(), out);
}

QuorError MkvTagSetGetSimpleTagField(MkvTagSet* set, uint32_t id, uint64_t* position,
                                     uint64_t* size) {
  if (!set || !position || !size) return QUOR_ERR_INVALID_ARG;
  const int slot = FieldSlot(id);
  // An id without a slot succeeds but leaves position and size untouched, so the caller has to
  // preset them.
  if (slot < 0) return QUOR_OK;
  MkvSimpleTag* tag = MkvTagSetFindUid(set, set->selectedSimpleTag);
  if (!tag) return QUOR_ERR_INVALID_ARG;
  *position = tag->fields[slot].dataPosition;
  *size = tag->fields[slot].dataSize;
  return QUOR_OK;
}

QuorError MkvTagSetGetTarget(MkvTagSet* set, uint32_t qid, uint32_t index, uint32_t* value) {
  if (!set || !value) return QUOR_ERR_INVALID_ARG;
  uint32_t kind = 0;
  switch (qid) {
    case VEK_QID_TAGS_GET_TAG_TARGET_TRACK:
      kind = 5;
      break;
    case VEK_QID_TAGS_GET_TAG_TARGET_EDITION:
      kind = 6;
      break;
    case VEK_QID_TAGS_GET_TAG_TARGET_CHAPTER:
      kind = 7;
      break;
    case VEK_QID_TAGS_GET_TAG_TARGET_ATTACHMENT:
      kind = 8;
      break;
    // Kind stays 0, which no stored target has, so an unknown query ends in QUOR_ERR_GENERAL.
    default:
      break;
  }
  MkvTag* tag = TagAt(set, set->selectedTag);
  if (!tag) return QUOR_ERR_GENERAL;
  uint32_t n = 0;
  for (const MkvTagTarget& t : tag->targets) {
    if (t.kind != kind) continue;
    // The index counts within one kind. With targets of kinds 5, 7, 5, index 1 of kind 5 is the
    // third entry.
    if (n++ == index) {
      *value = t.value;
      return QUOR_OK;
    }
  }
  return QUOR_ERR_GENERAL;
}

// ---- title level ----------------------------------------------------------------------------

QuorError MkvTitleCreateTagSet(MkvDocument* d) {
  if (!d || !d->current) return QUOR_ERR_INVALID_ARG;
  // A second call keeps the set with the Tags gathered so far.
  if (d->current->tagSet) return QUOR_OK;
  MkvTagSet* set = nullptr;
  if (QuorError rc = MkvTagSetCreate(&set, d, d->pool)) return rc;
  d->current->tagSet.reset(set);
  return QUOR_OK;
}

QuorError MkvTitleAddTag(MkvDocument* d) {
  return WithSet(d, [](MkvTagSet* s) { return MkvTagSetAddTag(s); });
}
QuorError MkvTitleAddSimpleTag(MkvDocument* d, uint64_t key, uint64_t parentKey) {
  return WithSet(d, [&](MkvTagSet* s) { return MkvTagSetAddSimpleTag(s, key, parentKey); });
}
QuorError MkvTitleSetSimpleTagField(MkvDocument* d, uint32_t id, uint64_t dataPosition,
                                    uint64_t dataSize) {
  return WithSet(
      d, [&](MkvTagSet* s) { return MkvTagSetSimpleTagField(s, id, dataPosition, dataSize); });
}
QuorError MkvTitleAddTagTarget(MkvDocument* d, uint32_t id, uint64_t dataPosition,
                               uint64_t dataSize, uint64_t value) {
  return WithSet(
      d, [&](MkvTagSet* s) { return MkvTagSetAddTarget(s, id, dataPosition, dataSize, value); });
}
// The text is not kept; the level comes from the numeric value in MkvTagSetAddTarget. The result
// only tells whether a tag set exists.
QuorError MkvTitleSetTagTargetType(MkvDocument* d, const char*) {
  return WithSet(d, [](MkvTagSet*) { return QUOR_OK; });
}
QuorError MkvTitleSelectTag(MkvDocument* d, uint32_t index) {
  return WithSet(d, [&](MkvTagSet* s) { return MkvTagSetSelectTag(s, index); });
}
QuorError MkvTitleSelectSimpleTag(MkvDocument* d, uint64_t key) {
  return WithSet(d, [&](MkvTagSet* s) { return MkvTagSetSelectSimpleTag(s, key); });
}
QuorError MkvTitleTagCount(MkvDocument* d, uint32_t* count) {
  return WithSet(d, [&](MkvTagSet* s) { return MkvTagSetCount(s, count); });
}
QuorError MkvTitleGetTagInfo(MkvDocument* d, uint32_t index, MkvTagInfo* out) {
  return WithSet(d, [&](MkvTagSet* s) { return MkvTagSetGetTagInfo(s, index, out); });
}
QuorError MkvTitleGetTagSimpleTag(MkvDocument* d, uint32_t index, MkvSimpleTagInfo* out) {
  return WithSet(d, [&](MkvTagSet* s) { return MkvTagSetGetTagSimpleTag(s, index, out); });
}
QuorError MkvTitleGetSimpleTagInfo(MkvDocument* d, uint64_t key, MkvSimpleTagInfo* out) {
  return WithSet(d, [&](MkvTagSet* s) { return MkvTagSetGetSimpleTagInfo(s, key, out); });
}
QuorError MkvTitleGetSimpleTagChild(MkvDocument* d, uint32_t index, MkvSimpleTagInfo* out) {
  return WithSet(d, [&](MkvTagSet* s) { return MkvTagSetGetSimpleTagChild(s, index, out); });
}
QuorError MkvTitleGetSimpleTagField(MkvDocument* d, uint32_t id, uint64_t* position,
                                    uint64_t* size) {
  return WithSet(d,
                 [&](MkvTagSet* s) { return MkvTagSetGetSimpleTagField(s, id, position, size); });
}
QuorError MkvTitleGetTagTarget(MkvDocument* d, uint32_t qid, uint32_t index, uint32_t* value) {
  return WithSet(d, [&](MkvTagSet* s) { return MkvTagSetGetTarget(s, qid, index, value); });
}
