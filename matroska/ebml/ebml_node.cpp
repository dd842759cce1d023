/*
 * Builds, searches and frees a tree of element nodes whose nesting is checked against a schema.
 * EbmlNodeCreate makes an empty container or value node, and EbmlNodeInsertEx then either links a
 * child under a container or copies a value into a value node. Children that may repeat sit one
 * level deeper, in a collection node with the same id as its instances, so the lookups first find
 * a child by id and then pick an instance. Nodes, values and lists come from the caller's pool,
 * and a tree has to be freed with the pool it was made from.
 */
#include "matroska/ebml/ebml_node.h"

#include <cstring>

#include "framework/quor_string.h"
#include "matroska/ebml/ebml_list.h"
#include "matroska/ebml/ebml_tree_write.h"

namespace {

// Maps the schema's type name to a value type. A false result leaves *type untouched and makes
// EbmlNodeCreate refuse the element.
bool ValueTypeOf(const EbmlElementDef* def, uint32_t* type) {
  const char* t = def->typeName;
  if (!t) return false;
  if (std::strcmp(t, "uint") == 0) {
    *type = EBML_VALUE_UINT;
  } else if (std::strcmp(t, "int") == 0) {
    *type = EBML_VALUE_INT;
  } else if (std::strcmp(t, "float") == 0) {
    *type = EBML_VALUE_FLOAT;
  } else if (std::strcmp(t, "string") == 0) {
    // A "string" with at least one range entry is stored without its terminator in the length, one
    // without ranges with it: "abc" has length 3 in the first case and 4 in the second.
    const QuorList* ranges = def->props ? def->props->ranges : nullptr;
    *type = (ranges && ranges->head) ? EBML_VALUE_STRING : EBML_VALUE_UTF8;
  } else if (std::strcmp(t, "utf8") == 0) {
    *type = EBML_VALUE_UTF8;
  } else if (std::strcmp(t, "binary") == 0) {
    *type = EBML_VALUE_BINARY;
  } else if (std::strcmp(t, "date") == 0) {
    *type = EBML_VALUE_DATE;
  } else {
    // "container" ends here too, which is why EbmlNodeCreate tests for it before calling.
    return false;
  }
  return true;
}

// The first node of the list with the id.
QuorListNode* FindListNode(const QuorList* list, uint64_t id) {
  // A null list counts as empty, and list nodes without a payload are skipped.
  for (QuorListNode* n = list ? list->head : nullptr; n; n = n->next) {
    const EbmlNode* c = static_cast<const EbmlNode*>(n->data);
    if (c && c->id == id) return n;
  }
  return nullptr;
}

// Uses the definition kept in the node and asks the schema only when there is none. The result is
// null when the schema does not know the id, so callers have to test it.
const EbmlElementDef* DefOf(const EbmlNode* node, EbmlSchema* schema) {
  if (node->def) return node->def;
  EbmlElementDef* def = nullptr;
  EbmlSchemaFindById(schema, &def, node->id);
  return def;
}

// Leaves the children alone; FreeTree releases them first. Only ownFixup is freed, because
// queuedFixup is not owned by the node.
void FreeNodeOnly(EbmlNode* node, QuorMemPool* pool) {
  if (node->value) {
    QuorMemFree(node->value->data, pool);
    QuorMemFree(node->value, pool);
  }
  EbmlFixupFree(node->ownFixup);
  QuorMemFree(node, pool);
}

// Works from the bottom up: the children with their list, then the node itself. Collections need
// no special case, since their instances hang in the same children field.
void FreeTree(EbmlNode* node, QuorMemPool* pool) {
  if (!node) return;
  EbmlListFree(node->children, [pool](void* d) { FreeTree(static_cast<EbmlNode*>(d), pool); });
  FreeNodeOnly(node, pool);
}

// Numbers are overwritten in the buffer made by EbmlNodeCreate. Texts and binaries are copied
// first and the old data is freed only after that, so a failed insert keeps the earlier value.
QuorError SetValue(EbmlNode* node, const void* item, QuorMemPool* pool) {
  EbmlNodeValue* v = node->value;
  if (!v) return QUOR_ERR_GENERAL;
  if (!v->data) return QUOR_ERR_NO_MEMORY;
  switch (v->type) {
    case EBML_VALUE_UINT:
    case EBML_VALUE_INT:
    case EBML_VALUE_DATE:
      // All three types take 8 bytes, so item must point to a 64-bit variable; a 32-bit one would
      // be read past its end.
      std::memcpy(v->data, item, 8);
      break;
    case EBML_VALUE_FLOAT:
      std::memcpy(v->data, item, 4);
      break;
    case EBML_VALUE_STRING:
    case EBML_VALUE_UTF8: {
      // The item is the address of a char pointer, not the text itself.
      const char* text = *static_cast<const char* const*>(item);
      if (!text) return QUOR_ERR_INVALID_ARG;
      // The scan stops at QUOR_STR_MAX, and a text that reaches this limit is refused, not cut.
      const size_t len = strnlen(text, QUOR_STR_MAX);
      if (len >= QUOR_STR_MAX) return QUOR_ERR_NO_MEMORY;
      char* copy = static_cast<char*>(QuorMemAlloc(len + 1, pool));
      if (!copy) return QUOR_ERR_NO_MEMORY;
      // Only the characters are copied. The terminator in the extra byte depends on QuorMemAlloc
      // returning zeroed memory, as do the node fields that EbmlNodeCreate does not set.
      std::memcpy(copy, text, len);
      QuorMemFree(v->data, pool);
      v->data = copy;
      v->length = static_cast<uint32_t>(v->type == EBML_VALUE_UTF8 ? len + 1 : len);
      break;
    }
    case EBML_VALUE_BINARY: {
      const EbmlBinaryItem* b = static_cast<const EbmlBinaryItem*>(item);
      if (b->length == 0 || !b->data) return QUOR_ERR_NO_MEMORY;  // an empty binary
      void* copy = QuorMemAlloc(b->length, pool);
      if (!copy) return QUOR_ERR_NO_MEMORY;
      std::memcpy(copy, b->data, b->length);
      // Freeing after the copy also lets the item point into the node's present bytes.
      QuorMemFree(v->data, pool);
      v->data = copy;
      v->length = b->length;
      break;
    }
    default:
      return QUOR_ERR_GENERAL;
  }
  // Reached only after a successful store, so a failed first insert leaves the flag unset.
  node->content = 1;
  return QUOR_OK;
}

// Wraps the child in a list node. On failure only the wrapper is destroyed and the child stays
// with the caller.
QuorError AppendNode(QuorList* list, EbmlNode* child, QuorMemPool* pool) {
  QuorListNode* ln = QuorListNodeCreate(pool);
  if (!ln) return QUOR_ERR_NO_MEMORY;
  ln->data = child;
  if (QuorListPushBack(list, ln) != QUOR_OK) {
    QuorListNodeDestroy(ln, pool);
    return QUOR_ERR_GENERAL;
  }
  return QUOR_OK;
}

// Checks the nesting in the schema, then stores the child by its cardinality: repeatable ones in a
// collection, others directly in the list. On an error the child is not linked and still belongs
// to the caller.
QuorError InsertChild(EbmlNode* node, EbmlNode* child, EbmlNode** displaced, EbmlSchema* schema,
                      EbmlSchemaIterator* iter, QuorMemPool* pool) {
  const EbmlElementDef* parentDef = DefOf(node, schema);
  const EbmlElementDef* childDef = DefOf(child, schema);
  if (!parentDef || !childDef || !parentDef->props || !childDef->props) return QUOR_ERR_GENERAL;
  uint32_t isParent = 0;
  QuorError r = EbmlElementDefIsParentOf(iter, parentDef, childDef, &isParent);
  if (r != QUOR_OK) return r;
  if (!isParent) return QUOR_ERR_INVALID_ARG;
  bool createdList = false;
  if (!node->children) {
    node->children = QuorListCreate(pool);
    if (!node->children) return QUOR_ERR_NO_MEMORY;
    createdList = true;
  }
  // Undoes the list creation above when a later step fails; a list that existed before the call is
  // kept.
  auto dropList = [&]() {
    if (createdList) {
      QuorListDestroy(node->children);
      node->children = nullptr;
    }
  };
  const char card = childDef->props->card;
  if (card == '*' || card == '+') {
    // The first instance of an id finds nothing here and gets a new collection; the second finds
    // that collection and is appended to it.
    QuorListNode* ln = FindListNode(node->children, child->id);
    EbmlNode* coll = ln ? static_cast<EbmlNode*>(ln->data) : nullptr;
    if (coll && coll->kind == EBML_NODE_COLLECTION) {
      if ((r = AppendNode(coll->children, child, pool)) != QUOR_OK) return r;
    } else {
      coll = static_cast<EbmlNode*>(QuorMemAlloc(sizeof(EbmlNode), pool));
      if (!coll) {
        dropList();
        return QUOR_ERR_NO_MEMORY;
      }
      coll->id = child->id;
      coll->kind = EBML_NODE_COLLECTION;
      coll->content = 1;
      coll->def = childDef;
      coll->children = QuorListCreate(pool);
      // The collection is linked to the parent last, so the parent never holds an empty one and a
      // failure can be undone without touching the parent's list.
      if (!coll->children || (r = AppendNode(coll->children, child, pool)) != QUOR_OK ||
          (r = AppendNode(node->children, coll, pool)) != QUOR_OK) {
        if (coll->children) {
          QuorListNode* first = coll->children->head;
          // Destroys only the wrapper around the child, not the child, which goes back to the
          // caller.
          if (first) QuorListNodeDestroy(first, pool);
          QuorListDestroy(coll->children);
        }
        QuorMemFree(coll, pool);
        dropList();
        // r is still QUOR_OK when creating the collection's list failed, hence the substitute
        // code.
        return r != QUOR_OK ? r : QUOR_ERR_NO_MEMORY;
      }
    }
  } else {
    // Must be looked up before the append, because afterwards two children carry the same id.
    QuorListNode* old = FindListNode(node->children, child->id);
    if ((r = AppendNode(node->children, child, pool)) != QUOR_OK) {
      dropList();
      return r;
    }
    // The old child leaves only after the new one is in, so a failed append changes nothing. The
    // replacement takes the last place: inserting a new A into A, B gives B, A.
    if (old) {
      QuorListNode* out = nullptr;
      QuorListRemove(node->children, old, &out);
      if (displaced) *displaced = static_cast<EbmlNode*>(old->data);
      QuorListNodeDestroy(old, pool);
    }
  }
  node->content = 1;
  return QUOR_OK;
}

// Children of a container by id, without the schema: the list node's payload.
EbmlNode* ChildById(const EbmlNode* node, uint64_t id) {
  if (!node || !node->children) return nullptr;
  QuorListNode* ln = FindListNode(node->children, id);
  return ln ? static_cast<EbmlNode*>(ln->data) : nullptr;
}

// The instance at the index when the child is a collection, else the child itself.
EbmlNode* Instance(EbmlNode* child, uint32_t index) {
  // For a child that is not a collection the index is ignored, so index 5 returns the same node as
  // index 0.
  if (!child) return nullptr;
  if (child->kind != EBML_NODE_COLLECTION) return child;
  QuorListNode* ln = nullptr;
  if (QuorListGetAt(child->children, index, &ln) != QUOR_OK || !ln) return nullptr;
  return static_cast<EbmlNode*>(ln->data);
}

// Null when there is no current segment or no Tracks; ChildById accepts that null, so callers
// chain the two without a test.
EbmlNode* TracksOf(MkvTreeTitles* titles) {
  if (!titles || !titles->currentSegment) return nullptr;
  return Instance(ChildById(titles->currentSegment, MKV_ID_TRACKS), 0);
}

// Reads the first instance if the child is a collection. False means it is absent or not an
// unsigned integer, and *out is then unchanged.
bool ChildUInt(const EbmlNode* node, uint64_t id, uint64_t* out) {
  EbmlNode* c = Instance(ChildById(node, id), 0);
  return c && EbmlNodeGetUInt(c, out) == QUOR_OK;
}

}  // namespace

