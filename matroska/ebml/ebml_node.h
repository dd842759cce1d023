// The element tree: schema-checked EbmlNode records from which every Matroska element the
// writer produces is written, and lookups over a title's Segment tree.
//
// Operations that need the schema take the schema, its iterator and the memory pool of the
// nodes as their last three arguments.
#ifndef MATROSKA_EBML_EBML_NODE_H
#define MATROSKA_EBML_EBML_NODE_H

#include <cstdint>

#include "framework/quor_error.h"
#include "framework/quor_list.h"
#include "framework/quor_mem.h"
#include "matroska/ebml/ebml_schema.h"
#include "matroska/ebml/mkv_element_ids.h"

struct EbmlFixup;
struct EbmlNode;
struct EbmlSink;
struct MkvTreeTitles;

enum EbmlNodeKind : uint32_t {
  EBML_NODE_CONTAINER = 0,
  EBML_NODE_COLLECTION = 1,  // the instances of one '*' child of its parent
  EBML_NODE_VALUE = 2,
};

// Value types of value nodes, taken from the element's schema type name.
enum EbmlNodeValueType : uint32_t {
  EBML_VALUE_UINT = 0,
  EBML_VALUE_INT = 1,
  EBML_VALUE_FLOAT = 2,   // IEEE single
  EBML_VALUE_STRING = 3,  // "string" with a range: length without the terminator
  EBML_VALUE_UTF8 = 4,    // "string" without a range, "utf8": length with the terminator
  EBML_VALUE_BINARY = 5,
  EBML_VALUE_DATE = 6,  // signed nanoseconds relative to 2001-01-01T00:00:00 UTC
};

struct EbmlNodeValue {
  uint32_t type;    // EbmlNodeValueType
  uint32_t length;  // texts and binaries (see the types); 8 or 4 for numbers
  void* data;       // owned: the number, the text copy or the bytes
};

// The item of a binary value insert.
struct EbmlBinaryItem {
  const void* data;
  uint32_t length;
};

typedef void (*EbmlWriteCallback)(EbmlNode* node, uint64_t position);
typedef QuorError (*EbmlFixupWriter)(MkvTreeTitles* titles, EbmlNode* node, EbmlSink* sink);

struct EbmlNode {
  uint32_t id;                      // marker bits included
  uint32_t kind;                    // EbmlNodeKind
  uint32_t content;                 // 1 once anything was inserted
  EbmlWriteCallback writeCallback;  // called with the file position of the value bytes
  EbmlFixupWriter fixupWriter;      // called just before the element is written
  EbmlFixup* queuedFixup;           // the record queued on its title for this node (not owned)
  EbmlFixup* ownFixup;              // the record attached with EbmlNodeSetFixup (owned)
  uint32_t titleIndex;
  uint32_t streamIndex;
  uint32_t referenceFlag;     // BlockGroups: add a ReferenceFrame when written
  QuorList* children;         // containers and collections
  EbmlNodeValue* value;       // value nodes
  uint64_t size;              // data size computed by EbmlNodeComputeSize (0 until computed)
  EbmlNode* cueLink;          // BlockGroups: the CueBlockGroupPosition to fill when written
  const EbmlElementDef* def;  // the definition the node was made from
};

// A node for the id, or null (missing schema or iterator, an id the schema does not define,
// or a type that makes no node).
EbmlNode* EbmlNodeCreate(uint64_t id, EbmlSchema* schema, EbmlSchemaIterator* iter,
                         QuorMemPool* pool);
// On a container: adds the child node given as item, checked against the schema (-2 when the
// schema does not nest it, -1 for an undefined id or a parent without children). A '1' or '?'
// child replaces an earlier one with the same id, which is unlinked and handed to the caller
// (not freed); '*' and '+' children are kept in a collection in insertion order.
// On a value node: sets the value from item (see EbmlNodeValueType: a uint64_t, int64_t or float
// for numbers, a const char* const* for texts, an EbmlBinaryItem* for binaries).
QuorError EbmlNodeInsert(EbmlNode* node, const void* item, EbmlSchema* schema,
                         EbmlSchemaIterator* iter, QuorMemPool* pool);
// EbmlNodeInsert that hands out the child a replacing insert unlinked (null when none).
QuorError EbmlNodeInsertEx(EbmlNode* node, const void* item, EbmlNode** displaced,
                           EbmlSchema* schema, EbmlSchemaIterator* iter, QuorMemPool* pool);
// The child with the id (for a '*' child the instance at the 0-based index); with unlink 1 it is
// also removed from its list and belongs to the caller.
EbmlNode* EbmlNodeFindChildEx(EbmlNode* node, uint64_t id, uint32_t index, uint32_t unlink,
                              EbmlSchema* schema, EbmlSchemaIterator* iter, QuorMemPool* pool);
EbmlNode* EbmlNodeFindChild(EbmlNode* node, uint64_t id, uint32_t index, EbmlSchema* schema,
                            EbmlSchemaIterator* iter, QuorMemPool* pool);
// Frees one node with its value (and its own fix-up record); 0.
QuorError EbmlNodeFree(EbmlNode* node, EbmlSchema* schema, EbmlSchemaIterator* iter,
                       QuorMemPool* pool);
// Frees a node and every node below it; 0.
QuorError EbmlTreeFree(EbmlNode* node, EbmlSchema* schema, EbmlSchemaIterator* iter,
                       QuorMemPool* pool);

// Value readers: 0, or -2 for a missing argument or a node of another value type.
QuorError EbmlNodeGetUInt(const EbmlNode* node, uint64_t* out);
QuorError EbmlNodeGetFloat(const EbmlNode* node, float* out);
// Texts without their terminator; binaries as stored.
QuorError EbmlNodeGetBytes(const EbmlNode* node, const uint8_t** data, uint32_t* length);

// Lookups over the current title's Segment tree (see MkvTreeTitles).
// The first Seek under the SeekHead whose SeekID names the target id; null when that Seek has
// no SeekPosition, and when a Seek without SeekID comes first.
EbmlNode* MkvFindSeekByTarget(MkvTreeTitles* titles, EbmlNode* seekHead, uint32_t ignored,
                              uint64_t target);
// The first TrackEntry whose TrackNumber equals the number.
EbmlNode* MkvFindTrackByNumber(MkvTreeTitles* titles, uint64_t number);

// ---- Part of the interface that no product path calls
// The collection node of the '*' child id, or null.
EbmlNode* EbmlNodeFind(EbmlNode* node, uint64_t id, uint32_t ignored, EbmlSchema* schema,
                       EbmlSchemaIterator* iter, QuorMemPool* pool);

// The n-th (0-based) TrackEntry whose TrackType equals the type.
EbmlNode* MkvFindTrackByType(MkvTreeTitles* titles, uint32_t n, uint64_t type);
// The 0-based position of the n-th TrackEntry of the type among the TrackEntries that carry a
// TrackType: 0 (out untouched when there is none), -1 without Tracks, -2 for missing arguments.
QuorError MkvFindTrackIndexByType(MkvTreeTitles* titles, EbmlNode* segment, uint32_t n,
                                  uint64_t type, uint32_t* out);

#endif  // MATROSKA_EBML_EBML_NODE_H
