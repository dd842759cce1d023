// Building program-specific information with the table operations: descriptor loops added to
// entries and to the table, raw entry bytes, and sections collected back across buffers. A
// program association and a program map section built this way go into a small transport
// stream that ffprobe must read: the program, the stream type and the language come from them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "spl/base/spl_bitstream.h"
#include "spl/ts/ts_descriptors.h"
#include "spl/ts/ts_table.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

using Bytes = std::vector<uint8_t>;

// CRC-32/MPEG-2 of the bytes, computed bit by bit (independent of the library's table).
uint32_t Crc32Mpeg(const Bytes& b) {
  uint32_t r = 0xFFFFFFFFu;
  for (uint8_t byte : b) {
    r ^= static_cast<uint32_t>(byte) << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
  }
  return r;
}

SPL::TSDescriptorBase Descriptor(const Bytes& raw) {
  return SPL::TSDescriptorBase(raw.data(), static_cast<uint32_t>(raw.size()), true);
}

Bytes LoopBytes(const SPL::TSDescriptorsList& loop) {
  Bytes out;
  for (const SPL::TSDescriptorBase& d : loop.descriptors) {
    out.insert(out.end(), d.RawData(), d.RawData() + d.RawSize());
  }
  return out;
}

// The long-section header of the table, the body, and the CRC_32 behind them.
Bytes Section(const SPL_TS::TSTable& t, const Bytes& body) {
  const uint32_t sectionLength = static_cast<uint32_t>(body.size()) + 5 + 4;
  Bytes s(8);
  SPL::BitstreamWriter w;
  w.Init(s.data(), static_cast<uint32_t>(s.size()));
  w.PutBits(t.table_id, 8);
  w.PutBits(t.section_syntax_indicator, 1);
  w.PutBits(0, 1);
  w.PutBits(3, 2);
  w.PutBits(sectionLength, 12);
  w.PutBits(t.table_id_extension, 16);
  w.PutBits(3, 2);
  w.PutBits(t.version_number, 5);
  w.PutBits(t.current_next_indicator, 1);
  w.PutBits(t.section_number, 8);
  w.PutBits(t.last_section_number, 8);
  s.insert(s.end(), body.begin(), body.end());
  const uint32_t crc = Crc32Mpeg(s);
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  return s;
}

void SetHeader(SPL_TS::TSTable& t, uint8_t tableId, uint16_t extension) {
  t.table_id = tableId;
  t.section_syntax_indicator = 1;
  t.table_id_extension = extension;
  t.version_number = 0;
  t.current_next_indicator = 1;
  t.section_number = 0;
  t.last_section_number = 0;
}

constexpr uint16_t kPmtPid = 0x1000;
constexpr uint16_t kAudioPid = 0x0100;

// A program map: program_info carries the table-level loops; each entry's raw bytes are its
// stream_type and elementary_PID, followed by the length and bytes of its descriptor loops.
Bytes BuildPmt(SPL_TS::TSTable& pmt) {
  Bytes body(4);
  body[0] = 0xE0 | (0x1FFF >> 8);  // PCR_PID: none
  body[1] = 0xFF;
  const uint32_t infoLength = pmt.GetDescriptorsLength();
  body[2] = static_cast<uint8_t>(0xF0 | infoLength >> 8);
  body[3] = static_cast<uint8_t>(infoLength);
  Bytes info(infoLength);
  SPL::BitstreamWriter w;
  w.Init(info.data(), infoLength);
  pmt.WriteDescriptors(w);
  EXPECT_EQ(w.GetBytePos(), infoLength);
  body.insert(body.end(), info.begin(), info.end());
  for (SPL_TS::TSTableEntry* e : pmt.entries) {
    Bytes entry(e->rawSize);
    SPL::BitstreamWriter ew;
    ew.Init(entry.data(), e->rawSize);
    e->Write(ew);
    Bytes loops = LoopBytes(e->descriptors);
    const Bytes extra = LoopBytes(e->extraDescriptors);
    loops.insert(loops.end(), extra.begin(), extra.end());
    entry.push_back(static_cast<uint8_t>(0xF0 | loops.size() >> 8));
    entry.push_back(static_cast<uint8_t>(loops.size()));
    entry.insert(entry.end(), loops.begin(), loops.end());
    body.insert(body.end(), entry.begin(), entry.end());
  }
  return Section(pmt, body);
}

