#include "framework/l2_title.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "framework/byte_fifo.h"
#include "framework/quor_mem.h"

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
// Bounds of a stream's initial fifo; it grows on demand beyond them.
constexpr uint64_t kFifoMinCapacity = 4096;
constexpr uint64_t kFifoMaxInitialCapacity = 64ull << 20;
// Room the fifo adds when it grows; a write must leave the capacity representable.
constexpr uint64_t kFifoGrowthSlack = BYTE_FIFO_GROWTH_SLACK;

constexpr uint32_t kVisitingClasses[] = {5, 1, 2, 3, 4, 0};

int64_t SatAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

int64_t SatSub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

int64_t SatMul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? INT64_MIN : INT64_MAX;
  return r;
}

// ---------------------------------------------------------------------------- node lists

void ListPushTail(L2NodeList* list, L2QueueNode* node) {
  node->next = nullptr;
  if (list->tail != nullptr) {
    list->tail->next = node;
  } else {
    list->head = node;
  }
  list->tail = node;
  list->count++;
  list->bytes += node->size;
  list->duration = SatAdd(list->duration, node->duration);
}

void ListPushHead(L2NodeList* list, L2QueueNode* node) {
  node->next = list->head;
  list->head = node;
  if (list->tail == nullptr) list->tail = node;
  list->count++;
  list->bytes += node->size;
  list->duration = SatAdd(list->duration, node->duration);
}

inline L2QueueNode* ListPopHead(L2NodeList* list) {
  L2QueueNode* node = list->head;
  if (node == nullptr) return nullptr;
  list->head = node->next;
  if (list->head == nullptr) list->tail = nullptr;
  node->next = nullptr;
  list->count--;
  list->bytes -= node->size;
  list->duration = SatSub(list->duration, node->duration);
  return node;
}

void ReleaseNode(L2Stream* s, L2QueueNode* node) {
  std::memset(static_cast<void*>(node), 0, sizeof(*node));
  // The free list keeps no totals worth reading; count only.
  node->next = s->freeList.head;
  s->freeList.head = node;
  if (s->freeList.tail == nullptr) s->freeList.tail = node;
  s->freeList.count++;
}

L2QueueNode* TakeFreeNode(L2Stream* s) {
  L2QueueNode* node = s->freeList.head;
  if (node == nullptr) return nullptr;
  s->freeList.head = node->next;
  if (s->freeList.head == nullptr) s->freeList.tail = nullptr;
  s->freeList.count--;
  node->next = nullptr;
  return node;
}

// ---------------------------------------------------------------------------- the index

// The bit sets hold one bit per stream, by table index or by drain position.
static_assert(L2_TITLE_MAX_STREAMS <= 32, "a title's streams fit the 32-bit sets");

uint32_t Bit(int i) {
  return 1u << i;
}

int LowestBit(uint32_t mask) {
  return __builtin_ctz(mask);
}

void SetBit(uint32_t* mask, uint32_t bit, bool on) {
  *mask = on ? (*mask | bit) : (*mask & ~bit);
}

// The heap orders by write count, then by visiting order: its top is the stream the catch-up
// of the interleaved streams asks for.
bool HeapLess(const L2Title* t, int32_t a, int32_t b) {
  const L2Stream* x = t->streams[a];
  const L2Stream* y = t->streams[b];
  if (x->writeCount != y->writeCount) return x->writeCount < y->writeCount;
  return x->drainPos < y->drainPos;
}

void HeapSwap(L2Title* t, int32_t i, int32_t j) {
  std::swap(t->heap[i], t->heap[j]);
  t->streams[t->heap[i]]->heapIndex = i;
  t->streams[t->heap[j]]->heapIndex = j;
}

void HeapUp(L2Title* t, int32_t i) {
  while (i > 0) {
    const int32_t parent = (i - 1) / 2;
    if (!HeapLess(t, t->heap[i], t->heap[parent])) return;
    HeapSwap(t, i, parent);
    i = parent;
  }
}

void HeapDown(L2Title* t, int32_t i) {
  for (;;) {
    const int32_t left = 2 * i + 1;
    const int32_t right = left + 1;
    int32_t least = i;
    if (left < t->heapCount && HeapLess(t, t->heap[left], t->heap[least])) least = left;
    if (right < t->heapCount && HeapLess(t, t->heap[right], t->heap[least])) least = right;
    if (least == i) return;
    HeapSwap(t, i, least);
    i = least;
  }
}

void HeapRemove(L2Title* t, L2Stream* s) {
  const int32_t i = s->heapIndex;
  const int32_t last = --t->heapCount;
  s->heapIndex = -1;
  if (i == last) return;
  t->heap[i] = t->heap[last];
  L2Stream* moved = t->streams[t->heap[i]];
  moved->heapIndex = i;
  HeapUp(t, i);
  HeapDown(t, moved->heapIndex);
}

// Brings the bit sets that follow a stream's lists up to date with them: the whole of Touch
// after a change to the lists alone, the stream's flags and write count being as the last Touch
// saw them.
inline void TouchLists(L2Title* t, L2Stream* s) {
  const uint32_t tb = Bit(s->tableIndex);
  const uint32_t db = Bit(s->drainPos);
  const bool queued = s->queued.head != nullptr;
  const bool ready = s->ready.head != nullptr;
  SetBit(&t->hungryMask, tb, s->interleaved == 0 && !queued && s->ended == 0);
  SetBit(&t->readyMask, tb, ready);
  SetBit(&t->queuedMask, db, queued);
  SetBit(&t->heldMask, db, queued || ready);
}

// TouchLists after a block joined the stream's queue (its ready list unchanged): the stream holds
// a queued block, so it is no longer one to feed first.
void TouchQueued(L2Title* t, L2Stream* s) {
  const uint32_t db = Bit(s->drainPos);
  t->hungryMask &= ~Bit(s->tableIndex);
  t->queuedMask |= db;
  t->heldMask |= db;
}

// Brings the title's bit sets and heap up to date with the stream's state. Every change to a
// stream's flags or write count is followed by this (a change to its lists alone at least by
// TouchLists).
void Touch(L2Title* t, L2Stream* s) {
  TouchLists(t, s);
  const uint32_t db = Bit(s->drainPos);
  SetBit(&t->openMask, db, s->ended == 0);
  SetBit(&t->pendingMask, db, s->delayDone == 0);
  const bool member = s->interleaved != 0 && s->ended == 0 && s->drainPos < t->orderCount;
  if (!member) {
    if (s->heapIndex >= 0) HeapRemove(t, s);
  } else if (s->heapIndex < 0) {
    s->heapIndex = t->heapCount;
    t->heap[t->heapCount++] = s->tableIndex;
    HeapUp(t, s->heapIndex);
  } else if (s->heapCount != s->writeCount && t->heapCount > 1) {
    // A write count only grows: the stream can only move down (a heap of one stays as it is).
    HeapDown(t, s->heapIndex);
  }
  s->heapCount = s->writeCount;
}

