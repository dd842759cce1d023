// MPEG-2 systems tables (ISO/IEC 13818-1 program-specific information, long section form):
// the CRC-32 of sections, the long-section header with its table-level descriptor loops and
// entries, and one table entry with its descriptor loop and raw bytes. The program-stream
// system header and stream map build on them.
#pragma once

#include <cstdint>
#include <vector>

#include "spl/base/spl_header.h"
#include "spl/ts/ts_descriptors.h"

namespace SPL_TS {

// CRC-32/MPEG-2 (polynomial 0x04C11DB7, MSB first, preset all ones, no final inversion) over
// length bytes; true when the register ends at 0, as it does over a section that includes
// its correct CRC_32. A length of 0 (or less) gives false.
bool CheckCRC32(const uint8_t* data, int32_t length);

class TSTableEntry : public SPL::BaseHeaderSimple {
 public:
  TSTableEntry() = default;
  TSTableEntry(uint16_t id, uint16_t type) : id(id), type(type) {}
  TSTableEntry(const TSTableEntry& other) { Assign(other); }
  TSTableEntry& operator=(const TSTableEntry& other) {
    if (this != &other) Assign(other);
    return *this;
  }
  ~TSTableEntry() override;

  // Frees both byte arrays and empties both descriptor loops.
  void Reset() override;
  // Takes copies of the other entry's raw bytes and descriptor bytes (parsing them again
  // into `descriptors`) or, without descriptor bytes, of its loops.
  virtual void Assign(const TSTableEntry& other);
  virtual void Write(SPL::BitstreamWriter& writer);
  virtual uint32_t GetLength() const { return descriptorBytesSize + rawSize; }
  virtual uint16_t GetId() const { return id; }
  virtual uint16_t GetType() const { return type; }

  // Copies the bytes as the entry's descriptor loop and parses them into `descriptors`
  // (a trailing fragment that holds no whole descriptor is dropped).
  const uint8_t* SetDescriptorBytes(const uint8_t* data, uint32_t size);
  // Resets the entry and gives it an uninitialised descriptor array of size bytes for the
  // caller to fill (null for 0 bytes or when the allocation fails).
  uint8_t* AllocDescriptorBytes(uint32_t size);
  void SetRawBytes(const uint8_t* data, uint32_t size);

  SPL::TSDescriptorsList descriptors;
  SPL::TSDescriptorsList extraDescriptors;
  uint32_t descriptorBytesSize = 0;
  uint8_t* descriptorBytes = nullptr;
  uint16_t id = 0;
  uint16_t type = 0;
  uint8_t* rawBytes = nullptr;
  uint32_t rawSize = 0;

 private:
  void ParseDescriptors();
};

// A growable byte array: `count` bytes used of `capacity`. A failed allocation leaves it
// empty (capacity and count 0).
struct TSByteBuffer {
  TSByteBuffer() = default;
  TSByteBuffer(const TSByteBuffer&) = delete;
  TSByteBuffer& operator=(const TSByteBuffer&) = delete;
  ~TSByteBuffer() { Free(); }

  // Makes room for n bytes in all, keeping the counted ones.
  bool Reserve(uint32_t n);
  // Appends n bytes; nothing for n 0 or a null source.
  bool Append(const uint8_t* src, uint32_t n);
  void Free();

  uint8_t* data = nullptr;
  uint32_t capacity = 0;
  uint32_t count = 0;
};

class TSTable : public SPL::BaseHeaderSimple {
 public:
  TSTable() = default;
  // An empty table that takes the other's header, section bytes, raw bytes and table-level
  // loops; entries are not copied (a copy has none).
  TSTable(const TSTable& other) : TSTable() { *this = other; }
  TSTable& operator=(const TSTable& other);
  ~TSTable() override;

  // Empties both table-level loops, deletes the entries and clears the flags; the header
  // fields stay.
  void Reset() override;
  // Collects one section that may arrive across several buffers. With first set, the
  // header is parsed from data and collecting starts; without it, the bytes continue the
  // section being collected. size is in/out: the bytes offered, then the bytes taken. The
  // section is complete once section.count equals sectionTotal. False when the header is
  // short or no section is being collected (both flags then 0).
  virtual bool Accumulate(const uint8_t* data, int32_t& size, uint8_t first);
  // Reads the long-section header from the first 8 bytes; nothing else is tested.
  virtual bool Parse(const uint8_t* data, int32_t size);
  // Appends the counted bytes of `rawBytes`.
  virtual void Write(SPL::BitstreamWriter& writer);
  // Always 0.
  virtual uint32_t ReservedQuery() { return 0; }
  // Adds a copy of the descriptor to the loop of the first entry of that id and type (or of
  // type 0): its second loop with toExtra set, else its first. False when no entry matches.
  virtual bool AddEntryDescriptor(uint16_t id, uint16_t type, const SPL::TSDescriptorBase& d,
                                  uint8_t toExtra);
  // The same; with replaceSameTag the first descriptor of the loop with the same tag gives
  // way to the copy (which is appended when there is none).
  virtual bool AddEntryDescriptorEx(uint16_t id, uint16_t type, const SPL::TSDescriptorBase& d,
                                    uint8_t toExtra, uint8_t replaceSameTag);
  // Adds a copy to the table-level loops by the same rule; always true.
  virtual bool AddDescriptor(const SPL::TSDescriptorBase& d, uint8_t toExtra,
                             uint8_t replaceSameTag);
  // Takes ownership; with replace, the first entry of that id and type (or type 0) gives way.
  // False (nothing added) for a null entry.
  virtual bool AddEntry(uint16_t id, uint16_t type, TSTableEntry* entry, uint8_t replace);

  // Empties `rawBytes` and stores a copy of the bytes; returns the stored bytes.
  const uint8_t* SetRawBytes(const uint8_t* data, uint32_t size);
  // Bytes of both table-level loops.
  uint32_t GetDescriptorsLength() const;
  // Writes the first table-level loop, then the second, and empties the second.
  void WriteDescriptors(SPL::BitstreamWriter& writer);

  uint8_t table_id = 0;
  uint8_t section_syntax_indicator = 0;
  uint8_t private_indicator = 0;
  uint16_t section_length = 0;
  uint16_t table_id_extension = 0xFFFF;
  uint8_t version_number = 0x20;
  uint8_t current_next_indicator = 0;
  uint8_t section_number = 0;
  uint8_t last_section_number = 0;
  TSByteBuffer section;
  uint32_t sectionTotal = 0;
  SPL::TSDescriptorsList tableDescriptors;
  SPL::TSDescriptorsList tableExtraDescriptors;
  std::vector<TSTableEntry*> entries;
  TSByteBuffer rawBytes;

 private:
  // The first entry that AddEntry with replace would give way, or null.
  TSTableEntry* FindEntry(uint16_t id, uint16_t type) const;
};

}  // namespace SPL_TS
