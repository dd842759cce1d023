// The AVI 1.0 and AVI 2.0 read module: the layer-1 operation table over the reader core, the
// walk over the file's top-level forms, title and menu-media selection, seeking and the
// sync-time queries.
#include <cstring>
#include <mutex>
#include <new>

#include "avi/avi_read_module.h"
#include "avi/avi_reader.h"
#include "framework/query_ids.h"
#include "framework/quor_file.h"
#include "framework/quor_guard.h"
#include "framework/quor_string.h"

namespace {

// Opens an AVI file, finds its titles and optional menu, and then serves title selection, seeks,
// sync queries and block reads through a table of function slots. A slot turns its handle into an
// AviReadInstance, whose context holds the reader state and whose two segment lists belong to the
// title and the menu media. Opening only walks the top-level forms; a title's headers are parsed
// when SetTitle runs, and a menu section's when SetMenuMedia runs, so these come before seeking or
// reading. Seeks and sync queries use either the super index or a table of sync points that may be
// completed on demand.
std::mutex g_listMutex;
L2ModuleList g_moduleList{};

// Times are in units of 100 ns. The limit is compared with strict signs, so a delta of exactly
// 30000000 (3 s) still counts as within range.
constexpr int64_t kAudioDeltaLimit = 30000001;  // 3 s

// Gives null both for a null handle and for an instance without a context, so a slot needs just
// this one check before it uses either.
AviReaderContext* Ctx(L1Handle h) {
  AviReadInstance* i = static_cast<AviReadInstance*>(h);
  return i ? i->context : nullptr;
}

// A title and a menu media section each keep their own segment list, so that selecting one
// leaves the other's table pointing at its own segments.
AviSegmentList* SegmentsOf(AviReadInstance* inst, const AviReaderTitle* t) {
  // The choice is made by address: only the context's own menuMedia member gets the menu list, and
  // any other title pointer gets the title list.
  return t == &inst->context->s.menuMedia ? &inst->menuSegments : &inst->segments;
}

// The two sections have separate segment lists but share the text buffers of the instance, so
// parsing either one hands the walk the same software, version and profile buffers.
AviWalkExtras ExtrasOf(AviReadInstance* inst, const AviReaderTitle* t) {
  return {SegmentsOf(inst, t), inst->software, inst->formatVersion, inst->profileName};
}

QuorError AviReadInstanceCreate(AviReadInstance** out, QuorMemPool* pool) {
  *out = static_cast<AviReadInstance*>(QuorMemAlloc(sizeof(AviReadInstance), pool));
  if (!*out) return QUOR_ERR_NO_MEMORY;
  // InstanceFree depends on this zero fill: after a failed AviReaderCreate it must find a null
  // context or a usable one, and segment lists with no items.
  std::memset(*out, 0, sizeof **out);
  return AviReaderCreate(&(*out)->context, pool);
}

void InstanceFree(AviReadInstance* inst) {
  if (!inst) return;
  // The pool is read before the context is closed, because the frees that follow still need it.
  QuorMemPool* pool = inst->context ? inst->context->s.pool : nullptr;
  if (inst->context) AviReaderClose(inst->context);
  AviSegmentListFree(&inst->segments, pool);
  AviSegmentListFree(&inst->menuSegments, pool);
  QuorMemFree(inst, pool);
}

bool IsList(const RiffListHeader& h, AviFourccIndex id, AviFourccIndex type) {
  return h.id == AviFcc(id) && h.type == AviFcc(type);
}

// Walks the RIFF forms from the start of the file: the first must be AVI, AVIX forms are stepped
// over, and a menu form ends the walk whether or not it can be used. With a usable menu, the title
// count and offsets come from its lists; otherwise the file counts as one title at offset 0. A
// negative result from the menu parser becomes AVI_WARN_NO_MENU_1, while a missing menu function
// or failed allocation is a real error.
QuorError AviReadOpenForms(AviReadInstance* inst, AviReaderContext* c) {
  AviSource* src = c->s.source;
  QuorMemPool* pool = c->s.pool;
  RiffListHeader h;
  if (RiffReadListHeader(src, 0, &h, AVI_READ_HEADER) < 0) return AVI_ERR_HEADER_READ;
  uint32_t continueFlag = 1;
  // The hook can clear the flag, which skips the whole walk and leaves the file with a single
  // title. AviReadOpen clears both sourceNotOwned and the hook first, so on that path the walk
  // runs.
  if (c->s.sourceNotOwned == 1 && c->s.reservedHook) c->s.reservedHook(src, &continueFlag);
  if (!IsList(h, AVI_FCC_RIFF, AVI_FCC_AVI)) return AVI_ERR_NOT_AVI;
  if (!c->s.titles.table &&
      AviTitleTableCreate(&c->s.titles.table, c, &c->s.titles, inst->segments.items,
                          inst->segments.count, 0, pool) != QUOR_OK)
    return QUOR_ERR_GENERAL;
  QuorError result = QUOR_OK;
  bool located = false;
  // A form takes 8 header bytes plus its payload, padded to an even length: a size of 1001 puts
  // the next form at 8 + 1001 + 1 = 1010. The sum is made in 64 bits because a size near 4 GiB
  // would wrap in 32.
  uint64_t pos = 8 + static_cast<uint64_t>(h.size) + (h.size & 1u);
  while (continueFlag) {
    RiffListHeader next;
    if (RiffReadListHeader(src, pos, &next, AVI_READ_HEADER) < 0 ||
        next.id != AviFcc(AVI_FCC_RIFF))
      break;
    if (next.type == AviFcc(AVI_FCC_AVIX)) {
      pos += 8 + static_cast<uint64_t>(next.size) + (next.size & 1u);
      continue;
    }
    if (next.type != AviFcc(AVI_FCC_MENU)) break;
    // Recorded before the menu is parsed, so it stays set even when the menu turns out unusable.
    // AviReadSelectTitle later takes it as a reason not to index incrementally.
    c->s.menuFormPosition = pos;
    const AviMenuReaderApi* api = c->s.menuApi;
    if (!api) break;
    if (!api->Create) return AVI_ERR_MENU_SLOT;
    // The menu reader works in this buffer, so it must outlive the reader: below, the reader is
    // destroyed first and the buffer freed after it.
    c->s.buffers[1] = static_cast<uint8_t*>(QuorMemAlloc(8192, pool));
    if (!c->s.buffers[1]) return QUOR_ERR_NO_MEMORY;
    AviMenuReader* reader = nullptr;
    QuorError rc = api->Create(src, pos, &reader, c->s.buffers[1], 8192, c->s.recordWord, pool);
    if (rc != QUOR_OK) {
      // A menu part that does not parse leaves the movie readable: the file is read as one
      // without a menu (the menu queries answer that there is none).
      QuorMemFree(c->s.buffers[1], pool);
      c->s.buffers[1] = nullptr;
      result = rc < 0 ? AVI_WARN_NO_MENU_1 : rc;
      break;
    }
    c->s.menuReader = reader;
    if (!api->SelectMenu || !api->LocateMenu) return AVI_ERR_MENU_SLOT;
    api->SelectMenu(reader, 1);
    rc = api->LocateMenu(reader);
    if (rc == QUOR_OK) {
      if (!c->s.menuMedia.table &&
          AviTitleTableCreate(&c->s.menuMedia.table, c, &c->s.titles, inst->menuSegments.items,
                              inst->menuSegments.count, 0, pool) != QUOR_OK)
        return QUOR_ERR_GENERAL;
      if (!api->GetTitleMediaList || !api->GetMenuMediaList) return AVI_ERR_MENU_SLOT;
      uint32_t count = 0;
      rc = api->GetTitleMediaList(reader, c->titleOffsets[0], &count);
      if (rc >= 0) {
        // The count is capped before it is stored, so later code does not take more titles than
        // AVI_READER_MAX_TITLES. The count is then zeroed, so that a menu media call that fails
        // without writing it leaves no title count behind.
        c->s.titles.titleCount = std::min<uint32_t>(count, AVI_READER_MAX_TITLES);
        count = 0;
        const QuorError media = api->GetMenuMediaList(reader, c->titleOffsets[1], &count);
        c->s.menuMedia.titleCount = std::min<uint32_t>(count, AVI_READER_MAX_TITLES);
        located = true;
        result = media < 0 ? QUOR_OK : media;  // the titles stand without menu media
        break;
      }
    }
    // Not located, or its title list does not read: as above, the file has no menu.
    if (api->Destroy) api->Destroy(reader, pool);
    c->s.menuReader = nullptr;
    QuorMemFree(c->s.buffers[1], pool);
    c->s.buffers[1] = nullptr;
    result = rc < 0 ? AVI_WARN_NO_MENU_1 : rc;
    break;
  }
  // Covers a file with no menu form, a missing menu API and a menu that failed: the first RIFF
  // form at offset 0 is then the only title.
  if (!located) {
    c->s.titles.titleCount = 1;
    c->titleOffsets[0][0] = 0;
  }
  return result;
}

// Builds the instance, opens the file as its source and walks the forms. The output handle is set
// to null early and filled only at the end, so a caller sees null after a failure. A non-zero
// result is still possible with a valid handle, when the menu was dropped.
QuorError AviReadOpen(const char* name, L1Handle* out, uintptr_t word2, QuorMemPool* pool,
                   uintptr_t word1) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  *out = nullptr;
  if (!name) return QUOR_ERR_INVALID_ARG;
  AviReadInstance* inst = nullptr;
  // Any creation failure is reported as lack of memory. InstanceFree accepts both a null instance
  // and one that is only partly built.
  if (AviReadInstanceCreate(&inst, pool) != QUOR_OK) {
    InstanceFree(inst);
    return QUOR_ERR_NO_MEMORY;
  }
  AviReaderContext* c = inst->context;
  c->s.callerWords[0] = word1;
  c->s.callerWords[1] = word2;
  if (AviIsHttpName(name)) {
    InstanceFree(inst);
    return QUOR_ERR_UNSUPPORTED;
  }
  AviSource* src = nullptr;
  if (AviSourceOpen(&src, AVI_SOURCE_FILE, name, nullptr, pool, 0, 0) < 0) {
    // A failed open may still have produced a source object. It is not yet stored in the context,
    // so closing the instance would not reach it.
    if (src) AviSourceClose(src);
    InstanceFree(inst);
    return QUOR_ERR_OPEN;
  }
  // From here on the context holds the source, and the failure path below frees only the instance.
  c->s.source = src;
  c->s.progressHook = nullptr;
  c->s.bitrateHook = nullptr;
  c->s.fileSizeHook = nullptr;
  c->s.downloadedHook = nullptr;
  c->s.reservedHook = nullptr;
  c->s.sourceNotOwned = 0;
  // The second caller word serves twice: it is kept whole in callerWords and its low 32 bits
  // become the record word passed to the header walks and the menu reader.
  c->s.recordWord = static_cast<uint32_t>(word2);
  c->s.fileSize = AviSourceSize(src);
  const QuorError rc = AviReadOpenForms(inst, c);
  // The no-menu result is excluded by name, so a file whose menu was dropped still opens whatever
  // the sign of that code.
  if (rc < 0 && rc != AVI_WARN_NO_MENU_1) {
    // Nothing is handed out for a failed open (layer 2 drops such a handle), so nothing stays.
    InstanceFree(inst);
    return rc;
  }
  c->s.fileName = QuorStrDup(name, pool);
  *out = inst;
  return rc;
}

