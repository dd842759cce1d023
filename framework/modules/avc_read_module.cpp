/*
 * Splits an H.264 byte stream into pictures and delivers each as a block of NAL units with
 * four-byte length prefixes, timed from the picture order count. AvcRead_SetTitle has to succeed
 * in finding a sequence parameter set first: it derives sizes and rates from it and rewinds. Reads
 * then go through ReadAccessUnit, which takes NAL units from AvcFindNextNal, steps the cursor over
 * those it uses and leaves the next picture's first one in place. Both work on one sliding window
 * kept in the handle, so a NAL pointer holds only until the next LoadWindow. The info queries
 * answer from what AvcRead_SetTitle stored.
 */
#include "framework/modules/avc_read_module.h"

#include <cstdint>
#include <cstring>

#include "framework/modules/es_read_common.h"
#include "framework/query_ids.h"
#include "framework/quor_mem.h"

namespace {

const L1ModuleInfo kInfo = {1, 0, 1, 0, 0, 1, ".h264, .264, .avc", "AVC read module."};

// Value-initialisation covers the slots that are not assigned below, such as those for creating
// and writing.
constexpr L1ModuleFunctions MakeFunctions() {
  L1ModuleFunctions f{};
  f.InitModule = AvcRead_InitModule;
  f.GetModuleInfo = AvcRead_GetModuleInfo;
  f.ProbeContainer = AvcRead_ProbeContainer;
  f.OpenContainer = AvcRead_OpenContainer;
  f.CloseContainer = AvcRead_CloseContainer;
  f.SetTitle = AvcRead_SetTitle;
  f.GetInfo = AvcRead_GetInfo;
  f.SetPosition = AvcRead_SetPosition;
  f.SetTitleActiveStream = AvcRead_SetTitleActiveStream;
  f.ReadNextBlock = AvcRead_ReadNextBlock;
  f.ReadNextBlockByStream = AvcRead_ReadNextBlockByStream;
  return f;
}

constexpr L1ModuleFunctions kFunctions = MakeFunctions();

// Positive, so that a test for values below zero tells real errors from the plain end of the data.
constexpr QuorError kOnlyZerosLeft = 1;
// Value type set by the answers that fill the caller's memory behind value.ptr.
constexpr uint32_t kRecordType = 0x0b;
// AvcRead_SetTitle looks for both parameter sets within this many NAL units and gives up after
// them.
constexpr uint32_t kSetTitleNalLimit = 5;

AvcReadHandle* AsHandle(L1Handle h) {
  return static_cast<AvcReadHandle*>(h);
}

// File offset of the next unread byte. It is independent of the file's own position, which runs
// ahead by the bytes already in the window.
uint64_t ReadPosition(const AvcReadHandle* h) {
  return h->windowOffset + h->cursor;
}

// Loads the window from the read position.
QuorError LoadWindow(AvcReadHandle* h) {
  // Folding the cursor into the offset keeps ReadPosition unchanged: offset 0 with cursor 900
  // becomes offset 900 with cursor 0. The unread tail is read again from the file.
  h->windowOffset += h->cursor;
  h->cursor = 0;
  // Emptied before the seek, so that a failed load leaves no stale bytes that could pass for data
  // at the new offset.
  h->fill = 0;
  if (h->file == nullptr) return QUOR_ERR_INVALID_ARG;
  if (const QuorError e = QuorFileSeek(h->file, static_cast<int64_t>(h->windowOffset), 0, nullptr)) {
    return e;
  }
  int64_t got = 0;
  if (const QuorError e = QuorFileRead(h->file, h->window, AVC_READ_WINDOW, &got)) return e;
  h->fill = static_cast<uint32_t>(got);
  return QUOR_OK;
}

// Tells whether the end of the window is also the end of the file, in which case a NAL unit that
// touches it is complete. It relies on the size taken when the file was opened.
bool WindowReachesEnd(const AvcReadHandle* h) {
  return h->windowOffset + h->fill >= h->fileSize;
}

// The first position from `from` at which 00 00 00 or 00 00 01 starts, all three bytes in the
// window; the window's fill when there is none.
uint32_t PayloadEnd(const uint8_t* w, uint32_t from, uint32_t fill) {
  uint32_t q = from;
  while (q + 2 < fill) {
    // The search range ends two bytes before the fill, so w[q + 1] and w[q + 2] can be read for
    // any zero it finds.
    const void* z = std::memchr(w + q, 0, fill - 2 - q);
    if (z == nullptr) break;
    q = static_cast<uint32_t>(static_cast<const uint8_t*>(z) - w);
    // A third byte above 1 does not end the payload: in 65 00 00 03 01 00 00 01 the first zero
    // pair is passed over and the result is 5.
    if (w[q + 1] == 0 && w[q + 2] <= 1) return q;
    ++q;
  }
  return fill;
}

// The start code at the cursor: 0 with the payload's first position; -1 when the bytes there
// are not zeros ending in 00 00 01; kOnlyZerosLeft when zeros run to the window's end.
QuorError StartCode(const AvcReadHandle* h, uint32_t* payload) {
  const uint8_t* w = h->window;
  uint32_t i = h->cursor;
  // With fewer than three bytes there cannot be a start code. The cursor must not be past the
  // fill, or the unsigned difference would wrap.
  if (h->fill - i < 3 || w[i] != 0) return QUOR_ERR_GENERAL;
  while (i < h->fill && w[i] == 0) ++i;
  if (i == h->fill) return kOnlyZerosLeft;
  // Two or more zeros may precede the 1. For 00 00 00 01 67 the loop stops at index 3 and the
  // payload starts at 4.
  if (i - h->cursor < 2 || w[i] != 1) return QUOR_ERR_GENERAL;
  *payload = i + 1;
  return QUOR_OK;
}

}  // namespace