// Touch after a write of the stream's blocks, which changes its lists, its write count and
// perhaps its pending start delay, but not whether it ended or is interleaved (nor the orders):
// its place in the write-count heap stays, it only sinks.
inline void TouchWritten(L2Title* t, L2Stream* s) {
  TouchLists(t, s);
  SetBit(&t->pendingMask, Bit(s->drainPos), s->delayDone == 0);
  if (s->heapIndex >= 0 && s->heapCount != s->writeCount && t->heapCount > 1) {
    HeapDown(t, s->heapIndex);
  }
  s->heapCount = s->writeCount;
}

// Keeps the stream's index in step, by `Update`, when it leaves the scope, however it leaves.
template <void (*Update)(L2Title*, L2Stream*)>
struct UpdateOnExit {
  L2Title* t;
  L2Stream* s;
  ~UpdateOnExit() { Update(t, s); }
};
using TouchOnExit = UpdateOnExit<Touch>;
// After a write of the stream's blocks.
using TouchWrittenOnExit = UpdateOnExit<TouchWritten>;

L2Stream* DrainStream(L2Title* t, int position) {
  return t->streams[t->drain[position]];
}

// ---------------------------------------------------------------------------- moving nodes

void MoveHeadToReady(L2Title* t, L2Stream* s) {
  L2QueueNode* node = ListPopHead(&s->queued);
  if (node != nullptr) ListPushTail(&s->ready, node);
  TouchLists(t, s);
}

void MoveAllToReady(L2Title* t, L2Stream* s) {
  while (s->queued.head != nullptr) MoveHeadToReady(t, s);
}

// Ready nodes that could not be written go back to the front of the queue, in order; their
// bytes are still the first ones in the fifo.
void ReturnReadyToQueue(L2Title* t, L2Stream* s) {
  TouchOnExit touch{t, s};
  L2QueueNode* chain = nullptr;
  while (s->ready.head != nullptr) {
    L2QueueNode* node = ListPopHead(&s->ready);
    node->next = chain;
    chain = node;
  }
  while (chain != nullptr) {
    L2QueueNode* next = chain->next;
    ListPushHead(&s->queued, chain);
    chain = next;
  }
}

// ---------------------------------------------------------------------------- streams

bool IsMerged(const L2Stream* s) {
  return s->separate == 0 && s->kind == L1_BLOCK_AUDIO;
}

bool HasTiming(const L2Title* t) {
  return t->timingStream >= 0 && t->timingStream < t->streamCount;
}

L2Stream* Timing(L2Title* t) {
  return HasTiming(t) ? t->streams[t->timingStream] : nullptr;
}

// Interleaving is on: the title has a timing stream (`timing`, Timing(t)) and M > 0.
bool Interleaving(const L2Title* t, const L2Stream* timing) {
  return t->interleave > 0 && timing != nullptr;
}

using WriteSlot = QuorError (*)(L1Handle, int, int, L1Block*);

// The module's slot that takes the title's blocks (a menu part's own one); null without one.
WriteSlot TitleWriteSlot(const L2Title* t) {
  const L1ModuleFunctions* fns = t->module.functions;
  return fns == nullptr ? nullptr : (t->menu != 0 ? fns->WriteNextMenuBlock : fns->WriteNextBlock);
}

// Finds the stream whose blocks may be written through, once the title started: its only stream
// when there is no timing stream, the stream's audio is not merged and the module takes blocks.
void FindThroughStream(L2Title* t) {
  L2Stream* s = t->streamCount == 1 ? t->streams[0] : nullptr;
  const bool through = s != nullptr && t->state == L2_TITLE_STARTED && !HasTiming(t) &&
                       !IsMerged(s) && TitleWriteSlot(t) != nullptr;
  t->through = through ? s : nullptr;
}

// Rebuilds the visiting and drain orders, the per-kind tables and the whole index, after a
// stream was added or removed, a class changed or the title started.
void RebuildIndex(L2Title* t) {
  t->orderCount = 0;
  for (uint32_t cls : kVisitingClasses) {
    for (int i = 0; i < t->streamCount; ++i) {
      if (t->streams[i]->interleaveClass == cls) t->order[t->orderCount++] = i;
    }
  }
  bool seen[L2_TITLE_MAX_STREAMS] = {};
  int n = 0;
  for (int i = 0; i < t->orderCount; ++i) {
    seen[t->order[i]] = true;
    t->drain[n++] = t->order[i];
  }
  for (int i = 0; i < t->streamCount; ++i) {
    if (!seen[i]) t->drain[n++] = i;
  }
  std::memset(t->byKindCount, 0, sizeof(t->byKindCount));
  t->hungryMask = t->readyMask = 0;
  t->openMask = t->pendingMask = t->queuedMask = t->heldMask = t->interleavedMask = 0;
  t->visitedMask = t->orderCount == 0 ? 0 : (Bit(t->orderCount - 1) << 1) - 1;
  t->heapCount = 0;
  for (int i = 0; i < t->streamCount; ++i) {
    L2Stream* s = t->streams[i];
    s->tableIndex = i;
    s->heapIndex = -1;
    if (s->kind >= 0 && s->kind < L2_BLOCK_TYPE_COUNT) {
      t->byKind[s->kind][t->byKindCount[s->kind]++] = i;
    }
  }
  for (int p = 0; p < n; ++p) {
    L2Stream* s = DrainStream(t, p);
    s->drainPos = p;
    if (s->interleaved != 0) t->interleavedMask |= Bit(p);
  }
  for (int i = 0; i < t->streamCount; ++i) Touch(t, t->streams[i]);
  FindThroughStream(t);
}

// Every stream: the visiting order first, then the streams whose class is never visited, so
// that draining and completion reach all of them.
template <typename F>
void ForEachStreamDrainOrder(L2Title* t, F f) {
  for (int p = 0; p < t->streamCount; ++p) {
    if (!f(DrainStream(t, p))) return;
  }
}

