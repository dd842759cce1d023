// SBR probe: hand-built frames for each rule of the walk, and real frames from ffmpeg's AAC
// encoder (long and short windows, TNS, noise and intensity bands, M/S, AAC Main prediction,
// LTP) whose walk must end exactly on their ID_END; the same frames with an SBR fill element
// spliced in are recognised and decode as HE-AAC.
#include "mux/sbr_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/mux/formats/format_test_util.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

using muxtest::BitWriter;

// An ADTS header for a frame of `payload_bytes` raw bytes.
void Header(BitWriter& w, uint32_t sfi, uint32_t channels, uint32_t payload_bytes,
            bool protection_absent = true, uint32_t profile = 1) {
  const uint32_t header = protection_absent ? 7 : 9;
  w.Put(0xFFF, 12);
  w.Put(0, 1);
  w.Put(0, 2);
  w.Put(protection_absent ? 1 : 0, 1);
  w.Put(profile, 2);
  w.Put(sfi, 4);
  w.Put(0, 1);
  w.Put(channels, 3);
  w.Put(0, 4);
  w.Put(header + payload_bytes, 13);
  w.Put(0x7FF, 11);
  w.Put(0, 2);
  if (!protection_absent) w.Put(0xBEEF, 16);  // crc_check
}

void SilentIcs(BitWriter& w, bool with_info) {
  w.Put(100, 8);  // global_gain
  if (with_info) {
    w.Put(0, 1);  // ics_reserved_bit
    w.Put(0, 2);  // ONLY_LONG_SEQUENCE
    w.Put(0, 1);  // window_shape
    w.Put(0, 6);  // max_sfb
    w.Put(0, 1);  // predictor_data_present
  }
  w.Put(0, 3);  // pulse, tns, gain control absent
}

void Sce(BitWriter& w, uint32_t id = 0) {
  w.Put(id, 3);
  w.Put(0, 4);
  SilentIcs(w, true);
}

void CpeCommonWindow(BitWriter& w) {
  w.Put(1, 3);
  w.Put(0, 4);
  w.Put(1, 1);  // common_window
  w.Put(0, 1);
  w.Put(0, 2);
  w.Put(0, 1);
  w.Put(0, 6);
  w.Put(0, 1);
  w.Put(0, 2);  // ms_mask_present
  SilentIcs(w, false);
  SilentIcs(w, false);
}

// A fill element of cnt payload bytes starting with the extension type.
void Fil(BitWriter& w, uint32_t extension_type, uint32_t cnt = 2) {
  w.Put(6, 3);
  if (cnt >= 15) {
    w.Put(15, 4);
    w.Put(cnt - 14, 8);
  } else {
    w.Put(cnt, 4);
  }
  if (cnt == 0) return;
  w.Put(extension_type, 4);
  w.Put(0, 4);
  for (uint32_t i = 1; i < cnt; ++i) w.Put(0, 8);
}

void Dse(BitWriter& w) {
  w.Put(4, 3);
  w.Put(0, 4);
  w.Put(1, 1);  // byte align
  w.Put(3, 8);
  w.Align();
  w.Put(0xABCDEF, 24);
}

void Pce(BitWriter& w) {
  w.Put(5, 3);
  w.Put(0, 4);  // tag
  w.Put(1, 2);  // object type
  w.Put(7, 4);  // sampling frequency index
  w.Put(1, 4);  // front
  w.Put(1, 4);  // side
  w.Put(0, 4);  // back
  w.Put(1, 2);  // lfe
  w.Put(1, 3);  // assoc data
  w.Put(1, 4);  // cc
  w.Put(1, 1);  // mono mixdown
  w.Put(0, 4);
  w.Put(0, 1);  // stereo mixdown
  w.Put(1, 1);  // matrix mixdown
  w.Put(0, 3);
  w.Put(1, 5);  // front: is_cpe, tag
  w.Put(0, 5);  // side
  w.Put(0, 4);  // lfe
  w.Put(0, 4);  // assoc
  w.Put(0, 5);  // cc
  w.Align();
  w.Put(2, 8);  // comment bytes
  w.Put(0x4142, 16);
}

void End(BitWriter& w) {
  w.Put(7, 3);
}

