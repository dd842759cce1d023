// A small RIFF walker for the tests: the top-level lists of a file and the chunks inside a
// list, with their positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace avitest {

struct Chunk {
  std::string id;
  uint32_t size = 0;
  std::string type;  // lists only
  uint64_t pos = 0;  // of the header
};

inline uint32_t Le32(const std::vector<uint8_t>& b, uint64_t p) {
  if (p + 4 > b.size()) return 0;
  return uint32_t{b[p]} | uint32_t{b[p + 1]} << 8 | uint32_t{b[p + 2]} << 16 |
         uint32_t{b[p + 3]} << 24;
}

inline uint64_t Le64(const std::vector<uint8_t>& b, uint64_t p) {
  return Le32(b, p) | uint64_t{Le32(b, p + 4)} << 32;
}

inline std::string Fcc(const std::vector<uint8_t>& b, uint64_t p) {
  if (p + 4 > b.size()) return "";
  return std::string(reinterpret_cast<const char*>(b.data() + p), 4);
}

// The chunks and lists from begin to end (a list's contents are not entered).
inline std::vector<Chunk> Walk(const std::vector<uint8_t>& b, uint64_t begin, uint64_t end) {
  std::vector<Chunk> out;
  uint64_t p = begin;
  while (p + 8 <= end && p + 8 <= b.size()) {
    Chunk c;
    c.id = Fcc(b, p);
    c.size = Le32(b, p + 4);
    c.pos = p;
    if (c.id == "RIFF" || c.id == "LIST" || c.id == "MRIF") c.type = Fcc(b, p + 8);
    out.push_back(c);
    p += 8 + uint64_t{c.size} + (c.size & 1);
  }
  return out;
}

// The contents of a list.
inline std::vector<Chunk> Inside(const std::vector<uint8_t>& b, const Chunk& list) {
  return Walk(b, list.pos + 12, list.pos + 8 + list.size);
}

// A chunk found by Find: a copy, so that it outlives the list it was found in.
struct Found {
  bool ok = false;
  Chunk chunk;
  const Chunk* operator->() const { return &chunk; }
  const Chunk& operator*() const { return chunk; }
  explicit operator bool() const { return ok; }
  bool operator==(std::nullptr_t) const { return !ok; }
  bool operator!=(std::nullptr_t) const { return ok; }
};

inline Found Find(const std::vector<Chunk>& v, const std::string& id,
                  const std::string& type = "") {
  for (const Chunk& c : v) {
    if (c.id == id && (type.empty() || c.type == type)) return Found{true, c};
  }
  return Found{};
}

}  // namespace avitest
