// AC-3 and E-AC-3 stream detection over raw bytes.
#pragma once

#include <cstdint>

#include "spl/ac3/ac3_header.h"
#include "spl/base/spl_stream.h"

namespace SPL_AC3 {

class AC3StreamDescriptor : public SPL::BaseStreamDetector {
 public:
  AC3StreamDescriptor() = default;
  AC3StreamDescriptor(const AC3StreamDescriptor& other)
      : SPL::BaseStreamDetector(other), header(other.header) {}
  AC3StreamDescriptor& operator=(const AC3StreamDescriptor& other) {
    SPL::BaseStreamDetector::operator=(other);
    header = other.header;
    return *this;
  }

  // True after seven back-to-back frames of one sample rate and byte order, or when a
  // matching frame is followed by less than about one more frame. With moreInput false the
  // frames need not be back to back and the format may change.
  virtual bool Detect(const uint8_t* data, uint32_t size, bool moreInput);

  // The last header accepted by detection.
  AC3Hdr header;

 private:
  bool DetectImpl(const uint8_t* data, uint32_t size, bool moreInput);
};

}  // namespace SPL_AC3
