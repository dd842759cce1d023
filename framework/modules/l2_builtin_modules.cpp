#include "framework/modules/l2_builtin_modules.h"

#include <initializer_list>

#include "framework/l2_api.h"
#include "framework/log_module.h"

// Every record is a weak reference: a module that is not part of the program leaves its place
// in the list empty. framework/modules/CMakeLists.txt links the archives that hold the records
// whole, so that a record that exists is found although nothing else refers to it.
extern const L1ModuleDescriptor Avi1WriteModule __attribute__((weak));
extern const L1ModuleDescriptor AviReadModule __attribute__((weak));
extern const L1ModuleDescriptor Avi2WriteModule __attribute__((weak));
extern const L1ModuleDescriptor Ac3ReadModule __attribute__((weak));
extern const L1ModuleDescriptor Ac3WriteModule __attribute__((weak));
extern const L1ModuleDescriptor Mp3ReadModule __attribute__((weak));
extern const L1ModuleDescriptor Mp3WriteModule __attribute__((weak));
extern const L1ModuleDescriptor SrtReadModule __attribute__((weak));
extern const L1ModuleDescriptor MkvReadModule __attribute__((weak));
extern const L1ModuleDescriptor MkvWriteModule __attribute__((weak));
extern const L1ModuleDescriptor AvcReadModule __attribute__((weak));

namespace {

constexpr int kBuiltinCount = 12;
constexpr int kBuiltinReadCount = 5;

// An L2ModuleList over module records (null where a module is absent), with the logging module
// last; it has no data record.
struct ListStorage {
  L1ModuleEntry* entries[kBuiltinCount];
  L1ModuleData* data[kBuiltinCount];
  L2ModuleList list;

  ListStorage(std::initializer_list<const L1ModuleDescriptor*> records) {
    int i = 0;
    for (const L1ModuleDescriptor* d : records) {
      entries[i] = d != nullptr ? const_cast<L1ModuleEntry*>(&d->entry) : nullptr;
      data[i] = d != nullptr ? const_cast<L1ModuleData*>(&d->data) : nullptr;
      ++i;
    }
    entries[i] = const_cast<L1ModuleEntry*>(&L1LogModule);
    data[i] = nullptr;
    list = {L2_MODULE_LIST_BUILTIN, entries, data, i + 1, 0};
  }
};

}  // namespace

const L2ModuleList* L2BuiltinModuleList() {
  static const ListStorage storage({&Avi1WriteModule, &AviReadModule, &Avi2WriteModule,
                                    &Ac3ReadModule, &Ac3WriteModule, &Mp3ReadModule,
                                    &Mp3WriteModule, &SrtReadModule, &MkvReadModule,
                                    &MkvWriteModule, &AvcReadModule});
  static_assert(kBuiltinCount == 11 + 1, "eleven modules and the logging module");
  return &storage.list;
}

const L2ModuleList* L2BuiltinReadModuleList() {
  static const ListStorage storage(
      {&AviReadModule, &MkvReadModule, &AvcReadModule, &SrtReadModule});
  static_assert(kBuiltinReadCount == 4 + 1, "four readers and the logging module");
  return &storage.list;
}

// L2InitImpl(null) finds L2BuiltinModuleList through a weak reference; defining L2Init here
// is what brings this list, and the modules it names, into a program.
QuorError L2Init(const L2ModuleList* list) {
  return L2InitImpl(list);
}

QuorError L2InitReadModules(const L2ModuleList* list) {
  const QuorError r = L2InitImpl(list != nullptr ? list : L2BuiltinReadModuleList());
  return r < 0 ? QUOR_ERR_MODULE_INIT_FAILED : r;
}
