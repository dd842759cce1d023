// The writer's query ids: interleave parameters and track vitals answered, settings, names,
// languages, codec private data, lacing and track links taken.
#include <cstring>

#include "framework/format_helpers.h"
#include "framework/query_ids.h"
#include "framework/quor_guard.h"
#include "matroska/writer/mkv_query.h"
#include "matroska/writer/mkv_writer.h"

namespace {

// LinkTracks and GetInfo take the title number from the query's index, so it can lie past the
// Segments made so far; that gives null instead of a read beyond the vector.
EbmlNode* SegmentOf(MkvWriter* w, uint32_t title) {
  return title < w->document->segments.size() ? w->document->segments[title] : nullptr;
}

// Stores the record's bytes as CodecPrivate on a track of the current Segment, found by its type
// and its number within that type. trackOut may be null and is written only on success; the audio
// id uses it to carry on with the same track.
QuorError SetCodecPrivate(MkvWriter* w, uint64_t type, int index, const L1QueryValue* value,
                          EbmlNode** trackOut) {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  if (!MkvQueryData(value, &data, &size)) return QUOR_ERR_GENERAL;
  // A negative index is stopped before the cast, which would turn -1 into stream 4294967295.
  EbmlNode* track = index >= 0 ? MkvWriterTrackByType(w, MkvWriterCurrentSegment(w), type,
                                                      static_cast<uint32_t>(index))
                               : nullptr;
  if (!track || !MkvWriterAddBinary(w, track, MKV_ID_CODECPRIVATE, data, size)) {
    return QUOR_ERR_GENERAL;
  }
  if (trackOut) *trackOut = track;
  return QUOR_OK;
}

// Derives the track's rates from the configuration bytes at the head of the codec data. It runs
// after SetCodecPrivate has accepted the same value, which is why the pointer is used here without
// a check of its own.
QuorError ApplyAudioSpecificConfig(MkvWriter* w, EbmlNode* track, const L1QueryValue* value) {
  const uint8_t* b = static_cast<const uint8_t*>(value->value.ptr);
  const uint32_t n = value->size;
  if (n < 2) return QUOR_OK;  // too short to name a sampling frequency
  // The 4-bit frequency index follows a 5-bit object type and so straddles two bytes: 0x11 0x90
  // gives (1 << 1) | 1 = 3, which is 48000 Hz in the MPEG-4 table.
  const uint32_t i = ((b[0] & 7u) << 1) | (b[1] >> 7);
  uint32_t rate = AacIndexRate(i);
  // Index 15 says that the rate itself follows in 24 bits, ending in the top bit of the fifth
  // byte. Bytes 1 to 4 of 0x80 0x5D 0xC0 0x00 give 0x5D * 512 + 0xC0 * 2 = 48000. With fewer than
  // five bytes the rate is 0, and SamplingFrequency and DefaultDuration keep what they had.
  if (i == 15) {
    rate = n > 4 ? ((uint32_t{b[1]} & 0x7F) << 17) | (uint32_t{b[2]} << 9) | (uint32_t{b[3]} << 1) |
                       (b[4] >> 7)
                 : 0;
  }
  EbmlNode* audio = MkvWriterChild(w, track, MKV_ID_AUDIO);
  if (!audio) return QUOR_ERR_GENERAL;
  if (rate != 0) {
    if (!MkvWriterAddFloat(w, audio, MKV_ID_SAMPLINGFREQUENCY, static_cast<float>(rate)))
      return QUOR_ERR_NO_MEMORY;
    // An AAC frame lasts 1024 samples of the core rate.
    L1AudioFormat aac{};
    aac.formatTag = WAVE_FORMAT_TAG_AAC;
    // At 48000 Hz this is 1024 / 48000 s, about 21.33 ms for each frame.
    const uint64_t dd = MkvAudioDefaultDuration(&aac, rate);
    if (!MkvWriterAddUInt(w, track, MKV_ID_DEFAULTDURATION, dd)) return QUOR_ERR_NO_MEMORY;
    // The block writers read the DefaultDuration from the track state.
    const QuorError r = MkvWriterRefreshTracks(w, w->document->currentTitle);
    if (r != QUOR_OK) return r;
  }
  uint32_t o = i;
  // In a 5-byte record the last byte holds the extension's frequency index in bits 6 to 3, as in
  // MPEG-4's backward compatible SBR signalling: 0x98 gives 0x18 >> 3 = 3. For other sizes the
  // core index is used again, so the output rate equals the core rate.
  if (i != 15 && n == 5) o = (b[4] & 0x78u) >> 3;
  const uint32_t output_rate = AacIndexRate(o);
  // An index without a known rate is no error: the codec data is already stored, and only the
  // output frequency is left unset.
  if (output_rate == 0) return QUOR_OK;
  return MkvWriterAddFloat(w, audio, MKV_ID_OUTPUTSAMPLINGFREQUENCY,
                           static_cast<float>(output_rate))
             ? QUOR_OK
             : QUOR_ERR_NO_MEMORY;
}

// Replaces the lacing state of one audio stream in the current title and brings the track's
// FlagLacing in line with it. The title's lace array holds the object that the block writing uses
// for that stream, and a null slot stands for no lacing.
QuorError SetLacing(MkvWriter* w, int index, const L1QueryValue* value) {
  MkvWriterTitle* title = MkvWriterCurrentTitle(w);
  EbmlNode* track = index >= 0
                        ? MkvWriterTrackByType(w, MkvWriterCurrentSegment(w), MKV_TRACK_TYPE_AUDIO,
                                               static_cast<uint32_t>(index))
                        : nullptr;
  if (!title || !track || !MkvWriterChild(w, track, MKV_ID_FLAGLACING)) return QUOR_ERR_GENERAL;
  // The stream number also indexes the title's lace and formatTag arrays, so finding the track is
  // not enough.
  if (index >= static_cast<int>(MKV_MAX_TRACKS)) return QUOR_ERR_GENERAL;
  const MkvLaceInfo* info = static_cast<const MkvLaceInfo*>(MkvQueryRecord(value, 5));
  // A missing or short record fails the call but still raises FlagLacing, and the current lace
  // object stays in place. In Matroska the flag says only that blocks may be laced, so it also
  // holds for a track of unlaced blocks.
  if (!info) {
    MkvWriterAddUInt(w, track, MKV_ID_FLAGLACING, 1);
    return QUOR_ERR_GENERAL;
  }
  // The slot is cleared together with the destroy because the checks below can still return;
  // without that, a refused mode would leave a dangling pointer in the title.
  MkvLaceDestroy(title->lace[index]);
  title->lace[index] = nullptr;
  // Mode 0 asks for no lacing: the stream's blocks stay unlaced.
  if (info->mode == MKV_LACING_NONE) {
    return MkvWriterAddUInt(w, track, MKV_ID_FLAGLACING, 0) ? QUOR_OK : QUOR_ERR_NO_MEMORY;
  }
  // The format tag must be known by now, since the lace object is given it below; 0xFFFF is
  // refused.
  if (info->mode > MKV_LACING_EBML_ALT || title->formatTag[index] == 0xFFFF) {
    return QUOR_ERR_GENERAL;
  }
  MkvLace* lace = MkvLaceCreate(info->maxFrames, w->pool);
  if (!lace) return QUOR_ERR_GENERAL;
  MkvLaceSetMode(lace, info->mode);
  MkvLaceSetFormatTag(lace, title->formatTag[index]);
  title->lace[index] = lace;
  return MkvWriterAddUInt(w, track, MKV_ID_FLAGLACING, 1) ? QUOR_OK : QUOR_ERR_NO_MEMORY;
}

// Stores a DRM record under the given id inside the TracksData element of the current Segment's
// Tracks. Tracks and data are both checked first, so a bad request does not leave an empty
// TracksData behind.
QuorError SetDrm(MkvWriter* w, uint32_t id, const L1QueryValue* value) {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  EbmlNode* tracks = MkvWriterTracks(w, MkvWriterCurrentSegment(w));
  if (!tracks || !MkvQueryData(value, &data, &size)) return QUOR_ERR_GENERAL;
  EbmlNode* holder = MkvWriterChild(w, tracks, MKV_ID_TRACKSDATA);
  // The holder is made on first use and then found again, so both DRM ids end up in the same
  // TracksData.
  if (!holder) holder = MkvWriterAddValue(w, tracks, MKV_ID_TRACKSDATA, nullptr);
  return holder && MkvWriterAddBinary(w, holder, id, data, size) ? QUOR_OK : QUOR_ERR_NO_MEMORY;
}

// Links a video track to its counterpart through the counterpart's track and segment UIDs. With
// master set, the track is flagged as the enhanced one and the record names its master; otherwise
// the record names its enhanced track. The record has the layout that VEK_QID_TRACK_VITALS fills
// in.
QuorError LinkTracks(MkvWriter* w, bool master, int index, const L1QueryValue* value) {
  const MkvTrackVitals* v =
      static_cast<const MkvTrackVitals*>(MkvQueryRecord(value, sizeof(MkvTrackVitals)));
  if (!v) return QUOR_ERR_GENERAL;
  // The index packs the title in its upper 16 bits and the video stream in its lower 16:
  // 0x00010002 is stream 2 of title 1.
  const uint32_t titleIndex = static_cast<uint32_t>(index) >> 16;
  const uint32_t stream = static_cast<uint32_t>(index) & 0xFFFF;
  // masterFlags is written before the Segment is looked up, so the bound check in SegmentOf would
  // come too late to protect it.
  if (titleIndex >= MKV_MAX_TITLES) return QUOR_ERR_GENERAL;
  if (master) w->titles->tree.masterFlags[titleIndex] = 1;
  EbmlNode* track = MkvWriterTrackByType(w, SegmentOf(w, titleIndex), MKV_TRACK_TYPE_VIDEO, stream);
  if (!track) return QUOR_ERR_GENERAL;
  if (master) {
    return MkvWriterAddUInt(w, track, MKV_ID_ENHANCEDTRACKFLAG, 1) &&
                   MkvWriterAddUInt(w, track, MKV_ID_MASTERTRACKUID, v->trackUid) &&
                   MkvWriterAddBinary(w, track, MKV_ID_MASTERTRACKSEGUID, v->segmentUid, 16)
               ? QUOR_OK
               : QUOR_ERR_NO_MEMORY;
  }
  return MkvWriterAddUInt(w, track, MKV_ID_ENHANCEDTRACKUID, v->trackUid) &&
                 MkvWriterAddBinary(w, track, MKV_ID_ENHANCEDTRACKSEGUID, v->segmentUid, 16)
             ? QUOR_OK
             : QUOR_ERR_NO_MEMORY;
}

QuorError SetStreamNameProp(MkvWriter* w, uint64_t type, int index, const L1QueryValue* value) {
  const MkvStreamNameProp* p =
      static_cast<const MkvStreamNameProp*>(MkvQueryRecord(value, sizeof(MkvStreamNameProp)));
  if (!p || index < 0) return QUOR_ERR_GENERAL;
  const std::string name = MkvFieldText(p->name, sizeof(p->name));
  // The language is read from the very start of the record, up to MKV_STREAM_LANGUAGE_SIZE bytes.
  const std::string language =
      MkvFieldText(reinterpret_cast<const char*>(p), MKV_STREAM_LANGUAGE_SIZE);
  // MkvWriterSetTrackName refuses an empty text, so an empty name is skipped and the track keeps
  // its own. An empty language is passed on and becomes "und".
  if (!name.empty()) {
    const QuorError r = MkvWriterSetTrackName(w, type, static_cast<uint32_t>(index), name.c_str());
    if (r != QUOR_OK) return r;
  }
  return MkvWriterSetTrackLanguage(w, type, static_cast<uint32_t>(index), language.c_str());
}

// Marks one stream of the current title as ended. The index counts within the stream's type, so
// the track is looked up to translate it: if a video and two audio tracks have TrackNumbers 1, 2
// and 3, audio index 1 sets endOfStream[3].
QuorError SetStreamEos(MkvWriter* w, int index, const L1QueryValue* value) {
  MkvWriterTitle* title = MkvWriterCurrentTitle(w);
  if (!title || !value || index < 0) return QUOR_ERR_GENERAL;
  uint64_t type = 0;
  switch (value->value.u8) {
    case L1_BLOCK_VIDEO:
      type = MKV_TRACK_TYPE_VIDEO;
      break;
    case L1_BLOCK_AUDIO:
      type = MKV_TRACK_TYPE_AUDIO;
      break;
    case L1_BLOCK_SUBTITLE:
      type = MKV_TRACK_TYPE_SUBTITLE;
      break;
    default:
      return QUOR_ERR_GENERAL;
  }
  // The flag is kept by TrackNumber, the index the track times use.
  EbmlNode* track =
      MkvWriterTrackByType(w, MkvWriterCurrentSegment(w), type, static_cast<uint32_t>(index));
  uint64_t number = 0;
  // TrackNumber is read back from the element tree, so it is checked against MKV_TRACK_SLOTS
  // before it indexes the array.
  if (!track || EbmlNodeGetUInt(MkvWriterChild(w, track, MKV_ID_TRACKNUMBER), &number) != QUOR_OK ||
      number >= MKV_TRACK_SLOTS) {
    return QUOR_ERR_GENERAL;
  }
  title->endOfStream[number] = 1;
  return QUOR_OK;
}

// Switches the writer to a new output file. The new stream is opened before the old one is
// touched, so a name that cannot be opened leaves the writer on its earlier output. From then on
// w->output owns the stream.
QuorError OpenOutputFile(MkvWriter* w, const L1QueryValue* value) {
  std::string name;
  if (!MkvQueryText(value, &name) || name.empty()) return QUOR_ERR_GENERAL;
  QuorStream* stream = nullptr;
  QuorError r = QuorOutputStreamCreate(&stream, QUOR_STREAM_FILE, w->pool);
  if (r != QUOR_OK) return r;
  r = QuorOutputStreamCreateFile(stream, name.c_str());
  if (r != QUOR_OK) {
    QuorOutputStreamFree(stream);
    return r;
  }
  MkvWriterClearBlockTarget(w);
  if (w->output) {
    // The earlier output is closed rather than left open and lost, with its Cluster completed.
    if (w->document && w->document->currentCluster) MkvWriterCloseCluster(w);
    // The order matters: closing the Cluster patches its size through the sink, flushing sends the
    // held bytes and ends the sink, and only then may the stream go. The next MkvWriterOpenCluster
    // begins the sink again on the new output.
    MkvWriterFlushClusters(w);
    QuorOutputStreamClose(w->output);
    QuorOutputStreamFree(w->output);
  }
  w->output = stream;
  return QUOR_OK;
}

// Answers a query either by setting the value word or by filling the record it points at. An id
// without a case returns QUOR_OK with the value unchanged, whereas MkvWriterSetInfo refuses an id
// it does not know.
QuorError GetInfo(MkvWriter* w, uint32_t qid, L1QueryValue* value, int index) {
  if (!w || !value) return QUOR_ERR_INVALID_ARG;
  if (w->validity != -1) return QUOR_ERR_GENERAL;
  switch (qid) {
    case VEK_QID_INTERLEAVE_VID_INFO:
    case VEK_QID_INTERLEAVE_AUD_INFO:
    case VEK_QID_INTERLEAVE_SUB_INFO: {
      const int kind = qid == VEK_QID_INTERLEAVE_VID_INFO   ? L1_BLOCK_VIDEO
                       : qid == VEK_QID_INTERLEAVE_AUD_INFO ? L1_BLOCK_AUDIO
                                                            : L1_BLOCK_SUBTITLE;
      // The caller gets a pointer to the writer's interleave record, and QUOR_OK is returned
      // whatever pointer the lookup gives.
      value->value.ptr =
          const_cast<L1InterleaveInfo*>(MkvWriterGetInterleaveInfo(w, kind, index));
      return QUOR_OK;
    }
    case VEK_QID_TRACK_VITALS: {
      // Here the value word points at the caller's own buffer, which is to be filled;
      // MkvQueryRecord checks its size, and the const it adds is cast away for writing.
      MkvTrackVitals* out = static_cast<MkvTrackVitals*>(
          const_cast<void*>(MkvQueryRecord(value, sizeof(MkvTrackVitals))));
      if (!out) return QUOR_ERR_BUFFER_SIZE;
      const uint32_t titleIndex = static_cast<uint32_t>(index) >> 16;
      const uint32_t stream = static_cast<uint32_t>(index) & 0xFFFF;
      EbmlNode* segment = SegmentOf(w, titleIndex);
      EbmlNode* info = MkvWriterChild(w, segment, MKV_ID_INFO);
      const uint8_t* uid = nullptr;
      uint32_t uidSize = 0;
      EbmlNode* track = MkvWriterTrackByType(w, segment, MKV_TRACK_TYPE_VIDEO, stream);
      uint64_t trackUid = 0;
      // Everything is checked before the first write, so a failure leaves the caller's record as
      // it was. The size must be exactly 16, the length MkvBuildInfo writes and the copy below
      // takes.
      if (!info ||
          EbmlNodeGetBytes(MkvWriterChild(w, info, MKV_ID_SEGMENTUID), &uid, &uidSize) != QUOR_OK ||
          uidSize != 16 || !track ||
          EbmlNodeGetUInt(MkvWriterChild(w, track, MKV_ID_TRACKUID), &trackUid) != QUOR_OK) {
        return QUOR_ERR_GENERAL;
      }
      std::memcpy(out->segmentUid, uid, 16);
      out->trackUid = trackUid;
      return QUOR_OK;
    }
    case VEK_QID_TRACK_VITALS_SIZE:
      value->value.u64 = MKV_TRACK_VITALS_ANSWERED_SIZE;
      return QUOR_OK;
    default:
      return QUOR_OK;
  }
}

}  // namespace

