// Codec detection and set-up: Initialize probes the detectors in a fixed order and creates
// the processor and event consumer of the first codec found; the audio set-ups and their
// stream descriptions.
#include <new>

#include "input/consumers/audio_consumers.h"
#include "input/manager/parser_manager.h"
#include "input/manager/setup_pair.h"
#include "input/stream_types.h"
#include "spl/aac/aac_parser.h"
#include "spl/aac/aac_stream.h"
#include "spl/ac3/ac3_parser.h"
#include "spl/ac3/ac3_stream.h"
#include "spl/dts/dts_parser.h"
#include "spl/dts/dts_stream.h"
#include "spl/mpa/aes_parser.h"
#include "spl/base/spl_tags.h"
#include "spl/mpa/aes_stream.h"

namespace {

using AESProcessor =
    SPL::ParserProcessor<SPL_AES::AESParser, SPL_AES::AESParserConsumer, SPL_AES::AESStream>;
using AACProcessor =
    SPL::ParserProcessor<SPL_AAC::AACParser, SPL_AAC::AACParserConsumer, SPL_AAC::AACStream>;
using LOASProcessor =
    SPL::ParserProcessor<SPL_AAC::LOASParser, SPL_AAC::LOASParserConsumer, SPL_AAC::LOASStream>;
using AC3Processor =
    SPL::ParserProcessor<SPL_AC3::AC3Parser, SPL_AC3::AC3ParserConsumer, SPL_AC3::AC3Stream>;
using DTSProcessor =
    SPL::ParserProcessor<SPL_DTS::DTSParser, SPL_DTS::DTSParserConsumer, SPL_DTS::DTSStream>;
using DTSHDProcessor =
    SPL::ParserProcessor<SPL_DTS::DTSHDParser, SPL_DTS::DTSHDParserConsumer, SPL_DTS::DTSHDStream>;

enum ProbeKind { kVideo, kAudio };

struct ProbeEntry {
  ProbeKind kind;
  uint32_t (CParserManager::*setUp)(const uint8_t*, int32_t);
};

// The probing order: the video set-ups first, then, while no video stream was found, the
// audio set-ups; within each kind the first set-up that succeeds ends the probe.
const ProbeEntry kProbeOrder[] = {
    {kVideo, &CParserManager::CreateDV},   {kVideo, &CParserManager::CreateMPEGVideo},
    {kVideo, &CParserManager::CreateH264}, {kVideo, &CParserManager::CreateHEVC},
    {kVideo, &CParserManager::CreateVC1},  {kVideo, &CParserManager::CreateMPEG4},
    {kVideo, &CParserManager::CreateJ2K},  {kVideo, &CParserManager::CreateVC3},
    {kAudio, &CParserManager::CreateAC3},  {kAudio, &CParserManager::CreateAAC},
    {kAudio, &CParserManager::CreateLATM}, {kAudio, &CParserManager::CreateMPEGAudio},
    {kAudio, &CParserManager::CreateDTS},  {kAudio, &CParserManager::CreateDTSHD},
};

uint32_t Size(int32_t size) {
  return size > 0 ? static_cast<uint32_t>(size) : 0;
}

// True when the bytes, behind any ID3v2, ID3v1 or APEv2 tags, begin with the sync word of an
// MPEG audio or ADTS frame (eleven or twelve set bits), an AC-3 frame (0B 77), a DTS core
// frame (7F FE 80 01) or a LOAS frame (56 E0).
bool StartsWithAudioSync(const uint8_t* data, uint32_t size) {
  SPL::MetadataTag tag;
  while (size >= 4 && SPL::ReadTagAt(data, size, &tag) == SPL::TagScan::kTag) {
    if (tag.size == 0 || tag.size > size) return false;
    data += tag.size;
    size -= static_cast<uint32_t>(tag.size);
  }
  if (size < 4) return false;
  if (data[0] == 0xFF && (data[1] & 0xE0) == 0xE0) return true;
  if (data[0] == 0x0B && data[1] == 0x77) return true;
  if (data[0] == 0x7F && data[1] == 0xFE && data[2] == 0x80 && data[3] == 0x01) return true;
  return data[0] == 0x56 && (data[1] & 0xE0) == 0xE0;
}

// Source resolution of a DTS core header (PCMR): 16 bits for codes 0 and 1.
uint8_t DtsBits(const SPL_DTS::DTSHdr& h) {
  return h.PCMR <= 1 ? 16 : 24;
}

uint32_t DtsChannels(const SPL_DTS::DTSHdr& h) {
  return h.GetChannelCount() + ((h.LFF == 1 || h.LFF == 2) ? 1 : 0);
}

}  // namespace

