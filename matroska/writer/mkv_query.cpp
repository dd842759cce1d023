/*
 * Turns the raw value records of query ids into strings, byte ranges, integers and record pointers
 * for the code that answers or applies them. The helpers share no state, and a failing one leaves
 * its output untouched. Texts are copied, while data and records come back as pointers into the
 * caller's memory.
 */
#include "matroska/writer/mkv_query.h"

#include <cstring>

#include "framework/quor_string.h"

bool MkvQueryText(const L1QueryValue* value, std::string* out) {
  if (!value || !value->value.ptr || !out) return false;
  const char* text = static_cast<const char*>(value->value.ptr);
  // Size 0 means that no size was given, leaving QUOR_STR_MAX as the bound; "abcdef" with size 4
  // reads as "abcd".
  const size_t bound = value->size != 0 ? value->size : QUOR_STR_MAX;
  out->assign(text, strnlen(text, bound < QUOR_STR_MAX ? bound : QUOR_STR_MAX));
  return true;
}

std::string MkvFieldText(const char* field, size_t capacity) {
  if (!field) return std::string();
  return std::string(field, strnlen(field, capacity));
}

bool MkvQueryData(const L1QueryValue* value, const uint8_t** data, uint32_t* size) {
  if (!value || !value->value.ptr || value->size == 0) return false;
  *data = static_cast<const uint8_t*>(value->value.ptr);
  *size = value->size;
  return true;
}

bool MkvQueryNumber(const L1QueryValue* value, int64_t* out) {
  if (!value || !out) return false;
  switch (value->valueType) {
    // The signed types go through a signed cast: byte 0xFF is -1 as type 1 but 255 as type 2.
    case 1:
      *out = static_cast<int8_t>(value->value.u8);
      return true;
    case 2:
      *out = value->value.u8;
      return true;
    case 3:
      *out = static_cast<int16_t>(value->value.u16);
      return true;
    case 4:
      *out = value->value.u16;
      return true;
    case 5:
      *out = value->value.i32;
      return true;
    case 6:
      *out = value->value.u32;
      return true;
    case 7:
    case 8:
      *out = value->value.i64;
      return true;
    default:
      return false;
  }
}

const void* MkvQueryRecord(const L1QueryValue* value, size_t size) {
  if (!value || !value->value.ptr || value->size < size) return nullptr;
  return value->value.ptr;
}
