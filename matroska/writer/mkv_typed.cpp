/*
 * Creates, fills and frees typed records for the Video and Audio elements. Each record starts with
 * a header that carries an element id and a presence array, with one entry per child the schema
 * lists for that id. The fill functions copy values from a format description into the record and
 * set the presence flag of the children that now have a value. A record must be created before it
 * is filled, and freed with the pool it was created from.
 */
#include "matroska/writer/mkv_typed.h"

#include <initializer_list>

#include "framework/format_helpers.h"
#include "matroska/ebml/mkv_element_ids.h"

namespace {

// T must have a member named header of type MkvTypedElement. The id is stored before the init call
// because the schema lookup there reads it. When init fails it leaves no presence array behind, so
// freeing the record alone is enough.
template <typename T>
T* CreateTyped(uint32_t id, EbmlSchema* schema, EbmlSchemaIterator* iter, QuorMemPool* pool) {
  T* record = static_cast<T*>(QuorMemAlloc(sizeof(T), pool));
  if (!record) return nullptr;
  record->header.id = id;
  if (MkvTypedElementInit(&record->header, schema, iter, pool) != QUOR_OK) {
    QuorMemFree(record, pool);
    return nullptr;
  }
  return record;
}

// Marks a child the record now holds a value for.
void Mark(MkvTypedElement* record, uint32_t childId) {
  // A child the schema does not list has no entry, and marking it does nothing.
  if (MkvTypedPresence* p = MkvTypedElementGetChild(record, childId)) p->set = 1;
}

}  // namespace

// Searches linearly and returns a pointer into the record's own array, which is valid only until
// MkvTypedElementRelease.
MkvTypedPresence* MkvTypedElementGetChild(MkvTypedElement* record, uint32_t childId) {
  if (!record || !record->presence) return nullptr;
  for (uint32_t i = 0; i < record->childCount; ++i) {
    if (record->presence[i].childId == childId) return &record->presence[i];
  }
  return nullptr;
}

QuorError MkvTypedElementInit(MkvTypedElement* record, EbmlSchema* schema, EbmlSchemaIterator* iter,
                              QuorMemPool* pool) {
  if (!record || !schema) return QUOR_ERR_GENERAL;
  EbmlElementDef* def = nullptr;
  if (EbmlSchemaFindById(schema, &def, record->id) != QUOR_OK || !def) return QUOR_ERR_GENERAL;
  int32_t count = 0;
  // An element without children, or whose count cannot be read, is still a success. It gets a null
  // array and a count of 0, which MkvTypedElementGetChild accepts.
  if (EbmlElementDefGetChildCount(iter, def, &count) != QUOR_OK || count <= 0) {
    record->childCount = 0;
    record->presence = nullptr;
    return QUOR_OK;
  }
  record->presence =
      static_cast<MkvTypedPresence*>(QuorMemAlloc(sizeof(MkvTypedPresence) * count, pool));
  if (!record->presence) return QUOR_ERR_NO_MEMORY;
  record->childCount = static_cast<uint32_t>(count);
  for (int32_t i = 0; i < count; ++i) {
    EbmlElementDef* child = nullptr;
    if (EbmlElementDefGetChild(iter, def, static_cast<uint32_t>(i), &child) == QUOR_OK && child) {
      record->presence[i].childId = static_cast<uint32_t>(child->id);
    }
    record->presence[i].set = 0;
  }
  return QUOR_OK;
}

// Frees the array but not the record, since the header is embedded in a larger struct. Resetting
// both fields makes a second call harmless.
void MkvTypedElementRelease(MkvTypedElement* record, QuorMemPool* pool) {
  if (!record) return;
  if (record->presence) QuorMemFree(record->presence, pool);
  record->presence = nullptr;
  record->childCount = 0;
}

MkvVideoElement* MkvVideoElementCreate(EbmlSchema* schema, EbmlSchemaIterator* iter,
                                       QuorMemPool* pool) {
  return CreateTyped<MkvVideoElement>(MKV_ID_VIDEO, schema, iter, pool);
}