// The title header walk of the module: the reader core's walk, which here also lists the AVIX
// segments and reads the INFO texts into the instance.
QuorError AviReadParseTitle(AviReadInstance* inst, AviReaderContext* c, AviReaderTitle* t,
                            uint32_t number, AviSource* source, uint32_t recordWord) {
  const AviWalkExtras extras = ExtrasOf(inst, t);
  const QuorError rc = AviReaderParseHeaders(c, t, number, source, recordWord, &extras);
  // The table holds a plain pointer and count, taken at open when the lists were still empty. They
  // are copied again after the walk, which can add segments; without this the table would look up
  // positions in an outdated list. A positive result is a warning and gets the same update.
  if (rc >= 0 && t->table) {
    t->table->priv->segments = extras.segments->items;
    t->table->priv->segmentCount = extras.segments->count;
  }
  return rc;
}

// Resets the streams, parses the chosen title's headers, then decides whether its index can grow
// while blocks are read. In that mode it also prepares the queues and the record and key frame
// storage, which are kept if they already exist.
QuorError AviReadSelectTitle(AviReadInstance* inst, AviReaderContext* c, int title) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (title < 0) return QUOR_ERR_GENERAL;
  AviReaderTitle* t = &c->s.titles;
  c->s.readPosition = 0;
  AviReaderTitleResetStreams(t);
  c->s.incrementalIndex = 1;
  const QuorError rc =
      AviReadParseTitle(inst, c, t, static_cast<uint32_t>(title), c->s.source, c->s.recordWord);
  if (rc < 0) return rc;
  // Incremental indexing was assumed before the parse and is withdrawn here, since these facts are
  // known only afterwards: a menu form, an OpenDML index or AVIX segments each rule it out.
  if (c->s.menuFormPosition != AVI_NO_FORM || t->odmlIndex || inst->segments.count)
    c->s.incrementalIndex = 0;
  if (!c->s.incrementalIndex) return rc;
  if (!AviSyncIndexQueuesPresent(t->audioQueues) && !AviSyncIndexQueuesPresent(t->subtitleQueues)) {
    if (AviSyncIndexQueuesCreate(t, t->audioQueues, t->subtitleQueues, c->s.pool) != QUOR_OK)
      return QUOR_ERR_NO_MEMORY;
    // Sized from the video length, and only when the queues are first created. The record
    // allocation below falls back to 1000 entries if the capacity is still 0.
    t->table->capacity = AviTitleTableCapacityFor(static_cast<int32_t>(t->videoHeader.length));
  }
  if (!t->table->records && AviTitleTableAllocRecords(t->table, t->table->capacity ? t->table->capacity : 1000) != QUOR_OK)
    return QUOR_ERR_NO_MEMORY;
  if (!t->table->keyFrames && AviTitleTableAllocKeyFrames(t->table, t->table->capacity) != QUOR_OK)
    return QUOR_ERR_NO_MEMORY;
  return rc;
}