// A started title without a timing stream (`timing`, Timing(t), null), interleaving on: its
// streams go in time order. A menu part keeps the order its streams bring their blocks in.
bool TimeOrdered(const L2Title* t, const L2Stream* timing) {
  return t->state == L2_TITLE_STARTED && t->menu == 0 && t->interleave > 0 && timing == nullptr;
}

uint64_t BytesNeeded(const L2Stream* s, int64_t due) {
  return static_cast<uint64_t>(L2StreamBytesFor(s, due)) + (s->byteFraction > 1.0 ? 1 : 0);
}

// The interleaved stream not ended with the fewest writes (the first in visiting order on a
// tie): the top of the heap.
L2Stream* SmallestWriteCount(L2Title* t) {
  return t->heapCount > 0 ? t->streams[t->heap[0]] : nullptr;
}

// The answer of the last L2TitlePickStream holds until the title changes: every public call
// but the pick itself and the lookups forgets it.
inline void ForgetPick(L2Title* t) {
  t->pickValid = 0;
}

// L2StreamDueTime for a title and stream that exist.
inline QuorError DueTime(L2Title* t, L2Stream* s, int64_t* due) {
  L2Stream* timing = Timing(t);
  if (timing == nullptr) return QUOR_ERR_GENERAL;
  if (s->delayDone == 0) {
    if (s->startDelay > 0) {
      *due = s->startDelay;
      return QUOR_OK;
    }
    if (s->startDelay != L2_DELAY_FIXED) {
      s->delayDone = 1;
      Touch(t, s);
    }
  }
  int64_t base = 0;
  if (t->interleave > 0) {
    if (timing->queued.head == nullptr) return QUOR_ERR_GENERAL;
    base = SatMul(t->interleave, timing->queued.head->duration);
  }
  *due = SatAdd(base, s->credit);
  return QUOR_OK;
}

// L2StreamHasEnough for a title and stream that exist.
inline bool HasEnough(L2Title* t, L2Stream* s) {
  int64_t due;
  if (DueTime(t, s, &due) != QUOR_OK) return false;
  if (due > s->queued.duration) return false;
  if (IsMerged(s) && s->queued.bytes < BytesNeeded(s, due)) return false;
  return due > 0 || s->credit == 0 || s->queued.duration != 0;
}

}  // namespace

QuorError L2StreamDueTime(L2Title* t, L2Stream* s, int64_t* due) {
  if (t == nullptr || s == nullptr || due == nullptr) return QUOR_ERR_INVALID_ARG;
  ForgetPick(t);
  return DueTime(t, s, due);
}

bool L2StreamHasEnough(L2Title* t, L2Stream* s) {
  if (t == nullptr || s == nullptr) return false;
  ForgetPick(t);
  return HasEnough(t, s);
}

namespace {

// True once the timing stream (`timing`, Timing(t)) has ended and everything it queued is
// written: the streams that outlast it are then written in time order until each of them has
// ended.
bool InTail(const L2Stream* timing) {
  return timing != nullptr && timing->ended != 0 && timing->queued.head == nullptr &&
         timing->ready.head == nullptr;
}

// In the tail, the stream that must bring its next block before the next write can be chosen:
// one that has not ended and holds nothing queued. Null when every open stream holds a block.
L2Stream* TailStreamToFeed(L2Title* t) {
  const uint32_t hungry = t->openMask & ~t->heldMask;
  return hungry != 0 ? DrainStream(t, LowestBit(hungry)) : nullptr;
}

// The stream whose first queued block starts first (the first in drain order on a tie); with
// `lead`, a block of a stream that is not interleaved counts from its lead before its time.
L2Stream* EarliestHead(L2Title* t, bool lead) {
  L2Stream* first = nullptr;
  int64_t firstKey = 0;
  for (uint32_t m = t->queuedMask; m != 0; m &= m - 1) {
    L2Stream* s = DrainStream(t, LowestBit(m));
    int64_t key = s->queued.head->time;
    if (lead && s->interleaved == 0) key = SatSub(key, s->lead);
    if (first == nullptr || key < firstKey) {
      first = s;
      firstKey = key;
    }
  }
  return first;
}

inline L2Stream* PickStream(L2Title* t) {
  // A stream written through and holding nothing is the one to feed until it ends.
  L2Stream* alone = t->through;
  if (alone != nullptr && t->heldMask == 0 && alone->drainPos < t->orderCount) {
    return alone->ended == 0 ? alone : nullptr;
  }
  if (t->hungryMask != 0) return t->streams[LowestBit(t->hungryMask)];
  L2Stream* timing = Timing(t);
  if (timing != nullptr) {
    if (timing->ended != 0) return TailStreamToFeed(t);
    if (!HasEnough(t, timing)) return timing;
  } else if (TimeOrdered(t, timing)) {
    return TailStreamToFeed(t);
  }
  uint32_t open = t->openMask & t->visitedMask;
  if (Interleaving(t, timing)) open &= t->pendingMask;
  if (open != 0) return DrainStream(t, LowestBit(open));
  L2Stream* m = SmallestWriteCount(t);
  if (m == nullptr || HasEnough(t, m)) return nullptr;
  return m;
}

bool EnsureBuffer(uint8_t** buffer, uint32_t* size, uint32_t need) {
  if (need == 0) need = 1;
  if (*size >= need) return true;
  uint64_t grown = std::max<uint64_t>(need, static_cast<uint64_t>(*size) * 2);
  if (grown > UINT32_MAX) grown = need;
  auto* fresh = static_cast<uint8_t*>(QuorMemAlloc(grown, nullptr));
  if (fresh == nullptr) return false;
  if (*buffer != nullptr) QuorMemFree(*buffer, nullptr);
  *buffer = fresh;
  *size = static_cast<uint32_t>(grown);
  return true;
}

}  // namespace

QuorError L2StreamTakeDueBlocks(L2Title* t, L2Stream* s) {
  if (t == nullptr || s == nullptr) return QUOR_ERR_INVALID_ARG;
  ForgetPick(t);
  int64_t due;
  if (DueTime(t, s, &due) != QUOR_OK) return QUOR_ERR_GENERAL;
  int64_t sum = 0;
  if (due > 0) {
    while (sum < due && s->queued.head != nullptr) {
      sum = SatAdd(sum, s->queued.head->duration);
      MoveHeadToReady(t, s);
    }
  } else if (s->queued.head != nullptr) {
    // Nothing or less than nothing is due, yet the stream was chosen: one block keeps the
    // write moving (a block of zero duration would otherwise stall the title).
    sum = s->queued.head->duration;
    MoveHeadToReady(t, s);
  }
  s->credit = SatSub(due, sum);
  return s->ready.head != nullptr ? QUOR_OK : QUOR_ERR_GENERAL;
}

