// The text and subtitle renderers on a DejaVu font, the SRT read module through layer 2, and a
// PNG dump of a rendered cue for looking at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/l2_api.h"
#include "framework/query_ids.h"
#include "subtitles/srt_read_module.h"
#include "subtitles/sub_render.h"
#include "subtitles/text_renderer.h"
#include "subtitles/zsub.h"
#include "tests/subtitles/subtitle_test_util.h"
#include "tests/support/fixtures.h"
#include "tests/tools/l2dump.h"

namespace {

// Tests that draw skip when this file is absent. FallbackFontWarns also expects this exact path as
// the font chosen when the default one is missing.
const char kDejaVuBold[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// This has to be a macro: GTEST_SKIP returns from the function it is expanded in, so inside a
// helper it would leave the helper and the test would run on without a font.
#define REQUIRE_FONT()                                                  \
  if (!vektest::FileExists(kDejaVuBold)) GTEST_SKIP() << "no " << kDejaVuBold

// The caller owns the renderer and releases it with TextRendererDestroy. The base text colour is
// 0xFFFFFF, the value the colour cases below expect whenever a tag pushes nothing.
TextRenderer* Make() {
  return TextRendererCreate(kDejaVuBold, nullptr, 32, 1, 0, 0, 0, 0xFFFFFF, 0xFF0000, 0);
}

// Returns one style per character, so entry i of the result belongs to character i of drawn. Tags
// yield no entry of their own; they show in the style of the characters after them. Characters are
// appended to drawn, so a caller that reuses the string must clear it first.
std::vector<TextRendererStyleInfo> StylesWhileParsing(TextRenderer* r, const char* text,
                                                      std::u32string* drawn) {
  std::vector<TextRendererStyleInfo> out;
  TextRendererSetText(r, text);
  uint32_t cp;
  while (TextRendererParseTags(r, &cp)) {
    drawn->push_back(cp);
    // The style has to be taken before the next parse call, which may consume a tag and change it.
    out.push_back(TextRendererCurrentStyle(r));
  }
  return out;
}

}  // namespace

TEST(TextRenderer, Tags) {
  REQUIRE_FONT();
  TextRenderer* r = Make();
  ASSERT_NE(r, nullptr);
  std::u32string drawn;
  auto s = StylesWhileParsing(r, "a<b>b</b>c", &drawn);
  EXPECT_EQ(drawn, U"abc");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_TRUE(s[0].isBase);
  EXPECT_FALSE(s[1].isBase);
  EXPECT_EQ(s[1].bold, 1u);
  EXPECT_TRUE(s[2].isBase);
  drawn.clear();
  s = StylesWhileParsing(r, "</i>x<u>y<br/>z", &drawn);  // closing at the base; br pops
  // The break tag yields no character here, so three characters come out and the style indexes
  // below stay 0 for x, 1 for y and 2 for z.
  EXPECT_EQ(drawn, U"xyz");
  EXPECT_TRUE(s[0].isBase);
  EXPECT_EQ(s[1].underline, 1u);
  EXPECT_TRUE(s[2].isBase);
  struct ColourCase {
    const char* text;
    uint32_t colour;
  };
  // The stored colour has red in its low byte, the reverse of the tag's order: #FF8000 has red FF,
  // green 80 and blue 00, and becomes 0x0080FF.
  const ColourCase colours[] = {
      {"<font color=\"#FF8000\">x", 0x0080FF},
      {"<font color=\"#ff8000\" >x", 0xFFFFFF},  // a space before ">": nothing pushed
      {"<font color=#FF8000>x", 0xFFFFFF},       // not quoted
      {"<font color=\"#FF80\">x", 0xFFFFFF},     // not six digits
      {"<fo>x", 0xFFFFFF},
  };
  // The first case leaves its font tag open and the second expects white again, so this order also
  // checks that a new text starts from the base style.
  for (const ColourCase& c : colours) {
    drawn.clear();
    s = StylesWhileParsing(r, c.text, &drawn);
    ASSERT_EQ(s.size(), 1u) << c.text;
    EXPECT_EQ(s[0].textColour, c.colour) << c.text;
  }
  drawn.clear();
  // A tag without its closing bracket ends the parse. The characters before it are kept, and
  // neither the tag nor the text after it is drawn.
  s = StylesWhileParsing(r, "ab<i unterminated", &drawn);
  EXPECT_EQ(drawn, U"ab");
  TextRendererDestroy(r);
  EXPECT_EQ(TextRendererCreate("/nonexistent.ttf", nullptr, 32, 1, 0, 0, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(TextRendererCreateEx(nullptr, nullptr, 0, nullptr, nullptr, 32, 1, 0, 0, 0, 0, 0, 0),
            nullptr);
}

// Tells three outcomes apart: an empty string gives 0, a text of only tags or line breaks gives 1
// with a 0 x 0 box, and a text with glyphs gives 1 with a real box.
TEST(TextRenderer, DrawBoxes) {
  REQUIRE_FONT();
  TextRenderer* r = Make();
  ASSERT_NE(r, nullptr);
  struct Case {
    std::string text;
    int32_t result;
    bool empty;
  };
  const std::string wide(400, 'W');  // far wider than the image: wraps
  const Case cases[] = {
      {"", 0, true},           {"<b></b><i>", 1, true}, {"\n\n\r", 1, true},
      {"Hello", 1, false},     {wide, 1, false},
  };
  // Filled by the "Hello" case, which has to come before the wide text in the table. Otherwise the
  // wrapping check would compare against three times zero.
  int32_t oneLine = 0;
  for (const Case& c : cases) {
    uint8_t* img = nullptr;
    int32_t w = -1, h = -1, x = -1, y = -1, stride = 0;
    size_t bytes = 0;
    EXPECT_EQ(TextRendererDrawText(r, 2, c.text.c_str(), 0, 640, 480, &img, &w, &h, &x, &y,
                                   &stride, &bytes),
              c.result)
        << c.text;
    if (c.result != 1) continue;
    // The canvas is half as large again as the frame in both directions: 640 + 320 = 960 and 480 +
    // 240 = 720. The stride counts pixels, while the byte count includes the 4 bytes of each
    // pixel.
    EXPECT_EQ(stride, 960);
    EXPECT_EQ(bytes, 960u * 720 * 4);
    if (c.empty) {
      EXPECT_EQ(w, 0);
      EXPECT_EQ(h, 0);
    } else {
      EXPECT_GT(w, 0);
      EXPECT_GT(h, 0);
      // The box may end one past the canvas edge of 960 or 720, hence the limits 961 and 721.
      EXPECT_LE(x + w, 961);
      EXPECT_LE(y + h, 721);
      if (c.text == "Hello") oneLine = h;
      if (c.text == wide) { EXPECT_GT(h, 3 * oneLine); }  // wrapped onto several lines
    }
    // An image from TextRendererDrawText belongs to the caller and is released with free, unlike
    // the one from TextRendererDrawTextKept in the next test.
    std::free(img);
  }
  TextRendererDestroy(r);
}

// The renderer's kept image, cleared only where the previous text drew, and the subtitle
// renderer's 4-bit pixels made from it in one pass, against a fresh image per text and the BMP
// steps (Bmp32Create, Bmp32ToBmp4, Bmp4Read) on it: a text after a taller one, under- and
// strike-out lines below and above the glyphs, texts without glyphs, another frame size.
TEST(SubRender, KeptImageAndPixelsEqualTheFreshSteps) {
  REQUIRE_FONT();
  SubRenderContext* c = nullptr;
  ASSERT_EQ(SubRenderCreate(&c, kDejaVuBold), 0);
  // Both text renderers use the size and colours of the subtitle renderer. With other values their
  // images could not be compared with the pixels from SubRenderCue.
  TextRenderer* kept = TextRendererCreate(kDejaVuBold, nullptr, SUB_RENDER_PIXEL_SIZE, 1, 0, 0, 0,
                                          SUB_RENDER_TEXT_COLOUR, SUB_RENDER_OUTLINE_COLOUR, 0);
  ASSERT_NE(kept, nullptr);
  TextRenderer* reference = TextRendererCreate(kDejaVuBold, nullptr, SUB_RENDER_PIXEL_SIZE, 1, 0,
                                               0, 0, SUB_RENDER_TEXT_COLOUR,
                                               SUB_RENDER_OUTLINE_COLOUR, 0);
  ASSERT_NE(reference, nullptr);
  struct Case {
    std::string text;
    int32_t w, h;
  };
  // The order matters, because each text is drawn over whatever the one before left in the kept
  // image. "nnnn" follows "<u>nnnn</u>" and later "<s>nnnn</s>", so a line that was not cleared
  // would show up as a difference. Reordering the cases can remove what they test.
  const Case cases[] = {
      {std::string(300, 'W'), 640, 480},
      {"short", 640, 480},
      {"<u>under</u> and <s>struck</s>\nline two", 640, 480},
      {"<b></b>", 640, 480},
      {"<font color=\"#FF8000\">orange</font> <i>italic</i>", 640, 480},
      {"\n\n\n\n\n\n\n\nlow on the frame", 640, 480},
      {"x", 640, 480},
      {"<u>nnnn</u>", 640, 480},
      {"nnnn", 640, 480},
      {"<s>nnnn</s>", 640, 480},
      {"nnnn", 640, 480},
      {"wider frame, <u>underlined</u>", 960, 720},
      {"", 960, 720},
      {"after an empty text", 960, 720},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    uint8_t* img = nullptr;
    int32_t w = 0, h = 0, x = 0, y = 0, stride = 0;
    size_t bytes = 0;
    const int32_t drawn = TextRendererDrawText(reference, 2, k.text.c_str(), 0, k.w, k.h, &img,
                                               &w, &h, &x, &y, &stride, &bytes);
    const uint8_t* keptImg = nullptr;
    int32_t kw = 0, kh = 0, kx = 0, ky = 0, kstride = 0;
    // The kept image stays with its renderer and is not freed here. It has to be compared before
    // the next call draws over it.
    ASSERT_EQ(TextRendererDrawTextKept(kept, 2, k.text.c_str(), k.w, k.h, &keptImg, &kw, &kh, &kx,
                                       &ky, &kstride),
              drawn);
    if (drawn == 1) {
      EXPECT_EQ(kstride, stride);
      EXPECT_EQ(std::vector<int32_t>({kw, kh, kx, ky}), std::vector<int32_t>({w, h, x, y}));
      // The whole canvas is compared, not just the box, so leftovers of an earlier text outside
      // the new box are found as well.
      EXPECT_EQ(std::memcmp(keptImg, img, bytes), 0);
    }
    // The 4-bit pixels of the subtitle renderer against the BMP steps on the fresh image.
    std::vector<uint8_t> expected;
    uint32_t ew = 0, eh = 0;
    // Without a box there is no bitmap to build. The expected pixels stay empty and the expected
    // size 0 x 0, and SubRenderCue has to match that below.
    if (drawn == 1 && w > 0 && h > 0) {
      uint8_t* bmp32 = nullptr;
      uint32_t size32 = 0;
      // The bitmap step takes the canvas size, not the frame size: 960 x 720 for a 640 x 480
      // frame, the same 1.5 factor as in DrawBoxes.
      Bmp32Create(w, h, x, y, img, k.w + k.w / 2, k.h + k.h / 2, stride, &bmp32, &size32, nullptr);
      ASSERT_NE(bmp32, nullptr);
      uint8_t* bmp4 = nullptr;
      uint32_t bytes4 = 0, pixelBytes = 0;
      ASSERT_EQ(Bmp32ToBmp4(bmp32, &bmp4, &bytes4, &pixelBytes), 0);
      uint32_t need = 0;
      uint8_t pal[16];
      // The first call has no destination: it returns -1 but reports the bytes needed. The second
      // call fills a buffer of that size and returns 0.
      EXPECT_EQ(Bmp4Read(bmp4, bytes4, &ew, &eh, pal, &need, nullptr), -1);
      expected.assign(need, 0);
      EXPECT_EQ(Bmp4Read(bmp4, bytes4, &ew, &eh, pal, &need, expected.data()), 0);
      // The two bitmaps come from different allocators, so each has to go back through its own:
      // the 4-bit one through free, the 32-bit one through QuorMemFree.
      std::free(bmp4);
      QuorMemFree(bmp32, nullptr);
    }
    std::free(img);
    uint32_t gw = 0, gh = 0;
    uint8_t* pixels = nullptr;
    uint8_t palette[64];
    char tc[SUB_RENDER_TIME_CODE_SIZE];
    // The result is 0 even for the empty text, for which the text renderer itself gives 0 as
    // "nothing drawn". A caller recognises a cue without pixels by the null pointer, not by the
    // status.
    ASSERT_EQ(SubRenderCue(c, k.w, k.h, &gw, &gh, &pixels, palette, tc, k.text.c_str(), 0, 1), 0);
    EXPECT_EQ(gw, ew);
    EXPECT_EQ(gh, eh);
    ASSERT_EQ(pixels != nullptr, !expected.empty());
    if (pixels != nullptr) {
      EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + expected.size()), expected);
      QuorMemFree(pixels, nullptr);
    }
  }
  TextRendererDestroy(reference);
  TextRendererDestroy(kept);
  SubRenderDestroy(c);
}

TEST(SubRender, TimeCodeAndPalette) {
  char tc[SUB_RENDER_TIME_CODE_SIZE];
  // Times are in units of 100 ns: 37234560000 is 3723.456 seconds, which is 1 hour, 2 minutes and
  // 3.456 seconds. The end time is 2 seconds later.
  SubRenderTimeCode(37234560000ull, 37254560000ull, tc);
  EXPECT_STREQ(tc, "[01:02:03.456-01:02:05.456]");
  // One hour is 36000000000 units. Start and end are clamped separately, and the largest 64-bit
  // value must not overflow into a small time.
  SubRenderTimeCode(100ull * 36000000000ull, ~0ull, tc);  // 100 hours and more: clamped
  EXPECT_STREQ(tc, "[99:59:59.999-99:59:59.999]");
  // Nearest colour: a sum of 255 is outline (1), 256 text (2), 0 background.
  std::vector<uint8_t> bmp32(54 + 3 * 4, 0);
  // A minimal bitmap header built by hand: 14 bytes of file header and 40 of info header make 54.
  // Width is at offset 18, height at 22 and image size at 34, all little-endian, so setting the
  // low byte is enough. The other fields stay zero.
  bmp32[0] = 'B';
  bmp32[18] = 3;
  bmp32[22] = 1;
  bmp32[34] = 12;
  // The fourth byte is not part of the sum. If it were, the first pixel would reach 510 and be
  // taken for text instead of outline.
  const uint8_t px[3][4] = {{255, 0, 0, 255}, {255, 1, 0, 255}, {0, 0, 0, 0}};
  std::memcpy(bmp32.data() + 54, px, sizeof px);
  uint8_t* bmp4 = nullptr;
  uint32_t total = 0, pixelBytes = 0;
  ASSERT_EQ(Bmp32ToBmp4(bmp32.data(), &bmp4, &total, &pixelBytes), 0);
  EXPECT_EQ(pixelBytes, 4u);  // 3 pixels padded to 8
  // Pixels start at 118, after 54 header bytes and 16 palette entries of 4 bytes. The left pixel
  // is in the high half of the byte, so 0x12 is outline followed by text.
  EXPECT_EQ(bmp4[118], 0x12);
  EXPECT_EQ(bmp4[119] >> 4, 0);
  std::free(bmp4);

  // A size field that claims more pixels than width and height hold: only the 3 x 1 pixels
  // are converted, nothing is written past the 4-bit image (the sanitizer build checks).
  std::vector<uint8_t> lying(54 + 64 * 4, 0xFF);
  // The buffer really holds 64 source pixels, so following the false size would read valid memory.
  // The harm would be in the output, where 64 pixels need 32 bytes but a 3 x 1 image has 4.
  std::copy(bmp32.begin(), bmp32.begin() + 54, lying.begin());
  lying[34] = 0;
  lying[35] = 1;  // 256 bytes: 64 pixels
  ASSERT_EQ(Bmp32ToBmp4(lying.data(), &bmp4, &total, &pixelBytes), 0);
  EXPECT_EQ(pixelBytes, 4u);
  // 118 bytes of header and palette plus one padded row of 4 bytes.
  EXPECT_EQ(total, 122u);
  // Every source byte is 0xFF, so each of the three pixels sums to 765 and becomes text. The low
  // half of the second byte is padding and stays 0.
  EXPECT_EQ(bmp4[118], 0x22);
  EXPECT_EQ(bmp4[119], 0x20);
  std::free(bmp4);
}

TEST(SubRender, FallbackFontWarns) {
  REQUIRE_FONT();
  if (vektest::FileExists(SUB_RENDER_DEFAULT_FONT)) GTEST_SKIP() << "the default font exists";
  SubRenderContext* c = nullptr;
  ASSERT_EQ(SubRenderCreate(&c, nullptr), 0);
  std::vector<std::string> warnings;
  // The lambda captures nothing, so it converts to a plain function pointer. The list reaches it
  // through the user pointer and has to outlive the calls that may warn.
  SubRenderSetWarning(
      c, [](void* u, const char* t) { static_cast<std::vector<std::string>*>(u)->push_back(t); },
      &warnings);
  EXPECT_STREQ(SubRenderFontFile(c), kDejaVuBold);
  EXPECT_STREQ(SubRenderFontFile(c), kDejaVuBold);
  ASSERT_EQ(warnings.size(), 1u);  // once per context
  EXPECT_NE(warnings[0].find("DejaVuSans-Bold.ttf"), std::string::npos);
  // A font file that was set is used as it is: a missing one renders nothing (-1).
  ASSERT_EQ(SubRenderSetFontFile(&c, "/nonexistent.ttf"), 0);
  uint32_t w, h;
  uint8_t* pixels = nullptr;
  uint8_t palette[4];
  EXPECT_EQ(SubRenderCue(c, 640, 480, &w, &h, &pixels, palette, nullptr, "x", 0, 1), -1);
  // The font is still missing, yet the result is 3 and not -1: the null palette is rejected before
  // the font matters.
  EXPECT_EQ(SubRenderCue(c, 640, 480, &w, &h, &pixels, nullptr, nullptr, "x", 0, 1), 3);
  SubRenderDestroy(c);
}

namespace {

// The blocks of a subtitle file through layer 2.
struct Opened {
  L2Container* c = nullptr;
  // ASSERT macros cannot be used in a constructor, because they return. A failed open is recorded
  // here, and each test then checks the container for null itself before going on.
  explicit Opened(const std::string& path) {
    L2Init(nullptr);
    EXPECT_EQ(L2OpenContainer(&c, path.c_str(), nullptr), 0);
  }
  // Closing here also covers tests that leave early through an ASSERT.
  ~Opened() {
    if (c != nullptr) L2CloseContainerDirect(c);
  }
  QuorError Set(uint32_t qid, L1QueryValue v) { return L2SetInfoDirect(c, qid, &v, 0, 0); }
};

// The second cue has a tag and two lines, and ends without a blank line. Anything appended has to
// begin with a line break, as the bitmap test does for its third cue.
const char kSrt[] =
    "1\n00:00:01,000 --> 00:00:02,500\nHello, world!\n\n"
    "2\n00:00:03,000 --> 00:00:04,000\n<i>Second</i> cue\non two lines\n";

std::vector<uint8_t> Pixels(const subtest::DecodedZsub& d) { return d.pixels; }

// Each pixel value indexes the colour table, so values must be below 4, and there must be no more
// pixels than width times height. Entry 3, which the bitmap test expects to be absent, gets a
// strong colour so that it stands out.
void DumpPng(const subtest::DecodedZsub& d, const std::string& path) {
  std::vector<uint8_t> rgb(static_cast<size_t>(d.width) * d.height * 3);
  const uint8_t colours[4][3] = {{40, 40, 40}, {0, 0, 255}, {255, 255, 255}, {255, 0, 0}};
  for (size_t i = 0; i < d.pixels.size(); ++i) std::memcpy(&rgb[i * 3], colours[d.pixels[i]], 3);
  subtest::WritePng(path, d.width, d.height, rgb);
}

}  // namespace

TEST(SrtReadModule, TextMode) {
  const std::string path = subtest::WriteScratch("m.srt", std::string(kSrt));
  Opened o(path);
  ASSERT_NE(o.c, nullptr);
  L1QueryValue v{};
  // Selects text output. Tests that leave this out get rendered bitmap packets.
  v.value.u8 = 1;
  ASSERT_EQ(o.Set(VEK_QID_SET_SRT_OUTPUT_TEXT, v), 0);
  L1Block b{};
  std::vector<uint8_t> small(10), big(1000);
  int type = 0, stream = -1;
  // Not active yet: no stream ready, and the block type and stream are still reported.
  EXPECT_EQ(L2ReadNextBlock(o.c, &type, &stream, &b, 0), static_cast<QuorError>(0x40000004u));
  EXPECT_EQ(type, 3);
  EXPECT_EQ(stream, 0);
  ASSERT_EQ(L2SetTitleActiveStream(o.c, 3, 0, 1), 0);
  // A buffer too small for the text: refused, and the cue is not lost.
  b.data = small.data();
  b.bufferSize = static_cast<uint32_t>(small.size());
  // The first cue is 13 bytes and the buffer holds 10. The next read, with the large buffer, has
  // to return this same cue and not the second one.
  EXPECT_EQ(L2ReadNextBlock(o.c, &type, &stream, &b, 0), static_cast<QuorError>(0xC0000009u));
  b.data = big.data();
  b.bufferSize = static_cast<uint32_t>(big.size());
  ASSERT_EQ(L2ReadNextBlock(o.c, &type, &stream, &b, 0), 0);
  // The size counts the text alone, without a terminating zero, so the string is built from
  // pointer and length.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data), b.size), "Hello, world!");
  // The cue runs from 1.0 to 2.5 seconds: start 10000000 and duration 15000000 in 100 ns units.
  // The block carries a duration, not an end time.
  EXPECT_EQ(b.time, 10000000);
  EXPECT_EQ(b.duration, 15000000);
  EXPECT_EQ(b.extraKind, 3u);
  ASSERT_EQ(L2ReadNextBlock(o.c, &type, &stream, &b, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data), b.size), "<i>Second</i> cue\non two lines");
  // In text mode the end of the file is -1. Bitmap mode answers -9 instead, so a read loop has to
  // know both.
  EXPECT_EQ(L2ReadNextBlock(o.c, &type, &stream, &b, 0), -1);
  // Records are written only into buffers that hold them.
  uint8_t rec[532];
  L1QueryValue q{};
  q.size = 8;
  q.value.ptr = rec;
  EXPECT_EQ(L2GetInfoDirect(o.c, VEK_QID_GET_SUBTITLE_MEDIA_PROP, &q, 0), -10);
  q.size = sizeof rec;
  EXPECT_EQ(L2GetInfoDirect(o.c, VEK_QID_GET_SUBTITLE_MEDIA_PROP, &q, 0), 0);
  EXPECT_EQ(rec[0], 16);
  // An SRT file has no codec private data.
  q = L1QueryValue{};
  // A marker value: the query succeeds but leaves the field alone, so callers have to set it
  // before asking.
  q.value.u32 = 77;
  EXPECT_EQ(L2GetInfoDirect(o.c, VEK_QID_SUBTITLE_CODEC_PRIVATE_DATA_SIZE, &q, 0), 0);
  EXPECT_EQ(q.value.u32, 77u);
}

