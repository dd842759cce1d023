// Events and the header success protocol.
#include <gtest/gtest.h>

#include "spl/base/spl_event.h"
#include "spl/base/spl_header.h"
#include "spl/base/spl_types.h"

namespace {

// A new event is all zero, with no data and not marked first. The second Set passes the event's
// own position, data and size back with only the last argument changed, which is how the first
// flag can be turned on without losing the rest.
TEST(BaseEvent, DefaultIsZeroAndSetWritesAllFields) {
  SPL::BaseEvent e;
  EXPECT_EQ(e.GetPosition(), 0u);
  EXPECT_EQ(e.GetData(), nullptr);
  EXPECT_EQ(e.GetSize(), 0u);
  EXPECT_FALSE(e.IsFirst());
  EXPECT_EQ(e.second, 0);

  const uint8_t bytes[4] = {1, 2, 3, 4};
  e.Set(1234, bytes, 4, 0);
  e.Set(e.GetPosition(), e.GetData(), e.GetSize(), 1);
  EXPECT_EQ(e.GetPosition(), 1234u);
  EXPECT_EQ(e.GetData(), bytes);
  EXPECT_EQ(e.GetSize(), 4u);
  EXPECT_TRUE(e.IsFirst());
}

TEST(BaseEvent, MarkerAndHeaderEventsAreToldApartByType) {
  SPL::NeedMoreDataEvent nmd;
  SPL::BaseEventParser<int> hdr;
  SPL::BaseEvent* a = &nmd;
  SPL::BaseEvent* b = &hdr;
  EXPECT_NE(dynamic_cast<SPL::NeedMoreDataEvent*>(a), nullptr);
  EXPECT_EQ(dynamic_cast<SPL::NeedMoreDataEvent*>(b), nullptr);
  // The cast must succeed here, as its result is used at once; a header event starts with a null
  // header pointer.
  EXPECT_EQ(dynamic_cast<SPL::BaseEventParser<int>*>(b)->header, nullptr);
  EXPECT_EQ(dynamic_cast<SPL::BaseEventParser<long>*>(b), nullptr);
}

// EventAs agrees with dynamic_cast for the exact type, another type, a class derived from the
// one asked for, and null.
TEST(BaseEvent, EventAsAgreesWithDynamicCast) {
  // A comparison of exact types would miss this class, while dynamic_cast accepts it as its base.
  // The null entry in the list must give null.
  struct DerivedHdr : SPL::BaseEventParser<int> {};
  SPL::NeedMoreDataEvent nmd;
  SPL::BaseEventParser<int> hdr;
  DerivedHdr derived;
  SPL::BaseEvent plain;
  SPL::BaseEvent* events[] = {&nmd, &hdr, &derived, &plain, nullptr};
  for (SPL::BaseEvent* e : events) {
    EXPECT_EQ(SPL::EventAs<SPL::NeedMoreDataEvent>(e), dynamic_cast<SPL::NeedMoreDataEvent*>(e));
    EXPECT_EQ(SPL::EventAs<SPL::BaseEventParser<int>>(e),
              dynamic_cast<SPL::BaseEventParser<int>*>(e));
    EXPECT_EQ(SPL::EventAs<SPL::BaseEventParser<long>>(e),
              dynamic_cast<SPL::BaseEventParser<long>*>(e));
  }
  EXPECT_EQ(SPL::EventAs<SPL::BaseEventParser<int>>(&derived), &derived);
  EXPECT_EQ(SPL::EventAs<SPL::NeedMoreDataEvent>(&hdr), nullptr);
}

// A record with one field, parsed per the protocol: sync 0x47, one value byte.
struct TinyHdr : SPL::BaseHeaderSimple {
  // Reset comes first so that no flag from an earlier call survives. The sync byte is checked
  // before the length: a lone 0x47 asks for more data, while a lone wrong byte is refused for
  // good. Empty input is refused too.
  virtual bool Parse(const uint8_t* d, uint32_t n) {
    Reset();
    if (n < 1 || d[0] != 0x47) return false;
    if (n < 2) {
      needMoreData = 1;
      return false;
    }
    value = d[1];
    valid = 1;
    return true;
  }
  // Written only by a successful Parse, so it keeps its last value through Reset and failed calls.
  int value = -1;
};

TEST(BaseHeaderSimple, ProtocolFlags) {
  TinyHdr h;
  EXPECT_FALSE(h.IsValid());
  EXPECT_FALSE(h.NeedsMoreData());

  const uint8_t good[] = {0x47, 9}, cut[] = {0x47}, bad[] = {0x11, 9};
  EXPECT_TRUE(h.Parse(good, 2));
  EXPECT_TRUE(h.IsValid());
  EXPECT_EQ(h.value, 9);

  h.Reset();  // clears the flags, keeps the fields
  EXPECT_FALSE(h.IsValid());
  EXPECT_EQ(h.value, 9);

  // The steps share one object on purpose: the cut input must set needMoreData, and the bad sync
  // after it must clear that flag again.
  EXPECT_FALSE(h.Parse(cut, 1));
  EXPECT_FALSE(h.IsValid());
  EXPECT_TRUE(h.NeedsMoreData());

  EXPECT_FALSE(h.Parse(bad, 2));
  EXPECT_FALSE(h.IsValid());
  EXPECT_FALSE(h.NeedsMoreData());
}

TEST(StreamKey, InitZeroesEveryField) {
  SPL::StreamKey k;
  // Every field gets a non-zero value first, otherwise the checks could pass without Init doing
  // anything.
  k.program = 5;
  k.streamId = 0xE0;
  k.subStreamId = 3;
  k.pid = 0x100;
  k.isTS = 1;
  k.Init();
  EXPECT_EQ(k.program, 0u);
  EXPECT_EQ(k.streamId, 0);
  EXPECT_EQ(k.subStreamId, 0);
  EXPECT_EQ(k.pid, 0u);
  EXPECT_EQ(k.isTS, 0);
}

}  // namespace
