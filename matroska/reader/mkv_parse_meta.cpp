// Element parsers of a Segment's metadata other than Tracks: Info, SeekHead, Cues,
// AdvancedIndex, Attachments, Chapters and Tags.
#include <cmath>
#include <cstring>

#include "framework/quor_string.h"
#include "framework/quor_time.h"
#include "matroska/reader/mkv_chapters.h"
#include "matroska/reader/mkv_parse.h"
#include "matroska/reader/mkv_parse_values.h"
#include "matroska/reader/mkv_tags.h"

namespace {

// Info.
constexpr uint32_t kTimecodeScale = 0x2AD7B1;
// The ids keep the length marker in their leading bits, as EbmlReadId's results are compared with
// them: 0x4489 begins with the bits 01 and takes two bytes, while 0x2AD7B1 begins with 001 and
// takes three.
constexpr uint32_t kDuration = 0x4489;
constexpr uint32_t kNextUid = 0x3EB923;
constexpr uint32_t kPrevUid = 0x3CB923;
constexpr uint32_t kTitle = 0x7BA9;
constexpr uint32_t kPrevFilename = 0x3C83AB;
constexpr uint32_t kNextFilename = 0x3E83BB;
constexpr uint32_t kMuxingApp = 0x4D80;
constexpr uint32_t kWritingApp = 0x5741;
constexpr uint32_t kSegmentFilename = 0x7384;
// SeekHead.
constexpr uint32_t kSeek = 0x4DBB;
constexpr uint32_t kSeekPosition = 0x53AC;
constexpr uint32_t kSeekId = 0x53AB;
// Cues.
constexpr uint32_t kCuePoint = 0xBB;
constexpr uint32_t kCueTrackPositions = 0xB7;
constexpr uint32_t kCueTime = 0xB3;
constexpr uint32_t kCueBlockNumber = 0x5378;
constexpr uint32_t kCueTrack = 0xF7;
constexpr uint32_t kCueClusterPosition = 0xF1;
// AdvancedIndex.
constexpr uint32_t kAiPoint = 0x30A1D9;
constexpr uint32_t kAiTrackPositions = 0x4A11;
constexpr uint32_t kAiTime = 0x4A10;
constexpr uint32_t kAiTrack = 0x4A12;
constexpr uint32_t kAiCuePos = 0x4A13;
// Attachments.
constexpr uint32_t kAttachedFile = 0x61A7;
constexpr uint32_t kFileName = 0x466E;
constexpr uint32_t kFileMimeType = 0x4660;
constexpr uint32_t kFileDescription = 0x467E;
constexpr uint32_t kFileData = 0x465C;
constexpr uint32_t kFileUid = 0x46AE;
constexpr uint32_t kAttachmentStart = 0x4661;
constexpr uint32_t kAttachmentEnd = 0x4662;
// Chapters.
constexpr uint32_t kEditionEntry = 0x45B9;
constexpr uint32_t kChapterAtom = 0xB6;
constexpr uint32_t kEditionUid = 0x45BC;
constexpr uint32_t kEditionHidden = 0x45BD;
constexpr uint32_t kEditionDefault = 0x45DB;
constexpr uint32_t kEditionOrdered = 0x45DD;
constexpr uint32_t kChapterDisplay = 0x80;
constexpr uint32_t kChapterUid = 0x73C4;
constexpr uint32_t kChapterTimeStart = 0x91;
constexpr uint32_t kChapterTimeEnd = 0x92;
constexpr uint32_t kChapterHidden = 0x98;
constexpr uint32_t kChapterEnabled = 0x4598;
constexpr uint32_t kChapterSegmentUid = 0x6E67;
constexpr uint32_t kChapterSegmentEditionUid = 0x6EBC;
constexpr uint32_t kChapterTrack = 0x8F;
constexpr uint32_t kChapString = 0x85;
constexpr uint32_t kChapLanguage = 0x437C;
constexpr uint32_t kChapCountry = 0x437E;
constexpr uint32_t kChapterTrackNumber = 0x89;
// Tags.
constexpr uint32_t kTag = 0x7373;
constexpr uint32_t kSimpleTag = 0x67C8;
constexpr uint32_t kTargets = 0x63C0;
constexpr uint32_t kTargetType = 0x63CA;

// ---- Info -----------------------------------------------------------------------------------

QuorError InfoText(MkvParseContext* ctx, uint64_t size,
                   QuorError (*store)(MkvDocument*, const char*), bool muxingApp) {
  // MkvParseText both stores the text in the title and hands back a copy, which is needed only for
  // the MuxingApp test below.
  std::string text;
  const QuorError rc =
      MkvParseText(ctx, size, true, QUOR_ERR_MKV_INFO, MKV_TEXT_STRICT, store, &text);
  if (rc != QUOR_OK) return rc;
  // The name may stand anywhere in the text, since any index from 0 up counts as found. The flag
  // is only ever raised here, so a later MuxingApp without the name does not take it back.
  if (muxingApp && QuorStrFind("libmatroska v0.8.1", text.c_str()) >= 0) ctx->quirk = 1;
  return QUOR_OK;
}

// ---- SeekHead -------------------------------------------------------------------------------

QuorError SeekChild(MkvParseContext* ctx, uint32_t id, uint64_t, uint64_t, uint64_t* size) {
  MkvTraceElement(id, *size);
  MkvDocument* d = ctx->document;
  switch (id) {
    case kSeekPosition:
      // Matroska counts this position from the start of the Segment's payload, not from the start
      // of the file. It is handed on as read.
      return MkvParseUnsigned(ctx, *size, QUOR_ERR_MKV_SEEKHEAD,
                              [&](uint64_t v) { MkvTitleSetSeekPosition(d, v); });
    case kSeekId:
      return MkvParseUnsigned(ctx, *size, QUOR_ERR_MKV_SEEKHEAD, [&](uint64_t v) {
        // The payload of this element is itself an element id, so reading it as a big-endian
        // number gives a value that compares directly with the MKV_ID constants.
        MkvTitleSetSeekId(d, static_cast<uint32_t>(v));
        // From the second SeekHead on, an entry for a Cluster ends the walk of this entry and of
        // the whole SeekHead, so a long list of Clusters is not read through. Entries before it
        // are kept. MkvParseSegmentChild sets walkContinue back to 1.
        if (ctx->seekHeadCount >= 2 && v == MKV_ID_CLUSTER) ctx->walkContinue = 0;
      });
    default:
      return QUOR_OK;
  }
}

// ---- Cues -----------------------------------------------------------------------------------

QuorError CueTrackPositionsChild(MkvParseContext* ctx, uint32_t id, uint64_t, uint64_t,
                                 uint64_t* size) {
  MkvTraceElement(id, *size);
  MkvDocument* d = ctx->document;
  switch (id) {
    case kCueBlockNumber:
      return MkvParseUnsigned(ctx, *size, QUOR_ERR_MKV_CUES,
                              [&](uint64_t v) { MkvTitleSeekIndexSetBlockNumber(d, v); });
    case kCueTrack:
      return MkvParseUnsigned(ctx, *size, QUOR_ERR_MKV_CUES,
                              [&](uint64_t v) { MkvTitleSeekIndexSetTrack(d, v); });
    case kCueClusterPosition:
      // Like SeekPosition, a Cues position is relative to the Segment's payload in Matroska, and
      // no offset is added here.
      return MkvParseUnsigned(ctx, *size, QUOR_ERR_MKV_CUES,
                              [&](uint64_t v) { MkvTitleSeekIndexSetClusterPosition(d, v); });
    default:
      return QUOR_OK;
  }
}

QuorError CuePointChild(MkvParseContext* ctx, uint32_t id, uint64_t, uint64_t data,
                        uint64_t* size) {
  MkvTraceElement(id, *size);
  MkvDocument* d = ctx->document;
  switch (id) {
    case kCueTrackPositions:
      // Has to be added before the walk so that the fields below have a place to go. A CuePoint
      // with two of these elements, one for each of two tracks, adds two positions under the same
      // time.
      MkvTitleSeekIndexAddTrackPosition(d);
      return MkvWalkFamily(ctx, data, *size, CueTrackPositionsChild, QUOR_ERR_MKV_CUES);
    case kCueTime:
      // The number goes to the index as it stands in the file; no timecode scale is applied at
      // this point.
      return MkvParseUnsigned(ctx, *size, QUOR_ERR_MKV_CUES,
                              [&](uint64_t v) { MkvTitleSeekIndexSetTime(d, v); });
    default:
      return QUOR_OK;
  }
}

// ---- AdvancedIndex --------------------------------------------------------------------------

QuorError AiTrackPositionsChild(MkvParseContext* ctx, uint32_t id, uint64_t, uint64_t,
                                uint64_t* size) {
  MkvTraceElement(id, *size);
  MkvDocument* d = ctx->document;
  switch (id) {
    case kAiTrack:
      return MkvParseUnsigned(ctx, *size, QUOR_ERR_MKV_ADVANCED_INDEX,
                              [&](uint64_t v) { MkvTitleSeekIndexSetTrack(d, v); });
    case kAiCuePos:
      return MkvParseUnsigned(ctx, *size, QUOR_ERR_MKV_ADVANCED_INDEX,
                              [&](uint64_t v) { MkvTitleSeekIndexSetClusterPosition(d, v); });
    default:
      return QUOR_OK;
  }
}

QuorError AiPointChild(MkvParseContext* ctx, uint32_t id, uint64_t, uint64_t data, uint64_t* size) {
  MkvTraceElement(id, *size);
  MkvDocument* d = ctx->document;
  switch (id) {
    case kAiTrackPositions:
      // As with Cues, the position is added first and filled by the walk that follows.
      MkvTitleSeekIndexAddTrackPosition(d);
      return MkvWalkFamily(ctx, data, *size, AiTrackPositionsChild, QUOR_ERR_MKV_ADVANCED_INDEX);
    case kAiTime:
      return MkvParseUnsigned(ctx, *size, QUOR_ERR_MKV_ADVANCED_INDEX,
                              [&](uint64_t v) { MkvTitleSeekIndexSetTime(d, v); });
    default:
      return QUOR_OK;
  }
}

// ---- Attachments ----------------------------------------------------------------------------

QuorError AttachmentText(MkvParseContext* ctx, uint64_t size, bool ascii,
                         QuorError (*store)(MkvDocument*, const char*)) {
  return MkvParseText(ctx, size, ascii, QUOR_ERR_MKV_ATTACHMENTS, MKV_TEXT_LENIENT, store);
}

QuorError AttachedFileChild(MkvParseContext* ctx, uint32_t id, uint64_t, uint64_t data,
                            uint64_t* size) {
  MkvTraceElement(id, *size);
  MkvDocument* d = ctx->document;
  switch (id) {
    case kFileName:
      return AttachmentText(ctx, *size, true, MkvAttachmentSetFileName);
    case kFileMimeType:
      return AttachmentText(ctx, *size, false, MkvAttachmentSetMimeType);
    case kFileDescription:
      return AttachmentText(ctx, *size, true, MkvAttachmentSetDescription);
    case kFileData:
      // The attached data is not read: only its size and its place in the file are kept. The walk
      // then steps over it, so large attachments cost nothing while parsing.
      MkvAttachmentSetDataSize(d, static_cast<uint32_t>(*size));
      MkvAttachmentSetDataPosition(d, data);
      return QUOR_OK;
    case kFileUid:
      return MkvParseUnsigned(ctx, *size, QUOR_ERR_MKV_ATTACHMENTS,
                              [&](uint64_t v) { MkvAttachmentSetUid(d, v); });
    case kAttachmentStart:
      return MkvParseUnsigned(ctx, *size, QUOR_ERR_MKV_ATTACHMENTS, [&](uint64_t v) {
        // The file value is taken as milliseconds and stored in units of 100 ns, so 1500 becomes
        // 15000000. The conversion works on signed numbers, hence the casts on both sides.
        MkvAttachmentSetStartTime(
            d, static_cast<uint64_t>(QuorTimeMsTo100ns(static_cast<int64_t>(v))));
      });
    case kAttachmentEnd:
      return MkvParseUnsigned(ctx, *size, QUOR_ERR_MKV_ATTACHMENTS, [&](uint64_t v) {
        MkvAttachmentSetEndTime(d,
                                static_cast<uint64_t>(QuorTimeMsTo100ns(static_cast<int64_t>(v))));
      });
    default:
      return QUOR_OK;
  }
}

// ---- Chapters -------------------------------------------------------------------------------

QuorError ChapterDisplayChild(MkvParseContext* ctx, uint32_t id, uint64_t, uint64_t,
                              uint64_t* size) {
  MkvTraceElement(id, *size);
  QuorError (*store)(MkvDocument*, const char*) = nullptr;
  bool ascii = false;
  switch (id) {
    case kChapString:
      store = MkvChapterSetString;
      ascii = true;
      break;
    case kChapLanguage:
      store = MkvChapterSetLanguage;
      break;
    case kChapCountry:
      store = MkvChapterSetCountry;
      break;
    default:
      return QUOR_OK;
  }
  // `ascii` is set only for the chapter's string and so also selects its stricter text mode;
  // language and country are read leniently.
  return MkvParseText(ctx, *size, ascii, QUOR_ERR_MKV_CHAPTERS,
                      ascii ? MKV_TEXT_STRICT_READ : MKV_TEXT_LENIENT, store);
}

QuorError ChapterTrackChild(MkvParseContext* ctx, uint32_t id, uint64_t, uint64_t, uint64_t* size) {
  MkvTraceElement(id, *size);
  if (id != kChapterTrackNumber) return QUOR_OK;
  MkvDocument* d = ctx->document;
  return MkvParseUnsigned(ctx, *size, QUOR_ERR_MKV_CHAPTERS,
                          [&](uint64_t v) { MkvChapterSetTrackNumber(d, v); });
}

// Serves chapters of every level and calls itself for nested ones. The setters name no chapter, so
// their values go to the chapter being parsed, which this function has to keep right around each
// nested walk.
QuorError ChapterAtomChild(MkvParseContext* ctx, uint32_t id, uint64_t, uint64_t data,
                           uint64_t* size) {
  MkvTraceElement(id, *size);
  MkvDocument* d = ctx->document;
  const QuorError family = QUOR_ERR_MKV_CHAPTERS;
  switch (id) {
    case kChapterAtom: {
      // A nested chapter needs an edition to be added to. This error is returned before anything
      // in the store is changed.
      if (!MkvChaptersCurrentEdition(d)) return QUOR_ERR_INVALID_ARG;
      // Remembered so that it can be put back after the nested walk. With chapter A holding a
      // nested chapter B and then a ChapterTimeEnd, that end time must go to A and not to B.
      MkvChapter* parent = MkvChaptersChapterBeingParsed(d);
      MkvChapter* nested = nullptr;
      if (MkvChaptersAddChapter(d, parent, &nested) != QUOR_OK || !nested) return family;
      MkvChaptersSetChapterBeingParsed(d, nested);
      const QuorError rc = MkvWalkFamily(ctx, data, *size, ChapterAtomChild, family);
      // Runs before the result is returned, so the parent is restored after a failed nested walk
      // too.
      MkvChaptersSetChapterBeingParsed(d, parent);
      return rc;
    }
    case kChapterDisplay:
      // Each ChapterDisplay adds its own record, so a chapter can carry its name in several
      // languages; the walk fills the record just added.
      MkvChaptersAddDisplay(d);
      return MkvWalkFamily(ctx, data, *size, ChapterDisplayChild, family);
    case kChapterTrack:
      MkvChaptersAddTrack(d);
      return MkvWalkFamily(ctx, data, *size, ChapterTrackChild, family);
    case kChapterUid:
      return MkvParseUnsigned(ctx, *size, family, [&](uint64_t v) { MkvChapterSetUid(d, v); });
    case kChapterTimeStart:
      return MkvParseUnsigned(ctx, *size, family,
                              [&](uint64_t v) { MkvChapterSetTimeStart(d, v); });
    case kChapterTimeEnd:
      return MkvParseUnsigned(ctx, *size, family, [&](uint64_t v) { MkvChapterSetTimeEnd(d, v); });
    case kChapterHidden:
      return MkvParseUnsigned(ctx, *size, family, [&](uint64_t v) { MkvChapterSetHidden(d, v); });
    case kChapterEnabled:
      return MkvParseUnsigned(ctx, *size, family, [&](uint64_t v) { MkvChapterSetEnabled(d, v); });
    case kChapterSegmentUid: {
      // The size has to be checked before reading because `uid` holds exactly 16 bytes. Any other
      // length fails the Chapters element instead of being cut or padded.
      if (*size != 16) return family;
      uint8_t uid[16];
      if (!MkvReadOk(MkvReadUid16(ctx, *size, uid))) return family;
      MkvChapterSetSegmentUid(d, uid);
      return QUOR_OK;
    }
    case kChapterSegmentEditionUid:
      return MkvParseUnsigned(ctx, *size, family,
                              [&](uint64_t v) { MkvChapterSetSegmentEditionUid(d, v); });
    default:
      return QUOR_OK;
  }
}

QuorError EditionChild(MkvParseContext* ctx, uint32_t id, uint64_t, uint64_t data, uint64_t* size) {
  MkvTraceElement(id, *size);
  MkvDocument* d = ctx->document;
  const QuorError family = QUOR_ERR_MKV_CHAPTERS;
  switch (id) {
    case kChapterAtom:
      // Passing no parent makes this a chapter of the edition's top level. The new chapter is not
      // asked for here, whereas ChapterAtomChild needs the pointer to switch between chapters.
      MkvChaptersAddChapter(d, nullptr, nullptr);
      return MkvWalkFamily(ctx, data, *size, ChapterAtomChild, family);
    case kEditionUid:
      return MkvParseUnsigned(ctx, *size, family, [&](uint64_t v) { MkvEditionSetUid(d, v); });
    case kEditionHidden:
      return MkvParseUnsigned(ctx, *size, family, [&](uint64_t v) { MkvEditionSetHidden(d, v); });
    case kEditionDefault:
      return MkvParseUnsigned(ctx, *size, family, [&](uint64_t v) { MkvEditionSetDefault(d, v); });
    case kEditionOrdered:
      return MkvParseUnsigned(ctx, *size, family, [&](uint64_t v) { MkvEditionSetOrdered(d, v); });
    default:
      return QUOR_OK;
  }
}

// ---- Tags -----------------------------------------------------------------------------------

QuorError SimpleTagChild(MkvParseContext* ctx, uint32_t id, uint64_t elementPosition, uint64_t data,
                         uint64_t* size);

// Enters a SimpleTag in the context's list and the tag tree, then walks its children.
QuorError EnterSimpleTag(MkvParseContext* ctx, uint64_t elementPosition, uint64_t data,
                         uint64_t size, uint64_t parentKey) {
  try {
    // The element position serves as the tag's key: it is unique within the file, and it is never
    // 0 because the EBML header lies there. That leaves 0 free to mean "no parent".
    ctx->simpleTags.push_back(MkvSimpleTagEntry{elementPosition, static_cast<uint32_t>(size)});
    // Marks the tag as open while its children are walked, which is how MkvFindSimpleTagParent
    // finds the parent of a nested tag. The pop_back below has to match this push whatever the
    // walk returns.
    ctx->openSimpleTags.push_back(elementPosition);
  } catch (const std::exception&) {
    return QUOR_ERR_NO_MEMORY;
  }
  MkvDocument* d = ctx->document;
  QuorError rc = QUOR_OK;
  // If the tag cannot be added, its children are not walked and `rc` stays QUOR_OK, so the tag is
  // passed over without failing the element around it.
  if (MkvTitleAddSimpleTag(d, elementPosition, parentKey) == QUOR_OK)
    rc = MkvWalkChildren(ctx, data, size, SimpleTagChild);
  ctx->openSimpleTags.pop_back();
  // Fields after a nested SimpleTag belong to its parent again.
  if (parentKey && d->current && d->current->tagSet)
    d->current->tagSet->currentSimpleTag = MkvTagSetFindUid(d->current->tagSet.get(), parentKey);
  return rc;
}

QuorError SimpleTagChild(MkvParseContext* ctx, uint32_t id, uint64_t elementPosition, uint64_t data,
                         uint64_t* size) {
  MkvTraceElement(id, *size);
  switch (id) {
    case MKV_ID_TAG_NAME:
    case MKV_ID_TAG_LANGUAGE:
    case MKV_ID_TAG_STRING:
    case MKV_ID_TAG_BINARY:
      // The field's position and size are handed over instead of its content, so nothing is read
      // from the stream here.
      return MkvTitleSetSimpleTagField(ctx->document, id, data, *size) == QUOR_OK
                 ? QUOR_OK
                 : QUOR_ERR_MKV_TAGS;
    case kSimpleTag:
      // The result is dropped on purpose of control flow: a nested tag that fails ends only its
      // own subtree. The walk of the parent goes on behind it, since it seeks by position and does
      // not depend on where the stream was left.
      EnterSimpleTag(ctx, elementPosition, data, *size,
                     MkvFindSimpleTagParent(ctx, elementPosition));
      return QUOR_OK;
    default:
      return QUOR_OK;
  }
}

QuorError TargetsChild(MkvParseContext* ctx, uint32_t id, uint64_t, uint64_t data, uint64_t* size) {
  MkvTraceElement(id, *size);
  switch (id) {
    case MKV_ID_TARGET_TYPE_VALUE:
    case MKV_ID_TARGET_TRACK_UID:
    case MKV_ID_TARGET_EDITION_UID:
    case MKV_ID_TARGET_CHAPTER_UID:
    case MKV_ID_TARGET_ATTACHMENT_UID: {
      uint64_t v = 0;
      const QuorError rc = MkvReadUnsigned(ctx, *size, &v);
      if (!MkvReadOk(rc)) return QUOR_ERR_MKV_TAGS;
      // The number read is passed along with the element's id, position and size, so one call
      // serves all five kinds of target.
      return MkvTitleAddTagTarget(ctx->document, id, data, *size, v);
    }
    case kTargetType: {
      std::string text;
      if (!MkvReadOk(MkvReadText(ctx, *size, true, &text))) return QUOR_ERR_MKV_TAGS;
      MkvTitleSetTagTargetType(ctx->document, text.c_str());
      return QUOR_OK;
    }
    default:
      return QUOR_OK;
  }
}

QuorError TagChild(MkvParseContext* ctx, uint32_t id, uint64_t elementPosition, uint64_t data,
                   uint64_t* size) {
  MkvTraceElement(id, *size);
  switch (id) {
    case kSimpleTag: {
      // A SimpleTag directly under a Tag has no parent, hence the key 0. Unlike for nested tags, a
      // failure here is reported and fails the whole Tags element.
      const QuorError rc = EnterSimpleTag(ctx, elementPosition, data, *size, 0);
      return MkvReadOk(rc) ? rc : QUOR_ERR_MKV_TAGS;
    }
    case kTargets:
      return MkvWalkFamily(ctx, data, *size, TargetsChild, QUOR_ERR_MKV_TAGS);
    default:
      return QUOR_OK;
  }
}

}  // namespace

