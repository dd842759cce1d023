#include "spl/aac/aac_headers.h"

namespace SPL_AAC {

namespace {

// The sampling frequencies by sampling_frequency_index (15: the escape, a 24-bit rate).
const uint32_t kAscRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                16000, 12000, 11025, 8000,  7350,  0,     0,     0};

// LatmGetValue: 2 bits bytesForValue, then bytesForValue + 1 bytes.
void SkipLatmValue(SPL::BitstreamReader& r) {
  uint32_t bytes = r.GetBits(2) + 1;
  for (uint32_t i = 0; i < bytes; ++i) r.GetBits(8);
}

}  // namespace

uint32_t AdtsSampleRate(uint32_t index) {
  // ADTS takes the thirteen rates of the table, 7,350 Hz (index 12) included.
  return index < 13 ? kAscRates[index] : 0;
}

bool AACHdr::FormatDiffers(const AACHdr& a, const AACHdr& b) {
  return !a.IsValid() || !b.IsValid() || a.sampleRate != b.sampleRate || a.channels != b.channels;
}

bool AACHdr::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!data || size == 0) return false;
  if (size < 2) {
    if (data[0] == 0xFF) needMoreData = 1;
    return false;
  }
  if (!IsSync(data)) return false;
  if (size <= 6) {
    needMoreData = 1;
    return false;
  }
  // The fixed and variable headers fill the first seven bytes, all here (size > 6): the
  // fields are taken straight from them, since this runs once per frame. Bytes 1 and 2 and the
  // word of bytes 3 to 6 are read once: each store to a field would otherwise make the
  // compiler read the bytes again.
  const uint32_t b1 = data[1];
  const uint32_t b2 = data[2];
  const uint32_t w = uint32_t{data[3]} << 24 | uint32_t{data[4]} << 16 | uint32_t{data[5]} << 8 |
                     uint32_t{data[6]};
  ID = (b1 >> 3) & 1u;
  layer = static_cast<uint8_t>((b1 >> 1) & 3u);
  if (layer != 0) return false;
  protection_absent = static_cast<uint8_t>(b1 & 1u);
  profile = b2 >> 6;
  sampling_frequency_index = static_cast<uint8_t>((b2 >> 2) & 15u);
  private_bit = static_cast<uint8_t>((b2 >> 1) & 1u);
  channel_configuration = static_cast<uint8_t>(((b2 & 1u) << 2) | (w >> 30));
  original_copy = static_cast<uint8_t>((w >> 29) & 1u);
  home = static_cast<uint8_t>((w >> 28) & 1u);
  copyright_identification_bit = static_cast<uint8_t>((w >> 27) & 1u);
  copyright_identification_start = static_cast<uint8_t>((w >> 26) & 1u);
  aac_frame_length = static_cast<uint16_t>((w >> 13) & 0x1FFFu);
  adts_buffer_fullness = static_cast<uint16_t>((w >> 2) & 0x7FFu);
  number_of_raw_data_blocks_in_frame = static_cast<uint8_t>(w & 3u);
  // A frame is at least its own header: 7 bytes, 9 with the CRC.
  const uint32_t header_bytes = protection_absent ? 7u : 9u;
  if (aac_frame_length < header_bytes) return false;
  sampleRate = AdtsSampleRate(sampling_frequency_index);
  if (sampleRate == 0) return false;
  channels = channel_configuration == 7 ? 8 : channel_configuration;
  if (channels != 0 && aac_frame_length > 768u * channels) return false;
  duration = static_cast<SPL::Time100ns>(10240000000LL / sampleRate) *
             (number_of_raw_data_blocks_in_frame + 1);
  valid = 1;
  return true;
}

bool AACGASpecificConfig::Parse(const uint8_t* data, uint32_t size, uint8_t channelConfiguration,
                                uint8_t audioObjectType) {
  SPL::BitstreamReader r(false);
  r.Init(data, size);
  return Parse(r, channelConfiguration, audioObjectType);
}

