// Element parsers of Tracks: each TrackEntry with its Video, Audio and ContentEncodings
// children, and TracksData with its two opaque DRM blocks.
#include "matroska/reader/mkv_ebml_read.h"
#include "matroska/reader/mkv_parse.h"
#include "matroska/reader/mkv_parse_values.h"

namespace {

// IDs are compared with their EBML length marker still in place, so the leading bits give the byte
// count: 0xAE takes one byte, 0x536E two, 0x22B59C three. A new constant has to keep those bits or
// no case will match it.
constexpr uint32_t kTrackEntry = 0xAE;
constexpr uint32_t kTracksData = 0xDA;
constexpr uint32_t kDrmOld = 0xDE;
constexpr uint32_t kDrmIcp = 0x5757;
constexpr uint32_t kVideo = 0xE0;
constexpr uint32_t kAudio = 0xE1;
constexpr uint32_t kContentEncodings = 0x6D80;
constexpr uint32_t kName = 0x536E;
constexpr uint32_t kLanguage = 0x22B59C;
constexpr uint32_t kTrackNumber = 0xD7;
constexpr uint32_t kTrackType = 0x83;
constexpr uint32_t kTrackTimecodeScale = 0x23314F;
constexpr uint32_t kTrackUid = 0x73C5;
constexpr uint32_t kDefaultDuration = 0x23E383;
constexpr uint32_t kAttachmentLink = 0x7446;
constexpr uint32_t kCodecPrivate = 0x63A2;
constexpr uint32_t kCodecId = 0x86;
constexpr uint32_t kCodecName = 0x258688;
constexpr uint32_t kEnhancedTrackUid = 0xC0;
constexpr uint32_t kEnhancedTrackSegUid = 0xC1;
constexpr uint32_t kEnhancedTrackFileName = 0xC2;
constexpr uint32_t kMasterTrackSegUid = 0xC4;
constexpr uint32_t kMasterTrackFileName = 0xC5;
constexpr uint32_t kMasterTrackUid = 0xC7;
constexpr uint32_t kPixelWidth = 0xB0;
constexpr uint32_t kPixelHeight = 0xBA;
constexpr uint32_t kDisplayWidth = 0x54B0;
constexpr uint32_t kDisplayHeight = 0x54BA;
constexpr uint32_t kFlagInterlaced = 0x9A;
constexpr uint32_t kChannels = 0x9F;
constexpr uint32_t kSamplingFrequency = 0xB5;
constexpr uint32_t kOutputSamplingFrequency = 0x78B5;
constexpr uint32_t kBitDepth = 0x6264;
constexpr uint32_t kContentEncoding = 0x6240;
constexpr uint32_t kContentCompression = 0x5034;
constexpr uint32_t kContentCompAlgo = 0x4254;
constexpr uint32_t kContentCompSettings = 0x4255;

// Code that the helpers below put in place of a reader or walk failure. Results that MkvReadOk
// takes go through unchanged, even when they are not 0.
constexpr QuorError kFamily = QUOR_ERR_MKV_TRACKS;

template <typename Setter>
QuorError Unsigned(MkvParseContext* ctx, uint64_t size, Setter set) {
  return MkvParseUnsigned(ctx, size, kFamily, set);
}

template <typename Setter>
QuorError Float(MkvParseContext* ctx, uint64_t size, Setter set) {
  return MkvParseFloat(ctx, size, kFamily, set);
}

// Descends into a master element: data and size bound its payload, and cb is called for the
// children found there.
QuorError Walk(MkvParseContext* ctx, uint64_t data, uint64_t size, MkvWalkCallback cb) {
  return MkvWalkFamily(ctx, data, size, cb, kFamily);
}

QuorError Text(MkvParseContext* ctx, uint64_t size, bool ascii, uint32_t rule,
               QuorError (*store)(MkvDocument*, const char*)) {
  return MkvParseText(ctx, size, ascii, kFamily, rule, store);
}

// Children of Video. The setters get the document and no track index, so the values land on the
// track the document is currently filling; this must run inside a TrackEntry walk. An ID with no
// case returns QUOR_OK with its payload unread.
QuorError VideoChild(MkvParseContext* ctx, uint32_t id, uint64_t, uint64_t, uint64_t* size) {
  MkvTraceElement(id, *size);
  MkvDocument* d = ctx->document;
  switch (id) {
    case kPixelWidth:
      return Unsigned(ctx, *size, [&](uint64_t v) { MkvTrackSetPixelWidth(d, v); });
    case kPixelHeight:
      return Unsigned(ctx, *size, [&](uint64_t v) { MkvTrackSetPixelHeight(d, v); });
    case kDisplayWidth:
      return Unsigned(ctx, *size, [&](uint64_t v) { MkvTrackSetDisplayWidth(d, v); });
    case kDisplayHeight:
      return Unsigned(ctx, *size, [&](uint64_t v) { MkvTrackSetDisplayHeight(d, v); });
    case kFlagInterlaced:
      // 1 interlaced; 2 progressive and 0 undetermined are not interlaced.
      return Unsigned(ctx, *size, [&](uint64_t v) { MkvTrackSetInterlaced(d, v == 1 ? 1 : 0); });
    default:
      return QUOR_OK;
  }
}

QuorError AudioChild(MkvParseContext* ctx, uint32_t id, uint64_t, uint64_t, uint64_t* size) {
  MkvTraceElement(id, *size);
  MkvDocument* d = ctx->document;
  switch (id) {
    case kChannels:
      // The setter takes 32 bits, so a wider value keeps its low half: 0x100000002 arrives as 2.
      // BitDepth and TrackType are narrowed in the same way.
      return Unsigned(ctx, *size,
                      [&](uint64_t v) { MkvTrackSetChannels(d, static_cast<uint32_t>(v)); });
    case kSamplingFrequency:
      return Float(ctx, *size, [&](double v) { MkvTrackSetSamplingFrequency(d, v); });
    case kOutputSamplingFrequency:
      return Float(ctx, *size, [&](double v) { MkvTrackSetOutputSamplingFrequency(d, v); });
    case kBitDepth:
      return Unsigned(ctx, *size,
                      [&](uint64_t v) { MkvTrackSetBitDepth(d, static_cast<uint32_t>(v)); });
    default:
      return QUOR_OK;
  }
}

QuorError ContentCompressionChild(MkvParseContext* ctx, uint32_t id, uint64_t, uint64_t,
                                  uint64_t* size) {
  MkvTraceElement(id, *size);
  MkvDocument* d = ctx->document;
  switch (id) {
    case kContentCompAlgo:
      return Unsigned(ctx, *size, [&](uint64_t v) {
        // Stored as algorithm + 1: 0 (zlib) becomes 1 and 3 (header stripping) becomes 4. Values
        // from 0xFFFFFFFF up are stored as 0. The range check comes before the cast because
        // 0x100000000 would otherwise be cut to 0 and then be stored as 1, the zlib value.
        MkvTrackSetCompression(d, v < 0xFFFFFFFFu ? static_cast<uint32_t>(v) + 1 : 0);
      });
    case kContentCompSettings: {
      std::vector<uint8_t> bytes;
      const QuorError rc = MkvReadBytes(ctx, *size, &bytes);
      // Tested ahead of MkvReadOk so that running out of memory keeps its own code here instead of
      // becoming kFamily. The CodecPrivate case does the same.
      if (rc == QUOR_ERR_NO_MEMORY) return rc;
      if (!MkvReadOk(rc)) return kFamily;
      MkvTrackSetCompressionSettings(d, std::move(bytes));
      // rc is returned rather than QUOR_OK, so a non-zero result that MkvReadOk takes still
      // reaches the walker.
      return rc;
    }
    default:
      return QUOR_OK;
  }
}

// Only ContentCompression is followed; any other child of a ContentEncoding is passed over with
// QUOR_OK and leaves no mark on the track.
QuorError ContentEncodingChild(MkvParseContext* ctx, uint32_t id, uint64_t, uint64_t data,
                               uint64_t* size) {
  MkvTraceElement(id, *size);
  if (id != kContentCompression) return QUOR_OK;
  // An empty element has no child to bring in an algorithm, so a walk would leave the compression
  // unset. The value 1 is what ContentCompressionChild stores for algorithm 0.
  if (*size == 0) {
    MkvTrackSetCompression(ctx->document, 1);  // an absent ContentCompAlgo means zlib
    return QUOR_OK;
  }
  return Walk(ctx, data, *size, ContentCompressionChild);
}

// Children other than ContentEncoding return before the trace call, unlike in the other callbacks.
// If several encodings are present, each one runs the same compression setters on the same track.
QuorError ContentEncodingsChild(MkvParseContext* ctx, uint32_t id, uint64_t, uint64_t data,
                                uint64_t* size) {
  if (id != kContentEncoding) return QUOR_OK;
  MkvTraceElement(id, *size);
  return Walk(ctx, data, *size, ContentEncodingChild);
}

// Dispatches the children of one TrackEntry: Video, Audio and ContentEncodings open a nested walk,
// while the rest are read here and handed to a setter. No order among the children is assumed, and
// a repeated element simply calls its setter again.
QuorError TrackEntryChild(MkvParseContext* ctx, uint32_t id, uint64_t, uint64_t data,
                          uint64_t* size) {
  MkvTraceElement(id, *size);
  MkvDocument* d = ctx->document;
  switch (id) {
    case kVideo:
      return Walk(ctx, data, *size, VideoChild);
    case kAudio:
      return Walk(ctx, data, *size, AudioChild);
    case kContentEncodings:
      return Walk(ctx, data, *size, ContentEncodingsChild);
    case kName:
      // Strict: a non-zero reader result fails the element even if MkvReadOk would take it, and so
      // does a failing store. The codec texts further down are lenient, so a store that refuses
      // them does not stop the parse.
      return Text(ctx, *size, true, MKV_TEXT_STRICT, MkvTrackSetName);
    case kLanguage:
      // Read as UTF-8, so the ASCII reader's length cap does not apply here.
      return Text(ctx, *size, false, MKV_TEXT_STRICT, MkvTrackSetLanguage);
    case kTrackNumber:
      return Unsigned(ctx, *size, [&](uint64_t v) { MkvTrackSetNumber(d, v); });
    case kTrackType:
      return Unsigned(ctx, *size,
                      [&](uint64_t v) { MkvTrackSetType(d, static_cast<uint32_t>(v)); });
    case kTrackTimecodeScale:
      return Float(ctx, *size, [&](double v) { MkvTrackSetTimecodeScale(d, v); });
    case kTrackUid:
      return Unsigned(ctx, *size, [&](uint64_t v) { MkvTrackSetUid(d, v); });
    case kDefaultDuration:
      return Unsigned(ctx, *size, [&](uint64_t v) { MkvTrackSetDefaultDuration(d, v); });
    case kAttachmentLink:
      // Adds instead of setting, since a track may link to several attachments.
      return Unsigned(ctx, *size, [&](uint64_t v) { MkvTrackAddAttachmentLink(d, v); });
    case kCodecPrivate: {
      std::vector<uint8_t> bytes;
      const QuorError rc = MkvReadBytes(ctx, *size, &bytes);
      if (rc == QUOR_ERR_NO_MEMORY) return rc;
      if (!MkvReadOk(rc)) return kFamily;
      // The buffer is local to this case, so the pointer is valid only during the call. For an
      // empty payload the length is 0 and the pointer may be null.
      MkvTrackSetCodecPrivate(d, bytes.data(), static_cast<uint32_t>(bytes.size()));
      return rc;
    }
    case kCodecId:
      return Text(ctx, *size, true, MKV_TEXT_LENIENT, MkvTrackSetCodecId);
    case kCodecName:
      return Text(ctx, *size, true, MKV_TEXT_LENIENT, MkvTrackSetCodecName);
    case kEnhancedTrackUid:
      return Unsigned(ctx, *size, [&](uint64_t v) { MkvTrackSetEnhancedTrackUid(d, v); });
    case kEnhancedTrackSegUid:
      return MkvParseUid16(ctx, *size, kFamily, MkvTrackSetEnhancedTrackSegmentUid);
    case kEnhancedTrackFileName:
      // A reader result that MkvReadOk takes is enough here, but the store has to succeed. The
      // master track's file name follows the same rule.
      return Text(ctx, *size, true, MKV_TEXT_STORE_FAILS, MkvTrackSetEnhancedTrackFileName);
    case kMasterTrackSegUid:
      return MkvParseUid16(ctx, *size, kFamily, MkvTrackSetMasterTrackSegmentUid);
    case kMasterTrackFileName:
      return Text(ctx, *size, true, MKV_TEXT_STORE_FAILS, MkvTrackSetMasterTrackFileName);
    case kMasterTrackUid:
      return Unsigned(ctx, *size, [&](uint64_t v) { MkvTrackSetMasterTrackUid(d, v); });
    default:
      return QUOR_OK;
  }
}

// Reads one opaque block into a buffer whose size is fixed by the first block of its kind. If the
// first has 64 bytes, a later one of 40 is read into the same 64-byte buffer, and one of 80
// exceeds the limit and fails with QUOR_ERR_GENERAL.
QuorError DrmBlock(MkvParseContext* ctx, uint64_t size, std::vector<uint8_t>* block,
                   uint32_t* seen) {
  if (!*seen) {
    try {
      // The size comes from the file. Catching std::exception covers both a failed allocation and
      // a length the vector rejects outright; *seen then stays 0, so the next block of this kind
      // allocates afresh.
      block->assign(size, 0);
    } catch (const std::exception&) {
      return QUOR_ERR_NO_MEMORY;
    }
    *seen = 1;
  }
  // data() of an empty vector may be null, so the reader is given the address of this byte
  // together with a capacity of 0.
  uint8_t dummy = 0;
  const QuorError rc =
      EbmlReadBinary(*ctx->stream, size, block->size(), block->empty() ? &dummy : block->data(), 1);
  return MkvReadOk(rc) ? rc : QUOR_ERR_GENERAL;
}

QuorError TracksDataChild(MkvParseContext* ctx, uint32_t id, uint64_t, uint64_t, uint64_t* size) {
  MkvTraceElement(id, *size);
  MkvTitle* t = MkvDocumentCurrentTitle(ctx->document);
  if (id != kDrmOld && id != kDrmIcp) return QUOR_OK;
  // The blocks are kept in the current title, so there is nowhere to put them without one. The
  // test follows the ID filter, so other children do not need a title.
  if (!t) return QUOR_ERR_GENERAL;
  return id == kDrmOld ? DrmBlock(ctx, *size, &t->drmOld, &t->drmOldSeen)
                       : DrmBlock(ctx, *size, &t->drmIcp, &t->drmIcpSeen);
}

}  // namespace

