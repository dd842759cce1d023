/*
 * Builds the schema model in memory, answers lookups on it and walks it level by level.
 * Constructors take records from a pool and fill in their operation fields, so callers reach the
 * static functions here through the record. A schema owns its type and element definitions; adding
 * an element also feeds the id index that EbmlSchemaFindById reads. The iterator keeps two
 * temporary lists for the current depth and three parallel stacks that remember the way back up.
 * It needs EbmlSchemaIteratorSetSchema before EbmlSchemaIteratorFirst, and First must set a cursor
 * before Next or Descend can work.
 */
#include "matroska/ebml/ebml_schema.h"

#include <cstring>
#include <new>
#include <unordered_map>

#include "framework/quor_string.h"
#include "matroska/ebml/ebml_list.h"

// Fast lookup by id beside the element list; holds the earliest definition of each id.
struct EbmlSchemaIndex {
  // The pointers are references; the schema's elements list owns the definitions, so deleting the
  // index frees none of them.
  std::unordered_map<uint64_t, EbmlElementDef*> byId;
};

namespace {

// Appends data to a list, creating the list on first use. 0, -10 for memory, -1 for the list.
QuorError ListAppend(QuorList** list, void* data, QuorMemPool* pool) {
  // Remembers whether this call made the list, so that a failed node allocation can take it away
  // again and leave the caller's pointer null as before.
  bool created = false;
  if (!*list) {
    *list = QuorListCreate(pool);
    if (!*list) return QUOR_ERR_NO_MEMORY;
    created = true;
  }
  QuorListNode* node = QuorListNodeCreate(pool);
  if (!node) {
    if (created) {
      QuorListDestroy(*list);
      *list = nullptr;
    }
    return QUOR_ERR_NO_MEMORY;
  }
  node->data = data;
  // On failure only the node is freed. The data stays with the caller, which is why
  // PropsAddParent, PropsAddRangeValues and PropsAddSize release their record when this returns an
  // error.
  if (QuorListPushBack(*list, node) != QUOR_OK) {
    QuorListNodeDestroy(node, pool);
    return QUOR_ERR_GENERAL;
  }
  return QUOR_OK;
}

// Walks the nodes, so the cost grows with the list; a null list counts as 0. IterBuildLists uses
// it to turn the definition stack into a depth.
uint32_t ListCount(const QuorList* list) {
  uint32_t n = 0;
  for (const QuorListNode* node = list ? list->head : nullptr; node; node = node->next) ++n;
  return n;
}

// Reads digits from the left, shifting the value by four bits for each: "1f" gives 1, then 1 * 16
// + 15 = 31. An empty text or a character that is not a hex digit returns false and leaves *out
// untouched.
bool ParseHex(const char* text, uint64_t* out) {
  uint64_t v = 0;
  size_t n = 0;
  for (const char* p = text; *p; ++p, ++n) {
    int d;
    if (*p >= '0' && *p <= '9') {
      d = *p - '0';
    } else if (*p >= 'a' && *p <= 'f') {
      d = *p - 'a' + 10;
    } else if (*p >= 'A' && *p <= 'F') {
      d = *p - 'A' + 10;
    } else {
      return false;
    }
    // Sixteen digits fill the 64 bits; a seventeenth would shift the top digit out. Leading zeros
    // count as digits too.
    if (n >= 16) return false;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  *out = v;
  return n > 0;
}

// ---- EbmlRange, EbmlDefaultValue -----------------------------------------------------------

QuorError RangeDestroy(EbmlRange* self) {
  if (!self) return QUOR_ERR_INVALID_ARG;
  QuorMemFree(self, self->pool);
  return QUOR_OK;
}

QuorError DefaultDestroy(EbmlDefaultValue* self) {
  if (!self) return QUOR_ERR_INVALID_ARG;
  QuorMemFree(self, self->pool);
  return QUOR_OK;
}

// ---- EbmlElementProps ----------------------------------------------------------------------

QuorError PropsDestroy(EbmlElementProps* self) {
  // Frees what the record owns before the record itself: parent names, level, default, ranges and
  // sizes. The pool is copied first because the lambda for the parent names needs it.
  if (!self) return QUOR_ERR_INVALID_ARG;
  QuorMemPool* pool = self->pool;
  EbmlListFree(self->parents, [pool](void* d) { QuorMemFree(d, pool); });
  if (self->level) self->level->destroy(self->level);
  if (self->def) self->def->destroy(self->def);
  auto freeRange = [](void* d) {
    EbmlRange* r = static_cast<EbmlRange*>(d);
    if (r) r->destroy(r);
  };
  EbmlListFree(self->ranges, freeRange);
  EbmlListFree(self->sizes, freeRange);
  // Children are references to definitions owned by the schema's elements list, so just the nodes
  // go. Destroying the definitions here would free them a second time in SchemaDestroy, which may
  // already have destroyed some of them.
  EbmlListFreeNodes(self->children);
  QuorMemFree(self, pool);
  return QUOR_OK;
}

// Stores a copy of the name, so the caller's text may go away afterwards. HasParent compares
// against these copies.
QuorError PropsAddParent(EbmlElementProps* self, const char* name) {
  if (!self || !name) return QUOR_ERR_INVALID_ARG;
  char* copy = QuorStrDup(name, self->pool);
  if (!copy) return QUOR_ERR_NO_MEMORY;
  QuorError r = ListAppend(&self->parents, copy, self->pool);
  if (r != QUOR_OK) QuorMemFree(copy, self->pool);
  return r;
}

QuorError PropsSetLevel(EbmlElementProps* self, int64_t low, int64_t high) {
  // The level can be set once; a second call is refused with QUOR_ERR_INVALID_ARG and the first
  // bounds stay.
  if (!self || self->level) return QUOR_ERR_INVALID_ARG;
  self->level = EbmlRangeCreate(self->pool, EBML_RANGE_INT_BETWEEN, low, high);
  if (!self->level) return QUOR_ERR_NO_MEMORY;
  self->level->boundTag = EBML_BOUND_TAG;
  return QUOR_OK;
}

QuorError PropsSetCard(EbmlElementProps* self, char card) {
  if (!self) return QUOR_ERR_INVALID_ARG;
  // A character outside these four is refused and the previous value stays, which is '?' in a new
  // record.
  if (card != '?' && card != '*' && card != '+' && card != '1') return QUOR_ERR_INVALID_ARG;
  self->card = card;
  return QUOR_OK;
}

QuorError PropsSetOrdered(EbmlElementProps* self, uint32_t ordered) {
  if (!self) return QUOR_ERR_INVALID_ARG;
  self->ordered = ordered;
  return QUOR_OK;
}

QuorError PropsSetDefault(EbmlElementProps* self, uint32_t kind, uint64_t value) {
  if (!self) return QUOR_ERR_INVALID_ARG;
  // The new value is made before the old one is destroyed, so running out of memory leaves the
  // earlier default in place. Unlike the level, a default may be replaced.
  EbmlDefaultValue* def = EbmlDefaultValueCreate(self->pool, kind, value);
  if (!def) return QUOR_ERR_NO_MEMORY;
  if (self->def) self->def->destroy(self->def);
  self->def = def;
  return QUOR_OK;
}

// On success the props own the range and destroy it with themselves. On failure it still belongs
// to the caller.
QuorError PropsAddRange(EbmlElementProps* self, EbmlRange* range) {
  if (!self || !range) return QUOR_ERR_INVALID_ARG;
  return ListAppend(&self->ranges, range, self->pool);
}

// Sets the kind and the two bounds but not the operators. A range that needs lowerOp or upperOp
// has to be filled in by the caller and handed over through AddRange.
QuorError PropsAddRangeValues(EbmlElementProps* self, uint32_t kind, int64_t low, int64_t high) {
  if (!self) return QUOR_ERR_INVALID_ARG;
  EbmlRange* range = EbmlRangeCreate(self->pool, kind, low, high);
  if (!range) return QUOR_ERR_NO_MEMORY;
  QuorError r = PropsAddRange(self, range);
  if (r != QUOR_OK) range->destroy(range);
  return r;
}

// Sizes are kept apart from value ranges in their own list, with the same tag that PropsSetLevel
// puts on level bounds.
QuorError PropsAddSize(EbmlElementProps* self, int64_t low, int64_t high) {
  if (!self) return QUOR_ERR_INVALID_ARG;
  EbmlRange* range = EbmlRangeCreate(self->pool, EBML_RANGE_INT_BETWEEN, low, high);
  if (!range) return QUOR_ERR_NO_MEMORY;
  range->boundTag = EBML_BOUND_TAG;
  QuorError r = ListAppend(&self->sizes, range, self->pool);
  if (r != QUOR_OK) range->destroy(range);
  return r;
}

QuorError PropsSetFlag(EbmlElementProps* self, uint32_t flag) {
  if (!self) return QUOR_ERR_INVALID_ARG;
  self->childrenFlag = flag;
  return QUOR_OK;
}

// The child is stored as a reference and must outlive its use through this list.
QuorError PropsAddChild(EbmlElementProps* self, EbmlElementDef* child) {
  if (!self || !child) return QUOR_ERR_INVALID_ARG;
  QuorError r = ListAppend(&self->children, child, self->pool);
  if (r != QUOR_OK) return r;
  // The count starts at -1, so the first child takes it straight to 1 and not to 0; the next one
  // makes it 2.
  self->childCount = self->childCount < 0 ? 1 : self->childCount + 1;
  return QUOR_OK;
}

// ---- EbmlTypeDef, EbmlElementDef -----------------------------------------------------------

QuorError TypeDefDestroy(EbmlTypeDef* self) {
  // Also runs on a half-built record when EbmlTypeDefCreate fails, so name, baseName and props may
  // be null here.
  if (!self) return QUOR_ERR_INVALID_ARG;
  QuorMemFree(self->name, self->pool);
  QuorMemFree(self->baseName, self->pool);
  if (self->props) self->props->destroy(self->props);
  QuorMemFree(self, self->pool);
  return QUOR_OK;
}

QuorError ElementDefDestroy(EbmlElementDef* self) {
  if (!self) return QUOR_ERR_INVALID_ARG;
  // The strings live in the record's own block (see EbmlElementDefCreate); one put there
  // from elsewhere is freed on its own.
  const char* const own = reinterpret_cast<const char*>(self + 1);
  for (char* text : {self->name, self->typeName, self->idText}) {
    // A text inside the textBytes bytes after the record goes away with the record's block;
    // passing it to QuorMemFree would free an address that was not allocated by itself.
    if (text && (text < own || text >= own + self->textBytes)) QuorMemFree(text, self->pool);
  }
  if (self->props) self->props->destroy(self->props);
  QuorMemFree(self, self->pool);
  return QUOR_OK;
}

// ---- EbmlSchema ----------------------------------------------------------------------------

QuorError SchemaDestroy(EbmlSchema* self) {
  if (!self) return QUOR_ERR_INVALID_ARG;
  // Destroys the definitions through their own destroy fields, so a type or element added to the
  // schema belongs to it from then on.
  EbmlListFree(self->types, [](void* d) {
    EbmlTypeDef* t = static_cast<EbmlTypeDef*>(d);
    if (t) t->destroy(t);
  });
  EbmlListFree(self->elements, [](void* d) {
    EbmlElementDef* e = static_cast<EbmlElementDef*>(d);
    if (e) e->destroy(e);
  });
  // The index comes from new and not from the pool, hence delete. It is null when no element was
  // added, which delete accepts.
  delete self->index;
  QuorMemFree(self, self->pool);
  return QUOR_OK;
}

// Names are not checked for duplicates; SchemaFindTypeDef returns the earliest one added.
QuorError SchemaAddTypeDef(EbmlSchema* self, EbmlTypeDef* type) {
  if (!self || !type) return QUOR_ERR_INVALID_ARG;
  return ListAppend(&self->types, type, self->pool);
}

QuorError SchemaAddElementDef(EbmlSchema* self, EbmlElementDef* element) {
  if (!self || !element) return QUOR_ERR_INVALID_ARG;
  // new and the map report a lack of memory by throwing, while callers expect result codes, so the
  // exception is turned into QUOR_ERR_NO_MEMORY here.
  try {
    if (!self->index) self->index = new EbmlSchemaIndex;
    // The list takes repeated ids as well, so it can hold more definitions than the index has
    // entries.
    QuorError r = ListAppend(&self->elements, element, self->pool);
    if (r != QUOR_OK) return r;
    self->index->byId.emplace(element->id, element);  // keeps the earliest definition
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
  return QUOR_OK;
}

// Scans in definition order with an exact, case-sensitive comparison. An unknown name gives
// QUOR_ERR_INVALID_ARG, the same code as a missing argument, and a null *out.
QuorError SchemaFindTypeDef(EbmlSchema* self, const char* name, EbmlTypeDef** out) {
  if (!self || !name || !out) return QUOR_ERR_INVALID_ARG;
  *out = nullptr;
  for (QuorListNode* n = self->types ? self->types->head : nullptr; n; n = n->next) {
    EbmlTypeDef* t = static_cast<EbmlTypeDef*>(n->data);
    if (t && t->name && std::strcmp(t->name, name) == 0) {
      *out = t;
      return QUOR_OK;
    }
  }
  return QUOR_ERR_INVALID_ARG;
}

struct BuiltinType {
  const char* name;
  uint32_t type;
};
// The names at which SchemaResolveType stops. They are tested before the defined types, so a
// defined type with one of these names does not change what the name resolves to.
constexpr BuiltinType kBuiltinTypes[] = {
    {"int", EBML_TYPE_INT},
    {"uint", EBML_TYPE_UINT},
    {"float", EBML_TYPE_FLOAT},
    {"string", EBML_TYPE_STRING},
    {"date", EBML_TYPE_DATE},
    {"binary", EBML_TYPE_BINARY},
    {"container", EBML_TYPE_CONTAINER},
};

QuorError SchemaResolveType(EbmlSchema* self, const char* typeName, uint32_t* type) {
  if (!self || !typeName || !type) return QUOR_ERR_INVALID_ARG;
  // A chain of defined types is followed at most once around all of them, so that a cycle
  // (a := b, b := a) ends with -2 instead of looping.
  const uint32_t limit = ListCount(self->types) + 1;
  const char* name = typeName;
  // With bool defined as uint, step 0 finds no built-in bool and moves on to its base, and step 1
  // matches uint and returns EBML_TYPE_UINT. A chain through n defined types needs n + 1 steps,
  // which the limit allows. For the cycle of two types the limit is 3, so the loop gives up after
  // four steps.
  for (uint32_t step = 0; step <= limit; ++step) {
    for (const BuiltinType& b : kBuiltinTypes) {
      if (std::strcmp(b.name, name) == 0) {
        *type = b.type;
        return QUOR_OK;
      }
    }
    EbmlTypeDef* def = nullptr;
    // A name that is neither built in nor defined ends the chain with an error, and *type is left
    // unwritten.
    if (SchemaFindTypeDef(self, name, &def) != QUOR_OK || !def->baseName) {
      return QUOR_ERR_INVALID_ARG;
    }
    name = def->baseName;
  }
  return QUOR_ERR_INVALID_ARG;
}

// ---- EbmlSchemaIterator --------------------------------------------------------------------

bool HasParent(const EbmlElementDef* def, const char* name) {
  // Props or a parents list may be absent; such a definition has no parent and the answer is
  // false.
  const QuorList* parents = def->props ? def->props->parents : nullptr;
  for (const QuorListNode* n = parents ? parents->head : nullptr; n; n = n->next) {
    if (n->data && std::strcmp(static_cast<const char*>(n->data), name) == 0) return true;
  }
  return false;
}

// Collects, in definition order, the elements that name the given parent. The result is a new list
// the caller must release by its nodes alone, since the definitions stay with the schema. Without
// a match it is an empty list and not null.
QuorError IterChildrenOf(EbmlSchemaIterator* self, const char* name, QuorList** out) {
  if (!self || !name || !out || !self->schema) return QUOR_ERR_INVALID_ARG;
  QuorList* list = QuorListCreate(self->pool);
  if (!list) return QUOR_ERR_NO_MEMORY;
  const QuorList* elements = self->schema->elements;
  for (QuorListNode* n = elements ? elements->head : nullptr; n; n = n->next) {
    EbmlElementDef* def = static_cast<EbmlElementDef*>(n->data);
    if (def && HasParent(def, name)) {
      QuorError r = ListAppend(&list, def, self->pool);
      if (r != QUOR_OK) {
        // Drops the partly filled list, so *out is written on success only.
        EbmlListFreeNodes(list);
        return r;
      }
    }
  }
  *out = list;
  return QUOR_OK;
}

// Collects the elements that are placed by depth and not by parent. The caller owns the resulting
// list but not the definitions in it.
QuorError IterElementsAtLevel(EbmlSchemaIterator* self, uint32_t depth, QuorList** out) {
  if (!self || !out || !self->schema) return QUOR_ERR_INVALID_ARG;
  QuorList* list = QuorListCreate(self->pool);
  if (!list) return QUOR_ERR_NO_MEMORY;
  const QuorList* elements = self->schema->elements;
  for (QuorListNode* n = elements ? elements->head : nullptr; n; n = n->next) {
    EbmlElementDef* def = static_cast<EbmlElementDef*>(n->data);
    if (!def || !def->props) continue;
    const QuorList* parents = def->props->parents;
    // An element with a named parent is found through IterChildrenOf instead; taking it here too
    // would make it appear at depths where its parent is not open.
    if (parents && parents->head) continue;
    const EbmlRange* level = def->props->level;
    if (level) {
      const uint32_t lo = static_cast<uint32_t>(level->low);
      const uint32_t hi = static_cast<uint32_t>(level->high);
      // Both bounds are included, and a high bound of 0xFFFFFFFF means no upper limit. Bounds 1
      // and 0xFFFFFFFF skip depth 0 and accept 1, 2 and deeper; bounds 0 and 0 accept depth 0
      // alone. An element without a level record fits at every depth.
      if (depth < lo || (hi != 0xFFFFFFFFu && depth > hi)) continue;
    }
    QuorError r = ListAppend(&list, def, self->pool);
    if (r != QUOR_OK) {
      EbmlListFreeNodes(list);
      return r;
    }
  }
  *out = list;
  return QUOR_OK;
}

// Drops the two lists and the cursor, which points into one of them and would dangle otherwise.
// The three stacks are kept, because Descend and Ascend call this in the middle of a move.
QuorError IterReset(EbmlSchemaIterator* self) {
  if (!self) return QUOR_ERR_INVALID_ARG;
  EbmlListFreeNodes(self->levelList);
  EbmlListFreeNodes(self->childrenList);
  self->levelList = nullptr;
  self->childrenList = nullptr;
  self->cursor = nullptr;
  return QUOR_OK;
}

QuorError IterDestroy(EbmlSchemaIterator* self) {
  if (!self) return QUOR_ERR_INVALID_ARG;
  IterReset(self);
  // The stacks hold definition references and plain numbers in their data words, so nothing but
  // the nodes may be freed.
  EbmlListFreeNodes(self->defStack);
  EbmlListFreeNodes(self->flagStack);
  EbmlListFreeNodes(self->indexStack);
  QuorMemFree(self, self->pool);
  return QUOR_OK;
}

// Pushes at the head, which makes the list's head the top of the stack. The list is created on the
// first push and kept for later ones.
QuorError StackPush(QuorList** stack, void* data, QuorMemPool* pool) {
  if (!*stack) {
    *stack = QuorListCreate(pool);
    if (!*stack) return QUOR_ERR_NO_MEMORY;
  }
  QuorListNode* node = QuorListNodeCreate(pool);
  if (!node) return QUOR_ERR_NO_MEMORY;
  node->data = data;
  return QuorListPushFront(*stack, node);
}

// Null is returned for an empty stack but also for a stored 0, such as flag 0 or index 0. A caller
// that must tell them apart checks the head first, as EbmlSchemaIteratorAscend does.
void* StackPop(QuorList* stack, QuorMemPool* pool) {
  QuorListNode* node = nullptr;
  if (!stack || QuorListPopFront(stack, &node) != QUOR_OK || !node) return nullptr;
  void* data = node->data;
  QuorListNodeDestroy(node, pool);
  return data;
}

// Builds the level list of the stack's depth and, when a definition is on the stack, the
// children list of the top one.
QuorError IterBuildLists(EbmlSchemaIterator* self) {
  // Both lists must be null on entry, so IterReset comes first; otherwise the old lists would be
  // overwritten and lost. The depth is the number of open containers, so two pushed definitions
  // give the level list for depth 2 and the children of the one pushed last.
  const uint32_t depth = ListCount(self->defStack);
  QuorError r = IterElementsAtLevel(self, depth, &self->levelList);
  if (r != QUOR_OK) return r;
  if (depth > 0) {
    const EbmlElementDef* top = static_cast<const EbmlElementDef*>(self->defStack->head->data);
    r = IterChildrenOf(self, top->name ? top->name : "", &self->childrenList);
    if (r != QUOR_OK) return r;
  }
  return QUOR_OK;
}

}  // namespace

// ---- Constructors --------------------------------------------------------------------------

EbmlRange* EbmlRangeCreate(QuorMemPool* pool, uint32_t kind, int64_t low, int64_t high) {
  EbmlRange* r = static_cast<EbmlRange*>(QuorMemAlloc(sizeof(EbmlRange), pool));
  if (!r) return nullptr;
  r->destroy = RangeDestroy;
  r->pool = pool;
  r->kind = kind;
  r->low = low;
  r->high = high;
  return r;
}

EbmlDefaultValue* EbmlDefaultValueCreate(QuorMemPool* pool, uint32_t kind, uint64_t value) {
  EbmlDefaultValue* d = static_cast<EbmlDefaultValue*>(QuorMemAlloc(sizeof(*d), pool));
  if (!d) return nullptr;
  d->destroy = DefaultDestroy;
  d->pool = pool;
  d->kind = kind;
  d->value = value;
  return d;
}

// Sets the operations and the two fields whose starting value is not zero. The lists, level and
// default are tested for null elsewhere, so they must start out as null from the allocation.
EbmlElementProps* EbmlElementPropsCreate(QuorMemPool* pool) {
  EbmlElementProps* p = static_cast<EbmlElementProps*>(QuorMemAlloc(sizeof(*p), pool));
  if (!p) return nullptr;
  p->destroy = PropsDestroy;
  p->pool = pool;
  p->AddParent = PropsAddParent;
  p->SetLevel = PropsSetLevel;
  p->SetCard = PropsSetCard;
  p->SetOrdered = PropsSetOrdered;
  p->SetDefault = PropsSetDefault;
  p->AddRangeValues = PropsAddRangeValues;
  p->AddRange = PropsAddRange;
  p->AddSize = PropsAddSize;
  p->SetFlag = PropsSetFlag;
  p->AddChild = PropsAddChild;
  p->card = '?';
  p->childCount = -1;
  return p;
}

EbmlTypeDef* EbmlTypeDefCreate(QuorMemPool* pool, const char* name, const char* baseName) {
  EbmlTypeDef* t = static_cast<EbmlTypeDef*>(QuorMemAlloc(sizeof(*t), pool));
  if (!t) return nullptr;
  t->destroy = TypeDefDestroy;
  t->pool = pool;
  t->name = QuorStrDup(name, pool);
  t->baseName = QuorStrDup(baseName, pool);
  t->props = EbmlElementPropsCreate(pool);
  // The three allocations are checked together; destroy and pool are already set, so the destroy
  // function can release whichever of them succeeded.
  if (!t->name || !t->baseName || !t->props) {
    TypeDefDestroy(t);
    return nullptr;
  }
  return t;
}

EbmlElementDef* EbmlElementDefCreate(QuorMemPool* pool, const char* name, const char* idText,
                                     const char* typeName) {
  if (!name || !idText || !typeName) return nullptr;
  // One block holds the record and its three strings: a schema has hundreds of elements, and
  // their records are made at every start.
  const size_t lengths[3] = {std::strlen(name) + 1, std::strlen(typeName) + 1,
                             std::strlen(idText) + 1};
  const size_t text = lengths[0] + lengths[1] + lengths[2];
  // The strings follow the record in the order name, type name, id text, each with its terminating
  // zero. For "void", "binary" and "ec" the lengths are 5, 7 and 3, so 15 bytes are added and the
  // strings start at offsets 0, 5 and 12.
  EbmlElementDef* e = static_cast<EbmlElementDef*>(QuorMemAlloc(sizeof(*e) + text, pool));
  if (!e) return nullptr;
  e->destroy = ElementDefDestroy;
  e->pool = pool;
  // Must be set before ElementDefDestroy can run, since that function uses it to tell the strings
  // in this block from separately allocated ones.
  e->textBytes = text;
  char* p = reinterpret_cast<char*>(e + 1);
  e->name = static_cast<char*>(std::memcpy(p, name, lengths[0]));
  e->typeName = static_cast<char*>(std::memcpy(p + lengths[0], typeName, lengths[1]));
  e->idText = static_cast<char*>(std::memcpy(p + lengths[0] + lengths[1], idText, lengths[2]));
  e->props = EbmlElementPropsCreate(pool);
  if (!e->props) {
    ElementDefDestroy(e);
    return nullptr;
  }
  uint64_t id = 0;
  // An id text that ParseHex rejects does not fail the call; the definition is returned without an
  // id being assigned. "ec" gives 14 * 16 + 12 = 236.
  if (idText && ParseHex(idText, &id)) e->id = id;
  return e;
}

// ---- Schema --------------------------------------------------------------------------------

QuorError EbmlSchemaCreate(EbmlSchema** out, QuorMemPool* pool) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  *out = nullptr;
  EbmlSchema* s = static_cast<EbmlSchema*>(QuorMemAlloc(sizeof(*s), pool));
  if (!s) return QUOR_ERR_NO_MEMORY;
  s->destroy = SchemaDestroy;
  s->pool = pool;
  s->AddTypeDef = SchemaAddTypeDef;
  s->AddElementDef = SchemaAddElementDef;
  s->ResolveType = SchemaResolveType;
  s->FindTypeDef = SchemaFindTypeDef;
  // Both lists exist from the start, so a schema without definitions is empty rather than lacking
  // its lists. The index is left to the first AddElementDef.
  s->types = QuorListCreate(pool);
  s->elements = QuorListCreate(pool);
  if (!s->types || !s->elements) {
    SchemaDestroy(s);
    return QUOR_ERR_NO_MEMORY;
  }
  *out = s;
  return QUOR_OK;
}

QuorError EbmlSchemaDestroy(EbmlSchema* schema) {
  if (!schema) return QUOR_ERR_INVALID_ARG;
  return schema->destroy(schema);
}

// An unknown id is not an error: callers must test *out for null as well as the result.
QuorError EbmlSchemaFindById(const EbmlSchema* schema, EbmlElementDef** out, uint64_t id) {
  if (!schema || !out) return QUOR_ERR_INVALID_ARG;
  *out = nullptr;
  if (!schema->elements) return QUOR_ERR_GENERAL;
  if (schema->index) {
    auto it = schema->index->byId.find(id);
    if (it != schema->index->byId.end()) *out = it->second;
    return QUOR_OK;
  }
  // Reached while no index exists. It stops at the first match, so it gives the same earliest
  // definition that the index would.
  for (QuorListNode* n = schema->elements->head; n; n = n->next) {
    EbmlElementDef* def = static_cast<EbmlElementDef*>(n->data);
    if (def && def->id == id) {
      *out = def;
      break;
    }
  }
  return QUOR_OK;
}

// Counts list entries by walking them, so definitions that repeat an id are included.
uint32_t EbmlSchemaElementCount(const EbmlSchema* schema) {
  return schema ? ListCount(schema->elements) : 0;
}

uint32_t EbmlSchemaTypeCount(const EbmlSchema* schema) {
  return schema ? ListCount(schema->types) : 0;
}

// ---- Definition accessors ------------------------------------------------------------------

QuorError EbmlElementDefGetName(const EbmlElementDef* def, const char** out) {
  if (!def || !out) return QUOR_ERR_INVALID_ARG;
  *out = def->name;
  return QUOR_OK;
}

QuorError EbmlElementDefGetTypeName(const EbmlElementDef* def, const char** out) {
  if (!def || !out) return QUOR_ERR_INVALID_ARG;
  *out = def->typeName;
  return QUOR_OK;
}

QuorError EbmlElementDefGetIdText(const EbmlElementDef* def, const char** out) {
  if (!def || !out) return QUOR_ERR_INVALID_ARG;
  *out = def->idText;
  return QUOR_OK;
}

QuorError EbmlElementDefGetId(const EbmlElementDef* def, uint64_t* out) {
  if (!def || !out) return QUOR_ERR_INVALID_ARG;
  *out = def->id;
  return QUOR_OK;
}

QuorError EbmlElementDefGetCard(const EbmlElementDef* def, char* out) {
  if (!def || !out || !def->props) return QUOR_ERR_INVALID_ARG;
  *out = def->props->card;
  return QUOR_OK;
}

// A definition without a default gives QUOR_OK and a null *out. The value still belongs to the
// props, and a later SetDefault destroys it.
QuorError EbmlElementDefGetDefault(const EbmlElementDef* def, EbmlDefaultValue** out) {
  if (!def || !out || !def->props) return QUOR_ERR_INVALID_ARG;
  *out = def->props->def;
  return QUOR_OK;
}

QuorError EbmlElementDefHasRange(const EbmlElementDef* def, uint32_t* out) {
  if (!def || !out || !def->props) return QUOR_ERR_INVALID_ARG;
  const QuorList* ranges = def->props->ranges;
  *out = (ranges && ranges->head) ? 1 : 0;
  return QUOR_OK;
}

QuorError EbmlDefaultValueGetKind(const EbmlDefaultValue* value, uint32_t* out) {
  if (!value || !out) return QUOR_ERR_INVALID_ARG;
  *out = value->kind;
  return QUOR_OK;
}

QuorError EbmlDefaultValueGet(const EbmlDefaultValue* value, uint64_t* out) {
  if (!value || !out) return QUOR_ERR_INVALID_ARG;
  *out = value->value;
  return QUOR_OK;
}

// ---- Child relations -----------------------------------------------------------------------

QuorError EbmlElementDefGetChildCount(EbmlSchemaIterator*, const EbmlElementDef* def,
                                      int32_t* out) {
  if (!def || !out || !def->props) return QUOR_ERR_INVALID_ARG;
  *out = def->props->childCount;
  return QUOR_OK;
}

// An index the list rejects passes the list's error code on and leaves *out null.
QuorError EbmlElementDefGetChild(EbmlSchemaIterator*, const EbmlElementDef* def, uint32_t index,
                                 EbmlElementDef** out) {
  if (!def || !out || !def->props) return QUOR_ERR_INVALID_ARG;
  *out = nullptr;
  QuorListNode* node = nullptr;
  QuorError r = QuorListGetAt(def->props->children, index, &node);
  if (r != QUOR_OK) return r;
  *out = static_cast<EbmlElementDef*>(node->data);
  return QUOR_OK;
}

QuorError EbmlElementDefIsParentOf(EbmlSchemaIterator* iter, const EbmlElementDef* parent,
                                   const EbmlElementDef* child, uint32_t* out) {
  if (!iter || !parent || !child || !out || !parent->props) return QUOR_ERR_INVALID_ARG;
  *out = 0;
  const QuorList* children = parent->props->children;
  if (!children) return QUOR_ERR_GENERAL;
  for (const QuorListNode* n = children->head; n; n = n->next) {
    const EbmlElementDef* c = static_cast<const EbmlElementDef*>(n->data);
    // A separate definition with the same id also counts as the child. The texts must agree too,
    // because different texts can give one id: "ec" and "0ec" both parse to 236.
    if (c == child || (c && c->id == child->id && std::strcmp(c->idText, child->idText) == 0)) {
      *out = 1;
      break;
    }
  }
  return QUOR_OK;
}

// ---- Iterator ------------------------------------------------------------------------------

QuorError EbmlSchemaIteratorCreate(EbmlSchemaIterator** out, QuorMemPool* pool) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  *out = nullptr;
  EbmlSchemaIterator* it = static_cast<EbmlSchemaIterator*>(QuorMemAlloc(sizeof(*it), pool));
  if (!it) return QUOR_ERR_NO_MEMORY;
  it->destroy = IterDestroy;
  it->pool = pool;
  it->ChildrenOf = IterChildrenOf;
  it->ElementsAtLevel = IterElementsAtLevel;
  it->Reset = IterReset;
  *out = it;
  return QUOR_OK;
}

