/*
 * Sets the access unit boundaries of VC-3 and DV, where a new frame header normally ends the
 * pending unit, and converts frame rates to durations.
 */
#include "input/consumers/consumer_intra.h"

void CEventConsumerVC3::EndAt(uint64_t pos, const SPL_VC3::VC3Hdr& next) {
  if (firstFieldId < 0) firstFieldId = next.fieldId;
  if (next.fieldId == firstFieldId) EmitAU(pos);
}

void CEventConsumerDV::Split(uint64_t pos) {
  const int64_t frame = header.video.frameBytes;
  // With 100-byte frames and auStart 0, a header at 250 ends units at 150 and 250.
  if (header.IsValid() && header.video.dvKind == 4 && frame > 0 &&
      static_cast<int64_t>(pos - auStart) >= 2 * frame) {
    EmitAU(pos - static_cast<uint64_t>(frame));
    pending = 1;
  }
  EmitAU(pos);
}

void CEventConsumerDV::EndAt(uint64_t pos, const SPL_DV::DVInfo&) {
  Split(pos);
}

uint8_t CEventConsumerDV::FlushTo(uint64_t position) {
  if (position == auStart) return 1;
  pending = 1;
  Split(position);
  OutputFrames(leading);
  OutputFrames(group);
  return 0;
}

double IntraFrameTicks(uint32_t numerator, uint32_t denominator) {
  if (numerator == 0 || denominator == 0) return 0;
  // 30000 / 1001 gives 900,900.
  return 27000000.0 * denominator / numerator;
}
