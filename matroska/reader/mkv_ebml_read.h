// EBML value readers: variable-length integers, element ids and sizes, integers, flags, floats,
// binary payloads and texts, each read sequentially from an input stream's current position.
// They keep no state between calls and allocate nothing.
#ifndef MATROSKA_READER_MKV_EBML_READ_H
#define MATROSKA_READER_MKV_EBML_READ_H

#include <cstdint>

#include "framework/quor_error.h"
#include "framework/quor_stream.h"

// The longest text EbmlReadAscii keeps and the piece size of EbmlReadUtf8.
constexpr uint32_t MKV_TEXT_PIECE = 2000;

// The general vint reader. No byte at the end of the data is not a failure: 0 is returned and
// neither the value nor the length is written. A 9-byte vint (first byte 0) read signed is
// refused with QUOR_ERR_INVALID_ARG (no bias is defined for it).
QuorError EbmlReadVint(QuorStream* s, uint64_t* value, int signedFlag, int strip, uint32_t* length,
                       uint32_t readFlags);
// Marker bits kept, the low 32 bits stored; id 0 when no byte could be read.
QuorError EbmlReadId(QuorStream* s, uint32_t* id, uint32_t* length, uint32_t readFlags);
QuorError EbmlReadSize(QuorStream* s, uint64_t* size, uint32_t* length, uint32_t readFlags);
QuorError EbmlReadUnsignedVint(QuorStream* s, uint64_t* value, uint32_t* length,
                               uint32_t readFlags);
QuorError EbmlReadSignedVint(QuorStream* s, uint64_t* value, uint32_t* length, uint32_t readFlags);

QuorError EbmlReadUInt(QuorStream* s, uint64_t size, uint64_t* value, uint32_t readFlags);
QuorError EbmlReadInt(QuorStream* s, uint64_t size, int64_t* value, uint32_t readFlags);
QuorError EbmlReadBinary(QuorStream* s, uint64_t size, uint64_t capacity, void* buffer,
                         uint32_t readFlags);
// At most the first 2000 bytes; the rest of the element is not read.
QuorError EbmlReadAscii(QuorStream* s, uint64_t size, uint64_t capacity, char* text,
                        uint32_t readFlags);
// The whole text, read in 2000-byte pieces.
QuorError EbmlReadUtf8(QuorStream* s, uint64_t size, uint64_t capacity, char* text,
                       uint32_t readFlags);
QuorError EbmlReadFloat(QuorStream* s, uint64_t size, double* value, uint32_t readFlags);

// The vint length of a first byte: 1 for 0x80..0xFF up to 8 for 0x01, 9 for 0x00.
uint32_t EbmlVintLength(uint8_t first);

// ---- Part of the interface that no product path calls
QuorError EbmlReadBool(QuorStream* s, uint64_t size, uint32_t* flag, uint32_t readFlags);

#endif  // MATROSKA_READER_MKV_EBML_READ_H
