/*
 * Turns a tree of EBML nodes into Matroska bytes on a stream and later corrects values that were
 * not known when they were written. A sizing pass stores payload sizes in container nodes; the
 * writing pass then walks the schema's child order and sends bytes through an EbmlSink, which
 * buffers them and can patch earlier positions. The title table carries the shared state: Segment
 * and Cluster positions, previous key frames and queued fix-up records. The Segment head comes
 * first, because later appends and fix-ups use the positions it records. Clusters must precede the
 * Cues, and the Cues the advanced index, since writing one fills in values of the next. Duration,
 * attachment end times and the Segment size are patched straight on the stream.
 */
#include "matroska/ebml/ebml_tree_write.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/quor_stream.h"
#include "matroska/ebml/ebml_list.h"
#include "matroska/ebml/ebml_value.h"

namespace {

// A sink hands the stream what it holds once it reaches this size. The title table's buffer is
// reserved at this size once, so that a Cluster's bytes pass through the same 1 MiB of memory
// instead of a buffer that doubles its way up to the size of the largest write.
constexpr size_t kSinkFlushBytes = EbmlSink::kFlushBytes;
// The bytes a sink's buffer grows by beyond the write that makes it grow: its size, at least
// the first and at most the second.
constexpr size_t kSinkGrowthFirst = size_t{4} << 10;
constexpr size_t kSinkGrowthStep = size_t{64} << 10;
// Marks a reference slot that holds no key frame yet; 0 would not do, as it is a possible position
// and time.
constexpr uint64_t kAllOnes = ~uint64_t{0};

// 0, or the stream's failure (a short write without one is a write error).
QuorError StreamWriteAll(QuorStream* stream, const uint8_t* data, size_t n) {
  // The stream's write takes a 32-bit length, so larger data goes out in pieces of at most 1 GiB
  // (0x40000000). With n of 0 nothing is called and the result is success.
  while (n > 0) {
    const uint32_t chunk = n > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(n);
    uint32_t written = 0;
    const QuorError r = QuorOutputStreamWrite(stream, data, chunk, &written);
    if (r != QUOR_OK) return QuorFailed(r) ? r : QUOR_ERR_WRITE;
    if (written != chunk) return QUOR_ERR_WRITE;
    data += chunk;
    n -= chunk;
  }
  return QUOR_OK;
}

// The stream's failure as it is; a status that is no failure becomes the write error.
QuorError StreamFailure(QuorError r) {
  return QuorFailed(r) ? r : QUOR_ERR_WRITE;
}

// Seeks to an absolute position and also compares where the stream landed, so that a seek which
// reports success but stops elsewhere does not let the next write overwrite the wrong bytes.
QuorError StreamSeekTo(QuorStream* stream, uint64_t position) {
  uint64_t landed = 0;
  const QuorError r = QuorOutputStreamSeek(stream, static_cast<int64_t>(position), 0, &landed);
  if (r != QUOR_OK) return StreamFailure(r);
  return landed == position ? QUOR_OK : QUOR_ERR_WRITE;
}

QuorError StreamTell(QuorStream* stream, uint64_t* position) {
  const QuorError r = QuorOutputStreamTell(stream, position);
  return r == QUOR_OK ? QUOR_OK : StreamFailure(r);
}

// Overwrites bytes at an earlier position and returns to where the stream was.
QuorError StreamPatch(QuorStream* stream, uint64_t position, const uint8_t* data, size_t n) {
  // The position is read first because the seek below loses it. If the seek or the write fails,
  // the stream is not moved back, so the caller must treat it as no longer standing at its end.
  uint64_t here = 0;
  QuorError r = StreamTell(stream, &here);
  if (r == QUOR_OK) r = StreamSeekTo(stream, position);
  if (r == QUOR_OK) r = StreamWriteAll(stream, data, n);
  if (r != QUOR_OK) return r;
  return StreamSeekTo(stream, here);
}

// ---- Tree helpers --------------------------------------------------------------------------

EbmlNode* ChildById(const EbmlNode* node, uint64_t id) {
  for (QuorListNode* n = (node && node->children) ? node->children->head : nullptr; n;
       n = n->next) {
    EbmlNode* c = static_cast<EbmlNode*>(n->data);
    if (c && c->id == id) return c;
  }
  return nullptr;
}

// Resolves a child to one element. A collection gives the member at the index, or null when there
// is none; a child that is no collection is returned whatever the index is.
EbmlNode* Instance(EbmlNode* child, uint32_t index) {
  if (!child || child->kind != EBML_NODE_COLLECTION) return child;
  QuorListNode* ln = nullptr;
  if (QuorListGetAt(child->children, index, &ln) != QUOR_OK || !ln) return nullptr;
  return static_cast<EbmlNode*>(ln->data);
}

EbmlNode* FirstChild(const EbmlNode* node, uint64_t id) {
  return Instance(ChildById(node, id), 0);
}

// Stores the value in the node's existing 8-byte room and marks the node as having content, but
// changes nothing already written. It returns false for a missing node or one that is no unsigned
// integer, so the result of a failed lookup can be passed in directly.
bool SetUInt(EbmlNode* node, uint64_t v) {
  if (!node || !node->value || node->value->type != EBML_VALUE_UINT || !node->value->data) {
    return false;
  }
  std::memcpy(node->value->data, &v, 8);
  node->content = 1;
  return true;
}

bool GetUInt(const EbmlNode* node, uint64_t* v) {
  return EbmlNodeGetUInt(node, v) == QUOR_OK;
}

// Prefers the definition kept in the node and looks the ID up in the schema only without one. The
// result can be null, which callers must test before they use the child list.
const EbmlElementDef* DefOf(const EbmlNode* node, EbmlSchema* schema) {
  if (node->def) return node->def;
  EbmlElementDef* def = nullptr;
  if (schema) EbmlSchemaFindById(schema, &def, node->id);
  return def;
}

// What one sizing or writing run passes down its recursion. The sink is null while only sizing,
// and titles may be null for trees without Clusters or flagged BlockGroups; WriteContainer refuses
// those two without a title table.
struct Ctx {
  MkvTreeTitles* titles;
  EbmlSchema* schema;
  EbmlSchemaIterator* iter;
  QuorMemPool* pool;
  EbmlSink* sink;
};

// Gives the title selected by currentTitle, or null without a table or with an index past its end.
// Callers depend on this null as their range check.
MkvTreeTitle* Current(MkvTreeTitles* titles) {
  if (!titles || titles->currentTitle >= MKV_TREE_MAX_TITLES) return nullptr;
  return &titles->titles[titles->currentTitle];
}

uint64_t SegmentDataStart(MkvTreeTitles* titles) {
  MkvTreeTitle* t = Current(titles);
  return t ? t->segmentDataStart : 0;
}

// ---- Value payloads ------------------------------------------------------------------------

// The payload of a value node: bytes and length.
struct Payload {
  uint8_t scratch[8];
  const uint8_t* bytes = nullptr;
  uint64_t size = 0;
};

// Encodes numbers into scratch and lets texts and binaries point at the node's data without a
// copy. Sizing, writing and position recording all come through here, so they agree on how many
// bytes a value takes.
QuorError ValuePayload(const EbmlNode* node, Payload* p) {
  const EbmlNodeValue* v = node->value;
  if (!v || !v->data) return QUOR_ERR_GENERAL;
  EbmlValue e;
  p->bytes = p->scratch;
  switch (v->type) {
    case EBML_VALUE_UINT: {
      uint64_t x;
      std::memcpy(&x, v->data, 8);
      EbmlEncodeUInt(x, &e, 0);
      break;
    }
    case EBML_VALUE_INT: {
      int64_t x;
      std::memcpy(&x, v->data, 8);
      EbmlEncodeInt(x, &e, 0);
      break;
    }
    case EBML_VALUE_FLOAT: {
      // A node holds its float as a 32-bit pattern, so it goes out as 4 bytes unchanged.
      // MkvPatchDuration relies on that width when it overwrites a Duration.
      uint32_t bits;
      std::memcpy(&bits, v->data, 4);
      e.value = bits;
      e.width = 4;
      break;
    }
    case EBML_VALUE_DATE: {
      uint64_t x;
      std::memcpy(&x, v->data, 8);
      e.value = x;
      e.width = 8;
      break;
    }
    case EBML_VALUE_STRING:
    case EBML_VALUE_BINARY:
      p->bytes = static_cast<const uint8_t*>(v->data);
      p->size = v->length;
      return QUOR_OK;
    case EBML_VALUE_UTF8:
      p->bytes = static_cast<const uint8_t*>(v->data);
      // The stored length counts the terminator, which is not written: a length of 6 gives 5
      // payload bytes. The test keeps a length of 0 from wrapping around.
      p->size = v->length > 0 ? v->length - 1 : 0;
      return QUOR_OK;
    default:
      return QUOR_ERR_GENERAL;
  }
  p->size = EbmlValueToBytes(&e, p->scratch);
  return QUOR_OK;
}

// The payload a schema default gives an absent child; false when the default is not written
// (texts and binaries keep only their kind, so an absent one is left out).
bool DefaultPayload(const EbmlElementDef* def, Payload* p) {
  const EbmlDefaultValue* d = def->props ? def->props->def : nullptr;
  if (!d) return false;
  EbmlValue e;
  p->bytes = p->scratch;
  switch (d->kind) {
    case EBML_TYPE_UINT:
      EbmlEncodeUInt(d->value, &e, 0);
      break;
    case EBML_TYPE_INT:
      EbmlEncodeInt(static_cast<int64_t>(d->value), &e, 0);
      break;
    case EBML_TYPE_FLOAT: {
      double x;
      // The schema keeps a float default as the bit pattern of a double, unlike a node's value; it
      // is narrowed to 4 bytes for the file.
      std::memcpy(&x, &d->value, 8);
      EbmlEncodeFloat(x, &e, 4);
      break;
    }
    case EBML_TYPE_DATE:
      e.value = d->value;
      e.width = 8;
      break;
    default:
      return false;
  }
  p->size = EbmlValueToBytes(&e, p->scratch);
  return true;
}

// Separates an element without a default from one whose default cannot be written. A mandatory
// child with a text default is left out quietly, while one with no default at all is an error.
bool HasDefault(const EbmlElementDef* def) {
  return def->props && def->props->def != nullptr;
}

// Counts the ID, the size field and the data. With a 4-byte ID and 200 data bytes the size field
// needs 2 bytes, so the result is 4 + 2 + 200 = 206.
uint64_t ElementSize(uint64_t id, uint64_t dataSize) {
  return EbmlIdWidth(id) + EbmlVintWidth(dataSize) + dataSize;
}

// ---- Sizing --------------------------------------------------------------------------------

QuorError ComputeSize(Ctx* c, EbmlNode* node, uint64_t* total);

// Adds up what WriteContainer would emit for the children, and so must follow the same rules:
// schema order, absent children replaced by their defaults, '*' children skipped, and failure for
// a missing '1' or '+' child without a default. A change to one of the two loops needs the same
// change in the other, or the size field may be chosen too narrow.
QuorError ComputeChildren(Ctx* c, EbmlNode* node, uint64_t* data) {
  const EbmlElementDef* def = DefOf(node, c->schema);
  if (!def || !def->props) return QUOR_ERR_GENERAL;
  *data = 0;
  const QuorList* defs = def->props->children;
  for (QuorListNode* n = defs ? defs->head : nullptr; n; n = n->next) {
    const EbmlElementDef* cd = static_cast<const EbmlElementDef*>(n->data);
    EbmlNode* child = ChildById(node, cd->id);
    if (child) {
      uint64_t t = 0;
      QuorError r = ComputeSize(c, child, &t);
      if (r != QUOR_OK) return r;
      *data += t;
      continue;
    }
    // A definition without properties counts as optional.
    const char card = cd->props ? cd->props->card : '?';
    if (card == '*') continue;
    Payload p;
    if (DefaultPayload(cd, &p)) {
      *data += ElementSize(cd->id, p.size);
    } else if ((card == '1' || card == '+') && !HasDefault(cd)) {
      return QUOR_ERR_GENERAL;
    }
  }
  return QUOR_OK;
}

// Gives the full size of a node, heads included. A value is measured through ValuePayload, a
// collection is the sum of its members and has no head of its own, and a container recurses
// through ComputeChildren.
QuorError ComputeSize(Ctx* c, EbmlNode* node, uint64_t* total) {
  *total = 0;
  switch (node->kind) {
    case EBML_NODE_VALUE: {
      Payload p;
      if (ValuePayload(node, &p) != QUOR_OK) return QUOR_ERR_GENERAL;
      *total = ElementSize(node->id, p.size);
      return QUOR_OK;
    }
    case EBML_NODE_COLLECTION: {
      for (QuorListNode* n = node->children ? node->children->head : nullptr; n; n = n->next) {
        uint64_t t = 0;
        QuorError r = ComputeSize(c, static_cast<EbmlNode*>(n->data), &t);
        if (r != QUOR_OK) return r;
        *total += t;
      }
      return QUOR_OK;
    }
    default: {
      uint64_t data = 0;
      QuorError r = ComputeChildren(c, node, &data);
      if (r != QUOR_OK) return r;
      // Only the data is stored, without ID and size field. WriteContainer takes the width of the
      // size field from this number, and a stored 0 means that the size is not known.
      node->size = data;
      *total = ElementSize(node->id, data);
      return QUOR_OK;
    }
  }
}

// ---- Writing -------------------------------------------------------------------------------

QuorError WriteId(EbmlSink* sink, uint64_t id, uint64_t* count) {
  EbmlValue e;
  EbmlEncodeUInt(id, &e, 0);
  uint8_t b[8];
  const uint32_t n = EbmlValueToBytes(&e, b);
  *count += n;
  return sink->Write(b, n);
}

// Writes a size field of at least minWidth bytes. Containers pass 0 with a fixed width to reserve
// room that is patched once the data length is known.
QuorError WriteVint(EbmlSink* sink, uint64_t value, uint32_t minWidth, uint64_t* count) {
  EbmlValue e;
  if (EbmlEncodeVint(value, &e, minWidth) != QUOR_OK) return QUOR_ERR_GENERAL;
  uint8_t b[8];
  const uint32_t n = EbmlValueToBytes(&e, b);
  *count += n;
  return sink->Write(b, n);
}

// Lists the elements a SeekHead entry may point to. WriteValue fails the write for a SeekID that
// names something else.
bool IsSeekTarget(uint64_t id) {
  switch (id) {
    case MKV_ID_INFO:
    case MKV_ID_TRACKS:
    case MKV_ID_CUES:
    case MKV_ID_ADVANCEDINDEX:
    case MKV_ID_TAGS:
    case MKV_ID_CHAPTERS:
    case MKV_ID_ATTACHMENTS:
      return true;
    default:
      return false;
  }
}

// Writes ID, size field and payload of one value. The count also covers a partial write, since it
// is raised step by step.
QuorError WriteValue(Ctx* c, EbmlNode* node, uint64_t* count) {
  *count = 0;
  Payload p;
  if (ValuePayload(node, &p) != QUOR_OK) return QUOR_ERR_GENERAL;
  EbmlSink* sink = c->sink;
  if (const QuorError f = WriteId(sink, node->id, count); f != QUOR_OK) return f;
  if (const QuorError f = WriteVint(sink, p.size, 0, count); f != QUOR_OK) return f;
  const uint32_t type = node->value->type;
  // The callback runs between the head and the payload, so the position it gets is that of the
  // first payload byte, which is what a later patch overwrites. Only unsigned integers and floats
  // are reported, so a fix-up queued on another type never learns its position.
  if (node->writeCallback && (type == EBML_VALUE_UINT || type == EBML_VALUE_FLOAT)) {
    node->writeCallback(node, sink->Tell());
  }
  if (p.size > 0 && sink->Write(p.bytes, p.size) != QUOR_OK) return QUOR_ERR_GENERAL;
  *count += p.size;
  // A SeekID's payload is itself an element ID. Its 3 or 4 bytes are joined with the highest
  // first, so 1C 53 BB 6B becomes 0x1C53BB6B, the ID of Cues.
  if (node->id == MKV_ID_SEEKID) {
    if (p.size < 3 || p.size > 4) return QUOR_ERR_GENERAL;
    uint64_t target = 0;
    for (uint64_t i = 0; i < p.size; ++i) target = (target << 8) | p.bytes[i];
    if (!IsSeekTarget(target)) return QUOR_ERR_GENERAL;
  }
  return QUOR_OK;
}

QuorError WriteNode(Ctx* c, EbmlNode* node, uint64_t* count);

// Writes the members one after another with no head around them. Advanced index points are thinned
// out, the others are written in full.
QuorError EbmlNodeWriteCollection(Ctx* c, EbmlNode* node, uint64_t* count) {
  *count = 0;
  uint32_t total = 0;
  QuorListCount(node->children, &total);
  uint32_t step = 1;
  // From 10 points on, the step keeps about ten: 100 points give 100 / 10 = 10 and so ten entries,
  // while 25 give 25 / 2 = 12 and the entries 0, 12 and 24. Below 10 every second point is
  // written. The inner division cannot give 0, because it is reached only with total of at least
  // 10.
  if (node->id == MKV_ID_ADVANCEDINDEXPOINT) step = total >= 10 ? total / (total / 10) : 2;
  uint32_t i = 0;
  for (QuorListNode* n = node->children ? node->children->head : nullptr; n; n = n->next, ++i) {
    if (i % step != 0) continue;
    uint64_t written = 0;
    QuorError r = WriteNode(c, static_cast<EbmlNode*>(n->data), &written);
    *count += written;
    if (r != QUOR_OK) return r;
  }
  return QUOR_OK;
}

// Reads the track number and the relative timecode of a Block payload.
bool ParseBlockHead(const EbmlNode* block, uint64_t* track, int16_t* relative) {
  const uint8_t* b = nullptr;
  uint32_t len = 0;
  if (!block || EbmlNodeGetBytes(block, &b, &len) != QUOR_OK || len == 0) return false;
  // The position of the highest set bit in the first byte tells how long the track number is. A
  // first byte of 0 has no such bit, takes the width to 9 and is rejected. Two more bytes must
  // follow for the timecode.
  uint32_t width = 1;
  while (width <= 8 && !(b[0] & (0x80 >> (width - 1)))) ++width;
  if (width > 8 || len < width + 2) return false;
  // The marker bit is masked off and the remaining bytes are appended. The bytes 81 FF F6 give
  // width 1, track 1 and a relative timecode of 0xFFF6, which is -10; the bytes 40 80 at the start
  // give width 2 and track 128.
  uint64_t v = b[0] & (0xFF >> width);
  for (uint32_t i = 1; i < width; ++i) v = (v << 8) | b[i];
  *track = v;
  *relative = static_cast<int16_t>((b[width] << 8) | b[width + 1]);
  return true;
}

// Adds the ReferenceFrame of a key-frame BlockGroup (the distance to and the time of the
// previous one of the same title and track), sizes the group and keeps it as the previous one.
QuorError ReferenceStep(Ctx* c, EbmlNode* group) {
  MkvTreeTitles* titles = c->titles;
  // The group's head has not been written yet, so this is the position of its first ID byte. It is
  // used both for the distance and as the remembered position for the next key frame.
  const uint64_t position = c->sink->Tell();
  uint64_t track = 0;
  int16_t relative = 0;
  if (!ParseBlockHead(FirstChild(group, MKV_ID_BLOCK), &track, &relative)) {
    return QUOR_ERR_GENERAL;
  }
  // The relative timecode is signed, and widening it before the unsigned addition makes negative
  // values subtract: 1000 with -10 gives 990.
  const uint64_t absolute = titles->clusterTimecode + static_cast<uint64_t>(int64_t{relative});
  const uint32_t t = titles->currentTitle;
  // Tracks whose number exceeds the table get no ReferenceFrame and are not remembered, but their
  // group is still sized below.
  const bool slot = t < MKV_TREE_MAX_TITLES && track < MKV_TREE_TRACK_SLOTS;
  if (slot) {
    MkvTreeTitle& title = titles->titles[t];
    // A frame is added only when an earlier key frame of the track is known, the title's master
    // flag is 1 and the time is not 0.
    if (title.refPosition[track] != kAllOnes && titles->masterFlags[t] == 1 && absolute != 0) {
      EbmlNode* frame = EbmlNodeCreate(MKV_ID_REFERENCEFRAME, c->schema, c->iter, c->pool);
      EbmlNode* offset = EbmlNodeCreate(MKV_ID_REFERENCEOFFSET, c->schema, c->iter, c->pool);
      EbmlNode* time = EbmlNodeCreate(MKV_ID_REFERENCETIMECODE, c->schema, c->iter, c->pool);
      // Both positions are starts of BlockGroups on the same stream: a previous group at 5000 and
      // this one at 45000 give 40000.
      const uint64_t distance = position - title.refPosition[track];
      const uint64_t previous = title.refTime[track];
      bool ok = frame && offset && time &&
                EbmlNodeInsert(offset, &distance, c->schema, c->iter, c->pool) == QUOR_OK &&
                EbmlNodeInsert(time, &previous, c->schema, c->iter, c->pool) == QUOR_OK &&
                EbmlNodeInsert(frame, offset, c->schema, c->iter, c->pool) == QUOR_OK;
      // Once inserted, the node belongs to the frame and is freed with it. Clearing the pointer
      // keeps the cleanup below from freeing it a second time.
      if (ok) offset = nullptr;
      ok = ok && EbmlNodeInsert(frame, time, c->schema, c->iter, c->pool) == QUOR_OK;
      if (ok) time = nullptr;
      // Inserting may push out a ReferenceFrame the group already had; that one is handed back and
      // has to be freed here. This insert comes last, so on failure the frame is not yet part of
      // the group and can be freed separately.
      EbmlNode* displaced = nullptr;
      ok = ok && EbmlNodeInsertEx(group, frame, &displaced, c->schema, c->iter, c->pool) == QUOR_OK;
      if (displaced) EbmlTreeFree(displaced, c->schema, c->iter, c->pool);
      if (!ok) {
        EbmlTreeFree(frame, c->schema, c->iter, c->pool);
        EbmlTreeFree(offset, c->schema, c->iter, c->pool);
        EbmlTreeFree(time, c->schema, c->iter, c->pool);
        return QUOR_ERR_GENERAL;
      }
    }
  }
  uint64_t total = 0;
  // Sizing has to follow the insertion, or the size would lack the ReferenceFrame. The group is
  // remembered only after this has succeeded.
  QuorError r = ComputeSize(c, group, &total);
  if (r != QUOR_OK) return r;
  if (slot) {
    titles->titles[t].refPosition[track] = position;
    titles->titles[t].refTime[track] = absolute;
  }
  return QUOR_OK;
}

// Writes a container in a fixed order: Cluster state, reference frame, fix-up, head with a
// placeholder size, children, and last the real size. The steps before the head may still change
// the tree and need the position at which the element starts.
QuorError WriteContainer(Ctx* c, EbmlNode* node, uint64_t* count) {
  *count = 0;
  EbmlSink* sink = c->sink;
  MkvTreeTitles* titles = c->titles;
  if (node->id == MKV_ID_CLUSTER) {
    uint64_t timecode = 0;
    if (!titles || !GetUInt(FirstChild(node, MKV_ID_TIMECODE), &timecode)) {
      return QUOR_ERR_GENERAL;
    }
    // Set before anything else in the Cluster, because the fix-ups of the Cluster and its
    // BlockGroups subtract the start and ReferenceStep adds the timecode.
    titles->clusterStart = sink->Tell();
    titles->clusterTimecode = timecode;
  }
  if (node->id == MKV_ID_BLOCKGROUP && node->referenceFlag) {
    if (!titles || ReferenceStep(c, node) != QUOR_OK) return QUOR_ERR_GENERAL;
  }
  if (node->fixupWriter && titles) {
    // Stored before the call, since MkvFixupSeekPosition reads it. It is the offset of the
    // element's ID from the start of the Segment data, which is how Matroska counts its seek
    // positions.
    if (node->ownFixup) node->ownFixup->relativePosition = sink->Tell() - SegmentDataStart(titles);
    node->fixupWriter(titles, node, sink);  // a failing fix-up leaves its placeholders
    // A fix-up's own failure is ignored, but one in the sink means bytes were lost, so the writing
    // stops here.
    if (sink->status != QUOR_OK) return sink->status;
  }
  const EbmlElementDef* def = DefOf(node, c->schema);
  if (!def || !def->props) return QUOR_ERR_GENERAL;
  uint64_t head = 0;
  if (const QuorError f = WriteId(sink, node->id, &head); f != QUOR_OK) return f;
  // A computed size gives the narrowest field that holds it. Without one, cue points and their
  // track positions reserve 2 bytes, enough for 16382 bytes of data, and other containers reserve
  // 8.
  uint32_t width = 8;
  if (node->size != 0) {
    width = EbmlVintWidth(node->size);
  } else if (node->id == MKV_ID_CUEPOINT || node->id == MKV_ID_CUETRACKPOSITIONS) {
    width = 2;
  }
  if (width > 8) return QUOR_ERR_GENERAL;
  const uint64_t sizePosition = sink->Tell();
  if (const QuorError f = WriteVint(sink, 0, width, &head); f != QUOR_OK) return f;
  uint64_t data = 0;
  // Children go out in schema order, not in the order of the node's list, and a child whose ID the
  // schema does not list here is not written. Counting the bytes really written keeps the size
  // right even when a collection skips members.
  const QuorList* defs = def->props->children;
  for (QuorListNode* n = defs ? defs->head : nullptr; n; n = n->next) {
    const EbmlElementDef* cd = static_cast<const EbmlElementDef*>(n->data);
    EbmlNode* child = ChildById(node, cd->id);
    if (child) {
      uint64_t written = 0;
      QuorError r = WriteNode(c, child, &written);
      data += written;
      if (r != QUOR_OK) return r;
      continue;
    }
    const char card = cd->props ? cd->props->card : '?';
    if (card == '*') continue;
    Payload p;
    if (DefaultPayload(cd, &p)) {
      uint64_t written = 0;
      if (WriteId(sink, cd->id, &written) != QUOR_OK ||
          WriteVint(sink, p.size, 0, &written) != QUOR_OK ||
          sink->Write(p.bytes, p.size) != QUOR_OK) {
        return QUOR_ERR_GENERAL;
      }
      data += written + p.size;
    } else if ((card == '1' || card == '+') && !HasDefault(cd)) {
      return QUOR_ERR_GENERAL;
    }
  }
  // The data must fit the size field chosen before it was written.
  if (data > kEbmlVintThresholds[width]) return QUOR_ERR_OUT_OF_RANGE;
  EbmlValue e;
  EbmlEncodeVint(data, &e, width);
  uint8_t b[8];
  const uint32_t n = EbmlValueToBytes(&e, b);
  // The encoded size must fill the reserved field exactly; a longer one would overwrite the start
  // of the first child.
  if (n != width) return QUOR_ERR_OUT_OF_RANGE;
  if (const QuorError f = sink->Patch(sizePosition, b, n); f != QUOR_OK) return f;
  *count = head + data;
  return QUOR_OK;
}

QuorError WriteNode(Ctx* c, EbmlNode* node, uint64_t* count) {
  *count = 0;
  switch (node->kind) {
    case EBML_NODE_VALUE:
      return WriteValue(c, node, count);
    case EBML_NODE_COLLECTION:
      return EbmlNodeWriteCollection(c, node, count);
    case EBML_NODE_CONTAINER:
      return WriteContainer(c, node, count);
    default:
      return QUOR_ERR_GENERAL;
  }
}

// ---- Fix-up records ------------------------------------------------------------------------

EbmlFixup* FixupCreate(uint32_t fixupId, uint32_t targetId, uint32_t extra, QuorMemPool* pool) {
  EbmlFixup* f = static_cast<EbmlFixup*>(QuorMemAlloc(sizeof(EbmlFixup), pool));
  if (!f) return nullptr;
  f->fixupId = fixupId;
  f->targetId = targetId;
  f->extra = extra;
  f->pool = pool;
  return f;
}

// Overwrites a queued value in place: through the sink when one is writing, else the stream.
QuorError PatchValue(EbmlSink* sink, QuorStream* stream, uint64_t position, const EbmlValue* v) {
  uint8_t b[8];
  const uint32_t n = EbmlValueToBytes(v, b);
  if (sink) return sink->Patch(position, b, n);
  return StreamPatch(stream, position, b, n);
}

double TimecodeScale(MkvTreeTitles* titles) {
  // Stays in force when Info or its TimecodeScale is absent; 1000000 is Matroska's default, one
  // millisecond in nanoseconds.
  uint64_t scale = 1000000;
  EbmlNode* info = FirstChild(titles->currentSegment, MKV_ID_INFO);
  GetUInt(FirstChild(info, MKV_ID_TIMECODESCALE), &scale);
  return static_cast<double>(scale);
}

// Takes an element out of the Segment, writes it at the end of the file and rewrites the
// Segment size.
QuorError AppendToSegment(MkvTreeTitles* titles, EbmlNode* segment, uint64_t id, bool required,
                          bool computeSize, bool countBytes, EbmlSchema* schema,
                          EbmlSchemaIterator* iter, QuorStream* stream, uint64_t* count,
                          QuorMemPool* pool) {
  // The element is written at the stream's current position and counted into the Segment, so the
  // stream must stand at the Segment's end. A missing element is an error only when required;
  // otherwise nothing is written and the call succeeds.
  MkvTreeTitle* title = Current(titles);
  if (!title || !segment || !stream) return QUOR_ERR_INVALID_ARG;
  EbmlNode* element = EbmlNodeFindChildEx(segment, id, 0, 1, schema, iter, pool);
  if (!element) return required ? QUOR_ERR_GENERAL : QUOR_OK;
  EbmlSink sink;
  if (const QuorError f = sink.Begin(stream, titles); f != QUOR_OK) return f;
  Ctx c{titles, schema, iter, pool, &sink};
  // Sizing first makes the size fields as narrow as the data allows. Elements written without it
  // get 8-byte fields, apart from the cue cases in WriteContainer.
  if (computeSize && element->size == 0) {
    uint64_t total = 0;
    if (ComputeSize(&c, element, &total) != QUOR_OK) return QUOR_ERR_GENERAL;
  }
  uint64_t written = 0;
  QuorError r = WriteNode(&c, element, &written);
  // The sink's status is preferred because it keeps the cause in the stream, where inner functions
  // may have returned only a general error.
  if (r != QUOR_OK) return sink.status != QUOR_OK ? sink.status : r;
  // The held bytes must reach the stream before the size is patched: the patch works on the stream
  // directly and returns to the position it finds there.
  if (const QuorError f = sink.Flush(); f != QUOR_OK) return f;
  title->segmentSize += written;
  if (countBytes && count) *count += written;
  EbmlValue e;
  EbmlEncodeVint(title->segmentSize, &e, 8);
  // The Segment size was reserved as 8 bytes by MkvWriteSegmentTree, so it can be rewritten in
  // place after each append.
  if (e.width != 8) return QUOR_ERR_OUT_OF_RANGE;
  return PatchValue(nullptr, stream, title->segmentSizePosition, &e);
}

}  // namespace

