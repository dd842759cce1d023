// Query ids: the 32-bit names of every property that passes through GetInfo and SetInfo of a
// layer-1 module, of layer 2 or of a byte stream.
//
// An id is group << 16 | item << 8 | media << 4 | type. The whole 24-bit value is the identity:
// two ids may share group and item and differ only in media or type.
#ifndef FRAMEWORK_QUERY_IDS_H
#define FRAMEWORK_QUERY_IDS_H

#include <cstdint>

// Media nibble (bits 4..7).
constexpr uint32_t VEK_QID_MEDIA_NONE = 0;
// Example: VEK_QID_VID_STREAM_FORMAT is 0x80101b, whose second-lowest hex digit is 1. The nibble
// cannot be inferred from a name: VEK_QID_VID_STREAM_NAME is 0x80160a and VEK_QID_VID_CODEC_ID is
// 0x801a0a, both with media 0. Code that selects by media must read the value.
constexpr uint32_t VEK_QID_MEDIA_VIDEO = 1;
// The interleave info ids show the nibble at work: 0x800311, 0x800321 and 0x800331 share group
// 0x80, item 0x03 and type 1, and only the media digit separates video, audio and subtitle.
constexpr uint32_t VEK_QID_MEDIA_AUDIO = 2;
// Highest media value defined here. The field is four bits wide, so VekQidMedia can return up to
// 15 for an arbitrary number, and a table indexed by media needs a range check first.
constexpr uint32_t VEK_QID_MEDIA_SUBTITLE = 3;

// Type nibble (bits 0..3): how the value travels in an L1QueryValue.
constexpr uint32_t VEK_QID_TYPE_SMALL = 0x1;   // flag or small value
// Example: VEK_QID_USE_INDEX, 0x420302. Flags also travel as type 1, as in VEK_QID_BLOCK_ON_READ,
// 0x250101, so testing for this type alone does not find every on/off property.
constexpr uint32_t VEK_QID_TYPE_FLAG = 0x2;    // flag
// Example: VEK_QID_NUM_CONTAINER_TITLE, 0x100003. Not every id named as a count uses it:
// VEK_QID_PLAYLISTS_GET_COUNT is 0x50a006, an unsigned 32-bit number.
constexpr uint32_t VEK_QID_TYPE_COUNT = 0x3;   // count
// Example: VEK_QID_CONTAINER_TITLE_ID, 0x100405. The numbering steps from 3 to 5; no constant is
// defined for type 4.
constexpr uint32_t VEK_QID_TYPE_I32 = 0x5;     // signed 32-bit number
// Example: VEK_QID_GET_AVI_RIFF_SIZE, 0x410106. It differs from type 5 in signedness only, so a
// value with the top bit set reads as negative if the two are mixed up.
constexpr uint32_t VEK_QID_TYPE_U32 = 0x6;     // unsigned 32-bit number
// At 100 ns a unit, one second is 10,000,000. VEK_QID_TITLE_DURATION, 0x450e07, and
// VEK_QID_METADATA_OFFSET, 0x900307, both have this type, so the type alone does not say whether a
// number is a time or a byte offset.
constexpr uint32_t VEK_QID_TYPE_TIME = 0x7;    // signed 64-bit time (100 ns) or offset
// Example: VEK_QID_GET_FILE_SIZE, 0x240208. The sync time ids 0x106308 and 0x106408 carry this
// type as well, not type 7, so a name that speaks of time does not settle the signedness.
constexpr uint32_t VEK_QID_TYPE_U64 = 0x8;     // unsigned 64-bit number
// Example: VEK_QID_CONTAINER_TITLE_NAME, 0x10010a. Some ids whose names read like switches have
// this type too, such as VEK_QID_MKV_SET_WRITE_BLOCK_DURATIONS, 0x50b80a; take the type from the
// value. No constant is defined for type 9, just below.
constexpr uint32_t VEK_QID_TYPE_TEXT = 0xa;    // text in the caller's buffer
// Example: VEK_QID_AUD_STREAM_FORMAT, 0x80112b. The raw write module checks an incoming valueType
// against its own constant of the same number, 0x0b, so changing this one means changing that one.
// The type says only that a record is passed, not which; the id decides the layout.
constexpr uint32_t VEK_QID_TYPE_RECORD = 0xb;  // record in the caller's buffer

