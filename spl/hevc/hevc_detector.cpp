/*
 * Runs a buffer's NAL units through a table-driven state machine and files the parameter sets met
 * on the way. Detect clears the three maps, lends them to the machine, and the walker's callbacks
 * turn units into table inputs. Parameter-set and slice handlers first apply a step, which opens
 * collection once all three sets are known, and then report what the unit brought. Machine and
 * collector last for one Detect call, while the maps outlive it: stored sets remain after a
 * negative result, unless memory ran out.
 */
#include "spl/hevc/hevc_detector.h"

#include <cstring>
#include <new>

namespace SPL_HEVC {

namespace {

// Absent: store. Present with the same bytes: keep. Otherwise replace and report a change.
template <class Map, class Key, class H>
bool Store(Map& map, Key id, const H& header, const uint8_t* data, uint32_t size) {
  auto it = map.find(id);
  if (it != map.end()) {
    auto& stored = it->second;
    // Sizes are compared first, so memcmp stays inside both buffers; two empty units count as
    // equal.
    if (stored.rawSize == size &&
        (size == 0 || std::memcmp(stored.rawBytes.get(), data, size) == 0)) {
      return false;
    }
  }
  auto& entry = map[id];
  // Inserting into a std::map keeps iterators valid, end() included, so `it` still tells whether
  // the id was present before map[id].
  const bool changed = it != map.end();
  // Bytes and size are cleared before the header copy and the allocation, which may throw, so an
  // interrupted update cannot pair old bytes with a new header.
  entry.rawBytes.reset();
  entry.rawSize = 0;
  entry.header = header;
  entry.rawBytes.reset(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(entry.rawBytes.get(), data, size);
  entry.rawSize = size;
  return changed;
}

}  // namespace

void DeleteStoredVPSBytes(HEVCStoredVPS& stored) {
  stored.rawBytes.reset();
  stored.rawSize = 0;
}
void DeleteStoredSPSBytes(HEVCStoredSPS& stored) {
  stored.rawBytes.reset();
  stored.rawSize = 0;
}
void DeleteStoredPPSBytes(HEVCStoredPPS& stored) {
  stored.rawBytes.reset();
  stored.rawSize = 0;
}

// ---------------------------------------------------------------------------------------
// Descriptor.

HEVCStreamDescriptor& HEVCStreamDescriptor::operator=(const HEVCStreamDescriptor& other) {
  // The maps of the assigned-to descriptor keep their own entries.
  if (this != &other) SPL::BaseStreamDetector::operator=(other);
  return *this;
}

void HEVCStreamDescriptor::Reset() {
  for (auto& e : storedVps) DeleteStoredVPSBytes(e.second);
  for (auto& e : storedSps) DeleteStoredSPSBytes(e.second);
  for (auto& e : storedPps) DeleteStoredPPSBytes(e.second);
  storedVps.clear();
  storedSps.clear();
  storedPps.clear();
}

bool HEVCStreamDescriptor::AddVPS(StoredVPSMap& store, uint8_t id, const HEVCHdrVPS& vps,
                                  const uint8_t* data, uint32_t size) {
  return Store(store, id, vps, data, size);
}

bool HEVCStreamDescriptor::AddSPS(StoredSPSMap& store, uint16_t id, const HEVCHdrSPS& sps,
                                  const uint8_t* data, uint32_t size) {
  return Store(store, id, sps, data, size);
}

bool HEVCStreamDescriptor::AddPPS(StoredPPSMap& store, uint16_t id, const HEVCHdrPPS& pps,
                                  const uint8_t* data, uint32_t size) {
  return Store(store, id, pps, data, size);
}

bool HEVCStreamDescriptor::AddVPS(uint8_t id, const HEVCHdrVPS& vps, const uint8_t* data,
                                  uint32_t size) {
  return AddVPS(storedVps, id, vps, data, size);
}

bool HEVCStreamDescriptor::AddSPS(uint16_t id, const HEVCHdrSPS& sps, const uint8_t* data,
                                  uint32_t size) {
  return AddSPS(storedSps, id, sps, data, size);
}

bool HEVCStreamDescriptor::AddPPS(uint16_t id, const HEVCHdrPPS& pps, const uint8_t* data,
                                  uint32_t size) {
  return AddPPS(storedPps, id, pps, data, size);
}

bool HEVCStreamDescriptor::Detect(const uint8_t* data, uint32_t size) {
  // With sets left from an earlier call, a differing VPS would enter as changed, which holds state
  // 0 at 0 instead of moving it to 1.
  Reset();
  try {
    HEVCParser scanner(4);
    DetectorStateMachine machine(&storedVps, &storedSps, &storedPps);
    HEVCParserNAL walker(&machine, &scanner);
    std::unique_ptr<NUCreator> creator(new NUCreator);
    walker.Run(data, size, *creator, false);
    return machine.IsDetected();
  } catch (const std::bad_alloc&) {
    Reset();
    return false;
  }
}

// ---------------------------------------------------------------------------------------
// State machine.

const int32_t DetectorStateMachine::kTable[6][9] = {
    {1, 0, 0, 0, 0, 0, 0, 0, 0},  // 0 nothing
    {1, 2, 1, 1, 1, 1, 1, 1, 0},  // 1 VPS seen
    {2, 2, 3, 1, 2, 2, 2, 2, 0},  // 2 VPS and SPS
    {3, 3, 3, 1, 2, 3, 4, 3, 0},  // 3 all three
    {4, 4, 4, 1, 2, 3, 4, 5, 0},  // 4 collecting an access unit
    {5, 5, 5, 5, 5, 5, 5, 5, 5},  // 5 detected
};

void DetectorStateMachine::OnParamSet(bool changed, const HEVCHdrNU& nu, int32_t same,
                                      int32_t replaced) {
  int32_t input;
  if (changed) {
    // Units gathered so far belong to the abandoned attempt. From state 4 a changed VPS leads to
    // 1, an SPS to 2 and a PPS to 3.
    collector.Reset();
    input = replaced;
  } else if (state == 4) {
    collector.AddNAL(nu);
    input = collector.IsComplete() ? kComplete : same;
  } else {
    input = same;
  }
  Apply(input);
}

void DetectorStateMachine::OnVPS(const HEVCHdrVPS& vps, const uint8_t* data, uint32_t size) {
  // A step turns state 3 into 4 and leaves the other states alone, so a set that follows the
  // complete trio already reaches the collector. VPS, SPS, PPS and slices give 1, 2, 3, 4 and, on
  // completion, 5.
  Apply(kStep);
  const bool changed =
      HEVCStreamDescriptor::AddVPS(*vpsStore, vps.vps_video_parameter_set_id, vps, data, size);
  if (state == 0 || changed) start = data;
  OnParamSet(changed, vps, kVPS, kVPSChanged);
}

void DetectorStateMachine::OnSPS(const HEVCHdrSPS& sps, const uint8_t* data, uint32_t size) {
  Apply(kStep);
  const bool changed = HEVCStreamDescriptor::AddSPS(
      *spsStore, static_cast<uint16_t>(sps.sps_seq_parameter_set_id), sps, data, size);
  OnParamSet(changed, sps, kSPS, kSPSChanged);
}

void DetectorStateMachine::OnPPS(const HEVCHdrPPS& pps, const uint8_t* data, uint32_t size) {
  Apply(kStep);
  const bool changed = HEVCStreamDescriptor::AddPPS(
      *ppsStore, static_cast<uint16_t>(pps.pps_pic_parameter_set_id), pps, data, size);
  OnParamSet(changed, pps, kPPS, kPPSChanged);
}

void DetectorStateMachine::OnSlice(const HEVCHdrSlice& slice, const uint8_t*, uint32_t) {
  Apply(kStep);
  if (state == 4) {
    collector.AddSlice(slice);
    if (collector.IsComplete()) {
      Apply(kComplete);
      return;
    }
  }
  // Changes nothing here: states 0, 1, 2, 4 and 5 map a step to themselves, and 3 has already
  // become 4.
  Apply(kStep);
}

void DetectorStateMachine::OnOtherNAL(const HEVCHdrNU& nu, const uint8_t*, uint32_t) {
  if (state == 4) {
    collector.AddNAL(nu);
    Apply(collector.IsComplete() ? kComplete : kStep);
  } else {
    Apply(kStep);
  }
}

void DetectorStateMachine::OnInvalidNAL(const uint8_t* data, uint32_t) {
  start = data;
  // States 0 to 4 fall to 0, but 5 maps to itself, so the OnEnd call that also lands here cannot
  // undo a detection.
  Apply(kInvalid);
}

}  // namespace SPL_HEVC
