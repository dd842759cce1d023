// Byte buffers that either own a private copy (IntMemBuf) or refer to the caller's memory
// (ExtMemBuf). Assignment between buffers keeps each side's kind; the kind-dependent
// behaviour is chosen by double dispatch through the embedded MMU.
#pragma once

#include <cstdint>

#include "spl/base/spl_alloc.h"

class MemBuf;

class MMU {
 public:
  explicit MMU(MemBuf* owner) : owner(owner) {}
  virtual ~MMU() = default;
  virtual void AssignFrom(MMU* src) = 0;
  virtual void Assign(const uint8_t* data, uint32_t size) = 0;
  virtual void AssignToLocal(MMU* dst) = 0;
  virtual void AssignToExternal(MMU* dst) = 0;

  MemBuf* owner;
};

// The MMU of an internal (copying) buffer.
class LMMU : public MMU {
 public:
  using MMU::MMU;
  void AssignFrom(MMU* src) override { src->AssignToLocal(this); }
  void Assign(const uint8_t* data, uint32_t size) override;
  void AssignToLocal(MMU* dst) override;
  void AssignToExternal(MMU*) override {}
};

// The MMU of an external (referring) buffer.
class EMMU : public MMU {
 public:
  using MMU::MMU;
  void AssignFrom(MMU* src) override { src->AssignToExternal(this); }
  void Assign(const uint8_t* data, uint32_t size) override;
  void AssignToLocal(MMU* dst) override;
  void AssignToExternal(MMU* dst) override;
};

class MemBuf : public SPL::HookAllocated {
 public:
  MemBuf(const MemBuf&) = delete;
  virtual ~MemBuf() = default;
  virtual void Assign(const uint8_t* /*data*/, uint32_t /*size*/) {}

  // copy true: an internal buffer with a private copy; false: an external one that refers
  // to data. The caller owns the result.
  static MemBuf* Create(const uint8_t* data, uint32_t size, bool copy);

  // Into an internal buffer: a private copy of the source's bytes; into an external one
  // from an external one: the same pointer and size; from an internal one: no change.
  MemBuf& operator=(const MemBuf& other);
  bool IsInternal() const;

  const uint8_t* GetData() const { return data; }
  uint32_t GetSize() const { return size; }

  uint8_t* data = nullptr;
  uint32_t size = 0;
  MMU* mmu = nullptr;

 protected:
  MemBuf() = default;
};

class IntMemBuf : public MemBuf {
 public:
  IntMemBuf() : lmmu(this) { mmu = &lmmu; }
  ~IntMemBuf() override { Assign(nullptr, 0); }
  void Assign(const uint8_t* data, uint32_t size) override;

  LMMU lmmu;
};

class ExtMemBuf : public MemBuf {
 public:
  ExtMemBuf() : emmu(this) { mmu = &emmu; }
  void Assign(const uint8_t* data, uint32_t size) override {
    this->data = const_cast<uint8_t*>(data);
    this->size = size;
  }

  EMMU emmu;
};
