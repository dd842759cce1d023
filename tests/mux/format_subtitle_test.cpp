// The track description of a subtitle stream: which container takes which kind, and the record
// made from the host's format.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "mux/mux_instance.h"
#include "mux/mux_records.h"
#include "mux/mux_stages.h"
#include "tests/mux/fake_container.h"

namespace {

using muxtest::Host;

// Runs mux_setup_subtitle_format once per table row on a stream built by hand, with a muxer made
// by vekMuxNewEx and a Host that collects the messages. A row with an error text expects result 1,
// exactly that one message and format_ready still 0; a row without one expects a filled record.
// The compression value is compared only for accepted rows.
struct Case {
  uint32_t module;
  int32_t type;
  const char* error;  // null: accepted
  uint32_t compression;
};

TEST(SubtitleFormat, AcceptanceAndRecord) {
  const Case cases[] = {
      {VEK_MODULE_MKV, VEK_STREAM_TYPE_ASS, nullptr, 0x00535341},
      {VEK_MODULE_MKV_ALT, VEK_STREAM_TYPE_UTF8, nullptr, VekFourCC('U', 'T', 'F', '8')},
      {VEK_MODULE_MKV, VEK_STREAM_TYPE_SSA, nullptr, 0x00415353},
      {VEK_MODULE_MKV, VEK_STREAM_TYPE_KWSB, "KWSB and KWSA subtitles not supported in MKV container.", 0},
      {VEK_MODULE_AVI1, VEK_STREAM_TYPE_ASS, "UTF8, SSA and ASS subtitles not supported in AVI container.", 0},
      {VEK_MODULE_AVI2, VEK_STREAM_TYPE_KWSA, nullptr, VekFourCC('K', 'W', 'S', 'A')},
      {VEK_MODULE_AVI2, 285, "Unknown subtitle input stream.", 0},
      {VEK_MODULE_MKV, 285, "Unknown subtitle input stream.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.module << "/" << c.type);
    // A new Host for each row, so the error count starts at zero and messages of earlier rows
    // cannot leak in.
    Host host;
    vek_m_settings ms;
    std::memset(&ms, 0, sizeof ms);
    ms.module = c.module;
    vek_mux_instance* m = vekMuxNewEx(Host::Lookup, &host, &ms);
    ASSERT_NE(m, nullptr);
    auto s = std::make_unique<vek_stream_instance>();
    // Starts format_ready at 0, which lets the refusal branch show that the flag was not raised.
    std::memset(static_cast<void*>(s.get()), 0, sizeof(vek_stream_instance));
    s->mux = m;
    s->settings.head.stream_type = c.type;
    // Rate, width and height must come back unchanged in the record; three different values would
    // reveal swapped fields.
    s->host_subtitle_format.rate = 25;
    s->host_subtitle_format.width = 1920;
    s->host_subtitle_format.height = 1080;
    const uint32_t r = mux_setup_subtitle_format(s.get());
    if (c.error != nullptr) {
      EXPECT_EQ(r, 1u);
      // The count is asserted first because the next line reads errors[0].
      ASSERT_EQ(host.errors.size(), 1u);
      EXPECT_EQ(host.errors[0], c.error);
      EXPECT_EQ(s->format_ready, 0);
    } else {
      EXPECT_EQ(r, 0u);
      EXPECT_TRUE(host.errors.empty());
      EXPECT_EQ(s->format_ready, 1);
      const L1SubtitleFormat& f = s->subtitle_format;
      EXPECT_EQ(f.recordType, 0x21);
      EXPECT_EQ(f.compressionFourCC, c.compression);
      EXPECT_EQ(f.handlerFourCC, VekFourCC('q', 'u', 'o', 'r'));
      EXPECT_EQ(f.scale, 10000000u);
      EXPECT_EQ(f.rate, 25u);
      EXPECT_EQ(f.width, 1920u);
      EXPECT_EQ(f.height, 1080u);
    }
    vekMuxFree(m);
  }
}

}  // namespace
