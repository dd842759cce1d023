// ZSUB bitmap subtitle packets: the run-length coder, the encoders for the three frame sizes
// (crop, fit into the placement box, scale, place), the 4-bit nibble scaler and the reader of
// in-memory 4-bit BMP images.
//
// Packet (little-endian, packed): 27-byte time code "[hh:mm:ss.mmm-hh:mm:ss.mmm]", u16 width,
// height, x1, y1, x2, y2, odd-field offset, 12 palette bytes, 4 alpha bytes (ZSUB+ only), then
// the run-length codes; a plain ZSUB packet ends with four zero bytes, so both forms are
// 57 + code bytes long.
//
// Encoder pixel buffer: 4-bit values, two to a byte, first pixel in the high nibble; pixel x of
// stored line r is nibble r * width + x; stored line 0 is the bottom line of the picture.
#ifndef SUBTITLES_ZSUB_H
#define SUBTITLES_ZSUB_H

#include <cstddef>
#include <cstdint>

constexpr size_t ZSUB_TIME_CODE_SIZE = 27;
constexpr size_t ZSUB_HEADER_SIZE = 53;  // the packed header, also the cue description
constexpr size_t ZSUB_PACKET_OVERHEAD = 57;
constexpr size_t ZSUB_PACKET_MAX = 65535;

// Offsets inside the packed header / cue description.
constexpr size_t ZSUB_OFF_WIDTH = 27;
constexpr size_t ZSUB_OFF_HEIGHT = 29;
constexpr size_t ZSUB_OFF_X1 = 31;
constexpr size_t ZSUB_OFF_Y1 = 33;
constexpr size_t ZSUB_OFF_X2 = 35;
constexpr size_t ZSUB_OFF_Y2 = 37;
constexpr size_t ZSUB_OFF_ODD = 39;
constexpr size_t ZSUB_OFF_PALETTE = 41;
constexpr size_t ZSUB_OFF_ALPHA = 53;

struct ZsubPacketHeader {
  char timeCode[ZSUB_TIME_CODE_SIZE];
  uint16_t width;
  uint16_t height;
  uint16_t x1;
  uint16_t y1;
  uint16_t x2;
  uint16_t y2;
  uint16_t oddFieldOffset;
  uint8_t palette[12];
  uint8_t* data;  // run-length codes
};

// The placement box {x min, y min, x max, y max} of each encoder.
constexpr int32_t ZSUB_BOX_480[4] = {44, 24, 595, 455};
constexpr int32_t ZSUB_BOX_720[4] = {64, 48, 895, 671};
constexpr int32_t ZSUB_BOX_1080[4] = {0, 64, 1439, 1023};

// Encoders: on success *size and *packet receive the packet's length and a C-heap buffer (the
// caller frees it with free); on failure both are left as they were. cue is the 53-byte cue
// description (time code characters, width and height of the pixel buffer, palette). A packet
// whose length would exceed 65,535 bytes is scaled down until it fits. pixels may be null only
// when the description's width or height is 0 (an empty cue: the transparent placeholder).
void ZsubEncodeFor480(const uint8_t* pixels, const uint8_t* cue, uint16_t* size,
                      uint8_t** packet, int fit);
void ZsubEncodeFor720(const uint8_t* pixels, const uint8_t* cue, const uint8_t* alpha,
                      uint16_t* size, uint8_t** packet, int fit);
void ZsubEncodeFor1080(const uint8_t* pixels, const uint8_t* cue, const uint8_t* alpha,
                       uint16_t* size, uint8_t** packet, int fit);
void ZsubEncodePacket(const uint8_t* pixels, const uint8_t* cue, const uint8_t* alpha,
                      uint16_t* size, uint8_t** packet, int fit, const int32_t* box);

// Writes the 53 header bytes, the alpha bytes when given and pixelBytes code bytes from
// header->data. 0, or -3 for a null out.
int32_t ZsubWriteHeader(const ZsubPacketHeader* header, const uint8_t* alpha,
                        uint32_t pixelBytes, uint8_t* out);

// Nibble access to a packed 4-bit buffer.
inline uint8_t Nibble4Get(const uint8_t* buffer, size_t index) {
  const uint8_t b = buffer[index >> 1];
  return (index & 1) ? (b & 0x0F) : (b >> 4);
}
inline void Nibble4Set(uint8_t* buffer, size_t index, uint8_t value) {
  uint8_t& b = buffer[index >> 1];
  b = (index & 1) ? static_cast<uint8_t>((b & 0xF0) | (value & 0x0F))
                  : static_cast<uint8_t>((b & 0x0F) | (value << 4));
}

// ---- Part of the interface that no product path calls
// Codes a width x height buffer into header->data; capacity: in, bytes there; out, bytes
// written. 0, -3 for a null header, -1 when the capacity does not suffice.
int32_t ZsubRunLengthEncode(const uint8_t* pixels, uint32_t bufferBytes, int32_t width,
                            int32_t height, int32_t* capacity, ZsubPacketHeader* header);

// Nibble scalers into a zeroed destination; every buffer holds ((width + 1) / 2) x height bytes.
void Bitmap4Scale(int32_t sw, int32_t sh, const uint8_t* src, int32_t dw, int32_t dh,
                  uint8_t* dst);
void Bitmap4ScaleX(int32_t sw, int32_t sh, const uint8_t* src, int32_t dw, int32_t dh,
                   uint8_t* dst);
void Bitmap4ScaleY(int32_t sw, int32_t sh, const uint8_t* src, int32_t dw, int32_t dh,
                   uint8_t* dst);

// A 4-bit, one-plane, uncompressed BMP image in memory into an encoder pixel buffer. palette
// receives 16 bytes (the first four colour-table entries); *pixelBytes holds the capacity of
// pixels on entry and the needed size on return. 0; -1 when the capacity is too small; -2 for
// an image that is not such a BMP or whose sizes do not fit imageBytes; -3 for a null image or
// a null pixels buffer (the latter after the needed size was stored).
int32_t Bmp4Read(const uint8_t* image, uint32_t imageBytes, uint32_t* width, uint32_t* height,
                 uint8_t* palette, uint32_t* pixelBytes, uint8_t* pixels);

#endif  // SUBTITLES_ZSUB_H
