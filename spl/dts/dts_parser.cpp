/*
 * Finds the next sync for the core and the DTS-HD parser by jumping between possible first bytes.
 * Candidates end at `last`, but the core test may read on to the end of the buffer.
 */
#include "spl/dts/dts_parser.h"

namespace SPL_DTS {

const uint8_t* DTSParser::ScanForSync(const uint8_t* p, const uint8_t* last) const {
  static const uint8_t kFirst[2] = {0x7F, 0x1F};
  const uint8_t* end = data + size;
  return ScanAnyFirstByte(p, last, kFirst, [end](const uint8_t* q) {
    return DTSHdr::IsSync(q, static_cast<uint32_t>(end - q));
  });
}

const uint8_t* DTSHDParser::ScanForSync(const uint8_t* p, const uint8_t* last) const {
  // 0x7F and 0x1F begin the two core syncs, 0x64 the substream sync.
  static const uint8_t kFirst[3] = {0x7F, 0x1F, 0x64};
  const uint8_t* end = data + size;
  return ScanAnyFirstByte(p, last, kFirst, [end](const uint8_t* q) {
    return DTSHdr::IsSync(q, static_cast<uint32_t>(end - q)) || DTSHDSubStreamHeader::IsSync(q);
  });
}

}  // namespace SPL_DTS
