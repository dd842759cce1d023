/*
 * Presents an .srt, .ass or .ssa file as a container with one title and one subtitle stream,
 * through a table of module functions. Opening builds an instance with a renderer and a reader
 * chosen by the file extension. Both read calls end in SrtModuleReadBlock, which hands out a cue
 * as text or as an encoded bitmap, depending on textOutput. A cue fetched from the reader stays in
 * the instance, marked by cuePending, until a buffer large enough takes it. Seeking and switching
 * the output mode drop that cue.
 */
#include "subtitles/srt_read_module.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/query_ids.h"
#include "framework/quor_file.h"
#include "framework/quor_mem.h"
#include "framework/quor_string.h"
#include "subtitles/sub_render.h"
#include "subtitles/text_subtitle_read.h"
#include "subtitles/zsub.h"

namespace {

constexpr QuorError kNotReady = QuorErrorFromBits(0x40000004u);
// Also the answer to a read whose buffer is missing or too small, so a host can get it for a cue
// that is still waiting.
constexpr QuorError kNoEncoder = QuorErrorFromBits(0xC0000009u);
constexpr QuorError kNotHandled = QuorErrorFromBits(0xC0000027u);

const L1ModuleInfo kInfo = {1, 0, 1, 0, 0, 1, ".srt, .ass, .ssa", "SRT read module."};

// The value initialization leaves the entries not assigned here at zero.
constexpr L1ModuleFunctions MakeFunctions() {
  L1ModuleFunctions f{};
  f.InitModule = SrtRead_InitModule;
  f.GetModuleInfo = SrtRead_GetModuleInfo;
  f.ProbeContainer = SrtRead_ProbeContainer;
  f.OpenContainer = SrtRead_OpenContainer;
  f.CloseContainer = SrtRead_CloseContainer;
  f.SetTitle = SrtRead_SetTitle;
  f.GetInfo = SrtRead_GetInfo;
  f.SetPosition = SrtRead_SetPosition;
  f.SetTitleActiveStream = SrtRead_SetTitleActiveStream;
  f.ReadNextBlock = SrtRead_ReadNextBlock;
  f.ReadNextBlockByStream = SrtRead_ReadNextBlockByStream;
  f.SetInfo = SrtRead_SetInfo;
  return f;
}

constexpr L1ModuleFunctions kFunctions = MakeFunctions();

// The registration list handed to InitModule (read-only after registration).
L2ModuleList g_moduleList = {0, nullptr, nullptr, 0, 0};

}  // namespace

// Lives in raw memory from QuorMemAlloc, so no constructor or destructor runs for it. Members have
// to be plain data, and a new one needs its first value set in SrtModuleOpen.
struct SrtModuleInstance {
  SubRenderContext* renderContext;
  char* fileName;
  // Nonzero serves cues as text through ReadText; zero draws them through ReadBitmap.
  uint32_t textOutput;
  ITextSubtitleRead* reader;
  // SrtRead_ReadNextBlock serves cues only while this is exactly 1; SrtRead_ReadNextBlockByStream
  // does not look at it.
  uint32_t active;
  L1SubtitleFormat format;
  // The pool the instance was allocated from, kept because the matching free needs it.
  QuorMemPool* pool;
  // The cue being served (per instance, so that instances on different threads do not meet),
  // and whether it is still to be delivered (a text block that did not fit its buffer).
  SubtitleCue cue;
  uint32_t cuePending;
  // Where the renderer's warnings go (none until the host names a printer).
  SubRenderWarningPrinter warning;
  // What the reader's Open gave: a switch of the output mode rewinds the reader in place of
  // parsing the whole file again, and answers as that Open did.
  int32_t readerOpened;
};

// The frame a format without a frame size (an SSA/ASS script's description) renders into.
constexpr uint32_t kDefaultFrameWidth = 640;
constexpr uint32_t kDefaultFrameHeight = 480;

