// The menu reader: locating the menu, the page index, and the page, button, title, media and
// track walks with their caches.
#include "avi/avi_menu_reader.h"

#include <cstring>

#include "avi/avi_layout.h"
#include "avi/avi_source.h"
#include "framework/quor_guard.h"
#include "framework/quor_mem.h"

namespace {

// Stands for "no list" in a page's or button's list ids and for "no track table" in
// trackTableOffset. The media table uses 0 for the same purpose.
constexpr uint32_t kNone = 0xFFFFFFFFu;

uint32_t Fcc(AviFourccIndex i) {
  return AviFcc(i);
}

// Page, media table and track table offsets count from this point, while menuOffset itself counts
// from the start of the form. The sum is 64 bits wide, so the stored offsets can stay 32-bit in a
// large file.
uint64_t MenuBase(const AviMenuReader* r) {
  return r->formPosition + r->menuOffset;
}

// Does not check n; callers pass an index already known to be below pageCount.
uint64_t PagePosition(const AviMenuReader* r, uint32_t n) {
  return MenuBase(r) + r->pageOffsets[n];
}

// One past the last content byte: the 8-byte header plus the size, without the RIFF pad byte. A
// chunk at 100 with size 5 ends at 113. Widening the size first keeps a very large one from
// wrapping in 32 bits.
uint64_t ChunkEnd(uint64_t pos, uint32_t size) {
  return pos + 8 + uint64_t{size};
}

// Walks the children of [begin, end), calling visit(child) for each until it answers true
// (found: 0) or the children run out (QUOR_ERR_EOF); a failing read is returned.
template <typename Visit>
QuorError Walk(const AviMenuReader* r, uint64_t begin, uint64_t end, Visit&& visit) {
  uint64_t pos = begin;
  for (;;) {
    AviMenuChild c;
    if (const QuorError e = AviMenuReadChild(&r->source, pos, end, &c)) return e;
    // A visitor that meets its own error can only stop the walk by answering true, which comes out
    // here as QUOR_OK. Such visitors keep the error in a captured variable, and the caller must
    // test that before the result of Walk.
    if (visit(c)) return QUOR_OK;
    pos = AviMenuNextChild(c);
  }
}

// Counts the children of [begin, end) that match.
template <typename Match>
QuorError Count(const AviMenuReader* r, uint64_t begin, uint64_t end, uint32_t* out,
                Match&& match) {
  uint32_t n = 0;
  // The visitor answers false throughout, so running out of children is the normal end and the one
  // result that counts as success. On any other result *out is left as it was.
  const QuorError e = Walk(r, begin, end, [&](const AviMenuChild& c) {
    if (match(c)) n++;
    return false;
  });
  if (e != QUOR_ERR_EOF) return e;
  *out = n;
  return QUOR_OK;
}

// The id keeps the byte order of the file, while the size is decoded as little-endian.
QuorError ReadChunkHeader(const AviMenuReader* r, uint64_t pos, uint32_t* id, uint32_t* size) {
  uint8_t b[8];
  if (const QuorError e = AviMenuSourceRead(&r->source, pos, 8, b)) return e;
  std::memcpy(id, b, 4);
  *size = LoadLE32(b + 4);
  return QUOR_OK;
}

// ---------------------------------------------------------------------------- index

void AppendPage(AviMenuReader* r, uint32_t offset, bool root) {
  // Later pages are dropped without an error, and pageCount stays at the limit.
  if (r->pageCount >= AVI_MENU_MAX_PAGES) return;  // the index keeps the first 1,100 pages
  r->pageOffsets[r->pageCount] = offset;
  // A page that is not the root keeps the 0 that IndexMenu cleared into pageKinds. The mark for a
  // group start is set by IndexMenu once the group has been walked.
  if (root) r->pageKinds[r->pageCount] = AVI_MENU_PAGE_ROOT;
  r->pageCount++;
}

// Flattens the menu into one page list in file order, with pageKinds marking where the root and
// each group begin. Children WMEN, WMEN, LGMN with two WMEN inside give the kinds root, 0, group
// start, 0. The header, menuOffset and menuSize must be set before the call.
QuorError IndexMenu(AviMenuReader* r) {
  r->pageCount = 0;
  r->trackTableOffset = kNone;
  r->mediaTableOffset = 0;
  // The old page number would refer to the previous index, so the cached selection has to go with
  // it.
  r->selectedPage = -1;
  std::memset(r->pageKinds, 0, sizeof r->pageKinds);
  const uint64_t base = MenuBase(r);
  const uint64_t end = base + 8 + uint64_t{r->menuSize};
  bool rootSeen = false;
  // Children follow the fixed header and the menu's name, whose length comes from the header read
  // by LocateImpl.
  uint64_t pos = base + AVI_MENU_HEADER_FIXED + r->header.nameLength;
  // The end of the chunk is base + menuSize + 8, so the loop stops once 8 bytes or fewer remain.
  while (pos < base + r->menuSize) {
    AviMenuChild c;
    const QuorError e = AviMenuReadChild(&r->source, pos, end, &c);
    if (e == QUOR_ERR_EOF) break;
    if (e) return e;
    const uint32_t offset = static_cast<uint32_t>(pos - base);
    // If the chunk appears more than once, the last one wins; the same goes for the track table
    // below.
    if (c.id == Fcc(AVI_FCC_MDIA)) {
      r->mediaTableOffset = offset;
    } else if (c.id == Fcc(AVI_FCC_TRTB)) {
      r->trackTableOffset = offset;
      // The size is kept with the offset, so the track walks need not read the table's header
      // again. ReadMdiaEnd does read the media table's header on each call.
      r->trackTableSize = c.size;
    } else if (c.id == Fcc(AVI_FCC_WMEN)) {
      // The first WMEN directly under the menu is the root; later ones at this level get kind 0.
      // Pages inside groups do not affect rootSeen.
      AppendPage(r, offset, !rootSeen);
      rootSeen = true;
    } else if (c.id == Fcc(AVI_FCC_LGMN)) {
      AviMenuGroup g;
      // A group whose own record cannot be read is passed over with its pages and indexing goes
      // on. A failing read among its children, by contrast, ends the whole index with that error.
      if (RiffReadMenuGroup(&r->source, pos, &g) == QUOR_OK) {
        // The count before the group's pages are added is the index that its first page will take.
        const uint16_t first = r->pageCount;
        const uint64_t groupEnd = AviMenuNextChild(c);
        // The group's children begin 28 bytes in. SelectPage and AviMenuReaderGetGroup go back the
        // same 28 bytes from the first page to reach the group, so they rely on that page
        // following the group record directly.
        uint64_t p = pos + 28;
        while (p < pos + g.size) {
          AviMenuChild w;
          const QuorError we = AviMenuReadChild(&r->source, p, groupEnd, &w);
          if (we == QUOR_ERR_EOF) break;
          if (we) return we;
          if (w.id == Fcc(AVI_FCC_WMEN)) AppendPage(r, static_cast<uint32_t>(p - base), false);
          p = AviMenuNextChild(w);
        }
        // With a full index, first equals AVI_MENU_MAX_PAGES, and the test keeps the mark inside
        // the page range.
        if (first < AVI_MENU_MAX_PAGES) r->pageKinds[first] = AVI_MENU_PAGE_GROUP_START;
      }
    }
    pos = AviMenuNextChild(c);
  }
  return QUOR_OK;
}

// ---------------------------------------------------------------------- page selection

QuorError SelectPage(AviMenuReader* r, int32_t n) {
  // Makes page n current: finds the page that heads its run, loads the group record, then the page
  // record, and resets what was cached for the former page. The page, list and button helpers work
  // on this state and do not select a page themselves.
  if (n < 0 || n >= r->pageCount) return QUOR_ERR_GENERAL;
  if (r->selectedPage == n) return QUOR_OK;
  // Goes back to the nearest page with one of the two low kind bits set. With marks on pages 0 and
  // 2, page 3 is headed by 2 and page 1 by 0.
  int32_t head = n;
  while (head >= 0 && (r->pageKinds[head] & 3) == 0) head--;
  if (head < 0) return QUOR_ERR_GENERAL;
  // The head is noted as failed before anything is read and cleared only after full success. If a
  // read below fails, another selection under the same head is refused at once instead of reading
  // again. Just one head is remembered, so trying a page under a different head replaces it.
  if (r->failedGroup == head) return QUOR_ERR_GENERAL;
  r->failedGroup = head;
  if (r->pageKinds[head] & AVI_MENU_PAGE_GROUP_START) {
    const uint64_t at = PagePosition(r, static_cast<uint32_t>(head));
    // Keeps the unsigned subtraction below from wrapping to a huge position.
    if (at < 28) return QUOR_ERR_GENERAL;
    // Reading into a local leaves the former group record whole if the read fails.
    AviMenuGroup g;
    if (const QuorError e = RiffReadMenuGroup(&r->source, at - 28, &g)) return e;
    r->group = g;
  } else {
    // A page under the root has no group, so the record is filled with zeros and kNone, and just
    // code2 is carried over from before.
    const uint16_t keep = r->group.code2;
    r->group = AviMenuGroup{0, 0, kNone, 0, 0, keep, kNone, kNone};
  }
  const uint64_t pos = PagePosition(r, static_cast<uint32_t>(n));
  if (const QuorError e = RiffReadMenuPage(&r->source, pos, &r->page)) {
    // The read targets r->page directly, so after a failure it can no longer be relied on to hold
    // the former page. Dropping the selection forces a fresh read next time.
    r->selectedPage = -1;
    return e;
  }
  // -1 means "not looked up yet". These values are relative to the page they were found in and
  // would point into the wrong chunk if kept.
  r->firstListOffset = r->secondListOffset = -1;
  r->buttonCount = -1;
  r->selectedButton = r->buttonOffset = -1;
  // Distance from the page's start to its first child: 40 fixed bytes and the two names. Names of
  // 10 and 6 bytes put the children at 56.
  r->pageChildren = 40 + r->page.firstNameLength + r->page.secondNameLength;
  r->pagePosition = pos;
  // Kept for AviMenuReaderPageMediaPosition, which looks it up in the media table.
  r->pageMediaKey = r->page.mediaKey;
  r->selectedPage = n;
  // Clears the note made before the reads, so other pages under this head can be selected.
  r->failedGroup = -1;
  return QUOR_OK;
}

// Needs a successful SelectPage first, since position and size both come from the selected page.
uint64_t PageEnd(const AviMenuReader* r) {
  return ChunkEnd(r->pagePosition, r->page.size);
}

// The position of the selected page's first (which 0) or second action list.
QuorError FindPageList(AviMenuReader* r, int which, uint64_t* out) {
  // A reference to the cache slot, so a search that succeeds below is remembered until another
  // page is selected.
  int32_t& offset = which == 0 ? r->firstListOffset : r->secondListOffset;
  if (offset < 0) {
    const uint32_t id = which == 0 ? r->page.firstList : r->page.secondList;
    // This code means the page names no list. A list that is named but not found gives
    // QUOR_ERR_GENERAL instead, and PageListLength passes that difference on.
    if (id == kNone) return QUOR_ERR_INVALID_ARG;
    uint64_t found = 0;
    const QuorError e =
        Walk(r, r->pagePosition + r->pageChildren, PageEnd(r), [&](const AviMenuChild& c) {
          // A button's first word is its number, never a list id.
          if (c.id == Fcc(AVI_FCC_BMEN) || !c.hasWord || c.word != id) return false;
          found = c.pos;
          return true;
        });
    if (e == QUOR_ERR_EOF) return QUOR_ERR_GENERAL;
    if (e) return e;
    offset = static_cast<int32_t>(found - r->pagePosition);
  }
  *out = r->pagePosition + static_cast<uint32_t>(offset);
  return QUOR_OK;
}

// Counts the children of a list chunk whatever their type. They start 12 bytes in, after the
// 8-byte header and the word that holds the list id.
QuorError ListLength(AviMenuReader* r, uint64_t listPos, uint32_t* out) {
  uint32_t id = 0, size = 0;
  if (const QuorError e = ReadChunkHeader(r, listPos, &id, &size)) return e;
  return Count(r, listPos + 12, ChunkEnd(listPos, size), out,
               [](const AviMenuChild&) { return true; });
}

// --------------------------------------------------------------------- button selection

uint64_t ButtonPosition(const AviMenuReader* r) {
  return r->pagePosition + static_cast<uint32_t>(r->buttonOffset);
}

// Makes button m of the selected page current. Buttons are numbered from 0 in file order, and
// other children of the page do not count.
QuorError SelectButton(AviMenuReader* r, int32_t m) {
  if (m < 0) return QUOR_ERR_READ;
  if (m == r->selectedButton) return QUOR_OK;
  // The count is known only after AviMenuReaderButtonCount has run for this page; until then it is
  // -1 and the walk itself finds the end.
  if (r->buttonCount >= 0 && m >= r->buttonCount) return QUOR_ERR_INVALID_ARG;
  if (r->selectedPage < 0 || r->selectedPage >= r->pageCount) return QUOR_ERR_GENERAL;
  uint64_t begin = r->pagePosition + r->pageChildren;
  int32_t k = 0;
  // A later button is searched for from just behind the current one. With button 4 selected, a
  // request for 6 starts counting at 5 and passes one button. An earlier one is searched for from
  // the page's first child.
  if (r->selectedButton >= 0 && m > r->selectedButton) {
    AviMenuChild c;
    if (const QuorError e = AviMenuReadChild(&r->source, ButtonPosition(r), PageEnd(r), &c)) {
      return e == QUOR_ERR_EOF ? QUOR_ERR_READ : e;
    }
    begin = AviMenuNextChild(c);
    k = r->selectedButton + 1;
  }
  uint64_t found = 0;
  const QuorError e = Walk(r, begin, PageEnd(r), [&](const AviMenuChild& c) {
    if (c.id != Fcc(AVI_FCC_BMEN)) return false;
    // k advances on BMEN children alone, because other types have already returned.
    if (k++ != m) return false;
    found = c.pos;
    return true;
  });
  if (e == QUOR_ERR_EOF) return QUOR_ERR_READ;
  if (e) return e;
  // The record goes into a local first, and the selection fields change together after a
  // successful read. A failed search or read thus leaves the former button selected and
  // consistent.
  AviMenuButton b;
  if (const QuorError re = RiffReadButton(&r->source, found, &b)) return re;
  r->button = b;
  r->buttonOffset = static_cast<int32_t>(found - r->pagePosition);
  r->selectedButton = m;
  // Distance from the button's start to its children: 40 fixed bytes plus the name.
  r->buttonChildren = 40 + b.nameLength;
  return QUOR_OK;
}

// The page has to come first, because changing it resets the button cache that SelectButton starts
// from.
QuorError SelectPageButton(AviMenuReader* r, int32_t n, int32_t m) {
  if (const QuorError e = SelectPage(r, n)) return e;
  return SelectButton(r, m);
}

uint64_t ButtonEnd(const AviMenuReader* r) {
  return ChunkEnd(ButtonPosition(r), r->button.size);
}

// The selected button's action list: the child whose first word is the list id, else the
// button's first child.
QuorError FindButtonList(AviMenuReader* r, uint64_t* out) {
  const uint32_t id = r->button.actionList;
  if (id == kNone) return QUOR_ERR_READ;
  const uint64_t begin = ButtonPosition(r) + r->buttonChildren;
  uint64_t found = 0;
  const QuorError e = Walk(r, begin, ButtonEnd(r), [&](const AviMenuChild& c) {
    // A rectangle record is not a list, so its first word must not be compared with the id, which
    // it could match by chance.
    if (c.id == Fcc(AVI_FCC_MREC) || !c.hasWord || c.word != id) return false;
    found = c.pos;
    return true;
  });
  if (e == QUOR_OK) {
    *out = found;
    return QUOR_OK;
  }
  if (e != QUOR_ERR_EOF) return e;
  // With no match, the first child is used whatever its type. It is read here just to make sure
  // that one exists.
  AviMenuChild first;
  if (AviMenuReadChild(&r->source, begin, ButtonEnd(r), &first) != QUOR_OK) return QUOR_ERR_READ;
  *out = begin;
  return QUOR_OK;
}

// ------------------------------------------------------------------------- titles

QuorError ReadMdiaEnd(const AviMenuReader* r, uint64_t* pos, uint64_t* end, uint32_t* size) {
  // Offset 0 can mean "no table" because it is the menu chunk itself, which cannot be its own
  // child.
  if (r->mediaTableOffset == 0) return QUOR_ERR_GENERAL;
  *pos = MenuBase(r) + r->mediaTableOffset;
  uint32_t id = 0;
  if (const QuorError e = ReadChunkHeader(r, *pos, &id, size)) return e;
  *end = ChunkEnd(*pos, *size);
  return QUOR_OK;
}

// Makes title n current and loads its record. Each new title is counted from the start of the
// media table, unlike buttons, which can continue from the current one.
QuorError SelectTitle(AviMenuReader* r, int32_t n) {
  if (n >= 0 && n == r->cachedTitle) return QUOR_OK;
  uint64_t mdia = 0, end = 0;
  uint32_t size = 0;
  if (const QuorError e = ReadMdiaEnd(r, &mdia, &end, &size)) return e;
  if (n < 0) return QUOR_ERR_READ;
  int32_t k = 0;
  uint64_t found = 0;
  // The children start after the 8-byte header and one 32-bit word.
  const QuorError e = Walk(r, mdia + 12, end, [&](const AviMenuChild& c) {
    if (c.id != Fcc(AVI_FCC_TITL)) return false;
    if (k++ != n) return false;
    found = c.pos;
    return true;
  });
  if (e == QUOR_ERR_EOF) return QUOR_ERR_READ;
  if (e) return e;
  r->cachedTitle = n;
  // Stored relative to the media table, which is why TitlePosition adds three offsets.
  r->titleOffset = static_cast<uint32_t>(found - mdia);
  return RiffReadTitleRecord(&r->source, found, &r->title);
}

// Meaningful only after SelectTitle has set titleOffset.
uint64_t TitlePosition(const AviMenuReader* r) {
  return MenuBase(r) + r->mediaTableOffset + r->titleOffset;
}

// The 'MNTK' list of 'MDIA': 0 with its position and end, -2 when there is none, 1 when 'MDIA'
// is empty.
QuorError FindMntk(AviMenuReader* r, uint64_t* pos, uint64_t* end) {
  uint64_t mdia = 0, mdiaEnd = 0;
  uint32_t size = 0;
  if (const QuorError e = ReadMdiaEnd(r, &mdia, &mdiaEnd, &size)) return e;
  // Four bytes are just the word behind the header, so there are no children. Callers test for
  // this 1 before they treat a nonzero result as an error.
  if (size == 4) return 1;
  const QuorError e = Walk(r, mdia + 12, mdiaEnd, [&](const AviMenuChild& c) {
    if (c.id != Fcc(AVI_FCC_MNTK)) return false;
    *pos = c.pos;
    *end = ChunkEnd(c.pos, c.size);
    return true;
  });
  if (e == QUOR_ERR_EOF) return QUOR_ERR_INVALID_ARG;
  return e;
}

// In AVI chunk ids the first two characters are the stream number and the next two the type. For
// "01wb" this gives the third character, 'w'.
char ChunkKind(uint32_t chunkId) {
  return static_cast<char>((chunkId >> 16) & 0xFF);
}

// ---------------------------------------------------------------------- track table

QuorError SelectItem(AviMenuReader* r, int32_t i) {
  // Makes item i of the track table current and points the entry cursor at its first entry.
  // Children of any type count as items.
  if (r->trackTableOffset == kNone) return QUOR_ERR_GENERAL;
  if (i < 0) return QUOR_ERR_READ;
  // Returning here also keeps the entry cursor, so reading the entries of one item in sequence
  // does not start over.
  if (i == r->selectedItem) return QUOR_OK;
  const uint64_t trtb = MenuBase(r) + r->trackTableOffset;
  const uint64_t end = ChunkEnd(trtb, r->trackTableSize);
  uint64_t pos = trtb + 12;
  int32_t k = 0;
  if (r->selectedItem >= 0 && i > r->selectedItem) {
    // itemEnd covers header and content, so an odd value needs one pad byte to reach the next
    // chunk. A content size of 21 gives itemEnd 29, and the next item begins 30 bytes after this
    // one.
    pos = trtb + r->itemOffset + r->itemEnd + (r->itemEnd & 1);
    k = r->selectedItem + 1;
  } else {
    // Starting over gives up the current item, so a failed search leaves none selected. A failed
    // search forward keeps the former one.
    r->selectedItem = -1;
  }
  for (;; k++) {
    AviMenuChild c;
    const QuorError e = AviMenuReadChild(&r->source, pos, end, &c);
    if (e == QUOR_ERR_EOF) return QUOR_ERR_READ;
    if (e) return e;
    if (k == i) {
      r->itemValue = c.word;
      r->itemOffset = static_cast<uint32_t>(pos - trtb);
      r->selectedItem = i;
      r->itemEnd = c.size + 8;
      // Entries begin 12 bytes into the item, after its header and the word stored as itemValue.
      // The cursor must be reset with the item, because the old offset belongs to another chunk.
      r->entryOffset = 12;
      r->selectedEntry = 0;
      return QUOR_OK;
    }
    pos = AviMenuNextChild(c);
  }
}

uint64_t ItemPosition(const AviMenuReader* r) {
  return MenuBase(r) + r->trackTableOffset + r->itemOffset;
}

// Moves the entry cursor within the selected item, so SelectItem must have succeeded before.
// entryOffset and selectedEntry describe the same entry and change together.
QuorError SelectEntry(AviMenuReader* r, int32_t e) {
  if (e < 0) return QUOR_ERR_READ;
  const uint64_t item = ItemPosition(r);
  const uint64_t end = item + r->itemEnd;
  uint64_t pos = item + r->entryOffset;
  uint32_t k = r->selectedEntry;
  // The walk starts at the current entry and can only go forward, so an earlier entry means
  // starting again from the first. With entry 3 current, a request for 5 passes over two entries.
  if (static_cast<uint32_t>(e) < k) {
    pos = item + 12;
    k = 0;
  }
  for (;; k++) {
    AviMenuChild c;
    const QuorError re = AviMenuReadChild(&r->source, pos, end, &c);
    if (re == QUOR_ERR_EOF) return QUOR_ERR_READ;
    if (re) return re;
    if (k == static_cast<uint32_t>(e)) {
      // The cursor moves only on success; a search past the last entry leaves it in place.
      r->entryOffset = static_cast<uint32_t>(pos - item);
      r->selectedEntry = k;
      return QUOR_OK;
    }
    pos = AviMenuNextChild(c);
  }
}

// Item before entry: choosing another item resets the cursor that SelectEntry uses.
QuorError SelectTrackEntry(AviMenuReader* r, int32_t i, int32_t e, AviMenuTrackEntry* out) {
  if (const QuorError se = SelectItem(r, i)) return se;
  if (const QuorError se = SelectEntry(r, e)) return se;
  return RiffReadTrackEntry(&r->source, ItemPosition(r) + r->entryOffset, out);
}

// ------------------------------------------------------------------------- the API

QuorError CreateImpl(const AviMenuSource* source, uint64_t formPosition, AviMenuReader** out,
                     uint32_t readerWord) {
  if (out == nullptr || source == nullptr) return QUOR_ERR_INVALID_ARG;
  // The memory comes from the default allocator, so it has to go back through
  // AviMenuReader_Destroy, which uses the matching free.
  auto* r = static_cast<AviMenuReader*>(QuorMemAllocDefault(sizeof(AviMenuReader)));
  if (r == nullptr) return QUOR_ERR_NO_MEMORY;
  std::memset(r, 0, sizeof *r);
  // The source structure is copied, so the caller's own structure need not outlive this call.
  // Whatever it points to must stay valid while the reader is used.
  r->source = *source;
  r->formPosition = formPosition;
  r->readerWord = readerWord;
  r->trackTableOffset = kNone;
  // Zero would be a real index in these fields, so after the clearing they need -1 to say that
  // nothing is selected or cached.
  r->selectedPage = r->failedGroup = r->buttonCount = -1;
  r->firstListOffset = r->secondListOffset = -1;
  r->selectedButton = r->buttonOffset = -1;
  r->cachedTitle = r->selectedItem = -1;
  *out = r;
  return QUOR_OK;
}

// Looks in each VKNU list of the form for the menu whose id equals wantedMenu, stores its header
// and place, and indexes it. AviMenuReader_SelectMenu must run first, since wantedMenu is 0 in a
// new reader.
QuorError LocateImpl(AviMenuReader* r) {
  uint8_t h[12];
  if (const QuorError e = AviMenuSourceRead(&r->source, r->formPosition, 12, h)) return e;
  const uint64_t total = uint64_t{LoadLE32(h + 4)} + 8;
  // A total of 12 is just the form's own header and type, with nothing to search.
  if (total <= 12) return QUOR_ERR_GENERAL;
  const uint64_t formEnd = r->formPosition + total;
  bool seen = false;
  uint64_t pos = r->formPosition + 12;
  while (pos < formEnd) {
    uint8_t l[12];
    if (const QuorError e = AviMenuSourceRead(&r->source, pos, 12, l)) return e;
    uint32_t id, type;
    std::memcpy(&id, l, 4);
    std::memcpy(&type, l + 8, 4);
    const uint32_t size = LoadLE32(l + 4);
    const uint64_t listEnd = pos + 8 + uint64_t{size};
    // The list must hold more than its 4-byte type to be worth walking.
    if (id == Fcc(AVI_FCC_LIST) && type == Fcc(AVI_FCC_VKNU) && uint64_t{size} + 8 > 12) {
      // A list running past its form is read only up to the form's end.
      const uint64_t end = listEnd < formEnd ? listEnd : formEnd;
      uint64_t cpos = pos + 12;
      for (;;) {
        AviMenuChild c;
        const QuorError e = AviMenuReadChild(&r->source, cpos, end, &c);
        if (e == QUOR_ERR_EOF) break;
        if (e) return e;
        if (c.id == Fcc(AVI_FCC_MENU)) {
          AviMenuHeader mh;
          if (const QuorError he = RiffReadMenuHeader(&r->source, cpos, &mh)) return he;
          if (mh.menuId == r->wantedMenu) {
            // Header, offset and size must be in place before IndexMenu, which computes its start
            // and end from them.
            r->header = mh;
            r->menuOffset = static_cast<uint32_t>(cpos - r->formPosition);
            r->menuSize = c.size;
            return IndexMenu(r);
          }
          // Remembers that some menu was there, though with another id. That turns the final
          // result from an error into the "menu not found" warning.
          seen = true;
        }
        cpos = AviMenuNextChild(c);
      }
    }
    pos = listEnd;
  }
  return seen ? QUOR_WARN_MENU_NOT_FOUND : QUOR_ERR_GENERAL;
}

// Fills out with one media position per title, in title order, until the capacity or the last
// title is reached.
QuorError TitleMediaListImpl(AviMenuReader* r, uint64_t* out, uint32_t capacity,
                             uint32_t* count) {
  for (uint32_t t = 0;; t++) {
    if (t >= capacity) {
      *count = t;
      return QUOR_OK;
    }
    if (const QuorError e = SelectTitle(r, static_cast<int32_t>(t))) {
      // Failing on the first title is an error. A failure on a later one is taken as the end of
      // the titles, and the ones gathered so far are returned as success.
      if (t == 0) return e;
      *count = t;
      return QUOR_OK;
    }
    const uint64_t title = TitlePosition(r);
    uint64_t meds = 0;
    const QuorError e =
        Walk(r, title + AVI_MENU_TITLE_CHILDREN, ChunkEnd(title, r->title.size),
             [&](const AviMenuChild& c) {
               if (c.id != Fcc(AVI_FCC_MEDS)) return false;
               meds = c.pos;
               return true;
             });
    // A title without a MEDS child still takes its place in the count, and out[t] keeps the value
    // the caller had there. This keeps indexes in out equal to title numbers.
    if (e == QUOR_OK) {
      AviMenuMediaSegment s;
      if (const QuorError re = RiffReadMediaSegment(&r->source, meds, &s)) return re;
      out[t] = s.position;
    } else if (e != QUOR_ERR_EOF) {
      return QUOR_ERR_READ;
    }
  }
}

// Besides listing the segment positions, this fills the reader's media table.
// AviMenuReaderPageMediaPosition and AviMenuReaderMediaPositionOf depend on it, so this has to run
// before them.
QuorError MenuMediaListImpl(AviMenuReader* r, uint64_t* out, uint32_t capacity,
                            uint32_t* count) {
  uint64_t pos = 0, end = 0;
  const QuorError found = FindMntk(r, &pos, &end);
  if (found == 1) return QUOR_OK;
  if (found) return found;
  r->mediaTableCount = 0;
  uint32_t n = 0;
  // Stream entries belong to the segment that precedes them. With a segment at position 5000
  // followed by two MEDT entries, both go into the table with 5000.
  uint64_t last = 0;
  const QuorError e = Walk(r, pos + 12, end, [&](const AviMenuChild& c) {
    if (c.id == Fcc(AVI_FCC_MEDS)) {
      AviMenuMediaSegment s;
      if (RiffReadMediaSegment(&r->source, c.pos, &s) != QUOR_OK) return true;
      last = s.position;
      // Beyond the capacity a position is left out of the list, but last has already moved on, so
      // the table entries that follow stay right.
      if (n < capacity) out[n++] = s.position;
    } else if (c.id == Fcc(AVI_FCC_MEDT)) {
      AviMenuStreamEntry s;
      if (RiffReadStreamEntry(&r->source, c.pos, &s) != QUOR_OK) return true;
      if (r->mediaTableCount < static_cast<int32_t>(AVI_MENU_MAX_MEDIA_ENTRIES)) {
        r->mediaTable[r->mediaTableCount++] = AviMenuMediaEntry{s.entryId, last};
      }
    }
    return false;
  });
  *count = n;
  // A record that does not read ends the walk as a failure.
  return e == QUOR_ERR_EOF ? QUOR_OK : e == QUOR_OK ? QUOR_ERR_END_OF_DATA : e;
}

}  // namespace