QuorError AviReadSelectMenuMedia(AviReadInstance* inst, AviReaderContext* c, int section) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  c->s.readPosition = 0;
  AviReaderTitle* t = &c->s.menuMedia;
  AviReaderTitleResetStreams(t);
  const QuorError rc =
      AviReadParseTitle(inst, c, t, static_cast<uint32_t>(section), c->s.source, c->s.recordWord);
  // Stricter than title selection: even a positive warning from the walk fails here, and the
  // caller sees one code for every cause.
  if (rc != QUOR_OK) return AVI_ERR_MENU_MEDIA;
  // AviReadOpenForms created this table with the main title as its owner, so it is pointed at the
  // menu section before it is used.
  if (t->table) t->table->priv->title = t;
  return QUOR_OK;
}

// Marks one stream of the title context active or not.
QuorError AviReadSetStreamActive(AviReaderContext* c, int type, int stream, int active) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (!AviReaderStreamExists(&c->s.titles, type, stream)) return QUOR_ERR_QUERY_INDEX;
  AviReaderStream* s = AviReaderStreamByType(&c->s.titles, type, stream);
  if (!s) return QUOR_ERR_QUERY_INDEX;
  s->active = static_cast<uint32_t>(active);
  return QUOR_OK;
}

// ------------------------------------------------------------------ seeking

bool NeedsIndex(AviReaderContext* c, AviReaderTitle* t, int64_t time) {
  // Without incremental indexing, an incomplete index is built only if building on demand is on.
  // With it, only times past the last indexed sync point need work: if lastSyncTime is 50000000 (5
  // s), a seek to 3 s uses what is there and one to 8 s asks for more. At -1, even time 0 asks.
  if (!c->s.incrementalIndex) return !t->indexComplete && c->s.buildOnDemand == 1;
  return !t->indexComplete && time > t->lastSyncTime;
}

// Fills the sync table from the file's idx1 chunk up to the target time. For a next-sync query the
// progress hook can stop this, and the result is then QUOR_OK without a build, so the caller
// searches the points gathered so far.
QuorError CompleteIndex(AviReaderContext* c, AviReaderTitle* t, int64_t target, bool nextQuery) {
  if (c->s.progressHook) {
    uint8_t byte = 0;
    c->s.progressHook(c->s.source, &byte);
    if (nextQuery && byte != 'd') return QUOR_OK;
  }
  if (!t->legacyIndex && t->moviPosition + t->moviSize + 12 <= c->s.fileSize) {
    RiffChunkHeader h;
    // Looks for idx1 directly behind the movi list: with moviPosition 2048 and moviSize 1000000
    // the header is read at 1002056. A hit is stored in the title, so later calls skip this read.
    const uint64_t at = t->moviPosition + t->moviSize + 8;
    if (RiffReadChunkHeader(c->s.source, at, &h, AVI_READ_HEADER) >= 0 &&
        h.id == AviFcc(AVI_FCC_IDX1)) {
      t->legacyIndex = 1;
      t->legacyIndexPosition = static_cast<uint32_t>(at);
    }
  }
  // The same lack is an error while indexing incrementally and a warning otherwise. AviReadSeek
  // stops on both, so it must test the warning by name.
  if (!t->legacyIndex) return c->s.incrementalIndex ? AVI_ERR_INDEX_NEEDED : AVI_WARN_NO_INDEX;
  // The build call takes only the table, so the target is left in the title beforehand.
  t->targetTime = target;
  return AviTitleTableBuild(t->table);
}

