/*
 * Turns the fixed-position packs of a DV frame into picture format, frame rate, audio format and
 * time code. ReadInfo does the decoding for both the bounded free function and DVInfo, and
 * ReadTimecode then scans the subcode blocks, using the nominal rate code that ReadInfo produced.
 * When scanning a stream, DVParserConsumer parses at each sync into its DVInfo and hands the
 * outcome to Answer, while DVStream publishes the info events that reach it. DVStreamDescriptor
 * takes the bounded route on a plain buffer, with no minimum of kParseBytes.
 */
#include "spl/dv/dv.h"

#include <exception>

namespace SPL_DV {

namespace {

// Audio block 3 of DIF sequence 0 (DIF block 6 + 16 x 3), past its three ID bytes.
constexpr uint32_t kAudioPackOffset = 80 * (6 + 16 * 3) + 3;

// Two decimal digits sit in one byte, one per nibble, so 0x25 gives 25 and 0x60 gives 60.
uint32_t Bcd(uint32_t code) {
  return ((code >> 4) & 0xF) * 10 + (code & 0xF);
}

// The steps both forms share. audioSegments: how many segments the audio step examines
// (0: none); size bounds every read.
bool ReadInfo(const uint8_t* d, uint32_t size, DVVideoInfo& v, DVAudioInfo* a,
              uint32_t& audioPresent, int audioSegments) {
  // Outputs are cleared before the first check, so a rejected frame leaves defaults or the fields
  // decoded up to that point, not values of an earlier frame.
  v = DVVideoInfo();
  if (a) *a = DVAudioInfo();
  audioPresent = 0;
  // This one check covers the fixed offsets below, the highest being d[472] in the rate pack; only
  // the audio search reads further and has bounds of its own.
  if (size < kFrameInfoBytes) return false;
  if ((d[0] & 0x70) != 0x10) return false;
  const uint32_t dsf = d[3] >> 7;  // 1: 625 lines / 50 Hz
  if (d[6] & 0x80) return false;
  audioPresent = (d[5] & 0x80) == 0 ? 1 : 0;
  v.dvKind = 1;
  v.layoutCode = 2;
  v.pulldownKind = 0;
  const bool apt1 = (d[4] & 7) == 7 && (d[5] & 7) == 7 && (d[6] & 7) == 7 && (d[7] & 7) == 7;
  if (d[448] != 0x60 || d[453] != 0x61) return false;
  // The 50/60 flag is stored both in the header block and in the source pack; a disagreement
  // rejects the frame, since segment size, height and rates all hang on it.
  if (((d[451] >> 5) & 1) != dsf) return false;
  const uint32_t stype = d[451] & 0x1F;
  const uint32_t disp = d[455] & 7;
  const uint32_t bcsys = d[456] & 3;
  const uint32_t segmentBytes = dsf ? 144000 : 120000;
  uint32_t segments = 1;
  // Bit 4 set and bit 1 clear selects the HD branch: 20, 21 and 24 pass and are told apart inside,
  // while 22 has bit 1 set and goes to the 720-wide branch.
  const bool hd = (stype & 0x12) == 0x10;
  bool line720 = false;
  if (hd) {
    if (stype == 20 || stype == 21) {
      v.dvKind = 5;
      v.width = 1920;
      v.height = 1080;
      v.layoutCode = 3;
      segments = 4;
      v.nominalRateCode = dsf ? 0x25 : 0x30;
      v.rateNumerator = dsf ? 25 : 30000;
      v.rateDenominator = dsf ? 1 : 1001;
      v.frameBytes = dsf ? 576000 : 480000;
    } else if (stype == 24) {
      v.dvKind = 4;
      v.width = 1280;
      v.height = 720;
      v.layoutCode = 1;
      segments = 2;
      line720 = true;
      v.nominalRateCode = dsf ? 0x50 : 0x60;
      v.rateNumerator = dsf ? 50 : 60000;
      v.rateDenominator = dsf ? 1 : 1001;
      v.frameBytes = dsf ? 288000 : 240000;
    } else {
      return false;
    }
    v.aspectX = 16;
    v.aspectY = 9;
  } else {
    if (stype == 4 || apt1) {
      if (stype == 0) {
        v.dvKind = 2;
      } else if (stype == 4) {
        v.dvKind = 3;
        segments = 2;
      } else {
        return false;
      }
    }
    v.width = 720;
    v.height = dsf ? 576 : 480;
    v.nominalRateCode = dsf ? 0x25 : 0x30;
    v.rateNumerator = dsf ? 25 : 30000;
    v.rateDenominator = dsf ? 1 : 1001;
    const bool wide = (apt1 && disp == 2) || (bcsys == 0 && disp == 2) ||
                      (bcsys == 1 && (disp == 6 || disp == 7));
    v.aspectX = wide ? 16 : 4;
    v.aspectY = wide ? 9 : 3;
    v.frameBytes = segments * segmentBytes;
  }
  v.frameRateCode = v.nominalRateCode;

  // The optional pack counts only if its check byte matches the low byte of the sum, XORed with
  // 0x55. For 0x20, 0x24, 0x00 the sum is 0x44, so d[472] must be 0x11. Otherwise the defaults
  // chosen above stand.
  if (d[468] == 0x64 && d[472] == (((d[469] + d[470] + d[471]) & 0xFF) ^ 0x55)) {
    const uint32_t p1 = d[469], p2 = d[470], p3 = d[471];
    v.rateDenominator = (p1 & 0x20) ? 1 : 1001;
    v.forceIntegerRate = (p1 >> 4) & 1;
    v.frameRateCode = p2;
    if (line720) {
      if ((p2 == 0x25 || p2 == 0x30) && (p1 & 3) != 3) v.pulldownKind = 3;
      if (p2 == 0x24) {
        // The low nibble is the pulldown phase, 0 to 14; the value 15 means 24 frames without
        // pulldown, which leads to the two adjustments for kind 0 below.
        if ((p3 & 0xF) < 15) {
          v.pulldownKind = (p1 & 0x40) ? 2 : 1;
          v.pulldownPhase = p3 & 0xF;
        } else {
          v.pulldownKind = 0;
        }
      }
      if (v.frameRateCode != 0x60 && v.frameRateCode != 0x50 && v.pulldownKind == 0) {
        audioPresent = 0;
      }
    } else {
      // Outside the 720-line format a 50 or 60 code is brought down to the frame rate, picked by
      // the 625-line flag and not by the code itself.
      if (p2 == 0x50 || p2 == 0x60) v.frameRateCode = dsf ? 0x25 : 0x30;
      if (p2 == 0x24) {
        v.pulldownKind = (p1 & 0x40) ? 2 : 1;
        v.pulldownPhase = p3 & 0xF;
      }
    }
    if (p1 & 0x80) v.layoutCode = 1;
    if (v.forceIntegerRate) {
      v.rateDenominator = 1;
      audioPresent = 0;
    }
  }
  // Must follow the rate pack, which can change both inputs. Code 0x30 over 1001 gives 30000,
  // while 0x25 over 1 gives 25.
  v.frameRate = Bcd(v.frameRateCode) * (v.rateDenominator == 1 ? 1 : 1000);
  // A 720-line frame at 24, 25 or 30 without pulldown really runs at that rate, so it replaces the
  // 50 or 60 default: code 0x24 over 1001 becomes 24000/1001.
  if (line720 && (v.frameRateCode == 0x25 || v.frameRateCode == 0x30 || v.frameRateCode == 0x24) &&
      v.pulldownKind == 0) {
    v.rateNumerator = v.frameRate;
    v.nominalRateCode = v.frameRateCode;
  }

  if (a && audioPresent) {
    uint32_t channels = 0;
    for (int s = 0; s < audioSegments; ++s) {
      const uint64_t off = static_cast<uint64_t>(s) * segmentBytes;
      // Leaving the loop keeps the channels counted so far, so a short buffer or a segment without
      // usable audio lowers the count instead of failing the frame.
      if (off + kFrameInfoBytes > size) break;
      const uint8_t* seg = d + off;
      if (seg[5] & 0x80) break;
      // The audio source pack: at the first audio block, or where the standard layout of
      // the packs puts it in DIF sequence 0 (audio block 3), where the writers put it.
      const uint8_t* pack = nullptr;
      // Offset 483 is DIF block 6 (480) plus three ID bytes. The rate bits are in pack byte 4,
      // thus at 487, the last byte kFrameInfoBytes covers; the other position needs the extra size
      // check.
      if (seg[483] == 0x50) {
        pack = seg + 483;
      } else if (off + kAudioPackOffset + 5 <= size && seg[kAudioPackOffset] == 0x50) {
        pack = seg + kAudioPackOffset;
      }
      if (!pack) break;
      const uint32_t smp = (pack[4] >> 3) & 7;
      if (smp > 2) break;
      static const uint32_t rates[3] = {48000, 44100, 32000};
      a->sampleRate = rates[smp];
      channels += 2;
    }
    a->channels = channels;
    // The header flag alone is not enough once the caller wants audio details: with no usable
    // source pack the answer becomes 0. Without an audio record the flag's answer stands.
    audioPresent = channels > 0 ? 1 : 0;
    a->formatCode = 4;
    a->bitsPerSample = 16;
    a->blockAlign = channels * 2;
  }
  return true;
}

struct Timecode {
  uint32_t present = 0, drop = 0, h = 0, m = 0, s = 0, f = 0, frameNumber = 0;
};

// The first time-code pack among the subcode sync blocks of DIF blocks 1 and 2.
Timecode ReadTimecode(const uint8_t* d, uint32_t size, uint32_t nominalRateCode) {
  Timecode t;
  static const uint32_t blocks[2] = {80, 160};
  for (uint32_t b : blocks) {
    for (uint32_t i = 0; i < 6; ++i) {
      // Each sync block takes 8 bytes: three ID bytes, then a five-byte pack. The first candidate
      // therefore starts at 83 with its pack type at 86.
      const uint32_t off = b + 3 + 8 * i;
      if (off + 8 > size) return t;
      const uint8_t* p = d + off;
      if (p[3] != 0x13) continue;
      const uint32_t pc1 = p[4], pc2 = p[5], pc3 = p[6], pc4 = p[7];
      t.drop = (pc1 >> 6) & 1;
      t.f = ((pc1 >> 4) & 3) * 10 + (pc1 & 0xF);
      t.s = ((pc2 >> 4) & 7) * 10 + (pc2 & 0xF);
      t.m = ((pc3 >> 4) & 7) * 10 + (pc3 & 0xF);
      t.h = ((pc4 >> 4) & 3) * 10 + (pc4 & 0xF);
      if (t.drop) {
        const uint32_t mm = t.h * 60 + t.m;
        // Drop-frame counting skips two numbers each minute except every tenth. 00:01:00 frame 2
        // gives 1800 + 2 - 2 = 1800, directly after 00:00:59 frame 29, which is 1799.
        t.frameNumber = t.h * 108000 + t.m * 1800 + t.s * 30 + t.f - 2 * (mm - mm / 10);
      } else {
        const uint32_t fps = (nominalRateCode == 0x25 || nominalRateCode == 0x50) ? 25 : 30;
        t.frameNumber = (t.h * 3600 + t.m * 60 + t.s) * fps + t.f;
      }
      t.present = 1;
      return t;
    }
  }
  return t;
}

}  // namespace

uint32_t ReadFrameInfo(const uint8_t* data, uint32_t size, DVVideoInfo* video, DVAudioInfo* audio,
                       uint32_t* audioPresent) {
  if (!data || !video) return 1;
  uint32_t ap = 0;
  DVVideoInfo v;
  // 1080-line frames carry two audio segments' worth of channels here.
  bool ok = ReadInfo(data, size, v, audio, ap, 1);
  // The line count is known only after the first pass, so 1080-line frames are decoded again with
  // two segments; the second pass clears and refills the audio record.
  if (ok && audio && v.dvKind == 5) ok = ReadInfo(data, size, v, audio, ap, 2);
  *video = v;
  if (audioPresent) *audioPresent = ap;
  return ok ? 0 : 1;
}

bool DVInfo::ReadFrameInfo(const uint8_t* data) {
  if (!data) return false;
  // The size passed is a constant, not the caller's real length, which is why Parse turns away
  // shorter buffers before calling this.
  return ReadInfo(data, kParseBytes, video, &audio, audioPresent, 1);
}

bool DVInfo::Parse(const uint8_t* data, uint32_t size) {
  Reset();
  if (!data || size < 3 || !DVParser::IsSync(data)) return false;
  if (size < kParseBytes) {
    needMoreData = 1;
    return false;
  }
  if (!ReadFrameInfo(data)) return false;
  // Needs the nominal rate code that ReadFrameInfo has just stored, as it sets the frames per
  // second for non-drop time codes.
  Timecode t = ReadTimecode(data, size, video.nominalRateCode);
  dropFrame = frameNumberDropFrame = t.drop;
  timecodeHours = t.h;
  timecodeMinutes = t.m;
  timecodeSeconds = t.s;
  timecodeFrames = t.f;
  timecodePresent = t.present;
  if (t.present) frameNumber = t.frameNumber;
  valid = 1;
  return true;
}

SPL::BaseEvent* DVParserConsumer::OnSync(uint64_t position, const uint8_t* data, uint32_t size) {
  bool ok = info.Parse(data, size);
  return Answer(ok, info, infoEvent, position, data, size);
}

bool DVStream::OnEvent(SPL::BaseEvent* event, PayloadResult* result) {
  if (!event) return false;
  if (auto* e = dynamic_cast<SPL::BaseEventParser<DVInfo>*>(event)) return OnDVInfo(e, result);
  return false;
}

bool DVStream::OnDVInfo(SPL::BaseEventParser<DVInfo>* e, PayloadResult* result) {
  Publish(e, DVStreamState_Info);
  if (result) {
    result->consumed = 1;
    result->remaining = 0;
  }
  return true;
}

bool DVStreamDescriptor::Detect(const uint8_t* data, uint32_t size) {
  video = DVVideoInfo();
  audio = DVAudioInfo();
  audioPresent = timecodePresent = dropFrame = frameNumber = 0;
  try {
    if (SPL_DV::ReadFrameInfo(data, size, &video, &audio, &audioPresent) != 0) return false;
  } catch (const std::exception&) {
    return false;
  }
  // A missing time code does not fail the detection; the three time-code fields just keep the
  // zeros set above.
  Timecode t = ReadTimecode(data, size, video.nominalRateCode);
  if (t.present) {
    dropFrame = t.drop;
    frameNumber = t.frameNumber;
    timecodePresent = 1;
  }
  return true;
}

}  // namespace SPL_DV