uint32_t CParserManager::Initialize(uint32_t hint) {
  description.Clear();
  description.stream_type = streamType;
  description.input_format = inputFormat;
  if (consumer) return 0;
  // PCM is described once one whole sample of every channel has arrived: bytes that hold
  // none make no track.
  if (inputFormat != 1 && streamType >= 200 && streamType <= 259 && pcmFormat.configured &&
      GetUnparsedBytes() < static_cast<int32_t>(pcmFormat.groupBytes + pcmFormat.headerBytes)) {
    return 0;
  }
  if ((inputFormat == 0 && streamType == VEK_STREAM_TYPE_PASSTHROUGH) ||
      (inputFormat != 1 && (StreamTypeIsPcm(streamType) || StreamTypeIsBinary(streamType)))) {
    return InitializeFromSettings();
  }
  RingBlock block;
  if (GetReadBlock(&block) != 0) return 1;
  if (block.length == 0) return 0;
  if (inputFormat == 1) return CreateProgramStream(block.data, block.length);
  // A stated stream type is binding: its set-up alone is tried.
  if (streamType != 0) return CreateByType(streamType);

  description.stream_type = 0;
  description.input_format = 0;
  bool videoFailed = true;
  bool audioFound = false;
  // A stream that begins (behind its tags) with an audio frame's sync word is probed as audio
  // first: its payload may hold start codes that parse as video headers, while no video
  // elementary stream begins with such a word.
  if (hint == 0 && StartsWithAudioSync(block.data, Size(block.length))) {
    for (const ProbeEntry& e : kProbeOrder) {
      if (e.kind != kAudio) continue;
      if ((this->*e.setUp)(block.data, block.length) == 0) {
        audioFound = true;
        break;
      }
    }
    if (audioFound) {
      if (!consumer) return 1;
      init_struct copy = description;
      consumer->NotifyInit(&copy);
      return 0;
    }
  }
  if (hint == 0 || (hint & kDetectVideo)) {
    for (const ProbeEntry& e : kProbeOrder) {
      if (e.kind != kVideo) continue;
      if ((this->*e.setUp)(block.data, block.length) == 0) {
        videoFailed = false;
        break;
      }
    }
  }
  if ((hint == 0 || (hint & kDetectAudio)) && description.stream_type == 0) {
    for (const ProbeEntry& e : kProbeOrder) {
      if (e.kind != kAudio) continue;
      if ((this->*e.setUp)(block.data, block.length) == 0) {
        audioFound = true;
        break;
      }
    }
  }
  if (!audioFound && videoFailed) return 1;
  if (!consumer) return 1;
  init_struct copy = description;
  consumer->NotifyInit(&copy);
  return 0;
}

void CParserManager::AbandonPair(int32_t parsePoint, uint64_t processed) {
  delete processor;
  processor = nullptr;
  delete consumer;
  consumer = nullptr;
  RestoreParsePoint(parsePoint);
  processedPosition = processed;
  description.Clear();
}

template <class Processor, class Consumer, class Check>
uint32_t CParserManager::SetUpAudio(Check check) {
  Consumer* c = nullptr;
  if (!EnsurePair<Processor, Consumer>(&c)) return 1;
  const int32_t parsePoint = SaveParsePoint();
  const uint64_t processed = processedPosition;
  ProcessInput(0);
  if (!check(*c)) {
    // A set-up that fails after creating its pair leaves nothing behind, so that the next
    // set-up of the probing pass starts from scratch.
    AbandonPair(parsePoint, processed);
    return 1;
  }
  return 0;
}

uint32_t CParserManager::CreateAC3(const uint8_t* data, int32_t size) {
  ac3Detector.Reset();
  if (!ac3Detector.Detect(data, Size(size), strictDetection != 0)) return 1;
  CEventConsumerAC3* c = nullptr;
  uint32_t r = SetUpAudio<AC3Processor, CEventConsumerAC3>([&](CEventConsumerAC3& k) {
    c = &k;
    return k.GetHeader().IsValid();
  });
  if (r) return 1;
  const SPL_AC3::AC3Hdr& h = c->GetHeader();
  description.stream_type =
      (h.bsid >= 11 && h.bsid <= 16) ? VEK_STREAM_TYPE_EAC3 : VEK_STREAM_TYPE_AC3;
  description.bitrate = h.bitRate;
  description.byte_rate = h.bitRate / 8;
  description.byte_rate_valid = 1;
  description.frame_duration = h.duration;
  description.frame_duration_valid = 1;
  description.frame_size = h.frameSize;
  description.sample_rate = h.sampleRate;
  description.channels = h.channels;
  streamPrivate.Clear();
  description.header = &streamPrivate;
  return 0;
}

