// The muxer's view of a stream's parser manager: the ring it pushes input blocks into, the
// calls that detect, parse and end the stream, and the reads of the access units' payloads.
// The manager itself (parser_manager.h), with its detectors and codec set-ups, stays behind
// this header, so that a unit of the muxer compiles against no codec of the parser library.
//
// Results as in parser_manager.h: 0 success and 1 failure, except the input operations,
// which return the bytes stored (0 = refused).
#pragma once

#include <cstdint>

#include "input/au_queue.h"
#include "input/consumers/consumer_pcm.h"
#include "input/ring_buffer.h"
#include "spl/base/spl_notify.h"
#include "vekmux/vekmux.h"

class PesDemux;

// Detection hints of Initialize.
constexpr uint32_t kDetectVideo = 0x10000;
constexpr uint32_t kDetectAudio = 0x20000;

// The sizes the muxer constructs its managers with: the ring by stream kind, its reserve, the
// growth step and limit of a ring that a block does not fit, the access-unit queue.
constexpr uint32_t kRingSizeVideo = 0x800000;
constexpr uint32_t kRingSizeAudio = 0x80000;
constexpr uint32_t kRingSizeSubtitle = 0x80000;
constexpr uint32_t kRingSizeOther = 0x400000;
constexpr uint32_t kRingReserve = 128;
constexpr uint32_t kRingGrowStep = 0x200000;
constexpr uint32_t kRingGrowLimit = 0x6400000;
constexpr uint32_t kAUQueueCapacity = 500;

// The ring (GetSize, GetUsed, GetFreeBytes, GetWriteBlock, CommitWrite, CopyAt, Grow ...) is
// the manager's own; the calls below are the manager's, each described in parser_manager.h.
class CParserFront : public CAUQueueManager, public CRingBufferBase {
 public:
  CParserFront(uint32_t ringSize, uint32_t ringReserve, uint32_t auQueueCapacity)
      : CAUQueueManager(auQueueCapacity), CRingBufferBase(ringSize, ringReserve) {}

  virtual uint32_t Initialize(uint32_t hint) = 0;
  virtual uint32_t EndOfStream() = 0;
  virtual uint32_t SetPCMFormat(const vek_stream_settings_head& settings, uint32_t rateCode) = 0;
  virtual uint32_t PushInputBlock(const vek_block_info* block, bufstream_tt* source) = 0;
  virtual uint32_t PushBinaryBlock(vek_block_info block, uint8_t pictureType) = 0;
  virtual uint32_t ProcessInput(int32_t limit) = 0;
  virtual uint32_t ReadAUData(uint8_t* dst, uint32_t n, uint64_t position) = 0;
  virtual uint32_t ReleaseBytes(uint32_t n) = 0;
  virtual int32_t ProbeStreamType() = 0;
  virtual const PcmFraming& GetPCMFraming() const = 0;
  // A program stream's demultiplexer (input/manager/pes_demux.h), once the stream is set up
  // as one; null for every other stream.
  virtual PesDemux* GetDemux() { return nullptr; }

  // The n bytes at the release point in place, when they lie in one piece in the ring: under
  // one hold of the ring's mutex, `use` is called as use(const uint8_t*) with them, and they
  // are released as ReadAUData would release them when it returns. `use` must not call into
  // this manager. 0 when done; 1, with nothing handed or released, when the bytes do not lie
  // in one piece or fewer are held.
  template <class Use>
  uint32_t ConsumeAUDataWith(uint32_t n, Use&& use) {
    if (n > 0x7FFFFFFFu || ConsumeHeldWith(n, use) != 0) return 1;
    TakeQueuedUnits(n);
    return 0;
  }

 protected:
  // The access-unit queue's side of reading n bytes out of the ring.
  virtual void TakeQueuedUnits(uint32_t n) = 0;
};

// A stream's parser manager (deleted through the pointer). Its ring holds ringSize bytes
// (the manager's GetSize is 0 when it could not be allocated).
CParserFront* ParserManagerCreate(uint32_t ringSize, uint32_t ringReserve,
                                  SPL::BaseNotify* subscriber,
                                  const vek_stream_settings_head& settings,
                                  uint32_t auQueueCapacity);
