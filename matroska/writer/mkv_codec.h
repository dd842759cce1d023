// Matroska codec helpers shared by the writer and the reader: the CodecID table, the bitmap
// info header of Video-for-Windows tracks, the H.264 sequence parameter set parse and the
// element-info records.
#ifndef MATROSKA_WRITER_MKV_CODEC_H
#define MATROSKA_WRITER_MKV_CODEC_H

#include <cstdint>

#include "framework/avc_sps.h"
#include "framework/l1_module.h"
#include "framework/quor_error.h"

// Codec kinds: the row index of the CodecID table (row 55, "S_SSA", has kind 54).
enum MkvCodecKind : uint32_t {
  MKV_CODEC_UNKNOWN = 0,
  MKV_CODEC_V_MS_VFW_FOURCC = 1,
  MKV_CODEC_V_MPEG4_ISO_ASP = 4,
  MKV_CODEC_V_MPEG4_ISO_AVC = 6,
  MKV_CODEC_V_MPEG1 = 8,
  MKV_CODEC_V_MPEG2 = 9,
  MKV_CODEC_V_MPEGH_ISO_HEVC = 16,
  MKV_CODEC_A_MPEG_L3 = 17,
  MKV_CODEC_A_MPEG_L2 = 18,
  MKV_CODEC_A_MPEG_L1 = 19,
  MKV_CODEC_A_AC3 = 24,
  MKV_CODEC_A_AAC = 39,
  MKV_CODEC_S_TEXT_UTF8 = 53,
  MKV_CODEC_S_TEXT_SSA = 54,
  MKV_CODEC_S_TEXT_ASS = 56,
  MKV_CODEC_S_IMAGE_BMP = 58,
  MKV_CODEC_S_VOBSUB = 59,
};

constexpr uint32_t MKV_NO_FORMAT_TAG = 0xFFFF;

struct MkvCodecInfo {
  uint32_t kind;       // MkvCodecKind
  uint32_t formatTag;  // WAVE format tag, MKV_NO_FORMAT_TAG for none
  uint32_t writable;   // 1: the writer may emit this CodecID
  const char* codecId;
};

constexpr int MKV_CODEC_TABLE_ROWS = 61;
extern const MkvCodecInfo MkvCodecTable[MKV_CODEC_TABLE_ROWS];

// The first row whose format tag equals the low 16 bits of tag; null when none does.
const MkvCodecInfo* MkvCodecForFormatTag(uint32_t tag);

// The codec kind a video track of a compression FourCC is written as: H.264, HEVC, MPEG-4
// part 2 and MPEG-1/2 video under their own CodecIDs, anything else in the
// Video-for-Windows compatibility form (MKV_CODEC_V_MS_VFW_FOURCC).
MkvCodecKind MkvVideoCodecKind(uint32_t compressionFourCC);

// Fills the 40-byte bitmap info header from a video format (display size in the two
// pixels-per-meter fields).
void MkvBitmapInfoFromFormat(const L1VideoFormat* format, BITMAPINFOHEADER* out);

// The sequence parameter set record is the framework's, filled by its parse.
using MkvH264HrdInfo = AvcHrdInfo;
using MkvH264SpsInfo = AvcSpsInfo;

// Parses an SPS NAL unit (its first byte is the NAL unit header) into *info, the whole VUI
// included. 0, or QUOR_ERR_SPS_UNSUPPORTED for a scaling matrix, a value outside the standard's
// range or an SPS that ends before its syntax does (the fields read so far stay); -2 for null
// arguments. The
// aspect flag, when given, becomes aspect_ratio_info_present_flag; the VUI bit position, when
// given, the bit offset of that flag in the unescaped payload.
QuorError MkvParseH264Sps(MkvH264SpsInfo* info, const uint8_t* sps, uint32_t length,
                          uint32_t* aspectFlag, uint32_t* vuiBitPosition);

// Constant {id, type, name} records of the elements the Matroska reader handles.
struct MkvElementInfo {
  uint32_t id;
  uint32_t type;  // EbmlType
  const char* name;
};

constexpr int MKV_ELEMENT_INFO_COUNT = 147;
extern const MkvElementInfo MkvElementInfoTable[MKV_ELEMENT_INFO_COUNT];

#endif  // MATROSKA_WRITER_MKV_CODEC_H
