// Chapters, editions and attachments of the current title.
#include <cstring>

#include "framework/query_ids.h"
#include "framework/quor_time.h"
#include "matroska/writer/mkv_query.h"
#include "matroska/writer/mkv_writer.h"

namespace {

// The edition of the current title's Segment that the chapter ids work in: the last one begun
// in that title, the first one before any begin.
uint32_t CurrentEdition(const MkvWriterDocument* doc) {
  // titleEditions counts the begins of a title, so the count less one is the edition's index: 3
  // begun gives 2, while 0 and 1 both give 0. A title number at or past MKV_MAX_TITLES has no
  // counter and works in edition 0.
  const uint32_t t = doc->currentTitle;
  const uint32_t begun = t < MKV_MAX_TITLES ? doc->titleEditions[t] : 0;
  return begun == 0 ? 0 : begun - 1;
}

// Finds the segment's Chapters element or, with create set, adds one and enters it in the seek
// index. The SeekHead is checked before the add, so a segment without one fails with nothing added
// to it.
EbmlNode* ChaptersOf(MkvWriter* w, EbmlNode* segment, bool create) {
  EbmlNode* chapters = MkvWriterChild(w, segment, MKV_ID_CHAPTERS);
  if (chapters || !create) return chapters;
  if (!MkvWriterChild(w, segment, MKV_ID_SEEKHEAD)) return nullptr;
  chapters = MkvWriterAddValue(w, segment, MKV_ID_CHAPTERS, nullptr);
  if (!chapters || MkvWriterRegisterSeek(w, segment, chapters) != QUOR_OK) return nullptr;
  return chapters;
}

}  // namespace

// Returns the atom for a chapter index, adding the Chapters element, the edition and the atom
// where they are missing. Null means that a step failed. The document caches one edition with its
// atom count and last atom, so that chapters arriving in order need no walk over the earlier
// atoms.
EbmlNode* MkvWriterBuildChapters(MkvWriter* w, uint32_t chapterIndex) {
  EbmlNode* segment = MkvWriterCurrentSegment(w);
  EbmlNode* chapters = ChaptersOf(w, segment, true);
  if (!chapters) return nullptr;
  const uint32_t e = CurrentEdition(w->document);
  EbmlNode* edition = MkvWriterChild(w, chapters, MKV_ID_EDITIONENTRY, e);
  if (!edition) {
    edition = MkvWriterAddValue(w, chapters, MKV_ID_EDITIONENTRY, nullptr);
    if (!edition || !MkvWriterAddUInt(w, edition, MKV_ID_EDITIONUID, MkvWriterRandom64(w))) {
      return nullptr;
    }
  }
  MkvWriterDocument* doc = w->document;
  // The cached count and last atom may be used just for the edition they were recorded for; after
  // a new edition or a title change this is false and the tree is searched.
  const bool inOrder = doc->chapterEdition == edition && doc->lastChapterAtom != nullptr;
  EbmlNode* atom = nullptr;
  // With 5 atoms cached, index 4 returns the last atom at once, index 2 is looked up in the tree,
  // and index 5 skips the lookup because no such atom can exist yet.
  if (inOrder && chapterIndex + 1 == doc->chapterAtoms) {
    atom = doc->lastChapterAtom;
  } else if (!inOrder || chapterIndex < doc->chapterAtoms) {
    atom = MkvWriterChild(w, edition, MKV_ID_CHAPTERATOM, chapterIndex);
  }
  if (!atom) {
    atom = MkvWriterAddValue(w, edition, MKV_ID_CHAPTERATOM, nullptr);
    if (!atom) return nullptr;
    // A new atom is the edition's last; the count is known when the edition's atoms were
    // all added here in order.
    if (inOrder && chapterIndex == doc->chapterAtoms) {
      ++doc->chapterAtoms;
      doc->lastChapterAtom = atom;
    } else if (!inOrder && chapterIndex == 0 &&
               !MkvWriterChild(w, edition, MKV_ID_CHAPTERATOM, 1)) {
      // Caching starts here: the atom was just added for index 0 and the edition has no second
      // one, so the count is certainly 1.
      doc->chapterEdition = edition;
      doc->chapterAtoms = 1;
      doc->lastChapterAtom = atom;
    } else {
      // The position of the new atom is not known from the count, so the cache is dropped.
      // Clearing the pointers is enough, since chapterAtoms is not read for a decision while
      // lastChapterAtom is null.
      doc->chapterEdition = nullptr;
      doc->lastChapterAtom = nullptr;
    }
  }
  // Chapters are addressed 0, 1, 2 ... in order; an atom keeps the UID it was given first.
  if (!MkvWriterChild(w, atom, MKV_ID_CHAPTERUID) &&
      !MkvWriterAddUInt(w, atom, MKV_ID_CHAPTERUID, MkvWriterRandom64(w))) {
    return nullptr;
  }
  return atom;
}

