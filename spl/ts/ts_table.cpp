/*
 * Gathers, edits and writes table sections and the entries inside them. Accumulate takes a section
 * in pieces: the first call runs Parse on the header and fixes the total, later calls append until
 * section holds that many bytes. Tables and entries keep raw bytes, which Write puts out, beside
 * descriptor loops that can be edited; editing a loop does not change the raw bytes. A table owns
 * its entries and deletes them.
 */
#include "spl/ts/ts_table.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "spl/base/spl_bitstream.h"

namespace SPL_TS {

namespace {

// Holds, for each top byte, its effect on the register after eight shifts, high bit first. Entry 0
// is 0; entry 1 reaches the high bit after seven shifts, and the eighth leaves 0x04C11DB7.
struct CrcTable {
  uint32_t v[256];
  CrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
      v[i] = r;
    }
  }
};

// Filled during static initialization, so a static constructor in another source file must not
// count on CheckCRC32.
const CrcTable kCrc;

// The caller owns the array. Null or empty input gives nullptr, and the caller then has to record
// a size of 0.
uint8_t* CopyOf(const uint8_t* data, uint32_t size) {
  if (!data || size == 0) return nullptr;
  uint8_t* p = new uint8_t[size];
  std::memcpy(p, data, size);
  return p;
}

// Goes by the raw byte because tag stays 0 in a descriptor built from bytes.
uint8_t RawTagOf(const SPL::TSDescriptorBase& d) {
  return d.RawSize() > 0 ? d.RawData()[0] : 0;
}

// Appends a copy, or with replaceSameTag puts it in the place of the first descriptor with
// the same tag.
void AddToLoop(SPL::TSDescriptorsList& loop, const SPL::TSDescriptorBase& d,
               uint8_t replaceSameTag) {
  if (replaceSameTag) {
    // Without a match the copy is still appended below.
    const uint8_t tag = RawTagOf(d);
    for (SPL::TSDescriptorBase& old : loop.descriptors) {
      if (RawTagOf(old) == tag) {
        old = d;
        return;
      }
    }
  }
  loop.descriptors.push_back(d);
}

}  // namespace

// Meant for a whole section with its CRC at the end: running over the stored CRC brings the
// register to 0 when it agrees, so length must include those four bytes.
bool CheckCRC32(const uint8_t* data, int32_t length) {
  if (!data || length <= 0) return false;
  uint32_t r = 0xFFFFFFFFu;
  for (int32_t i = 0; i < length; ++i) r = (r << 8) ^ kCrc.v[(r >> 24) ^ data[i]];
  return r == 0;
}

TSTableEntry::~TSTableEntry() {
  delete[] descriptorBytes;
  delete[] rawBytes;
}

// id, type and the flags keep their values.
void TSTableEntry::Reset() {
  delete[] descriptorBytes;
  descriptorBytes = nullptr;
  descriptorBytesSize = 0;
  delete[] rawBytes;
  rawBytes = nullptr;
  rawSize = 0;
  descriptors.Clear();
  extraDescriptors.Clear();
}

void TSTableEntry::ParseDescriptors() {
  descriptors.Clear();
  uint32_t p = 0;
  // p never passes descriptorBytesSize, so the unsigned subtraction cannot wrap. n counts the tag
  // and length bytes: a length byte of 4 takes 6 bytes. A descriptor that would run past the end
  // stops the loop, and those before it stay.
  while (descriptorBytesSize - p > 2) {
    const uint32_t n = 2u + descriptorBytes[p + 1];
    if (n > descriptorBytesSize - p) break;
    descriptors.descriptors.emplace_back(descriptorBytes + p, n, true);
    p += n;
  }
}

// data must not point into this entry's own arrays, which are freed before the copy is taken.
const uint8_t* TSTableEntry::SetDescriptorBytes(const uint8_t* data, uint32_t size) {
  // The entry's own arrays are freed whatever a derived class's Reset does.
  Reset();
  TSTableEntry::Reset();
  descriptorBytes = CopyOf(data, size);
  descriptorBytesSize = descriptorBytes ? size : 0;
  ParseDescriptors();
  return descriptorBytes;
}

// The bytes come back uninitialised and the loop empty, so ParseDescriptors has to run once they
// are filled. A size of 0 or a failed allocation gives nullptr.
uint8_t* TSTableEntry::AllocDescriptorBytes(uint32_t size) {
  Reset();
  TSTableEntry::Reset();
  if (size == 0) return nullptr;
  descriptorBytes = new (std::nothrow) uint8_t[size];
  descriptorBytesSize = descriptorBytes ? size : 0;
  return descriptorBytes;
}

