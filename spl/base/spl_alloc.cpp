/*
 * Routes library allocations through replaceable function pointers.
 */
#include "spl/base/spl_alloc.h"

#include <cstdlib>
#include <new>

SplMallocFn MallocHook = &std::malloc;
SplFreeFn FreeHook = &std::free;

namespace SPL {

void* HookAlloc(size_t size) {
  // malloc(0) may return null, which would throw below.
  void* p = MallocHook(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void HookFree(void* p) noexcept {
  if (p) FreeHook(p);
}

}  // namespace SPL
