// The H.264 Annex-B read module (id 15): reads a raw H.264 byte stream (start-code-prefixed NAL
// units) as one title with one video stream (block type 2, stream 0), one access unit per
// block, each NAL unit of it prefixed by its length in four bytes, big-endian, with a
// presentation time from the picture order count, a duration and a key-frame flag. It answers
// the stream description and the AVC decoder configuration record built from the first
// sequence and picture parameter sets of the file.
#ifndef FRAMEWORK_MODULES_AVC_READ_MODULE_H
#define FRAMEWORK_MODULES_AVC_READ_MODULE_H

#include <cstdint>

#include "framework/l1_module.h"
#include "framework/quor_file.h"

extern const L1ModuleDescriptor AvcReadModule;

// NAL units are found in a window of this many bytes of the file.
constexpr uint32_t AVC_READ_WINDOW = 10000000;

// The sequence parameter set fields the module keeps (H.264 syntax element names).
struct AvcSpsInfo {
  uint8_t profile_idc;
  uint8_t constraint_byte;
  uint8_t level_idc;
  uint8_t seq_parameter_set_id;
  uint8_t chroma_format_idc;  // as coded; 0 when the profile does not code it
  uint8_t separate_colour_plane_flag;
  uint8_t bit_depth_luma_minus8;
  uint8_t bit_depth_chroma_minus8;
  uint8_t qpprime_y_zero_transform_bypass_flag;
  uint8_t seq_scaling_matrix_present_flag;
  uint8_t log2_max_frame_num_minus4;
  uint8_t pic_order_cnt_type;
  uint8_t log2_max_pic_order_cnt_lsb_minus4;
  uint8_t delta_pic_order_always_zero_flag;
  int32_t offset_for_non_ref_pic;
  int32_t offset_for_top_to_bottom_field;
  uint8_t num_ref_frames_in_pic_order_cnt_cycle;
  int32_t offset_for_ref_frame[255];
  uint8_t max_num_ref_frames;
  uint8_t gaps_in_frame_num_value_allowed_flag;
  uint32_t pic_width_in_mbs_minus1;
  uint32_t pic_height_in_map_units_minus1;
  uint8_t frame_mbs_only_flag;
  uint8_t mb_adaptive_frame_field_flag;
  uint8_t direct_8x8_inference_flag;
  uint8_t frame_cropping_flag;
  uint16_t frame_crop_left_offset;
  uint16_t frame_crop_right_offset;
  uint16_t frame_crop_top_offset;
  uint16_t frame_crop_bottom_offset;
  uint8_t vui_parameters_present_flag;
  uint8_t aspect_ratio_info_present_flag;
  uint8_t aspect_ratio_idc;
  uint16_t sar_width;
  uint16_t sar_height;
  uint8_t overscan_info_present_flag;
  uint8_t overscan_appropriate_flag;
  uint8_t video_signal_type_present_flag;
  uint8_t video_format;
  uint8_t video_full_range_flag;
  uint8_t colour_description_present_flag;
  uint8_t colour_primaries;
  uint8_t transfer_characteristics;
  uint8_t matrix_coefficients;
  uint8_t chroma_loc_info_present_flag;
  uint8_t chroma_sample_loc_type_top_field;
  uint8_t chroma_sample_loc_type_bottom_field;
  uint8_t timing_info_present_flag;
  uint32_t num_units_in_tick;
  uint32_t time_scale;
  uint8_t fixed_frame_rate_flag;
};

// The start of a slice header, as far as the picture order count.
struct AvcSliceHeader {
  uint32_t first_mb_in_slice;
  uint32_t slice_type;
  uint32_t pic_parameter_set_id;
  uint32_t colour_plane_id;
  uint32_t frame_num;
  uint32_t field_pic_flag;
  uint32_t bottom_field_flag;
  uint32_t idr_pic_id;
  uint32_t pic_order_cnt_lsb;
};

struct AvcReadHandle {
  QuorFile* file;
  uint32_t active;
  uint32_t titleSet;
  uint64_t fileSize;
  uint64_t windowOffset;
  uint8_t* window;  // AVC_READ_WINDOW bytes
  uint32_t fill;
  uint32_t cursor;
  uint32_t lastNalLength;
  // Picture-order state.
  uint32_t blockCounter;
  int64_t base;
  int32_t highestPoc;
  uint32_t maxPocLsb;
  uint32_t prevLsb;
  int32_t prevMsb;
  uint32_t idrPoc;  // the lsb of the last IDR picture
  uint32_t prevFrameNum;        // picture order count type 2
  int64_t prevFrameNumOffset;
  // From the parameter sets.
  uint32_t codedWidth;
  uint32_t codedHeight;
  uint32_t rate;
  uint32_t tickRate;
  uint32_t scale;
  AvcSpsInfo sps;
  uint8_t* spsData;
  uint32_t spsSize;
  uint8_t* ppsData;
  uint32_t ppsSize;
};

// True for the profiles whose sequence parameter set codes chroma_format_idc, the bit depths
// and the scaling-matrix flag (100, 110, 122, 244, 44, 83, 86).
bool AvcIsHighProfile(uint8_t profile);
// Parses the sequence parameter set NAL unit (header byte first) into the handle's record:
// 0; -2 without a NAL unit; 0xC000003C for a scaling matrix; -1 for a set that is cut short or
// holds values outside H.264's ranges.
QuorError AvcParseSps(AvcReadHandle* handle, const uint8_t* nal, uint32_t size);
// Parses the start of a slice header with the handle's parameter set: 0, -2 without a NAL
// unit, -1 for a header cut short.
QuorError AvcParseSliceHeader(const AvcReadHandle* handle, const uint8_t* nal, uint32_t size,
                              AvcSliceHeader* out, uint32_t nalUnitType);
// Finds the next NAL unit from the cursor: 0 with its payload (header byte first) inside the
// window and its size; -1 for damaged data; 0xC0000021 for a NAL unit longer than the window;
// 1 when only zero bytes are left before the end of the file.
QuorError AvcFindNextNal(AvcReadHandle* handle, const uint8_t** nal, uint32_t* size);

QuorError AvcRead_InitModule(const L2ModuleList* list);
const L1ModuleInfo* AvcRead_GetModuleInfo();
QuorError AvcRead_ProbeContainer(int* score, const char* fileName, QuorMemPool* memCtx);
QuorError AvcRead_OpenContainer(L1Handle* out, const char* fileName, QuorMemPool* memCtx);
QuorError AvcRead_CloseContainer(L1Handle handle);
QuorError AvcRead_SetTitle(L1Handle handle, int titleIndex);
QuorError AvcRead_GetInfo(L1Handle handle, uint32_t qid, L1QueryValue* value, int index);
QuorError AvcRead_SetPosition(L1Handle handle, int blockType, int nStream, int64_t* time);
QuorError AvcRead_SetTitleActiveStream(L1Handle handle, int blockType, int nStream, int active);
QuorError AvcRead_ReadNextBlock(L1Handle handle, int* blockType, int* nStream, L1Block* block);
QuorError AvcRead_ReadNextBlockByStream(L1Handle handle, int blockType, int nStream,
                                        L1Block* block);

#endif  // FRAMEWORK_MODULES_AVC_READ_MODULE_H
