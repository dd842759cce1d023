/*
 * Walks a buffer of HEVC NAL units and hands each one to a consumer. The walk looks one start code
 * ahead, because a unit's length is known only once the next one is found. For each unit the NAL
 * unit header is parsed first and picks the record to parse next. Parameter sets go into maps that
 * later slices are parsed against. The collector keeps only a state number and is fed separately,
 * one parsed record at a time.
 */
#include "spl/hevc/hevc_nal.h"

namespace SPL_HEVC {

// ---------------------------------------------------------------------------------------
// Record set.

HEVCHdrNU& NUCreator::ParseNU(const uint8_t* data, uint32_t size) {
  nu.Parse(data, size);
  return nu;
}

HEVCHdrVPS& NUCreator::ParseVPS(const uint8_t* data, uint32_t size) {
  vps.Parse(data, size);
  return vps;
}

HEVCHdrSPS& NUCreator::ParseSPS(const uint8_t* data, uint32_t size) {
  sps.Parse(data, size);
  return sps;
}

HEVCHdrPPS& NUCreator::ParsePPS(const uint8_t* data, uint32_t size) {
  pps.Parse(data, size);
  return pps;
}

HEVCHdrSlice& NUCreator::ParseSlice(const uint8_t* data, uint32_t size, SPSMap& spsMap,
                                    PPSMap& ppsMap) {
  slice.Parse(data, size, spsMap, ppsMap);
  return slice;
}

// ---------------------------------------------------------------------------------------
// Walker.

void HEVCParserNAL::Report(const uint8_t* unit, uint32_t length, NUCreator& creator) {
  const HEVCHdrNU& nu = creator.ParseNU(unit, length);
  if (!nu.IsValid()) {
    // Despite its name, OnEnd does not end the walk: Run goes on with the next unit unless
    // IsDetected says otherwise.
    consumer->OnEnd(unit, length);
    return;
  }
  const uint8_t type = nu.nal_unit_type;
  if (type == 32) {
    const HEVCHdrVPS& vps = creator.ParseVPS(unit, length);
    if (!vps.IsValid()) {
      consumer->OnEnd(unit, length);
      return;
    }
    // Copied because the creator's record is overwritten by the next VPS; a set with the same id
    // replaces the earlier one.
    vpsMap[vps.vps_video_parameter_set_id] = vps;
    consumer->OnVPS(vps, unit, length);
  } else if (type == 33) {
    const HEVCHdrSPS& sps = creator.ParseSPS(unit, length);
    if (!sps.IsValid()) {
      consumer->OnEnd(unit, length);
      return;
    }
    spsMap[static_cast<uint16_t>(sps.sps_seq_parameter_set_id)] = sps;
    consumer->OnSPS(sps, unit, length);
  } else if (type == 34) {
    const HEVCHdrPPS& pps = creator.ParsePPS(unit, length);
    if (!pps.IsValid()) {
      consumer->OnEnd(unit, length);
      return;
    }
    ppsMap[static_cast<uint16_t>(pps.pps_pic_parameter_set_id)] = pps;
    consumer->OnPPS(pps, unit, length);
  } else if (type <= 21) {
    const HEVCHdrSlice& slice = creator.ParseSlice(unit, length, spsMap, ppsMap);
    if (!slice.IsValid()) {
      consumer->OnEnd(unit, length);
      return;
    }
    consumer->OnSlice(slice, unit, length);
  } else {
    // Types 22 to 31 and 35 upwards arrive here, with only the NAL unit header parsed.
    consumer->OnOtherNAL(nu, unit, length);
  }
}

const uint8_t* HEVCParserNAL::Run(const uint8_t* data, uint32_t size, NUCreator& creator,
                                  bool toEnd) {
  scanner->SetBuffer(data, size);
  current = scanner->FindNextSync();
  if (!current) return nullptr;
  const uint8_t* end = data + size;
  for (;;) {
    const uint8_t* next = scanner->FindNextSync();
    if (!next && !toEnd) return current;
    // With start codes at 0, 30 and 80 in 100 bytes, this reports 0-30 and 30-80; toEnd adds
    // 80-100.
    Report(current, static_cast<uint32_t>((next ? next : end) - current), creator);
    current = next;
    if (consumer->IsDetected()) return current;
    if (!current) return nullptr;
  }
}

// ---------------------------------------------------------------------------------------
// Access-unit collector.

namespace {
// Rows: state; columns: first slice, other slice, suffix SEI, other NAL unit.
constexpr int32_t kCollectorTable[4][4] = {
    {1, 1, 0, 0},
    {2, 1, 1, 3},
    {2, 1, 0, 0},
    {1, 1, 0, 0},
};
}  // namespace

bool HEVCAUCollector::AddNAL(const HEVCHdrNU& nu) {
  // state is a public field, so its range is checked before it indexes the table.
  if (!nu.IsValid() || state < 0 || state > 3) return false;
  state = kCollectorTable[state][nu.nal_unit_type == 40 ? 2 : 3];
  return true;
}

bool HEVCAUCollector::AddSlice(const HEVCHdrSlice& slice) {
  if (!slice.IsValid() || state < 0 || state > 3) return false;
  // Two first slices in a row go 0, 1, 2: the second one completes the picture before it.
  state = kCollectorTable[state][slice.first_slice_segment_in_pic_flag ? 0 : 1];
  return true;
}

}  // namespace SPL_HEVC