namespace {

enum class Ext { kNone, kSrt, kAss };

// Goes by the name alone and is case-sensitive: "a.srt" gives kSrt, "a.SRT" gives kNone. A name
// whose only dot is its first character counts as having no extension.
Ext ExtensionOf(const char* name) {
  if (name == nullptr) return Ext::kNone;
  const int32_t dot = QuorStrFindLast(".", name);
  if (dot <= 0) return Ext::kNone;
  char ext[16];
  // The dot is copied along, as the comparisons expect it. An extension cut to 15 characters is
  // still too long to match one of the known ones.
  std::snprintf(ext, sizeof ext, "%s", name + dot);
  QuorStrTrimRight(ext);
  if (std::strcmp(ext, ".srt") == 0) return Ext::kSrt;
  if (std::strcmp(ext, ".ass") == 0 || std::strcmp(ext, ".ssa") == 0) return Ext::kAss;
  return Ext::kNone;
}

bool HasAssTag(const L1SubtitleFormat& f) {
  return f.compressionFourCC == ASS_TAG_ASS || f.compressionFourCC == ASS_TAG_SSA;
}

void SrtTextFormat(L1SubtitleFormat* f) {
  std::memset(f, 0, sizeof *f);
  f->bitsPerPixel = 4;
  f->width = 640;
  f->height = 480;
  // 640 * 480 pixels at 4 bits each: 307200 / 2 = 153600 bytes. compressionFourCC is left 0 for
  // the caller to fill in.
  f->imageSize = 153600;
  f->handlerFourCC = VekFourCC('Q', 'U', 'O', 'R');
}

// Hands a warning of the renderer to the instance's printer.
void Warn(void* user, const char* text) {
  const SubRenderWarningPrinter* w = static_cast<const SubRenderWarningPrinter*>(user);
  if (w->printer != nullptr) w->printer(w->context, text);
}

QuorError ReadText(SrtModuleInstance* s, L1Block* block) {
  SubtitleCue* cue = SrtModuleCurrentCue(s);
  if (!s->cuePending) {
    // The end of the file and a reader failure both come out as -1 here, while ReadBitmap passes
    // the reader's own code on.
    if (s->reader == nullptr || s->reader->ReadNextSubtitle(cue) != 0) return -1;
    s->cuePending = 1;
  }
  const size_t length = QuorStrLen(cue->text);
  // The text and the zero behind it must fit; otherwise the cue waits for a larger buffer.
  if (block == nullptr || block->data == nullptr || block->bufferSize < length + 1 ||
      block->bufferSize < 1) {
    // cuePending stays set, so the next read offers this same cue without asking the reader again.
    // "Hi" needs 3 bytes, though block->size will report 2.
    return kNoEncoder;
  }
  // Only the text and its terminator are written: the rest of the buffer is not the block's.
  std::memcpy(block->data, cue->text, length);
  block->data[length] = 0;
  block->size = static_cast<uint32_t>(length);
  block->extraKind = 3;
  block->time = static_cast<int64_t>(cue->start);
  block->duration = static_cast<int64_t>(cue->end - cue->start);
  s->cuePending = 0;
  return 0;
}

// Fetches or resumes a cue, draws it, packs the pixels into a subtitle packet with the encoder for
// the frame size, and copies that to the block. Neither pixels nor packet is kept between calls,
// so a cue that did not fit is drawn again at the next read.
QuorError ReadBitmap(SrtModuleInstance* s, L1Block* block) {
  if (s->reader == nullptr) return SUBTITLE_READ_END;
  SubtitleCue* current = SrtModuleCurrentCue(s);
  if (!s->cuePending) {
    const int32_t r = s->reader->ReadNextSubtitle(current);
    if (r != 0) return r;
    s->cuePending = 1;
  }
  const char* text = current->text;
  char drawn[SUBTITLE_CUE_TEXT_SIZE];
  // A script's cue carries its other event columns in front of the text; only the text may be
  // drawn. Text output delivers the cue with those columns.
  if (auto* ass = dynamic_cast<CASSReader*>(s->reader)) {
    SrtModuleAssDrawText(current->text, ass->TextFieldPosition(), drawn, sizeof drawn);
    text = drawn;
  }
  // A description without a frame size (an SSA/ASS script's) renders into the default frame.
  const uint32_t fw = s->format.width != 0 ? s->format.width : kDefaultFrameWidth;
  // Width and height fall back separately, each only when it is 0.
  const uint32_t fh = s->format.height != 0 ? s->format.height : kDefaultFrameHeight;
  uint32_t w = 0, h = 0;
  uint8_t* pixels = nullptr;
  uint8_t palette[64];
  char timeCode[SUB_RENDER_TIME_CODE_SIZE];
  const int32_t rr = SubRenderCue(s->renderContext, static_cast<int32_t>(fw),
                                  static_cast<int32_t>(fh), &w, &h, &pixels, palette,
                                  timeCode, text, current->start, current->end);
  // Cleared before the result is looked at, so a cue that cannot be drawn is passed over instead
  // of blocking each later read. Only the buffer check below sets it again.
  s->cuePending = 0;
  if (rr < 0) return rr;
  if (rr != 0) return -1;
  uint8_t cue[ZSUB_HEADER_SIZE];
  std::memset(cue, 0, sizeof cue);
  std::memcpy(cue, timeCode, ZSUB_TIME_CODE_SIZE);
  // A bitmap too large for the packet's u16 sizes is treated as empty.
  if (w > 0xFFFF || h > 0xFFFF) w = h = 0;
  // Sizes go in low byte first: a width of 640 (0x280) becomes 0x80, 0x02.
  cue[ZSUB_OFF_WIDTH] = static_cast<uint8_t>(w);
  cue[ZSUB_OFF_WIDTH + 1] = static_cast<uint8_t>(w >> 8);
  cue[ZSUB_OFF_HEIGHT] = static_cast<uint8_t>(h);
  cue[ZSUB_OFF_HEIGHT + 1] = static_cast<uint8_t>(h >> 8);
  uint8_t* pal = cue + ZSUB_OFF_PALETTE;
  std::memset(pal + 6, 0xFE, 6);  // entries 0 and 1 black, 2 and 3 near white
  static const uint8_t kAlpha[4] = {0, 255, 255, 255};
  uint16_t size = 0;
  uint8_t* packet = nullptr;
  // A match of either width or height picks the encoder, and the tests run in this order: 1280x720
  // is taken here by its height, 1920x1080 by the last test, and 960x480 here rather than by the
  // 480 encoder.
  if (fw == 960 || fh == 720) {
    ZsubEncodeFor720(pixels, cue, kAlpha, &size, &packet, 1);
  } else if (fw == 640 || fh == 480) {
    ZsubEncodeFor480(pixels, cue, &size, &packet, 1);
  } else if (fw == 1440 || fh == 1080) {
    ZsubEncodeFor1080(pixels, cue, kAlpha, &size, &packet, 1);
  } else {
    // The pixels have to be released on this way out too. They go back through QuorMemFree, while
    // the packet is released with std::free; the two must not be swapped.
    if (pixels != nullptr) QuorMemFree(pixels, nullptr);
    return kNoEncoder;
  }
  if (pixels != nullptr) QuorMemFree(pixels, nullptr);
  if (packet == nullptr) return kNoEncoder;
  if (block == nullptr || block->data == nullptr || size > block->bufferSize) {
    // The cue waits for a read with a larger buffer.
    std::free(packet);
    s->cuePending = 1;
    return kNoEncoder;
  }
  // Millisecond times, as the time code carries them.
  const uint64_t start = current->start / 10000 * 10000;
  const uint64_t end = current->end / 10000 * 10000;
  block->size = size;
  block->time = static_cast<int64_t>(start);
  block->duration = static_cast<int64_t>(end - start);
  std::memcpy(block->data, packet, size);
  std::free(packet);
  return 0;
}

}  // namespace

