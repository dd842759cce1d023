// The per-stream engine of the stream input front end. The muxer pushes a stream's input
// blocks into it, asks it to initialise until the stream description arrives, lets it parse
// what has arrived, copies each access unit's payload out of it and tells it the end of the
// stream. Everything the manager learns reaches the subscriber given at construction through
// the event consumer's events, synchronously inside the manager's own calls: one stream
// description (init_struct) and access units (au_struct) in input order.
//
// The manager owns its byte ring (base), its access-unit queue (base), the timestamp queue,
// one detector per codec it can recognise, the stream description, and the one parser
// processor and event consumer that the codec set-up creates.
//
// Results: 0 success and 1 failure, except the input operations, which return the bytes
// stored (0 = refused).
#pragma once

#include <cstdint>
#include <vector>

#include "input/au_queue.h"
#include "input/consumers/consumer_pcm.h"
#include "input/manager/parser_front.h"
#include "input/manager/setup_video.h"
#include "input/event_consumer.h"
#include "input/input_records.h"
#include "input/parser_processor.h"
#include "input/ring_buffer.h"
#include "input/stream_private.h"
#include "vekmux/vekmux.h"
#include "spl/aac/aac_detector.h"
#include "spl/ac3/ac3_detector.h"
#include "spl/base/spl_notify.h"
#include "spl/dts/dts_detector.h"
#include "spl/dv/dv.h"
#include "spl/h263/h263.h"
#include "spl/j2k/j2k.h"
#include "spl/mpa/aes_detector.h"
#include "spl/ps/ps_pes_packet.h"
#include "spl/vc3/vc3.h"

class MVCViewSplitter;
class PesDemux;

// Bytes of the scratch buffer of ReorderPCMSamples, and so the most it rearranges in one call.
constexpr uint32_t kReorderBufferSize = 192192;

class CParserManager : public CParserFront {
 public:
  CParserManager(uint32_t ringSize, uint32_t ringReserve, SPL::BaseNotify* subscriber,
                 const vek_stream_settings_head& settings, uint32_t auQueueCapacity);
  ~CParserManager() override;
  CParserManager(const CParserManager&) = delete;
  CParserManager& operator=(const CParserManager&) = delete;

  // PCM: cuts whole frames from the unparsed bytes (limit > 0: at most limit bytes) and
  // publishes each. 0 when it stopped at a frame that is not complete (or at the limit), 1
  // when the framing is not configured, there is no PCM consumer or the ring fails.
  virtual uint32_t CutPCMFrame(int32_t limit);
  // Recognises the stream and creates its processor and consumer, then publishes the
  // description. hint: kDetectVideo allows the video detectors, kDetectAudio the audio
  // detectors, 0 both. 0 when initialised (or nothing is readable yet), 1 when no codec was
  // found or the set-up failed.
  uint32_t Initialize(uint32_t hint) override;
  // Ends the stream: a last lenient detection when none succeeded, then every remaining
  // byte is parsed and the last access unit is closed at the end of all bytes received.
  uint32_t EndOfStream() override;
  // Computes the PCM framing from the settings' stream type and audio format record and a
  // video frame-rate code (1 to 9; 0 configures the types that are not video-locked). 1 when
  // the framing is configured, 0 otherwise.
  uint32_t SetPCMFormat(const vek_stream_settings_head& settings, uint32_t rateCode) override;

  // Input. Each stores a whole block or refuses it (0): a block larger than the free room,
  // or a timed block while the timestamp queue is full, stores nothing.
  uint32_t PushInputBlock(const vek_block_info* block, bufstream_tt* source) override;
  int32_t PushInputData(const vek_block_info* block, const uint8_t* data);
  uint32_t PushFromManager(const vek_block_info* block, CParserManager* source);
  // The block's bytes from another ring, from its absolute position `at` on (which must be
  // held there).
  uint32_t PushFromRing(const vek_block_info* block, CRingBufferBase* source, uint64_t at);
  // Binary and ready-made access units go through the binary and pass-through consumers;
  // 1 when there is none.
  uint32_t PushBinaryBlock(vek_block_info block, uint8_t pictureType) override;
  uint32_t PushAU(au_struct* au);

  // Offers the readable bytes to the processor; limit > 0 caps each offered block.
  uint32_t ProcessInput(int32_t limit) override;
  // Copies n bytes from the release point into dst and releases them (position is not
  // used: access units are read in order). 1 when the ring does not hold n bytes.
  uint32_t ReadAUData(uint8_t* dst, uint32_t n, uint64_t position) override;
  // Releases up to n bytes at the release point; returns the count released.
  uint32_t ReleaseBytes(uint32_t n) override;

  // Rearranges channel-after-channel sample blocks (size / channels bytes each) into
  // interleaved samples of 16, 20 or 24 bits (20 bits stored in 3 bytes), in place; returns the
  // bytes rewritten: channels x the whole samples of one block. Bytes behind those stay as
  // they are. 0 (data unchanged) for 0 channels, another depth, more than
  // kReorderBufferSize bytes to rewrite, or a scratch buffer that cannot be allocated.
  uint32_t ReorderPCMSamples(uint8_t* data, uint32_t size, uint32_t channels,
                             int32_t bitsPerSample);

  // Forgets the stream's kind, deletes its processor and consumer and allows a new
  // detection.
  void Reset();
  // Bytes from the release point to the end of the newest queued access unit; 0 without a
  // consumer or queued units.
  uint32_t GetLastAUEnd();
  // 1 when the H.264 detector found a two-view stream (a valid subset sequence parameter set).
  uint32_t IsMVC();
  // Low-delay processing only: the parse point and processedPosition move on to position.
  void SkipTo(uint64_t position);
  // The set-up of a known stream type, without probing; 0 when initialised (or nothing is
  // readable yet), 1 otherwise.
  uint32_t CreateByType(int32_t type);
  // The stream type that the detectors recognise in the unparsed bytes, without setting
  // anything up (for messages about a stream that was not identified); 0 when none does.
  int32_t ProbeStreamType() override;
  PesDemux* GetDemux() override { return pesDemux; }

