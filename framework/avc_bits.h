// Stateless readers of the H.264 syntax elements u(n), ue(v) and se(v) at an absolute bit
// position of an RBSP buffer. The caller keeps the position and advances it by the count it
// asked for (AvcReadU) or by the bits used the reader reports (AvcReadUe, AvcReadSe).
//
// Bit position p addresses bit 7 - (p mod 8) of byte p / 8. The readers never touch a byte at
// or past size: bits there read as 0. A code that does not end inside the buffer reports more
// bits used than remain, so a caller that checks position + bits used against size * 8 sees
// the damage. The framework's bit reading is these three: the RBSP copy and the bounded cursor
// below, the sequence parameter set parse (avc_sps.h) and the muxer's SBR probe build on them.
#ifndef FRAMEWORK_AVC_BITS_H
#define FRAMEWORK_AVC_BITS_H

#include <cstdint>

// The bitCount bits (0 to 64; more are read as 64) starting at bitPos, first bit most
// significant; 0 for a bit count of 0.
uint64_t AvcReadU(const uint8_t* data, uint32_t size, uint32_t bitPos, uint32_t bitCount);
// The ue(v) Exp-Golomb value at bitPos; *bitsUsed is the code's length. A code with 64 or more
// leading zero bits, or whose leading zeros run to the end of the buffer, gives UINT64_MAX.
uint64_t AvcReadUe(const uint8_t* data, uint32_t size, uint32_t bitPos, uint32_t* bitsUsed);

// The RBSP of a NAL unit payload (the bytes after its header): each 00 00 03 becomes 00 00,
// the scan resuming after the 03, until fewer than three bytes remain, which are copied as
// they are. Writes at most cap bytes to out and returns how many it wrote.
uint32_t AvcRbspCopy(const uint8_t* payload, uint32_t size, uint8_t* out, uint32_t cap);

// A running bit position over an RBSP, read with the three readers above. A read that does
// not end inside the buffer (or an ue(v) code without a value) marks the cursor failed; every
// read after that gives 0 and moves nothing.
struct AvcBitCursor {
  const uint8_t* data;
  uint32_t size;
  uint32_t pos = 0;
  bool failed = false;

  uint64_t U(uint32_t n);
  uint64_t Ue();
  int64_t Se();
};

// ---- Part of the interface that no product path calls
// The se(v) value at bitPos: (-1)^(k+1) * ceil(k / 2) of the ue(v) value k.
int64_t AvcReadSe(const uint8_t* data, uint32_t size, uint32_t bitPos, uint32_t* bitsUsed);

#endif  // FRAMEWORK_AVC_BITS_H
