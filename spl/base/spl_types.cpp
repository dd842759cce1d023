/*
 * Compares, orders and prints stream keys and tests sub-stream ids. Both comparisons choose their
 * fields by the left key's isTS alone, so a sorted container needs keys of one kind for a
 * consistent order.
 */
#include "spl/base/spl_types.h"

#include <cstdio>

namespace SPL {

bool StreamKey::operator==(const StreamKey& other) const {
  if (isTS) return pid == other.pid && program == other.program;
  return program == other.program && streamId == other.streamId && subStreamId == other.subStreamId;
}

bool StreamKey::operator<(const StreamKey& other) const {
  if (isTS) {
    if (pid != other.pid) return pid < other.pid;
    return program < other.program;
  }
  if (program != other.program) return program < other.program;
  if (streamId != other.streamId) return streamId < other.streamId;
  return subStreamId < other.subStreamId;
}

bool StreamKey::IsKnownSubStreamId(uint8_t id) {
  // Three of these ranges, 0x60-0x7F, 0xB0-0xBF and 0xC0-0xC7, have no predicate of their own in
  // StreamKey.
  return IsSubpictureSubStreamId(id) || (id >= 0x60 && id <= 0x7F) || IsAC3SubStreamId(id) ||
         IsDTSSubStreamId(id) || IsLPCMSubStreamId(id) || (id >= 0xB0 && id <= 0xBF) ||
         (id >= 0xC0 && id <= 0xC7);
}

void StreamKey::ToString(char* out) const {
  if (!out) return;
  if (isTS) {
    // A program or PID above 0x7FFFFFFF prints as a negative number; even then the longest text
    // still fits in kTextSize.
    std::snprintf(out, kTextSize, "Prog %d, PID %d", static_cast<int>(program),
                  static_cast<int>(pid));
  } else if (subStreamId != 0) {
    std::snprintf(out, kTextSize, "Prog %d, SID %d, SubSID %d", static_cast<int>(program), streamId,
                  subStreamId);
  } else {
    std::snprintf(out, kTextSize, "Prog %d, SID %d", static_cast<int>(program), streamId);
  }
}

}  // namespace SPL