// The output is 0 when there is no table or no segment matches; in that case the table's current
// segment is left as it was.
void SetSegment(AviReaderTitle* t, uint64_t position, uint32_t* segment) {
  *segment = 0;
  if (t->table && AviTitleTableSegmentOf(t->table, position, segment) == QUOR_OK)
    t->table->priv->currentSegment = *segment;
}

void ApplySeek(AviReaderContext* c, AviReaderTitle* t, AviReaderStream* s, int64_t time,
               uint64_t position, uint64_t frameWord, uint64_t byteWord, uint32_t segment) {
  // Every running value of the stream is replaced together. A leftover chunk size, index or byte
  // count from the old position would be applied to data at the new one.
  s->blockTime = static_cast<uint64_t>(time);
  s->cursor = position;
  s->seekPosition = position;
  s->runningTime = static_cast<uint64_t>(time);
  s->chunkCount = static_cast<uint32_t>(frameWord);
  s->byteCount = byteWord;
  s->segment = segment;
  s->lastChunkSize = 0;
  s->chunkIndex = 0;
  s->durationWord = 0;
  // The source is placed 12 bytes beyond the position, while cursor and seekPosition keep the
  // unshifted value. The minimum start position is worked out last, once the new cursor is stored.
  AviSourceSeek(c->s.source, position + 12);
  AviReaderMinStartPosition(c, t);
}

}  // namespace

// Moves one stream to a sync point and reports where it landed, so both frame and time may come
// back changed. Seeking by time serves video, audio and subtitles; seeking by frame moves video
// only.
QuorError AviReadSeek(AviReadInstance* inst, AviReaderTitle* t, int type, int slot,
                      uint32_t* frame, int64_t* time) {
  AviReaderContext* c = inst ? inst->context : nullptr;
  if (!c || !t) return QUOR_ERR_INVALID_ARG;
  // A frame of 0 counts as not given when a time is present: frame 0 with time 50000000 seeks to 5
  // s, while frame 120 with the same time seeks to frame 120. With no time pointer, frame 0 is a
  // real request.
  const bool byTime = time && (!frame || *frame == 0);
  if (!time && !frame) return QUOR_ERR_GENERAL;
  // A return of 0 from this call selects the super index; other values select the sync table.
  const bool superSearch = AviOdmlUseSuperIndexSearch(c) == 0;
  if (byTime) {
    if (*time < 0) *time = 0;
    if (NeedsIndex(c, t, *time)) {
      const QuorError rc = CompleteIndex(c, t, *time, false);
      if (rc < 0 || rc == AVI_WARN_NO_INDEX) return rc;
    }
    uint64_t position = 0;
    uint64_t frameWord = 0, byteWord = 0;
    int64_t when = *time;
    AviReaderStream* s = nullptr;
    if (type == L1_BLOCK_VIDEO) {
      if (!AviReaderStreamExists(t, type, slot)) return QUOR_ERR_GENERAL;
      uint32_t found = 0;
      if (superSearch) {
        if (AviOdmlSeekKeyAtOrBefore(c, t, &when, &position, &found) != QUOR_OK) return QUOR_ERR_GENERAL;
      } else {
        AviSyncPoint p;
        if (AviSyncPointAtTime(t, static_cast<uint64_t>(when), &p) != QUOR_OK) return QUOR_ERR_GENERAL;
        found = p.frame;
        position = p.position;
      }
      // The time is derived again from the key frame found, so the caller gets that frame's time
      // and not the one asked for.
      when = AviFrameToTime(t, found);
      frameWord = found;
      s = &t->video;
    } else if (type == L1_BLOCK_AUDIO) {
      if (!AviReaderStreamExists(t, type, slot)) return QUOR_ERR_GENERAL;
      if (superSearch) {
        // The stream's own index is tried first; if it has no answer, audio starts from the video
        // key frame at or before the time.
        if (AviOdmlSeekStream(c, t, &when, slot, &position) != QUOR_OK) {
          uint32_t found = 0;
          if (AviOdmlSeekKeyAtOrBefore(c, t, &when, &position, &found) != QUOR_OK)
            return QUOR_ERR_GENERAL;
        }
      } else {
        AviSyncPoint p;
        if (AviSyncPointAtTime(t, static_cast<uint64_t>(when), &p) != QUOR_OK) return QUOR_ERR_GENERAL;
        when = AviFrameToTime(t, p.frame);
        const int64_t delta = static_cast<int32_t>(p.audioDelta[slot]);
        // A sync point stores how far the audio lies from its video frame. With the frame at
        // 40000000 and a delta of -500000, audio starts at 39500000 from its own position. A delta
        // of 40000000 is out of range, so the frame's time and position are used instead.
        if (delta > -kAudioDeltaLimit && delta < kAudioDeltaLimit) {
          when += delta;
          position = p.audioPosition[slot];
        } else {
          position = p.position;
        }
        // A negative delta at the first frame can push the time below 0, and the conversions below
        // take it as unsigned, where it would become huge.
        if (when < 0) when = 0;
      }
      // Only one counter is set, according to how the stream is timed, and the other stays 0. A
      // byte-timed stream therefore reports frame 0 to the caller.
      if (AviAudioChunkTimed(t, slot)) {
        frameWord = AviAudioTimeToChunk(t, static_cast<uint64_t>(when), slot);
      } else {
        byteWord = AviAudioTimeToBytes(t, static_cast<uint64_t>(when), slot);
      }
      s = &t->audio[slot];
    } else if (type == L1_BLOCK_SUBTITLE) {
      if (!AviReaderStreamExists(t, type, slot)) return QUOR_ERR_GENERAL;
      if (superSearch) {
        uint32_t found = 0;
        // Negative times were already raised to 0, so they also take the first branch.
        const QuorError rc = when == 0 ? AviOdmlSeekKeyAtOrBefore(c, t, &when, &position, &found)
                                       : AviOdmlSeekKeyAfterEarlier(c, t, &when, 0, &position);
        if (rc != QUOR_OK) return QUOR_ERR_GENERAL;
      } else {
        AviSyncPoint p;
        if (AviSyncPointAtTime(t, static_cast<uint64_t>(when), &p) != QUOR_OK) return QUOR_ERR_GENERAL;
        when = AviFrameToTime(t, p.frame);
        position = p.subtitlePosition[slot];
      }
      s = &t->subtitle[slot];
    } else {
      // An unknown block type is accepted without moving anything, though a negative time has been
      // raised to 0 and the index may have been extended.
      return QUOR_OK;
    }
    uint32_t segment = 0;
    SetSegment(t, position, &segment);
    ApplySeek(c, t, s, when, position, frameWord, byteWord, segment);
    if (frame) *frame = static_cast<uint32_t>(frameWord);
    *time = when;
    return QUOR_OK;
  }
  // By frame: video only.
  if (type != L1_BLOCK_VIDEO) {
    // Other stream types are not moved by frame; the call only returns the title and its table to
    // segment 0 and reports success.
    if (t->table) t->table->priv->currentSegment = 0;
    t->currentSegment = 0;
    return QUOR_OK;
  }
  AviSyncPoint exact;
  // A key frame that matches exactly is preferred, then the closest one before it: with key frames
  // 0, 100 and 250, asking for 100 gives 100 and asking for 180 also gives 100. The segment comes
  // from the sync point, so no lookup by position is needed.
  const AviSyncPoint* p = AviSyncPointExact(t->table, *frame, &exact) == QUOR_OK
                              ? &exact
                              : AviSyncPointBeforeFrame(t->table, *frame, &exact);
  if (!p) return QUOR_ERR_GENERAL;
  const int64_t when = AviFrameToTime(t, p->frame);
  const uint32_t found = p->frame;
  const uint64_t position = p->position;
  const uint32_t segment = p->segment;
  if (t->table) t->table->priv->currentSegment = segment;
  ApplySeek(c, t, &t->video, when, position, found, 0, segment);
  *frame = found;
  if (time) *time = when;
  return QUOR_OK;
}

