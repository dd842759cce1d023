/*
 * Builds a text log on top of the file layer. Opening creates the record and may write a byte
 * order mark, printing formats one line into a buffer kept in the record and writes it out, and
 * closing releases both. Successive prints on a record share that buffer, which grows to fit the
 * longest line so far.
 */
#include "framework/quor_logfile.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/quor_string.h"

QuorError QuorLogFileOpen(const char* name, const QuorLogFileOptions* options, QuorLogFile** out) {
  if (!out) return QUOR_ERR_INVALID_ARG;
  *out = nullptr;
  QuorLogFile* log = static_cast<QuorLogFile*>(std::calloc(1, sizeof(QuorLogFile)));
  if (!log) return QUOR_ERR_NO_MEMORY;
  if (options) {
    log->bom = options->bom;
    log->truncate = options->truncate;
  }
  const QuorFileFlags flags = log->truncate ? QUOR_FILE_WRITE : QUOR_FILE_WRITE | QUOR_FILE_APPEND;
  const QuorError rc = QuorFileOpenDefault(name, flags, &log->file);
  if (rc < 0) {
    std::free(log);
    return rc;
  }
  int64_t pos = 0;
  QuorFileSeek(log->file, 0, log->truncate ? 2 : 1, &pos);
  if (log->bom && pos == 0) {
    static const uint8_t kBom[3] = {0xEF, 0xBB, 0xBF};
    QuorFileWrite(log->file, kBom, sizeof(kBom), nullptr);
  }
  log->name = QuorStrDupDefault(name);
  *out = log;
  return QUOR_OK;
}

QuorError QuorLogFilePrint(QuorLogFile* log, const char* format, ...) {
  if (!log || !log->file || !format) return QUOR_ERR_INVALID_ARG;
  va_list args;
  va_start(args, format);
  const size_t len = QuorStrFormatLen(format, args);
  va_end(args);
  // The two extra bytes hold the newline and the terminator: "abc" has length 3, needs a buffer of
  // 5 and sends 4 bytes to the file.
  if (len + 2 > log->lineSize) {
    char* line = static_cast<char*>(std::malloc(len + 2));
    if (!line) return QUOR_ERR_NO_MEMORY;
    std::free(log->line);
    log->line = line;
    log->lineSize = static_cast<uint32_t>(len + 2);
  }
  // Measuring the length used up the argument list, so it is started again for the real
  // formatting.
  va_start(args, format);
  std::vsnprintf(log->line, len + 1, format, args);
  va_end(args);
  log->line[len] = '\n';
  log->line[len + 1] = '\0';
  return QuorFileWrite(log->file, log->line, len + 1, nullptr);
}

QuorError QuorLogFileClose(QuorLogFile** log) {
  if (!log || !*log) return QUOR_ERR_INVALID_ARG;
  QuorLogFile* l = *log;
  std::free(l->line);
  QuorMemFreeDefault(l->name);
  if (l->file) QuorFileClose(l->file);
  std::free(l);
  *log = nullptr;
  return QUOR_OK;
}
