// Stream formats and title queries.
#include "matroska/reader/mkv_formats.h"

#include <cmath>
#include <cstring>

#include "framework/quor_string.h"
#include "matroska/reader/mkv_chapters.h"
#include "matroska/writer/mkv_codec.h"

namespace {

// Turns the tracks, titles and attachments of a parsed Matroska document into fixed-layout records
// and byte copies for a caller. The format builders find a track by block type and index, then
// fill a zeroed record from its codec kind, track elements and codec private data. Variable-length
// data goes out in two ways: a size query followed by a copy, or one call whose size argument is
// capacity on entry and length on return. The compression queries use the current track and the
// DRM copies the current title, so that selection has to be made first. Nothing here changes the
// document's own fields.
const MkvCodecInfo* RowOf(uint32_t kind) {
  for (const MkvCodecInfo& row : MkvCodecTable)
    if (row.kind == kind) return &row;
  return nullptr;
}

// Reads little-endian whatever the host order and alignment. The top byte is widened before its
// shift because an int shift by 24 could reach the sign bit; bytes 01 02 00 00 give 513.
uint32_t Le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Kinds without a case give 0, which MkvTrackToSubtitleFormat passes on in a successful result
// rather than as an error.
uint32_t SubtitleFourCC(uint32_t kind) {
  switch (kind) {
    case MKV_CODEC_S_TEXT_UTF8:
      return VekFourCC('U', 'T', 'F', '8');
    case MKV_CODEC_S_TEXT_SSA:
      return VekFourCC('S', 'S', 'A', 0);
    case MKV_CODEC_S_TEXT_ASS:
      return VekFourCC('A', 'S', 'S', 0);
    case 57:
      return VekFourCC('U', 'S', 'F', 0);
    case MKV_CODEC_S_IMAGE_BMP:
      return VekFourCC('B', 'M', 'P', 0);
    case MKV_CODEC_S_VOBSUB:
      return VekFourCC('V', 'S', 'U', 'B');
    default:
      return 0;
  }
}

// *size is the buffer's capacity on entry and the copied length on success; on failure it stays
// unchanged, so it does not tell the length needed. `seen` is separate from the data being empty:
// a block that was seen but holds no bytes succeeds with length 0.
QuorError CopyBlock(const std::vector<uint8_t>& data, uint32_t seen, void* buffer, uint32_t* size) {
  if (!seen || !size || !buffer) return QUOR_ERR_NO_DATA;
  if (*size < data.size()) return QUOR_ERR_BUFFER_SIZE;
  if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
  *size = static_cast<uint32_t>(data.size());
  return QUOR_OK;
}

}  // namespace

