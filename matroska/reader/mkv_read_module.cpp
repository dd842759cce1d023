// The Matroska read module: the layer-1 operation table over the linked-segment reader.
#include <cstring>
#include <mutex>

#include "framework/l1_module.h"
#include "framework/quor_file.h"
#include "framework/quor_string.h"
#include "matroska/reader/mkv_reader.h"

namespace {

// Held across the clear and the copy in MkvRead_InitModule, so two concurrent calls cannot mix
// their lists.
std::mutex g_moduleListMutex;
L2ModuleList g_moduleList{};

// A null list leaves the stored one cleared. The copy is a plain struct assignment.
QuorError MkvRead_InitModule(const L2ModuleList* list) {
  std::lock_guard<std::mutex> lock(g_moduleListMutex);
  g_moduleList = L2ModuleList{};
  if (list) g_moduleList = *list;
  return QUOR_OK;
}

// Declared early; the body has to follow MkvReadModuleInfo, whose address it returns. The later
// unnamed namespace is the same one within this source file.
const L1ModuleInfo* MkvRead_GetModuleInfo();

// Judges by content if the file opens and by extension if it does not. "Not recognised" is QUOR_OK
// with a score of 0; errors are kept for bad arguments, failed reads and failed string work.
QuorError MkvRead_ProbeContainer(int* score, const char* fileName, QuorMemPool* pool) {
  if (!score) return QUOR_ERR_GENERAL;
  *score = 0;
  if (!fileName) return QUOR_ERR_GENERAL;
  QuorFile* f = nullptr;
  if (QuorFileOpenDefault(fileName, QUOR_FILE_READ, &f) == QUOR_OK) {
    uint8_t head[83];
    int64_t got = 0;
    const QuorError rc = QuorFileRead(f, head, sizeof(head), &got);
    QuorFileClose(f);
    // A file shorter than 83 bytes is an error, not a score of 0, even if it starts with the right
    // bytes.
    if (rc != QUOR_OK || got < static_cast<int64_t>(sizeof(head))) return QUOR_ERR_GENERAL;
    // These four bytes are the EBML header ID, which WebM files share, so 100 means EBML and does
    // not prove the document type.
    if (head[0] == 0x1A && head[1] == 0x45 && head[2] == 0xDF && head[3] == 0xA3) *score = 100;
    return QUOR_OK;
  }
  const int32_t dot = QuorStrFindLast(".", fileName);
  // Index 0 is turned away along with "not found": ".mkv" alone scores 0, while "a.mkv" has its
  // dot at 1 and goes on with ".mkv".
  if (dot <= 0) return QUOR_OK;
  char* ext = QuorStrDup(fileName + dot, pool);
  if (!ext) return QUOR_ERR_GENERAL;
  // Trims in place, hence the copy of the extension. From here on each path must return ext to the
  // same pool.
  if (QuorStrTrimRight(ext) != QUOR_OK) {
    QuorMemFree(ext, pool);
    return QUOR_ERR_GENERAL;
  }
  // The comparison is case-sensitive, so "a.MKV" scores 0.
  if (std::strcmp(ext, ".mkv") == 0 || std::strcmp(ext, ".kb3") == 0) *score = 100;
  QuorMemFree(ext, pool);
  return QUOR_OK;
}

// Same as MkvRead_OpenContainerEx with both extra words 0.
QuorError MkvRead_OpenContainer(L1Handle* out, const char* name, QuorMemPool* pool) {
  return MkvReaderOpen(out, name, pool, 0, 0);
}

QuorError MkvRead_OpenContainerEx(L1Handle* out, const char* name, QuorMemPool* pool,
                                  uintptr_t word1, uintptr_t word2) {
  return MkvReaderOpen(out, name, pool, word1, word2);
}

// The menu operations are accepted and do nothing.
QuorError MkvRead_SetMenu(L1Handle, int) {
  return QUOR_OK;
}
QuorError MkvRead_SetInfo(L1Handle h, uint32_t qid, L1QueryValue* value, int index, uintptr_t) {
  return MkvReaderSetInfo(h, qid, value, index);
}
QuorError MkvRead_SetMenuMedia(L1Handle, int) {
  return QUOR_OK;
}
QuorError MkvRead_SetMenuPosition(L1Handle, int, int, int64_t*) {
  return QUOR_OK;
}
QuorError MkvRead_SetMenuActiveStream(L1Handle, int, int, int) {
  return QUOR_OK;
}
// Reports success without writing stream, type or block, so the caller's variables keep their old
// contents. The by-stream variant does likewise.
QuorError MkvRead_ReadNextMenuBlock(L1Handle, int*, int*, L1Block*) {
  return QUOR_OK;
}
QuorError MkvRead_ReadNextMenuBlockByStream(L1Handle, int, int, L1Block*) {
  return QUOR_OK;
}

// The slots the linked-segment reader serves.
QuorError MkvRead_CloseContainer(L1Handle h) {
  return MkvReaderClose(h);
}
QuorError MkvRead_SetTitle(L1Handle h, int index) {
  return MkvReaderSetTitle(h, index);
}
QuorError MkvRead_GetInfo(L1Handle h, uint32_t qid, L1QueryValue* value, int index) {
  return MkvReaderGetInfo(h, qid, value, index);
}
QuorError MkvRead_SetPosition(L1Handle h, int blockType, int stream, int64_t* time) {
  return MkvReaderSetPosition(h, blockType, stream, time);
}
QuorError MkvRead_SetTitleActiveStream(L1Handle h, int blockType, int stream, int active) {
  return MkvReaderSetTitleActiveStream(h, blockType, stream, active);
}
QuorError MkvRead_ReadNextBlock(L1Handle h, int* blockType, int* stream, L1Block* block) {
  return MkvReaderReadNextBlock(h, blockType, stream, block);
}
QuorError MkvRead_ReadNextBlockByStream(L1Handle h, int blockType, int stream, L1Block* block) {
  return MkvReaderReadNextBlockByStream(h, blockType, stream, block);
}

}  // namespace

