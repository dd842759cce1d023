// DTS core and DTS-HD stream detection over raw bytes.
#pragma once

#include <cstdint>

#include "spl/base/spl_stream.h"
#include "spl/dts/dts_header.h"
#include "spl/dts/dtshd_header.h"

namespace SPL_DTS {

class DTSStreamDescriptor : public SPL::BaseStreamDetector {
 public:
  DTSStreamDescriptor() = default;
  DTSStreamDescriptor(const DTSStreamDescriptor& other)
      : SPL::BaseStreamDetector(other), header(other.header) {}
  DTSStreamDescriptor& operator=(const DTSStreamDescriptor& other) {
    SPL::BaseStreamDetector::operator=(other);
    header = other.header;
    return *this;
  }

  // True after seven frames in a row of one sample rate and frame size (fewer when the
  // buffer ends within two frames). At the end of the input the frames need not be back to
  // back and may change.
  virtual bool Detect(const uint8_t* data, uint32_t size, bool moreInput);

  DTSHdr header;

 private:
  bool DetectImpl(const uint8_t* data, uint32_t size, bool moreInput);
};

class DTSHDStreamDescriptor : public SPL::BaseStreamDetector {
 public:
  DTSHDStreamDescriptor() = default;
  DTSHDStreamDescriptor(const DTSHDStreamDescriptor& other)
      : SPL::BaseStreamDetector(other), frame(other.frame) {}
  DTSHDStreamDescriptor& operator=(const DTSHDStreamDescriptor& other) {
    SPL::BaseStreamDetector::operator=(other);
    frame = other.frame;
    return *this;
  }

  // A frame with substreams (or any frame at the end of the input) is enough; a core-only
  // stream with more input to come needs five equal frames back to back.
  virtual bool Detect(const uint8_t* data, uint32_t size, bool moreInput);

  // The last frame parsed by a successful detection.
  DTSHDFrame frame;

 private:
  bool DetectImpl(const uint8_t* data, uint32_t size, bool moreInput);
};

}  // namespace SPL_DTS
