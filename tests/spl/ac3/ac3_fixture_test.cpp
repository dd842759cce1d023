// AC-3 and E-AC-3 fixtures through the scan cycle and the detector, checked against ffprobe.
#include <gtest/gtest.h>

#include "spl/ac3/ac3_detector.h"
#include "spl/ac3/ac3_parser.h"
#include "spl/ac3/ac3_stream.h"
#include "tests/spl/ac3/audio_test_util.h"

using namespace vektest;
using SPL_AC3::AC3Hdr;

namespace {

using Driver = ScanDriver<SPL_AC3::AC3Parser, SPL_AC3::AC3ParserConsumer, SPL_AC3::AC3Stream>;

const char* const kOwn[] = {
    "ac3-stereo-48k-192k.ac3",   "ac3-5.1-48k-448k.ac3",   "ac3-mono-44k-96k.ac3",
    "eac3-stereo-48k-192k.eac3", "eac3-5.1-48k-640k.eac3",
};

std::vector<uint8_t> Swap16(std::vector<uint8_t> v) {
  // The bound i + 1 keeps the swap inside the buffer, and the last byte of an odd-sized input
  // stays where it is.
  for (size_t i = 0; i + 1 < v.size(); i += 2) std::swap(v[i], v[i + 1]);
  return v;
}

std::vector<FrameFacts> Scan(const std::vector<uint8_t>& bytes, const std::vector<size_t>& pieces,
                             uint8_t expectedOrder) {
  Driver d;
  HeaderLog<AC3Hdr> log;
  d.stream().Subscribe(&log);
  PushInPieces(d, bytes, pieces);
  std::vector<FrameFacts> out;
  // Each unit needs one published header. A failed EXPECT does not stop the function, so the loop
  // below checks both sizes before it indexes either list.
  EXPECT_EQ(log.headers.size(), d.units().size());
  for (size_t i = 0; i < log.headers.size() && i < d.units().size(); ++i) {
    const AC3Hdr& h = log.headers[i];
    EXPECT_EQ(h.standardOrder, expectedOrder);
    EXPECT_EQ(d.units()[i].length, h.frameSize);
    out.push_back({log.positions[i], h.frameSize, h.duration, h.sampleRate, h.channels});
  }
  // log is declared after the driver and so destroyed before it. Unsubscribing first keeps the
  // stream from holding a pointer to a dead listener.
  d.stream().Unsubscribe(&log);
  return out;
}

class AC3Fixture : public testing::TestWithParam<const char*> {};

TEST_P(AC3Fixture, ScanMatchesFfprobeInAnyPieces) {
  VEK_REQUIRE_FIXTURE(path, GetParam());
  auto bytes = LoadFile(path);
  const ProbedAudio& probe = ProbeCached(path);
  // The frames found must not depend on where the input is cut, so one probe result serves for
  // each pattern.
  for (const auto& pieces : PiecePatterns()) {
    SCOPED_TRACE(PatternName(pieces));
    ExpectMatchesProbe(Scan(bytes, pieces, 1), probe);
  }
}

// The same stream with every 16-bit word byte-swapped gives the same frames.
TEST_P(AC3Fixture, ByteSwappedScanMatchesFfprobe) {
  VEK_REQUIRE_FIXTURE(path, GetParam());
  auto bytes = Swap16(LoadFile(path));
  // The probe reads the unswapped file. Swapping within 16-bit words changes neither sizes nor
  // offsets, so its positions still apply, and the 0 passed to Scan is the order expected in each
  // header.
  const ProbedAudio& probe = ProbeCached(path);
  for (const auto& pieces : PiecePatterns()) {
    SCOPED_TRACE(PatternName(pieces));
    ExpectMatchesProbe(Scan(bytes, pieces, 0), probe);
  }
}

TEST_P(AC3Fixture, DetectorAcceptsWithAndWithoutMoreInput) {
  VEK_REQUIRE_FIXTURE(path, GetParam());
  for (int swapped = 0; swapped < 2; ++swapped) {
    auto bytes = LoadFile(path);
    if (swapped) bytes = Swap16(bytes);
    // The detector is tried on a first piece and on the whole file. The minimum keeps the end
    // iterator valid for files under 65536 bytes, where both buffers are equal.
    std::vector<uint8_t> head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 65536));
    for (const auto* buf : {&head, &bytes}) {
      for (bool more : {true, false}) {
        // A new descriptor for each combination keeps an earlier success from hiding a failure.
        SPL_AC3::AC3StreamDescriptor det;
        det.Reset();
        EXPECT_TRUE(det.Detect(buf->data(), static_cast<uint32_t>(buf->size()), more))
            << "swapped " << swapped << " bytes " << buf->size() << " moreInput " << more;
        EXPECT_TRUE(det.IsDetected());
        EXPECT_EQ(det.header.standardOrder, swapped ? 0 : 1);
        EXPECT_EQ(det.header.sampleRate, static_cast<uint32_t>(ProbeCached(path).sample_rate));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AC3Fixture, testing::ValuesIn(kOwn),
                         [](const testing::TestParamInfo<const char*>& i) {
                           // The fixture names contain dashes and dots, which gtest does not allow
                           // in test names.
                           return FixtureTestName(i.param);
                         });

TEST(AC3Detector, RejectsOtherCodecsAndRandomBytes) {
  ExpectRejectsForeignAndRandom(
      {"ac3", "eac3"}, [](const std::vector<uint8_t>& bytes, bool more, const std::string& label) {
        SPL_AC3::AC3StreamDescriptor det;
        EXPECT_FALSE(det.Detect(bytes.data(), static_cast<uint32_t>(bytes.size()), more)) << label;
        // A failed search must also leave the descriptor undetected, for callers that ask it later
        // instead of using the return value.
        EXPECT_FALSE(det.IsDetected());
      });
}

}  // namespace