void TSTableEntry::SetRawBytes(const uint8_t* data, uint32_t size) {
  delete[] rawBytes;
  rawBytes = CopyOf(data, size);
  rawSize = rawBytes ? size : 0;
}

// other must be a different entry, since this one is cleared before anything is read.
void TSTableEntry::Assign(const TSTableEntry& other) {
  Reset();
  TSTableEntry::Reset();
  valid = other.valid;
  needMoreData = other.needMoreData;
  id = other.id;
  type = other.type;
  if (other.rawBytes) SetRawBytes(other.rawBytes, other.rawSize);
  // When there are descriptor bytes the loop is parsed again from the copy; otherwise the loops
  // themselves are copied.
  if (other.descriptorBytes) {
    descriptorBytes = CopyOf(other.descriptorBytes, other.descriptorBytesSize);
    descriptorBytesSize = descriptorBytes ? other.descriptorBytesSize : 0;
    ParseDescriptors();
  } else {
    descriptors = other.descriptors;
    extraDescriptors = other.extraDescriptors;
  }
}

void TSTableEntry::Write(SPL::BitstreamWriter& writer) {
  if (rawBytes && rawSize) writer.PutBytes(rawBytes, rawSize);
}

// Grows to exactly n and keeps the bytes held so far. A failed allocation frees the buffer, so
// those bytes are lost and count is 0.
bool TSByteBuffer::Reserve(uint32_t n) {
  if (data && n <= capacity) return true;
  // At least one byte, so data is non-null after success even for n = 0.
  uint8_t* fresh = new (std::nothrow) uint8_t[n > 0 ? n : 1];
  if (!fresh) {
    Free();
    return false;
  }
  if (data && count) std::memcpy(fresh, data, count);
  delete[] data;
  data = fresh;
  capacity = n;
  return true;
}

bool TSByteBuffer::Append(const uint8_t* src, uint32_t n) {
  if (!src || n == 0) return true;
  // The first test keeps count + n from wrapping round to a small size.
  if (n > UINT32_MAX - count || !Reserve(count + n)) return false;
  std::memcpy(data + count, src, n);
  count += n;
  return true;
}

void TSByteBuffer::Free() {
  delete[] data;
  data = nullptr;
  capacity = 0;
  count = 0;
}

TSTable::~TSTable() {
  TSTable::Reset();
}

// The result has no entries: the old ones are deleted and those of other are not copied.
TSTable& TSTable::operator=(const TSTable& other) {
  if (this == &other) return *this;
  // The table's own loops and entries go whatever a derived class's Reset does.
  Reset();
  TSTable::Reset();
  valid = other.valid;
  needMoreData = other.needMoreData;
  table_id = other.table_id;
  section_syntax_indicator = other.section_syntax_indicator;
  private_indicator = other.private_indicator;
  section_length = other.section_length;
  table_id_extension = other.table_id_extension;
  version_number = other.version_number;
  current_next_indicator = other.current_next_indicator;
  section_number = other.section_number;
  last_section_number = other.last_section_number;
  sectionTotal = other.sectionTotal;
  // Only count goes back to 0, so the append can reuse the array.
  section.count = 0;
  section.Append(other.section.data, other.section.count);
  rawBytes.count = 0;
  rawBytes.Append(other.rawBytes.data, other.rawBytes.count);
  tableDescriptors = other.tableDescriptors;
  tableExtraDescriptors = other.tableExtraDescriptors;
  return *this;
}

void TSTable::Reset() {
  tableDescriptors.Clear();
  tableExtraDescriptors.Clear();
  for (TSTableEntry* e : entries) delete e;
  entries.clear();
  SPL::BaseHeaderSimple::Reset();
}

bool TSTable::Parse(const uint8_t* data, int32_t size) {
  Reset();
  if (!data || size < 8) {
    needMoreData = 1;
    return false;
  }
  table_id = data[0];
  section_syntax_indicator = data[1] >> 7;
  private_indicator = (data[1] >> 6) & 1;
  // Twelve bits: the bytes B0 0D give 13, for which Accumulate gathers 16 bytes.
  section_length = static_cast<uint16_t>((data[1] & 0x0F) << 8 | data[2]);
  table_id_extension = static_cast<uint16_t>(data[3] << 8 | data[4]);
  // Bits 1 to 5 hold the version and bit 0 the indicator: C3 gives version 1, current.
  version_number = (data[5] >> 1) & 0x1F;
  current_next_indicator = data[5] & 1;
  section_number = data[6];
  last_section_number = data[7];
  valid = 1;
  return true;
}

