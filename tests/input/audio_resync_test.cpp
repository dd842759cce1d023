// The audio sync scanners (ADTS, MPEG audio, AC-3, E-AC-3, DTS) after bytes that are no
// frame: every real frame after the garbage is found, also when a sync word (or a whole
// header) of the garbage sits right before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/input/input_test_util.h"
#include "tests/support/fixtures.h"

using namespace vektest;

namespace {

struct ResyncCase {
  const char* file;
  int32_t type;
};

class AudioResync : public testing::TestWithParam<ResyncCase> {};

// The garbage between the two halves of 40 frames.
enum class Garbage {
  kCounting,    // 2,048 bytes counting 00..FF: an FF (or 0B, 7F) right before the frame
  kLoneHeader,  // those, then the first 16 bytes of a real frame: a header (and the sync
                // words within it) whose frame leads nowhere
};

std::vector<uint8_t> MakeGarbage(Garbage g, const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> out;
  for (int i = 0; i < 2048; ++i) out.push_back(static_cast<uint8_t>(i));
  if (g == Garbage::kLoneHeader) out.insert(out.end(), frame.begin(), frame.begin() + 16);
  return out;
}

// The coded frames of the units (without the junk or tags read out with them).
std::vector<std::vector<uint8_t>> CodedFrames(const PumpResult& r) {
  std::vector<std::vector<uint8_t>> frames;
  size_t at = 0;
  for (const au_struct& au : r.rec.aus) {
    const size_t from = at + au.header_length;
    const size_t n = au.payload_size ? au.payload_size : au.size - au.header_length;
    frames.emplace_back(r.copied.begin() + from, r.copied.begin() + from + n);
    at += au.size;
  }
  return frames;
}

// The index of the first frame that differs (the count when all of the shorter list match).
size_t FirstDifference(const std::vector<std::vector<uint8_t>>& a,
                       const std::vector<std::vector<uint8_t>>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

TEST_P(AudioResync, EveryFrameAfterGarbageIsFound) {
  const ResyncCase& c = GetParam();
  const std::string path = FixturePath(c.file);
  if (!FileExists(path)) GTEST_SKIP() << "no fixture " << c.file;
  const std::vector<uint8_t> bytes = ReadFile(path);
  PumpOptions opt;
  opt.hint = kDetectAudio;
  opt.declared_type = c.type;
  // The frames of the clean file, as the scanner cuts them.
  auto clean = Pump(bytes, opt);
  std::vector<std::vector<uint8_t>> frames = CodedFrames(*clean);
  ASSERT_GE(frames.size(), 40u);
  frames.resize(40);
  for (Garbage g : {Garbage::kCounting, Garbage::kLoneHeader}) {
    SCOPED_TRACE(static_cast<int>(g));
    std::vector<uint8_t> input;
    for (size_t i = 0; i < 20; ++i) input.insert(input.end(), frames[i].begin(), frames[i].end());
    const std::vector<uint8_t> junk = MakeGarbage(g, frames[0]);
    input.insert(input.end(), junk.begin(), junk.end());
    for (size_t i = 20; i < 40; ++i) input.insert(input.end(), frames[i].begin(), frames[i].end());
    for (size_t piece : {size_t(4096), size_t(1000)}) {
      SCOPED_TRACE(piece);
      opt.pieces = {piece};
      const std::vector<std::vector<uint8_t>> got = CodedFrames(*Pump(input, opt));
      EXPECT_EQ(got.size(), 40u);
      const size_t d = FirstDifference(got, frames);
      EXPECT_EQ(d, std::min<size_t>(got.size(), 40))
          << "frame " << d << ": " << (d < got.size() ? got[d].size() : 0) << " bytes, not "
          << (d < frames.size() ? frames[d].size() : 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scanners, AudioResync,
    testing::Values(ResyncCase{"aac-lc-stereo-48k.aac", 0}, ResyncCase{"mp3-cbr-stereo-44k-128k.mp3", 0},
                    ResyncCase{"mp2-stereo-48k-192k.mp2", 0}, ResyncCase{"ac3-stereo-48k-192k.ac3", 0},
                    ResyncCase{"eac3-stereo-48k-192k.eac3", 0}, ResyncCase{"dts-stereo-48k-768k.dts", 0}),
    [](const testing::TestParamInfo<ResyncCase>& info) {
      std::string n = info.param.file;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

}  // namespace