// The probe returns 0 for every name here and puts its verdict in the score. The extension is
// case-sensitive, trailing spaces are ignored, and a name that is nothing but the extension scores
// 0.
TEST(SrtReadModule, ProbeAndAssHeader) {
  int score = -1;
  EXPECT_EQ(SrtRead_ProbeContainer(&score, "a.SRT", nullptr), 0);
  EXPECT_EQ(score, 0);
  EXPECT_EQ(SrtRead_ProbeContainer(&score, "a.srt  ", nullptr), 0);
  EXPECT_EQ(score, 100);
  EXPECT_EQ(SrtRead_ProbeContainer(&score, ".srt", nullptr), 0);
  EXPECT_EQ(score, 0);
  const std::string upper = subtest::WriteScratch("u.SRT", std::string(kSrt));
  L1Handle h = nullptr;
  // Opening applies the same case rule as the probe: the content is a valid script, but the
  // upper-case extension is refused and the handle stays null.
  EXPECT_EQ(SrtRead_OpenContainer(&h, upper.c_str(), nullptr), -10);
  EXPECT_EQ(h, nullptr);

  const std::string ass = subtest::WriteScratch(
      "m.ass", std::string("[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name\n"
                           "Style: Default\n\n[Events]\nFormat: Layer, Start, End, Style, Text\n"
                           "Dialogue: 0,0:00:01.00,0:00:02.00,Default,{\\b1}Bold{\\b0}\\Nnext\n"));
  Opened o(ass);
  ASSERT_NE(o.c, nullptr);
  L1QueryValue q{};
  ASSERT_EQ(L2GetInfoDirect(o.c, VEK_QID_SUBTITLE_CODEC_PRIVATE_DATA_SIZE, &q, 0), 0);
  // The private data is everything before the first Dialogue line, including the Format line of
  // the events, which a reader needs to interpret the columns.
  const std::string header =
      "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name\nStyle: Default\n\n"
      "[Events]\nFormat: Layer, Start, End, Style, Text\n";
  EXPECT_EQ(q.value.u32, header.size());
  std::vector<char> data(header.size());
  // Three answers by buffer size: -8 for zero, -2 for one byte short, and 0 when it fits exactly.
  // No room for a terminator is needed.
  q.size = 0;
  q.value.ptr = data.data();
  EXPECT_EQ(L2GetInfoDirect(o.c, VEK_QID_SUBTITLE_CODEC_PRIVATE_DATA, &q, 0), -8);
  q.size = static_cast<uint32_t>(header.size() - 1);
  EXPECT_EQ(L2GetInfoDirect(o.c, VEK_QID_SUBTITLE_CODEC_PRIVATE_DATA, &q, 0), -2);
  q.size = static_cast<uint32_t>(header.size());
  ASSERT_EQ(L2GetInfoDirect(o.c, VEK_QID_SUBTITLE_CODEC_PRIVATE_DATA, &q, 0), 0);
  EXPECT_EQ(std::string(data.begin(), data.end()), header);
  // Bitmap mode draws the Text column only, without override blocks.
  char drawn[64];
  // Three columns come before the text here, hence the 3. The override blocks vanish, \N becomes a
  // line break and \h a space, which gives "Bold", a new line and "next x".
  SrtModuleAssDrawText("0,0,Default,{\\b1}Bold{\\b0}\\Nnext\\hx", 3, drawn, sizeof drawn);
  EXPECT_STREQ(drawn, "Bold\nnext x");
}