// A whole frame: header then the elements that `body` writes.
template <class F>
std::vector<uint8_t> Frame(uint32_t sfi, uint32_t channels, F body, bool protection_absent = true,
                           bool with_end = true) {
  BitWriter raw;
  body(raw);
  if (with_end) End(raw);
  raw.Align();
  std::vector<uint8_t> payload = raw.Bytes();
  BitWriter w;
  Header(w, sfi, channels, static_cast<uint32_t>(payload.size()), protection_absent);
  std::vector<uint8_t> out = w.Bytes();
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

uint32_t Probe(const std::vector<uint8_t>& f) {
  return aac_sbr_probe(f.data(), static_cast<uint32_t>(f.size()));
}

TEST(SbrProbe, ElementRules) {
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
    uint32_t expected;
  } cases[] = {
      {"48 kHz core: not walked",
       Frame(3, 1,
             [](BitWriter& w) {
               Sce(w);
               Fil(w, 13);
             }),
       0},
      {"24 kHz mono SCE FIL(13)",
       Frame(6, 1,
             [](BitWriter& w) {
               Sce(w);
               Fil(w, 13);
             }),
       1},
      {"22.05 kHz stereo CPE FIL(14)",
       Frame(7, 2,
             [](BitWriter& w) {
               CpeCommonWindow(w);
               Fil(w, 14);
             }),
       1},
      {"after an LFE",
       Frame(7, 2,
             [](BitWriter& w) {
               CpeCommonWindow(w);
               Sce(w, 3);
               Fil(w, 14);
             }),
       0},
      {"after a DSE",
       Frame(7, 2,
             [](BitWriter& w) {
               CpeCommonWindow(w);
               Dse(w);
               Fil(w, 14);
             }),
       0},
      {"after another FIL",
       Frame(7, 2,
             [](BitWriter& w) {
               CpeCommonWindow(w);
               Fil(w, 1);
               Fil(w, 14);
             }),
       0},
      {"after a DSE that follows SBR",
       Frame(7, 2,
             [](BitWriter& w) {
               CpeCommonWindow(w);
               Fil(w, 13);
               Dse(w);
               Fil(w, 1);
             }),
       1},
      {"cnt 127",
       Frame(6, 1,
             [](BitWriter& w) {
               Sce(w);
               Fil(w, 13, 127);
             }),
       1},
      {"cnt 128",
       Frame(6, 1,
             [](BitWriter& w) {
               Sce(w);
               Fil(w, 13, 128);
             }),
       0},
      {"fill data only",
       Frame(6, 1,
             [](BitWriter& w) {
               Sce(w);
               Fil(w, 1);
             }),
       0},
      {"empty fill then nothing",
       Frame(6, 1,
             [](BitWriter& w) {
               Sce(w);
               Fil(w, 13, 0);
             }),
       0},
      {"FIL first",
       Frame(6, 1,
             [](BitWriter& w) {
               Fil(w, 13);
               Sce(w);
             }),
       0},
      {"PCE, then SCE FIL(13)",
       Frame(6, 1,
             [](BitWriter& w) {
               Pce(w);
               Sce(w);
               Fil(w, 13);
             }),
       1},
      {"CRC present",
       Frame(
           6, 1,
           [](BitWriter& w) {
             Sce(w);
             Fil(w, 13);
           },
           false),
       1},
      {"no ID_END",
       Frame(
           6, 1,
           [](BitWriter& w) {
             Sce(w);
             Fil(w, 13);
           },
           true, false),
       1},
      {"SBR after ID_END is not looked at",
       Frame(6, 1,
             [](BitWriter& w) {
               Sce(w);
               End(w);
               Fil(w, 13);
             }),
       0},
  };
  for (const Case& c : cases) EXPECT_EQ(Probe(c.frame), c.expected) << c.what;
}

TEST(SbrProbe, WalkResumesAfterALongFillElement) {
  // cnt 128 is too long for SBR data, but the walk goes on after its 128 bytes.
  std::vector<uint8_t> f = Frame(6, 1, [](BitWriter& w) {
    Sce(w);
    Fil(w, 13, 128);
    Sce(w);
    Fil(w, 13);
  });
  EXPECT_EQ(Probe(f), 1u);
  uint64_t end = 0;
  std::vector<uint8_t> g = Frame(6, 1, [](BitWriter& w) {
    Sce(w);
    Fil(w, 13, 128);
  });
  EXPECT_EQ(aac_sbr_probe_walk(g.data(), static_cast<uint32_t>(g.size()), &end), 0u);
  EXPECT_EQ((end + 7) / 8, g.size());
}

TEST(SbrProbe, DamagedFramesNeverHang) {
  // A channel that names bands but whose bytes stop: zeros past the end make sections of no
  // bands, which end the section data.
  BitWriter raw;
  raw.Put(0, 3);
  raw.Put(0, 4);
  raw.Put(100, 8);
  raw.Put(0, 1);
  raw.Put(0, 2);
  raw.Put(0, 1);
  raw.Put(40, 6);  // max_sfb 40
  raw.Put(0, 1);
  std::vector<uint8_t> payload = raw.Bytes();
  BitWriter w;
  Header(w, 6, 1, static_cast<uint32_t>(payload.size()));
  std::vector<uint8_t> f = w.Bytes();
  f.insert(f.end(), payload.begin(), payload.end());
  EXPECT_EQ(Probe(f), 0u);

  // Every byte value in every position of a short frame, and all-ones bytes.
  std::vector<uint8_t> base = Frame(7, 2, [](BitWriter& b) {
    CpeCommonWindow(b);
    Fil(b, 14);
  });
  for (size_t i = 7; i < base.size(); ++i) {
    for (int v = 0; v < 256; ++v) {
      std::vector<uint8_t> d = base;
      d[i] = static_cast<uint8_t>(v);
      uint32_t r = Probe(d);
      EXPECT_LE(r, 1u);
    }
  }
  std::vector<uint8_t> ones(2048, 0xFF);
  ones[2] = 0x58;  // sampling frequency index 6
  EXPECT_LE(Probe(ones), 1u);
  EXPECT_EQ(aac_sbr_probe(nullptr, 0), 0u);
  EXPECT_EQ(aac_sbr_probe(base.data(), 3), 0u);
}

