// The schema model: the defined types and element definitions that a schema text becomes, and
// an iterator that walks them one container level at a time.
//
// The records follow the container side's record style: each is allocated from a memory pool,
// its first field is its destroy operation and its second the pool; further operations are
// fields called through the record. Results: 0, -1 (list or lookup failure), -2 (missing or
// bad argument), -6 (no position or not a container), -7 (end of a level), -10 (memory).
// Every text a schema holds is lower case (the tokenizer folds the schema text).
#ifndef MATROSKA_EBML_EBML_SCHEMA_H
#define MATROSKA_EBML_EBML_SCHEMA_H

#include <cstdint>

#include "framework/quor_error.h"
#include "framework/quor_list.h"
#include "framework/quor_mem.h"
#include "matroska/ebml/ebml_value.h"

struct EbmlElementDef;

// Kinds of EbmlRange.
enum EbmlRangeKind : uint32_t {
  EBML_RANGE_INT_EQ = 0,         // exactly low
  EBML_RANGE_INT_AT_MOST = 1,    // at most the bound held in low (signed types)
  EBML_RANGE_INT_AT_LEAST = 2,   // at least low
  EBML_RANGE_INT_BETWEEN = 3,    // low .. high, both included
  EBML_RANGE_FLOAT_EQ = 4,       // exactly low (double bit pattern)
  EBML_RANGE_FLOAT_CMP = 5,      // lower operator applied to low
  EBML_RANGE_FLOAT_BETWEEN = 6,  // lower and upper operators, low and high
};

// Comparison operators of float ranges.
enum EbmlRangeOp : uint32_t {
  EBML_OP_LT = 0,
  EBML_OP_LE = 1,
  EBML_OP_GT = 2,
  EBML_OP_GE = 3,
};

// Bound tag of level and size bounds; a high bound of this value means no upper limit.
constexpr uint32_t EBML_BOUND_TAG = 6;
constexpr int64_t EBML_BOUND_UNLIMITED = 0xFFFFFFFFll;

// One value range, level bound or size bound. Integers are signed 64-bit numbers, floats the bit
// pattern of an IEEE double.
struct EbmlRange {
  QuorError (*destroy)(EbmlRange* self);
  QuorMemPool* pool;
  uint32_t kind;
  uint32_t lowerOp;
  uint32_t upperOp;
  uint32_t boundTag;
  int64_t low;
  int64_t high;
};

struct EbmlDefaultValue {
  QuorError (*destroy)(EbmlDefaultValue* self);
  QuorMemPool* pool;
  uint32_t kind;   // EbmlType of the element: 5, 6, 7, 8, 11 or 12
  uint64_t value;  // the integer, the double's bit pattern, the nanoseconds; 0 for texts
};

struct EbmlElementProps {
  QuorError (*destroy)(EbmlElementProps* self);
  QuorMemPool* pool;
  QuorError (*AddParent)(EbmlElementProps* self, const char* name);
  QuorError (*SetLevel)(EbmlElementProps* self, int64_t low, int64_t high);
  QuorError (*SetCard)(EbmlElementProps* self, char card);
  QuorError (*SetOrdered)(EbmlElementProps* self, uint32_t ordered);
  QuorError (*SetDefault)(EbmlElementProps* self, uint32_t kind, uint64_t value);
  QuorError (*AddRangeValues)(EbmlElementProps* self, uint32_t kind, int64_t low, int64_t high);
  QuorError (*AddRange)(EbmlElementProps* self, EbmlRange* range);
  QuorError (*AddSize)(EbmlElementProps* self, int64_t low, int64_t high);
  QuorError (*SetFlag)(EbmlElementProps* self, uint32_t flag);
  QuorError (*AddChild)(EbmlElementProps* self, EbmlElementDef* child);
  QuorList* parents;  // of char*, created on first use
  EbmlRange* level;   // or null
  char card;          // '?' (initial), '1', '*' or '+'
  uint32_t ordered;
  EbmlDefaultValue* def;  // or null
  QuorList* ranges;       // of EbmlRange*, created on first use
  QuorList* sizes;        // of EbmlRange*, created on first use
  uint32_t childrenFlag;  // set by "%children"
  QuorList* children;     // of EbmlElementDef* (references, not owned)
  int32_t childCount;     // -1 until the first child is added
};

// A named base type with properties (bool := uint with range 0..1).
struct EbmlTypeDef {
  QuorError (*destroy)(EbmlTypeDef* self);
  QuorMemPool* pool;
  char* name;
  char* baseName;
  EbmlElementProps* props;
};

struct EbmlElementDef {
  QuorError (*destroy)(EbmlElementDef* self);
  QuorMemPool* pool;
  char* name;
  char* typeName;
  EbmlElementProps* props;
  char* idText;  // hexadecimal digits as written (lower case)
  uint64_t id;   // marker bits included
  size_t textBytes;  // the three strings' bytes kept right after the record
};

struct EbmlSchemaIndex;