TEST(SrtReadModule, BitmapModeGivesDecodableZsub) {
  REQUIRE_FONT();
  const std::string path = subtest::WriteScratch("b.srt", std::string(kSrt) +
                                                              "\n3\n00:00:05,000 --> 00:00:06,000\n<b></b>\n");
  struct Frame {
    uint32_t width, height;
    const int32_t* box;
    bool alpha;
  };
  // Each frame size has its own box, and the 480-line one is decoded without alpha.
  const Frame frames[] = {{640, 480, ZSUB_BOX_480, false},
                          {960, 720, ZSUB_BOX_720, true},
                          {1920, 1080, ZSUB_BOX_1080, true}};
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.width);
    Opened o(path);
    ASSERT_NE(o.c, nullptr);
    L1QueryValue v{};
    v.value.ptr = const_cast<char*>(kDejaVuBold);
    ASSERT_EQ(o.Set(VEK_QID_SET_DSC_FONTFILE, v), 0);
    L1SubtitleFormat fmt{};
    fmt.width = f.width;
    fmt.height = f.height;
    v = L1QueryValue{};
    v.size = sizeof fmt;
    v.value.ptr = &fmt;
    // The font and the frame format are set before the stream is activated and the first cue is
    // read.
    ASSERT_EQ(o.Set(VEK_QID_SUB_STREAM_FORMAT, v), 0);
    ASSERT_EQ(L2SetTitleActiveStream(o.c, 3, 0, 1), 0);
    std::vector<uint8_t> buffer(65536);
    L1Block b{};
    b.data = buffer.data();
    b.bufferSize = static_cast<uint32_t>(buffer.size());
    int type, stream;
    const int64_t starts[] = {10000000, 30000000, 50000000};
    for (int cue = 0; cue < 3; ++cue) {
      ASSERT_EQ(L2ReadNextBlock(o.c, &type, &stream, &b, 0), 0) << cue;
      EXPECT_EQ(b.time, starts[cue]);
      const subtest::DecodedZsub d =
          subtest::DecodeZsub(std::vector<uint8_t>(b.data, b.data + b.size), f.alpha);
      ASSERT_EQ(d.error, "") << cue;
      EXPECT_EQ(d.hasAlpha, f.alpha);
      if (f.alpha) { EXPECT_EQ(d.alpha[1], 255); }
      // The palette has three bytes per entry, so entry 2 begins at byte 6 and entry 1 at byte 3.
      EXPECT_EQ(d.palette[3 * 2], 0xFE);  // entry 2: text
      EXPECT_EQ(d.palette[3 * 1], 0x00);  // entry 1: outline
      if (cue == 2) {  // only tags: the placeholder
        // A cue with nothing to draw still gives a packet with its own time, so no cue drops out
        // of the sequence. The position checks below do not apply to the 8 x 4 placeholder.
        EXPECT_EQ(d.width, 8);
        EXPECT_EQ(d.height, 4);
        continue;
      }
      // Inside the box, centred, bottom-aligned; outline and text pixels both present.
      EXPECT_GE(d.x1, f.box[0]);
      EXPECT_LE(d.x2, f.box[2]);
      EXPECT_GE(d.y1, f.box[1]);
      EXPECT_LE(d.y2, f.box[3]);
      // Centring is allowed 3 pixels of deviation, and the bottom edge may lie up to 3 lines above
      // the box's.
      EXPECT_NEAR((d.x1 + d.x2) / 2.0, (f.box[0] + f.box[2]) / 2.0, 3);
      EXPECT_GE(d.y2, f.box[3] - 3);
      int counts[4] = {0, 0, 0, 0};
      for (uint8_t p : Pixels(d)) ++counts[p];
      EXPECT_GT(counts[1], 100);
      EXPECT_GT(counts[2], 100);
      EXPECT_EQ(counts[3], 0);
      EXPECT_GT(d.height, cue == 1 ? 64 : 20);  // two lines are taller than one
      if (cue == 1 && f.width == 640) {
        const std::string png = vektest::ScratchDir() + "/cue-640x480.png";
        DumpPng(d, png);
        std::printf("rendered cue: %s\n", png.c_str());
      }
    }
    EXPECT_EQ(L2ReadNextBlock(o.c, &type, &stream, &b, 0), -9);
  }
  // A frame size without an encoder.
  Opened o(path);
  L1SubtitleFormat fmt{};
  fmt.width = 800;
  fmt.height = 600;
  L1QueryValue v{};
  v.size = sizeof fmt;
  v.value.ptr = &fmt;
  // Setting an unsupported size succeeds; the failure comes at the read. Its code is the same as
  // for a small buffer, but this buffer size was enough for the 1920 x 1080 packets above.
  ASSERT_EQ(o.Set(VEK_QID_SUB_STREAM_FORMAT, v), 0);
  std::vector<uint8_t> buffer(65536);
  L1Block b{};
  b.data = buffer.data();
  b.bufferSize = static_cast<uint32_t>(buffer.size());
  EXPECT_EQ(L2ReadNextBlockByStream(o.c, 3, 0, &b), static_cast<QuorError>(0xC0000009u));
}

