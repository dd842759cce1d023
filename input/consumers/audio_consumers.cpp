#include "input/consumers/audio_consumers.h"

#include <cmath>

// Layer I: 384 samples; layer III of MPEG-2 and MPEG-2.5: 576; otherwise 1152.
void CEventConsumerAES::SetFrameTiming(uint64_t pos) {
  uint32_t samples = 1152;
  if (header.layer == 3) {
    samples = 384;
  } else if (header.layer == 1 && header.version != 3) {
    samples = 576;
  }
  frameDuration = Ticks(samples, header.sampleRate);
  frameEnd = pos + header.frameSize;
}

// 1024 samples per raw data block: a frame that carries several blocks lasts as long as
// all of them.
void CEventConsumerAAC::SetFrameTiming(uint64_t pos) {
  const double samples = 1024.0 * (header.number_of_raw_data_blocks_in_frame + 1);
  frameDuration = Ticks(samples, header.sampleRate);
  frameEnd = pos + header.aac_frame_length;
}

void CEventConsumerLATM::SetFrameTiming(uint64_t /*pos*/) {
  frameDuration = Ticks(1024, header.muxConfig.config[0].samplingFrequency);
}

// AC-3 frames carry 6 blocks of 256 samples; E-AC-3 frames 1, 2, 3 or 6 blocks, so the count
// is taken from the frame's own duration rather than assumed.
void CEventConsumerAC3::SetFrameTiming(uint64_t pos) {
  double blocks = 6;
  if (header.sampleRate) {
    blocks = std::round(static_cast<double>(header.duration) * header.sampleRate / 2.56e9);
    if (blocks < 1) blocks = 6;
  }
  frameDuration = Ticks(blocks * 256, header.sampleRate);
  frameEnd = pos + header.frameSize;
}

void CEventConsumerDTS::SetFrameTiming(uint64_t pos) {
  frameDuration = Ticks((header.NBLKS + 1) * 32.0, header.sampleRate);
  frameEnd = pos + static_cast<uint16_t>(header.FSIZE + 1);
}

void CEventConsumerDTSHD::SetFrameTiming(uint64_t pos) {
  frameDuration = static_cast<double>(header.GetDuration()) * 2.7;
  frameEnd = pos + header.GetFrameSize();
}
