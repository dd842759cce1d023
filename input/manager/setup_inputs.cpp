// Set-ups that need no probing: pass-through, PCM and binary input decided from the stream
// settings alone, program-stream input chosen by the input format, and the set-up of a
// known stream type.
#include <new>

#include "input/consumer_binary.h"
#include "input/consumers/consumer_passthrough.h"
#include "input/consumers/consumer_pcm.h"
#include "input/consumers/consumer_pes.h"
#include "input/manager/parser_manager.h"
#include "input/manager/pes_demux.h"
#include "input/manager/setup_pair.h"
#include "input/stream_types.h"

namespace {

// Creates a consumer and subscribes the listener to it; null when memory is short.
template <class Consumer, class... Args>
Consumer* NewConsumer(SPL::BaseNotify* subscriber, Args... args) {
  Consumer* c = nullptr;
  try {
    c = new Consumer(args...);
    if (subscriber) c->Subscribe(subscriber);
  } catch (const std::bad_alloc&) {
    delete c;
    return nullptr;
  }
  return c;
}

}  // namespace

uint32_t CParserManager::InitializeFromSettings() {
  if (inputFormat == 0 && streamType == VEK_STREAM_TYPE_PASSTHROUGH) {
    if (!subscriber) return 1;
    consumer = NewConsumer<CEventConsumerPassThrough>(subscriber);
  } else if (StreamTypeIsPcm(streamType)) {
    if (!pcmFormat.configured) return 1;
    auto* pcm = NewConsumer<CEventConsumerPCM>(subscriber, timestampQueue);
    consumer = pcm;
    if (pcm) {
      pcm->SetFraming(pcmFormat);
      description.frame_size = pcmFormat.frameBytes;
      description.byte_rate = pcmFormat.format.byte_rate;
      description.byte_rate_valid = 1;
      description.frame_duration = pcmFormat.framePeriod;
      description.frame_duration_valid = 1;
      description.channels = audioFormat.channels;
      description.sample_rate = audioFormat.sample_rate;
      description.bits_per_sample = static_cast<uint8_t>(audioFormat.bits_per_sample);
      description.pcm_rate_code = static_cast<uint8_t>(pcmFormat.rateCode);
    }
  } else {
    consumer = NewConsumer<CEventConsumerBinary>(subscriber, timestampQueue);
  }
  if (!consumer) return 1;
  init_struct copy = description;
  consumer->NotifyInit(&copy);
  return 0;
}

uint32_t CParserManager::CreateProgramStream(const uint8_t* data, int32_t size) {
  using PSProcessor =
      SPL::ParserProcessor<SPL_PS::PSProgramStreamParser, SPL_PS::PSProgramStreamParserConsumer,
                           SPL_PS::PSPESStream>;
  pesDetector.Reset();
  if (!pesDetector.Detect(data, size > 0 ? static_cast<uint32_t>(size) : 0)) return 1;
  // The packets go to the demultiplexer, the description on to the program stream's listener.
  if (pesDemux == nullptr) pesDemux = PesDemuxCreate(this, subscriber);
  if (pesDemux == nullptr) return 1;
  CEventConsumerPES* c = nullptr;
  if (!EnsureCodecPair<PSProcessor>(&processor, &consumer, timestampQueue,
                                    PesDemuxNotify(pesDemux), &c, nullptr)) {
    return 1;
  }
  const SPL_PS::PSPesPacket& h = pesDetector.packet;
  description.stream_type = streamType;
  description.input_format = inputFormat;
  streamPrivate.Clear();
  description.header = &streamPrivate;
  description.pes_stream_id = h.stream_id;
  description.pes_substream_id = h.substream_id;
  description.first_pts = h.AreTimestampsValid() ? static_cast<int64_t>(h.GetPTS()) : -1;
  // Published before any byte is parsed: each packet is cut as its successor's header comes.
  if (!c->IsInitialised()) {
    init_struct copy = description;
    c->NotifyInit(&copy);
  }
  ProcessInput(0);
  return c->GetHeader().IsValid() ? 0 : 1;
}

uint32_t CParserManager::CreateByType(int32_t type) {
  if (consumer) return 0;
  RingBlock block;
  if (GetReadBlock(&block) != 0) return 1;
  if (block.length == 0) return 0;
  description.Clear();
  description.input_format = 0;
  description.stream_type = type;
  uint32_t (CParserManager::*setUp)(const uint8_t*, int32_t) = nullptr;
  bool offsetProbe = true;
  switch (type) {
    case 2:
    case 3:
      setUp = &CParserManager::CreateMPEGVideo;
      break;
    case 10:
      setUp = &CParserManager::CreateH264;
      break;
    case 13:
      setUp = &CParserManager::CreateHEVC;
      break;
    case 15:
      setUp = &CParserManager::CreateVC1;
      break;
    case 4:
      setUp = &CParserManager::CreateMPEG4;
      break;
    default:
      offsetProbe = false;
      break;
  }
  if (offsetProbe) {
    // Every attempt looks from the stream's first byte: the parameter sets that a video
    // set-up needs come before the pictures it waits for, so an attempt that starts later
    // (where the previous one gave up) would never find them.
    (this->*setUp)(block.data, block.length);
  } else {
    switch (type) {
      case 25:
        CreateJ2K(block.data, block.length);
        break;
      case 30:
        CreateVC3(block.data, block.length);
        break;
      case 20:
        CreateDV(block.data, block.length);
        break;
      case 131:
      case 132:
        CreateMPEGAudio(block.data, block.length);
        break;
      case 140:
      case 143:
        CreateAAC(block.data, block.length);
        break;
      case 142:
        CreateLATM(block.data, block.length);
        break;
      case 150:
      case 151:
        CreateAC3(block.data, block.length);
        break;
      case 172:
        if (CreateDTS(block.data, block.length) != 0) CreateDTSHD(block.data, block.length);
        break;
      default:
        return 1;
    }
  }
  if (!consumer) return 1;
  init_struct copy = description;
  consumer->NotifyInit(&copy);
  return 0;
}