QuorError MkvWriterBuildAttachments(MkvWriter* w, EbmlNode* attachments) {
  return MkvWriterRegisterSeek(w, MkvWriterCurrentSegment(w), attachments);
}

namespace {

// Stores a chapter time in nanoseconds. The value comes in 100 ns units, is turned into
// milliseconds and multiplied by the segment's timecode scale: with a scale of 1000000, 15000000
// becomes 1500 ms and then 1500000000 ns.
QuorError ChapterTime(MkvWriter* w, EbmlNode* atom, uint32_t id, const L1QueryValue* value) {
  int64_t t = 0;
  if (value->valueType < 1 || value->valueType > 8 || !MkvQueryNumber(value, &t)) {
    return QUOR_ERR_INVALID_ARG;
  }
  // An end time of -1 stands for no end: the call succeeds and writes no element. A start time of
  // -1 goes on to the negative check below and fails.
  if (id == MKV_ID_CHAPTERTIMEEND && t == -1) return QUOR_OK;
  const uint64_t scale = MkvWriterTimecodeScale(w, MkvWriterCurrentSegment(w));
  if (scale == 0 || t < 0) return QUOR_ERR_GENERAL;
  // Dividing the maximum by the scale tests the product for overflow before it is formed; the zero
  // scale was turned away above, so the division is defined.
  if (t > MKV_MAX_CHAPTER_TIME ||
      static_cast<uint64_t>(QuorTime100nsToMs(t)) > UINT64_MAX / scale) {
    return QUOR_ERR_OUT_OF_RANGE;
  }
  const uint64_t ns = static_cast<uint64_t>(QuorTime100nsToMs(t)) * scale;
  return MkvWriterAddUInt(w, atom, id, ns) ? QUOR_OK : QUOR_ERR_NO_MEMORY;
}

// Builds a ChapterDisplay apart from the tree and inserts it once its texts are in place. Existing
// displays are not looked up, so a further call adds another one, for example for a second
// language.
QuorError ChapterName(MkvWriter* w, EbmlNode* atom, const L1QueryValue* value) {
  const MkvChapterName* n =
      static_cast<const MkvChapterName*>(MkvQueryRecord(value, sizeof(MkvChapterName)));
  // A record needs at least one of the three pointers. Empty country and language texts are left
  // out below, but an empty name is still written as long as its pointer is set.
  if (!n || (!n->language && !n->country && !n->string)) return QUOR_ERR_GENERAL;
  EbmlNode* display = EbmlNodeCreate(MKV_ID_CHAPTERDISPLAY, w->schema, w->iterator, w->pool);
  if (!display) return QUOR_ERR_NO_MEMORY;
  // Limits each text to 65536 bytes. The returned string is a temporary that lives to the end of
  // the full expression, so c_str() stays valid during the add call it is passed to.
  auto bounded = [](const char* s) { return MkvFieldText(s, 1u << 16); };
  bool ok = true;
  if (n->country && *n->country) {
    ok = ok && MkvWriterAddText(w, display, MKV_ID_CHAPCOUNTRY, bounded(n->country).c_str());
  }
  if (n->language && *n->language) {
    ok = ok && MkvWriterAddText(w, display, MKV_ID_CHAPLANGUAGE, bounded(n->language).c_str());
  }
  if (n->string)
    ok = ok && MkvWriterAddText(w, display, MKV_ID_CHAPSTRING, bounded(n->string).c_str());
  // The display is not yet part of the tree, so it has to be freed here; the atom is left as it
  // was.
  if (!ok) {
    EbmlTreeFree(display, w->schema, w->iterator, w->pool);
    return QUOR_ERR_NO_MEMORY;
  }
  return MkvWriterInsert(w, atom, display);
}

// Adds one attached file to the segment, creating the shared Attachments element for the first
// one. The file element is built detached, so a failed field frees it whole instead of leaving a
// partial entry in the tree.
QuorError AddAttachment(MkvWriter* w, const L1QueryValue* value, L1QueryValue* extra) {
  EbmlNode* segment = MkvWriterCurrentSegment(w);
  const MkvAttachmentInfo* a =
      static_cast<const MkvAttachmentInfo*>(MkvQueryRecord(value, sizeof(MkvAttachmentInfo)));
  if (!segment || !a) return QUOR_ERR_GENERAL;
  if (a->size == 0 || !a->data) return QUOR_ERR_GENERAL;  // an empty file has no FileData
  EbmlNode* attachments = MkvWriterChild(w, segment, MKV_ID_ATTACHMENTS);
  if (!attachments) {
    attachments = MkvWriterAddValue(w, segment, MKV_ID_ATTACHMENTS, nullptr);
    if (!attachments) return QUOR_ERR_NO_MEMORY;
    MkvWriterBuildAttachments(w, attachments);
  }
  // The caller's UID counts just when uid_given is exactly 1; with another value a random one is
  // drawn, which the caller learns through extra.
  const uint64_t uid = a->uid_given == 1 ? a->uid : MkvWriterRandom64(w);
  EbmlNode* file = EbmlNodeCreate(MKV_ID_ATTACHEDFILE, w->schema, w->iterator, w->pool);
  if (!file) return QUOR_ERR_NO_MEMORY;
  const std::string name = MkvFieldText(a->file_name, sizeof(a->file_name));
  const std::string mime = MkvFieldText(a->mime_type, sizeof(a->mime_type));
  const std::string description = MkvFieldText(a->description, sizeof(a->description));
  bool ok = MkvWriterAddBinary(w, file, MKV_ID_FILEDATA, a->data, a->size) &&
            MkvWriterAddText(w, file, MKV_ID_FILENAME, name.c_str()) &&
            MkvWriterAddText(w, file, MKV_ID_FILEMIMETYPE, mime.c_str()) &&
            MkvWriterAddUInt(w, file, MKV_ID_FILEUID, uid);
  // The description is left out when empty, whereas name and MIME type are written even if they
  // are empty.
  if (ok && !description.empty()) {
    ok = MkvWriterAddText(w, file, MKV_ID_FILEDESCRIPTION, description.c_str()) != nullptr;
  }
  EbmlNode* endNode = nullptr;
  // One nonzero time is enough to write both. Times go from 100 ns units to milliseconds, with
  // negatives raised to 0: start 0 and end 50000000 are stored as 0 and 5000.
  const bool timed = a->start_time != 0 || a->end_time != 0;
  if (ok && timed) {
    const uint64_t scale = MkvWriterTimecodeScale(w, segment);
    ok = scale != 0 &&
         MkvWriterAddUInt(w, file, MKV_ID_ATTACHMENTSTARTTIME,
                          static_cast<uint64_t>(a->start_time < 0 ? 0 : a->start_time / 10000));
    endNode = ok ? MkvWriterAddUInt(w, file, MKV_ID_ATTACHMENTENDTIME,
                                    static_cast<uint64_t>(a->end_time < 0 ? 0 : a->end_time / 10000))
                 : nullptr;
    ok = endNode != nullptr;
  }
  if (!ok) {
    EbmlTreeFree(file, w->schema, w->iterator, w->pool);
    return QUOR_ERR_NO_MEMORY;
  }
  // Insertion comes before the fix-up is queued, so a failed insert leaves no queued entry
  // pointing at the file's end-time node.
  QuorError r = MkvWriterInsert(w, attachments, file);
  if (r != QUOR_OK) return r;
  if (extra) extra->value.u64 = uid;
  if (endNode) {
    r = EbmlQueueFixup(&w->titles->tree, endNode, MKV_FIXUP_ATTACHMENT_END,
                       MKV_ID_ATTACHMENTENDTIME, 0, w->titles->tree.currentTitle, w->pool);
  }
  return r;
}

}  // namespace

