// PCM intake: the framing of the PCM stream types (frame sizes from the stream type, the
// host's audio format and, for the video-locked types, a video frame-rate code with its
// five-frame cadence) and the consumer that timestamps each cut frame and publishes it.
#pragma once

#include <cstdint>

#include "input/event_consumer.h"
#include "vekmux/vekmux.h"

// How a PCM stream is cut into frames.
struct PcmFraming {
  uint32_t frameBytes = 0;       // bytes of one frame (types 201-203)
  uint32_t samplesPerFrame = 0;  // samples per channel (video-locked: cadence position 0)
  int32_t framePeriod = 0;       // 100-ns units
  uint32_t rateCode = 0;         // video frame-rate code 1 to 9 (video-locked types)
  // Bytes of one sample group and the samples per channel it holds: one sample of every
  // channel, except packed 20-bit samples of types 201 and 202, where a group of 5 bytes per
  // channel holds two.
  uint32_t groupBytes = 0;
  uint32_t groupSamples = 1;
  uint8_t headerBytes = 0;  // frame header bytes (0 or 4)
  uint8_t configured = 0;
  vek_audio_format format{};  // the host's record; byte_rate replaced by the PCM byte rate
};

// Samples per video frame at 48 kHz by frame-rate code (0 is not a rate) and cadence
// position.
extern const uint16_t kPcmCadence[10][5];

// Computes the framing of `streamType` from the host's audio format and a frame-rate code.
// false (framing not configured) for a type without framing rules, a missing format, zero
// channels or sampling rate, or a video-locked type without a rate code from 1 to 9.
bool PcmComputeFraming(int32_t streamType, const vek_audio_format* format, uint32_t rateCode,
                       PcmFraming* out);
// Bytes of the frame at cadence position k.
uint32_t PcmFrameSize(int32_t streamType, const PcmFraming& f, uint32_t k);

// Marks where a PCM unit's samples lie (header_length: the frame header; payload_size: its
// whole sample groups) and sets its duration (27 MHz ticks) from their count, which it
// returns.
double PcmMarkSamples(au_struct* au, const PcmFraming& f);

class CEventConsumerPCM : public CEventConsumerAudio {
 public:
  explicit CEventConsumerPCM(TimestampQueue* queue) : CEventConsumerAudio(queue) {}

  void OnNotify(SPL::StreamStateHelper*) override { EmitAU(auStart); }
  // Keeps size, position and pts; clears the rest; not a picture; dts = pts; the payload up
  // to size. Always 0.
  uint8_t FillAUInfo(au_struct* au) override;
  // The time of the last block that begins at or before `position`, moved on by the samples
  // between the block's start and `position` (for frames without headers).
  uint8_t LookupTimestamps(uint64_t position, int64_t* pts, int64_t* duration,
                           int64_t* dts) override;
  // Publishes what is left after the last whole frame, up to end, as one unit (valid 1) of
  // the last frame's framing.
  uint8_t FlushTo(uint64_t end) override;

  // Timestamps one frame (size and position set) and publishes it: the frame header and any
  // broken sample group at its end are outside its payload, its duration that of its samples.
  void PushFrame(au_struct* au, const PcmFraming& framing);
  // Publishes a frame whose times the caller has set (size, position and pts), without a
  // time lookup and keeping the consumer's framing.
  void PushFrame(au_struct* au);
  const PcmFraming& GetFraming() const { return framing; }
  // The framing of the stream, for a last unit that follows no whole frame.
  void SetFraming(const PcmFraming& f) { framing = f; }

 private:
  // The presentation time of a unit that carries none: the last one plus the previous
  // frame's duration (0 for the first).
  void NextPts(au_struct* au);

  PcmFraming framing;
};
