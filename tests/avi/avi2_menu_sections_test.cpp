// Menu media sections of the AVI 2.0 writer: a title of real video, then a menu part whose
// sections (video and PCM audio) outgrow a lowered AVIX step and continue in 'MRIF' 'AVIX'
// segments. The read module must give back every block of every section with its time, every
// RIFF size must add up, and the title must still decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "avi/avi1_write_module.h"
#include "avi/avi2_write_module.h"
#include "avi/avi_menu_reader.h"
#include "avi/avi_read_module.h"
#include "framework/query_ids.h"
#include "tests/avi/menu_builder.h"
#include "tests/avi/raw_video.h"
#include "tests/avi/riff_walk.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

using avitest::Fcc;
using avitest::Le32;

constexpr uint32_t kW = 32, kH = 24;
constexpr int kTitleFrames = 30;
constexpr int64_t kFrameTime = 400000;     // 25 frames per second in 100-ns units
constexpr uint32_t kPcmBytesPerSec = 192000;  // 48 kHz, two 16-bit channels

// Rows alike (a bottom-up picture decodes the same), columns and frames not.
std::vector<uint8_t> TitleFrame(int i) {
  std::vector<uint8_t> f(kW * kH * 3);
  for (size_t p = 0; p < f.size(); ++p) f[p] = static_cast<uint8_t>(i * 31 + p % (kW * 3) * 7);
  return f;
}

// Bytes that differ from block to block, so that a block read in the wrong place shows.
std::vector<uint8_t> Payload(uint32_t seed, uint32_t size) {
  std::vector<uint8_t> b(size);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& v : b) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

L1AudioFormat Pcm() {
  L1AudioFormat a{};
  a.recordType = L1_AUDIO_FORMAT_TYPE;
  a.formatTag = 1;
  a.channels = 2;
  a.sampleRate = 48000;
  a.avgBytesPerSec = kPcmBytesPerSec;
  a.blockAlign = 4;
  a.bitsPerSample = 16;
  return a;
}

struct Written {
  int type;
  int stream;
  std::vector<uint8_t> data;
  int64_t time;
};

// One section's blocks: per frame a video chunk of an odd or even size around 3 KB, and a PCM
// chunk of 10 or 20 ms.
std::vector<Written> SectionBlocks(int section, int frames) {
  std::vector<Written> out;
  uint64_t audioBytes = 0;
  for (int i = 0; i < frames; ++i) {
    const uint32_t vsize = 2500 + 397u * static_cast<uint32_t>((i * 7 + section) % 9);
    out.push_back({L1_BLOCK_VIDEO, 0, Payload(1000u * section + i, vsize), i * kFrameTime});
    const uint32_t asize = i % 3 == 1 ? 1920 : 3840;
    out.push_back({L1_BLOCK_AUDIO, 0, Payload(5000u * section + i + 77, asize),
                   static_cast<int64_t>(audioBytes * 10000000 / kPcmBytesPerSec)});
    audioBytes += asize;
  }
  return out;
}

QuorError Write(const L1ModuleFunctions& f, L1Handle h, const Written& w, bool menu) {
  // Pictures carry the muxer's hint of where a file can end; it is no index flag.
  const uint32_t hint = w.type == L1_BLOCK_VIDEO ? L1_BLOCK_FLAG_CUT_BEFORE : 0;
  return avitest::WriteBlock(f, h, menu, w.type, w.stream, w.data, L1_BLOCK_FLAG_KEYFRAME | hint);
}

QuorError SetStep(const L1ModuleFunctions& f, L1Handle h, uint32_t step) {
  L1QueryValue q{};
  q.value.u32 = step;
  return f.SetInfo(h, VEK_QID_SET_AVIX_STEP_SIZE, &q, 0, 0);
}

