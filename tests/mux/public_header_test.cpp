// Every host-visible record of the public header keeps its pinned size and offsets.
#include <gtest/gtest.h>

#include <cstring>

#include "vekmux/vekmux.h"
// Pins the layout at compile time, so a moved field or a changed size stops the build before a
// test can run. CHECK compares one field's offset and names it in the message, as in
// "vek_chapter_entry.title". The runtime test at the end writes a field by name and reads it back
// at its raw offset.
#define CHECK(t, f, o) static_assert(offsetof(t, f) == o, #t "." #f)
static_assert(sizeof(vek_m_settings) == 256);
static_assert(sizeof(vek_output_settings) == 260);
static_assert(sizeof(vek_chapter_entry) == 64);
// The 8-byte times lie at 4 and 12, which are not multiples of 8, so the record has to stay
// packed; natural alignment would move them.
CHECK(vek_chapter_entry, start_time, 4);
CHECK(vek_chapter_entry, end_time, 12);
CHECK(vek_chapter_entry, language, 20);
CHECK(vek_chapter_entry, title, 36);
static_assert(sizeof(vek_title_settings) == 256);
CHECK(vek_title_settings, chapter_count, 4);
CHECK(vek_title_settings, chapters, 8);
static_assert(sizeof(vek_stream_settings_head) == 60);
static_assert(sizeof(vek_stream_settings) == 256);
// Follows the 60-byte head directly. The index takes one byte, so flags begin at the odd offset 61
// and language at 65.
CHECK(vek_stream_settings, title_index, 60);
CHECK(vek_stream_settings, flags, 61);
CHECK(vek_stream_settings, language, 65);
CHECK(vek_stream_settings, font_file, 97);
CHECK(vek_stream_settings, font_subset_size, 105);
static_assert(sizeof(vek_video_format) == 100);
static_assert(sizeof(vek_audio_format) == 52);
static_assert(sizeof(vek_subtitle_format) == 68);
static_assert(sizeof(vek_block_info) == 68);
CHECK(vek_block_info, position, 24);
CHECK(vek_block_info, dts_valid, 32);
CHECK(vek_block_info, dts, 36);
static_assert(sizeof(vek_aux_video_format) == 43);
// The last four bytes of 43: no padding may follow.
CHECK(vek_aux_video_format, display_height, 39);
static_assert(sizeof(vek_aux_video_au_info) == 32);
CHECK(vek_aux_video_au_info, pts, 24);
static_assert(sizeof(vek_aux_audio_au_info) == 12);
static_assert(sizeof(vek_aux_timestamp_override) == 24);
CHECK(vek_aux_timestamp_override, units, 20);
static_assert(sizeof(vek_aux_sequence_header) == 24);
CHECK(vek_chapter_entry, second_text, 28);
CHECK(vek_stream_settings_head, format, 8);
CHECK(vek_stream_settings_head, decoder_config_size, 48);
// An 8-byte pointer here ends at 60, the size of the head.
CHECK(vek_stream_settings_head, decoder_config, 52);
CHECK(vek_stream_settings, second_code, 73);
CHECK(vek_stream_settings, third_code, 81);
CHECK(vek_stream_settings, track_name, 89);
CHECK(vek_video_format, frame_duration, 8);
CHECK(vek_audio_format, channels, 2);
CHECK(vek_audio_format, sample_rate, 4);
CHECK(vek_audio_format, byte_rate, 8);
CHECK(vek_audio_format, bits_per_sample, 12);
CHECK(vek_subtitle_format, width, 4);
CHECK(vek_subtitle_format, height, 8);
CHECK(vek_subtitle_format, bit_depth, 12);
CHECK(vek_subtitle_format, image_size, 16);
static_assert(sizeof(bufstream_tt) == 104);
CHECK(bufstream_tt, user_data, 72);
CHECK(bufstream_tt, driver, 96);
static_assert(VEK_MAX_TITLES == 16 && VEK_MAX_STREAMS == 32);

TEST(PublicHeaderTest, BlockInfoKeepsThe32BitLayout) {
  vek_block_info bi{};
  bi.dts = 42;
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(&bi);
  int64_t dts;
  // Copied rather than read through an int64_t pointer, since offset 36 is not aligned for one.
  memcpy(&dts, raw + 36, sizeof dts);
  EXPECT_EQ(dts, 42);
}
