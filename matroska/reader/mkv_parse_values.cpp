// Payload helpers of the element parsers.
#include "matroska/reader/mkv_parse_values.h"

#include <cstring>
#include <new>

#include "matroska/reader/mkv_ebml_read.h"

namespace {
constexpr uint32_t kReadFlags = 1;
}

QuorError MkvReadUnsigned(MkvParseContext* ctx, uint64_t size, uint64_t* value) {
  *value = 0;
  return EbmlReadUInt(*ctx->stream, size, value, kReadFlags);
}

QuorError MkvReadDouble(MkvParseContext* ctx, uint64_t size, double* value) {
  *value = 0.0;
  return EbmlReadFloat(*ctx->stream, size, value, kReadFlags);
}

QuorError MkvReadText(MkvParseContext* ctx, uint64_t size, bool ascii, std::string* text) {
  // The walker has cut the size to the bytes the file holds; the ASCII reader never keeps more
  // than its 2000 bytes, so its buffer needs no more.
  const uint64_t room = ascii && size > MKV_TEXT_PIECE ? MKV_TEXT_PIECE : size;
  try {
    // One byte beyond the text is kept for the terminator, and the zero fill means the strlen
    // below finds an end even after a short read.
    text->assign(room + 1, '\0');
  } catch (const std::exception&) {
    return QUOR_ERR_NO_MEMORY;
  }
  const QuorError rc = ascii ? EbmlReadAscii(*ctx->stream, size, size + 1, &(*text)[0], kReadFlags)
                             : EbmlReadUtf8(*ctx->stream, size, size + 1, &(*text)[0], kReadFlags);
  // Cuts the text at its first zero byte: "abc" followed by zero padding ends with length 3, and
  // anything after an embedded zero is dropped.
  text->resize(std::strlen(text->c_str()));
  return rc;
}

QuorError MkvReadBytes(MkvParseContext* ctx, uint64_t size, std::vector<uint8_t>* bytes) {
  // Catches a length the vector rejects as well as a failed allocation, since size is taken from
  // the file.
  try {
    bytes->assign(size, 0);
  } catch (const std::exception&) {
    return QUOR_ERR_NO_MEMORY;
  }
  return EbmlReadBinary(*ctx->stream, size, size, bytes->data(), kReadFlags);
}

QuorError MkvReadUid16(MkvParseContext* ctx, uint64_t size, uint8_t* uid) {
  std::memset(uid, 0, 16);
  return EbmlReadBinary(*ctx->stream, size, 16, uid, kReadFlags);
}

// Accepted results keep their value, so a non-zero one is not flattened to QUOR_OK between nested
// levels.
QuorError MkvWalkFamily(MkvParseContext* ctx, uint64_t data, uint64_t size, MkvWalkCallback cb,
                        QuorError family) {
  const QuorError rc = MkvWalkChildren(ctx, data, size, cb);
  return MkvReadOk(rc) ? rc : family;
}

// Reads, applies the rule, stores, then keeps. Any read failure, lack of memory included, comes
// back as family, and *kept is left untouched on each failing path.
QuorError MkvParseText(MkvParseContext* ctx, uint64_t size, bool ascii, QuorError family,
                       uint32_t rule, QuorError (*store)(MkvDocument*, const char*),
                       std::string* kept) {
  std::string text;
  const QuorError rc = MkvReadText(ctx, size, ascii, &text);
  if ((rule & MKV_TEXT_STRICT_READ) ? rc != QUOR_OK : !MkvReadOk(rc)) return family;
  const QuorError stored = store(ctx->document, text.c_str());
  if ((rule & MKV_TEXT_STORE_FAILS) && stored != QUOR_OK) return family;
  // Moved last, because the store above works on text.c_str().
  if (kept) *kept = std::move(text);
  return rc;
}

// Unlike MkvParseText, this ignores the store's result and answers QUOR_OK for any accepted read.
// The array is on the stack, so store may use the pointer only during the call.
QuorError MkvParseUid16(MkvParseContext* ctx, uint64_t size, QuorError family,
                        QuorError (*store)(MkvDocument*, const uint8_t*)) {
  uint8_t uid[16];
  if (!MkvReadOk(MkvReadUid16(ctx, size, uid))) return family;
  store(ctx->document, uid);
  return QUOR_OK;
}
