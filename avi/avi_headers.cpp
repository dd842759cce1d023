// Stream header converters: format records to strh and strf, and back.
#include <cstring>

#include "avi/avi_writer.h"
#include "framework/format_helpers.h"

namespace {

// The library's own tag for MPEG-4 part 2 video is unknown to AVI readers; in an AVI file
// the stream carries a tag that they all take for MPEG-4 part 2 and that asks no decoder for
// the workarounds of one encoder's bugs.
constexpr uint32_t kAviMpeg4Tag = VekFourCC('F', 'M', 'P', '4');

// Only the bitmap header's compression code goes through this; the strh handler is copied as it
// is. The way back does not undo it, so a file written with this tag reads back with the tag and
// not with FOURCC_KW50.
uint32_t AviVideoTag(uint32_t fourcc) {
  return fourcc == FOURCC_KW50 ? kAviMpeg4Tag : fourcc;
}

// The 'vids' strh of a video or subtitle stream.
void PictureStrh(uint32_t handler, uint32_t rate, uint32_t scale, uint32_t width, uint32_t height,
                 AVISTREAMHEADER* out) {
  // The length and buffer size start at 0 and are counted up by the writer as chunks arrive. The
  // 56 in cb is the size of strh without its 8-byte chunk header.
  std::memset(out, 0, sizeof *out);
  out->fcc = AviFcc(AVI_FCC_STRH);
  out->cb = 56;
  out->fccType = AviFcc(AVI_FCC_VIDS);
  out->fccHandler = handler;
  out->rate = rate;
  out->scale = scale;
  out->frameRight = static_cast<uint16_t>(width);
  out->frameBottom = static_cast<uint16_t>(height);
}

// A result of 0 means that the stream is counted in bytes. Both audio converters ask this one
// function, so wave format and strh agree on the mode.
uint32_t FrameSamples(const L1AudioFormat* f) {
  return AviAudioFrameSamples(f->formatTag, f->blockAlign, f->sampleRate, f->extra, f->extraSize);
}

}  // namespace

void AviHeaderVideoFormatToBih(const L1VideoFormat* f, BITMAPINFOHEADER* out) {
  L1BitmapInfoFromVideoFormat(f, AviVideoTag(f->compressionFourCC), out);
}

void AviHeaderVideoStrh(const L1VideoFormat* f, AVISTREAMHEADER* out) {
  PictureStrh(f->handlerFourCC, f->rate, f->scale, f->width, f->height, out);
}

void AviHeaderAudioFormatToWfx(const L1AudioFormat* f, AviWaveFormat* out) {
  std::memset(out, 0, sizeof *out);
  out->formatTag = f->formatTag;
  out->channels = f->channels;
  out->samplesPerSec = f->sampleRate;
  out->avgBytesPerSec = f->avgBytesPerSec;
  out->bitsPerSample = f->bitsPerSample;
  // A stream counted in frames gives the frame's length in samples here, as readers expect.
  const uint32_t samples = FrameSamples(f);
  out->blockAlign = samples ? static_cast<uint16_t>(samples) : 1;
  // Extra data that is too long is dropped whole: extraSize stays 0 from the memset and the strf
  // is then a plain 18 bytes. This also keeps the copy within out->extra.
  if (f->extraSize <= AVI_WAVE_EXTRA_MAX) {
    out->extraSize = f->extraSize;
    std::memcpy(out->extra, f->extra, f->extraSize);
  }
}

void AviHeaderAudioStrh(const L1AudioFormat* f, AVISTREAMHEADER* out) {
  std::memset(out, 0, sizeof *out);
  out->fcc = AviFcc(AVI_FCC_STRH);
  out->cb = 56;
  out->fccType = AviFcc(AVI_FCC_AUDS);
  out->initialFrames = 1;
  // Rate over scale is the number of length units per second. Counted in frames, 1152 samples at
  // 48000 Hz make a unit of 24 ms and each chunk is one unit. Counted in bytes, the unit is a
  // byte, so at 16000 bytes per second a length of 32000 is 2 seconds.
  if (const uint32_t samples = FrameSamples(f)) {
    out->scale = samples;
    out->rate = f->sampleRate;
    out->sampleSize = 0;
  } else {
    out->scale = 1;
    out->rate = f->avgBytesPerSec;
    out->sampleSize = 1;
  }
}