// ---- EbmlSink ------------------------------------------------------------------------------

QuorError EbmlSink::Begin(QuorStream* s, std::vector<uint8_t>* reuse) {
  stream = s;
  buf = reuse ? reuse : &own;
  used = 0;
  gathers = QuorOutputStreamGathers(s);
  status = s ? StreamTell(s, &base) : QUOR_ERR_INVALID_ARG;
  return status;
}

// Lets go of the shared buffer so that the next sink can take it. Bytes still held are dropped, so
// Flush has to come first when they are wanted.
void EbmlSink::End() {
  buf = &own;
  own.clear();
  used = 0;
  if (busy) *busy = 0;
  busy = nullptr;
}

// Borrows the title table's buffer when it is free. A second sink started meanwhile falls back to
// its own, because two sinks filling one buffer would overwrite each other's bytes.
QuorError EbmlSink::Begin(QuorStream* s, MkvTreeTitles* titles) {
  if (titles && titles->scratch && !titles->scratchInUse) {
    titles->scratchInUse = 1;
    busy = &titles->scratchInUse;
    return Begin(s, titles->scratch);
  }
  return Begin(s, static_cast<std::vector<uint8_t>*>(nullptr));
}

// Handles writes by size: large ones bypass the buffer, small ones are copied into it after
// flushing or growing where needed. A failure stays in status and is returned by the later writes,
// patches and flushes, so no bytes follow a gap.
QuorError EbmlSink::WriteSlow(const void* data, size_t n) {
  if (status != QUOR_OK) return status;
  if (n == 0) return QUOR_OK;
  if (n >= kSinkFlushBytes && gathers) return WriteGathered(data, n);
  // Keeps the held bytes within the flush size: with 1000000 held and 100000 more to come, the sum
  // passes 1048576 and the held ones go out first. For a large payload with something held this
  // condition is always met, so the direct write below starts with an empty buffer and the order
  // is kept.
  if (used != 0 && used + n > kSinkFlushBytes && Flush() != QUOR_OK) return status;
  if (n >= kSinkFlushBytes) {
    // A large payload goes straight to the stream after what is held.
    status = StreamWriteAll(stream, static_cast<const uint8_t*>(data), n);
    if (status != QUOR_OK) return status;
    base += n;
    return QUOR_OK;
  }
  if (buf->size() - used < n) {
    // Grown a step ahead (up to the flush size), not to the byte: a buffer grown only as far
    // as each write needs has no room for the next one, which then comes here again. The step
    // doubles from small to a limit, since what it adds is zeroed.
    const size_t step = std::min(std::max(buf->size(), kSinkGrowthFirst), kSinkGrowthStep);
    // From an empty buffer the sizes run 4 KiB, 8, 16, 32, 64 and 128 KiB, then grow by 64 KiB at
    // a time. The last test covers a write larger than the step. The result never passes the flush
    // size, so the title table's reserved buffer is not reallocated.
    size_t grown = buf->size() + step;
    if (grown > kSinkFlushBytes) grown = kSinkFlushBytes;
    if (grown < used + n) grown = used + n;
    try {
      buf->resize(grown);
    } catch (const std::bad_alloc&) {
      status = QUOR_ERR_NO_MEMORY;
      return status;
    }
  }
  std::memcpy(buf->data() + used, data, n);
  used += n;
  return QUOR_OK;
}