// Traced on 0x80112b: the shift by 16 leaves 0x80, and the mask keeps it. Bits 24 to 31 are
// dropped, so 0x0180112b also yields 0x80. The fields therefore do not prove that a number is a
// known id; VekQueryIdName compares all 32 bits and would not find that one.
constexpr uint32_t VekQidGroup(uint32_t id) {
  return (id >> 16) & 0xff;
}
// Traced on 0x80112b: the shift by 8 gives 0x8011, and the mask leaves 0x11. Items are numbered
// within a group and can repeat with another media or type. In group 0x80, item 0x02 belongs both
// to 0x800213, a video stream limit, and to 0x800221, an audio interleave flag, so a dispatch on
// group and item alone would merge them.
constexpr uint32_t VekQidItem(uint32_t id) {
  return (id >> 8) & 0xff;
}
// Traced on 0x80112b: the shift by 4 gives 0x80112, and the mask leaves 2, VEK_QID_MEDIA_AUDIO. A
// result of 0 means that the id names no medium in its value, which also holds for ids that have a
// medium in their name, such as VEK_QID_AUD_CODEC_ID, 0x801b0a.
constexpr uint32_t VekQidMedia(uint32_t id) {
  return (id >> 4) & 0xf;
}
// Traced on 0x80112b: the mask leaves 0xb, a record. Masking the type off loses identity:
// VEK_QID_GET_TOOL_VERSION is 0x85760a and VEK_QID_SET_TITLE_DRMICP is 0x85760b, equal in group,
// item and media. One passes text and the other a record, so confusing them would also misread the
// caller's buffer.
constexpr uint32_t VekQidType(uint32_t id) {
  return id & 0xf;
}