// ---------------------------------------------------------------------- API slots

QuorError AviMenuReaderOpen(const AviMenuSource* source, uint64_t formPosition,
                            uint32_t readerWord, AviMenuReader** out) {
  return CreateImpl(source, formPosition, out, readerWord);
}

// The pool argument is ignored, because the reader was taken from the default allocator. A null
// reader is accepted.
QuorError AviMenuReader_Destroy(AviMenuReader* r, QuorMemPool*) {
  if (r != nullptr) QuorMemFreeDefault(r);
  return QUOR_OK;
}

// Only id 1 is accepted. It is just recorded here; AviMenuReader_LocateMenu does the reading.
QuorError AviMenuReader_SelectMenu(AviMenuReader* r, uint32_t id) {
  if (r == nullptr || id != 1) return QUOR_ERR_GENERAL;
  r->wantedMenu = 1;
  return QUOR_OK;
}

QuorError AviMenuReader_LocateMenu(AviMenuReader* r) {
  if (r == nullptr) return QUOR_ERR_GENERAL;
  return LocateImpl(r);
}

// Stores one part of the navigation cursor and sets the parts that depend on it to -1. Values are
// stored without a range check except for the page within a group, which is turned into an index
// over the whole page list.
QuorError AviMenuReader_SetNavigation(AviMenuReader* r, uint32_t qid, int32_t v) {
  if (r == nullptr) return QUOR_ERR_INVALID_ARG;
  int32_t* nav = r->nav;
  switch (qid) {
    case VEK_QID_MENU_SET_TITLE:
      nav[AVI_MENU_NAV_TITLE] = v;
      nav[AVI_MENU_NAV_TITLE_MARK] = nav[AVI_MENU_NAV_CHAPTER] = -1;
      break;
    // Unlike VEK_QID_MENU_SET_PAGE below, this keeps the group that was set before.
    case VEK_QID_MENU_SET_PAGE_ONLY:
      nav[AVI_MENU_NAV_PAGE] = v;
      nav[AVI_MENU_NAV_BUTTON] = nav[AVI_MENU_NAV_ACTION] = -1;
      break;
    case VEK_QID_MENU_SET_TITLE_MARK:
      nav[AVI_MENU_NAV_TITLE_MARK] = v;
      break;
    case VEK_QID_MENU_SET_CHAPTER:
    case VEK_QID_MENU_SET_CHAPTER_ALT:
      nav[AVI_MENU_NAV_CHAPTER] = v;
      break;
    case VEK_QID_MENU_SET_GROUP:
      nav[AVI_MENU_NAV_GROUP] = v;
      nav[AVI_MENU_NAV_PAGE] = nav[AVI_MENU_NAV_BUTTON] = nav[AVI_MENU_NAV_ACTION] = -1;
      break;
    case VEK_QID_MENU_SET_PAGE:
      nav[AVI_MENU_NAV_PAGE] = v;
      nav[AVI_MENU_NAV_GROUP] = nav[AVI_MENU_NAV_BUTTON] = nav[AVI_MENU_NAV_ACTION] = -1;
      break;
    case VEK_QID_MENU_SET_PAGE_IN_GROUP: {
      // Needs a group already set and a menu already indexed. If that group starts at page 2, page
      // 2 of the group becomes page 4 of the index.
      const int32_t group = nav[AVI_MENU_NAV_GROUP];
      if (r->pageCount == 0 || group < 0 || v < 0) return QUOR_ERR_INVALID_ARG;
      int32_t g = -1;
      for (int32_t p = 0, k = 0; p < r->pageCount; p++) {
        if (r->pageKinds[p] == AVI_MENU_PAGE_GROUP_START && k++ == group) {
          g = p;
          break;
        }
      }
      if (g < 0) return QUOR_ERR_INVALID_ARG;
      // A group start between the group's first page and the wanted one means that v runs into
      // another group. The bound is computed in 64 bits so that a large v cannot overflow it.
      for (int64_t p = int64_t{g} + 1; p <= int64_t{g} + v && p < r->pageCount; p++) {
        if (r->pageKinds[p] == AVI_MENU_PAGE_GROUP_START) return QUOR_ERR_INVALID_ARG;
      }
      nav[AVI_MENU_NAV_PAGE] = g + v;
      nav[AVI_MENU_NAV_BUTTON] = nav[AVI_MENU_NAV_ACTION] = -1;
      break;
    }
    case VEK_QID_MENU_SET_BUTTON:
      nav[AVI_MENU_NAV_BUTTON] = v;
      nav[AVI_MENU_NAV_ACTION] = -1;
      break;
    case VEK_QID_MENU_SET_PAGE_ACTION:
    case VEK_QID_MENU_SET_PAGE_ACTION_ALT:
    case VEK_QID_MENU_SET_BUTTON_ACTION:
      nav[AVI_MENU_NAV_ACTION] = v;
      // The three action ids share one slot for the index, so this records which of them set it.
      nav[AVI_MENU_NAV_ACTION_SOURCE] = qid == VEK_QID_MENU_SET_PAGE_ACTION       ? 0
                                        : qid == VEK_QID_MENU_SET_PAGE_ACTION_ALT ? 1
                                                                                  : 2;
      break;
    case VEK_QID_MENU_SET_TRACK_ITEM:
      nav[AVI_MENU_NAV_TRACK_ITEM] = v;
      break;
    case VEK_QID_MENU_SET_TRACK_ENTRY:
      nav[AVI_MENU_NAV_TRACK_ENTRY] = v;
      break;
    default:
      return QUOR_ERR_INVALID_ARG;
  }
  return QUOR_OK;
}

