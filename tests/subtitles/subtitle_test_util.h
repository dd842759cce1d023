// Helpers of the subtitle tests: text files in several encodings, a ZSUB packet decoder and a
// PNG writer for looking at rendered cues.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace subtest {

enum class Encoding { kUtf8, kUtf8Bom, kUtf16Le, kUtf16Be };

// The UTF-8 text in the encoding (with its byte-order mark for all but kUtf8).
std::vector<uint8_t> Encode(const std::string& utf8, Encoding e);
// Writes bytes to a fresh file in the test's scratch folder; returns its path.
std::string WriteScratch(const std::string& name, const std::vector<uint8_t>& bytes);
std::string WriteScratch(const std::string& name, const std::string& text);

struct DecodedZsub {
  std::string timeCode;
  int width = 0, height = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0, oddOffset = 0;
  uint8_t palette[12] = {};
  bool hasAlpha = false;
  uint8_t alpha[4] = {};
  std::vector<uint8_t> pixels;  // width x height values 0..3, top line first
  std::string error;            // empty when the packet decoded cleanly
};
// Decodes a ZSUB (alpha false) or ZSUB+ (alpha true) packet.
DecodedZsub DecodeZsub(const std::vector<uint8_t>& packet, bool alpha);

// Writes an 8-bit RGB PNG.
void WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace subtest
