// Recognises the files that hold streams in a container this library does not read as an
// input (AVI, WAVE, Matroska/WebM, MP4/QuickTime, MPEG transport streams, Ogg, FLAC), from
// their first bytes, so that such a file is refused with a message saying what it is instead
// of being muxed as an elementary stream.
#pragma once

#include <cstddef>
#include <cstdint>

enum class ContainerKind {
  kNone = 0,
  kAvi,
  kWave,
  kRiff,  // another RIFF form
  kMatroska,
  kWebM,
  kMp4,
  kTransportStream,
  kOgg,
  kFlac,
};

// The bytes a caller should offer (fewer work: a kind that needs more is not recognised).
constexpr size_t kContainerSniffBytes = 4096;

// The container that the first `size` bytes of a file belong to; kNone for anything else
// (elementary streams, program streams, text). An ID3v2 tag before a FLAC stream is stepped
// over.
ContainerKind SniffContainer(const uint8_t* data, size_t size);

// "an AVI file", "a WAV file", ...; empty for kNone.
const char* ContainerKindName(ContainerKind kind);