QuorError L2StreamTakeDueBytes(L2Title* t, L2Stream* s) {
  if (t == nullptr || s == nullptr) return QUOR_ERR_INVALID_ARG;
  ForgetPick(t);
  int64_t due;
  if (DueTime(t, s, &due) != QUOR_OK) return QUOR_ERR_GENERAL;
  TouchOnExit touch{t, s};
  if (L2StreamBytesFor(s, due) == 0) return QUOR_ERR_GENERAL;
  const uint64_t n = BytesNeeded(s, due);
  if (n > s->queued.bytes || s->queued.head == nullptr) return QUOR_ERR_GENERAL;
  L2QueueNode* node = s->queued.head;
  if (node->size <= n) {
    // The whole entry is due (a merged stream holds one entry; several only after its
    // separate flag was cleared while blocks were queued).
    MoveHeadToReady(t, s);
    return QUOR_OK;
  }
  if (node->duration < due) return QUOR_ERR_GENERAL;
  L2QueueNode* rest = TakeFreeNode(s);
  if (rest == nullptr) return QUOR_ERR_GENERAL;
  const uint32_t cut = static_cast<uint32_t>(n);
  rest->time = SatAdd(node->time, due);
  rest->duration = node->duration - due;
  rest->size = node->size - cut;
  rest->bufferSize = rest->size;
  rest->flags = node->flags;
  rest->extraKind = node->extraKind;
  rest->sideSize = 0;
  // The rest takes the node's place at the head of the queue.
  rest->next = node->next;
  s->queued.head = rest;
  if (s->queued.tail == node) s->queued.tail = rest;
  s->queued.bytes -= cut;
  s->queued.duration = SatSub(s->queued.duration, due);
  node->duration = due;
  node->size = cut;
  node->bufferSize = cut;
  ListPushTail(&s->ready, node);
  return QUOR_OK;
}

