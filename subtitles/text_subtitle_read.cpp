/*
 * Turns an opened subtitle file into NUL-terminated UTF-8 lines for the readers built on this
 * base. Open resets the read state; the first ReadLine then steps over the byte-order mark, and
 * each call goes to the byte or the UTF-16 line loop according to encoding_. Both loops draw on
 * one buffer, which Fill tops up from the file and in which bufferPos_ marks the next unread byte.
 * Open leaves encoding_ alone, so it has to be set before the first ReadLine.
 */
#include "subtitles/text_subtitle_read.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/format_helpers.h"
#include "framework/quor_string.h"
#include "subtitles/subtitle_text.h"

namespace {

constexpr size_t kReadPiece = 64 * 1024;
constexpr uint32_t kMaxLine = SUBTITLE_LINE_SIZE - 1;
constexpr uint32_t kReplacement = 0xFFFD;

// The offset of the first CR or LF in p[0, n), or n: 16 bytes a step where SSE2 is there.
size_t FindLineEnd(const uint8_t* p, size_t n) {
  size_t k = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(0x0D);
  const __m128i lf = _mm_set1_epi8(0x0A);
  for (; k + 16 <= n; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    // The mask has one bit a byte with the lowest address in bit 0, so the trailing zeros give the
    // offset of the first hit: 0x0120 means offset 5.
    const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    if (hits != 0) return k + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
  }
#endif
  while (k < n && p[k] != 0x0D && p[k] != 0x0A) ++k;
  return k;
}

}  // namespace

ITextSubtitleRead::~ITextSubtitleRead() {
  if (file_ != nullptr) QuorFileClose(file_);
  file_ = nullptr;
}

int32_t ITextSubtitleRead::Open(const char* fileName) {
  if (file_ != nullptr) {
    QuorFileClose(file_);
    file_ = nullptr;
  }
  // A second Open on the same object must not serve bytes, an end flag or a cut-off character of
  // the earlier file.
  bufferPos_ = bufferLen_ = 0;
  fileEnded_ = fileFailed_ = markSkipped_ = false;
  pendingCodePoint_ = 0;
  return QuorFileOpenDefault(fileName, QUOR_FILE_READ, &file_);
}

int32_t ITextSubtitleRead::Close() {
  if (file_ != nullptr) QuorFileClose(file_);
  file_ = nullptr;
  header_.clear();
  header_.shrink_to_fit();
  headerSize_ = 0;
  return 0;
}

int32_t ITextSubtitleRead::DetectEncoding(const char* fileName) {
  uint32_t kind = 0;
  return DetectTextBom(fileName, &kind);
}

void ITextSubtitleRead::FreeCues() {
  cues_.clear();
  cueText_.clear();
}

// Makes at least `need` bytes readable at bufferPos_ when the file still has them.
bool ITextSubtitleRead::Fill(size_t need) {
  while (bufferLen_ - bufferPos_ < need) {
    // Both flags last until the next Open, so a finished or failed file is not read again.
    if (file_ == nullptr || fileEnded_ || fileFailed_) return false;
    if (buffer_.size() != kReadPiece) buffer_.resize(kReadPiece);
    const size_t left = bufferLen_ - bufferPos_;
    // The unread tail moves to the front so that a unit split between two reads becomes
    // contiguous. Pointers into the buffer do not survive a Fill.
    std::memmove(buffer_.data(), buffer_.data() + bufferPos_, left);
    bufferPos_ = 0;
    bufferLen_ = left;
    int64_t got = 0;
    if (QuorFileRead(file_, buffer_.data() + left, buffer_.size() - left, &got) != 0 || got < 0) {
      fileFailed_ = true;
      return false;
    }
    if (got == 0) {
      fileEnded_ = true;
      return false;
    }
    bufferLen_ += static_cast<size_t>(got);
  }
  return true;
}

bool ITextSubtitleRead::NextByte(uint8_t* b) {
  if (!Fill(1)) return false;
  *b = buffer_[bufferPos_++];
  return true;
}

bool ITextSubtitleRead::PeekByte(uint8_t* b) {
  if (!Fill(1)) return false;
  *b = buffer_[bufferPos_];
  return true;
}

bool ITextSubtitleRead::PeekUnit(uint16_t* u) {
  if (!Fill(2)) return false;
  const uint8_t a = buffer_[bufferPos_], b = buffer_[bufferPos_ + 1];
  *u = encoding_ == TEXT_BOM_UTF16BE ? static_cast<uint16_t>(a << 8 | b)
                                     : static_cast<uint16_t>(b << 8 | a);
  return true;
}