// Dispatches the chapter queries in two stages. The first switch takes those that need no chapter
// atom; the rest use index as a chapter number in the current edition and work on its atom.
QuorError MkvWriterChapterInfo(MkvWriter* w, uint32_t qid, L1QueryValue* value, int index,
                               L1QueryValue* extra) {
  if (!w || !value) return QUOR_ERR_INVALID_ARG;
  switch (qid) {
    case VEK_QID_CHAPTERS_BEGIN:
      // Beginning an edition just raises the counters. The EditionEntry itself is created when the
      // first chapter query of that edition arrives.
      ++w->document->editionCount;
      if (w->document->currentTitle < MKV_MAX_TITLES) {
        ++w->document->titleEditions[w->document->currentTitle];
      }
      return QUOR_OK;
    case VEK_QID_CHAPTERS_CHAPTER_COUNT:
      return QUOR_ERR_GENERAL;
    case VEK_QID_SET_ATTACHMENT:
      return AddAttachment(w, value, extra);
    case VEK_QID_EDITION_ORDERED: {
      EbmlNode* chapters = ChaptersOf(w, MkvWriterCurrentSegment(w), false);
      if (!chapters) return QUOR_ERR_GENERAL;
      // Here index selects an edition, not a chapter, and the current edition plays no part. An
      // index without an edition changes nothing and still returns QUOR_OK.
      EbmlNode* edition = index >= 0 ? MkvWriterChild(w, chapters, MKV_ID_EDITIONENTRY,
                                                      static_cast<uint32_t>(index))
                                     : nullptr;
      if (edition && !MkvWriterAddUInt(w, edition, MKV_ID_EDITIONFLAGORDERED, 1)) {
        return QUOR_ERR_NO_MEMORY;
      }
      return QUOR_OK;
    }
    default:
      break;
  }
  if (index < 0) return QUOR_ERR_GENERAL;
  // The atom is created on demand, so name, times and hidden flag of a chapter can arrive in any
  // order, and whichever comes first makes the atom.
  EbmlNode* atom = MkvWriterBuildChapters(w, static_cast<uint32_t>(index));
  if (!atom) return QUOR_ERR_GENERAL;
  switch (qid) {
    case VEK_QID_CHAPTERS_CHAPTER_NAME:
      return ChapterName(w, atom, value);
    case VEK_QID_CHAPTERS_CHAPTER_STARTTIME:
      return ChapterTime(w, atom, MKV_ID_CHAPTERTIMESTART, value);
    case VEK_QID_CHAPTERS_CHAPTER_ENDTIME:
      return ChapterTime(w, atom, MKV_ID_CHAPTERTIMEEND, value);
    case VEK_QID_CHAPTERS_CHAPTER_HIDDEN:
      return MkvWriterAddUInt(w, atom, MKV_ID_CHAPTERFLAGHIDDEN,
                              static_cast<uint64_t>(static_cast<int8_t>(value->value.u8)))
                 ? QUOR_OK
                 : QUOR_ERR_NO_MEMORY;
    default:
      return QUOR_ERR_INVALID_ARG;
  }
}
