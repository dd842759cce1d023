// Program-stream structures (pack header, system header, stream map with its CRC), the
// section CRC and table entries, and the PES stream's packet extents across buffers.
#include "spl/ps/ps_stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "input/parser_processor.h"
#include "spl/ps/ps_headers.h"
#include "spl/ts/ts_table.h"

namespace {

std::vector<uint8_t> WithCrc(std::vector<uint8_t> v) {
  uint32_t r = 0xFFFFFFFFu;
  for (uint8_t b : v) {
    r ^= static_cast<uint32_t>(b) << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
  }
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(r >> s));
  return v;
}

const std::vector<uint8_t> kPack = {0,    0,    1,    0xBA, 0x44, 0x00, 0x04,
                                    0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};

TEST(SectionCrc, WholeSectionsLeaveZero) {
  auto s = WithCrc({0x02, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x00, 0xF0, 0x00});
  EXPECT_TRUE(SPL_TS::CheckCRC32(s.data(), static_cast<int32_t>(s.size())));
  for (size_t bit = 0; bit < s.size() * 8; bit += 7) {
    auto t = s;
    t[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
    EXPECT_FALSE(SPL_TS::CheckCRC32(t.data(), static_cast<int32_t>(t.size()))) << bit;
  }
  EXPECT_FALSE(SPL_TS::CheckCRC32(s.data(), 0));
}

TEST(TableEntry, DescriptorLoopDropsFragments) {
  SPL_TS::TSTableEntry e;
  const uint8_t bytes[] = {0x05, 0x04, 0x41, 0x43, 0x2D, 0x33, 0x0A};
  e.SetDescriptorBytes(bytes, sizeof bytes);
  ASSERT_EQ(e.descriptors.descriptors.size(), 1u);
  EXPECT_EQ(e.descriptors.descriptors[0].RawSize(), 6u);
  EXPECT_EQ(e.GetLength(), 7u);
  SPL_TS::TSTableEntry copy(e);
  EXPECT_EQ(copy.descriptors.descriptors.size(), 1u);
  EXPECT_NE(copy.descriptorBytes, e.descriptorBytes);
  SPL_TS::TSTable t;
  const uint8_t zeros[8] = {};
  EXPECT_FALSE(t.Parse(zeros, 7));
  EXPECT_TRUE(t.NeedsMoreData());
  EXPECT_TRUE(t.Parse(zeros, 8));
  EXPECT_EQ(t.section_length, 0);
}

TEST(PackHeader, MarkersAndShortBytes) {
  SPL_PS::PSPackHeader h;
  ASSERT_TRUE(h.Parse(kPack.data(), static_cast<int32_t>(kPack.size())));
  EXPECT_EQ(h.system_clock_reference_base, 0u);
  EXPECT_EQ(h.system_clock_reference_extension, 0);
  EXPECT_EQ(h.program_mux_rate, 25200u);
  EXPECT_FALSE(h.Parse(kPack.data(), 8));
  EXPECT_TRUE(h.NeedsMoreData());
  // An MPEG-2 header with the MPEG-1 prefix: its markers are not where MPEG-1 has them.
  auto mixed = kPack;
  mixed[4] = 0x21;
  EXPECT_FALSE(h.Parse(mixed.data(), 14));
  EXPECT_FALSE(h.NeedsMoreData());
  // An MPEG-1 pack header: SCR 90000 (0x15F90), mux rate 1000, no extension.
  const std::vector<uint8_t> mpeg1 = {0, 0, 1, 0xBA, 0x21, 0x00, 0x05, 0xBF, 0x21, 0x80, 0x07, 0xD1};
  ASSERT_TRUE(h.Parse(mpeg1.data(), 12));
  EXPECT_EQ(h.mpeg1, 1);
  EXPECT_EQ(h.system_clock_reference_base, 90000u);
  EXPECT_EQ(h.program_mux_rate, 1000u);
  auto mpeg1_broken = mpeg1;
  mpeg1_broken[11] = 0xD0;  // the last marker
  EXPECT_FALSE(h.Parse(mpeg1_broken.data(), 12));
  auto untested = kPack;
  untested[8] &= 0xFB;  // the marker after the base's low bits
  EXPECT_TRUE(h.Parse(untested.data(), 14));
  auto broken = kPack;
  broken[6] &= 0xFB;  // a tested marker
  EXPECT_FALSE(h.Parse(broken.data(), 14));
}

TEST(SystemHeader, EntriesUntilAZeroBit) {
  const std::vector<uint8_t> bare = {0, 0, 1, 0xBB, 0, 6, 0x80, 0x00, 0x01, 0x04, 0xE1, 0x7F};
  SPL_PS::PSHdrSysPack h;
  EXPECT_FALSE(h.Parse(bare.data(), 12));
  EXPECT_TRUE(h.NeedsMoreData());
  auto followed = bare;
  followed.insert(followed.end(), {0, 0, 1, 0xE0});
  ASSERT_TRUE(h.Parse(followed.data(), static_cast<int32_t>(followed.size())));
  EXPECT_TRUE(h.streams.empty());
  std::vector<uint8_t> two = {0,    0,    1,    0xBB, 0,    12,   0x80, 0x00, 0x01, 0x04, 0xE1,
                              0x7F, 0xE0, 0xE0, 0xE8, 0xC0, 0xC0, 0x20, 0,    0,    1,    0xBA};
  ASSERT_TRUE(h.Parse(two.data(), static_cast<int32_t>(two.size())));
  ASSERT_EQ(h.streams.size(), 2u);
  EXPECT_EQ(h.streams[0].stream_id, 0xE0);
  EXPECT_EQ(h.streams[0].P_STD_buffer_bound_scale, 1);
  EXPECT_EQ(h.streams[0].P_STD_buffer_size_bound, 232);
  EXPECT_EQ(h.streams[1].stream_id, 0xC0);
  two[13] = 0xA0;  // '10' where '11' belongs
  EXPECT_FALSE(h.Parse(two.data(), static_cast<int32_t>(two.size())));
  EXPECT_FALSE(h.NeedsMoreData());
}

std::vector<uint8_t> Map(uint16_t L, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> v = {0, 0, 1, 0xBC, static_cast<uint8_t>(L >> 8), static_cast<uint8_t>(L)};
  v.insert(v.end(), body.begin(), body.end());
  return WithCrc(v);
}

TEST(StreamMap, LengthsCrcAndEntries) {
  SPL_PS::PSMap m;
  // I = 0, E = 6: one entry (N = 0), two bytes of the area left over.
  auto one = Map(16, {0x80, 0x01, 0, 0, 0, 6, 0x02, 0xE0, 0, 0, 0xFF, 0xFF});
  ASSERT_TRUE(m.Parse(one.data(), static_cast<int32_t>(one.size())));
  ASSERT_EQ(m.streams.size(), 1u);
  EXPECT_EQ(m.streams[0].stream_type, 2);
  EXPECT_EQ(m.streams[0].elementary_stream_id, 0xE0);
  // One entry with a 4-byte loop holding one descriptor of 2 body bytes.
  auto desc = Map(18, {0x80, 0x01, 0, 0, 0, 8, 0x1B, 0xE0, 0, 4, 0x0A, 0x02, 0x65, 0x6E});
  ASSERT_TRUE(m.Parse(desc.data(), static_cast<int32_t>(desc.size())));
  ASSERT_EQ(m.streams.size(), 1u);
  EXPECT_EQ(m.streams[0].descriptors.descriptors.size(), 1u);
  EXPECT_EQ(m.streams[0].GetLength(), 8u);
  auto bad_crc = one;
  bad_crc.back() ^= 1;
  EXPECT_FALSE(m.Parse(bad_crc.data(), static_cast<int32_t>(bad_crc.size())));
  EXPECT_FALSE(m.NeedsMoreData());
  for (uint16_t L : {9, 1019}) {
    auto v = Map(L, std::vector<uint8_t>(L > 1000 ? 1015 : 5, 0));
    EXPECT_FALSE(m.Parse(v.data(), static_cast<int32_t>(v.size())));
    EXPECT_FALSE(m.NeedsMoreData());
  }
  EXPECT_FALSE(m.Parse(one.data(), static_cast<int32_t>(one.size()) - 1));
  EXPECT_TRUE(m.NeedsMoreData());
  // An entry area that claims more than the map holds, with a right CRC.
  auto lying = Map(12, {0x80, 0x01, 0, 4, 0xFF, 0xFF, 0, 0});
  EXPECT_FALSE(m.Parse(lying.data(), static_cast<int32_t>(lying.size())));
}

// A PES packet with the given stream id, PES_packet_length and payload bytes.
std::vector<uint8_t> Pes(uint8_t id, uint16_t length, size_t payload, uint8_t fill = 0x11) {
  std::vector<uint8_t> v = {0,
                            0,
                            1,
                            id,
                            static_cast<uint8_t>(length >> 8),
                            static_cast<uint8_t>(length),
                            0x80,
                            0x80,
                            5,
                            0x21,
                            0,
                            1,
                            0,
                            1};
  v.insert(v.end(), payload, fill);
  return v;
}

struct Seen : SPL::BaseNotify {
  void OnNotify(SPL::StreamStateHelper* s) override {
    auto* st = dynamic_cast<SPL::StreamState<SPL_PS::E_PESStreamState>*>(s);
    if (st->GetState() == SPL_PS::PESStreamState_Header) {
      ++headers;
    } else {
      payloads.push_back(st->GetEvent()->GetSize());
      payloadBytes += st->GetEvent()->GetSize();
    }
  }
  int headers = 0;
  std::vector<uint32_t> payloads;
  uint64_t payloadBytes = 0;
};

using Processor = SPL::ParserProcessor<SPL_PS::PSProgramStreamParser,
                                       SPL_PS::PSProgramStreamParserConsumer, SPL_PS::PSPESStream>;

// Offers the received bytes to the processor as a parser manager does: from the position up
// to which it has dealt with the input (payload announced beyond a buffer included).
void Offer(Processor& proc, const std::vector<uint8_t>& bytes, const std::vector<size_t>& pieces) {
  uint64_t pos = 0;
  size_t end = 0, i = 0;
  while (end < bytes.size()) {
    end = std::min(bytes.size(), end + pieces[i++ % pieces.size()]);
    if (pos >= end) continue;
    proc.Process(pos, bytes.data() + pos, static_cast<int32_t>(end - pos), 0);
    pos += proc.GetConsumedBytes() + static_cast<uint64_t>(proc.GetPendingBytes());
  }
}

TEST(PESStream, ExtentsOfKnownLength) {
  auto bytes = Pes(0xE0, 100, 92);
  bytes.insert(bytes.end(), kPack.begin(), kPack.end());
  Seen seen;
  SPL_PS::PSPESStream s;
  s.Subscribe(&seen);
  SPL_PS::PSProgramStreamParserConsumer c;
  auto* ev = c.OnSync(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
  PayloadResult r;
  ASSERT_TRUE(s.OnEvent(ev, &r));
  EXPECT_EQ(r.consumed, 106u);
  EXPECT_EQ(r.remaining, 0u);
  EXPECT_EQ(seen.headers, 1);
  EXPECT_EQ(seen.payloads, std::vector<uint32_t>{92});
  // Cut 40 bytes after the start code: 26 payload bytes now, 66 from the next buffer.
  Seen cut;
  SPL_PS::PSPESStream t;
  t.Subscribe(&cut);
  ev = c.OnSync(0, bytes.data(), 40);
  PayloadResult q;
  ASSERT_TRUE(t.OnEvent(ev, &q));
  EXPECT_EQ(q.consumed, 40u);
  EXPECT_EQ(q.remaining, 66u);
  ASSERT_TRUE(t.OnPayload(40, bytes.data() + 40, 100, &q, 0));
  EXPECT_EQ(q.consumed, 66u);
  EXPECT_EQ(q.remaining, 0u);
  EXPECT_EQ(cut.payloads, (std::vector<uint32_t>{26, 66}));
}

// A stream keyed as a transport-stream PES stream: a video packet always runs to the end of
// the bytes offered and on (transport streams cut video packets without a length); another
// packet takes its stated length, or runs on when it states none.
TEST(PESStream, ExtentsOfTransportStreamPackets) {
  struct Case {
    uint8_t id;
    uint16_t length;  // PES_packet_length (the packet is 6 bytes more)
    size_t payload;
    uint32_t size;    // bytes offered
    uint32_t consumed, remaining;
  } cases[] = {
      {0xE0, 100, 92, 106, 106, SPL_PS::PSPESStream::kUnknown},
      {0xE0, 0, 92, 40, 40, SPL_PS::PSPESStream::kUnknown},
      {0xC0, 0, 92, 106, 106, SPL_PS::PSPESStream::kUnknown},
      {0xC0, 100, 92, 106, 106, 0},
      {0xC0, 100, 92, 40, 40, 66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id * 1000 + c.size);
    auto bytes = Pes(c.id, c.length, c.payload);
    bytes.insert(bytes.end(), kPack.begin(), kPack.end());
    SPL_PS::PSProgramStreamParserConsumer consumer;
    SPL_PS::PSPESStream s(SPL::StreamKey(1, c.id, 0, 0x100, 1), nullptr);
    auto* ev = consumer.OnSync(0, bytes.data(), c.size);
    PayloadResult r;
    ASSERT_TRUE(s.OnEvent(ev, &r));
    EXPECT_EQ(r.consumed, c.consumed);
    EXPECT_EQ(r.remaining, c.remaining);
  }
}

TEST(PESStream, ExtentsOfUnknownLength) {
  auto bytes = Pes(0xE0, 0, 36);
  auto next = Pes(0xE0, 20, 14);
  bytes.insert(bytes.end(), next.begin(), next.end());
  SPL_PS::PSProgramStreamParserConsumer c;
  SPL_PS::PSPESStream s;
  auto* ev = c.OnSync(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
  PayloadResult r;
  ASSERT_TRUE(s.OnEvent(ev, &r));
  EXPECT_EQ(r.consumed, 50u);
  EXPECT_EQ(r.remaining, 0u);
  // No further start code in 500 bytes: all but the last three, and the search goes on.
  auto open = Pes(0xE0, 0, 486);
  ev = c.OnSync(0, open.data(), static_cast<uint32_t>(open.size()));
  ASSERT_TRUE(s.OnEvent(ev, &r));
  EXPECT_EQ(r.consumed, 497u);
  EXPECT_EQ(r.remaining, SPL_PS::PSPESStream::kUnknown);
  std::vector<uint8_t> rest = {0x11, 0x11, 0x11};
  rest.insert(rest.end(), kPack.begin(), kPack.end());
  rest[0] = 0;
  rest[1] = 0;
  rest[2] = 1;
  rest[3] = 0xBA;
  rest[4] = 0x44;
  ASSERT_TRUE(s.OnPayload(497, rest.data(), static_cast<uint32_t>(rest.size()), &r, 0));
  EXPECT_EQ(r.consumed, 0u);
  EXPECT_EQ(r.remaining, 0u);
}

// Whatever the pieces: one header per packet, every payload byte delivered once, maps and
// system headers pass, and start codes inside payloads are never taken for packets.
TEST(PESStream, ChainOverPieces) {
  std::vector<uint8_t> bytes = kPack;
  const std::vector<uint8_t> sys = {0,    0,    1,    0xBB, 0,    9,    0x80, 0x00,
                                    0x01, 0x04, 0xE1, 0x7F, 0xE0, 0xE0, 0xE8};
  bytes.insert(bytes.end(), sys.begin(), sys.end());
  uint64_t payload = 0;
  int packets = 0;
  for (int i = 0; i < 40; ++i) {
    const size_t n = 50 + static_cast<size_t>(i) * 37;
    // Payload made of start codes of every kind.
    std::vector<uint8_t> p = Pes(i % 3 ? 0xC0 : 0xE0, static_cast<uint16_t>(n + 8), n, 0);
    for (size_t k = 14; k + 4 <= p.size(); k += 4) {
      p[k + 2] = 1;
      p[k + 3] = static_cast<uint8_t>(0xB9 + k % 7);
    }
    bytes.insert(bytes.end(), p.begin(), p.end());
    payload += n;
    ++packets;
    if (i % 10 == 9) bytes.insert(bytes.end(), kPack.begin(), kPack.end());
  }
  for (const std::vector<size_t>& pieces :
       std::vector<std::vector<size_t>>{{4096}, {1, 7, 313}, {13}, {100000}}) {
    Processor proc;
    Seen seen;
    proc.stream.Subscribe(&seen);
    Offer(proc, bytes, pieces);
    EXPECT_EQ(seen.headers, packets);
    EXPECT_EQ(seen.payloadBytes, payload);
  }
}

// Sync-layer payloads: the SL header's composition time is kept (90 kHz to 100 ns) and the
// payload event begins after the header.
TEST(PESStreamSL, CompositionTimeAndPayloadAfterTheHeader) {
  SPL_MPEG4::MPEG4DescriptorSLConfig cfg;
  cfg.useTimeStampsFlag = 1;
  cfg.timeStampLength = 32;
  SPL_PS::PSPESStreamSL s(SPL::StreamKey(), nullptr);
  s.SetSLConfig(cfg);
  Seen seen;
  s.Subscribe(&seen);
  // Bits 0 1 and a composition time of 90000, then 20 payload bytes.
  std::vector<uint8_t> pes = {0, 0, 1, 0xE0, 0, 28, 0x80, 0x00, 0, 0x40, 0x00, 0x57, 0xE4, 0x00};
  pes.insert(pes.end(), 20, 0x33);
  SPL_PS::PSProgramStreamParserConsumer c;
  auto* ev = c.OnSync(0, pes.data(), static_cast<uint32_t>(pes.size()));
  PayloadResult r;
  ASSERT_TRUE(s.OnEvent(ev, &r));
  EXPECT_EQ(s.lastCompositionTime, 10000000);
  EXPECT_EQ(seen.headers, 1);
  EXPECT_EQ(seen.payloads, std::vector<uint32_t>{20});
  // A header the payload cannot hold publishes nothing and keeps no time.
  std::vector<uint8_t> cut = {0, 0, 1, 0xE0, 0, 5, 0x80, 0x00, 0, 0x40, 0x00};
  ev = c.OnSync(0, cut.data(), static_cast<uint32_t>(cut.size()));
  ASSERT_TRUE(s.OnEvent(ev, &r));
  EXPECT_EQ(s.lastCompositionTime, SPL_PS::PSPESStreamSL::kNoTime);
  EXPECT_EQ(seen.headers, 1);
}

}  // namespace
