// A subtitle stream with a font, muxed in file mode through the command line: the attachment
// is the font cut down to the subtitles' characters within the subset budget, fontTools finds
// every character of the subtitles in it, and ffmpeg draws the subtitles over the video with
// the attached font.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace vektest {
namespace {

const char kSrt[] =
    "1\n00:00:00,200 --> 00:00:01,000\nHello, world!\n\n"
    "2\n00:00:01,000 --> 00:00:01,600\n<i>Привет</i>, мир — Γειά σου\n\n"
    "3\n00:00:01,500 --> 00:00:01,900\nÄÖÜ ß € «ёлка» ½\n";

std::set<uint32_t> CodePoints(const std::string& utf8) {
  std::set<uint32_t> out;
  for (size_t i = 0; i < utf8.size();) {
    const uint8_t b = static_cast<uint8_t>(utf8[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
    for (int k = 1; k < n; ++k) c = c << 6 | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
    if (c > 0x20) out.insert(c);
    i += n;
  }
  return out;
}

TEST(FontSubsetMux, AttachmentHoldsTheSubtitlesCharactersAndRenders) {
#ifndef VEKMUX_CLI
  GTEST_SKIP() << "the command-line host is not built";
#else
  VEK_REQUIRE_FIXTURE(video, "h264-high-320x240-25p.h264");
  VEK_REQUIRE_FIXTURE(fontPath, "font-DejaVuSans.ttf");
  const std::string dir = ScratchDir();
  const std::string subs = dir + "/subs.srt", out = dir + "/out.mkv";
  WriteFile(subs, std::string(kSrt));
  const RunResult run = vektest::Run({VEKMUX_CLI, "-q", "-o", out, video, "--font", fontPath, subs});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");

  const MkvmergeReport id = MkvmergeIdentify(out);
  EXPECT_TRUE(id.errors.empty()) << id.json.dump();
  EXPECT_TRUE(id.warnings.empty()) << id.json.dump();
  ASSERT_EQ(id.json["attachments"].size(), 1u) << id.json.dump();
  const auto& a = id.json["attachments"][0];
  EXPECT_EQ(a["content_type"], "application/x-truetype-font");
  const uint64_t size = a["size"].get<uint64_t>();
  const std::vector<uint8_t> whole = ReadFile(fontPath);
  EXPECT_LE(size, 4096000u);
  EXPECT_LT(size, whole.size() / 5);
  // The writer links the attachment to its track and stamps its time span with elements that
  // mkvinfo does not know (TrackAttachmentLink, FileUsedStartTime, FileUsedEndTime): those
  // three are the only notes allowed.
  std::vector<std::string> problems;
  Mkvinfo(out, &problems);
  for (const std::string& p : problems) {
    const bool known = p.find("TrackAttachmentLink") != std::string::npos ||
                       p.find("FileUsedStartTime") != std::string::npos ||
                       p.find("FileUsedEndTime") != std::string::npos;
    EXPECT_TRUE(known) << p;
  }

  const std::string font = dir + "/attached.ttf";
  ASSERT_EQ(MkvextractAttachments(out, {{1, font}}).exit_code, 0);
  ASSERT_EQ(ReadFile(font).size(), size);
  const RunResult cmap = vektest::Run(
      {"/usr/bin/python3", "-c",
       "import io, sys\nfrom fontTools.ttLib import TTFont\nf = TTFont(sys.argv[1])\n"
       "f.saveXML(io.StringIO())\nprint(' '.join(str(c) for c in f.getBestCmap()))\n",
       font});
  ASSERT_EQ(cmap.exit_code, 0) << cmap.err;
  std::set<uint32_t> mapped;
  std::istringstream in(cmap.out);
  for (uint32_t c; in >> c;) mapped.insert(c);
  std::string text;
  for (const char* line : {"Hello, world!", "Привет, мир — Γειά σου", "ÄÖÜ ß € «ёлка» ½"})
    text += line;
  for (uint32_t c : CodePoints(text)) EXPECT_TRUE(mapped.count(c)) << "U+" << std::hex << c;

  // ffmpeg draws the subtitles onto the video, and libass takes the glyphs from the attached
  // font (a font loaded from memory is named without a path).
  const std::string filter = "subtitles=" + out + ":force_style='FontName=DejaVu Sans'";
  const RunResult draw =
      vektest::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", out, "-vf", filter, "-f", "null", "-"});
  EXPECT_EQ(draw.exit_code, 0) << draw.err;
  EXPECT_EQ(draw.err, "");
  const RunResult debug =
      vektest::Run({"ffmpeg", "-nostdin", "-v", "debug", "-i", out, "-vf", filter, "-f", "null", "-"});
  EXPECT_NE(debug.err.find("Loading attached font"), std::string::npos);
  EXPECT_NE(debug.err.find("fontselect: (DejaVu Sans, 400, 0) -> DejaVuSans, 0"), std::string::npos)
      << debug.err.substr(0, 2000);
#endif
}

}  // namespace
}  // namespace vektest
