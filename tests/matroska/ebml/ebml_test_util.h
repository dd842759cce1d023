// Shared helpers of the EBML tests: a growable host output stream with seek, tell and an
// injectable write failure, the built-in schema loaded once per test, and node builders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/quor_stream.h"
#include "matroska/ebml/ebml_node.h"
#include "matroska/ebml/ebml_schema.h"
#include "matroska/ebml/ebml_schema_parser.h"
#include "matroska/ebml/ebml_tree_write.h"
#include "matroska/ebml/mkv_schema_text.h"

namespace ebmltest {

// A host stream object over a vector: copy_bytes writes at the position (growing the vector),
// seek and tell answer through aux_info. failCopyAt makes that copy (counted from 0) take
// nothing.
struct VecHost {
  bufstream_tt bs{};
  std::vector<uint8_t> data;
  uint64_t pos = 0;
  // Counted against copies, which starts at 0 and only goes up, so the default of -1 matches no
  // call and no write fails.
  int failCopyAt = -1;
  // Goes up on every Copy call, the refused one included, because the increment sits inside the
  // comparison with failCopyAt.
  int copies = 0;
  // Counts seek requests, including those refused for a negative target; tell requests leave it
  // alone.
  int seeks = 0;

  // Relies on user_data holding the address the constructor stored, so a VecHost has to be used at
  // the place where it was constructed.
  static VecHost* Of(bufstream_tt* bs) { return static_cast<VecHost*>(bs->user_data); }
  static uint32_t Copy(bufstream_tt* bs, uint8_t* ptr, uint32_t n) {
    VecHost* h = Of(bs);
    if (h->copies++ == h->failCopyAt) return 0;
    // The vector grows only when the write runs past its end. With 10 bytes held and pos 4, a copy
    // of 4 replaces bytes 4 to 7 and the size stays 10, which is how patches after a seek back
    // land in place. After a seek beyond the end, resize fills the gap with zeros.
    if (h->data.size() < h->pos + n) h->data.resize(h->pos + n);
    std::memcpy(h->data.data() + h->pos, ptr, n);
    h->pos += n;
    return n;
  }
  static uint32_t Aux(bufstream_tt* bs, uint32_t offs, uint32_t id, void* ptr, uint32_t) {
    VecHost* h = Of(bs);
    if (id == AUXINFO_STREAM_TELL) {
      uint64_t p = h->pos;
      std::memcpy(ptr, &p, 8);
      return 0;
    }
    if (id == AUXINFO_STREAM_SEEK) {
      ++h->seeks;
      int64_t off;
      std::memcpy(&off, ptr, 8);
      // offs carries the origin of the seek: 0 is the start, 1 the current position and any other
      // value the end of the data.
      int64_t base = offs == 0   ? 0
                     : offs == 1 ? static_cast<int64_t>(h->pos)
                                 : static_cast<int64_t>(h->data.size());
      int64_t target = base + off;
      // Checked before pos is assigned, so a refused seek leaves the position as it was.
      if (target < 0) return AUXINFO_FAILED;
      h->pos = static_cast<uint64_t>(target);
      // The eight bytes at ptr serve both ways: they bring the signed offset in and take the
      // resulting absolute position out.
      uint64_t p = h->pos;
      std::memcpy(ptr, &p, 8);
      return 0;
    }
    // Any other request id is answered with 0 and leaves ptr untouched.
    return 0;
  }
  VecHost() {
    bs.copy_bytes = Copy;
    bs.aux_info = Aux;
    bs.user_data = this;
  }
};

// An external output stream attached to a VecHost it owns, so a test can read what was written and
// inject failures. Copying is disabled because the stream holds the address of host_.bs and the
// destructor releases the stream.
class HostStream {
 public:
  HostStream() {
    EXPECT_EQ(QuorOutputStreamCreate(&stream_, QUOR_STREAM_EXTERNAL, nullptr), 0);
    EXPECT_EQ(QuorOutputStreamAttach(stream_, &host_.bs), 0);
  }
  ~HostStream() {
    // Members are destroyed after this body, so host_ is still alive if closing the stream calls
    // back into it.
    QuorOutputStreamClose(stream_);
    QuorOutputStreamFree(stream_);
  }
  HostStream(const HostStream&) = delete;
  HostStream& operator=(const HostStream&) = delete;
  QuorStream* get() { return stream_; }
  VecHost& host() { return host_; }
  // Refers to the live vector: later writes show up in it, and a write that grows it invalidates
  // pointers and iterators taken earlier.
  const std::vector<uint8_t>& bytes() const { return host_.data; }

