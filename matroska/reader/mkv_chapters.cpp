// The chapter store: editions, chapter trees, selection and the ordered-edition timeline.
#include "matroska/reader/mkv_chapters.h"

#include <cmath>
#include <cstring>
#include <new>

#include "framework/quor_mem.h"
#include "framework/quor_string.h"
#include "matroska/reader/mkv_time.h"

namespace {

// A null document gives a null title, so callers need only one check and report both cases as
// QUOR_ERR_CODE_RANGE.
MkvTitle* Cur(MkvDocument* d) {
  return d ? d->current : nullptr;
}

// The bounds check also covers a title without editions, where index 0 is already out of range.
// Null is therefore the one sign of "no current edition".
MkvEdition* CurEdition(MkvTitle* t) {
  if (!t || t->currentEdition >= t->editions.size()) return nullptr;
  return t->editions[t->currentEdition].get();
}

// The chapter being parsed: -7 without title, edition or chapter.
QuorError Parsing(MkvDocument* d, MkvChapter** out) {
  MkvEdition* e = CurEdition(Cur(d));
  if (!e || !e->chapterBeingParsed) return QUOR_ERR_CODE_RANGE;
  *out = e->chapterBeingParsed;
  return QUOR_OK;
}

// Runs `fn` on the chapter being parsed. The setters below go through here because growing a
// vector or assigning a string can throw; the catch turns that into an error code, so bad_alloc
// does not leave through the setter.
template <typename Fn>
QuorError WithChapter(MkvDocument* d, Fn fn) {
  MkvChapter* c = nullptr;
  if (QuorError rc = Parsing(d, &c)) return rc;
  try {
    return fn(c);
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
}

// Any nonzero value sets the bit and 0 clears it; the other flags keep their state. It acts on the
// current edition, which while building is the one added last.
QuorError EditionFlag(MkvDocument* d, uint8_t bit, uint64_t v) {
  MkvEdition* e = CurEdition(Cur(d));
  if (!e) return QUOR_ERR_CODE_RANGE;
  e->flags = v ? (e->flags | bit) : (e->flags & ~bit);
  return QUOR_OK;
}

QuorError ChapterFlag(MkvDocument* d, uint8_t bit, uint64_t v) {
  return WithChapter(d, [&](MkvChapter* c) {
    c->flags = v ? (c->flags | bit) : (c->flags & ~bit);
    return QUOR_OK;
  });
}

// `field` picks which string of the current display is replaced. MkvChaptersAddDisplay must have
// run for this chapter first, otherwise the call fails with QUOR_ERR_CODE_RANGE. The text is
// copied, so the caller keeps its buffer.
QuorError DisplayText(MkvDocument* d, std::string MkvChapterDisplay::*field, const char* text) {
  if (!text) return QUOR_ERR_INVALID_ARG;
  return WithChapter(d, [&](MkvChapter* c) {
    if (c->displays.empty() || c->currentDisplay >= c->displays.size()) return QUOR_ERR_CODE_RANGE;
    c->displays[c->currentDisplay].*field = text;
    return QUOR_OK;
  });
}

// Looks only at the edition's top-level chapters; nested ones are reached through their parent.
// The index must lie below both the counter and the real list size.
MkvChapter* ChapterAt(MkvEdition* e, uint32_t index) {
  if (!e || index >= e->chapterCount || index >= e->chapters.size()) return nullptr;
  return e->chapters[index].get();
}

void PutU32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);
}

// Converts nanoseconds to 100-ns units: a start of 1,000,000,000 becomes 10,000,000. Only the low
// 32 bits of the uid fit the record. A null chapter still gives a valid record, with the type set
// and the rest zero.
void FillChapterProp(const MkvChapter* c, uint8_t* record) {
  MkvChapterProp p{};
  p.recordType = 16;
  if (c) {
    p.uid = static_cast<uint32_t>(c->uid);
    p.start = static_cast<int64_t>(c->timeStart) / 100;
    p.end = static_cast<int64_t>(c->timeEnd) / 100;
    p.hidden = (c->flags & MKV_CHAPTER_HIDDEN) ? 1 : 0;
    p.enabled = (c->flags & MKV_CHAPTER_ENABLED) ? 1 : 0;
  }
  // The whole structure is copied, so unlike MkvChaptersGetEditionInfo this overwrites every byte
  // of the record. The copy also spares the caller any alignment of its buffer.
  std::memcpy(record, &p, sizeof p);
}

}  // namespace

