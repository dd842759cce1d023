// The menu reader and the menu queries, on menu parts that the tests build: first in files
// made of the menu part alone, then in files written through the AVI writers' menu slots
// (a title of real video, the menu part, a menu media section), which must still play.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "avi/avi1_write_module.h"
#include "avi/avi2_write_module.h"
#include "avi/avi_menu_reader.h"
#include "framework/query_ids.h"
#include "tests/avi/menu_builder.h"
#include "tests/avi/riff_walk.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

using menutest::Action;
using menutest::Button;
using menutest::Group;
using menutest::Menu;
using menutest::MemorySource;
using menutest::Page;
using menutest::StreamEntry;
using menutest::Title;

constexpr uint32_t kNone = 0xFFFFFFFFu;

// A reader over a source, created, pointed at menu 1 and located.
struct Reader {
  MemorySource mem;
  AviMenuReader* r = nullptr;
  QuorError located = QUOR_ERR_GENERAL;
  Reader(std::vector<uint8_t> bytes, uint64_t formPos) {
    mem.bytes = std::move(bytes);
    const AviMenuSource src = mem.Source();
    EXPECT_EQ(AviMenuReaderApi.Create(&src, formPos, &r, nullptr, 8192, 0, nullptr), QUOR_OK);
    EXPECT_EQ(AviMenuReaderApi.SelectMenu(r, 1), QUOR_OK);
    located = AviMenuReaderApi.LocateMenu(r);
  }
  explicit Reader(const Menu& m) : Reader(Build(m)) {}
  explicit Reader(std::pair<std::vector<uint8_t>, uint64_t> f) : Reader(std::move(f.first), f.second) {}
  ~Reader() { AviMenuReaderApi.Destroy(r, nullptr); }
  static std::pair<std::vector<uint8_t>, uint64_t> Build(const Menu& m) {
    uint64_t pos = 0;
    std::vector<uint8_t> f = menutest::MenuOnlyFile(menutest::MenuChunk(m), &pos);
    return {f, pos};
  }
  void Nav(uint32_t qid, int32_t v) { ASSERT_EQ(AviMenuReaderApi.SetNavigation(r, qid, v), QUOR_OK); }
  // A count or number query: {result, answer}.
  std::pair<QuorError, uint32_t> Number(uint32_t qid, int32_t index = 0,
                                        const AviMenuMediaAccess* a = nullptr) {
    L1QueryValue v{};
    v.value.u64 = 0xDEADBEEFDEADBEEFull;
    const QuorError e = AviMenuReaderQuery(r, a, qid, &v, index);
    EXPECT_EQ(v.valueType, VekQidType(qid));
    return {e, VekQidType(qid) == VEK_QID_TYPE_COUNT ? v.value.u16 : v.value.u32};
  }
  QuorError Record(uint32_t qid, void* p, uint32_t size, int32_t index = 0,
                   const AviMenuMediaAccess* a = nullptr) {
    L1QueryValue v{};
    v.size = size;
    v.value.ptr = p;
    return AviMenuReaderQuery(r, a, qid, &v, index);
  }
  QuorError Text(uint32_t qid, void* p, uint32_t size) {
    L1QueryValue v{};
    v.size = size;
    v.value.ptr = p;
    return AviMenuReaderQuery(r, nullptr, qid, &v, 0);
  }
};

uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t U16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint64_t U64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint32_t Chars(const char* s) {
  uint32_t v;
  std::memcpy(&v, s, 4);
  return v;
}

Page MakePage(uint32_t number, std::u16string name, uint32_t key = 0) {
  Page p;
  p.number = number;
  p.mediaKey = key;
  p.name1 = std::move(name);
  return p;
}

StreamEntry Entry(uint32_t id, uint32_t media, const char* chunk, int32_t start, int32_t end) {
  StreamEntry e;
  e.entryId = id;
  e.mediaId = media;
  e.chunk = chunk;
  e.start = start;
  e.end = end;
  e.text1 = u"t1";
  e.text2 = u"second";
  e.entryWord = 77;
  return e;
}