// Searches from the innermost open tag outwards. With tags open at 100 and 140, a SimpleTag at 180
// gets 140; once the inner one is closed, a further SimpleTag at 220 gets 100. The comparison is
// strict, so a tag is never its own parent.
uint64_t MkvFindSimpleTagParent(MkvParseContext* ctx, uint64_t position) {
  if (!ctx) return 0;
  for (auto it = ctx->openSimpleTags.rbegin(); it != ctx->openSimpleTags.rend(); ++it)
    if (*it < position) return *it;
  return 0;
}

QuorError MkvParseInfoChild(MkvParseContext* ctx, uint32_t id, uint64_t, uint64_t, uint64_t* size) {
  MkvTraceElement(id, *size);
  MkvDocument* d = ctx->document;
  switch (id) {
    case kTimecodeScale: {
      uint64_t v = 0;
      if (!MkvReadOk(MkvReadUnsigned(ctx, *size, &v))) return QUOR_ERR_MKV_INFO;
      MkvTitleSetTimecodeScale(d, v);
      return QUOR_OK;
    }
    case kDuration: {
      // A Duration that is not a finite number (or not a float of 4 or 8 bytes) counts as
      // unknown; the title is read all the same. One too large for any time is unknown where
      // it is turned into a time.
      double v = 0.0;
      const QuorError rc = MkvReadDouble(ctx, *size, &v);
      // `v` starts at 0.0, so a plain read failure that leaves it alone does not pass for an odd
      // value and reaches the branch below. Negative durations count as unknown too.
      if (rc == QUOR_ERR_INVALID_ARG || !std::isfinite(v) || v < 0) {
        v = 0.0;
      } else if (!MkvReadOk(rc)) {
        return QUOR_ERR_MKV_INFO;
      }
      MkvTitleSetDuration(d, v);
      return QUOR_OK;
    }
    case MKV_ID_SEGMENT_UID:
      return MkvParseUid16(ctx, *size, QUOR_ERR_MKV_INFO, MkvTitleSetSegmentUid);
    case kNextUid:
      return MkvParseUid16(ctx, *size, QUOR_ERR_MKV_INFO, MkvTitleSetNextUid);
    case kPrevUid:
      return MkvParseUid16(ctx, *size, QUOR_ERR_MKV_INFO, MkvTitleSetPrevUid);
    case kTitle:
      return InfoText(ctx, *size, MkvTitleSetTitleText, false);
    case kPrevFilename:
      return InfoText(ctx, *size, MkvTitleSetPrevFilename, false);
    case kNextFilename:
      return InfoText(ctx, *size, MkvTitleSetNextFilename, false);
    case kMuxingApp:
      // Only this text is searched for the library name that sets ctx->quirk.
      return InfoText(ctx, *size, MkvTitleSetMuxingApp, true);
    case kWritingApp:
      return InfoText(ctx, *size, MkvTitleSetWritingApp, false);
    case kSegmentFilename:
      return InfoText(ctx, *size, MkvTitleSetSegmentFilename, false);
    default:
      return QUOR_OK;
  }
}