// The record stays untouched until the track is found and its codec is known to be writable. Later
// failures, such as a missing pixel width, leave it zeroed and partly filled.
QuorError MkvTrackToVideoFormat(MkvDocument* d, uint32_t index, L1VideoFormat* out) {
  if (!d || !out) return QUOR_ERR_INVALID_ARG;
  MkvTrack* t = MkvTitleTrackOfType(d, L1_BLOCK_VIDEO, index);
  if (!t) return QUOR_ERR_GENERAL;
  const MkvCodecInfo* row = RowOf(t->codecKind);
  if (!row || !row->writable) return QUOR_ERR_MKV_CODEC_NOT_SUPPORTED;
  std::memset(out, 0, sizeof(*out));
  out->recordType = L1_VIDEO_FORMAT_TYPE;
  uint32_t depth = 0;
  bool common = true;
  const std::vector<uint8_t>& cp = t->codecPrivate;
  switch (t->codecKind) {
    case MKV_CODEC_V_MS_VFW_FOURCC:
      // The private data of a VfW track is a BITMAPINFOHEADER, with the bit count at offset 14 and
      // the compression code at 16. Shorter data leaves depth at 0, so bitsPerPixel and imageSize
      // come out as 0 too.
      if (cp.size() >= sizeof(BITMAPINFOHEADER)) {
        out->handlerFourCC = out->compressionFourCC = Le32(cp.data() + 16);
        depth = Le16(cp.data() + 14);
      } else {
        out->compressionFourCC = FOURCC_KW50;
      }
      break;
    case 4:  // V_MPEG4/ISO/ASP
    case 9:  // V_MPEG2
      out->handlerFourCC =
          t->codecKind == 4 ? VekFourCC('Q', 'U', 'O', 'R') : VekFourCC('M', 'P', 'G', '2');
      out->compressionFourCC = t->codecKind == 4 ? FOURCC_KW50 : VekFourCC('M', 'P', 'G', '2');
      if (!t->pixelWidth.present || !t->pixelHeight.present) return QUOR_ERR_GENERAL;
      out->bitsPerPixel = 24;
      out->width = t->pixelWidth.value;
      out->height = t->pixelHeight.value;
      out->interlaced = t->interlaced.present && t->interlaced.value == 1;
      if (t->displayWidth.present) out->displayWidth = t->displayWidth.value;
      if (t->displayHeight.present) out->displayHeight = t->displayHeight.value;
      out->imageSize = 24 * out->width * out->height;
      // This case has filled the picture fields itself; the shared block below would overwrite
      // bitsPerPixel with a depth still at 0.
      common = false;
      break;
    case MKV_CODEC_V_MPEG4_ISO_AVC:
      out->handlerFourCC = out->compressionFourCC = FOURCC_H264;
      if (!cp.empty()) {
        if (cp.size() < 2) return QUOR_ERR_GENERAL;
        // The second byte of the AVC decoder configuration is the profile. A profile outside this
        // list fails the whole query, while a track with no private data passes with a depth of 0.
        switch (cp[1]) {
          case 66:
          case 77:
          case 88:
          case 100:
          case 110:
          case 122:
          case 144:
            break;
          default:
            return QUOR_ERR_GENERAL;
        }
        depth = 24;
      }
      break;
    case MKV_CODEC_V_MPEGH_ISO_HEVC:
      out->handlerFourCC = out->compressionFourCC = FOURCC_HEVC;
      depth = 24;
      break;
    // Other writable codecs succeed with only the record type and the frame rate set; their
    // dimensions stay 0.
    default:
      common = false;
      break;
  }
  if (common) {
    if (!t->pixelWidth.present || !t->pixelHeight.present) return QUOR_ERR_GENERAL;
    out->bitsPerPixel = static_cast<uint16_t>(depth);
    out->width = t->pixelWidth.value;
    out->height = t->pixelHeight.value;
    out->interlaced = t->interlaced.present && t->interlaced.value == 1;
    if (t->displayWidth.present) out->displayWidth = t->displayWidth.value;
    if (t->displayHeight.present) out->displayHeight = t->displayHeight.value;
    // Starting from a 64-bit depth keeps the bit count from overflowing before the division: 24 x
    // 16384 x 16384 is 6442450944 bits, which needs more than 32 bits, yet the result of 805306368
    // bytes fits.
    out->imageSize = static_cast<uint32_t>(uint64_t{depth} * out->width * out->height / 8);
  }
  // The frame rate is rate / scale with the duration in nanoseconds: 40000000 gives 1000000000 /
  // 40000000 = 25 frames per second. An unknown duration becomes 0 / 1, so the scale is not zero.
  if (t->defaultDuration == 0) {
    out->rate = 0;
    out->scale = 1;
  } else {
    out->rate = 1000000000u;
    out->scale = static_cast<uint32_t>(t->defaultDuration);
    // Here the duration counts one field, and a frame takes two: 20000000 becomes 40000000, again
    // 25 frames per second.
    if (t->fieldCoded && t->fieldHandling) out->scale *= 2;
  }
  return QUOR_OK;
}