// Sends the held bytes and the large payload in one call instead of two. The held part goes only
// with the first piece; 2.5 GiB takes three calls, of 1, 1 and 0.5 GiB. Advancing base after each
// call keeps it at the stream's position.
QuorError EbmlSink::WriteGathered(const void* data, size_t n) {
  if (status != QUOR_OK) return status;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const uint8_t* held = buf->data();
  size_t heldBytes = used;
  // The stream takes at most 4 GiB - 1 a call; a longer payload goes in pieces.
  constexpr size_t kPiece = 0x40000000u;
  do {
    const size_t piece = n > kPiece ? kPiece : n;
    uint32_t put = 0;
    const QuorError r = QuorOutputStreamWriteGather(stream, held, static_cast<uint32_t>(heldBytes),
                                                    p, static_cast<uint32_t>(piece), &put);
    if (r != QUOR_OK || put != heldBytes + piece) {
      status = StreamFailure(r);
      return status;
    }
    base += heldBytes + piece;
    used = 0;
    held = nullptr;
    heldBytes = 0;
    p += piece;
    n -= piece;
  } while (n != 0);
  return QUOR_OK;
}

// Overwrites bytes already written through this sink, wherever they are now: on the stream, in the
// buffer, or partly in both. The range must end no later than the logical end; otherwise the
// sink's status becomes an error and further writing stops.
QuorError EbmlSink::Patch(uint64_t position, const void* data, size_t n) {
  if (status != QUOR_OK) return status;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (position + n > Tell()) {
    status = QUOR_ERR_INVALID_ARG;
    return status;
  }
  // With base at 1000, a patch of 8 bytes at 998 writes 2 to the stream and the other 6 to the
  // start of the buffer. The stream must be returned to base, since the next flush continues
  // there.
  if (position < base) {
    // The part already handed to the stream: seek back, write, return to the end.
    const size_t before = position + n <= base ? n : static_cast<size_t>(base - position);
    status = StreamSeekTo(stream, position);
    if (status == QUOR_OK) status = StreamWriteAll(stream, p, before);
    if (status == QUOR_OK) status = StreamSeekTo(stream, base);
    if (status != QUOR_OK) return status;
    position += before;
    p += before;
    n -= before;
  }
  if (n > 0) std::memcpy(buf->data() + (position - base), p, n);
  return QUOR_OK;
}