// Finds the NAL unit at the cursor without moving past it; the caller adds lastNalLength to the
// cursor once it has used the unit. Until then the same unit is found again. The second pass is
// for a unit cut off by the window's end, after the window has been reloaded to start at the
// cursor.
QuorError AvcFindNextNal(AvcReadHandle* h, const uint8_t** nal, uint32_t* size) {
  if (h == nullptr || nal == nullptr || size == nullptr) return QUOR_ERR_INVALID_ARG;
  // Three bytes or fewer hold no start code with payload, so the window is refilled first. This
  // also loads the window after a rewind, when cursor and fill are both zero.
  if (h->cursor + 3 >= h->fill) {
    if (const QuorError e = LoadWindow(h)) return e;
  }
  for (int pass = 0; pass < 2; ++pass) {
    uint32_t payload = 0;
    QuorError r = StartCode(h, &payload);
    if (r == kOnlyZerosLeft) {
      if (WindowReachesEnd(h)) {
        h->cursor = h->fill;  // trailing zero bytes end the file
        return kOnlyZerosLeft;
      }
      // The window already starts at these zeros and holds nothing else, so another load would
      // bring the same bytes.
      if (pass == 1) return QUOR_ERR_GENERAL;
      // The zeros go on past the window: look again from them.
      if (const QuorError e = LoadWindow(h)) return e;
      continue;
    }
    if (r != QUOR_OK) return r;
    // A start code split by the window's end is not seen here. The result is then the fill, just
    // as for a cut-off payload, and the check below reloads the window.
    uint32_t end = PayloadEnd(h->window, payload, h->fill);
    if (end == h->fill && !WindowReachesEnd(h)) {
      // A NAL unit that starts the window and runs past it is longer than the window.
      if (pass == 1 || h->cursor == 0) return QUOR_ERR_BUFFER_SIZE;
      if (const QuorError e = LoadWindow(h)) return e;
      if (h->fill < 3) return QUOR_ERR_GENERAL;
      continue;
    }
    if (end == h->fill) {
      // The last NAL unit of the file: trailing zero bytes are not part of it.
      while (end > payload && h->window[end - 1] == 0) --end;
    }
    *nal = h->window + payload;
    *size = end - payload;
    // Counted from the cursor, so it includes the zeros and the start code: 00 00 00 01 and 10
    // payload bytes at the cursor give a size of 10 and a length of 14.
    h->lastNalLength = end - h->cursor;
    return QUOR_OK;
  }
  return QUOR_ERR_BUFFER_SIZE;
}