// One 188-byte packet per section (pointer_field 0, stuffing 0xFF behind).
Bytes SectionPacket(uint16_t pid, const Bytes& section, uint8_t& cc) {
  Bytes p = {0x47, static_cast<uint8_t>(0x40 | pid >> 8), static_cast<uint8_t>(pid),
             static_cast<uint8_t>(0x10 | (cc++ & 0x0F)), 0x00};
  p.insert(p.end(), section.begin(), section.end());
  p.resize(188, 0xFF);
  return p;
}

Bytes NullPacket() {
  Bytes p = {0x47, 0x1F, 0xFF, 0x10};
  p.resize(188, 0xFF);
  return p;
}

// A PES packet of payload with a PTS, cut into transport packets (adaptation-field stuffing
// in the last one).
void AppendPes(Bytes& ts, uint16_t pid, const Bytes& payload, uint64_t pts, uint8_t& cc) {
  Bytes pes = {0, 0, 1, 0xC0, 0, 0, 0x80, 0x80, 5};
  pes.push_back(static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
  pes.push_back(static_cast<uint8_t>(pts >> 22));
  pes.push_back(static_cast<uint8_t>(0x01 | ((pts >> 14) & 0xFE)));
  pes.push_back(static_cast<uint8_t>(pts >> 7));
  pes.push_back(static_cast<uint8_t>(0x01 | ((pts << 1) & 0xFE)));
  pes.insert(pes.end(), payload.begin(), payload.end());
  const size_t length = pes.size() - 6;
  pes[4] = static_cast<uint8_t>(length >> 8);
  pes[5] = static_cast<uint8_t>(length);
  size_t pos = 0;
  bool start = true;
  while (pos < pes.size()) {
    const size_t left = pes.size() - pos;
    Bytes p = {0x47, static_cast<uint8_t>((start ? 0x40 : 0) | pid >> 8), static_cast<uint8_t>(pid),
               0};
    size_t take = 184;
    if (left < 184) {
      // Adaptation field of 184 - left bytes (its length byte included).
      const size_t af = 184 - left;
      p[3] = static_cast<uint8_t>(0x30 | (cc++ & 0x0F));
      p.push_back(static_cast<uint8_t>(af - 1));
      if (af > 1) {
        p.push_back(0x00);
        p.insert(p.end(), af - 2, 0xFF);
      }
      take = left;
    } else {
      p[3] = static_cast<uint8_t>(0x10 | (cc++ & 0x0F));
    }
    p.insert(p.end(), pes.begin() + pos, pes.begin() + pos + take);
    ASSERT_EQ(p.size(), 188u);
    ts.insert(ts.end(), p.begin(), p.end());
    pos += take;
    start = false;
  }
}

// The MPEG audio frames of a layer II file at 48 kHz (fixed 576-byte frames at 192 kbit/s).
std::vector<Bytes> Mp2Frames(const Bytes& file, size_t count) {
  std::vector<Bytes> frames;
  for (size_t pos = 0; pos + 576 <= file.size() && frames.size() < count; pos += 576) {
    frames.emplace_back(file.begin() + pos, file.begin() + pos + 576);
  }
  return frames;
}

TEST(TsTableBuild, AccumulateCollectsOneSectionAcrossBuffers) {
  // section_length 10: 13 bytes in all; offered in 20 bytes, the first call takes 13.
  Bytes data(20, 0);
  data[1] = 0xB0;
  data[2] = 10;
  SPL_TS::TSTable t;
  int32_t size = 20;
  ASSERT_TRUE(t.Accumulate(data.data(), size, 1));
  EXPECT_EQ(size, 13);
  EXPECT_EQ(t.sectionTotal, 13u);
  EXPECT_EQ(t.section.count, 13u);
  EXPECT_EQ(t.valid, 0);
  // Nothing is missing: without first, 5 more bytes give 0 taken and true.
  size = 5;
  EXPECT_TRUE(t.Accumulate(data.data(), size, 0));
  EXPECT_EQ(size, 0);
  EXPECT_EQ(t.section.count, 13u);

  // A section cut into pieces of 8, 5 and the rest is collected whole.
  SPL_TS::TSTable pat;
  SetHeader(pat, 0x00, 1);
  const Bytes section = Section(pat, {0x00, 0x01, 0xF0, 0x00});
  SPL_TS::TSTable r;
  size = 8;
  ASSERT_TRUE(r.Accumulate(section.data(), size, 1));
  EXPECT_EQ(size, 8);
  size = 5;
  ASSERT_TRUE(r.Accumulate(section.data() + 8, size, 0));
  EXPECT_EQ(size, 5);
  size = 100;
  Bytes rest(section.begin() + 13, section.end());
  rest.resize(100, 0xFF);  // stuffing behind the section is not taken
  ASSERT_TRUE(r.Accumulate(rest.data(), size, 0));
  EXPECT_EQ(size, static_cast<int32_t>(section.size()) - 13);
  ASSERT_EQ(r.section.count, r.sectionTotal);
  EXPECT_EQ(Bytes(r.section.data, r.section.data + r.section.count), section);
  EXPECT_TRUE(SPL_TS::CheckCRC32(r.section.data, static_cast<int32_t>(r.section.count)));
  EXPECT_EQ(r.table_id_extension, 1);
  EXPECT_EQ(r.current_next_indicator, 1);
}

TEST(TsTableBuild, AccumulateRefusals) {
  SPL_TS::TSTable t;
  const Bytes shortHeader(7, 0);
  int32_t size = 7;
  EXPECT_FALSE(t.Accumulate(shortHeader.data(), size, 1));
  EXPECT_EQ(t.needMoreData, 1);
  // No section being collected.
  size = 4;
  EXPECT_FALSE(t.Accumulate(shortHeader.data(), size, 0));
  EXPECT_EQ(t.valid, 0);
  EXPECT_EQ(t.needMoreData, 0);
  // A header whose section is longer than the bytes offered takes what there is.
  Bytes head = {0x02, 0xBF, 0xFF, 0, 1, 0xC1, 0, 0};  // section_length 4095
  size = 8;
  ASSERT_TRUE(t.Accumulate(head.data(), size, 1));
  EXPECT_EQ(size, 8);
  EXPECT_EQ(t.sectionTotal, 4098u);
  EXPECT_GE(t.section.capacity, 4102u);
  // While bytes are still owed, a negative count and missing data are refused: nothing is
  // appended and the section keeps what it had.
  size = -1;
  EXPECT_FALSE(t.Accumulate(head.data(), size, 0));
  EXPECT_EQ(t.section.count, 8u);
  SPL_TS::TSTable u;
  size = 8;
  ASSERT_TRUE(u.Accumulate(head.data(), size, 1));
  size = 5;
  EXPECT_FALSE(u.Accumulate(nullptr, size, 0));
  EXPECT_EQ(u.section.count, 8u);
}

// AddEntry with replace: the first entry of the id whose type matches (or is 0) gives way in
// its place, so the count and the order stay; without a match, or without replace, the entry
// is appended.
TEST(TsTableBuild, AddEntryReplacesInPlace) {
  SPL_TS::TSTable t;
  auto* a = new SPL_TS::TSTableEntry(0x100, 3);
  auto* b = new SPL_TS::TSTableEntry(0x101, 0);
  auto* c = new SPL_TS::TSTableEntry(0x102, 4);
  ASSERT_TRUE(t.AddEntry(0x100, 3, a, 0));
  ASSERT_TRUE(t.AddEntry(0x101, 0, b, 0));
  ASSERT_TRUE(t.AddEntry(0x102, 4, c, 0));
  auto* a2 = new SPL_TS::TSTableEntry(0x100, 3);
  ASSERT_TRUE(t.AddEntry(0x100, 3, a2, 1));
  // An entry of type 0 gives way to one of any type.
  auto* b2 = new SPL_TS::TSTableEntry(0x101, 7);
  ASSERT_TRUE(t.AddEntry(0x101, 7, b2, 1));
  EXPECT_EQ(t.entries, (std::vector<SPL_TS::TSTableEntry*>{a2, b2, c}));
  // The type differs: appended.
  auto* c2 = new SPL_TS::TSTableEntry(0x102, 5);
  ASSERT_TRUE(t.AddEntry(0x102, 5, c2, 1));
  // Without replace a second entry of the same id and type is appended too.
  auto* a3 = new SPL_TS::TSTableEntry(0x100, 3);
  ASSERT_TRUE(t.AddEntry(0x100, 3, a3, 0));
  EXPECT_EQ(t.entries, (std::vector<SPL_TS::TSTableEntry*>{a2, b2, c, c2, a3}));
  EXPECT_FALSE(t.AddEntry(0x100, 3, nullptr, 1));
  EXPECT_EQ(t.entries.size(), 5u);
}

TEST(TsTableBuild, DescriptorLoopsOfEntriesAndTable) {
  SPL_TS::TSTable t;
  EXPECT_FALSE(t.AddEntry(1, 2, nullptr, 0));
  EXPECT_TRUE(t.entries.empty());
  t.AddEntry(0x100, 3, new SPL_TS::TSTableEntry(0x100, 3), 0);
  t.AddEntry(0x101, 0, new SPL_TS::TSTableEntry(0x101, 0), 0);
  const SPL::TSDescriptorBase fre = Descriptor({0x0A, 0x04, 'f', 'r', 'e', 0});
  const SPL::TSDescriptorBase eng = Descriptor({0x0A, 0x04, 'e', 'n', 'g', 0});
  const SPL::TSDescriptorBase reg = Descriptor({0x05, 0x04, 'A', 'B', 'C', 'D'});

  // No entry of that id: false, nothing added anywhere.
  EXPECT_FALSE(t.AddEntryDescriptor(0x102, 3, eng, 0));
  EXPECT_FALSE(t.AddEntryDescriptorEx(0x102, 3, eng, 0, 1));
  // An entry of type 0 matches every type.
  ASSERT_TRUE(t.AddEntryDescriptor(0x101, 9, fre, 1));
  EXPECT_EQ(t.entries[1]->extraDescriptors.descriptors.size(), 1u);
  EXPECT_TRUE(t.entries[1]->descriptors.descriptors.empty());

  SPL_TS::TSTableEntry* e = t.entries[0];
  ASSERT_TRUE(t.AddEntryDescriptor(0x100, 3, fre, 0));
  ASSERT_TRUE(t.AddEntryDescriptor(0x100, 3, reg, 0));
  // Without replacing, a second descriptor of the same tag is appended ...
  ASSERT_TRUE(t.AddEntryDescriptorEx(0x100, 3, eng, 0, 0));
  EXPECT_EQ(LoopBytes(e->descriptors), (Bytes{0x0A, 4, 'f', 'r', 'e', 0, 0x05, 4, 'A', 'B', 'C',
                                              'D', 0x0A, 4, 'e', 'n', 'g', 0}));
  // ... with replacing, the first of that tag gives way in its place.
  ASSERT_TRUE(t.AddEntryDescriptorEx(0x100, 3, eng, 0, 1));
  EXPECT_EQ(LoopBytes(e->descriptors), (Bytes{0x0A, 4, 'e', 'n', 'g', 0, 0x05, 4, 'A', 'B', 'C',
                                              'D', 0x0A, 4, 'e', 'n', 'g', 0}));
  // Replacing a tag the loop does not hold appends.
  const SPL::TSDescriptorBase other = Descriptor({0x52, 0x01, 0x07});
  ASSERT_TRUE(t.AddEntryDescriptorEx(0x100, 3, other, 1, 1));
  EXPECT_EQ(LoopBytes(e->extraDescriptors), (Bytes{0x52, 1, 7}));

  // Table-level loops: lengths, writing, and the second loop emptied by the write.
  EXPECT_EQ(t.GetDescriptorsLength(), 0u);
  EXPECT_TRUE(t.AddDescriptor(reg, 0, 0));
  EXPECT_TRUE(t.AddDescriptor(fre, 1, 0));
  EXPECT_TRUE(t.AddDescriptor(eng, 1, 1));  // replaces fre
  EXPECT_EQ(t.GetDescriptorsLength(), 12u);
  Bytes out(12);
  SPL::BitstreamWriter w;
  w.Init(out.data(), 12);
  t.WriteDescriptors(w);
  EXPECT_EQ(out, (Bytes{0x05, 4, 'A', 'B', 'C', 'D', 0x0A, 4, 'e', 'n', 'g', 0}));
  EXPECT_TRUE(t.tableExtraDescriptors.descriptors.empty());
  EXPECT_EQ(t.GetDescriptorsLength(), 6u);

  // Raw bytes of the table are written as stored.
  const Bytes raw = {1, 2, 3};
  ASSERT_NE(t.SetRawBytes(raw.data(), 3), nullptr);
  Bytes rawOut(3);
  w.Init(rawOut.data(), 3);
  t.Write(w);
  EXPECT_EQ(rawOut, raw);
  t.SetRawBytes(raw.data(), 1);
  EXPECT_EQ(t.rawBytes.count, 1u);
}

TEST(TsTableBuild, CopiesTakeEverythingButTheEntries) {
  SPL_TS::TSTable pat;
  SetHeader(pat, 0x00, 7);
  const Bytes section = Section(pat, {0x00, 0x01, 0xF0, 0x00});
  SPL_TS::TSTable t;
  int32_t size = static_cast<int32_t>(section.size());
  ASSERT_TRUE(t.Accumulate(section.data(), size, 1));
  t.AddEntry(1, 0, new SPL_TS::TSTableEntry(1, 0), 0);
  t.AddDescriptor(Descriptor({0x05, 0x04, 'A', 'B', 'C', 'D'}), 0, 0);
  t.AddDescriptor(Descriptor({0x0A, 0x04, 'e', 'n', 'g', 0}), 1, 0);
  const Bytes raw = {1, 2, 3};
  t.SetRawBytes(raw.data(), 3);

  SPL_TS::TSTable copy(t);
  EXPECT_TRUE(copy.entries.empty());
  EXPECT_EQ(copy.table_id_extension, 7);
  EXPECT_EQ(copy.sectionTotal, t.sectionTotal);
  ASSERT_EQ(copy.section.count, section.size());
  EXPECT_NE(copy.section.data, t.section.data);
  EXPECT_EQ(Bytes(copy.section.data, copy.section.data + copy.section.count), section);
  EXPECT_EQ(Bytes(copy.rawBytes.data, copy.rawBytes.data + copy.rawBytes.count), raw);
  EXPECT_EQ(copy.GetDescriptorsLength(), 12u);

  // Assignment deletes the target's entries first.
  SPL_TS::TSTable target;
  target.AddEntry(5, 0, new SPL_TS::TSTableEntry(5, 0), 0);
  target = t;
  EXPECT_TRUE(target.entries.empty());
  EXPECT_EQ(target.GetDescriptorsLength(), 12u);
  EXPECT_EQ(t.entries.size(), 1u);
}

TEST(TsTableBuild, AllocDescriptorBytesIsFilledByTheCaller) {
  SPL_TS::TSTableEntry e(1, 2);
  const Bytes raw = {9, 9, 9};
  e.SetRawBytes(raw.data(), 3);
  uint8_t* p = e.AllocDescriptorBytes(7);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(e.descriptorBytesSize, 7u);
  EXPECT_EQ(e.rawSize, 0u);  // the entry was reset first
  const Bytes loop = {0x05, 0x04, 'A', 'C', '-', '3', 0x0A};
  std::memcpy(p, loop.data(), loop.size());
  // A copy parses the bytes into its first loop (the last, incomplete one dropped).
  SPL_TS::TSTableEntry copy(e);
  ASSERT_EQ(copy.descriptors.descriptors.size(), 1u);
  EXPECT_EQ(copy.descriptors.GetFirstStreamKind(), SPL::TSStreamKindAC3);
  EXPECT_EQ(e.AllocDescriptorBytes(0), nullptr);
  EXPECT_EQ(e.descriptorBytesSize, 0u);
}

TEST(TsTableBuild, BuiltSectionsAreReadByFfprobe) {
  if (!vektest::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
  VEK_REQUIRE_FIXTURE(mp2, "mp2-stereo-48k-192k.mp2");
  const std::vector<Bytes> frames = Mp2Frames(vektest::ReadFile(mp2), 40);
  ASSERT_EQ(frames.size(), 40u);

  // Program association: program 1 on the map's PID.
  SPL_TS::TSTable pat;
  SetHeader(pat, 0x00, 0x0042);
  auto* program = new SPL_TS::TSTableEntry(1, 0);
  const Bytes programBytes = {0x00, 0x01, static_cast<uint8_t>(0xE0 | kPmtPid >> 8),
                              static_cast<uint8_t>(kPmtPid)};
  program->SetRawBytes(programBytes.data(), 4);
  pat.AddEntry(1, 0, program, 0);
  Bytes patBody;
  for (SPL_TS::TSTableEntry* e : pat.entries) {
    Bytes b(e->GetLength());
    SPL::BitstreamWriter w;
    w.Init(b.data(), e->GetLength());
    e->Write(w);
    patBody.insert(patBody.end(), b.begin(), b.end());
  }
  const Bytes patSection = Section(pat, patBody);

  // Program map: one MPEG-1 audio stream (type 3) with a language, replaced once.
  SPL_TS::TSTable pmt;
  SetHeader(pmt, 0x02, 1);
  auto* audio = new SPL_TS::TSTableEntry(kAudioPid, 3);
  const Bytes audioBytes = {0x03, static_cast<uint8_t>(0xE0 | kAudioPid >> 8),
                            static_cast<uint8_t>(kAudioPid)};
  audio->SetRawBytes(audioBytes.data(), 3);
  pmt.AddEntry(kAudioPid, 3, audio, 0);
  ASSERT_TRUE(pmt.AddEntryDescriptor(kAudioPid, 3, Descriptor({0x0A, 4, 'f', 'r', 'e', 0}), 0));
  ASSERT_TRUE(
      pmt.AddEntryDescriptorEx(kAudioPid, 3, Descriptor({0x0A, 4, 'd', 'e', 'u', 0}), 0, 1));
  // A table-level descriptor that readers skip (a private tag) in program_info.
  ASSERT_TRUE(pmt.AddDescriptor(Descriptor({0xF0, 2, 0xAB, 0xCD}), 0, 0));
  const Bytes pmtSection = BuildPmt(pmt);

  // This library's reader takes both sections back with their CRC.
  for (const Bytes* s : {&patSection, &pmtSection}) {
    SPL_TS::TSTable r;
    int32_t size = static_cast<int32_t>(s->size());
    ASSERT_TRUE(r.Accumulate(s->data(), size, 1));
    ASSERT_EQ(r.section.count, r.sectionTotal);
    EXPECT_TRUE(SPL_TS::CheckCRC32(r.section.data, static_cast<int32_t>(r.section.count)));
    EXPECT_EQ(r.table_id, (*s)[0]);
  }
  // The map's stream loop read back: its descriptor loop parses to the replaced language.
  const size_t esAt = 8 + 4 + pmt.GetDescriptorsLength();
  const uint32_t esInfo = (pmtSection[esAt + 3] & 0x0F) << 8 | pmtSection[esAt + 4];
  SPL_TS::TSTableEntry back;
  back.SetDescriptorBytes(pmtSection.data() + esAt + 5, esInfo);
  ASSERT_EQ(back.descriptors.descriptors.size(), 1u);
  EXPECT_EQ(LoopBytes(back.descriptors), (Bytes{0x0A, 4, 'd', 'e', 'u', 0}));

  Bytes ts;
  uint8_t patCc = 0, pmtCc = 0, audioCc = 0;
  uint64_t pts = 90000;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (i % 10 == 0) {
      const Bytes a = SectionPacket(0, patSection, patCc);
      const Bytes b = SectionPacket(kPmtPid, pmtSection, pmtCc);
      ts.insert(ts.end(), a.begin(), a.end());
      ts.insert(ts.end(), b.begin(), b.end());
      const Bytes n = NullPacket();
      ts.insert(ts.end(), n.begin(), n.end());
    }
    AppendPes(ts, kAudioPid, frames[i], pts, audioCc);
    pts += 2160;  // 1152 samples at 48 kHz
  }
  const std::string path = vektest::ScratchDir() + "/built.ts";
  vektest::WriteFile(path, ts);

  const nlohmann::json j =
      vektest::Ffprobe(path, {"-show_programs", "-show_streams"}, {"-f", "mpegts"});
  ASSERT_EQ(j["programs"].size(), 1u) << j.dump();
  const auto& prog = j["programs"][0];
  EXPECT_EQ(prog["program_num"], 1);
  EXPECT_EQ(prog["pmt_pid"], kPmtPid);
  ASSERT_EQ(prog["streams"].size(), 1u);
  const auto& s = prog["streams"][0];
  EXPECT_EQ(s["codec_name"], "mp2");
  EXPECT_EQ(s["id"], "0x100");
  EXPECT_EQ(s["sample_rate"], "48000");
  EXPECT_EQ(s["channels"], 2);
  EXPECT_EQ(s["tags"]["language"], "deu");
  EXPECT_EQ(vektest::DecodeErrors(path), "");

  // One flipped bit anywhere in a built section fails the check.
  for (size_t bit = 0; bit < pmtSection.size() * 8; bit += 7) {
    Bytes broken = pmtSection;
    broken[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(SPL_TS::CheckCRC32(broken.data(), static_cast<int32_t>(broken.size()))) << bit;
  }
}

}  // namespace