SubtitleCue* SrtModuleCurrentCue(SrtModuleInstance* s) { return &s->cue; }

// The common end of both read calls. The readers and their strings may throw, and the catch turns
// that into an error code so that no exception reaches the host through the function table.
QuorError SrtModuleReadBlock(SrtModuleInstance* s, L1Block* block) {
  try {
    return s->textOutput ? ReadText(s, block) : ReadBitmap(s, block);
  } catch (...) {
    return QUOR_ERR_NO_MEMORY;
  }
}

namespace {

template <class T>
QuorError PutRecord(L1QueryValue* v, const T* record, uint32_t size) {
  if (v->value.ptr == nullptr) return -2;
  // A larger buffer is accepted, and v->size is left as the caller set it.
  if (v->size < size) return -10;
  std::memcpy(v->value.ptr, record, size);
  v->valueType = 0x0b;
  return 0;
}

}  // namespace

// A const object at namespace scope is local to its file unless declared extern, and the
// descriptor has to be reachable from outside.
extern const L1ModuleDescriptor SrtReadModule = {
    {L1_MODULE_SRT_READ, nullptr}, {L1_MODULE_SRT_READ, &kInfo, &kFunctions}, {0, 0, 0}};

// Reduces a script cue to its visible text: skips textPosition commas, drops {...} blocks, and
// turns \N and \n into line breaks and \h into a space. With position 3,
// "0,0,Default,{\i1}Hi\Nyou, all" becomes "Hi", a line break and "you, all". The position is meant
// to come from CASSReader::TextFieldPosition; a negative one gives an empty string.
void SrtModuleAssDrawText(const char* cueText, int32_t textPosition, char* out, size_t size) {
  if (size == 0) return;
  out[0] = 0;
  if (cueText == nullptr || textPosition < 0) return;
  const char* p = cueText;
  for (int32_t i = 0; i < textPosition && p != nullptr; ++i) {
    p = std::strchr(p, ',');
    if (p != nullptr) ++p;
  }
  // The cue has fewer commas than asked for, so out stays the empty string set above.
  if (p == nullptr) return;
  size_t n = 0;
  // The + 1 keeps room for the terminator. No step writes more bytes than it reads, so an output
  // buffer as large as the cue's never cuts the text.
  while (*p != 0 && n + 1 < size) {
    if (*p == '{') {
      const char* close = std::strchr(p, '}');
      // A brace without its partner is not a block and is copied like other text.
      if (close != nullptr) {
        p = close + 1;
        continue;
      }
    }
    // Looking at p[1] is in bounds even for a backslash at the very end, where it reads the
    // terminator.
    if (p[0] == '\\' && (p[1] == 'N' || p[1] == 'n')) {
      out[n++] = '\n';
      p += 2;
      continue;
    }
    if (p[0] == '\\' && p[1] == 'h') {
      out[n++] = ' ';
      p += 2;
      continue;
    }
    out[n++] = *p++;
  }
  out[n] = 0;
}

