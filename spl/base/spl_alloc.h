// Allocation hooks of the parser library.
//
// The library's objects are allocated through MallocHook and released through FreeHook.
// This is done with class-level operator new/delete (SPL::HookAllocated, a base of the
// library's root classes), never by replacing the global operator new/delete: a library
// must not change the host's allocator. The array forms are the language runtime's own.
#pragma once

#include <cstddef>

extern "C" {
typedef void* (*SplMallocFn)(size_t size);
typedef void (*SplFreeFn)(void* p);
}

// Start out as the C library's malloc and free; the library never writes them.
extern SplMallocFn MallocHook;
extern SplFreeFn FreeHook;

namespace SPL {

// Allocates through MallocHook; throws std::bad_alloc when the hook gives nothing, so a
// failed allocation is never handed to a constructor.
void* HookAlloc(size_t size);
// Ignores null, otherwise hands the pointer to FreeHook.
void HookFree(void* p) noexcept;

// Empty base that routes `new`/`delete` of the deriving class through the hooks. A class
// may reach it through several bases: the operators are static, so lookup stays unambiguous.
struct HookAllocated {
  static void* operator new(size_t size) { return HookAlloc(size); }
  static void operator delete(void* p) noexcept { HookFree(p); }
};

}  // namespace SPL
