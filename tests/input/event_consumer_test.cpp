// The event consumer base: cutting access units, times from the timestamp queue, filled
// presentation times, and the description and bit-rate publications.
#include "input/event_consumer.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/input/input_test_util.h"

namespace {

// Drives the audio event consumer by hand, without a parser or ring buffer. The fixture owns a
// timestamp queue, a consumer reading from it and a recorder subscribed to that consumer. A test
// queues times by byte position, marks a unit as open and cuts it with EmitAU, which takes the end
// position; the start is where the previous unit ended. The tests then compare the recorded units,
// and in places the entries left in the queue.
class TestConsumer : public CEventConsumerAudio {
 public:
  using CEventConsumerAudio::CEventConsumerAudio;
  void OnNotify(SPL::StreamStateHelper*) override {}
  // A nonzero return refuses the unit: EmitAU then returns 1 and publishes nothing.
  uint8_t FillAUInfo(au_struct* au) override {
    if (refuse) return 1;
    au->picture_type = 4;
    return 0;
  }
  void Open() { pending = 1; }
  void SetFrameDuration(double d) { frameDuration = d; }
  bool refuse = false;
};

struct ConsumerTest : testing::Test {
  void SetUp() override {
    queue = QueueCreate<TimestampEntry>(1000);
    consumer = std::make_unique<TestConsumer>(queue);
    consumer->Subscribe(&rec);
  }
  // The consumer goes first because it was built on the queue pointer. Resetting it here also ends
  // it before the recorder, which as the last member would otherwise be destroyed ahead of it.
  void TearDown() override {
    consumer.reset();
    QueueDestroy(queue);
  }
  // A negative dts means that the entry carries no decode time.
  void Entry(uint64_t pos, int64_t start, int64_t stop, int64_t dts = -1) {
    TimestampEntry e;
    e.position = pos;
    e.start = start;
    e.stop = stop;
    e.hasDts = dts >= 0;
    e.dts = dts >= 0 ? dts : 0;
    ASSERT_TRUE(QueueAppend(queue, e));
  }
  TimestampQueue* queue = nullptr;
  std::unique_ptr<TestConsumer> consumer;
  vektest::Recorder rec;
};

TEST_F(ConsumerTest, FlushToCutsWhatIsOpenOrNothing) {
  // The open unit starts at 0, so flushing to 0 would cut an empty unit; the call returns 1
  // instead.
  EXPECT_EQ(consumer->FlushTo(0), 1);
  EXPECT_TRUE(rec.aus.empty());
  EXPECT_EQ(consumer->FlushTo(700), 0);
  ASSERT_EQ(rec.aus.size(), 1u);
  EXPECT_EQ(rec.aus[0].position, 0u);
  EXPECT_EQ(rec.aus[0].size, 700u);
  EXPECT_EQ(rec.aus[0].payload_size, 700u);
  EXPECT_EQ(rec.aus[0].pts, -1);  // no times, no frame duration
  EXPECT_EQ(rec.aus[0].dts, -1);
  EXPECT_EQ(consumer->GetAUStart(), 700u);
}

TEST_F(ConsumerTest, EveryEntryAtOrBeforeTheUnitIsTakenAndTheLastWins) {
  Entry(0, 100, 200);
  Entry(1000, 300, 300, 290);
  Entry(5000, 900, 1000);
  consumer->Open();
  consumer->EmitAU(1000);  // the unit 0..1000 takes only the entry at 0
  consumer->Open();
  consumer->EmitAU(5000);  // the unit 1000..5000: the entry at 1000
  ASSERT_EQ(rec.aus.size(), 2u);
  EXPECT_EQ(rec.aus[0].pts, 100);
  // Durations are stop minus start: 200 - 100 here, and 300 - 300 = 0 for the second unit.
  EXPECT_EQ(rec.aus[0].duration, 100);
  EXPECT_EQ(rec.aus[1].pts, 300);
  EXPECT_EQ(rec.aus[1].duration, 0);
  EXPECT_EQ(rec.aus[1].source_dts, 290);
  // The entry at 5000 stays queued for the unit that will start there.
  EXPECT_EQ(QueueCount(queue), 1u);
}

TEST_F(ConsumerTest, EarlierDurationSurvivesAnEntryWithoutOne) {
  // This entry supplies a duration of 150 - 100 = 50 and a decode time of 90. The entry at 15
  // replaces only the start time, since its stop equals its start and it has no decode time.
  Entry(12, 100, 150, 90);
  Entry(15, 200, 200);
  consumer->Open();
  consumer->EmitAU(20);  // starts at 0: no entry yet
  consumer->Open();
  consumer->EmitAU(30);  // starts at 20: both entries, the second wins
  ASSERT_EQ(rec.aus.size(), 2u);
  EXPECT_EQ(rec.aus[0].pts, -1);
  EXPECT_EQ(rec.aus[1].pts, 200);
  EXPECT_EQ(rec.aus[1].duration, 50);
  EXPECT_EQ(rec.aus[1].source_dts, 90);
  EXPECT_EQ(QueueCount(queue), 0u);
}

TEST_F(ConsumerTest, MissingTimesFollowTheFrameDurationAndRestartFromAGivenTime) {
  // With a frame duration set, units without an entry get counted times starting from 0, not the
  // -1 seen without one.
  consumer->SetFrameDuration(1080000);
  uint64_t pos = 0;
  auto unit = [&] {
    consumer->Open();
    consumer->EmitAU(pos += 100);
  };
  unit();
  unit();
  unit();
  // Position 300 is where the fourth unit starts, so that unit takes 5000000 and the fifth
  // continues from it: 5000000 + 1080000 = 6080000.
  Entry(300, 5000000, 0);
  unit();
  unit();
  ASSERT_EQ(rec.aus.size(), 5u);
  const int64_t want[] = {0, 1080000, 2160000, 5000000, 6080000};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rec.aus[i].pts, want[i]) << i;
}