namespace {

// The third event has a comma inside its text, which checks that the last column takes the rest of
// the line. The second has a different layer, override tags and a duration of 1.5 seconds.
std::string AssScript(int playResX, int playResY) {
  return "[Script Info]\nScriptType: v4.00+\nPlayResX: " + std::to_string(playResX) +
         "\nPlayResY: " + std::to_string(playResY) +
         "\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize\nStyle: Default,DejaVu Sans,20\n\n"
         "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
         "Text\n"
         "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,First\n"
         "Dialogue: 1,0:00:03.00,0:00:04.50,Default,,0,0,0,,{\\i1}Second{\\i0}\\Nline\n"
         "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,Third, with a comma\n";
}

struct Read {
  QuorError status;
  int64_t time, duration;
  std::string data;
};

// Reads the next block, first with a buffer of `first` bytes; a buffer too small is answered
// with 0xC0000009 and the read is repeated with a larger one.
Read ReadGrowing(L2Container* c, uint32_t first, int* retries) {
  std::vector<uint8_t> buffer(first);
  for (;;) {
    L1Block b{};
    b.data = buffer.data();
    b.bufferSize = static_cast<uint32_t>(buffer.size());
    int type = 0, stream = -1;
    const QuorError s = L2ReadNextBlock(c, &type, &stream, &b, 0);
    // The limit keeps the loop finite, since the same code also reports failures that no buffer
    // cures. Starting from 8 bytes the buffer grows at most nine times, to 2097152 bytes, and then
    // the error is returned.
    if (s == static_cast<QuorError>(0xC0000009u) && buffer.size() < (1u << 20)) {
      ++*retries;
      buffer.resize(buffer.size() * 4);
      continue;
    }
    // The data is copied out because the block points into the local buffer. On any failure it is
    // an empty string.
    return {s, b.time, b.duration, s == 0 ? std::string(b.data, b.data + b.size) : ""};
  }
}

}  // namespace