// Passes the held bytes on and moves base up to the logical end. The buffer keeps its size for the
// next writes.
QuorError EbmlSink::Flush() {
  if (status != QUOR_OK) return status;
  if (used == 0) return QUOR_OK;
  status = StreamWriteAll(stream, buf->data(), used);
  if (status != QUOR_OK) return status;
  base += used;
  used = 0;
  return QUOR_OK;
}

// ---- Title table ---------------------------------------------------------------------------

QuorError MkvTreeTitlesInit(MkvTreeTitles* titles, EbmlSchema* schema, EbmlSchemaIterator* iter,
                            QuorMemPool* pool) {
  if (!titles) return QUOR_ERR_INVALID_ARG;
  std::memset(titles, 0, sizeof(*titles));
  titles->scratch = new (std::nothrow) std::vector<uint8_t>();
  if (!titles->scratch) return QUOR_ERR_NO_MEMORY;
  try {
    titles->scratch->reserve(kSinkFlushBytes);
  } catch (const std::bad_alloc&) {
    delete titles->scratch;
    titles->scratch = nullptr;
    return QUOR_ERR_NO_MEMORY;
  }
  titles->schema = schema;
  titles->iterator = iter;
  titles->pool = pool;
  for (MkvTreeTitle& t : titles->titles) {
    for (uint32_t i = 0; i < MKV_TREE_TRACK_SLOTS; ++i) {
      t.refPosition[i] = kAllOnes;
      t.refTime[i] = kAllOnes;
    }
  }
  return QUOR_OK;
}

