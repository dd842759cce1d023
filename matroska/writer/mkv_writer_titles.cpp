/*
 * Keeps two records for the Matroska writer: a table of per-title state (laces, format tags, block
 * times, stream counts, written marks) and a document holding the EBML header and Segment trees.
 * The table's accessors work on the title that the tree's currentTitle selects, so moving that
 * index redirects them all. The document has its own currentTitle, an index into its segment list,
 * and neither index follows the other here. Both records own the trees and laces stored in them
 * until their destroy function runs.
 */
#include "matroska/writer/mkv_writer_titles.h"

#include <new>

namespace {

// Gives null for a null table or an index past the last title; the callers that return an error
// code, or a fallback such as -1, rest on that one check.
MkvWriterTitle* Current(MkvWriterTitles* t) {
  return t && t->tree.currentTitle < MKV_MAX_TITLES ? &t->titles[t->tree.currentTitle] : nullptr;
}

}  // namespace

MkvWriterTitles* MkvWriterTitlesCreate(QuorMemPool* pool) {
  MkvWriterTitles* t = new (std::nothrow) MkvWriterTitles();
  if (t) MkvTreeTitlesInit(&t->tree, nullptr, nullptr, pool);
  return t;
}

// Goes through every title, not just the current one. The pool argument is ignored: cue nodes are
// freed with the schema, iterator and pool kept in the tree, so this must come before the tree is
// released.
QuorError MkvWriterTitlesDestroy(MkvWriterTitles* titles, QuorMemPool*) {
  if (!titles) return QUOR_ERR_INVALID_ARG;
  for (MkvWriterTitle& t : titles->titles) {
    for (MkvLace*& lace : t.lace) {
      MkvLaceDestroy(lace);
      lace = nullptr;
    }
    for (auto& list : t.cueGroupPositions) {
      for (EbmlNode* n : list) {
        EbmlTreeFree(n, titles->tree.schema, titles->tree.iterator, titles->tree.pool);
      }
    }
  }
  MkvTreeTitlesRelease(&titles->tree);
  delete titles;
  return QUOR_OK;
}

// The track number is itself the slot index. A negative time takes the track out of the minimum
// computed below.
QuorError MkvWriterTitlesSetTrackTime(MkvWriterTitles* titles, int64_t time, uint32_t number) {
  MkvWriterTitle* t = Current(titles);
  if (!t || number >= MKV_TRACK_SLOTS) return QUOR_ERR_INVALID_ARG;
  t->lastBlockTime[number] = time;
  return QUOR_OK;
}

QuorError MkvWriterTitlesMinTrackTime(MkvWriterTitles* titles, int64_t* out) {
  MkvWriterTitle* t = Current(titles);
  if (!t || !out) return QUOR_ERR_INVALID_ARG;
  int64_t best = -1;
  for (uint32_t i = 0; i < MKV_TRACK_SLOTS; ++i) {
    const int64_t v = t->lastBlockTime[i];
    // Negative times and ended tracks do not compete. With times 40, -1, 30 and an ended track at
    // 25, the result is 30; if no track qualifies, best stays -1 and the caller gets 0.
    if (v < 0 || t->endOfStream[i]) continue;
    if (best < 0 || v < best) best = v;
  }
  *out = best < 0 ? 0 : best;
  return QUOR_OK;
}

QuorError MkvWriterTitlesSetLace(MkvWriterTitles* titles, uint32_t stream, MkvLace* lace) {
  MkvWriterTitle* t = Current(titles);
  if (!t || stream >= MKV_MAX_TRACKS) return QUOR_ERR_INVALID_ARG;
  // The table holds the lace from here on, and destroying the table destroys it.
  t->lace[stream] = lace;
  return QUOR_OK;
}

MkvLace* MkvWriterTitlesGetLace(MkvWriterTitles* titles, uint32_t stream) {
  MkvWriterTitle* t = Current(titles);
  return t && stream < MKV_MAX_TRACKS ? t->lace[stream] : nullptr;
}

