/*
 * Works out how a PCM byte stream divides into frames, then times and publishes each frame it is
 * handed. A framing computed from the stream type and audio format gives the frame size at each
 * cadence position. A pushed frame takes its time from the queue or, failing that, from the frame
 * before it, and then has its whole samples marked. The consumer keeps the last framing, the last
 * time and the end of the last frame, so a final flush can turn the leftover bytes into one more
 * unit.
 */
#include "input/consumers/consumer_pcm.h"
#include "input/stream_types.h"

// Where 48 kHz does not divide evenly by the frame rate, the five counts average out to it: at
// 30000/1001 a frame lasts 1601.6 samples, and 1602 + 1601 + 1602 + 1601 + 1602 = 8008 = 5 x
// 1601.6.
const uint16_t kPcmCadence[10][5] = {
    {0, 0, 0, 0, 0},                 // not a rate
    {2002, 2002, 2002, 2002, 2002},  // 24000/1001
    {2000, 2000, 2000, 2000, 2000},  // 24
    {1920, 1920, 1920, 1920, 1920},  // 25
    {1602, 1601, 1602, 1601, 1602},  // 30000/1001
    {1600, 1600, 1600, 1600, 1600},  // 30
    {960, 960, 960, 960, 960},       // 50
    {801, 801, 800, 801, 801},       // 60000/1001
    {800, 800, 800, 800, 800},       // 60
    {1000, 1000, 1000, 1000, 1000},  // 48
};

bool PcmComputeFraming(int32_t streamType, const vek_audio_format* format, uint32_t rateCode,
                       PcmFraming* out) {
  // Cleared first so that each early return below leaves the framing marked unusable, even when
  // other fields have already been overwritten.
  out->configured = 0;
  if (!StreamTypeIsPcmFramed(streamType)) return false;
  if (!format) return false;
  out->format = *format;
  out->headerBytes = 0;
  out->groupSamples = 1;
  const uint32_t bits = format->bits_per_sample;
  const uint32_t b = bits == 16 ? 2 : 3;
  const uint32_t c = format->channels;
  const uint32_t r = format->sample_rate;
  // No sample group or no frame duration: nothing can be framed.
  if (c == 0 || r == 0) return false;
  // Samples are 2 or 3 bytes (20-bit samples packed or in 3 bytes): another depth would be
  // cut at the wrong places. Type 213's groups are 32 bytes whatever the depth.
  if (streamType != kStreamTypePcm213 && bits != 16 && bits != 20 && bits != 24) return false;
  if (streamType == kStreamTypePcm201 || streamType == kStreamTypePcm202) {
    // Both counts last 1/600 s at their rates: 160 samples at 96 kHz, 80 at 48 kHz.
    out->samplesPerFrame = r == 96000 ? 160 : 80;
    if (bits == 20) {
      // Two 20-bit samples share 5 bytes.
      out->groupBytes = 5 * c;
      out->groupSamples = 2;
      // Stereo at 48 kHz: 80 / 2 x 5 = 200 bytes per channel, doubled below to 400, which is 40
      // groups of 10 bytes.
      out->frameBytes = out->samplesPerFrame / 2 * 5;
    } else {
      out->groupBytes = b * c;
      out->frameBytes = out->samplesPerFrame * (bits == 24 ? 3 : 2);
    }
    if (c > 1) out->frameBytes *= c;
  } else if (streamType == kStreamTypePcm203) {
    // 240, 480 and 960 samples last 5 ms at 48, 96 and 192 kHz.
    out->samplesPerFrame = r == 48000 ? 240 : r == 96000 ? 480 : 960;
    out->groupBytes = b * c;
    out->headerBytes = 4;
    out->frameBytes = out->groupBytes * out->samplesPerFrame + 4;
  } else {
    // The code indexes the cadence table, whose row 0 holds no rate and whose last row is 9.
    if (rateCode == 0 || rateCode > 9) return false;
    out->rateCode = rateCode;
    out->samplesPerFrame = kPcmCadence[rateCode][0];
    if (streamType == kStreamTypePcm212 || streamType == kStreamTypePcm214) {
      out->groupBytes = b * c;
      out->frameBytes = out->groupBytes * out->samplesPerFrame;
    } else if (streamType == kStreamTypePcm213) {
      out->groupBytes = 32;
      out->headerBytes = 4;
      out->frameBytes = out->samplesPerFrame * 32 + 4;
    } else {
      // The 5, 6 or 7 bytes serve one or two channels; more channels multiply them by the number
      // of pairs, so six channels at 24 bits take 7 x 3 = 21 bytes.
      out->groupBytes = bits == 16 ? 5 : bits == 20 ? 6 : 7;
      if (c > 2) out->groupBytes *= c / 2;
      out->headerBytes = 4;
      out->frameBytes = out->groupBytes * out->samplesPerFrame + 4;
    }
  }
  // The fraction is dropped: 80 samples at 48 kHz give 16666 units. Video-locked types use the
  // count at cadence position 0, so this is not their average period.
  out->framePeriod =
      static_cast<int32_t>(static_cast<double>(out->samplesPerFrame) / r * 10000000.0);
  // Frame headers are left out of the rate. Multiplying before dividing keeps packed 20-bit stereo
  // exact: 10 x 48000 / 2 = 240000 bytes per second.
  out->format.byte_rate = out->groupBytes * r / out->groupSamples;
  out->configured = 1;
  return true;
}