// Menu 1 listing the title at 0 and one menu media segment per section position; page k
// (the root page, then the pages of one group) plays section k.
std::vector<uint8_t> MenuData(const std::vector<uint64_t>& sections) {
  menutest::Menu m;
  menutest::Group group;
  group.code1 = u'e';
  group.code2 = u'n';
  for (size_t k = 0; k < sections.size(); ++k) {
    menutest::Page page;
    page.number = static_cast<uint32_t>(k + 1);
    page.mediaKey = static_cast<uint32_t>(501 + k);
    page.name1 = u"Page";
    (k == 0 ? m.pages : group.pages).push_back(page);
    menutest::MenuMedia media;
    media.meds = {static_cast<uint32_t>(k + 2), 0, sections[k]};
    menutest::StreamEntry entry;
    entry.entryId = page.mediaKey;
    entry.mediaId = media.meds.mediaId;
    entry.chunk = "dc00";
    media.entries = {entry};
    m.media.push_back(media);
  }
  if (!group.pages.empty()) m.groups = {group};
  menutest::Title t;
  t.titleId = 1;
  t.meds = {1, 0, 0};
  m.titles = {t};
  return menutest::MenuChunk(m);
}

struct Case {
  const char* name;
  uint32_t titleLimit;        // RIFF size limit and AVIX step of the title; 0 keeps the defaults
  uint32_t step;              // AVIX step while the sections are written; 0 keeps the default
  std::vector<int> frames;    // frames of each section
  int switchAfter;            // > 0: after this many blocks of the first section the step
                              // goes back to 2 GiB (once its first AVIX segment is open)
  std::vector<int> segments;  // segments each section must have (0: at least three)
  uint32_t menuLimit = 0;     // > 0: the RIFF limit (4 GiB - 1) lowered to this for the menu
                              // part, whose blocks past it are refused
  uint32_t stdEntries = 0;    // > 0: the title's standard indexes hold this many entries
};

// The title, then the menu part with its sections; the blocks of each section as written.
void WriteFile(const Case& c, const std::string& path, std::vector<std::vector<Written>>* blocks) {
  const L1ModuleFunctions& f = *Avi2WriteModule.entry.functions;
  L1Handle h = nullptr;
  ASSERT_EQ(f.CreateContainer(&h, path.c_str(), nullptr), QUOR_OK);
  int index = -1;
  ASSERT_EQ(f.AddTitle(h, &index), QUOR_OK);
  L1VideoFormat v = avitest::RawVideo(kW, kH);
  L1AudioFormat a = Pcm();
  if (c.stdEntries != 0) {
    L1QueryValue q{};
    q.value.u32 = c.stdEntries;
    ASSERT_EQ(f.SetInfo(h, VEK_QID_SET_STD_INDEX_NUM_ENTRIES, &q, 0, 0), QUOR_OK);
  }
  if (c.titleLimit != 0) {
    L1QueryValue q{};
    q.value.u32 = c.titleLimit;
    ASSERT_EQ(f.SetInfo(h, VEK_QID_SET_AVI_RIFF_SIZE, &q, 0, 0), QUOR_OK);
    ASSERT_EQ(SetStep(f, h, c.titleLimit), QUOR_OK);
  }
  ASSERT_EQ(f.AddStream(h, L1_BLOCK_VIDEO, &v, &index), QUOR_OK);
  for (int i = 0; i < kTitleFrames; ++i) {
    ASSERT_EQ(Write(f, h, {L1_BLOCK_VIDEO, 0, TitleFrame(i), 0}, false), QUOR_OK);
  }
  ASSERT_EQ(f.FinishTitle(h), QUOR_OK);
  if (c.step != 0) {
    ASSERT_EQ(SetStep(f, h, c.step), QUOR_OK);
  }
  // The menu data is written with placeholder positions, then again with the real ones.
  std::vector<uint64_t> positions(c.frames.size(), 0);
  int refusedInAll = 0;
  const std::vector<uint8_t> placeholder = MenuData(positions);
  ASSERT_EQ(f.AddMenu(h, static_cast<uint32_t>(placeholder.size()), placeholder.data()), QUOR_OK);
  if (c.menuLimit != 0) static_cast<Avi2WriterContext*>(h)->writer->riffLimit = c.menuLimit;
  for (size_t k = 0; k < c.frames.size(); ++k) {
    L1QueryValue q{};
    ASSERT_EQ(f.GetInfo(h, VEK_QID_CONTAINER_TITLE_RIFF_OFFSET, &q, 0), QUOR_OK);
    positions[k] = q.value.u64;
    ASSERT_EQ(f.AddMenuMedia(h), QUOR_OK);
    ASSERT_EQ(f.AddMenuStream(h, L1_BLOCK_VIDEO, &v, &index), QUOR_OK);
    ASSERT_EQ(f.AddMenuStream(h, L1_BLOCK_AUDIO, &a, &index), QUOR_OK);
    blocks->emplace_back();
    int n = 0, refused = 0;
    ASSERT_EQ(refusedInAll, 0) << "a section after the menu part reached its limit";
    for (const Written& w : SectionBlocks(static_cast<int>(k), c.frames[k])) {
      const QuorError e = Write(f, h, w, true);
      if (c.menuLimit != 0 && e == QUOR_ERR_OUT_OF_RANGE) {
        ++refused;
        continue;
      }
      ASSERT_EQ(e, QUOR_OK) << k << " " << n;
      ASSERT_EQ(refused, 0) << "a block taken after one was refused";
      blocks->back().push_back(w);
      if (++n == c.switchAfter && k == 0) {
        ASSERT_EQ(SetStep(f, h, 0x80000000u), QUOR_OK);
      }
    }
    refusedInAll += refused;
    ASSERT_EQ(f.FinishMenuMedia(h), QUOR_OK);
    ASSERT_EQ(f.FinishMenu(h), QUOR_OK);
  }
  if (c.menuLimit != 0) {
    ASSERT_GT(refusedInAll, 0);
  }
  const std::vector<uint8_t> real = MenuData(positions);
  ASSERT_EQ(real.size(), placeholder.size());
  L1QueryValue q{};
  q.valueType = VEK_QID_TYPE_RECORD;
  q.size = static_cast<uint32_t>(real.size());
  q.value.ptr = const_cast<uint8_t*>(real.data());
  ASSERT_EQ(f.SetInfo(h, VEK_QID_MENU_SEGMENT_DATA, &q, 0, 0), QUOR_OK);
  ASSERT_EQ(f.CloseContainer(h), QUOR_OK);
}