// Frees the queued records and the shared buffer. Nodes still point to those records through
// queuedFixup, so they must not be written afterwards. The pointers are cleared, so a second call
// finds nothing to free.
QuorError MkvTreeTitlesRelease(MkvTreeTitles* titles) {
  if (!titles) return QUOR_ERR_INVALID_ARG;
  for (MkvTreeTitle& t : titles->titles) {
    if (!t.fixupQueue) continue;
    EbmlListFree(t.fixupQueue, [](void* d) { EbmlFixupFree(static_cast<EbmlFixup*>(d)); });
    t.fixupQueue = nullptr;
  }
  delete titles->scratch;
  titles->scratch = nullptr;
  return QUOR_OK;
}

MkvTreeTitle* MkvTreeCurrentTitle(MkvTreeTitles* titles) {
  return Current(titles);
}

// The title ends where its longest track ends, so this is the largest of the tracks' latest block
// ends. It is 0 when none has been recorded.
uint64_t MkvTreeTitleEnd(const MkvTreeTitles* titles) {
  if (!titles || titles->currentTitle >= MKV_TREE_MAX_TITLES) return 0;
  const MkvTreeTitle& t = titles->titles[titles->currentTitle];
  uint64_t end = 0;
  for (uint64_t v : t.latestBlockEnd) end = v > end ? v : end;
  return end;
}

