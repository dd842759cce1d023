// A segment file reader over bytes in memory, for the fuzz targets of the Matroska reader.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/query_ids.h"
#include "framework/quor_stream.h"
#include "matroska/reader/mkv_file_reader.h"

// Carries an address together with the capacity behind it; the stream setup below passes 0 because
// the buffer size is set by a separate call.
inline L1QueryValue MemoryReaderPtr(void* p, uint32_t size) {
  L1QueryValue v{};
  v.size = size;
  v.value.ptr = p;
  return v;
}

// A file reader over the bytes in memory.
inline bool OpenMemoryReader(MkvFileReader* r, std::vector<uint8_t>* bytes) {
  if (QuorInputStreamCreate(&r->input, QUOR_STREAM_MEMORY, nullptr, 0, 0) != QUOR_OK) return false;
  QuorInputStreamOpen(r->input, "mem");
  QuorStreamSetInfo(r->input, VEK_QID_STREAM_SET_BUFFER_MEM, MemoryReaderPtr(bytes->data(), 0));
  L1QueryValue n{};
  n.value.u64 = bytes->size();
  QuorStreamSetInfo(r->input, VEK_QID_STREAM_SET_BUFFER_MEM_SIZE, n);
  QuorStreamSetInfo(r->input, VEK_QID_STREAM_SET_FILESIZE, n);
  // A failure here or below leaves the members created so far in r, so the caller must still call
  // CloseMemoryReader().
  if (MkvDocumentCreate(&r->document, nullptr) != QUOR_OK) return false;
  if (MkvClusterReaderCreate(&r->clusters, &r->input, r->document, nullptr) != QUOR_OK)
    return false;
  // The parse status is dropped: true means that the reader exists, not that the bytes were valid
  // Matroska.
  MkvClusterReaderParseFile(r->clusters);
  return true;
}

// Expects r to have been zeroed before opening. The members are not reset, so call it once per
// reader.
inline void CloseMemoryReader(MkvFileReader* r) {
  if (r->input) {
    QuorInputStreamClose(r->input);
    QuorInputStreamFree(r->input);
  }
  if (r->clusters) MkvClusterReaderDestroy(r->clusters);
  if (r->document) MkvDocumentDestroy(r->document);
}