// ---- building -------------------------------------------------------------------------------

QuorError MkvChaptersAddEdition(MkvDocument* d) {
  MkvTitle* t = Cur(d);
  if (!t) return QUOR_ERR_CODE_RANGE;
  try {
    t->editions.push_back(std::make_unique<MkvEdition>());
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
  // The new edition becomes current, so the edition setters and MkvChaptersAddChapter that follow
  // apply to it.
  t->currentEdition = static_cast<uint32_t>(t->editions.size() - 1);
  return QUOR_OK;
}

QuorError MkvEditionSetUid(MkvDocument* d, uint64_t v) {
  MkvEdition* e = CurEdition(Cur(d));
  if (!e) return QUOR_ERR_CODE_RANGE;
  e->uid = v;
  return QUOR_OK;
}
QuorError MkvEditionSetHidden(MkvDocument* d, uint64_t v) {
  return EditionFlag(d, MKV_EDITION_HIDDEN, v);
}
QuorError MkvEditionSetDefault(MkvDocument* d, uint64_t v) {
  return EditionFlag(d, MKV_EDITION_DEFAULT, v);
}
QuorError MkvEditionSetOrdered(MkvDocument* d, uint64_t v) {
  return EditionFlag(d, MKV_EDITION_ORDERED, v);
}

// With a null parent the chapter joins the current edition's own list, otherwise the parent's
// children. The list owns the chapter; `out` receives a plain pointer that stays good when the
// list grows, because the list holds pointers and not the chapters themselves.
QuorError MkvChaptersAddChapter(MkvDocument* d, MkvChapter* parent, MkvChapter** out) {
  MkvTitle* t = Cur(d);
  if (!t) return QUOR_ERR_CODE_RANGE;
  MkvEdition* e = CurEdition(t);
  if (!e) return QUOR_ERR_CODE_RANGE;
  MkvChapter* c = nullptr;
  try {
    auto made = std::make_unique<MkvChapter>();
    c = made.get();
    auto& list = parent ? parent->children : e->chapters;
    list.push_back(std::move(made));
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
  // Only a top-level chapter is counted and becomes the target of the setters. After adding a
  // nested one, the caller must pass it to MkvChaptersSetChapterBeingParsed, or the setters go on
  // changing the earlier chapter.
  if (!parent) {
    e->currentChapter = static_cast<uint32_t>(e->chapters.size() - 1);
    e->chapterBeingParsed = c;
    ++e->chapterCount;
  }
  if (out) *out = c;
  return QUOR_OK;
}

// Redirects the chapter setters, for example to a nested chapter and then back to its parent. Null
// is accepted and makes those setters fail with QUOR_ERR_CODE_RANGE until another chapter is set.
QuorError MkvChaptersSetChapterBeingParsed(MkvDocument* d, MkvChapter* chapter) {
  MkvEdition* e = CurEdition(Cur(d));
  if (!e) return QUOR_ERR_CODE_RANGE;
  e->chapterBeingParsed = chapter;
  return QUOR_OK;
}

MkvChapter* MkvChaptersChapterBeingParsed(MkvDocument* d) {
  MkvEdition* e = CurEdition(Cur(d));
  return e ? e->chapterBeingParsed : nullptr;
}

QuorError MkvChapterSetUid(MkvDocument* d, uint64_t v) {
  return WithChapter(d, [&](MkvChapter* c) { return c->uid = v, QUOR_OK; });
}
QuorError MkvChapterSetTimeStart(MkvDocument* d, uint64_t v) {
  return WithChapter(d, [&](MkvChapter* c) { return c->timeStart = v, QUOR_OK; });
}
QuorError MkvChapterSetTimeEnd(MkvDocument* d, uint64_t v) {
  return WithChapter(d, [&](MkvChapter* c) { return c->timeEnd = v, QUOR_OK; });
}
QuorError MkvChapterSetSegmentEditionUid(MkvDocument* d, uint64_t v) {
  return WithChapter(d, [&](MkvChapter* c) { return c->segmentEditionUid = v, QUOR_OK; });
}
QuorError MkvChapterSetHidden(MkvDocument* d, uint64_t v) {
  return ChapterFlag(d, MKV_CHAPTER_HIDDEN, v);
}
QuorError MkvChapterSetEnabled(MkvDocument* d, uint64_t v) {
  return ChapterFlag(d, MKV_CHAPTER_ENABLED, v);
}
// `uid` must point to at least 16 readable bytes; no length is passed or checked.
QuorError MkvChapterSetSegmentUid(MkvDocument* d, const uint8_t* uid) {
  if (!uid) return QUOR_ERR_INVALID_ARG;
  return WithChapter(d, [&](MkvChapter* c) {
    std::memcpy(c->segmentUid, uid, 16);
    return QUOR_OK;
  });
}

// The new display becomes the current one, which the string, language and country setters then
// fill.
QuorError MkvChaptersAddDisplay(MkvDocument* d) {
  return WithChapter(d, [&](MkvChapter* c) {
    c->displays.emplace_back();
    c->currentDisplay = static_cast<uint32_t>(c->displays.size() - 1);
    return QUOR_OK;
  });
}

QuorError MkvChaptersAddTrack(MkvDocument* d) {
  return WithChapter(d, [&](MkvChapter* c) {
    c->tracks.emplace_back();
    c->currentTrack = static_cast<uint32_t>(c->tracks.size() - 1);
    return QUOR_OK;
  });
}

QuorError MkvChapterSetString(MkvDocument* d, const char* text) {
  return DisplayText(d, &MkvChapterDisplay::string, text);
}
QuorError MkvChapterSetLanguage(MkvDocument* d, const char* text) {
  return DisplayText(d, &MkvChapterDisplay::language, text);
}
QuorError MkvChapterSetCountry(MkvDocument* d, const char* text) {
  return DisplayText(d, &MkvChapterDisplay::country, text);
}

// Needs an earlier MkvChaptersAddTrack on the same chapter, since it fills that chapter's current
// track entry.
QuorError MkvChapterSetTrackNumber(MkvDocument* d, uint64_t v) {
  return WithChapter(d, [&](MkvChapter* c) {
    if (c->tracks.empty() || c->currentTrack >= c->tracks.size()) return QUOR_ERR_CODE_RANGE;
    c->tracks[c->currentTrack].number = v;
    return QUOR_OK;
  });
}

// ---- completion -----------------------------------------------------------------------------

QuorError MkvChaptersCompleteEndTimes(std::vector<std::unique_ptr<MkvChapter>>* list,
                                      uint64_t parentEnd) {
  if (!list || list->empty()) return QUOR_OK;
  const size_t n = list->size();
  MkvChapter* next = (*list)[n - 1].get();
  // An end of 0 stays unset when the parent's end is unknown (0).
  if (next->timeEnd == 0 && parentEnd != 0) next->timeEnd = parentEnd - 1;
  // The test decrements before the body runs, so `i` goes from n - 2 down to 0 and a single
  // chapter skips the loop. `next` is the sibling that follows `c`.
  for (size_t i = n - 1; i-- > 0;) {
    MkvChapter* c = (*list)[i].get();
    if (c->timeEnd == 0) c->timeEnd = next->timeStart;
    if (!c->children.empty()) MkvChaptersCompleteEndTimes(&c->children, next->timeStart);
    next = c;
  }
  return QUOR_OK;
}

// Meant to run once the chapters are all added: it works out ends, offsets and durations from the
// finished lists and moves each edition back to its first chapter.
QuorError MkvChaptersCompleteEditions(MkvDocument* d) {
  if (!d) return QUOR_ERR_INVALID_ARG;
  MkvTitle* t = Cur(d);
  if (!t) return QUOR_ERR_CODE_RANGE;
  // The Segment's end in nanoseconds: Duration is counted in TimecodeScale ticks. Without a
  // Duration the end is unknown and the last chapters keep an unset end.
  uint64_t segmentEnd = 0;
  if (t->duration > 0.0) {
    // 5000 ticks at a scale of 1,000,000 give 5,000,000,000 ns. The limit lies just below 2^64,
    // because converting a double beyond the integer's range is undefined.
    const double ns = std::trunc(t->duration * static_cast<double>(t->timecodeScale));
    segmentEnd = ns >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(ns);
  }
  for (auto& e : t->editions) {
    // Every edition starts at its first chapter, so that playing an ordered edition begins
    // with its first chapter whichever edition is selected later.
    e->currentChapter = 0;
    if (!e->chapters.empty()) e->chapterBeingParsed = e->chapters[0].get();
    e->duration = t->duration;
    // Must come before the ordered sum below, which takes each chapter's length from its end.
    MkvChaptersCompleteEndTimes(&e->chapters, segmentEnd);
    if (e->flags & MKV_EDITION_ORDERED) {
      // `acc` is the edition time in nanoseconds used up so far. Enabled chapters are laid end to
      // end in list order, whatever their place in the file; the others take up no time and get no
      // offset here.
      double acc = 0.0;
      for (uint32_t i = 0; i < e->chapterCount && i < e->chapters.size(); ++i) {
        MkvChapter* c = e->chapters[i].get();
        if (!(c->flags & MKV_CHAPTER_ENABLED)) continue;
        // The offset is what must be added to a file time to get the edition time. For chapters at
        // 10-20 s and 40-50 s the offsets are -10 s and -30 s, so the second plays at 10-20 s. The
        // limit on `acc` keeps the conversion to int64_t in range.
        c->offset = MkvSaturate(__int128{acc < 9.2e18 ? static_cast<int64_t>(acc) : INT64_MAX} -
                                c->timeStart);
        // An unset or backward end adds nothing; without the test the unsigned difference would
        // wrap to a huge length.
        if (c->timeEnd > c->timeStart) acc += static_cast<double>(c->timeEnd - c->timeStart);
      }
      // The edition's length in milliseconds, in the unit of the Segment's Duration at the
      // common 1 ms TimecodeScale; other scales convert through the title's scale.
      e->duration = acc / static_cast<double>(t->timecodeScale ? t->timecodeScale : 1000000);
    }
  }
  return QUOR_OK;
}

// ---- queries and selection ------------------------------------------------------------------

uint32_t MkvChaptersEditionCount(MkvDocument* d) {
  MkvTitle* t = Cur(d);
  return t ? static_cast<uint32_t>(t->editions.size()) : 0;
}

uint32_t MkvChaptersOrderedEditionCount(MkvDocument* d) {
  MkvTitle* t = Cur(d);
  if (!t) return 0;
  uint32_t n = 0;
  for (auto& e : t->editions)
    if (e->flags & MKV_EDITION_ORDERED) ++n;
  return n;
}

MkvEdition* MkvChaptersFirstPlainEdition(MkvDocument* d) {
  MkvTitle* t = Cur(d);
  if (!t) return nullptr;
  for (auto& e : t->editions)
    if (!(e->flags & MKV_EDITION_ORDERED)) return e.get();
  return nullptr;
}

MkvEdition* MkvChaptersCurrentEdition(MkvDocument* d) {
  return CurEdition(Cur(d));
}

// Copies the edition's duration into the title, so a selection made before
// MkvChaptersCompleteEditions holds the duration from before completion. A bad index leaves the
// old selection in place.
QuorError MkvChaptersSelectEdition(MkvDocument* d, uint32_t index) {
  if (!d) return QUOR_ERR_INVALID_ARG;
  MkvTitle* t = Cur(d);
  if (!t || index >= t->editions.size()) return QUOR_ERR_CODE_RANGE;
  t->currentEdition = index;
  t->currentEditionDuration = t->editions[index]->duration;
  return QUOR_OK;
}

// Searches from index `from` to the end without wrapping round; passing the current index plus one
// finds the next ordered edition. When there is none the selection does not change.
QuorError MkvChaptersSelectOrderedEdition(MkvDocument* d, uint32_t from) {
  if (!d) return QUOR_ERR_INVALID_ARG;
  MkvTitle* t = Cur(d);
  if (!t) return QUOR_ERR_CODE_RANGE;
  for (size_t i = from; i < t->editions.size(); ++i)
    if (t->editions[i]->flags & MKV_EDITION_ORDERED)
      return MkvChaptersSelectEdition(d, static_cast<uint32_t>(i));
  return QUOR_ERR_CODE_RANGE;
}

// The first edition flagged as default wins; without a flagged one, edition 0 is taken.
QuorError MkvChaptersSelectDefaultEdition(MkvDocument* d) {
  if (!d) return QUOR_ERR_INVALID_ARG;
  MkvTitle* t = Cur(d);
  if (!t || t->editions.empty()) return QUOR_ERR_CODE_RANGE;
  for (size_t i = 0; i < t->editions.size(); ++i)
    if (t->editions[i]->flags & MKV_EDITION_DEFAULT)
      return MkvChaptersSelectEdition(d, static_cast<uint32_t>(i));
  return MkvChaptersSelectEdition(d, 0);
}

// Also makes the chapter the target of the setters and goes back to its first display and track,
// so indexes chosen earlier for this chapter do not survive.
QuorError MkvChaptersSelectChapter(MkvDocument* d, uint32_t index) {
  if (!d) return QUOR_ERR_INVALID_ARG;
  MkvEdition* e = CurEdition(Cur(d));
  MkvChapter* c = ChapterAt(e, index);
  if (!c) return QUOR_ERR_CODE_RANGE;
  e->currentChapter = index;
  e->chapterBeingParsed = c;
  if (!c->displays.empty()) c->currentDisplay = 0;
  if (!c->tracks.empty()) c->currentTrack = 0;
  return QUOR_OK;
}

// Works on the selected chapter, not the one being parsed. A chapter without displays accepts any
// index and reports success.
QuorError MkvChaptersSelectDisplay(MkvDocument* d, uint32_t index) {
  MkvChapter* c = MkvChaptersCurrentChapter(d);
  if (!c) return QUOR_ERR_CODE_RANGE;
  if (c->displays.empty()) return QUOR_OK;
  if (index >= c->displays.size()) return QUOR_ERR_CODE_RANGE;
  c->currentDisplay = index;
  return QUOR_OK;
}

QuorError MkvChaptersSelectTrack(MkvDocument* d, uint32_t index) {
  MkvChapter* c = MkvChaptersCurrentChapter(d);
  if (!c) return QUOR_ERR_CODE_RANGE;
  if (c->tracks.empty()) return QUOR_OK;
  if (index >= c->tracks.size()) return QUOR_ERR_CODE_RANGE;
  c->currentTrack = index;
  return QUOR_OK;
}

MkvChapter* MkvChaptersCurrentChapter(MkvDocument* d) {
  MkvEdition* e = CurEdition(Cur(d));
  return e ? ChapterAt(e, e->currentChapter) : nullptr;
}

// Only looks ahead and does not change the selection; null at the last chapter.
MkvChapter* MkvChaptersNextChapter(MkvDocument* d) {
  MkvEdition* e = CurEdition(Cur(d));
  return e ? ChapterAt(e, e->currentChapter + 1) : nullptr;
}

// At the last chapter this stays put and still returns QUOR_OK, so the result does not show
// whether it moved. MkvChaptersNextChapter returning null tells the end beforehand.
QuorError MkvChaptersGoNext(MkvDocument* d) {
  if (!d) return QUOR_ERR_INVALID_ARG;
  MkvEdition* e = CurEdition(Cur(d));
  if (!e) return QUOR_ERR_CODE_RANGE;
  if (e->currentChapter + 1 < e->chapterCount)
    return MkvChaptersSelectChapter(d, e->currentChapter + 1);
  return QUOR_OK;
}

QuorError MkvChaptersGoPrevious(MkvDocument* d) {
  if (!d) return QUOR_ERR_INVALID_ARG;
  MkvEdition* e = CurEdition(Cur(d));
  if (!e) return QUOR_ERR_CODE_RANGE;
  if (e->currentChapter != 0) return MkvChaptersSelectChapter(d, e->currentChapter - 1);
  return QUOR_OK;
}

// The result doubles as an answer: 1 for active, 0 for not, or an error without a title. Callers
// must compare with 1, as the block reader does, and not test for nonzero.
QuorError MkvChaptersOrderedActive(MkvDocument* d) {
  MkvTitle* t = Cur(d);
  if (!t) return QUOR_ERR_CODE_RANGE;
  MkvEdition* e = CurEdition(t);
  return e && (e->flags & MKV_EDITION_ORDERED) && t->orderedPlayback == 1 ? 1 : 0;
}

// Turns an edition time in 100-ns units into a file time and selects the chapter it falls in. With
// a chapter at 40-50 s and offset -30 s, 12 s (120,000,000) becomes 42 s (420,000,000).
QuorError MkvChaptersToFileTime(MkvDocument* d, int64_t* time) {
  if (!d || !time) return QUOR_ERR_INVALID_ARG;
  MkvEdition* e = CurEdition(Cur(d));
  if (!e || e->chapters.empty()) return QUOR_ERR_CODE_RANGE;
  // Chapter times are in nanoseconds, so the search uses a scaled copy; the 128-bit product is
  // clamped instead of overflowing.
  const int64_t t = MkvSaturate(__int128{*time} * 100);
  int64_t lastOffset = 0;
  uint32_t i = 0;
  for (; i < e->chapterCount && i < e->chapters.size(); ++i) {
    const MkvChapter* c = e->chapters[i].get();
    lastOffset = c->offset;
    const int64_t start = MkvSaturate(__int128{c->offset} + c->timeStart);
    const int64_t end = MkvSaturate(__int128{c->offset} + c->timeEnd);
    // The end is exclusive, so a time exactly on the border of two adjoining chapters belongs to
    // the later one.
    if (start <= t && t < end) {
      *time = MkvSaturate(__int128{*time} - c->offset / 100);
      MkvChaptersSelectChapter(d, i);
      return QUOR_OK;
    }
  }
  *time = MkvSaturate(__int128{*time} - lastOffset / 100);
  // A time inside no chapter, such as one past the end, is converted with the last chapter's
  // offset, and that chapter is selected to match.
  if (e->chapterCount) MkvChaptersSelectChapter(d, e->chapterCount - 1);
  return QUOR_OK;
}

// The same search as MkvChaptersToFileTime, but the time is not converted, and a time inside no
// chapter leaves the selection alone and still returns QUOR_OK.
QuorError MkvChaptersSelectChapterAt(MkvDocument* d, int64_t time) {
  if (!d) return QUOR_ERR_INVALID_ARG;
  MkvEdition* e = CurEdition(Cur(d));
  if (!e || e->chapters.empty()) return QUOR_ERR_CODE_RANGE;
  const int64_t t = MkvSaturate(__int128{time} * 100);
  for (uint32_t i = 0; i < e->chapterCount && i < e->chapters.size(); ++i) {
    const MkvChapter* c = e->chapters[i].get();
    if (MkvSaturate(__int128{c->offset} + c->timeStart) <= t &&
        t < MkvSaturate(__int128{c->offset} + c->timeEnd))
      return MkvChaptersSelectChapter(d, i);
  }
  return QUOR_OK;
}

// The reverse of MkvChaptersToFileTime, using the selected chapter's offset: 42 s with an offset
// of -30 s gives 12 s. The right chapter must be selected beforehand, as the time is not checked
// against its range.
QuorError MkvChaptersToEditionTime(MkvDocument* d, int64_t* time) {
  if (!d || !time) return QUOR_ERR_INVALID_ARG;
  MkvChapter* c = MkvChaptersCurrentChapter(d);
  if (!c) return QUOR_ERR_INVALID_ARG;
  *time = MkvSaturate(__int128{*time} + c->offset / 100);
  return QUOR_OK;
}

// In 100-ns units; the block reader adds it to block times during ordered playback. It is 0
// without a chapter, which leaves times unchanged.
int64_t MkvChaptersCurrentOffset(MkvDocument* d) {
  MkvChapter* c = MkvChaptersCurrentChapter(d);
  return c ? c->offset / 100 : 0;
}

QuorError MkvChaptersGetEditionInfo(MkvDocument* d, uint8_t* record) {
  if (!d || !record) return QUOR_ERR_INVALID_ARG;
  MkvEdition* e = CurEdition(Cur(d));
  if (!e) return QUOR_ERR_CODE_RANGE;
  // Only the fields are written: the caller's bytes between them stay.
  record[offsetof(MkvEditionProp, recordType)] = 16;
  PutU32(record + offsetof(MkvEditionProp, chapterCount), e->chapterCount);
  std::memcpy(record + offsetof(MkvEditionProp, duration), &e->duration, 8);
  record[offsetof(MkvEditionProp, hidden)] = (e->flags & MKV_EDITION_HIDDEN) ? 1 : 0;
  record[offsetof(MkvEditionProp, isDefault)] = (e->flags & MKV_EDITION_DEFAULT) ? 1 : 0;
  record[offsetof(MkvEditionProp, ordered)] = (e->flags & MKV_EDITION_ORDERED) ? 1 : 0;
  return QUOR_OK;
}

// Reads from the first edition that is not ordered, whichever edition is selected. An index out of
// range is no error: the record then carries only its type.
QuorError MkvChaptersGetChapterInfo(MkvDocument* d, uint32_t index, uint8_t* record) {
  if (!d || !record) return QUOR_ERR_INVALID_ARG;
  MkvEdition* e = MkvChaptersFirstPlainEdition(d);
  if (!e || e->chapters.empty()) return QUOR_ERR_CODE_RANGE;
  FillChapterProp(ChapterAt(e, index), record);
  return QUOR_OK;
}

QuorError MkvChaptersGetCurrentChapterInfo(MkvDocument* d, uint8_t* record) {
  if (!d || !record) return QUOR_ERR_INVALID_ARG;
  MkvEdition* e = CurEdition(Cur(d));
  if (!e || e->chapters.empty()) return QUOR_ERR_CODE_RANGE;
  FillChapterProp(ChapterAt(e, e->currentChapter), record);
  return QUOR_OK;
}

// An index past the end returns QUOR_OK with a null `*out`, so callers must check the pointer too.
// It points into the chapter's own list, and adding a display to that chapter can invalidate it.
QuorError MkvChaptersGetDisplay(MkvDocument* d, uint32_t index, const MkvChapterDisplay** out) {
  if (!d || !out) return QUOR_ERR_INVALID_ARG;
  *out = nullptr;
  MkvChapter* c = MkvChaptersCurrentChapter(d);
  if (!c) return QUOR_ERR_INVALID_ARG;
  if (index < c->displays.size()) *out = &c->displays[index];
  return QUOR_OK;
}

QuorError MkvChaptersDisplayCount(MkvDocument* d, uint32_t* count) {
  if (!count) return QUOR_ERR_INVALID_ARG;
  MkvChapter* c = MkvChaptersCurrentChapter(d);
  if (!c) return QUOR_ERR_INVALID_ARG;
  // No displays is reported as QUOR_ERR_GENERAL, not as a count of 0, and `*count` is left
  // untouched.
  if (c->displays.empty()) return QUOR_ERR_GENERAL;
  *count = static_cast<uint32_t>(c->displays.size());
  return QUOR_OK;
}

// On success the caller owns the three copies. Pointers already in `out` are overwritten without
// being freed.
QuorError MkvChaptersMakeDisplayProp(const MkvChapterDisplay* display, MkvChapterDisplayProp* out) {
  if (!display || !out) return QUOR_ERR_INVALID_ARG;
  out->language = QuorStrDupDefault(display->language.c_str());
  out->country = QuorStrDupDefault(display->country.c_str());
  out->string = QuorStrDupDefault(display->string.c_str());
  // All or nothing: if one copy fails, the others are released and the structure is cleared, so no
  // freed pointer is left in it.
  if (!out->language || !out->country || !out->string) {
    QuorMemFreeDefault(out->language);
    QuorMemFreeDefault(out->country);
    QuorMemFreeDefault(out->string);
    *out = {};
    return QUOR_ERR_NO_MEMORY;
  }
  return QUOR_OK;
}
