// Parameter sets of a track header: whether an in-band sequence or picture parameter set (or an
// HEVC video parameter set) is one that the track's decoder configuration record already
// carries.
#ifndef MUX_PARAMETER_SETS_H
#define MUX_PARAMETER_SETS_H

#include <cstdint>

// True when the NAL unit at nal[0, n) (from its header on) is an H.264 SPS or PPS (hevc false)
// or an HEVC VPS, SPS or PPS (hevc true).
bool mux_is_parameter_set(const uint8_t* nal, uint32_t n, bool hevc);

// True when the unit is byte for byte one of the parameter sets of the decoder configuration
// record (an AVC 'avcC' or, with hevc, an 'hvcC' record) at config[0, config_size). A record
// that is cut short holds only the units that are wholly inside it.
bool mux_config_holds(const uint8_t* config, uint32_t config_size, bool hevc, const uint8_t* nal,
                      uint32_t n);

#endif  // MUX_PARAMETER_SETS_H
