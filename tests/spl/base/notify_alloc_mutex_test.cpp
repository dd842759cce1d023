// Listener list, allocation hooks and the mutex record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "spl/base/spl_alloc.h"
#include "spl/base/spl_mutex.h"
#include "spl/base/spl_notify.h"
#include "spl/base/spl_stream.h"
#include "tests/spl/base/fake_codec.h"

namespace {

// Tests three separate pieces of the base library: the listener list of StreamStateHelper, the
// allocation hooks and the mutex functions. Recorder appends its name to a log shared with the
// other recorders, so the log shows the order of the calls as well as their number. The hook tests
// count in globals and replace process-wide pointers, so a test that swaps a hook has to put
// std::malloc and std::free back before it ends.
struct Recorder : SPL::BaseNotify {
  Recorder(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
  void OnNotify(SPL::StreamStateHelper* source) override {
    seen_event = source->GetEvent();
    // The downcast holds only because each Recorder here is subscribed to a StreamState<int>; with
    // a source of another state type it would be undefined.
    auto* s = static_cast<SPL::StreamState<int>*>(source);
    seen_state = s->state;
    log->push_back(name);
  }
  std::vector<std::string>* log;
  std::string name;
  SPL::BaseEvent* seen_event = nullptr;
  int seen_state = -1;
};

TEST(StreamStateHelper, SubscribeNotifyUnsubscribe) {
  std::vector<std::string> log;
  Recorder a(&log, "A"), b(&log, "B"), c(&log, "C");
  SPL::StreamState<int> s;
  EXPECT_EQ(s.GetEvent(), nullptr);
  s.Notify();  // no listeners: nothing happens
  EXPECT_TRUE(log.empty());

  s.Subscribe(&a);
  s.Subscribe(&b);
  s.Subscribe(&a);    // already there: one node only
  s.Unsubscribe(&c);  // never subscribed: no change
  SPL::BaseEvent ev;
  s.Publish(&ev, 7);
  EXPECT_EQ(log, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(a.seen_event, &ev);
  EXPECT_EQ(b.seen_state, 7);
  EXPECT_EQ(s.GetEvent(), &ev);  // kept after Notify

  // A listener that subscribes again goes to the end: A leaves, C and A join, and the order
  // becomes B, C, A.
  s.Unsubscribe(&a);
  s.Subscribe(&c);
  s.Subscribe(&a);
  log.clear();
  s.Notify();
  EXPECT_EQ(log, (std::vector<std::string>{"B", "C", "A"}));
  s.Unsubscribe(&a);
  s.Unsubscribe(&b);
  s.Unsubscribe(&c);
  log.clear();
  s.Notify();
  EXPECT_TRUE(log.empty());
}

int g_mallocs = 0;
int g_frees = 0;
void* CountingMalloc(size_t n) {
  ++g_mallocs;
  return std::malloc(n);
}
void CountingFree(void* p) {
  ++g_frees;
  std::free(p);
}

// The destructor restores the hooks even when a failed ASSERT leaves the test early.
struct HookGuard {
  HookGuard() {
    MallocHook = &CountingMalloc;
    FreeHook = &CountingFree;
    g_mallocs = g_frees = 0;
  }
  ~HookGuard() {
    MallocHook = &std::malloc;
    FreeHook = &std::free;
  }
};

TEST(AllocationHooks, StartAsMallocAndFree) {
  EXPECT_EQ(MallocHook, &std::malloc);
  EXPECT_EQ(FreeHook, &std::free);
}

TEST(AllocationHooks, LibraryObjectsUseTheHooksAndOthersDoNot) {
  HookGuard g;
  auto* ev = new SPL::BaseEvent;
  EXPECT_EQ(g_mallocs, 1);
  delete ev;
  EXPECT_EQ(g_frees, 1);

  // The global operator new/delete stay the host's own.
  auto* i = new int(3);
  delete i;
  // Two allocations, the vector object and its 100 elements, and neither may move the counters.
  auto v = std::make_unique<std::vector<int>>(100);
  v.reset();
  EXPECT_EQ(g_mallocs, 1);
  EXPECT_EQ(g_frees, 1);

  // Listener nodes come from the hooks as well.
  {
    SPL::StreamStateHelper s;
    struct L : SPL::BaseNotify {
      void OnNotify(SPL::StreamStateHelper*) override {}
    } l;
    // l is declared after s and so is destroyed first; the node is then freed by the destructor of
    // s, without an Unsubscribe call.
    s.Subscribe(&l);
    EXPECT_EQ(g_mallocs, 2);
  }
  EXPECT_EQ(g_frees, 2);
}

// A codec stream reaches the hooks through several bases; one allocation, one release.
TEST(AllocationHooks, CodecObjectsWithSeveralBases) {
  HookGuard g;
  SPL::BaseStream* s = new fakecodec::Stream;
  EXPECT_EQ(g_mallocs, 1);
  delete s;
  EXPECT_EQ(g_frees, 1);
  delete new fakecodec::Consumer;
  delete new fakecodec::FastParser;
  EXPECT_EQ(g_mallocs, 3);
  EXPECT_EQ(g_frees, 3);
}

TEST(AllocationHooks, ReleaseOfNullDoesNotCallFreeHook) {
  HookGuard g;
  SPL::HookFree(nullptr);
  // Called directly, because a delete expression on a null pointer need not reach operator delete
  // at all.
  SPL::HookAllocated::operator delete(nullptr);
  EXPECT_EQ(g_frees, 0);
}

void* FailingMalloc(size_t) {
  return nullptr;
}

TEST(AllocationHooks, ExhaustedHeapThrowsInsteadOfConstructingAtNull) {
  MallocHook = &FailingMalloc;
  // EXPECT_THROW carries on after a failure, so the hook is restored below; an ASSERT could return
  // first and leave FailingMalloc in place for later tests.
  EXPECT_THROW({ delete new SPL::BaseEvent; }, std::bad_alloc);
  MallocHook = &std::malloc;
}

TEST(Mutex, InitLockUnlockDestroyAndInitAgain) {
  Mutex m;
  ASSERT_EQ(MutexInit(&m), 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(MutexLock(&m), 0);
    EXPECT_EQ(MutexUnlock(&m), 0);
  }
  EXPECT_EQ(MutexDestroy(&m), 0);
  ASSERT_EQ(MutexInit(&m), 0u);
  EXPECT_EQ(MutexLock(&m), 0);
  EXPECT_EQ(MutexUnlock(&m), 0);
  EXPECT_EQ(MutexDestroy(&m), 0);
  pthread_mutexattr_destroy(&m.attr);
}

TEST(Mutex, GuardHoldsTheLockForItsScope) {
  Mutex m;
  ASSERT_EQ(MutexInit(&m), 0u);
  {
    MutexGuard guard(&m);
    // Tried from the thread that already holds the lock, so this also needs the mutex to be
    // non-recursive: a recursive one would let its owner in and return 0.
    EXPECT_NE(pthread_mutex_trylock(&m.mutex), 0);
  }
  // A successful trylock takes the lock, hence the unlock before the mutex is destroyed.
  ASSERT_EQ(pthread_mutex_trylock(&m.mutex), 0);
  EXPECT_EQ(MutexUnlock(&m), 0);
  EXPECT_EQ(MutexDestroy(&m), 0);
  pthread_mutexattr_destroy(&m.attr);
}

}  // namespace