// Handles one child of Tracks. A TrackEntry is reset, walked and then finished, in that order;
// TracksData only needs its walk.
QuorError MkvParseTracksChild(MkvParseContext* ctx, uint32_t id, uint64_t elementPosition,
                              uint64_t data, uint64_t* size) {
  MkvTraceElement(id, *size);
  MkvDocument* d = ctx->document;
  if (id != kTrackEntry && id != kTracksData) return QUOR_OK;
  // When set, the callback sees both element kinds before their children are parsed, so it has
  // already run if the parse then fails.
  if (ctx->clusterCallback)
    ctx->clusterCallback(ctx->callbackContext, id, elementPosition, data, *size, nullptr);
  if (id == kTracksData) return Walk(ctx, data, *size, TracksDataChild);
  // Reset before the walk, so that an entry without a TrackType reaches MkvFinishTrackEntry with
  // type 0.
  MkvTrackSetType(d, 0);
  const QuorError rc = MkvWalkChildren(ctx, data, *size, TrackEntryChild);
  if (!MkvReadOk(rc)) return kFamily;
  // Runs only once the children have been read, because a failed walk returns above. Its error is
  // returned as it is, not turned into kFamily.
  if (QuorError e = MkvFinishTrackEntry(d)) return e;
  return rc;
}