// Every list is filled exactly by its chunks and lists (with their pad bytes), and the
// top-level lists fill the file.
void CheckSizes(const std::vector<uint8_t>& b, uint64_t begin, uint64_t end, const std::string& at) {
  uint64_t p = begin;
  while (p < end) {
    ASSERT_LE(p + 8, end) << at << ": header at " << p;
    const std::string id = Fcc(b, p);
    const uint32_t size = Le32(b, p + 4);
    ASSERT_LE(p + 8 + size, end) << at << ": " << id << " at " << p << " runs past its parent";
    if (id == "RIFF" || id == "MRIF" || id == "LIST") {
      ASSERT_GE(size, 4u) << at << ": " << id << " at " << p;
      ASSERT_NO_FATAL_FAILURE(CheckSizes(b, p + 12, p + 8 + size, at + "/" + id + " " + Fcc(b, p + 8)));
    }
    p += 8 + uint64_t{size} + (size & 1);
  }
  EXPECT_EQ(p, end) << at;
}

struct DataChunk {
  std::string id;
  uint64_t pos;
  uint32_t size;
};

struct Segment {
  uint64_t pos = 0;
  std::string type;
  uint64_t moviPos = 0;
  std::vector<DataChunk> chunks;
  uint64_t idxPos = 0;  // of its '1idx', 0 when it has none
  uint32_t idxSize = 0;
};

