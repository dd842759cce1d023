// Reading the values of query ids that arrive from the muxer: every value is checked against
// the record's size and type before it is read.
#ifndef MATROSKA_WRITER_MKV_QUERY_H
#define MATROSKA_WRITER_MKV_QUERY_H

#include <cstdint>
#include <string>

#include "framework/l1_module.h"
#include "framework/quor_error.h"

// A text value: the value word points at it; it is read up to its terminator, but never past
// the record's size when one is given. false for a null pointer.
bool MkvQueryText(const L1QueryValue* value, std::string* out);
// A text in a fixed field of a record, read no further than the field.
std::string MkvFieldText(const char* field, size_t capacity);
// A data value: the pointer and the record's size, which must not be 0.
bool MkvQueryData(const L1QueryValue* value, const uint8_t** data, uint32_t* size);
// A number by the record's type byte (1..8); false for another type.
bool MkvQueryNumber(const L1QueryValue* value, int64_t* out);
// A record of at least size bytes at the value word; null when the pointer or the size is short.
const void* MkvQueryRecord(const L1QueryValue* value, size_t size);

#endif  // MATROSKA_WRITER_MKV_QUERY_H
