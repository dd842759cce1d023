/*
 * Keeps descriptors as raw bytes with a stream kind worked out from them, and gathers them into a
 * loop that can be searched, measured and written back. Construction from bytes sets kind and
 * rawTag; Parse reads only tag and length and clears the other two. The list holds two sets:
 * descriptors by value, which the queries and WriteAll go over, and owned pointers, which it only
 * stores, copies and deletes.
 */
#include "spl/ts/ts_descriptors.h"

#include <cstring>

namespace SPL {

TSStreamKind ClassifyDescriptor(const uint8_t* raw, uint32_t size) {
  if (!raw || size < 1) return TSStreamKindNone;
  switch (raw[0]) {
    case 0x83:
      return TSStreamKindTag83;
    case 0x6A:  // AC-3
    case 0x7A:  // enhanced AC-3
      return TSStreamKindAC3;
    case 0x1C:  // MPEG-4 audio
      return TSStreamKindMPEG4Audio;
    case 0x40:
      return TSStreamKindTag40;
    case 0x59:  // subtitling
      return TSStreamKindDVBSubtitle;
    case 0x05: {  // registration: format identifier after tag and length
      // Two leading bytes plus the four-byte identifier make six, and the declared length must
      // cover the identifier as well.
      if (size < 6 || raw[1] < 4) return TSStreamKindNone;
      const uint8_t* id = raw + 2;
      if (std::memcmp(id, "AC-3", 4) == 0) return TSStreamKindAC3;
      if (std::memcmp(id, "BSSD", 4) == 0) return TSStreamKindBSSD;
      if (std::memcmp(id, "VC-1", 4) == 0) return TSStreamKindVC1;
      return TSStreamKindNone;
    }
    default:
      return TSStreamKindNone;
  }
}

// tag and length stay 0 here, since only Parse fills them; the tag of the stored bytes is in
// rawTag.
TSDescriptorBase::TSDescriptorBase(const uint8_t* data, uint32_t size, bool copy)
    : raw(MemBuf::Create(data, size, copy)) {
  rawTag = RawSize() > 0 ? RawData()[0] : 0;
  kind = ClassifyDescriptor(RawData(), RawSize());
}

// A source that refers to outside bytes gives a copy that refers to them too, so those bytes must
// outlive both.
TSDescriptorBase::TSDescriptorBase(const TSDescriptorBase& other)
    : tag(other.tag), length(other.length), kind(other.kind), rawTag(other.rawTag) {
  raw = MemBuf::Create(other.RawData(), other.RawSize(), other.raw && other.raw->IsInternal());
}

TSDescriptorBase& TSDescriptorBase::operator=(const TSDescriptorBase& other) {
  if (this == &other) return *this;
  // Made before the old buffer is deleted, so a throw here leaves this descriptor unchanged.
  MemBuf* fresh =
      MemBuf::Create(other.RawData(), other.RawSize(), other.raw && other.raw->IsInternal());
  delete raw;
  raw = fresh;
  tag = other.tag;
  length = other.length;
  kind = other.kind;
  rawTag = other.rawTag;
  return *this;
}

TSDescriptorBase::~TSDescriptorBase() {
  tag = 0;
  length = 0;
  kind = TSStreamKindNone;
  rawTag = 0;
  delete raw;
  raw = nullptr;
}

bool TSDescriptorBase::Parse(BitstreamReader& r) {
  Reset();
  tag = static_cast<uint8_t>(r.GetBits(8));
  length = static_cast<uint8_t>(r.GetBits(8));
  return true;
}

// raw is kept, so Write and RawSize still work on the stored bytes after a Reset or Parse.
void TSDescriptorBase::Reset() {
  tag = 0;
  length = 0;
  kind = TSStreamKindNone;
  rawTag = 0;
}

void TSDescriptorBase::Write(BitstreamWriter& w) {
  if (RawSize() >= 1) w.PutBytes(RawData(), RawSize());
}

TSDescriptorsList& TSDescriptorsList::operator=(const TSDescriptorsList& other) {
  if (this == &other) return *this;
  // The copies are made before anything in owned is deleted; if a step throws, they are freed and
  // owned is untouched.
  std::vector<TSDescriptorBase*> copies;
  copies.reserve(other.owned.size());
  try {
    for (const TSDescriptorBase* d : other.owned) copies.push_back(new TSDescriptorBase(*d));
    descriptors = other.descriptors;
  } catch (...) {
    for (TSDescriptorBase* d : copies) delete d;
    throw;
  }
  for (TSDescriptorBase* d : owned) delete d;
  owned.swap(copies);
  return *this;
}

void TSDescriptorsList::Add(TSDescriptorBase* d) {
  if (d) owned.push_back(d);
}

void TSDescriptorsList::Clear() {
  descriptors.clear();
  for (TSDescriptorBase* d : owned) delete d;
  owned.clear();
}

void TSDescriptorsList::WriteAll(BitstreamWriter& w) {
  for (TSDescriptorBase& d : descriptors) d.Write(w);
}

// Equals the number of bytes WriteAll puts out, so it can be used to fill in a length field ahead
// of the loop.
uint32_t TSDescriptorsList::GetTotalLength() const {
  uint32_t n = 0;
  for (const TSDescriptorBase& d : descriptors) n += d.RawSize();
  return n;
}

// Descriptors without a kind are passed over, so order decides: tag 0x6A ahead of a "VC-1"
// registration gives AC-3.
TSStreamKind TSDescriptorsList::GetFirstStreamKind() const {
  for (const TSDescriptorBase& d : descriptors) {
    if (d.kind != TSStreamKindNone) return d.kind;
  }
  return TSStreamKindNone;
}

bool TSDescriptorsList::HasTag(uint8_t tag) const {
  for (const TSDescriptorBase& d : descriptors) {
    if (d.RawSize() > 0 && d.RawData()[0] == tag) return true;
  }
  return false;
}

// On false, out is left unchanged.
bool TSDescriptorsList::GetByTag(uint8_t tag, TSDescriptorBase* out) const {
  if (!out) return false;
  for (const TSDescriptorBase& d : descriptors) {
    if (d.RawSize() > 0 && d.RawData()[0] == tag) {
      *out = d;
      return true;
    }
  }
  return false;
}

}  // namespace SPL
