// The decimal and hexadecimal number parsers and the bounded string functions over arbitrary
// texts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/quor_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // stops at a zero byte
  const char* t = text.c_str();
  double d;
  int64_t i64;
  int32_t i32;
  uint64_t u64;
  QuorStrToDouble(t, &d);
  QuorStrToInt64(t, &i64);
  QuorStrToInt32(t, &i32);
  QuorHexStrToUInt64(t, &u64);
  char buf[16];
  QuorIntToStr(i32, buf);
  const size_t half = text.size() / 2;
  const std::string needle = text.substr(half);
  QuorStrFind(needle.c_str(), t);
  QuorStrFindLast(needle.c_str(), t);
  std::string copy(text.size() + 1, 'x');
  QuorStrCopyOut(t, &copy[0], copy.size());
  QuorStrTrimRight(&copy[0]);
  return 0;
}
