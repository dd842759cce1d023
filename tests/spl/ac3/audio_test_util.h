// Shared helpers of the AC-3, MPEG audio and DTS tests: a bit writer for hand-made headers,
// a listener that keeps a copy of every published header, the comparison of a scanned
// fixture with ffprobe's packets, the list of elementary audio fixtures with the check that
// a detector refuses the other codecs' fixtures and random bytes, and a test-name helper.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "spl/base/spl_event.h"
#include "spl/base/spl_notify.h"
#include "tests/spl/base/scan_driver.h"
#include "tests/support/fixtures.h"

namespace vektest {

// MSB-first bit writer into a growing byte vector.
class Bits {
 public:
  Bits& Put(uint64_t value, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) {
      if (bit_ == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80u >> bit_);
      bit_ = (bit_ + 1) & 7;
    }
    return *this;
  }
  Bits& Bytes(std::initializer_list<uint8_t> b) {
    for (uint8_t v : b) Put(v, 8);
    return *this;
  }
  // Zero bits up to the next byte boundary.
  Bits& Align() {
    bit_ = 0;
    return *this;
  }
  // Zero bytes up to a total of n bytes.
  Bits& PadTo(size_t n) {
    Align();
    if (bytes_.size() < n) bytes_.resize(n, 0);
    return *this;
  }
  size_t BitCount() const { return bytes_.size() * 8 - (bit_ ? 8 - bit_ : 0); }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t bit_ = 0;
};

// Keeps a copy of every header that a stream publishes.
template <class Hdr>
class HeaderLog : public SPL::BaseNotify {
 public:
  void OnNotify(SPL::StreamStateHelper* source) override {
    auto* e = dynamic_cast<SPL::BaseEventParser<Hdr>*>(source->GetEvent());
    if (!e || !e->header) return;
    headers.push_back(*e->header);
    positions.push_back(e->GetPosition());
  }
  std::vector<Hdr> headers;
  std::vector<uint64_t> positions;
};

// What a codec's header says about one frame.
struct FrameFacts {
  uint64_t position = 0;
  uint32_t size = 0;
  int64_t duration = 0;  // 100 ns
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
};

inline std::vector<uint8_t> LoadFile(const std::string& path) {
  return ReadFile(path);
}

// ffprobe's view of a fixture, probed once per file.
inline const ProbedAudio& ProbeCached(const std::string& path) {
  static std::map<std::string, ProbedAudio> cache;
  auto it = cache.find(path);
  if (it == cache.end()) it = cache.emplace(path, ProbeAudio(path)).first;
  return it->second;
}

// Every ffprobe packet must be a scanned frame at the same position with the same size, a
// duration within one 90 kHz tick (ffprobe rounds durations to its time base), and the
// stream's sample rate and channel count. At most `extra_allowed` scanned frames may be
// frames that ffprobe does not list (the information frame of a VBR MP3).
inline void ExpectMatchesProbe(const std::vector<FrameFacts>& frames, const ProbedAudio& probe,
                               size_t extra_allowed = 0) {
  ASSERT_FALSE(probe.packets.empty());
  size_t j = 0, extra = 0;
  for (size_t i = 0; i < probe.packets.size(); ++i) {
    const ProbedPacket& p = probe.packets[i];
    while (j < frames.size() && frames[j].position < static_cast<uint64_t>(p.pos)) {
      ++extra;
      ++j;
    }
    ASSERT_LT(j, frames.size()) << "packet " << i << " at " << p.pos << " not scanned";
    const FrameFacts& f = frames[j++];
    ASSERT_EQ(f.position, static_cast<uint64_t>(p.pos)) << "packet " << i;
    EXPECT_EQ(f.size, p.size) << "packet " << i << " at " << p.pos;
    EXPECT_NEAR(static_cast<double>(f.duration), p.duration_s * 1e7, 112.0)
        << "packet " << i << " at " << p.pos;
    EXPECT_EQ(f.sampleRate, static_cast<uint32_t>(probe.sample_rate)) << "packet " << i;
    EXPECT_EQ(f.channels, static_cast<uint32_t>(probe.channels)) << "packet " << i;
  }
  extra += frames.size() - j;
  EXPECT_LE(extra, extra_allowed);
}

// Piece patterns the fixtures are pushed in.
inline std::vector<std::vector<size_t>> PiecePatterns() {
  return {{4096}, {1, 997, 13, 4099, 7, 2047}};
}

inline std::string PatternName(const std::vector<size_t>& p) {
  return p.size() == 1 ? std::to_string(p[0]) + "-byte pieces" : "odd-sized pieces";
}

// The elementary audio fixtures of every codec, for the cross-detection tests.
inline const std::vector<std::string>& AllAudioFixtures() {
  static const std::vector<std::string> k = {
      "aac-lc-stereo-48k.aac",
      "aac-lc-mono-44k.aac",
      "aac-lc-5.1-48k.aac",
      "aac-lc-stereo-48k.latm",
      "aac-lc-mono-22k-smc1.latm",
      "ac3-stereo-48k-192k.ac3",
      "ac3-5.1-48k-448k.ac3",
      "ac3-mono-44k-96k.ac3",
      "eac3-stereo-48k-192k.eac3",
      "eac3-5.1-48k-640k.eac3",
      "mp2-stereo-48k-192k.mp2",
      "mp2-mpeg2-mono-24k-64k.mp2",
      "mp3-cbr-stereo-44k-128k.mp3",
      "mp3-vbr-xing-id3v2-stereo-48k.mp3",
      "mp3-mpeg2-mono-22k-32k.mp3",
      "mp3-mpeg25-mono-8k-16k.mp3",
      "mp1-layer1-silence-stereo-48k-384k.mp1",
      "dts-5.1-48k-1509k.dts",
      "dts-stereo-48k-768k.dts",
  };
  return k;
}

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

// Runs expectRejected(bytes, moreInput, label) over every fixture of AllAudioFixtures whose
// name starts with none of `own` and over four megabytes of random bytes, each with moreInput
// true and false. Skips the test (before the random bytes) when no foreign fixture was made.
template <class ExpectRejected>
void ExpectRejectsForeignAndRandom(std::initializer_list<const char*> own,
                                   ExpectRejected expectRejected) {
  int checked = 0;
  for (const std::string& name : AllAudioFixtures()) {
    bool mine = false;
    for (const char* prefix : own) mine |= name.rfind(prefix, 0) == 0;
    if (mine) continue;
    std::string path = FixturePath(name);
    if (!FileExists(path)) continue;
    auto bytes = LoadFile(path);
    for (bool more : {true, false}) {
      expectRejected(bytes, more, name + " moreInput " + std::to_string(more));
    }
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "no foreign fixtures were made";
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    auto bytes = RandomBytes(1 << 20, seed);
    for (bool more : {true, false}) {
      expectRejected(bytes, more,
                     "random seed " + std::to_string(seed) + " moreInput " + std::to_string(more));
    }
  }
}

// A fixture file name as a test-name suffix: every character that is not a letter or a
// digit becomes '_'.
inline std::string FixtureTestName(std::string name) {
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// Bytes after a leading ID3v2 tag (none when there is no tag).
inline size_t Id3v2Size(const std::vector<uint8_t>& b) {
  if (b.size() < 10 || b[0] != 'I' || b[1] != 'D' || b[2] != '3') return 0;
  size_t n = (size_t{b[6]} << 21) | (size_t{b[7]} << 14) | (size_t{b[8]} << 7) | b[9];
  return 10 + n + ((b[5] & 0x10) ? 10 : 0);
}

}  // namespace vektest