namespace {

// Starts the numbering over. A highest POC of -2 makes the first IDR frame come out at picture 0,
// since PictureNumber adds highestPoc + 2 to the base.
void ResetPictureOrder(AvcReadHandle* h) {
  h->blockCounter = 0;
  h->base = 0;
  h->highestPoc = -2;
  h->prevLsb = 0;
  h->prevMsb = 0;
  h->idrPoc = 0;
  h->prevFrameNum = 0;
  h->prevFrameNumOffset = 0;
}

// Replaces a kept parameter set. The new copy is made before the old one is freed, so the old one
// survives a failed allocation. The handle owns the copy until AvcRead_CloseContainer.
QuorError KeepCopy(uint8_t** copy, uint32_t* copySize, const uint8_t* nal, uint32_t size) {
  auto* fresh = static_cast<uint8_t*>(QuorMemAllocDefault(size));
  if (fresh == nullptr) return QUOR_ERR_NO_MEMORY;
  std::memcpy(fresh, nal, size);
  if (*copy != nullptr) QuorMemFreeDefault(*copy);
  *copy = fresh;
  *copySize = size;
  return QUOR_OK;
}

// Turns the parsed parameter set into sizes and timing. For example, pic_width_in_mbs_minus1 of
// 119 gives a coded width of 1920. The coded height counts map units, so for interlaced streams it
// is half the frame height, and AnswerVideoFormat doubles it.
void DeriveStreamValues(AvcReadHandle* h) {
  const AvcSpsInfo& s = h->sps;
  h->codedWidth = (s.pic_width_in_mbs_minus1 + 1) * 16;
  h->codedHeight = (s.pic_height_in_map_units_minus1 + 1) * 16;
  // The tick rate counts fields and a frame takes two ticks: a time_scale of 60000 gives a rate of
  // 30000, which over a scale of 1001 is 29.97 frames per second. Streams with neither flag keep
  // the field rate.
  h->rate = (s.frame_mbs_only_flag || s.mb_adaptive_frame_field_flag) ? s.time_scale / 2
                                                                        : s.time_scale;
  h->tickRate = s.time_scale;
  h->scale = s.num_units_in_tick;
  // Missing timing falls back to 30 frames or 60 fields per second. This also keeps the tick rate
  // from being zero, which BlockTime and BlockDuration divide by.
  if (h->rate == 0 || h->scale == 0) {
    h->rate = 30000;
    h->tickRate = 60000;
    h->scale = 1000;
  }
  // The lsb wraps at this value; a log2 field of 0 gives 16.
  h->maxPocLsb = 1u << (s.log2_max_pic_order_cnt_lsb_minus4 + 4);
}

// The picture number (in fields) of the block whose first slice this is.
int64_t PictureNumber(AvcReadHandle* h, const AvcSliceHeader& sh, uint32_t nalType,
                      uint32_t nalRefIdc) {
  const AvcSpsInfo& s = h->sps;
  // POC starts again at each IDR picture, so the base is moved past everything numbered before it.
  // If the highest POC was 6, an IDR frame adds 8 to the base, and the pictures after it count
  // from there.
  if (nalType == 5) {
    if (sh.field_pic_flag) {
      // For the first block a field needs -1, so that adding highestPoc + 1 leaves the base where
      // it is.
      if (h->blockCounter == 1) h->highestPoc = -1;
      h->base += h->highestPoc + 1;
    } else {
      h->base += h->highestPoc + 2;
    }
    h->highestPoc = 0;
    // The IDR picture's own POC (its lsb) is the zero of the pictures up to the next IDR: an
    // encoder may give it a non-zero lsb (x264 does for interlaced frames).
    h->prevLsb = s.pic_order_cnt_type == 0 ? sh.pic_order_cnt_lsb : 0;
    h->prevMsb = 0;
    h->idrPoc = h->prevLsb;
    h->prevFrameNum = sh.frame_num;
    h->prevFrameNumOffset = 0;
    return h->base;
  }
  int64_t poc = 0;
  if (s.pic_order_cnt_type == 0) {
    const uint32_t lsb = sh.pic_order_cnt_lsb;
    const uint32_t half = h->maxPocLsb / 2;
    int32_t msb = h->prevMsb;
    // A large jump means that the lsb has wrapped. With a maximum of 16, going from 14 to 2 is a
    // drop of 12, at least half, so msb rises by 16 and the picture counts as 18. Going from 2 to
    // 14 lowers msb by 16 instead, giving -2 for a picture shown before the wrap.
    if (lsb < h->prevLsb && h->prevLsb - lsb >= half) {
      msb = h->prevMsb + static_cast<int32_t>(h->maxPocLsb);
    } else if (lsb > h->prevLsb && lsb - h->prevLsb > half) {
      msb = h->prevMsb - static_cast<int32_t>(h->maxPocLsb);
    }
    poc = static_cast<int64_t>(msb) + lsb - h->idrPoc;
    h->prevMsb = msb;
    h->prevLsb = lsb;
  } else if (s.pic_order_cnt_type == 2) {
    // Output order is decoding order: twice the frame number, one less for a non-reference
    // picture (H.264 8.2.1.3).
    const int64_t maxFrameNum = int64_t{1} << (s.log2_max_frame_num_minus4 + 4);
    int64_t offset = h->prevFrameNumOffset;
    // frame_num has wrapped. With a maximum of 16, going from 15 to 0 raises the offset from 0 to
    // 16, so a reference picture gets 32 and a non-reference picture 31.
    if (h->prevFrameNum > sh.frame_num) offset += maxFrameNum;
    poc = 2 * (offset + sh.frame_num) - (nalRefIdc == 0 ? 1 : 0);
    h->prevFrameNum = sh.frame_num;
    h->prevFrameNumOffset = offset;
  }
  // Pictures may arrive out of display order, so the maximum is kept rather than the last value;
  // the next IDR picture builds its base on it.
  if (poc > h->highestPoc) h->highestPoc = static_cast<int32_t>(poc);
  return h->base + poc;
}

// Converts a count of fields into units of 100 ns. With scale 1000 and tick rate 60000, picture 2
// is at 333333.
int64_t BlockTime(const AvcReadHandle* h, int64_t picture) {
  // Picture counts from hostile slice headers reach far past any real time: the product is
  // taken in 128 bits and held to the range of a time.
  const __int128 t = static_cast<__int128>(picture) * h->scale * 10000000 /
                     static_cast<int64_t>(h->tickRate);
  if (t > INT64_MAX) return INT64_MAX;
  if (t < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(t);
}

// One tick for a field and two for a frame: with scale 1000 and tick rate 60000 that is 166666 or
// 333333.
int64_t BlockDuration(const AvcReadHandle* h, bool field) {
  const double unit = static_cast<double>(h->scale) / h->tickRate * 10000000.0;
  return static_cast<int64_t>((field ? 1 : 2) * unit);
}

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The picture-order state and read position a block starts from, to take it back when the
// caller's buffer is too small for the access unit.
struct BlockStart {
  uint64_t position;
  uint32_t blockCounter;
  int64_t base;
  int32_t highestPoc;
  uint32_t prevLsb;
  int32_t prevMsb;
  uint32_t idrPoc;
  uint32_t prevFrameNum;
  int64_t prevFrameNumOffset;
};

// Has to be taken before blockCounter is raised and before PictureNumber runs, as both change
// state that GoBack restores.
BlockStart Remember(const AvcReadHandle* h) {
  return {ReadPosition(h), h->blockCounter, h->base, h->highestPoc, h->prevLsb, h->prevMsb,
          h->idrPoc, h->prevFrameNum, h->prevFrameNumOffset};
}

void GoBack(AvcReadHandle* h, const BlockStart& s) {
  // If the block's first byte is still in the window, moving the cursor back is enough. Otherwise
  // the window is emptied at the old position, which makes AvcFindNextNal load it again.
  if (s.position >= h->windowOffset && s.position <= h->windowOffset + h->fill) {
    h->cursor = static_cast<uint32_t>(s.position - h->windowOffset);
  } else {
    h->windowOffset = s.position;
    h->cursor = 0;
    h->fill = 0;
  }
  h->blockCounter = s.blockCounter;
  h->base = s.base;
  h->highestPoc = s.highestPoc;
  h->prevLsb = s.prevLsb;
  h->prevMsb = s.prevMsb;
  h->idrPoc = s.idrPoc;
  h->prevFrameNum = s.prevFrameNum;
  h->prevFrameNumOffset = s.prevFrameNumOffset;
}

// Collects NAL units into the block until the next picture begins. Units before the first slice,
// such as parameter sets, go in with the picture that follows them. An error met midway is
// returned with the units gathered so far still in the block.
QuorError ReadAccessUnit(AvcReadHandle* h, L1Block* block) {
  const BlockStart start = Remember(h);
  block->size = 0;
  block->flags = 0;
  block->extraKind = L1_BLOCK_EXTRA_SIDE_DATA;
  // Raised before any slice is parsed, because PictureNumber recognises the first block by a count
  // of 1.
  h->blockCounter++;
  bool haveFirstSlice = false;
  bool field = false;
  QuorError status = QUOR_OK;
  for (;;) {
    // The end of the file closes the last picture normally, with the status still OK.
    if (ReadPosition(h) >= h->fileSize) break;
    const uint8_t* nal = nullptr;
    uint32_t size = 0;
    const QuorError found = AvcFindNextNal(h, &nal, &size);
    if (found == kOnlyZerosLeft) {
      // Zeros after a picture only end it; with nothing collected there is no block to deliver.
      if (block->size == 0) status = QUOR_ERR_OUT_OF_RANGE;
      break;
    }
    if (found != QUOR_OK) {
      status = found;
      break;
    }
    // An empty payload has no header byte from which the type could be read.
    if (size == 0) {
      status = QUOR_ERR_GENERAL;
      break;
    }
    const uint32_t type = nal[0] & 0x1F;
    if (type >= 1 && type <= 5) {
      if (size < 2) {
        status = QUOR_ERR_GENERAL;
        break;
      }
      AvcSliceHeader sh;
      if (AvcParseSliceHeader(h, nal, size, &sh, type) != QUOR_OK) {
        status = QUOR_ERR_GENERAL;
        break;
      }
      if (sh.field_pic_flag) field = true;
      if (sh.first_mb_in_slice == 0) {
        // A slice that starts at macroblock 0 opens a new picture. The check comes before
        // PictureNumber, so the picture is numbered once, in the call that delivers it, and the
        // cursor stays on its slice.
        if (haveFirstSlice) break;  // the next picture; it stays for the next call
        haveFirstSlice = true;
        if (type == 5) block->flags = L1_BLOCK_FLAG_KEYFRAME;
        block->time = BlockTime(h, PictureNumber(h, sh, type, (nal[0] >> 5) & 3));
      }
    } else if (haveFirstSlice && type != 9 && type != 10) {
      break;  // what follows a picture belongs to the next one
    }
    // Types 9 and 10, the access unit delimiter and the end of sequence, are stepped over: they
    // neither enter the block nor end the picture.
    if (type != 9 && type != 10) {
      // Summed in 64 bits so that a large size cannot wrap and pass the check. The 4 is for the
      // length prefix, and a missing buffer counts as too small.
      if (block->data == nullptr || static_cast<uint64_t>(block->size) + 4 + size >
                                        block->bufferSize) {
        // Nothing of this access unit is taken: it comes again with a larger buffer.
        GoBack(h, start);
        block->size = 0;
        return QUOR_ERR_BUFFER_SIZE;
      }
      PutBe32(block->data + block->size, size);
      std::memcpy(block->data + block->size + 4, nal, size);
      block->size += 4 + size;
    }
    // Reached only for units that were copied or skipped; the breaks above leave the cursor on the
    // unit that stopped the loop.
    h->cursor += h->lastNalLength;
  }
  block->duration = BlockDuration(h, field);
  return status;
}

}  // namespace

// A const object at namespace scope has internal linkage by default; extern makes it visible to
// other files.
extern const L1ModuleDescriptor AvcReadModule = {
    {L1_MODULE_AVC_READ, nullptr}, {L1_MODULE_AVC_READ, &kInfo, &kFunctions}, {0, 0, 0}};

QuorError AvcRead_InitModule(const L2ModuleList*) {
  return QUOR_OK;
}

const L1ModuleInfo* AvcRead_GetModuleInfo() {
  return &kInfo;
}

QuorError AvcRead_ProbeContainer(int* score, const char* fileName, QuorMemPool*) {
  if (score == nullptr) return QUOR_ERR_GENERAL;
  *score = 0;
  if (fileName == nullptr) return QUOR_ERR_GENERAL;
  // ".264" exactly; ".h264" and ".avc" in any letter case.
  static const char* const kExact[] = {".264"};
  static const char* const kCaseless[] = {".h264", ".avc"};
  if (const QuorError e = EsProbeExtension(score, fileName, kExact, 1, false)) return e;
  if (*score != 0) return QUOR_OK;
  return EsProbeExtension(score, fileName, kCaseless, 2, true);
}

// Takes all memory from the default allocator and ignores the pool, which is why
// AvcRead_CloseContainer frees without one. Fields not set here have to start as zero, since
// AvcRead_SetTitle reads the cursor and KeepCopy tests the old pointers. The output handle is
// written only on success.
QuorError AvcRead_OpenContainer(L1Handle* out, const char* fileName, QuorMemPool*) {
  if (out == nullptr || fileName == nullptr) return QUOR_ERR_INVALID_ARG;
  auto* h = static_cast<AvcReadHandle*>(QuorMemAllocDefault(sizeof(AvcReadHandle)));
  if (h == nullptr) return QUOR_ERR_INPUT_OPEN;
  h->window = static_cast<uint8_t*>(QuorMemAllocDefault(AVC_READ_WINDOW));
  if (h->window == nullptr ||
      QuorFileOpenDefault(fileName, QUOR_FILE_READ, &h->file) != QUOR_OK) {
    if (h->window != nullptr) QuorMemFreeDefault(h->window);
    QuorMemFreeDefault(h);
    return QUOR_ERR_INPUT_OPEN;
  }
  if (QuorFileSizeByName(fileName, &h->fileSize) != QUOR_OK) {
    QuorFileClose(h->file);
    QuorMemFreeDefault(h->window);
    QuorMemFreeDefault(h);
    return QUOR_ERR_GENERAL;
  }
  *out = h;
  return QUOR_OK;
}

QuorError AvcRead_CloseContainer(L1Handle handle) {
  AvcReadHandle* h = AsHandle(handle);
  if (h == nullptr) return QUOR_ERR_INVALID_ARG;
  // A failed close returns before anything is freed, so the handle stays usable.
  if (const QuorError e = QuorFileClose(h->file)) return e;
  if (h->spsData != nullptr) QuorMemFreeDefault(h->spsData);
  if (h->ppsData != nullptr) QuorMemFreeDefault(h->ppsData);
  QuorMemFreeDefault(h->window);
  QuorMemFreeDefault(h);
  return QUOR_OK;
}

// Reads ahead for the parameter sets, keeps copies of them and then rewinds, so that the first
// block read contains them again. The scan stops as soon as both are found; with a delimiter, SPS
// and PPS in front it takes three steps.
QuorError AvcRead_SetTitle(L1Handle handle, int titleIndex) {
  AvcReadHandle* h = AsHandle(handle);
  if (h == nullptr) return QUOR_ERR_INVALID_ARG;
  if (titleIndex != 0) return QUOR_ERR_GENERAL;
  bool sps = false;
  bool pps = false;
  for (uint32_t i = 0; i < kSetTitleNalLimit && !(sps && pps); ++i) {
    if (ReadPosition(h) >= h->fileSize) break;
    const uint8_t* nal = nullptr;
    uint32_t size = 0;
    const QuorError found = AvcFindNextNal(h, &nal, &size);
    if (found == kOnlyZerosLeft) break;
    if (found < 0) return found;
    const uint32_t type = size > 0 ? nal[0] & 0x1F : 0;
    if (type == 7) {
      if (const QuorError e = KeepCopy(&h->spsData, &h->spsSize, nal, size)) return e;
      sps = true;
    } else if (type == 8) {
      if (const QuorError e = KeepCopy(&h->ppsData, &h->ppsSize, nal, size)) return e;
      pps = true;
    }
    h->cursor += h->lastNalLength;
  }
  if (!sps) return QUOR_ERR_INVALID_ARG;
  if (const QuorError e = AvcParseSps(h, h->spsData, h->spsSize)) return e;
  DeriveStreamValues(h);
  ResetPictureOrder(h);
  // With all three at zero the next read starts at the beginning of the file, and the empty fill
  // forces a load.
  h->fill = 0;
  h->cursor = 0;
  h->windowOffset = 0;
  h->titleSet = 1;
  return pps ? QUOR_OK : QUOR_ERR_INVALID_ARG;
}

QuorError AvcRead_SetPosition(L1Handle handle, int, int, int64_t* time) {
  AvcReadHandle* h = AsHandle(handle);
  if (h == nullptr || time == nullptr) return QUOR_ERR_INVALID_ARG;
  if (*time != 0) return QUOR_ERR_GENERAL;
  h->blockCounter = 0;
  return QUOR_OK;
}

// The flag only gates AvcRead_ReadNextBlock; AvcRead_ReadNextBlockByStream delivers without
// looking at it.
QuorError AvcRead_SetTitleActiveStream(L1Handle handle, int blockType, int nStream, int active) {
  AvcReadHandle* h = AsHandle(handle);
  if (h == nullptr) return QUOR_ERR_INVALID_ARG;
  if (blockType != L1_BLOCK_VIDEO || nStream != 0) return QUOR_ERR_GENERAL;
  h->active = static_cast<uint32_t>(active);
  return QUOR_OK;
}

QuorError AvcRead_ReadNextBlockByStream(L1Handle handle, int, int, L1Block* block) {
  AvcReadHandle* h = AsHandle(handle);
  if (h == nullptr || block == nullptr) return QUOR_ERR_INVALID_ARG;
  // Without a title the timing values are not derived, and BlockTime would have no tick rate to
  // divide by.
  if (h->titleSet == 0) return QUOR_WARN_END_OF_STREAM;
  if (ReadPosition(h) >= h->fileSize) return QUOR_ERR_OUT_OF_RANGE;
  return ReadAccessUnit(h, block);
}

QuorError AvcRead_ReadNextBlock(L1Handle handle, int* blockType, int* nStream, L1Block* block) {
  AvcReadHandle* h = AsHandle(handle);
  if (h == nullptr || blockType == nullptr || nStream == nullptr || block == nullptr) {
    return QUOR_ERR_INVALID_ARG;
  }
  if (h->active == 0 || h->titleSet == 0) {
    *blockType = L1_BLOCK_NONE;
    *nStream = -1;
    return QUOR_WARN_END_OF_STREAM;
  }
  *blockType = L1_BLOCK_VIDEO;
  *nStream = 0;
  return AvcRead_ReadNextBlockByStream(handle, L1_BLOCK_VIDEO, 0, block);
}

namespace {

// H.264 Table E-1: sample aspect ratios of aspect_ratio_idc 1 to 16.
constexpr uint16_t kSar[16][2] = {{1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11},
                                  {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11}, {64, 33},
                                  {160, 99}, {4, 3},  {3, 2},   {2, 1}};

// Converting a double outside the target's range is undefined in C++, so the value is clamped
// first. The negated test also sends NaN to 0.
uint32_t Saturate(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(v);
}

// Fills the caller's record from the sequence parameter set: coded size less cropping, then a
// display size if the stream gives a sample aspect ratio.
QuorError AnswerVideoFormat(const AvcReadHandle* h, L1QueryValue* value) {
  if (const QuorError e = EsCheckRecord(value, sizeof(L1VideoFormat))) return e;
  value->valueType = kRecordType;
  auto* f = static_cast<L1VideoFormat*>(value->value.ptr);
  const AvcSpsInfo& s = h->sps;
  // Cropping counts in chroma samples: the units follow the chroma format (a profile that does
  // not code chroma_format_idc is 4:2:0).
  const uint32_t chroma = AvcIsHighProfile(s.profile_idc) ? s.chroma_format_idc : 1;
  const bool chromaArray = !(chroma == 0 || s.separate_colour_plane_flag);
  const uint32_t subWidth = chroma == 3 ? 1 : 2;
  const uint32_t subHeight = chroma == 1 ? 2 : 1;
  const uint32_t frameMbsFactor = s.frame_mbs_only_flag ? 1 : 2;
  const uint32_t cropX = chromaArray ? subWidth : 1;
  // A 4:2:0 frame of 1088 coded lines with a bottom offset of 4 loses 2 * 4 lines and gives 1080.
  // An interlaced stream has a unit of 4 lines, so an offset of 2 does the same.
  const uint32_t cropY = (chromaArray ? subHeight : 1) * frameMbsFactor;
  const uint64_t frameHeight = static_cast<uint64_t>(h->codedHeight) * frameMbsFactor;
  const uint64_t cropW = static_cast<uint64_t>(cropX) *
                         (s.frame_crop_left_offset + s.frame_crop_right_offset);
  const uint64_t cropH = static_cast<uint64_t>(cropY) *
                         (s.frame_crop_top_offset + s.frame_crop_bottom_offset);
  f->recordType = L1_VIDEO_FORMAT_TYPE;
  f->rate = h->rate;
  f->scale = h->scale;
  // Cropping that takes the whole picture or more gives 0, where the unsigned subtraction would
  // wrap.
  f->width = cropW < h->codedWidth ? static_cast<uint32_t>(h->codedWidth - cropW) : 0;
  f->height = cropH < frameHeight ? static_cast<uint32_t>(frameHeight - cropH) : 0;
  f->interlaced = s.frame_mbs_only_flag ? 0 : 1;
  if (s.vui_parameters_present_flag && s.aspect_ratio_info_present_flag) {
    const uint32_t idc = s.aspect_ratio_idc;
    if (idc >= 17 && idc <= 254) return QUOR_ERR_RESERVED_ASPECT_RATIO;
    uint32_t sw = 0;
    uint32_t sh = 0;
    if (idc >= 1 && idc <= 16) {
      sw = kSar[idc - 1][0];
      sh = kSar[idc - 1][1];
    } else if (idc == 255) {
      sw = s.sar_width;
      sh = s.sar_height;
    }
    if (sw != 0 && sh != 0) {
      // Only one side is stretched and neither shrinks. For a ratio of 4:3, a width of 1440
      // becomes 1920 and the height stays; the added 0.5 rounds to nearest.
      if (sh >= sw) {
        f->displayWidth = f->width;
        f->displayHeight = Saturate(f->height * (static_cast<double>(sh) / sw) + 0.5);
      } else {
        f->displayWidth = Saturate(f->width * (static_cast<double>(sw) / sh) + 0.5);
        f->displayHeight = f->height;
      }
    }
  }
  f->handlerFourCC = FOURCC_H264;
  f->compressionFourCC = FOURCC_H264;
  return QUOR_OK;
}

// The 11 bytes are six of header, two for the SPS length, one for the PPS count and two for the
// PPS length. With sets of 25 and 4 bytes the total is 40. It must match what AnswerDecoderConfig
// writes, as it serves as the room check there.
uint32_t ConfigSize(const AvcReadHandle* h) {
  return 11 + h->spsSize + h->ppsSize;
}

QuorError AnswerDecoderConfig(const AvcReadHandle* h, L1QueryValue* value) {
  if (const QuorError e = EsCheckRecord(value, ConfigSize(h))) return e;
  value->valueType = kRecordType;
  auto* p = static_cast<uint8_t*>(value->value.ptr);
  p[0] = 1;
  p[1] = h->sps.profile_idc;
  p[2] = h->sps.constraint_byte;
  p[3] = h->sps.level_idc;
  // Matches the length prefix that ReadAccessUnit puts before each NAL unit; the two have to
  // change together.
  p[4] = 0xFF;  // four-byte NAL unit lengths
  p[5] = 0xE1;  // one sequence parameter set
  p[6] = static_cast<uint8_t>(h->spsSize >> 8);
  p[7] = static_cast<uint8_t>(h->spsSize);
  if (h->spsSize != 0) std::memcpy(p + 8, h->spsData, h->spsSize);
  uint8_t* q = p + 8 + h->spsSize;
  q[0] = 1;  // one picture parameter set
  q[1] = static_cast<uint8_t>(h->ppsSize >> 8);
  q[2] = static_cast<uint8_t>(h->ppsSize);
  if (h->ppsSize != 0) std::memcpy(q + 3, h->ppsData, h->ppsSize);
  return QUOR_OK;
}

QuorError AnswerCopy(const uint8_t* data, uint32_t size, L1QueryValue* value) {
  if (const QuorError e = EsCheckRecord(value, size)) return e;
  value->valueType = kRecordType;
  // Skipped when nothing is stored, since the source pointer may then be null.
  if (size != 0) std::memcpy(value->value.ptr, data, size);
  return QUOR_OK;
}

}  // namespace

QuorError AvcRead_GetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index) {
  AvcReadHandle* h = AsHandle(handle);
  if (h == nullptr || value == nullptr) return QUOR_ERR_INVALID_ARG;
  if (index != 0) return QUOR_ERR_QUERY_INDEX;
  switch (qid) {
    case VEK_QID_GET_FILE_SIZE:
      value->valueType = 8;
      value->value.u64 = h->fileSize;
      return QUOR_OK;
    // Gives the offset of the next unread NAL unit, not how far the window has been filled.
    case VEK_QID_FILE_POSITION:
      value->valueType = 8;
      value->value.u64 = ReadPosition(h);
      return QUOR_OK;
    case VEK_QID_VID_STREAM_FORMAT:
      return AnswerVideoFormat(h, value);
    case VEK_QID_VIDEO_CODEC_PRIVATE_DATA_SIZE:
      value->value.u32 = ConfigSize(h);
      return QUOR_OK;
    case VEK_QID_VIDEO_CODEC_PRIVATE_DATA:
      return AnswerDecoderConfig(h, value);
    case VEK_QID_SPS_SIZE:
      value->value.u32 = h->spsSize;
      return QUOR_OK;
    case VEK_QID_SPS_DATA:
      return AnswerCopy(h->spsData, h->spsSize, value);
    case VEK_QID_PPS_SIZE:
      value->value.u32 = h->ppsSize;
      return QUOR_OK;
    case VEK_QID_PPS_DATA:
      return AnswerCopy(h->ppsData, h->ppsSize, value);
    default:
      break;
  }
  bool handled = false;
  // Queries that do not depend on the video data go to the shared answers for single-title
  // streams, and their result is returned as it is.
  return EsAnswerTitleQuery(qid, value, index, ES_MEDIA_VIDEO, &handled);
}
