/*
 * Decides whether a buffer holds ADTS or LOAS audio by finding a first header that parses, then
 * walking from frame to frame and comparing sample rate and channels. Detect and DetectLOAS wrap
 * the two walks, turning an exception into a plain failure. Both leave their result in adtsHeader,
 * and firstFrame points into the caller's buffer.
 */
#include "spl/aac/aac_detector.h"

#include <memory>

#include "spl/aac/aac_parser.h"

namespace SPL_AAC {

AACStreamDescriptor& AACStreamDescriptor::operator=(const AACStreamDescriptor& other) {
  if (&other == this) return *this;
  BaseStreamDetector::operator=(other);
  adtsHeader = other.adtsHeader;
  isLOAS = other.isLOAS;
  return *this;
}

void AACStreamDescriptor::Reset() {
  BaseStreamDetector::Reset();
  isLOAS = 0;
  adtsHeader.Reset();
  loasHeader.Reset();
  // LOASAudioSyncStreamHdr::Parse resets its header yet may reuse muxConfig for a frame that
  // carries none, so the configuration needs its own reset.
  loasHeader.muxConfig.Reset();
  firstFrame = nullptr;
}

bool AACStreamDescriptor::Detect(const uint8_t* data, uint32_t size, bool moreInput) {
  try {
    if (DetectAdts(data, size, moreInput)) return true;
  } catch (...) {
  }
  detected = 0;
  return false;
}

// Headers are parsed from all the bytes from the hit to the end of the data, so that a
// short last frame still parses at the end of the input; `remaining` (the bytes after the
// hit's first four) decides only whether the buffer ends within two frames.
bool AACStreamDescriptor::DetectAdts(const uint8_t* data, uint32_t size, bool moreInput) {
  firstFrame = nullptr;
  if (!data || size == 0) return false;
  AACParser parser;
  parser.SetBuffer(data, size);
  const uint8_t* hit;
  for (;;) {
    hit = parser.FindNextSync();
    if (!hit) return false;
    if (adtsHeader.Parse(hit, parser.GetUnitSize())) break;
  }
  firstFrame = hit;
  // At the end of the input, data before the first frame rules the format out; firstFrame stays
  // set even so.
  if (!moreInput && hit != data) return false;

  uint32_t matches = 0;
  const uint8_t* current = hit;
  AACHdr second;
  for (;;) {
    parser.Advance(adtsHeader.aac_frame_length);
    const uint8_t* next = parser.FindNextSync();
    if (!next) {
      if (moreInput) return false;
      // A lone frame is enough at the end of the input; no private data is set on this path.
      detected = 1;
      return true;
    }
    if (moreInput && next != current + adtsHeader.aac_frame_length) return false;
    const uint32_t remaining = static_cast<uint32_t>(parser.GetRemaining());
    if (!second.Parse(next, parser.GetUnitSize())) return false;
    if (AACHdr::FormatDiffers(adtsHeader, second)) {
      if (moreInput) return false;
      adtsHeader = second;
      current = next;
      continue;
    }
    ++matches;
    // With 400-byte frames in 2000 bytes, the hits at 400 and 800 leave 1596 and 1196 bytes, so
    // the walk goes on; the one at 1200 leaves 796, under 800, and ends it. In a longer buffer the
    // sixth match ends it.
    if (remaining < 2u * second.aac_frame_length || matches > 5) {
      const uint32_t avail = static_cast<uint32_t>(data + size - next);
      SetPrivateData(next, second.aac_frame_length < avail ? second.aac_frame_length : avail);
      detected = 1;
      return true;
    }
    adtsHeader = second;
    current = next;
  }
}

bool AACStreamDescriptor::DetectLOAS(const uint8_t* data, uint32_t size, bool moreInput) {
  try {
    if (DetectLoasFrames(data, size, moreInput)) return true;
  } catch (...) {
  }
  detected = 0;
  return false;
}

bool AACStreamDescriptor::DetectLoasFrames(const uint8_t* data, uint32_t size, bool moreInput) {
  auto scratch = std::make_unique<LOASAudioSyncStreamHdr>();
  firstFrame = nullptr;
  if (!data || size == 0) return false;
  LOASParser parser;
  parser.SetBuffer(data, size);
  const uint8_t* hit;
  for (;;) {
    hit = parser.FindNextSync();
    if (!hit) return false;
    // A frame that reuses a configuration fails here while muxConfig is not valid, so the search
    // goes on to one that carries its own.
    if (loasHeader.Parse(hit, parser.GetUnitSize())) break;
  }
  firstFrame = hit;
  // The length field excludes the 3 header bytes (11 sync bits, 13 length bits). It is saved now
  // because the loop overwrites loasHeader.
  const uint32_t firstLength = loasHeader.audioMuxLengthBytes + 3u;
  if (!moreInput && hit != data) return false;

  uint32_t matches = 0;
  const uint8_t* current = hit;
  for (;;) {
    const uint32_t frame = loasHeader.audioMuxLengthBytes + 3u;
    parser.Advance(frame);
    const uint8_t* next = parser.FindNextSync();
    if (!next) {
      if (moreInput) return false;
      break;
    }
    if (moreInput && next != current + frame) return false;
    scratch->muxConfig = loasHeader.muxConfig;  // a frame may reuse the configuration
    const uint32_t remaining = static_cast<uint32_t>(parser.GetRemaining());
    if (!scratch->Parse(next, parser.GetUnitSize())) return false;
    if (LOASAudioSyncStreamHdr::FormatDiffers(loasHeader, *scratch)) {
      if (moreInput) return false;
      loasHeader = *scratch;
      current = next;
      continue;
    }
    ++matches;
    // Two whole frames again: 2 x (length + 3).
    if (remaining < 2u * scratch->audioMuxLengthBytes + 6u || matches > 5) {
      const uint32_t avail = static_cast<uint32_t>(data + size - firstFrame);
      // The first frame, whole: its own length, not that of the frame last compared.
      const uint32_t keep = firstLength;
      SetPrivateData(firstFrame, keep < avail ? keep : avail);
      break;
    }
    loasHeader = *scratch;
    current = next;
  }
  const AACAudioSpecificConfig& asc = loasHeader.muxConfig.config[0];
  adtsHeader.sampleRate = asc.samplingFrequency;
  // Configurations 1 to 6 equal their channel counts, and parsing has already refused 0.
  adtsHeader.channels = asc.channelConfiguration < 7 ? asc.channelConfiguration : 2;
  isLOAS = 1;
  detected = 1;
  return true;
}

}  // namespace SPL_AAC
