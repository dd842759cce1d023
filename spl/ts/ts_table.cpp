#include "spl/ts/ts_table.h"

#include <cstring>

#include "spl/base/spl_bitstream.h"

namespace SPL_TS {

namespace {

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

const CrcTable kCrc;

uint8_t* CopyOf(const uint8_t* data, uint32_t size) {
  if (!data || size == 0) return nullptr;
  uint8_t* p = new uint8_t[size];
  std::memcpy(p, data, size);
  return p;
}

}  // namespace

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
  while (descriptorBytesSize - p > 2) {
    const uint32_t n = 2u + descriptorBytes[p + 1];
    if (n > descriptorBytesSize - p) break;
    descriptors.descriptors.emplace_back(descriptorBytes + p, n, true);
    p += n;
  }
}

const uint8_t* TSTableEntry::SetDescriptorBytes(const uint8_t* data, uint32_t size) {
  // The entry's own arrays are freed whatever a derived class's Reset does.
  Reset();
  TSTableEntry::Reset();
  descriptorBytes = CopyOf(data, size);
  descriptorBytesSize = descriptorBytes ? size : 0;
  ParseDescriptors();
  return descriptorBytes;
}

void TSTableEntry::SetRawBytes(const uint8_t* data, uint32_t size) {
  delete[] rawBytes;
  rawBytes = CopyOf(data, size);
  rawSize = rawBytes ? size : 0;
}

void TSTableEntry::Assign(const TSTableEntry& other) {
  Reset();
  TSTableEntry::Reset();
  valid = other.valid;
  needMoreData = other.needMoreData;
  id = other.id;
  type = other.type;
  if (other.rawBytes) SetRawBytes(other.rawBytes, other.rawSize);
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

TSTable::~TSTable() {
  TSTable::Reset();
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
  section_length = static_cast<uint16_t>((data[1] & 0x0F) << 8 | data[2]);
  table_id_extension = static_cast<uint16_t>(data[3] << 8 | data[4]);
  version_number = (data[5] >> 1) & 0x1F;
  current_next_indicator = data[5] & 1;
  section_number = data[6];
  last_section_number = data[7];
  valid = 1;
  return true;
}

bool TSTable::AddEntry(uint16_t entryId, uint16_t entryType, TSTableEntry* entry, uint8_t replace) {
  if (replace) {
    for (TSTableEntry*& e : entries) {
      if (e->GetId() == entryId && (e->GetType() == entryType || e->GetType() == 0)) {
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
