// The font-subset driver: reads the cue texts of a subtitle file through the container
// framework, collects their characters and has the subsetter and the glyph compactor build
// the font from them, taking fewer cues until the font fits its budget.
#include "fonts/font_subset_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "fonts/sfnt_compact.h"
#include "fonts/sfnt_subset.h"
#include "framework/format_helpers.h"
#include "framework/l2_api.h"
#include "framework/quor_error.h"
#include "framework/query_ids.h"
#include "framework/quor_string.h"

namespace {

constexpr int kBlockText = 3;  // L1_BLOCK_SUBTITLE
// The code points of one cue taken at the most.
constexpr size_t kCueCodePoints = 10000;
constexpr uint32_t kCodeSpace = 0x110000;  // U+0000 to U+10FFFF

void* Realloc(void* p, size_t n) { return std::realloc(p, n); }
void Free(void* p) { std::free(p); }

}  // namespace

int32_t FontSubsetCollectChars(const char* subtitleFile, uint32_t stream, uint32_t* codePoints,
                               uint32_t capacity, uint32_t* count, uint32_t startBlock,
                               uint32_t* blockCount, uint64_t* firstTime, uint64_t* lastTime,
                               void* context, FontSubsetProgressFn progress) {
  *count = 0;
  L2Init(nullptr);
  L2Container* c = nullptr;
  QuorError r = L2OpenContainer(&c, subtitleFile, nullptr);
  if (r < 0 || c == nullptr) return r < 0 ? r : -1;
  bool textOutput = false;
  r = L2SetTitleDirect(c, 0);
  if (r >= 0) r = L2SetTitleActiveStream(c, kBlockText, static_cast<int>(stream), 1);
  if (r >= 0) {
    L1QueryValue v{};
    v.valueType = 3;
    v.size = 1;
    v.value.u8 = 1;
    r = L2SetInfoDirect(c, VEK_QID_SET_SRT_OUTPUT_TEXT, &v, 0, 0);
    textOutput = r == 0;
  }
  if (r < 0) {
    L2CloseContainerDirect(c);
    return r;
  }
  L1Block block{};
  if (L1BlockAlloc(&block, FONT_SUBSET_BLOCK_BUFFER) == nullptr) {
    L2CloseContainerDirect(c);
    return QUOR_ERR_NO_MEMORY;
  }
  const uint32_t limit = *blockCount;
  uint32_t i = 0;
  int64_t last = 0;
  // The code points seen so far, one bit each (Unicode's range and what lies above it in
  // the decoder's 31-bit answers is not kept: such a value names no character).
  std::vector<uint64_t> seen(kCodeSpace / 64);
  uint32_t distinct = 0;
  if (textOutput) {
    for (;;) {
      block.size = 0;
      block.bufferSize = FONT_SUBSET_BLOCK_BUFFER;
      int type = kBlockText, n = static_cast<int>(stream);
      if (L2ReadNextBlock(c, &type, &n, &block, 0) != 0) break;
      last = block.time;
      if (i < startBlock) {
        ++i;
        continue;
      }
      const uint32_t size = std::min(block.size, FONT_SUBSET_BLOCK_BUFFER);
      QuorUtf8ForEachCodePoint(block.data, size, kCueCodePoints, [&](uint32_t cp) {
        if (distinct >= capacity || cp >= kCodeSpace) return;
        uint64_t& word = seen[cp / 64];
        const uint64_t bit = uint64_t{1} << (cp % 64);
        if (word & bit) return;
        word |= bit;
        ++distinct;
      });
      if (progress) progress(context, i, 0, 0, 0, 0, 0);
      if (i == 0) *firstTime = 0;
      else if (i == startBlock) *firstTime = static_cast<uint64_t>(block.time);
      ++i;
      if (limit != 0 && i == startBlock + limit) break;
    }
  }
  *lastTime = static_cast<uint64_t>(last);
  uint32_t n = 0;
  for (uint32_t w = 0; w < seen.size() && n < distinct; ++w) {
    for (uint64_t bits = seen[w]; bits != 0; bits &= bits - 1) {
      codePoints[n++] = w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
    }
  }
  *count = n;
  *blockCount = i > startBlock ? i - startBlock : 0;
  L1BlockFree(&block);
  L2CloseContainerDirect(c);
  return 0;
}

