// Keeps exceptions from leaving a module-table slot, an exported function or a callback: the
// body's result is returned, std::bad_alloc becomes QUOR_ERR_NO_MEMORY and anything else
// QUOR_ERR_GENERAL.
//
//   QuorError MkvWrite_WriteNextBlock(L1Handle h, int type, int n, L1Block* b) {
//     return QuorGuard([&] { return WriteBlock(h, type, n, b); });
//   }
#ifndef FRAMEWORK_QUOR_GUARD_H
#define FRAMEWORK_QUOR_GUARD_H

#include <new>

#include "framework/quor_error.h"

template <typename Body>
QuorError QuorGuard(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  } catch (...) {
    return QUOR_ERR_GENERAL;
  }
}

#endif  // FRAMEWORK_QUOR_GUARD_H