// The full vocabulary as X(name, value), in group order.
#define VEK_QUERY_ID_LIST(X)                                   \
  X(VEK_QID_NUM_CONTAINER_TITLE, 0x100003u)                    \
  X(VEK_QID_CONTAINER_TITLE_NAME, 0x10010au)                   \
  X(VEK_QID_CONTAINER_FILE_NAME, 0x10020au)                    \
  X(VEK_QID_CONTAINER_PREV_NAME, 0x10030au)                    \
  X(VEK_QID_CONTAINER_TITLE_ID, 0x100405u)                     \
  X(VEK_QID_CONTAINER_NEXT_NAME, 0x10050au)                    \
  X(VEK_QID_CONTAINER_MUX_APP, 0x10060au)                      \
  X(VEK_QID_CONTAINER_WRITE_APP, 0x10070au)                    \
  X(VEK_QID_CONTAINER_TITLE_RIFF_OFFSET, 0x100907u)            \
  X(VEK_QID_NUM_TITLE_STREAMS, 0x105003u)                      \
  X(VEK_QID_NUM_TITLE_STREAMS_PROP, 0x105103u)                 \
  X(VEK_QID_NUM_ACTIVE_TITLE_STREAMS, 0x105203u)               \
  X(VEK_QID_TITLEMEDIA_PREV_SYNC_POINT, 0x105e05u)             \
  X(VEK_QID_TITLEMEDIA_NEXT_SYNC_POINT, 0x105f05u)             \
  X(VEK_QID_TITLEMEDIA_FILE_OFFSET, 0x106008u)                 \
  X(VEK_QID_TITLEMEDIA_VID_ABSOLUTE_TRACK_NUM, 0x106015u)      \
  X(VEK_QID_TITLEMEDIA_AUD_ABSOLUTE_TRACK_NUM, 0x106125u)      \
  X(VEK_QID_TITLEMEDIA_SUB_ABSOLUTE_TRACK_NUM, 0x106235u)      \
  X(VEK_QID_TITLEMEDIA_PREV_SYNC_TIME, 0x106308u)              \
  X(VEK_QID_TITLEMEDIA_NEXT_SYNC_TIME, 0x106408u)              \
  X(VEK_QID_TITLEDATA_METADATA, 0x11230bu)                     \
  X(VEK_QID_TITLEDATA_MENU_INFO, 0x11250bu)                    \
  X(VEK_QID_TITLEDATA_STREAM_BLOCKTYPE, 0x112905u)             \
  X(VEK_QID_SET_HTTP_AUTH, 0x21010bu)                          \
  X(VEK_QID_GET_HTTP_AUTH, 0x21020bu)                          \
  X(VEK_QID_GET_PROGRESS, 0x230101u)                           \
  X(VEK_QID_GET_BITRATE, 0x240105u)                            \
  X(VEK_QID_GET_FILE_SIZE, 0x240208u)                          \
  X(VEK_QID_GET_WAIT_TIME, 0x240307u)                          \
  X(VEK_QID_GET_CACHE_FILEPATH, 0x24040au)                     \
  X(VEK_QID_GET_CACHE_FILEPATH_LENGTH, 0x240506u)              \
  X(VEK_QID_GET_FILE_DOWNLOADED_SIZE, 0x240608u)               \
  X(VEK_QID_BLOCK_ON_READ, 0x250101u)                          \
  X(VEK_QID_BYTES_AVAILABLE_AHEAD, 0x250208u)                  \
  X(VEK_QID_FILE_POSITION, 0x250308u)                          \
  X(VEK_QID_IDLE_DOWNLOAD, 0x250406u)                          \
  X(VEK_QID_IDLE_DOWNLOAD_AND_RESUME, 0x250506u)               \
  X(VEK_QID_CHAPTERS_BEGIN, 0x404b01u)                         \
  X(VEK_QID_CHAPTERS_CHAPTER_NAME, 0x404b0bu)                  \
  X(VEK_QID_CHAPTERS_CHAPTER_COUNT, 0x404c03u)                 \
  X(VEK_QID_GET_AVI_RIFF_SIZE, 0x410106u)                      \
  X(VEK_QID_SET_AVI_RIFF_SIZE, 0x410206u)                      \
  X(VEK_QID_GET_AVIX_STEP_SIZE, 0x410306u)                     \
  X(VEK_QID_SET_AVIX_STEP_SIZE, 0x410406u)                     \
  X(VEK_QID_GET_INDX_TYPE, 0x410506u)                          \
  X(VEK_QID_SET_INDX_TYPE, 0x410606u)                          \
  X(VEK_QID_GET_STD_INDEX_NUM_ENTRIES, 0x410706u)              \
  X(VEK_QID_SET_STD_INDEX_NUM_ENTRIES, 0x410806u)              \
  X(VEK_QID_NUM_TITLEMEDIA_AUDIOMEDIA, 0x410823u)              \
  X(VEK_QID_GET_INDX_GAP, 0x410906u)                           \
  X(VEK_QID_SET_INDX_GAP, 0x410a06u)                           \
  X(VEK_QID_GET_INDEX_POS, 0x410b06u)                          \
  X(VEK_QID_SET_INDEX_POS, 0x410c06u)                          \
  X(VEK_QID_GET_SUPER_INDEX_NUM_ENTRIES, 0x410d06u)            \
  X(VEK_QID_SET_SUPER_INDEX_NUM_ENTRIES, 0x410e06u)            \
  X(VEK_QID_NUM_TITLEMEDIA_SUBTITLEMEDIA, 0x411233u)           \
  X(VEK_QID_GET_KEYFRAME_GAP, 0x420106u)                       \
  X(VEK_QID_SET_KEYFRAME_GAP, 0x420206u)                       \
  X(VEK_QID_USE_INDEX, 0x420302u)                              \
  X(VEK_QID_USE_CACHELESS_INDEX, 0x420402u)                    \
  X(VEK_QID_GET_MIN_MEM_USAGE, 0x420502u)                      \
  X(VEK_QID_SET_MIN_MEM_USAGE, 0x420602u)                      \
  X(VEK_QID_USE_HIERARCHICAL_INDEX, 0x420702u)                 \
  X(VEK_QID_ON_THE_FLY_INDEX, 0x420802u)                       \
  X(VEK_QID_SET_SRT_OUTPUT_TEXT, 0x430002u)                    \
  X(VEK_QID_GET_SRT_OUTPUT_TEXT, 0x430102u)                    \
  X(VEK_QID_SET_ADVANCED_INDEX_GAP, 0x440006u)                 \
  X(VEK_QID_NUM_TITLEMEDIA_VIDEOMEDIA, 0x450513u)              \
  X(VEK_QID_TITLEDATA_VIDEOFRAMECOUNT, 0x450b15u)              \
  X(VEK_QID_TITLEDATA_VIDEO_FRAME_FROM_TIME, 0x450c15u)        \
  X(VEK_QID_TITLE_DURATION, 0x450e07u)                         \
  X(VEK_QID_LACEINFO, 0x50002bu)                               \
  X(VEK_QID_DELACE_BLOCKS, 0x500106u)                          \
  X(VEK_QID_CHAPTERS_CHAPTER_STARTTIME, 0x504c07u)             \
  X(VEK_QID_CHAPTERS_CHAPTER_ENDTIME, 0x504d07u)               \
  X(VEK_QID_EDITION_ORDERED, 0x504e01u)                        \
  X(VEK_QID_CHAPTERS_CHAPTER_HIDDEN, 0x504f01u)                \
  X(VEK_QID_CHAPTERS_CHAPTER_LANG, 0x505001u)                  \
  X(VEK_QID_CHAPTERS_CHAPTER_COUNTRY, 0x505101u)               \
  X(VEK_QID_PLAYLISTS_GET_COUNT, 0x50a006u)                    \
  X(VEK_QID_PLAYLISTS_GET_PROP, 0x50a10bu)                     \
  X(VEK_QID_PLAYLISTS_SET_PLAYLIST_IDX, 0x50a206u)             \
  X(VEK_QID_PLAYLISTS_SET_ALLOW_ORDERED_FLAG, 0x50a302u)       \
  X(VEK_QID_EDITIONENTRY_GET_COUNT, 0x50a406u)                 \
  X(VEK_QID_EDITIONENTRY_GET_PROP, 0x50a50bu)                  \
  X(VEK_QID_EDITIONENTRY_SET_PLAYLIST_IDX, 0x50a606u)          \
  X(VEK_QID_TAGS_SET_CURRENTTAGIDX, 0x50b005u)                 \
  X(VEK_QID_TAGS_SET_SIMPLETAGID, 0x50b105u)                   \
  X(VEK_QID_TAGS_GET_INFO, 0x50b202u)                          \
  X(VEK_QID_TAGS_GET_TAG_TARGET_TRACK, 0x50b306u)              \
  X(VEK_QID_TAGS_GET_TAG_TARGET_EDITION, 0x50b406u)            \
  X(VEK_QID_TAGS_GET_TAG_TARGET_CHAPTER, 0x50b506u)            \
  X(VEK_QID_TAGS_GET_TAG_TARGET_ATTACHMENT, 0x50b606u)         \
  X(VEK_QID_SET_FILE_NAME, 0x50b70au)                          \
  X(VEK_QID_MKV_SET_WRITE_BLOCK_DURATIONS, 0x50b80au)          \
  X(VEK_QID_MKV_SET_WRITE_HIERARCHICAL_INDEX, 0x50b90au)       \
  X(VEK_QID_MKV_SET_INTERLACED, 0x50ba02u)                     \
  X(VEK_QID_TAGS_GET_SIMPLETAG_NAME_SIZE, 0x50bb06u)           \
  X(VEK_QID_TAGS_GET_SIMPLETAG_NAME, 0x50bc0au)                \
  X(VEK_QID_TAGS_GET_SIMPLETAG_STRING_SIZE, 0x50bd06u)         \
  X(VEK_QID_TAGS_GET_SIMPLETAG_STRING, 0x50be0au)              \
  X(VEK_QID_TAGS_GET_SIMPLETAG_LANGUAGE_SIZE, 0x50bf06u)       \
  X(VEK_QID_TAGS_GET_SIMPLETAG_LANGUAGE, 0x50c00au)            \
  X(VEK_QID_TAGS_GET_SIMPLETAG_BINARY_SIZE, 0x50c106u)         \
  X(VEK_QID_TAGS_GET_SIMPLETAG_BINARY, 0x50c20bu)              \
  X(VEK_QID_TAGS_GET_SIMPLETAG_CHILDID, 0x50c308u)             \
  X(VEK_QID_TAGS_GET_SIMPLETAGINFO_BYINDEX, 0x50c40bu)         \
  X(VEK_QID_TAGS_GET_SIMPLETAGINFO_BYID, 0x50c50bu)            \
  X(VEK_QID_TAGS_GET_NUMTAGS, 0x50c606u)                       \
  X(VEK_QID_MKV_SET_DSAS_MODE, 0x50c701u)                      \
  X(VEK_QID_MKV_SET_CLUSTER_DURATION_QUORTIME, 0x50c807u)      \
  X(VEK_QID_MKV_SET_CLUSTER_DURATION_FRAMES, 0x50c907u)        \
  X(VEK_QID_MKV_SET_WRITE_BLOCK_GROUP_POSITIONS, 0x50d001u)    \
  X(VEK_QID_LOG_FILE, 0x50d10bu)                               \
  X(VEK_QID_MKV_IS_INTERLACED, 0x510012u)                      \
  X(VEK_QID_MKV_COMBINE_FIELDS, 0x510112u)                     \
  X(VEK_QID_SET_DSC_FONTFILE, 0x52003au)                       \
  X(VEK_QID_TAGS_SET_TAG, 0x550106u)                           \
  X(VEK_QID_TAGS_SET_TAG_TARGET, 0x550206u)                    \
  X(VEK_QID_TAGS_SET_SIMPLE_TAG, 0x550306u)                    \
  X(VEK_QID_GET_TRICK_TRACK_PROP, 0x55110bu)                   \
  X(VEK_QID_SET_TRICK_TRACK_PROP, 0x55120bu)                   \
  X(VEK_QID_GET_MASTER_TRACK_PROP, 0x55130bu)                  \
  X(VEK_QID_SET_MASTER_TRACK_PROP, 0x55140bu)                  \
  X(VEK_QID_EDTD, 0x60000bu)                                   \
  X(VEK_QID_GET_VID_ATTACHMENT_LINK_COUNT, 0x700006u)          \
  X(VEK_QID_GET_AUD_ATTACHMENT_LINK_COUNT, 0x700106u)          \
  X(VEK_QID_GET_SUB_ATTACHMENT_LINK_COUNT, 0x700206u)          \
  X(VEK_QID_GET_VID_ATTACHMENT_LINKS, 0x700308u)               \
  X(VEK_QID_GET_AUD_ATTACHMENT_LINKS, 0x700408u)               \
  X(VEK_QID_GET_SUB_ATTACHMENT_LINKS, 0x700508u)               \
  X(VEK_QID_GET_ATTACHMENT_COUNT, 0x710006u)                   \
  X(VEK_QID_GET_ATTACHMENT_SIZE, 0x710106u)                    \
  X(VEK_QID_GET_ATTACHMENTINFO, 0x71020bu)                     \
  X(VEK_QID_SET_ATTACHMENT, 0x71030bu)                         \
  X(VEK_QID_SET_SUB_ATTACHMENT_LINK, 0x710408u)                \
  X(VEK_QID_GET_SUB_ATTACHMENT_LINK, 0x710508u)                \
  X(VEK_QID_INTERLEAVER_HANDLE, 0x800005u)                     \
  X(VEK_QID_INTERLEAVE_INTERVAL, 0x800105u)                    \
  X(VEK_QID_MAX_SUPPORTED_VID_STREAMS, 0x800213u)              \
  X(VEK_QID_INTERLEAVE_AUD_STREAM_FIXED, 0x800221u)            \
  X(VEK_QID_INTERLEAVE_VID_INFO, 0x800311u)                    \
  X(VEK_QID_INTERLEAVE_AUD_INFO, 0x800321u)                    \
  X(VEK_QID_MAX_SUPPORTED_AUD_STREAMS, 0x800323u)              \
  X(VEK_QID_INTERLEAVE_SUB_INFO, 0x800331u)                    \
  X(VEK_QID_MAX_SUPPORTED_SUB_STREAMS, 0x800433u)              \
  X(VEK_QID_TOTAL_NUM_TITLEMEDIA_VIDEOMEDIA, 0x800513u)        \
  X(VEK_QID_TOTAL_NUM_TITLEMEDIA_AUDIOMEDIA, 0x800623u)        \
  X(VEK_QID_TOTAL_NUM_TITLEMEDIA_SUBTITLEMEDIA, 0x800733u)     \
  X(VEK_QID_VID_STREAM_FORMAT, 0x80101bu)                      \
  X(VEK_QID_AUD_STREAM_FORMAT, 0x80112bu)                      \
  X(VEK_QID_SUB_STREAM_FORMAT, 0x80123bu)                      \
  X(VEK_QID_GET_CONTAINER_TYPE, 0x801305u)                     \
  X(VEK_QID_TITLE_SUGGESTED_BUFFER_SIZE, 0x801405u)            \
  X(VEK_QID_MENU_SUGGESTED_BUFFER_SIZE, 0x801505u)             \
  X(VEK_QID_VID_STREAM_NAME, 0x80160au)                        \
  X(VEK_QID_VID_MIME_TYPE, 0x80161au)                          \
  X(VEK_QID_AUD_STREAM_NAME, 0x80170au)                        \
  X(VEK_QID_AUD_MIME_TYPE, 0x80172au)                          \
  X(VEK_QID_SUB_STREAM_NAME, 0x80180au)                        \
  X(VEK_QID_SUB_MIME_TYPE, 0x80183au)                          \
  X(VEK_QID_STREAM_NAME, 0x80190au)                            \
  X(VEK_QID_VID_CODEC_ID, 0x801a0au)                           \
  X(VEK_QID_AUD_CODEC_ID, 0x801b0au)                           \
  X(VEK_QID_SUB_CODEC_ID, 0x801c0au)                           \
  X(VEK_QID_VID_CODEC_NAME, 0x801d0au)                         \
  X(VEK_QID_AUD_CODEC_NAME, 0x801e0au)                         \
  X(VEK_QID_SUB_CODEC_NAME, 0x801f0au)                         \
  X(VEK_QID_GET_SUBTITLE_MEDIA_PROP, 0x85003bu)                \
  X(VEK_QID_SET_SUBTITLE_MEDIA_PROP, 0x85023bu)                \
  X(VEK_QID_GET_HDSUBTITLE_MEDIA_PROP, 0x85033bu)              \
  X(VEK_QID_SET_HDSUBTITLE_MEDIA_PROP, 0x85043bu)              \
  X(VEK_QID_GET_OVERLAY_MEDIA_PROP, 0x85140bu)                 \
  X(VEK_QID_SET_OVERLAY_MEDIA_PROP, 0x85160bu)                 \
  X(VEK_QID_GET_AUDIO_MEDIA_PROP, 0x85282bu)                   \
  X(VEK_QID_SET_AUDIO_MEDIA_PROP, 0x852a2bu)                   \
  X(VEK_QID_GET_VIDEO_MEDIA_PROP, 0x852c1bu)                   \
  X(VEK_QID_SET_VIDEO_MEDIA_PROP, 0x852e1bu)                   \
  X(VEK_QID_GET_TITLE_MEDIA_PROP, 0x85300bu)                   \
  X(VEK_QID_SET_TITLE_MEDIA_PROP, 0x85320bu)                   \
  X(VEK_QID_GET_STREAMS_PROP, 0x854c0bu)                       \
  X(VEK_QID_SET_STREAMS_PROP, 0x854e0bu)                       \
  X(VEK_QID_GET_TITLE_PROP, 0x85600bu)                         \
  X(VEK_QID_SET_TITLE_PROP, 0x85620bu)                         \
  X(VEK_QID_GET_CONTAINER_PROP, 0x85640bu)                     \
  X(VEK_QID_SET_CONTAINER_PROP, 0x85660bu)                     \
  X(VEK_QID_GET_TITLE_VIDEO_INDEX, 0x85671bu)                  \
  X(VEK_QID_GET_VID_STREAMNAME_PROP, 0x85691bu)                \
  X(VEK_QID_HAS_TITLE_DRM1, 0x857003u)                         \
  X(VEK_QID_SET_VID_STREAMNAME_PROP, 0x85701bu)                \
  X(VEK_QID_GET_TITLE_DRM1_DATA_SIZE, 0x857105u)               \
  X(VEK_QID_GET_AUD_STREAMNAME_PROP, 0x85712bu)                \
  X(VEK_QID_GET_TITLE_DRM1, 0x85720bu)                         \
  X(VEK_QID_SET_AUD_STREAMNAME_PROP, 0x85722bu)                \
  X(VEK_QID_SET_TITLE_DRM1, 0x85730bu)                         \
  X(VEK_QID_GET_SUB_STREAMNAME_PROP, 0x85733bu)                \
  X(VEK_QID_SET_SUB_STREAMNAME_PROP, 0x85743bu)                \
  X(VEK_QID_SET_TOOL_VERSION, 0x85750au)                       \
  X(VEK_QID_GET_TOOL_VERSION, 0x85760au)                       \
  X(VEK_QID_SET_TITLE_DRMICP, 0x85760bu)                       \
  X(VEK_QID_GET_FORMAT_VERSION, 0x85770au)                     \
  X(VEK_QID_GET_TITLE_DRMICP, 0x85770bu)                       \
  X(VEK_QID_HAS_TITLE_DRMICP, 0x857803u)                       \
  X(VEK_QID_PROFILE_NAME, 0x85780au)                           \
  X(VEK_QID_GET_TITLE_DRMICP_DATA_SIZE, 0x857905u)             \
  X(VEK_QID_SET_STREAM_EOS, 0x85790bu)                         \
  X(VEK_QID_GET_TRACK_PROP, 0x85800bu)                         \
  X(VEK_QID_SET_TRACK_PROP, 0x85820bu)                         \
  X(VEK_QID_METADATA_TITLE_INFO, 0x90010bu)                    \
  X(VEK_QID_METADATA_BITSTREAM, 0x90020bu)                     \
  X(VEK_QID_METADATA_OFFSET, 0x900307u)                        \
  X(VEK_QID_MENUMEDIA_OFFSET, 0x900407u)                       \
  X(VEK_QID_INPUTSTREAM_SET_HTTP_AUTH, 0xa0000bu)              \
  X(VEK_QID_INPUTSTREAM_GET_HTTP_AUTH, 0xa0010bu)              \
  X(VEK_QID_STREAM_GET_STREAMTYPE, 0xa00206u)                  \
  X(VEK_QID_STREAM_GET_FILENAME_LENGTH, 0xa00306u)             \
  X(VEK_QID_STREAM_GET_FILENAME, 0xa0040au)                    \
  X(VEK_QID_STREAM_SET_FILESIZE, 0xa00508u)                    \
  X(VEK_QID_STREAM_SET_BUFFER_MEM, 0xa0060bu)                  \
  X(VEK_QID_STREAM_GET_BUFFER_MEM, 0xa0070bu)                  \
  X(VEK_QID_STREAM_SET_BUFFER_MEM_SIZE, 0xa00808u)             \
  X(VEK_QID_STREAM_GET_BUFFER_MEM_SIZE, 0xa00908u)             \
  X(VEK_QID_STREAM_BYTE_RANGE_REQUESTS, 0xa00a06u)             \
  X(VEK_QID_STREAM_GET_FILESIZE, 0xa00b08u)                    \
  X(VEK_QID_TRACK_VITALS, 0xae001bu)                           \
  X(VEK_QID_TRACK_VITALS_SIZE, 0xae0116u)                      \
  X(VEK_QID_VIDEO_CODEC_PRIVATE_DATA_SIZE, 0xb00006u)          \
  X(VEK_QID_VIDEO_CODEC_PRIVATE_DATA, 0xb0010bu)               \
  X(VEK_QID_AUDIO_CODEC_PRIVATE_DATA_SIZE, 0xb00206u)          \
  X(VEK_QID_AUDIO_CODEC_PRIVATE_DATA, 0xb0030bu)               \
  X(VEK_QID_SUBTITLE_CODEC_PRIVATE_DATA_SIZE, 0xb00406u)       \
  X(VEK_QID_SUBTITLE_CODEC_PRIVATE_DATA, 0xb0050bu)            \
  X(VEK_QID_AUDIO_CONTENT_COMPRESSION_ALGO, 0xb00606u)         \
  X(VEK_QID_AUDIO_CONTENT_COMPRESSION_SETTING, 0xb0070bu)      \
  X(VEK_QID_AUDIO_CONTENT_COMPRESSION_SETTING_SIZE, 0xb00806u) \
  X(VEK_QID_SPS_SIZE, 0xb30006u)                               \
  X(VEK_QID_SPS_DATA, 0xb3010bu)                               \
  X(VEK_QID_PPS_SIZE, 0xb30206u)                               \
  X(VEK_QID_PPS_DATA, 0xb3030bu)                               \
  X(VEK_QID_VIDEO_MEDIA_DESCRIPTION, 0xb50006u)                \
  X(VEK_QID_AUDIO_MEDIA_DESCRIPTION, 0xb50106u)                \
  X(VEK_QID_SUBTITLE_MEDIA_DESCRIPTION, 0xb50206u)             \
  X(VEK_QID_ENHANCEDTRACK, 0xe0001bu)                          \
  X(VEK_QID_MASTERTRACK, 0xe1001bu)