// The menu every query test reads: a root page with two buttons and two action lists, two
// language groups, two titles with chapters, one menu media section, two track items.
Menu Sample(uint64_t titlePos = 0, uint64_t sectionPos = 0) {
  Menu m;
  m.wordA = 7;
  m.wordB = 9;
  m.value = 0x1122334455667788ull;
  m.name = u"enX";
  Page root = MakePage(10, u"Root", 501);
  root.w16 = 16;
  root.w20 = 20;
  root.name2 = u"R2";
  root.first.id = 900;
  root.first.actions = {Action{"PLAY", 1, 2, 5, ""}, Action{"MNTX", 1, 3, 0, ""},
                        Action{"PLAY", 1, 4, 4, ""}, Action{"XXXX", 1, 1, 1, ""}};
  root.second.id = 901;
  root.second.actions = {Action{"BNTX", 0, 6, 0, ""}};
  Button b0;
  b0.number = 100;
  b0.mediaKey = 501;
  b0.w16 = 1;
  b0.w20 = 2;
  b0.w24 = 3;
  b0.w28 = 4;
  b0.name = u"Play";
  b0.hasRect = true;
  b0.rect = {8, 10, 20, 110, 60};
  b0.list.id = 950;
  b0.list.actions = {Action{"ASAC", 0, 0, 0, "01wb"}, Action{"STAC", 0, 7, 0, "03sb"},
                     Action{"PLY0", 0, 9, 0, ""}};
  Button b1;
  b1.number = 101;
  b1.mediaKey = 502;
  b1.name = u"Other";
  root.buttons = {b0, b1};
  m.pages = {root};
  Group g0;
  g0.code1 = u'e';
  g0.code2 = u'n';
  g0.w8 = 8;
  g0.w20 = 5;
  g0.w24 = 6;
  g0.pages = {MakePage(11, u"chapters"), MakePage(12, u"Audio")};
  g0.pages[0].w20 = 33;
  Group g1;
  g1.code1 = u'd';
  g1.code2 = u'e';
  g1.pages = {MakePage(13, u"Title")};
  m.groups = {g0, g1};
  Title t0;
  t0.titleId = 7;
  t0.w12 = 12;
  t0.meds = {1, 0, titlePos};
  menutest::Chapter c0;
  c0.w8 = 81;
  c0.w12 = 82;
  c0.entries = {Entry(601, 1, "00dc", 0, 24), Entry(602, 1, "01wb", 40, 1000)};
  menutest::Chapter c1;
  c1.w8 = 91;
  c1.w12 = 92;
  c1.entries = {Entry(603, 1, "01wb", 1000, 2000), Entry(604, 1, "00dc", 25, 49)};
  t0.chapters = {c0, c1};
  Title t1;
  t1.titleId = 8;
  t1.w12 = 13;
  t1.meds = {3, 0, titlePos};
  m.titles = {t0, t1};
  menutest::MenuMedia media;
  media.meds = {2, 0, sectionPos};
  media.entries = {Entry(501, 2, "00dc", 3, 50), Entry(502, 2, "01wb", 0, 2000)};
  m.media = {media};
  menutest::TrackItem i0;
  i0.value = 0x31;
  i0.entries = {{1, 2, u'e', u'n', u"English"}, {3, 4, u'f', u'r', u"Francais"}};
  menutest::TrackItem i1;
  i1.value = 0x32;
  for (int k = 0; k < 6; k++) {
    i1.entries.push_back({static_cast<uint32_t>(k), 0, u'a', static_cast<char16_t>(u'0' + k),
                          std::u16string(static_cast<size_t>(k + 1), u'x')});
  }
  m.tracks = {i0, i1};
  return m;
}

// ------------------------------------------------------------------- chunk records

TEST(AviMenuRecords, NameLengthsPlaceTheChildren) {
  // A 6-byte menu name puts the first child at byte 41 of the MENU chunk; a page with names
  // of 10 and 4 bytes has its first child at byte 54 of the page.
  Menu m;
  m.name = u"eng";
  m.hasMdia = m.hasTrackTable = false;
  Page p = MakePage(1, u"abcde");
  p.name2 = u"xy";
  Button b;
  b.number = 42;
  p.buttons = {b};
  m.pages = {p};
  Reader rd(m);
  ASSERT_EQ(rd.located, QUOR_OK);
  EXPECT_EQ(rd.r->pageCount, 1);
  EXPECT_EQ(rd.r->pageOffsets[0], 41u);
  uint32_t buttons = 0;
  ASSERT_EQ(AviMenuReaderButtonCount(rd.r, 0, &buttons), QUOR_OK);
  EXPECT_EQ(buttons, 1u);
  EXPECT_EQ(rd.r->pageChildren, 54u);
  AviMenuButton got;
  ASSERT_EQ(AviMenuReaderGetButton(rd.r, 0, 0, &got), QUOR_OK);
  EXPECT_EQ(got.number, 42u);
}

