// Audio set-ups whose header check refuses what their processor parsed, after the detector
// accepted the bytes and the processor and consumer were created: nothing of the attempt is
// kept, so the probing that follows starts from scratch and a good stream still sets up.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/input/input_test_util.h"
#include "tests/support/fixtures.h"

using namespace vektest;

namespace {

struct SetUpCase {
  const char* fixture;
  uint32_t (CParserManager::*setUp)(const uint8_t*, int32_t);
  int32_t stream_type;
};

const SetUpCase kSetUps[] = {
    {"ac3-stereo-48k-192k.ac3", &CParserManager::CreateAC3, 150},
    {"eac3-stereo-48k-192k.eac3", &CParserManager::CreateAC3, 151},
    {"aac-lc-stereo-48k.aac", &CParserManager::CreateAAC, 143},
    {"mp2-stereo-48k-192k.mp2", &CParserManager::CreateMPEGAudio, 131},
    {"mp3-cbr-stereo-44k-128k.mp3", &CParserManager::CreateMPEGAudio, 131},
    {"dts-5.1-48k-1509k.dts", &CParserManager::CreateDTS, 172},
};

void ExpectNothingKept(const CParserManager& m, const Recorder& rec) {
  EXPECT_EQ(m.GetProcessor(), nullptr);
  EXPECT_EQ(m.GetConsumer(), nullptr);
  EXPECT_EQ(m.GetDescription().stream_type, 0);
  EXPECT_EQ(m.GetDescription().header, nullptr);
  EXPECT_TRUE(rec.inits.empty());
  EXPECT_TRUE(rec.aus.empty());
}

// Pushes `bytes` into the manager and identifies them with the audio hint, then ends the
// stream: one description of `type` and one access unit per frame, the units covering the
// bytes from the first frame on.
void ExpectSetsUpLater(CParserManager& m, Recorder& rec, const std::vector<uint8_t>& bytes,
                       int32_t type) {
  const size_t n = std::min<size_t>(bytes.size(), 200000);
  vek_block_info b = Block(static_cast<int32_t>(n));
  ASSERT_EQ(m.PushInputData(&b, bytes.data()), b.size);
  EXPECT_EQ(m.Initialize(kDetectAudio), 0u);
  ASSERT_EQ(rec.inits.size(), 1u);
  EXPECT_EQ(rec.inits[0].stream_type, type);
  EXPECT_EQ(m.EndOfStream(), 0u);
  ASSERT_FALSE(rec.aus.empty());
  const au_struct& last = rec.aus.back();
  EXPECT_EQ(last.position + last.size, n);
  uint64_t covered = 0;
  for (const au_struct& au : rec.aus) covered += au.size;
  EXPECT_EQ(covered, n - rec.aus[0].position);
}

// The set-up is handed a block of a good stream, which its detector accepts, while the ring
// it parses holds none of it yet: the consumer gets no frame, the header check refuses, and
// the set-up fails. The stream's bytes arriving afterwards are identified and published once.
TEST(SetUpFailure, RefusedHeaderCheckKeepsNoPairAndTheStreamSetsUpLater) {
  for (const SetUpCase& c : kSetUps) {
    SCOPED_TRACE(c.fixture);
    VEK_REQUIRE_FIXTURE(path, c.fixture);
    const std::vector<uint8_t> bytes = ReadFile(path);
    const int32_t probe = static_cast<int32_t>(std::min<size_t>(bytes.size(), 65536));
    Recorder rec;
    CParserManager m(kRingSizeAudio, kRingReserve, &rec, Settings(), kAUQueueCapacity);
    EXPECT_EQ((m.*c.setUp)(bytes.data(), probe), 1u);
    ExpectNothingKept(m, rec);
    // A second refusal of the same kind leaves nothing either (no pair is reused).
    EXPECT_EQ((m.*c.setUp)(bytes.data(), probe), 1u);
    ExpectNothingKept(m, rec);
    ExpectSetsUpLater(m, rec, bytes, c.stream_type);
    if (HasFailure()) return;
  }
}

}  // namespace
