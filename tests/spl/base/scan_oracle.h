// The reference a fast sync scan is checked against: IsSyncAt tested at every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vektest {

// The sync points a fresh Parser reports in buf (first), and the positions where IsSyncAt
// holds when tested byte by byte (second), each at least minHeader bytes after the one
// before, as a hit moves the scan past its header. A fast scan must give the same list.
template <class Parser>
std::pair<std::vector<size_t>, std::vector<size_t>> ScanAndByteTest(const std::vector<uint8_t>& buf,
                                                                    size_t minHeader) {
  Parser fast;
  std::vector<size_t> got, want;
  fast.SetBuffer(buf.data(), static_cast<uint32_t>(buf.size()));
  while (const uint8_t* p = fast.FindNextSync()) got.push_back(p - buf.data());
  for (size_t i = 0; i + minHeader <= buf.size(); ++i) {
    if (fast.IsSyncAt(buf.data() + i) && (want.empty() || i >= want.back() + minHeader)) {
      want.push_back(i);
    }
  }
  return {got, want};
}

}  // namespace vektest
