// The set-ups of the intra-frame video codecs DV, JPEG 2000 and VC-3. Each describes the
// stream from its detector's first frame header and parses nothing before the description
// is published, so that every frame reaches the consumer's output stage after it.
#include "input/consumers/consumer_intra.h"
#include "input/manager/parser_manager.h"
#include "input/manager/setup_pair.h"

namespace {

using DVProcessor =
    SPL::ParserProcessor<SPL_DV::DVParser, SPL_DV::DVParserConsumer, SPL_DV::DVStream>;
using J2KProcessor =
    SPL::ParserProcessor<SPL_J2K::J2kParser, SPL_J2K::J2kParserConsumer, SPL_J2K::J2kStream>;
using VC3Processor =
    SPL::ParserProcessor<SPL_VC3::VC3Parser, SPL_VC3::VC3ParserConsumer, SPL_VC3::VC3Stream>;

// A negative block length becomes 0 here; a plain cast would turn it into a huge unsigned size for
// the detector.
uint32_t Size(int32_t size) {
  return size > 0 ? static_cast<uint32_t>(size) : 0;
}

// Compares by cross-multiplication in 64 bits instead of dividing, so scaled pairs match exactly:
// 50/2 meets the entry 25/1 as 50 * 1 == 25 * 2 and gives 3. A zero denominator or an unlisted
// rate gives 0.
uint16_t DVFrameRateCode(uint32_t num, uint32_t den) {
  struct Rate {
    uint32_t num, den;
    uint16_t code;
  };
  // The codes match the MPEG-2 frame_rate_code values, which CreateMPEGVideo stores in the same
  // field of the description. 24000/1001 and 24/1 are separate rows, and the exact comparison
  // keeps them apart.
  static const Rate kRates[] = {{24000, 1001, 1}, {24, 1, 2}, {25, 1, 3},       {30000, 1001, 4},
                                {30, 1, 5},       {50, 1, 6}, {60000, 1001, 7}, {60, 1, 8}};
  for (const Rate& r : kRates) {
    // Equal ratios, whatever the scale of the pair.
    if (den && static_cast<uint64_t>(num) * r.den == static_cast<uint64_t>(r.num) * den) {
      return r.code;
    }
  }
  return 0;
}

// The frame duration of a codec without a frame rate: the host's, else 25 frames per second
// (not marked valid). Returns it in 27 MHz ticks.
double DefaultFrameDuration(int64_t hostDuration, init_struct* d) {
  // Durations are in 100-ns units, so the factor 2.7 turns them into 27 MHz ticks: 400000 becomes
  // 1080000, a twenty-fifth of a second. Zero and negative host values both count as not given.
  const bool host = hostDuration > 0;
  d->frame_duration = host ? hostDuration : 400000;
  d->frame_duration_valid = host ? 1 : 0;
  return static_cast<double>(d->frame_duration) * 2.7;
}

}  // namespace

// Returns 1 if no frame header is found or the pair in place belongs to another codec. Both checks
// come before the first write to the description, so a failed attempt leaves it as it was.
uint32_t CParserManager::CreateDV(const uint8_t* data, int32_t size) {
  dvDetector.Reset();
  if (!dvDetector.Detect(data, Size(size))) return 1;
  CEventConsumerDV* c = nullptr;
  if (!EnsurePair<DVProcessor, CEventConsumerDV>(&c)) return 1;
  const DVVideoInfo& v = dvDetector.video;
  const double ticks = IntraFrameTicks(v.rateNumerator, v.rateDenominator);
  c->SetFrameDuration(ticks);
  description.stream_type = VEK_STREAM_TYPE_DV;
  description.width = v.width;
  description.height = v.height;
  // The codes are 2 for 4:3 and 3 for 16:9, the same ones VideoAspectFromVui returns; other ratios
  // are reported as 0.
  description.aspect_ratio = (v.aspectX == 4 && v.aspectY == 3)    ? 2
                             : (v.aspectX == 16 && v.aspectY == 9) ? 3
                                                                   : 0;
  description.frame_rate_code = DVFrameRateCode(v.rateNumerator, v.rateDenominator);
  description.dv_frame_size = v.frameBytes;
  description.dv_format = v.dvKind;
  description.dv_drop_frame = dvDetector.dropFrame;
  // The test guards the division below. For 30000/1001 the result is 333666 after truncation;
  // without a positive tick count the duration and its flag keep the values they had.
  if (ticks > 0) {
    description.frame_duration =
        static_cast<int64_t>(10000000.0 * v.rateDenominator / v.rateNumerator);
    description.frame_duration_valid = 1;
  }
  // The description refers to the manager's own block and does not own it, so streamPrivate has to
  // outlive its use. Clearing it removes what an earlier set-up may have written.
  streamPrivate.Clear();
  description.header = &streamPrivate;
  return 0;
}