// The element's type is settled before anything is allocated, so an unusable id needs no clean-up.
// The iterator is only checked for null here.
EbmlNode* EbmlNodeCreate(uint64_t id, EbmlSchema* schema, EbmlSchemaIterator* iter,
                         QuorMemPool* pool) {
  if (!schema || !iter) return nullptr;
  EbmlElementDef* def = nullptr;
  if (EbmlSchemaFindById(schema, &def, id) != QUOR_OK || !def || !def->typeName) return nullptr;
  const bool container = std::strcmp(def->typeName, "container") == 0;
  uint32_t type = 0;
  if (!container && !ValueTypeOf(def, &type)) return nullptr;
  EbmlNode* node = static_cast<EbmlNode*>(QuorMemAlloc(sizeof(EbmlNode), pool));
  if (!node) return nullptr;
  node->id = static_cast<uint32_t>(id);
  node->def = def;
  if (container) {
    node->kind = EBML_NODE_CONTAINER;
    node->children = QuorListCreate(pool);
    if (!node->children) {
      QuorMemFree(node, pool);
      return nullptr;
    }
    return node;
  }
  node->kind = EBML_NODE_VALUE;
  node->value = static_cast<EbmlNodeValue*>(QuorMemAlloc(sizeof(EbmlNodeValue), pool));
  // Texts and binaries also start with an 8-byte buffer, as a placeholder: SetValue requires data
  // to be present and frees it when the real copy arrives.
  const uint32_t bytes = type == EBML_VALUE_FLOAT ? 4 : 8;
  if (node->value) node->value->data = QuorMemAlloc(bytes, pool);
  if (!node->value || !node->value->data) {
    FreeNodeOnly(node, pool);
    return nullptr;
  }
  node->value->type = type;
  // Length 0 makes a text or binary read as empty until its first insert, whatever the size of the
  // placeholder.
  node->value->length =
      (type == EBML_VALUE_STRING || type == EBML_VALUE_UTF8 || type == EBML_VALUE_BINARY) ? 0
                                                                                          : bytes;
  return node;
}

