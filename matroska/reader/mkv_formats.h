// Stream formats and title queries: the layer-1 stream descriptions built from a track, codec
// private data and compression settings handed out by size and copy, the container, title and
// stream-count records, attachment records and attachment links.
#ifndef MATROSKA_READER_MKV_FORMATS_H
#define MATROSKA_READER_MKV_FORMATS_H

#include <cstddef>
#include <cstdint>

#include "framework/l1_module.h"
#include "framework/quor_error.h"
#include "matroska/reader/mkv_document.h"

constexpr QuorError QUOR_ERR_MKV_CODEC_NOT_SUPPORTED = QuorErrorFromBits(0xC000002Fu);
constexpr QuorError QUOR_ERR_MKV_ATTACHMENT_LINK = QuorErrorFromBits(0xC000003Bu);

// The attachment record of VEK_QID_GET_ATTACHMENTINFO, laid out as the attachment record the
// write module takes: the data position in two 32-bit words behind the size, then the address
// of the caller's data buffer (the caller places it there before the query).
struct MkvAttachmentInfo {
  uint64_t fileUid;
  char fileName[256];
  char mimeType[256];
  char description[1000];
  uint32_t dataSize;
  uint32_t dataPosition[2];  // low word, high word
  uint8_t* data;
  uint64_t startTime;  // 100 ns
  uint64_t endTime;
};
static_assert(sizeof(MkvAttachmentInfo) == 1560, "MkvAttachmentInfo");
static_assert(offsetof(MkvAttachmentInfo, dataSize) == 1520 &&
                  offsetof(MkvAttachmentInfo, dataPosition) == 1524 &&
                  offsetof(MkvAttachmentInfo, data) == 1536 &&
                  offsetof(MkvAttachmentInfo, startTime) == 1544,
              "MkvAttachmentInfo offsets");

QuorError MkvTrackToVideoFormat(MkvDocument* d, uint32_t index, L1VideoFormat* out);
QuorError MkvTrackToAudioFormat(MkvDocument* d, uint32_t index, L1AudioFormat* out);
QuorError MkvTrackToSubtitleFormat(MkvDocument* d, uint32_t index, L1SubtitleFormat* out);
QuorError MkvTrackCodecPrivateSize(MkvDocument* d, uint32_t* size, uint32_t type, uint32_t index);
QuorError MkvTrackCopyCodecPrivate(MkvDocument* d, void* buffer, uint32_t capacity, uint32_t type,
                                   uint32_t index);
QuorError MkvTitleGetCompression(MkvDocument* d, uint32_t* mode);
QuorError MkvTitleGetCompressionSettingsSize(MkvDocument* d, uint32_t* size);
QuorError MkvTitleCopyCompressionSettings(MkvDocument* d, void* buffer, uint32_t capacity);
QuorError MkvTitleCopyDrmOld(MkvDocument* d, void* buffer, uint32_t* size);
QuorError MkvTitleCopyDrmIcp(MkvDocument* d, void* buffer, uint32_t* size);
QuorError MkvDocumentGetContainerInfo(MkvDocument* d, uint8_t* record);
QuorError MkvDocumentGetTitleProp(MkvDocument* d, uint32_t index, uint8_t* record);
QuorError MkvDocumentGetTitleStreamCounts(MkvDocument* d, uint32_t index, uint8_t* record);
QuorError MkvDocumentGetTitleCount(MkvDocument* d, uint32_t* count);
QuorError MkvTitleGetAttachmentInfo(MkvDocument* d, uint32_t index, MkvAttachmentInfo* out);
QuorError MkvTrackResolveAttachmentLinks(MkvDocument* d, uint32_t type, uint32_t index,
                                         uint32_t* links);

#endif  // MATROSKA_READER_MKV_FORMATS_H
