/*
 * Parses the pack header, system header and program stream map of a program stream from raw bytes
 * into fields. Each parser first checks that its minimum size is there, then the start code, then
 * lengths and marker bits, and sets valid only at the very end. The pack header has a direct byte
 * path for complete headers and a bit-reader path for shorter input, while the map is checked by
 * CRC before its contents are used. After a false return, fields and lists may hold old or partial
 * values.
 */
#include "spl/ps/ps_headers.h"

#include <cstring>

#include "spl/base/spl_bitstream.h"

namespace SPL_PS {

namespace {

bool StartCode(const uint8_t* p, uint8_t code) {
  return SPL::IsStartCode(p) && p[3] == code;
}

}  // namespace

bool PSPackHeader::Parse(const uint8_t* data, int32_t size) {
  SPL::BaseHeaderSimple::Reset();
  // Nine bytes are the start code and the five bytes that hold the whole clock reference base in
  // both formats; IsSync also reads byte 4, so the size test comes first.
  if (!data || size <= 8) {
    needMoreData = 1;
    return false;
  }
  if (!IsSync(data)) return false;
  mpeg1 = 0;
  const uint8_t* b = data + 4;
  if ((b[0] & 0xF0) == 0x20 && size >= 12) {
    // The whole MPEG-1 header lies in the bytes: read straight from them (this runs once per
    // pack).
    if ((b[0] & b[2] & b[4] & b[7] & 1) == 0 || (b[5] & 0x80) == 0) return false;
    system_clock_reference_base = static_cast<uint64_t>((b[0] >> 1) & 7) << 30 |
                                  static_cast<uint64_t>(b[1]) << 22 |
                                  static_cast<uint64_t>(b[2] >> 1) << 15 |
                                  static_cast<uint64_t>(b[3]) << 7 | (b[4] >> 1);
    system_clock_reference_extension = 0;
    program_mux_rate = static_cast<uint32_t>(b[5] & 0x7F) << 15 |
                       static_cast<uint32_t>(b[6]) << 7 | (b[7] >> 1);
    mpeg1 = 1;
    valid = 1;
    return true;
  }
  if ((b[0] & 0xF0) != 0x20 && size >= 13) {
    // The same for MPEG-2: '01', the clock reference in three parts with markers (the one
    // after its last part is not tested), its extension, a marker, the mux rate and two
    // markers.
    if ((b[0] >> 6) != 1 || (b[0] & 4) == 0 || (b[2] & 4) == 0 || (b[5] & 1) == 0 ||
        (b[8] & 3) != 3) {
      return false;
    }
    // The shifts close the gaps left by the marker bits. For example, 44 00 0C 02 1C 15 gives base
    // 32768 + 64 + 3 = 32835 and extension 10.
    system_clock_reference_base = static_cast<uint64_t>((b[0] >> 3) & 7) << 30 |
                                  static_cast<uint64_t>(b[0] & 3) << 28 |
                                  static_cast<uint64_t>(b[1]) << 20 |
                                  static_cast<uint64_t>(b[2] >> 3) << 15 |
                                  static_cast<uint64_t>(b[2] & 3) << 13 |
                                  static_cast<uint64_t>(b[3]) << 5 | (b[4] >> 3);
    system_clock_reference_extension = static_cast<uint16_t>((b[4] & 3) << 7 | b[5] >> 1);
    program_mux_rate = static_cast<uint32_t>(b[6]) << 14 | static_cast<uint32_t>(b[7]) << 6 |
                       (b[8] >> 2);
    valid = 1;
    return true;
  }
  // Only short input gets here: 9 to 11 bytes for MPEG-1, 9 to 12 for MPEG-2. Markers past the end
  // read as 1 and so pass; a 9-byte MPEG-1 header is accepted with a mux rate of 0x3FFFFF.
  SPL::BitstreamReader r;
  r.Init(data + 4, static_cast<uint32_t>(size) - 4);
  if ((data[4] & 0xF0) == 0x20) {
    // '0010', SCR[32..30], marker, SCR[29..15], marker, SCR[14..0], marker, marker,
    // mux_rate (22), marker.
    r.SkipBits(4);
    uint64_t scr = static_cast<uint64_t>(r.GetBits(3)) << 30;
    // Once a marker is 0, the short circuit skips the later marker reads and the fields after it
    // are misaligned. They stay in locals and are dropped when ok is tested.
    bool ok = r.GetBit() == 1;
    scr |= static_cast<uint64_t>(r.GetBits(15)) << 15;
    ok = ok && r.GetBit() == 1;
    scr |= r.GetBits(15);
    ok = ok && r.GetBit() == 1;
    ok = ok && r.GetBit() == 1;
    const uint32_t rate = r.GetBits(22);
    ok = ok && r.GetBit() == 1;
    if (!ok) return false;
    system_clock_reference_base = scr;
    system_clock_reference_extension = 0;
    program_mux_rate = rate;
    mpeg1 = 1;
    valid = 1;
    return true;
  }
  bool ok = r.GetBits(2) == 1;
  uint64_t base = static_cast<uint64_t>(r.GetBits(3)) << 30;
  ok = ok && r.GetBit() == 1;
  base |= static_cast<uint64_t>(r.GetBits(15)) << 15;
  ok = ok && r.GetBit() == 1;
  base |= r.GetBits(15);
  r.GetBit();  // marker, not tested
  const uint32_t extension = r.GetBits(9);
  ok = ok && r.GetBit() == 1;
  const uint32_t rate = r.GetBits(22);
  ok = ok && r.GetBit() == 1;
  ok = ok && r.GetBit() == 1;
  if (!ok) return false;
  system_clock_reference_base = base;
  system_clock_reference_extension = static_cast<uint16_t>(extension);
  program_mux_rate = rate;
  valid = 1;
  return true;
}

bool PSHdrSysPack::Parse(const uint8_t* data, int32_t size) {
  // Cleared by hand because Reset here empties only the stream list, and that not until the start
  // code has matched.
  valid = 0;
  needMoreData = 0;
  if (!data || size < 12) {
    needMoreData = 1;
    return false;
  }
  if (!StartCode(data, 0xBB)) return false;
  Reset();
  SPL::BitstreamReader r;
  r.Init(data, static_cast<uint32_t>(size));
  r.SkipBits(32);
  header_length = static_cast<uint16_t>(r.GetBits(16));
  if (size < static_cast<int32_t>(header_length) + 6) {
    needMoreData = 1;
    return false;
  }
  bool ok = r.GetBit() == 1;
  rate_bound = r.GetBits(22);
  maxRate = rate_bound * 400;
  ok = ok && r.GetBit() == 1;
  audio_bound = static_cast<uint8_t>(r.GetBits(6));
  fixed_flag = static_cast<uint8_t>(r.GetBit());
  CSPS_flag = static_cast<uint8_t>(r.GetBit());
  system_audio_lock_flag = static_cast<uint8_t>(r.GetBit());
  system_video_lock_flag = static_cast<uint8_t>(r.GetBit());
  ok = ok && r.GetBit() == 1;
  video_bound = static_cast<uint8_t>(r.GetBits(5));
  packet_rate_restriction_flag = static_cast<uint8_t>(r.GetBit());
  r.SkipBits(7);
  if (!ok) return false;
  // Entries follow while the next bit is 1; the first bit of the next start code (0) ends
  // them. Every entry is 3 bytes, so the loop ends with the bytes.
  for (;;) {
    const uint32_t more = r.PeekBits(1);
    // Must come before the test of the bit, since a read past the end looks like a 1 and so like
    // another entry. The end is found from the following start code, not from header_length: with
    // header_length 9 and one entry, 15 bytes still ask for more data and a 16th starting with a 0
    // bit completes the header.
    if (r.HasError()) {
      needMoreData = 1;
      return false;
    }
    if (more == 0) {
      valid = 1;
      return true;
    }
    EntryPSTD e;
    const bool roomy = r.BitsLeft() > 2;
    e.stream_id = static_cast<uint8_t>(r.GetBits(8));
    const bool marks = r.GetBits(2) == 3;
    e.P_STD_buffer_bound_scale = r.GetBit() & 1;
    e.P_STD_buffer_size_bound = r.GetBits(13) & 0x1FFF;
    if (r.HasError()) {
      needMoreData = 1;
      return false;
    }
    if (!roomy || !marks) return false;
    streams.push_back(e);
  }
}

void PSMap::Reset() {
  streams.clear();
  // A zero length is what marks programStreamInfo as empty; its old bytes stay in place.
  program_stream_info_length = 0;
  SPL::BaseHeaderSimple::Reset();
}

bool PSMap::Parse(const uint8_t* data, int32_t size) {
  Reset();
  if (!data || size <= 5) {
    needMoreData = 1;
    return false;
  }
  if (!StartCode(data, 0xBC)) return false;
  const uint32_t L = static_cast<uint32_t>(data[4] << 8 | data[5]);
  section_length = static_cast<uint16_t>(L);
  // The minimum of 10 is the flag bytes, the two length fields and the CRC, two, four and four
  // bytes. It also keeps L - 6 below from wrapping. An impossible length is refused at once
  // instead of asking for more data.
  if (L > kMaxLength || L < 10) return false;
  if (L > static_cast<uint32_t>(size) - 6) {
    needMoreData = 1;
    return false;
  }
  if (!SPL_TS::CheckCRC32(data, static_cast<int32_t>(L + 6))) return false;
  current_next_indicator = data[6] >> 7;
  version_number = data[6] & 0x1F;
  if ((data[7] & 1) != 1) return false;
  const uint32_t I = static_cast<uint32_t>(data[8] << 8 | data[9]);
  if (I > L - 6 || static_cast<uint32_t>(size) < I + 16) return false;
  program_stream_info_length = static_cast<uint16_t>(I);
  std::memcpy(programStreamInfo, data + 10, I);
  const uint32_t E = static_cast<uint32_t>(data[10 + I] << 8 | data[11 + I]);
  // Signed, because the right side can fall below zero: L 20 and I 14 give -2, which refuses every
  // E, where an unsigned difference would wrap to a huge limit.
  if (static_cast<int64_t>(E) > static_cast<int64_t>(L) - I - 8) return false;
  elementary_stream_map_length = static_cast<uint16_t>(E);
  uint32_t c = 0;
  for (;;) {
    // n is the end of the entry's four fixed bytes, c its start. With E 10 and a first entry of 2
    // descriptor bytes, c goes 0, 6, 10, and n = 14 then ends the map with two entries. One to
    // three bytes left over are ignored.
    const uint32_t n = c + 4;
    if (n > E) {
      valid = 1;
      return true;
    }
    const uint8_t* p = data + 12 + I + c;
    EntryPSMap e;
    e.stream_type = p[0];
    e.elementary_stream_id = p[1];
    const uint32_t N = static_cast<uint32_t>(p[2] << 8 | p[3]);
    if (N > E - n || static_cast<uint32_t>(size) < n + I + N + 16) return false;
    e.SetDescriptorBytes(data + 12 + I + n, N);
    c = n + N;
    streams.push_back(e);
  }
}

}  // namespace SPL_PS
