// Parsed header records and their success protocol.
//
// A parse first calls Reset; bytes that are not this kind of record give false with both
// flags clear; bytes that end too early give false with needMoreData set; otherwise the
// fields are filled, valid is set and the result is true.
#pragma once

#include <cstdint>

#include "spl/base/spl_alloc.h"

namespace SPL {

class BaseHeader : public HookAllocated {
 public:
  virtual ~BaseHeader() = default;
  virtual void Reset() = 0;
  virtual bool IsValid() const = 0;
  virtual bool NeedsMoreData() const = 0;
};

class BaseHeaderSimple : public BaseHeader {
 public:
  // Clears only the two flags; parsed fields are kept until the next parse overwrites them.
  void Reset() override {
    valid = 0;
    needMoreData = 0;
  }
  bool IsValid() const override { return valid != 0; }
  bool NeedsMoreData() const override { return needMoreData != 0; }

  uint8_t valid = 0;
  uint8_t needMoreData = 0;
};

}  // namespace SPL