QuorError MkvWriterTitlesSetFormatTag(MkvWriterTitles* titles, uint32_t stream, uint16_t tag) {
  MkvWriterTitle* t = Current(titles);
  if (!t || stream >= MKV_MAX_TRACKS) return QUOR_ERR_INVALID_ARG;
  t->formatTag[stream] = tag;
  return QUOR_OK;
}

// Tags are set as unsigned 16-bit values, so the wider signed result leaves -1 free to mean that
// there is no such slot.
int32_t MkvWriterTitlesGetFormatTag(MkvWriterTitles* titles, uint32_t stream) {
  MkvWriterTitle* t = Current(titles);
  return t && stream < MKV_MAX_TRACKS ? t->formatTag[stream] : -1;
}

// From here to the stream count the functions have no error value to return: the caller must pass
// a table whose current title is in range.
uint32_t MkvWriterTitlesGetSegmentWritten(MkvWriterTitles* titles) {
  return Current(titles)->segmentWritten;
}
void MkvWriterTitlesSetSegmentWritten(MkvWriterTitles* titles, uint32_t value) {
  // These two pointers belong to the whole table, not to one title, and are dropped even when the
  // value written is the same as before.
  titles->blockTitle = nullptr;
  titles->blockSegment = nullptr;
  Current(titles)->segmentWritten = value;
}
uint32_t MkvWriterTitlesGetHeaderWritten(MkvWriterTitles* titles) {
  return Current(titles)->headerWritten;
}
void MkvWriterTitlesSetHeaderWritten(MkvWriterTitles* titles, uint32_t value) {
  titles->blockTitle = nullptr;
  titles->blockSegment = nullptr;
  Current(titles)->headerWritten = value;
}
uint32_t MkvWriterTitlesGetVideoCount(MkvWriterTitles* titles) {
  return Current(titles)->videoCount;
}
uint32_t MkvWriterTitlesGetAudioCount(MkvWriterTitles* titles) {
  return Current(titles)->audioCount;
}
uint32_t MkvWriterTitlesGetSubtitleCount(MkvWriterTitles* titles) {
  return Current(titles)->subtitleCount;
}
void MkvWriterTitlesSetVideoCount(MkvWriterTitles* titles, uint32_t value) {
  Current(titles)->videoCount = value;
}
void MkvWriterTitlesSetAudioCount(MkvWriterTitles* titles, uint32_t value) {
  Current(titles)->audioCount = value;
}
void MkvWriterTitlesSetSubtitleCount(MkvWriterTitles* titles, uint32_t value) {
  Current(titles)->subtitleCount = value;
}
uint32_t MkvWriterTitlesStreamCount(MkvWriterTitles* titles) {
  const MkvWriterTitle* t = Current(titles);
  return t->videoCount + t->audioCount + t->subtitleCount;
}

MkvWriterDocument* MkvWriterDocumentCreate(QuorMemPool*) {
  return new (std::nothrow) MkvWriterDocument();
}

// Segments, the cluster node and the header are freed here. The current cluster and cue point are
// not: the record only points at them.
QuorError MkvWriterDocumentDestroy(MkvWriterDocument* document, EbmlSchema* schema,
                                   EbmlSchemaIterator* iter, QuorMemPool* pool) {
  if (!document) return QUOR_ERR_GENERAL;
  for (EbmlNode* s : document->segments) EbmlTreeFree(s, schema, iter, pool);
  EbmlTreeFree(document->clusterNode, schema, iter, pool);
  EbmlTreeFree(document->ebmlHeader, schema, iter, pool);
  delete document;
  return QUOR_OK;
}

QuorError MkvWriterDocumentSetEbmlHeader(MkvWriterDocument* document, EbmlNode* tree) {
  if (!document || !tree) return QUOR_ERR_INVALID_ARG;
  document->ebmlHeader = tree;
  return QUOR_OK;
}