// Finds the key frame before a time and returns its time. Time 0 fails at once, as nothing
// precedes it. The super index path returns before any table is built or buildOnDemand is checked.
QuorError AviReadPrevSyncTime(AviReaderContext* c, uint32_t, int64_t time, int64_t* out) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  if (time == 0) return QUOR_ERR_GENERAL;
  AviReaderTitle* t = &c->s.titles;
  if (AviOdmlUseSuperIndexSearch(c) == 0) {
    int64_t when = time;
    uint64_t pos = 0;
    uint32_t frame = 0;
    if (AviOdmlSeekKeyBefore(c, t, &when, &pos, &frame) != QUOR_OK) return QUOR_ERR_GENERAL;
    *out = when;
    return QUOR_OK;
  }
  uint64_t f = AviTimeToFrame(t, static_cast<uint64_t>(time));
  // A small non-zero time can round to frame 0, which has no frame before it. Raising it to 1 lets
  // the search find frame 0.
  if (f == 0) f = 1;
  if (NeedsIndex(c, t, time) && c->s.buildOnDemand == 1) {
    const QuorError rc = c->s.incrementalIndex ? CompleteIndex(c, t, time, false)
                                               : AviTitleTableBuild(t->table);
    if (rc != QUOR_OK) return rc;
  }
  if (c->s.buildOnDemand == 0) return AVI_ERR_NO_INDEX;
  AviSyncPoint found;
  const AviSyncPoint* p = AviSyncPointBeforeFrame(t->table, static_cast<uint32_t>(std::min<uint64_t>(f, 0xFFFFFFFFu)), &found);
  if (!p) return QUOR_ERR_GENERAL;
  *out = AviFrameToTime(t, p->frame);
  return QUOR_OK;
}

QuorError AviReadNextSyncTime(AviReaderContext* c, uint32_t, int64_t time, int64_t* out) {
  if (!c) return QUOR_ERR_NULL_HANDLE;
  AviReaderTitle* t = &c->s.titles;
  // Looks 100000000 units (10 s) ahead, because the wanted point lies after the given time: a
  // query at 20 s asks for an index that reaches 30 s.
  if (NeedsIndex(c, t, time + 100000000)) {
    const QuorError rc = c->s.incrementalIndex ? CompleteIndex(c, t, time + 100000000, true)
                                               : AviTitleTableBuild(t->table);
    if (rc != QUOR_OK) return rc;
  }
  if (c->s.buildOnDemand == 0) return AVI_ERR_NO_INDEX;
  if (AviOdmlUseSuperIndexSearch(c) == 0) {
    int64_t when = time;
    uint64_t pos = 0;
    uint32_t frame = 0;
    if (AviOdmlSeekKeyAfter(c, t, &when, &pos, &frame) != QUOR_OK) return QUOR_ERR_GENERAL;
    *out = when;
    return QUOR_OK;
  }
  AviSyncPoint found;
  // The frame is held to 0xFFFFFFFE so that one higher 32-bit frame number can still exist.
  const AviSyncPoint* p = AviSyncPointAfterFrame(
      t->table, static_cast<uint32_t>(std::min<uint64_t>(AviTimeToFrame(t, static_cast<uint64_t>(time)), 0xFFFFFFFEu)), &found);
  if (!p) return QUOR_ERR_GENERAL;
  *out = AviFrameToTime(t, p->frame);
  return QUOR_OK;
}