int32_t FontSubsetBuild(const uint8_t* font, uint32_t fontSize, uint8_t** outBuffer,
                        uint32_t* capacity, uint32_t* length, const uint32_t* codePoints,
                        uint32_t count) {
  *length = 0;
  // The keep list in UTF-16, characters beyond the basic plane as surrogate pairs.
  std::vector<uint16_t> keepList;
  keepList.reserve(count + 1);
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t units[2];
    const int32_t n = QuorCodePointToUtf16(static_cast<int32_t>(codePoints[i]), units);
    for (int32_t k = 0; k < n; ++k) keepList.push_back(units[k]);
  }
  if (keepList.size() > 0xFFFF) return -1;  // more than the subsetter's list can name
  const uint16_t units = static_cast<uint16_t>(keepList.size());
  keepList.push_back(0);

  // The subsetter works in a buffer of its own; the caller's is only ever copied into.
  uint8_t* work = nullptr;
  uint32_t workSize = 0, workLength = 0;
  uint8_t* keep = nullptr;
  uint16_t glyphCount = 0;
  const uint16_t err =
      SfntSubset(font, fontSize, &work, &workSize, &workLength, SFNT_SUBSET_PLAIN, 1033, 3, 0xFFFF,
                 0, keepList.data(), units, Realloc, Free, 0, 0, &keep, &glyphCount,
                 SFNT_LAYOUT_DROP);
  if (err != 0) {
    std::free(work);
    std::free(keep);
    return -1;
  }
  // A font the compactor refuses stays as the subsetter made it, which is a sound font too.
  SfntCompactGlyphs(work, &workLength, keep, units, glyphCount);
  std::free(keep);
  *length = workLength;
  if (*outBuffer == nullptr) {
    *outBuffer = work;
    *capacity = workSize;
    return 0;
  }
  if (workLength <= *capacity) std::memcpy(*outBuffer, work, workLength);
  std::free(work);
  return 0;
}

int32_t FontSubsetBuildSized(const uint8_t* font, uint32_t fontSize, uint8_t* outBuffer,
                             uint32_t* size, const uint32_t* codePoints, uint32_t count) {
  if (outBuffer == nullptr || size == nullptr) return -2;
  uint8_t* buffer = outBuffer;
  uint32_t capacity = *size, length = 0;
  const int32_t r = FontSubsetBuild(font, fontSize, &buffer, &capacity, &length, codePoints, count);
  *size = length;
  return r;
}

int32_t FontSubsetForSubtitles(const char* subtitleFile, uint32_t stream, uint32_t budget,
                               uint32_t* startBlock, const uint8_t* font, uint32_t fontSize,
                               uint8_t* outBuffer, uint32_t* outSize, uint64_t* firstTime,
                               uint64_t* lastTime, void* context, FontSubsetProgressFn progress) {
  if (!subtitleFile || !font || !outBuffer || !outSize || !startBlock) return -2;
  uint64_t firstStore = 0, lastStore = 0;
  if (!firstTime) firstTime = &firstStore;
  if (!lastTime) lastTime = &lastStore;
  // Filled by the collection before it is read: not cleared.
  std::unique_ptr<uint32_t[]> codePoints(new (std::nothrow) uint32_t[FONT_SUBSET_MAX_CODE_POINTS]);
  if (!codePoints) {
    *outSize = 0;
    return -1;
  }
  const uint32_t capacity = *outSize, start = *startBlock;
  // What fits: the budget, and never more than the caller's buffer holds.
  const uint32_t limit = budget == 0 ? capacity : std::min(budget, capacity);
  uint32_t blocks = 0, count = 0, length = 0;

  auto build = [&]() -> int32_t {
    uint8_t* buffer = outBuffer;
    uint32_t room = capacity;
    if (FontSubsetBuild(font, fontSize, &buffer, &room, &length, codePoints.get(), count) != 0 ||
        length == 0)
      return -1;
    return 0;
  };
  *outSize = 0;
  if (FontSubsetCollectChars(subtitleFile, stream, codePoints.get(), FONT_SUBSET_MAX_CODE_POINTS,
                             &count, start, &blocks, firstTime, lastTime, context, progress) < 0)
    return -1;
  if (build() != 0) return -1;

  int32_t result = 0;
  if (length > limit) {
    result = -3;
    for (int round = 0; round < FONT_SUBSET_MAX_ROUNDS; ++round) {
      // Take the share of the blocks that the budget bears, with a margin, at least one.
      const double share = static_cast<double>(limit) / static_cast<double>(length) * 0.9;
      uint32_t n = static_cast<uint32_t>(std::floor(static_cast<double>(blocks) * share));
      if (n >= blocks) n = blocks > 1 ? blocks - 1 : 1;
      if (n == 0) n = 1;
      const bool lastChance = blocks <= 1;
      blocks = n;
      if (FontSubsetCollectChars(subtitleFile, stream, codePoints.get(),
                                 FONT_SUBSET_MAX_CODE_POINTS, &count, start, &blocks, firstTime,
                                 lastTime, context, progress) < 0)
        return -1;
      if (build() != 0) return -1;
      if (length <= limit) {
        *startBlock = start + blocks;
        result = 1;
        break;
      }
      if (lastChance) break;  // a single block does not fit: fewer cannot help
    }
    if (result == -3) return -3;
  }
  *outSize = length;
  if (progress) progress(context, 0, 1, fontSize, length, *firstTime, *lastTime);
  return result;
}
