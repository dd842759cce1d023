// EBML value readers: the vint table with and without marker bits, signed vints, integer,
// flag, float and text payloads, and their refusals.
#include <gtest/gtest.h>

#include <string>

#include "matroska/reader/mkv_ebml_read.h"
#include "reader_test_util.h"

using namespace mkvreadtest;

namespace {

// Wraps raw bytes as a stream for the readers under test. Opened owns the stream, so s() is good
// just as long as the Mem lives; Pos() shows how much a reader consumed.
struct Mem {
  explicit Mem(const Bytes& b) : o(OpenBytes(b, false)) {}
  QuorStream* s() { return o->stream; }
  uint64_t Pos() {
    uint64_t p = 0;
    QuorInputStreamTell(o->stream, &p);
    return p;
  }
  std::unique_ptr<Opened> o;
};

TEST(EbmlVint, LengthsAndMarkerBits) {
  struct Case {
    Bytes in;
    // 1 clears the length marker from the value, 0 keeps it, as element IDs need. In 0x40 0x02 the
    // first set bit is the second one, so the length is 2 and the stripped value is 2.
    int strip;
    uint64_t value;
    uint32_t length;
  } cases[] = {
      {{0x81}, 1, 1, 1},
      {{0x40, 0x02}, 1, 2, 2},
      {{0x1A, 0x45, 0xDF, 0xA3}, 0, 0x1A45DFA3, 4},
      {{0xFF}, 1, 127, 1},  // all ones is an ordinary number, not "unknown"
      {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1, 0xFFFFFFFFFFFFFFull, 8},
      {{0x00, 1, 2, 3, 4, 5, 6, 7, 8}, 1, 0x0102030405060708ull, 9},
  };
  // The last case has no marker in its first byte: the value is then the eight bytes after it, for
  // a length of 9.
  for (const Case& c : cases) {
    Mem m(c.in);
    uint64_t v = 0;
    uint32_t len = 0;
    ASSERT_EQ(EbmlReadVint(m.s(), &v, 0, c.strip, &len, 1), 0);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(len, c.length);
    EXPECT_EQ(m.Pos(), c.in.size());
  }
  Mem id(Bytes{0x1A, 0x45, 0xDF, 0xA3});
  uint32_t out = 0, len = 0;
  ASSERT_EQ(EbmlReadId(id.s(), &out, &len, 1), 0);
  EXPECT_EQ(out, 0x1A45DFA3u);
}

TEST(EbmlVint, EndOfDataIsNotAFailureButACutVintIs) {
  Mem empty(Bytes{});
  // The presets show what is written when no byte is left: the size reader returns 0 and touches
  // neither output, while the ID reader returns 0 and sets the ID to 0. A caller cannot detect the
  // end from the return code.
  uint64_t v = 77;
  uint32_t len = 9;
  EXPECT_EQ(EbmlReadSize(empty.s(), &v, &len, 1), 0);
  EXPECT_EQ(v, 77u) << "the value stays as it was";
  EXPECT_EQ(len, 9u);
  uint32_t id = 5;
  EXPECT_EQ(EbmlReadId(empty.s(), &id, nullptr, 1), 0);
  EXPECT_EQ(id, 0u);
  // 0x10 has its first set bit in fourth place and so announces four bytes, of which two exist.
  Mem cut(Bytes{0x10, 0x01});
  EXPECT_EQ(EbmlReadSize(cut.s(), &v, nullptr, 1), QUOR_ERR_READ);
}

// A signed vint of n bytes is the stripped value minus 2^(7n-1) - 1. One byte has bias 63: 0xBF
// strips to 63 and gives 0, 0x80 gives -63. Two bytes have bias 8191: 0x60 0x00 strips to 8192 and
// gives 1.
TEST(EbmlVint, SignedBiasOfEachLength) {
  struct Case {
    Bytes in;
    int64_t value;
  } cases[] = {
      {{0xBF}, 0},
      {{0x80}, -63},
      {{0xFF}, 64},
      {{0x60, 0x00}, 1},
      {{0x18, 0x00, 0x00, 0x00}, 1},
      {{0x40, 0x00}, -0x1FFF},
  };
  for (const Case& c : cases) {
    Mem m(c.in);
    uint64_t v = 0;
    ASSERT_EQ(EbmlReadSignedVint(m.s(), &v, nullptr, 0), 0);
    // The result arrives in an unsigned variable as two's complement, so it is cast back before
    // comparing.
    EXPECT_EQ(static_cast<int64_t>(v), c.value);
  }
  // The nine-byte form that the plain vint reader accepts is refused for signed values.
  Mem nine(Bytes{0x00, 0, 0, 0, 0, 0, 0, 0, 1});
  uint64_t v = 0;
  EXPECT_EQ(EbmlReadSignedVint(nine.s(), &v, nullptr, 0), QUOR_ERR_INVALID_ARG);
}

TEST(EbmlPayload, IntegersAndFlags) {
  uint64_t u = 9;
  Mem zero(Bytes{0xAA});
  EXPECT_EQ(EbmlReadUInt(zero.s(), 0, &u, 1), 0);
  EXPECT_EQ(u, 0u);
  EXPECT_EQ(zero.Pos(), 0u) << "size 0 reads nothing";
  // Nine bytes cannot fit a uint64_t, so the size is refused.
  EXPECT_EQ(EbmlReadUInt(zero.s(), 9, &u, 1), QUOR_ERR_INVALID_ARG);
  Mem two(Bytes{0x00, 0x06});
  EXPECT_EQ(EbmlReadUInt(two.s(), 2, &u, 1), 0);
  EXPECT_EQ(u, 6u);
  Mem short_(Bytes{0x01});
  EXPECT_EQ(EbmlReadUInt(short_.s(), 4, &u, 1), QUOR_ERR_READ);

  // The top bit of the first byte is the sign at any of these lengths: 0xFF 0xFE extends to -2,
  // while 0x01 0x00 stays 256.
  struct SCase {
    Bytes in;
    int64_t value;
  } signedCases[] = {{{0xFF, 0xFE}, -2}, {{0x80}, -128}, {{0x7F}, 127}, {{0x01, 0x00}, 256}};
  for (const SCase& c : signedCases) {
    Mem m(c.in);
    int64_t v = 0;
    ASSERT_EQ(EbmlReadInt(m.s(), c.in.size(), &v, 1), 0);
    EXPECT_EQ(v, c.value);
  }

  uint32_t flag = 7;
  Mem f0(Bytes{0x00});
  EXPECT_EQ(EbmlReadBool(f0.s(), 1, &flag, 1), 0);
  EXPECT_EQ(flag, 0u);
  Mem f1(Bytes{0x00, 0x01, 0xEE});
  EXPECT_EQ(EbmlReadBool(f1.s(), 2, &flag, 1), 0);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(f1.Pos(), 2u) << "the stream stands just after the payload";
}

// The payload size picks the format, 4 bytes for float and 8 for double. Zero passes although it
// is below the lower limit that refuses 0.001.
TEST(EbmlPayload, FloatsInsideTheAcceptedRange) {
  struct Case {
    Bytes in;
    QuorError rc;
    double value;
  } cases[] = {
      {{0x3F, 0x80, 0x00, 0x00}, 0, 1.0},
      {{0x40, 0xBF, 0x40, 0, 0, 0, 0, 0}, 0, 8000.0},
      {{0xC0, 0x00, 0x00, 0x00}, 0, -2.0},
      {{0x47, 0x3B, 0x80, 0x00}, 0, 48000.0},
      {{0x80, 0, 0, 0}, 0, -0.0},
      {{0x3A, 0x83, 0x12, 0x6F}, QUOR_ERR_INVALID_ARG, 0},  // 0.001: below 2^-8
      {{0x7F, 0x80, 0x00, 0x00}, QUOR_ERR_INVALID_ARG, 0},  // infinity
      {{0x00, 0x00, 0x00, 0x01}, QUOR_ERR_INVALID_ARG, 0},  // subnormal
      {Bytes(10, 0x40), QUOR_ERR_INVALID_ARG, 0},           // 10-byte extended float
  };
  for (const Case& c : cases) {
    Mem m(c.in);
    double v = 123.0;
    EXPECT_EQ(EbmlReadFloat(m.s(), c.in.size(), &v, 1), c.rc);
    if (c.rc == 0) {
      // -0.0 equals 0.0 in this comparison, so the sign of zero is not checked.
      EXPECT_EQ(v, c.value);
    }
  }
  Mem empty(Bytes{});
  double v = 5;
  EXPECT_EQ(EbmlReadFloat(empty.s(), 0, &v, 1), 0);
  EXPECT_EQ(v, 0.0);
}

TEST(EbmlPayload, AsciiKeepsTwoThousandBytesUtf8KeepsAll) {
  std::string text(3000, 'x');
  // The odd last byte makes a text that lost its end differ from the full one.
  text[2999] = 'y';
  Bytes bytes(text.begin(), text.end());
  {
    Mem m(bytes);
    std::string out(3001, '\0');
    ASSERT_EQ(EbmlReadAscii(m.s(), 3000, 3001, &out[0], 1), 0);
    EXPECT_EQ(std::string(out.c_str()), text.substr(0, 2000));
    // Room is needed for the payload plus a terminator, 3001 here. It is measured against the full
    // 3000 bytes, not the 2000 that are kept.
    EXPECT_EQ(EbmlReadAscii(m.s(), 3000, 3000, &out[0], 1), QUOR_ERR_NO_MEMORY);
  }
  {
    Mem m(bytes);
    std::string out(3001, '\0');
    ASSERT_EQ(EbmlReadUtf8(m.s(), 3000, 3001, &out[0], 1), 0);
    EXPECT_EQ(std::string(out.c_str()), text);
  }
  {
    Mem m(Bytes(bytes.begin(), bytes.begin() + 2500));
    std::string out(3001, '\0');
    EXPECT_EQ(EbmlReadUtf8(m.s(), 3000, 3001, &out[0], 1), QUOR_ERR_READ);
  }
  Mem bin(Bytes{1, 2, 3});
  uint8_t buf[2];
  EXPECT_EQ(EbmlReadBinary(bin.s(), 3, 2, buf, 1), QUOR_ERR_NO_MEMORY);
  EXPECT_EQ(bin.Pos(), 0u) << "a payload that does not fit is not read";
}

}  // namespace