namespace {

// ------------------------------------------------------------------ slots

QuorError AviRead_InitModule(const L2ModuleList* list) {
  std::lock_guard<std::mutex> lock(g_listMutex);
  g_moduleList = L2ModuleList{};
  if (list) g_moduleList = *list;
  return QUOR_OK;
}

const L1ModuleInfo* AviRead_GetModuleInfo();

// Scores 100 for a match and 0 otherwise. If the file opens, its first 12 bytes decide and its
// extension is ignored; a file shorter than that is an error. Only a name that cannot be opened is
// judged by extension.
QuorError AviRead_ProbeContainer(int* score, const char* name, QuorMemPool* pool) {
  if (score) *score = 0;
  if (!score || !name) return QUOR_ERR_GENERAL;
  QuorFile* f = nullptr;
  if (QuorFileOpenDefault(name, QUOR_FILE_READ, &f) == QUOR_OK) {
    uint8_t head[12];
    int64_t got = 0;
    const QuorError rc = QuorFileRead(f, head, sizeof head, &got);
    QuorFileClose(f);
    if (rc != QUOR_OK || got < 12) return QUOR_ERR_GENERAL;
    if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0) *score = 100;
    return QUOR_OK;
  }
  const int32_t dot = QuorStrFindLast(".", name);
  // Rejects a name without a dot and one whose only dot comes first, such as ".avi".
  if (dot <= 0) return QUOR_OK;
  char* ext = QuorStrDup(name + dot, pool);
  if (!ext) return QUOR_ERR_GENERAL;
  QuorStrTrimRight(ext);
  // The comparison is exact, so ".avi" and ".AVI" match but ".Avi" does not.
  for (const char* e : {".quor", ".avi", ".AVI", ".QUOR", ".zsub", ".ZSUB"})
    if (std::strcmp(ext, e) == 0) *score = 100;
  QuorMemFree(ext, pool);
  return QUOR_OK;
}

QuorError AviRead_OpenContainerEx(L1Handle* out, const char* name, QuorMemPool* pool,
                                  uintptr_t word1, uintptr_t word2) {
  // The argument order differs between the two functions: AviReadOpen takes word2 before the pool
  // and word1 last. Both words have the same type, so the compiler would not notice a swap.
  return QuorGuard([&] { return AviReadOpen(name, out, word2, pool, word1); });
}

QuorError AviRead_OpenContainer(L1Handle* out, const char* name, QuorMemPool* pool) {
  return AviRead_OpenContainerEx(out, name, pool, 0, 0);
}

QuorError AviRead_CloseContainer(L1Handle h) {
  if (!Ctx(h)) return QUOR_ERR_INVALID_ARG;
  AviReadInstance* inst = static_cast<AviReadInstance*>(h);
  // Taken while the context still exists, since the lists and the instance are released after it.
  // They are released even if closing reports an error, so the handle is gone either way.
  QuorMemPool* pool = inst->context->s.pool;
  const QuorError rc = AviReaderClose(inst->context);
  AviSegmentListFree(&inst->segments, pool);
  AviSegmentListFree(&inst->menuSegments, pool);
  QuorMemFree(inst, pool);
  return rc;
}

QuorError AviRead_SetTitle(L1Handle h, int title) {
  if (!Ctx(h)) return QUOR_ERR_INVALID_ARG;
  return QuorGuard([&] { return AviReadSelectTitle(static_cast<AviReadInstance*>(h), Ctx(h), title); });
}

// Accepts any menu number without acting on it; menu 1 was already selected during opening.
QuorError AviRead_SetMenu(L1Handle h, int) {
  return Ctx(h) ? QUOR_OK : QUOR_ERR_INVALID_ARG;
}

