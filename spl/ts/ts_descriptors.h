// MPEG-2 systems descriptors (ISO/IEC 13818-1 descriptor loops): each descriptor keeps its
// raw bytes (tag and length included) and classifies itself into a stream kind from its tag
// or its registration identifier.
#pragma once

#include <cstdint>
#include <vector>

#include "spl/base/spl_alloc.h"
#include "spl/base/spl_bitstream.h"
#include "spl/base/spl_membuf.h"

namespace SPL {

enum TSStreamKind : int32_t {
  TSStreamKindNone = 0,
  TSStreamKindTag83 = 1,
  TSStreamKindAC3 = 3,
  TSStreamKindMPEG4Audio = 4,
  TSStreamKindBSSD = 13,
  TSStreamKindTag40 = 16,
  TSStreamKindVC1 = 17,
  TSStreamKindDVBSubtitle = 27,
};

// The stream kind of a raw descriptor (tag byte, length byte, payload). Never reads past
// size bytes.
TSStreamKind ClassifyDescriptor(const uint8_t* raw, uint32_t size);

class TSDescriptorBase : public HookAllocated {
 public:
  // An empty descriptor holding a private (empty) copy.
  TSDescriptorBase() : TSDescriptorBase(nullptr, 0, true) {}
  // copy true: raw holds a private copy of the bytes; false: it refers to the caller's.
  TSDescriptorBase(const uint8_t* data, uint32_t size, bool copy);
  // A new buffer of the source's kind over the source's bytes.
  TSDescriptorBase(const TSDescriptorBase& other);
  TSDescriptorBase& operator=(const TSDescriptorBase& other);
  virtual ~TSDescriptorBase();

  // Reset, then tag and length from the reader.
  virtual bool Parse(BitstreamReader& r);
  virtual void Reset();
  // Writes the raw bytes.
  virtual void Write(BitstreamWriter& w);

  const uint8_t* RawData() const { return raw ? raw->GetData() : nullptr; }
  uint32_t RawSize() const { return raw ? raw->GetSize() : 0; }

  uint8_t tag = 0;
  uint8_t length = 0;
  TSStreamKind kind = TSStreamKindNone;
  uint32_t rawTag = 0;
  MemBuf* raw = nullptr;
};

class TSDescriptorsList : public HookAllocated {
 public:
  TSDescriptorsList() = default;
  // Copies both the loop and the handed-over descriptors.
  TSDescriptorsList(const TSDescriptorsList& other) { *this = other; }
  TSDescriptorsList& operator=(const TSDescriptorsList& other);
  virtual ~TSDescriptorsList() { Clear(); }

  // Takes ownership of a descriptor made by the caller (null is ignored); it is kept in
  // `owned`, apart from the loop's copies, until Clear or destruction.
  void Add(TSDescriptorBase* d);
  // Empties the loop and deletes the handed-over descriptors.
  void Clear();
  void WriteAll(BitstreamWriter& w);
  // Bytes of the whole loop: the sum of the raw sizes.
  uint32_t GetTotalLength() const;
  TSStreamKind GetFirstStreamKind() const;
  bool HasTag(uint8_t tag) const;
  // Copies the first descriptor whose raw tag byte is tag into out.
  bool GetByTag(uint8_t tag, TSDescriptorBase* out) const;

  std::vector<TSDescriptorBase> descriptors;
  std::vector<TSDescriptorBase*> owned;
};

}  // namespace SPL