QuorError EbmlSchemaIteratorDestroy(EbmlSchemaIterator* iter) {
  if (!iter) return QUOR_ERR_INVALID_ARG;
  return iter->destroy(iter);
}

QuorError EbmlSchemaIteratorSetSchema(EbmlSchemaIterator* iter, EbmlSchema* schema) {
  if (!iter || !schema) return QUOR_ERR_INVALID_ARG;
  // The iterator borrows the schema and does not destroy it, so the schema must outlive the walk.
  // Cursor, lists and stacks are left as they are, so set it before walking.
  iter->schema = schema;
  return QUOR_OK;
}

QuorError EbmlSchemaIteratorFirst(EbmlSchemaIterator* iter, EbmlElementDef** out) {
  if (!iter || !out) return QUOR_ERR_INVALID_ARG;
  *out = nullptr;
  // Builds the top level when there is no cursor. With a cursor already set the call does not
  // rewind; it returns the current element, which is how callers read the position after Next,
  // Descend or Ascend.
  if (!iter->cursor) {
    // Lists without a cursor mean that an earlier move found no element or could not finish;
    // building again would lose those lists, so a Reset is needed first.
    if (iter->levelList || iter->childrenList) return QUOR_ERR_INVALID_STATE;
    if (!iter->schema) return QUOR_ERR_INVALID_STATE;
    QuorError r = IterElementsAtLevel(iter, 0, &iter->levelList);
    if (r != QUOR_OK) return r;
    if (!iter->levelList->head) return QUOR_ERR_CODE_RANGE;
    iter->cursor = iter->levelList->head;
    iter->inLevelList = 1;
    iter->index = 0;
  }
  *out = static_cast<EbmlElementDef*>(iter->cursor->data);
  return QUOR_OK;
}

