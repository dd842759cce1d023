// Small value types shared by every codec of the parser library.
#pragma once

#include <cstdint>

namespace SPL {

// Times and durations of the parser library are counted in 100-ns units.
using Time100ns = int64_t;

// Identity of an elementary stream inside a multiplex, with the stream-id classification of
// ISO/IEC 13818-1 (and of the DVD private_stream_1 sub-streams).
struct StreamKey {
  uint32_t program = 0;
  uint8_t streamId = 0;
  uint8_t subStreamId = 0;
  uint32_t pid = 0;
  uint8_t isTS = 0;

  StreamKey() = default;
  StreamKey(uint32_t program, uint8_t streamId, uint8_t subStreamId, uint32_t pid, uint8_t isTS)
      : program(program), streamId(streamId), subStreamId(subStreamId), pid(pid), isTS(isTS) {}

  void Init() { Set(0, 0, 0, 0, 0); }
  void Set(uint32_t programNumber, uint8_t id, uint8_t subId, uint32_t packetId, uint8_t ts) {
    program = programNumber;
    streamId = id;
    subStreamId = subId;
    pid = packetId;
    isTS = ts;
  }

  // Transport-stream keys (isTS of the left key) compare PID and program; program-stream keys
  // program, stream id and sub-stream id.
  bool operator==(const StreamKey& other) const;
  bool operator!=(const StreamKey& other) const { return !(*this == other); }
  // Transport-stream keys by PID, then program; program-stream keys by program, stream id,
  // sub-stream id.
  bool operator<(const StreamKey& other) const;

  bool IsVideo() const { return streamId >= 0xE0 && streamId <= 0xEF; }
  bool IsMPEGAudio() const { return streamId >= 0xC0 && streamId <= 0xDF; }
  bool IsPrivateStream1() const { return streamId == 0xBD; }
  bool IsPrivateStream2() const { return IsPrivateStream2Id(streamId); }
  bool IsPadding() const { return IsPaddingId(streamId); }
  bool IsAC3() const { return IsPrivateStream1() && IsAC3SubStreamId(subStreamId); }
  bool IsDTS() const { return IsPrivateStream1() && IsDTSSubStreamId(subStreamId); }
  bool IsLPCM() const { return IsPrivateStream1() && IsLPCMSubStreamId(subStreamId); }
  bool IsSubpicture() const { return IsPrivateStream1() && IsSubpictureSubStreamId(subStreamId); }
  // MPEG audio, or an AC-3 or LPCM sub-stream of private_stream_1.
  bool IsAudio() const { return IsMPEGAudio() || IsAC3() || IsLPCM(); }

  static bool IsPrivateStream2Id(uint8_t id) { return id == 0xBF; }
  static bool IsPaddingId(uint8_t id) { return id == 0xBE; }
  static bool IsAC3SubStreamId(uint8_t id) { return id >= 0x80 && id <= 0x87; }
  static bool IsDTSSubStreamId(uint8_t id) { return id >= 0x88 && id <= 0x8F; }
  static bool IsLPCMSubStreamId(uint8_t id) { return id >= 0xA0 && id <= 0xAF; }
  static bool IsSubpictureSubStreamId(uint8_t id) { return id >= 0x20 && id <= 0x3F; }
  static bool IsKnownSubStreamId(uint8_t id);

  // Longest text of ToString, terminator included.
  static constexpr uint32_t kTextSize = 48;
  // "Prog P, PID N" for a transport-stream key; "Prog P, SID S, SubSID U" (or without the
  // sub-stream when it is 0) for a program-stream key. out holds kTextSize bytes.
  void ToString(char* out) const;
};

}  // namespace SPL