// Copies the cached record whole, so out must have room for sizeof r->title bytes. An n above the
// int32_t range turns negative in the cast and is refused by SelectTitle.
QuorError AviMenuReader_GetTitle(AviMenuReader* r, uint32_t n, void* out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_INVALID_ARG;
  if (const QuorError e = SelectTitle(r, static_cast<int32_t>(n))) return e;
  std::memcpy(out, &r->title, sizeof r->title);
  return QUOR_OK;
}

QuorError AviMenuReader_GetChapterCount(AviMenuReader* r, uint32_t n, uint32_t* out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_INVALID_ARG;
  if (const QuorError e = SelectTitle(r, static_cast<int32_t>(n))) return e;
  const uint64_t title = TitlePosition(r);
  return Count(r, title + AVI_MENU_TITLE_CHILDREN, ChunkEnd(title, r->title.size), out,
               [](const AviMenuChild& c) { return c.id == Fcc(AVI_FCC_CHAP); });
}

// Hands out the reader's own array, not a copy. It is valid until the reader is destroyed, shows
// later changes, and writes through it bypass the resets done by AviMenuReader_SetNavigation.
QuorError AviMenuReader_GetCursor(AviMenuReader* r, int32_t** out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_INVALID_ARG;
  *out = r->nav;
  return QUOR_OK;
}

