// The document and its titles: Segment positions, Info values, SeekHead entries, attachments
// and the seek-index wrappers.
#include "matroska/reader/mkv_document.h"

#include <cstring>
#include <new>

#include "matroska/reader/mkv_chapters.h"
#include "matroska/reader/mkv_tags.h"

namespace {

// Parser callbacks and queries share one piece of state, d->current, and this helper turns both a
// missing document and a document without a title into one null test. MkvDocumentAddTitle points
// it at the newest title and MkvDocumentSelectTitle moves it, so a Segment has to be added before
// its Info, SeekHead, index or attachment values can be stored. Setters answer the null with
// QUOR_ERR_INVALID_ARG, while plain getters mostly answer with 0.
MkvTitle* Cur(MkvDocument* d) {
  return d ? d->current : nullptr;
}

// The member pointer picks the string, so the title's text setters share one null check and one
// exception barrier. Running out of memory is reported as QUOR_ERR_GENERAL here, unlike
// SetAttText, which returns QUOR_ERR_NO_MEMORY.
QuorError SetText(MkvDocument* d, std::string MkvTitle::*field, const char* text) {
  MkvTitle* t = Cur(d);
  if (!t) return QUOR_ERR_INVALID_ARG;
  try {
    // Assigning a null char pointer to std::string is undefined, so null is stored as an empty
    // string and clears an earlier value.
    t->*field = text ? text : "";
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_GENERAL;
  }
  return QUOR_OK;
}

// The array length is part of the member pointer's type, so a field of another size does not
// compile. The source pointer carries no length: the caller must supply 16 readable bytes.
QuorError SetUid(MkvDocument* d, uint8_t (MkvTitle::*field)[16], const uint8_t* uid) {
  MkvTitle* t = Cur(d);
  if (!t || !uid) return QUOR_ERR_INVALID_ARG;
  std::memcpy(t->*field, uid, 16);
  return QUOR_OK;
}

QuorError GetUid(MkvDocument* d, uint8_t (MkvTitle::*field)[16], uint8_t* uid) {
  MkvTitle* t = Cur(d);
  if (!t || !uid) return QUOR_ERR_INVALID_ARG;
  std::memcpy(uid, t->*field, 16);
  return QUOR_OK;
}

// T is deduced from both the field and the value, so the two types must match exactly; passing a
// uint32_t for a uint64_t field is a compile error rather than a silent conversion.
template <typename T>
QuorError SetField(MkvDocument* d, T MkvTitle::*field, T v) {
  MkvTitle* t = Cur(d);
  if (!t) return QUOR_ERR_INVALID_ARG;
  t->*field = v;
  return QUOR_OK;
}

// Resets the cluster-table side of the scan state. scanWord and directScan are left alone, because
// MkvDocumentSelectTitle sets those for the chosen title.
void ReleaseScan(MkvTitle* t) {
  // Swapping with an empty temporary gives the storage back, whereas clear() would keep the
  // capacity. A full table of 10000 entries at 16 bytes is 160000 bytes per title.
  std::vector<MkvClusterEntry>().swap(t->clusterTable);
  t->scanMode = 0;
  t->clusterCount = 0;
  t->blockGroupSeen = 0;
}

// Null both without a current title and without an open attachment, so the attachment setters work
// between MkvTitleBeginAttachment and MkvTitleEndAttachment and return QUOR_ERR_INVALID_ARG
// outside that span.
MkvAttachment* Att(MkvDocument* d) {
  MkvTitle* t = Cur(d);
  return t ? t->attachmentParsing.get() : nullptr;
}

QuorError SetAttText(MkvDocument* d, std::string MkvAttachment::*field, const char* text) {
  MkvAttachment* a = Att(d);
  if (!a) return QUOR_ERR_INVALID_ARG;
  try {
    a->*field = text ? text : "";
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
  return QUOR_OK;
}

template <typename T>
QuorError SetAtt(MkvDocument* d, T MkvAttachment::*field, T v) {
  MkvAttachment* a = Att(d);
  if (!a) return QUOR_ERR_INVALID_ARG;
  a->*field = v;
  return QUOR_OK;
}

// The index of the current title, its magic checked.
QuorError CheckedIndex(MkvDocument* d, MkvSeekIndex** out) {
  MkvTitle* t = Cur(d);
  if (!t || !t->seekIndex) return QUOR_ERR_INVALID_ARG;
  // priv is an untyped block that is expected to start with a 32-bit magic.
  const void* priv = t->seekIndex->priv;
  uint32_t magic = 0;
  // memcpy reads the magic without assuming alignment or the block's real type. With a null priv
  // the 0 set above is what gets compared.
  if (priv) std::memcpy(&magic, priv, sizeof magic);
  if (magic != MKV_SEEK_INDEX_MAGIC) return QUOR_ERR_GENERAL;
  *out = t->seekIndex;
  return QUOR_OK;
}

// Runs one index operation after the magic check. Errors from CheckedIndex pass through unchanged,
// but a failure of the operation itself is flattened to QUOR_ERR_GENERAL, so callers cannot see
// the index's own code.
template <typename Fn>
QuorError IndexCall(MkvDocument* d, Fn fn) {
  MkvSeekIndex* index = nullptr;
  if (QuorError rc = CheckedIndex(d, &index)) return rc;
  return fn(index) == QUOR_OK ? QUOR_OK : QUOR_ERR_GENERAL;
}

}  // namespace

MkvTrack::~MkvTrack() {
  // MkvLaceState is an incomplete type here, so it cannot be deleted directly; whoever created it
  // supplies the matching free function. Both pointers must be set for the release to happen.
  if (laceState && laceStateFree) laceStateFree(laceState);
}

// Handles the members that plain member destruction would not release properly: two raw pointers
// and the tag set, which has its own destroy function. The body runs before the members are
// destroyed, so tracks, editions and attachments still exist during these calls.
MkvTitle::~MkvTitle() {
  if (seekHead) MkvSeekListDestroy(seekHead);
  // The index is released through its own function pointer, since the list and array kinds are
  // built by different creators.
  if (seekIndex && seekIndex->Destroy) seekIndex->Destroy(seekIndex);
  // release() gives up ownership first; passing get() instead would leave the unique_ptr to delete
  // the same set a second time.
  if (tagSet) MkvTagSetDestroy(tagSet.release());
}

// ---- document -------------------------------------------------------------------------------

QuorError MkvDocumentCreate(MkvDocument** out, QuorMemPool* pool) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  *out = new (std::nothrow) MkvDocument{};
  if (!*out) return QUOR_ERR_NO_MEMORY;
  (*out)->pool = pool;
  return QUOR_OK;
}