QuorError MkvParseSeekHeadChild(MkvParseContext* ctx, uint32_t id, uint64_t, uint64_t data,
                                uint64_t* size) {
  MkvTraceElement(id, *size);
  if (id != kSeek) return QUOR_OK;
  // Opens a new entry for the walk to fill. Without it the fields of this Seek would have no entry
  // of their own.
  MkvTitleBeginSeekEntry(ctx->document);
  return MkvWalkFamily(ctx, data, *size, SeekChild, QUOR_ERR_MKV_SEEKHEAD);
}

QuorError MkvParseCuesChild(MkvParseContext* ctx, uint32_t id, uint64_t elementPosition,
                            uint64_t data, uint64_t* size) {
  MkvTraceElement(id, *size);
  if (id != kCuePoint) return QUOR_OK;
  // The 0 marks an entry that comes from Cues; MkvParseAdvancedIndexChild makes the same call with
  // 1. The position of the CuePoint itself is recorded with the entry.
  MkvTitleSeekIndexBegin(ctx->document, 0, elementPosition);
  return MkvWalkFamily(ctx, data, *size, CuePointChild, QUOR_ERR_MKV_CUES);
}

QuorError MkvParseAdvancedIndexChild(MkvParseContext* ctx, uint32_t id, uint64_t elementPosition,
                                     uint64_t data, uint64_t* size) {
  MkvTraceElement(id, *size);
  if (id != kAiPoint) return QUOR_OK;
  // If the entry cannot be begun, its children must not be walked, as their setters would have no
  // entry of this point to write to.
  if (QuorError rc = MkvTitleSeekIndexBegin(ctx->document, 1, elementPosition)) return rc;
  return MkvWalkFamily(ctx, data, *size, AiPointChild, QUOR_ERR_MKV_ADVANCED_INDEX);
}