// The answer is the number of indexed pages: 0 before a menu is located, and at most
// AVI_MENU_MAX_PAGES.
QuorError AviMenuReader_GetMenuCount(AviMenuReader* r, uint32_t* out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_GENERAL;
  *out = r->pageCount;
  return QUOR_OK;
}

// The caller passes no capacity, so out must have room for AVI_MENU_MAX_TITLES positions; the same
// holds for the title media list below.
QuorError AviMenuReader_GetMenuMediaList(AviMenuReader* r, uint64_t* out, uint32_t* count) {
  if (r == nullptr || out == nullptr || count == nullptr) return QUOR_ERR_INVALID_ARG;
  return MenuMediaListImpl(r, out, AVI_MENU_MAX_TITLES, count);
}

QuorError AviMenuReader_GetTitleMediaList(AviMenuReader* r, uint64_t* out, uint32_t* count) {
  if (r == nullptr || out == nullptr || count == nullptr) return QUOR_ERR_INVALID_ARG;
  return TitleMediaListImpl(r, out, AVI_MENU_MAX_TITLES, count);
}

// ------------------------------------------------------------ operations of the queries

QuorError AviMenuReaderRootCount(AviMenuReader* r, uint32_t* out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_GENERAL;
  uint32_t n = 0;
  // Stops at the first group start. Since IndexMenu marks a single page as root, the result is 0
  // or 1, and it is 0 when a group comes first.
  for (uint32_t p = 0; p < r->pageCount && r->pageKinds[p] != AVI_MENU_PAGE_GROUP_START; p++) {
    if (r->pageKinds[p] == AVI_MENU_PAGE_ROOT) n++;
  }
  *out = n;
  return QUOR_OK;
}

