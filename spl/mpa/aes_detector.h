// MPEG audio stream detection over raw bytes.
#pragma once

#include <cstdint>

#include "spl/base/spl_stream.h"
#include "spl/mpa/aes_header.h"

namespace SPL_AES {

class AESStreamDescriptor : public SPL::BaseStreamDetector {
 public:
  AESStreamDescriptor() = default;
  AESStreamDescriptor(const AESStreamDescriptor& other)
      : SPL::BaseStreamDetector(other), header(other.header) {}
  AESStreamDescriptor& operator=(const AESStreamDescriptor& other) {
    SPL::BaseStreamDetector::operator=(other);
    header = other.header;
    return *this;
  }

  // Also forgets the format of an earlier attempt.
  void Reset() override {
    SPL::BaseStreamDetector::Reset();
    header.Reset();
  }

  // With more input to come: seven contiguous frames of one version and layer. At the end
  // of the input: a buffer that begins with a frame, once the frames run out after at
  // least one match or a frame reaches past the end.
  virtual bool Detect(const uint8_t* data, uint32_t size, bool moreInput);

  // The format that detection settled on.
  AESHdr header;

 private:
  bool DetectImpl(const uint8_t* data, uint32_t size, bool moreInput);
};

}  // namespace SPL_AES