struct EbmlSchema {
  QuorError (*destroy)(EbmlSchema* self);
  QuorMemPool* pool;
  QuorError (*AddTypeDef)(EbmlSchema* self, EbmlTypeDef* type);
  QuorError (*AddElementDef)(EbmlSchema* self, EbmlElementDef* element);
  QuorError (*ResolveType)(EbmlSchema* self, const char* typeName, uint32_t* type);
  QuorError (*FindTypeDef)(EbmlSchema* self, const char* name, EbmlTypeDef** type);
  QuorList* types;         // of EbmlTypeDef*, in definition order
  QuorList* elements;      // of EbmlElementDef*, in definition order
  EbmlSchemaIndex* index;  // id -> earliest definition, kept by AddElementDef
};

struct EbmlSchemaIterator {
  QuorError (*destroy)(EbmlSchemaIterator* self);
  QuorMemPool* pool;
  QuorError (*ChildrenOf)(EbmlSchemaIterator* self, const char* name, QuorList** out);
  QuorError (*ElementsAtLevel)(EbmlSchemaIterator* self, uint32_t depth, QuorList** out);
  QuorError (*Reset)(EbmlSchemaIterator* self);
  EbmlSchema* schema;
  QuorListNode* cursor;
  uint32_t inLevelList;  // 1 while the cursor is in the level list
  uint32_t index;        // position of the cursor within its list
  QuorList* levelList;
  QuorList* childrenList;
  QuorList* defStack;    // of EbmlElementDef*, top at the head
  QuorList* flagStack;   // of in-level-list flags (stored in the data word)
  QuorList* indexStack;  // of indices (stored in the data word)
};

// Records. Each constructor returns null when memory runs out.
EbmlRange* EbmlRangeCreate(QuorMemPool* pool, uint32_t kind, int64_t low, int64_t high);
EbmlDefaultValue* EbmlDefaultValueCreate(QuorMemPool* pool, uint32_t kind, uint64_t value);
EbmlElementProps* EbmlElementPropsCreate(QuorMemPool* pool);
EbmlTypeDef* EbmlTypeDefCreate(QuorMemPool* pool, const char* name, const char* baseName);
// The id text is read as hexadecimal for the id.
EbmlElementDef* EbmlElementDefCreate(QuorMemPool* pool, const char* name, const char* idText,
                                     const char* typeName);

// Schema.
QuorError EbmlSchemaCreate(EbmlSchema** out, QuorMemPool* pool);
QuorError EbmlSchemaDestroy(EbmlSchema* schema);
// The earliest definition with the id; 0 with a null *out when there is none.
QuorError EbmlSchemaFindById(const EbmlSchema* schema, EbmlElementDef** out, uint64_t id);
// Counts of the two definition lists.
uint32_t EbmlSchemaElementCount(const EbmlSchema* schema);
uint32_t EbmlSchemaTypeCount(const EbmlSchema* schema);

// Child relations. Only EbmlElementDefIsParentOf looks at the iterator (-2 when it is missing).
// The child count of a definition without children is -1.
QuorError EbmlElementDefGetChildCount(EbmlSchemaIterator* iter, const EbmlElementDef* def,
                                      int32_t* out);
QuorError EbmlElementDefGetChild(EbmlSchemaIterator* iter, const EbmlElementDef* def,
                                 uint32_t index, EbmlElementDef** out);
// Flag 1 when the parent's children hold a definition whose id text equals the child's; -1 for
// a parent without any children list.
QuorError EbmlElementDefIsParentOf(EbmlSchemaIterator* iter, const EbmlElementDef* parent,
                                   const EbmlElementDef* child, uint32_t* out);

// Iterator.
QuorError EbmlSchemaIteratorCreate(EbmlSchemaIterator** out, QuorMemPool* pool);
QuorError EbmlSchemaIteratorDestroy(EbmlSchemaIterator* iter);
QuorError EbmlSchemaIteratorSetSchema(EbmlSchemaIterator* iter, EbmlSchema* schema);

// ---- Part of the interface that no product path calls
// Element definition accessors: 0, or -2 for a missing argument.
QuorError EbmlElementDefGetName(const EbmlElementDef* def, const char** out);
QuorError EbmlElementDefGetTypeName(const EbmlElementDef* def, const char** out);
QuorError EbmlElementDefGetIdText(const EbmlElementDef* def, const char** out);
QuorError EbmlElementDefGetId(const EbmlElementDef* def, uint64_t* out);
QuorError EbmlElementDefGetCard(const EbmlElementDef* def, char* out);
QuorError EbmlElementDefGetDefault(const EbmlElementDef* def, EbmlDefaultValue** out);
// 1 when the ranges list holds at least one record, else 0.
QuorError EbmlElementDefHasRange(const EbmlElementDef* def, uint32_t* out);
QuorError EbmlDefaultValueGetKind(const EbmlDefaultValue* value, uint32_t* out);
QuorError EbmlDefaultValueGet(const EbmlDefaultValue* value, uint64_t* out);
// Iterator steps.
QuorError EbmlSchemaIteratorFirst(EbmlSchemaIterator* iter, EbmlElementDef** out);
QuorError EbmlSchemaIteratorNext(EbmlSchemaIterator* iter);
QuorError EbmlSchemaIteratorDescend(EbmlSchemaIterator* iter);
QuorError EbmlSchemaIteratorAscend(EbmlSchemaIterator* iter);

#endif  // MATROSKA_EBML_EBML_SCHEMA_H
