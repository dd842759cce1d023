// HEVC stream detection: decides whether a buffer holds an Annex B HEVC stream and keeps the
// parameter sets that made it so, each with a copy of its NAL unit bytes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "spl/base/spl_stream.h"
#include "spl/hevc/hevc_headers.h"
#include "spl/hevc/hevc_nal.h"

namespace SPL_HEVC {

// A stored parameter set: the parsed record and the whole NAL unit from its start code on.
template <class H>
struct HEVCStoredParamSet {
  H header;
  std::unique_ptr<uint8_t[]> rawBytes;
  uint32_t rawSize = 0;
};
using HEVCStoredVPS = HEVCStoredParamSet<HEVCHdrVPS>;
using HEVCStoredSPS = HEVCStoredParamSet<HEVCHdrSPS>;
using HEVCStoredPPS = HEVCStoredParamSet<HEVCHdrPPS>;

using StoredVPSMap = std::map<uint8_t, HEVCStoredVPS>;
using StoredSPSMap = std::map<uint16_t, HEVCStoredSPS>;
using StoredPPSMap = std::map<uint16_t, HEVCStoredPPS>;

// Free the stored NAL bytes of one entry.
void DeleteStoredVPSBytes(HEVCStoredVPS& stored);
void DeleteStoredSPSBytes(HEVCStoredSPS& stored);
void DeleteStoredPPSBytes(HEVCStoredPPS& stored);

class HEVCStreamDescriptor : public SPL::BaseStreamDetector {
 public:
  HEVCStreamDescriptor() = default;
  // Copies only the base part; the stored parameter sets are not copied.
  HEVCStreamDescriptor(const HEVCStreamDescriptor& other) : SPL::BaseStreamDetector(other) {}
  HEVCStreamDescriptor& operator=(const HEVCStreamDescriptor& other);
  ~HEVCStreamDescriptor() override = default;

  // Releases every stored parameter set; the base's private data and detected flag stay.
  void Reset() override;
  // True once a video, a sequence and a picture parameter set were seen in that order and
  // a complete access unit followed them (before the buffer's last unit).
  bool Detect(const uint8_t* data, uint32_t size);

  // Store a parameter set under its id with a copy of its bytes. True when an entry with
  // that id was replaced by different bytes; a first or a repeated identical set gives false.
  bool AddVPS(uint8_t id, const HEVCHdrVPS& vps, const uint8_t* data, uint32_t size);
  bool AddSPS(uint16_t id, const HEVCHdrSPS& sps, const uint8_t* data, uint32_t size);
  bool AddPPS(uint16_t id, const HEVCHdrPPS& pps, const uint8_t* data, uint32_t size);
  // The same into a given map (the detection machine holds the descriptor's maps).
  static bool AddVPS(StoredVPSMap& store, uint8_t id, const HEVCHdrVPS& vps, const uint8_t* data,
                     uint32_t size);
  static bool AddSPS(StoredSPSMap& store, uint16_t id, const HEVCHdrSPS& sps, const uint8_t* data,
                     uint32_t size);
  static bool AddPPS(StoredPPSMap& store, uint16_t id, const HEVCHdrPPS& pps, const uint8_t* data,
                     uint32_t size);

  StoredVPSMap storedVps;
  StoredSPSMap storedSps;
  StoredPPSMap storedPps;
};

// The NALConsumer that Detect runs: a six-state machine over nine inputs.
//   states: 0 nothing, 1 VPS seen, 2 VPS and SPS, 3 all three, 4 collecting the first
//           access unit, 5 detected;
//   inputs: 0 VPS, 1 SPS, 2 PPS (new or unchanged), 3 VPS, 4 SPS, 5 PPS changed, 6 step,
//           7 access unit complete, 8 a unit that failed to parse.
class DetectorStateMachine : public NALConsumer {
 public:
  enum Input {
    kVPS = 0,
    kSPS = 1,
    kPPS = 2,
    kVPSChanged = 3,
    kSPSChanged = 4,
    kPPSChanged = 5,
    kStep = 6,
    kComplete = 7,
    kInvalid = 8,
  };
  static const int32_t kTable[6][9];

  DetectorStateMachine(StoredVPSMap* vpsStore, StoredSPSMap* spsStore, StoredPPSMap* ppsStore)
      : vpsStore(vpsStore), spsStore(spsStore), ppsStore(ppsStore) {}

  void OnOtherNAL(const HEVCHdrNU& nu, const uint8_t* data, uint32_t size) override;
  void OnVPS(const HEVCHdrVPS& vps, const uint8_t* data, uint32_t size) override;
  void OnSPS(const HEVCHdrSPS& sps, const uint8_t* data, uint32_t size) override;
  void OnPPS(const HEVCHdrPPS& pps, const uint8_t* data, uint32_t size) override;
  void OnSlice(const HEVCHdrSlice& slice, const uint8_t* data, uint32_t size) override;
  void OnEnd(const uint8_t* data, uint32_t size) override { OnInvalidNAL(data, size); }
  // A unit that did not parse: the attempt starts over.
  void OnInvalidNAL(const uint8_t* data, uint32_t size);
  bool IsDetected() override { return state == 5; }

  // The descriptor's maps, where AddVPS, AddSPS and AddPPS store.
  StoredVPSMap* vpsStore;
  StoredSPSMap* spsStore;
  StoredPPSMap* ppsStore;
  HEVCAUCollector collector;
  int32_t state = 0;
  // Where the parameter sets of the current attempt begin (the first video parameter set,
  // a replaced one, or the last unit that failed); informational.
  const uint8_t* start = nullptr;

 private:
  void Apply(int32_t input) { state = kTable[state][input]; }
  // The common path of the three parameter-set handlers.
  void OnParamSet(bool changed, const HEVCHdrNU& nu, int32_t same, int32_t replaced);
};

}  // namespace SPL_HEVC