TEST(AviMenuRecords, ActionsDecodeByKind) {
  Menu m;
  m.hasMdia = m.hasTrackTable = false;
  Page p = MakePage(1, u"R");
  p.first.id = 5;
  p.first.actions = {Action{"ASAC", 1, 2, 0, "02wb"}, Action{"PLAY", 3, 4, 0x12345678, ""},
                     Action{"MNTX", 5, 6, 9, ""}, Action{"ZZZZ", 7, 8, 9, ""},
                     Action{"BNTX", 1, 2, 0, "abcd"}};
  m.pages = {p};
  Reader rd(m);
  ASSERT_EQ(rd.located, QUOR_OK);
  struct Case {
    int k;
    uint32_t kind, p1, p2, p3;
  } cases[] = {{0, AVI_MENU_ACTION_ASAC, 1, 2, Chars("02wb")},
               {1, AVI_MENU_ACTION_PLAY, 3, 4, 0x12345678},
               {2, AVI_MENU_ACTION_MNTX, 5, 6, kNone},
               {3, 1234, 7, 8, 0},  // unknown id: the preset kind stays
               {4, AVI_MENU_ACTION_BNTX, 1, 2, Chars("abcd")}};
  for (const Case& c : cases) {
    AviMenuAction a{};
    a.kind = 1234;
    ASSERT_EQ(AviMenuReaderPageAction(rd.r, 0, 0, c.k, &a), QUOR_OK) << c.k;
    EXPECT_EQ(a.kind, c.kind) << c.k;
    EXPECT_EQ(a.param1, c.p1) << c.k;
    EXPECT_EQ(a.param2, c.p2) << c.k;
    if (c.kind != 1234) {
      EXPECT_EQ(a.param3, c.p3) << c.k;
    }
  }
  AviMenuAction a{};
  EXPECT_EQ(AviMenuReaderPageAction(rd.r, 0, 0, 5, &a), QUOR_ERR_GENERAL);  // past the end
  EXPECT_EQ(AviMenuReaderPageAction(rd.r, 0, 1, 0, &a), QUOR_ERR_INVALID_ARG);  // no list
}


// --------------------------------------------------------------------- locate and index

TEST(AviMenuReader, LocateFindsMenuOneOnly) {
  // Menus 2 and 3 only: the part holds menus, but not the one wanted.
  Menu m2, m3;
  m2.menuId = 2;
  m3.menuId = 3;
  std::vector<uint8_t> data = menutest::MenuChunk(m2);
  const std::vector<uint8_t> c3 = menutest::MenuChunk(m3);
  data.insert(data.end(), c3.begin(), c3.end());
  uint64_t pos = 0;
  {
    std::vector<uint8_t> f = menutest::MenuOnlyFile(data, &pos);
    Reader rd(f, pos);
    EXPECT_EQ(rd.located, QUOR_WARN_MENU_NOT_FOUND);
  }
  // Menu 1 after them is found.
  Menu m1 = Sample();
  const std::vector<uint8_t> c1 = menutest::MenuChunk(m1);
  data.insert(data.end(), c1.begin(), c1.end());
  {
    std::vector<uint8_t> f = menutest::MenuOnlyFile(data, &pos);
    Reader rd(f, pos);
    EXPECT_EQ(rd.located, QUOR_OK);
    EXPECT_EQ(rd.r->menuOffset, 24u + menutest::MenuChunk(m2).size() + c3.size());
    EXPECT_EQ(rd.r->header.wordB, 9u);
  }
  // No MENU chunk at all, an empty form, and a form that is not there.
  {
    std::vector<uint8_t> f = menutest::MenuOnlyFile({}, &pos);
    Reader rd(f, pos);
    EXPECT_EQ(rd.located, QUOR_ERR_GENERAL);
  }
  {
    std::vector<uint8_t> f = menutest::MenuOnlyFile(data, &pos);
    f[pos + 4] = 4;
    f[pos + 5] = f[pos + 6] = f[pos + 7] = 0;
    Reader rd(f, pos);
    EXPECT_EQ(rd.located, QUOR_ERR_GENERAL);
  }
  {
    Reader rd(std::vector<uint8_t>(10, 0), 0);
    EXPECT_NE(rd.located, QUOR_OK);
  }
}