  // Codec set-ups: 0 on success (description filled, not published), 1 on failure.
  uint32_t CreateDV(const uint8_t* data, int32_t size);
  uint32_t CreateMPEGVideo(const uint8_t* data, int32_t size);
  uint32_t CreateH264(const uint8_t* data, int32_t size);
  uint32_t CreateHEVC(const uint8_t* data, int32_t size);
  uint32_t CreateVC1(const uint8_t* data, int32_t size);
  uint32_t CreateMPEG4(const uint8_t* data, int32_t size);
  uint32_t CreateJ2K(const uint8_t* data, int32_t size);
  uint32_t CreateVC3(const uint8_t* data, int32_t size);
  uint32_t CreateAC3(const uint8_t* data, int32_t size);
  uint32_t CreateAAC(const uint8_t* data, int32_t size);
  uint32_t CreateLATM(const uint8_t* data, int32_t size);
  uint32_t CreateMPEGAudio(const uint8_t* data, int32_t size);
  uint32_t CreateDTS(const uint8_t* data, int32_t size);
  uint32_t CreateDTSHD(const uint8_t* data, int32_t size);

  const init_struct& GetDescription() const { return description; }
  const PcmFraming& GetPCMFraming() const override { return pcmFormat; }
  CEventConsumerBase* GetConsumer() const { return consumer; }
  SPL::ParserProcessorBase* GetProcessor() const { return processor; }
  TimestampQueue* GetTimestampQueue() const { return timestampQueue; }
  uint64_t GetProcessedPosition() const { return processedPosition; }
  bool IsEndOfStream() const { return endOfStream != 0; }

 protected:
  // Initialisation from the settings alone (pass-through, PCM and binary input) and the
  // program-stream set-up.
  uint32_t InitializeFromSettings();
  uint32_t CreateProgramStream(const uint8_t* data, int32_t size);

  // Creates the processor and consumer pair of a codec unless one exists; true when the
  // pair in place is of this codec.
  template <class Processor, class Consumer>
  bool EnsurePair(Consumer** out);
  // Deletes the pair and puts the parse point and processedPosition back, after a set-up
  // that failed once it had created them.
  void AbandonPair(int32_t parsePoint, uint64_t processed);
  // The common audio set-up after a successful detection: pair, parse, header check.
  template <class Processor, class Consumer, class Check>
  uint32_t SetUpAudio(Check check);
  // The unit at the physical end of a wrapped ring that cannot be parsed from the tail
  // alone: offer the tail joined with the bytes after the wrap. Returns the bytes consumed.
  uint32_t ProcessJoined(const RingBlock& tail);
  // The access-unit queue's side of reading n bytes out of the ring.
  void TakeQueuedUnits(uint32_t n) override;
  // What a video set-up reads and fills of this manager.
  VideoSetupTarget VideoTarget() {
    return {&processor,     &consumer,  &description, &streamPrivate,
            timestampQueue, subscriber, videoFormat.frame_duration,
            lowDelay};
  }

  init_struct description;
  // The parsed headers of the detected codec, which description.header points to.
  stream_private streamPrivate;
  SPL::ParserProcessorBase* processor = nullptr;
  CEventConsumerBase* consumer = nullptr;
  TimestampQueue* timestampQueue = nullptr;
  PcmFraming pcmFormat;
  // Scratch of ReorderPCMSamples (kReorderBufferSize bytes), allocated on first use.
  uint8_t* reorderBuffer = nullptr;
  int32_t streamType = 0;
  uint32_t inputFormat = 0;
  uint32_t pcmCadenceIndex = 0;
  uint64_t bytesRead = 0;
  uint8_t lowDelay = 0;
  SPL::BaseNotify* subscriber = nullptr;
  uint64_t processedPosition = 0;
  uint32_t probeOffset = 0;
  uint8_t strictDetection = 1;
  uint8_t endOfStream = 0;
  SPL_AES::AESStreamDescriptor aesDetector;
  SPL_AAC::AACStreamDescriptor aacDetector;
  SPL_AC3::AC3StreamDescriptor ac3Detector;
  SPL_DTS::DTSStreamDescriptor dtsDetector;
  SPL_DTS::DTSHDStreamDescriptor dtshdDetector;
  // The video detectors and their set-ups (H.264, HEVC, MPEG-4 part 2).
  CVideoSetups videoSetups;
  // Lives with the manager; no set-up uses it (H.263 is not an input of the muxer).
  SPL_H263::H263StreamDescriptor h263Detector;
  SPL_J2K::J2kStreamDescriptor j2kDetector;
  SPL_VC3::VC3StreamDescriptor vc3Detector;
  SPL_DV::DVStreamDescriptor dvDetector;
  SPL_PS::PESStreamDescriptor pesDetector;
  // Owned; stays null: a two-view H.264 stream is taken as its base view, since a splitter's
  // per-view rings would have no reader and the mux would stall.
  MVCViewSplitter* mvcSplitter = nullptr;
  // Owned: a program stream's demultiplexer, with the managers of its elementary streams.
  PesDemux* pesDemux = nullptr;
  vek_stream_settings_head settings;
  vek_video_format videoFormat;
  vek_audio_format audioFormat;
  // Scratch of ProcessJoined, and the unparsed byte count from which a join that made no
  // progress is tried again (doubling, so the copies stay linear in the bytes).
  std::vector<uint8_t> joinBuffer;
  uint64_t joinRetryAt = 0;
};