// A const object at namespace scope has internal linkage by default; this extern declaration makes
// it visible to other source files. The function table and the descriptor below rely on the same
// step.
extern const L1ModuleInfo MkvReadModuleInfo;
const L1ModuleInfo MkvReadModuleInfo = {1, 0, 1, 0, 1, 0, ".mkv", "MKV read module."};

namespace {
const L1ModuleInfo* MkvRead_GetModuleInfo() {
  return &MkvReadModuleInfo;
}
}  // namespace

extern const L1ModuleFunctions MkvReadModuleFunctions;
// The initialisers are positional, so each line must stay in the slot order of L1ModuleFunctions;
// dropping a nullptr would shift the entries after it. A null slot marks an operation this module
// does not offer, and callers have to test for it.
const L1ModuleFunctions MkvReadModuleFunctions = {
    MkvRead_InitModule,
    MkvRead_GetModuleInfo,
    MkvRead_ProbeContainer,
    MkvRead_OpenContainer,
    nullptr,  // CreateContainer
    MkvRead_OpenContainerEx,
    nullptr,  // CreateContainerOnStream
    nullptr,  // OpenContainerForWrite
    MkvRead_CloseContainer,
    MkvRead_SetTitle,
    MkvRead_SetMenu,
    MkvRead_GetInfo,
    MkvRead_SetPosition,
    MkvRead_SetTitleActiveStream,
    MkvRead_ReadNextBlock,
    MkvRead_ReadNextBlockByStream,
    nullptr,  // WriteNextBlock
    nullptr,  // AddStream
    MkvRead_SetInfo,
    nullptr,  // AddTitle
    nullptr,  // AddMenu
    nullptr,  // AddMenuMedia
    MkvRead_SetMenuMedia,
    MkvRead_SetMenuPosition,
    MkvRead_SetMenuActiveStream,
    MkvRead_ReadNextMenuBlock,
    MkvRead_ReadNextMenuBlockByStream,
    nullptr,  // WriteNextMenuBlock
    nullptr,  // AddMenuStream
    {nullptr, nullptr, nullptr},
    nullptr,  // FinishTitle
    nullptr,  // FinishMenuMedia
    nullptr,  // FinishMenu
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

extern const L1ModuleDescriptor MkvReadModule;
// Holds the address of g_moduleList, not a copy, so a list stored later by MkvRead_InitModule is
// seen through this descriptor without changing it.
const L1ModuleDescriptor MkvReadModule = {
    {L1_MODULE_MKV_READ, &g_moduleList},
    {L1_MODULE_MKV_READ, &MkvReadModuleInfo, &MkvReadModuleFunctions},
    {0, 0, 0},
};
