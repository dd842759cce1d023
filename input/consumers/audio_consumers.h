// Event consumers of the audio codecs: one access unit per coded audio frame. Each keeps a
// copy of the latest frame header, ends the pending access unit where the next frame header
// begins and keeps the duration of one frame, from which the base fills the presentation
// time of units that the input gave no time.
#pragma once

#include <cstdint>

#include "input/event_consumer.h"
#include "spl/aac/aac_headers.h"
#include "spl/ac3/ac3_header.h"
#include "spl/base/spl_event.h"
#include "spl/base/spl_notify.h"
#include "spl/dts/dts_header.h"
#include "spl/dts/dtshd_header.h"
#include "spl/mpa/aes_header.h"

// The frame handling common to the six audio consumers, over the codec's header type.
template <class Hdr>
class CEventConsumerAudioFrames : public CEventConsumerAudio {
 public:
  explicit CEventConsumerAudioFrames(TimestampQueue* queue) : CEventConsumerAudio(queue) {}

  using HeaderEvent = SPL::BaseEventParser<Hdr>;

  // Each class runs its frame handler on its header events and ignores every other event.
  void OnNotify(SPL::StreamStateHelper* source) override = 0;

  // Audio units are not pictures; nothing is emitted before a valid header was seen. A frame
  // whose format differs from the first frame's, and every frame after it, is marked.
  uint8_t FillAUInfo(au_struct* au) override {
    if (!header.IsValid()) return 1;
    au->picture_type = 4;
    const uint64_t format = FrameFormat();
    if (firstFormat == 0) firstFormat = format;
    if (format != firstFormat) formatChanged = true;
    if (formatChanged) au->flags |= AU_FLAG_FORMAT_CHANGED;
    return 0;
  }

  // The latest frame header.
  const Hdr& GetHeader() const { return header; }

  // At the end of the input: a last frame that ends before the length its header states is
  // cut; its unit is marked so that it is read out of the ring but not written (a decoder
  // cannot decode it).
  uint8_t FlushTo(uint64_t position) override {
    cutAtEnd = header.IsValid() && frameEnd > frameStart && frameStart < position &&
               frameEnd > position;
    const uint8_t r = CEventConsumerAudio::FlushTo(position);
    cutAtEnd = false;
    return r;
  }
  void SetPayload(au_struct* au) override {
    CEventConsumerAudio::SetPayload(au);
    if (!cutAtEnd || frameStart < au->position || frameStart >= au->position + au->size) return;
    au->flags |= AU_FLAG_PLACEHOLDER | AU_FLAG_CUT_FRAME;
    au->stated_size = static_cast<uint32_t>(frameEnd - frameStart);
  }

 protected:
  // The header event of the notification, or null for any other event.
  static HeaderEvent* HeaderEventOf(SPL::StreamStateHelper* source) {
    if (!source) return nullptr;
    auto* e = SPL::EventAs<HeaderEvent>(source->GetEvent());
    return e && e->header ? e : nullptr;
  }
  // The frame handlers: the frame whose header the event carries begins.
  void OnHeaderEvent(HeaderEvent* e) { OnFrame(e->GetPosition(), *e->header); }
  // The frame that starts at pos ends the previous frame's access unit.
  void OnFrame(uint64_t pos, const Hdr& next) {
    if (header.IsValid()) pending = 1;
    EmitAU(pos);
    header = next;
    frameStart = pos;
    frameEnd = 0;
    SetFrameTiming(pos);
  }
  // Sets frameDuration (27 MHz ticks) and frameEnd from `header`.
  virtual void SetFrameTiming(uint64_t pos) = 0;
  // The codec variant, sample rate and channels that `header` states, as one value; 0 for a
  // codec whose frames are not compared.
  virtual uint64_t FrameFormat() const { return 0; }
  static uint64_t Format(uint32_t variant, uint32_t rate, uint32_t channels) {
    return uint64_t{variant} << 48 | uint64_t{channels & 0xFFFF} << 32 | rate;
  }
  // 27,000,000 / rate x samples; 0 for a rate of 0.
  static double Ticks(double samples, uint32_t rate) {
    return rate ? 27000000.0 / rate * samples : 0.0;
  }

  Hdr header;
  bool cutAtEnd = false;  // FlushTo is closing a unit whose frame the input cut short
  uint64_t firstFormat = 0;
  bool formatChanged = false;
};

