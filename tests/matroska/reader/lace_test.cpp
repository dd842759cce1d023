// Lacing and content decoding: the lace table, the frame sequence of a lace, header stripping,
// zlib inflation and the blocks that are refused.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "matroska/reader/mkv_cluster_reader.h"
#include "matroska/reader/mkv_lace.h"
#include "tests/matroska/reader/reader_test_util.h"

namespace {

using mkvreadtest::Bytes;

// The destructor body frees the state while o, which holds its stream, is still alive, because
// members are destroyed after the body. The unique_ptr member rules out copies, so two objects
// cannot free the same state.
struct Lace {
  std::unique_ptr<mkvreadtest::Opened> o;
  MkvLaceState* state = nullptr;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(4096);
  L1Block block{};
  // The payload starts at the lace header, without a block's track number and timecode. Checks use
  // EXPECT because ASSERT returns, which a constructor cannot do. block.data points into buffer,
  // so a test that resizes buffer has to set it again.
  explicit Lace(const Bytes& payload, uint32_t mode = MKV_LACE_SPLIT) {
    o = mkvreadtest::OpenBytes(payload, false);
    EXPECT_EQ(MkvLaceStateCreate(&state, o->stream, nullptr), QUOR_OK);
    state->mode = mode;
    block.data = buffer.data();
    block.bufferSize = static_cast<uint32_t>(buffer.size());
  }
  ~Lace() { MkvLaceStateFree(state); }
  // Bits 0x06 of flags choose the lacing: 0x02 Xiph, 0x04 fixed, 0x06 EBML, neither bit unlaced.
  // appendOffset is where the frame lands when an earlier field already fills the front of the
  // buffer.
  QuorError Parse(uint8_t flags, uint32_t* more, uint32_t appendOffset = 0) {
    return MkvParseBlockLacing(state, flags, o->bytes.size(), &block, appendOffset, more);
  }
};

// With from at 1 the byte at offset k reads k + 1, so a frame's first byte tells where it was cut.
// Values wrap: in Filled(300) offset 256 holds 1 again.
Bytes Filled(size_t n, uint8_t from = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(from + i);
  return b;
}

// compressBound gives the worst case and compress2 overwrites n with the real length. Without the
// resize the unused tail would count as frame data.
Bytes Compressed(const Bytes& plain) {
  uLongf n = compressBound(plain.size());
  Bytes out(n);
  EXPECT_EQ(compress2(out.data(), &n, plain.data(), plain.size(), 6), Z_OK);
  out.resize(n);
  return out;
}

TEST(Lacing, FrameTables) {
  struct Case {
    const char* name;
    uint8_t flags;
    Bytes header;
    size_t body;
    std::vector<uint64_t> sizes;
  };
  // A lace header starts with the frame count minus one, and the last frame takes what the listed
  // sizes leave. Xiph adds bytes up to the first below 0xFF: 255 + 10 = 265, then 5, leaving 30.
  // EBML starts with a vint, 0x81 = 1, then gives differences biased by 63, so 0xBF is 63 - 63 =
  // 0.
  const Case cases[] = {
      {"unlaced", 0x80, {}, 100, {100}},
      {"EBML, one frame", 0x06, {0x00}, 9, {9}},
      {"fixed, 11 bytes in three", 0x04, {0x02}, 10, {3, 3, 3}},
      {"Xiph FF 0A 05", 0x02, {0x02, 0xFF, 0x0A, 0x05}, 300, {265, 5, 300 - 270}},
      {"EBML 3 frames", 0x06, {0x02, 0x81, 0xBF}, 10, {1, 1, 8}},  // 1, 1+0, rest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes payload = mkvreadtest::Cat({c.header, Filled(c.body)});
    Lace l(payload);
    uint32_t more = 9;
    ASSERT_EQ(l.Parse(c.flags, &more), QUOR_OK);
    std::vector<uint64_t> got = {l.block.size};
    while (more) {
      // The call after the last frame clears more and yields no frame. It sets behind, counted
      // from the payload start: the fixed case gives 1 + 10 = 11, although its last frame ends at
      // offset 10.
      uint64_t behind = 0;
      ASSERT_EQ(MkvLaceStateReadNextFrame(l.state, &l.block, 0, &behind, &more), QUOR_OK);
      if (more) {
        got.push_back(l.block.size);
      } else if (c.flags & 0x06) {
        // Behind the block: the fixed lace's odd byte behind its last frame is passed over.
        EXPECT_EQ(behind, c.header.size() + c.body);
        EXPECT_EQ(l.state->mode, MKV_LACE_SPLIT);
      }
    }
    EXPECT_EQ(got, c.sizes);
    if (!(c.flags & 0x06)) { EXPECT_EQ(l.state->mode, MKV_LACE_SPLIT); }
  }
}

TEST(Lacing, TwoHundredFiftySixFramesFitTheTable) {
  // 0xFF stands for 256 frames, a count that no longer fits eight bits. The header lists 255 sizes
  // of 1, so the last entry gets 300 - 255 = 45.
  Bytes header = {0xFF};
  for (int i = 0; i < 255; ++i) header.push_back(i == 0 ? 0x81 : 0xBF);  // 1, then +0 each
  Lace l(mkvreadtest::Cat({header, Filled(300)}));
  uint32_t more = 0;
  ASSERT_EQ(l.Parse(0x06, &more), QUOR_OK);
  EXPECT_EQ(l.state->frameCount, 256u);
  EXPECT_EQ(l.state->frameSizes[254], 1u);
  EXPECT_EQ(l.state->frameSizes[255], 300u - 255);
}

TEST(Lacing, FrameTimesStepByTheFrameDuration) {
  Lace l(mkvreadtest::Cat({{0x02}, Filled(9)}));
  l.block.duration = 230000;
  uint32_t more = 0;
  ASSERT_EQ(l.Parse(0x04, &more), QUOR_OK);
  ASSERT_EQ(more, 1u);
  // The block time is the base that FrameTime steps from, so it is set first: the second frame
  // starts at 10000000 + 230000, the third at 10000000 + 2 * 230000.
  MkvLaceStateSetBlockTime(l.state, 10000000);
  std::vector<int64_t> times;
  while (more) {
    uint64_t behind = 0;
    ASSERT_EQ(MkvLaceStateReadNextFrame(l.state, &l.block, 0, &behind, &more), QUOR_OK);
    if (!more) break;
    MkvLaceStateFrameTime(l.state, &l.block, 0);
    times.push_back(l.block.time);
    // Parse already delivered the first frame, so the loop begins with the second. At three bytes
    // a frame, the frames start with 1, 4 and 7.
    EXPECT_EQ(l.block.data[0], times.size() == 1 ? 4 : 7);
  }
  EXPECT_EQ(times, (std::vector<int64_t>{10230000, 10460000}));
}

TEST(Lacing, WholeBlockModeKeepsTheFramesTogether) {
  // The count byte 3 means four frames, so the joined block lasts 4 * 200000 = 800000. more starts
  // at 1 to show that Parse clears it.
  Lace l(mkvreadtest::Cat({{0x03}, Filled(40)}), MKV_LACE_WHOLE_BLOCK);
  l.block.duration = 200000;
  uint32_t more = 1;
  ASSERT_EQ(l.Parse(0x04, &more), QUOR_OK);
  EXPECT_EQ(more, 0u);
  EXPECT_EQ(l.block.size, 40u);
  EXPECT_EQ(l.block.duration, 800000);
  EXPECT_EQ(l.block.data[0], 1) << "the lace header is not part of the data";
}

TEST(Lacing, SizesThatDoNotFitRefuseTheBlock) {
  struct Case {
    const char* name;
    uint8_t flags;
    Bytes payload;
  };
  // Traced: FF FF 10 asks for 526 bytes of 3; 0x9F is 31 of 3; 0x82, 0xBC is 2, then 2 + (60 - 63)
  // = -1; 0x83, 0xC2 is 3, then 3 + (66 - 63) = 6, together 9 of 5. The empty payload lacks even
  // the count byte.
  const Case cases[] = {
      {"Xiph sizes beyond the payload", 0x02, {0x01, 0xFF, 0xFF, 0x10, 1, 2, 3}},
      {"Xiph size bytes run to the end", 0x02, {0x01, 0xFF, 0xFF, 0xFF}},
      {"EBML first size beyond the payload", 0x06, {0x01, 0x9F, 1, 2, 3}},
      {"EBML size turns negative", 0x06, {0x02, 0x82, 0x80 | 0x3C, 1, 2, 3, 4}},
      {"EBML sizes add up beyond", 0x06, {0x02, 0x83, 0xC2, 1, 2, 3, 4, 5}},
      {"fixed lace of no bytes", 0x04, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lace l(c.payload);
    uint32_t more = 0;
    const QuorError rc = l.Parse(c.flags, &more);
    EXPECT_TRUE(rc == QUOR_ERR_MKV_BAD_BLOCK || rc == QUOR_ERR_END_OF_DATA) << rc;
    EXPECT_EQ(more, 0u);
  }
}

TEST(ContentDecoding, HeaderStripping) {
  const uint8_t strip[2] = {0x0B, 0x77};
  Lace l(Filled(50));
  MkvSetContentDecoding(l.state, MKV_CONTENT_HEADER_STRIP, strip, 2);
  uint32_t more = 0;
  ASSERT_EQ(l.Parse(0x80, &more), QUOR_OK);
  ASSERT_EQ(l.block.size, 52u);
  EXPECT_EQ(l.block.data[0], 0x0B);
  EXPECT_EQ(l.block.data[1], 0x77);
  EXPECT_EQ(l.block.data[2], 1);

  // Behind a first field the header goes in front of the frame, the field stays.
  Lace second(Filled(10, 100));
  MkvSetContentDecoding(second.state, MKV_CONTENT_HEADER_STRIP, strip, 2);
  std::memset(second.buffer.data(), 0xEE, 5);
  ASSERT_EQ(second.Parse(0x80, &more, 5), QUOR_OK);
  // The size counts from the start of the buffer: 5 bytes of first field, 2 restored header bytes
  // and 10 of frame.
  ASSERT_EQ(second.block.size, 17u);
  EXPECT_EQ(second.block.data[4], 0xEE);
  EXPECT_EQ(second.block.data[5], 0x0B);
  EXPECT_EQ(second.block.data[7], 100);
}

TEST(ContentDecoding, Zlib) {
  const Bytes plain = Filled(10, 40);
  {
    Lace l(Compressed(plain));
    MkvSetContentDecoding(l.state, MKV_CONTENT_ZLIB, nullptr, 0);
    uint32_t more = 0;
    ASSERT_EQ(l.Parse(0x80, &more), QUOR_OK);
    EXPECT_EQ(Bytes(l.block.data, l.block.data + l.block.size), plain);
  }
  {
    // Behind a first field only the frame is inflated.
    Lace l(Compressed(plain));
    MkvSetContentDecoding(l.state, MKV_CONTENT_ZLIB, nullptr, 0);
    std::memset(l.buffer.data(), 0xEE, 3);
    uint32_t more = 0;
    ASSERT_EQ(l.Parse(0x80, &more, 3), QUOR_OK);
    ASSERT_EQ(l.block.size, 13u);
    EXPECT_EQ(l.block.data[2], 0xEE);
    EXPECT_EQ(Bytes(l.block.data + 3, l.block.data + 13), plain);
  }
  {
    // 0x78 0x01 is a valid zlib header and the next byte opens a stored block whose length field
    // is cut short, so it is the inflating that fails.
    Lace l(Bytes{0x78, 0x01, 1, 2, 3});
    MkvSetContentDecoding(l.state, MKV_CONTENT_ZLIB, nullptr, 0);
    uint32_t more = 0;
    EXPECT_EQ(l.Parse(0x80, &more), QUOR_ERR_INVALID_REQUEST);
  }
  for (uint32_t decoding : {MKV_CONTENT_BZLIB, MKV_CONTENT_LZO1X}) {
    Lace l(Filled(8));
    MkvSetContentDecoding(l.state, decoding, nullptr, 0);
    uint32_t more = 0;
    EXPECT_EQ(l.Parse(0x80, &more), QUOR_ERR_INVALID_REQUEST);
  }
}

// The bytes a host keeps free in front of a payload lie in front of its first frame only: a
// second field goes straight behind the first one, plain or inflated, with no second gap.
TEST(ContentDecoding, ThePayloadPrefixLiesInFrontOfTheFirstFrameOnly) {
  for (const bool zlib : {false, true}) {
    SCOPED_TRACE(zlib);
    const Bytes field1 = Filled(10, 40), field2 = Filled(6, 100);
    Lace first(zlib ? Compressed(field1) : field1);
    Lace second(zlib ? Compressed(field2) : field2);
    for (Lace* l : {&first, &second}) {
      if (zlib) MkvSetContentDecoding(l->state, MKV_CONTENT_ZLIB, nullptr, 0);
      l->block.dataPrefix = 4;
    }
    std::memset(first.buffer.data(), 0xEE, 4);
    uint32_t more = 0;
    ASSERT_EQ(first.Parse(0x80, &more), QUOR_OK);
    ASSERT_EQ(first.block.size, 14u);
    EXPECT_EQ(Bytes(first.block.data, first.block.data + 4), Bytes(4, 0xEE));
    EXPECT_EQ(Bytes(first.block.data + 4, first.block.data + 14), field1);
    // Each Lace has its own buffer, so the copy stands in for a host that appends the second field
    // to the same buffer. The second block also has dataPrefix 4, yet its size must be 14 + 6 =
    // 20, not 24.
    std::memcpy(second.buffer.data(), first.buffer.data(), 14);
    ASSERT_EQ(second.Parse(0x80, &more, 14), QUOR_OK);
    ASSERT_EQ(second.block.size, 20u);
    EXPECT_EQ(Bytes(second.block.data + 4, second.block.data + 14), field1);
    EXPECT_EQ(Bytes(second.block.data + 14, second.block.data + 20), field2);
  }
}

TEST(ContentDecoding, ZlibFrameLargerThanTheBufferAsksForMore) {
  const Bytes plain(100000, 7);
  Lace l(Compressed(plain));
  MkvSetContentDecoding(l.state, MKV_CONTENT_ZLIB, nullptr, 0);
  uint32_t more = 0;
  ASSERT_EQ(l.Parse(0x80, &more), QUOR_ERR_BUFFER_SIZE);
  EXPECT_EQ(l.block.size, plain.size()) << "the size the frame needs";
}

TEST(ContentDecoding, ZlibBombIsRefused) {
  // 100 MB of zeros in about 100 kB: the inflater stops at its limit.
  const Bytes plain(100u << 20, 0);
  const Bytes packed = Compressed(plain);
  Lace l(packed);
  // The packed bytes fit this buffer, so a lack of room for the input cannot cause the refusal.
  // resize may move the storage, hence the new pointer and size.
  l.buffer.resize(packed.size() + 16);
  l.block.data = l.buffer.data();
  l.block.bufferSize = static_cast<uint32_t>(l.buffer.size());
  MkvSetContentDecoding(l.state, MKV_CONTENT_ZLIB, nullptr, 0);
  uint32_t more = 0;
  EXPECT_EQ(l.Parse(0x80, &more), QUOR_ERR_INVALID_REQUEST);
}

TEST(ContentDecoding, FrameLargerThanTheBufferCanBeReadAgain) {
  Lace l(Filled(200));
  l.block.bufferSize = 100;
  uint32_t more = 0;
  ASSERT_EQ(l.Parse(0x80, &more), QUOR_ERR_BUFFER_SIZE);
  EXPECT_EQ(l.block.size, 200u);
}

TEST(FieldPictures, SliceHeaderReadsStayInsideTheBlock) {
  // A slice NAL unit whose field_pic_flag (behind three ue(v) and 4 more bits) is 1.
  const Bytes slice = {0, 0, 0, 3, 0x65, 0xE0, 0x00};  // ue 0,0,0 = "111", 4 bits, flag 0
  EXPECT_EQ(MkvAvcFieldPicture(slice.data(), static_cast<uint32_t>(slice.size()), 4), 0u);
  const Bytes field = {0, 0, 0, 3, 0x65, 0xE1, 0x00};  // "111" + "0000" + "1"
  EXPECT_EQ(MkvAvcFieldPicture(field.data(), static_cast<uint32_t>(field.size()), 4), 1u);
  // Hostile lengths and a slice header cut short read nothing past the data.
  const Bytes hostile[] = {
      {0xFF, 0xFF, 0xFF, 0xFF, 0x65, 0xFF},
      {0, 0, 0, 1, 0x65},
      {0, 0, 0, 2, 0x65, 0x00},  // ue(v) without its end
      {0, 0, 0, 2, 0x65, 0xF0},  // the flag lies behind the data
  };
  for (const Bytes& b : hostile) {
    // The copy holds exactly the given bytes, so a sanitizer build can catch a read past them. The
    // length 0xFFFFFFFF is there because adding it to offset 4 in 32 bits wraps to 3.
    std::vector<uint8_t> exact(b.begin(), b.end());
    EXPECT_EQ(MkvAvcFieldPicture(exact.data(), static_cast<uint32_t>(exact.size()), 4), 0u);
  }
}

}  // namespace
