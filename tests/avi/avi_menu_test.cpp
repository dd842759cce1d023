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
#include "avi/avi_read_module.h"
#include "framework/query_ids.h"
#include "tests/avi/menu_builder.h"
#include "tests/avi/raw_video.h"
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

// All bits set marks an absent 32-bit value: the third parameter of a MNTX action, or the chapter
// of a PLAY action that names none.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// A reader over a source, created, pointed at menu 1 and located.
struct Reader {
  // The source reads from this member. The destructor body runs before members are destroyed, so
  // the bytes are still there while the reader is being closed.
  MemorySource mem;
  AviMenuReader* r = nullptr;
  // The result of locating is kept, not checked here, because several tests expect it to fail.
  // Each test has to look at it before it uses the reader.
  QuorError located = QUOR_ERR_GENERAL;
  Reader(std::vector<uint8_t> bytes, uint64_t formPos) {
    mem.bytes = std::move(bytes);
    const AviMenuSource src = mem.Source();
    // Failures are reported with EXPECT because gtest's ASSERT macros return from the function and
    // cannot be used in a constructor.
    EXPECT_EQ(AviMenuReaderOpen(&src, formPos, 0, &r), QUOR_OK);
    EXPECT_EQ(AviMenuReader_SelectMenu(r, 1), QUOR_OK);
    located = AviMenuReader_LocateMenu(r);
  }
  explicit Reader(const Menu& m) : Reader(Build(m)) {}
  explicit Reader(std::pair<std::vector<uint8_t>, uint64_t> f) : Reader(std::move(f.first), f.second) {}
  ~Reader() { AviMenuReader_Destroy(r, nullptr); }
  // Returns the file together with the position of its menu form, which the reader needs as its
  // starting point.
  static std::pair<std::vector<uint8_t>, uint64_t> Build(const Menu& m) {
    uint64_t pos = 0;
    std::vector<uint8_t> f = menutest::MenuOnlyFile(menutest::MenuChunk(m), &pos);
    return {f, pos};
  }
  // ASSERT leaves only this helper, so after a failed navigation the calling test runs on with the
  // old cursor.
  void Nav(uint32_t qid, int32_t v) { ASSERT_EQ(AviMenuReader_SetNavigation(r, qid, v), QUOR_OK); }
  // A count or number query: {result, answer}.
  std::pair<QuorError, uint32_t> Number(uint32_t qid, int32_t index = 0,
                                        const AviMenuMediaAccess* a = nullptr) {
    // The record starts with values that no answer should hold, so a field the query left alone
    // can be told from one it cleared.
    L1QueryValue v{};
    v.valueType = 0xEE;
    v.size = 0xDEAD;
    v.value.u64 = 0xDEADBEEFDEADBEEFull;
    const QuorError e = AviMenuReaderQuery(r, a, qid, &v, index);
    // The whole record is cleared before a count or number is written into it (and for the
    // types no query answers); any other type is only stated in it.
    const uint32_t type = VekQidType(qid);
    const bool cleared = type == 1 || type == 3 || type == 5 || type == 9;
    // For the cleared types both fields end as 0; for the others valueType is overwritten with the
    // query's type while the caller's size stays.
    EXPECT_EQ(v.valueType, cleared ? 0u : type);
    EXPECT_EQ(v.size, cleared ? 0u : 0xDEADu);
    // Counts are 16 bits wide and numbers 32, so each is read from its own member. The value is
    // returned on errors too, and tests compare it there.
    return {e, VekQidType(qid) == VEK_QID_TYPE_COUNT ? v.value.u16 : v.value.u32};
  }
  QuorError Record(uint32_t qid, void* p, uint32_t size, int32_t index = 0,
                   const AviMenuMediaAccess* a = nullptr) {
    // Only size and pointer are filled in. The reader goes by the query id and does not need
    // valueType set by the caller.
    L1QueryValue v{};
    v.size = size;
    v.value.ptr = p;
    return AviMenuReaderQuery(r, a, qid, &v, index);
  }
  // Text queries take no index here: what they answer follows from the cursor, so the test has to
  // navigate first.
  QuorError Text(uint32_t qid, void* p, uint32_t size) {
    L1QueryValue v{};
    v.size = size;
    v.value.ptr = p;
    return AviMenuReaderQuery(r, nullptr, qid, &v, 0);
  }
};

uint32_t U32(const uint8_t* p) {
  uint32_t v;
  // The answers lie in plain byte buffers, so the fields are copied out instead of being read
  // through a cast pointer, which could break alignment and aliasing rules.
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

// Gives four characters as the word they form in memory, to compare with a parameter that holds a
// chunk id. The string must have at least four bytes.
uint32_t Chars(const char* s) {
  uint32_t v;
  std::memcpy(&v, s, 4);
  return v;
}

Page MakePage(uint32_t number, std::u16string name, uint32_t key = 0) {
  // A media key of 0 means that the page names no media entry; the position queries then answer 0
  // for it.
  Page p;
  p.number = number;
  p.mediaKey = key;
  p.name1 = std::move(name);
  return p;
}

StreamEntry Entry(uint32_t id, uint32_t media, const char* chunk, int32_t start, int32_t end) {
  // The id is what pages and buttons use as media key, and the media number ties the entry to the
  // section with the same number. Start and end count frames for a video chunk and milliseconds
  // for an audio one. The texts and the word 77 are filler.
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
  // The expected numbers in the query tests come straight from here, so a changed value has to be
  // changed there too. Number ranges are kept apart to make a mix-up visible: pages from 10,
  // buttons from 100, menu media entries from 501, chapter entries from 601, action lists from
  // 900.
  Menu m;
  m.wordA = 7;
  m.wordB = 9;
  m.value = 0x1122334455667788ull;
  // Three characters on purpose: the code query has to give just the first two, "en".
  m.name = u"enX";
  // Key 501 is the first entry of the menu media section below, so this page's media position is
  // sectionPos.
  Page root = MakePage(10, u"Root", 501);
  root.w16 = 16;
  root.w20 = 20;
  root.name2 = u"R2";
  root.first.id = 900;
  // The first PLAY has different second and third parameters and answers a chapter, 5. The second
  // has 4 in both and answers that no chapter is named. XXXX is an unknown kind, which the action
  // query has to refuse.
  root.first.actions = {Action{"PLAY", 1, 2, 5, ""}, Action{"MNTX", 1, 3, 0, ""},
                        Action{"PLAY", 1, 4, 4, ""}, Action{"XXXX", 1, 1, 1, ""}};
  root.second.id = 901;
  root.second.actions = {Action{"BNTX", 0, 6, 0, ""}};
  Button b0;
  b0.number = 100;
  // Key 501 leads to an entry that starts at frame 3, and key 502 of the other button to one that
  // starts at 0, so the two answers differ.
  b0.mediaKey = 501;
  b0.w16 = 1;
  b0.w20 = 2;
  b0.w24 = 3;
  b0.w28 = 4;
  b0.name = u"Play";
  b0.hasRect = true;
  // The first number is a word of its own; left, top, right and bottom are the four after it: 10,
  // 20, 110 and 60.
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
  // The one page in a group with a nonzero word 20, so that a query answered from another page
  // shows.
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
  // This chapter lists its video entry first and the next chapter its audio entry first, so a
  // reader that went by order instead of by chunk id would swap frames and milliseconds.
  c0.entries = {Entry(601, 1, "00dc", 0, 24), Entry(602, 1, "01wb", 40, 1000)};
  menutest::Chapter c1;
  c1.w8 = 91;
  c1.w12 = 92;
  c1.entries = {Entry(603, 1, "01wb", 1000, 2000), Entry(604, 1, "00dc", 25, 49)};
  t0.chapters = {c0, c1};
  // A title without chapters, for the queries that must answer 0 instead of failing.
  Title t1;
  t1.titleId = 8;
  t1.w12 = 13;
  t1.meds = {3, 0, titlePos};
  m.titles = {t0, t1};
  menutest::MenuMedia media;
  // The first number, 2, is the one its entries carry as media number; the match leads from an
  // entry to the section's position.
  media.meds = {2, 0, sectionPos};
  media.entries = {Entry(501, 2, "00dc", 3, 50), Entry(502, 2, "01wb", 0, 2000)};
  m.media = {media};
  menutest::TrackItem i0;
  i0.value = 0x31;
  i0.entries = {{1, 2, u'e', u'n', u"English"}, {3, 4, u'f', u'r', u"Francais"}};
  menutest::TrackItem i1;
  i1.value = 0x32;
  // Entry k has the code 'a' followed by the digit k and a text of k + 1 characters, so both the
  // code and the text size show at which entry a walk stopped.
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
  // Three characters are 6 bytes, and 35 + 6 = 41. The offset is odd, so the reader may not round
  // child positions inside the chunk.
  m.name = u"eng";
  m.hasMdia = m.hasTrackTable = false;
  Page p = MakePage(1, u"abcde");
  // The page's fixed part is 40 bytes, and with both names 40 + 10 + 4 = 54. Two different lengths
  // show that both are counted.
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
  // Checked after the button count, which has worked on page 0's children; the number 42 below
  // then shows that the position really leads to the button.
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
  // The last two arguments are the number and the four characters an action may carry. Which of
  // them becomes param3 depends on the kind: ASAC and BNTX give the characters, PLAY gives the
  // number, and MNTX gives neither, although 9 is passed here.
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
    // The preset shows that an unknown id leaves kind alone while param1 and param2 are still
    // read. A caller must therefore preset kind to recognise this case.
    a.kind = 1234;
    ASSERT_EQ(AviMenuReaderPageAction(rd.r, 0, 0, c.k, &a), QUOR_OK) << c.k;
    EXPECT_EQ(a.kind, c.kind) << c.k;
    EXPECT_EQ(a.param1, c.p1) << c.k;
    EXPECT_EQ(a.param2, c.p2) << c.k;
    // For the unknown kind param3 has no defined meaning, so it is left out of the comparison.
    if (c.kind != 1234) {
      EXPECT_EQ(a.param3, c.p3) << c.k;
    }
  }
  AviMenuAction a{};
  EXPECT_EQ(AviMenuReaderPageAction(rd.r, 0, 0, 5, &a), QUOR_ERR_GENERAL);  // past the end
  EXPECT_EQ(AviMenuReaderPageAction(rd.r, 0, 1, 0, &a), QUOR_ERR_INVALID_ARG);  // no list
}