 private:
  VecHost host_;
  QuorStream* stream_ = nullptr;
};

// The built-in schema, parsed for one test.
class Schema {
 public:
  // The text has to be queued before the build, and the schema has to exist before the iterator is
  // set to it. Failures are reported by EXPECT, which does not stop the constructor.
  Schema() {
    EXPECT_EQ(EbmlSchemaParserCreate(&parser_, nullptr), 0);
    EXPECT_EQ(EbmlSchemaParserAddText(parser_, MkvSchemaText()), 0);
    EXPECT_EQ(EbmlSchemaParserBuild(parser_, &schema_), 0);
    EXPECT_EQ(EbmlSchemaIteratorCreate(&iter_, nullptr), 0);
    EXPECT_EQ(EbmlSchemaIteratorSetSchema(iter_, schema_), 0);
  }
  ~Schema() {
    // The iterator goes first because it was set to the schema that the next call destroys.
    EbmlSchemaIteratorDestroy(iter_);
    EbmlSchemaDestroy(schema_);
    EbmlSchemaParserDestroy(parser_);
  }
  Schema(const Schema&) = delete;
  Schema& operator=(const Schema&) = delete;
  EbmlSchema* schema() { return schema_; }
  EbmlSchemaIterator* iter() { return iter_; }
  // Answers null for an unknown id: the lookup reports success in that case too, so the pointer is
  // what tells, not the status.
  const EbmlElementDef* Find(uint64_t id) {
    EbmlElementDef* def = nullptr;
    EbmlSchemaFindById(schema_, &def, id);
    return def;
  }

  // Node builders (null pool: the C heap).
  EbmlNode* Node(uint64_t id) { return EbmlNodeCreate(id, schema_, iter_, nullptr); }
  // The value builders below share one pattern: create the node, then hand EbmlNodeInsert the
  // address of a payload whose C type fits the element. The id must therefore name an element of
  // the matching type.
  EbmlNode* UInt(uint64_t id, uint64_t v) {
    EbmlNode* n = Node(id);
    EXPECT_NE(n, nullptr);
    EXPECT_EQ(EbmlNodeInsert(n, &v, schema_, iter_, nullptr), 0);
    return n;
  }
  EbmlNode* Int(uint64_t id, int64_t v) {
    EbmlNode* n = Node(id);
    EXPECT_EQ(EbmlNodeInsert(n, &v, schema_, iter_, nullptr), 0);
    return n;
  }
  EbmlNode* Float(uint64_t id, float v) {
    EbmlNode* n = Node(id);
    EXPECT_EQ(EbmlNodeInsert(n, &v, schema_, iter_, nullptr), 0);
    return n;
  }
  // The payload is the address of the char pointer, not the pointer itself.
  EbmlNode* Text(uint64_t id, const char* t) {
    EbmlNode* n = Node(id);
    EXPECT_EQ(EbmlNodeInsert(n, &t, schema_, iter_, nullptr), 0);
    return n;
  }
  // Binary data travels as a pointer and a 32-bit length wrapped in an item, so the vector must be
  // shorter than 4 GiB.
  EbmlNode* Bytes(uint64_t id, const std::vector<uint8_t>& b) {
    EbmlNode* n = Node(id);
    EbmlBinaryItem item{b.data(), static_cast<uint32_t>(b.size())};
    EXPECT_EQ(EbmlNodeInsert(n, &item, schema_, iter_, nullptr), 0);
    return n;
  }
  // Inserts each child into parent; returns parent.
  EbmlNode* Add(EbmlNode* parent, std::initializer_list<EbmlNode*> children) {
    // Children go in by the order of the list. A failed insert is reported and the loop carries on
    // with the next child.
    for (EbmlNode* c : children) {
      EXPECT_EQ(EbmlNodeInsert(parent, c, schema_, iter_, nullptr), 0);
    }
    return parent;
  }
  void Free(EbmlNode* n) { EbmlTreeFree(n, schema_, iter_, nullptr); }