// An ACM track takes its whole description from the stored WAVEFORMATEX and returns early; other
// codecs are described from the track elements, with the private data attached as extra bytes.
QuorError MkvTrackToAudioFormat(MkvDocument* d, uint32_t index, L1AudioFormat* out) {
  if (!d || !out) return QUOR_ERR_INVALID_ARG;
  MkvTrack* t = MkvTitleTrackOfType(d, L1_BLOCK_AUDIO, index);
  if (!t) return QUOR_ERR_GENERAL;
  std::memset(out, 0, sizeof(*out));
  out->recordType = L1_AUDIO_FORMAT_TYPE;
  const std::vector<uint8_t>& cp = t->codecPrivate;
  if (t->codecKind == 38) {  // A_MS/ACM: the WAVEFORMATEX
    // The first 16 bytes reach through bitsPerSample, and the extra-size word follows at offset
    // 16. Shorter data leaves the fields 0 and still returns QUOR_OK.
    if (cp.size() >= 16) {
      out->formatTag = Le16(cp.data());
      out->channels = Le16(cp.data() + 2);
      out->sampleRate = Le32(cp.data() + 4);
      out->avgBytesPerSec = Le32(cp.data() + 8);
      out->blockAlign = Le16(cp.data() + 12);
      out->bitsPerSample = Le16(cp.data() + 14);
    }
    if (cp.size() >= 18) {
      const uint32_t extra = Le16(cp.data() + 16);
      // The extra bytes are taken only if the private data holds them and the record has room.
      // With 20 bytes stored and an extra size of 2, 20 >= 2 + 18 holds; otherwise extraSize stays
      // 0 and the rest of the format stands.
      if (cp.size() >= extra + 18u && extra <= L1_AUDIO_FORMAT_EXTRA_MAX) {
        out->extraSize = static_cast<uint16_t>(extra);
        std::memcpy(out->extra, cp.data() + 18, extra);
      }
    }
    return QUOR_OK;
  }
  const MkvCodecInfo* row = RowOf(t->codecKind);
  out->formatTag = static_cast<uint16_t>(row ? row->formatTag : t->audio.formatTag);
  out->channels = static_cast<uint16_t>(t->channels.present ? t->channels.value : 1);
  // The fallbacks of 8000 Hz, and of one channel above, apply only to absent elements. A rate
  // stored as 0 stays 0 and skips the frame-length step below.
  const uint32_t rate = t->samplingFrequency.present ? t->samplingFrequency.value : 8000;
  out->sampleRate = rate;
  const uint32_t bits = t->bitDepthPresent ? t->audio.bitsPerSample : 0;
  out->bitsPerSample = static_cast<uint16_t>(bits);
  // For example, 32000000 ns at 48000 Hz gives 1536 samples, stored in blockAlign.
  if (t->defaultDuration && rate) {
    // Samples per frame, kept in 16 bits (a hostile DefaultDuration wraps, it does not
    // overflow the conversion).
    const double samples = std::floor(static_cast<double>(t->defaultDuration) / 1e9 * rate + 0.5);
    const uint64_t whole = samples >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(samples);
    out->blockAlign = static_cast<uint16_t>(whole & 0xFFFF);
  }
  // For these kinds blockAlign is bytes per sample group, so this step has to come after the one
  // above and replace its value. 48000 Hz with 16 bits and 2 channels gives 192000 bytes per
  // second and a blockAlign of 4. The byte rate is clamped because converting a double beyond the
  // 32-bit range is undefined.
  if (t->codecKind >= 20 && t->codecKind <= 22) {
    double bps = std::round(static_cast<double>(rate) * bits / 8.0) * out->channels;
    if (bps < 0) bps = 0;
    if (bps > 4294967295.0) bps = 4294967295.0;
    out->avgBytesPerSec = static_cast<uint32_t>(bps);
    out->blockAlign = static_cast<uint16_t>(bits / 8 * out->channels);
  }
  // Private data longer than 255 bytes is left out with extraSize at 0, and the call still
  // succeeds.
  if (!cp.empty() && cp.size() <= 255 && t->codecKind != MKV_CODEC_V_MS_VFW_FOURCC) {
    out->extraSize = static_cast<uint16_t>(cp.size());
    std::memcpy(out->extra, cp.data(), cp.size());
  }
  return QUOR_OK;
}

QuorError MkvTrackToSubtitleFormat(MkvDocument* d, uint32_t index, L1SubtitleFormat* out) {
  if (!d || !out) return QUOR_ERR_INVALID_ARG;
  MkvTrack* t = MkvTitleTrackOfType(d, L1_BLOCK_SUBTITLE, index);
  if (!t) return QUOR_ERR_GENERAL;
  std::memset(out, 0, sizeof(*out));
  out->recordType = L1_SUBTITLE_FORMAT_TYPE;
  out->compressionFourCC = SubtitleFourCC(t->codecKind);
  return QUOR_OK;
}

// A VfW track reports 0 although its header is stored; MkvTrackToVideoFormat reads that header
// instead. MkvTrackCopyCodecPrivate relies on this size and so copies nothing for such a track.
QuorError MkvTrackCodecPrivateSize(MkvDocument* d, uint32_t* size, uint32_t type, uint32_t index) {
  if (!d || !size) return QUOR_ERR_INVALID_ARG;
  MkvTrack* t = MkvTitleTrackOfType(d, type, index);
  if (!t) return QUOR_ERR_GENERAL;
  *size =
      t->codecKind == MKV_CODEC_V_MS_VFW_FOURCC ? 0 : static_cast<uint32_t>(t->codecPrivate.size());
  return QUOR_OK;
}