QuorError EbmlSchemaIteratorNext(EbmlSchemaIterator* iter) {
  if (!iter) return QUOR_ERR_INVALID_ARG;
  if (!iter->cursor) return QUOR_ERR_INVALID_STATE;
  if (iter->cursor->next) {
    iter->cursor = iter->cursor->next;
    ++iter->index;
    return QUOR_OK;
  }
  // The children list follows the level list, and the index starts again at 0. With two level
  // elements and three children the positions run 0, 1 and then 0, 1, 2. At the top level there is
  // no children list, so the walk ends with the level list.
  if (iter->inLevelList && iter->childrenList && iter->childrenList->head) {
    iter->cursor = iter->childrenList->head;
    iter->inLevelList = 0;
    iter->index = 0;
    return QUOR_OK;
  }
  // The cursor stays on the last element, so the caller can still read it, descend into it or
  // ascend.
  return QUOR_ERR_CODE_RANGE;
}

// Enters the container under the cursor: saves the position on the three stacks, then builds the
// lists for the new depth and moves to their first element.
QuorError EbmlSchemaIteratorDescend(EbmlSchemaIterator* iter) {
  if (!iter) return QUOR_ERR_INVALID_ARG;
  if (!iter->cursor || !iter->schema) return QUOR_ERR_INVALID_STATE;
  EbmlElementDef* def = static_cast<EbmlElementDef*>(iter->cursor->data);
  uint32_t type = 0;
  // The type is resolved through the defined types, so an element whose type is merely based on
  // container can be entered too.
  if (!def || iter->schema->ResolveType(iter->schema, def->typeName, &type) != QUOR_OK ||
      type != EBML_TYPE_CONTAINER) {
    return QUOR_ERR_INVALID_STATE;
  }
  QuorError r = StackPush(&iter->defStack, def, iter->pool);
  if (r == QUOR_OK) {
    // Flag and index are stored as numbers in the pointer-sized data word and must not be
    // dereferenced or freed. The three stacks have to stay equally deep, so a failed push takes
    // back the ones before it.
    r = StackPush(&iter->flagStack, reinterpret_cast<void*>(uintptr_t{iter->inLevelList}),
                  iter->pool);
    if (r != QUOR_OK) StackPop(iter->defStack, iter->pool);
  }
  if (r == QUOR_OK) {
    r = StackPush(&iter->indexStack, reinterpret_cast<void*>(uintptr_t{iter->index}), iter->pool);
    if (r != QUOR_OK) {
      StackPop(iter->defStack, iter->pool);
      StackPop(iter->flagStack, iter->pool);
    }
  }
  if (r != QUOR_OK) return r;
  // Has to follow the pushes, since it clears the cursor they were read from; IterBuildLists then
  // counts the new definition in the depth.
  IterReset(iter);
  r = IterBuildLists(iter);
  if (r != QUOR_OK) return r;
  iter->index = 0;
  if (iter->levelList && iter->levelList->head) {
    iter->cursor = iter->levelList->head;
    iter->inLevelList = 1;
  } else if (iter->childrenList && iter->childrenList->head) {
    iter->cursor = iter->childrenList->head;
    iter->inLevelList = 0;
  } else {
    // The container has nothing to visit. Its entry stays on the stacks, so Ascend can still
    // return to it.
    return QUOR_ERR_GENERAL;
  }
  return QUOR_OK;
}