TEST_F(ConsumerTest, RefusedUnitJoinsTheNextOne) {
  consumer->refuse = true;
  consumer->Open();
  EXPECT_EQ(consumer->EmitAU(100), 1);
  EXPECT_TRUE(rec.aus.empty());
  consumer->refuse = false;
  // There is no second Open: the refused unit stays open with its start at 0, so this cut covers
  // 0..250.
  EXPECT_EQ(consumer->EmitAU(250), 0);
  ASSERT_EQ(rec.aus.size(), 1u);
  EXPECT_EQ(rec.aus[0].position, 0u);
  EXPECT_EQ(rec.aus[0].size, 250u);
}

TEST_F(ConsumerTest, DescriptionAndBitRateArePublishedEachTime) {
  init_struct d;
  d.sample_rate = 48000;
  consumer->NotifyInit(&d);
  // The same description is sent twice on purpose: repeats are published again, not filtered out,
  // and the same holds for the bit rate below.
  consumer->NotifyInit(&d);
  EXPECT_EQ(rec.inits.size(), 2u);
  EXPECT_TRUE(consumer->IsInitialised());
  consumer->NotifyBitrateChange(128000);
  consumer->NotifyBitrateChange(128000);
  // The recorder counts events that are neither units nor descriptions here, so these are the two
  // bit-rate notices.
  EXPECT_EQ(rec.others, 2);
  EXPECT_EQ(consumer->GetState(), GenericParserState_BitrateChange);
}

TEST(ConsumerWithoutQueue, LookupFindsNoTimes) {
  TestConsumer c(nullptr);
  // The starting value 5 shows that a failed lookup overwrites all three outputs with its "no
  // time" values.
  int64_t pts = 5, dur = 5, dts = 5;
  EXPECT_EQ(c.LookupTimestamps(0, &pts, &dur, &dts), 1);
  EXPECT_EQ(pts, -1);
  EXPECT_EQ(dur, 0);
  EXPECT_EQ(dts, -1);
}

}  // namespace