 private:
  EbmlSchemaParser* parser_ = nullptr;
  EbmlSchema* schema_ = nullptr;
  EbmlSchemaIterator* iter_ = nullptr;
};

// Bytes as upper-case hex pairs with a space between them: {0x1A, 0x45} gives "1A 45". A start at
// or past the end gives an empty string.
inline std::string Hex(const std::vector<uint8_t>& b, size_t from = 0, size_t n = SIZE_MAX) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  // Comparing i - from with n, rather than i with from + n, keeps the default n of SIZE_MAX from
  // overflowing.
  for (size_t i = from; i < b.size() && i - from < n; ++i) {
    if (!s.empty()) s += ' ';
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

}  // namespace ebmltest

namespace ebmltest {

// One element found by the test walker: where it starts, where its data starts and ends.
struct Element {
  // Held with its length marker bits, the same form as the MKV_ID_ constants, so the two compare
  // directly.
  uint64_t id = 0;
  size_t start = 0;
  // Offsets here count from the start of the byte vector, not from the parent element.
  size_t data = 0;
  uint64_t size = 0;
  uint32_t sizeWidth = 0;
  size_t end() const { return data + static_cast<size_t>(size); }
};

// Reads the element header at pos; false when it does not fit the bytes.
inline bool ReadElement(const std::vector<uint8_t>& b, size_t pos, Element* e) {
  if (pos >= b.size()) return false;
  // The number of leading zero bits in the first byte gives the id's width: 0xEC has none and is
  // one byte wide, 0x42 has one and is two, 0x1A has three and is four.
  uint32_t idw = 1;
  while (idw <= 4 && !(b[pos] & (0x80 >> (idw - 1)))) ++idw;
  // One more byte has to follow the id, since the size field's first byte is read next; hence >=
  // here and > in the size check below.
  if (idw > 4 || pos + idw >= b.size()) return false;
  uint64_t id = 0;
  // The marker bit stays in, so the bytes 42 86 give 0x4286.
  for (uint32_t i = 0; i < idw; ++i) id = (id << 8) | b[pos + i];
  const size_t sp = pos + idw;
  uint32_t sw = 1;
  while (sw <= 8 && !(b[sp] & (0x80 >> (sw - 1)))) ++sw;
  if (sw > 8 || sp + sw > b.size()) return false;
  // Unlike the id, the size drops its marker bit. For 40 02 the width is 2 and the mask 0x3F, so
  // the first byte gives 0 and the result is 2; for 81 the mask is 0x7F and the result 1.
  uint64_t size = b[sp] & (0xFF >> sw);
  for (uint32_t i = 1; i < sw; ++i) size = (size << 8) | b[sp + i];
  e->id = id;
  e->start = pos;
  e->data = sp + sw;
  e->size = size;
  e->sizeWidth = sw;
  // The fields are already filled at this point, so when the data runs past the buffer the caller
  // gets false together with the header's values. The earlier failures leave *e untouched.
  return e->end() <= b.size();
}

// The elements one after another in [from, to).
inline std::vector<Element> Children(const std::vector<uint8_t>& b, size_t from, size_t to) {
  std::vector<Element> out;
  Element e;
  // Stops quietly at the first element that cannot be read or that crosses the end of the range.
  // Damage therefore shows as a shorter list, not as an error, and an empty range gives an empty
  // list.
  while (from < to && ReadElement(b, from, &e) && e.end() <= to) {
    out.push_back(e);
    from = e.end();
  }
  return out;
}

// Keeps file order and repeated ids, so a test can compare a whole level at once.
inline std::vector<uint64_t> Ids(const std::vector<Element>& els) {
  std::vector<uint64_t> ids;
  for (const Element& e : els) ids.push_back(e.id);
  return ids;
}

// Big-endian: the data bytes 0F 42 40 give 1000000. An element without data gives 0, and data
// longer than eight bytes would lose its leading bytes. The element must come from the same
// buffer.
inline uint64_t ReadUInt(const std::vector<uint8_t>& b, const Element& e) {
  uint64_t v = 0;
  for (size_t i = e.data; i < e.end(); ++i) v = (v << 8) | b[i];
  return v;
}

}  // namespace ebmltest
