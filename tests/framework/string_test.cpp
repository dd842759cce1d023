// Bounded texts, number parsing and UTF conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/quor_string.h"

namespace {

// Exercises the string helpers in three groups: bounded lengths and copies, conversions between
// numbers and text, and conversions between code points, UTF-8 and UTF-16. The length limit runs
// through the first group, because a text that is too long measures 0 and is then handled as empty
// by the copy and duplicate functions. Many cases pin edge results, such as success with an empty
// or clamped value, that callers cannot tell from an ordinary success by the code alone.
TEST(Str, LengthBound) {
  // 511999 characters is the longest length reported. One more gives 0, the same answer as for an
  // empty or null text.
  std::string t(511999, 'a');
  EXPECT_EQ(QuorStrLen(t.c_str()), 511999u);
  t.push_back('a');
  EXPECT_EQ(QuorStrLen(t.c_str()), 0u);
  t.push_back('a');
  EXPECT_EQ(QuorStrLen(t.c_str()), 0u);
  EXPECT_EQ(QuorStrLen(nullptr), 0u);
  EXPECT_EQ(QuorStrLen(""), 0u);
  char dst[8] = "xyz";
  // The overlong source counts as empty, so the eight-byte target is not overrun: it receives an
  // empty text and the call reports success.
  EXPECT_EQ(QuorStrCopy(dst, t.c_str()), 0);
  EXPECT_STREQ(dst, "");
}

TEST(Str, CopyVariants) {
  char dst[16] = "keep";
  // The strict copy refuses an empty or null source and leaves the target as it was; the plain
  // copy further down empties the target for null.
  EXPECT_EQ(QuorStrCopyStrict(dst, ""), -1);
  EXPECT_EQ(QuorStrCopyStrict(dst, nullptr), -1);
  EXPECT_STREQ(dst, "keep");
  EXPECT_EQ(QuorStrCopyStrict(dst, "new"), 0);
  EXPECT_STREQ(dst, "new");
  EXPECT_EQ(QuorStrCopy(dst, nullptr), 0);
  EXPECT_STREQ(dst, "");

  // The result counts the terminator, so "abc" needs a capacity of 4 and returns 4. Even an empty
  // text needs one byte, which is why capacity 0 fails.
  struct {
    const char* src;
    size_t cap;
    int32_t result;
  } cases[] = {{"abc", 3, -1},  {"abc", 4, 4},    {"abc", 10, 4}, {"", 1, 1},
               {nullptr, 1, 1}, {nullptr, 0, -1}, {"", 0, -1}};
  for (const auto& c : cases) {
    char out[16];
    std::memset(out, 'x', sizeof(out));
    EXPECT_EQ(QuorStrCopyOut(c.src, out, c.cap), c.result) << c.cap;
    if (c.result > 0) {
      EXPECT_STREQ(out, c.src ? c.src : "");
    }
    // The unbounded variant is compared only for non-null sources.
    if (c.src) {
      EXPECT_EQ(QuorStrCopyOutUnbounded(c.src, out, c.cap), c.result);
    }
  }
}

TEST(Str, NCopyCatTrim) {
  char buf[8];
  std::memset(buf, 'x', 8);
  EXPECT_EQ(QuorStrNCopy(buf, "ab", 5), 0);
  // The rest of the five bytes is filled with zeros and nothing beyond them is touched.
  EXPECT_EQ(std::memcmp(buf, "ab\0\0\0xxx", 8), 0);
  EXPECT_EQ(QuorStrNCopy(buf, "abcdefgh", 4), 0);
  EXPECT_EQ(std::memcmp(buf, "abcd", 4), 0);  // no terminator
  EXPECT_EQ(QuorStrNCopySafe(nullptr, "a", 1), -2);
  EXPECT_EQ(QuorStrNCopySafe(buf, nullptr, 1), -2);

  char cat[16] = "ab";
  EXPECT_EQ(QuorStrCat(cat, "cd"), 0);
  EXPECT_STREQ(cat, "abcd");
  // Appending nothing is reported as -1, so a caller with optional parts must not take that for a
  // real failure.
  EXPECT_EQ(QuorStrCat(cat, ""), -1);
  EXPECT_EQ(QuorStrCat(cat, nullptr), -1);

  struct {
    const char* in;
    const char* out;
  } trims[] = {{"ab  ", "ab"}, {"   ", ""}, {" a b", " a b"}, {"", ""}, {"a\t ", "a\t"}};
  // Only trailing spaces go: a tab stops the trimming and leading spaces stay. The text is copied
  // first because the trim works in place.
  for (const auto& t : trims) {
    char b[16];
    std::strcpy(b, t.in);
    EXPECT_EQ(QuorStrTrimRight(b), 0);
    EXPECT_STREQ(b, t.out);
  }
}

TEST(Str, Duplicates) {
  struct Case {
    const char* src;
    bool dupNull, nonEmptyNull, nullableNull;
    const char* value;
  };
  // At QUOR_STR_MAX characters the text measures 0, so the duplicates treat it like "": the
  // default one returns an empty text and the non-empty one returns null.
  const std::string longText(QUOR_STR_MAX, 'z');
  const Case cases[] = {
      {"abc", false, false, false, "abc"},
      {"", false, true, false, ""},
      {nullptr, false, false, true, ""},
      {longText.c_str(), false, true, false, ""},
  };
  for (const auto& c : cases) {
    char* a = QuorStrDupDefault(c.src);
    char* b = QuorStrDupNonEmptyDefault(c.src);
    char* d = QuorStrDupNullable(c.src);
    EXPECT_EQ(a == nullptr, c.dupNull);
    EXPECT_EQ(b == nullptr, c.nonEmptyNull);
    EXPECT_EQ(d == nullptr, c.nullableNull);
    for (char* p : {a, b, d}) {
      if (p) {
        EXPECT_STREQ(p, c.value);
      }
      // The free function receives null in some of these cases and has to accept it.
      QuorMemFreeDefault(p);
    }
  }
}

TEST(Str, Find) {
  // Matches may overlap, so "aa" is last found at 1 in "aaa". An empty needle is found at 0 and,
  // searching from the end, at the length of the text.
  struct {
    const char* needle;
    const char* hay;
    int32_t first, last;
  } cases[] = {{"ab", "xxabyyab", 2, 6}, {"q", "abc", -1, -1},   {"", "abc", 0, 3},
               {"a", "", -1, -1},        {"a", nullptr, -1, -1}, {"abc", "ab", -1, -1},
               {"aa", "aaa", 0, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(QuorStrFind(c.needle, c.hay), c.first) << c.needle;
    EXPECT_EQ(QuorStrFindLast(c.needle, c.hay), c.last) << c.needle;
  }
  EXPECT_EQ(QuorStrCmp("a", "b") < 0, true);
  EXPECT_EQ(QuorStrNCmp("abc", "abd", 2), 0);
  EXPECT_EQ(QuorStrCaseCmp("ABC", "abc"), 0);
  EXPECT_LT(QuorStrCmp(nullptr, "a"), 0);
}

// QuorStrFormatLen takes a va_list, so this wrapper turns plain arguments into one.
size_t FormatLen(const char* f, ...) {
  va_list a;
  va_start(a, f);
  const size_t n = QuorStrFormatLen(f, a);
  va_end(a);
  return n;
}

TEST(Str, Format) {
  char buf[8];
  std::memset(buf, 'x', sizeof(buf));
  // Of eight bytes, six carry text and the last two are zero. The cut is not reported: the result
  // is 0 all the same.
  EXPECT_EQ(QuorStrFormat(buf, 8, "%s", "0123456789"), 0);
  EXPECT_EQ(std::memcmp(buf, "012345\0\0", 8), 0);
  EXPECT_EQ(QuorStrFormat(nullptr, 8, "x"), -2);
  EXPECT_EQ(QuorStrFormat(buf, 0, "x"), -2);
  EXPECT_EQ(FormatLen("%d-%s", 42, "ab"), 5u);
  EXPECT_EQ(FormatLen(nullptr), 0u);
}

TEST(Num, IntToStr) {
  // The smallest value is written as -2147483647 - 1 because 2147483648 does not fit in an int.
  // Its text has 11 characters and the returned length counts the sign but not the terminator.
  struct {
    int32_t v;
    const char* text;
  } cases[] = {{-120, "-120"},
               {0, "0"},
               {7, "7"},
               {2147483647, "2147483647"},
               {-2147483647 - 1, "-2147483648"}};
  for (const auto& c : cases) {
    char buf[16];
    EXPECT_EQ(QuorIntToStr(c.v, buf), static_cast<int32_t>(std::strlen(c.text)));
    EXPECT_STREQ(buf, c.text);
  }
}

TEST(Num, DecimalParsers) {
  double d = 0;
  EXPECT_EQ(QuorStrToDouble("2.5e1", &d), 0);
  EXPECT_DOUBLE_EQ(d, 25.0);
  int64_t i64 = 0;
  EXPECT_EQ(QuorStrToInt64("-9000000000", &i64), 0);
  EXPECT_EQ(i64, -9000000000ll);
  // Parsing stops at the first character that does not fit, and text without digits gives 0 with
  // success. Values outside 32 bits are clamped, so 3000000000 becomes 2147483647.
  struct {
    const char* t;
    int32_t v;
  } cases[] = {{"42", 42},
               {"-17x", -17},
               {"", 0},
               {"abc", 0},
               {"3000000000", 2147483647},
               {"-3000000000", -2147483647 - 1}};
  for (const auto& c : cases) {
    // The 99 shows that 0 is really written for "" and "abc".
    int32_t v = 99;
    EXPECT_EQ(QuorStrToInt32(c.t, &v), 0);
    EXPECT_EQ(v, c.v) << c.t;
  }
  EXPECT_EQ(QuorStrToInt32(nullptr, &cases[0].v), -2);
  EXPECT_EQ(QuorStrToInt64("1", nullptr), -2);
  EXPECT_EQ(QuorStrToDouble(nullptr, &d), -2);
}

TEST(Num, HexParser) {
  // Digits in front of a 0x prefix are dropped, so "ab0x1F" is 31, and an empty text is 0 with
  // success. A blank or a letter past f makes the whole text fail.
  struct {
    const char* t;
    int32_t result;
    uint64_t v;
  } cases[] = {{"0X0a", 0, 10},
               {"12g4", -1, 0},
               {"0x1F", 0, 31},
               {"1F", 0, 31},
               {"ab0x1F", 0, 31},
               {"", 0, 0},
               {"ffffffffffffffff", 0, ~0ull},
               {"DeadBeef", 0, 0xdeadbeef},
               {" 1", -1, 0}};
  for (const auto& c : cases) {
    uint64_t v = 12345;
    EXPECT_EQ(QuorHexStrToUInt64(c.t, &v), c.result) << c.t;
    // The output is compared only after success; its content after a failure is not part of the
    // contract.
    if (c.result == 0) {
      EXPECT_EQ(v, c.v) << c.t;
    }
  }
  uint64_t v;
  EXPECT_EQ(QuorHexStrToUInt64(nullptr, &v), -2);
}

TEST(Unicode, EncodeCodePoints) {
  uint16_t u[2];
  // 0x1F600 - 0x10000 is 0xF600. Its upper ten bits, 0x3D, are added to 0xD800 and the lower ten,
  // 0x200, to 0xDC00.
  EXPECT_EQ(QuorCodePointToUtf16(0x1F600, u), 2);
  EXPECT_EQ(u[0], 0xD83D);
  EXPECT_EQ(u[1], 0xDE00);
  EXPECT_EQ(QuorCodePointToUtf16(0x41, u), 1);
  EXPECT_EQ(u[0], 0x41);
  EXPECT_EQ(QuorCodePointToUtf16(0x110000, u), -1);

  // One case for each encoded length from one to four bytes. The code point is signed, so -1 is
  // tested beside the first value above the Unicode range.
  struct {
    int32_t cp;
    int32_t n;
    const char* bytes;
  } cases[] = {{0x41, 1, "A"},
               {0xE9, 2, "\xC3\xA9"},
               {0x20AC, 3, "\xE2\x82\xAC"},
               {0x1F600, 4, "\xF0\x9F\x98\x80"},
               {0x110000, -1, ""},
               {-1, -1, ""}};
  for (const auto& c : cases) {
    uint8_t b[4];
    ASSERT_EQ(QuorCodePointToUtf8(c.cp, b), c.n) << c.cp;
    if (c.n > 0) {
      EXPECT_EQ(std::memcmp(b, c.bytes, c.n), 0);
    }
  }
}

std::vector<uint32_t> Utf8(const char* text) {
  // A byte yields at most one code point, so the text length is room enough; the extra entry keeps
  // the array from being empty for "".
  std::vector<uint32_t> out(std::strlen(text) + 1);
  const int32_t n = QuorUtf8ToCodePoints(text, out.data(), out.size());
  out.resize(n);
  return out;
}

TEST(Unicode, Utf8Decode) {
  using V = std::vector<uint32_t>;
  EXPECT_EQ(Utf8(""), V{});
  EXPECT_EQ(Utf8("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), (V{0x41, 0xE9, 0x20AC, 0x1F600}));
  // A stray continuation byte or 0xF8..0xFF repeats the previous code point.
  EXPECT_EQ(Utf8("\x80"), V{0});
  EXPECT_EQ(Utf8("B\xFF"
                 "C"),
            (V{0x42, 0x42, 0x43}));
}

// A lead byte just before the terminator must not pull bytes from beyond the text.
TEST(Unicode, Utf8LeadByteAtEndDoesNotReadPastTerminator) {
  // The bytes after the embedded terminator are valid continuations: joined with 0xC3, the first
  // would give 0xE9 and betray a read past the end.
  const char bytes[] = "A\xC3\0\xA9\xA9\xA9";
  uint32_t out[8] = {};
  EXPECT_EQ(QuorUtf8ToCodePoints(bytes, out, 8), 2);
  EXPECT_EQ(out[0], 0x41u);
  EXPECT_EQ(out[1], 0x41u);  // invalid lead byte repeats the previous code point
  const char cut[] = "\xF0\x9F\x98";
  // A sequence cut short is not dropped as a unit; its three bytes produce three entries.
  EXPECT_EQ(QuorUtf8ToCodePoints(cut, out, 8), 3);
  // A lead byte followed by a non-continuation keeps the following character.
  EXPECT_EQ(Utf8("\xC3"
                 "A"),
            (std::vector<uint32_t>{0, 0x41}));
}

TEST(Unicode, Utf8StopsAtCapacity) {
  uint32_t out[2];
  // A full output array ends the conversion without an error, so a result equal to the capacity
  // may mean that text was left over.
  EXPECT_EQ(QuorUtf8ToCodePoints("abcdef", out, 2), 2);
  EXPECT_EQ(out[1], static_cast<uint32_t>('b'));
}

TEST(Unicode, Utf16Decode) {
  uint32_t out[8];
  // Four units become three code points, because 0xD83D and 0xDE00 join into 0x1F600.
  const uint16_t pair[] = {0x41, 0xD83D, 0xDE00, 0x20AC, 0};
  ASSERT_EQ(QuorUtf16ToCodePoints(pair, out, 8), 3);
  EXPECT_EQ(out[0], 0x41u);
  EXPECT_EQ(out[1], 0x1F600u);
  EXPECT_EQ(out[2], 0x20ACu);
  const uint16_t lowFirst[] = {0xDC00, 0x41, 0};
  // Bad UTF-16 fails the whole call with -1, whereas bad UTF-8 bytes are replaced and decoding
  // goes on.
  EXPECT_EQ(QuorUtf16ToCodePoints(lowFirst, out, 8), -1);
  const uint16_t empty[] = {0};
  EXPECT_EQ(QuorUtf16ToCodePoints(empty, out, 8), 0);
}

// A high surrogate is never joined with the terminator or with a unit that is not a low
// surrogate.
TEST(Unicode, Utf16UnpairedHighSurrogateIsRejected) {
  uint32_t out[8];
  // The unit after the terminator is a matching low surrogate, so a decoder that looked past the
  // end would wrongly produce 0x1F600.
  const uint16_t atEnd[] = {0x41, 0xD83D, 0, 0xDE00, 0};
  EXPECT_EQ(QuorUtf16ToCodePoints(atEnd, out, 8), -1);
  const uint16_t beforeText[] = {0xD83D, 0x41, 0};
  EXPECT_EQ(QuorUtf16ToCodePoints(beforeText, out, 8), -1);
}

}  // namespace