// ---- Sizing and writing --------------------------------------------------------------------

QuorError EbmlNodeComputeSize(MkvTreeTitles* titles, EbmlNode* node, EbmlSchema* schema,
                              EbmlSchemaIterator* iter, uint64_t* total, QuorMemPool* pool) {
  if (!node || !total) return QUOR_ERR_INVALID_ARG;
  Ctx c{titles, schema, iter, pool, nullptr};
  return ComputeSize(&c, node, total);
}

// Writes a single value node, and refuses other kinds. What was produced is flushed even when the
// value is then rejected, so the count matches the bytes on the stream.
QuorError EbmlNodeWriteValue(MkvTreeTitles* titles, EbmlNode* node, QuorStream* stream,
                             uint32_t* count) {
  if (!node || !count || !stream) return QUOR_ERR_INVALID_ARG;
  *count = 0;
  if (node->kind != EBML_NODE_VALUE) return QUOR_ERR_GENERAL;
  EbmlSink sink;
  if (const QuorError f = sink.Begin(stream, titles); f != QUOR_OK) return f;
  Ctx c{titles, titles ? titles->schema : nullptr, titles ? titles->iterator : nullptr,
        titles ? titles->pool : nullptr, &sink};
  uint64_t written = 0;
  QuorError r = WriteValue(&c, node, &written);
  if (const QuorError f = sink.Flush(); f != QUOR_OK) return f;
  *count = static_cast<uint32_t>(written);
  return r;
}

// Writes a node of whatever kind at the stream's current position. The bytes held last reach the
// stream only with the final flush, so its result is part of the success.
QuorError EbmlNodeWrite(MkvTreeTitles* titles, EbmlNode* node, EbmlSchema* schema,
                        EbmlSchemaIterator* iter, QuorStream* stream, uint64_t* count,
                        QuorMemPool* pool) {
  if (!node || !count || !stream) return QUOR_ERR_INVALID_ARG;
  *count = 0;
  EbmlSink sink;
  if (const QuorError f = sink.Begin(stream, titles); f != QUOR_OK) return f;
  Ctx c{titles, schema, iter, pool, &sink};
  QuorError r = WriteNode(&c, node, count);
  if (r != QUOR_OK) return sink.status != QUOR_OK ? sink.status : r;
  return sink.Flush();
}

// ---- Fix-ups -------------------------------------------------------------------------------

void EbmlNodeRecordPosition(EbmlNode* node, uint64_t position) {
  if (!node || !node->queuedFixup) return;
  node->queuedFixup->valuePosition = position;
  Payload p;
  node->queuedFixup->valueWidth =
      ValuePayload(node, &p) == QUOR_OK ? static_cast<uint32_t>(p.size) : 0;
}

// Prepares a value for patching after it has been written. The title's queue owns the record and
// the node only points to it. The order of queueing matters to MkvPatchAttachmentEndTimes, which
// pairs records with files by their position.
QuorError EbmlQueueFixup(MkvTreeTitles* titles, EbmlNode* node, uint32_t fixupId, uint32_t targetId,
                         uint32_t extra, uint32_t titleIndex, QuorMemPool* pool) {
  if (!titles || !node || titleIndex >= MKV_TREE_MAX_TITLES) return QUOR_ERR_INVALID_ARG;
  EbmlFixup* f = FixupCreate(fixupId, targetId, extra, pool);
  if (!f) return QUOR_ERR_NO_MEMORY;
  MkvTreeTitle& title = titles->titles[titleIndex];
  if (!title.fixupQueue) {
    title.fixupQueue = QuorListCreate(pool);
    if (!title.fixupQueue) {
      EbmlFixupFree(f);
      return QUOR_ERR_NO_MEMORY;
    }
  }
  QuorListNode* ln = QuorListNodeCreate(pool);
  if (!ln) {
    EbmlFixupFree(f);
    return QUOR_ERR_NO_MEMORY;
  }
  ln->data = f;
  if (QuorListPushBack(title.fixupQueue, ln) != QUOR_OK) {
    QuorListNodeDestroy(ln, pool);
    EbmlFixupFree(f);
    return QUOR_ERR_GENERAL;
  }
  // The node is tied to the record only after the push has succeeded; before that, a failure frees
  // the record and must leave no pointer to it.
  node->queuedFixup = f;
  node->writeCallback = EbmlNodeRecordPosition;
  return QUOR_OK;
}

// Attaches work that WriteContainer does just before the node's head goes out. The target passed
// in is ignored, as the record always takes the node's own ID. An unknown fix-up ID keeps the
// record but leaves no writer to call.
QuorError EbmlNodeSetFixup(EbmlNode* node, uint32_t fixupId, uint32_t, uint32_t extra,
                           QuorMemPool* pool) {
  if (!node) return QUOR_ERR_INVALID_ARG;
  EbmlFixup* f = node->ownFixup;
  if (!f) {
    f = FixupCreate(fixupId, node->id, extra, pool);
    if (!f) return QUOR_ERR_NO_MEMORY;
    node->ownFixup = f;
  }
  // A record attached again keeps the nodes already tied to it.
  f->fixupId = fixupId;
  f->targetId = node->id;
  f->extra = extra;
  switch (fixupId) {
    case MKV_FIXUP_SEEK_POSITION:
      node->fixupWriter = MkvFixupSeekPosition;
      break;
    case MKV_FIXUP_CUE_CLUSTER_POSITION:
      node->fixupWriter = MkvFixupCueClusterPosition;
      break;
    case MKV_FIXUP_CUE_BLOCKGROUP_POSITION:
      node->fixupWriter = MkvFixupCueBlockGroupPosition;
      break;
    case MKV_FIXUP_ADVANCED_INDEX:
      node->fixupWriter = MkvFixupAdvancedIndex;
      break;
    default:
      node->fixupWriter = nullptr;
      break;
  }
  return QUOR_OK;
}

// Registers a CuePoint to receive the Cluster's position once the Cluster is written. Several may
// be tied to one Cluster. The list does not own them, so each has to stay alive until that write.
QuorError MkvTieCuePointToCluster(EbmlNode* cluster, EbmlNode* cuePoint, QuorMemPool* pool) {
  if (!cluster || !cuePoint || cluster->id != MKV_ID_CLUSTER || cuePoint->id != MKV_ID_CUEPOINT) {
    return QUOR_ERR_INVALID_ARG;
  }
  if (!cluster->ownFixup || cluster->ownFixup->fixupId != MKV_FIXUP_CUE_CLUSTER_POSITION) {
    QuorError r = EbmlNodeSetFixup(cluster, MKV_FIXUP_CUE_CLUSTER_POSITION, 0, 0, pool);
    if (r != QUOR_OK) return r;
  }
  EbmlFixup* f = cluster->ownFixup;
  if (!f->targets) {
    f->targets = QuorListCreate(f->pool);
    if (!f->targets) return QUOR_ERR_NO_MEMORY;
  }
  QuorListNode* ln = QuorListNodeCreate(f->pool);
  if (!ln) return QUOR_ERR_NO_MEMORY;
  ln->data = cuePoint;
  return QuorListPushBack(f->targets, ln);
}