uint32_t CParserManager::CreateAAC(const uint8_t* data, int32_t size) {
  aacDetector.Reset();
  if (!aacDetector.Detect(data, Size(size), strictDetection == 1)) return 1;
  CEventConsumerAAC* c = nullptr;
  uint32_t r = SetUpAudio<AACProcessor, CEventConsumerAAC>([&](CEventConsumerAAC& k) {
    c = &k;
    return k.GetHeader().IsValid();
  });
  if (r) return 1;
  const SPL_AAC::AACHdr& h = c->GetHeader();
  description.stream_type = VEK_STREAM_TYPE_AAC_ADTS;
  description.frame_duration = h.duration;
  description.frame_duration_valid = 1;
  description.sample_rate = h.sampleRate;
  description.channels = static_cast<uint8_t>(h.channels);
  description.frame_size = h.aac_frame_length;
  description.bitrate = 256000;
  description.byte_rate = 32000;
  DescribeAACPrivate(aacDetector, &streamPrivate);
  description.header = &streamPrivate;
  return 0;
}

uint32_t CParserManager::CreateLATM(const uint8_t* data, int32_t size) {
  aacDetector.Reset();
  if (!aacDetector.DetectLOAS(data, Size(size), strictDetection == 1)) return 1;
  if (SetUpAudio<LOASProcessor, CEventConsumerLATM>([](CEventConsumerLATM&) { return true; })) {
    return 1;
  }
  const uint32_t rate = aacDetector.adtsHeader.sampleRate;
  description.stream_type = VEK_STREAM_TYPE_AAC_LATM;
  description.sample_rate = rate;
  description.channels = static_cast<uint8_t>(aacDetector.adtsHeader.channels);
  description.frame_size = 180;
  description.bitrate = 256000;
  description.byte_rate = 32000;
  // One frame of 1024 samples, in 100-ns units like every other frame duration here.
  description.frame_duration = rate ? static_cast<int64_t>(1024LL * 10000000LL / rate) : 0;
  DescribeAACPrivate(aacDetector, &streamPrivate);
  description.header = &streamPrivate;
  return 0;
}

uint32_t CParserManager::CreateMPEGAudio(const uint8_t* data, int32_t size) {
  aesDetector.Reset();
  if (!aesDetector.Detect(data, Size(size), strictDetection == 1)) return 1;
  CEventConsumerAES* c = nullptr;
  uint32_t r = SetUpAudio<AESProcessor, CEventConsumerAES>([&](CEventConsumerAES& k) {
    c = &k;
    // The reserved version code fails the set-up as well.
    return k.GetHeader().IsValid() && k.GetHeader().version != 1;
  });
  if (r) return 1;
  const SPL_AES::AESHdr& h = c->GetHeader();
  description.stream_type =
      h.version == 3 ? VEK_STREAM_TYPE_MPEG1_AUDIO : VEK_STREAM_TYPE_MPEG2_AUDIO;
  description.audio_layer = h.layer == 2 ? 2 : h.layer == 1 ? 3 : 1;
  description.channels = h.mode == 3 ? 1 : 2;
  description.bitrate = h.bitRate;
  description.byte_rate = h.bitRate / 8;
  description.byte_rate_valid = 1;
  description.frame_duration = h.duration;
  description.frame_duration_valid = 1;
  description.sample_rate = h.sampleRate;
  description.frame_size = h.frameSize;
  DescribeMPEGAudioPrivate(aesDetector, &streamPrivate);
  description.header = &streamPrivate;
  return 0;
}

uint32_t CParserManager::CreateDTS(const uint8_t* data, int32_t size) {
  dtsDetector.Reset();
  if (!dtsDetector.Detect(data, Size(size), strictDetection != 0)) return 1;
  CEventConsumerDTS* c = nullptr;
  uint32_t r = SetUpAudio<DTSProcessor, CEventConsumerDTS>([&](CEventConsumerDTS& k) {
    c = &k;
    return k.GetHeader().IsValid();
  });
  if (r) return 1;
  const SPL_DTS::DTSHdr& h = c->GetHeader();
  description.stream_type = VEK_STREAM_TYPE_DTS;
  description.bitrate = h.bitRate;
  description.byte_rate = h.bitRate / 8;
  description.byte_rate_valid = 1;
  description.frame_duration = h.GetDuration();
  description.frame_duration_valid = 1;
  description.frame_size = static_cast<uint32_t>(h.FSIZE) + 1;
  description.sample_rate = h.sampleRate;
  description.channels = static_cast<uint16_t>(DtsChannels(h));
  description.bits_per_sample = DtsBits(h);
  streamPrivate.Clear();
  description.header = &streamPrivate;
  return 0;
}

