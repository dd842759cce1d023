// EBML numbers, ids, sizes and typed payloads: encoders and stream writers.
#include <cmath>
#include <limits>

#include "ebml_test_util.h"
#include "matroska/ebml/ebml_value.h"

namespace {

using ebmltest::Hex;
using ebmltest::HostStream;

// Checks how EBML numbers and typed payloads become bytes, by three routes. The encoders fill an
// EbmlValue, which is turned into hex and compared with literal tables. The in-memory writers are
// then compared with the encoders at the width boundaries, so those tables also underpin that
// test. The stream writers run on a host stream that can be made to fail at a chosen copy, which
// shows what is reported and counted when an element is cut short.
std::string Bytes(const EbmlValue& v) {
  // Eight bytes are enough, since the encoders refuse a width of 9.
  uint8_t b[8];
  const uint32_t n = EbmlValueToBytes(&v, b);
  return Hex(std::vector<uint8_t>(b, b + n));
}

// A vint of n bytes has 7n value bits, and the all-ones pattern is reserved, so its largest number
// is 2^(7n) - 2: 126 for one byte, 16382 for two.
TEST(EbmlWidths, VintAndIdWidths) {
  struct Case {
    uint64_t value;
    uint32_t vint;
  } cases[] = {
      {0, 1},
      {126, 1},
      {127, 2},  // the all-ones form FF is never used for a number
      {16382, 2},
      {16383, 3},
      {2097150, 3},
      {2097151, 4},
      {268435454, 4},
      {268435455, 5},
      {34359738366ull, 5},
      {4398046511102ull, 6},
      {562949953421310ull, 7},
      {562949953421311ull, 8},
      {72057594037927934ull, 8},
      {72057594037927935ull, 9},  // no vint form
  };
  for (const Case& c : cases) EXPECT_EQ(EbmlVintWidth(c.value), c.vint) << c.value;
  // The marker bits are part of an id, so its width is simply the bytes the number fills; 0 still
  // takes one.
  EXPECT_EQ(EbmlIdWidth(0x1A45DFA3), 4u);
  EXPECT_EQ(EbmlIdWidth(0x4286), 2u);
  EXPECT_EQ(EbmlIdWidth(0xE7), 1u);
  EXPECT_EQ(EbmlIdWidth(0), 1u);
}

TEST(EbmlEncode, VintSmallestAndLargestOfEachWidth) {
  struct Case {
    uint64_t value;
    uint32_t minWidth;
    const char* bytes;
  } cases[] = {
      {0, 0, "80"},
      {126, 0, "FE"},
      {127, 0, "40 7F"},
      {16382, 0, "7F FE"},
      {16383, 0, "20 3F FF"},
      {2097150, 0, "3F FF FE"},
      {2097151, 0, "10 1F FF FF"},
      {268435454, 0, "1F FF FF FE"},
      {268435455, 0, "08 0F FF FF FF"},
      {72057594037927934ull, 0, "01 FF FF FF FF FF FF FE"},
      {5, 8, "01 00 00 00 00 00 00 05"},
      {0, 8, "01 00 00 00 00 00 00 00"},
      {5, 2, "40 05"},
  };
  for (const Case& c : cases) {
    EbmlValue v;
    // A width of 0 asks for the shortest form, and a larger one pads: 5 is 85 in one byte but 40
    // 05 with a minimum of 2.
    ASSERT_EQ(EbmlEncodeVint(c.value, &v, c.minWidth), 0) << c.value;
    EXPECT_EQ(v.type, EBML_TYPE_VINT);
    EXPECT_EQ(Bytes(v), c.bytes) << c.value;
  }
}

TEST(EbmlEncode, RefusalsLeaveAClearedRecord) {
  EbmlValue v;
  // Stale values are put in first, so that the zeros below can come only from the failed call.
  v.value = 99;
  v.width = 3;
  v.type = 5;
  EXPECT_EQ(EbmlEncodeVint(1, &v, 9), -2);
  EXPECT_EQ(v.value, 0u);
  EXPECT_EQ(v.width, 0u);
  EXPECT_EQ(v.type, 0u);
  // This is 2^56 - 1, the reserved all-ones pattern of eight bytes, and there is no wider form to
  // move to.
  EXPECT_EQ(EbmlEncodeVint(72057594037927935ull, &v, 0), -2);
  EXPECT_EQ(EbmlEncodeUInt(1, &v, 9), -2);
  EXPECT_EQ(EbmlEncodeInt(1, &v, 9), -2);
  EXPECT_EQ(EbmlEncodeFloat(1.0, &v, 5), -2);
  EXPECT_EQ(v.width, 0u);
  // The largest signed vint is 2^55 - 1, so this is the first positive value refused.
  EXPECT_EQ(EbmlEncodeSignedVint(int64_t{1} << 55, &v, 0), -2);
  EXPECT_EQ(v.type, EBML_TYPE_SVINT);  // the signed-vint encoder leaves its type
  EXPECT_EQ(EbmlEncodeVint(1, nullptr, 0), -2);
  EXPECT_EQ(EbmlEncodeUInt(1, nullptr, 0), -2);
  EXPECT_EQ(EbmlEncodeInt(1, nullptr, 0), -2);
  EXPECT_EQ(EbmlEncodeFloat(1, nullptr, 0), -2);
  EXPECT_EQ(EbmlEncodeSignedVint(1, nullptr, 0), -2);
}

TEST(EbmlEncode, UnsignedAndSignedIntegers) {
  struct UCase {
    uint64_t value;
    uint32_t minWidth;
    const char* bytes;
  } ucases[] = {
      {0, 0, "00"},
      {255, 0, "FF"},
      {256, 0, "01 00"},
      {0xFFFFFFFFFFFFFFFFull, 0, "FF FF FF FF FF FF FF FF"},
      {0x3C, 8, "00 00 00 00 00 00 00 3C"},
  };
  for (const UCase& c : ucases) {
    EbmlValue v;
    ASSERT_EQ(EbmlEncodeUInt(c.value, &v, c.minWidth), 0);
    EXPECT_EQ(v.type, EBML_TYPE_UINT);
    EXPECT_EQ(Bytes(v), c.bytes) << c.value;
  }
  // A width of n bytes holds values up to 2^(8n-1) - 1 either way from zero, so -32768 needs three
  // bytes. The lowest 64-bit number is the exception: it stays at eight because nothing wider
  // exists.
  struct ICase {
    int64_t value;
    const char* bytes;
  } icases[] = {
      {0, "00"},
      {127, "7F"},
      {128, "00 80"},
      {-1, "FF"},
      {-127, "81"},
      {-128, "FF 80"},  // the symmetric range of one byte stops at -127
      {32767, "7F FF"},
      {-32767, "80 01"},
      {-32768, "FF 80 00"},
      {std::numeric_limits<int64_t>::max(), "7F FF FF FF FF FF FF FF"},
      {std::numeric_limits<int64_t>::min(), "80 00 00 00 00 00 00 00"},
  };
  for (const ICase& c : icases) {
    EbmlValue v;
    ASSERT_EQ(EbmlEncodeInt(c.value, &v, 0), 0);
    EXPECT_EQ(v.type, EBML_TYPE_INT);
    EXPECT_EQ(Bytes(v), c.bytes) << c.value;
  }
  EbmlValue v;
  // Padding a negative number repeats the sign, so the added bytes are FF and not 00.
  ASSERT_EQ(EbmlEncodeInt(-1, &v, 4), 0);
  EXPECT_EQ(Bytes(v), "FF FF FF FF");
}

TEST(EbmlEncode, FloatsOfFourAndEightBytes) {
  EbmlValue v;
  ASSERT_EQ(EbmlEncodeFloat(1.0, &v, 0), 0);
  EXPECT_EQ(v.width, 4u);
  EXPECT_EQ(Bytes(v), "3F 80 00 00");
  ASSERT_EQ(EbmlEncodeFloat(1.0, &v, 8), 0);
  EXPECT_EQ(Bytes(v), "3F F0 00 00 00 00 00 00");
  ASSERT_EQ(EbmlEncodeFloat(0.1, &v, 4), 0);  // narrowed to single precision
  EXPECT_EQ(Bytes(v), "3D CC CC CD");
  EXPECT_EQ(v.type, EBML_TYPE_FLOAT);
}

TEST(EbmlEncode, SignedVints) {
  // A signed vint is stored as value + 2^(7n-1) - 1, with the width chosen first because the
  // offset depends on it. In one byte the offset is 63, so -1 becomes 62, written BE. 64 no longer
  // fits, so it takes two bytes with offset 8191: 8255 is 0x203F, written 60 3F.
  struct Case {
    int64_t value;
    uint32_t minWidth;
    const char* bytes;
  } cases[] = {
      {-1, 0, "BE"},
      {0, 0, "BF"},
      {63, 0, "FE"},
      {-63, 0, "80"},
      {64, 0, "60 3F"},
      {100, 0, "60 63"},
      {-8191, 0, "40 00"},
      {8191, 0, "7F FE"},
      {0, 8, "01 7F FF FF FF FF FF FF"},
      {(int64_t{1} << 55) - 1, 0, "01 FF FF FF FF FF FF FE"},
      {-((int64_t{1} << 55) - 1), 0, "01 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    EbmlValue v;
    ASSERT_EQ(EbmlEncodeSignedVint(c.value, &v, c.minWidth), 0) << c.value;
    EXPECT_EQ(v.type, EBML_TYPE_SVINT);
    EXPECT_EQ(Bytes(v), c.bytes) << c.value;
  }
}

// The in-memory byte writers give the bytes of the encoders, at every width boundary.
TEST(EbmlPut, ByteWritersMatchTheEncoders) {
  // The writers return the position after their last byte, so b and the result bound exactly what
  // was written.
  auto put = [](uint8_t* (*f)(uint8_t*, uint64_t), uint64_t v) {
    uint8_t b[16];
    return Hex(std::vector<uint8_t>(b, f(b, v)));
  };
  std::vector<uint64_t> values = {0, 1, 0x7E, 0x7F, 0x80, 0xFF, 0x100, 0x3FFE, 0x3FFF, 0x4000};
  for (uint32_t w = 2; w <= 8; ++w) {
    // The table entry and its successor try the vint widths; the other two values try the integer
    // widths. For w = 2 the latter are 255 and 256, where the payload goes from one byte to two.
    values.push_back(kEbmlVintThresholds[w]);
    values.push_back(kEbmlVintThresholds[w] + 1);
    values.push_back((uint64_t{1} << (8 * w - 8)) - 1);
    values.push_back(uint64_t{1} << (8 * w - 8));
  }
  values.push_back(~uint64_t{0});
  for (uint64_t v : values) {
    SCOPED_TRACE(v);
    EbmlValue e;
    // Larger values have no vint form, so for them just the integer writers are compared.
    if (v <= EBML_VINT_MAX) {
      ASSERT_EQ(EbmlEncodeVint(v, &e, 0), 0);
      EXPECT_EQ(put([](uint8_t* p, uint64_t x) { return EbmlPutSize(p, x); }, v), Bytes(e));
    }
    ASSERT_EQ(EbmlEncodeUInt(v, &e, 0), 0);
    const std::string payload = Bytes(e);
    uint8_t b[24];
    // A payload has at most eight bytes, so its size always fits in one: 256 gives E7 82 01 00.
    std::string want =
        "E7 " + Hex(std::vector<uint8_t>{static_cast<uint8_t>(0x80 | e.width)}) + " " + payload;
    EXPECT_EQ(Hex(std::vector<uint8_t>(b, EbmlPutUIntElement(b, 0xE7, v))), want);
    // Both signs are tried because the signed widths differ from the unsigned ones. The all-ones
    // value becomes -1 and 1 here.
    for (const int64_t x : {static_cast<int64_t>(v), -static_cast<int64_t>(v)}) {
      ASSERT_EQ(EbmlEncodeInt(x, &e, 0), 0);
      want =
          "FB " + Hex(std::vector<uint8_t>{static_cast<uint8_t>(0x80 | e.width)}) + " " + Bytes(e);
      EXPECT_EQ(Hex(std::vector<uint8_t>(b, EbmlPutIntElement(b, 0xFB, x))), want) << x;
    }
  }
  // One id of each width from 1 to 4. An id already contains its marker, so its bytes equal those
  // of a plain unsigned integer.
  for (const uint32_t id : {0xA0u, 0x4286u, 0x2AD7B1u, 0x1F43B675u}) {
    EbmlValue e;
    ASSERT_EQ(EbmlEncodeUInt(id, &e, 0), 0);
    uint8_t b[4];
    EXPECT_EQ(Hex(std::vector<uint8_t>(b, EbmlPutId(b, id))), Bytes(e));
  }
}

TEST(EbmlWrite, IdsSizesAndVints) {
  HostStream s;
  uint32_t n = 0;
  ASSERT_EQ(EbmlWriteId(s.get(), 0x1A45DFA3, &n), 0);
  // The count is that of the latest call, not a running total: 4 here, then 1 for the next id.
  EXPECT_EQ(n, 4u);
  ASSERT_EQ(EbmlWriteId(s.get(), 0xE7, &n), 0);
  EXPECT_EQ(n, 1u);
  ASSERT_EQ(EbmlWriteSize(s.get(), 127, 0, &n), 0);
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(EbmlWriteSize(s.get(), 0, 8, &n), 0);
  EXPECT_EQ(n, 8u);
  ASSERT_EQ(EbmlWriteVint(s.get(), 3, &n), 0);
  EXPECT_EQ(Hex(s.bytes()), "1A 45 DF A3 E7 40 7F 01 00 00 00 00 00 00 00 83");
  EXPECT_EQ(EbmlWriteSize(s.get(), 1, 9, &n), -2);
}

TEST(EbmlWrite, TypedElements) {
  struct Case {
    uint64_t id;
    uint32_t type;
    EbmlTypedArg arg;
    const char* bytes;
  };
  static const uint8_t kBin[] = {1, 2, 3};
  // Text is written without a terminating zero, and false is an empty payload, not a zero byte. A
  // date keeps all eight bytes even for -2, while an integer shrinks to what it needs.
  const Case cases[] = {
      {0x4286, EBML_TYPE_UINT, EbmlTypedArg::UInt(1), "42 86 81 01"},
      {0xFB, EBML_TYPE_INT, EbmlTypedArg::Int(-128), "FB 82 FF 80"},
      {0x4489, EBML_TYPE_FLOAT, EbmlTypedArg::Float(3.0), "44 89 84 40 40 00 00"},
      {0x4282, EBML_TYPE_STRING, EbmlTypedArg::Text("matroska"),
       "42 82 88 6D 61 74 72 6F 73 6B 61"},
      {0x4282, EBML_TYPE_ASCII, EbmlTypedArg::Text("ab"), "42 82 82 61 62"},
      {0x88, EBML_TYPE_BOOL, EbmlTypedArg::Bool(false), "88 80"},
      {0x88, EBML_TYPE_BOOL, EbmlTypedArg::Bool(true), "88 81 01"},
      {0x63A2, EBML_TYPE_BINARY, EbmlTypedArg::Binary(kBin, 3), "63 A2 83 01 02 03"},
      {0x4461, EBML_TYPE_DATE, EbmlTypedArg::Date(-2), "44 61 88 FF FF FF FF FF FF FF FE"},
  };
  for (const Case& c : cases) {
    HostStream s;
    uint32_t n = 0;
    ASSERT_EQ(EbmlWriteElement(s.get(), c.id, c.type, &n, c.arg), 0);
    EXPECT_EQ(Hex(s.bytes()), c.bytes);
    EXPECT_EQ(n, s.bytes().size());
  }
  HostStream s;
  uint32_t n = 7;
  EXPECT_EQ(EbmlWriteTypedValue(s.get(), EBML_TYPE_VINT, &n, EbmlTypedArg::UInt(1)), -1);
  EXPECT_EQ(EbmlWriteElement(s.get(), 0x83, 13, &n, EbmlTypedArg::UInt(1)), -1);
  // The type is checked before anything is written, so not even the id of the refused element
  // reaches the stream.
  EXPECT_TRUE(s.bytes().empty());
}

// A failing size write must not be hidden by a payload write that succeeds after it.
TEST(EbmlWrite, SizeWriteFailureIsReportedRegression) {
  HostStream s;
  // Copies count from 0, and a typed value has no id, so the size is its first copy and the
  // payload the second.
  s.host().failCopyAt = 0;  // the size byte
  uint32_t n = 0;
  const QuorError r = EbmlWriteTypedValue(s.get(), EBML_TYPE_STRING, &n, EbmlTypedArg::Text("eng"));
  EXPECT_LT(r, 0);
  EXPECT_TRUE(s.bytes().empty()) << "no payload after a lost size";
}

TEST(EbmlWrite, StreamFailureKeepsTheCountOfWhatWasWritten) {
  HostStream s;
  s.host().failCopyAt = 2;  // the payload of id + size + payload
  uint32_t n = 0;
  EXPECT_LT(EbmlWriteElement(s.get(), 0x4286, EBML_TYPE_UINT, &n, EbmlTypedArg::UInt(1)), 0);
  // Two id bytes and one size byte went out; the failed payload isn't counted.
  EXPECT_EQ(n, 3u);
}

}  // namespace
