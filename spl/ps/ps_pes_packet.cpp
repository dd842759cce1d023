/*
 * Decodes PES packet headers from raw bytes and searches a buffer for one that holds up. Parse
 * reads the fixed fields, then the time stamps, and in strict mode hands a header without the '10'
 * marker to ParseMpeg1, which fills the same time-stamp fields. A failed parse with needMoreData
 * set ran out of bytes; without it the bytes are no such header. Detect runs Parse at each of the
 * scanner's hits until one succeeds.
 */
#include "spl/ps/ps_pes_packet.h"

#include <cstring>

#include "spl/base/spl_startcode.h"
#include "spl/base/spl_types.h"

namespace SPL_PS {

namespace {
constexpr uint8_t kPrivateStream1 = 0xBD;
}  // namespace

void PSPesPacket::Reset() {
  SPL::BaseHeaderSimple::Reset();
  PES_packet_length = 0;
  flags1 = 0;
  flags2 = 0;
  PES_header_data_length = 0;
  std::memset(pts_bytes, 0, sizeof(pts_bytes));
  std::memset(dts_bytes, 0, sizeof(dts_bytes));
  mpeg1_header_length = 0;
}

// The markers are the low bits of bytes 0, 2 and 4, so 21 00 01 00 01 passes as a lone PTS: its
// prefix is 2 and all three bits are set. With both stamps present only the markers are tested.
bool PSPesPacket::AreTimestampsValid() const {
  auto markers = [](const uint8_t* b) { return (b[0] & b[2] & b[4] & 1) != 0; };
  switch (flags2 >> 6) {
    case 2:
      return (pts_bytes[0] >> 4) == 2 && markers(pts_bytes);
    case 3:
      return markers(pts_bytes) && markers(dts_bytes);
    default:
      return false;
  }
}

bool PSPesPacket::Parse(const uint8_t* data, uint32_t size, uint8_t strict) {
  Reset();
  // Nine bytes are needed before anything is looked at, for every stream id.
  if (!data || size <= 8) {
    needMoreData = 1;
    return false;
  }
  if (data[0] != 0 || data[1] != 0 || data[2] != 1 || data[3] < 0xBC || data[3] == 0xFF) {
    return false;
  }
  stream_id = data[3];
  PES_packet_length = static_cast<uint16_t>(data[4] << 8 | data[5]);
  flags1 = data[6];
  flags2 = data[7];
  PES_header_data_length = data[8];
  substream_id = 0;
  // Payload starts at byte 6 here, so flags1, flags2 and PES_header_data_length hold payload bytes
  // and say nothing about time stamps.
  if (SPL::StreamKey::IsPrivateStream2Id(stream_id)) {
    if (size > 6) substream_id = data[6];
    valid = 1;
    return true;
  }
  if (SPL::StreamKey::IsPaddingId(stream_id)) {
    valid = 1;
    return true;
  }
  // Must follow the two ids above, whose packets carry no marker to test.
  if (strict && (flags1 & 0xC0) != 0x80) return ParseMpeg1(data, size);
  if (stream_id == kPrivateStream1) {
    // With a PES_header_data_length of 5 the payload starts at byte 14; if that is past the buffer
    // the id stays 0.
    uint32_t h = 9u + PES_header_data_length;
    if (h < size) substream_id = data[h];
  }
  const uint8_t ptsDts = flags2 >> 6;
  if (ptsDts == 2) {
    if (size <= 13) {
      needMoreData = 1;
      return false;
    }
    std::memcpy(pts_bytes, data + 9, 5);
  } else if (ptsDts == 3) {
    if (size <= 18) {
      needMoreData = 1;
      return false;
    }
    std::memcpy(pts_bytes, data + 9, 5);
    std::memcpy(dts_bytes, data + 14, 5);
  }
  if (static_cast<uint32_t>(GetHeaderLength()) > size) {
    needMoreData = 1;
    return false;
  }
  valid = 1;
  return true;
}

bool PSPesPacket::ParseMpeg1(const uint8_t* data, uint32_t size) {
  // Parse filled these from bytes that mean something else in an MPEG-1 header.
  flags2 = 0;
  PES_header_data_length = 0;
  uint32_t i = 6;
  // Stuffing: at most 16 bytes of 0xFF.
  uint32_t stuffing = 0;
  while (i < size && data[i] == 0xFF) {
    if (++stuffing > 16) return false;
    ++i;
  }
  if (i >= size) {
    needMoreData = 1;
    return false;
  }
  // '01' and the STD buffer scale and size.
  if ((data[i] & 0xC0) == 0x40) {
    i += 2;
    if (i >= size) {
      needMoreData = 1;
      return false;
    }
  }
  const uint8_t prefix = data[i] >> 4;
  uint32_t stamps = 0;
  if (prefix == 2) {
    stamps = 5;
  } else if (prefix == 3) {
    stamps = 10;
  } else if (data[i] != 0x0F) {
    return false;
  }
  if (i + stamps + (stamps == 0 ? 1 : 0) > size) {
    needMoreData = 1;
    return false;
  }
  if (stamps != 0) {
    std::memcpy(pts_bytes, data + i, 5);
    // The DTS carries prefix '0001'.
    if (stamps == 10) {
      if ((data[i + 5] >> 4) != 1) return false;
      std::memcpy(dts_bytes, data + i + 5, 5);
    }
    // Mirrors PTS_DTS_flags, so AreTimestampsValid works for MPEG-1 headers too.
    flags2 = stamps == 10 ? 0xC0 : 0x80;
    i += stamps;
  } else {
    i += 1;
  }
  // The header lies inside its packet.
  if (i > static_cast<uint32_t>(PES_packet_length) + 6) return false;
  // At most 6 + 16 + 2 + 10 = 34, so the cast loses nothing. i is at least 7 here, so a
  // PES_packet_length of 0 has already been refused.
  mpeg1_header_length = static_cast<uint8_t>(i);
  if (stream_id == kPrivateStream1 && i < size) substream_id = data[i];
  valid = 1;
  return true;
}

bool PESParser::IsSyncAt(const uint8_t* p) const {
  return SPL::IsStartCode(p) && p[3] >= 0xBC;
}

const uint8_t* PESParser::ScanForSync(const uint8_t* p, const uint8_t* last) const {
  while (p <= last) {
    // Codes starting up to `last` lie within the readable bytes (four from `last`).
    size_t n = static_cast<size_t>(last - p) + 3;
    size_t i = SPL::FindStartCode(p, n);
    if (i >= n) return nullptr;
    if (p[i + 3] >= 0xBC) return p + i;
    // A code with a fourth byte below 0xBC is no hit; the search resumes one byte on.
    p += i + 1;
  }
  return nullptr;
}

PESStreamDescriptor::PESStreamDescriptor(const PESStreamDescriptor& other)
    : SPL::BaseStreamDetector(other), packet(other.packet) {}

PESStreamDescriptor& PESStreamDescriptor::operator=(const PESStreamDescriptor& other) {
  if (this != &other) {
    SPL::BaseStreamDetector::operator=(other);
    packet = other.packet;
  }
  return *this;
}

// The scanner also stops at id 0xFF, which Parse refuses. That, or a header cut off by the end of
// the buffer, only moves the search on.
bool PESStreamDescriptor::Detect(const uint8_t* data, uint32_t size) {
  packet.Reset();
  PESParser scanner;
  scanner.SetBuffer(data, size);
  while (const uint8_t* hit = scanner.FindNextSync()) {
    // The header is parsed over every byte from the hit to the end of the buffer, so a
    // header that ends exactly at the end of the buffer is complete.
    if (packet.Parse(hit, scanner.GetUnitSize(), 1)) {
      detected = 1;
      return true;
    }
  }
  return false;
}

}  // namespace SPL_PS
