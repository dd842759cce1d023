#include "spl/base/spl_parser.h"

namespace SPL {

const uint8_t* BaseParserSimple::ScanForSync(const uint8_t* p, const uint8_t* last) const {
  for (; p <= last; ++p) {
    if (IsSyncAt(p)) return p;
  }
  return nullptr;
}

const uint8_t* BaseParserSimple::FindNextSync() {
  int32_t remaining = GetRemaining();
  if (!data || remaining < static_cast<int32_t>(minHeaderSize)) return nullptr;
  const uint8_t* p = data + pos;
  const uint8_t* last = data + size - minHeaderSize;
  const uint8_t* hit = ScanForSync(p, last);
  if (hit) {
    pos = static_cast<uint32_t>(hit - data) + minHeaderSize;
    syncFound = 1;
    return hit;
  }
  pos = size - minHeaderSize;
  return nullptr;
}

void BaseParserSimple::Advance(uint32_t n) {
  if (syncFound && pos != 0) pos -= minHeaderSize;
  int32_t remaining = GetRemaining();
  uint32_t step = (remaining < 0)                         ? 0
                  : (static_cast<int64_t>(n) < remaining) ? n
                                                          : static_cast<uint32_t>(remaining);
  pos += step;
  syncFound = 0;
}

}  // namespace SPL
