// The built-in registration lists and the entries that install them.
//
// The list names twelve modules in a fixed order, by their records (`Avi1WriteModule`,
// `AviReadModule`, `Avi2WriteModule`, `Ac3ReadModule`, `Ac3WriteModule`, `Mp3ReadModule`,
// `Mp3WriteModule`, `SrtReadModule`, `MkvReadModule`, `MkvWriteModule`, `AvcReadModule`, each an
// `extern const L1ModuleDescriptor`) and the logging module. A module of this folder joins by
// defining its record. A module of another folder joins when its component also says so in
// its CMakeLists.txt:
//   set_property(GLOBAL APPEND PROPERTY VEK_MODULE_RECORDS MkvWriteModule vek_matroska_writer)
// The records are referred to weakly: a module that is not (yet) there leaves its place in the
// list empty, and registration skips empty places.
#ifndef FRAMEWORK_MODULES_L2_BUILTIN_MODULES_H
#define FRAMEWORK_MODULES_L2_BUILTIN_MODULES_H

#include "framework/l1_module.h"

// The list L2Init(null) registers: AVI 1.0 write, AVI read, AVI 2.0 write, AC-3 read, AC-3
// write, MP3 read, MP3 write, SRT read, Matroska read, Matroska write, H.264 read, logging.
const L2ModuleList* L2BuiltinModuleList();
// The list L2InitReadModules(null) registers: AVI read, Matroska read, H.264 read, SRT read,
// logging.
const L2ModuleList* L2BuiltinReadModuleList();

#endif  // FRAMEWORK_MODULES_L2_BUILTIN_MODULES_H