TEST(AviMenuReader, PageKindsGroupsAndPageInGroup) {
  // WMEN, LGMN{WMEN, WMEN}, LGMN{WMEN}: kinds 1, 2, 0, 2.
  Menu m;
  m.hasMdia = m.hasTrackTable = false;
  m.pages = {MakePage(1, u"R")};
  Group g0, g1;
  g0.pages = {MakePage(2, u"a"), MakePage(3, u"b")};
  g1.pages = {MakePage(4, u"c")};
  m.groups = {g0, g1};
  Reader rd(m);
  ASSERT_EQ(rd.located, QUOR_OK);
  ASSERT_EQ(rd.r->pageCount, 4);
  EXPECT_EQ(std::vector<uint8_t>(rd.r->pageKinds, rd.r->pageKinds + 4),
            (std::vector<uint8_t>{1, 2, 0, 2}));
  uint32_t n = 0;
  ASSERT_EQ(AviMenuReaderRootCount(rd.r, &n), QUOR_OK);
  EXPECT_EQ(n, 1u);
  ASSERT_EQ(AviMenuReaderGroupCount(rd.r, &n), QUOR_OK);
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(AviMenuReaderGroupSize(rd.r, 0, &n), QUOR_OK);
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(AviMenuReaderGroupSize(rd.r, 1, &n), QUOR_OK);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(AviMenuReaderGroupSize(rd.r, 2, &n), QUOR_ERR_GENERAL);
  ASSERT_EQ(AviMenuReaderApi.GetMenuCount(rd.r, &n), QUOR_OK);
  EXPECT_EQ(n, 4u);
  ASSERT_EQ(AviMenuReaderRootId(rd.r, 0, &n), QUOR_OK);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(AviMenuReaderRootId(rd.r, 1, &n), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(AviMenuReaderRootExists(rd.r, 0, &n), QUOR_OK);
  EXPECT_EQ(AviMenuReaderRootExists(rd.r, 1, &n), QUOR_ERR_INVALID_ARG);

  // Page 2 of group 0 would be the start of group 1: refused; page 1 of group 0 is page 2.
  rd.Nav(VEK_QID_MENU_SET_GROUP, 0);
  EXPECT_EQ(AviMenuReaderApi.SetNavigation(rd.r, VEK_QID_MENU_SET_PAGE_IN_GROUP, 2),
            QUOR_ERR_INVALID_ARG);
  rd.Nav(VEK_QID_MENU_SET_PAGE_IN_GROUP, 1);
  const int32_t* cursor = nullptr;
  ASSERT_EQ(AviMenuReaderApi.GetCursor(rd.r, &cursor), QUOR_OK);
  EXPECT_EQ(cursor[AVI_MENU_NAV_PAGE], 2);
  EXPECT_EQ(cursor[AVI_MENU_NAV_GROUP], 0);
  rd.Nav(VEK_QID_MENU_SET_GROUP, 1);
  rd.Nav(VEK_QID_MENU_SET_PAGE_IN_GROUP, 0);
  EXPECT_EQ(cursor[AVI_MENU_NAV_PAGE], 3);
  rd.Nav(VEK_QID_MENU_SET_GROUP, 2);
  EXPECT_EQ(AviMenuReaderApi.SetNavigation(rd.r, VEK_QID_MENU_SET_PAGE_IN_GROUP, 0),
            QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(AviMenuReaderApi.SetNavigation(rd.r, 0x629903, 0), QUOR_ERR_INVALID_ARG);
  // The page numbers through the page selection, group by group and back.
  for (int32_t p : {3, 0, 2, 1, 1, 3}) {
    AviMenuPageAnswer a;
    ASSERT_EQ(AviMenuReaderGetPage(rd.r, p, &a), QUOR_OK) << p;
    EXPECT_EQ(a.menuNumber, static_cast<uint32_t>(p + 1));
  }
  AviMenuPageAnswer a;
  EXPECT_NE(AviMenuReaderGetPage(rd.r, 4, &a), QUOR_OK);
  EXPECT_NE(AviMenuReaderGetPage(rd.r, -1, &a), QUOR_OK);
}

TEST(AviMenuReader, FailedGroupReadBlocksItsGroupUntilAnotherPageIsSelected) {
  Menu m;
  m.hasMdia = m.hasTrackTable = false;
  m.pages = {MakePage(1, u"R")};
  Group g;
  g.pages = {MakePage(2, u"a"), MakePage(3, u"b")};
  m.groups = {g};
  Reader rd(m);
  ASSERT_EQ(rd.located, QUOR_OK);
  const uint64_t groupPos = rd.r->formPosition + rd.r->menuOffset + rd.r->pageOffsets[1] - 28;
  rd.mem.refuseFrom = groupPos;
  rd.mem.refuseTo = groupPos + 28;
  AviMenuPageAnswer a;
  EXPECT_NE(AviMenuReaderGetPage(rd.r, 1, &a), QUOR_OK);
  const int before = rd.mem.reads;
  EXPECT_NE(AviMenuReaderGetPage(rd.r, 2, &a), QUOR_OK);  // same group: fails at once
  EXPECT_EQ(rd.mem.reads, before);
  rd.mem.refuseFrom = ~uint64_t{0};
  rd.mem.refuseTo = 0;
  EXPECT_NE(AviMenuReaderGetPage(rd.r, 2, &a), QUOR_OK);  // still blocked
  ASSERT_EQ(AviMenuReaderGetPage(rd.r, 0, &a), QUOR_OK);  // another page clears the mark
  ASSERT_EQ(AviMenuReaderGetPage(rd.r, 2, &a), QUOR_OK);
  EXPECT_EQ(a.menuNumber, 3u);
}

// ------------------------------------------------------------------- track table

TEST(AviMenuReader, TrackCursorsWalkOnAndRestart) {
  Reader rd(Sample());
  ASSERT_EQ(rd.located, QUOR_OK);
  uint32_t n = 0;
  ASSERT_EQ(AviMenuReaderTrackItemCount(rd.r, &n), QUOR_OK);
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(AviMenuReaderTrackItemValue(rd.r, 1, &n), QUOR_OK);
  EXPECT_EQ(n, 0x32u);
  ASSERT_EQ(AviMenuReaderTrackItemValue(rd.r, 0, &n), QUOR_OK);
  EXPECT_EQ(n, 0x31u);
  ASSERT_EQ(AviMenuReaderTrackEntryCount(rd.r, 1, &n), QUOR_OK);
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(AviMenuReaderTrackItemValue(rd.r, 2, &n), QUOR_ERR_READ);
  // Entry 5, then entry 3 of the same item: the walk starts again at entry 0.
  uint8_t code[2];
  uint8_t text[64];
  ASSERT_EQ(AviMenuReaderTrackEntry(rd.r, 1, 5, code, text, sizeof text), QUOR_OK);
  EXPECT_EQ(code[1], '5');
  EXPECT_EQ(std::memcmp(text, u"xxxxxx", 14), 0);
  ASSERT_EQ(AviMenuReaderTrackEntry(rd.r, 1, 3, code, text, sizeof text), QUOR_OK);
  EXPECT_EQ(code[0], 'a');
  EXPECT_EQ(code[1], '3');
  ASSERT_EQ(AviMenuReaderTrackTextSize(rd.r, 1, 3, &n), QUOR_OK);
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(AviMenuReaderTrackEntry(rd.r, 1, 6, code, nullptr, 0), QUOR_ERR_READ);
  ASSERT_EQ(AviMenuReaderTrackEntry(rd.r, 0, 1, code, text, sizeof text), QUOR_OK);
  EXPECT_EQ(std::memcmp(text, u"Francais", 18), 0);  // with the two zero bytes
  // A 12-byte text ("xxxxxx") in a buffer of 10: the needed size (14) in the first byte, -2.
  uint8_t small[10] = {};
  EXPECT_EQ(AviMenuReaderTrackEntry(rd.r, 1, 5, code, small, sizeof small), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(small[0], 14);
  rd.Nav(VEK_QID_MENU_SET_TRACK_ITEM, 1);
  rd.Nav(VEK_QID_MENU_SET_TRACK_ENTRY, 5);
  EXPECT_EQ(rd.Text(VEK_QID_MENU_TRACK_TEXT, small, sizeof small), QUOR_ERR_CODE_RANGE);
}

// ------------------------------------------------------- fixed tables and caller arrays

TEST(AviMenuReader, TablesKeepTheirRoom) {
  // 3,500 stream entries keep the first 3,000 in the media table; 150 sections and 120 titles
  // fill caller arrays of 100 entries and no more; 1,200 pages index the first 1,100.
  Menu m;
  m.hasTrackTable = false;
  for (uint32_t t = 0; t < 120; t++) {
    Title title;
    title.titleId = t;
    title.meds.position = 1000 + t;
    m.titles.push_back(title);
  }
  for (uint32_t s = 0; s < 150; s++) {
    menutest::MenuMedia media;
    media.meds = {s, 0, 5000 + s};
    m.media.push_back(media);
  }
  for (uint32_t e = 0; e < 3500; e++) {
    m.media[e % 150].entries.push_back(Entry(10000 + e, e % 150, "00dc", 0, 1));
  }
  for (uint32_t p = 0; p < 1200; p++) m.pages.push_back(MakePage(p, u"p"));
  Reader rd(m);
  ASSERT_EQ(rd.located, QUOR_OK);
  EXPECT_EQ(rd.r->pageCount, AVI_MENU_MAX_PAGES);
  std::vector<uint64_t> out(101, 7);
  uint32_t count = 0;
  ASSERT_EQ(AviMenuReaderApi.GetMenuMediaList(rd.r, out.data(), 100, &count), QUOR_OK);
  EXPECT_EQ(count, 100u);
  EXPECT_EQ(out[99], 5099u);
  EXPECT_EQ(out[100], 7u);
  EXPECT_EQ(rd.r->mediaTableCount, 3000);
  ASSERT_EQ(AviMenuReaderApi.GetTitleMediaList(rd.r, out.data(), 100, &count), QUOR_OK);
  EXPECT_EQ(count, 100u);
  EXPECT_EQ(out[0], 1000u);
  EXPECT_EQ(out[99], 1099u);
  EXPECT_EQ(out[100], 7u);
}

TEST(AviMenuReader, LongNamesAreCutToTheirRoom) {
  Menu m;
  m.hasMdia = m.hasTrackTable = false;
  m.name = std::u16string(40, u'n');
  Page p = MakePage(1, std::u16string(50, u'c'));
  p.name2 = std::u16string(70, u'd');
  Button b;
  b.number = 5;
  b.name = std::u16string(200, u'b');
  b.hasRect = true;
  b.rect = {1, 2, 3, 4, 5};
  p.buttons = {b};
  m.pages = {p};
  Reader rd(m);
  ASSERT_EQ(rd.located, QUOR_OK);
  EXPECT_EQ(rd.r->header.nameLength, 80u);
  EXPECT_EQ(rd.r->header.name[15], u'n');
  AviMenuPageAnswer a;
  ASSERT_EQ(AviMenuReaderGetPage(rd.r, 0, &a), QUOR_OK);
  EXPECT_EQ(a.firstName[31], u'c');
  EXPECT_EQ(a.secondName[31], u'd');
  EXPECT_EQ(a.secondNameLength, 140u);
  AviMenuButton got;
  ASSERT_EQ(AviMenuReaderGetButton(rd.r, 0, 0, &got), QUOR_OK);
  EXPECT_EQ(got.name[63], u'b');
  uint32_t l = 0, t = 0, r = 0, bo = 0;
  ASSERT_EQ(AviMenuReaderGetButtonRect(rd.r, 0, 0, &l, &t, &r, &bo), QUOR_OK);
  EXPECT_EQ(std::vector<uint32_t>({l, t, r, bo}), (std::vector<uint32_t>{2, 3, 4, 5}));
}

}  // namespace
