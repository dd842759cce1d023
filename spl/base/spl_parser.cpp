/*
 * Fallback scan that makes one virtual IsSyncAt call per position tested.
 */
#include "spl/base/spl_parser.h"

namespace SPL {

const uint8_t* BaseParserSimple::ScanForSync(const uint8_t* p, const uint8_t* last) const {
  for (; p <= last; ++p) {
    if (IsSyncAt(p)) return p;
  }
  return nullptr;
}

}  // namespace SPL