uint32_t CParserManager::CreateDTSHD(const uint8_t* data, int32_t size) {
  dtshdDetector.Reset();
  if (!dtshdDetector.Detect(data, Size(size), strictDetection != 0)) return 1;
  CEventConsumerDTSHD* c = nullptr;
  uint32_t r = SetUpAudio<DTSHDProcessor, CEventConsumerDTSHD>([&](CEventConsumerDTSHD& k) {
    c = &k;
    return k.GetHeader().IsValid();
  });
  if (r) return 1;
  const SPL_DTS::DTSHDFrame& f = c->GetHeader();
  description.stream_type = VEK_STREAM_TYPE_DTS;
  description.profile = 1;
  description.frame_duration = f.GetDuration();
  description.frame_duration_valid = 1;
  description.frame_size = f.GetFrameSize();
  description.sample_rate = f.GetSampleRate();
  const SPL_DTS::DTSHdr& core = dtshdDetector.frame.core;
  // Extension substreams carry no bit rate: the stream's bit rate is the core's.
  uint32_t bitrate = core.IsValid() ? core.bitRate : 0;
  uint32_t channels = core.IsValid() ? DtsChannels(core) : 0;
  uint8_t bits = core.IsValid() ? DtsBits(core) : 24;
  for (const SPL_DTS::DTSHDSubStreamHeader& s : dtshdDetector.frame.substreams) {
    if (!s.IsValid()) continue;
    channels += s.assets[0].nuTotalNumChs;
    if (s.assets[0].nuBitResolution <= 16) bits = 16;
  }
  description.bitrate = bitrate;
  description.byte_rate = bitrate / 8;
  description.byte_rate_valid = description.byte_rate > 0 ? 1 : 0;
  description.channels = static_cast<uint16_t>(channels);
  description.bits_per_sample = bits;
  streamPrivate.Clear();
  description.header = &streamPrivate;
  return 0;
}

int32_t CParserManager::ProbeStreamType() {
  RingBlock block;
  if (GetReadBlock(&block) != 0 || block.length <= 0) return 0;
  const uint8_t* d = block.data;
  const uint32_t n = static_cast<uint32_t>(block.length);
  // Audio first: its detectors need several frames in a row, which video payloads do not
  // hold by chance.
  if (SPL_AC3::AC3StreamDescriptor().Detect(d, n, false)) return VEK_STREAM_TYPE_AC3;
  if (SPL_DTS::DTSStreamDescriptor().Detect(d, n, false)) return VEK_STREAM_TYPE_DTS;
  if (SPL_AAC::AACStreamDescriptor().Detect(d, n, false)) return VEK_STREAM_TYPE_AAC_ADTS;
  if (SPL_AES::AESStreamDescriptor().Detect(d, n, false)) return VEK_STREAM_TYPE_MPEG1_AUDIO;
  {
    SPL_AAC::AACStreamDescriptor loas;
    if (loas.DetectLOAS(d, n, false)) return VEK_STREAM_TYPE_AAC_LATM;
  }
  if (SPL_H264::H264StreamDescriptor().Detect(d, n, 0)) return VEK_STREAM_TYPE_H264;
  if (SPL_HEVC::HEVCStreamDescriptor().Detect(d, n)) return VEK_STREAM_TYPE_HEVC;
  {
    SPL_VES::VESStreamDetector ves;
    if (ves.Detect(d, n, false)) {
      return ves.seqExt.IsValid() ? VEK_STREAM_TYPE_MPEG2_VIDEO : VEK_STREAM_TYPE_MPEG1_VIDEO;
    }
  }
  if (SPL_MPEG4::MPEG4StreamDescriptor().Detect(d, n)) return VEK_STREAM_TYPE_MPEG4_VIDEO;
  if (SPL_VC1::VC1StreamDescriptor().Detect(d, n)) return VEK_STREAM_TYPE_VC1;
  if (SPL_DV::DVStreamDescriptor().Detect(d, n)) return VEK_STREAM_TYPE_DV;
  if (SPL_VC3::VC3StreamDescriptor().Detect(d, n, 0)) return VEK_STREAM_TYPE_VC3;
  if (SPL_J2K::J2kStreamDescriptor().Detect(d, n, false)) return VEK_STREAM_TYPE_J2K;
  return 0;
}
