// The demultiplexer of a program stream: the program stream's parser manager cuts its bytes
// into PES packets; the demultiplexer, which that manager owns, hands each packet's payload
// (private stream 1's sub-stream header removed) straight from the program stream's ring into
// the ring of a parser manager of its own per elementary stream (a child), with the packet's
// time on the program stream's continuous time: the 33-bit wrap undone, and, where the times
// jump (joined files, a new cell), the new part placed right after the end of what came before
// on every child, the children keeping their offsets. 20- and 24-bit DVD LPCM is unpacked into
// plain 24-bit big-endian samples on the way.
//
// The children are parser managers like any other: their owner (the muxer) detects and parses
// them and reads their access units. What the demultiplexer needs of it (a subscriber and
// settings for a new child, reports) it asks through a listener; the room in a child's ring
// that a packet waits for (Blocked) is the owner's to make.
#pragma once

#include <cstdint>

#include "input/manager/parser_front.h"
#include "vekmux/vekmux.h"

namespace SPL {
class BaseNotify;
}

// A new elementary stream of the program stream.
struct PesChildInfo {
  uint8_t stream_id = 0;
  uint8_t substream_id = 0;  // private stream 1 only
  // VEK_STREAM_FLAG_VIDEO or VEK_STREAM_FLAG_AUDIO.
  uint32_t flags = 0;
  // DVD LPCM: the PCM format the child's samples come in (big-endian, 16 or 24 bits); null
  // for every other stream.
  const vek_audio_format* lpcm = nullptr;
};

// What the owner gives a new child's manager.
struct PesChildSetup {
  SPL::BaseNotify* subscriber = nullptr;
  vek_stream_settings_head settings{};
  uint32_t ring_size = 0;
};

class PesDemuxListener {
 public:
  // A new elementary stream: 1 with *setup filled and *owner the owner's handle of the child,
  // 0 when the stream is left out (the listener has reported why), -1 on a failure (reported).
  // Called once per elementary stream.
  virtual int OpenChild(const PesChildInfo& info, PesChildSetup* setup, void** owner) = 0;
  // The manager of the child `owner`, created right after OpenChild (null when it could not
  // be made; the run then fails).
  virtual void ChildManager(void* owner, CParserFront* manager) = 0;
  // An elementary stream that no child carries; `why` ends the report. Called once per stream.
  virtual void LeftOut(uint8_t stream_id, uint8_t substream_id, const char* why) = 0;
  // The first time jump: at byte `position`, from the latest time of its stream to `to`.
  virtual void TimeJump(uint64_t position, bool back, int64_t from, int64_t to) = 0;
  // A DVD LPCM stream whose header states another depth, rate or channel count than its first
  // did, at time `time` (continuous, 27 MHz): its packets from there on are not handed on.
  virtual void FormatChanged(void* owner, int64_t time) = 0;
  // A failure of the demultiplexer itself (a read of the program stream's ring).
  virtual void Failed(const char* what) = 0;

 protected:
  ~PesDemuxListener() = default;
};

class PesDemux {
 public:
  virtual ~PesDemux() = default;
  virtual void SetListener(PesDemuxListener* listener) = 0;
  // Hands on the packets cut so far, in order, as far as their children's rings take them;
  // a packet whose child has no room waits (with those after it) in the program stream's ring.
  // 0, or 1 after a failure told to the listener.
  virtual uint32_t Route() = 0;
  // Packets cut and not handed on yet.
  virtual uint32_t WaitingPackets() const = 0;
  // After Route: true when the front packet waits for room in a child's ring, with the
  // owner's handle of that child and the bytes of room it waits for (0 when it waits for the
  // child to parse what it holds).
  virtual bool Blocked(void** owner, uint32_t* size) const = 0;
  // The earliest continuous time handed to any child (INT64_MAX before any).
  virtual int64_t Earliest() const = 0;
  // The latest continuous time handed to the child of these ids; false when it had none.
  virtual bool LatestTime(uint8_t stream_id, uint8_t substream_id, int64_t* time) const = 0;
  // The payload bytes handed to the child of these ids so far (after LPCM unpacking).
  virtual uint64_t BytesHanded(uint8_t stream_id, uint8_t substream_id) const = 0;
};

class CParserManager;

// For the program stream's manager, which owns the demultiplexer: `source` is that manager
// (the ring the packets lie in), `subscriber` its own listener, to which everything the PES
// consumer publishes (the description, and each packet as an access unit until a listener is
// first set) is passed on. The PES consumer publishes to PesDemuxNotify(demux).
PesDemux* PesDemuxCreate(CParserManager* source, SPL::BaseNotify* subscriber);
SPL::BaseNotify* PesDemuxNotify(PesDemux* demux);