QuorError EbmlNodeInsertEx(EbmlNode* node, const void* item, EbmlNode** displaced,
                           EbmlSchema* schema, EbmlSchemaIterator* iter, QuorMemPool* pool) {
  // Cleared before any check, so the caller can read it after every return.
  if (displaced) *displaced = nullptr;
  if (!node || !item || !schema || !iter) return QUOR_ERR_INVALID_ARG;
  if (node->kind == EBML_NODE_CONTAINER) {
    EbmlNode* child = const_cast<EbmlNode*>(static_cast<const EbmlNode*>(item));
    // A container inside itself would form a cycle, and FreeTree would never come to its end.
    if (child == node) return QUOR_ERR_INVALID_ARG;
    return InsertChild(node, child, displaced, schema, iter, pool);
  }
  if (node->kind == EBML_NODE_VALUE) return SetValue(node, item, pool);
  // Collections end here: instances are added through their parent container, which keeps them
  // under the right id.
  return QUOR_ERR_INVALID_ARG;
}

QuorError EbmlNodeInsert(EbmlNode* node, const void* item, EbmlSchema* schema,
                         EbmlSchemaIterator* iter, QuorMemPool* pool) {
  return EbmlNodeInsertEx(node, item, nullptr, schema, iter, pool);
}

// Returns the collection itself, not an instance. A child stored directly gives null even though
// it is present.
EbmlNode* EbmlNodeFind(EbmlNode* node, uint64_t id, uint32_t, EbmlSchema* schema,
                       EbmlSchemaIterator* iter, QuorMemPool*) {
  if (!node || !schema || !iter) return nullptr;
  const EbmlElementDef* parentDef = DefOf(node, schema);
  EbmlElementDef* childDef = nullptr;
  // The return code is not tested; an unknown id shows as childDef still being null.
  EbmlSchemaFindById(schema, &childDef, id);
  uint32_t isParent = 0;
  if (!parentDef || !childDef ||
      EbmlElementDefIsParentOf(iter, parentDef, childDef, &isParent) != QUOR_OK || !isParent) {
    return nullptr;
  }
  EbmlNode* c = ChildById(node, id);
  return (c && c->kind == EBML_NODE_COLLECTION) ? c : nullptr;
}

