#include "spl/base/spl_tags.h"

#include <cstring>

namespace SPL {

namespace {

constexpr uint32_t kId3v2Header = 10;
constexpr uint32_t kId3v1Size = 128;
constexpr uint32_t kApeHeader = 32;

uint32_t ReadLE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

TagScan ReadTagAt(const uint8_t* p, uint32_t avail, MetadataTag* tag) {
  if (avail < 2 || !MayStartTag(p)) return TagScan::kNone;
  if (p[0] == 'I') {
    // "ID3", version and revision below 0xFF, four size bytes of 7 bits each.
    if (avail < kId3v2Header) return avail >= 3 && p[2] != '3' ? TagScan::kNone : TagScan::kNeedMore;
    if (p[2] != '3' || p[3] == 0xFF || p[4] == 0xFF) return TagScan::kNone;
    if ((p[6] | p[7] | p[8] | p[9]) & 0x80) return TagScan::kNone;
    const uint64_t body = uint64_t{p[6]} << 21 | uint64_t{p[7]} << 14 | uint64_t{p[8]} << 7 | p[9];
    const bool footer = (p[5] & 0x10) != 0;
    tag->size = kId3v2Header + body + (footer ? kId3v2Header : 0);
    return TagScan::kTag;
  }
  if (p[0] == 'T') {
    if (avail < 3) return TagScan::kNeedMore;
    if (p[2] != 'G') return TagScan::kNone;
    tag->size = kId3v1Size;
    return TagScan::kTag;
  }
  // "APETAGEX", version, tag size (items and footer), item count, flags, 8 reserved bytes.
  static const char kApe[] = "APETAGEX";
  const uint32_t known = avail < 8 ? avail : 8;
  if (std::memcmp(p, kApe, known) != 0) return TagScan::kNone;
  if (avail < kApeHeader) return TagScan::kNeedMore;
  const uint32_t size = ReadLE32(p + 12);
  const uint32_t flags = ReadLE32(p + 20);
  // The header (flag bit 29) is followed by the items and the footer; a footer ends the tag.
  tag->size = (flags & (1u << 29)) != 0 ? uint64_t{kApeHeader} + size : kApeHeader;
  return TagScan::kTag;
}

}  // namespace SPL
