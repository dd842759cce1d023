#include "framework/modules/l2_builtin_modules.h"

#include "framework/l2_api.h"
#include "framework/log_module.h"

// Each module record is declared only when its component has joined the build (see the
// header); VEK_HAVE_<record> comes from framework/modules/CMakeLists.txt.

#ifdef VEK_HAVE_Avi1WriteModule
extern const L1ModuleDescriptor Avi1WriteModule;
#endif
#ifdef VEK_HAVE_AviReadModule
extern const L1ModuleDescriptor AviReadModule;
#endif
#ifdef VEK_HAVE_Avi2WriteModule
extern const L1ModuleDescriptor Avi2WriteModule;
#endif
#ifdef VEK_HAVE_Ac3ReadModule
extern const L1ModuleDescriptor Ac3ReadModule;
#endif
#ifdef VEK_HAVE_Ac3WriteModule
extern const L1ModuleDescriptor Ac3WriteModule;
#endif
#ifdef VEK_HAVE_Mp3ReadModule
extern const L1ModuleDescriptor Mp3ReadModule;
#endif
#ifdef VEK_HAVE_Mp3WriteModule
extern const L1ModuleDescriptor Mp3WriteModule;
#endif
#ifdef VEK_HAVE_SrtReadModule
extern const L1ModuleDescriptor SrtReadModule;
#endif
#ifdef VEK_HAVE_MkvReadModule
extern const L1ModuleDescriptor MkvReadModule;
#endif
#ifdef VEK_HAVE_MkvWriteModule
extern const L1ModuleDescriptor MkvWriteModule;
#endif
#ifdef VEK_HAVE_AvcReadModule
extern const L1ModuleDescriptor AvcReadModule;
#endif

namespace {

// The entry and data record of a module that is part of the build; both null otherwise.
struct Slot {
  L1ModuleEntry* entry;
  L1ModuleData* data;
};

template <const L1ModuleDescriptor* D>
constexpr Slot Present() {
  return {const_cast<L1ModuleEntry*>(&D->entry), const_cast<L1ModuleData*>(&D->data)};
}

constexpr Slot kAbsent = {nullptr, nullptr};

#ifdef VEK_HAVE_Avi1WriteModule
#define VEK_SLOT_Avi1WriteModule Present<&Avi1WriteModule>()
#else
#define VEK_SLOT_Avi1WriteModule kAbsent
#endif
#ifdef VEK_HAVE_AviReadModule
#define VEK_SLOT_AviReadModule Present<&AviReadModule>()
#else
#define VEK_SLOT_AviReadModule kAbsent
#endif
#ifdef VEK_HAVE_Avi2WriteModule
#define VEK_SLOT_Avi2WriteModule Present<&Avi2WriteModule>()
#else
#define VEK_SLOT_Avi2WriteModule kAbsent
#endif
#ifdef VEK_HAVE_Ac3ReadModule
#define VEK_SLOT_Ac3ReadModule Present<&Ac3ReadModule>()
#else
#define VEK_SLOT_Ac3ReadModule kAbsent
#endif
#ifdef VEK_HAVE_Ac3WriteModule
#define VEK_SLOT_Ac3WriteModule Present<&Ac3WriteModule>()
#else
#define VEK_SLOT_Ac3WriteModule kAbsent
#endif
#ifdef VEK_HAVE_Mp3ReadModule
#define VEK_SLOT_Mp3ReadModule Present<&Mp3ReadModule>()
#else
#define VEK_SLOT_Mp3ReadModule kAbsent
#endif
#ifdef VEK_HAVE_Mp3WriteModule
#define VEK_SLOT_Mp3WriteModule Present<&Mp3WriteModule>()
#else
#define VEK_SLOT_Mp3WriteModule kAbsent
#endif
#ifdef VEK_HAVE_SrtReadModule
#define VEK_SLOT_SrtReadModule Present<&SrtReadModule>()
#else
#define VEK_SLOT_SrtReadModule kAbsent
#endif
#ifdef VEK_HAVE_MkvReadModule
#define VEK_SLOT_MkvReadModule Present<&MkvReadModule>()
#else
#define VEK_SLOT_MkvReadModule kAbsent
#endif
#ifdef VEK_HAVE_MkvWriteModule
#define VEK_SLOT_MkvWriteModule Present<&MkvWriteModule>()
#else
#define VEK_SLOT_MkvWriteModule kAbsent
#endif
#ifdef VEK_HAVE_AvcReadModule
#define VEK_SLOT_AvcReadModule Present<&AvcReadModule>()
#else
#define VEK_SLOT_AvcReadModule kAbsent
#endif

constexpr Slot kBuiltin[] = {
    VEK_SLOT_Avi1WriteModule, VEK_SLOT_AviReadModule,  VEK_SLOT_Avi2WriteModule,
    VEK_SLOT_Ac3ReadModule,   VEK_SLOT_Ac3WriteModule, VEK_SLOT_Mp3ReadModule,
    VEK_SLOT_Mp3WriteModule,  VEK_SLOT_SrtReadModule,  VEK_SLOT_MkvReadModule,
    VEK_SLOT_MkvWriteModule,  VEK_SLOT_AvcReadModule,
};

constexpr Slot kBuiltinRead[] = {
    VEK_SLOT_AviReadModule,
    VEK_SLOT_MkvReadModule,
    VEK_SLOT_AvcReadModule,
    VEK_SLOT_SrtReadModule,
};

constexpr int kBuiltinCount = sizeof(kBuiltin) / sizeof(kBuiltin[0]) + 1;          // + logging
constexpr int kBuiltinReadCount = sizeof(kBuiltinRead) / sizeof(kBuiltinRead[0]) + 1;

// An L2ModuleList over the slots, with the logging module last (it has no data record).
template <int N, size_t M>
struct ListStorage {
  L1ModuleEntry* entries[N];
  L1ModuleData* data[N];
  L2ModuleList list;

  explicit ListStorage(const Slot (&slots)[M]) {
    for (size_t i = 0; i < M; ++i) {
      entries[i] = slots[i].entry;
      data[i] = slots[i].data;
    }
    entries[M] = const_cast<L1ModuleEntry*>(&L1LogModule);
    data[M] = nullptr;
    list = {L2_MODULE_LIST_BUILTIN, entries, data, N, 0};
  }
};

}  // namespace

const L2ModuleList* L2BuiltinModuleList() {
  static const ListStorage<kBuiltinCount, kBuiltinCount - 1> storage(kBuiltin);
  return &storage.list;
}

const L2ModuleList* L2BuiltinReadModuleList() {
  static const ListStorage<kBuiltinReadCount, kBuiltinReadCount - 1> storage(kBuiltinRead);
  return &storage.list;
}

// L2InitImpl(null) finds L2BuiltinModuleList through a weak reference; defining L2Init here
// is what brings this list, and the modules it names, into a program.
QuorError L2Init(const L2ModuleList* list) { return L2InitImpl(list); }

QuorError L2InitReadModules(const L2ModuleList* list) {
  const QuorError r = L2InitImpl(list != nullptr ? list : L2BuiltinReadModuleList());
  return r < 0 ? QUOR_ERR_MODULE_INIT_FAILED : r;
}