// Asks the schema whether the nesting is allowed before searching, so an id that does not belong
// under this node gives null without a look at the list.
EbmlNode* EbmlNodeFindChildEx(EbmlNode* node, uint64_t id, uint32_t index, uint32_t unlink,
                              EbmlSchema* schema, EbmlSchemaIterator* iter, QuorMemPool* pool) {
  if (!node || !schema || !iter || !node->children) return nullptr;
  const EbmlElementDef* parentDef = DefOf(node, schema);
  EbmlElementDef* childDef = nullptr;
  EbmlSchemaFindById(schema, &childDef, id);
  uint32_t isParent = 0;
  if (!parentDef || !childDef ||
      EbmlElementDefIsParentOf(iter, parentDef, childDef, &isParent) != QUOR_OK || !isParent) {
    return nullptr;
  }
  QuorListNode* ln = FindListNode(node->children, id);
  if (!ln) return nullptr;
  EbmlNode* child = static_cast<EbmlNode*>(ln->data);
  if (child->kind == EBML_NODE_COLLECTION) {
    QuorListNode* inst = nullptr;
    // An index past the last instance gives null.
    if (QuorListGetAt(child->children, index, &inst) != QUOR_OK || !inst) return nullptr;
    EbmlNode* found = static_cast<EbmlNode*>(inst->data);
    // Only the instance is taken out. The collection stays under the parent, even when this was
    // its last instance, and later inserts of the id reuse it.
    if (unlink) {
      QuorListNode* out = nullptr;
      QuorListRemove(child->children, inst, &out);
      QuorListNodeDestroy(inst, pool);
    }
    return found;
  }
  // Destroys the list node alone; the element lives on and is the caller's to free.
  if (unlink) {
    QuorListNode* out = nullptr;
    QuorListRemove(node->children, ln, &out);
    QuorListNodeDestroy(ln, pool);
  }
  return child;
}

