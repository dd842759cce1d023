// Writer context, schema loading, creating the writer, titles, closing and adding tracks.
#include "matroska/writer/mkv_writer.h"

#include <cstring>
#include <new>

#include "framework/quor_string.h"
#include "matroska/ebml/mkv_schema_text.h"
#include "matroska/writer/mkv_codec.h"
#include "matroska/writer/mkv_typed.h"
#include "matroska/writer/mkv_writer_titles.h"

// ---------------------------------------------------------------------------------- context

MkvWriter* MkvWriterCreate(QuorMemPool* pool) {
  MkvWriter* w = new (std::nothrow) MkvWriter();
  if (!w) return nullptr;
  w->pool = pool;
  w->videoInterleave = {1000000, 1, 0};
  w->audioInterleave = {0, 1, 5};
  w->lacedAudioInterleave = {2500000, 1, 5};
  w->subtitleInterleave = {0, 1, 5};
  QuorRandomInit(&w->random);
  return w;
}

QuorError MkvWriterDestroy(MkvWriter* writer) {
  if (!writer) return QUOR_ERR_INVALID_ARG;
  if (writer->document) {
    MkvWriterDocumentDestroy(writer->document, writer->schema, writer->iterator, writer->pool);
  }
  if (writer->titles) MkvWriterTitlesDestroy(writer->titles, writer->pool);
  if (writer->iterator) EbmlSchemaIteratorDestroy(writer->iterator);
  // The schema is the process's shared built-in one.
  delete writer;
  return QUOR_OK;
}

QuorError MkvWriterLoadSchema(MkvWriter* writer) {
  if (!writer) return QUOR_ERR_INVALID_ARG;
  // Only the built-in schema is ever loaded: a schema named from outside would change every
  // byte the writer emits. It is parsed once per process and shared; each writer walks it with
  // an iterator of its own.
  EbmlSchema* schema = MkvBuiltinSchema();
  if (!schema) return QUOR_ERR_NO_MEMORY;
  EbmlSchemaIterator* iter = nullptr;
  QuorError r = EbmlSchemaIteratorCreate(&iter, writer->pool);
  if (r == QUOR_OK && !iter) r = QUOR_ERR_NO_MEMORY;
  if (r == QUOR_OK) r = EbmlSchemaIteratorSetSchema(iter, schema);
  if (r != QUOR_OK) {
    if (iter) EbmlSchemaIteratorDestroy(iter);
    return r;
  }
  writer->schema = schema;
  writer->iterator = iter;
  return QUOR_OK;
}

void MkvWriterSeedForTesting(MkvWriter* writer, uint64_t seed) {
  if (writer) QuorRandomSeedForTesting(&writer->random, seed);
}

uint64_t MkvWriterRandom64(MkvWriter* writer) {
  uint8_t id[16] = {};
  QuorRandomId128(&writer->random, id);
  uint64_t v = 0;
  std::memcpy(&v, id, 8);
  return v == 0 ? 1 : v;  // UIDs must not be 0
}

