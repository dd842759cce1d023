// DV frames (IEC 61834 consumer DV, SMPTE 314M 25 and 50 Mb/s, SMPTE 370M HD): the frame
// description read from the header DIF block, the VAUX source and source-control packs, an
// optional frame-rate pack, the first audio block and the subcode time code; the scanning
// chain (a frame spans from one header block of DIF sequence 0 to the next) and the
// detector.
//
// Byte offsets count from the first byte of the frame; DIF blocks are 80 bytes.
#pragma once

#include <cstdint>

#include "spl/base/spl_event.h"
#include "spl/base/spl_header.h"
#include "spl/base/spl_notify.h"
#include "spl/base/spl_parser.h"
#include "spl/base/spl_stream.h"

struct DVVideoInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t aspectX = 0;
  uint32_t aspectY = 0;
  uint32_t frameRateCode = 0;  // BCD: 0x24, 0x25, 0x30, 0x50, 0x60
  uint32_t frameRate = 0;      // BCD value, times 1000 when rateDenominator is 1001
  uint32_t nominalRateCode = 0;
  uint32_t rateNumerator = 0;
  uint32_t rateDenominator = 0;
  uint32_t pulldownKind = 0;
  uint32_t pulldownPhase = 0;
  uint32_t forceIntegerRate = 0;
  uint32_t layoutCode = 0;
  uint32_t frameBytes = 0;
  uint32_t dvKind = 0;  // 1 consumer, 2 APT 1 STYPE 0, 3 50 Mb/s, 4 HD 720, 5 HD 1080
};

struct DVAudioInfo {
  uint32_t formatCode = 0;
  uint32_t sampleRate = 0;
  uint32_t bitsPerSample = 0;
  uint32_t channels = 0;
  uint32_t blockAlign = 0;
};

namespace SPL_DV {

// Bytes from the frame start that the readers look at in one segment (up to the audio
// source pack's sampling-frequency byte), and the bytes DVInfo::Parse wants in hand.
constexpr uint32_t kFrameInfoBytes = 488;
constexpr uint32_t kParseBytes = 120000;

// The detection form: 0 on success, 1 on failure. Reads nothing beyond `size`: a buffer
// too short for the packs fails, and an audio segment beyond it ends the audio search.
uint32_t ReadFrameInfo(const uint8_t* data, uint32_t size, DVVideoInfo* video, DVAudioInfo* audio,
                       uint32_t* audioPresent);

class DVInfo : public SPL::BaseHeaderSimple {
 public:
  virtual bool Parse(const uint8_t* data, uint32_t size);
  // The record's form (first audio segment only); `data` holds at least kParseBytes bytes.
  bool ReadFrameInfo(const uint8_t* data);

  DVVideoInfo video;
  DVAudioInfo audio;
  uint32_t dropFrame = 0;
  uint32_t timecodeHours = 0;
  uint32_t timecodeMinutes = 0;
  uint32_t timecodeSeconds = 0;
  uint32_t timecodeFrames = 0;
  uint32_t timecodePresent = 0;
  uint32_t frameNumberDropFrame = 0;
  uint32_t frameNumber = 0;
  uint32_t audioPresent = 0;
};

enum E_DVStreamState { DVStreamState_Info = 0 };

class DVParser : public SPL::BaseParserSimple {
 public:
  explicit DVParser(uint32_t minHeaderSize = 4) : BaseParserSimple(minHeaderSize) {}
  static bool IsSync(const uint8_t* p) { return p[0] == 0x1F && p[1] == 0x07 && p[2] == 0x00; }
  bool IsSyncAt(const uint8_t* p) const override { return IsSync(p); }
  const uint8_t* ScanForSync(const uint8_t* p, const uint8_t* last) const override {
    return ScanFirstByte(p, last, 0x1F, IsSync);
  }
};

class DVParserConsumer : public SPL::BaseParserConsumer {
 public:
  SPL::BaseEvent* OnSync(uint64_t position, const uint8_t* data, uint32_t size) override;

  DVInfo info;
  SPL::BaseEventParser<DVInfo> infoEvent;
};

class DVStream : public SPL::BaseStream,
                 public SPL::BaseEventConsumer,
                 public SPL::StreamState<E_DVStreamState> {
 public:
  DVStream() = default;
  explicit DVStream(const SPL::StreamKey& key) : SPL::BaseStream(key, nullptr) {}

  bool OnEvent(SPL::BaseEvent* event, PayloadResult* result) override;
  bool OnPayload(uint64_t, const uint8_t*, uint32_t, PayloadResult*, uint8_t) override {
    return true;
  }
  void Reset() override {}
  // Publishes the frame; the unit length is 1, so the next frame is found by its own sync.
  virtual bool OnDVInfo(SPL::BaseEventParser<DVInfo>* e, PayloadResult* result);
};

class DVStreamDescriptor : public SPL::BaseStreamDetector {
 public:
  DVStreamDescriptor() = default;
  DVStreamDescriptor(const DVStreamDescriptor& o)
      : SPL::BaseStreamDetector(o), video(o.video), audio(o.audio) {}
  DVStreamDescriptor& operator=(const DVStreamDescriptor& o) {
    if (this != &o) {
      SPL::BaseStreamDetector::operator=(o);
      video = o.video;
      audio = o.audio;
    }
    return *this;
  }
  bool Detect(const uint8_t* data, uint32_t size);

  DVVideoInfo video;
  DVAudioInfo audio;
  uint32_t timecodePresent = 0;
  uint32_t dropFrame = 0;
  uint32_t frameNumber = 0;
  uint32_t audioPresent = 0;
};

}  // namespace SPL_DV