// SSA/ASS scripts through the module as layer 2 reads them, whatever their PlayRes: every event
// in text mode and in bitmap mode (a script's description has no frame size: it renders into
// the default frame), with l2dump and with buffers that start too small.
TEST(SrtReadModule, AssScriptsAreReadWhole) {
  REQUIRE_FONT();
  const int64_t starts[] = {10000000, 30000000, 50000000};
  const int64_t durations[] = {10000000, 15000000, 10000000};
  // In text mode start and end move to the block's time and duration. The line then begins with
  // the event's number, counted from 0, and its layer, so the second event starts with "1,1".
  const std::string texts[] = {"0,0,Default,,0,0,0,,First",
                               "1,1,Default,,0,0,0,,{\\i1}Second{\\i0}\\Nline",
                               "2,0,Default,,0,0,0,,Third, with a comma"};
  const int sizes[][2] = {{320, 240}, {640, 480}, {960, 720}, {1920, 1080}, {384, 288}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
    const std::string path =
        subtest::WriteScratch("s" + std::to_string(size[0]) + ".ass", AssScript(size[0], size[1]));
    const l2dump::Result dump = l2dump::Dump(path, true, 100);
    EXPECT_FALSE(dump.error) << dump.end;
    ASSERT_EQ(dump.blocks.size(), 3u) << dump.end;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(dump.blocks[i].type, 3);
      EXPECT_EQ(dump.blocks[i].time, starts[i]);
      EXPECT_EQ(dump.blocks[i].duration, durations[i]);
      const subtest::DecodedZsub d = subtest::DecodeZsub(dump.blocks[i].data, false);
      EXPECT_EQ(d.error, "") << i;
      // The placeholder is 8 pixels wide, so a wider picture means that glyphs were rendered.
      EXPECT_GT(d.width, 8) << i;  // text was drawn
    }
    for (bool text : {true, false}) {
      SCOPED_TRACE(text ? "text" : "bitmap");
      Opened o(path);
      ASSERT_NE(o.c, nullptr);
      if (text) {
        L1QueryValue v{};
        v.value.u8 = 1;
        ASSERT_EQ(o.Set(VEK_QID_SET_SRT_OUTPUT_TEXT, v), 0);
      }
      ASSERT_EQ(L2SetTitleActiveStream(o.c, 3, 0, 1), 0);
      int retries = 0;
      for (int i = 0; i < 3; ++i) {
        // Every cue starts again at 8 bytes. The first text has 25 bytes and fits after one growth
        // to 32; the second has 42 and needs another, to 128.
        const Read r = ReadGrowing(o.c, 8, &retries);
        ASSERT_EQ(r.status, 0) << i;
        EXPECT_EQ(r.time, starts[i]);
        EXPECT_EQ(r.duration, durations[i]);
        if (text) {
          EXPECT_EQ(r.data, texts[i]);
        }
      }
      EXPECT_GE(retries, 3);  // each cue refused at least once, none lost
      EXPECT_EQ(ReadGrowing(o.c, 1 << 16, &retries).status, text ? -1 : -9);
    }
  }
}

