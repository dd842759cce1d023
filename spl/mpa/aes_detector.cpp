#include "spl/mpa/aes_detector.h"

#include "spl/base/spl_tags.h"
#include "spl/mpa/aes_parser.h"

namespace SPL_AES {

bool AESStreamDescriptor::Detect(const uint8_t* data, uint32_t size, bool moreInput) {
  try {
    return DetectImpl(data, size, moreInput);
  } catch (...) {
    return false;
  }
}

bool AESStreamDescriptor::DetectImpl(const uint8_t* data, uint32_t size, bool moreInput) {
  // Tags in front of the first frame are stepped over: the frames begin behind them. A tag
  // that reaches past the bytes at hand leaves nothing to detect yet.
  SPL::MetadataTag tag;
  for (;;) {
    const SPL::TagScan found = SPL::ReadTagAt(data, size, &tag);
    if (found == SPL::TagScan::kNone) break;
    if (found == SPL::TagScan::kNeedMore || tag.size > size) return false;
    data += tag.size;
    size -= static_cast<uint32_t>(tag.size);
  }
  AESParser parser;
  parser.SetBuffer(data, size);
  AESHdr first;
  const uint8_t* current = nullptr;
  for (;;) {
    current = parser.FindNextSync();
    if (!current) return false;
    if (first.Parse(current, static_cast<uint32_t>(parser.GetRemaining()))) break;
  }
  if (!header.IsValid()) header = first;
  if (!moreInput && current != data) return false;
  AESHdr second;
  int matches = 0;
  for (;;) {
    if (parser.GetRemaining() < static_cast<int32_t>(first.frameSize)) {
      if (moreInput) return false;
      detected = 1;
      return true;
    }
    parser.Advance(first.frameSize);
    const uint8_t* next = parser.FindNextSync();
    if (!next) {
      if (!moreInput && matches >= 1) {
        detected = 1;
        return true;
      }
      return false;
    }
    if (moreInput && next != current + first.frameSize) return false;
    if (!second.Parse(next, static_cast<uint32_t>(parser.GetRemaining()))) {
      if (moreInput) return false;
      continue;  // the next Advance steps over this sync point as over a frame
    }
    if (AESHdr::FormatDiffers(first, second)) {
      // The new format is followed from the frame that brought it (a VBR information frame
      // often differs from the audio frames in its original bit).
      first = second;
      header = second;
      current = next;
      continue;
    }
    ++matches;
    if (matches > 5) {
      detected = 1;
      return true;
    }
    first = second;
    current = next;
  }
}

}  // namespace SPL_AES