bool AACGASpecificConfig::Parse(SPL::BitstreamReader& r, uint8_t channelConfiguration,
                                uint8_t audioObjectType) {
  Reset();
  r.GetBits(1);                     // frameLengthFlag
  if (r.GetBits(1)) r.GetBits(14);  // dependsOnCoreCoder, coreCoderDelay
  uint32_t extensionFlag = r.GetBits(1);
  if (channelConfiguration == 0) return false;  // a program config element would follow
  if (audioObjectType == 6 || audioObjectType == 20) r.GetBits(3);  // layerNr
  if (extensionFlag) {
    if (audioObjectType == 22) {
      r.GetBits(5);   // numOfSubFrame
      r.GetBits(11);  // layer_length
    }
    if (audioObjectType == 17 || audioObjectType == 19 || audioObjectType == 20 ||
        audioObjectType == 23) {
      r.GetBits(1);  // aacSectionDataResilienceFlag
      r.GetBits(1);  // aacScalefactorDataResilienceFlag
      r.GetBits(1);  // aacSpectralDataResilienceFlag
    }
    r.GetBits(1);  // extensionFlag3
  }
  if (r.HasError()) {
    needMoreData = 1;
    return false;
  }
  valid = 1;
  return true;
}

bool AACAudioSpecificConfig::Parse(const uint8_t* data, uint32_t size) {
  SPL::BitstreamReader r(false);
  r.Init(data, size);
  return Parse(r);
}

bool AACAudioSpecificConfig::Parse(SPL::BitstreamReader& r) {
  Reset();
  audioObjectType = static_cast<uint8_t>(r.GetBits(5));
  uint32_t index = r.GetBits(4);
  samplingFrequency = index == 15 ? r.GetBits(24) : kAscRates[index];
  channelConfiguration = static_cast<uint8_t>(r.GetBits(4));
  if (audioObjectType == 5) {
    if (r.GetBits(4) == 15) r.GetBits(24);  // extensionSamplingFrequency
    audioObjectType = static_cast<uint8_t>(r.GetBits(5));
  }
  if (r.HasError()) {
    needMoreData = 1;
    return false;
  }
  switch (audioObjectType) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
      break;
    default:
      return false;
  }
  // A reserved index (13, 14) or an explicit rate of 0 names no rate at all; taking it
  // would leave the stream without a frame duration.
  if (samplingFrequency == 0) return false;
  AACGASpecificConfig ga;
  if (!ga.Parse(r, channelConfiguration, audioObjectType)) {
    if (ga.NeedsMoreData()) needMoreData = 1;
    return false;
  }
  if (r.HasError()) {
    needMoreData = 1;
    return false;
  }
  valid = 1;
  return true;
}

bool AACLATMStreamMuxConfig::Parse(const uint8_t* data, uint32_t size) {
  SPL::BitstreamReader r(false);
  r.Init(data, size);
  return Parse(r);
}

