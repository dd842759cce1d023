#include "spl/h264/h264_detect.h"

#include <exception>

namespace SPL_H264 {

bool H264StreamDescriptor::Detect(const uint8_t* data, uint32_t size, uint8_t moreInput) {
  try {
    return DetectImpl(data, size, moreInput);
  } catch (const std::exception&) {
    return false;
  }
}

bool H264StreamDescriptor::DetectImpl(const uint8_t* data, uint32_t size, uint8_t moreInput) {
  sps.Reset();
  pps.Reset();
  slice.Reset();
  subsetSps.Reset();
  spsMap.clear();
  ppsMap.clear();
  if (!data || size == 0) return false;

  H264Parser scanner(4);
  scanner.SetBuffer(data, size);
  const uint8_t* start = nullptr;
  // Every parse is given the bytes from the start code plus 4 on, as the scanner counts
  // them right after a hit.
  auto avail = [&]() { return static_cast<uint32_t>(scanner.GetRemaining()); };
  const uint8_t* p = nullptr;

  // Sequence parameter set (or a subset one, which then serves as it).
  for (;;) {
    p = scanner.FindNextSync();
    if (!p) return false;
    H264HdrAccessUD aud;
    if (aud.Parse(p, avail())) continue;
    H264HdrSEI sei;
    if (sei.ParseWithSps(p, avail(), sps)) {
      if (sei.HasPayloadType(24) || sei.HasPayloadType(39) || sei.HasPayloadType(38)) start = p;
      continue;
    }
    if (sps.Parse(p, avail())) break;
    if (subsetSps.Parse(p, avail())) {
      sps = subsetSps;
      break;
    }
  }
  spsMap[static_cast<uint16_t>(sps.seq_parameter_set_id)] = sps;
  if (!start) start = p;

  // Picture parameter set.
  for (;;) {
    p = scanner.FindNextSync();
    if (!p) return false;
    if (!subsetSps.IsValid()) {
      H264HdrSubSetSeqParSet tmp;
      if (tmp.Parse(p, avail())) {
        subsetSps = tmp;
        continue;
      }
    }
    if (pps.Parse(p, avail())) break;
  }
  ppsMap[static_cast<uint16_t>(pps.pic_parameter_set_id)] = pps;

  // Further picture parameter sets, up to the first unit of another kind.
  for (;;) {
    p = scanner.FindNextSync();
    if (!p) return false;
    H264HdrNU nu;
    if (!nu.Parse(p, avail())) return false;
    if (nu.nal_unit_type != 8) break;
    H264HdrPictParSet tmp;
    if (tmp.Parse(p, avail())) ppsMap[static_cast<uint16_t>(tmp.pic_parameter_set_id)] = tmp;
  }
  SetPrivateData(start, static_cast<uint32_t>(p - start));

  {
    H264HdrSEI sei;
    if (sei.ParseWithSps(p, avail(), sps)) {
      p = scanner.FindNextSync();
      if (!p) return false;
    }
  }
  // First slice.
  for (;;) {
    if (slice.ParseWithMaps(p, avail(), spsMap, ppsMap)) {
      detected = 1;
      return true;
    }
    H264HdrNU nu;
    if (!nu.Parse(p, avail())) return false;
    p = scanner.FindNextSync();
    if (!p) {
      if (moreInput) return false;
      detected = 1;
      return true;
    }
  }
}

}  // namespace SPL_H264
