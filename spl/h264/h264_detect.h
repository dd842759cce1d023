// H.264 Annex B stream detection: recognises the parameter sets and a first slice at the
// start of a buffer, and keeps the parameter sets with, as private data, the raw bytes of
// the stream's parameter-set header (start codes included).
#pragma once

#include <cstdint>

#include "spl/base/spl_stream.h"
#include "spl/h264/h264_parser.h"

namespace SPL_H264 {

class H264StreamDescriptor : public SPL::BaseStreamDetector {
 public:
  H264StreamDescriptor() = default;
  H264StreamDescriptor(const H264StreamDescriptor& other) : SPL::BaseStreamDetector(other) {
    CopyRecords(other);
  }
  H264StreamDescriptor& operator=(const H264StreamDescriptor& other) {
    if (this != &other) {
      SPL::BaseStreamDetector::operator=(other);
      CopyRecords(other);
    }
    return *this;
  }

  // True when an H.264 stream was recognised. moreInput: more bytes can follow (a buffer
  // that ends before the first slice is then not enough).
  bool Detect(const uint8_t* data, uint32_t size, uint8_t moreInput);

  SPSMap spsMap;
  PPSMap ppsMap;
  H264HdrSeqParSet sps;
  H264HdrSubSetSeqParSet subsetSps;
  H264HdrPictParSet pps;
  H264HdrSlice slice;

 private:
  void CopyRecords(const H264StreamDescriptor& other) {
    spsMap = other.spsMap;
    ppsMap = other.ppsMap;
    sps = other.sps;
    subsetSps = other.subsetSps;
    pps = other.pps;
    slice = other.slice;
  }
  bool DetectImpl(const uint8_t* data, uint32_t size, uint8_t moreInput);
};

}  // namespace SPL_H264
