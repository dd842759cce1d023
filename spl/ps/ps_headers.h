// The program-stream structures besides PES packets (ISO/IEC 13818-1): the MPEG-2 pack
// header (00 00 01 BA), the system header (00 00 01 BB) and the program stream map
// (00 00 01 BC, checked by its CRC-32). Each parses into plain fields.
#pragma once

#include <cstdint>
#include <vector>

#include "spl/base/spl_header.h"
#include "spl/base/spl_startcode.h"
#include "spl/ts/ts_table.h"

namespace SPL_PS {

class PSPackHeader : public SPL::BaseHeaderSimple {
 public:
  // 00 00 01 BA and the MPEG-2 marker '01' or the MPEG-1 marker '0010' at the top of byte 4.
  static bool IsSync(const uint8_t* p) {
    return SPL::IsStartCode(p) && p[3] == 0xBA &&
           ((p[4] & 0xC0) == 0x40 || (p[4] & 0xF0) == 0x20);
  }
  // Nine bytes are enough: fields that run past the end read as 1s. An MPEG-1 pack header
  // (ISO/IEC 11172-1) has no clock extension and no stuffing.
  virtual bool Parse(const uint8_t* data, int32_t size);

  uint64_t system_clock_reference_base = 0;
  uint16_t system_clock_reference_extension = 0;
  uint32_t program_mux_rate = 0;
  uint8_t mpeg1 = 0;  // 1 for an MPEG-1 pack header
};

class PSHdrSysPack : public SPL_TS::TSTable {
 public:
  struct EntryPSTD : public SPL_TS::TSTableEntry {
    EntryPSTD() : P_STD_buffer_bound_scale(0), P_STD_buffer_size_bound(0) {}
    EntryPSTD(const EntryPSTD& o)
        : SPL_TS::TSTableEntry(o), P_STD_buffer_bound_scale(0), P_STD_buffer_size_bound(0) {
      CopyFields(o);
    }
    EntryPSTD& operator=(const EntryPSTD& o) {
      if (this != &o) {
        Assign(o);
        CopyFields(o);
      }
      return *this;
    }
    void Reset() override { stream_id = 0; }
    void Write(SPL::BitstreamWriter&) override {}
    uint32_t GetLength() const override { return 3; }
    uint16_t GetId() const override { return stream_id; }
    uint16_t GetType() const override { return 0; }

    uint8_t stream_id = 0;
    uint16_t P_STD_buffer_bound_scale : 1;
    uint16_t P_STD_buffer_size_bound : 13;

   private:
    void CopyFields(const EntryPSTD& o) {
      stream_id = o.stream_id;
      P_STD_buffer_bound_scale = o.P_STD_buffer_bound_scale;
      P_STD_buffer_size_bound = o.P_STD_buffer_size_bound;
    }
  };

  // Empties `streams` only.
  void Reset() override { streams.clear(); }
  bool Parse(const uint8_t* data, int32_t size) override;

  uint16_t header_length = 0;
  uint32_t rate_bound = 0;
  uint32_t maxRate = 0;  // bit/s
  uint8_t audio_bound = 0;
  uint8_t fixed_flag = 0;
  uint8_t CSPS_flag = 0;
  uint8_t system_audio_lock_flag = 0;
  uint8_t system_video_lock_flag = 0;
  uint8_t video_bound = 0;
  uint8_t packet_rate_restriction_flag = 0;
  std::vector<EntryPSTD> streams;
};

class PSMap : public SPL_TS::TSTable {
 public:
  struct EntryPSMap : public SPL_TS::TSTableEntry {
    EntryPSMap() = default;
    EntryPSMap(const EntryPSMap& o) : SPL_TS::TSTableEntry(o) {
      stream_type = o.stream_type;
      elementary_stream_id = o.elementary_stream_id;
    }
    EntryPSMap& operator=(const EntryPSMap& o) {
      if (this != &o) {
        stream_type = o.stream_type;
        elementary_stream_id = o.elementary_stream_id;
        Assign(o);
      }
      return *this;
    }
    void Reset() override {}
    uint32_t GetLength() const override { return descriptors.GetTotalLength() + 4; }
    uint16_t GetId() const override { return elementary_stream_id; }
    uint16_t GetType() const override { return 0; }

    uint8_t stream_type = 0;
    uint8_t elementary_stream_id = 0;
  };

  static constexpr uint32_t kMaxLength = 1018;

  void Reset() override;
  bool Parse(const uint8_t* data, int32_t size) override;

  uint16_t program_stream_info_length = 0;
  uint16_t elementary_stream_map_length = 0;
  uint8_t programStreamInfo[kMaxLength] = {};
  std::vector<EntryPSMap> streams;
};

}  // namespace SPL_PS
