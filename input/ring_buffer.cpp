/*
 * Carries one stream's bytes from writer to parser to reader by moving three offsets over a single
 * buffer. A writer takes GetWriteBlock, fills it and calls CommitWrite; the parser looks at
 * GetReadBlock and passes bytes with Skip; the bytes then leave through Release, Consume or
 * ReadAndConsume. basePosition + used is the absolute position of the next byte written, so a
 * release changes both by the same count. Methods ending in Locked expect the mutex to be held,
 * which lets CopyFrom chain several under one hold.
 */
#include "input/ring_buffer.h"

#include <cstring>
#include <new>

CRingBufferBase::CRingBufferBase(uint32_t size, uint32_t reserve) {
  // Offsets are signed 32-bit values.
  if (size > 0x7FFFFFF0u) size = 0x7FFFFFF0u;
  if (reserve > size) reserve = size;
  data = new (std::nothrow) uint8_t[size ? size : 1];
  // After a failed allocation size and reserve are both 0, so all points start at 0 and a write of
  // one byte or more finds no room instead of reaching the null buffer.
  this->size = data ? size : 0;
  this->reserve = data ? reserve : 0;
  releasePos = writePos = parsePos = static_cast<int32_t>(this->reserve);
  MutexInit(&mutex);
}

CRingBufferBase::~CRingBufferBase() {
  delete[] data;
  MutexDestroy(&mutex);
}

uint32_t CRingBufferBase::GetReadBlock(RingBlock* block, uint8_t* wrapped) {
  MutexGuard lock(&mutex);
  if (wrapped) *wrapped = 0;
  if (!block) return 1;
  const int32_t sz = static_cast<int32_t>(size);
  const int32_t res = static_cast<int32_t>(reserve);
  const int32_t tail = sz - parsePos;
  // A short tail is moved to the end of the reserve, right against the data area, so that it and
  // the wrapped bytes form one block. With size 100, reserve 10 and parse point 96, the 4 tail
  // bytes go to offsets 6 to 9 and parsing goes on from 6.
  if (tail < res && Wrapped() && parsePos >= releasePos) {
    if (tail > 0) std::memmove(data + (res - tail), data + parsePos, static_cast<size_t>(tail));
    parsePos = res - tail;
  }
  block->data = data + parsePos;
  int64_t offset;
  if (!Wrapped()) {
    if (releasePos > parsePos || writePos < parsePos) return 1;
    block->length = writePos - parsePos;
    offset = parsePos - releasePos;
  } else if (parsePos >= releasePos) {
    block->length = sz - parsePos;
    offset = parsePos - releasePos;
    if (wrapped) *wrapped = 1;
  } else if (writePos <= parsePos) {
    block->length = 0;
    offset = static_cast<int64_t>(sz - releasePos) + (writePos - res);
  } else {
    block->length = writePos - parsePos;
    // A parse point in the reserve yields the position of the byte it was copied from: with size
    // 100, reserve 10, release point 50 and parse point 6, the offset is 50 + (6 - 10) = 46, as it
    // was for 96 before the move.
    offset = static_cast<int64_t>(sz - releasePos) + (parsePos - res);
  }
  block->position = basePosition + static_cast<uint64_t>(offset);
  return 0;
}

int32_t CRingBufferBase::GetUnparsedBytes() {
  MutexGuard lock(&mutex);
  return static_cast<int32_t>(static_cast<int64_t>(used) - DistanceFromRelease(parsePos));
}

int32_t CRingBufferBase::Lock() {
  MutexLock(&mutex);
  return parsePos;
}

void CRingBufferBase::Unlock() {
  MutexUnlock(&mutex);
}

uint64_t CRingBufferBase::GetParsePosition() {
  MutexGuard lock(&mutex);
  return basePosition + static_cast<uint64_t>(DistanceFromRelease(parsePos));
}

int32_t CRingBufferBase::SaveParsePoint() {
  MutexGuard lock(&mutex);
  return parsePos;
}

void CRingBufferBase::RestoreParsePoint(int32_t offset) {
  MutexGuard lock(&mutex);
  parsePos = offset;
}