namespace {

// The choice of the stream's first queued block: moved to the ready list, or only marked in
// *head when the caller writes it from the queue.
void TakeHead(L2Title* t, L2Stream* s, bool* head) {
  if (head != nullptr) {
    *head = true;
  } else {
    MoveHeadToReady(t, s);
  }
}

// L2TitleChooseWrite; with `head` given, a choice of the first queued block of the stream alone
// (the ready lists being empty) is not moved to the ready list but answered with *head true,
// for the caller to write that block from the queue.
QuorError ChooseWrite(L2Title* t, L2Stream** out, bool* head) {
  if (t == nullptr || out == nullptr) return QUOR_ERR_INVALID_ARG;
  *out = nullptr;
  // Ready nodes left behind by a failed write go first, in their order.
  if (t->readyMask != 0) {
    *out = t->streams[LowestBit(t->readyMask)];
    return QUOR_OK;
  }
  L2Stream* timing = Timing(t);
  const bool drained = InTail(timing);
  if (Interleaving(t, timing) && !drained) {
    if (timing->ended != 0) {
      // The timing stream ended with blocks still queued: they are due now, all of them.
      MoveAllToReady(t, timing);
      *out = timing;
      return QUOR_OK;
    }
    if (!HasEnough(t, timing)) return QUOR_OK;
    // Candidates in visiting order: the streams that are not interleaved and hold a block, and
    // the interleaved ones whose start delay is pending (unless ended with nothing queued).
    L2Stream* c = nullptr;
    uint32_t candidates = (t->queuedMask & ~t->interleavedMask) |
                          (t->pendingMask & t->interleavedMask & (t->queuedMask | t->openMask));
    for (candidates &= t->visitedMask; candidates != 0 && c == nullptr;
         candidates &= candidates - 1) {
      L2Stream* s = DrainStream(t, LowestBit(candidates));
      if (s->interleaved == 0) {
        const int64_t start = std::max<int64_t>(0, SatSub(s->queued.head->time, s->lead));
        if (s->startDelay == L2_DELAY_FIXED ||
            (start < timing->written && s->wroteSinceTiming == 0) || s->delayDone == 0) {
          c = s;
        }
      } else {
        c = s;
      }
    }
    if (c == nullptr) c = SmallestWriteCount(t);
    if (c == nullptr) return QUOR_ERR_GENERAL;
    if (c->interleaved == 0) {
      TakeHead(t, c, head);
      *out = c;
      return QUOR_OK;
    }
    if (!HasEnough(t, c)) return QUOR_OK;
    const QuorError r = IsMerged(c) ? L2StreamTakeDueBytes(t, c) : L2StreamTakeDueBlocks(t, c);
    if (r != QUOR_OK) return r;
    *out = c;
    return QUOR_OK;
  }
  const bool timeOrdered = TimeOrdered(t, timing);
  if (drained || timeOrdered) {
    // The streams that outlast the timing stream, or those of a title without one: once each
    // open stream holds its next block, the block that starts first is written (without a
    // timing stream, a subtitle from its lead before its time).
    if (TailStreamToFeed(t) != nullptr) return QUOR_OK;
    L2Stream* first = EarliestHead(t, timeOrdered);
    if (first != nullptr) {
      TakeHead(t, first, head);
      *out = first;
    }
    return QUOR_OK;
  }
  // Without interleaving: the first stream with queued blocks is written whole.
  if (t->queuedMask != 0) {
    L2Stream* s = DrainStream(t, LowestBit(t->queuedMask));
    MoveAllToReady(t, s);
    *out = s;
  }
  return QUOR_OK;
}

inline void AfterWrite(L2Title* t, L2Stream* s, int64_t total);

// The block the module is handed: `size` bytes at `data`, and `sideSize` bytes of side data at
// `side` when there are any.
inline L1Block ModuleBlock(uint8_t* data, uint32_t size, uint32_t flags, int64_t time,
                           int64_t duration, uint32_t extraKind, uint8_t* side, uint32_t sideSize) {
  L1Block block{};
  block.data = data;
  block.size = size;
  block.bufferSize = size;
  block.flags = flags;
  block.time = time;
  block.duration = duration;
  block.extraKind = extraKind;
  if (sideSize != 0) {
    block.sideData = side;
    block.sideSize = sideSize;
    block.sideBufferSize = sideSize;
  }
  return block;
}

// Writes the stream's ready blocks or, with `head`, its first queued block (its ready list being
// empty) as if it had been moved to the ready list first: a block that cannot be handed over is
// left on the ready list, and without a write slot it stays at the head of the queue.
QuorError WriteBlocks(L2Title* t, L2Stream* s, bool head) {
  L2NodeList* list = head ? &s->queued : &s->ready;
  if (list->head == nullptr) return QUOR_ERR_GENERAL;
  TouchWrittenOnExit touch{t, s};
  const WriteSlot write = TitleWriteSlot(t);
  if (write == nullptr) {
    ReturnReadyToQueue(t, s);
    return QUOR_ERR_GENERAL;
  }
  int64_t total = 0;
  for (bool more = true; more && list->head != nullptr; more = !head) {
    L2QueueNode* node = list->head;
    // A block whose bytes (and side data) lie in one piece in the fifo, as every block queued
    // since the fifo keeps them so, is handed over in place; its bytes leave the fifo once the
    // module has taken them.
    const uint32_t side = node->extraKind == L1_BLOCK_EXTRA_SIDE_DATA ? node->sideSize : 0;
    const uint8_t* inPlace =
        side == node->sideSize ? ByteFifoPeek(s->fifo, node->size + side) : nullptr;
    if (inPlace == nullptr &&
        (!EnsureBuffer(&t->writeBuffer, &t->writeBufferSize, node->size) ||
         (node->sideSize != 0 &&
          !EnsureBuffer(&t->sideBuffer, &t->sideBufferSize, node->sideSize)))) {
      // Nothing left the fifo; the node stays ready.
      if (head) MoveHeadToReady(t, s);
      return QUOR_ERR_NO_MEMORY;
    }
    ListPopHead(list);
    uint8_t* const bytes = inPlace != nullptr ? const_cast<uint8_t*>(inPlace) : t->writeBuffer;
    L1Block block = ModuleBlock(bytes, node->size, node->flags, node->time, node->duration,
                                node->extraKind, bytes + node->size, inPlace != nullptr ? side : 0);
    if (inPlace == nullptr) {
      if (node->size != 0) ByteFifoRead(s->fifo, t->writeBuffer, node->size);
      if (node->sideSize != 0 && node->extraKind == L1_BLOCK_EXTRA_SIDE_DATA &&
          ByteFifoGetSize(s->fifo) >= node->sideSize) {
        ByteFifoRead(s->fifo, t->sideBuffer, node->sideSize);
        block.sideData = t->sideBuffer;
        block.sideSize = node->sideSize;
        block.sideBufferSize = node->sideSize;
      }
    }
    const int64_t duration = node->duration;
    const uint32_t inPlaceSize = inPlace != nullptr ? node->size + side : 0;
    ReleaseNode(s, node);
    const QuorError r = write(t->handle, s->kind, s->number, &block);
    ByteFifoSkip(s->fifo, inPlaceSize);
    // A stream's fifo is sized for the worst case but mostly runs empty between blocks: starting
    // over at its front keeps the memory in use to what the queue really holds.
    ByteFifoRewind(s->fifo);
    if (r != QUOR_OK) return r;
    total = SatAdd(total, duration);
    s->written = SatAdd(s->written, duration);
  }
  AfterWrite(t, s, total);
  return QUOR_OK;
}

// What a write of `total` of the stream's time changes: its pending start delay, the byte
// fraction a merged stream carries, its write count and the other streams' catch-up.
inline void AfterWrite(L2Title* t, L2Stream* s, int64_t total) {
  if (s->delayDone == 0 && s->startDelay != L2_DELAY_FIXED && total >= s->startDelay) {
    s->delayDone = 1;
    s->startDelay = 0;
  }
  if (IsMerged(s)) {
    if (s->byteFraction > 1.0) s->byteFraction -= 1.0;
    if (total > 0) {
      const __int128 product = static_cast<__int128>(total) * s->format.audio.avgBytesPerSec;
      s->byteFraction +=
          static_cast<double>(static_cast<int64_t>(product % kTicksPerSecond)) / kTicksPerSecond;
    }
  }
  const bool isTiming = HasTiming(t) && t->streams[t->timingStream] == s;
  if (s->interleaved == 0) s->wroteSinceTiming = 1;
  if (isTiming) {
    for (int i = 0; i < t->streamCount; ++i) t->streams[i]->wroteSinceTiming = 0;
  }
  s->writeCount++;
  if (isTiming) {
    // Catch-up: a stream far ahead of its due time counts one more write and gives back the
    // span just written.
    const __int128 limit = -(2 * static_cast<__int128>(total) + 1);
    for (int i = 0; i < t->orderCount; ++i) {
      L2Stream* o = t->streams[t->order[i]];
      if (o == s) continue;
      if (static_cast<__int128>(o->credit) < limit) {
        o->writeCount++;
        o->credit = SatAdd(o->credit, total);
        Touch(t, o);
      }
    }
  }
}

// A title of one stream and no timing stream writes every block as soon as it is queued, in the
// order it comes, whether or not it interleaves. While nothing is held, such a block goes to the
// module straight from the caller's bytes instead of stopping in the fifo. Merged audio (cut by
// byte counts) and empty blocks take the queue.
inline bool WritesThrough(const L2Title* t, const L2Stream* s, uint32_t size) {
  return t->through == s && t->heldMask == 0 && t->deferredError == QUOR_OK && size != 0;
}

// Hands the block to the module as WriteBlocks hands a queued one. A failed write is kept, with
// the reason the system gave for it, for the next L2TitleWriteNext to answer: that is where the
// write of a queued block fails.
void WriteThrough(L2Title* t, L2Stream* s, const L1Block* in, uint32_t side) {
  L1Block block = ModuleBlock(in->data, in->size, in->flags, in->time, in->duration, in->extraKind,
                              in->sideData, side);
  const QuorError r = TitleWriteSlot(t)(t->handle, s->kind, s->number, &block);
  if (r != QUOR_OK) {
    t->deferredError = r;
    t->deferredErrno = errno;
  } else {
    s->written = SatAdd(s->written, in->duration);
    AfterWrite(t, s, in->duration);
  }
  TouchWritten(t, s);
}

// The failure of a block written through, once: 0 when there is none.
QuorError TakeDeferredError(L2Title* t) {
  const QuorError r = t->deferredError;
  if (r != QUOR_OK) {
    t->deferredError = QUOR_OK;
    errno = t->deferredErrno;
  }
  return r;
}

}  // namespace

