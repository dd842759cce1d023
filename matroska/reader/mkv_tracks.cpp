// The tracks of a title: the track being parsed, its setters, the completion step that numbers
// and stores it, and the lookups by type, number and TrackUID.
#include <cmath>
#include <cstring>
#include <new>

#include "framework/format_helpers.h"
#include "framework/quor_string.h"
#include "matroska/reader/mkv_document.h"
#include "matroska/writer/mkv_codec.h"

namespace {

// Builds a title's tracks one entry at a time and finds them again by type, number or TrackUID.
// MkvTrackSetType opens an entry in title->parsing, the setters fill it through WithTrack, and
// MkvFinishTrackEntry numbers it, moves it to title->tracks and enters it in byPosition, byNumber
// and byUid. The per-type lists own the records and the three indexes hold plain pointers, so a
// track must leave the indexes before its record is destroyed. When no entry is open, the same
// setters address the selected track of currentType.
constexpr uint32_t kAacFormatTag = 0xFF;

MkvTitle* Cur(MkvDocument* d) {
  return d ? d->current : nullptr;
}

// The track the setters address: -2 without document or title, -1 without track.
QuorError Track(MkvDocument* d, MkvTrack** out) {
  if (!d || !d->current) return QUOR_ERR_INVALID_ARG;
  *out = MkvTitleCurrentTrack(d);
  return *out ? QUOR_OK : QUOR_ERR_GENERAL;
}

// Runs a setter on the addressed track. Strings and vectors may throw while they grow, and the
// catch turns that into an error code so that no exception reaches the caller.
template <typename Fn>
QuorError WithTrack(MkvDocument* d, Fn fn) {
  MkvTrack* t = nullptr;
  if (QuorError rc = Track(d, &t)) return rc;
  try {
    return fn(t);
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
}

// One body for all text fields, picked by member pointer; a null text is stored as an empty
// string.
QuorError SetText(MkvDocument* d, std::string MkvTrack::*field, const char* text) {
  return WithTrack(d, [&](MkvTrack* t) {
    t->*field = text ? text : "";
    return QUOR_OK;
  });
}

// Keeps the low 16 bits only: 70000 is stored as 4464. The present flag tells a stored 0 from an
// element that never came.
QuorError SetShort(MkvDocument* d, MkvPresentValue MkvTrack::*field, uint64_t v) {
  return WithTrack(d, [&](MkvTrack* t) {
    (t->*field).present = 1;
    (t->*field).value = static_cast<uint16_t>(v);
    return QUOR_OK;
  });
}

QuorError SetAudio(MkvDocument* d, MkvPresentValue MkvTrack::*field, uint32_t v) {
  return WithTrack(d, [&](MkvTrack* t) {
    (t->*field).present = 1;
    (t->*field).value = v;
    t->audioPresent = 1;
    return QUOR_OK;
  });
}

// Whole hertz, truncated toward zero; negative (or NaN) gives 0, 2^32 or more 0xFFFFFFFF.
uint32_t WholeHertz(double hz) {
  // Written as a negated comparison so that NaN, which fails every comparison, also ends up here.
  if (!(hz > 0.0)) return 0;
  // Must precede the cast, since converting a double outside the uint32_t range is undefined.
  if (hz >= 4294967296.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(hz);
}

// The first row of a kind wins, so where several codec ids share a kind the order of the table
// decides which one is given.
const MkvCodecInfo* RowOfKind(uint32_t kind) {
  for (const MkvCodecInfo& row : MkvCodecTable)
    if (row.kind == kind) return &row;
  return nullptr;
}

// Field coding from the first SPS of an avcC record.
void DeriveFieldCoding(MkvTrack* t) {
  const std::vector<uint8_t>& p = t->codecPrivate;
  // An avcC record has six bytes before the first SPS, then its length in two bytes, high byte
  // first, and the SPS itself from byte 8.
  if (p.size() < 8) return;
  const uint32_t len = p[6] * 256u + p[7];
  // With bytes 0x00 0x1F the length is 31 and the record needs at least 39 bytes; a shorter one is
  // left without field information.
  if (len == 0 || p.size() < len + 8u) return;
  auto info = std::make_unique<MkvH264SpsInfo>();
  if (MkvParseH264Sps(info.get(), p.data() + 8, len, nullptr, nullptr) != QUOR_OK) return;
  // A stream of frame macroblocks only has no field pictures and no field flag in its slice
  // headers, so there is nothing to record.
  if (info->frame_mbs_only_flag != 0) return;
  // With macroblock-adaptive coding the track is not marked field coded, but the offset below is
  // still set.
  if (info->mb_adaptive_frame_field_flag == 0) t->fieldCoded = 1;
  // The number of bits in a slice header from the end of pic_parameter_set_id to field_pic_flag:
  // frame_num takes log2_max_frame_num_minus4 + 4 bits and colour_plane_id another 2 when the
  // planes are separate. A minus4 value of 0 gives 4, or 6 with separate planes.
  t->fieldFlagOffset =
      info->log2_max_frame_num_minus4 + 4u + (info->separate_colour_plane_flag == 1 ? 2u : 0u);
}

QuorError DescribeAudio(MkvTrack* t) {
  const MkvCodecInfo* row = RowOfKind(t->codecKind);
  t->audio.formatTag = row ? (row->formatTag & 0xFFFF) : 0;
  t->audio.samplingRate = t->samplingFrequency.value;
  t->audio.bytesPerSecond = 0;
  // A depth counts only if MkvTrackSetBitDepth was called; otherwise the field is set to 0.
  t->audio.bitsPerSample = t->bitDepthPresent ? t->audio.bitsPerSample : 0;
  t->audio.twelve = 12;
  // An AAC track without CodecPrivate gets a configuration built from its channels and its two
  // sampling rates. This changes codecPrivate, so it has to wait until the whole entry has been
  // read.
  if (t->audio.formatTag == kAacFormatTag && t->codecPrivate.empty()) {
    t->codecPrivate.assign(20, 0);
    const AacSbrDescription desc{t->codecKind, t->channels.value, t->samplingFrequency.value,
                                 t->outputSamplingFrequency.value, t->audio.formatTag};
    uint32_t size = 20;
    AacBuildSbrConfig(t->codecPrivate.data(), &size, 0, &desc, sizeof desc);
    // The size enters as the capacity of 20 and the value left in it becomes the length, capped at
    // the bytes that exist.
    t->codecPrivate.resize(size <= 20 ? size : 20);
  }
  return QUOR_OK;
}

// Narrows to 32 bits without a check; callers make sure first that the number fits.
bool NumberInUse(const MkvTitle* title, uint64_t number) {
  return title->byNumber.count(static_cast<uint32_t>(number)) != 0;
}

MkvTrack* Numbered(MkvDocument* d, uint64_t number) {
  MkvTitle* title = Cur(d);
  // The range is tested before the narrowing below, or 0x100000001 would find track 1.
  if (!title || number == 0 || number > 0xFFFFFFFFu) return nullptr;
  auto it = title->byNumber.find(static_cast<uint32_t>(number));
  return it == title->byNumber.end() ? nullptr : it->second;
}

// Entries of an unrecognised type are stored and numbered too; this form hides them by accepting
// block types 1 to 6 only.
MkvTrack* UsableNumbered(MkvDocument* d, uint64_t number) {
  MkvTrack* t = Numbered(d, number);
  return t && t->blockType >= 1 && t->blockType <= 6 ? t : nullptr;
}

// A uid of 0 gets no special treatment, and tracks with uid 0 are in the map as well. Callers for
// whom 0 means no track must test for it first.
MkvTrack* ByUid(MkvTitle* title, uint64_t uid) {
  if (!title) return nullptr;
  auto it = title->byUid.find(uid);
  return it == title->byUid.end() ? nullptr : it->second;
}

MkvTrack* SelectedVideo(MkvDocument* d) {
  return MkvTitleSelectedTrack(d, L1_BLOCK_VIDEO);
}

}  // namespace

// ---- setters --------------------------------------------------------------------------------

QuorError MkvTrackSetType(MkvDocument* d, uint32_t matroskaType) {
  MkvTitle* title = Cur(d);
  if (!title) return QUOR_ERR_INVALID_ARG;
  uint32_t blockType = 0;
  switch (matroskaType) {
    case 2:
      blockType = L1_BLOCK_AUDIO;
      break;
    case 1:
      blockType = L1_BLOCK_VIDEO;
      break;
    case 17:
      blockType = L1_BLOCK_SUBTITLE;
      break;
    default:
      break;
  }
  if (blockType) {
    MkvTrack* t = MkvTitleCurrentTrack(d);
    if (!t) return QUOR_ERR_GENERAL;
    t->blockType = blockType;
    // Remembered so that setters called after completion still reach the selected track of this
    // type.
    title->currentType = blockType;
    return QUOR_OK;
  }
  // Set before the allocation: if that fails, parsing is null, the setters report QUOR_ERR_GENERAL
  // and MkvFinishTrackEntry stores nothing.
  title->trackParsing = 1;
  try {
    title->parsing = std::make_unique<MkvTrack>();
  } catch (const std::bad_alloc&) {
    title->parsing.reset();
    return QUOR_ERR_NO_MEMORY;
  }
  return QUOR_OK;
}

QuorError MkvTrackSetNumber(MkvDocument* d, uint64_t number) {
  return WithTrack(d, [&](MkvTrack* t) {
    t->trackNumber = number;
    return QUOR_OK;
  });
}

QuorError MkvTrackSetUid(MkvDocument* d, uint64_t uid) {
  MkvTitle* title = Cur(d);
  return WithTrack(d, [&](MkvTrack* t) {
    t->uid = uid;
    // The open entry is not in byUid yet, so a hit is another track. The mark makes
    // MkvFinishTrackEntry drop the entry; a uid of 0 never counts as a duplicate.
    if (uid != 0 && ByUid(title, uid)) t->duplicate = 1;
    return QUOR_OK;
  });
}

// Only the table's kind is kept, not the string. The match is exact and case sensitive, and an
// unknown id gives kind 0 and still succeeds.
QuorError MkvTrackSetCodecId(MkvDocument* d, const char* codecId) {
  if (!codecId) return QUOR_ERR_INVALID_ARG;
  return WithTrack(d, [&](MkvTrack* t) {
    t->codecKind = 0;
    for (const MkvCodecInfo& row : MkvCodecTable) {
      if (row.codecId && std::strcmp(row.codecId, codecId) == 0) {
        t->codecKind = row.kind;
        break;
      }
    }
    return QUOR_OK;
  });
}

QuorError MkvTrackSetCodecPrivate(MkvDocument* d, const uint8_t* data, uint32_t size) {
  // Null data is fine with size 0 and then clears the stored bytes.
  if (!data && size) return QUOR_ERR_INVALID_ARG;
  return WithTrack(d, [&](MkvTrack* t) {
    t->codecPrivate.assign(data, data + size);
    return QUOR_OK;
  });
}

QuorError MkvTrackSetCodecName(MkvDocument* d, const char* text) {
  return SetText(d, &MkvTrack::codecName, text);
}
QuorError MkvTrackSetName(MkvDocument* d, const char* text) {
  return SetText(d, &MkvTrack::name, text);
}
QuorError MkvTrackSetEnhancedTrackFileName(MkvDocument* d, const char* text) {
  return SetText(d, &MkvTrack::enhancedTrackFileName, text);
}
QuorError MkvTrackSetMasterTrackFileName(MkvDocument* d, const char* text) {
  return SetText(d, &MkvTrack::masterTrackFileName, text);
}
QuorError MkvTrackSetLanguage(MkvDocument* d, const char* text) {
  // An empty or missing language is skipped, so the track keeps the one it has.
  if (!text || !*text) return QUOR_OK;
  return SetText(d, &MkvTrack::language, text);
}

QuorError MkvTrackSetDefaultDuration(MkvDocument* d, uint64_t ns) {
  return WithTrack(d, [&](MkvTrack* t) {
    t->defaultDuration = ns;
    t->defaultDurationPresent = 1;
    return QUOR_OK;
  });
}

QuorError MkvTrackSetTimecodeScale(MkvDocument* d, double scale) {
  return WithTrack(d, [&](MkvTrack* t) {
    t->timecodeScale = scale;
    // Without this flag MkvFinishTrackEntry replaces the scale with 1.0.
    t->timecodeScalePresent = 1;
    return QUOR_OK;
  });
}

QuorError MkvTrackAddAttachmentLink(MkvDocument* d, uint64_t uid) {
  return WithTrack(d, [&](MkvTrack* t) {
    t->attachmentLinks.push_back(uid);
    return QUOR_OK;
  });
}

QuorError MkvTrackSetPixelWidth(MkvDocument* d, uint64_t v) {
  return SetShort(d, &MkvTrack::pixelWidth, v);
}
QuorError MkvTrackSetPixelHeight(MkvDocument* d, uint64_t v) {
  return SetShort(d, &MkvTrack::pixelHeight, v);
}
QuorError MkvTrackSetDisplayWidth(MkvDocument* d, uint64_t v) {
  return SetShort(d, &MkvTrack::displayWidth, v);
}
QuorError MkvTrackSetDisplayHeight(MkvDocument* d, uint64_t v) {
  return SetShort(d, &MkvTrack::displayHeight, v);
}

QuorError MkvTrackSetInterlaced(MkvDocument* d, uint32_t v) {
  return WithTrack(d, [&](MkvTrack* t) {
    t->interlaced = {1, v};
    return QUOR_OK;
  });
}

QuorError MkvTrackSetChannels(MkvDocument* d, uint32_t v) {
  return SetAudio(d, &MkvTrack::channels, v);
}

// Writes straight into the audio description; bitDepthPresent is what makes DescribeAudio keep the
// value.
QuorError MkvTrackSetBitDepth(MkvDocument* d, uint32_t v) {
  return WithTrack(d, [&](MkvTrack* t) {
    t->audio.bitsPerSample = v;
    t->bitDepthPresent = 1;
    t->audioPresent = 1;
    return QUOR_OK;
  });
}

QuorError MkvTrackSetSamplingFrequency(MkvDocument* d, double hz) {
  return SetAudio(d, &MkvTrack::samplingFrequency, WholeHertz(hz));
}
QuorError MkvTrackSetOutputSamplingFrequency(MkvDocument* d, double hz) {
  return SetAudio(d, &MkvTrack::outputSamplingFrequency, WholeHertz(hz));
}

QuorError MkvTrackSetCompression(MkvDocument* d, uint32_t mode) {
  return WithTrack(d, [&](MkvTrack* t) {
    t->contentDecoding = mode;
    return QUOR_OK;
  });
}

// The vector is emptied only when a track takes it; on an error the caller still has its contents.
QuorError MkvTrackSetCompressionSettings(MkvDocument* d, std::vector<uint8_t>&& settings) {
  return WithTrack(d, [&](MkvTrack* t) {
    t->compressionSettings = std::move(settings);
    return QUOR_OK;
  });
}

// Shares linkRole with MkvTrackSetMasterTrackUid, which stores 1 there, so the later of the two
// calls decides the role.
QuorError MkvTrackSetEnhancedTrackUid(MkvDocument* d, uint64_t uid) {
  return WithTrack(d, [&](MkvTrack* t) {
    t->enhancedTrackUid = uid;
    t->linkRole = 2;
    return QUOR_OK;
  });
}
QuorError MkvTrackSetMasterTrackUid(MkvDocument* d, uint64_t uid) {
  return WithTrack(d, [&](MkvTrack* t) {
    t->masterTrackUid = uid;
    t->linkRole = 1;
    return QUOR_OK;
  });
}
QuorError MkvTrackSetEnhancedTrackSegmentUid(MkvDocument* d, const uint8_t* uid) {
  // Exactly 16 bytes are read below, the length of a Matroska SegmentUID; no size is passed to
  // check it.
  if (!uid) return QUOR_ERR_INVALID_ARG;
  return WithTrack(d, [&](MkvTrack* t) {
    std::memcpy(t->enhancedTrackSegmentUid, uid, 16);
    return QUOR_OK;
  });
}
QuorError MkvTrackSetMasterTrackSegmentUid(MkvDocument* d, const uint8_t* uid) {
  if (!uid) return QUOR_ERR_INVALID_ARG;
  return WithTrack(d, [&](MkvTrack* t) {
    std::memcpy(t->masterTrackSegmentUid, uid, 16);
    return QUOR_OK;
  });
}

// ---- completion -----------------------------------------------------------------------------

QuorError MkvFinishTrackEntry(MkvDocument* d) {
  MkvTitle* title = Cur(d);
  if (!title) return QUOR_ERR_INVALID_ARG;
  if (title->trackParsing != 1 || !title->parsing) return QUOR_OK;
  MkvTrack* t = title->parsing.get();
  if (t->duplicate || title->numberedCount >= MKV_MAX_TRACKS_PER_TITLE) {
    title->parsing = std::make_unique<MkvTrack>();
    title->trackParsing = 0;
    return QUOR_OK;
  }
  // Limits the value used as an array index; an out-of-range type is filed under 0.
  const uint32_t type = t->blockType < MKV_BLOCK_TYPES ? t->blockType : 0;
  try {
    // Derived here and not in the setters, because codec, private data and rates may arrive in any
    // order.
    if (type == L1_BLOCK_VIDEO && t->codecKind == MKV_CODEC_V_MPEG4_ISO_AVC) DeriveFieldCoding(t);
    if (type == L1_BLOCK_AUDIO) DescribeAudio(t);
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
  // The index counts within one type from 0, the position over all types from 1. After a video and
  // an audio track, a second audio track gets index 1 and position 3.
  t->index = static_cast<uint32_t>(title->tracks[type].size());
  t->position = title->numberedCount + 1;
  // Blocks name their track by TrackNumber; an entry without a usable one (absent, 0, taken
  // by an earlier entry or too large) is known by its position, or the next number no other
  // track uses.
  const uint64_t tn = t->trackNumber;
  if (tn != 0 && tn <= 0xFFFFFFFFu && !NumberInUse(title, tn)) {
    t->number = static_cast<uint32_t>(tn);
  } else {
    // Suppose the first entry has TrackNumber 3, the next two have none and nextFreeNumber starts
    // no higher than 2. The second entry takes its position, 2; the third starts at 3, finds it in
    // use and takes 4, which leaves nextFreeNumber at 5.
    uint32_t n = t->position > title->nextFreeNumber ? t->position : title->nextFreeNumber;
    while (NumberInUse(title, n)) ++n;
    t->number = n;
    title->nextFreeNumber = n + 1;
  }
  if (!t->timecodeScalePresent) t->timecodeScale = 1.0;
  // The move into the list empties title->parsing, and the index entries need the address.
  MkvTrack* stored = t;
  try {
    title->tracks[type].push_back(std::move(title->parsing));
    title->byPosition.push_back(stored);
    title->byNumber.emplace(stored->number, stored);
    // A uid already present keeps its first track, which can only happen with 0 for entries that
    // were not dropped as duplicates.
    title->byUid.emplace(stored->uid, stored);
  } catch (const std::bad_alloc&) {
    // Undo what was stored: the track is not kept.
    auto& v = title->tracks[type];
    // The list may have refused the record, in which case parsing still owns it. Otherwise
    // ownership goes back there and the entry stays open.
    if (!v.empty() && v.back().get() == stored) {
      title->parsing = std::move(v.back());
      v.pop_back();
    }
    if (!title->byPosition.empty() && title->byPosition.back() == stored)
      title->byPosition.pop_back();
    auto n = title->byNumber.find(stored->number);
    // Erased only if it points to this track. byUid needs no undoing, as its insertion is the last
    // step that can throw.
    if (n != title->byNumber.end() && n->second == stored) title->byNumber.erase(n);
    return QUOR_ERR_NO_MEMORY;
  }
  // Advanced only after every insertion has worked, so a failed entry does not use up a position.
  title->numberedCount = t->position;
  try {
    // A failure here does no harm: parsing stays null, the flag below closes the entry, and
    // MkvTrackSetType allocates again for the next one.
    title->parsing = std::make_unique<MkvTrack>();
  } catch (const std::bad_alloc&) {
  }
  title->trackParsing = 0;
  return QUOR_OK;
}

// ---- lookups --------------------------------------------------------------------------------

MkvTrack* MkvTitleCurrentTrack(MkvDocument* d) {
  MkvTitle* title = Cur(d);
  if (!title) return nullptr;
  if (title->trackParsing == 1) return title->parsing.get();
  return MkvTitleSelectedTrack(d, title->currentType);
}

// The selection is only an index, so one past the end of the list, for instance after
// MkvTitleSetTrackCount, gives nullptr. Type 0 is allowed here but not in MkvTitleTrackOfType.
MkvTrack* MkvTitleSelectedTrack(MkvDocument* d, uint32_t type) {
  MkvTitle* title = Cur(d);
  if (!title || type >= MKV_BLOCK_TYPES) return nullptr;
  const auto& v = title->tracks[type];
  const uint32_t i = title->selected[type];
  return i < v.size() ? v[i].get() : nullptr;
}

MkvTrack* MkvTitleTrackOfType(MkvDocument* d, uint32_t type, uint32_t index) {
  MkvTitle* title = Cur(d);
  if (!title || type < 1 || type > 6) return nullptr;
  return index < title->tracks[type].size() ? title->tracks[type][index].get() : nullptr;
}

MkvTrack* MkvTitleTrackByNumber(MkvDocument* d, uint64_t number) {
  return UsableNumbered(d, number);
}

MkvTrack* MkvTitleTrackByUid(MkvDocument* d, uint64_t uid) {
  return ByUid(Cur(d), uid);
}

// Clears the result before looking, so a caller that ignores the return code, as
// MkvTagSetAddTarget does, reads 0 for an unresolved UID. A uid of 0 gives QUOR_ERR_GENERAL, an
// unknown one QUOR_ERR_INVALID_ARG.
QuorError MkvTitleTrackNumberByUid(MkvDocument* d, uint64_t uid, uint32_t* number) {
  if (!d || !number) return QUOR_ERR_INVALID_ARG;
  *number = 0;
  if (uid == 0) return QUOR_ERR_GENERAL;
  MkvTrack* t = ByUid(Cur(d), uid);
  if (!t) return QUOR_ERR_INVALID_ARG;
  *number = t->number;
  return QUOR_OK;
}

MkvTrack* MkvDocumentTrackByUidInTitle(MkvDocument* d, uint32_t titleIndex, uint64_t uid) {
  return ByUid(MkvDocumentGetTitle(d, titleIndex), uid);
}

// Gives the index within the track's own type, not its number, and works on any title of the
// document, not just the current one.
QuorError MkvDocumentTrackIndexByUid(MkvDocument* d, uint32_t titleIndex, uint64_t uid,
                                     uint32_t* index) {
  if (!index) return QUOR_ERR_INVALID_ARG;
  if (uid == 0 || !MkvDocumentGetTitle(d, titleIndex)) return QUOR_ERR_GENERAL;
  MkvTrack* t = MkvDocumentTrackByUidInTitle(d, titleIndex, uid);
  if (!t) return QUOR_ERR_INVALID_ARG;
  *index = t->index;
  return QUOR_OK;
}

uint32_t MkvTitleTrackCount(MkvDocument* d, uint32_t type) {
  MkvTitle* title = Cur(d);
  if (!title || type >= MKV_BLOCK_TYPES) return 0;
  return static_cast<uint32_t>(title->tracks[type].size());
}

QuorError MkvTitleSetTrackCount(MkvDocument* d, uint32_t type, uint32_t count) {
  MkvTitle* title = Cur(d);
  if (!title || type >= MKV_BLOCK_TYPES) return QUOR_ERR_INVALID_ARG;
  // Only shrinking is meaningful: the tracks past the count are dropped.
  if (count < title->tracks[type].size()) {
    // The indexes are cleaned while the records still exist, since the resize below destroys them
    // and would leave dangling pointers.
    for (size_t i = count; i < title->tracks[type].size(); ++i) {
      MkvTrack* gone = title->tracks[type][i].get();
      // The slot is set to null, not removed, so the tracks behind it stay at their position.
      for (MkvTrack*& p : title->byPosition)
        if (p == gone) p = nullptr;
      // Needs no owner check because stored numbers are unique; the uid below does, as several
      // tracks can have uid 0.
      title->byNumber.erase(gone->number);
      auto it = title->byUid.find(gone->uid);
      if (it != title->byUid.end() && it->second == gone) title->byUid.erase(it);
    }
    title->tracks[type].resize(count);
  }
  return QUOR_OK;
}

QuorError MkvTitleVideoTrackCount(MkvDocument* d, uint32_t* count) {
  if (!d || !count) return QUOR_ERR_INVALID_ARG;
  *count = MkvTitleTrackCount(d, L1_BLOCK_VIDEO);
  return QUOR_OK;
}

namespace {

// Separates the failures: QUOR_ERR_GENERAL for a number that is 0 or unknown, QUOR_ERR_INVALID_ARG
// for a track outside block types 1 to 6. On failure *out is not written.
template <typename Fn>
QuorError ByNumber(MkvDocument* d, uint64_t number, uint32_t* out, Fn fn) {
  if (!d || !d->current || !out) return QUOR_ERR_INVALID_ARG;
  if (number == 0) return QUOR_ERR_GENERAL;
  MkvTrack* t = Numbered(d, number);
  if (!t) return QUOR_ERR_GENERAL;
  if (t->blockType < 1 || t->blockType > 6) return QUOR_ERR_INVALID_ARG;
  *out = fn(t);
  return QUOR_OK;
}

}  // namespace

QuorError MkvTitleTrackActiveByNumber(MkvDocument* d, uint64_t number, uint32_t* out) {
  return ByNumber(d, number, out, [](MkvTrack* t) { return t->active; });
}
QuorError MkvTitleTrackIndexByNumber(MkvDocument* d, uint64_t number, uint32_t* out) {
  return ByNumber(d, number, out, [](MkvTrack* t) { return t->index; });
}
QuorError MkvTitleTrackTypeByNumber(MkvDocument* d, uint64_t number, uint32_t* out) {
  return ByNumber(d, number, out, [](MkvTrack* t) { return t->blockType; });
}

QuorError MkvTitleSetTrackActive(MkvDocument* d, uint32_t type, uint32_t index, uint32_t active) {
  MkvTitle* title = Cur(d);
  if (!title || type >= MKV_BLOCK_TYPES) return QUOR_ERR_INVALID_ARG;
  if (index >= title->tracks[type].size()) return QUOR_ERR_GENERAL;
  title->tracks[type][index]->active = active;
  return QUOR_OK;
}

// The result doubles as an error code: -2.0 without a document, 0.0 without a selected track. Test
// it before multiplying.
double MkvTitleTrackTimecodeScale(MkvDocument* d, uint32_t type) {
  if (!d) return -2.0;
  MkvTrack* t = MkvTitleSelectedTrack(d, type);
  return t ? t->timecodeScale : 0.0;
}

uint64_t MkvTrackGetDefaultDuration(MkvDocument* d, uint32_t type, uint32_t index) {
  MkvTrack* t = MkvTitleTrackOfType(d, type, index);
  return t ? t->defaultDuration : 0;
}

// A track that does not exist counts as one without links: 0 and QUOR_OK.
QuorError MkvTrackAttachmentLinkCount(MkvDocument* d, uint32_t type, uint32_t index,
                                      uint32_t* count) {
  if (!count) return QUOR_ERR_INVALID_ARG;
  MkvTrack* t = MkvTitleTrackOfType(d, type, index);
  *count = t ? static_cast<uint32_t>(t->attachmentLinks.size()) : 0;
  return QUOR_OK;
}

// Recovers the id from the kind through the codec table, since the track does not keep the string.
QuorError MkvTrackGetCodecId(const MkvTrack* track, char* buffer, uint32_t capacity) {
  if (!track || !buffer) return QUOR_ERR_INVALID_ARG;
  const MkvCodecInfo* row = RowOfKind(track->codecKind);
  if (!row || !row->codecId) return QUOR_ERR_GENERAL;
  return QuorStrNCopy(buffer, row->codecId, capacity);
}

QuorError MkvTitleGetFieldHandling(MkvDocument* d, uint32_t* out) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  MkvTrack* t = SelectedVideo(d);
  if (!t) return QUOR_ERR_GENERAL;
  *out = t->fieldHandling;
  return QUOR_OK;
}

QuorError MkvTitleGetFieldCoded(MkvDocument* d, uint32_t* out) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  MkvTrack* t = SelectedVideo(d);
  if (!t) return QUOR_ERR_GENERAL;
  *out = t->fieldCoded;
  return QUOR_OK;
}

QuorError MkvTitleSetFieldHandling(MkvDocument* d, uint32_t value) {
  MkvTrack* t = SelectedVideo(d);
  if (!t) return QUOR_ERR_GENERAL;
  if (t->codecKind != MKV_CODEC_V_MPEG4_ISO_AVC) return QUOR_ERR_MKV_NOT_AVC;
  t->fieldHandling = value;
  return QUOR_OK;
}

// Succeeds even without such a track and then leaves *out as it was, so the caller has to preset
// it.
QuorError MkvTrackLinkRole(MkvDocument* d, uint32_t index, uint32_t* out) {
  MkvTrack* t = MkvTitleTrackOfType(d, L1_BLOCK_VIDEO, index);
  if (t && out) *out = t->linkRole;
  return QUOR_OK;
}

namespace {

// Resolves a link in two steps: the segment UID to a title, then the track UID within that title.
void FillLink(MkvDocument* d, uint64_t uid, const uint8_t* segmentUid, MkvTrackLinkInfo* out) {
  std::memset(out, 0, sizeof *out);
  out->uid = uid;
  std::memcpy(out->segmentUid, segmentUid, 16);
  uint32_t title = 0;
  MkvDocumentFindTitleBySegmentUid(d, segmentUid, &title);
  out->titleIndex = title;
  uint32_t index = 0;
  // An unresolved UID gives index 0, the same as the first track of a type, so 0 does not prove
  // that the target was found.
  if (MkvDocumentTrackIndexByUid(d, title, uid, &index) != QUOR_OK) index = 0;
  out->trackIndex = index;
}

}  // namespace

// Starts from the selected video track, whereas the master form below takes the video track by
// index. Both return QUOR_OK and leave out unwritten when there is no such track.
QuorError MkvTitleGetEnhancedTrackLink(MkvDocument* d, MkvTrackLinkInfo* out) {
  MkvTrack* t = SelectedVideo(d);
  if (t && out) FillLink(d, t->enhancedTrackUid, t->enhancedTrackSegmentUid, out);
  return QUOR_OK;
}

QuorError MkvTitleGetMasterTrackLink(MkvDocument* d, uint32_t index, MkvTrackLinkInfo* out) {
  MkvTrack* t = MkvTitleTrackOfType(d, L1_BLOCK_VIDEO, index);
  if (t && out) FillLink(d, t->masterTrackUid, t->masterTrackSegmentUid, out);
  return QUOR_OK;
}