EbmlNode* EbmlNodeFindChild(EbmlNode* node, uint64_t id, uint32_t index, EbmlSchema* schema,
                            EbmlSchemaIterator* iter, QuorMemPool* pool) {
  return EbmlNodeFindChildEx(node, id, index, 0, schema, iter, pool);
}

// Only a value node is freed singly. A container or collection takes everything below it along, so
// children that should survive have to be unlinked first.
QuorError EbmlNodeFree(EbmlNode* node, EbmlSchema*, EbmlSchemaIterator*, QuorMemPool* pool) {
  if (!node) return QUOR_OK;
  if (node->kind != EBML_NODE_VALUE) return EbmlTreeFree(node, nullptr, nullptr, pool);
  FreeNodeOnly(node, pool);
  return QUOR_OK;
}

QuorError EbmlTreeFree(EbmlNode* node, EbmlSchema*, EbmlSchemaIterator*, QuorMemPool* pool) {
  FreeTree(node, pool);
  return QUOR_OK;
}

// Signed integers and dates are refused although they are 8 bytes as well. The content flag is not
// looked at.
QuorError EbmlNodeGetUInt(const EbmlNode* node, uint64_t* out) {
  if (!node || !out || !node->value || node->value->type != EBML_VALUE_UINT) {
    return QUOR_ERR_INVALID_ARG;
  }
  std::memcpy(out, node->value->data, 8);
  return QUOR_OK;
}

QuorError EbmlNodeGetFloat(const EbmlNode* node, float* out) {
  if (!node || !out || !node->value || node->value->type != EBML_VALUE_FLOAT) {
    return QUOR_ERR_INVALID_ARG;
  }
  std::memcpy(out, node->value->data, 4);
  return QUOR_OK;
}

// Hands out a pointer into the node's own storage, which holds only until the next insert into the
// node or its release.
QuorError EbmlNodeGetBytes(const EbmlNode* node, const uint8_t** data, uint32_t* length) {
  if (!node || !data || !length || !node->value) return QUOR_ERR_INVALID_ARG;
  const EbmlNodeValue* v = node->value;
  switch (v->type) {
    case EBML_VALUE_STRING:
      *length = v->length;
      break;
    // The stored length counts the terminator, so one is taken off. A node without a text yet has
    // length 0, where the subtraction would wrap to 4294967295.
    case EBML_VALUE_UTF8:
      *length = v->length > 0 ? v->length - 1 : 0;
      break;
    case EBML_VALUE_BINARY:
      *length = v->length;
      break;
    default:
      return QUOR_ERR_INVALID_ARG;
  }
  *data = static_cast<const uint8_t*>(v->data);
  return QUOR_OK;
}

