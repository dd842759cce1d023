// The AVI read module (layer-1 module 10): its instance and the seek and sync-time operations
// that its slots and the tests use.
#ifndef AVI_AVI_READ_MODULE_H
#define AVI_AVI_READ_MODULE_H

#include <cstdint>

#include "avi/avi_reader.h"
#include "framework/l1_module.h"

struct AviReadInstance {
  AviReaderContext* context;
  AviSegmentList segments;      // of the selected title
  AviSegmentList menuSegments;  // of the selected menu media section
  char software[256];
  char formatVersion[256];
  char profileName[256];
};

extern const L1ModuleDescriptor AviReadModule;

// Positions one stream of a title context at a time (or, for video, a frame).
QuorError AviReadSeek(AviReadInstance* inst, AviReaderTitle* title, int blockType, int slot,
                      uint32_t* frame, int64_t* time);
QuorError AviReadPrevSyncTime(AviReaderContext* c, uint32_t ignored, int64_t time, int64_t* out);
QuorError AviReadNextSyncTime(AviReaderContext* c, uint32_t ignored, int64_t time, int64_t* out);

#endif  // AVI_AVI_READ_MODULE_H