QuorError SrtRead_InitModule(const L2ModuleList* list) {
  g_moduleList = L2ModuleList{0, nullptr, nullptr, 0, 0};
  if (list != nullptr) g_moduleList = *list;
  return 0;
}

const L1ModuleInfo* SrtRead_GetModuleInfo() { return &kInfo; }

// Scores 100 or 0 by the file name only; the file itself is not opened. The score is set to 0
// before the name is checked, so a null name leaves it defined.
QuorError SrtRead_ProbeContainer(int* score, const char* fileName, QuorMemPool*) {
  if (score == nullptr) return -1;
  *score = 0;
  if (fileName == nullptr) return -1;
  *score = ExtensionOf(fileName) != Ext::kNone ? 100 : 0;
  return 0;
}

// Builds the instance step by step, and an early return has to undo the steps before it. A null
// fontFile is allowed by SrtRead_OpenContainer's call. What the reader's own Open answers does not
// fail this call: it is kept in readerOpened, and the host gets a handle all the same.
QuorError SrtModuleOpen(L1Handle* out, const char* fileName, const char* fontFile,
                        QuorMemPool* memCtx) {
  if (out == nullptr || fileName == nullptr) return -2;
  auto* s = static_cast<SrtModuleInstance*>(QuorMemAlloc(sizeof(SrtModuleInstance), memCtx));
  if (s == nullptr) return QUOR_ERR_NO_MEMORY;
  s->pool = memCtx;
  if (SubRenderCreate(&s->renderContext, fontFile) != 0) {
    QuorMemFree(s, memCtx);
    return QUOR_ERR_NO_MEMORY;
  }
  s->warning = SubRenderWarningPrinter{nullptr, nullptr};
  // The renderer is given the address of s->warning, so that member must stay in place as long as
  // the renderer exists. A printer set later through SrtModuleSetInfo takes effect without
  // registering again.
  SubRenderSetWarning(s->renderContext, Warn, &s->warning);
  QuorFile* probe = nullptr;
  // The file is opened and closed at once only to answer -3 for one that cannot be read, before a
  // reader is made.
  if (QuorFileOpenDefault(fileName, QUOR_FILE_READ, &probe) != 0) {
    SubRenderDestroy(s->renderContext);
    QuorMemFree(s, memCtx);
    return -3;
  }
  QuorFileClose(probe);
  SrtTextFormat(&s->format);
  s->format.compressionFourCC = VekFourCC('K', 'W', 'S', 'B');
  // The copy is needed later, when SrtModuleSetInfo replaces the reader and opens the file again.
  s->fileName = QuorStrDupDefault(fileName);
  *out = s;
  s->active = 0;
  const Ext ext = ExtensionOf(fileName);
  if (ext == Ext::kSrt) {
    s->reader = new (std::nothrow) CSRTReader();
  } else if (ext == Ext::kAss) {
    s->reader = new (std::nothrow) CASSReader();
  }
  if (s->reader == nullptr) {
    // An extension the module does not read (or no memory): nothing is handed out.
    SrtRead_CloseContainer(s);
    *out = nullptr;
    return QUOR_ERR_NO_MEMORY;
  }
  s->readerOpened = s->reader->Open(fileName);
  // Lets the reader replace the description set above. CASSReader clears it first, so a script has
  // no frame size, and one without a styles heading leaves both FourCC codes 0, a state
  // SrtModuleSetInfo tests for.
  s->reader->GetStreamFormat(&s->format);
  return 0;
}