const L1InterleaveInfo* MkvWriterGetInterleaveInfo(MkvWriter* writer, int kind, int stream) {
  if (!writer) return nullptr;
  if (kind == L1_BLOCK_VIDEO) return &writer->videoInterleave;
  if (kind == L1_BLOCK_SUBTITLE) return &writer->subtitleInterleave;
  if (kind == L1_BLOCK_AUDIO) {
    EbmlNode* track =
        stream >= 0 ? MkvWriterTrackByType(writer, MkvWriterCurrentSegment(writer),
                                           MKV_TRACK_TYPE_AUDIO, static_cast<uint32_t>(stream))
                    : nullptr;
    uint64_t lacing = 0;
    if (track &&
        EbmlNodeGetUInt(MkvWriterChild(writer, track, MKV_ID_FLAGLACING), &lacing) == QUOR_OK &&
        lacing == 1) {
      return &writer->lacedAudioInterleave;
    }
    return &writer->audioInterleave;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------- helpers

EbmlNode* MkvWriterChild(MkvWriter* writer, EbmlNode* node, uint64_t id, uint32_t index) {
  if (!writer || !node) return nullptr;
  return EbmlNodeFindChild(node, id, index, writer->schema, writer->iterator, writer->pool);
}

EbmlNode* MkvWriterTracks(MkvWriter* writer, EbmlNode* segment) {
  return MkvWriterChild(writer, segment, MKV_ID_TRACKS);
}

EbmlNode* MkvWriterTrackByType(MkvWriter* writer, EbmlNode* segment, uint64_t trackType,
                               uint32_t stream) {
  EbmlNode* tracks = MkvWriterTracks(writer, segment);
  if (!tracks) return nullptr;
  uint32_t seen = 0;
  for (uint32_t i = 0;; ++i) {
    EbmlNode* entry = MkvWriterChild(writer, tracks, MKV_ID_TRACKENTRY, i);
    if (!entry) return nullptr;
    uint64_t type = 0;
    if (EbmlNodeGetUInt(MkvWriterChild(writer, entry, MKV_ID_TRACKTYPE), &type) != QUOR_OK ||
        type != trackType) {
      continue;
    }
    if (seen++ == stream) return entry;
  }
}

QuorError MkvWriterInsert(MkvWriter* writer, EbmlNode* parent, EbmlNode* child) {
  if (!writer || !parent || !child) {
    if (writer && child) EbmlTreeFree(child, writer->schema, writer->iterator, writer->pool);
    return QUOR_ERR_GENERAL;
  }
  EbmlNode* displaced = nullptr;
  const QuorError r =
      EbmlNodeInsertEx(parent, child, &displaced, writer->schema, writer->iterator, writer->pool);
  if (r != QUOR_OK) {
    EbmlTreeFree(child, writer->schema, writer->iterator, writer->pool);
    return r;
  }
  if (displaced) EbmlTreeFree(displaced, writer->schema, writer->iterator, writer->pool);
  return QUOR_OK;
}

EbmlNode* MkvWriterAddValue(MkvWriter* writer, EbmlNode* parent, uint64_t id, const void* item) {
  if (!writer || !parent) return nullptr;
  EbmlNode* node = EbmlNodeCreate(id, writer->schema, writer->iterator, writer->pool);
  if (!node) return nullptr;
  if (item &&
      EbmlNodeInsert(node, item, writer->schema, writer->iterator, writer->pool) != QUOR_OK) {
    EbmlTreeFree(node, writer->schema, writer->iterator, writer->pool);
    return nullptr;
  }
  return MkvWriterInsert(writer, parent, node) == QUOR_OK ? node : nullptr;
}

EbmlNode* MkvWriterAddUInt(MkvWriter* writer, EbmlNode* parent, uint64_t id, uint64_t v) {
  return MkvWriterAddValue(writer, parent, id, &v);
}

EbmlNode* MkvWriterAddFloat(MkvWriter* writer, EbmlNode* parent, uint64_t id, float v) {
  return MkvWriterAddValue(writer, parent, id, &v);
}

EbmlNode* MkvWriterAddText(MkvWriter* writer, EbmlNode* parent, uint64_t id, const char* text) {
  if (!text) return nullptr;
  return MkvWriterAddValue(writer, parent, id, &text);
}

EbmlNode* MkvWriterAddBinary(MkvWriter* writer, EbmlNode* parent, uint64_t id, const void* data,
                             uint32_t size) {
  if (!data || size == 0) return nullptr;
  EbmlBinaryItem item{data, size};
  return MkvWriterAddValue(writer, parent, id, &item);
}

namespace {

// The block kind of a TrackType (the first index of streamTrack); 0 for any other type.
int KindOfTrackType(uint64_t type) {
  return type == MKV_TRACK_TYPE_AUDIO      ? L1_BLOCK_AUDIO
         : type == MKV_TRACK_TYPE_VIDEO    ? L1_BLOCK_VIDEO
         : type == MKV_TRACK_TYPE_SUBTITLE ? L1_BLOCK_SUBTITLE
                                           : 0;
}

}  // namespace

QuorError MkvWriterRefreshTracks(MkvWriter* writer, uint32_t titleIndex) {
  if (!writer || !writer->titles || !writer->document || titleIndex >= MKV_MAX_TITLES ||
      titleIndex >= writer->document->segments.size()) {
    return QUOR_ERR_INVALID_ARG;
  }
  MkvWriterTitle* title = &writer->titles->titles[titleIndex];
  for (MkvTrackState& t : title->tracks) t = MkvTrackState{};
  std::memset(title->streamTrack, 0, sizeof(title->streamTrack));
  title->trackCount = 0;
  EbmlNode* tracks = MkvWriterTracks(writer, writer->document->segments[titleIndex]);
  for (uint32_t i = 0; tracks; ++i) {
    EbmlNode* entry = MkvWriterChild(writer, tracks, MKV_ID_TRACKENTRY, i);
    if (!entry) break;
    uint64_t number = 0;
    if (EbmlNodeGetUInt(MkvWriterChild(writer, entry, MKV_ID_TRACKNUMBER), &number) != QUOR_OK ||
        number == 0 || number >= MKV_TRACK_SLOTS) {
      return QUOR_ERR_GENERAL;
    }
    MkvTrackState& t = title->tracks[number];
    t.entry = entry;
    EbmlNodeGetUInt(MkvWriterChild(writer, entry, MKV_ID_TRACKTYPE), &t.type);
    t.hasDefaultDuration = EbmlNodeGetUInt(MkvWriterChild(writer, entry, MKV_ID_DEFAULTDURATION),
                                           &t.defaultDuration) == QUOR_OK;
    if (t.hasDefaultDuration) {
      t.defaultTicks = static_cast<uint64_t>(static_cast<double>(t.defaultDuration) /
                                             static_cast<double>(MKV_TIMECODE_SCALE));
    }
    if (number > title->trackCount) title->trackCount = static_cast<uint32_t>(number);
  }
  // Streams are numbered within their type in TrackNumber order.
  uint32_t seen[4] = {};
  for (uint32_t n = 1; n <= title->trackCount && n < MKV_TRACK_SLOTS; ++n) {
    const int kind = KindOfTrackType(title->tracks[n].type);
    if (!title->tracks[n].entry || kind == 0) continue;
    title->streamTrack[kind][seen[kind]++] = static_cast<uint8_t>(n);
  }
  return QUOR_OK;
}

uint32_t MkvWriterTrackNumber(MkvWriter* writer, uint64_t trackType, uint32_t stream) {
  MkvWriterTitle* title = MkvWriterCurrentTitle(writer);
  const int kind = KindOfTrackType(trackType);
  if (!title || kind == 0 || stream >= MKV_TRACK_SLOTS) return 0;
  return title->streamTrack[kind][stream];
}

uint64_t MkvWriterTimecodeScale(MkvWriter* writer, EbmlNode* segment) {
  uint64_t scale = 0;
  EbmlNode* info = MkvWriterChild(writer, segment, MKV_ID_INFO);
  if (EbmlNodeGetUInt(MkvWriterChild(writer, info, MKV_ID_TIMECODESCALE), &scale) != QUOR_OK) {
    return 0;
  }
  return scale;
}

// ---------------------------------------------------------------------- creating and closing

namespace {

// A writer with its title and document records; null, with nothing left behind, when any of
// the three cannot be made.
MkvWriter* CreateWithRecords(QuorMemPool* pool) {
  MkvWriter* w = MkvWriterCreate(pool);
  if (!w) return nullptr;
  w->titles = MkvWriterTitlesCreate(w->pool);
  w->document = MkvWriterDocumentCreate(w->pool);
  if (!w->titles || !w->document) {
    MkvWriterDestroy(w);
    return nullptr;
  }
  return w;
}

}  // namespace

QuorError MkvWriterCreateOnFile(MkvWriter** out, const char* fileName, QuorMemPool* pool) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  QuorStream* stream = nullptr;
  if (fileName) {
    QuorError r = QuorOutputStreamCreate(&stream, QUOR_STREAM_FILE, pool);
    if (r != QUOR_OK) return r;
    r = QuorOutputStreamCreateFile(stream, fileName);
    if (r != QUOR_OK) {
      QuorOutputStreamFree(stream);
      return r;
    }
  }
  MkvWriter* w = CreateWithRecords(pool);
  if (!w) {
    if (stream) {
      QuorOutputStreamClose(stream);
      QuorOutputStreamFree(stream);
    }
    return QUOR_ERR_NO_MEMORY;
  }
  w->output = stream;
  *out = w;
  return QUOR_OK;
}

QuorError MkvWriterCreateOnStream(MkvWriter** out, bufstream_tt* host, QuorMemPool* pool) {
  if (!out || !host) return QUOR_ERR_INVALID_ARG;
  QuorStream* stream = nullptr;
  QuorError r = QuorOutputStreamCreate(&stream, QUOR_STREAM_EXTERNAL, pool);
  if (r != QUOR_OK) return r;
  r = QuorOutputStreamAttach(stream, host);
  if (r != QUOR_OK) {
    QuorOutputStreamFree(stream);
    return r;
  }
  MkvWriter* w = CreateWithRecords(pool);
  if (!w) {
    QuorOutputStreamFree(stream);
    return QUOR_ERR_NO_MEMORY;
  }
  w->output = stream;
  *out = w;
  return QUOR_OK;
}

QuorError MkvWriterAddTitle(MkvWriter* writer, int* titleCount) {
  if (!writer || writer->validity != -1 || !writer->titles || !writer->document) {
    return QUOR_ERR_GENERAL;
  }
  MkvWriterClearBlockTarget(writer);
  MkvWriterTitles* titles = writer->titles;
  if (titles->titleCount >= MKV_MAX_TITLES) return QUOR_ERR_OUT_OF_RANGE;
  QuorError r = QUOR_OK;
  if (!titles->tree.schema) {
    r = MkvWriterLoadSchema(writer);
    if (r != QUOR_OK) return r;
    titles->tree.schema = writer->schema;
    titles->tree.iterator = writer->iterator;
    titles->tree.pool = writer->pool;
    r = MkvWriterSetEbmlHeader(writer);
    if (r != QUOR_OK) {
      titles->tree.schema = nullptr;
      return r;
    }
  }
  r = MkvBuildSegmentLayout(writer);
  if (r != QUOR_OK) return r;
  if (titleCount) *titleCount = static_cast<int>(titles->titleCount);
  return QUOR_OK;
}

QuorError MkvWriterSetTitle(MkvWriter* writer, int index) {
  if (!writer) return QUOR_ERR_INVALID_ARG;
  MkvWriterClearBlockTarget(writer);
  if (!writer->titles || !writer->document || index < 0 ||
      static_cast<size_t>(index) >= writer->document->segments.size()) {
    return QUOR_ERR_GENERAL;
  }
  // A Cluster still open belongs to the title being left: it is written there first.
  if (static_cast<uint32_t>(index) != writer->document->currentTitle) {
    QuorError r = writer->document->currentCluster ? MkvWriterCloseCluster(writer) : QUOR_OK;
    if (r == QUOR_OK) r = MkvWriterFlushClusters(writer);
    if (r != QUOR_OK) return r;
  }
  if (MkvWriterDocumentSelectTitle(writer->document, static_cast<uint32_t>(index)) != QUOR_OK) {
    return QUOR_ERR_GENERAL;
  }
  writer->titles->tree.currentTitle = static_cast<uint32_t>(index);
  writer->titles->tree.currentSegment = writer->document->segments[index];
  return QUOR_OK;
}

QuorError MkvWriterClose(MkvWriter* writer) {
  if (!writer || writer->validity != -1) return QUOR_ERR_GENERAL;
  MkvWriterClearBlockTarget(writer);
  // A Cluster still open (a title that was not finished) is completed: its blocks are already
  // in the file. A failure here is the output's, which its close reports.
  if (writer->document && writer->document->currentCluster) MkvWriterCloseCluster(writer);
  MkvWriterFlushClusters(writer);
  // The writer is gone after this call whatever happens (the caller drops its handle): a
  // close that fails (the last bytes met a full disk) still frees the stream and the writer,
  // and its failure is the answer.
  QuorError r = QUOR_OK;
  if (writer->output) {
    r = QuorOutputStreamClose(writer->output);
    const QuorError freed = QuorOutputStreamFree(writer->output);
    if (r == QUOR_OK) r = freed;
    writer->output = nullptr;
  }
  const QuorError destroyed = MkvWriterDestroy(writer);
  return r != QUOR_OK ? r : destroyed;
}

// ----------------------------------------------------------------------------------- tracks

namespace {

struct TrackStart {
  EbmlNode* entry;
  uint32_t number;
  bool first;  // the first track of its kind in the title
};

// Creates the Tracks element when needed and a TrackEntry with its number and UID. The entry is
// not yet linked into Tracks.
QuorError StartTrack(MkvWriter* w, EbmlNode* segment, MkvWriterTitle* title, uint64_t type,
                     TrackStart* out) {
  const uint32_t count = title->videoCount + title->audioCount + title->subtitleCount;
  if (count >= MKV_MAX_TRACKS) return QUOR_ERR_OUT_OF_RANGE;  // no TrackNumber slot left
  EbmlNode* tracks = MkvWriterTracks(w, segment);
  if (!tracks) {
    // The schema defines every element the writer makes: a node that cannot be made is memory.
    tracks = MkvNewTracksNode(w);
    if (!tracks) return QUOR_ERR_NO_MEMORY;
    QuorError r = MkvWriterInsert(w, segment, tracks);
    if (r == QUOR_OK)
      r = EbmlNodeSetFixup(tracks, MKV_FIXUP_SEEK_POSITION, MKV_ID_TRACKS, 0, w->pool);
    if (r != QUOR_OK) return r;
    w->titles->tree.currentSegment = segment;
  }
  EbmlNode* entry = MkvNewTrackEntryNode(w);
  if (!entry) return QUOR_ERR_NO_MEMORY;
  out->entry = entry;
  out->number = count + 1;
  uint32_t* kind = type == MKV_TRACK_TYPE_VIDEO   ? &title->videoCount
                   : type == MKV_TRACK_TYPE_AUDIO ? &title->audioCount
                                                  : &title->subtitleCount;
  out->first = *kind == 0;
  ++*kind;
  if (!MkvWriterAddUInt(w, entry, MKV_ID_TRACKNUMBER, out->number) ||
      !MkvWriterAddUInt(w, entry, MKV_ID_TRACKUID, MkvWriterRandom64(w)) ||
      !MkvWriterAddUInt(w, entry, MKV_ID_TRACKTYPE, type) ||
      !MkvWriterAddUInt(w, entry, MKV_ID_FLAGENABLED, 1) ||
      !MkvWriterAddUInt(w, entry, MKV_ID_FLAGDEFAULT, out->first ? 1 : 0) ||
      !MkvWriterAddUInt(w, entry, MKV_ID_FLAGFORCED, 0) ||
      !MkvWriterAddUInt(w, entry, MKV_ID_FLAGLACING, 0) ||
      !MkvWriterAddUInt(w, entry, MKV_ID_MINCACHE, 0) ||
      !MkvWriterAddFloat(w, entry, MKV_ID_TRACKTIMECODESCALE, 1.0f) ||
      !MkvWriterAddText(w, entry, MKV_ID_LANGUAGE, "eng")) {
    return QUOR_ERR_NO_MEMORY;
  }
  return QUOR_OK;
}

QuorError FinishTrack(MkvWriter* w, EbmlNode* segment, TrackStart* t) {
  EbmlNode* tracks = MkvWriterTracks(w, segment);
  QuorError r = MkvWriterInsert(w, tracks, t->entry);
  t->entry = nullptr;
  if (r != QUOR_OK) return r;
  return MkvWriterRefreshTracks(w, w->document->currentTitle);
}

void DropTrack(MkvWriter* w, TrackStart* t) {
  if (t->entry) EbmlTreeFree(t->entry, w->schema, w->iterator, w->pool);
  t->entry = nullptr;
}

QuorError AddVideoTrack(MkvWriter* w, EbmlNode* segment, MkvWriterTitle* title,
                        const L1VideoFormat* f) {
  TrackStart t{};
  QuorError r = StartTrack(w, segment, title, MKV_TRACK_TYPE_VIDEO, &t);
  if (r != QUOR_OK) {
    DropTrack(w, &t);
    return r;
  }
  const uint32_t fourcc = f->compressionFourCC;
  const MkvCodecKind kind = MkvVideoCodecKind(fourcc);
  const bool hevc = kind == MKV_CODEC_V_MPEGH_ISO_HEVC;
  // MPEG-4 part 2's configuration (the VOL) travels in band in the first access unit; MPEG-1/2
  // video's codec private data, the sequence header, comes with
  // VEK_QID_VIDEO_CODEC_PRIVATE_DATA: neither has a bitmap info header.
  const bool asp = kind == MKV_CODEC_V_MPEG4_ISO_ASP;
  const bool mpeg12 = kind == MKV_CODEC_V_MPEG1 || kind == MKV_CODEC_V_MPEG2;
  bool ok = MkvWriterAddUInt(w, t.entry, MKV_ID_MAXCACHE, 0) != nullptr;
  if (ok && f->rate != 0 && f->scale != 0) {
    const double ns =
        static_cast<double>(f->scale) / static_cast<double>(f->rate) * 10000000.0 * 100.0;
    ok = MkvWriterAddUInt(w, t.entry, MKV_ID_DEFAULTDURATION, static_cast<uint64_t>(ns)) != nullptr;
  }
  ok = ok && MkvWriterAddText(w, t.entry, MKV_ID_CODECNAME, hevc ? "QuorHEVC" : "QuorPlus");
  ok = ok && MkvWriterAddText(w, t.entry, MKV_ID_CODECID, MkvCodecTable[kind].codecId);
  if (ok && fourcc != FOURCC_AVC1 && !asp && !mpeg12) {
    BITMAPINFOHEADER bih;
    MkvBitmapInfoFromFormat(f, &bih);
    ok = MkvWriterAddBinary(w, t.entry, MKV_ID_CODECPRIVATE, &bih, sizeof(bih)) != nullptr;
  }
  EbmlNode* video = ok ? EbmlNodeCreate(MKV_ID_VIDEO, w->schema, w->iterator, w->pool) : nullptr;
  MkvVideoElement* typed = video ? MkvVideoElementCreate(w->schema, w->iterator, w->pool) : nullptr;
  ok = typed != nullptr;
  if (ok) {
    MkvVideoElementFill(f, typed);
    ok =
        MkvWriterAddUInt(w, video, MKV_ID_FLAGINTERLACED,
                         w->interlaced ? 1 : typed->flagInterlaced) &&
        MkvWriterAddUInt(w, video, MKV_ID_PIXELWIDTH, static_cast<uint64_t>(typed->pixelWidth)) &&
        MkvWriterAddUInt(w, video, MKV_ID_PIXELHEIGHT, static_cast<uint64_t>(typed->pixelHeight)) &&
        MkvWriterAddUInt(w, video, MKV_ID_DISPLAYWIDTH,
                         static_cast<uint64_t>(typed->displayWidth)) &&
        MkvWriterAddUInt(w, video, MKV_ID_DISPLAYHEIGHT,
                         static_cast<uint64_t>(typed->displayHeight)) &&
        MkvWriterAddUInt(w, video, MKV_ID_DISPLAYUNIT, typed->displayUnit);
  }
  if (typed) MkvVideoElementFree(typed, w->pool);
  if (ok) {
    ok = MkvWriterInsert(w, t.entry, video) == QUOR_OK;
    video = nullptr;
  }
  if (video) EbmlTreeFree(video, w->schema, w->iterator, w->pool);
  // What failed before the track was linked was making a node: memory.
  const QuorError done = ok ? FinishTrack(w, segment, &t) : QUOR_ERR_NO_MEMORY;
  if (done != QUOR_OK) DropTrack(w, &t);
  return done;
}

// The layer of an MPEG audio format (1, 2 or 3): from the MPEG1WAVEFORMAT tail's fwHeadLayer
// (ACM_MPEG_LAYER1 1, LAYER2 2, LAYER3 4), else from a block align of 384 samples (layer I)
// or the Layer III tag.
uint32_t MpegAudioLayer(const L1AudioFormat* f) {
  if (f->formatTag == WAVE_FORMAT_TAG_MPEGLAYER3) return 3;
  if (f->extraSize >= 2) {
    const uint32_t head = uint32_t{f->extra[0]} | uint32_t{f->extra[1]} << 8;
    if (head == 1) return 1;
    if (head == 2) return 2;
    if (head == 4) return 3;
  }
  return f->blockAlign == 384 ? 1 : 2;
}

// Samples per MPEG audio frame: 384 in layer I, 1152 in layer II, and in layer III 1152 for
// MPEG-1 (32 kHz and up) and 576 for MPEG-2 and 2.5 (24 kHz and below).
uint32_t MpegAudioSamplesPerFrame(const L1AudioFormat* f, uint32_t rate) {
  switch (MpegAudioLayer(f)) {
    case 1:
      return 384;
    case 2:
      return 1152;
    default:
      return rate >= 32000 ? 1152 : 576;
  }
}

// The audio CodecID of a format; null when the writer has none for it.
const char* AudioCodecId(const L1AudioFormat* f) {
  if (f->formatTag == WAVE_FORMAT_TAG_MPEG) {
    static const char* const kIds[] = {"A_MPEG/L1", "A_MPEG/L2", "A_MPEG/L3"};
    return kIds[MpegAudioLayer(f) - 1];
  }
  const MkvCodecInfo* row = MkvCodecForFormatTag(f->formatTag);
  if (!row || row->kind == MKV_CODEC_UNKNOWN) return nullptr;
  return row->codecId;
}

bool IsPcm(uint16_t tag) {
  return tag == 0x0000 || tag == 0x0001 || tag == 0x0003;
}

}  // namespace

uint64_t MkvAudioDefaultDuration(const L1AudioFormat* f, uint32_t coreRate) {
  const uint32_t rate = coreRate != 0 ? coreRate : f->sampleRate;
  if (rate == 0) return 0;
  const uint16_t tag = f->formatTag;
  if ((tag == WAVE_FORMAT_TAG_MPEG || tag == WAVE_FORMAT_TAG_MPEGLAYER3) && f->blockAlign <= 1) {
    const double samples = MpegAudioSamplesPerFrame(f, rate);
    return static_cast<uint64_t>(samples / rate * 1000000000.0);
  }
  // An AAC frame carries 1024 samples of the core rate.
  if (tag == WAVE_FORMAT_TAG_AAC) return static_cast<uint64_t>(1024.0 * 1000000000.0 / rate);
  // PCM blocks hold any number of samples.
  if (IsPcm(tag) || f->blockAlign <= 1) return 0;
  return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(f->blockAlign)) *
                               1000000000ll / rate);
}

