// Status codes: values, the sign rule and the message table.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "framework/quor_error.h"

namespace {

// Pins the error table, the message lookup that reads it, the numeric values of the codes and the
// guard that turns exceptions into codes. The table is checked first for count, usable text and
// exact order, and the message tests then look codes up by value, including codes that have no
// record. The remaining tests cover the signed reading of a code, where negative means failure,
// positive means warning and zero means neither.
TEST(StatusCodes, TableHoldsSixtySevenUniqueRecordsInOrder) {
  ASSERT_EQ(QuorErrorTableCount, 67);
  std::set<int32_t> codes;
  for (int i = 0; i < QuorErrorTableCount; ++i) {
    // This has to be an ASSERT, because strlen on the next line cannot take a null text.
    ASSERT_NE(QuorErrorTable[i].text, nullptr);
    EXPECT_GT(std::strlen(QuorErrorTable[i].text), 0u);
    codes.insert(QuorErrorTable[i].code);
  }
  EXPECT_EQ(codes.size(), 67u);
  // 46 layer-1 texts, 8 layer-2 texts, 9 generic, 4 warnings, each family ascending.
  for (int i = 0; i < 46; ++i) EXPECT_EQ(QuorErrorTable[i].code, -14382 + i);
  // Eight codes from -13320 to -13313 follow the first family, which ends at -14382 + 45 = -14337.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(QuorErrorTable[46 + i].code, -13320 + i);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(QuorErrorTable[54 + i].code, -9 + i);
  // 46 + 8 + 9 = 63 records come before the warnings, so these fill indexes 63 to 66.
  EXPECT_EQ(QuorErrorTable[63].code, 1);
  EXPECT_EQ(QuorErrorTable[64].code, 2);
  EXPECT_EQ(QuorErrorTable[65].code, 0x3801);
  EXPECT_EQ(QuorErrorTable[66].code, 0x3802);
}

struct MessageCase {
  QuorError code;
  const char* text;
};

TEST(StatusCodes, MessagesOfKnownCodes) {
  // Codes are unique but texts are not: the layer-1 and layer-2 "not initialized" codes share one
  // text, so a message cannot be mapped back to its code.
  const MessageCase cases[] = {
      {-9, "End of file reached while reading"},
      {2, "Nonfatal warning for invalid handle"},
      {-14382, "Required input ID is invalid (e.g. MEDS id)"},
      {QUOR_ERR_L1_NOT_INITIALIZED, "Module not initialized"},
      {QUOR_ERR_L1_NO_MEMORY, "Memory allocation failure"},
      {QUOR_ERR_L2_CREATE_DATA_MISSING,
       "Data requested via callback from CreateContainer not specified"},
      {QUOR_ERR_L2_NOT_INITIALIZED, "Module not initialized"},
      {-1, "General undefined error"},
      {-7, "Error code out of range"},
      {1, "General nonfatal warning"},
      {0x3801, "Reached EOF on ReadNextBlock()"},
  };
  for (const auto& c : cases) EXPECT_STREQ(QuorErrorGetMessage(c.code), c.text) << c.code;
}

TEST(StatusCodes, UnknownCodesYieldTheLastRecordText) {
  // Zero is in this list too: success has no record, so its message is the fallback text. Test the
  // code itself, not its message, to learn whether a call worked.
  const QuorError unknown[] = {0,
                               QUOR_ERR_NO_MEMORY,
                               QUOR_ERR_FILE_OPEN_NOT_FOUND,
                               QUOR_ERR_NO_ENTRY_POINT,
                               QUOR_WARN_END_OF_STREAM,
                               12345};
  for (QuorError e : unknown)
    EXPECT_STREQ(QuorErrorGetMessage(e), "SetBlock() attempted past end") << e;
}

TEST(StatusCodes, SignCarriesTheClass) {
  EXPECT_LT(QUOR_ERR_NO_ENTRY_POINT, 0);
  EXPECT_TRUE(QuorFailed(QUOR_ERR_NO_ENTRY_POINT));
  // 0xC0000037 has its top bit set, which makes it negative as a signed 32-bit value and therefore
  // a failure.
  EXPECT_EQ(static_cast<uint32_t>(QUOR_ERR_NO_ENTRY_POINT), 0xC0000037u);
  EXPECT_GT(QUOR_WARN_END_OF_STREAM, 0);
  EXPECT_TRUE(QuorIsWarning(QUOR_WARN_END_OF_STREAM));
  EXPECT_FALSE(QuorFailed(QUOR_OK));
  EXPECT_FALSE(QuorIsWarning(QUOR_OK));
  const QuorError failures[] = {QUOR_ERR_NOT_PRESENT, QUOR_ERR_END_OF_FILE, QUOR_ERR_INPUT_OPEN,
                                QUOR_ERR_BUFFER_SIZE, QUOR_ERR_UNSUPPORTED};
  for (QuorError e : failures) EXPECT_TRUE(QuorFailed(e)) << std::hex << e;
}

TEST(StatusCodes, RunTimeCodeValues) {
  // The cast lets a negative code be compared with its unsigned hex form.
  EXPECT_EQ(static_cast<uint32_t>(QUOR_ERR_NOT_PRESENT), 0xC0000005u);
  EXPECT_EQ(static_cast<uint32_t>(QUOR_ERR_QUERY_NOT_HANDLED), 0xC0000025u);
  EXPECT_EQ(static_cast<uint32_t>(QUOR_ERR_QUERY_INVALID), 0xC0000027u);
  EXPECT_EQ(static_cast<uint32_t>(QUOR_ERR_NO_MODULE), 0xC0000030u);
  EXPECT_EQ(static_cast<uint32_t>(QUOR_ERR_END_OF_FILE), 0xC0000064u);
  EXPECT_EQ(QUOR_ERR_L1_INVALID_HANDLE, -14338);
  EXPECT_EQ(QUOR_ERR_L1_NOT_INITIALIZED, -14337);
  EXPECT_EQ(QUOR_ERR_FILE_READALL_OPEN, -71);
}

}  // namespace

#include <stdexcept>

#include "framework/quor_guard.h"

namespace {

TEST(StatusGuard, ExceptionsBecomeCodes) {
  // A value returned normally passes through the guard unchanged, warnings included. Lambdas that
  // only throw need the explicit return type, since it would otherwise be deduced as void.
  EXPECT_EQ(QuorGuard([] { return QUOR_WARN_END_OF_STREAM; }), QUOR_WARN_END_OF_STREAM);
  EXPECT_EQ(QuorGuard([]() -> QuorError { throw std::bad_alloc(); }), QUOR_ERR_NO_MEMORY);
  EXPECT_EQ(QuorGuard([]() -> QuorError { throw std::length_error("x"); }), QUOR_ERR_GENERAL);
  // Even a thrown int, which is no std::exception, must end as a code and not leave the guard.
  EXPECT_EQ(QuorGuard([]() -> QuorError { throw 42; }), QUOR_ERR_GENERAL);
}

}  // namespace