QuorError SrtRead_OpenContainer(L1Handle* out, const char* fileName, QuorMemPool* memCtx) {
  return SrtModuleOpen(out, fileName, nullptr, memCtx);
}

// The renderer goes before the instance because it holds a pointer to s->warning. A null reader is
// fine here, which lets SrtModuleOpen use this for its own cleanup.
QuorError SrtRead_CloseContainer(L1Handle handle) {
  auto* s = static_cast<SrtModuleInstance*>(handle);
  if (s == nullptr) return -2;
  s->textOutput = 0;
  delete s->reader;
  SubRenderDestroy(s->renderContext);
  if (s->fileName != nullptr) QuorMemFreeDefault(s->fileName);
  QuorMemFree(s, s->pool);
  return 0;
}

QuorError SrtRead_SetTitle(L1Handle handle, int) { return handle != nullptr ? 0 : -2; }

QuorError SrtRead_GetInfo(L1Handle handle, uint32_t qid, L1QueryValue* v, int index) {
  return SrtModuleGetInfo(static_cast<SrtModuleInstance*>(handle), qid, v, index);
}

QuorError SrtModuleGetInfo(SrtModuleInstance* s, uint32_t qid, L1QueryValue* v, int) {
  if (s == nullptr || v == nullptr) return -2;
  switch (qid) {
    case VEK_QID_SUBTITLE_CODEC_PRIVATE_DATA_SIZE:
      // For plain SRT the query succeeds but leaves v untouched, so a caller should set its size
      // to 0 beforehand.
      if (HasAssTag(s->format) && s->reader != nullptr) {
        v->valueType = 6;
        v->value.u32 = s->reader->GetHeaderSize();
      }
      return 0;
    case VEK_QID_SUBTITLE_CODEC_PRIVATE_DATA: {
      if (!HasAssTag(s->format) || s->reader == nullptr) return 0;
      if (v->size == 0) return -8;
      // The size must equal the header size exactly, so the host asks for the size first and then
      // passes a buffer of that length.
      if (v->size != s->reader->GetHeaderSize() || v->value.ptr == nullptr) return -2;
      std::memcpy(v->value.ptr, s->reader->GetHeaderData(), v->size);
      v->valueType = 0x0b;
      return 0;
    }
    case VEK_QID_SUB_STREAM_FORMAT:
      if (v->size < sizeof(L1SubtitleFormat)) return -10;
      if (v->value.ptr == nullptr) return -2;
      std::memcpy(v->value.ptr, &s->format, sizeof s->format);
      v->size = sizeof s->format;
      v->valueType = 0x0b;
      return 0;
    case VEK_QID_NUM_ACTIVE_TITLE_STREAMS:
      v->size = 2;
      v->valueType = 3;
      v->value.u16 = static_cast<uint16_t>(s->active);
      return 0;
    case VEK_QID_GET_CONTAINER_PROP: {
      const uint32_t r[3] = {16, 1, 0};
      return PutRecord(v, r, sizeof r);
    }
    case VEK_QID_GET_TITLE_PROP: {
      const uint32_t r[6] = {0, 0, 0, 1, 0, 0};
      return PutRecord(v, r, sizeof r);
    }
    case VEK_QID_GET_TITLE_MEDIA_PROP: {
      const uint16_t r[4] = {0, 0, 0, 1};
      return PutRecord(v, r, sizeof r);
    }
    case VEK_QID_NUM_CONTAINER_TITLE:
    case VEK_QID_NUM_TITLE_STREAMS:
    case VEK_QID_NUM_TITLEMEDIA_SUBTITLEMEDIA:
      v->value.u16 = 1;
      return 0;
    case VEK_QID_GET_SUBTITLE_MEDIA_PROP: {
      // Only the first byte is 16; the initializer fills the other 531 with zero.
      uint8_t r[532] = {16};
      return PutRecord(v, r, sizeof r);
    }
    case VEK_QID_SET_SRT_OUTPUT_TEXT:
      v->value.u8 = static_cast<uint8_t>(s->textOutput);
      return 0;
    default:
      return kNotHandled;
  }
}

