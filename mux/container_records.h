// Value records the muxer hands to its output container through L2SetInfo: the stream-name
// item, the attachment item and the chapter-name item. Their layouts are the ones the write
// modules read (natural alignment, 8-byte pointers), pinned below.
#ifndef MUX_CONTAINER_RECORDS_H
#define MUX_CONTAINER_RECORDS_H

#include <cstddef>
#include <cstdint>

#include "framework/l1_module.h"  // L1StreamNameProp

// Value of VEK_QID_SET_ATTACHMENT.
struct L1AttachmentInfo {
  uint64_t uid;  // used only when uid_given is 1; the container makes one otherwise
  char file_name[256];
  char mime_type[256];
  char description[1000];
  uint32_t size;
  uint32_t words[2];
  uint8_t* data;
  uint64_t start_time;
  uint64_t end_time;
  uint32_t uid_given;
};
static_assert(offsetof(L1AttachmentInfo, file_name) == 8 &&
                  offsetof(L1AttachmentInfo, mime_type) == 264 &&
                  offsetof(L1AttachmentInfo, description) == 520 &&
                  offsetof(L1AttachmentInfo, size) == 1520 &&
                  offsetof(L1AttachmentInfo, data) == 1536 &&
                  offsetof(L1AttachmentInfo, start_time) == 1544 &&
                  offsetof(L1AttachmentInfo, end_time) == 1552 &&
                  offsetof(L1AttachmentInfo, uid_given) == 1560 && sizeof(L1AttachmentInfo) == 1568,
              "L1AttachmentInfo");

// Value of VEK_QID_CHAPTERS_CHAPTER_NAME: three texts, each null when absent.
struct L1ChapterName {
  const char* language;
  const char* country;
  const char* display;
};
static_assert(sizeof(L1ChapterName) == 24, "L1ChapterName");

// The container writes the attachment's 64-bit identifier here, into the extra record of
// VEK_QID_SET_ATTACHMENT.
constexpr size_t VEK_ATTACHMENT_UID_OFFSET = 8;

#endif  // MUX_CONTAINER_RECORDS_H
