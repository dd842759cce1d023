// Helpers of the AVI reader tests: reading a file's blocks through layer 2, comparing them with
// ffprobe's packets, and building small AVI files byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "avi/avi_read_module.h"
#include "framework/l1_module.h"
#include "tests/matroska/reader/block_read_util.h"

namespace avireadtest {

// The AVI read module's slot table, as layer 2 calls it.
inline const L1ModuleFunctions& F() {
  return *AviReadModule.entry.functions;
}

using mkvreadtest::ProbePacket;
using mkvreadtest::ReadBlock;

// ffprobe -show_packets -show_data: as mkvreadtest::ProbePackets, with the decode time where a
// packet has no presentation time (ffmpeg's AVI demuxer gives video packets only a dts).
std::vector<ProbePacket> Probe(const std::string& path);

std::vector<ReadBlock> Read(const std::string& path, bool byStream, int32_t* end = nullptr);

// Each stream's blocks against ffprobe's packets of that stream: sizes, payloads, times to the
// 100-ns tick, video key flags and durations (audio durations when `audioDurations`). Empty
// video chunks (a frame the encoder held back) are no packets for ffprobe and are left out.
// Audio streams that ffprobe cuts into codec frames (AC-3 chunks holding several frames) are
// compared as one byte stream: payload bytes, and the time of every block that starts where a
// packet starts. "" or the first difference.
std::string Compare(const std::vector<ReadBlock>& blocks, const std::vector<ProbePacket>& packets,
                    bool audioDurations);

// A little-endian byte builder for RIFF files.
struct Riff {
  std::vector<uint8_t> b;
  void U8(uint8_t v) { b.push_back(v); }
  void U16(uint16_t v) {
    U8(v & 0xFF);
    U8(v >> 8);
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  void Fcc(const char* s) { b.insert(b.end(), s, s + 4); }
  void Bytes(const std::vector<uint8_t>& v) { b.insert(b.end(), v.begin(), v.end()); }
  // Opens a list or chunk; returns the position of its size word.
  size_t Open(const char* id, const char* type = nullptr) {
    Fcc(id);
    const size_t at = b.size();
    U32(0);
    if (type) Fcc(type);
    return at;
  }
  void Close(size_t at) {
    const uint32_t size = static_cast<uint32_t>(b.size() - at - 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(size >> (8 * i));
    if (size & 1) U8(0);
  }
  void Chunk(const char* id, const std::vector<uint8_t>& data) {
    const size_t at = Open(id);
    Bytes(data);
    Close(at);
  }
};

struct HandMadeStream {
  const char* type = "vids";  // "vids" or "auds"
  uint32_t scale = 1, rate = 25, sampleSize = 0;
  const char* compression = "XVID";  // video: the BITMAPINFOHEADER compression
  uint16_t formatTag = 1;            // audio
  uint32_t avgBytesPerSec = 8000;
  uint16_t blockAlign = 1;
  std::string name;                   // strn text, none when empty
  uint32_t strnSizeOverride = 0;      // a strn size field that lies
  std::vector<uint8_t> strd;          // a strd chunk after the format, none when empty
};

struct HandMadeChunk {
  std::string id;  // "00dc", "01wb", ...
  std::vector<uint8_t> data;
  bool key = true;
};

// RIFF AVI with hdrl (avih and one strl per stream), movi with the chunks and an idx1 with
// absolute or relative offsets.
std::vector<uint8_t> BuildAvi(const std::vector<HandMadeStream>& streams,
                              const std::vector<HandMadeChunk>& chunks, bool idx1 = true,
                              bool relative = true);

}  // namespace avireadtest