QuorError MkvParseAttachmentsChild(MkvParseContext* ctx, uint32_t id, uint64_t, uint64_t data,
                                   uint64_t* size) {
  MkvTraceElement(id, *size);
  if (id != kAttachedFile) return QUOR_OK;
  if (MkvTitleBeginAttachment(ctx->document) != QUOR_OK) return QUOR_ERR_MKV_ATTACHMENTS;
  const QuorError rc = MkvWalkFamily(ctx, data, *size, AttachedFileChild, QUOR_ERR_MKV_ATTACHMENTS);
  // Only the attachment error leaves before MkvTitleEndAttachment. An end of file inside the last
  // attachment still closes it and counts as success, so what was read of it is kept.
  if (rc == QUOR_ERR_MKV_ATTACHMENTS) return rc;
  MkvTitleEndAttachment(ctx->document);
  return QUOR_OK;
}

QuorError MkvParseChaptersChild(MkvParseContext* ctx, uint32_t id, uint64_t, uint64_t data,
                                uint64_t* size) {
  MkvTraceElement(id, *size);
  if (id != kEditionEntry) return QUOR_OK;
  // Each EditionEntry starts a new edition, which the setters and chapters in the walk below then
  // refer to. MkvParseSegmentChild completes the editions once the Chapters element has been
  // walked.
  MkvChaptersAddEdition(ctx->document);
  return MkvWalkFamily(ctx, data, *size, EditionChild, QUOR_ERR_MKV_CHAPTERS);
}

QuorError MkvParseTagsChild(MkvParseContext* ctx, uint32_t id, uint64_t, uint64_t data,
                            uint64_t* size) {
  MkvTraceElement(id, *size);
  if (id != kTag) return QUOR_OK;
  // Relies on the tag set that MkvParseSegmentChild creates before it starts this walk. The
  // targets and SimpleTags met below belong to the Tag added here.
  MkvTitleAddTag(ctx->document);
  return MkvWalkFamily(ctx, data, *size, TagChild, QUOR_ERR_MKV_TAGS);
}
