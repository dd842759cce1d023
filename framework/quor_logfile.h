// The log-file object: a text file written a line at a time.
#ifndef FRAMEWORK_QUOR_LOGFILE_H
#define FRAMEWORK_QUOR_LOGFILE_H

#include <cstdint>

#include "framework/quor_error.h"
#include "framework/quor_file.h"

struct QuorLogFileOptions {
  uint32_t bom;       // write the UTF-8 byte order mark EF BB BF when the file is empty
  uint32_t truncate;  // nonzero creates or empties the file
};

struct QuorLogFile {
  QuorFile* file;
  char* name;  // owned copy
  char* line;  // line buffer (C heap)
  uint32_t lineSize;
  uint32_t bom;
  uint32_t truncate;
};

// Opens a log file. The file layer refuses appending, so a log opens only with truncate set
// (otherwise -21). -2 for a null out pointer, -10 when the record cannot be allocated.
QuorError QuorLogFileOpen(const char* name, const QuorLogFileOptions* options, QuorLogFile** out);
// Writes the formatted text and a newline. -2 for a null log, a log without a file or a null
// format; otherwise the write's result.
QuorError QuorLogFilePrint(QuorLogFile* log, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Closes the file, frees the record and clears the caller's pointer; -2 for null.
QuorError QuorLogFileClose(QuorLogFile** log);

#endif  // FRAMEWORK_QUOR_LOGFILE_H