// A null buffer gives QUOR_ERR_BUFFER_SIZE even when the size is 0, so callers must pass a buffer
// in that case as well.
QuorError MkvTrackCopyCodecPrivate(MkvDocument* d, void* buffer, uint32_t capacity, uint32_t type,
                                   uint32_t index) {
  uint32_t size = 0;
  if (QuorError rc = MkvTrackCodecPrivateSize(d, &size, type, index)) return rc;
  if (!buffer || capacity < size) return QUOR_ERR_BUFFER_SIZE;
  if (size) std::memcpy(buffer, MkvTitleTrackOfType(d, type, index)->codecPrivate.data(), size);
  return QUOR_OK;
}

QuorError MkvTitleGetCompression(MkvDocument* d, uint32_t* mode) {
  if (!d || !mode) return QUOR_ERR_INVALID_ARG;
  MkvTrack* t = MkvTitleCurrentTrack(d);
  if (!t) return QUOR_ERR_GENERAL;
  *mode = t->contentDecoding;
  return QUOR_OK;
}

// Without a current track the size is still written, as 0, along with the error.
QuorError MkvTitleGetCompressionSettingsSize(MkvDocument* d, uint32_t* size) {
  if (!d || !size) return QUOR_ERR_INVALID_ARG;
  MkvTrack* t = MkvTitleCurrentTrack(d);
  *size = t ? static_cast<uint32_t>(t->compressionSettings.size()) : 0;
  return t ? QUOR_OK : QUOR_ERR_GENERAL;
}

QuorError MkvTitleCopyCompressionSettings(MkvDocument* d, void* buffer, uint32_t capacity) {
  if (!d) return QUOR_ERR_INVALID_ARG;
  MkvTrack* t = MkvTitleCurrentTrack(d);
  if (!t) return QUOR_ERR_GENERAL;
  // A null buffer is accepted only with a capacity of 0, and then only when there are no settings
  // to copy.
  if (t->compressionSettings.size() > capacity || (!buffer && capacity))
    return QUOR_ERR_BUFFER_SIZE;
  if (!t->compressionSettings.empty())
    std::memcpy(buffer, t->compressionSettings.data(), t->compressionSettings.size());
  return QUOR_OK;
}

QuorError MkvTitleCopyDrmOld(MkvDocument* d, void* buffer, uint32_t* size) {
  MkvTitle* t = MkvDocumentCurrentTitle(d);
  if (!t) return QUOR_ERR_GENERAL;
  return CopyBlock(t->drmOld, t->drmOldSeen, buffer, size);
}

QuorError MkvTitleCopyDrmIcp(MkvDocument* d, void* buffer, uint32_t* size) {
  MkvTitle* t = MkvDocumentCurrentTitle(d);
  if (!t) return QUOR_ERR_GENERAL;
  return CopyBlock(t->drmIcp, t->drmIcpSeen, buffer, size);
}

// Fills 12 bytes, with the title count in host byte order at offset 4. The memcpy allows a record
// of any alignment.
QuorError MkvDocumentGetContainerInfo(MkvDocument* d, uint8_t* record) {
  if (!d || !record) return QUOR_ERR_INVALID_ARG;
  std::memset(record, 0, 12);
  record[0] = 16;
  const uint32_t n = MkvDocumentCountTitles(d);
  std::memcpy(record + 4, &n, 4);
  return QUOR_OK;
}

// Clears 24 bytes and writes three 32-bit counts at offsets 4, 8 and 12: ordered editions,
// chapters of the first plain edition, and tracks summed over the block types. Without a plain
// edition the chapter count is 0.
QuorError MkvDocumentGetTitleProp(MkvDocument* d, uint32_t index, uint8_t* record) {
  if (!d || !record) return QUOR_ERR_INVALID_ARG;
  if (index >= MkvDocumentCountTitles(d)) return QUOR_ERR_GENERAL;
  std::memset(record, 0, 24);
  record[0] = 16;
  const uint32_t ordered = MkvChaptersOrderedEditionCount(d);
  const MkvEdition* plain = MkvChaptersFirstPlainEdition(d);
  const uint32_t chapters = plain ? plain->chapterCount : 0;
  uint32_t tracks = 0;
  for (uint32_t type = 0; type < MKV_BLOCK_TYPES; ++type) tracks += MkvTitleTrackCount(d, type);
  std::memcpy(record + 4, &ordered, 4);
  std::memcpy(record + 8, &chapters, 4);
  std::memcpy(record + 12, &tracks, 4);
  return QUOR_OK;
}

