// The input ring of one stream: raw bytes between the moment they are pushed and the moment
// an access unit's payload is copied out.
//
// Three points move through the ring: the write point (new input), the parse point (up to
// which the parser has looked) and the release point (before which bytes are no longer
// needed). Every byte has an absolute position, the count of bytes pushed before it, so
// positions stay valid while the ring wraps and grows.
//
// Layout: offsets 0 .. reserve-1 are the wrap reserve, reserve .. size-1 the data area. The
// held bytes are, in ring order, releasePos up to writePos; they wrap when writePos <
// releasePos. When an unfinished tail of fewer than `reserve` bytes is left at the physical
// end while new bytes already wrapped to the start, the tail is copied into the reserve so
// that the parser sees one contiguous block.
//
// Every operation but GetFreeBytes holds the ring's mutex for its whole run. Results: 0
// success, 1 failure, except where an operation says otherwise: Grow answers 1 for success
// and 0 for failure, Reset always 1 and Release the bytes it released. These are the ring's
// interface as its callers (the parser manager and the muxer) use it.
#pragma once

#include <cstdint>
#include <cstring>

#include "spl/base/spl_mutex.h"

struct RingBlock {
  uint8_t* data = nullptr;
  int32_t length = 0;
  uint64_t position = 0;  // absolute position of data[0]
};

class CRingBufferBase {
 public:
  CRingBufferBase(uint32_t size, uint32_t reserve);
  ~CRingBufferBase();
  CRingBufferBase(const CRingBufferBase&) = delete;
  CRingBufferBase& operator=(const CRingBufferBase&) = delete;

  // Locks the ring's mutex and returns the parse point's offset; the mutex stays locked until
  // Unlock. No other ring operation may run in between.
  int32_t Lock();
  void Unlock();
  // The contiguous unparsed bytes from the parse point. wrapped (optional) is set when more
  // unparsed bytes follow at the start of the data area. 1 when the parse point lies outside
  // the held bytes.
  uint32_t GetReadBlock(RingBlock* block, uint8_t* wrapped = nullptr);
  // Bytes from the parse point to the write point.
  int32_t GetUnparsedBytes();
  // Moves the parse point n bytes on; 1 when fewer than n bytes wait.
  uint32_t Skip(int32_t n);
  // The contiguous free bytes at the write point (always 0).
  uint32_t GetWriteBlock(RingBlock* block);
  // Publishes n bytes written into the last write block; 1 when they do not fit.
  uint32_t CommitWrite(int32_t n);
  // Copies n held bytes starting at an absolute position, leaving the ring unchanged.
  uint32_t CopyAt(uint8_t* dst, int32_t n, uint64_t position);
  // Appends the n bytes that another ring holds from absolute position `at` on, under one hold
  // of each ring's mutex, as GetWriteBlock, CopyAt and CommitWrite would in turn; *start (when
  // given) is the absolute position of the first byte appended. 1, with nothing changed, when
  // this ring has less free room or `from` does not hold them all.
  uint32_t CopyFrom(CRingBufferBase* from, uint64_t at, int32_t n, uint64_t* start);
  // Releases up to n bytes at the release point; returns the count released.
  uint32_t Release(uint32_t n);
  // Copies n bytes from the release point and releases them.
  uint32_t ReadAndConsume(uint8_t* dst, int32_t n);
  // The first n held bytes in place, when they lie in one piece; null when they wrap or fewer
  // are held. Valid until they are released.
  const uint8_t* PeekHeld(uint32_t n);
  // Releases n bytes at the release point as ReadAndConsume does, without copying them.
  uint32_t Consume(int32_t n);
  // PeekHeld and Consume under one hold of the mutex: hands the first n held bytes in place to
  // `use` (called as use(const uint8_t*)) and then releases them. `use` runs with the mutex
  // held and must not call into the ring. 0 when they were handed and released; 1, with
  // nothing handed or changed, when they do not lie in one piece or fewer are held (the caller
  // copies them out with ReadAndConsume instead).
  template <class Use>
  uint32_t ConsumeHeldWith(uint32_t n, Use&& use) {
    MutexGuard lock(&mutex);
    const uint8_t* p = HeldLocked(n);
    if (p == nullptr) return 1;
    use(p);
    return TakeLocked(nullptr, static_cast<int32_t>(n));
  }
  // Free room for new bytes. Takes no lock.
  int32_t GetFreeBytes() const;
  // Empties the ring (always 1).
  uint32_t Reset();
  // Enlarges the buffer by step bytes up to limit, keeping every held byte at its position.
  // 1 on success, 0 on failure (the old buffer is kept).
  uint32_t Grow(uint32_t step, uint32_t limit);