// Answers the queries that need the module's own state or its sync searches, and passes the rest
// to the reader core. The value is both input and output, so an input must be read before it is
// overwritten.
QuorError ModuleGetInfo(AviReadInstance* inst, uint32_t qid, L1QueryValue* v, int index) {
  AviReaderContext* c = inst->context;
  AviReaderTitle* t = &c->s.titles;
  switch (qid) {
    case VEK_QID_GET_MIN_MEM_USAGE:
      // The whole 64-bit value is cleared before a narrower member is written, so that a caller
      // reading the wider one finds no old bytes.
      v->value.u64 = 0;
      v->value.u8 = c->s.minimumMemory ? 1 : 0;
      return QUOR_OK;
    case VEK_QID_USE_CACHELESS_INDEX:
      v->value.u64 = 0;
      v->value.u8 = c->s.cachelessIndex ? 1 : 0;
      return QUOR_OK;
    case VEK_QID_ON_THE_FLY_INDEX:
      v->value.u64 = 0;
      v->value.u32 = c->s.incrementalIndex ? 1 : 0;
      return QUOR_OK;
    case VEK_QID_TITLEDATA_VIDEO_FRAME_FROM_TIME: {
      // Saved first, because the next line clears the same storage.
      const uint64_t time = v->value.u64;
      v->value.u64 = 0;
      v->value.u32 = time ? static_cast<uint32_t>(AviTimeToFrame(t, time)) : 0;
      return QUOR_OK;
    }
    case VEK_QID_TITLEMEDIA_PREV_SYNC_POINT: {
      AviReaderEnsureIndex(c, t);
      AviSyncPoint found;
      const AviSyncPoint* p = AviSyncPointBeforeFrame(t->table, v->value.u32, &found);
      if (!p) return QUOR_ERR_OUT_OF_RANGE;
      v->value.u64 = 0;
      v->value.u32 = p->frame;
      return QUOR_OK;
    }
    case VEK_QID_TITLEMEDIA_NEXT_SYNC_POINT: {
      if (AviOdmlUseSuperIndexSearch(c) == 0) {
        int64_t when = AviFrameToTime(t, v->value.u32);
        uint64_t pos = 0;
        uint32_t frame = 0;
        if (AviOdmlSeekKeyAtOrBefore(c, t, &when, &pos, &frame) != QUOR_OK) return QUOR_ERR_GENERAL;
        v->value.u64 = 0;
        v->value.u32 = frame;
        return QUOR_OK;
      }
      AviReaderEnsureIndex(c, t);
      AviSyncPoint found;
      const AviSyncPoint* p = AviSyncPointAfterFrame(t->table, v->value.u32, &found);
      if (!p) return QUOR_ERR_OUT_OF_RANGE;
      v->value.u64 = 0;
      v->value.u32 = p->frame;
      return QUOR_OK;
    }
    case VEK_QID_TITLEMEDIA_PREV_SYNC_TIME:
    case VEK_QID_TITLEMEDIA_NEXT_SYNC_TIME: {
      v->valueType = 8;
      int64_t out = 0;
      const bool prev = qid == VEK_QID_TITLEMEDIA_PREV_SYNC_TIME;
      const QuorError rc = prev ? AviReadPrevSyncTime(c, 0, v->value.i64, &out)
                                : AviReadNextSyncTime(c, 0, v->value.i64, &out);
      if (rc == QUOR_OK) {
        v->value.i64 = out;
        return QUOR_OK;
      }
      // Index problems keep their own code so that the caller can tell them from the end of the
      // stream. AVI_ERR_INDEX_NEEDED passes only for the next query; other failures become
      // QUOR_ERR_OUT_OF_RANGE.
      if (rc == AVI_ERR_NO_INDEX || (!prev && rc == AVI_ERR_INDEX_NEEDED)) return rc;
      return QUOR_ERR_OUT_OF_RANGE;
    }
    case VEK_QID_GET_TOOL_VERSION:
    case VEK_QID_GET_FORMAT_VERSION:
    case VEK_QID_PROFILE_NAME: {
      const char* text = qid == VEK_QID_GET_TOOL_VERSION     ? inst->software
                         : qid == VEK_QID_GET_FORMAT_VERSION ? inst->formatVersion
                                                             : inst->profileName;
      // An empty text yields a null pointer with QUOR_OK. Otherwise the caller gets a copy from
      // the context's pool, not a pointer into the instance.
      v->value.ptr = text[0] ? QuorStrDup(text, c->s.pool) : nullptr;
      if (text[0] && !v->value.ptr) return QUOR_ERR_NO_MEMORY;
      return QUOR_OK;
    }
    default: {
      const QuorError rc = AviReaderGetInfo(c, qid, v, index);
      return rc != QUOR_OK ? rc : QUOR_OK;
    }
  }
}

QuorError AviRead_GetInfo(L1Handle h, uint32_t qid, L1QueryValue* v, int index) {
  if (!v || !Ctx(h)) return QUOR_ERR_INVALID_ARG;
  return QuorGuard([&] { return ModuleGetInfo(static_cast<AviReadInstance*>(h), qid, v, index); });
}

QuorError ModuleSetInfo(AviReadInstance* inst, uint32_t qid, L1QueryValue* v, int index,
                        uintptr_t extra) {
  AviReaderContext* c = inst->context;
  switch (qid) {
    case VEK_QID_USE_CACHELESS_INDEX:
      c->s.cachelessIndex = v->value.u8 != 0;
      return QUOR_OK;
    case VEK_QID_SET_MIN_MEM_USAGE:
      c->s.minimumMemory = v->value.u8 != 0;
      return QUOR_OK;
    case VEK_QID_ON_THE_FLY_INDEX:
      if (v->value.u8 == 0) {
        c->s.incrementalIndex = 0;
      } else if (!c->s.titles.odmlIndex && c->s.menuFormPosition != AVI_NO_FORM &&
                 c->s.titles.lastSyncTime == -1) {
        c->s.incrementalIndex = 1;
      }
      return QUOR_OK;
    case VEK_QID_SET_HTTP_AUTH: {
      if (c->s.sourceNotOwned == 1) return QUOR_ERR_UNSUPPORTED;
      if (!v->value.ptr) return QUOR_ERR_INVALID_ARG;
      // The pointer is cast without a type check, so the caller must pass an AviHttpAuthRecord.
      return AviReaderStoreCredentials(c, static_cast<const AviHttpAuthRecord*>(v->value.ptr));
    }
    default:
      return AviReaderSetInfo(c, qid, v, index, extra);
  }
}

QuorError AviRead_SetInfo(L1Handle h, uint32_t qid, L1QueryValue* v, int index, uintptr_t extra) {
  if (!Ctx(h)) return QUOR_ERR_INVALID_ARG;
  if (!v) return QUOR_ERR_INVALID_ARG;
  return QuorGuard(
      [&] { return ModuleSetInfo(static_cast<AviReadInstance*>(h), qid, v, index, extra); });
}