uint32_t CRingBufferBase::Skip(int32_t n) {
  MutexGuard lock(&mutex);
  if (n < 0) return 1;
  const int64_t sz = size;
  const int64_t res = reserve;
  int64_t next;
  if (Wrapped() && parsePos > writePos) {
    if (n < sz - parsePos) {
      next = parsePos + static_cast<int64_t>(n);
    } else {
      // The step crosses the physical end: with size 100, reserve 10, parse point 90 and n 15, the
      // new offset is 10 + 15 - 10 = 15.
      next = res + n - (sz - parsePos);
      if (next > writePos) return 1;
    }
  } else {
    next = parsePos + static_cast<int64_t>(n);
    if (next > writePos) return 1;
  }
  const int64_t rem = sz - next;
  if (rem < res && Wrapped() && next >= releasePos) {
    if (rem > 0) std::memmove(data + (res - rem), data + next, static_cast<size_t>(rem));
    next = res - rem;
  }
  parsePos = static_cast<int32_t>(next);
  return 0;
}

uint32_t CRingBufferBase::GetWriteBlock(RingBlock* block) {
  MutexGuard lock(&mutex);
  WriteBlockLocked(block);
  return 0;
}

void CRingBufferBase::WriteBlockLocked(RingBlock* block) {
  const int32_t sz = static_cast<int32_t>(size);
  // The write point wraps only once the release point has left the start of the data area; before
  // that the two would meet at one offset, which reads as an unwrapped ring without data.
  if (writePos == sz && releasePos != static_cast<int32_t>(reserve)) {
    writePos = static_cast<int32_t>(reserve);
  }
  if (!block) return;
  block->position = basePosition + used;
  block->data = data + writePos;
  if (writePos < releasePos) {
    block->length = releasePos - writePos - 1;
  } else if (writePos != sz) {
    block->length = sz - writePos;
  } else {
    block->length = 0;
  }
}

int32_t CRingBufferBase::FreeBytesLocked() const {
  int64_t free = static_cast<int64_t>(size) - reserve - used;
  // One byte is held back unless the release point stands at the start of the data area with the
  // write point at or above it, where the write point can stop at the physical end instead of
  // wrapping. With size 100, reserve 10 and 30 bytes used, 60 are free in that case and 59
  // otherwise.
  if (!(writePos >= releasePos && releasePos == static_cast<int32_t>(reserve))) free -= 1;
  return free < 0 ? 0 : static_cast<int32_t>(free);
}

int32_t CRingBufferBase::GetFreeBytes() const {
  return FreeBytesLocked();
}

uint32_t CRingBufferBase::CommitWrite(int32_t n) {
  MutexGuard lock(&mutex);
  return CommitLocked(n);
}

uint32_t CRingBufferBase::CommitLocked(int32_t n) {
  // The room check is the one of GetFreeBytes: a write may never close the ring up to its
  // release point, where a full ring would look empty.
  if (n < 0 || FreeBytesLocked() < n) return 1;
  const int64_t sz = size;
  int64_t next = static_cast<int64_t>(writePos) + n;
  if (next >= sz) {
    if (releasePos != static_cast<int32_t>(reserve)) {
      next = static_cast<int64_t>(reserve) + n - (sz - writePos);
    } else {
      // The room check allows at most size - writePos bytes here, so the write point lands exactly
      // on the end and waits there until WriteBlockLocked can wrap it.
      next = sz;
    }
  }
  writePos = static_cast<int32_t>(next);
  used += static_cast<uint32_t>(n);
  return 0;
}

uint32_t CRingBufferBase::CopyAt(uint8_t* dst, int32_t n, uint64_t position) {
  MutexGuard lock(&mutex);
  return CopyAtLocked(dst, n, position);
}

uint32_t CRingBufferBase::CopyAtLocked(uint8_t* dst, int32_t n, uint64_t position) const {
  if (!dst || n <= 0 || position < basePosition) return 1;
  const uint64_t offset = position - basePosition;
  if (offset + static_cast<uint64_t>(n) > used) return 1;
  int64_t p = releasePos + static_cast<int64_t>(offset);
  const int64_t sz = size;
  if (p >= sz) p = p - sz + reserve;
  // Only in wrapped data can p lie at or above the write point, so this picks out a run that
  // starts before the physical end and goes on after the reserve.
  if (p >= writePos && n > sz - p) {
    const size_t first = static_cast<size_t>(sz - p);
    std::memcpy(dst, data + p, first);
    std::memcpy(dst + first, data + reserve, static_cast<size_t>(n) - first);
  } else {
    std::memcpy(dst, data + p, static_cast<size_t>(n));
  }
  return 0;
}