// A track entry's fields at their byte positions; a chunk shorter than the record, or a text
// length beyond the chunk, is refused.
TEST(AviMenuRecords, TrackEntryFieldsAndBounds) {
  // Builds one TRKE chunk with a free choice of both lengths, so that they can contradict each
  // other. The fixed part after the eight-byte header is 4 + 4 + 2 + 2 + 4 = 16 bytes, and the
  // text follows it.
  auto entry = [](uint32_t size, uint32_t textLength) {
    std::vector<uint8_t> b = {'T', 'R', 'K', 'E'};
    auto u32 = [&](uint32_t v) {
      for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    u32(size);
    u32(0x01020304);
    u32(0xA0B0C0D0);
    b.push_back(0x34);  // code1 0x1234
    b.push_back(0x12);
    b.push_back(0x78);  // code2 0x5678
    b.push_back(0x56);
    u32(textLength);
    // Fills up the text, or cuts the record when the size is below 16: size 12 leaves 20 bytes,
    // without the text length.
    b.resize(8 + size, 'x');
    return b;
  };
  MemorySource mem;
  mem.bytes = entry(16 + 6, 6);
  // Made once and used for all the cases: it reads through mem, so replacing mem.bytes changes
  // what the next read sees.
  AviMenuSource src = mem.Source();
  AviMenuTrackEntry e{};
  ASSERT_EQ(RiffReadTrackEntry(&src, 0, &e), QUOR_OK);
  EXPECT_EQ(std::memcmp(&e.id, "TRKE", 4), 0);
  EXPECT_EQ(e.size, 22u);
  EXPECT_EQ(e.word8, 0x01020304u);
  EXPECT_EQ(e.word12, 0xA0B0C0D0u);
  EXPECT_EQ(e.code1, 0x1234u);
  EXPECT_EQ(e.code2, 0x5678u);
  EXPECT_EQ(e.textLength, 6u);
  mem.bytes = entry(16 + 6, 7);  // one byte more text than the chunk holds
  EXPECT_EQ(RiffReadTrackEntry(&src, 0, &e), QUOR_ERR_END_OF_DATA);
  mem.bytes = entry(12, 0);  // a chunk smaller than the record
  // With 24 bytes the file is long enough for the whole record, so this refusal has to come from
  // the chunk size of 12.
  mem.bytes.resize(24, 0);
  EXPECT_EQ(RiffReadTrackEntry(&src, 0, &e), QUOR_ERR_END_OF_DATA);
  mem.bytes.resize(20);  // the file ends inside the record
  EXPECT_EQ(RiffReadTrackEntry(&src, 0, &e), QUOR_ERR_END_OF_DATA);
  // After the failed read the record is cleared and no longer shows the TRKE id of the earlier
  // good one.
  EXPECT_EQ(e.id, 0u);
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
    // Its own code, a warning, because there were menus to look at; a part without any MENU chunk
    // gives QUOR_ERR_GENERAL further down.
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
    // The offset counts from the menu form, not from the file start: 24 bytes come before the
    // first MENU chunk, then the two menus that were passed over.
    EXPECT_EQ(rd.r->menuOffset, 24u + menutest::MenuChunk(m2).size() + c3.size());
    // 9 is the sample's word, so the header kept is that of menu 1 and not one of those read on
    // the way.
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
    // The form's size becomes 4, just enough for its type. The MENU chunks are still in the file
    // but now outside the form, and the reader must not find them there.
    f[pos + 4] = 4;
    f[pos + 5] = f[pos + 6] = f[pos + 7] = 0;
    Reader rd(f, pos);
    EXPECT_EQ(rd.located, QUOR_ERR_GENERAL);
  }
  {
    // Ten zero bytes are too few for a form header. Which error comes back is left open; it just
    // must not be QUOR_OK.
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
  // Kind 1 is a page outside any group, 2 the first page of a group and 0 a further page of the
  // same group. Group bounds can be read from this list alone: a group ends before the next
  // nonzero kind.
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
  // Counts the pages of every kind, one root page and three in groups.
  ASSERT_EQ(AviMenuReader_GetMenuCount(rd.r, &n), QUOR_OK);
  EXPECT_EQ(n, 4u);
  ASSERT_EQ(AviMenuReaderRootId(rd.r, 0, &n), QUOR_OK);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(AviMenuReaderRootId(rd.r, 1, &n), QUOR_ERR_INVALID_ARG);
  // For a single menu the existence check and the id lookup refuse the same index, 1.
  EXPECT_EQ(AviMenuReaderRootExists(rd.r, 0, &n), QUOR_OK);
  EXPECT_EQ(AviMenuReaderRootExists(rd.r, 1, &n), QUOR_ERR_INVALID_ARG);

  // Page 2 of group 0 would be the start of group 1: refused; page 1 of group 0 is page 2.
  rd.Nav(VEK_QID_MENU_SET_GROUP, 0);
  EXPECT_EQ(AviMenuReader_SetNavigation(rd.r, VEK_QID_MENU_SET_PAGE_IN_GROUP, 2),
            QUOR_ERR_INVALID_ARG);
  rd.Nav(VEK_QID_MENU_SET_PAGE_IN_GROUP, 1);
  // The pointer leads to the reader's live cursor, not to a snapshot: the checks further down read
  // it again after more navigation without fetching it anew.
  int32_t* cursor = nullptr;
  ASSERT_EQ(AviMenuReader_GetCursor(rd.r, &cursor), QUOR_OK);
  // The page in a group is turned into an index over all pages: group 0 starts at page 1, so its
  // page 1 is page 2. The group stays selected.
  EXPECT_EQ(cursor[AVI_MENU_NAV_PAGE], 2);
  EXPECT_EQ(cursor[AVI_MENU_NAV_GROUP], 0);
  rd.Nav(VEK_QID_MENU_SET_GROUP, 1);
  rd.Nav(VEK_QID_MENU_SET_PAGE_IN_GROUP, 0);
  EXPECT_EQ(cursor[AVI_MENU_NAV_PAGE], 3);
  // Selecting a group that does not exist is accepted; the error comes with the next step that
  // needs it.
  rd.Nav(VEK_QID_MENU_SET_GROUP, 2);
  EXPECT_EQ(AviMenuReader_SetNavigation(rd.r, VEK_QID_MENU_SET_PAGE_IN_GROUP, 0),
            QUOR_ERR_INVALID_ARG);
  // An id that is no navigation is refused instead of being ignored.
  EXPECT_EQ(AviMenuReader_SetNavigation(rd.r, 0x629903, 0), QUOR_ERR_INVALID_ARG);
  // The page numbers through the page selection, group by group and back.
  for (int32_t p : {3, 0, 2, 1, 1, 3}) {
    AviMenuPageAnswer a;
    ASSERT_EQ(AviMenuReaderGetPage(rd.r, p, &a), QUOR_OK) << p;
    // Pages were numbered 1 to 4 in file order, so index p must give p + 1 whichever page was
    // selected before, also when the same one is asked for twice.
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
  // The page offsets count from the MENU chunk, so the three sums give the group's first page in
  // the file. The 28 bytes before it are the group's own record, from its chunk header through
  // word 24.
  const uint64_t groupPos = rd.r->formPosition + rd.r->menuOffset + rd.r->pageOffsets[1] - 28;
  rd.mem.refuseFrom = groupPos;
  // Just the group's record becomes unreadable; the pages behind it stay readable, so a later
  // failure on page 2 must come from the mark on the group.
  rd.mem.refuseTo = groupPos + 28;
  AviMenuPageAnswer a;
  EXPECT_NE(AviMenuReaderGetPage(rd.r, 1, &a), QUOR_OK);
  // The read count tells a remembered failure from a repeated attempt: it must not move for the
  // next page of the group.
  const int before = rd.mem.reads;
  EXPECT_NE(AviMenuReaderGetPage(rd.r, 2, &a), QUOR_OK);  // same group: fails at once
  EXPECT_EQ(rd.mem.reads, before);
  // A range that starts at the highest position and ends at 0 refuses nothing, so the source is
  // whole again from here on.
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
  // Item 1 is asked before item 0, so the walk over the items has to go back as well as forward.
  ASSERT_EQ(AviMenuReaderTrackItemValue(rd.r, 1, &n), QUOR_OK);
  EXPECT_EQ(n, 0x32u);
  ASSERT_EQ(AviMenuReaderTrackItemValue(rd.r, 0, &n), QUOR_OK);
  EXPECT_EQ(n, 0x31u);
  ASSERT_EQ(AviMenuReaderTrackEntryCount(rd.r, 1, &n), QUOR_OK);
  EXPECT_EQ(n, 6u);
  // An index past the last item ends as a read error, because the walk runs off the table, and not
  // as a bad argument.
  EXPECT_EQ(AviMenuReaderTrackItemValue(rd.r, 2, &n), QUOR_ERR_READ);
  // Entry 5, then entry 3 of the same item: the walk starts again at entry 0.
  uint8_t code[2];
  uint8_t text[64];
  ASSERT_EQ(AviMenuReaderTrackEntry(rd.r, 1, 5, code, text, sizeof text), QUOR_OK);
  EXPECT_EQ(code[1], '5');
  // Six characters of two bytes each and a two-byte zero make 14.
  EXPECT_EQ(std::memcmp(text, u"xxxxxx", 14), 0);
  ASSERT_EQ(AviMenuReaderTrackEntry(rd.r, 1, 3, code, text, sizeof text), QUOR_OK);
  EXPECT_EQ(code[0], 'a');
  EXPECT_EQ(code[1], '3');
  ASSERT_EQ(AviMenuReaderTrackTextSize(rd.r, 1, 3, &n), QUOR_OK);
  // Entry 3 has four characters: 4 * 2 + 2 = 10 bytes, the ending zero included.
  EXPECT_EQ(n, 10u);
  // Entry 6 is past the six entries; the missing text buffer plays no part in that.
  EXPECT_EQ(AviMenuReaderTrackEntry(rd.r, 1, 6, code, nullptr, 0), QUOR_ERR_READ);
  ASSERT_EQ(AviMenuReaderTrackEntry(rd.r, 0, 1, code, text, sizeof text), QUOR_OK);
  EXPECT_EQ(std::memcmp(text, u"Francais", 18), 0);  // with the two zero bytes
  // A 12-byte text ("xxxxxx") in a buffer of 10: the needed size (14) in the first byte, -2.
  uint8_t small[10] = {};
  EXPECT_EQ(AviMenuReaderTrackEntry(rd.r, 1, 5, code, small, sizeof small), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(small[0], 14);
  rd.Nav(VEK_QID_MENU_SET_TRACK_ITEM, 1);
  rd.Nav(VEK_QID_MENU_SET_TRACK_ENTRY, 5);
  // The same short buffer through the query gives another code than the direct call, so callers of
  // the two cannot share one check.
  EXPECT_EQ(rd.Text(VEK_QID_MENU_TRACK_TEXT, small, sizeof small), QUOR_ERR_CODE_RANGE);
}

// ------------------------------------------------------- fixed tables and caller arrays

TEST(AviMenuReader, TablesKeepTheirRoom) {
  // 3,500 stream entries keep the first 3,000 in the media table; 150 sections and 120 titles
  // fill caller arrays of 100 entries and no more; 1,200 pages index the first 1,100.
  Menu m;
  m.hasTrackTable = false;
  for (uint32_t t = 0; t < 120; t++) {
    // Titles, sections and entries all count from different bases (1000, 5000 and 10000), so a
    // value that lands in the wrong list is recognised at once.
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
    // Spreads the entries in turn: the first 50 sections get 24 each and the other 100 get 23,
    // which adds up to 3,500.
    m.media[e % 150].entries.push_back(Entry(10000 + e, e % 150, "00dc", 0, 1));
  }
  for (uint32_t p = 0; p < 1200; p++) m.pages.push_back(MakePage(p, u"p"));
  Reader rd(m);
  ASSERT_EQ(rd.located, QUOR_OK);
  EXPECT_EQ(rd.r->pageCount, AVI_MENU_MAX_PAGES);
  // One element more than the 100 a caller has to provide. The last one keeps its 7 unless the
  // reader writes past the array.
  std::vector<uint64_t> out(101, 7);
  uint32_t count = 0;
  ASSERT_EQ(AviMenuReader_GetMenuMediaList(rd.r, out.data(), &count), QUOR_OK);
  EXPECT_EQ(count, 100u);
  // Section 99 has position 5000 + 99, so the list is filled in file order and simply stops.
  EXPECT_EQ(out[99], 5099u);
  EXPECT_EQ(out[100], 7u);
  // The table of entries has its own limit, apart from the 100 positions in the caller's array.
  EXPECT_EQ(rd.r->mediaTableCount, 3000);
  ASSERT_EQ(AviMenuReader_GetTitleMediaList(rd.r, out.data(), &count), QUOR_OK);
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
  // The length is reported as it is in the file, 40 characters of two bytes, even where fewer are
  // kept. Code that copies the name must not use it as the size of the array.
  EXPECT_EQ(rd.r->header.nameLength, 80u);
  EXPECT_EQ(rd.r->header.name[15], u'n');
  AviMenuPageAnswer a;
  ASSERT_EQ(AviMenuReaderGetPage(rd.r, 0, &a), QUOR_OK);
  EXPECT_EQ(a.firstName[31], u'c');
  EXPECT_EQ(a.secondName[31], u'd');
  EXPECT_EQ(a.secondNameLength, 140u);
  AviMenuButton got;
  // The button is found by the full name lengths, not the cut ones: the page's first child is at
  // byte 40 + 100 + 140 = 280.
  ASSERT_EQ(AviMenuReaderGetButton(rd.r, 0, 0, &got), QUOR_OK);
  EXPECT_EQ(got.name[63], u'b');
  uint32_t l = 0, t = 0, r = 0, bo = 0;
  ASSERT_EQ(AviMenuReaderGetButtonRect(rd.r, 0, 0, &l, &t, &r, &bo), QUOR_OK);
  // The first of the five built numbers is left out of the answer.
  EXPECT_EQ(std::vector<uint32_t>({l, t, r, bo}), (std::vector<uint32_t>{2, 3, 4, 5}));
}

// -------------------------------------------------------------------------- queries

// The AVI reader's side of the menu media queries, as a fake: one section with one video
// stream (25 frames per second, 5 frames), two audio streams and no subtitles.
struct FakeMedia {
  AviMenuMediaAccess access{};
  uint32_t selected = 0;
  FakeMedia() {
    // The callbacks are plain functions and find their object through this pointer, so the fake
    // must not be copied or moved while access is in use.
    access.context = this;
    // Section 0 is reported as the current one, so queries that name no section use it.
    access.currentMenuMedia = [](void*, uint32_t* out) {
      *out = 0;
      return QUOR_OK;
    };
    access.selectMenuMedia = [](void* c, uint32_t media) {
      // The request is noted even when it is refused. Any section but 0 fails, which lets a test
      // reach the path where no section can be opened.
      static_cast<FakeMedia*>(c)->selected = media;
      return media == 0 ? QUOR_OK : QUOR_ERR_GENERAL;
    };
    access.streamCount = [](void*, uint32_t, int kind, uint16_t* out) {
      *out = kind == L1_BLOCK_VIDEO ? 1 : kind == L1_BLOCK_AUDIO ? 2 : 0;
      return QUOR_OK;
    };
    access.videoHeaders = [](void*, uint32_t media, uint32_t stream, AVISTREAMHEADER* strh,
                             BITMAPINFOHEADER* bih) {
      // A code found nowhere else in the fake, so a test can see that the query hands the
      // callback's error on unchanged.
      if (media != 0 || stream != 0) return QuorErrorFromBits(0xC0000007u);
      std::memset(strh, 0, sizeof *strh);
      std::memset(bih, 0, sizeof *bih);
      // Rate over scale is the frame rate, 25 / 1, by which chapter frames become times. The
      // length of 5 is what the video length query answers.
      strh->rate = 25;
      strh->scale = 1;
      strh->length = 5;
      bih->biWidth = 64;
      bih->biHeight = 48;
      return QUOR_OK;
    };
  }
};

TEST(AviMenuQueries, CountsAndNumbersAnswerTheBuilder) {
  Reader rd(Sample());
  ASSERT_EQ(rd.located, QUOR_OK);
  // Most ids in the table answer from this cursor and not from the index, so the rows hold for
  // just this selection. Track entry 1 is "Francais", hence the text size 8 * 2 + 2 = 18.
  rd.Nav(VEK_QID_MENU_SET_PAGE, 0);
  rd.Nav(VEK_QID_MENU_SET_BUTTON, 0);
  rd.Nav(VEK_QID_MENU_SET_TITLE, 0);
  rd.Nav(VEK_QID_MENU_SET_CHAPTER, 0);
  rd.Nav(VEK_QID_MENU_SET_TRACK_ITEM, 0);
  rd.Nav(VEK_QID_MENU_SET_TRACK_ENTRY, 1);
  // The value is compared on failures as well: a refused query must leave 0 and none of the preset
  // bits.
  struct Case {
    uint32_t qid;
    int32_t index;
    QuorError result;
    uint32_t value;
  } cases[] = {
      {VEK_QID_MENU_ROOT_PAGE_NUMBER, 0, 0, 10},
      {VEK_QID_MENU_PAGE_KIND_LETTER, 0, 0, 'R'},
      {VEK_QID_MENU_PAGE_KIND_LETTER_ALT, 0, 0, 'R'},
      {VEK_QID_MENU_PAGE_WORD_20, 0, 0, 20},
      {VEK_QID_MENU_PAGE_NUMBER, 0, 0, 10},
      {VEK_QID_MENU_BUTTON_MEDIA_START, 0, 0, 3},
      {VEK_QID_MENU_BUTTON_WORD_16, 0, 0, 1},
      {VEK_QID_MENU_BUTTON_WORD_20, 0, 0, 2},
      {VEK_QID_MENU_BUTTON_WORD_24, 0, 0, 3},
      {VEK_QID_MENU_BUTTON_WORD_28, 0, 0, 4},
      {VEK_QID_MENU_BUTTON_NUMBER, 0, 0, 100},
      {VEK_QID_MENU_BUTTON_FIXED_ZERO_A, 0, 0, 0},
      {VEK_QID_MENU_BUTTON_LEFT, 0, 0, 10},
      {VEK_QID_MENU_BUTTON_TOP, 0, 0, 20},
      {VEK_QID_MENU_BUTTON_RIGHT, 0, 0, 110},
      {VEK_QID_MENU_BUTTON_BOTTOM, 0, 0, 60},
      {VEK_QID_MENU_HEADER_WORD_B, 0, 0, 9},
      {VEK_QID_CHAPTERS_CHAPTER_COUNT, 0, 0, 2},
      {VEK_QID_MENU_NUM_CHAPTERS, 0, 0, 2},
      {VEK_QID_MENU_FIXED_ONE_A, 0, 0, 1},
      {VEK_QID_MENU_COUNT_FIXED_ONE_D, 0, 0, 1},
      {VEK_QID_MENU_MEDIA_FIXED_ONE_B, 0, 0, 1},
      {VEK_QID_MENU_NUM_ROOT_PAGES, 0, 0, 1},
      {VEK_QID_MENU_NUM_GROUPS, 0, 0, 2},
      {VEK_QID_MENU_ROOT_PAGE_EXISTS, 0, 0, 1},
      {VEK_QID_MENU_ROOT_PAGE_EXISTS, 1, QUOR_ERR_CODE_RANGE, 0},
      {VEK_QID_MENU_NUM_BUTTONS, 0, 0, 2},
      {VEK_QID_MENU_HAS_FIRST_LIST, 0, 0, 1},
      {VEK_QID_MENU_HAS_SECOND_LIST, 0, 0, 1},
      {VEK_QID_MENU_TITLE_HAS_CHAPTERS, 0, 0, 1},
      {VEK_QID_MENU_TITLE_HAS_CHAPTERS, 1, 0, 0},
      {VEK_QID_MENU_TITLE_HAS_CHAPTERS, 2, QUOR_ERR_READ, 0},
      {VEK_QID_MENU_NUM_TRACK_ITEMS, 0, 0, 2},
      {VEK_QID_MENU_NUM_TRACK_ENTRIES, 0, 0, 2},
      {VEK_QID_MENU_TRACK_ITEM_VALUE, 0, 0, 0x31},
      {VEK_QID_MENU_CHAPTER_WORD_12, 0, 0, 82},
      {VEK_QID_MENU_TITLE_WORD_12, 0, 0, 12},
      {VEK_QID_MENU_TITLE_ID, 0, 0, 7},
      {VEK_QID_MENU_NUM_FIRST_LIST_ACTIONS, 0, 0, 4},
      {VEK_QID_MENU_NUM_SECOND_LIST_ACTIONS, 0, 0, 1},
      {VEK_QID_MENU_NUM_BUTTON_ACTIONS, 0, 0, 3},
      {VEK_QID_MENU_TRACK_TEXT_SIZE, 0, 0, 18},
      {0x40ff03, 0, QUOR_ERR_QUERY_NOT_HANDLED, 0},  // not a menu count: the value is zeroed
      {0x40ff05, 0, QUOR_ERR_QUERY_NOT_HANDLED, 0},
      // Media counts need the AVI reader.
      {VEK_QID_MENU_NUM_MEDIA_VIDEO, 0, QUOR_ERR_QUERY_NOT_HANDLED, 0},
  };
  for (const Case& c : cases) {
    const auto got = rd.Number(c.qid, c.index);
    EXPECT_EQ(got.first, c.result) << std::hex << c.qid << " index " << c.index;
    EXPECT_EQ(got.second, c.value) << std::hex << c.qid << " index " << c.index;
  }
  // Groups, second page, second chapter, second title.
  rd.Nav(VEK_QID_MENU_SET_GROUP, 0);
  // These follow the group cursor, while the page cursor is still on the root page.
  EXPECT_EQ(rd.Number(VEK_QID_MENU_GROUP_WORD_20), std::make_pair(QUOR_OK, 5u));
  EXPECT_EQ(rd.Number(VEK_QID_MENU_GROUP_WORD_24), std::make_pair(QUOR_OK, 6u));
  EXPECT_EQ(rd.Number(VEK_QID_MENU_NUM_GROUP_PAGES), std::make_pair(QUOR_OK, 2u));
  rd.Nav(VEK_QID_MENU_SET_PAGE_IN_GROUP, 0);
  // The letter is the first character of the page's name: 'c' from "chapters" here, 'R' from
  // "Root" above.
  EXPECT_EQ(rd.Number(VEK_QID_MENU_PAGE_KIND_LETTER), std::make_pair(QUOR_OK, uint32_t{'c'}));
  EXPECT_EQ(rd.Number(VEK_QID_MENU_PAGE_WORD_20_ALT), std::make_pair(QUOR_OK, 33u));
  // A missing list is an answer, 0, to the question whether there is one, but an error to the
  // question how many actions it has. Callers should ask in this order.
  EXPECT_EQ(rd.Number(VEK_QID_MENU_HAS_FIRST_LIST), std::make_pair(QUOR_OK, 0u));
  EXPECT_EQ(rd.Number(VEK_QID_MENU_NUM_FIRST_LIST_ACTIONS).first, QUOR_ERR_CODE_RANGE);
  EXPECT_EQ(rd.Number(VEK_QID_MENU_NUM_BUTTONS), std::make_pair(QUOR_OK, 0u));
  // The page has no buttons, yet choosing button 0 is accepted. Navigation does not look at the
  // menu here; the query that follows does.
  rd.Nav(VEK_QID_MENU_SET_BUTTON, 0);
  EXPECT_EQ(rd.Number(VEK_QID_MENU_BUTTON_NUMBER).first, QUOR_ERR_CODE_RANGE);
  // The second id for choosing a chapter moves the same cursor as the first.
  rd.Nav(VEK_QID_MENU_SET_CHAPTER_ALT, 1);
  EXPECT_EQ(rd.Number(VEK_QID_MENU_CHAPTER_WORD_12), std::make_pair(QUOR_OK, 92u));
  rd.Nav(VEK_QID_MENU_SET_TITLE, 1);
  EXPECT_EQ(rd.Number(VEK_QID_MENU_TITLE_ID), std::make_pair(QUOR_OK, 8u));
  // For a title without chapters the count is a good answer of 0. Title 2, chosen next, does not
  // exist and gives an error.
  EXPECT_EQ(rd.Number(VEK_QID_MENU_NUM_CHAPTERS), std::make_pair(QUOR_OK, 0u));
  rd.Nav(VEK_QID_MENU_SET_TITLE, 2);
  EXPECT_EQ(rd.Number(VEK_QID_MENU_TITLE_ID).first, QUOR_ERR_CODE_RANGE);
  rd.Nav(VEK_QID_MENU_SET_TRACK_ITEM, 5);
  // The one failure in this test that does not leave 0: the value is 0xFFFF, so a caller has to
  // look at the result first.
  EXPECT_EQ(rd.Number(VEK_QID_MENU_TRACK_ITEM_VALUE), std::make_pair(QUOR_ERR_INVALID_ARG, 0xFFFFu));
  // Value types the menu does not answer.
  EXPECT_EQ(rd.Number(0x400001).first, QUOR_ERR_QUERY_NOT_HANDLED);
  EXPECT_EQ(rd.Number(0x400009).first, QUOR_ERR_QUERY_NOT_HANDLED);
  // Its own error code for this type. It is also the case in which the helper expects the record
  // not to be cleared.
  EXPECT_EQ(rd.Number(0x400004).first, QuorErrorFromBits(0xC0000028u));
  L1QueryValue v{};
  // Without a reader the query counts as not handled, as it would for a file without a menu;
  // without a record to answer into, the call itself is wrong.
  EXPECT_EQ(AviMenuReaderQuery(nullptr, nullptr, VEK_QID_MENU_NUM_GROUPS, &v, 0),
            QUOR_ERR_QUERY_NOT_HANDLED);
  EXPECT_EQ(AviMenuReaderQuery(rd.r, nullptr, VEK_QID_MENU_NUM_GROUPS, nullptr, 0),
            QUOR_ERR_INVALID_ARG);
}

TEST(AviMenuQueries, TextsAnswerTheBuilder) {
  Reader rd(Sample());
  ASSERT_EQ(rd.located, QUOR_OK);
  char buf[32];
  ASSERT_EQ(rd.Text(VEK_QID_MENU_CODE, buf, sizeof buf), QUOR_OK);
  EXPECT_STREQ(buf, "en");
  // Two characters and the ending zero need 3 bytes. A buffer of 2 is refused as a whole instead
  // of receiving a cut code.
  EXPECT_EQ(rd.Text(VEK_QID_MENU_CODE, buf, 2), QUOR_ERR_CODE_RANGE);
  rd.Nav(VEK_QID_MENU_SET_GROUP, 1);
  ASSERT_EQ(rd.Text(VEK_QID_MENU_GROUP_CODE, buf, sizeof buf), QUOR_OK);
  EXPECT_STREQ(buf, "de");
  rd.Nav(VEK_QID_MENU_SET_GROUP, 2);
  EXPECT_EQ(rd.Text(VEK_QID_MENU_GROUP_CODE, buf, sizeof buf), QUOR_ERR_CODE_RANGE);
  rd.Nav(VEK_QID_MENU_SET_TRACK_ITEM, 0);
  rd.Nav(VEK_QID_MENU_SET_TRACK_ENTRY, 1);
  // Filled with 'z' to show that the track code is written as two bare characters: the third byte
  // is still 'z', unlike the menu and group codes, which end in a zero.
  std::memset(buf, 'z', sizeof buf);
  ASSERT_EQ(rd.Text(VEK_QID_MENU_TRACK_CODE, buf, sizeof buf), QUOR_OK);
  EXPECT_EQ(std::string(buf, 3), "frz");
  ASSERT_EQ(rd.Text(VEK_QID_MENU_TRACK_TEXT, buf, sizeof buf), QUOR_OK);
  EXPECT_EQ(std::memcmp(buf, u"Francais", 18), 0);
  rd.Nav(VEK_QID_MENU_SET_TRACK_ENTRY, 0);
  ASSERT_EQ(rd.Text(VEK_QID_MENU_TRACK_TEXT, buf, sizeof buf), QUOR_OK);
  EXPECT_EQ(std::memcmp(buf, u"English", 16), 0);
  // "English" needs 7 * 2 + 2 = 16 bytes, so 15 is the largest size that must fail.
  EXPECT_EQ(rd.Text(VEK_QID_MENU_TRACK_TEXT, buf, 15), QUOR_ERR_CODE_RANGE);
}

TEST(AviMenuQueries, ActionsAnswerTheBuilder) {
  Reader rd(Sample());
  ASSERT_EQ(rd.located, QUOR_OK);
  rd.Nav(VEK_QID_MENU_SET_PAGE, 0);
  struct Case {
    uint32_t source;  // navigation id choosing the list
    int32_t action;
    QuorError result;
    // The value at byte 4 is 16 or 32 bits wide depending on the kind. In the wide case byte 6
    // holds its upper half, so chapter 5 gives 0 there and an absent chapter gives 0xFFFF.
    uint32_t kind, at4;
    bool u16at4;
    uint32_t at6, at8;
  } cases[] = {
      {VEK_QID_MENU_SET_PAGE_ACTION, 0, 0, 2, 5, false, 0, 2},       // PLAY to chapter 5
      {VEK_QID_MENU_SET_PAGE_ACTION, 1, 0, 4, 3, true, 0xFFFF, 0},   // MNTX
      {VEK_QID_MENU_SET_PAGE_ACTION, 2, 0, 2, kNone, false, 0xFFFF, 4},  // PLAY, same chapter
      {VEK_QID_MENU_SET_PAGE_ACTION, 3, QUOR_ERR_INVALID_ARG, kNone, 0, false, 0, 0},
      {VEK_QID_MENU_SET_PAGE_ACTION, 4, QUOR_ERR_GENERAL, 0, 0, false, 0, 0},
      {VEK_QID_MENU_SET_PAGE_ACTION_ALT, 0, 0, 5, 6, true, 0, 0},    // BNTX
      {VEK_QID_MENU_SET_BUTTON_ACTION, 0, 0, 0, 0, false, 0, 0},     // ASAC '01wb': 1 - 1
      {VEK_QID_MENU_SET_BUTTON_ACTION, 1, 0, 1, 1, false, 0, 7},     // STAC '03sb': 3 - 1 - 1
      {VEK_QID_MENU_SET_BUTTON_ACTION, 2, 0, 3, 9, true, 0, 0},      // PLY0
  };
  for (const Case& c : cases) {
    // The button is chosen anew each time, because the last rows take their list from it. The rows
    // for the page's two lists do not depend on it.
    rd.Nav(VEK_QID_MENU_SET_BUTTON, 0);
    rd.Nav(c.source, c.action);
    // Cleared for each row, so the zeros expected at bytes 6 and 8 also cover fields that a kind
    // does not fill.
    uint8_t p[16] = {};
    ASSERT_EQ(rd.Record(VEK_QID_MENU_ACTION, p, sizeof p), c.result) << c.action;
    if (c.result != QUOR_OK) continue;
    EXPECT_EQ(U32(p), c.kind);
    EXPECT_EQ(c.u16at4 ? U16(p + 4) : U32(p + 4), c.at4) << c.action;
    EXPECT_EQ(U16(p + 6), c.at6);
    EXPECT_EQ(U16(p + 8), c.at8);
  }
  uint8_t p[16];
  EXPECT_EQ(rd.Record(VEK_QID_MENU_ACTION, nullptr, 16), QUOR_ERR_INVALID_ARG);
  // Eight bytes would hold the start of the record, but a short buffer is refused outright.
  EXPECT_EQ(rd.Record(VEK_QID_MENU_ACTION, p, 8), QUOR_ERR_BUFFER_SIZE);
}

TEST(AviMenuQueries, RecordsAnswerTheBuilder) {
  // 777 is no real place in a file, just a number that can be recognised when the position queries
  // bring it back.
  Reader rd(Sample(0, 777));
  ASSERT_EQ(rd.located, QUOR_OK);
  uint32_t count = 0;
  uint64_t media[100];
  ASSERT_EQ(AviMenuReader_GetMenuMediaList(rd.r, media, &count), QUOR_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(media[0], 777u);
  uint8_t p[64];

  rd.Nav(VEK_QID_MENU_SET_PAGE, 0);
  std::memset(p, 0xAA, sizeof p);
  ASSERT_EQ(rd.Record(VEK_QID_MENU_GET_BUTTON_RECT, p, sizeof p, 0), QUOR_OK);
  EXPECT_EQ(p[0], 0x10);
  // The record takes the four edges from byte 4 on, in the order left, top, right, bottom.
  EXPECT_EQ(std::vector<uint32_t>({U32(p + 4), U32(p + 8), U32(p + 12), U32(p + 16)}),
            (std::vector<uint32_t>{10, 20, 110, 60}));
  std::memset(p, 0xAA, sizeof p);
  ASSERT_EQ(rd.Record(VEK_QID_MENU_GET_BUTTON_RECT, p, sizeof p, 1), QUOR_OK);  // no MREC
  // A button without a rectangle still gives QUOR_OK and leaves these fields as they were. A
  // caller has to preset them to notice.
  EXPECT_EQ(U32(p + 4), 0xAAAAAAAAu);
  ASSERT_EQ(rd.Record(VEK_QID_MENU_GET_BUTTON_LINKS, p, sizeof p, 0), QUOR_OK);
  // The order differs from the button's own: words 24 and 28 come first, then 16 and 20.
  EXPECT_EQ(std::vector<uint16_t>({U16(p + 2), U16(p + 4), U16(p + 6), U16(p + 8)}),
            (std::vector<uint16_t>{3, 4, 1, 2}));
  ASSERT_EQ(rd.Record(VEK_QID_MENU_GET_BUTTON_MEDIA, p, sizeof p, 0), QUOR_OK);
  EXPECT_EQ(U16(p + 2), 100u);
  // The start frame of the button's media entry, found through key 501; button 1 gives 0 through
  // key 502.
  EXPECT_EQ(U16(p + 8), 3u);
  ASSERT_EQ(rd.Record(VEK_QID_MENU_GET_BUTTON_MEDIA, p, sizeof p, 1), QUOR_OK);
  EXPECT_EQ(U16(p + 2), 101u);
  EXPECT_EQ(U16(p + 8), 0u);
  // The number of buttons is not known yet, so the reader walks the page and runs out of data: a
  // read error. The same call gives another code once they have been counted.
  EXPECT_EQ(rd.Record(VEK_QID_MENU_GET_BUTTON_MEDIA, p, sizeof p, 2), QUOR_ERR_READ);
  rd.Nav(VEK_QID_MENU_SET_PAGE, 0);
  EXPECT_EQ(rd.Number(VEK_QID_MENU_NUM_BUTTONS), std::make_pair(QUOR_OK, 2u));
  // Once counted, a button past the count is refused without a walk.
  EXPECT_EQ(rd.Record(VEK_QID_MENU_GET_BUTTON_MEDIA, p, sizeof p, 2), QUOR_ERR_INVALID_ARG);

  // The index picks the page here. Byte 8 holds its number, byte 4 its button count, byte 16 its
  // word 20, and byte 12 a code made from the first letter of its name.
  ASSERT_EQ(rd.Record(VEK_QID_MENU_GET_PAGE_PROP, p, sizeof p, 1), QUOR_OK);
  EXPECT_EQ(U16(p + 8), 11u);
  EXPECT_EQ(U16(p + 16), 33u);
  EXPECT_EQ(U32(p + 12), 2u);  // 'c'
  EXPECT_EQ(U32(p + 4), 0u);
  ASSERT_EQ(rd.Record(VEK_QID_MENU_GET_PAGE_PROP, p, sizeof p, 0), QUOR_OK);
  EXPECT_EQ(U32(p + 12), 0u);  // 'R'
  EXPECT_EQ(U32(p + 4), 2u);
  ASSERT_EQ(rd.Record(VEK_QID_MENU_GET_PAGE_PROP, p, sizeof p, 2), QUOR_OK);
  EXPECT_EQ(U32(p + 12), 3u);  // 'A'
  ASSERT_EQ(rd.Record(VEK_QID_MENU_GET_PAGE_PROP, p, sizeof p, 3), QUOR_OK);
  EXPECT_EQ(U32(p + 12), 1u);  // 'T'

  ASSERT_EQ(rd.Record(VEK_QID_MENU_GET_GROUP_PROP, p, sizeof p, 0), QUOR_OK);
  EXPECT_EQ(p[0], 0x10);
  EXPECT_STREQ(reinterpret_cast<char*>(p + 8), "en");
  // The group's two pages; its words 20 and 24 follow the code as 16-bit values.
  EXPECT_EQ(U32(p + 4), 2u);
  EXPECT_EQ(U16(p + 12), 5u);
  EXPECT_EQ(U16(p + 14), 6u);

  ASSERT_EQ(rd.Record(VEK_QID_MENU_GET_ROOT_PROP, p, sizeof p, 0), QUOR_OK);
  EXPECT_EQ(U32(p + 8), 10u);
  EXPECT_EQ(U32(p + 4), 1u);
  EXPECT_EQ(rd.Record(VEK_QID_MENU_GET_ROOT_PROP, p, sizeof p, 1), QUOR_ERR_INVALID_ARG);

  std::memset(p, 0xAA, sizeof p);
  // Exactly 20 bytes are offered, the smallest size accepted, and the byte after them must keep
  // its 0xAA. With 19 nothing is answered.
  ASSERT_EQ(rd.Record(VEK_QID_MENU_GET_MENU_PROP, p, 20), QUOR_OK);
  EXPECT_EQ(p[0], 0x10);
  EXPECT_EQ(U16(p + 2), 9u);
  EXPECT_STREQ(reinterpret_cast<char*>(p + 4), "en");
  EXPECT_EQ(U32(p + 8), 2u);
  EXPECT_EQ(U32(p + 12), 1u);
  EXPECT_EQ(U32(p + 16), 2u);
  EXPECT_EQ(p[20], 0xAA);
  EXPECT_EQ(rd.Record(VEK_QID_MENU_GET_MENU_PROP, p, 19), QUOR_ERR_BUFFER_SIZE);

  // Chapter 1 of title 0: the millisecond times without menu media, the video frames of
  // the section's video stream (25 frames per second) with it.
  rd.Nav(VEK_QID_MENU_SET_TITLE, 0);
  rd.Nav(VEK_QID_MENU_SET_CHAPTER, 1);
  ASSERT_EQ(rd.Record(VEK_QID_MENU_GET_CHAPTER_PROP, p, sizeof p, 0), QUOR_OK);
  EXPECT_EQ(U32(p + 4), 91u);
  EXPECT_EQ(U32(p + 12), 92u);
  // Bytes 16 and 24 hold the video entry's frames, 25 and 49, though that entry comes second in
  // this chapter.
  EXPECT_EQ(U64(p + 16), 25u);
  EXPECT_EQ(U64(p + 24), 49u);
  // The audio entry's milliseconds times 10000, which is time in units of 100 nanoseconds: 1000 ms
  // becomes 10,000,000.
  EXPECT_EQ(U64(p + 32), 1000u * 10000);
  EXPECT_EQ(U64(p + 40), 2000u * 10000);
  FakeMedia fake;
  ASSERT_EQ(rd.Record(VEK_QID_MENU_GET_CHAPTER_PROP, p, sizeof p, 0, &fake.access), QUOR_OK);
  EXPECT_EQ(U64(p + 32), 10000000u);
  // 49 frames at 25 per second are 1.96 seconds, so 19,600,000 against 20,000,000 from the
  // milliseconds. This end value shows which source was used; the start is the same both ways.
  EXPECT_EQ(U64(p + 40), 49u * 10000000 / 25);
  ASSERT_EQ(rd.Record(VEK_QID_MENU_GET_CHAPTER_PROP, p, sizeof p, 1, &fake.access), QUOR_OK);
  EXPECT_EQ(U64(p + 32), 1000u * 10000);  // section 1 cannot be selected

  // Positions: the root page's media key names the section's first entry.
  L1QueryValue v{};
  // Values that cannot be answers, to see that a position query clears the whole record first.
  v.valueType = 0xEE;
  v.size = 0xDEAD;
  ASSERT_EQ(AviMenuReaderQuery(rd.r, nullptr, VEK_QID_MENUMEDIA_OFFSET, &v, 0), QUOR_OK);
  // Page 10 has key 501, that entry carries media number 2, and the section with number 2 lies at
  // 777.
  EXPECT_EQ(v.value.u64, 777u);
  EXPECT_EQ(v.valueType, 0u);  // the record is cleared before the position goes in
  EXPECT_EQ(v.size, 0u);
  v.valueType = 0xEE;
  v.size = 0xDEAD;
  ASSERT_EQ(AviMenuReaderQuery(rd.r, nullptr, VEK_QID_MENU_PAGE_MEDIA_POSITION, &v, 0), QUOR_OK);
  EXPECT_EQ(v.value.u64, 777u);
  EXPECT_EQ(v.valueType, 0u);
  EXPECT_EQ(v.size, 0u);
  ASSERT_EQ(AviMenuReaderQuery(rd.r, nullptr, VEK_QID_MENUMEDIA_OFFSET, &v, 1), QUOR_OK);
  EXPECT_EQ(v.value.u64, 0u);  // page 1 has no media of its own

  // Media queries through the AVI reader.
  EXPECT_EQ(rd.Number(VEK_QID_MENU_NUM_MEDIA_VIDEO, 0, &fake.access), std::make_pair(QUOR_OK, 1u));
  EXPECT_EQ(rd.Number(VEK_QID_MENU_NUM_MEDIA_AUDIO_ALT, 0, &fake.access),
            std::make_pair(QUOR_OK, 2u));
  EXPECT_EQ(rd.Number(VEK_QID_MENU_NUM_MEDIA_STREAMS, 0, &fake.access),
            std::make_pair(QUOR_OK, 3u));
  EXPECT_EQ(rd.Number(VEK_QID_MENU_MEDIA_VIDEO_LENGTH, 0, &fake.access),
            std::make_pair(QUOR_OK, 5u));
  ASSERT_EQ(rd.Record(VEK_QID_MENU_GET_MEDIA_STREAMS, p, sizeof p, 0, &fake.access), QUOR_OK);
  // Video, audio and subtitle counts side by side, as the fake reports them; the stream total
  // above is their sum, 1 + 2 + 0.
  EXPECT_EQ(std::vector<uint16_t>({U16(p + 2), U16(p + 4), U16(p + 6)}),
            (std::vector<uint16_t>{1, 2, 0}));
  L1VideoFormat f{};
  L1QueryValue fv{};
  // The size goes in as the room available and comes back as the size of the record.
  fv.size = sizeof f;
  fv.value.ptr = &f;
  ASSERT_EQ(AviMenuReaderQuery(rd.r, &fake.access, VEK_QID_MENU_MEDIA_VID_FORMAT, &fv, 0), QUOR_OK);
  EXPECT_EQ(fv.size, 56u);
  EXPECT_EQ(f.width, 64u);
  EXPECT_EQ(f.rate, 25u);
  // The index is the stream within the section. The fake has just stream 0, and its error has to
  // come through as it is.
  EXPECT_EQ(AviMenuReaderQuery(rd.r, &fake.access, VEK_QID_MENU_MEDIA_VID_FORMAT, &fv, 1),
            QuorErrorFromBits(0xC0000007u));
  EXPECT_EQ(rd.Record(VEK_QID_TITLEDATA_MENU_INFO, p, sizeof p), QUOR_OK);
  EXPECT_EQ(rd.Record(0x85ff0b, p, sizeof p), QUOR_ERR_QUERY_NOT_HANDLED);
}

TEST(AviMenuQueries, GroupCodeTakesTwoCharactersAtMost) {
  // Word 12 of the group may claim any number of characters; the code holds two.
  Menu m;
  m.hasMdia = m.hasTrackTable = false;
  m.pages = {MakePage(1, u"R")};
  Group g;
  // Far more characters than the record holds, so the reader has to limit the copy itself and not
  // trust the count.
  g.w12 = 1000;
  g.code1 = u'x';
  g.code2 = u'y';
  // The words after the code read as more characters (no zero unit among them): a copy that
  // went on past the code would take them, and whatever lies behind the record.
  g.w20 = 0x00420041;
  g.w24 = 0x00440043;
  g.pages = {MakePage(2, u"a")};
  Group one = g;
  // A claim below two is followed, so this group's code is just "x".
  one.w12 = 1;
  m.groups = {g, one};
  Reader rd(m);
  ASSERT_EQ(rd.located, QUOR_OK);
  uint8_t p[32];
  std::memset(p, 0xAA, sizeof p);
  ASSERT_EQ(rd.Record(VEK_QID_MENU_GET_GROUP_PROP, p, 16, 0), QUOR_OK);
  // Compared by length, so the zero behind the two characters is checked too.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 8), 3), std::string("xy\0", 3));
  EXPECT_EQ(p[11], 0xAA);  // nothing copied after the code's NUL
  EXPECT_EQ(U16(p + 12), 0x41u);  // word 20, as the record has it
  // The record is 16 bytes long and the rest of the buffer must stay as it was.
  for (int i = 16; i < 32; i++) EXPECT_EQ(p[i], 0xAA) << i;
  ASSERT_EQ(rd.Record(VEK_QID_MENU_GET_GROUP_PROP, p, 16, 1), QUOR_OK);
  EXPECT_STREQ(reinterpret_cast<char*>(p + 8), "x");
  EXPECT_EQ(rd.Record(VEK_QID_MENU_GET_GROUP_PROP, p, 15, 0), QUOR_ERR_BUFFER_SIZE);
}

// ------------------------------------------------- files written through the menu slots

constexpr uint32_t kW = 64, kH = 48;

std::vector<uint8_t> Frame(int i) {
  // One plain colour per frame, three bytes a pixel, 9216 bytes in all. Each channel moves with i,
  // and for the numbers used here, up to 24, none leaves the byte range (24 gives 240, 87, 112),
  // so every frame is distinct.
  std::vector<uint8_t> f(kW * kH * 3);
  for (size_t p = 0; p < f.size(); p += 3) {
    f[p] = static_cast<uint8_t>(i * 10);
    f[p + 1] = static_cast<uint8_t>(255 - i * 7);
    f[p + 2] = static_cast<uint8_t>(i * 3 + 40);
  }
  return f;
}

// The menu flag sends the same kind of block to the menu section instead of the title, so both
// parts are filled through one helper.
QuorError Block(const L1ModuleFunctions& f, L1Handle h, bool menu, int i) {
  return avitest::WriteBlock(f, h, menu, L1_BLOCK_VIDEO, 0, Frame(i), 0x10);
}

// A title of `frames` raw video frames, then the menu part: `data` through AddMenu, one menu
// media section per entry of `sections` (that many frames each), and, when given, `rewrite`
// over the menu data once the sections are written.
void WriteMenuFile(const L1ModuleFunctions& f, const std::string& path, int frames,
                   const std::vector<uint8_t>& data, const std::vector<int>& sections,
                   const std::vector<uint8_t>* rewrite) {
  // The calls have to come in this order: the title is finished before AddMenu, each section is
  // opened, given its stream, filled and closed before the next, and the menu data can be replaced
  // only while the container is still open.
  L1Handle h = nullptr;
  ASSERT_EQ(f.CreateContainer(&h, path.c_str(), nullptr), QUOR_OK);
  int index = -1;
  ASSERT_EQ(f.AddTitle(h, &index), QUOR_OK);
  L1VideoFormat v = avitest::RawVideo(kW, kH);
  ASSERT_EQ(f.AddStream(h, L1_BLOCK_VIDEO, &v, &index), QUOR_OK);
  for (int i = 0; i < frames; i++) ASSERT_EQ(Block(f, h, false, i), QUOR_OK);
  ASSERT_EQ(f.FinishTitle(h), QUOR_OK);
  ASSERT_EQ(f.AddMenu(h, static_cast<uint32_t>(data.size()), data.data()), QUOR_OK);
  for (int n : sections) {
    ASSERT_EQ(f.AddMenuMedia(h), QUOR_OK);
    ASSERT_EQ(f.AddMenuStream(h, L1_BLOCK_VIDEO, &v, &index), QUOR_OK);
    // Menu frames are numbered from 20, clear of the title's frames from 0, so a block read from
    // the wrong part is noticed. Each section starts at 20 again.
    for (int i = 0; i < n; i++) ASSERT_EQ(Block(f, h, true, 20 + i), QUOR_OK);
    ASSERT_EQ(f.FinishMenuMedia(h), QUOR_OK);
    ASSERT_EQ(f.FinishMenu(h), QUOR_OK);
  }
  if (rewrite != nullptr) {
    L1QueryValue q{};
    q.valueType = VEK_QID_TYPE_RECORD;
    q.size = static_cast<uint32_t>(rewrite->size());
    // The record's pointer is not const, although the data is only handed in here; hence the cast.
    q.value.ptr = const_cast<uint8_t*>(rewrite->data());
    ASSERT_EQ(f.SetInfo(h, VEK_QID_MENU_SEGMENT_DATA, &q, 0, 0), QUOR_OK);
  }
  ASSERT_EQ(f.CloseContainer(h), QUOR_OK);
}

// The answers of a fixed script of navigation and queries, one text per query.
std::vector<std::string> QueryScript(AviMenuReader* r) {
  std::vector<std::string> out;
  auto nav = [&](uint32_t qid, int32_t v) {
    // Navigation results go into the list as well, so two readers must also agree on what they
    // refuse.
    out.push_back("nav " + std::to_string(AviMenuReader_SetNavigation(r, qid, v)));
  };
  auto ask = [&](uint32_t qid, int32_t index, uint32_t size) {
    uint8_t buf[300] = {};
    L1QueryValue v{};
    v.size = size;
    // Texts and records are answered through a pointer, counts and numbers in the record itself,
    // so only the former get the buffer.
    if (VekQidType(qid) >= VEK_QID_TYPE_TEXT) v.value.ptr = buf;
    const QuorError e = AviMenuReaderQuery(r, nullptr, qid, &v, index);
    std::string s = std::to_string(e) + ":" + std::to_string(v.value.u64 & 0xFFFFFFFFu);
    // A fixed 64 bytes are taken, zeros included, so the comparison does not stop at the first
    // zero of a text or record.
    if (VekQidType(qid) >= VEK_QID_TYPE_TEXT) s += ":" + std::string(reinterpret_cast<char*>(buf), 64);
    out.push_back(s);
  };
  const uint32_t counts[] = {
      VEK_QID_MENU_ROOT_PAGE_NUMBER,      VEK_QID_MENU_GROUP_WORD_20,
      VEK_QID_MENU_GROUP_WORD_24,         VEK_QID_MENU_PAGE_KIND_LETTER,
      VEK_QID_MENU_PAGE_WORD_20,          VEK_QID_MENU_BUTTON_MEDIA_START,
      VEK_QID_MENU_BUTTON_WORD_16,        VEK_QID_MENU_BUTTON_WORD_28,
      VEK_QID_MENU_BUTTON_LEFT,           VEK_QID_MENU_BUTTON_BOTTOM,
      VEK_QID_MENU_HEADER_WORD_B,         VEK_QID_MENU_NUM_CHAPTERS,
      VEK_QID_MENU_NUM_ROOT_PAGES,        VEK_QID_MENU_NUM_GROUPS,
      VEK_QID_MENU_NUM_GROUP_PAGES,       VEK_QID_MENU_ROOT_PAGE_EXISTS,
      VEK_QID_MENU_NUM_BUTTONS,           VEK_QID_MENU_HAS_FIRST_LIST,
      VEK_QID_MENU_HAS_SECOND_LIST,       VEK_QID_MENU_TITLE_HAS_CHAPTERS,
      VEK_QID_MENU_NUM_TRACK_ITEMS,       VEK_QID_MENU_NUM_TRACK_ENTRIES,
      VEK_QID_MENU_TRACK_ITEM_VALUE,      VEK_QID_MENU_CHAPTER_WORD_12,
      VEK_QID_MENU_TITLE_WORD_12,         VEK_QID_MENU_TITLE_ID,
      VEK_QID_MENU_PAGE_NUMBER,           VEK_QID_MENU_BUTTON_NUMBER,
      VEK_QID_MENU_NUM_FIRST_LIST_ACTIONS, VEK_QID_MENU_NUM_SECOND_LIST_ACTIONS,
      VEK_QID_MENU_NUM_BUTTON_ACTIONS,    VEK_QID_MENU_TRACK_TEXT_SIZE,
      VEK_QID_MENUMEDIA_OFFSET,           VEK_QID_MENU_PAGE_MEDIA_POSITION,
      VEK_QID_MENU_CODE,                  VEK_QID_MENU_GROUP_CODE,
      VEK_QID_MENU_TRACK_CODE,            VEK_QID_MENU_TRACK_TEXT,
      VEK_QID_MENU_ACTION,                VEK_QID_MENU_GET_CHAPTER_PROP,
      VEK_QID_MENU_GET_BUTTON_RECT,       VEK_QID_MENU_GET_BUTTON_LINKS,
      VEK_QID_MENU_GET_BUTTON_MEDIA,      VEK_QID_MENU_GET_PAGE_PROP,
      VEK_QID_MENU_GET_GROUP_PROP,        VEK_QID_MENU_GET_ROOT_PROP,
      VEK_QID_MENU_GET_MENU_PROP};
  // Page 4, group 2 and title 2 do not exist in the sample, so the script also goes through the
  // refusals. It makes 5 * 3 rounds of 8 navigations and 47 queries, 825 texts in all.
  for (int32_t page = 0; page < 5; page++) {
    for (int32_t k = 0; k < 3; k++) {
      nav(VEK_QID_MENU_SET_PAGE, page);
      nav(VEK_QID_MENU_SET_BUTTON, k);
      // The last round takes its action from the button, the others from the page's first list.
      nav(k == 2 ? VEK_QID_MENU_SET_BUTTON_ACTION : VEK_QID_MENU_SET_PAGE_ACTION, k);
      nav(VEK_QID_MENU_SET_GROUP, k);
      nav(VEK_QID_MENU_SET_TITLE, k);
      nav(VEK_QID_MENU_SET_CHAPTER, k);
      nav(VEK_QID_MENU_SET_TRACK_ITEM, k);
      nav(VEK_QID_MENU_SET_TRACK_ENTRY, page);
      for (uint32_t qid : counts) ask(qid, k, 64);
    }
  }
  return out;
}

struct MenuFile {
  std::vector<uint8_t> bytes;
  std::vector<avitest::Chunk> top;  // the title's RIFF form and the menu form
  std::vector<uint64_t> sections;   // the menu media sections' 'MRIF' forms
  Menu menu;                        // as written, with the real positions
};

constexpr int kTitleFrames = 12;

// The menu: the sample with a second section and a subtitle entry, page 1 playing the second
// section. First written with placeholder positions, to learn where the title and the sections
// land; then the same file again, the menu data rewritten with the real positions once the
// sections are there, as a host does it.
void WriteSampleMenuFile(const L1ModuleFunctions& f, const std::string& path, MenuFile* out) {
  const int frames = kTitleFrames;
  const std::vector<int> sections = {5, 3};
  // Builds the same menu for any three positions. Only fixed-width numbers differ between two
  // calls, so both give data of the same length.
  auto describe = [](uint64_t title, uint64_t first, uint64_t second) {
    Menu m = Sample(title, first);
    menutest::MenuMedia media;
    media.meds = {4, 0, second};
    // Media number 4 ties the entry to this section, and key 503 on page 1 below then leads to it.
    media.entries = {Entry(503, 4, "00dc", 0, 2)};
    m.media.push_back(media);
    m.media[0].entries.push_back(Entry(504, 2, "00sb", 0, 1));
    m.groups[0].pages[0].mediaKey = 503;
    return m;
  };
  const std::vector<uint8_t> placeholder = menutest::MenuChunk(describe(0, 0, 0));
  WriteMenuFile(f, path, frames, placeholder, sections, nullptr);
  std::vector<uint8_t> b = vektest::ReadFile(path);
  std::vector<avitest::Chunk> top = avitest::Walk(b, 0, b.size());
  // The title and the menu part are two forms side by side at the top level, and the size check
  // below makes the menu form the last thing in the file.
  ASSERT_EQ(top.size(), 2u);
  ASSERT_EQ(top[0].type, "AVI ");
  ASSERT_EQ(top[1].type, "MENU");
  ASSERT_EQ(top[1].size + 8 + top[1].pos, b.size());
  auto sectionsOf = [](const std::vector<uint8_t>& bytes, const avitest::Chunk& form) {
    std::vector<uint64_t> out;
    // The sections are looked for inside the VKNU list of the menu form; without that list the
    // result is empty and the count check after it fails.
    const auto vknu = avitest::Find(avitest::Inside(bytes, form), "LIST", "VKNU");
    if (!vknu) return out;
    for (const avitest::Chunk& c : avitest::Inside(bytes, *vknu)) {
      if (c.id == "MRIF") out.push_back(c.pos);
    }
    return out;
  };
  const std::vector<uint64_t> mrif = sectionsOf(b, top[1]);
  ASSERT_EQ(mrif.size(), 2u);
  const Menu real = describe(top[0].pos, mrif[0], mrif[1]);
  const std::vector<uint8_t> data = menutest::MenuChunk(real);
  // The real data replaces the placeholder where it lies, so a different length would move the
  // sections and make the positions just measured wrong.
  ASSERT_EQ(data.size(), placeholder.size());
  WriteMenuFile(f, path, frames, placeholder, sections, &data);
  b = vektest::ReadFile(path);
  top = avitest::Walk(b, 0, b.size());
  ASSERT_EQ(top.size(), 2u);
  // The second file must have its sections at the places measured in the first; otherwise the menu
  // data would point beside them.
  ASSERT_EQ(sectionsOf(b, top[1]), mrif);
  // The menu data starts 24 bytes into the form, and the rewrite has to be there byte for byte.
  ASSERT_EQ(std::vector<uint8_t>(b.begin() + top[1].pos + 24, b.begin() + top[1].pos + 24 + data.size()),
            data);

  out->bytes = b;
  out->top = top;
  out->sections = mrif;
  out->menu = real;
}

class AviMenuFile : public ::testing::TestWithParam<int> {};

TEST_P(AviMenuFile, WrittenMenuIsLocatedAnsweredAndTheTitlePlays) {
  // The parameter picks the writer, and everything after this line is the same for both.
  const L1ModuleFunctions& f = *(GetParam() == 1 ? Avi1WriteModule : Avi2WriteModule).entry.functions;
  const std::string dir = vektest::ScratchDir();
  const std::string path = dir + "/menu" + std::to_string(GetParam()) + ".avi";
  const int frames = kTitleFrames;
  MenuFile file;
  ASSERT_NO_FATAL_FAILURE(WriteSampleMenuFile(f, path, &file));
  const std::vector<uint8_t>& b = file.bytes;
  const std::vector<avitest::Chunk>& top = file.top;
  const std::vector<uint64_t>& mrif = file.sections;
  const Menu& real = file.menu;
  Reader rd(b, top[1].pos);
  ASSERT_EQ(rd.located, QUOR_OK);
  uint64_t list[AVI_MENU_MAX_TITLES];
  uint32_t count = 0;
  ASSERT_EQ(AviMenuReader_GetTitleMediaList(rd.r, list, &count), QUOR_OK);
  // Both titles of the sample name the same position, so the one real title is listed twice and
  // entries are not merged.
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(list[0], 0u);
  // Eight bytes past the position, behind id and size, is the form type.
  EXPECT_EQ(avitest::Fcc(b, list[0] + 8), "AVI ");
  ASSERT_EQ(AviMenuReader_GetMenuMediaList(rd.r, list, &count), QUOR_OK);
  ASSERT_EQ(count, 2u);
  for (uint32_t i = 0; i < count; i++) {
    EXPECT_EQ(list[i], mrif[i]);
    EXPECT_EQ(avitest::Fcc(b, list[i]), "MRIF");
    EXPECT_EQ(avitest::Fcc(b, list[i] + 8), "AVI ");
  }
  // Three entries of the first section (501, 502 and 504) and one of the second (503). The entries
  // 601 to 604 belong to chapters and are not in this table.
  EXPECT_EQ(rd.r->mediaTableCount, 4);
  AviMenuMediaEntryAnswer e{};
  ASSERT_EQ(AviMenuReaderMediaEntry(rd.r, 503, &e), QUOR_OK);
  EXPECT_EQ(e.position, mrif[1]);
  EXPECT_EQ(e.streamNumber, 0);
  // The kind comes from the chunk id's letters: "00dc" gives 0 for video and "00sb" below gives 2
  // for subtitles.
  EXPECT_EQ(e.streamKind, 0);
  EXPECT_EQ(e.end, 2);
  ASSERT_EQ(AviMenuReaderMediaEntry(rd.r, 504, &e), QUOR_OK);
  EXPECT_EQ(e.streamKind, 2);
  EXPECT_EQ(e.position, mrif[0]);
  EXPECT_EQ(AviMenuReaderMediaEntry(rd.r, 505, &e), QUOR_ERR_GENERAL);
  // The page's media: the section its key names.
  L1QueryValue v{};
  ASSERT_EQ(AviMenuReaderQuery(rd.r, nullptr, VEK_QID_MENUMEDIA_OFFSET, &v, 0), QUOR_OK);
  EXPECT_EQ(v.value.u64, mrif[0]);

  // Every query answers as on the same menu data alone.
  Reader alone(real);
  ASSERT_EQ(alone.located, QUOR_OK);
  // Both readers make this call before the script, so that they start it in the same state.
  ASSERT_EQ(AviMenuReader_GetMenuMediaList(alone.r, list, &count), QUOR_OK);
  ASSERT_EQ(AviMenuReader_GetMenuMediaList(rd.r, list, &count), QUOR_OK);
  const std::vector<std::string> want = QueryScript(alone.r), got = QueryScript(rd.r);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], want[i]) << i;

  // The title still plays: the decoder gets the frames that were written.
  if (!vektest::HaveTool("ffprobe") || !vektest::HaveTool("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
  const nlohmann::json probe = vektest::Ffprobe(path, {"-show_streams"});
  ASSERT_EQ(probe["streams"].size(), 1u);
  EXPECT_EQ(probe["streams"][0]["codec_name"], "rawvideo");
  EXPECT_EQ(probe["streams"][0]["width"], static_cast<int>(kW));
  EXPECT_EQ(probe["streams"][0]["height"], static_cast<int>(kH));
  EXPECT_EQ(probe["streams"][0]["r_frame_rate"], "25/1");
  // The title's packets are its frames. (A sequential reader that scans on past the title
  // into the menu part may also take a stream entry's chunk id and start for a packet.)
  const nlohmann::json packets = vektest::Ffprobe(path, {"-show_packets"});
  int inTitle = 0;
  for (const auto& p : packets["packets"]) {
    // The bound is the end of the title's form: its position, the eight header bytes and its size.
    // Packets past it are not counted.
    if (std::stoull(p["pos"].get<std::string>()) < top[0].pos + top[0].size + 8) {
      inTitle++;
      EXPECT_EQ(p["size"], std::to_string(kW * kH * 3));
    }
  }
  EXPECT_EQ(inTitle, frames);
  std::vector<uint8_t> raw;
  // The reference is built from the frames themselves and not from the file under test, then
  // wrapped by ffmpeg at the same size and rate, so both go through the same decoder.
  for (int i = 0; i < frames; i++) {
    const std::vector<uint8_t> fr = Frame(i);
    raw.insert(raw.end(), fr.begin(), fr.end());
  }
  const std::string rawPath = dir + "/frames.bgr", ref = dir + "/frames.nut";
  vektest::WriteFile(rawPath, raw);
  ASSERT_EQ(vektest::Ffmpeg({"-f", "rawvideo", "-pix_fmt", "bgr24", "-s", "64x48", "-r", "25", "-i",
                             rawPath, "-c:v", "rawvideo", "-f", "nut", ref})
                .exit_code,
            0);
  const vektest::DecodedFrames out = vektest::FrameMd5(path), in = vektest::FrameMd5(ref);
  ASSERT_TRUE(out.ok);
  ASSERT_TRUE(in.ok);
  ASSERT_EQ(out.frames.size(), static_cast<size_t>(frames));
  ASSERT_EQ(in.frames.size(), out.frames.size());
  for (size_t i = 0; i < out.frames.size(); i++) {
    // Equal hashes mean equal decoded pictures. Times are compared in seconds, since the two
    // containers may count in different time bases.
    EXPECT_EQ(out.frames[i].hash, in.frames[i].hash) << i;
    EXPECT_DOUBLE_EQ(out.frames[i].pts * out.time_base, in.frames[i].pts * in.time_base) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(BothWriters, AviMenuFile, ::testing::Values(1, 2));

// ------------------------------------------------------------ through the AVI read module

// The read module locates the menu when it opens the file, takes its titles and sections from
// it, and answers the menu queries and navigation through the reader.
TEST(AviMenuReadModule, OpensTheMenuAndAnswersThroughTheReader) {
  const std::string path = vektest::ScratchDir() + "/menu_read.avi";
  MenuFile file;
  ASSERT_NO_FATAL_FAILURE(WriteSampleMenuFile(*Avi1WriteModule.entry.functions, path, &file));
  const L1ModuleFunctions& f = *AviReadModule.entry.functions;
  L1Handle h = nullptr;
  ASSERT_EQ(f.OpenContainer(&h, path.c_str(), nullptr), QUOR_OK);
  auto nav = [&](uint32_t qid, int32_t v) {
    // The position to move to goes in the call's index argument; the record itself stays empty.
    L1QueryValue q{};
    return f.SetInfo(h, qid, &q, v, 0);
  };
  auto number = [&](uint32_t qid, int32_t index = 0) {
    L1QueryValue q{};
    // Unlike the helpers for the bare reader, calls through the module state the value type in the
    // record.
    q.valueType = VekQidType(qid);
    const QuorError e = f.GetInfo(h, qid, &q, index);
    return std::make_pair(e, VekQidType(qid) == VEK_QID_TYPE_COUNT ? uint32_t{q.value.u16}
                                                                   : q.value.u32);
  };
  auto record = [&](uint32_t qid, void* p, uint32_t size, int32_t index = 0) {
    L1QueryValue q{};
    q.valueType = VEK_QID_TYPE_RECORD;
    q.size = size;
    q.value.ptr = p;
    return f.GetInfo(h, qid, &q, index);
  };

  // Menu answers.
  EXPECT_EQ(number(VEK_QID_MENU_NUM_ROOT_PAGES), std::make_pair(QUOR_OK, 1u));
  EXPECT_EQ(number(VEK_QID_MENU_NUM_GROUPS), std::make_pair(QUOR_OK, 2u));
  EXPECT_EQ(number(VEK_QID_MENU_HAS_MENU_FORM), std::make_pair(QUOR_OK, 1u));
  // The two sections written into the file, counted from its menu.
  EXPECT_EQ(number(VEK_QID_MENU_NUM_MEDIA), std::make_pair(QUOR_OK, 2u));
  ASSERT_EQ(nav(VEK_QID_MENU_SET_PAGE, 0), QUOR_OK);
  EXPECT_EQ(number(VEK_QID_MENU_NUM_BUTTONS), std::make_pair(QUOR_OK, 2u));
  ASSERT_EQ(nav(VEK_QID_MENU_SET_BUTTON, 0), QUOR_OK);
  EXPECT_EQ(number(VEK_QID_MENU_BUTTON_NUMBER), std::make_pair(QUOR_OK, 100u));
  ASSERT_EQ(nav(VEK_QID_MENU_SET_BUTTON_ACTION, 1), QUOR_OK);
  uint8_t p[64] = {};
  ASSERT_EQ(record(VEK_QID_MENU_ACTION, p, sizeof p), QUOR_OK);
  EXPECT_EQ(U32(p), uint32_t{AVI_MENU_ACTION_STAC});
  // The button's second action names stream '03sb', which comes out as subtitle stream 1, the same
  // answer as from the reader alone.
  EXPECT_EQ(U32(p + 4), 1u);
  EXPECT_EQ(nav(0x629903, 0), QUOR_ERR_INVALID_ARG);
  L1QueryValue text{};
  char code[8] = {};
  text.valueType = VEK_QID_TYPE_TEXT;
  text.size = sizeof code;
  text.value.ptr = code;
  ASSERT_EQ(f.GetInfo(h, VEK_QID_MENU_CODE, &text, 0), QUOR_OK);
  EXPECT_STREQ(code, "en");

  // The titles the menu lists; the title plays its frames.
  uint8_t frame[kW * kH * 3];
  // A title has to be chosen before its blocks can be read.
  ASSERT_EQ(f.SetTitle(h, 0), QUOR_OK);
  for (int i = 0; i < kTitleFrames; i++) {
    L1Block b{};
    b.data = frame;
    // The buffer's capacity is given apart from the block size, and the size is checked again
    // after the read.
    b.bufferSize = sizeof frame;
    b.size = sizeof frame;
    int type = 0, stream = -1;
    ASSERT_EQ(f.ReadNextBlock(h, &type, &stream, &b), QUOR_OK) << i;
    EXPECT_EQ(type, L1_BLOCK_VIDEO);
    ASSERT_EQ(b.size, sizeof frame);
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + sizeof frame), Frame(i)) << i;
  }

  // Menu media: section 0 is the root page's media, section 1 the second page's.
  struct Section {
    // Both sections start with frame 20, because the writing helper numbers each from there; the
    // frame count, 5 or 3, is what tells them apart.
    int n;
    uint32_t frames;
    int first;
  } sections[] = {{0, 5, 20}, {1, 3, 20}};
  for (const Section& sec : sections) {
    // Choosing the section comes first: the media counts, the video length and the block reads
    // that follow all answer for it.
    ASSERT_EQ(f.SetMenuMedia(h, sec.n), QUOR_OK) << sec.n;
    EXPECT_EQ(number(VEK_QID_MENU_NUM_MEDIA_VIDEO), std::make_pair(QUOR_OK, 1u));
    EXPECT_EQ(number(VEK_QID_MENU_NUM_MEDIA_AUDIO), std::make_pair(QUOR_OK, 0u));
    EXPECT_EQ(number(VEK_QID_MENU_NUM_MEDIA_STREAMS), std::make_pair(QUOR_OK, 1u));
    EXPECT_EQ(number(VEK_QID_MENU_MEDIA_VIDEO_LENGTH), std::make_pair(QUOR_OK, sec.frames));
    L1VideoFormat vf{};
    L1QueryValue q{};
    q.size = sizeof vf;
    q.value.ptr = &vf;
    ASSERT_EQ(f.GetInfo(h, VEK_QID_MENU_MEDIA_VID_FORMAT, &q, 0), QUOR_OK);
    EXPECT_EQ(vf.width, kW);
    EXPECT_EQ(vf.height, kH);
    EXPECT_EQ(vf.rate, 25u);
    for (uint32_t i = 0; i < sec.frames; i++) {
      L1Block b{};
      b.data = frame;
      b.bufferSize = sizeof frame;
      b.size = sizeof frame;
      int type = 0, stream = -1;
      ASSERT_EQ(f.ReadNextMenuBlock(h, &type, &stream, &b), QUOR_OK) << i;
      EXPECT_EQ(std::vector<uint8_t>(frame, frame + sizeof frame),
                Frame(sec.first + static_cast<int>(i)))
          << sec.n << " " << i;
    }
  }
  // The chapter's frame numbers through section 0's video stream (25 frames per second).
  ASSERT_EQ(nav(VEK_QID_MENU_SET_TITLE, 0), QUOR_OK);
  ASSERT_EQ(nav(VEK_QID_MENU_SET_CHAPTER, 1), QUOR_OK);
  ASSERT_EQ(record(VEK_QID_MENU_GET_CHAPTER_PROP, p, sizeof p, 0), QUOR_OK);
  // Frame 25 at 25 per second gives 10,000,000 and frame 49 gives 19,600,000, so the module
  // supplies the section's real frame rate where the reader's own test used a fake.
  EXPECT_EQ(U64(p + 32), 25u * 10000000 / 25);
  EXPECT_EQ(U64(p + 40), 49u * 10000000 / 25);
  ASSERT_EQ(f.CloseContainer(h), QUOR_OK);
}

// ------------------------------------------------------------------------ hostile bytes

// Every 32-bit word of the menu data replaced by a huge, a zero and a small value in turn, and
// the file cut short at many places: each query still ends, with an answer or an error code,
// and every walk stays inside the file (the source refuses reads past its end).
TEST(AviMenuReader, HostileSizesAndCutsEndEveryWalk) {
  uint64_t form = 0;
  const std::vector<uint8_t> good = menutest::MenuOnlyFile(menutest::MenuChunk(Sample()), &form);
  // The first value overflows when eight is added twice, 0 makes chunks that do not advance by
  // their content, and 3 is an odd size below any record.
  const uint32_t values[] = {0xFFFFFFF0u, 0, 3};
  size_t answered = 0;
  // Starts at the menu data, so the form's own header stays intact. Steps of four do not follow
  // the fields: the first page begins at byte 41, so one replacement can straddle two of them.
  for (size_t at = form + 24; at + 4 <= good.size(); at += 4) {
    for (uint32_t value : values) {
      std::vector<uint8_t> bad = good;
      std::memcpy(&bad[at], &value, 4);
      Reader rd(bad, form);
      // A menu that is not found leaves nothing to walk; a count over the located ones makes sure
      // below that some files got through.
      if (rd.located != QUOR_OK) continue;
      uint64_t list[AVI_MENU_MAX_TITLES];
      uint32_t count = 0;
      AviMenuReader_GetTitleMediaList(rd.r, list, &count);
      // The caller's array has just this much room, so a damaged count must not carry the list
      // past it.
      ASSERT_LE(count, AVI_MENU_MAX_TITLES);
      AviMenuReader_GetMenuMediaList(rd.r, list, &count);
      ASSERT_LE(count, AVI_MENU_MAX_TITLES);
      answered += QueryScript(rd.r).size();
      // Stands in for a time limit: a walk that keeps reading without getting on shows up as a
      // huge number of reads.
      ASSERT_LT(rd.mem.reads, 2000000) << at;
    }
  }
  EXPECT_GT(answered, 0u);
  // Seven shares no factor with the four-byte steps of the data, so the cuts fall inside fields as
  // well as between them. The answers are not looked at; the walks just have to end.
  for (size_t cut = form + 12; cut < good.size(); cut += 7) {
    Reader rd(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut)), form);
    if (rd.located == QUOR_OK) QueryScript(rd.r);
  }
}

// A menu part without menu 1 (menus 2 and 3 only): the file opens with the warning and plays
// as one title; the reader keeps no menu reader, so menu queries are not handled and
// navigation is refused.
TEST(AviMenuReadModule, WithoutMenuOneTheFileIsOneTitle) {
  const std::string path = vektest::ScratchDir() + "/menu23.avi";
  Menu m2 = Sample(), m3 = Sample();
  m2.menuId = 2;
  m3.menuId = 3;
  std::vector<uint8_t> data = menutest::MenuChunk(m2);
  const std::vector<uint8_t> c3 = menutest::MenuChunk(m3);
  data.insert(data.end(), c3.begin(), c3.end());
  ASSERT_NO_FATAL_FAILURE(
      WriteMenuFile(*Avi2WriteModule.entry.functions, path, 4, data, {2}, nullptr));
  const L1ModuleFunctions& f = *AviReadModule.entry.functions;
  L1Handle h = nullptr;
  // The result is a warning, not an error: the handle is valid and has to be closed like any
  // other.
  ASSERT_EQ(f.OpenContainer(&h, path.c_str(), nullptr), QUOR_WARN_MENU_NOT_FOUND);
  ASSERT_NE(h, nullptr);
  L1QueryValue q{};
  q.valueType = VEK_QID_TYPE_COUNT;
  EXPECT_EQ(f.GetInfo(h, VEK_QID_MENU_NUM_GROUPS, &q, 0), QUOR_ERR_QUERY_NOT_HANDLED);
  // Navigation has its own error code here, apart from the plain "not handled" of the query above.
  EXPECT_EQ(f.SetInfo(h, VEK_QID_MENU_SET_PAGE, &q, 0, 0), QuorErrorFromBits(0xC0000023u));
  ASSERT_EQ(f.SetTitle(h, 0), QUOR_OK);
  EXPECT_NE(f.SetTitle(h, 1), QUOR_OK);  // one title only
  uint8_t frame[kW * kH * 3];
  for (int i = 0; i < 4; i++) {
    L1Block b{};
    b.data = frame;
    // Both sizes are set anew for each block, since the record is built fresh in every round.
    b.bufferSize = b.size = sizeof frame;
    int type = 0, stream = -1;
    ASSERT_EQ(f.ReadNextBlock(h, &type, &stream, &b), QUOR_OK) << i;
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + sizeof frame), Frame(i)) << i;
  }
  ASSERT_EQ(f.CloseContainer(h), QUOR_OK);
  // The table's own entries answer for a missing context or reader.
  EXPECT_EQ(AviMenuReaderApiTable.GetInfo(nullptr, VEK_QID_MENU_NUM_GROUPS, &q, 0, 0),
            QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(AviMenuReaderApiTable.SetInfo(nullptr, VEK_QID_MENU_SET_PAGE, &q, 0, 0),
            QUOR_ERR_INVALID_ARG);
  // The table's first word is compared as a plain number; the two calls above show that its
  // entries check for a null context before they use it.
  EXPECT_EQ(AviMenuReaderApiTable.one, 1u);
}

}  // namespace
