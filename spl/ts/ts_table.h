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

class TSTable : public SPL::BaseHeaderSimple {
 public:
  TSTable() = default;
  TSTable(const TSTable&) = delete;
  TSTable& operator=(const TSTable&) = delete;
  ~TSTable() override;

  // Empties both table-level loops, deletes the entries and clears the flags; the header
  // fields stay.
  void Reset() override;
  // Reads the long-section header from the first 8 bytes; nothing else is tested.
  virtual bool Parse(const uint8_t* data, int32_t size);
  // Always 0.
  virtual uint32_t ReservedQuery() { return 0; }
  // Takes ownership; with replace, the first entry of that id and type (or type 0) gives way.
  bool AddEntry(uint16_t id, uint16_t type, TSTableEntry* entry, uint8_t replace);

  uint8_t table_id = 0;
  uint8_t section_syntax_indicator = 0;
  uint8_t private_indicator = 0;
  uint16_t section_length = 0;
  uint16_t table_id_extension = 0xFFFF;
  uint8_t version_number = 0x20;
  uint8_t current_next_indicator = 0;
  uint8_t section_number = 0;
  uint8_t last_section_number = 0;
  uint32_t sectionTotal = 0;
  SPL::TSDescriptorsList tableDescriptors;
  SPL::TSDescriptorsList tableExtraDescriptors;
  std::vector<TSTableEntry*> entries;
};

}  // namespace SPL_TS