// Chooses the stream to write and moves its due nodes to its ready list. 0 with *out null when
// nothing is due.
QuorError L2TitleChooseWrite(L2Title* t, L2Stream** out) {
  if (t != nullptr) ForgetPick(t);
  return ChooseWrite(t, out, nullptr);
}

QuorError L2StreamWriteReady(L2Title* t, L2Stream* s) {
  if (t == nullptr || s == nullptr) return QUOR_ERR_INVALID_ARG;
  ForgetPick(t);
  return WriteBlocks(t, s, false);
}

namespace {

// Every stream has ended and everything it queued is written (a title with no streams is
// complete). The timing stream ending first does not end the others: what they still bring is
// written too.
bool Complete(const L2Title* t) {
  return t->openMask == 0 && t->heldMask == 0;
}

uint64_t InitialFifoCapacity(int kind, const void* format) {
  uint64_t capacity = 0;
  if (kind == L1_BLOCK_VIDEO) {
    const auto* v = static_cast<const L1VideoFormat*>(format);
    capacity = static_cast<uint64_t>(v->width) * v->height * 6;
  } else if (kind == L1_BLOCK_AUDIO) {
    const auto* a = static_cast<const L1AudioFormat*>(format);
    capacity = std::max<uint64_t>(2ull * a->avgBytesPerSec, 50000);
  } else {
    const auto* sub = static_cast<const L1SubtitleFormat*>(format);
    capacity = static_cast<uint64_t>(sub->width) * sub->height;
  }
  return std::min(std::max(capacity, kFifoMinCapacity), kFifoMaxInitialCapacity);
}

// Takes back the last n bytes written to the fifo.
void UnwriteTail(ByteFifo* fifo, uint32_t n) {
  const uint32_t offset = static_cast<uint32_t>(fifo->writePos - fifo->buffer);
  fifo->writePos = offset >= n ? fifo->writePos - n : fifo->buffer + fifo->capacity - (n - offset);
  fifo->fill -= n;
}

void FreeStream(L2Stream* s) {
  if (s == nullptr) return;
  ByteFifoFree(s->fifo);
  if (s->nodes != nullptr) QuorMemFree(s->nodes, nullptr);
  QuorMemFree(s, nullptr);
}

// Drops the first `bytes` bytes of the stream's fifo.
void DiscardBytes(L2Stream* s, uint64_t bytes) {
  ByteFifoSkip(s->fifo, static_cast<uint32_t>(std::min<uint64_t>(bytes, ByteFifoGetSize(s->fifo))));
  ByteFifoRewind(s->fifo);
}

// Appends bytes to the fifo by copying them into its room.
bool CopyIn(ByteFifo* fifo, const void* data, uint32_t n) {
  uint8_t* room = ByteFifoReserve(fifo, n);
  if (room == nullptr) return false;
  std::memcpy(room, data, n);
  return ByteFifoCommit(fifo, n) == QUOR_OK;
}

// Appends bytes to the stream's fifo in one piece, so that they are handed to the module in
// place: bytes the caller wrote into the room L2TitleBlockRoom gave are only committed, others
// are copied. False when memory runs out (nothing is appended).
inline bool Append(ByteFifo* fifo, const void* data, uint32_t n) {
  if (n == 0) return true;
  if (data == fifo->writePos && ByteFifoCommit(fifo, n) == QUOR_OK) return true;
  return CopyIn(fifo, data, n);
}

}  // namespace

