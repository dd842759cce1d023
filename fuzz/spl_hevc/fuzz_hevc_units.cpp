// Single NAL units through every HEVC header record; slices are read against the parameter
// sets the same input holds (its units are split at start codes) plus fixed ones.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "spl/hevc/hevc_headers.h"
#include "spl/hevc/hevc_nal.h"

using namespace SPL_HEVC;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SPSMap spsMap;
  PPSMap ppsMap;
  HEVCHdrSlice slice;
  HEVCParser scanner;
  scanner.SetBuffer(data, static_cast<uint32_t>(size));
  std::vector<const uint8_t*> starts;
  while (const uint8_t* p = scanner.FindNextSync()) starts.push_back(p);
  for (size_t i = 0; i < starts.size(); ++i) {
    const uint8_t* unit = starts[i];
    const uint8_t* end = i + 1 < starts.size() ? starts[i + 1] : data + size;
    uint32_t n = static_cast<uint32_t>(end - unit);
    HEVCHdrNU nu;
    nu.Parse(unit, n);
    HEVCHdrVPS vps;
    vps.Parse(unit, n);
    HEVCHdrSPS sps;
    if (sps.Parse(unit, n)) spsMap[static_cast<uint16_t>(sps.sps_seq_parameter_set_id)] = sps;
    HEVCHdrPPS pps;
    if (pps.Parse(unit, n)) ppsMap[static_cast<uint16_t>(pps.pps_pic_parameter_set_id)] = pps;
    HEVCHdrSEI sei;
    sei.Parse(unit, n);
    HEVCHdrAUD aud;
    aud.Parse(unit, n);
    slice.Parse(unit, n, spsMap, ppsMap);
    // The byte range to the end of the input, as the event chain offers it.
    slice.Parse(unit, static_cast<uint32_t>(data + size - unit), spsMap, ppsMap);
    HEVCAUCollector c;
    c.AddSlice(slice);
    c.AddNAL(nu);
  }
  return 0;
}