namespace {

QuorError AddAudioTrack(MkvWriter* w, EbmlNode* segment, MkvWriterTitle* title,
                        const L1AudioFormat* f) {
  const char* codecId = AudioCodecId(f);
  // An invalid CodecID would make the file unreadable.
  if (!codecId) return QUOR_ERR_UNSUPPORTED;
  TrackStart t{};
  if (const QuorError r = StartTrack(w, segment, title, MKV_TRACK_TYPE_AUDIO, &t); r != QUOR_OK) {
    DropTrack(w, &t);
    return r;
  }
  const uint32_t stream = title->audioCount - 1;
  title->formatTag[stream] = f->formatTag;
  bool ok = MkvWriterAddUInt(w, t.entry, MKV_ID_MAXCACHE, 0) != nullptr;
  const uint64_t duration = MkvAudioDefaultDuration(f, 0);
  if (ok && duration != 0) ok = MkvWriterAddUInt(w, t.entry, MKV_ID_DEFAULTDURATION, duration);
  char id[512];
  QuorStrNCopySafe(id, codecId, sizeof(id));
  ok = ok && MkvWriterAddText(w, t.entry, MKV_ID_CODECID, id);
  const uint32_t extra = f->extraSize <= L1_AUDIO_FORMAT_EXTRA_MAX ? f->extraSize : 0;
  if (ok && f->formatTag == WAVE_FORMAT_TAG_AAC && extra != 0) {
    ok = MkvWriterAddBinary(w, t.entry, MKV_ID_CODECPRIVATE, f->extra, extra) != nullptr;
  }
  EbmlNode* audio = ok ? EbmlNodeCreate(MKV_ID_AUDIO, w->schema, w->iterator, w->pool) : nullptr;
  MkvAudioElement* typed = audio ? MkvAudioElementCreate(w->schema, w->iterator, w->pool) : nullptr;
  ok = typed != nullptr;
  if (ok) {
    MkvAudioElementFill(f, typed);
    ok = MkvWriterAddFloat(w, audio, MKV_ID_SAMPLINGFREQUENCY, typed->samplingFrequency) &&
         MkvWriterAddFloat(w, audio, MKV_ID_OUTPUTSAMPLINGFREQUENCY,
                           typed->outputSamplingFrequency) &&
         MkvWriterAddUInt(w, audio, MKV_ID_CHANNELS, static_cast<uint64_t>(typed->channels));
    const MkvTypedPresence* depth = MkvTypedElementGetChild(&typed->header, MKV_ID_BITDEPTH);
    if (ok && depth && depth->set) {
      ok = MkvWriterAddUInt(w, audio, MKV_ID_BITDEPTH, static_cast<uint64_t>(typed->bitDepth));
    }
  }
  if (typed) MkvAudioElementFree(typed, w->pool);
  if (ok) {
    ok = MkvWriterInsert(w, t.entry, audio) == QUOR_OK;
    audio = nullptr;
  }
  if (audio) EbmlTreeFree(audio, w->schema, w->iterator, w->pool);
  // What failed before the track was linked was making a node: memory.
  const QuorError done = ok ? FinishTrack(w, segment, &t) : QUOR_ERR_NO_MEMORY;
  if (done != QUOR_OK) DropTrack(w, &t);
  return done;
}

QuorError AddSubtitleTrack(MkvWriter* w, EbmlNode* segment, MkvWriterTitle* title,
                           const L1SubtitleFormat* f) {
  TrackStart t{};
  if (const QuorError r = StartTrack(w, segment, title, MKV_TRACK_TYPE_SUBTITLE, &t);
      r != QUOR_OK) {
    DropTrack(w, &t);
    return r;
  }
  uint8_t cc[4];
  std::memcpy(cc, &f->compressionFourCC, 4);
  const char* codecId = "S_TEXT/UTF8";
  if (std::memcmp(cc, "SSA\0", 4) == 0) {
    codecId = "S_TEXT/SSA";
  } else if (std::memcmp(cc, "ASS\0", 4) == 0) {
    codecId = "S_TEXT/ASS";
  } else if (std::memcmp(cc, "BMP\0", 4) == 0) {
    codecId = "S_IMAGE/BMP";
  } else if (std::memcmp(cc, "VSUB", 4) == 0) {
    codecId = "S_VOBSUB";
  }
  const QuorError done = MkvWriterAddText(w, t.entry, MKV_ID_CODECID, codecId)
                             ? FinishTrack(w, segment, &t)
                             : QUOR_ERR_NO_MEMORY;
  if (done != QUOR_OK) DropTrack(w, &t);
  return done;
}

}  // namespace

QuorError MkvWriterAddStream(MkvWriter* writer, int kind, const void* format) {
  if (!writer || writer->validity != -1) return QUOR_ERR_GENERAL;
  if (kind != L1_BLOCK_VIDEO && kind != L1_BLOCK_AUDIO && kind != L1_BLOCK_SUBTITLE) {
    return QUOR_OK;
  }
  EbmlNode* segment = MkvWriterCurrentSegment(writer);
  MkvWriterTitle* title = MkvWriterCurrentTitle(writer);
  if (!segment || !title || !format) return QUOR_ERR_GENERAL;
  // Tracks reach the file with the title's first block; later ones could not be written.
  if (title->segmentWritten) return QUOR_ERR_GENERAL;
  switch (kind) {
    case L1_BLOCK_VIDEO:
      return AddVideoTrack(writer, segment, title, static_cast<const L1VideoFormat*>(format));
    case L1_BLOCK_AUDIO:
      return AddAudioTrack(writer, segment, title, static_cast<const L1AudioFormat*>(format));
    default:
      return AddSubtitleTrack(writer, segment, title, static_cast<const L1SubtitleFormat*>(format));
  }
}