uint32_t L2StreamBytesFor(const L2Stream* stream, int64_t span) {
  if (stream == nullptr || span <= 0) return 0;
  const __int128 bytes =
      static_cast<__int128>(span) * stream->format.audio.avgBytesPerSec / kTicksPerSecond;
  return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

QuorError L2TitleCreate(L2Title** title) {
  if (title == nullptr) return QUOR_ERR_INVALID_ARG;
  *title = nullptr;
  auto* t = static_cast<L2Title*>(QuorMemAlloc(sizeof(L2Title), nullptr));
  if (t == nullptr) return QUOR_ERR_NO_MEMORY;
  t->streamCapacity = L2_TITLE_MAX_STREAMS;
  t->nodesPerStream = L2_STREAM_NODES;
  t->timingStream = -1;
  t->interleave = 1;
  t->state = L2_TITLE_CREATED;
  *title = t;
  return QUOR_OK;
}

QuorError L2TitleFree(L2Title* title) {
  if (title == nullptr) return QUOR_ERR_INVALID_ARG;
  for (int i = 0; i < title->streamCount; ++i) FreeStream(title->streams[i]);
  if (title->writeBuffer != nullptr) QuorMemFree(title->writeBuffer, nullptr);
  if (title->sideBuffer != nullptr) QuorMemFree(title->sideBuffer, nullptr);
  QuorMemFree(title, nullptr);
  return QUOR_OK;
}

QuorError L2TitleAddStream(L2Title* title, int kind, const void* format) {
  if (title == nullptr || format == nullptr) return QUOR_ERR_INVALID_ARG;
  ForgetPick(title);
  if (kind < L1_BLOCK_AUDIO || kind > L1_BLOCK_MENU) return QUOR_ERR_GENERAL;
  if (title->streamCount >= L2_TITLE_MAX_STREAMS) return QUOR_ERR_GENERAL;
  auto* s = static_cast<L2Stream*>(QuorMemAlloc(sizeof(L2Stream), nullptr));
  if (s == nullptr) return QUOR_ERR_NO_MEMORY;
  s->nodes =
      static_cast<L2QueueNode*>(QuorMemAlloc(sizeof(L2QueueNode) * L2_STREAM_NODES, nullptr));
  s->fifo = ByteFifoCreate(static_cast<uint32_t>(InitialFifoCapacity(kind, format)), nullptr);
  if (s->nodes == nullptr || s->fifo == nullptr) {
    FreeStream(s);
    return QUOR_ERR_NO_MEMORY;
  }
  for (int i = L2_STREAM_NODES - 1; i >= 0; --i) ReleaseNode(s, &s->nodes[i]);
  s->kind = kind;
  s->delayDone = 1;
  if (kind == L1_BLOCK_VIDEO) {
    std::memcpy(&s->format.video, format, sizeof(L1VideoFormat));
    s->separate = 1;
    s->interleaved = 1;
    s->interleaveClass = L2_CLASS_VIDEO;
  } else if (kind == L1_BLOCK_AUDIO) {
    std::memcpy(&s->format.audio, format, sizeof(L1AudioFormat));
    const uint16_t align = s->format.audio.blockAlign;
    s->separate = (align == 1152 || align == 576) ? 1 : 0;
    s->interleaved = 1;
    s->delayDone = 0;
    s->startDelay = L2_AUDIO_START_DELAY;
    s->interleaveClass = L2_CLASS_AUDIO;
  } else {
    std::memcpy(&s->format.subtitle, format, sizeof(L1SubtitleFormat));
    s->separate = 1;
    s->lead = L2_SUBTITLE_LEAD;
    s->interleaveClass = L2_CLASS_SUBTITLE;
  }
  s->number = title->kindCounts[kind]++;
  title->streams[title->streamCount++] = s;
  RebuildIndex(title);
  return QUOR_OK;
}

QuorError L2TitleRemoveLastStream(L2Title* title) {
  if (title == nullptr) return QUOR_ERR_INVALID_ARG;
  ForgetPick(title);
  if (title->streamCount == 0) return QUOR_ERR_GENERAL;
  L2Stream* s = title->streams[--title->streamCount];
  title->streams[title->streamCount] = nullptr;
  title->kindCounts[s->kind]--;
  if (title->timingStream >= title->streamCount) {
    title->timingStream = -1;
    for (int i = 0; i < title->streamCount; ++i) {
      if (title->streams[i]->kind == L1_BLOCK_VIDEO) title->timingStream = i;
    }
  }
  FreeStream(s);
  RebuildIndex(title);
  return QUOR_OK;
}

QuorError L2TitleStart(L2Title* title, L1Handle handle, const L1ModuleEntry* module, int menu) {
  if (title == nullptr || handle == nullptr || module == nullptr) return QUOR_ERR_INVALID_ARG;
  ForgetPick(title);
  if (title->state == L2_TITLE_STARTED) return QUOR_OK;
  title->menu = menu != 0 ? 1 : 0;
  title->handle = handle;
  title->module = *module;
  if (title->streamCount == 0) return QUOR_ERR_GENERAL;
  int32_t counts[L2_BLOCK_TYPE_COUNT] = {};
  title->timingStream = -1;
  for (int i = 0; i < title->streamCount; ++i) {
    L2Stream* s = title->streams[i];
    if (s->kind < L1_BLOCK_AUDIO || s->kind > L1_BLOCK_MENU) return QUOR_ERR_GENERAL;
    s->number = counts[s->kind]++;
    if (s->kind == L1_BLOCK_VIDEO) title->timingStream = i;
    if (s->kind == L1_BLOCK_MENU) {
      const L1ModuleFunctions* fns = module->functions;
      auto add = fns == nullptr ? nullptr : (menu != 0 ? fns->AddMenuStream : fns->AddStream);
      if (add == nullptr) return QUOR_ERR_GENERAL;
      int number = s->number;
      if (add(handle, s->kind, &s->format, &number) < 0) return QUOR_ERR_GENERAL;
      s->number = number;
    }
  }
  title->state = L2_TITLE_STARTED;
  RebuildIndex(title);
  return QUOR_OK;
}

QuorError L2TitlePickStream(L2Title* title, int* kind, int* number) {
  if (title == nullptr || kind == nullptr || number == nullptr) return QUOR_ERR_INVALID_ARG;
  L2Stream* s = PickStream(title);
  title->picked = s;
  title->pickValid = 1;
  if (s == nullptr) {
    *kind = L1_BLOCK_NONE;
    *number = -1;
    return QUOR_WARN_END_OF_STREAM;
  }
  *kind = s->kind;
  *number = s->number;
  return QUOR_OK;
}

uint8_t* L2TitleBlockRoom(L2Title* title, int kind, int number, uint32_t capacity) {
  L2Stream* s = L2TitleFindStream(title, kind, number);
  if (s == nullptr || WritesThrough(title, s, capacity)) return nullptr;
  return ByteFifoReserve(s->fifo, capacity);
}

QuorError L2TitleQueueBlock(L2Title* title, int kind, int number, const L1Block* block) {
  if (title == nullptr || block == nullptr) return QUOR_ERR_INVALID_ARG;
  // The pick the caller was just given, unless the title changed since.
  L2Stream* const picked = title->pickValid != 0 ? title->picked : nullptr;
  const bool fresh = title->pickValid != 0;
  ForgetPick(title);
  if (title->state != L2_TITLE_STARTED) return QUOR_ERR_GENERAL;
  L2Stream* s = L2TitleFindStream(title, kind, number);
  if (title->interleave >= 1 && HasTiming(title)) {
    // While interleaving, only the stream to feed is taken.
    L2Stream* const feed = fresh ? picked : PickStream(title);
    if (feed == nullptr) return QUOR_WARN_END_OF_STREAM;
    if (feed != s) return QUOR_ERR_GENERAL;
  }
  if (s == nullptr) return QUOR_ERR_GENERAL;
  if (block->size != 0 && block->data == nullptr) return QUOR_ERR_INVALID_ARG;
  const bool merged = IsMerged(s);
  const uint32_t side = (!merged && block->extraKind == L1_BLOCK_EXTRA_SIDE_DATA &&
                         block->sideSize != 0 && block->sideData != nullptr)
                            ? block->sideSize
                            : 0;
  // The fifo's capacity is a 32-bit count: refuse bytes it could not grow to hold.
  if (static_cast<uint64_t>(ByteFifoGetSize(s->fifo)) + block->size + side + kFifoGrowthSlack >
      UINT32_MAX) {
    return QUOR_ERR_NO_MEMORY;
  }
  if (WritesThrough(title, s, block->size)) {
    WriteThrough(title, s, block, side);
    return QUOR_OK;
  }
  if (merged && s->queued.tail != nullptr) {
    // The queued entry absorbs the block: its bytes follow the entry's in the fifo.
    L2QueueNode* node = s->queued.tail;
    if (static_cast<uint64_t>(node->size) + block->size > UINT32_MAX) return QUOR_ERR_GENERAL;
    if (!Append(s->fifo, block->data, block->size)) return QUOR_ERR_NO_MEMORY;
    node->size += block->size;
    node->bufferSize = node->size;
    node->duration = SatAdd(node->duration, block->duration);
    node->flags = block->flags;
    node->extraKind = block->extraKind;
    node->sideSize = 0;
    s->queued.bytes += block->size;
    s->queued.duration = SatAdd(s->queued.duration, block->duration);
    return QUOR_OK;
  }
  L2QueueNode* node = TakeFreeNode(s);
  if (node == nullptr) return QUOR_ERR_GENERAL;
  if (!Append(s->fifo, block->data, block->size)) {
    ReleaseNode(s, node);
    return QUOR_ERR_NO_MEMORY;
  }
  node->size = block->size;
  node->bufferSize = block->size;
  node->flags = block->flags;
  node->time = block->time;
  node->duration = block->duration;
  node->extraKind = block->extraKind;
  node->sideSize = 0;
  if (side != 0) {
    if (!Append(s->fifo, block->sideData, side)) {
      // Nothing of the block stays queued.
      if (block->size != 0) UnwriteTail(s->fifo, block->size);
      ReleaseNode(s, node);
      return QUOR_ERR_NO_MEMORY;
    }
    node->sideSize = side;
  }
  ListPushTail(&s->queued, node);
  TouchQueued(title, s);
  return QUOR_OK;
}

QuorError L2TitleWriteNext(L2Title* title) {
  if (title == nullptr) return QUOR_ERR_INVALID_ARG;
  ForgetPick(title);
  const QuorError failed = TakeDeferredError(title);
  if (failed != QUOR_OK) return failed;
  // With nothing held there is nothing to choose: the title waits for blocks, or is complete.
  if (title->heldMask == 0) return Complete(title) ? QUOR_ERR_EOF : QUOR_OK;
  L2Stream* s = nullptr;
  bool head = false;
  const QuorError r = ChooseWrite(title, &s, &head);
  if (r != QUOR_OK) return r;
  if (s == nullptr) return QUOR_OK;
  // A single block chosen from a queue is written from there, without a stop on the ready list.
  return WriteBlocks(title, s, head);
}

QuorError L2TitleEndStream(L2Title* title, int kind, int number) {
  if (title == nullptr) return QUOR_ERR_INVALID_ARG;
  ForgetPick(title);
  L2Stream* s = L2TitleFindStream(title, kind, number);
  if (s == nullptr) return QUOR_ERR_GENERAL;
  QuorError result = TakeDeferredError(title);
  while (result >= 0 && (s->ready.head != nullptr || s->queued.head != nullptr)) {
    if (s->ready.head == nullptr) MoveHeadToReady(title, s);
    const QuorError r = L2StreamWriteReady(title, s);
    if (r < 0) {
      result = r;
      break;
    }
  }
  s->ended = 1;
  Touch(title, s);
  return result;
}

QuorError L2TitleFlush(L2Title* title) {
  if (title == nullptr) return QUOR_ERR_INVALID_ARG;
  ForgetPick(title);
  const QuorError failed = TakeDeferredError(title);
  if (failed < 0) return failed;
  for (;;) {
    L2Stream* oldest = nullptr;
    int64_t oldestTime = 0;
    ForEachStreamDrainOrder(title, [&](L2Stream* s) {
      const L2QueueNode* head = s->ready.head != nullptr ? s->ready.head : s->queued.head;
      if (head != nullptr && (oldest == nullptr || head->time < oldestTime)) {
        oldest = s;
        oldestTime = head->time;
      }
      return true;
    });
    if (oldest == nullptr) return QUOR_OK;
    if (oldest->ready.head == nullptr) MoveHeadToReady(title, oldest);
    const QuorError r = L2StreamWriteReady(title, oldest);
    if (r < 0) return r;
  }
}

QuorError L2TitleClearQueues(L2Title* title) {
  if (title == nullptr) return QUOR_ERR_INVALID_ARG;
  ForgetPick(title);
  bool anyQueued = false;
  for (int i = 0; i < title->streamCount; ++i) {
    const L2Stream* s = title->streams[i];
    anyQueued = anyQueued || s->queued.head != nullptr || s->ready.head != nullptr;
  }
  if (!anyQueued) return QUOR_OK;
  if (title->module.functions == nullptr || title->module.functions->WriteNextBlock == nullptr) {
    return QUOR_ERR_GENERAL;
  }
  ForEachStreamDrainOrder(title, [&](L2Stream* s) {
    for (L2NodeList* list : {&s->ready, &s->queued}) {
      while (list->head != nullptr) {
        L2QueueNode* node = list->head;
        DiscardBytes(s, static_cast<uint64_t>(node->size) + node->sideSize);
        ListPopHead(list);
        ReleaseNode(s, node);
      }
    }
    Touch(title, s);
    return true;
  });
  return QUOR_OK;
}

QuorError L2TitleSetInterleave(L2Title* title, int32_t value) {
  if (title == nullptr || value < 0) return QUOR_ERR_INVALID_ARG;
  ForgetPick(title);
  title->interleave = value;
  return QUOR_OK;
}

QuorError L2TitleSetStreamDelay(L2Title* title, int kind, int number, int64_t delay) {
  if (title == nullptr) return QUOR_ERR_INVALID_ARG;
  ForgetPick(title);
  L2Stream* s = L2TitleFindStream(title, kind, number);
  if (s == nullptr) return QUOR_ERR_GENERAL;
  s->startDelay = delay;
  s->delayDone = delay <= 0 ? 1 : 0;
  Touch(title, s);
  return QUOR_OK;
}

QuorError L2TitleSetStreamClass(L2Title* title, int kind, int number, uint32_t interleaveClass) {
  if (title == nullptr) return QUOR_ERR_INVALID_ARG;
  ForgetPick(title);
  L2Stream* s = L2TitleFindStream(title, kind, number);
  if (s == nullptr) return QUOR_ERR_GENERAL;
  s->interleaveClass = interleaveClass;
  RebuildIndex(title);
  return QUOR_OK;
}

QuorError L2TitleSetStreamSeparate(L2Title* title, int kind, int number, uint32_t separate) {
  if (title == nullptr) return QUOR_ERR_INVALID_ARG;
  ForgetPick(title);
  L2Stream* s = L2TitleFindStream(title, kind, number);
  if (s == nullptr) return QUOR_ERR_GENERAL;
  s->separate = separate != 0 ? 1 : 0;
  FindThroughStream(title);
  return QUOR_OK;
}

L2Stream* L2TitleFindStream(L2Title* title, int kind, int number) {
  if (title == nullptr || number < 0 || kind < 0 || kind >= L2_BLOCK_TYPE_COUNT) return nullptr;
  if (number >= title->byKindCount[kind]) return nullptr;
  return title->streams[title->byKind[kind][number]];
}

L2Stream* L2TitleLookupStream(L2Title* title, int i) {
  if (title == nullptr || i < 0 || i >= title->orderCount) return nullptr;
  return title->streams[title->order[i]];
}