QuorError SrtRead_SetPosition(L1Handle handle, int, int, int64_t* time) {
  auto* s = static_cast<SrtModuleInstance*>(handle);
  if (s == nullptr || time == nullptr) return -2;
  // In bitmap mode a seek answers 0 without moving the reader or changing *time.
  if (!s->textOutput || s->reader == nullptr) return 0;
  uint64_t t = static_cast<uint64_t>(*time);
  // On success the CASSReader puts the start of the cue it found into t, and the host gets it back
  // through *time. The waiting cue belongs to the old position and is dropped whatever the result.
  const int32_t r = s->reader->SetPosition(&t);
  *time = static_cast<int64_t>(t);
  s->cuePending = 0;
  return r;
}

QuorError SrtRead_SetTitleActiveStream(L1Handle handle, int, int, int active) {
  auto* s = static_cast<SrtModuleInstance*>(handle);
  if (s == nullptr) return -2;
  s->active = static_cast<uint32_t>(active);
  return 0;
}

QuorError SrtRead_ReadNextBlock(L1Handle handle, int* blockType, int* nStream, L1Block* block) {
  auto* s = static_cast<SrtModuleInstance*>(handle);
  if (s == nullptr || blockType == nullptr || nStream == nullptr) return -2;
  *blockType = L1_BLOCK_SUBTITLE;
  *nStream = 0;
  // The block type and stream number are filled in before this test, so they are set even when the
  // stream is not active.
  if (s->active != 1) return kNotReady;
  return SrtModuleReadBlock(s, block);
}