// The render face is opened once per module instance and reused: the packets are those of a
// fresh renderer for each cue. The fallback to another font is said once per instance through
// the printer the host named, never on standard error.
TEST(SrtReadModule, OneFacePerInstanceAndItsWarningGoesToThePrinter) {
  REQUIRE_FONT();
  std::string srt;
  // Tagged and plain cues alternate, so a style left over from one would meet a plain text next.
  // The single digit in the time codes limits the count to 10.
  for (int i = 0; i < 6; ++i) {
    srt += std::to_string(i + 1) + "\n00:00:0" + std::to_string(i) + ",000 --> 00:00:0" +
           std::to_string(i) + ",500\n" + (i % 2 ? "<i>Tilted</i> <b>and</b> plain" : "Plain ÄÖÜ") +
           " " + std::to_string(i) + "\n\n";
  }
  const std::string path = subtest::WriteScratch("face.srt", srt);
  std::vector<std::vector<uint8_t>> shared;
  std::vector<std::string> warnings;
  testing::internal::CaptureStderr();
  {
    Opened o(path);
    ASSERT_NE(o.c, nullptr);
    SubRenderWarningPrinter printer = {
        [](void* u, const char* t) { static_cast<std::vector<std::string>*>(u)->push_back(t); },
        &warnings};
    L1QueryValue v{};
    v.size = sizeof printer;
    v.value.ptr = &printer;
    // The printer is installed before any cue is read, so a font warning from the first rendering
    // already reaches it.
    ASSERT_EQ(o.Set(SRT_QID_SET_WARNING_PRINTER, v), 0);
    ASSERT_EQ(L2SetTitleActiveStream(o.c, 3, 0, 1), 0);
    int retries = 0;
    // The loop ends on any non-zero status, so the count of six below also shows that no read
    // failed midway.
    for (Read r = ReadGrowing(o.c, 1 << 16, &retries); r.status == 0;
         r = ReadGrowing(o.c, 1 << 16, &retries)) {
      shared.emplace_back(r.data.begin(), r.data.end());
    }
  }
  // Read after the block above has closed the container, so output written while closing would be
  // caught too.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Whether a warning is due depends on the machine: with the default font installed no fallback
  // takes place.
  if (vektest::FileExists(SUB_RENDER_DEFAULT_FONT)) {
    EXPECT_TRUE(warnings.empty());
  } else {
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("rendering with"), std::string::npos) << warnings[0];
  }
  ASSERT_EQ(shared.size(), 6u);
}