namespace {

// Index of the n-th root page before the first group start, -1 when there is none.
int32_t RootPage(const AviMenuReader* r, int32_t n) {
  for (int32_t p = 0, k = 0; p < r->pageCount && r->pageKinds[p] != AVI_MENU_PAGE_GROUP_START;
       p++) {
    if (r->pageKinds[p] == AVI_MENU_PAGE_ROOT && k++ == n) return p;
  }
  return -1;
}

// Index of the g-th group start, -1 when there is none.
int32_t GroupStart(const AviMenuReader* r, int32_t g) {
  if (g < 0) return -1;
  for (int32_t p = 0, k = 0; p < r->pageCount; p++) {
    if (r->pageKinds[p] == AVI_MENU_PAGE_GROUP_START && k++ == g) return p;
  }
  return -1;
}

}  // namespace

// A missing root is reported as an error, not as a 0 in *out.
QuorError AviMenuReaderRootExists(AviMenuReader* r, int32_t n, uint32_t* out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_GENERAL;
  if (r->pageCount == 0 || n < 0 || RootPage(r, n) < 0) return QUOR_ERR_INVALID_ARG;
  *out = 1;
  return QUOR_OK;
}

QuorError AviMenuReaderGroupCount(AviMenuReader* r, uint32_t* out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_GENERAL;
  uint32_t n = 0;
  for (uint32_t p = 0; p < r->pageCount; p++) n += r->pageKinds[p] == AVI_MENU_PAGE_GROUP_START;
  *out = n;
  return QUOR_OK;
}