// size goes in as the bytes offered and comes out as the bytes taken. True means the piece was
// accepted, not that the section is complete; for that, compare section.count with sectionTotal.
bool TSTable::Accumulate(const uint8_t* data, int32_t& size, uint8_t first) {
  if (first) {
    if (!Parse(data, size)) return false;
    // section_length counts from after its own field, so the three bytes before it are added. The
    // sum is at most 4095 + 3 = 4098, which fits the casts below.
    sectionTotal = section_length + 3u;
    // Parse set this for the header alone; the section is not complete yet.
    valid = 0;
    section.count = 0;
    if (!section.Reserve(sectionTotal + 4)) {
      valid = 0;
      needMoreData = 0;
      return false;
    }
    const int32_t n = std::min<int32_t>(static_cast<int32_t>(sectionTotal), size);
    if (!section.Append(data, static_cast<uint32_t>(n))) return false;
    size = n;
    return true;
  }
  const uint32_t c = section.count;
  if (section.data && c > 0 && c <= sectionTotal && size >= 0) {
    // With 16 bytes in total and 10 held, an offer of 188 takes 6. Once the section is full, n is
    // 0 and the call still succeeds.
    const int32_t n =
        static_cast<int32_t>(std::min<uint32_t>(sectionTotal - c, static_cast<uint32_t>(size)));
    // Append accepts a null source as nothing to do, so without this test size would report bytes
    // that were not stored.
    if (n > 0 && !data) {
      valid = 0;
      needMoreData = 0;
      return false;
    }
    if (!section.Append(data, static_cast<uint32_t>(n))) {
      valid = 0;
      needMoreData = 0;
      return false;
    }
    size = n;
    return true;
  }
  // A later piece arrived with no section begun.
  valid = 0;
  needMoreData = 0;
  return false;
}

void TSTable::Write(SPL::BitstreamWriter& writer) {
  if (rawBytes.data && rawBytes.count) writer.PutBytes(rawBytes.data, rawBytes.count);
}

// The returned pointer belongs to the table and holds only until rawBytes grows or is freed.
const uint8_t* TSTable::SetRawBytes(const uint8_t* data, uint32_t size) {
  rawBytes.count = 0;
  rawBytes.Append(data, size);
  return rawBytes.data;
}

// An entry of type 0 matches every type, and the first match wins: a search for id 5, type 2 stops
// at an entry (5, 0) that stands before (5, 2).
TSTableEntry* TSTable::FindEntry(uint16_t entryId, uint16_t entryType) const {
  for (TSTableEntry* e : entries) {
    if (e->GetId() == entryId && (e->GetType() == entryType || e->GetType() == 0)) return e;
  }
  return nullptr;
}

bool TSTable::AddEntryDescriptor(uint16_t entryId, uint16_t entryType,
                                 const SPL::TSDescriptorBase& d, uint8_t toExtra) {
  return AddEntryDescriptorEx(entryId, entryType, d, toExtra, 0);
}

bool TSTable::AddEntryDescriptorEx(uint16_t entryId, uint16_t entryType,
                                   const SPL::TSDescriptorBase& d, uint8_t toExtra,
                                   uint8_t replaceSameTag) {
  TSTableEntry* e = FindEntry(entryId, entryType);
  if (!e) return false;
  AddToLoop(toExtra ? e->extraDescriptors : e->descriptors, d, replaceSameTag);
  return true;
}

bool TSTable::AddDescriptor(const SPL::TSDescriptorBase& d, uint8_t toExtra,
                            uint8_t replaceSameTag) {
  AddToLoop(toExtra ? tableExtraDescriptors : tableDescriptors, d, replaceSameTag);
  return true;
}

// Take this before WriteDescriptors, which empties the extra loop.
uint32_t TSTable::GetDescriptorsLength() const {
  return tableDescriptors.GetTotalLength() + tableExtraDescriptors.GetTotalLength();
}

void TSTable::WriteDescriptors(SPL::BitstreamWriter& writer) {
  tableDescriptors.WriteAll(writer);
  tableExtraDescriptors.WriteAll(writer);
  // Extra descriptors go out once; a second call writes only tableDescriptors.
  tableExtraDescriptors.Clear();
}

// On true the table owns entry and will delete it, so it must come from new and not already be in
// the table; on false nothing is taken. With replace set but no match, the entry is appended.
bool TSTable::AddEntry(uint16_t entryId, uint16_t entryType, TSTableEntry* entry, uint8_t replace) {
  // A missing entry is refused: every table operation calls into its entries.
  if (!entry) return false;
  if (replace) {
    for (TSTableEntry*& e : entries) {
      if (e->GetId() == entryId && (e->GetType() == entryType || e->GetType() == 0)) {
        // e refers to the slot itself, so the new entry takes the old one's position and the order
        // stays.
        delete e;
        e = entry;
        return true;
      }
    }
  }
  entries.push_back(entry);
  return true;
}

}  // namespace SPL_TS
