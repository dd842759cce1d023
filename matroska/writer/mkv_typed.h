// Typed records of the Video and Audio elements: AddStream fills one from the stream's format,
// copies its fields into element nodes and frees it again.
#ifndef MATROSKA_WRITER_MKV_TYPED_H
#define MATROSKA_WRITER_MKV_TYPED_H

#include <cstdint>

#include "framework/l1_module.h"
#include "framework/quor_error.h"
#include "framework/quor_mem.h"
#include "matroska/ebml/ebml_schema.h"

struct MkvTypedPresence {
  uint32_t childId;
  uint32_t set;
};

// The header every typed record begins with.
struct MkvTypedElement {
  uint32_t id;
  uint32_t childCount;         // children the schema lists for the id
  MkvTypedPresence* presence;  // childCount entries, zeroed
};

struct MkvVideoElement {
  MkvTypedElement header;  // id 0xE0
  uint64_t flagInterlaced;
  uint64_t pixelWidth;
  uint64_t pixelHeight;
  uint64_t pixelCropBottom;
  uint64_t pixelCropTop;
  uint64_t pixelCropLeft;
  uint64_t pixelCropRight;
  uint64_t displayWidth;
  uint64_t displayHeight;
  uint64_t displayUnit;
};

struct MkvAudioElement {
  MkvTypedElement header;  // id 0xE1
  float samplingFrequency;
  float outputSamplingFrequency;
  int64_t channels;
  int64_t bitDepth;
};

// 0, -1 (the schema does not define the id), -10 (memory).
QuorError MkvTypedElementInit(MkvTypedElement* record, EbmlSchema* schema, EbmlSchemaIterator* iter,
                              QuorMemPool* pool);
// The presence entry of one of the record's children (set: the record holds its value), or
// null when the schema lists no such child.
MkvTypedPresence* MkvTypedElementGetChild(MkvTypedElement* record, uint32_t childId);
// Frees the presence table and clears it.
void MkvTypedElementRelease(MkvTypedElement* record, QuorMemPool* pool);

MkvVideoElement* MkvVideoElementCreate(EbmlSchema* schema, EbmlSchemaIterator* iter,
                                       QuorMemPool* pool);
MkvAudioElement* MkvAudioElementCreate(EbmlSchema* schema, EbmlSchemaIterator* iter,
                                       QuorMemPool* pool);
void MkvVideoElementFill(const L1VideoFormat* format, MkvVideoElement* record);
void MkvAudioElementFill(const L1AudioFormat* format, MkvAudioElement* record);
// 0, -2 for a null record.
QuorError MkvVideoElementFree(MkvVideoElement* record, QuorMemPool* pool);
QuorError MkvAudioElementFree(MkvAudioElement* record, QuorMemPool* pool);

#endif  // MATROSKA_WRITER_MKV_TYPED_H