// Counts from the group's first page to the next group start or the end of the index. With the
// kinds root, start, 0, 0, start, group 0 has 3 pages and group 1 has 1.
QuorError AviMenuReaderGroupSize(AviMenuReader* r, int32_t g, uint32_t* out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_GENERAL;
  const int32_t start = GroupStart(r, g);
  if (start < 0) return QUOR_ERR_GENERAL;
  int32_t p = start + 1;
  while (p < r->pageCount && r->pageKinds[p] != AVI_MENU_PAGE_GROUP_START) p++;
  *out = static_cast<uint32_t>(p - start);
  return QUOR_OK;
}

QuorError AviMenuReaderGetHeader(AviMenuReader* r, AviMenuHeader* out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_GENERAL;
  *out = r->header;
  return QUOR_OK;
}

// Takes the first word of the root page's chunk by reading just its head, so the current page
// selection stays as it is.
QuorError AviMenuReaderRootId(AviMenuReader* r, int32_t n, uint32_t* out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_GENERAL;
  if (n != 0) return QUOR_ERR_INVALID_ARG;
  const int32_t root = RootPage(r, 0);
  if (root < 0) return QUOR_ERR_INVALID_ARG;
  AviMenuChild c;
  const uint64_t pos = PagePosition(r, static_cast<uint32_t>(root));
  const QuorError e = AviMenuReadChild(&r->source, pos, MenuBase(r) + 8 + r->menuSize, &c);
  if (e) return e == QUOR_ERR_EOF ? QUOR_ERR_INVALID_ARG : e;
  if (!c.hasWord) return QUOR_ERR_INVALID_ARG;
  *out = c.word;
  return QUOR_OK;
}

// Reads the group afresh from the file instead of using r->group, which belongs to the selected
// page.
QuorError AviMenuReaderGetGroup(AviMenuReader* r, int32_t g, AviMenuGroup* out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_GENERAL;
  const int32_t start = GroupStart(r, g);
  if (start < 0) return QUOR_ERR_GENERAL;
  const uint64_t pos = PagePosition(r, static_cast<uint32_t>(start));
  if (pos < 28) return QUOR_ERR_GENERAL;
  return RiffReadMenuGroup(&r->source, pos - 28, out);
}

QuorError AviMenuReaderGetPage(AviMenuReader* r, int32_t n, AviMenuPageAnswer* out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_GENERAL;
  if (const QuorError e = SelectPage(r, n)) return e;
  const AviMenuPage& p = r->page;
  out->menuNumber = p.menuNumber;
  out->mediaKey = p.mediaKey;
  out->word16 = p.word16;
  out->word20 = p.word20;
  out->firstNameLength = p.firstNameLength;
  std::memcpy(out->firstName, p.firstName, sizeof out->firstName);
  out->secondNameLength = p.secondNameLength;
  std::memcpy(out->secondName, p.secondName, sizeof out->secondName);
  return QUOR_OK;
}

namespace {

QuorError HasList(AviMenuReader* r, int32_t n, int which, uint32_t* out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_GENERAL;
  if (SelectPage(r, n) != QUOR_OK) return QUOR_ERR_GENERAL;
  *out = (which == 0 ? r->page.firstList : r->page.secondList) != kNone ? 1 : 0;
  return QUOR_OK;
}

QuorError PageListLength(AviMenuReader* r, int32_t n, int which, uint32_t* out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_GENERAL;
  if (SelectPage(r, n) != QUOR_OK) return QUOR_ERR_GENERAL;
  uint64_t list = 0;
  const QuorError e = FindPageList(r, which, &list);
  // "The page names no list" keeps its own code, while other failures become QUOR_ERR_GENERAL.
  if (e == QUOR_ERR_INVALID_ARG) return e;
  if (e) return QUOR_ERR_GENERAL;
  return ListLength(r, list, out) ? QUOR_ERR_GENERAL : QUOR_OK;
}

}  // namespace

QuorError AviMenuReaderHasFirstList(AviMenuReader* r, int32_t n, uint32_t* out) {
  return HasList(r, n, 0, out);
}

QuorError AviMenuReaderHasSecondList(AviMenuReader* r, int32_t n, uint32_t* out) {
  return HasList(r, n, 1, out);
}

QuorError AviMenuReaderFirstListLength(AviMenuReader* r, int32_t n, uint32_t* out) {
  return PageListLength(r, n, 0, out);
}

QuorError AviMenuReaderSecondListLength(AviMenuReader* r, int32_t n, uint32_t* out) {
  return PageListLength(r, n, 1, out);
}

