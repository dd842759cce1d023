// The logging module: a layer-1 module (id 16) that does no container work of its own. It
// picks the real module for a file through the layer-2 probe, wraps that module's handle in one
// of its own and forwards every call to it. When the log is switched on, the plain open also
// opens a text log and every logged call writes an entry line before and an exit line after
// the wrapped call, with its arguments, results and status.
//
// The log is off by default; L1LogEnable switches it on for the containers opened afterwards.
// File names are written with any user name and password of a URL masked; query values are
// never written, only the query's name.
#ifndef FRAMEWORK_LOG_MODULE_H
#define FRAMEWORK_LOG_MODULE_H

#include <cstdint>

#include "framework/l1_module.h"
#include "framework/quor_error.h"
#include "framework/quor_logfile.h"

// The module's registry entry (the module has no L1ModuleData).
extern const L1ModuleEntry L1LogModule;

// One wrapped container.
struct L1LogHandle {
  L1Handle inner;     // the wrapped module's handle
  uint32_t moduleId;  // the wrapped module's id; its slots are found through the registry
  QuorLogFile* log;   // opened by OpenContainer when the log is on; null otherwise
  uint32_t crcTable[256];
  QuorMemPool* memCtx;  // the context the handle came from
};

constexpr const char* L1_LOG_DEFAULT_FILE = "L1log.txt";

// Switches the log on for containers opened from now on, written to path ("L1log.txt" in the
// working directory when path is null). Each plain open empties the file and starts it with a
// UTF-8 byte order mark. -2 for a path that is empty or too long.
QuorError L1LogEnable(const char* path);
// Switches the log off for containers opened from now on (the default).
void L1LogDisable();
bool L1LogIsEnabled();

// The VEK_QID_ name of a query id, or its signed decimal value for an id outside the
// vocabulary (in a buffer of the calling thread, overwritten by its next such call).
const char* L1LogQueryIdName(uint32_t qid);

#endif  // FRAMEWORK_LOG_MODULE_H