bool ITextSubtitleRead::NextUnit(uint16_t* u) {
  if (!PeekUnit(u)) {
    bufferPos_ = bufferLen_;  // an odd byte at the end is not a unit
    return false;
  }
  bufferPos_ += 2;
  return true;
}

bool ITextSubtitleRead::ReadLine(char out[SUBTITLE_LINE_SIZE]) {
  out[0] = 0;
  if (file_ == nullptr) return false;
  if (!markSkipped_) {
    markSkipped_ = true;
    const size_t mark = (encoding_ == TEXT_BOM_UTF16LE || encoding_ == TEXT_BOM_UTF16BE) ? 2
                        : encoding_ == TEXT_BOM_UTF8                                    ? 3
                                                                                        : 0;
    for (size_t i = 0; i < mark; ++i) {
      uint8_t b;
      if (!NextByte(&b)) return false;
    }
  }
  if (encoding_ == TEXT_BOM_UTF16LE || encoding_ == TEXT_BOM_UTF16BE) {
    // ReadUtf16Line writes no terminator of its own and relies on this zero fill.
    std::memset(out, 0, SUBTITLE_LINE_SIZE);
    return ReadUtf16Line(out);
  }
  return ReadByteLine(out);
}

bool ITextSubtitleRead::ReadByteLine(char* out) {
  uint32_t n = 0;
  for (;;) {
    // Copy a run of ordinary bytes at once; the line is terminated whatever the return.
    out[n] = 0;
    if (!Fill(1)) return n > 0;
    const uint8_t* p = buffer_.data() + bufferPos_;
    size_t avail = bufferLen_ - bufferPos_;
    size_t room = kMaxLine - n;
    size_t take = avail < room ? avail : room;
    // The search is limited to the room left in out, so the copy cannot pass byte 999. When k
    // equals take no line end was seen: out is full, or the buffer ran dry and the loop refills
    // it.
    const size_t k = FindLineEnd(p, take);
    std::memcpy(out + n, p, k);
    n += static_cast<uint32_t>(k);
    bufferPos_ += k;
    out[n] = 0;
    if (n == kMaxLine) return true;
    if (k < take) {
      const uint8_t end = buffer_[bufferPos_++];
      if (end == 0x0D) {
        uint8_t next;
        // Peeking may refill the buffer, so a CR LF split over two reads still counts as one line
        // end, and any other byte stays for the next line.
        if (PeekByte(&next) && next == 0x0A) ++bufferPos_;
      }
      return true;
    }
  }
}

bool ITextSubtitleRead::ReadUtf16Line(char* out) {
  uint32_t n = 0;
  bool any = false;
  for (;;) {
    // A character that did not fit in the previous call comes first. Zero can stand for "none"
    // because zero units are dropped below.
    uint32_t cp = pendingCodePoint_;
    pendingCodePoint_ = 0;
    if (cp == 0) {
      uint16_t u;
      if (!NextUnit(&u)) return any;
      any = true;
      if (u == 0x000D) {
        uint16_t next;
        if (PeekUnit(&next) && next == 0x000A) bufferPos_ += 2;
        return true;
      }
      if (u == 0x000A) return true;
      if (u == 0) continue;
      cp = u;
      if (u >= 0xD800 && u <= 0xDBFF) {
        uint16_t low;
        if (PeekUnit(&low) && low >= 0xDC00 && low <= 0xDFFF) {
          bufferPos_ += 2;
          // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          cp = 0x10000 + ((static_cast<uint32_t>(u) & 0x3FF) << 10) + (low & 0x3FF);
        } else {
          // The unit after a lone high half is left unread, so a line end there still ends the
          // line.
          cp = kReplacement;
        }
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        cp = kReplacement;
      }
    }
    uint8_t bytes[4];
    const int32_t len = QuorCodePointToUtf8(static_cast<int32_t>(cp), bytes);
    if (len <= 0) continue;
    // With 998 bytes stored, a 3-byte character would reach 1001, so it waits and opens the next
    // line.
    if (n + static_cast<uint32_t>(len) > kMaxLine) {
      pendingCodePoint_ = cp;
      return true;
    }
    std::memcpy(out + n, bytes, static_cast<size_t>(len));
    n += static_cast<uint32_t>(len);
    any = true;
  }
}
