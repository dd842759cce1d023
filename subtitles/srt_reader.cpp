/*
 * Loads a whole SRT file into memory and then serves its cues from there. Open reads the file
 * through ParseCue until it ends, adding the text of each cue to one shared character buffer and
 * its times, offset and length to a cue list. ReadNextSubtitle and SetPosition work on that list
 * alone and share nextIndex_, so seeking never touches the file, which Open has already closed.
 */
#include <cstring>
#include <new>

#include "subtitles/subtitle_text.h"
#include "subtitles/text_subtitle_read.h"

namespace {

constexpr uint32_t kMaxTextLines = 9;
constexpr size_t kMaxText = SUBTITLE_CUE_TEXT_SIZE - 1;

bool SkipArrow(const char** p) {
  const char* s = *p;
  while (SubtitleIsSpace(static_cast<uint8_t>(*s))) ++s;
  if (std::strncmp(s, "-->", 3) != 0) return false;
  *p = s + 3;
  return true;
}

// All four fields are required. The fraction counts milliseconds, each 10000 units of 100 ns:
// 00:00:01,500 gives 15000000, while 00:00:01,5 means 5 ms.
bool ScanTime(const char** p, uint64_t* t) {
  int64_t v[4];
  return SubtitleScanClock(p, ',', false, v) && SubtitleTime100ns(v[0], v[1], v[2], v[3], 10000, t);
}

}  // namespace

CSRTReader::~CSRTReader() {
  FreeCues();
  Close();
}

// Control characters count as blank, but a byte from 0x80 up makes the line text.
bool CSRTReader::IsBlankLine(const char* line, uint32_t capacity) {
  for (uint32_t i = 0; i < capacity && line[i] != 0; ++i) {
    const uint8_t c = static_cast<uint8_t>(line[i]);
    if (c >= 0x80) return false;
    if (!SubtitleIsSpace(c) && c >= 0x20 && c != 0x7F) return false;
  }
  return true;
}

bool CSRTReader::ParseTimingLine(const char* line, uint64_t* start, uint64_t* end) {
  const char* p = line;
  uint64_t a, b;
  // Text after the second time is ignored, and the outputs stay unwritten unless the whole pattern
  // matches. An end before the start is raised to the start.
  if (!ScanTime(&p, &a) || !SkipArrow(&p) || !ScanTime(&p, &b)) return false;
  *start = a;
  *end = b < a ? a : b;
  return true;
}

// Returns 2 with a cue, 3 when the file ends before a counter line, and -1 when it ends right
// after one.
int32_t CSRTReader::ParseCue(SubtitleCue* cue) {
  char line[SUBTITLE_LINE_SIZE];
  for (;;) {
    // The counter line: the first line that is not blank; its content is not examined.
    do {
      if (!ReadLine(line)) return 3;
    } while (IsBlankLine(line, SUBTITLE_LINE_SIZE));
    if (!ReadLine(line)) return -1;
    if (!ParseTimingLine(line, &cue->start, &cue->end)) continue;  // resynchronise
    cue->text[0] = 0;  // the text is kept terminated as it grows
    size_t length = 0;
    uint32_t kept = 0;
    bool more = true;
    while (more) {
      if (!ReadLine(line) || IsBlankLine(line, SUBTITLE_LINE_SIZE)) break;
      // Lines past the ninth are still read, so that the next counter search starts behind the
      // blank line.
      if (kept >= kMaxTextLines) continue;
      ++kept;
      const size_t add = std::strlen(line);
      if (length > 0 && length < kMaxText) cue->text[length++] = '\n';
      const size_t fit = SubtitleUtf8Cut(line, add, kMaxText - length);
      std::memcpy(cue->text + length, line, fit);
      length += fit;
      cue->text[length] = 0;
    }
    if (length == 0) continue;  // a cue without text is dropped
    // A line break that took the last free byte has no text after it and is removed.
    if (cue->text[length - 1] == '\n') cue->text[--length] = 0;
    return 2;
  }
}

int32_t CSRTReader::Open(const char* fileName) {
  if (ITextSubtitleRead::Open(fileName) != 0) return SUBTITLE_READ_CANNOT_OPEN;
  ITextSubtitleRead::Close();
  encoding_ = DetectEncoding(fileName);
  if (ITextSubtitleRead::Open(fileName) != 0) return SUBTITLE_READ_CANNOT_OPEN;
  SubtitleCue cue;
  for (;;) {
    const int32_t r = ParseCue(&cue);
    if (r == 2) {
      try {
        const uint32_t length = static_cast<uint32_t>(strnlen(cue.text, sizeof cue.text - 1));
        // The offset is an index taken before the text is appended, so it stays valid when the
        // buffer moves as it grows.
        cues_.push_back(StoredCue{cue.start, cue.end, cueText_.size(), length});
        cueText_.insert(cueText_.end(), cue.text, cue.text + length);
      } catch (const std::bad_alloc&) {
        nextIndex_ = 0;
        ITextSubtitleRead::Close();
        return SUBTITLE_READ_NO_MEMORY;
      }
      continue;
    }
    nextIndex_ = 0;
    ITextSubtitleRead::Close();
    return r == -1 ? SUBTITLE_READ_FAILED : 0;
  }
}

int32_t CSRTReader::ReadNextSubtitle(SubtitleCue* cue) {
  if (cue == nullptr) return SUBTITLE_READ_NULL_ARGUMENT;
  if (nextIndex_ < cues_.size()) {
    const StoredCue& c = cues_[nextIndex_++];
    cue->start = c.start;
    cue->end = c.end;
    if (c.textLength != 0) std::memcpy(cue->text, cueText_.data() + c.textOffset, c.textLength);
    cue->text[c.textLength] = 0;
    return 0;
  }
  cue->start = cue->end = 0;
  std::memset(cue->text, 0, sizeof cue->text);
  return SUBTITLE_READ_END;
}

// A time in a gap selects the following cue: with cues at 1-2 s and 5-6 s, 3 s moves to the second
// and returns 5 s.
int32_t CSRTReader::SetPosition(uint64_t* time) {
  if (time == nullptr) return SUBTITLE_READ_NULL_ARGUMENT;
  const size_t n = cues_.size();
  if (n == 0) return SUBTITLE_READ_END;
  const uint64_t t = *time;
  if (t < cues_[0].start) {
    nextIndex_ = 0;
    *time = cues_[0].start;
    return 0;
  }
  if (t > cues_[n - 1].end) {
    // Past the end the last cue stays the next one to be read, although the answer is
    // SUBTITLE_READ_END.
    nextIndex_ = static_cast<uint32_t>(n - 1);
    *time = ~uint64_t{0};
    return SUBTITLE_READ_END;
  }
  size_t i = 0;
  while (i < n) {
    if (cues_[i].start <= t && t <= cues_[i].end) break;
    if (i + 1 < n && t > cues_[i].end) {
      ++i;
      if (t < cues_[i].start) break;
      continue;
    }
    ++i;
  }
  if (i >= n) return 0;  // cues out of time order: nothing moves
  nextIndex_ = static_cast<uint32_t>(i);
  *time = cues_[i].start;
  return 0;
}

int32_t CSRTReader::GetStreamFormat(L1SubtitleFormat* format) {
  if (format == nullptr) return SUBTITLE_READ_NULL_ARGUMENT;
  std::memset(format, 0, sizeof *format);
  format->bitsPerPixel = 4;
  format->width = 640;
  format->height = 480;
  format->imageSize = 640 * 480 / 2;
  format->handlerFourCC = VekFourCC('Q', 'U', 'O', 'R');
  format->compressionFourCC = KWTX;
  return 0;
}