QuorError MkvDocumentDestroy(MkvDocument* d) {
  if (!d) return QUOR_ERR_INVALID_ARG;
  // Titles are freed while the document is still whole, because a tag set keeps a pointer back to
  // its document.
  MkvDocumentFreeTitles(d->pool, &d->titles);
  delete d;
  return QUOR_OK;
}

QuorError MkvDocumentFreeTitles(QuorMemPool*, std::vector<std::unique_ptr<MkvTitle>>* titles) {
  if (!titles) return QUOR_ERR_INVALID_ARG;
  titles->clear();  // every title owns its records; their destructors release them
  return QUOR_OK;
}

// Appends a title and makes it current. If an allocation fails, the half-built title is freed by
// its unique_ptr and the previous title stays current.
QuorError MkvDocumentAddTitle(MkvDocument* d) {
  if (!d) return QUOR_ERR_INVALID_ARG;
  try {
    auto t = std::make_unique<MkvTitle>();
    // Every title starts with an empty track in place, ready to receive the first TrackEntry's
    // values.
    t->parsing = std::make_unique<MkvTrack>();
    d->titles.push_back(std::move(t));
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
  // The raw pointer survives later growth of the vector: reallocation moves the unique_ptrs, not
  // the titles they own.
  d->current = d->titles.back().get();
  return QUOR_OK;
}

QuorError MkvDocumentAddSegment(MkvDocument* d, uint64_t elementPosition, uint64_t dataPosition) {
  if (!d) return QUOR_ERR_INVALID_ARG;
  if (MkvDocumentAddTitle(d) != QUOR_OK) return QUOR_OK;  // the Segment is skipped
  // MkvDocumentAddTitle has just made the new title current, so the positions land in it.
  MkvTitle* t = d->current;
  t->segmentElementPosition = elementPosition;
  t->segmentDataPosition = dataPosition;
  return QUOR_OK;
}

// Signed, so a missing document yields a negative error that differs from an empty one.
// MkvDocumentCountTitles returns 0 for both.
int32_t MkvDocumentTitleCount(const MkvDocument* d) {
  return d ? static_cast<int32_t>(d->titles.size()) : QUOR_ERR_INVALID_ARG;
}

uint32_t MkvDocumentCountTitles(const MkvDocument* d) {
  return d ? static_cast<uint32_t>(d->titles.size()) : 0;
}

MkvTitle* MkvDocumentGetTitle(MkvDocument* d, uint32_t index) {
  return d && index < d->titles.size() ? d->titles[index].get() : nullptr;
}

MkvTitle* MkvDocumentCurrentTitle(MkvDocument* d) {
  return Cur(d);
}

// Switches the title that later operations address. The pointer is stored as given, so it must
// belong to this document and live as long as it stays current.
QuorError MkvDocumentSelectTitle(MkvDocument* d, MkvTitle* title) {
  if (!d || !title) return QUOR_ERR_INVALID_ARG;
  // Every title drops its cluster table, the newly chosen one included, so the next scan starts
  // without entries from an earlier selection.
  for (auto& t : d->titles) ReleaseScan(t.get());
  title->scanWord = 0;
  // With the table gone, the seek code is told to walk the Clusters from the first one.
  title->directScan = 1;
  d->current = title;
  return QUOR_OK;
}

// Returns the first match in Segment order when several titles carry the same UID. The index is 0
// on a miss as well as for the first title, so callers must test the returned pointer.
MkvTitle* MkvDocumentFindTitleBySegmentUid(MkvDocument* d, const uint8_t* uid, uint32_t* index) {
  if (index) *index = 0;
  if (!d || !uid) return nullptr;
  for (size_t i = 0; i < d->titles.size(); ++i) {
    if (std::memcmp(d->titles[i]->segmentUid, uid, 16) == 0) {
      if (index) *index = static_cast<uint32_t>(i);
      return d->titles[i].get();
    }
  }
  return nullptr;
}

QuorError MkvDocumentSetSegmentSize(MkvDocument* d, uint32_t index, uint64_t size) {
  MkvTitle* t = MkvDocumentGetTitle(d, index);
  if (!t) return QUOR_ERR_INVALID_ARG;
  t->segmentSize = size;
  return QUOR_OK;
}

uint64_t MkvDocumentSegmentPosition(MkvDocument* d, uint32_t index) {
  MkvTitle* t = MkvDocumentGetTitle(d, index);
  return t ? t->segmentElementPosition : 0;
}

// Kept per document, not per title. MkvTitleSeekIndexBegin compares it with exactly 1, so a value
// such as 2 refuses the AdvancedIndex just as 0 does.
QuorError MkvDocumentSetAdvancedIndexWanted(MkvDocument* d, uint32_t wanted) {
  if (!d) return QUOR_ERR_INVALID_ARG;
  d->advancedIndexWanted = wanted;
  return QUOR_OK;
}

uint32_t MkvDocumentAdvancedIndexWanted(const MkvDocument* d) {
  return d ? d->advancedIndexWanted : 0;
}

// The gap is read at the moment a list index is created, so it must be set before the first Cues
// point of a title; a later change does not reach an existing index.
QuorError MkvDocumentSetIndexGap(MkvDocument* d, uint64_t gap) {
  if (!d) return QUOR_ERR_INVALID_ARG;
  d->indexGap = gap;
  return QUOR_OK;
}

uint64_t MkvDocumentGetIndexGap(const MkvDocument* d) {
  return d ? d->indexGap : 0;
}

QuorError MkvDocumentSetDelaceBlocks(MkvDocument* d, uint32_t mode) {
  if (!d) return QUOR_ERR_INVALID_ARG;
  d->delaceBlocks = mode;
  return QUOR_OK;
}

uint32_t MkvDocumentGetDelaceBlocks(const MkvDocument* d) {
  return d ? d->delaceBlocks : 0;
}

uint32_t MkvDocumentHasSeekIndex(MkvDocument* d) {
  MkvTitle* t = Cur(d);
  return t && t->seekIndex ? 1 : 0;
}

// ---- scalars --------------------------------------------------------------------------------

QuorError MkvTitleSetTimecodeScale(MkvDocument* d, uint64_t scale) {
  MkvTitle* t = Cur(d);
  if (!t) return QUOR_ERR_INVALID_ARG;
  t->timecodeScale = scale;
  // Converts nanoseconds per tick to 100-ns units: 1000000 becomes 10000. The division truncates,
  // so 1234567 gives 12345, while timecodeScale keeps the exact value.
  t->timeUnit = scale / 100;
  return QUOR_OK;
}

uint64_t MkvTitleTimeUnit(MkvDocument* d) {
  MkvTitle* t = Cur(d);
  return t ? t->timeUnit : 0;
}

QuorError MkvTitleSetDuration(MkvDocument* d, double duration) {
  return SetField(d, &MkvTitle::duration, duration);
}

double MkvTitleGetDuration(MkvDocument* d) {
  MkvTitle* t = Cur(d);
  if (!t) return 0.0;
  // When ordered chapters are in effect, the playing time is that of the current edition, not the
  // Info Duration stored by MkvTitleSetDuration.
  return MkvChaptersOrderedActive(d) == 1 ? t->currentEditionDuration : t->duration;
}

QuorError MkvTitleSetSegmentUid(MkvDocument* d, const uint8_t* uid) {
  return SetUid(d, &MkvTitle::segmentUid, uid);
}
QuorError MkvTitleGetSegmentUid(MkvDocument* d, uint8_t* uid) {
  return GetUid(d, &MkvTitle::segmentUid, uid);
}
QuorError MkvTitleSetPrevUid(MkvDocument* d, const uint8_t* uid) {
  return SetUid(d, &MkvTitle::prevUid, uid);
}
QuorError MkvTitleGetPrevUid(MkvDocument* d, uint8_t* uid) {
  return GetUid(d, &MkvTitle::prevUid, uid);
}
QuorError MkvTitleSetNextUid(MkvDocument* d, const uint8_t* uid) {
  return SetUid(d, &MkvTitle::nextUid, uid);
}
QuorError MkvTitleGetNextUid(MkvDocument* d, uint8_t* uid) {
  return GetUid(d, &MkvTitle::nextUid, uid);
}

QuorError MkvTitleSetTitleText(MkvDocument* d, const char* text) {
  return SetText(d, &MkvTitle::title, text);
}
QuorError MkvTitleSetPrevFilename(MkvDocument* d, const char* text) {
  return SetText(d, &MkvTitle::prevFilename, text);
}
QuorError MkvTitleSetNextFilename(MkvDocument* d, const char* text) {
  return SetText(d, &MkvTitle::nextFilename, text);
}
QuorError MkvTitleSetMuxingApp(MkvDocument* d, const char* text) {
  return SetText(d, &MkvTitle::muxingApp, text);
}
QuorError MkvTitleSetWritingApp(MkvDocument* d, const char* text) {
  return SetText(d, &MkvTitle::writingApp, text);
}
QuorError MkvTitleSetSegmentFilename(MkvDocument* d, const char* text) {
  return SetText(d, &MkvTitle::segmentFilename, text);
}

QuorError MkvTitleSetCuesElementPosition(MkvDocument* d, uint64_t v) {
  return SetField(d, &MkvTitle::cuesElementPosition, v);
}
QuorError MkvTitleSetCuesPosition(MkvDocument* d, uint64_t v) {
  return SetField(d, &MkvTitle::cuesPosition, v);
}
QuorError MkvTitleSetCuesSize(MkvDocument* d, uint64_t v) {
  return SetField(d, &MkvTitle::cuesSize, v);
}
// The three Cues getters tell two cases apart: a missing document gives QUOR_ERR_INVALID_ARG,
// while a document without a current title gives 0.
int64_t MkvTitleCuesElementPosition(MkvDocument* d) {
  if (!d) return QUOR_ERR_INVALID_ARG;
  return d->current ? static_cast<int64_t>(d->current->cuesElementPosition) : 0;
}
int64_t MkvTitleCuesPosition(MkvDocument* d) {
  if (!d) return QUOR_ERR_INVALID_ARG;
  return d->current ? static_cast<int64_t>(d->current->cuesPosition) : 0;
}
int64_t MkvTitleCuesSize(MkvDocument* d) {
  if (!d) return QUOR_ERR_INVALID_ARG;
  return d->current ? static_cast<int64_t>(d->current->cuesSize) : 0;
}
QuorError MkvTitleSetAdvancedIndexPosition(MkvDocument* d, uint64_t v) {
  return SetField(d, &MkvTitle::advancedIndexPosition, v);
}
QuorError MkvTitleSetAdvancedIndexSize(MkvDocument* d, uint64_t v) {
  return SetField(d, &MkvTitle::advancedIndexSize, v);
}
uint64_t MkvTitleAdvancedIndexPosition(MkvDocument* d) {
  MkvTitle* t = Cur(d);
  return t ? t->advancedIndexPosition : 0;
}
uint64_t MkvTitleAdvancedIndexSize(MkvDocument* d) {
  MkvTitle* t = Cur(d);
  return t ? t->advancedIndexSize : 0;
}
// Position and size are stored by separate calls, and 0 means not set, so both must be nonzero
// before the index counts as present.
uint32_t MkvTitleHasAdvancedIndex(MkvDocument* d) {
  MkvTitle* t = Cur(d);
  return t && t->advancedIndexPosition && t->advancedIndexSize ? 1 : 0;
}
QuorError MkvTitleSetFirstClusterPosition(MkvDocument* d, uint64_t v) {
  return SetField(d, &MkvTitle::firstClusterPosition, v);
}
uint64_t MkvTitleFirstClusterPosition(MkvDocument* d) {
  MkvTitle* t = Cur(d);
  return t ? t->firstClusterPosition : 0;
}
uint64_t MkvTitleSegmentDataPosition(MkvDocument* d) {
  MkvTitle* t = Cur(d);
  return t ? t->segmentDataPosition : 0;
}
QuorError MkvTitleSetOrderedPlayback(MkvDocument* d, uint32_t allowed) {
  return SetField(d, &MkvTitle::orderedPlayback, allowed);
}
// An index of 0 can mean the first edition or no current title.
uint32_t MkvTitleCurrentEditionIndex(MkvDocument* d) {
  MkvTitle* t = Cur(d);
  return t ? t->currentEdition : 0;
}

// ---- SeekHead -------------------------------------------------------------------------------

namespace {

QuorError EnsureSeekList(MkvTitle* t) {
  return t->seekHead ? QUOR_OK : MkvSeekListCreate(&t->seekHead);
}

// The id and position of a Seek may arrive in either order, so both setters call this and the
// entry is added once the pair is complete. With MKV_ID_CUES set first, the position is still 0
// and nothing happens; setting position 5000 then adds the entry. Ids other than these three are
// ignored with QUOR_OK.
QuorError AddPendingSeek(MkvTitle* t) {
  const uint32_t id = t->pendingSeekId;
  if ((id == MKV_ID_TRACKS || id == MKV_ID_CUES || id == MKV_ID_TAGS) && t->pendingSeekPosition) {
    const QuorError rc = EnsureSeekList(t);  // a Seek child met outside a Seek
    return rc ? rc : MkvSeekListAdd(t->seekHead, id, t->pendingSeekPosition);
  }
  return QUOR_OK;
}

}  // namespace

QuorError MkvTitleBeginSeekEntry(MkvDocument* d) {
  MkvTitle* t = Cur(d);
  if (!t) return QUOR_ERR_INVALID_ARG;
  // Clearing both halves keeps entries apart. Otherwise, after Tracks at 300, a following Cues id
  // would at once be paired with the old 300.
  t->pendingSeekId = 0;
  t->pendingSeekPosition = 0;
  return EnsureSeekList(t);
}

QuorError MkvTitleSetSeekPosition(MkvDocument* d, uint64_t position) {
  MkvTitle* t = Cur(d);
  if (!t) return QUOR_ERR_INVALID_ARG;
  t->pendingSeekPosition = position;
  return AddPendingSeek(t);
}

QuorError MkvTitleSetSeekId(MkvDocument* d, uint32_t id) {
  MkvTitle* t = Cur(d);
  if (!t) return QUOR_ERR_INVALID_ARG;
  t->pendingSeekId = id;
  return AddPendingSeek(t);
}

QuorError MkvSeekListCreate(MkvSeekList** out) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  *out = new (std::nothrow) MkvSeekList{};
  return *out ? QUOR_OK : QUOR_ERR_NO_MEMORY;
}

