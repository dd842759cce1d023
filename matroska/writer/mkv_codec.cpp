/*
 * Translates between the codec identifiers of the formats involved: WAVE format tags and video
 * FourCCs on one side, Matroska CodecIDs on the other. One constant table holds the CodecIDs, and
 * a codec kind is an index into it, so the result of the FourCC lookup can be used to fetch a row
 * directly. The remaining functions are thin fronts over the framework's bitmap-header and SPS
 * code that add argument checks and narrow the error codes. Nothing here keeps state between
 * calls.
 */
#include "matroska/writer/mkv_codec.h"

#include "framework/format_helpers.h"

// Row order matters twice. Kinds index the table, so inserting or moving a row shifts the kinds
// after it, and a tag search stops at the first match: 0xFF yields "A_AAC" rather than a profile
// row, and 0x55 yields "A_MPEG/L3" rather than "A_MS/ACM". Too few rows would leave zeroed ones
// with a null codecId at the end.
const MkvCodecInfo MkvCodecTable[MKV_CODEC_TABLE_ROWS] = {
    {0, MKV_NO_FORMAT_TAG, 0, "UNKNOWN"},
    {1, MKV_NO_FORMAT_TAG, 1, "V_MS/VFW/FOURCC"},
    {2, MKV_NO_FORMAT_TAG, 0, "V_UNCOMPRESSED"},
    {3, MKV_NO_FORMAT_TAG, 0, "V_MPEG4/ISO/SP"},
    {4, MKV_NO_FORMAT_TAG, 1, "V_MPEG4/ISO/ASP"},
    {5, MKV_NO_FORMAT_TAG, 0, "V_MPEG4/ISO/AP"},
    {6, MKV_NO_FORMAT_TAG, 1, "V_MPEG4/ISO/AVC"},
    {7, MKV_NO_FORMAT_TAG, 0, "V_MPEG4/MS/V3"},
    {8, MKV_NO_FORMAT_TAG, 1, "V_MPEG1"},
    {9, MKV_NO_FORMAT_TAG, 1, "V_MPEG2"},
    {10, MKV_NO_FORMAT_TAG, 0, "V_REAL/RV10"},
    {11, MKV_NO_FORMAT_TAG, 0, "V_REAL/RV20"},
    {12, MKV_NO_FORMAT_TAG, 0, "V_REAL/RV30"},
    {13, MKV_NO_FORMAT_TAG, 0, "V_REAL/RV40"},
    {14, MKV_NO_FORMAT_TAG, 0, "V_QUICKTIME"},
    {15, MKV_NO_FORMAT_TAG, 0, "V_THEORA"},
    {16, MKV_NO_FORMAT_TAG, 1, "V_MPEGH/ISO/HEVC"},
    {17, 0x55, 1, "A_MPEG/L3"},
    {18, 0x50, 0, "A_MPEG/L2"},
    {19, 0x50, 0, "A_MPEG/L1"},
    {20, 0x0000, 0, "A_PCM/INT/BIG"},
    {21, 0x0001, 0, "A_PCM/INT/LIT"},
    {22, 0x0003, 0, "A_PCM/FLOAT/IEEE"},
    {23, MKV_NO_FORMAT_TAG, 0, "A_MPC"},
    {24, 0x2000, 1, "A_AC3"},
    {25, 0x27, 1, "A_EAC3"},
    {26, 0x2000, 1, "A_AC3/BSID9"},
    {27, 0x2000, 1, "A_AC3/BSID10"},
    {28, 0x2001, 1, "A_DTS"},
    {29, 0x28, 1, "A_DTS/EXPRESS"},
    {30, 0x6771, 1, "A_VORBIS"},
    {31, MKV_NO_FORMAT_TAG, 0, "A_FLAC"},
    {32, MKV_NO_FORMAT_TAG, 0, "A_REAL/14_4"},
    {33, MKV_NO_FORMAT_TAG, 0, "A_REAL/28_8"},
    {34, MKV_NO_FORMAT_TAG, 0, "A_REAL/COOK"},
    {35, MKV_NO_FORMAT_TAG, 0, "A_REAL/SIPR"},
    {36, MKV_NO_FORMAT_TAG, 0, "A_REAL/RALF"},
    {37, MKV_NO_FORMAT_TAG, 0, "A_REAL/ATRC"},
    {38, 0x55, 1, "A_MS/ACM"},
    {39, 0xFF, 1, "A_AAC"},
    {40, 0xFF, 0, "A_AAC/MPEG2/MAIN"},
    {41, 0xFF, 0, "A_AAC/MPEG2/LC"},
    {42, 0xFF, 0, "A_AAC/MPEG2/LC/SBR"},
    {43, 0xFF, 0, "A_AAC/MPEG2/SSR"},
    {44, 0xFF, 0, "A_AAC/MPEG4/MAIN"},
    {45, 0xFF, 0, "A_AAC/MPEG4/LC"},
    {46, 0xFF, 0, "A_AAC/MPEG4/LC/SBR"},
    {47, 0xFF, 0, "A_AAC/MPEG4/SSR"},
    {48, 0xFF, 0, "A_AAC/MPEG4/LTP"},
    {49, MKV_NO_FORMAT_TAG, 0, "A_QUICKTIME/QDMC"},
    {50, MKV_NO_FORMAT_TAG, 0, "A_QUICKTIME/QDM2"},
    {51, 0x77A1, 0, "A_TTA1"},
    {52, MKV_NO_FORMAT_TAG, 0, "A_WAVPACK4"},
    {53, MKV_NO_FORMAT_TAG, 0, "S_TEXT/UTF8"},
    {54, MKV_NO_FORMAT_TAG, 0, "S_TEXT/SSA"},
    {54, MKV_NO_FORMAT_TAG, 0, "S_SSA"},
    {56, MKV_NO_FORMAT_TAG, 0, "S_TEXT/ASS"},
    {57, MKV_NO_FORMAT_TAG, 0, "S_TEXT/USF"},
    {58, MKV_NO_FORMAT_TAG, 0, "S_IMAGE/BMP"},
    {59, MKV_NO_FORMAT_TAG, 0, "S_VOBSUB"},
    {60, MKV_NO_FORMAT_TAG, 0, "B_VOBBTN"},
};