QuorError SrtRead_ReadNextBlockByStream(L1Handle handle, int, int, L1Block* block) {
  auto* s = static_cast<SrtModuleInstance*>(handle);
  if (s == nullptr) return -2;
  return SrtModuleReadBlock(s, block);
}

QuorError SrtRead_SetInfo(L1Handle handle, uint32_t qid, L1QueryValue* v, int index,
                          uintptr_t extra) {
  return SrtModuleSetInfo(static_cast<SrtModuleInstance*>(handle), qid, v, index, extra);
}

QuorError SrtModuleSetInfo(SrtModuleInstance* s, uint32_t qid, L1QueryValue* v, int, uintptr_t) {
  if (s == nullptr || v == nullptr) return -2;
  switch (qid) {
    case VEK_QID_SET_SRT_OUTPUT_TEXT: {
      // Setting the mode always restarts reading at the first cue, even when the mode does not
      // change.
      s->textOutput = v->value.u8;
      s->cuePending = 0;
      const bool ass = HasAssTag(s->format);
      // The format's tag, not the file name, decides which reader is wanted. The host can change
      // it with VEK_QID_SUB_STREAM_FORMAT, and a script without a styles heading has no tag, so in
      // such cases a reader of the other kind is made below.
      if (s->reader != nullptr && (dynamic_cast<CASSReader*>(s->reader) != nullptr) == ass) {
        // The reader of this kind has the file parsed already: reading starts again at its
        // first cue, as with a new reader.
        s->reader->Rewind();
      } else {
        delete s->reader;
        s->reader = nullptr;
        if (ass) {
          s->reader = new (std::nothrow) CASSReader();
        } else {
          s->reader = new (std::nothrow) CSRTReader();
        }
        if (s->reader == nullptr) {
          // The instance stays usable without a reader: the read, seek and query functions test
          // for null.
          s->textOutput = 0;
          return QUOR_ERR_NO_MEMORY;
        }
        s->readerOpened = s->reader->Open(s->fileName);
      }
      // The reader opened the file but gave no description, so the stream is declared as plain
      // text with the default frame.
      if (s->readerOpened == 0 && s->format.handlerFourCC == 0 &&
          s->format.compressionFourCC == 0) {
        SrtTextFormat(&s->format);
        s->format.compressionFourCC = KWTX;
      }
      return 0;
    }
    case VEK_QID_SET_DSC_FONTFILE:
      // The renderer pointer is passed by address, so the call is able to put another renderer in
      // its place.
      return SubRenderSetFontFile(&s->renderContext, static_cast<const char*>(v->value.ptr)) != 0
                 ? -1
                 : 0;
    case VEK_QID_SUB_STREAM_FORMAT: {
      if (v->size < sizeof(L1SubtitleFormat)) return -10;
      if (v->value.ptr == nullptr) return -2;
      v->size = sizeof(L1SubtitleFormat);
      v->valueType = 0x0b;
      std::memcpy(&s->format, v->value.ptr, sizeof s->format);
      // Half a byte per pixel, whatever imageSize the host sent: 1280x720 gives 460800. The
      // product is formed in 64 bits so that it cannot overflow before the division. The width and
      // height stored here also choose the encoder in ReadBitmap.
      s->format.imageSize = static_cast<uint32_t>(
          static_cast<int32_t>(static_cast<int64_t>(s->format.width) * s->format.height / 2));
      return 0;
    }
    case SRT_QID_SET_WARNING_PRINTER: {
      if (v->value.ptr == nullptr || v->size < sizeof(SubRenderWarningPrinter)) return -2;
      // Copied into the member the renderer already points to; the printer's context remains the
      // host's and has to outlive its use.
      std::memcpy(&s->warning, v->value.ptr, sizeof s->warning);
      return 0;
    }
    case VEK_QID_SET_HTTP_AUTH:
      return 0;
    default:
      return kNotHandled;
  }
}