// Fills 8 bytes, with the video, audio and subtitle counts as 16-bit values at offsets 2, 4 and 6.
QuorError MkvDocumentGetTitleStreamCounts(MkvDocument* d, uint32_t index, uint8_t* record) {
  if (!d || !record) return QUOR_ERR_INVALID_ARG;
  if (index >= MkvDocumentCountTitles(d)) return QUOR_ERR_GENERAL;
  std::memset(record, 0, 8);
  record[0] = 16;
  const uint16_t v = static_cast<uint16_t>(MkvTitleTrackCount(d, L1_BLOCK_VIDEO));
  const uint16_t a = static_cast<uint16_t>(MkvTitleTrackCount(d, L1_BLOCK_AUDIO));
  const uint16_t s = static_cast<uint16_t>(MkvTitleTrackCount(d, L1_BLOCK_SUBTITLE));
  std::memcpy(record + 2, &v, 2);
  std::memcpy(record + 4, &a, 2);
  std::memcpy(record + 6, &s, 2);
  return QUOR_OK;
}

QuorError MkvDocumentGetTitleCount(MkvDocument* d, uint32_t* count) {
  if (!d || !count) return QUOR_ERR_INVALID_ARG;
  *count = MkvDocumentCountTitles(d);
  return QUOR_OK;
}

QuorError MkvTitleGetAttachmentInfo(MkvDocument* d, uint32_t index, MkvAttachmentInfo* out) {
  if (!d || !out) return QUOR_ERR_INVALID_ARG;
  if (index >= MkvTitleAttachmentCount(d)) return QUOR_ERR_INVALID_ARG;
  const MkvAttachment* a = MkvTitleGetAttachment(d, index);
  if (!a) return QUOR_ERR_GENERAL;
  std::memset(out, 0, sizeof(*out));
  out->fileUid = a->uid;
  QuorStrNCopy(out->fileName, a->fileName.c_str(), sizeof(out->fileName));
  QuorStrNCopy(out->mimeType, a->mimeType.c_str(), sizeof(out->mimeType));
  QuorStrNCopy(out->description, a->description.c_str(), sizeof(out->description));
  out->dataSize = a->dataSize;
  // The 64-bit position is split into low and high words: 0x123456789 becomes 0x23456789 and 1.
  out->dataPosition[0] = static_cast<uint32_t>(a->dataPosition);
  out->dataPosition[1] = static_cast<uint32_t>(a->dataPosition >> 32);
  out->startTime = a->startTime;
  out->endTime = a->endTime;
  return QUOR_OK;
}

// Turns the attachment UIDs a track refers to into attachment indexes. `links` must have room for
// one entry per link of the track, as no capacity is passed; it may be null only when the track
// has no links.
QuorError MkvTrackResolveAttachmentLinks(MkvDocument* d, uint32_t type, uint32_t index,
                                         uint32_t* links) {
  if (!d) return QUOR_ERR_INVALID_ARG;
  MkvTrack* t = MkvTitleTrackOfType(d, type, index);
  if (!t) return QUOR_ERR_INVALID_ARG;
  if (t->attachmentLinks.empty()) return QUOR_OK;
  if (!links) return QUOR_ERR_GENERAL;
  const uint32_t count = MkvTitleAttachmentCount(d);
  QuorError result = QUOR_OK;
  for (size_t i = 0; i < t->attachmentLinks.size(); ++i) {
    bool found = false;
    // The first attachment with the UID wins if several share it.
    for (uint32_t k = 0; k < count && !found; ++k) {
      const MkvAttachment* a = MkvTitleGetAttachment(d, k);
      if (a && a->uid == t->attachmentLinks[i]) {
        links[i] = k;
        found = true;
      }
    }
    // A missing target does not stop the loop, and its slot is left as the caller had it. With
    // links 7 and 9 and attachments 9 and 5, links[1] becomes 0, links[0] is not written, and the
    // call returns the link error.
    if (!found) result = QUOR_ERR_MKV_ATTACHMENT_LINK;
  }
  return result;
}
