// Accessors of the writer's title table and document, and of the writer record itself.
#ifndef MATROSKA_WRITER_MKV_WRITER_TITLES_H
#define MATROSKA_WRITER_MKV_WRITER_TITLES_H

#include "matroska/writer/mkv_writer.h"

MkvWriterTitles* MkvWriterTitlesCreate(QuorMemPool* pool);
QuorError MkvWriterTitlesDestroy(MkvWriterTitles* titles, QuorMemPool* pool);
// The smallest last block time of the tracks not marked ended (0 when none has one).
QuorError MkvWriterTitlesMinTrackTime(MkvWriterTitles* titles, int64_t* out);

MkvWriterDocument* MkvWriterDocumentCreate(QuorMemPool* pool);
// Frees every Segment tree and the EBML header tree, then the record. 0, -1 for null.
QuorError MkvWriterDocumentDestroy(MkvWriterDocument* document, EbmlSchema* schema,
                                   EbmlSchemaIterator* iter, QuorMemPool* pool);
QuorError MkvWriterDocumentAddSegment(MkvWriterDocument* document, EbmlNode* tree);
// -1 when the index is not below the number of Segment trees (nothing changes then).
QuorError MkvWriterDocumentSelectTitle(MkvWriterDocument* document, uint32_t index);
EbmlNode* MkvWriterDocumentGetSegment(MkvWriterDocument* document, uint32_t index);
// Makes the node (or null) the CuePoint being filled: -1 when its id is not CuePoint (the
// previous one is kept), -2 for a null document.
QuorError MkvWriterDocumentSetCuePoint(MkvWriterDocument* document, EbmlNode* cuePoint);

// ---- Part of the interface that no product path calls
// All on the current title. -2 for a null table or a TrackNumber without a slot.
QuorError MkvWriterTitlesSetTrackTime(MkvWriterTitles* titles, int64_t time, uint32_t trackNumber);
QuorError MkvWriterTitlesSetLace(MkvWriterTitles* titles, uint32_t audioStream, MkvLace* lace);
MkvLace* MkvWriterTitlesGetLace(MkvWriterTitles* titles, uint32_t audioStream);
QuorError MkvWriterTitlesSetFormatTag(MkvWriterTitles* titles, uint32_t audioStream, uint16_t tag);
int32_t MkvWriterTitlesGetFormatTag(MkvWriterTitles* titles, uint32_t audioStream);
uint32_t MkvWriterTitlesGetSegmentWritten(MkvWriterTitles* titles);
void MkvWriterTitlesSetSegmentWritten(MkvWriterTitles* titles, uint32_t value);
uint32_t MkvWriterTitlesGetHeaderWritten(MkvWriterTitles* titles);
void MkvWriterTitlesSetHeaderWritten(MkvWriterTitles* titles, uint32_t value);
uint32_t MkvWriterTitlesGetVideoCount(MkvWriterTitles* titles);
uint32_t MkvWriterTitlesGetAudioCount(MkvWriterTitles* titles);
uint32_t MkvWriterTitlesGetSubtitleCount(MkvWriterTitles* titles);
void MkvWriterTitlesSetVideoCount(MkvWriterTitles* titles, uint32_t value);
void MkvWriterTitlesSetAudioCount(MkvWriterTitles* titles, uint32_t value);
void MkvWriterTitlesSetSubtitleCount(MkvWriterTitles* titles, uint32_t value);
uint32_t MkvWriterTitlesStreamCount(MkvWriterTitles* titles);
QuorError MkvWriterDocumentSetEbmlHeader(MkvWriterDocument* document, EbmlNode* tree);
EbmlNode* MkvWriterDocumentGetEbmlHeader(MkvWriterDocument* document);
EbmlNode* MkvWriterDocumentCurrentSegment(MkvWriterDocument* document);
QuorError MkvWriterDocumentGetCurrentTitle(MkvWriterDocument* document, uint32_t* out);
QuorError MkvWriterDocumentGetEditionCount(MkvWriterDocument* document, uint32_t* out);
QuorError MkvWriterDocumentSetEditionCount(MkvWriterDocument* document, uint32_t value);
EbmlNode* MkvWriterDocumentGetCluster(MkvWriterDocument* document);
// -1 for a node that is not a Cluster (the previous one stays), -2 for a null document.
QuorError MkvWriterDocumentSetCluster(MkvWriterDocument* document, EbmlNode* cluster);
QuorError MkvWriterGetDocument(MkvWriter* writer, MkvWriterDocument** out);
QuorError MkvWriterGetMemoryContext(MkvWriter* writer, QuorMemPool** out);
EbmlSchema* MkvWriterGetSchema(MkvWriter* writer);
EbmlSchemaIterator* MkvWriterGetSchemaIterator(MkvWriter* writer);

#endif  // MATROSKA_WRITER_MKV_WRITER_TITLES_H