  uint64_t GetBasePosition() const { return basePosition; }
  uint32_t GetUsed() const { return used; }
  uint32_t GetSize() const { return size; }

 protected:
  // Absolute position of the parse point.
  uint64_t GetParsePosition();
  // The parse point's offset, and setting it back to a value taken earlier while no byte was
  // released in between (the held bytes at the old offset are still there).
  int32_t SaveParsePoint();
  void RestoreParsePoint(int32_t offset);

 private:
  bool Wrapped() const { return writePos < releasePos; }
  // Ring distance of an offset from the release point (a parse point inside the reserve
  // gives the distance of the byte it copies).
  int64_t DistanceFromRelease(int32_t offset) const;
  // Called before the release point moves k bytes on to newRelease: the parse point follows
  // when those bytes reach past it.
  void FollowRelease(uint32_t k, int32_t newRelease);
  int32_t FreeBytesLocked() const;
  // GetWriteBlock, CommitWrite and CopyAt with the mutex held.
  void WriteBlockLocked(RingBlock* block);
  uint32_t CommitLocked(int32_t n);
  uint32_t CopyAtLocked(uint8_t* dst, int32_t n, uint64_t position) const;
  // ReadAndConsume and Consume: dst may be null.
  uint32_t Take(uint8_t* dst, int32_t n);
  // PeekHeld and Take with the mutex held.
  const uint8_t* HeldLocked(uint32_t n) const;
  uint32_t TakeLocked(uint8_t* dst, int32_t n);

  Mutex mutex;
  uint64_t basePosition = 0;  // absolute position of the byte at releasePos
  uint32_t used = 0;
  uint32_t size = 0;
  uint32_t reserve = 0;
  int32_t releasePos = 0;
  int32_t writePos = 0;
  int32_t parsePos = 0;
  uint8_t* data = nullptr;
};

// The steps of reading an access unit out of the ring, inline: they run once per unit.

inline int64_t CRingBufferBase::DistanceFromRelease(int32_t offset) const {
  if (!Wrapped() || offset >= releasePos) return static_cast<int64_t>(offset) - releasePos;
  return static_cast<int64_t>(size) - releasePos + (static_cast<int64_t>(offset) - reserve);
}

// The parse point follows the release point when the released bytes reach it or past it. Ring
// distances are compared, never raw offsets: in wrapped data a parse point in the lower part
// (or in the reserve) has a smaller offset than the release point but lies after it. A parse
// point the release reaches exactly takes the new release point too: it is the same byte, and
// a parse point left at the physical end while the release point wraps to the reserve would
// lie outside the held bytes.
inline void CRingBufferBase::FollowRelease(uint32_t k, int32_t newRelease) {
  if (DistanceFromRelease(parsePos) <= static_cast<int64_t>(k)) parsePos = newRelease;
}

inline const uint8_t* CRingBufferBase::HeldLocked(uint32_t n) const {
  if (n == 0 || used < n) return nullptr;
  if (writePos > releasePos) return data + releasePos;
  // Wrapped: the bytes up to the physical end, then those after the reserve. A release point
  // left at the very end holds nothing before it.
  if (static_cast<uint32_t>(releasePos) == size) return data + reserve;
  return static_cast<uint64_t>(releasePos) + n <= size ? data + releasePos : nullptr;
}

inline uint32_t CRingBufferBase::TakeLocked(uint8_t* dst, int32_t n) {
  if (n <= 0 || used < static_cast<uint32_t>(n)) return 1;
  int64_t next;
  if (writePos > releasePos) {
    if (dst) std::memcpy(dst, data + releasePos, static_cast<size_t>(n));
    next = static_cast<int64_t>(releasePos) + n;
  } else {
    const int64_t first = static_cast<int64_t>(size) - releasePos;
    if (n <= first) {
      if (dst) std::memcpy(dst, data + releasePos, static_cast<size_t>(n));
      next = static_cast<int64_t>(releasePos) + n;
    } else {
      if (dst) {
        std::memcpy(dst, data + releasePos, static_cast<size_t>(first));
        std::memcpy(dst + first, data + reserve, static_cast<size_t>(n - first));
      }
      next = static_cast<int64_t>(reserve) + n - first;
    }
  }
  // Callers read only bytes the parser has passed; should one read further, the parse point
  // goes along rather than being left behind outside the held bytes.
  FollowRelease(static_cast<uint32_t>(n), static_cast<int32_t>(next));
  releasePos = static_cast<int32_t>(next);
  used -= static_cast<uint32_t>(n);
  basePosition += static_cast<uint32_t>(n);
  return 0;
}