QuorError AviMenuReaderButtonCount(AviMenuReader* r, int32_t n, uint32_t* out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_INVALID_ARG;
  if (SelectPage(r, n) != QUOR_OK) return QUOR_ERR_INVALID_ARG;
  if (Count(r, r->pagePosition + r->pageChildren, PageEnd(r), out,
            [](const AviMenuChild& c) { return c.id == Fcc(AVI_FCC_BMEN); }) != QUOR_OK) {
    return QUOR_ERR_INVALID_ARG;
  }
  // From now on SelectButton can refuse a number past the last button without reading, until
  // another page is selected.
  r->buttonCount = static_cast<int32_t>(*out);
  return QUOR_OK;
}

QuorError AviMenuReaderGetButton(AviMenuReader* r, int32_t n, int32_t m, AviMenuButton* out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_GENERAL;
  if (const QuorError e = SelectPageButton(r, n, m)) return e;
  *out = r->button;
  return QUOR_OK;
}

// The rectangle is the button's first MREC child. Any of the four outputs may be null if the
// caller does not want it.
QuorError AviMenuReaderGetButtonRect(AviMenuReader* r, int32_t n, int32_t m, uint32_t* left,
                                     uint32_t* top, uint32_t* right, uint32_t* bottom) {
  if (r == nullptr) return QUOR_ERR_GENERAL;
  if (const QuorError e = SelectPageButton(r, n, m)) return e;
  uint64_t rect = 0;
  const QuorError e =
      Walk(r, ButtonPosition(r) + r->buttonChildren, ButtonEnd(r), [&](const AviMenuChild& c) {
        if (c.id != Fcc(AVI_FCC_MREC)) return false;
        rect = c.pos;
        return true;
      });
  // A button without a rectangle counts as success and leaves the four outputs unchanged, so
  // callers should set them beforehand.
  if (e == QUOR_ERR_EOF) return QUOR_OK;
  if (e) return e;
  AviMenuRect rc;
  if (const QuorError re = RiffReadRectangle(&r->source, rect, &rc)) return re;
  if (left) *left = rc.left;
  if (top) *top = rc.top;
  if (right) *right = rc.right;
  if (bottom) *bottom = rc.bottom;
  return QUOR_OK;
}

QuorError AviMenuReaderButtonActionCount(AviMenuReader* r, int32_t n, int32_t m, uint32_t* out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_GENERAL;
  if (const QuorError e = SelectPageButton(r, n, m)) return e;
  uint64_t list = 0;
  if (const QuorError e = FindButtonList(r, &list)) return e;
  return ListLength(r, list, out);
}

QuorError AviMenuReaderPageAction(AviMenuReader* r, int32_t n, int which, int32_t k,
                                  AviMenuAction* out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_GENERAL;
  if (const QuorError e = SelectPage(r, n)) return e;
  uint64_t list = 0;
  if (const QuorError e = FindPageList(r, which, &list)) return e;
  // Tested only after the lookups, so a missing page or list is reported before a bad k. The test
  // must precede the cast, which would turn -1 into a huge index.
  if (k < 0) return QUOR_ERR_GENERAL;
  return AviMenuReadAction(&r->source, list, static_cast<uint32_t>(k), out);
}

QuorError AviMenuReaderButtonAction(AviMenuReader* r, int32_t n, int32_t m, int32_t k,
                                    AviMenuAction* out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_GENERAL;
  if (const QuorError e = SelectPageButton(r, n, m)) return e;
  uint64_t list = 0;
  if (const QuorError e = FindButtonList(r, &list)) return e;
  if (k < 0) return QUOR_ERR_GENERAL;
  return AviMenuReadAction(&r->source, list, static_cast<uint32_t>(k), out);
}

// Looks up the key of the last page read in the table filled by MenuMediaListImpl; the first
// matching entry wins. A null reader gives all ones, and a key that is not found gives 0.
uint64_t AviMenuReaderPageMediaPosition(AviMenuReader* r) {
  if (r == nullptr) return ~uint64_t{0};
  for (int32_t i = 0; i < r->mediaTableCount; i++) {
    if (r->mediaTable[i].entryId == r->pageMediaKey) return r->mediaTable[i].position;
  }
  return 0;
}

uint64_t AviMenuReaderMediaPositionOf(AviMenuReader* r, int32_t n) {
  if (r == nullptr) return ~uint64_t{0};
  if (SelectPage(r, n) != QUOR_OK) return 0;
  return AviMenuReaderPageMediaPosition(r);
}

// Finds a stream entry in MNTK by its id and joins it with the segment that precedes it. The
// position comes from the segment, the stream details and times from the entry.
QuorError AviMenuReaderMediaEntry(AviMenuReader* r, uint32_t entryId,
                                  AviMenuMediaEntryAnswer* out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_GENERAL;
  uint64_t pos = 0, end = 0;
  const QuorError found = FindMntk(r, &pos, &end);
  if (found == 1) return QUOR_OK;
  if (found) return found;
  AviMenuMediaSegment last{};
  uint64_t entry = 0;
  QuorError failed = QUOR_OK;
  const QuorError e = Walk(r, pos + 12, end, [&](const AviMenuChild& c) {
    // Only a stream entry is taken for the entry id (a segment's first word is its media id).
    if (c.id == Fcc(AVI_FCC_MEDT) && c.hasWord && c.word == entryId) {
      entry = c.pos;
      return true;
    }
    if (c.id == Fcc(AVI_FCC_MEDS)) {
      // Each segment overwrites the one before, so when the entry turns up, last is the nearest
      // one in front of it. The read error is kept outside, because stopping the walk looks like
      // success.
      failed = RiffReadMediaSegment(&r->source, c.pos, &last);
      return failed != QUOR_OK;
    }
    return false;
  });
  if (failed) return failed;
  if (e == QUOR_ERR_EOF) return QUOR_ERR_GENERAL;
  if (e) return e;
  AviMenuStreamEntry s;
  if (const QuorError re = RiffReadStreamEntry(&r->source, entry, &s)) return re;
  // The order in the file is not enough: the entry must also name the same media id as the segment
  // found before it.
  if (s.mediaId != last.mediaId) return QUOR_ERR_GENERAL;
  out->position = last.position;
  out->chunkId = s.chunkId;
  out->marker = 0xFF;
  // The two lowest bytes are the first two characters of the id. "12wb" gives '1' and '2', hence
  // stream 12; anything but two digits gives 0.
  const char d0 = static_cast<char>(s.chunkId & 0xFF), d1 = static_cast<char>(s.chunkId >> 8);
  const bool digits = d0 >= '0' && d0 <= '9' && d1 >= '0' && d1 <= '9';
  out->streamNumber = digits ? static_cast<uint8_t>((d0 - '0') * 10 + (d1 - '0')) : 0;
  const char kind = ChunkKind(s.chunkId);
  // For other kinds streamKind keeps what the caller had there.
  if (kind == 'd') out->streamKind = 0;
  if (kind == 'w') out->streamKind = 1;
  if (kind == 's') out->streamKind = 2;
  out->start = out->start2 = s.start;
  out->end = out->end2 = s.end;
  return QUOR_OK;
}

