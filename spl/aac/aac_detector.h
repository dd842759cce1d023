// Detector of AAC streams in ADTS (Detect) and in LOAS/LATM (DetectLOAS) framing.
#pragma once

#include <cstdint>

#include "spl/aac/aac_headers.h"
#include "spl/base/spl_stream.h"

namespace SPL_AAC {

class AACStreamDescriptor : public SPL::BaseStreamDetector {
 public:
  AACStreamDescriptor() = default;
  AACStreamDescriptor(const AACStreamDescriptor& other) : BaseStreamDetector() { *this = other; }
  // Copies the base part, adtsHeader and isLOAS.
  AACStreamDescriptor& operator=(const AACStreamDescriptor& other);

  // Also forgets a configuration kept from an earlier LOAS attempt.
  void Reset() override;

  // moreInput: more bytes can follow (frames must then follow each other exactly, and the
  // buffer must hold enough of them); false for the last attempt at the end of the input,
  // where the first frame must start the data. Never throws.
  virtual bool Detect(const uint8_t* data, uint32_t size, bool moreInput);
  // On success the sample rate and channel count are in adtsHeader.
  virtual bool DetectLOAS(const uint8_t* data, uint32_t size, bool moreInput);

  AACHdr adtsHeader;
  uint8_t isLOAS = 0;
  LOASAudioSyncStreamHdr loasHeader;
  const uint8_t* firstFrame = nullptr;

 private:
  bool DetectAdts(const uint8_t* data, uint32_t size, bool moreInput);
  bool DetectLoasFrames(const uint8_t* data, uint32_t size, bool moreInput);
};

}  // namespace SPL_AAC
