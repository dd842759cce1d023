// The EBML value writers on an output stream.
#include <cstring>

#include "framework/quor_stream.h"
#include "framework/quor_string.h"
#include "matroska/ebml/ebml_value.h"

namespace {

// Adds to *count instead of setting it, so callers zero it first. EbmlWriteTypedValue relies on
// this to add the payload bytes to the size bytes already counted.
QuorError WriteBytes(QuorStream* stream, const uint8_t* bytes, uint32_t n, uint32_t* count) {
  uint32_t written = 0;
  QuorError r = QuorOutputStreamWrite(stream, bytes, n, &written);
  *count += written;
  // A stream that reports success but takes fewer than n bytes counts as a failed write; a failure
  // status from the stream itself is passed on unchanged.
  if (r == QUOR_OK && written != n) r = QUOR_ERR_WRITE;
  return r;
}

// The payload of a typed element: its bytes (for fixed-size kinds, in scratch) and length.
struct Payload {
  uint8_t scratch[8];
  // Points either into this object's own scratch or at the caller's data, which is not copied and
  // must outlive the write. A copied Payload would still point into the old scratch.
  const uint8_t* bytes;
  uint64_t size;
};

QuorError MakePayload(uint32_t type, const EbmlTypedArg& arg, Payload* p) {
  EbmlValue v;
  p->bytes = p->scratch;
  p->size = 0;
  switch (type) {
    case EBML_TYPE_UINT:
      EbmlEncodeUInt(arg.u, &v, 0);
      p->size = EbmlValueToBytes(&v, p->scratch);
      return QUOR_OK;
    case EBML_TYPE_INT:
      EbmlEncodeInt(arg.i, &v, 0);
      p->size = EbmlValueToBytes(&v, p->scratch);
      return QUOR_OK;
    case EBML_TYPE_FLOAT:
      EbmlEncodeFloat(arg.f, &v, 4);
      p->size = EbmlValueToBytes(&v, p->scratch);
      return QUOR_OK;
    case EBML_TYPE_STRING:
    case EBML_TYPE_ASCII:
      p->bytes = static_cast<const uint8_t*>(arg.data);
      p->size = QuorStrLen(static_cast<const char*>(arg.data));
      return QUOR_OK;
    case EBML_TYPE_BOOL:
      p->scratch[0] = 1;
      // False is stored as an empty payload: the element's size byte is 0x80 and nothing follows.
      // True gives 0x81 0x01.
      p->size = arg.flag ? 1 : 0;
      return QUOR_OK;
    case EBML_TYPE_BINARY:
      p->bytes = static_cast<const uint8_t*>(arg.data);
      p->size = arg.data ? arg.length : 0;
      return QUOR_OK;
    case EBML_TYPE_DATE:
      // Dates have a fixed width of 8, so they bypass EbmlEncodeInt, which would shrink a small
      // value to fewer bytes.
      v.value = static_cast<uint64_t>(arg.i);
      v.width = 8;
      p->size = EbmlValueToBytes(&v, p->scratch);
      return QUOR_OK;
    default:
      return QUOR_ERR_GENERAL;
  }
}

}  // namespace

QuorError EbmlWriteValue(QuorStream* stream, const EbmlValue* value, uint32_t* count) {
  if (!stream || !value || !count) return QUOR_ERR_INVALID_ARG;
  *count = 0;
  uint8_t bytes[8];
  const uint32_t n = EbmlValueToBytes(value, bytes);
  return WriteBytes(stream, bytes, n, count);
}

QuorError EbmlWriteId(QuorStream* stream, uint64_t id, uint32_t* count) {
  EbmlValue v;
  // The id already holds its marker bits, so it is encoded as a plain integer: 0x4286 goes out as
  // 42 86. A vint encoding would add a second marker.
  EbmlEncodeUInt(id, &v, 0);
  return EbmlWriteValue(stream, &v, count);
}

QuorError EbmlWriteSize(QuorStream* stream, uint64_t size, uint32_t width, uint32_t* count) {
  if (count) *count = 0;
  if (width > 8) return QUOR_ERR_INVALID_ARG;
  EbmlValue v;
  QuorError r = EbmlEncodeVint(size, &v, width);
  if (r != QUOR_OK) return r;
  return EbmlWriteValue(stream, &v, count);
}

QuorError EbmlWriteVint(QuorStream* stream, uint64_t value, uint32_t* count) {
  return EbmlWriteSize(stream, value, 0, count);
}

QuorError EbmlWriteTypedValue(QuorStream* stream, uint32_t type, uint32_t* count,
                              const EbmlTypedArg& arg) {
  if (!stream || !count) return QUOR_ERR_INVALID_ARG;
  *count = 0;
  Payload p;
  QuorError r = MakePayload(type, arg, &p);
  if (r != QUOR_OK) return r;
  if (p.size > 0xFFFFFFFFull) return QUOR_ERR_INVALID_ARG;
  uint32_t n = 0;
  r = EbmlWriteSize(stream, p.size, 0, &n);
  *count += n;
  // A failing size write ends the element: its payload would be unreadable.
  if (r != QUOR_OK) return r;
  // An empty payload is complete once its size is out; this also keeps a null binary pointer away
  // from the stream.
  if (p.size == 0) return QUOR_OK;
  return WriteBytes(stream, p.bytes, static_cast<uint32_t>(p.size), count);
}

QuorError EbmlWriteElement(QuorStream* stream, uint64_t id, uint32_t type, uint32_t* count,
                           const EbmlTypedArg& arg) {
  if (!stream || !count) return QUOR_ERR_INVALID_ARG;
  *count = 0;
  // Checked before the id is written, so that an unsupported type does not leave a lone id on the
  // stream.
  if (type < EBML_TYPE_UINT || type > EBML_TYPE_DATE) return QUOR_ERR_GENERAL;
  uint32_t n = 0;
  QuorError r = EbmlWriteId(stream, id, &n);
  *count += n;
  if (r != QUOR_OK) return r;
  n = 0;
  r = EbmlWriteTypedValue(stream, type, &n, arg);
  *count += n;
  return r;
}