// The segments of every section, from the menu part's 'LIST' 'VKNU'.
std::vector<std::vector<Segment>> Sections(const std::vector<uint8_t>& b, const avitest::Chunk& menu) {
  std::vector<std::vector<Segment>> out;
  const auto vknu = avitest::Find(avitest::Inside(b, menu), "LIST", "VKNU");
  if (!vknu) return out;
  for (const avitest::Chunk& c : avitest::Inside(b, *vknu)) {
    if (c.id != "MRIF") continue;
    if (c.type == "AVI ") out.emplace_back();
    if (out.empty()) break;
    Segment s;
    s.pos = c.pos;
    s.type = c.type;
    for (const avitest::Chunk& in : avitest::Inside(b, c)) {
      if (in.id == "LIST" && in.type == "movi") {
        s.moviPos = in.pos;
        for (const avitest::Chunk& d : avitest::Inside(b, in)) s.chunks.push_back({d.id, d.pos, d.size});
      } else if (in.id == "1idx") {
        s.idxPos = in.pos;
        s.idxSize = in.size;
      }
    }
    out.back().push_back(s);
  }
  return out;
}

class Avi2MenuSections : public ::testing::TestWithParam<Case> {};

TEST_P(Avi2MenuSections, EveryBlockReadsBackAndTheSizesAddUp) {
  const Case& c = GetParam();
  const std::string dir = vektest::ScratchDir();
  const std::string path = dir + "/menu.avi";
  std::vector<std::vector<Written>> blocks;
  ASSERT_NO_FATAL_FAILURE(WriteFile(c, path, &blocks));
  const std::vector<uint8_t> b = vektest::ReadFile(path);

  // The chunk tree: title, menu part, nothing else, every size adding up.
  ASSERT_NO_FATAL_FAILURE(CheckSizes(b, 0, b.size(), "file"));
  const std::vector<avitest::Chunk> top = avitest::Walk(b, 0, b.size());
  ASSERT_GE(top.size(), 2u);
  EXPECT_EQ(top[0].type, "AVI ");
  const avitest::Chunk& menu = top.back();
  ASSERT_EQ(menu.id, "RIFF");
  ASSERT_EQ(menu.type, "MENU");
  for (size_t i = 1; i + 1 < top.size(); ++i) EXPECT_EQ(top[i].type, "AVIX") << i;
  if (c.titleLimit != 0) {
    EXPECT_GE(top.size(), 4u);
  }
  const uint64_t titleEnd = menu.pos;
  if (c.menuLimit != 0) {
    EXPECT_LE(menu.size, c.menuLimit);
  }

  // The segments of each section: 'MRIF' 'AVI ' with its headers, then 'MRIF' 'AVIX' ones;
  // each ends with its '1idx', the first one's listing exactly its own chunks.
  const uint32_t step = c.step ? c.step : 0x80000000u;
  const std::vector<std::vector<Segment>> sections = Sections(b, menu);
  ASSERT_EQ(sections.size(), c.frames.size());
  for (size_t k = 0; k < sections.size(); ++k) {
    const std::vector<Segment>& segs = sections[k];
    if (c.segments[k] == 0) {
      EXPECT_GE(segs.size(), 3u) << k;
    } else {
      EXPECT_EQ(segs.size(), static_cast<size_t>(c.segments[k])) << k;
    }
    std::vector<DataChunk> all;
    for (size_t s = 0; s < segs.size(); ++s) {
      const Segment& g = segs[s];
      EXPECT_EQ(g.type, s == 0 ? "AVI " : "AVIX") << k << " " << s;
      ASSERT_NE(g.moviPos, 0u) << k << " " << s;
      ASSERT_NE(g.idxPos, 0u) << k << " " << s;
      EXPECT_GT(g.idxPos, g.moviPos);
      all.insert(all.end(), g.chunks.begin(), g.chunks.end());
      // A segment closes after the block with which it reaches the step, never earlier.
      const uint32_t limit = c.switchAfter > 0 && k == 0 && s > 0 ? 0x80000000u : step;
      for (size_t i = 0; i < g.chunks.size(); ++i) {
        const DataChunk& d = g.chunks[i];
        const uint64_t grown = d.pos + 8 + d.size + (d.size & 1) - g.pos;
        const bool last = i + 1 == g.chunks.size() && s + 1 < segs.size();
        EXPECT_EQ(grown >= limit, last) << k << " " << s << " " << i;
      }
      if (s > 0) {
        EXPECT_EQ(g.idxSize, 0u) << k << " " << s;
        continue;
      }
      EXPECT_EQ(g.moviPos % 2048, 0u);
      ASSERT_EQ(g.idxSize, 16 * g.chunks.size()) << k;
      for (size_t i = 0; i < g.chunks.size(); ++i) {
        const uint64_t e = g.idxPos + 8 + 16 * i;
        EXPECT_EQ(Fcc(b, e), g.chunks[i].id) << k << " " << i;
        EXPECT_EQ(Le32(b, e + 4), L1_BLOCK_FLAG_KEYFRAME);
        EXPECT_EQ(g.moviPos + 8 + Le32(b, e + 8), g.chunks[i].pos) << k << " " << i;
        EXPECT_EQ(Le32(b, e + 12), g.chunks[i].size) << k << " " << i;
      }
    }
    // The movi lists hold the section's chunks and nothing else, in the alternate form.
    ASSERT_EQ(all.size(), blocks[k].size()) << k;
    for (size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(all[i].id, blocks[k][i].type == L1_BLOCK_VIDEO ? "dc00" : "wb01") << k << " " << i;
      EXPECT_EQ(all[i].size, blocks[k][i].data.size()) << k << " " << i;
    }
  }

  // The read module gives back every block of every section at its time, then the title.
  const L1ModuleFunctions& r = *AviReadModule.entry.functions;
  L1Handle h = nullptr;
  ASSERT_EQ(r.OpenContainer(&h, path.c_str(), nullptr), QUOR_OK);
  std::vector<uint8_t> buffer(1 << 16);
  auto read = [&](bool menu, int* type, int* stream, L1Block* blk) {
    *blk = L1Block{};
    blk->data = buffer.data();
    blk->bufferSize = static_cast<uint32_t>(buffer.size());
    return menu ? r.ReadNextMenuBlock(h, type, stream, blk) : r.ReadNextBlock(h, type, stream, blk);
  };
  auto readTitle = [&](int frames) {
    ASSERT_EQ(r.SetTitle(h, 0), QUOR_OK);
    for (int i = 0; i < frames; ++i) {
      int type = 0, stream = -1;
      L1Block blk;
      ASSERT_EQ(read(false, &type, &stream, &blk), QUOR_OK) << i;
      EXPECT_EQ(type, L1_BLOCK_VIDEO);
      EXPECT_EQ(blk.time, i * kFrameTime);
      EXPECT_EQ(std::vector<uint8_t>(blk.data, blk.data + blk.size), TitleFrame(i)) << i;
    }
  };
  // The title first in part; after the sections, selected again, it reads from its start.
  ASSERT_NO_FATAL_FAILURE(readTitle(3));
  for (size_t k = 0; k < blocks.size(); ++k) {
    ASSERT_EQ(r.SetMenuMedia(h, static_cast<int>(k)), QUOR_OK) << k;
    L1QueryValue q{};
    q.valueType = VekQidType(VEK_QID_MENU_MEDIA_VIDEO_LENGTH);
    ASSERT_EQ(r.GetInfo(h, VEK_QID_MENU_MEDIA_VIDEO_LENGTH, &q, 0), QUOR_OK);
    const auto frames = std::count_if(blocks[k].begin(), blocks[k].end(),
                                      [](const Written& w) { return w.type == L1_BLOCK_VIDEO; });
    EXPECT_EQ(q.value.u32, static_cast<uint32_t>(frames)) << k;
    size_t n = 0;
    for (;; ++n) {
      int type = 0, stream = -1;
      L1Block blk;
      if (read(true, &type, &stream, &blk) != QUOR_OK) break;
      ASSERT_LT(n, blocks[k].size()) << k;
      const Written& w = blocks[k][n];
      EXPECT_EQ(type, w.type) << k << " " << n;
      EXPECT_EQ(stream, w.stream) << k << " " << n;
      EXPECT_EQ(blk.time, w.time) << k << " " << n;
      ASSERT_EQ(std::vector<uint8_t>(blk.data, blk.data + blk.size), w.data) << k << " " << n;
    }
    EXPECT_EQ(n, blocks[k].size()) << k;
  }
  ASSERT_NO_FATAL_FAILURE(readTitle(kTitleFrames));
  ASSERT_EQ(r.CloseContainer(h), QUOR_OK);

  // The title decodes as its frames; the menu part troubles no decoder.
  if (!vektest::HaveTool("ffprobe") || !vektest::HaveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  EXPECT_EQ(vektest::DecodeErrors(path), "");
  const nlohmann::json packets = vektest::Ffprobe(path, {"-show_packets"});
  int inTitle = 0;
  for (const auto& p : packets["packets"]) {
    if (std::stoull(p["pos"].get<std::string>()) < titleEnd) {
      ++inTitle;
      EXPECT_EQ(p["size"], std::to_string(kW * kH * 3));
    }
  }
  EXPECT_EQ(inTitle, kTitleFrames);
  std::vector<uint8_t> raw;
  for (int i = 0; i < kTitleFrames; ++i) {
    const std::vector<uint8_t> fr = TitleFrame(i);
    raw.insert(raw.end(), fr.begin(), fr.end());
  }
  const std::string rawPath = dir + "/frames.bgr", ref = dir + "/frames.nut";
  vektest::WriteFile(rawPath, raw);
  ASSERT_EQ(vektest::Ffmpeg({"-f", "rawvideo", "-pix_fmt", "bgr24", "-s", "32x24", "-r", "25",
                             "-i", rawPath, "-c:v", "rawvideo", "-f", "nut", ref})
                .exit_code,
            0);
  const vektest::DecodedFrames out = vektest::FrameMd5(path), in = vektest::FrameMd5(ref);
  ASSERT_TRUE(out.ok);
  ASSERT_TRUE(in.ok);
  ASSERT_EQ(out.frames.size(), in.frames.size());
  for (size_t i = 0; i < out.frames.size(); ++i) {
    EXPECT_EQ(out.frames[i].hash, in.frames[i].hash) << i;
    EXPECT_DOUBLE_EQ(out.frames[i].pts * out.time_base, in.frames[i].pts * in.time_base) << i;
  }
}

// A section's audio counted in frames (MPEG audio, its frames of varying size) states the data
// rate its chunks have, not the one the format started with, as a title's audio does.
TEST(Avi2MenuSectionAudio, StatesTheDataRateOfItsChunks) {
  const std::string path = vektest::ScratchDir() + "/menu-mpeg-audio.avi";
  const L1ModuleFunctions& f = *Avi2WriteModule.entry.functions;
  L1Handle h = nullptr;
  ASSERT_EQ(f.CreateContainer(&h, path.c_str(), nullptr), QUOR_OK);
  int index = -1;
  ASSERT_EQ(f.AddTitle(h, &index), QUOR_OK);
  L1VideoFormat v = avitest::RawVideo(kW, kH);
  ASSERT_EQ(f.AddStream(h, L1_BLOCK_VIDEO, &v, &index), QUOR_OK);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Write(f, h, {L1_BLOCK_VIDEO, 0, TitleFrame(i), 0}, false), QUOR_OK);
  }
  ASSERT_EQ(f.FinishTitle(h), QUOR_OK);
  const std::vector<uint8_t> data = MenuData({0});
  ASSERT_EQ(f.AddMenu(h, static_cast<uint32_t>(data.size()), data.data()), QUOR_OK);
  ASSERT_EQ(f.AddMenuMedia(h), QUOR_OK);
  ASSERT_EQ(f.AddMenuStream(h, L1_BLOCK_VIDEO, &v, &index), QUOR_OK);
  L1AudioFormat a = Pcm();
  a.formatTag = WAVE_FORMAT_TAG_MPEG;
  a.blockAlign = 1152;
  a.bitsPerSample = 0;
  a.avgBytesPerSec = 16000;  // the first frame's rate
  ASSERT_EQ(f.AddMenuStream(h, L1_BLOCK_AUDIO, &a, &index), QUOR_OK);
  const int frames = 40;
  uint64_t bytes = 0;
  for (int i = 0; i < frames; ++i) {
    ASSERT_EQ(Write(f, h, {L1_BLOCK_VIDEO, 0, Payload(i, 2000), 0}, true), QUOR_OK);
    const uint32_t size = i % 2 == 0 ? 432 : 144;
    ASSERT_EQ(Write(f, h, {L1_BLOCK_AUDIO, 0, Payload(100 + i, size), 0}, true), QUOR_OK);
    bytes += size;
  }
  ASSERT_EQ(f.FinishMenuMedia(h), QUOR_OK);
  ASSERT_EQ(f.FinishMenu(h), QUOR_OK);
  ASSERT_EQ(f.CloseContainer(h), QUOR_OK);

  // The section's audio strl: its strh (scale, rate, length) and its strf's byte rate.
  const std::vector<uint8_t> b = vektest::ReadFile(path);
  const std::vector<avitest::Chunk> top = avitest::Walk(b, 0, b.size());
  ASSERT_FALSE(top.empty());
  const auto vknu = avitest::Find(avitest::Inside(b, top.back()), "LIST", "VKNU");
  ASSERT_TRUE(vknu);
  const auto section = avitest::Find(avitest::Inside(b, *vknu), "MRIF");
  ASSERT_TRUE(section);
  const auto hdrl = avitest::Find(avitest::Inside(b, *section), "LIST", "hdrl");
  ASSERT_TRUE(hdrl);
  std::vector<avitest::Chunk> strls;
  for (const avitest::Chunk& c : avitest::Inside(b, *hdrl)) {
    if (c.id == "LIST" && c.type == "strl") strls.push_back(c);
  }
  ASSERT_EQ(strls.size(), 2u);
  const std::vector<avitest::Chunk> strl = avitest::Inside(b, strls[1]);
  const auto strh = avitest::Find(strl, "strh");
  const auto strf = avitest::Find(strl, "strf");
  ASSERT_TRUE(strh && strf);
  const uint32_t scale = Le32(b, strh->pos + 8 + 20), rate = Le32(b, strh->pos + 8 + 24);
  const uint32_t length = Le32(b, strh->pos + 8 + 32);
  ASSERT_EQ(scale, 1152u);
  ASSERT_EQ(rate, 48000u);
  ASSERT_EQ(length, static_cast<uint32_t>(frames));
  const double seconds = static_cast<double>(length) * scale / rate;
  EXPECT_NEAR(Le32(b, strf->pos + 8 + 8), bytes / seconds, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Avi2MenuSections,
    ::testing::Values(
        // The default step: each section is one 'MRIF' 'AVI ' segment.
        Case{"DefaultStep", 0, 0, {4, 3}, 0, {1, 1}},
        // A 40 KB step: both sections continue in several 'MRIF' 'AVIX' segments.
        Case{"LoweredStep", 0, 40000, {40, 25}, 0, {0, 0}},
        // The title in AVIX segments as well: reading the sections leaves the title readable.
        Case{"TitleInSegmentsToo", 20000, 30000, {30, 20, 25}, 0, {0, 0, 0}},
        // The step back at 2 GiB once the first AVIX segment is open: a limit formed as
        // (segments + 1) x step in 32 bits would be 0 there and close after every block.
        Case{"TwoGiBAfterTheFirstSegment", 0, 40000, {30}, 14, {2}},
        // Every block reaches a step of one byte: one segment per block, and an empty last one.
        Case{"OneByteStep", 0, 1, {3, 1}, 0, {7, 3}},
        // The menu part reaches the RIFF limit in the second section's AVIX segments: the
        // blocks past it are refused, the rest of the file stays whole.
        Case{"MenuPartAtItsLimit", 0, 30000, {20, 40}, 0, {0, 0}, 250000},
        // The title's standard indexes fill every 4 chunks and are flushed into its movi
        // lists; the sections, which have no OpenDML index, hold no index chunk.
        Case{"SmallTitleIndexes", 0, 0, {12, 9}, 0, {1, 1}, 0, 4}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