// Runs when the sought element is about to be written, and enters its offset in the matching Seek
// entry. The tree is updated in each case; bytes are patched only if the entry has already gone
// out.
QuorError MkvFixupSeekPosition(MkvTreeTitles* titles, EbmlNode* node, EbmlSink* sink) {
  MkvTreeTitle* title = Current(titles);
  if (!title || !node || !node->ownFixup || !sink) return QUOR_ERR_GENERAL;
  EbmlNode* seekHead = FirstChild(titles->currentSegment, MKV_ID_SEEKHEAD);
  EbmlNode* seek = MkvFindSeekByTarget(titles, seekHead, 0, node->id);
  EbmlNode* position = FirstChild(seek, MKV_ID_SEEKPOSITION);
  if (!position) return QUOR_ERR_GENERAL;
  const EbmlFixup* own = node->ownFixup;
  for (QuorListNode* n = title->fixupQueue ? title->fixupQueue->head : nullptr; n; n = n->next) {
    const EbmlFixup* f = static_cast<const EbmlFixup*>(n->data);
    // Records match by fix-up ID, target and extra together, so entries for other elements in the
    // same queue are left alone.
    if (f->fixupId != own->fixupId || f->targetId != own->targetId || f->extra != own->extra) {
      continue;
    }
    SetUInt(position, own->relativePosition);
    if (f->valuePosition == 0) continue;  // its Seek entry has not been written yet
    EbmlValue e;
    // The value is encoded with 8 bytes, so the placeholder must have been written that wide.
    // Another width is refused, because the patch would spill into the next element or leave old
    // bytes behind.
    EbmlEncodeUInt(own->relativePosition, &e, 8);
    if (e.width != f->valueWidth) return QUOR_ERR_GENERAL;
    if (PatchValue(sink, nullptr, f->valuePosition, &e) != QUOR_OK) {
      return QUOR_ERR_GENERAL;
    }
  }
  return QUOR_OK;
}

// Gives the tied CuePoints the Cluster's offset from the Segment data: a Cluster at 5000 with data
// starting at 52 gives 4948. Only the tree changes, so the Cues must be written later than the
// Cluster.
QuorError MkvFixupCueClusterPosition(MkvTreeTitles* titles, EbmlNode* node, EbmlSink* sink) {
  if (!titles || !node || !sink || !node->ownFixup) return QUOR_ERR_GENERAL;
  const uint64_t position = titles->clusterStart - SegmentDataStart(titles);
  const QuorList* cues = node->ownFixup->targets;
  for (QuorListNode* n = cues ? cues->head : nullptr; n; n = n->next) {
    EbmlNode* cue = static_cast<EbmlNode*>(n->data);
    EbmlNode* positions = FirstChild(cue, MKV_ID_CUETRACKPOSITIONS);
    if (!positions) return QUOR_ERR_GENERAL;
    EbmlNode* target = FirstChild(positions, MKV_ID_CUECLUSTERPOSITION);
    if (!target) {
      target =
          EbmlNodeCreate(MKV_ID_CUECLUSTERPOSITION, titles->schema, titles->iterator, titles->pool);
      if (!target) return QUOR_ERR_GENERAL;
      if (EbmlNodeInsert(positions, target, titles->schema, titles->iterator, titles->pool) !=
          QUOR_OK) {
        EbmlNodeFree(target, titles->schema, titles->iterator, titles->pool);
        return QUOR_ERR_GENERAL;
      }
    }
    if (!SetUInt(target, position)) return QUOR_ERR_GENERAL;
  }
  return QUOR_OK;
}

QuorError MkvFixupCueBlockGroupPosition(MkvTreeTitles* titles, EbmlNode* node, EbmlSink* sink) {
  if (!titles || !node || !sink || node->id != MKV_ID_BLOCKGROUP || node->size == 0) {
    return QUOR_ERR_GENERAL;
  }
  // The offset runs from the Cluster's first ID byte, which WriteContainer has stored, to the
  // start of this group. Like the Cluster position, it only reaches the file when the Cues are
  // written afterwards.
  if (node->cueLink && !SetUInt(node->cueLink, sink->Tell() - titles->clusterStart)) {
    return QUOR_ERR_GENERAL;
  }
  return QUOR_OK;
}

// Runs for a CuePoint as it is written and fills the next advanced index point with its time,
// track and offset inside the Cues. The values go into the tree, so the index has to be written
// after the Cues.
QuorError MkvFixupAdvancedIndex(MkvTreeTitles* titles, EbmlNode* node, EbmlSink* sink) {
  MkvTreeTitle* title = Current(titles);
  if (!title || !node || !sink) return QUOR_ERR_GENERAL;
  EbmlNode* segment = titles->currentSegment;
  EbmlNode* seek =
      MkvFindSeekByTarget(titles, FirstChild(segment, MKV_ID_SEEKHEAD), 0, MKV_ID_CUES);
  uint64_t cuesRelative = 0;
  if (!GetUInt(FirstChild(seek, MKV_ID_SEEKPOSITION), &cuesRelative)) return QUOR_ERR_GENERAL;
  // The Seek entry for the Cues holds an offset from the Segment data, while the sink counts
  // stream positions; adding the data start makes the two comparable. The entry must have been
  // filled in before the first CuePoint.
  const uint64_t cuesPosition = cuesRelative + title->segmentDataStart;
  EbmlNode* index = FirstChild(segment, MKV_ID_ADVANCEDINDEX);
  EbmlNode* point = Instance(ChildById(index, MKV_ID_ADVANCEDINDEXPOINT), title->fixupCounters[2]);
  EbmlNode* trackPositions = FirstChild(point, MKV_ID_ADVANCEDINDEXTRACKPOSITIONS);
  EbmlNode* cuePositions = FirstChild(node, MKV_ID_CUETRACKPOSITIONS);
  uint64_t cueTime = 0;
  uint64_t cueTrack = 0;
  if (!trackPositions || !GetUInt(FirstChild(node, MKV_ID_CUETIME), &cueTime) ||
      !GetUInt(FirstChild(cuePositions, MKV_ID_CUETRACK), &cueTrack)) {
    return QUOR_ERR_GENERAL;
  }
  if (!SetUInt(FirstChild(point, MKV_ID_ADVANCEDINDEXTIME), cueTime) ||
      !SetUInt(FirstChild(trackPositions, MKV_ID_ADVANCEDINDEXTRACK), cueTrack) ||
      !SetUInt(FirstChild(trackPositions, MKV_ID_ADVANCEDINDEXCUEPOS),
               sink->Tell() - cuesPosition)) {
    return QUOR_ERR_GENERAL;
  }
  // Advances only after success, so a CuePoint that fails does not use up an index point.
  ++title->fixupCounters[2];
  return QUOR_OK;
}

// Overwrites the Duration once the last block end is known. Only the first Duration record is
// handled; without one there is nothing to do and the call succeeds.
QuorError MkvPatchDuration(MkvTreeTitles* titles, uint32_t, QuorStream* stream) {
  MkvTreeTitle* title = Current(titles);
  if (!title || !stream) return QUOR_ERR_GENERAL;
  for (QuorListNode* n = title->fixupQueue ? title->fixupQueue->head : nullptr; n; n = n->next) {
    const EbmlFixup* f = static_cast<const EbmlFixup*>(n->data);
    if (f->fixupId != MKV_FIXUP_DURATION) continue;
    // A Duration that has not been written has nowhere to go.
    if (f->valuePosition == 0 || f->valueWidth != 4) return QUOR_ERR_GENERAL;
    // Block ends are divided by the timecode scale to give Duration its unit: 5000000000 / 1000000
    // is 5000.0.
    const double duration = static_cast<double>(MkvTreeTitleEnd(titles)) / TimecodeScale(titles);
    EbmlValue e;
    EbmlEncodeFloat(duration, &e, 4);
    return PatchValue(nullptr, stream, f->valuePosition, &e);
  }
  return QUOR_OK;
}

