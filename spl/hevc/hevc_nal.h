// The light NAL-unit machine that HEVC detection runs instead of the event chain: a record
// set that parses one unit at a time (NUCreator), a walker that classifies each unit of a
// buffer and reports it to a NALConsumer (HEVCParserNAL), and an access-unit collector that
// tells when the units seen add up to a complete access unit (HEVCAUCollector).
#pragma once

#include <cstdint>

#include "spl/base/spl_alloc.h"
#include "spl/hevc/hevc_headers.h"
#include "spl/hevc/hevc_parser.h"

namespace SPL_HEVC {

// One record of each kind detection needs; the records are reused from call to call (the
// slice record must be: a dependent slice segment continues the one before it).
class NUCreator : public SPL::HookAllocated {
 public:
  virtual ~NUCreator() = default;

  // Each parses (data, size) into its record and returns it; the caller reads IsValid.
  virtual HEVCHdrNU& ParseNU(const uint8_t* data, uint32_t size);
  virtual HEVCHdrVPS& ParseVPS(const uint8_t* data, uint32_t size);
  virtual HEVCHdrSPS& ParseSPS(const uint8_t* data, uint32_t size);
  virtual HEVCHdrPPS& ParsePPS(const uint8_t* data, uint32_t size);
  virtual HEVCHdrSlice& ParseSlice(const uint8_t* data, uint32_t size, SPSMap& spsMap,
                                   PPSMap& ppsMap);

  HEVCHdrNU nu;
  HEVCHdrVPS vps;
  HEVCHdrSPS sps;
  HEVCHdrPPS pps;
  HEVCHdrSlice slice;
};

// Receiver of classified NAL units. data and size are the unit's bytes from its start code
// to the next start code (or the end of the buffer); the records are the walker's.
class NALConsumer {
 public:
  // A unit of any type other than a slice (0 to 21) or a parameter set (32 to 34).
  virtual void OnOtherNAL(const HEVCHdrNU& nu, const uint8_t* data, uint32_t size) = 0;
  virtual void OnVPS(const HEVCHdrVPS& vps, const uint8_t* data, uint32_t size) = 0;
  virtual void OnSPS(const HEVCHdrSPS& sps, const uint8_t* data, uint32_t size) = 0;
  virtual void OnPPS(const HEVCHdrPPS& pps, const uint8_t* data, uint32_t size) = 0;
  virtual void OnSlice(const HEVCHdrSlice& slice, const uint8_t* data, uint32_t size) = 0;
  // A unit whose NAL unit header, parameter set or slice segment header does not parse.
  virtual void OnEnd(const uint8_t* data, uint32_t size) = 0;
  // Asked after every unit; true stops the walk.
  virtual bool IsDetected() { return false; }

 protected:
  ~NALConsumer() = default;
};

// Walks a buffer unit by unit. Keeps its own copies of the parameter sets seen, against
// which it reads the slices.
class HEVCParserNAL : public SPL::HookAllocated {
 public:
  HEVCParserNAL(NALConsumer* consumer, HEVCParser* scanner)
      : consumer(consumer), scanner(scanner) {}
  HEVCParserNAL(const HEVCParserNAL&) = delete;
  HEVCParserNAL& operator=(const HEVCParserNAL&) = delete;
  virtual ~HEVCParserNAL() = default;

  // Reports every unit of the buffer to the consumer, the last one only when toEnd is set
  // (it then runs to the end of the buffer). Returns where the walk stopped: the start of
  // the unit not reported (toEnd false), the unit after the one that completed detection,
  // or null.
  const uint8_t* Run(const uint8_t* data, uint32_t size, NUCreator& creator, bool toEnd);

  const uint8_t* current = nullptr;
  NALConsumer* consumer;
  HEVCParser* scanner;
  VPSMap vpsMap;
  SPSMap spsMap;
  PPSMap ppsMap;

 private:
  void Report(const uint8_t* unit, uint32_t length, NUCreator& creator);
};

// Four-state machine: 0 nothing open, 1 picture open, 2 a new picture began, 3 the picture
// was closed by a non-VCL unit. Complete in states 2 and 3.
class HEVCAUCollector : public SPL::HookAllocated {
 public:
  virtual ~HEVCAUCollector() = default;

  // False (and no change) for a record that is not valid.
  bool AddNAL(const HEVCHdrNU& nu);
  bool AddSlice(const HEVCHdrSlice& slice);
  bool IsComplete() const { return state == 2 || state == 3; }
  void Reset() { state = 0; }

  int32_t state = 0;
};

}  // namespace SPL_HEVC