// A context keeps its text renderer from cue to cue: each cue's pixels are those a fresh
// context draws, tags of the cue before (italic, bold) leaving nothing behind.
TEST(SubRender, TheKeptRendererDrawsAsAFreshOne) {
  REQUIRE_FONT();
  const char* const cues[] = {"<i>Tilted</i> <b>and</b> plain", "Plain \xC3\x84\xC3\x96",
                              "<font color=\"#00ff00\">green</font>\nand two lines", "Plain 2"};
  struct Drawn {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> pixels;
  };
  auto draw = [](SubRenderContext* c, const char* text) {
    Drawn d;
    uint8_t* pixels = nullptr;
    uint8_t palette[4];
    EXPECT_EQ(SubRenderCue(c, 640, 480, &d.w, &d.h, &pixels, palette, nullptr, text, 0, 1), 0);
    if (pixels != nullptr) {
      const size_t n = static_cast<size_t>(d.w) * d.h;
      // An odd pixel count needs one more half-filled byte: 5 pixels take 2 + 1 = 3 bytes. Rows
      // are packed without padding between them.
      d.pixels.assign(pixels, pixels + n / 2 + (n & 1));  // two pixels a byte
      QuorMemFree(pixels, nullptr);
    }
    return d;
  };
  SubRenderContext* kept = nullptr;
  ASSERT_EQ(SubRenderCreate(&kept, kDejaVuBold), 0);
  for (const char* text : cues) {
    SCOPED_TRACE(text);
    SubRenderContext* fresh = nullptr;
    ASSERT_EQ(SubRenderCreate(&fresh, kDejaVuBold), 0);
    // The kept context has already drawn the earlier cues of the list, while the fresh one has
    // drawn nothing.
    const Drawn a = draw(kept, text), b = draw(fresh, text);
    SubRenderDestroy(fresh);
    EXPECT_EQ(a.w, b.w);
    EXPECT_EQ(a.h, b.h);
    // Two empty results would compare equal, so something must have been drawn for the comparison
    // to count.
    EXPECT_GT(a.pixels.size(), 0u);
    EXPECT_TRUE(a.pixels == b.pixels);
  }
  SubRenderDestroy(kept);
}