// Shortens attachment end times that lie past the end of the title and leaves earlier ones as they
// are. Only the stream is changed, not the tree.
QuorError MkvPatchAttachmentEndTimes(MkvTreeTitles* titles, uint32_t, QuorStream* stream) {
  MkvTreeTitle* title = Current(titles);
  if (!title || !stream) return QUOR_ERR_GENERAL;
  const double scale = TimecodeScale(titles);
  // Checked before the integer division below, which a scale of 0 would break.
  if (scale <= 0) return QUOR_ERR_GENERAL;
  const uint64_t end = MkvTreeTitleEnd(titles) / static_cast<uint64_t>(scale);
  EbmlNode* attachments = FirstChild(titles->currentSegment, MKV_ID_ATTACHMENTS);
  if (!attachments) return QUOR_OK;
  EbmlNode* files = ChildById(attachments, MKV_ID_ATTACHEDFILE);
  uint32_t k = 0;
  for (QuorListNode* n = title->fixupQueue ? title->fixupQueue->head : nullptr; n; n = n->next) {
    const EbmlFixup* f = static_cast<const EbmlFixup*>(n->data);
    if (f->fixupId != MKV_FIXUP_ATTACHMENT_END) continue;
    // The counter moves on for each attachment record, also for those not patched, so that the
    // k-th record keeps belonging to the k-th file.
    EbmlNode* file = Instance(files, k++);
    uint64_t current = 0;
    if (!file || !GetUInt(FirstChild(file, MKV_ID_ATTACHMENTENDTIME), &current)) return QUOR_OK;
    if (current <= end || f->valuePosition == 0 || f->valueWidth == 0) continue;
    EbmlValue e;
    // The new time must occupy the old width. If 7200 was written in 2 bytes and the title ends at
    // 200, the patch is 00 C8.
    EbmlEncodeUInt(end, &e, f->valueWidth);
    if (e.width != f->valueWidth) continue;
    if (const QuorError p = PatchValue(nullptr, stream, f->valuePosition, &e); p != QUOR_OK)
      return p;
  }
  return QUOR_OK;
}

// Rewrites the Segment size from the running total or marks it as unknown. MkvWriteSegmentTree
// must have run for this title, as it records the position.
QuorError MkvPatchSegmentSize(MkvTreeTitles* titles, QuorStream* stream, bool unknown) {
  MkvTreeTitle* title = Current(titles);
  if (!title || !stream) return QUOR_ERR_INVALID_ARG;
  EbmlValue e;
  if (unknown) {
    // An 8-byte size field with its data bits all set is EBML's way of saying that the size is
    // unknown.
    e.value = 0x01FFFFFFFFFFFFFFull;
    e.width = 8;
  } else if (EbmlEncodeVint(title->segmentSize, &e, 8) != QUOR_OK || e.width != 8) {
    return QUOR_ERR_OUT_OF_RANGE;
  }
  return PatchValue(nullptr, stream, title->segmentSizePosition, &e);
}

// ---- Segment-level writers -----------------------------------------------------------------

QuorError MkvWriteSegmentTree(MkvTreeTitles* titles, EbmlNode* segment, EbmlSchema* schema,
                              EbmlSchemaIterator* iter, QuorStream* stream, uint64_t* count,
                              QuorMemPool* pool) {
  MkvTreeTitle* title = Current(titles);
  if (!title || !segment || !schema || !iter || !stream || !count ||
      segment->id != MKV_ID_SEGMENT) {
    return QUOR_ERR_INVALID_ARG;
  }
  *count = 0;
  const EbmlElementDef* def = DefOf(segment, schema);
  if (!def || !def->props) return QUOR_ERR_GENERAL;
  EbmlSink sink;
  if (const QuorError f = sink.Begin(stream, titles); f != QUOR_OK) return f;
  Ctx c{titles, schema, iter, pool, &sink};
  uint64_t head = 0;
  if (const QuorError f = WriteId(&sink, MKV_ID_SEGMENT, &head); f != QUOR_OK) return f;
  title->segmentSizePosition = sink.Tell();
  // The size field is always 8 bytes wide, so the data start is known at once. It must be set
  // before the children are written, because their fix-ups subtract it.
  title->segmentDataStart = title->segmentSizePosition + 8;
  if (const QuorError f = WriteVint(&sink, 0, 8, &head); f != QUOR_OK) return f;
  uint64_t data = 0;
  const QuorList* defs = def->props->children;
  for (QuorListNode* n = defs ? defs->head : nullptr; n; n = n->next) {
    const EbmlElementDef* cd = static_cast<const EbmlElementDef*>(n->data);
    // Only the first instance of a repeated child is written, and only if it is marked as having
    // content.
    EbmlNode* child = FirstChild(segment, cd->id);
    if (!child || !child->content) continue;
    uint64_t written = 0;
    QuorError r = child->kind == EBML_NODE_VALUE ? WriteValue(&c, child, &written)
                                                 : WriteContainer(&c, child, &written);
    data += written;
    if (r != QUOR_OK) return sink.status != QUOR_OK ? sink.status : r;
  }
  EbmlValue e;
  EbmlEncodeVint(data, &e, 8);
  if (e.width != 8) return QUOR_ERR_OUT_OF_RANGE;
  if (const QuorError f = PatchValue(&sink, nullptr, title->segmentSizePosition, &e);
      f != QUOR_OK) {
    return f;
  }
  if (const QuorError f = sink.Flush(); f != QUOR_OK) return f;
  // Set only after the flush has succeeded; AppendToSegment adds to it from here on.
  title->segmentSize = data;
  *count = head + data;
  return QUOR_OK;
}

// Call after the Clusters, whose writing fills in the cue positions. Missing Cues are an error.
QuorError MkvWriteCues(MkvTreeTitles* titles, EbmlNode* segment, uint32_t, EbmlSchema* schema,
                       EbmlSchemaIterator* iter, QuorStream* stream, uint64_t* count,
                       QuorMemPool* pool) {
  return AppendToSegment(titles, segment, MKV_ID_CUES, true, true, true, schema, iter, stream,
                         count, pool);
}

// Call after the Cues, because each index point is filled while its CuePoint is written. A missing
// index is an error.
QuorError MkvWriteAdvancedIndex(MkvTreeTitles* titles, EbmlNode* segment, uint32_t,
                                EbmlSchema* schema, EbmlSchemaIterator* iter, QuorStream* stream,
                                uint64_t* count, QuorMemPool* pool) {
  return AppendToSegment(titles, segment, MKV_ID_ADVANCEDINDEX, true, true, true, schema, iter,
                         stream, count, pool);
}

// Tags are optional: without them nothing is written and the call succeeds.
QuorError MkvWriteTags(MkvTreeTitles* titles, EbmlNode* segment, uint32_t, EbmlSchema* schema,
                       EbmlSchemaIterator* iter, QuorStream* stream, uint64_t* count,
                       QuorMemPool* pool) {
  return AppendToSegment(titles, segment, MKV_ID_TAGS, false, false, true, schema, iter, stream,
                         count, pool);
}

// Appends the Segment's Cluster, if there is one. The bytes enter the Segment size but are not
// added to *count, which stays as it was.
QuorError MkvWriteCluster(MkvTreeTitles* titles, EbmlNode* segment, EbmlSchema* schema,
                          EbmlSchemaIterator* iter, QuorStream* stream, uint64_t* count,
                          QuorMemPool* pool) {
  if (!titles || !segment || !schema || !iter || !stream || segment->id != MKV_ID_SEGMENT) {
    return QUOR_ERR_INVALID_ARG;
  }
  return AppendToSegment(titles, segment, MKV_ID_CLUSTER, false, false, false, schema, iter, stream,
                         count, pool);
}

QuorError MkvFlushCluster(MkvTreeTitles* titles, EbmlNode* segment, EbmlNode* tree,
                          EbmlSchema* schema, EbmlSchemaIterator* iter, QuorStream* stream,
                          uint64_t* count, QuorMemPool* pool) {
  QuorError r = MkvWriteCluster(titles, segment, schema, iter, stream, count, pool);
  // The tree is freed whether or not the write succeeded, so the caller must not use it again; the
  // write's status is still returned.
  if (tree) EbmlTreeFree(tree, schema, iter, pool);
  return r;
}

void EbmlFixupFree(EbmlFixup* f) {
  if (!f) return;
  // Frees the list but not the CuePoints it refers to, as those belong to the tree.
  EbmlListFreeNodes(f->targets);
  QuorMemFree(f, f->pool);
}