class CEventConsumerAES : public CEventConsumerAudioFrames<SPL_AES::AESHdr> {
 public:
  explicit CEventConsumerAES(TimestampQueue* queue) : CEventConsumerAudioFrames(queue) {}

  void OnNotify(SPL::StreamStateHelper* source) override {
    if (HeaderEvent* e = HeaderEventOf(source)) OnAESHdr(e);
  }
  void OnAESHdr(HeaderEvent* e) { OnHeaderEvent(e); }

 protected:
  void SetFrameTiming(uint64_t pos) override;
  uint64_t FrameFormat() const override {
    return Format(1 + header.version * 4 + header.layer, header.sampleRate, header.mode == 3 ? 1 : 2);
  }
};

class CEventConsumerAAC final : public CEventConsumerAudioFrames<SPL_AAC::AACHdr> {
 public:
  explicit CEventConsumerAAC(TimestampQueue* queue) : CEventConsumerAudioFrames(queue) {}

  void OnNotify(SPL::StreamStateHelper* source) override {
    if (HeaderEvent* e = HeaderEventOf(source)) OnAACHdr(e);
  }
  void OnAACHdr(HeaderEvent* e) { OnHeaderEvent(e); }

  // The frame's ADTS header (with its CRC when it has one) is marked for the containers to
  // leave out, once the frame is found in the unit.
  void SetPayload(au_struct* au) override {
    CEventConsumerAudioFrames::SetPayload(au);  // a frame cut by the end is marked there
    if (frameStart < au->position || frameStart - au->position >= au->size) return;
    au->frame_header_length = header.protection_absent ? 7 : 9;
  }

 protected:
  void SetFrameTiming(uint64_t pos) override;
};

class CEventConsumerLATM : public CEventConsumerAudioFrames<SPL_AAC::LOASAudioSyncStreamHdr> {
 public:
  explicit CEventConsumerLATM(TimestampQueue* queue) : CEventConsumerAudioFrames(queue) {}

  void OnNotify(SPL::StreamStateHelper* source) override {
    if (HeaderEvent* e = HeaderEventOf(source)) OnLOASHdr(e);
  }
  void OnLOASHdr(HeaderEvent* e) { OnHeaderEvent(e); }

 protected:
  void SetFrameTiming(uint64_t pos) override;
};

class CEventConsumerAC3 : public CEventConsumerAudioFrames<SPL_AC3::AC3Hdr> {
 public:
  explicit CEventConsumerAC3(TimestampQueue* queue) : CEventConsumerAudioFrames(queue) {}

  void OnNotify(SPL::StreamStateHelper* source) override {
    if (HeaderEvent* e = HeaderEventOf(source)) OnAC3Hdr(e);
  }
  void OnAC3Hdr(HeaderEvent* e) { OnHeaderEvent(e); }

 protected:
  void SetFrameTiming(uint64_t pos) override;
  uint64_t FrameFormat() const override { return Format(1, header.sampleRate, header.channels); }
};

class CEventConsumerDTS : public CEventConsumerAudioFrames<SPL_DTS::DTSHdr> {
 public:
  explicit CEventConsumerDTS(TimestampQueue* queue) : CEventConsumerAudioFrames(queue) {}

  void OnNotify(SPL::StreamStateHelper* source) override {
    if (HeaderEvent* e = HeaderEventOf(source)) OnDTSHdr(e);
  }
  void OnDTSHdr(HeaderEvent* e) { OnHeaderEvent(e); }

 protected:
  void SetFrameTiming(uint64_t pos) override;
  uint64_t FrameFormat() const override {
    return Format(1, header.sampleRate, static_cast<uint32_t>(header.AMODE) << 1 | header.LFF);
  }
};

class CEventConsumerDTSHD : public CEventConsumerAudioFrames<SPL_DTS::DTSHDFrame> {
 public:
  explicit CEventConsumerDTSHD(TimestampQueue* queue) : CEventConsumerAudioFrames(queue) {}

  void OnNotify(SPL::StreamStateHelper* source) override {
    if (HeaderEvent* e = HeaderEventOf(source)) OnDTSHDFrame(e);
  }
  void OnDTSHDFrame(HeaderEvent* e) { OnHeaderEvent(e); }

 protected:
  void SetFrameTiming(uint64_t pos) override;
};