// Only video-locked types vary with k, which wraps every five frames. With code 4, 4-byte groups
// and no header, k = 6 reads position 1 and gives 1601 x 4 = 6404 bytes.
uint32_t PcmFrameSize(int32_t streamType, const PcmFraming& f, uint32_t k) {
  if (!StreamTypeIsPcmVideoLocked(streamType)) return f.frameBytes;
  const uint32_t samples = f.rateCode <= 9 ? kPcmCadence[f.rateCode][k % 5] : 0;
  const uint32_t header = streamType == kStreamTypePcm213 ? f.headerBytes
                          : streamType == kStreamTypePcm210 ? 4
                                                             : 0;
  return f.groupBytes * samples + header;
}

// Clear wipes the whole record, so what must survive is saved around it, and PcmMarkSamples has to
// run after this method or its marks would be lost.
uint8_t CEventConsumerPCM::FillAUInfo(au_struct* au) {
  const uint32_t size = au->size;
  const uint64_t position = au->position;
  const int64_t pts = au->pts;
  au->Clear();
  au->size = size;
  au->position = position;
  au->pts = pts;
  au->picture_type = 4;
  au->flags = 0;
  au->payload_size = size;
  au->dts = pts;
  return 0;
}

// lastPts stays a double so that fractions add up instead of being cut at each frame: 801 samples
// at 48 kHz last 450562.5 ticks, and two such frames advance by exactly 901125. A time given by
// the host restarts the count.
void CEventConsumerPCM::NextPts(au_struct* au) {
  if (au->pts >= 0) {
    lastPts = static_cast<double>(au->pts);
    return;
  }
  lastPts = lastPts >= 0 ? lastPts + frameDuration : 0;
  au->pts = static_cast<int64_t>(lastPts);
}

double PcmMarkSamples(au_struct* au, const PcmFraming& f) {
  const uint32_t header = au->size < f.headerBytes ? au->size : f.headerBytes;
  const uint32_t groups = f.groupBytes ? (au->size - header) / f.groupBytes : 0;
  // The frame header and a broken last sample group are no samples: only whole groups are
  // the unit's payload.
  au->header_length = header;
  // With a 4-byte header and 6-byte groups, a 103-byte unit has 99 bytes left, hence 16 groups and
  // a payload of 96; the last 3 bytes are excluded.
  au->payload_size = groups * f.groupBytes;
  // Not one whole sample: the bytes leave the ring unwritten.
  if (groups == 0) au->flags |= AU_FLAG_PLACEHOLDER;
  const double samples = static_cast<double>(groups) * f.groupSamples;
  const double duration =
      f.format.sample_rate ? samples * 27000000.0 / f.format.sample_rate : 0.0;
  au->duration = static_cast<int64_t>(duration);
  return duration;
}

uint8_t CEventConsumerPCM::LookupTimestamps(uint64_t position, int64_t* pts, int64_t* duration,
                                            int64_t* dts) {
  int64_t p = -1;
  uint64_t at = 0;
  const uint8_t result = TakeTimestamps(position, &p, duration, dts, &at);
  // A time stamps the block's first byte: a frame that begins later in the block begins as
  // many samples later (plain samples; a frame header between them would be counted as
  // samples, so headed types keep the block's time).
  const PcmFraming& f = framing;
  if (p >= 0 && position > at && f.headerBytes == 0 && f.groupBytes != 0 &&
      f.format.sample_rate != 0) {
    // The bytes in the gap come before this frame, so they are measured with the stored framing. A
    // gap of 960 bytes in 4-byte groups is 240 samples, or 135000 ticks at 48 kHz.
    const double samples = static_cast<double>((position - at) / f.groupBytes) * f.groupSamples;
    p += static_cast<int64_t>(samples * 27000000.0 / f.format.sample_rate);
  }
  if (pts) *pts = p;
  return result;
}

// The order matters: NextPts needs the previous frame's duration, so frameDuration is replaced
// only afterwards, and the stored framing changes last because the lookup still reads it.
void CEventConsumerPCM::PushFrame(au_struct* au, const PcmFraming& f) {
  LookupTimestamps(au->position, &au->pts, &au->duration, &au->source_dts);
  NextPts(au);
  FillAUInfo(au);
  frameDuration = PcmMarkSamples(au, f);
  PublishRecord(auEvent, GenericParserState_AU, au);
  auStart = au->position + au->size;
  framing = f;
}

// The time count and frame duration are left alone too; only auStart moves, so that a later flush
// begins behind this frame.
void CEventConsumerPCM::PushFrame(au_struct* au) {
  FillAUInfo(au);
  PublishRecord(auEvent, GenericParserState_AU, au);
  auStart = au->position + au->size;
}

// The end must not lie before auStart, because the size is an unsigned difference. Since auStart
// moves up to the end, a second flush to the same place publishes nothing.
uint8_t CEventConsumerPCM::FlushTo(uint64_t end) {
  if (end == auStart) return 0;
  au_struct au;
  au.Clear();
  au.valid = 1;
  au.position = auStart;
  pending = 1;
  LookupTimestamps(auStart, &au.pts, &au.duration, &au.source_dts);
  NextPts(&au);
  au.picture_type = 4;
  au.flags = 0;
  au.size = static_cast<uint32_t>(end - auStart);
  au.dts = au.pts;
  PcmMarkSamples(&au, framing);
  pending = 0;
  PublishRecord(auEvent, GenericParserState_AU, &au);
  auStart += au.size;
  return 0;
}