QuorError AviRead_SetPosition(L1Handle h, int type, int stream, int64_t* time) {
  if (!Ctx(h)) return QUOR_ERR_INVALID_ARG;
  if (!time) return QUOR_ERR_GENERAL;
  return QuorGuard([&] {
    // The null frame makes the seek go by time, and the time found is written back through the
    // same pointer.
    return AviReadSeek(static_cast<AviReadInstance*>(h), &Ctx(h)->s.titles, type, stream, nullptr, time);
  });
}

QuorError AviRead_SetTitleActiveStream(L1Handle h, int type, int stream, int active) {
  // A null handle is caught by the called function, so it gives QUOR_ERR_NULL_HANDLE here where
  // the other slots give QUOR_ERR_INVALID_ARG.
  return AviReadSetStreamActive(Ctx(h), type, stream, active);
}

QuorError AviRead_ReadNextBlock(L1Handle h, int* type, int* stream, L1Block* block) {
  AviReaderContext* c = Ctx(h);
  if (!c || !type || !stream || !block) return QUOR_ERR_INVALID_ARG;
  const QuorError rc = QuorGuard([&] { return AviReaderReadTitleBlock(c, type, stream, block); });
  // The hook runs after the read whether or not it succeeded, and the read's own result is
  // returned. The menu block slots do not call it.
  if (c->s.readNotifyHook) c->s.readNotifyHook(c->s.source, 1, 0);
  return rc;
}

QuorError AviRead_ReadNextBlockByStream(L1Handle h, int type, int stream, L1Block* block) {
  AviReaderContext* c = Ctx(h);
  if (!c || !block) return QUOR_ERR_INVALID_ARG;
  const QuorError rc =
      QuorGuard([&] { return AviReaderReadTitleBlockByStream(c, type, stream, block); });
  if (c->s.readNotifyHook) c->s.readNotifyHook(c->s.source, 1, 0);
  return rc;
}

QuorError AviRead_SetMenuMedia(L1Handle h, int section) {
  if (!Ctx(h)) return QUOR_ERR_INVALID_ARG;
  return QuorGuard([&] {
    return AviReadSelectMenuMedia(static_cast<AviReadInstance*>(h), Ctx(h), section);
  });
}

QuorError AviRead_SetMenuPosition(L1Handle h, int type, int stream, int64_t* time) {
  if (!time || !Ctx(h)) return QUOR_ERR_INVALID_ARG;
  return QuorGuard([&] {
    return AviReadSeek(static_cast<AviReadInstance*>(h), &Ctx(h)->s.menuMedia, type, stream, nullptr, time);
  });
}

QuorError AviRead_SetMenuActiveStream(L1Handle h, int type, int stream, int active) {
  if (!Ctx(h)) return QUOR_ERR_INVALID_ARG;
  return AviReaderSetMenuStreamActive(Ctx(h), type, stream, active);
}

QuorError AviRead_ReadNextMenuBlock(L1Handle h, int* type, int* stream, L1Block* block) {
  AviReaderContext* c = Ctx(h);
  if (!c || !type || !stream || !block) return QUOR_ERR_INVALID_ARG;
  return QuorGuard([&] { return AviReaderReadMenuBlock(c, type, stream, block); });
}

QuorError AviRead_ReadNextMenuBlockByStream(L1Handle h, int type, int stream, L1Block* block) {
  AviReaderContext* c = Ctx(h);
  if (!c || !block) return QUOR_ERR_INVALID_ARG;
  return QuorGuard([&] { return AviReaderReadMenuBlockByStream(c, type, stream, block); });
}

}  // namespace

// A const object at namespace scope is local to its file by default in C++; the extern declaration
// before it makes it visible to others.
extern const L1ModuleInfo AviReadModuleInfo;
const L1ModuleInfo AviReadModuleInfo = {1, 0, 1, 0, 1, 0, ".avi, .quor",
                                        "AVI 1.0 and AVI 2.0 read module."};

namespace {
const L1ModuleInfo* AviRead_GetModuleInfo() {
  return &AviReadModuleInfo;
}
}  // namespace

extern const L1ModuleFunctions AviReadModuleFunctions;
// Slots are matched by position, so the order must follow L1ModuleFunctions. Creating, writing,
// adding and finishing are null because this module only reads, and a caller has to test a slot
// before calling it.
const L1ModuleFunctions AviReadModuleFunctions = {
    AviRead_InitModule,
    AviRead_GetModuleInfo,
    AviRead_ProbeContainer,
    AviRead_OpenContainer,
    nullptr,  // CreateContainer
    AviRead_OpenContainerEx,
    nullptr,  // CreateContainerOnStream
    nullptr,  // OpenContainerForWrite
    AviRead_CloseContainer,
    AviRead_SetTitle,
    AviRead_SetMenu,
    AviRead_GetInfo,
    AviRead_SetPosition,
    AviRead_SetTitleActiveStream,
    AviRead_ReadNextBlock,
    AviRead_ReadNextBlockByStream,
    nullptr,  // WriteNextBlock
    nullptr,  // AddStream
    AviRead_SetInfo,
    nullptr,  // AddTitle
    nullptr,  // AddMenu
    nullptr,  // AddMenuMedia
    AviRead_SetMenuMedia,
    AviRead_SetMenuPosition,
    AviRead_SetMenuActiveStream,
    AviRead_ReadNextMenuBlock,
    AviRead_ReadNextMenuBlockByStream,
    nullptr,  // WriteNextMenuBlock
    nullptr,  // AddMenuStream
    {nullptr, nullptr, nullptr},
    nullptr,  // FinishTitle
    nullptr,  // FinishMenuMedia
    nullptr,  // FinishMenu
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

extern const L1ModuleDescriptor AviReadModule;
const L1ModuleDescriptor AviReadModule = {
    {L1_MODULE_AVI_READ, &g_moduleList},
    {L1_MODULE_AVI_READ, &AviReadModuleInfo, &AviReadModuleFunctions},
    {0, 0, 0},
};