// The upper half of the tag is ignored, so 0x10055 finds the same row as 0x55. The tag 0xFFFF
// equals MKV_NO_FORMAT_TAG and therefore returns row 0, "UNKNOWN", not null.
const MkvCodecInfo* MkvCodecForFormatTag(uint32_t tag) {
  for (const MkvCodecInfo& row : MkvCodecTable) {
    if (row.formatTag == (tag & 0xFFFFu)) return &row;
  }
  return nullptr;
}

namespace {

struct VideoCodecRow {
  uint32_t fourcc;
  MkvCodecKind kind;
};

// MPEG-4 part 2 goes out under its own CodecID, since decoders read no 'KW50' FourCC.
constexpr VideoCodecRow kVideoCodecs[] = {
    {FOURCC_AVC1, MKV_CODEC_V_MPEG4_ISO_AVC}, {FOURCC_H264, MKV_CODEC_V_MPEG4_ISO_AVC},
    {FOURCC_HEVC, MKV_CODEC_V_MPEGH_ISO_HEVC}, {FOURCC_KW50, MKV_CODEC_V_MPEG4_ISO_ASP},
    {FOURCC_MPG1, MKV_CODEC_V_MPEG1},          {FOURCC_MPG2, MKV_CODEC_V_MPEG2},
};

}  // namespace

MkvCodecKind MkvVideoCodecKind(uint32_t compressionFourCC) {
  for (const VideoCodecRow& row : kVideoCodecs) {
    if (row.fourcc == compressionFourCC) return row.kind;
  }
  // An unlisted FourCC is not an error, so callers get a valid table index for every input.
  return MKV_CODEC_V_MS_VFW_FOURCC;
}

void MkvBitmapInfoFromFormat(const L1VideoFormat* format, BITMAPINFOHEADER* out) {
  if (!format || !out) return;
  L1BitmapInfoFromVideoFormat(format, format->compressionFourCC, out);
}

QuorError MkvParseH264Sps(MkvH264SpsInfo* info, const uint8_t* sps, uint32_t length,
                          uint32_t* aspectFlag, uint32_t* vuiBitPosition) {
  // A null sps passes this check when length is 0; the parser then decides on the empty unit.
  if (!info || (!sps && length > 0)) return QUOR_ERR_INVALID_ARG;
  if (aspectFlag) *aspectFlag = 0;
  const QuorError e = AvcParseSpsUnit(sps, length, AvcSpsExtent::kWhole, info, vuiBitPosition);
  // Copied before the result is looked at, so after a failed parse the caller gets the flag as the
  // parser left it in *info.
  if (aspectFlag) *aspectFlag = info->aspect_ratio_info_present_flag;
  return e == QUOR_OK ? QUOR_OK : QUOR_ERR_SPS_UNSUPPORTED;
}