// The two pels-per-meter fields stay 0, as a subtitle format gives no display size here.
void AviHeaderSubtitleFormatToBih(const L1SubtitleFormat* f, BITMAPINFOHEADER* out) {
  std::memset(out, 0, sizeof *out);
  out->biSize = 40;
  out->biWidth = static_cast<int32_t>(f->width);
  out->biHeight = static_cast<int32_t>(f->height);
  out->biPlanes = 1;
  out->biBitCount = f->bitsPerPixel;
  out->biCompression = f->compressionFourCC;
  out->biSizeImage = f->imageSize;
}

void AviHeaderSubtitleStrh(const L1SubtitleFormat* f, AVISTREAMHEADER* out) {
  PictureStrh(f->handlerFourCC, f->rate, f->scale, f->width, f->height, out);
}

void AviHeaderBihToVideoFormat(const AVISTREAMHEADER* strh, const BITMAPINFOHEADER* bih,
                               L1VideoFormat* out) {
  std::memset(out, 0, sizeof *out);
  out->recordType = L1_VIDEO_FORMAT_TYPE;
  out->width = static_cast<uint32_t>(bih->biWidth);
  out->height = static_cast<uint32_t>(bih->biHeight);
  // The display size is taken from the two pels-per-meter fields, which carry it in this format in
  // place of a resolution.
  out->displayWidth = static_cast<uint32_t>(bih->biXPelsPerMeter);
  out->displayHeight = static_cast<uint32_t>(bih->biYPelsPerMeter);
  out->imageSize = bih->biSizeImage;
  out->bitsPerPixel = bih->biBitCount;
  out->rate = strh->rate;
  out->scale = strh->scale;
  out->compressionFourCC = bih->biCompression;
  out->handlerFourCC = strh->fccHandler;
}

// The strh is not used. blockAlign is copied as stored, so for a frame-counted stream it holds the
// samples per frame, or the larger value set at the finish, and not the block size of the source
// format.
void AviHeaderWfxToAudioFormat(const AVISTREAMHEADER*, AviWaveFormat* wfx, L1AudioFormat* out) {
  std::memset(out, 0, sizeof *out);
  out->recordType = L1_AUDIO_FORMAT_TYPE;
  out->formatTag = wfx->formatTag;
  out->channels = wfx->channels;
  out->sampleRate = wfx->samplesPerSec;
  out->avgBytesPerSec = wfx->avgBytesPerSec;
  out->blockAlign = wfx->blockAlign;
  out->bitsPerSample = wfx->bitsPerSample;
  // The in-memory wave format holds at most 22 extra bytes.
  if (wfx->extraSize >= 1 && wfx->extraSize <= AVI_WAVE_EXTRA_MAX) {
    out->extraSize = wfx->extraSize;
    std::memcpy(out->extra, wfx->extra, wfx->extraSize);
  } else {
    // This changes the caller's header: an extraSize out of range is reset to 0 there too, so both
    // records agree that there is no extra data.
    wfx->extraSize = 0;
  }
}

// Mirrors the video conversion but has no display size to recover. Rate, scale and handler come
// from strh, the rest from the bitmap header.
void AviHeaderBihToSubtitleFormat(const AVISTREAMHEADER* strh, const BITMAPINFOHEADER* bih,
                                  L1SubtitleFormat* out) {
  std::memset(out, 0, sizeof *out);
  out->recordType = L1_SUBTITLE_FORMAT_TYPE;
  out->width = static_cast<uint32_t>(bih->biWidth);
  out->height = static_cast<uint32_t>(bih->biHeight);
  out->imageSize = bih->biSizeImage;
  out->bitsPerPixel = bih->biBitCount;
  out->rate = strh->rate;
  out->scale = strh->scale;
  out->compressionFourCC = bih->biCompression;
  out->handlerFourCC = strh->fccHandler;
}