QuorError EbmlSchemaIteratorAscend(EbmlSchemaIterator* iter) {
  if (!iter) return QUOR_ERR_INVALID_ARG;
  // Testing one stack is enough because the three are pushed and popped together. An empty stack
  // means the walk is at the top level.
  if (!iter->defStack || !iter->defStack->head) return QUOR_ERR_INVALID_STATE;
  EbmlElementDef* popped = static_cast<EbmlElementDef*>(StackPop(iter->defStack, iter->pool));
  const uint32_t flag =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(StackPop(iter->flagStack, iter->pool)));
  const uint32_t index =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(StackPop(iter->indexStack, iter->pool)));
  IterReset(iter);
  // Runs after the pops, so the depth is that of the enclosing level and the lists match those the
  // container was found in.
  QuorError r = IterBuildLists(iter);
  if (r != QUOR_OK) return r;
  QuorList* list = flag ? iter->levelList : iter->childrenList;
  QuorListNode* cursor = list ? list->head : nullptr;
  // Walks to the saved position: flag 0 with index 2 means the third node of the children list.
  for (uint32_t i = 0; i < index && cursor; ++i) cursor = cursor->next;
  // The rebuilt lists reflect the schema as it is now. If definitions added in the meantime
  // shifted the positions, the node no longer holds the popped container, and the move is refused
  // with the cursor left null.
  if (!cursor || cursor->data != popped) return QUOR_ERR_INVALID_STATE;
  iter->cursor = cursor;
  iter->inLevelList = flag;
  iter->index = index;
  return QUOR_OK;
}