// ADTS frames of an encoded stream.
std::vector<std::vector<uint8_t>> SplitAdts(const std::vector<uint8_t>& s) {
  std::vector<std::vector<uint8_t>> frames;
  size_t at = 0;
  while (at + 7 <= s.size() && s[at] == 0xFF && (s[at + 1] & 0xF0) == 0xF0) {
    const size_t len = (s[at + 3] & 3u) << 11 | s[at + 4] << 3 | s[at + 5] >> 5;
    if (len < 7 || at + len > s.size()) break;
    frames.emplace_back(s.begin() + at, s.begin() + at + len);
    at += len;
  }
  return frames;
}

// The frame with an SBR fill element (extension type 13, no SBR header) in front of its
// ID_END, ending at `end_bit`, with the frame length updated.
std::vector<uint8_t> SpliceSbr(const std::vector<uint8_t>& frame, uint64_t end_bit) {
  BitWriter w;
  w.PutBitsOf(frame, 0, end_bit - 3);
  Fil(w, 13);
  End(w);
  w.Align();
  std::vector<uint8_t> out = w.Bytes();
  const size_t len = out.size();
  out[3] = static_cast<uint8_t>((out[3] & 0xFC) | (len >> 11));
  out[4] = static_cast<uint8_t>(len >> 3);
  out[5] = static_cast<uint8_t>((out[5] & 0x1F) | (len & 7) << 5);
  return out;
}

TEST(SbrProbe, RealFramesEndOnTheirIdEnd) {
  if (!vektest::HaveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  const std::string dir = vektest::ScratchDir();
  // Noise bursts and clicks make short windows and TNS; the options add noise and intensity
  // bands, prediction (Main) and long-term prediction (LTP).
  const std::string source =
      "aevalsrc='0.3*sin(2*PI*440*t)*lt(mod(t,0.5),0.25)+0.6*random(0)*lt(mod(t,0.37),0.02)"
      "|0.2*sin(2*PI*660*t)+0.3*random(1)*lt(mod(t,0.29),0.05)':s=%d:d=3";
  struct Case {
    const char* name;
    int rate;
    int channels;
    std::vector<std::string> options;
  } cases[] = {
      {"lc-22050-stereo", 22050, 2, {"-aac_is", "1", "-aac_pns", "1", "-aac_ms", "1"}},
      {"lc-24000-mono", 24000, 1, {}},
      {"lc-16000-stereo", 16000, 2, {"-b:a", "24k"}},
      {"lc-11025-mono", 11025, 1, {}},
      {"lc-8000-stereo", 8000, 2, {}},
      {"main-22050-stereo", 22050, 2, {"-profile:a", "aac_main", "-aac_pred", "1"}},
      {"ltp-24000-stereo", 24000, 2, {"-profile:a", "aac_ltp", "-aac_ltp", "1", "-strict", "-2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char src[512];
    std::snprintf(src, sizeof src, source.c_str(), c.rate);
    const std::string out = dir + "/" + c.name + ".aac";
    std::vector<std::string> args = {"-f",   "lavfi", "-i", src, "-ac", std::to_string(c.channels),
                                     "-c:a", "aac"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-f", "adts", out});
    vektest::RunResult r = vektest::Ffmpeg(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::vector<uint8_t>> frames = SplitAdts(vektest::ReadFile(out));
    ASSERT_GT(frames.size(), 20u);
    std::vector<uint8_t> spliced;
    size_t mismatches = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      const std::vector<uint8_t>& f = frames[i];
      uint64_t end = 0;
      EXPECT_EQ(aac_sbr_probe_walk(f.data(), static_cast<uint32_t>(f.size()), &end), 0u) << i;
      // After ID_END only the byte alignment is left.
      if ((end + 7) / 8 != f.size()) {
        ++mismatches;
        ADD_FAILURE() << "frame " << i << " of " << f.size() << " bytes: walk ended at bit " << end;
        if (mismatches > 3) break;
        continue;
      }
      std::vector<uint8_t> s = SpliceSbr(f, end);
      EXPECT_EQ(aac_sbr_probe(s.data(), static_cast<uint32_t>(s.size())), 1u) << i;
      spliced.insert(spliced.end(), s.begin(), s.end());
    }
    // The spliced stream is HE-AAC to a decoder too, and decodes without an error.
    const std::string he = dir + "/" + c.name + "-sbr.aac";
    vektest::WriteFile(he, spliced);
    EXPECT_EQ(vektest::DecodeErrors(he), "");
    nlohmann::json j = vektest::Ffprobe(he, {"-show_streams"});
    EXPECT_EQ(j["streams"][0]["sample_rate"], std::to_string(c.rate * 2));
  }
}

}  // namespace
