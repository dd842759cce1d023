// Deeply nested lists in the movi list of an otherwise well-formed AVI file, through the AVI
// read module: the input is a compact description that this target expands, so that the file
// nests far deeper than the input is long. Bytes 0-2: the depth (little-endian, at most
// 120,000); byte 3: options (bit 0: every list's size from the input instead of the true one;
// bit 1: an idx1 after movi; bit 2: read stream by stream); bytes 4-7: the list type of every
// level ("rec " is the one readers enter); bytes 8-11: the size word when bit 0 is set; the rest
// goes inside the innermost list, where chunks ("00dc", "01wb") and further lists may follow.
// The reader must walk the levels without a stack frame each, time what it finds, and end with
// a status: never crash, overread, loop or allocate beyond the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "avi/avi_read_module.h"
#include "fuzz/avireader/block_walk.h"

namespace {

const L1ModuleFunctions& F() {
  return *AviReadModule.entry.functions;
}

struct Out {
  std::vector<uint8_t> b;
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void Fcc(const char* s) { b.insert(b.end(), s, s + 4); }
  size_t Open(const char* id, const char* type) {
    Fcc(id);
    const size_t at = b.size();
    U32(0);
    if (type != nullptr) Fcc(type);
    return at;
  }
  void Close(size_t at) {
    const uint32_t size = static_cast<uint32_t>(b.size() - at - 4);
    std::memcpy(&b[at], &size, 4);
    if (size & 1) b.push_back(0);
  }
  void Chunk(const char* id, const std::vector<uint8_t>& data) {
    const size_t at = Open(id, nullptr);
    b.insert(b.end(), data.begin(), data.end());
    Close(at);
  }
};

// hdrl with avih and two strl: 25 fps video, 8 kHz byte-counted audio.
void Headers(Out* o) {
  const size_t hdrl = o->Open("LIST", "hdrl");
  std::vector<uint8_t> avih(56, 0);
  avih[24] = 2;  // streams
  o->Chunk("avih", avih);
  for (int s = 0; s < 2; ++s) {
    const size_t strl = o->Open("LIST", "strl");
    std::vector<uint8_t> strh(56, 0);
    std::memcpy(&strh[0], s == 0 ? "vids" : "auds", 4);
    std::memcpy(&strh[4], s == 0 ? "XVID" : "\0\0\0\0", 4);
    const uint32_t scale = 1, rate = s == 0 ? 25 : 8000, sampleSize = s == 0 ? 0 : 1;
    std::memcpy(&strh[20], &scale, 4);
    std::memcpy(&strh[24], &rate, 4);
    std::memcpy(&strh[44], &sampleSize, 4);
    o->Chunk("strh", strh);
    if (s == 0) {
      std::vector<uint8_t> bih(40, 0);
      bih[0] = 40;
      bih[4] = 64;
      bih[8] = 48;
      bih[12] = 1;
      bih[14] = 24;
      std::memcpy(&bih[16], "XVID", 4);
      o->Chunk("strf", bih);
    } else {
      std::vector<uint8_t> wfx(16, 0);
      wfx[0] = 1;  // PCM
      wfx[2] = 1;
      const uint32_t hz = 8000;
      std::memcpy(&wfx[4], &hz, 4);
      std::memcpy(&wfx[8], &hz, 4);
      wfx[12] = 1;
      wfx[14] = 8;
      o->Chunk("strf", wfx);
    }
    o->Close(strl);
  }
  o->Close(hdrl);
}

// File order or stream by stream (streams 1..2).
void Blocks(L1Handle h, bool byStream, int limit) {
  vekfuzz::AviReadBlocks(h, byStream, limit, 2, 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12) return 0;
  uint32_t depth = data[0] | (data[1] << 8) | (data[2] << 16);
  if (depth > 120000) depth = 120000;
  const uint8_t options = data[3];
  char type[5] = {};
  std::memcpy(type, data + 4, 4);
  uint32_t lyingSize = 0;
  std::memcpy(&lyingSize, data + 8, 4);

  Out o;
  const size_t riff = o.Open("RIFF", "AVI ");
  Headers(&o);
  const size_t movi = o.Open("LIST", "movi");
  o.Chunk("00dc", std::vector<uint8_t>(20, 0x11));
  std::vector<size_t> levels;
  levels.reserve(depth);
  for (uint32_t i = 0; i < depth; ++i) levels.push_back(o.Open("LIST", type));
  o.b.insert(o.b.end(), data + 12, data + size);
  for (size_t i = levels.size(); i > 0; --i) {
    o.Close(levels[i - 1]);
    if (options & 1) std::memcpy(&o.b[levels[i - 1]], &lyingSize, 4);
  }
  o.Chunk("01wb", std::vector<uint8_t>(16, 0x22));
  o.Close(movi);
  if (options & 2) {
    std::vector<uint8_t> idx1(32, 0);
    std::memcpy(&idx1[0], "00dc", 4);
    idx1[4] = 0x10;
    idx1[8] = 4;
    idx1[12] = 20;
    std::memcpy(&idx1[16], "01wb", 4);
    o.Chunk("idx1", idx1);
  }
  o.Close(riff);

  static const std::string path = "/tmp/fuzz-avinested-" + std::to_string(getpid()) + ".avi";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(o.b.data(), 1, o.b.size(), f);
  std::fclose(f);
  L1Handle h = nullptr;
  if (F().OpenContainer(&h, path.c_str(), nullptr) >= 0 && h) {
    if (F().SetTitle(h, 0) >= 0) {
      for (int t = 1; t <= 2; ++t) F().SetTitleActiveStream(h, t, 0, 1);
      Blocks(h, (options & 4) != 0, 2000);
      int64_t t = 0;
      F().SetPosition(h, 2, 0, &t);
      Blocks(h, (options & 4) == 0, 2000);
    }
    F().CloseContainer(h);
  }
  return 0;
}
