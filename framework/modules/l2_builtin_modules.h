// The built-in registration lists and the entries that install them.
//
// The list names twelve modules in a fixed order. A module joins it when the component that
// holds it is part of the build and says so: its CMakeLists.txt adds its record name and its
// target to the global property VEK_MODULE_RECORDS, e.g.
//   set_property(GLOBAL APPEND PROPERTY VEK_MODULE_RECORDS MkvWriteModule vek_matroska_writer)
// and its record is defined as `extern const L1ModuleDescriptor MkvWriteModule`. Modules that
// are not there leave their place in the list empty; registration skips empty places.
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