// Turns an entry such as X(VEK_QID_LACEINFO, 0x50002bu) into "constexpr uint32_t VEK_QID_LACEINFO
// = 0x50002bu;". The semicolon belongs here because the list puts no separator between its
// entries; the table in query_ids.cpp supplies a comma in the same place. Constexpr variables at
// namespace scope have internal linkage, so several source files can include this header without
// clashing at link time.
#define VEK_QID_DECLARE_(name, value) constexpr uint32_t name = value;
// The same list later fills the name table, so an id added there gets its constant and its name
// together. Each line of the list but the last must end in a backslash, and a // comment inside
// would swallow the entries after it, since lines are joined before comments are removed. A
// repeated name fails to compile here, but a repeated value does not: VekQueryIdName would then
// return the name listed first. The lookup does not need the values to be sorted.
VEK_QUERY_ID_LIST(VEK_QID_DECLARE_)
#undef VEK_QID_DECLARE_

struct VekQueryIdRecord {
  // The complete id with media and type included, matched by plain equality. A caller that has
  // only a group and an item cannot look up a name with it.
  uint32_t id;
  // A string literal made from the constant's own spelling, so renaming a constant changes the
  // text as well. It lives as long as the program, must not be freed, and is never null in the
  // table; a null from VekQueryIdName therefore always means an unknown id.
  const char* name;
};

// Every id of the vocabulary with its name, in list order.
extern const VekQueryIdRecord VekQueryIdTable[];
// Needed because the array is declared without a bound: sizeof cannot be applied to it outside
// query_ids.cpp. Valid indexes run from 0 to VekQueryIdCount - 1, and no end marker follows the
// last record. The extern declaration matters to the definition too, since a const variable at
// namespace scope would otherwise be private to its source file. The value is a constant
// expression, so it is ready before any dynamic initialization runs.
extern const int VekQueryIdCount;

// The name of an id ("VEK_QID_GET_FILE_SIZE"), or null when the id is not in the vocabulary.
const char* VekQueryIdName(uint32_t id);

#endif  // FRAMEWORK_QUERY_IDS_H
