// Relations, codec stream dispatch and the detector base.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/spl/base/fake_codec.h"

namespace {

// Checks how relation objects link and unlink, which events a codec stream refuses, and how the
// detector base keeps its private data. Node writes to the log behind this pointer before it calls
// the base method, so nested calls appear after the call that caused them. The pointer is used
// unchecked, so it must be set before a Node is released or has a relation removed.
std::vector<std::string>* g_log = nullptr;

struct Node : SPL::BaseRelation {
  explicit Node(std::string n) : name(std::move(n)) {}
  void Release() override {
    g_log->push_back("release " + name);
    BaseRelation::Release();
  }
  void RemoveRelation(SPL::BaseRelation* obj) override {
    g_log->push_back("remove at " + name);
    BaseRelation::RemoveRelation(obj);
  }
  std::string name;
};

TEST(BaseRelation, AddTwiceLinksOnceAndReleaseGoesNewestFirst) {
  std::vector<std::string> log;
  g_log = &log;
  // The nodes live on the stack, so Release may unlink them but must not delete them.
  Node x("X"), a("A"), b("B"), owner("O");
  x.AddRelation(&a);
  x.AddRelation(&a);
  x.AddRelation(&b);
  owner.AddRelation(&x);
  ASSERT_EQ(x.relations.size(), 2u);
  ASSERT_EQ(a.subscribers.size(), 1u);
  EXPECT_EQ(x.subscribers.size(), 1u);
  // Links run both ways: x lists B and A as relations, and owner is a subscriber of x. Each
  // released relation calls back to x to be removed, so the list of x shrinks while x is still
  // releasing; last, x has itself removed from owner.
  x.Release();
  EXPECT_EQ(log, (std::vector<std::string>{"release X", "release B", "remove at X", "release A",
                                           "remove at X", "remove at O"}));
  EXPECT_TRUE(x.relations.empty());
  EXPECT_TRUE(owner.relations.empty());
  EXPECT_EQ(x.subscribers.size(), 1u);  // the subscriber list itself stays
  g_log = nullptr;
}

TEST(BaseStream, DefaultKeyIsZeroAndOwnedObjectIsDeleted) {
  // Static because a local struct cannot use an automatic variable of the function around it.
  static int destroyed = 0;
  struct Owned : SPL::BaseRelation {
    ~Owned() override { ++destroyed; }
  };
  {
    fakecodec::Stream s;
    EXPECT_EQ(s.key.program, 0u);
    EXPECT_EQ(s.owned, nullptr);
  }
  {
    SPL::StreamKey k;
    k.Init();
    k.pid = 33;
    // The stream takes ownership of the new object and deletes it at the end of this block; a
    // count of 1 also rules out a second delete.
    SPL::BaseStream s(k, new Owned);
    EXPECT_EQ(s.key.pid, 33u);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(CodecStream, NullOrForeignEventsAreRefusedWithoutNotifying) {
  struct L : SPL::BaseNotify {
    void OnNotify(SPL::StreamStateHelper*) override { ++calls; }
    int calls = 0;
  } l;
  fakecodec::Stream s;
  s.Subscribe(&l);
  PayloadResult r;
  EXPECT_FALSE(s.OnEvent(nullptr, &r));
  // Another instantiation of the same template is an unrelated type, so the dynamic_cast in
  // Stream::OnEvent gives null and OnHdr, which publishes, is not reached.
  SPL::BaseEventParser<int> foreign;
  EXPECT_FALSE(s.OnEvent(&foreign, &r));
  SPL::NeedMoreDataEvent nmd;
  EXPECT_FALSE(s.OnEvent(&nmd, &r));
  EXPECT_EQ(l.calls, 0);
  EXPECT_EQ(r.consumed, 0u);
  EXPECT_TRUE(s.OnSkippedData(0, nullptr, 0));
  // The qualified call bypasses the override in Stream and tests the default of the base class.
  EXPECT_TRUE(s.SPL::BaseEventConsumer::OnSkippedData(0, nullptr, 5));
}

TEST(BaseStreamDetector, PrivateDataResetAndCopy) {
  SPL::BaseStreamDetector d;
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  // With size 0 no copy is kept, even though the pointer is not null.
  d.SetPrivateData(bytes, 0);
  EXPECT_EQ(d.privateData, nullptr);
  EXPECT_EQ(d.privateSize, 0u);

  d.SetPrivateData(bytes, 5);
  ASSERT_EQ(d.privateSize, 5u);
  EXPECT_EQ(std::memcmp(d.privateData, bytes, 5), 0);
  d.SetPrivateData(bytes + 3, 2);  // replaces the first copy
  ASSERT_EQ(d.privateSize, 2u);
  EXPECT_EQ(d.privateData[0], 4);
  // The source lies inside the buffer being replaced, so the new copy has to be made before the
  // old one is freed. The buffer holds 4, 5, and one byte from offset 1 gives 5.
  d.SetPrivateData(d.privateData + 1, 1);  // from its own copy
  ASSERT_EQ(d.privateSize, 1u);
  EXPECT_EQ(d.privateData[0], 5);
  d.SetPrivateData(nullptr, 3);  // bytes left unset
  EXPECT_EQ(d.privateSize, 3u);

  d.detected = 1;
  EXPECT_TRUE(d.IsDetected());
  d.Reset();
  EXPECT_FALSE(d.IsDetected());
  EXPECT_EQ(d.privateData, nullptr);
  EXPECT_EQ(d.privateSize, 0u);

  // Copying from a detected source takes its data and flag; from an undetected one it only
  // drops the target's own copy.
  SPL::BaseStreamDetector src;
  src.SetPrivateData(bytes, 5);
  src.detected = 1;
  SPL::BaseStreamDetector dst;
  dst = src;
  EXPECT_TRUE(dst.IsDetected());
  ASSERT_EQ(dst.privateSize, 5u);
  // Each detector must have its own buffer, as replacing or resetting one would otherwise affect
  // the other.
  EXPECT_NE(dst.privateData, src.privateData);
  EXPECT_EQ(std::memcmp(dst.privateData, bytes, 5), 0);

  SPL::BaseStreamDetector undetected;
  undetected.SetPrivateData(bytes, 2);
  dst = undetected;
  EXPECT_TRUE(dst.IsDetected());  // flag left as it was
  EXPECT_EQ(dst.privateSize, 0u);
  // The copy constructor is checked separately from assignment, as it starts with no earlier data
  // or flag; from a detected source it takes both.
  SPL::BaseStreamDetector copy(src);
  EXPECT_TRUE(copy.IsDetected());
  EXPECT_EQ(copy.privateSize, 5u);
}

}  // namespace