EbmlNode* MkvFindSeekByTarget(MkvTreeTitles*, EbmlNode* seekHead, uint32_t, uint64_t target) {
  if (!seekHead) return nullptr;
  EbmlNode* seeks = ChildById(seekHead, MKV_ID_SEEK);
  if (!seeks) return nullptr;
  QuorList* list = seeks->kind == EBML_NODE_COLLECTION ? seeks->children : nullptr;
  QuorListNode* first = list ? list->head : nullptr;
  // A Seek that is not in a collection is wrapped in a list node on the stack, so the loop below
  // handles both forms; its null next pointer ends the loop after one pass.
  QuorListNode single{seeks, nullptr, nullptr};
  if (!list) first = &single;
  for (QuorListNode* n = first; n; n = n->next) {
    EbmlNode* seek = static_cast<EbmlNode*>(n->data);
    EbmlNode* seekId = ChildById(seek, MKV_ID_SEEKID);
    const uint8_t* bytes = nullptr;
    uint32_t len = 0;
    if (!seekId || EbmlNodeGetBytes(seekId, &bytes, &len) != QUOR_OK) return nullptr;
    if (len > 4) continue;  // SeekIDs are at most 4 bytes long
    uint64_t id = 0;
    // Puts the bytes together with the most significant first: 15 49 A9 66 (hex) becomes
    // 0x1549A966, marker bits included, the form in which ids are compared.
    for (uint32_t i = 0; i < len; ++i) id = (id << 8) | bytes[i];
    if (id == target) return ChildById(seek, MKV_ID_SEEKPOSITION) ? seek : nullptr;
  }
  return nullptr;
}

// Walks the TrackEntry collection in insertion order. Entries without a readable TrackNumber are
// passed over.
EbmlNode* MkvFindTrackByNumber(MkvTreeTitles* titles, uint64_t number) {
  EbmlNode* entries = ChildById(TracksOf(titles), MKV_ID_TRACKENTRY);
  if (!entries || entries->kind != EBML_NODE_COLLECTION) return nullptr;
  for (QuorListNode* n = entries->children->head; n; n = n->next) {
    EbmlNode* entry = static_cast<EbmlNode*>(n->data);
    uint64_t v = 0;
    if (ChildUInt(entry, MKV_ID_TRACKNUMBER, &v) && v == number) return entry;
  }
  return nullptr;
}

EbmlNode* MkvFindTrackByType(MkvTreeTitles* titles, uint32_t n, uint64_t type) {
  EbmlNode* entries = ChildById(TracksOf(titles), MKV_ID_TRACKENTRY);
  if (!entries || entries->kind != EBML_NODE_COLLECTION) return nullptr;
  uint32_t seen = 0;
  for (QuorListNode* ln = entries->children->head; ln; ln = ln->next) {
    EbmlNode* entry = static_cast<EbmlNode*>(ln->data);
    uint64_t v = 0;
    if (ChildUInt(entry, MKV_ID_TRACKTYPE, &v) && v == type) {
      // Compared before counting, which makes n 0-based: with track types 1, 2, 2, asking for n =
      // 1 of type 2 returns the third entry.
      if (seen == n) return entry;
      ++seen;
    }
  }
  return nullptr;
}

// Searches the given segment, not the current one of titles, which is only checked for null.
QuorError MkvFindTrackIndexByType(MkvTreeTitles* titles, EbmlNode* segment, uint32_t n,
                                  uint64_t type, uint32_t* out) {
  if (!titles || !segment || !out) return QUOR_ERR_INVALID_ARG;
  EbmlNode* tracks = Instance(ChildById(segment, MKV_ID_TRACKS), 0);
  if (!tracks) return QUOR_ERR_GENERAL;
  EbmlNode* entries = ChildById(tracks, MKV_ID_TRACKENTRY);
  if (!entries || entries->kind != EBML_NODE_COLLECTION) return QUOR_OK;
  uint32_t position = 0;
  uint32_t seen = 0;
  for (QuorListNode* ln = entries->children->head; ln; ln = ln->next) {
    EbmlNode* entry = static_cast<EbmlNode*>(ln->data);
    uint64_t v = 0;
    // Skips both counters. With types 1, none, 2, 2, the second entry of type 2 (n = 1) therefore
    // gets position 2, not 3.
    if (!ChildUInt(entry, MKV_ID_TRACKTYPE, &v)) continue;
    if (v == type) {
      if (seen == n) {
        *out = position;
        return QUOR_OK;
      }
      ++seen;
    }
    ++position;
  }
  // Finding nothing also returns QUOR_OK, so a caller has to preset *out to a value it can tell
  // from a position.
  return QUOR_OK;
}