uint32_t CParserManager::CreateJ2K(const uint8_t* data, int32_t size) {
  j2kDetector.Reset();
  if (!j2kDetector.Detect(data, Size(size), true)) return 1;
  CEventConsumerJ2K* c = nullptr;
  if (!EnsurePair<J2KProcessor, CEventConsumerJ2K>(&c)) return 1;
  const SPL_J2K::J2kHdrSIZ& h = j2kDetector.siz;
  // This call does two jobs: it writes the duration and its valid flag into the description, and
  // returns the same duration in ticks for the consumer.
  c->SetFrameDuration(DefaultFrameDuration(videoFormat.frame_duration, &description));
  description.stream_type = VEK_STREAM_TYPE_J2K;
  description.width = h.Xsiz;
  description.height = h.Ysiz;
  description.j2k_rsiz = h.Rsiz;
  description.j2k_image_offset_x = h.XOsiz;
  description.j2k_image_offset_y = h.YOsiz;
  description.j2k_tile_width = h.XTsiz;
  description.j2k_tile_height = h.YTsiz;
  description.j2k_tile_offset_x = h.XTOsiz;
  description.j2k_tile_offset_y = h.YTOsiz;
  description.j2k_components = h.Csiz;
  description.j2k_ssiz = h.Ssiz;
  description.j2k_xrsiz = h.XRsiz;
  description.j2k_yrsiz = h.YRsiz;
  description.aspect_ratio = 0;
  // Ssiz stores the sample precision less one, so 7 means 8 bits.
  description.bit_depth = static_cast<uint32_t>(h.Ssiz) + 1;
  streamPrivate.Clear();
  description.header = &streamPrivate;
  return 0;
}

// Follows the same order as CreateDV: detect, get the pair, then describe. The frame size depends
// on the compression id, since for the listed ids it is fixed and the header's own size fields are
// not consulted.
uint32_t CParserManager::CreateVC3(const uint8_t* data, int32_t size) {
  vc3Detector.Reset();
  if (!vc3Detector.Detect(data, Size(size), 1)) return 1;
  CEventConsumerVC3* c = nullptr;
  if (!EnsurePair<VC3Processor, CEventConsumerVC3>(&c)) return 1;
  const SPL_VC3::VC3Hdr& h = vc3Detector.header;
  c->SetFrameDuration(DefaultFrameDuration(videoFormat.frame_duration, &description));
  description.stream_type = VEK_STREAM_TYPE_VC3;
  description.compression_id = h.compressionId;
  switch (h.compressionId) {
    case 1235:
    case 1237:
    case 1238:
    case 1253:
      description.width = 1920;
      description.height = 1080;
      break;
    case 1241:
    case 1242:
    case 1243:
      // These ids are interlaced formats, and the height is that of one field: 540 of the 1080
      // lines.
      description.width = 1920;
      description.height = 540;
      break;
    case 1250:
    case 1251:
    case 1252:
      description.width = 1280;
      description.height = 720;
      break;
    default:
      // Ids outside the fixed-size table (resolution-independent profiles) state their size
      // in the header: samples per line and active lines.
      description.width = h.valueBytes26;
      description.height = h.valueBytes24;
      break;
  }
  // Depth codes other than 1 and 2 are reported as 0, meaning no known depth.
  description.bit_depth = h.bitDepthCode == 1 ? 8 : h.bitDepthCode == 2 ? 10 : 0;
  description.aspect_ratio = 0;
  description.progressive = h.interlaced == 0 ? 1 : 0;
  streamPrivate.Clear();
  description.header = &streamPrivate;
  return 0;
}