MkvAudioElement* MkvAudioElementCreate(EbmlSchema* schema, EbmlSchemaIterator* iter,
                                       QuorMemPool* pool) {
  return CreateTyped<MkvAudioElement>(MKV_ID_AUDIO, schema, iter, pool);
}

void MkvVideoElementFill(const L1VideoFormat* format, MkvVideoElement* record) {
  if (!format || !record) return;
  record->flagInterlaced = format->interlaced;
  // Sizes are unsigned: a width of 2^31 or more stays what it is.
  record->pixelWidth = format->width;
  record->pixelHeight = format->height;
  record->pixelCropBottom = record->pixelCropTop = 0;
  record->pixelCropLeft = record->pixelCropRight = 0;
  // Both display sizes must be non-zero to be used, so the pair is never mixed. A 1440x1080 format
  // with display 1920x1080 keeps 1920x1080, but with display 1920x0 it falls back to 1440x1080.
  const bool display = format->displayWidth != 0 && format->displayHeight != 0;
  record->displayWidth = display ? format->displayWidth : format->width;
  record->displayHeight = display ? format->displayHeight : format->height;
  record->displayUnit = 0;
  // The crop fields were set to 0 above but are not marked here, so their presence flags stay as
  // they were.
  for (uint32_t id : {MKV_ID_FLAGINTERLACED, MKV_ID_PIXELWIDTH, MKV_ID_PIXELHEIGHT,
                      MKV_ID_DISPLAYWIDTH, MKV_ID_DISPLAYHEIGHT, MKV_ID_DISPLAYUNIT}) {
    Mark(&record->header, id);
  }
}

void MkvAudioElementFill(const L1AudioFormat* format, MkvAudioElement* record) {
  if (!format || !record) return;
  record->samplingFrequency = static_cast<float>(format->sampleRate);
  record->outputSamplingFrequency = static_cast<float>(format->sampleRate);
  // AAC may have an output rate that differs from the coded one. The index sits in bits 3 to 6 of
  // extra[4], hence the size check above 4. A byte of 0x98 shifted right by 3 is 0x13, and masking
  // leaves 3, the AAC index for 48000 Hz. With a sampleRate of 24000 the record then holds 24000
  // and 48000. If the lookup fails or gives 0, the output rate stays equal to sampleRate.
  if (format->formatTag == WAVE_FORMAT_TAG_AAC && format->extraSize > 4 &&
      format->extraSize <= L1_AUDIO_FORMAT_EXTRA_MAX) {
    uint32_t rate = 0;
    if (AacSampleRateFromIndex((format->extra[4] >> 3) & 0x0F, &rate) == QUOR_OK && rate != 0) {
      record->outputSamplingFrequency = static_cast<float>(rate);
    }
  }
  record->channels = static_cast<int16_t>(format->channels);
  record->bitDepth = static_cast<int16_t>(format->bitsPerSample);
  Mark(&record->header, MKV_ID_SAMPLINGFREQUENCY);
  Mark(&record->header, MKV_ID_OUTPUTSAMPLINGFREQUENCY);
  Mark(&record->header, MKV_ID_CHANNELS);
  // A bit depth of 0 is none: the track then has no BitDepth.
  if (record->bitDepth > 0) Mark(&record->header, MKV_ID_BITDEPTH);
}

// The presence array goes first because the record holds the only pointer to it. The pool must be
// the one passed at creation.
QuorError MkvVideoElementFree(MkvVideoElement* record, QuorMemPool* pool) {
  if (!record) return QUOR_ERR_INVALID_ARG;
  MkvTypedElementRelease(&record->header, pool);
  QuorMemFree(record, pool);
  return QUOR_OK;
}

QuorError MkvAudioElementFree(MkvAudioElement* record, QuorMemPool* pool) {
  if (!record) return QUOR_ERR_INVALID_ARG;
  MkvTypedElementRelease(&record->header, pool);
  QuorMemFree(record, pool);
  return QUOR_OK;
}