QuorError MkvWrite_GetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index) {
  return QuorGuard([&] { return GetInfo(static_cast<MkvWriter*>(handle), qid, value, index); });
}

QuorError MkvWriterSetTrackName(MkvWriter* w, uint64_t trackType, uint32_t stream,
                                const char* text) {
  // An empty name is an error here, while VEK_QID_STREAM_NAME takes an empty text as nothing to
  // change.
  if (!text || !*text) return QUOR_ERR_INVALID_ARG;
  EbmlNode* track = MkvWriterTrackByType(w, MkvWriterCurrentSegment(w), trackType, stream);
  if (!track) return QUOR_ERR_GENERAL;
  return MkvWriterAddText(w, track, MKV_ID_NAME, text) ? QUOR_OK : QUOR_ERR_NO_MEMORY;
}

// Sets the language of a track that already has a Language element; a track without one is
// refused. A null or empty text becomes "und", the ISO 639-2 code for an undetermined language.
QuorError MkvWriterSetTrackLanguage(MkvWriter* w, uint64_t trackType, uint32_t stream,
                                    const char* text) {
  EbmlNode* track = MkvWriterTrackByType(w, MkvWriterCurrentSegment(w), trackType, stream);
  if (!track || !MkvWriterChild(w, track, MKV_ID_LANGUAGE)) return QUOR_ERR_GENERAL;
  const char* language = text && *text ? text : "und";
  return MkvWriterAddText(w, track, MKV_ID_LANGUAGE, language) ? QUOR_OK : QUOR_ERR_NO_MEMORY;
}

