/*
 * Makes input for the subtitle tests and takes ZSUB packets apart to check them. Text becomes
 * bytes in a chosen encoding and can then be written to a scratch folder, whose file path goes
 * back to the test. The decoder reads a packet's fixed header, expands the run-length codes of its
 * two interlaced fields to one byte per pixel, and reports the first problem as text in the
 * result. The PNG writer stands apart and leans on zlib for compression and checksums.
 */
#include "tests/subtitles/subtitle_test_util.h"

#include <zlib.h>

#include <cstring>
#include <fstream>

#include "framework/quor_string.h"
#include "tests/support/fixtures.h"

namespace subtest {

std::vector<uint8_t> Encode(const std::string& utf8, Encoding e) {
  std::vector<uint8_t> out;
  if (e == Encoding::kUtf8 || e == Encoding::kUtf8Bom) {
    if (e == Encoding::kUtf8Bom) out = {0xEF, 0xBB, 0xBF};
    out.reserve(out.size() + utf8.size());
    for (const char c : utf8) out.push_back(static_cast<uint8_t>(c));
    return out;
  }
  const bool be = e == Encoding::kUtf16Be;
  auto unit = [&](uint16_t u) {
    if (be) {
      out.push_back(static_cast<uint8_t>(u >> 8));
      out.push_back(static_cast<uint8_t>(u));
    } else {
      out.push_back(static_cast<uint8_t>(u));
      out.push_back(static_cast<uint8_t>(u >> 8));
    }
  };
  // U+FEFF goes through the same byte order as the text, so it comes out as FF FE or FE FF.
  unit(0xFEFF);
  // A code point takes at least one UTF-8 byte, so the byte count is enough room.
  std::vector<uint32_t> cps(utf8.size() + 1);
  const int32_t n = QuorUtf8ToCodePoints(utf8.c_str(), cps.data(), cps.size());
  for (int32_t i = 0; i < n; ++i) {
    uint16_t u[2];
    const int32_t k = QuorCodePointToUtf16(static_cast<int32_t>(cps[i]), u);
    for (int32_t j = 0; j < k; ++j) unit(u[j]);
  }
  return out;
}

std::string WriteScratch(const std::string& name, const std::vector<uint8_t>& bytes) {
  // Each call gets a folder of its own, so one name can be used twice in a test.
  const std::string path = vektest::ScratchDir() + "/" + name;
  vektest::WriteFile(path, bytes);
  return path;
}

std::string WriteScratch(const std::string& name, const std::string& text) {
  return WriteScratch(name, std::vector<uint8_t>(text.begin(), text.end()));
}

DecodedZsub DecodeZsub(const std::vector<uint8_t>& p, bool alpha) {
  DecodedZsub d;
  auto u16 = [&](size_t at) { return static_cast<int>(p[at] | p[at + 1] << 8); };
  // 57 is the 53-byte header plus four bytes of alpha or of closing zeros, so the fixed offsets
  // below stay inside the packet.
  if (p.size() < 57) {
    d.error = "short packet";
    return d;
  }
  d.timeCode.assign(reinterpret_cast<const char*>(p.data()), 27);
  d.width = u16(27);
  d.height = u16(29);
  d.x1 = u16(31);
  d.y1 = u16(33);
  d.x2 = u16(35);
  d.y2 = u16(37);
  d.oddOffset = u16(39);
  std::memcpy(d.palette, p.data() + 41, 12);
  d.hasAlpha = alpha;
  size_t data = 53;
  if (alpha) {
    std::memcpy(d.alpha, p.data() + 53, 4);
    data = 57;
  }
  const size_t end = alpha ? p.size() : p.size() - 4;
  if (!alpha && (p[p.size() - 1] | p[p.size() - 2] | p[p.size() - 3] | p[p.size() - 4]) != 0) {
    d.error = "plain packet does not end in four zero bytes";
  }
  d.pixels.assign(static_cast<size_t>(d.width) * d.height, 0);
  // Codes are one to four nibbles long, so the position counts nibbles; an even one is the high
  // half of its byte.
  size_t nib = data * 2;
  auto next = [&](uint32_t* v) {
    if (nib >= end * 2) return false;
    const uint8_t b = p[nib / 2];
    *v = (nib & 1) ? (b & 0x0F) : (b >> 4);
    ++nib;
    return true;
  };
  for (int pass = 0; pass < 2 && d.error.empty(); ++pass) {
    // Lines end on whole bytes, so this is the first field's length in bytes.
    if (pass == 1 && nib / 2 - data != static_cast<size_t>(d.oddOffset)) {
      d.error = "odd-field offset does not match";
    }
    for (int line = pass; line < d.height && d.error.empty(); line += 2) {
      int x = 0;
      while (x < d.width) {
        uint32_t v = 0, n1;
        if (!next(&n1)) {
          d.error = "codes end early";
          break;
        }
        v = n1;
        int nibbles = 1;
        // The size of the value so far tells whether the code goes on. The low two bits are the
        // pixel value, the rest the run: 0xD is 3 pixels of value 1, 0x11 is 4, 0x041 is 16 and
        // 0x0101 is 64.
        if (v < 4) {
          next(&n1);
          v = v << 4 | n1;
          nibbles = 2;
          if (v < 0x10) {
            next(&n1);
            v = v << 4 | n1;
            nibbles = 3;
            if (v < 0x40) {
              next(&n1);
              v = v << 4 | n1;
              nibbles = 4;
            }
          }
        }
        const uint8_t c = v & 3;
        int run = static_cast<int>(v >> 2);
        // A four-nibble code without a run fills the line: 0x0001 at the start of a 300-pixel line
        // is 300 pixels of value 1.
        if (nibbles == 4 && run == 0) run = d.width - x;
        if (run == 0 || x + run > d.width) {
          d.error = "run past the end of a line";
          break;
        }
        for (int k = 0; k < run; ++k) d.pixels[static_cast<size_t>(line) * d.width + x + k] = c;
        x += run;
      }
      // An odd nibble at the end of a line is padding.
      if (nib & 1) ++nib;
    }
  }
  if (d.error.empty() && nib / 2 != end) d.error = "codes left over";
  return d;
}

void WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> raw;
  for (int y = 0; y < height; ++y) {
    // Each PNG row starts with its filter type; 0 means unfiltered.
    raw.push_back(0);
    raw.insert(raw.end(), rgb.begin() + static_cast<size_t>(y) * width * 3,
               rgb.begin() + static_cast<size_t>(y + 1) * width * 3);
  }
  uLongf zsize = compressBound(raw.size());
  std::vector<uint8_t> z(zsize);
  compress(z.data(), &zsize, raw.data(), raw.size());
  z.resize(zsize);
  std::ofstream f(path, std::ios::binary);
  auto be32 = [&](uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    f.write(reinterpret_cast<const char*>(b), 4);
  };
  auto chunk = [&](const char* type, const std::vector<uint8_t>& body) {
    // The length counts the body alone, while the checksum covers type and body.
    be32(static_cast<uint32_t>(body.size()));
    std::vector<uint8_t> c(type, type + 4);
    c.insert(c.end(), body.begin(), body.end());
    f.write(reinterpret_cast<const char*>(c.data()), static_cast<std::streamsize>(c.size()));
    be32(static_cast<uint32_t>(crc32(0, c.data(), static_cast<uInt>(c.size()))));
  };
  f.write("\x89PNG\r\n\x1a\n", 8);
  std::vector<uint8_t> ihdr = {
      static_cast<uint8_t>(width >> 24), static_cast<uint8_t>(width >> 16),
      static_cast<uint8_t>(width >> 8),  static_cast<uint8_t>(width),
      static_cast<uint8_t>(height >> 24), static_cast<uint8_t>(height >> 16),
      static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height), 8, 2, 0, 0, 0};
  chunk("IHDR", ihdr);
  chunk("IDAT", z);
  chunk("IEND", {});
}

}  // namespace subtest
