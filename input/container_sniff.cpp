// Container recognition from a file's first bytes.
#include "input/container_sniff.h"

#include <cstring>
#include <initializer_list>

namespace {

bool At(const uint8_t* data, size_t size, size_t offset, const char* magic) {
  const size_t n = std::strlen(magic);
  // The length test comes first, so a magic that would run past the buffer is a mismatch and
  // nothing beyond the end is read.
  return offset + n <= size && std::memcmp(data + offset, magic, n) == 0;
}

// An ID3v2 tag's whole size (header, body, footer), 0 when none starts at data.
size_t Id3v2Size(const uint8_t* data, size_t size) {
  if (size < 10 || !At(data, size, 0, "ID3") || data[3] == 0xFF || data[4] == 0xFF) return 0;
  // Size bytes carry seven bits each, so a set top bit means this is not a tag.
  for (int i = 6; i < 10; ++i) {
    if (data[i] & 0x80) return 0;
  }
  // Size bytes 0, 0, 2, 1 give a body of 2 * 128 + 1 = 257, and 267 with the header. Flag 0x10
  // adds a ten-byte footer.
  const size_t body = (static_cast<size_t>(data[6]) << 21) | (static_cast<size_t>(data[7]) << 14) |
                      (static_cast<size_t>(data[8]) << 7) | data[9];
  return 10 + body + ((data[5] & 0x10) ? 10 : 0);
}

// Matroska's EBML header: its DocType tells WebM from Matroska.
ContainerKind Ebml(const uint8_t* data, size_t size) {
  const size_t limit = size < 64 ? size : 64;
  // The scan starts after the four signature bytes, and its bound keeps the ID, the length byte
  // and the start of the value inside the limit.
  for (size_t i = 4; i + 2 + 4 <= limit; ++i) {
    if (data[i] == 0x42 && data[i + 1] == 0x82) {
      const uint8_t len = data[i + 2];
      // 0x84 is a one-byte EBML length of 4. The first DocType found settles the matter; another
      // value, or none, counts as Matroska.
      if (len == 0x84 && At(data, size, i + 3, "webm")) return ContainerKind::kWebM;
      break;
    }
  }
  return ContainerKind::kMatroska;
}

bool IsMp4Box(const uint8_t* data, size_t size) {
  static const char* const kTypes[] = {"ftyp", "moov", "mdat", "free", "wide", "skip", "pnot"};
  if (size < 8) return false;
  const uint32_t box = (static_cast<uint32_t>(data[0]) << 24) | (data[1] << 16) | (data[2] << 8) |
                       data[3];
  for (const char* t : kTypes) {
    // A size of 1 announces a 64-bit size after the type; otherwise a box must at least hold its
    // own eight-byte header. A size of 0 is refused.
    if (At(data, size, 4, t)) return box == 1 || box >= 8;
  }
  return false;
}

// Transport packets of 188 bytes (or 192 with a 4-byte time code before each): the sync byte
// at every packet start that the bytes hold, at least three of them.
bool IsTransportStream(const uint8_t* data, size_t size) {
  for (size_t packet : {size_t{188}, size_t{192}}) {
    const size_t first = packet == 192 ? 4 : 0;
    size_t seen = 0;
    bool ok = true;
    // Checks up to five packet starts. Three are needed, so 188-byte packets take at least 377
    // bytes: the sync bytes lie at 0, 188 and 376.
    for (size_t p = first; p < size && seen < 5; p += packet, ++seen) {
      if (data[p] != 0x47) {
        ok = false;
        break;
      }
    }
    if (ok && seen >= 3) return true;
  }
  return false;
}

}  // namespace

ContainerKind SniffContainer(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 4) return ContainerKind::kNone;
  if (At(data, size, 0, "RIFF") || At(data, size, 0, "RF64")) {
    if (At(data, size, 8, "AVI ")) return ContainerKind::kAvi;
    if (At(data, size, 8, "WAVE")) return ContainerKind::kWave;
    return ContainerKind::kRiff;
  }
  if (data[0] == 0x1A && data[1] == 0x45 && data[2] == 0xDF && data[3] == 0xA3) {
    return Ebml(data, size);
  }
  // Tests with longer signatures run first; the transport stream test, which rests on one repeated
  // byte value, comes last.
  if (IsMp4Box(data, size)) return ContainerKind::kMp4;
  if (At(data, size, 0, "OggS")) return ContainerKind::kOgg;
  const size_t tag = Id3v2Size(data, size);
  // Without a tag the offset is 0. A tag that reaches past the bytes given makes At fail, so the
  // FLAC stream behind it is not recognised.
  if (At(data, size, tag, "fLaC")) return ContainerKind::kFlac;
  if (IsTransportStream(data, size)) return ContainerKind::kTransportStream;
  return ContainerKind::kNone;
}

const char* ContainerKindName(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::kAvi:
      return "an AVI file";
    case ContainerKind::kWave:
      return "a WAV file";
    case ContainerKind::kRiff:
      return "a RIFF file";
    case ContainerKind::kMatroska:
      return "a Matroska file";
    case ContainerKind::kWebM:
      return "a WebM file";
    case ContainerKind::kMp4:
      return "an MP4/QuickTime file";
    case ContainerKind::kTransportStream:
      return "an MPEG transport stream";
    case ContainerKind::kOgg:
      return "an Ogg file";
    case ContainerKind::kFlac:
      return "a FLAC file";
    case ContainerKind::kNone:
      break;
  }
  return "";
}