QuorError MkvSeekListDestroy(MkvSeekList* list) {
  if (!list) return QUOR_ERR_INVALID_ARG;
  delete list;
  return QUOR_OK;
}

QuorError MkvSeekListAdd(MkvSeekList* list, uint32_t id, uint64_t position) {
  if (!list) return QUOR_ERR_INVALID_ARG;
  try {
    // Inserting at the front keeps the newest entry at index 0: after adding Cues and then Tags,
    // MkvSeekListGet returns Tags for n = 0 and Cues for n = 1.
    list->insert(list->begin(), MkvSeekEntry{id, position});
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
  return QUOR_OK;
}

// Past the end the result is 0 and *id is left untouched, so the id is meaningful only when n lies
// within the list.
int64_t MkvSeekListGet(const MkvSeekList* list, uint32_t* id, uint32_t n) {
  if (!list || !id) return QUOR_ERR_INVALID_ARG;
  if (n >= list->size()) return 0;
  *id = (*list)[n].id;
  return static_cast<int64_t>((*list)[n].position);
}

// ---- seek index -----------------------------------------------------------------------------

QuorError MkvTitleSeekIndexBegin(MkvDocument* d, uint32_t kind, uint64_t elementPosition) {
  MkvTitle* t = Cur(d);
  if (!t) return QUOR_ERR_INVALID_ARG;
  QuorError created = QUOR_OK;
  if (!t->seekIndex) {
    const uint64_t gap = d->indexGap;
    if (kind == 0) {
      // The creator takes the 64-bit gap as low and high 32-bit halves: 0x100000002 is passed as 2
      // and 1.
      created = MkvSeekIndexList(&t->seekIndex, static_cast<uint32_t>(gap),
                                 static_cast<uint32_t>(gap >> 32), d->pool);
    } else if (kind == 1 && d->advancedIndexWanted == 1) {
      created = MkvSeekIndexArray(&t->seekIndex, 0, 0, d->pool);
    } else {
      return QUOR_ERR_INVALID_ARG;
    }
    // Without an index there is nothing to call, so the creator's error is returned, or
    // QUOR_ERR_NO_MEMORY if it reported success but produced none.
    if (!t->seekIndex) return created ? created : QUOR_ERR_NO_MEMORY;
  }
  if (t->seekIndex->BeginPoint(t->seekIndex, elementPosition) != QUOR_OK) return QUOR_ERR_GENERAL;
  // A creator may report an error and still leave an index behind. The point is then begun, but
  // the caller is told QUOR_ERR_GENERAL.
  return created ? QUOR_ERR_GENERAL : QUOR_OK;
}

QuorError MkvTitleSeekIndexSetTime(MkvDocument* d, uint64_t v) {
  return IndexCall(d, [v](MkvSeekIndex* i) { return i->SetTime(i, v); });
}
QuorError MkvTitleSeekIndexAddTrackPosition(MkvDocument* d) {
  MkvTitle* t = Cur(d);
  if (!t || !t->seekIndex) return QUOR_ERR_INVALID_ARG;
  return t->seekIndex->AddTrackPosition(t->seekIndex) == QUOR_OK ? QUOR_OK : QUOR_ERR_GENERAL;
}
QuorError MkvTitleSeekIndexSetBlockNumber(MkvDocument* d, uint64_t v) {
  return IndexCall(d, [v](MkvSeekIndex* i) { return i->SetBlockNumber(i, v); });
}
QuorError MkvTitleSeekIndexSetTrack(MkvDocument* d, uint64_t v) {
  return IndexCall(d, [v](MkvSeekIndex* i) { return i->SetTrack(i, v); });
}
QuorError MkvTitleSeekIndexSetClusterPosition(MkvDocument* d, uint64_t v) {
  return IndexCall(d, [v](MkvSeekIndex* i) { return i->SetClusterPosition(i, v); });
}

// ---- attachments ----------------------------------------------------------------------------

QuorError MkvTitleBeginAttachment(MkvDocument* d) {
  MkvTitle* t = Cur(d);
  if (!t) return QUOR_ERR_INVALID_ARG;
  try {
    // Assigning a new record frees one that was begun and never ended, so an unfinished attachment
    // is dropped and not listed.
    t->attachmentParsing = std::make_unique<MkvAttachment>();
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
  return QUOR_OK;
}

QuorError MkvTitleEndAttachment(MkvDocument* d) {
  MkvTitle* t = Cur(d);
  if (!t || !t->attachmentParsing) return QUOR_ERR_INVALID_ARG;
  try {
    // The move leaves attachmentParsing null, which closes the record to the setters until the
    // next begin.
    t->attachments.push_back(std::move(t->attachmentParsing));
  } catch (const std::bad_alloc&) {
    // If the vector cannot grow, the record is still owned by attachmentParsing; dropping it stops
    // later setters from writing into an attachment that was never listed.
    t->attachmentParsing.reset();
    return QUOR_ERR_NO_MEMORY;
  }
  return QUOR_OK;
}

QuorError MkvAttachmentSetFileName(MkvDocument* d, const char* text) {
  return SetAttText(d, &MkvAttachment::fileName, text);
}
QuorError MkvAttachmentSetDescription(MkvDocument* d, const char* text) {
  return SetAttText(d, &MkvAttachment::description, text);
}
QuorError MkvAttachmentSetMimeType(MkvDocument* d, const char* text) {
  return SetAttText(d, &MkvAttachment::mimeType, text);
}
QuorError MkvAttachmentSetDataSize(MkvDocument* d, uint32_t size) {
  return SetAtt(d, &MkvAttachment::dataSize, size);
}
QuorError MkvAttachmentSetDataPosition(MkvDocument* d, uint64_t position) {
  return SetAtt(d, &MkvAttachment::dataPosition, position);
}
QuorError MkvAttachmentSetUid(MkvDocument* d, uint64_t uid) {
  return SetAtt(d, &MkvAttachment::uid, uid);
}
QuorError MkvAttachmentSetStartTime(MkvDocument* d, uint64_t time) {
  return SetAtt(d, &MkvAttachment::startTime, time);
}
QuorError MkvAttachmentSetEndTime(MkvDocument* d, uint64_t time) {
  return SetAtt(d, &MkvAttachment::endTime, time);
}

uint32_t MkvTitleAttachmentCount(MkvDocument* d) {
  MkvTitle* t = Cur(d);
  return t ? static_cast<uint32_t>(t->attachments.size()) : 0;
}

// dataSize is 32 bits wide, so any valid size fits the signed 64-bit result and negative values
// are free to carry errors.
int64_t MkvTitleAttachmentSize(MkvDocument* d, uint32_t index) {
  MkvTitle* t = Cur(d);
  if (!t || index >= t->attachments.size()) return QUOR_ERR_INVALID_ARG;
  if (!t->attachments[index]) return QUOR_ERR_GENERAL;
  return t->attachments[index]->dataSize;
}

// The title keeps ownership. The pointer stays valid when more attachments are added, since the
// vector holds unique_ptrs, and ends with the title.
const MkvAttachment* MkvTitleGetAttachment(MkvDocument* d, uint32_t index) {
  MkvTitle* t = Cur(d);
  return t && index < t->attachments.size() ? t->attachments[index].get() : nullptr;
}
