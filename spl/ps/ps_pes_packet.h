// The MPEG-2 PES packet header (ISO/IEC 13818-1 PES_packet) and the PES stream detector
// that checks a program stream's bytes really carry PES packets.
#pragma once

#include <cstdint>

#include "spl/base/spl_header.h"
#include "spl/base/spl_parser.h"
#include "spl/base/spl_startcode.h"
#include "spl/base/spl_stream.h"
#include "spl/base/spl_types.h"

namespace SPL_PS {

class PSPesPacket : public SPL::BaseHeaderSimple {
 public:
  PSPesPacket() = default;
  ~PSPesPacket() override = default;

  // Clears the header fields and both flags; stream_id and substream_id keep their values
  // until the next Parse sets them.
  void Reset() override;
  // Parses the header at data (its start code first) from size bytes. strict requires the
  // '10' marker of an MPEG-2 header for the stream ids that carry the optional header, or
  // else an MPEG-1 packet header (ISO/IEC 11172-1: at most 16 stuffing bytes, an optional
  // STD buffer size, then a PTS, a PTS and DTS, or 0x0F) that fits its packet.
  virtual bool Parse(const uint8_t* data, uint32_t size, uint8_t strict);

  // 6 for padding_stream and private_stream_2, the parsed length of an MPEG-1 header, else
  // 9 plus PES_header_data_length.
  int32_t GetHeaderLength() const {
    if (SPL::StreamKey::IsPrivateStream2Id(stream_id) || SPL::StreamKey::IsPaddingId(stream_id)) {
      return 6;
    }
    if (mpeg1_header_length != 0) return mpeg1_header_length;
    return 9 + PES_header_data_length;
  }
  // The whole packet, start code included: PES_packet_length + 6, or 0 when the length is
  // not given.
  uint32_t GetPacketLength() const {
    return PES_packet_length ? static_cast<uint32_t>(PES_packet_length) + 6 : 0;
  }
  // The 33-bit time stamps in 90 kHz ticks (prefix nibbles and markers take no part).
  uint64_t GetPTS() const { return Decode(pts_bytes); }
  uint64_t GetDTS() const { return Decode(dts_bytes); }
  // A PTS (PTS_DTS_flags '10' with its prefix, or '11') whose marker bits are all set.
  bool AreTimestampsValid() const;
  // 00 00 01 and a stream id from 0xBC to 0xFE; reads four bytes.
  static bool IsSync(const uint8_t* p) {
    return SPL::IsStartCode(p) && p[3] >= 0xBC && p[3] != 0xFF;
  }

  uint8_t flags1 = 0;  // byte 6 as read
  // byte 7 as read; PTS_DTS_flags are its top two bits (for an MPEG-1 header they alone are
  // set, from its time-stamp prefix)
  uint8_t flags2 = 0;
  uint8_t PES_header_data_length = 0;
  uint8_t pts_bytes[5] = {};
  uint8_t dts_bytes[5] = {};
  uint8_t stream_id = 0;
  uint16_t PES_packet_length = 0;
  // First payload byte of private_stream_1 and private_stream_2 packets, else 0.
  uint8_t substream_id = 0;
  // The header length of an MPEG-1 packet header (6 to 34); 0 for the other headers.
  uint8_t mpeg1_header_length = 0;

 private:
  // The MPEG-1 packet header after the length field; false when the bytes are none (or need
  // more data, flagged).
  bool ParseMpeg1(const uint8_t* data, uint32_t size);

  static uint64_t Decode(const uint8_t* b) {
    return static_cast<uint64_t>((b[0] >> 1) & 7) << 30 | static_cast<uint64_t>(b[1]) << 22 |
           static_cast<uint64_t>(b[2] >> 1) << 15 | static_cast<uint64_t>(b[3]) << 7 | (b[4] >> 1);
  }
};

// Scanner for PES start codes: 00 00 01 followed by a stream id from 0xBC to 0xFF.
class PESParser : public SPL::BaseParserSimple {
 public:
  PESParser() : SPL::BaseParserSimple(4) {}
  bool IsSyncAt(const uint8_t* p) const override;
  const uint8_t* ScanForSync(const uint8_t* p, const uint8_t* last) const override;
};

class PESStreamDescriptor : public SPL::BaseStreamDetector {
 public:
  PESStreamDescriptor() = default;
  PESStreamDescriptor(const PESStreamDescriptor& other);
  PESStreamDescriptor& operator=(const PESStreamDescriptor& other);
  ~PESStreamDescriptor() override = default;

  // True at the first PES header in the buffer that parses in strict mode; `packet` then
  // holds it and the detected flag is set.
  bool Detect(const uint8_t* data, uint32_t size);

  PSPesPacket packet;
};

}  // namespace SPL_PS
