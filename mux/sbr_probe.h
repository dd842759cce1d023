// Spectral band replication probe of AAC in ADTS: does the first raw_data_block of a frame
// carry SBR data (HE-AAC)? The ADTS header names only the core coder, so the probe walks the
// block's syntax elements far enough to reach each fill element and looks at its extension
// type. It decodes no audio, allocates nothing and keeps nothing after it returns.
#ifndef MUX_SBR_PROBE_H
#define MUX_SBR_PROBE_H

#include <cstdint>

// 1 when the first raw_data_block of the ADTS frame at `bytes` holds a fill element with SBR
// data (extension type 13 or 14, directly after a single channel or channel pair element),
// else 0. `n` bytes are read at most; bits past them read as 0. Frames whose core rate is
// 32,000 Hz or more (sampling frequency index below 6) give 0 without a walk. Never fails:
// damaged data gives 0 or 1.
uint32_t aac_sbr_probe(const uint8_t* bytes, uint32_t n);

// The same walk, also telling where it stopped: the bit position (from the first header bit)
// just after the ID_END it read, or the position at which the bytes ran out. 0 for frames that
// are not walked.
uint32_t aac_sbr_probe_walk(const uint8_t* bytes, uint32_t n, uint64_t* end_bit);

#endif  // MUX_SBR_PROBE_H