EbmlNode* MkvWriterDocumentGetEbmlHeader(MkvWriterDocument* document) {
  return document ? document->ebmlHeader : nullptr;
}

// On success the document owns the tree, and its index is the previous segment count. If the list
// cannot grow it stays unchanged and the tree remains the caller's.
QuorError MkvWriterDocumentAddSegment(MkvWriterDocument* document, EbmlNode* tree) {
  if (!document || !tree) return QUOR_ERR_INVALID_ARG;
  try {
    document->segments.push_back(tree);
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_GENERAL;
  }
  return QUOR_OK;
}

QuorError MkvWriterDocumentSelectTitle(MkvWriterDocument* document, uint32_t index) {
  // With two segments, 0 and 1 are accepted and 2 is refused; with none, every index is refused.
  if (!document || index >= document->segments.size()) return QUOR_ERR_GENERAL;
  document->currentTitle = index;
  return QUOR_OK;
}

EbmlNode* MkvWriterDocumentGetSegment(MkvWriterDocument* document, uint32_t index) {
  return document && index < document->segments.size() ? document->segments[index] : nullptr;
}

EbmlNode* MkvWriterDocumentCurrentSegment(MkvWriterDocument* document) {
  // Goes through the range check, so the result is null as long as no segment has been added.
  return document ? MkvWriterDocumentGetSegment(document, document->currentTitle) : nullptr;
}

QuorError MkvWriterDocumentGetCurrentTitle(MkvWriterDocument* document, uint32_t* out) {
  if (!document || !out) return QUOR_ERR_GENERAL;
  *out = document->currentTitle;
  return QUOR_OK;
}

QuorError MkvWriterDocumentGetEditionCount(MkvWriterDocument* document, uint32_t* out) {
  if (!document || !out) return QUOR_ERR_GENERAL;
  *out = document->editionCount;
  return QUOR_OK;
}

QuorError MkvWriterDocumentSetEditionCount(MkvWriterDocument* document, uint32_t value) {
  if (!document) return QUOR_ERR_GENERAL;
  document->editionCount = value;
  return QUOR_OK;
}

EbmlNode* MkvWriterDocumentGetCluster(MkvWriterDocument* document) {
  return document ? document->currentCluster : nullptr;
}

QuorError MkvWriterDocumentSetCluster(MkvWriterDocument* document, EbmlNode* cluster) {
  if (!document) return QUOR_ERR_INVALID_ARG;
  // Null passes this test and clears the current cluster, while a node with another id leaves the
  // previous one in place.
  if (cluster && cluster->id != MKV_ID_CLUSTER) return QUOR_ERR_GENERAL;
  document->currentCluster = cluster;
  return QUOR_OK;
}

QuorError MkvWriterDocumentSetCuePoint(MkvWriterDocument* document, EbmlNode* cuePoint) {
  if (!document) return QUOR_ERR_INVALID_ARG;
  if (cuePoint && cuePoint->id != MKV_ID_CUEPOINT) return QUOR_ERR_GENERAL;
  document->currentCuePoint = cuePoint;
  return QUOR_OK;
}

// Success means only that the field was copied out; the pointer handed back may still be null.
QuorError MkvWriterGetDocument(MkvWriter* writer, MkvWriterDocument** out) {
  if (!writer || !out) return QUOR_ERR_GENERAL;
  *out = writer->document;
  return QUOR_OK;
}

QuorError MkvWriterGetMemoryContext(MkvWriter* writer, QuorMemPool** out) {
  if (!writer || !out) return QUOR_ERR_GENERAL;
  *out = writer->pool;
  return QUOR_OK;
}

EbmlSchema* MkvWriterGetSchema(MkvWriter* writer) {
  return writer ? writer->schema : nullptr;
}

EbmlSchemaIterator* MkvWriterGetSchemaIterator(MkvWriter* writer) {
  return writer ? writer->iterator : nullptr;
}