bool AACLATMStreamMuxConfig::Parse(SPL::BitstreamReader& r) {
  Reset();
  uint32_t audioMuxVersion = r.GetBits(1);
  audioMuxVersionA = audioMuxVersion ? static_cast<uint8_t>(r.GetBits(1)) : 0;
  if (r.HasError()) {
    needMoreData = 1;
    return false;
  }
  if (audioMuxVersionA) return false;
  if (audioMuxVersion) SkipLatmValue(r);  // taraBufferFullness
  allStreamsSameTimeFraming = static_cast<uint8_t>(r.GetBits(1));
  numSubFrames = static_cast<uint8_t>(r.GetBits(6));
  numProgram = static_cast<uint8_t>(r.GetBits(4));
  uint32_t streamCnt = 0;
  for (uint32_t prog = 0; prog <= numProgram; ++prog) {
    numLayer[prog] = static_cast<uint8_t>(r.GetBits(3));
    for (uint32_t lay = 0; lay <= numLayer[prog]; ++lay) {
      if (r.HasError()) {
        needMoreData = 1;
        return false;
      }
      const uint32_t s = streamCnt++;  // at most 16 x 8 streams: inside the 256 entries
      progSIndx[s] = static_cast<uint8_t>(prog);
      laySIndx[s] = static_cast<uint8_t>(lay);
      streamID[prog][lay] = static_cast<uint8_t>(s);
      uint32_t useSameConfig = (prog == 0 && lay == 0) ? 0 : r.GetBits(1);
      if (!useSameConfig) {
        AACAudioSpecificConfig asc;
        if (!asc.Parse(r)) {
          if (asc.NeedsMoreData()) needMoreData = 1;
          return false;
        }
        config[s] = asc;
      }
      frameLengthType[s] = static_cast<uint8_t>(r.GetBits(3));
      switch (frameLengthType[s]) {
        case 0: {
          r.GetBits(8);  // latmBufferFullness
          const uint8_t aot = config[s].audioObjectType;
          if (!allStreamsSameTimeFraming && (aot == 6 || aot == 20) && lay > 0) {
            const uint8_t prev = config[streamID[prog][lay - 1]].audioObjectType;
            if (prev == 8 || prev == 24) r.GetBits(6);  // coreFrameOffset
          }
          break;
        }
        case 1:
          r.GetBits(9);  // frameLength
          break;
        case 2:
          return false;
        case 3:
        case 4:
        case 5:
          r.GetBits(6);  // CELPframeLengthTableIndex
          break;
        default:
          r.GetBits(1);  // HVXCframeLengthTableIndex
          break;
      }
    }
  }
  if (r.GetBits(1)) {  // otherDataPresent
    uint32_t escape;
    do {
      escape = r.GetBits(1);
      r.GetBits(8);  // otherDataLenTmp
    } while (escape && !r.HasError());
  }
  if (r.GetBits(1)) r.GetBits(8);  // crcCheckPresent, crcCheckSum
  if (r.HasError() || needMoreData) {
    needMoreData = 1;
    return false;
  }
  valid = 1;
  return true;
}

namespace {

uint16_t ReadSlotLength(SPL::BitstreamReader& r) {
  uint32_t sum = 0, tmp;
  do {
    tmp = r.GetBits(8);
    sum += tmp;
  } while (tmp == 255 && !r.HasError());
  return static_cast<uint16_t>(sum > 0xFFFF ? 0xFFFF : sum);
}

}  // namespace

bool AACPayloadLengthInfo::Parse(const uint8_t* data, uint32_t size,
                                 const AACLATMStreamMuxConfig& mux) {
  SPL::BitstreamReader r(false);
  r.Init(data, size);
  return Parse(r, mux);
}

bool AACPayloadLengthInfo::Parse(SPL::BitstreamReader& r, const AACLATMStreamMuxConfig& mux) {
  Reset();
  if (mux.allStreamsSameTimeFraming) {
    for (uint32_t prog = 0; prog <= mux.numProgram && prog < 16; ++prog) {
      for (uint32_t lay = 0; lay <= mux.numLayer[prog] && lay < 16; ++lay) {
        const uint8_t s = mux.streamID[prog][lay];
        const uint8_t type = mux.frameLengthType[s];
        if (type == 0) {
          MuxSlotLengthBytes[s] = ReadSlotLength(r);
        } else if (type == 3 || type == 5 || type == 7) {
          MuxSlotLengthCoded[s] = static_cast<uint8_t>(r.GetBits(2));
        }
      }
    }
  } else {
    const uint32_t numChunk = r.GetBits(4);
    for (uint32_t chunk = 0; chunk <= numChunk && !r.HasError(); ++chunk) {
      const uint32_t streamIndx = r.GetBits(4);
      const uint8_t prog = mux.progSIndx[streamIndx];
      const uint8_t lay = mux.laySIndx[streamIndx];
      progCIndx[chunk] = prog;
      layCIndx[chunk] = lay;
      const uint8_t s = mux.streamID[prog & 15][lay & 15];
      const uint8_t type = mux.frameLengthType[s];
      if (type == 0) {
        MuxSlotLengthBytes[s] = ReadSlotLength(r);
        AuEndFlag[s] = static_cast<uint8_t>(r.GetBits(1));
      } else if (type == 3 || type == 5 || type == 7) {
        MuxSlotLengthCoded[s] = static_cast<uint8_t>(r.GetBits(2));
      }
    }
  }
  if (r.HasError() || needMoreData) {
    needMoreData = 1;
    return false;
  }
  valid = 1;
  return true;
}