uint32_t CRingBufferBase::CopyFrom(CRingBufferBase* from, uint64_t at, int32_t n,
                                   uint64_t* start) {
  if (from == nullptr || from == this || n <= 0) return 1;
  MutexGuard lock(&mutex);
  if (FreeBytesLocked() < n) return 1;
  MutexGuard fromLock(&from->mutex);
  if (at < from->basePosition ||
      at - from->basePosition + static_cast<uint64_t>(n) > from->used) {
    return 1;
  }
  int32_t stored = 0;
  while (stored < n) {
    RingBlock wb;
    WriteBlockLocked(&wb);
    if (stored == 0 && start != nullptr) *start = wb.position;
    // The free room counted above lies in at most two write blocks.
    if (wb.length <= 0) return 1;
    const int32_t k = n - stored < wb.length ? n - stored : wb.length;
    if (from->CopyAtLocked(wb.data, k, at + static_cast<uint32_t>(stored)) != 0 ||
        CommitLocked(k) != 0) {
      return 1;
    }
    stored += k;
  }
  return 0;
}

uint32_t CRingBufferBase::Release(uint32_t n) {
  MutexGuard lock(&mutex);
  const uint32_t k = used < n ? used : n;
  int64_t next = static_cast<int64_t>(releasePos) + k;
  const int64_t sz = size;
  if (writePos <= releasePos && next >= sz) next = next - sz + reserve;
  // This has to come before the release point moves, since the parse point's distance is measured
  // from the old one.
  FollowRelease(k, static_cast<int32_t>(next));
  releasePos = static_cast<int32_t>(next);
  basePosition += k;
  used -= k;
  return k;
}

const uint8_t* CRingBufferBase::PeekHeld(uint32_t n) {
  MutexGuard lock(&mutex);
  return HeldLocked(n);
}

uint32_t CRingBufferBase::ReadAndConsume(uint8_t* dst, int32_t n) {
  if (!dst) return 1;
  return Take(dst, n);
}

uint32_t CRingBufferBase::Consume(int32_t n) {
  return Take(nullptr, n);
}

uint32_t CRingBufferBase::Take(uint8_t* dst, int32_t n) {
  MutexGuard lock(&mutex);
  return TakeLocked(dst, n);
}

uint32_t CRingBufferBase::Reset() {
  MutexGuard lock(&mutex);
  basePosition = 0;
  used = 0;
  releasePos = writePos = parsePos = static_cast<int32_t>(reserve);
  return 1;
}

uint32_t CRingBufferBase::Grow(uint32_t step, uint32_t limit) {
  MutexGuard lock(&mutex);
  const uint64_t newSize = static_cast<uint64_t>(size) + step;
  if (!data || newSize > limit || newSize > 0x7FFFFFF0u) return 0;
  uint8_t* grown = new (std::nothrow) uint8_t[newSize];
  if (!grown) return 0;
  if (!Wrapped() || used == 0) {
    // Bytes keep their offsets; a parse point inside the reserve cannot occur here, but the
    // copy starts at the lower of the two points all the same.
    const int32_t from = parsePos < releasePos ? parsePos : releasePos;
    if (writePos > from) {
      std::memcpy(grown + from, data + from, static_cast<size_t>(writePos - from));
    }
  } else {
    // Wrapped data is laid out in one piece from the reserve on. With size 100, reserve 10,
    // release point 70 and write point 30, the upper 30 bytes go to 10 to 39 and the lower 20 to
    // 40 to 59. The parse distance is taken first, while the old points still hold: parse point 20
    // is 40 bytes on and becomes 50.
    const int64_t parseDistance = DistanceFromRelease(parsePos);
    const size_t upper = size - static_cast<uint32_t>(releasePos);
    std::memcpy(grown + reserve, data + releasePos, upper);
    std::memcpy(grown + reserve + upper, data + reserve,
                static_cast<size_t>(writePos - static_cast<int32_t>(reserve)));
    parsePos = static_cast<int32_t>(reserve + parseDistance);
    releasePos = static_cast<int32_t>(reserve);
    writePos = static_cast<int32_t>(reserve + used);
  }
  // Pointers into the old buffer, from a read or write block or from PeekHeld, end here and must
  // be fetched again after a growth.
  delete[] data;
  data = grown;
  size = static_cast<uint32_t>(newSize);
  return 1;
}
