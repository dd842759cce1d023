// The layouts of the host records that the stream input front end reads.
#include <gtest/gtest.h>

#include <cstddef>

#include "vekmux/vekmux.h"

namespace {

static_assert(sizeof(vek_block_info) == 68, "block info");
static_assert(offsetof(vek_block_info, pts) == 0, "start time");
static_assert(offsetof(vek_block_info, stop) == 8, "stop time");
static_assert(offsetof(vek_block_info, size) == 16, "byte count");
static_assert(offsetof(vek_block_info, flag) == 20, "flag");
static_assert(offsetof(vek_block_info, pts_valid) == 21, "times valid");
static_assert(offsetof(vek_block_info, position) == 24, "position");
static_assert(offsetof(vek_block_info, dts_valid) == 32, "decode time present");
static_assert(offsetof(vek_block_info, dts) == 36, "decode time");
static_assert(sizeof(vek_audio_format) == 52, "audio format");
static_assert(offsetof(vek_audio_format, channels) == 2, "channels");
static_assert(offsetof(vek_audio_format, sample_rate) == 4, "sampling rate");
static_assert(offsetof(vek_audio_format, byte_rate) == 8, "byte rate");
static_assert(offsetof(vek_audio_format, bits_per_sample) == 12, "bits per sample");
static_assert(sizeof(vek_video_format) == 100, "video format");
static_assert(offsetof(vek_video_format, frame_duration) == 8, "default frame duration");
// The settings head handed to the parser manager: the 32-bit record's first 52 bytes, with
// an 8-byte format pointer and codec-data pointer.
static_assert(sizeof(vek_stream_settings_head) == 60, "settings head");
static_assert(offsetof(vek_stream_settings_head, input_format) == 0, "input format");
static_assert(offsetof(vek_stream_settings_head, stream_type) == 4, "stream type");
static_assert(offsetof(vek_stream_settings_head, format) == 8, "format record");

TEST(HostRecords, LayoutsArePinnedAtCompileTime) {
  SUCCEED();
}

}  // namespace