bool LOASAudioSyncStreamHdr::FormatDiffers(const LOASAudioSyncStreamHdr& a,
                                           const LOASAudioSyncStreamHdr& b) {
  if (!a.IsValid() || !b.IsValid() || !a.muxConfig.IsValid() || !b.muxConfig.IsValid()) {
    return true;
  }
  return a.muxConfig.config[0].samplingFrequency != b.muxConfig.config[0].samplingFrequency ||
         a.muxConfig.config[0].channelConfiguration != b.muxConfig.config[0].channelConfiguration;
}

bool LOASAudioSyncStreamHdr::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!data || size < 3) {
    needMoreData = data ? 1 : 0;
    return false;
  }
  if (!IsSync(data)) return false;
  SPL::BitstreamReader r(false);
  r.Init(data, size);
  r.SkipBits(11);
  audioMuxLengthBytes = static_cast<uint16_t>(r.GetBits(13));
  if (audioMuxLengthBytes < 2) return false;
  // Sixteen bytes are wanted before the configuration is read, except from a frame that is
  // whole in fewer: a short last frame must not wait forever for bytes that never come.
  const uint32_t frame = audioMuxLengthBytes + 3u;
  if (size <= 15 && size < frame) {
    needMoreData = 1;
    return false;
  }
  const uint32_t useSameStreamMux = r.GetBits(1);
  if (!useSameStreamMux) {
    if (!muxConfig.Parse(r)) {
      if (r.HasError()) needMoreData = 1;
      return false;
    }
  }
  if (!muxConfig.IsValid()) return false;
  // The length information of subframe 0 follows at once. A later subframe's follows the
  // payload of the one before, which can be stepped over only when every stream gives its
  // length in bytes; otherwise, or when the payload is not all there, the later entries
  // are left as they were.
  bool reachable = true;
  for (uint32_t sub = 0; sub <= muxConfig.numSubFrames; ++sub) {
    AACPayloadLengthInfo& info = payloadLengths[static_cast<uint8_t>(sub)];
    if (!reachable) continue;
    if (sub == 0) {
      if (!info.Parse(r, muxConfig)) {
        if (r.HasError()) needMoreData = 1;
        return false;
      }
    } else {
      SPL::BitstreamReader probe = r;
      AACPayloadLengthInfo next;
      if (next.Parse(probe, muxConfig)) {
        info = next;
        r = probe;
      } else {
        reachable = false;
        continue;
      }
    }
    if (sub == muxConfig.numSubFrames) break;
    // Step over this subframe's payload.
    uint32_t bytes = 0;
    for (uint32_t prog = 0; prog <= muxConfig.numProgram && reachable; ++prog) {
      for (uint32_t lay = 0; lay <= muxConfig.numLayer[prog]; ++lay) {
        const uint8_t s = muxConfig.streamID[prog][lay];
        if (muxConfig.frameLengthType[s] != 0) {
          reachable = false;
          break;
        }
        bytes += info.MuxSlotLengthBytes[s];
      }
    }
    if (!reachable || static_cast<int64_t>(bytes) * 8 > r.BitsLeft()) {
      reachable = false;
      continue;
    }
    for (uint32_t k = 0; k < bytes; ++k) r.SkipBits(8);
  }
  valid = 1;
  return true;
}

}  // namespace SPL_AAC