// Applies one setting, chosen by qid. What index means depends on the id: a stream within its
// type, a position among all TrackEntry elements for VEK_QID_STREAM_NAME, or title and stream
// packed together for the two track links. Settings that change elements need the title's Segment
// and tracks to exist already.
QuorError MkvWriterSetInfo(MkvWriter* w, uint32_t qid, L1QueryValue* value, int index,
                           L1QueryValue* extra) {
  if (!w || !value) return QUOR_ERR_INVALID_ARG;
  if (w->validity != -1 || !w->titles || !w->document) return QUOR_ERR_GENERAL;
  // Tags are accepted but not stored, so the sender sees success.
  if (qid == VEK_QID_TAGS_SET_TAG) return QUOR_OK;
  MkvWriterTitles* titles = w->titles;
  int64_t number = 0;
  std::string text;
  switch (qid) {
    case VEK_QID_CONTAINER_TITLE_NAME: {
      if (!MkvQueryText(value, &text)) return QUOR_ERR_GENERAL;
      if (text.empty()) return QUOR_OK;
      EbmlNode* info = MkvWriterChild(w, MkvWriterCurrentSegment(w), MKV_ID_INFO);
      return info && MkvWriterAddText(w, info, MKV_ID_TITLE, text.c_str()) ? QUOR_OK
                                                                           : QUOR_ERR_GENERAL;
    }
    case VEK_QID_SET_ADVANCED_INDEX_GAP:
    case VEK_QID_LOG_FILE:
      return QUOR_OK;
    case VEK_QID_LACEINFO:
      return SetLacing(w, index, value);
    case VEK_QID_SET_FILE_NAME:
      return OpenOutputFile(w, value);
    case VEK_QID_MKV_SET_WRITE_BLOCK_DURATIONS:
      // The id says whether to write and the field says whether to leave out, so the value is
      // inverted: 0 stores 1.
      titles->noBlockDurations = value->value.u8 == 0 ? 1 : 0;
      return QUOR_OK;
    case VEK_QID_MKV_SET_WRITE_HIERARCHICAL_INDEX:
      // This must be settled before MkvBuildSegmentLayout, which reserves a SeekHead entry for the
      // AdvancedIndex by this flag. MkvWriterWriteIndexes reads the flag again at the end; if it
      // changed in between, the SeekHead and the elements written would disagree.
      titles->noAdvancedIndex = value->value.u8 == 0 ? 1 : 0;
      return QUOR_OK;
    case VEK_QID_MKV_SET_INTERLACED:
      w->interlaced = 1;
      return QUOR_OK;
    case VEK_QID_MKV_SET_DSAS_MODE:
      // The byte is sign-extended: 0xFF is kept as 0xFFFFFFFF, not as 255.
      titles->dsasMode = static_cast<uint32_t>(static_cast<int8_t>(value->value.u8));
      return QUOR_OK;
    case VEK_QID_MKV_SET_CLUSTER_DURATION_QUORTIME:
      if (!MkvQueryNumber(value, &number)) return QUOR_ERR_INVALID_ARG;
      // Clusters are limited either by duration or by block count. A non-zero value is refused
      // while the other limit is set, so changing over means setting the other one to 0 first,
      // which this check lets through.
      if (number != 0 && titles->clusterBlockCount != 0) return QUOR_ERR_GENERAL;
      titles->clusterDuration = static_cast<uint64_t>(number);
      return QUOR_OK;
    case VEK_QID_MKV_SET_CLUSTER_DURATION_FRAMES:
      if (!MkvQueryNumber(value, &number)) return QUOR_ERR_INVALID_ARG;
      if (number != 0 && titles->clusterDuration != 0) return QUOR_ERR_GENERAL;
      titles->clusterBlockCount = static_cast<uint64_t>(number);
      return QUOR_OK;
    case VEK_QID_MKV_SET_WRITE_BLOCK_GROUP_POSITIONS:
      // The cue code compares this with exactly 1, so any other value leaves block-group positions
      // out of the Cues.
      titles->blockGroupPositions = static_cast<uint32_t>(static_cast<int8_t>(value->value.u8));
      return QUOR_OK;
    case VEK_QID_EDTD:
      // A schema file named from outside is never loaded.
      return QUOR_ERR_INVALID_ARG;
    case VEK_QID_STREAM_NAME: {
      if (!MkvQueryText(value, &text) || index < 0) return QUOR_ERR_GENERAL;
      EbmlNode* tracks = MkvWriterTracks(w, MkvWriterCurrentSegment(w));
      // The index runs over the TrackEntry elements whatever their type: after one video track,
      // index 1 is the first audio track if audio comes next.
      EbmlNode* track = MkvWriterChild(w, tracks, MKV_ID_TRACKENTRY, static_cast<uint32_t>(index));
      if (!track) return QUOR_ERR_GENERAL;
      // The text is tested after the track, so a wrong index is reported even when there is
      // nothing to set.
      if (text.empty()) return QUOR_OK;
      return MkvWriterAddText(w, track, MKV_ID_NAME, text.c_str()) ? QUOR_OK : QUOR_ERR_NO_MEMORY;
    }
    case VEK_QID_AUD_CODEC_ID: {
      if (!MkvQueryText(value, &text) || index < 0) return QUOR_ERR_GENERAL;
      EbmlNode* track = MkvWriterTrackByType(w, MkvWriterCurrentSegment(w), MKV_TRACK_TYPE_AUDIO,
                                             static_cast<uint32_t>(index));
      if (!track || !MkvWriterChild(w, track, MKV_ID_CODECID)) return QUOR_ERR_GENERAL;
      if (text.empty()) return QUOR_OK;
      return MkvWriterAddText(w, track, MKV_ID_CODECID, text.c_str()) ? QUOR_OK
                                                                      : QUOR_ERR_NO_MEMORY;
    }
    case VEK_QID_SET_VID_STREAMNAME_PROP:
      return SetStreamNameProp(w, MKV_TRACK_TYPE_VIDEO, index, value);
    case VEK_QID_SET_AUD_STREAMNAME_PROP:
      return SetStreamNameProp(w, MKV_TRACK_TYPE_AUDIO, index, value);
    case VEK_QID_SET_SUB_STREAMNAME_PROP:
      return SetStreamNameProp(w, MKV_TRACK_TYPE_SUBTITLE, index, value);
    case VEK_QID_SET_TITLE_DRM1:
      return SetDrm(w, MKV_ID_DRMOLD, value);
    case VEK_QID_SET_TITLE_DRMICP:
      return SetDrm(w, MKV_ID_DRMICP, value);
    case VEK_QID_SET_TOOL_VERSION:
      if (!MkvQueryText(value, &text)) return QUOR_ERR_GENERAL;
      try {
        // MkvBuildInfo reads the version while a title is laid out, so it reaches the WritingApp
        // of titles added later, not of those already built.
        titles->toolVersion = text;
      } catch (const std::bad_alloc&) {
        return QUOR_ERR_NO_MEMORY;
      }
      titles->hasToolVersion = 1;
      return QUOR_OK;
    case VEK_QID_SET_STREAM_EOS:
      return SetStreamEos(w, index, value);
    case VEK_QID_VIDEO_CODEC_PRIVATE_DATA:
      return SetCodecPrivate(w, MKV_TRACK_TYPE_VIDEO, index, value, nullptr);
    case VEK_QID_SUBTITLE_CODEC_PRIVATE_DATA:
      return SetCodecPrivate(w, MKV_TRACK_TYPE_SUBTITLE, index, value, nullptr);
    case VEK_QID_AUDIO_CODEC_PRIVATE_DATA: {
      EbmlNode* track = nullptr;
      const QuorError r = SetCodecPrivate(w, MKV_TRACK_TYPE_AUDIO, index, value, &track);
      if (r != QUOR_OK) return r;
      // The bytes are stored before the rates are derived from them, so a failure here leaves the
      // CodecPrivate in place.
      return ApplyAudioSpecificConfig(w, track, value);
    }
    case VEK_QID_VIDEO_CODEC_PRIVATE_DATA_SIZE:
    case VEK_QID_AUDIO_CODEC_PRIVATE_DATA_SIZE:
      return QUOR_ERR_GENERAL;
    case VEK_QID_SET_SUB_ATTACHMENT_LINK: {
      MkvWriterTitle* title = MkvWriterCurrentTitle(w);
      if (!title) return QUOR_ERR_GENERAL;
      // Index -1 means the latest subtitle stream: with three of them it becomes 2. With none it
      // stays -1 and the call fails.
      const int stream = index == -1 ? static_cast<int>(title->subtitleCount) - 1 : index;
      EbmlNode* track =
          stream >= 0 ? MkvWriterTrackByType(w, MkvWriterCurrentSegment(w), MKV_TRACK_TYPE_SUBTITLE,
                                             static_cast<uint32_t>(stream))
                      : nullptr;
      return track && MkvWriterAddUInt(w, track, MKV_ID_ATTACHMENTLINK, value->value.u64)
                 ? QUOR_OK
                 : QUOR_ERR_GENERAL;
    }
    case VEK_QID_ENHANCEDTRACK:
      return LinkTracks(w, false, index, value);
    case VEK_QID_MASTERTRACK:
      return LinkTracks(w, true, index, value);
    // Chapters and attachments are handled together elsewhere; these are the only ids for which
    // extra is used.
    case VEK_QID_CHAPTERS_BEGIN:
    case VEK_QID_CHAPTERS_CHAPTER_NAME:
    case VEK_QID_CHAPTERS_CHAPTER_COUNT:
    case VEK_QID_CHAPTERS_CHAPTER_STARTTIME:
    case VEK_QID_CHAPTERS_CHAPTER_ENDTIME:
    case VEK_QID_CHAPTERS_CHAPTER_HIDDEN:
    case VEK_QID_EDITION_ORDERED:
    case VEK_QID_SET_ATTACHMENT:
      return MkvWriterChapterInfo(w, qid, value, index, extra);
    default:
      return QUOR_ERR_INVALID_ARG;
  }
}
