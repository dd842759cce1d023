// Writes H.264 syntax elements into an RBSP, then turns it into a NAL unit: the tests' way of
// making parameter sets and slice headers with chosen values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace avctest {

class BitWriter {
 public:
  BitWriter& U(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((v >> i) & 1);
    return *this;
  }
  BitWriter& Ue(uint64_t v) {
    const uint64_t x = v + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    U(0, len);
    return U(x, len + 1);
  }
  BitWriter& Se(int64_t v) { return Ue(v > 0 ? 2 * static_cast<uint64_t>(v) - 1 : -2 * v); }
  // Bits written so far.
  size_t size() const { return bits_; }
  // rbsp_trailing_bits, `filler` bytes of A5, then the NAL unit with emulation prevention and
  // its header byte.
  std::vector<uint8_t> Nal(uint8_t header, size_t filler = 0) {
    Bit(1);
    while (bits_ % 8 != 0) Bit(0);
    std::vector<uint8_t> rbsp = bytes_;
    rbsp.insert(rbsp.end(), filler, 0xA5);
    std::vector<uint8_t> out = {header};
    int zeros = 0;
    for (uint8_t b : rbsp) {
      if (zeros == 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  void Bit(uint64_t b) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<uint8_t>(b << (7 - bits_ % 8));
    ++bits_;
  }
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

}  // namespace avctest