QuorError AviMenuReaderAudioEntryCount(AviMenuReader* r, uint32_t titleId, uint32_t* out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_GENERAL;
  uint64_t title = 0;
  AviMenuTitle record{};
  // A match with the cached title saves the walk. Otherwise the title is searched for by id into
  // locals, which leaves the cached title alone.
  if (r->cachedTitle >= 0 && r->title.titleId == titleId) {
    title = TitlePosition(r);
    record = r->title;
  } else {
    uint64_t mdia = 0, end = 0;
    uint32_t size = 0;
    if (const QuorError e = ReadMdiaEnd(r, &mdia, &end, &size)) return e;
    QuorError failed = QUOR_OK;
    const QuorError e = Walk(r, mdia + 12, end, [&](const AviMenuChild& c) {
      if (c.id != Fcc(AVI_FCC_TITL)) return false;
      failed = RiffReadTitleRecord(&r->source, c.pos, &record);
      if (failed) return true;
      title = c.pos;
      return record.titleId == titleId;
    });
    // Must be tested before e, which is QUOR_OK when the visitor stopped on a failed read.
    if (failed) return failed;
    if (e == QUOR_ERR_EOF) return QUOR_ERR_READ;
    if (e) return e;
  }
  uint32_t n = 0;
  uint64_t pos = title + AVI_MENU_TITLE_CHILDREN;
  uint64_t end = ChunkEnd(title, record.size);
  // Written out instead of using Walk because both pos and end change when a chapter is entered.
  for (;;) {
    AviMenuChild c;
    const QuorError e = AviMenuReadChild(&r->source, pos, end, &c);
    if (e == QUOR_ERR_EOF) break;
    if (e) return e;
    if (c.id == Fcc(AVI_FCC_CHAP)) {
      // The walk goes on inside the chapter and ends with it.
      pos = c.pos + 16;
      end = ChunkEnd(c.pos, c.size);
      continue;
    }
    if (c.id == Fcc(AVI_FCC_MEDT)) {
      AviMenuStreamEntry s;
      if (const QuorError re = RiffReadStreamEntry(&r->source, c.pos, &s)) return re;
      // An 's' entry ends the count, so audio entries behind it are not included. Entries of the
      // kinds d, w, w, s give 2.
      if (ChunkKind(s.chunkId) == 's') break;
      if (ChunkKind(s.chunkId) == 'w') n++;
    }
    pos = AviMenuNextChild(c);
  }
  *out = n;
  return QUOR_OK;
}

// Reads chapter c of title n together with the times of its first video and first audio entry. A
// chapter number below 0 or past the last one returns success with out unchanged.
QuorError AviMenuReaderGetChapter(AviMenuReader* r, int32_t n, int32_t c,
                                  AviMenuChapterAnswer* out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_GENERAL;
  if (const QuorError e = SelectTitle(r, n)) return e;
  if (c < 0) return QUOR_OK;
  const uint64_t title = TitlePosition(r);
  int32_t k = 0;
  AviMenuChild chapter{};
  const QuorError e = Walk(r, title + AVI_MENU_TITLE_CHILDREN, ChunkEnd(title, r->title.size),
                           [&](const AviMenuChild& ch) {
                             if (ch.id != Fcc(AVI_FCC_CHAP)) return false;
                             if (k++ != c) return false;
                             chapter = ch;
                             return true;
                           });
  if (e == QUOR_ERR_EOF) return QUOR_OK;
  if (e) return e;
  if (const QuorError re = RiffReadChapterRecord(&r->source, chapter.pos, &out->chapter)) {
    return re;
  }
  // The flags let just the first entry of each kind set the times. Later streams of the same kind
  // are ignored, and the walk stops early once both have been found.
  bool video = false, audio = false;
  QuorError failed = QUOR_OK;
  const QuorError we =
      Walk(r, chapter.pos + 16, ChunkEnd(chapter.pos, chapter.size), [&](const AviMenuChild& m) {
        if (m.id != Fcc(AVI_FCC_MEDT)) return false;
        AviMenuStreamEntry s;
        failed = RiffReadStreamEntry(&r->source, m.pos, &s);
        if (failed) return true;
        const char kind = ChunkKind(s.chunkId);
        if (kind == 'd' && !video) {
          video = true;
          out->videoStart = s.start;
          out->videoEnd = s.end;
        } else if (kind == 'w' && !audio) {
          audio = true;
          out->audioStart = s.start;
          out->audioEnd = s.end;
        }
        return video && audio;
      });
  if (failed) return failed;
  // Running out of entries is normal when the chapter lacks one of the two kinds; the times of the
  // missing kind keep the caller's values.
  return we == QUOR_ERR_EOF ? QUOR_OK : we;
}

QuorError AviMenuReaderTrackItemCount(AviMenuReader* r, uint32_t* out) {
  if (r == nullptr || out == nullptr || r->trackTableOffset == kNone) return QUOR_ERR_GENERAL;
  const uint64_t trtb = MenuBase(r) + r->trackTableOffset;
  return Count(r, trtb + 12, ChunkEnd(trtb, r->trackTableSize), out,
               [](const AviMenuChild&) { return true; });
}

QuorError AviMenuReaderTrackItemValue(AviMenuReader* r, int32_t i, uint32_t* out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_GENERAL;
  if (const QuorError e = SelectItem(r, i)) return e;
  *out = r->itemValue;
  return QUOR_OK;
}

QuorError AviMenuReaderTrackEntryCount(AviMenuReader* r, int32_t i, uint32_t* out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_GENERAL;
  if (const QuorError e = SelectItem(r, i)) return e;
  const uint64_t item = ItemPosition(r);
  // itemEnd already includes the 8-byte header, so the sum is the end of the item's chunk.
  return Count(r, item + 12, item + r->itemEnd, out, [](const AviMenuChild&) { return true; });
}

// The size includes the two zero bytes that AviMenuReaderTrackEntry puts behind the text, so a
// text of 10 bytes needs a buffer of 12.
QuorError AviMenuReaderTrackTextSize(AviMenuReader* r, int32_t i, int32_t e, uint32_t* out) {
  if (r == nullptr || out == nullptr) return QUOR_ERR_GENERAL;
  AviMenuTrackEntry t;
  if (const QuorError se = SelectTrackEntry(r, i, e, &t)) return se;
  *out = t.textLength + 2;
  return QUOR_OK;
}

QuorError AviMenuReaderTrackEntry(AviMenuReader* r, int32_t i, int32_t e, uint8_t code[2],
                                  uint8_t* text, uint32_t capacity) {
  if (r == nullptr || code == nullptr) return QUOR_ERR_GENERAL;
  AviMenuTrackEntry t;
  if (const QuorError se = SelectTrackEntry(r, i, e, &t)) return se;
  // A null text asks for the two code bytes alone, and capacity is then not looked at.
  if (text != nullptr) {
    // Widened first so that a length close to the 32-bit limit cannot wrap to a small need and
    // pass the check.
    const uint64_t need = uint64_t{t.textLength} + 2;
    if (capacity < need) {
      // A buffer that is too small gets the low byte of the needed size in its first byte, if it
      // has one. A need of 300 is stored as 44, so the full value has to come from
      // AviMenuReaderTrackTextSize.
      if (capacity >= 1) text[0] = static_cast<uint8_t>(need & 0xFF);
      return QUOR_ERR_INVALID_ARG;
    }
    // The text begins 24 bytes into the entry. Item and entry were selected by SelectTrackEntry
    // above, so both offsets are current.
    const uint64_t at = ItemPosition(r) + r->entryOffset + 24;
    if (const QuorError re = AviMenuSourceRead(&r->source, at, t.textLength, text)) return re;
    text[t.textLength] = text[t.textLength + 1] = 0;
  }
  // Written last, so code stays untouched when reading the text fails. Just the low byte of each
  // value is passed on.
  code[0] = static_cast<uint8_t>(t.code1 & 0xFF);
  code[1] = static_cast<uint8_t>(t.code2 & 0xFF);
  return QUOR_OK;
}
