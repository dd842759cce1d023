// Builds the menu data of an AVI menu part from a description (pages, groups, buttons,
// actions, titles, chapters, menu media, track table), byte for byte as the menu reader
// expects it, and reads files back through a memory source.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "avi/avi_menu_records.h"

namespace menutest {

// Serialises a menu description into nested RIFF chunks. Bytes appends values in little-endian
// order and Chunk puts an id and size around a finished body, so the builders work from the inside
// out: a parent's size is known once its children are appended. Plain structs hold the
// description, MenuChunk turns a whole Menu into data, MenuOnlyFile places that in a file, and
// MemorySource serves the bytes to a reader. Digits in field names such as w12 or h20 match the
// field's byte offset from the start of its chunk, header included.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // Takes 32 bits so that u32 can pass its halves on, and keeps the low 16: 0x1234 is stored as 34
  // 12.
  Bytes& u16(uint32_t v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
  Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Bytes& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
  Bytes& fcc(const char* f) {
    // Four characters are read whatever the length, so a shorter string than that must not be
    // passed.
    for (int i = 0; i < 4; i++) u8(static_cast<uint8_t>(f[i]));
    return *this;
  }
  Bytes& raw(const std::vector<uint8_t>& v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  // UTF-16LE text with its byte length in front.
  Bytes& text(const std::u16string& s) {
    // The length counts bytes, not characters: two characters give 4 and then four bytes. An empty
    // text is still written, as a zero length.
    u32(static_cast<uint32_t>(s.size() * 2));
    for (char16_t c : s) u16(c);
    return *this;
  }
};

// id, size, body and the pad byte of an odd size.
inline std::vector<uint8_t> Chunk(const char* id, const std::vector<uint8_t>& body) {
  Bytes c;
  // The size leaves out both the 8-byte header and the pad: a body of 5 bytes says 5 and takes 14
  // in all.
  c.fcc(id).u32(static_cast<uint32_t>(body.size())).raw(body);
  if (body.size() & 1) c.u8(0);
  return c.b;
}

struct Action {
  std::string id;  // "PLAY", "PLY0", "ASAC", "STAC", "MNTX", "BNTX" or anything else
  uint32_t p1 = 0, p2 = 0;
  uint32_t p3 = 0;       // a number ...
  std::string p3chars;  // ... or four characters (ASAC, STAC)
};

// The id 0xFFFFFFFF means there is no list. The owner still writes that id in its fixed part but
// leaves the LIST chunk out.
struct ActionList {
  uint32_t id = 0xFFFFFFFFu;
  std::vector<Action> actions;
};

struct Rect {
  uint32_t word8 = 0, left = 0, top = 0, right = 0, bottom = 0;
};

struct Button {
  uint32_t number = 0, mediaKey = 0, w16 = 0, w20 = 0, w24 = 0, w28 = 0;
  std::u16string name;
  bool hasRect = false;
  Rect rect;
  ActionList list;
};

struct Page {
  uint32_t number = 0, mediaKey = 0, w16 = 0, w20 = 0;
  std::u16string name1, name2;
  ActionList first, second;
  std::vector<Button> buttons;
};

struct Group {
  uint32_t w8 = 0, w12 = 2, w20 = 0, w24 = 0;
  char16_t code1 = 0, code2 = 0;
  std::vector<Page> pages;
};

// The chunk string has to have four characters, as it is written as a four-character code.
struct StreamEntry {
  uint32_t entryId = 0, mediaId = 0;
  std::string chunk = "00dc";
  int32_t start = 0, end = 0;
  std::u16string text1, text2;
  uint32_t entryWord = 0;
};

struct Chapter {
  uint32_t w8 = 0, w12 = 0;
  std::vector<StreamEntry> entries;
};

struct MediaSegment {
  uint32_t mediaId = 0, w12 = 0;
  uint64_t position = 0;
};

// The fixed part runs without gaps: h20 fills offsets 20 to 27, w28 follows, and h32 fills 32 to
// 39.
struct Title {
  uint32_t titleId = 0, w12 = 0, w16 = 0, w28 = 0;
  uint16_t h20[4] = {}, h32[4] = {};
  bool hasMeds = true;
  MediaSegment meds;
  std::vector<Chapter> chapters;
  std::vector<StreamEntry> entries;  // directly under the title, after the chapters
};

struct MenuMedia {
  MediaSegment meds;
  std::vector<StreamEntry> entries;
};

struct TrackEntry {
  uint32_t w8 = 0, w12 = 0;
  char16_t code1 = 0, code2 = 0;
  std::u16string text;
};

struct TrackItem {
  uint32_t value = 0;
  std::vector<TrackEntry> entries;
};

// The flags drop whole branches. Without hasMdia neither the titles nor the menu media are
// written, whatever the other fields hold, since MNTK lies inside MDIA.
struct Menu {
  uint32_t menuId = 1, wordA = 0, wordB = 0;
  uint64_t value = 0;
  uint8_t three[3] = {0, 0, 0};
  std::u16string name;
  std::vector<Page> pages;  // directly under MENU; the first is the root page
  std::vector<Group> groups;
  bool hasMdia = true;
  uint32_t mdiaWord = 0;
  std::vector<Title> titles;
  bool hasMntk = true;
  std::vector<MenuMedia> media;
  bool hasTrackTable = true;
  std::vector<TrackItem> tracks;
};

inline std::vector<uint8_t> ListChunk(const ActionList& l) {
  Bytes body;
  body.u32(l.id);
  for (const Action& a : l.actions) {
    Bytes ab;
    ab.u32(a.p1).u32(a.p2);
    // The characters win over the number when both are set. Either way the third parameter takes 4
    // bytes, so an action chunk has 20.
    if (!a.p3chars.empty()) {
      ab.fcc(a.p3chars.c_str());
    } else {
      ab.u32(a.p3);
    }
    body.raw(Chunk(a.id.c_str(), ab.b));
  }
  return Chunk("LIST", body.b);
}

inline std::vector<uint8_t> ButtonChunk(const Button& b) {
  Bytes body;
  // The list id closes the fixed part of seven words, and the variable-length name comes after it.
  body.u32(b.number).u32(b.mediaKey).u32(b.w16).u32(b.w20).u32(b.w24).u32(b.w28).u32(b.list.id);
  body.text(b.name);
  if (b.hasRect) {
    Bytes r;
    r.u32(b.rect.word8).u32(b.rect.left).u32(b.rect.top).u32(b.rect.right).u32(b.rect.bottom);
    body.raw(Chunk("MREC", r.b));
  }
  if (b.list.id != 0xFFFFFFFFu) body.raw(ListChunk(b.list));
  return Chunk("BMEN", body.b);
}

inline std::vector<uint8_t> PageChunk(const Page& p) {
  Bytes body;
  // Both list ids stand in the fixed part. The lists themselves follow the buttons, and each opens
  // with its id, which ties it to its place here.
  body.u32(p.number).u32(p.mediaKey).u32(p.w16).u32(p.w20).u32(p.first.id).u32(p.second.id);
  body.text(p.name1).text(p.name2);
  for (const Button& b : p.buttons) body.raw(ButtonChunk(b));
  if (p.first.id != 0xFFFFFFFFu) body.raw(ListChunk(p.first));
  if (p.second.id != 0xFFFFFFFFu) body.raw(ListChunk(p.second));
  return Chunk("WMEN", body.b);
}

inline std::vector<uint8_t> GroupChunk(const Group& g) {
  Bytes body;
  body.u32(g.w8).u32(g.w12).u16(g.code1).u16(g.code2).u32(g.w20).u32(g.w24);
  for (const Page& p : g.pages) body.raw(PageChunk(p));
  return Chunk("LGMN", body.b);
}

inline std::vector<uint8_t> EntryChunk(const StreamEntry& e) {
  Bytes body;
  // Start and end are signed but stored as their 32-bit pattern, so -1 becomes FF FF FF FF.
  body.u32(e.entryId).u32(e.mediaId).fcc(e.chunk.c_str()).u32(static_cast<uint32_t>(e.start));
  // The word lies between the two texts, so its offset depends on the length of the first one.
  body.u32(static_cast<uint32_t>(e.end)).text(e.text1).u32(e.entryWord).text(e.text2);
  return Chunk("MEDT", body.b);
}

inline std::vector<uint8_t> MedsChunk(const MediaSegment& m) {
  Bytes body;
  body.u32(m.mediaId).u32(m.w12).u64(m.position);
  return Chunk("MEDS", body.b);
}

inline std::vector<uint8_t> TitleChunk(const Title& t) {
  Bytes body;
  body.u32(t.titleId).u32(t.w12).u32(t.w16);
  for (uint16_t h : t.h20) body.u16(h);
  body.u32(t.w28);
  for (uint16_t h : t.h32) body.u16(h);
  // The order is the media segment, then the chapters with their entries, then the title's own
  // entries.
  if (t.hasMeds) body.raw(MedsChunk(t.meds));
  for (const Chapter& c : t.chapters) {
    Bytes cb;
    cb.u32(c.w8).u32(c.w12);
    for (const StreamEntry& e : c.entries) cb.raw(EntryChunk(e));
    body.raw(Chunk("CHAP", cb.b));
  }
  for (const StreamEntry& e : t.entries) body.raw(EntryChunk(e));
  return Chunk("TITL", body.b);
}

inline std::vector<uint8_t> MenuChunk(const Menu& m) {
  Bytes body;
  // The value and the three bytes make 11 bytes, so the words after them are not aligned: the menu
  // id is at offset 19 of the chunk.
  body.u64(m.value).u8(m.three[0]).u8(m.three[1]).u8(m.three[2]);
  body.u32(m.menuId).u32(m.wordA).u32(m.wordB).text(m.name);
  if (m.hasMdia) {
    Bytes md;
    md.u32(m.mdiaWord);
    for (const Title& t : m.titles) md.raw(TitleChunk(t));
    if (m.hasMntk) {
      Bytes mn;
      mn.u32(0);
      // No chunk encloses a menu medium. Its entries follow its MEDS chunk directly, so the order
      // alone shows which segment they belong to.
      for (const MenuMedia& x : m.media) {
        mn.raw(MedsChunk(x.meds));
        for (const StreamEntry& e : x.entries) mn.raw(EntryChunk(e));
      }
      md.raw(Chunk("MNTK", mn.b));
    }
    body.raw(Chunk("MDIA", md.b));
  }
  if (m.hasTrackTable) {
    Bytes tt;
    tt.u32(0);
    for (const TrackItem& item : m.tracks) {
      Bytes ib;
      ib.u32(item.value);
      for (const TrackEntry& e : item.entries) {
        Bytes eb;
        eb.u32(e.w8).u32(e.w12).u16(e.code1).u16(e.code2).text(e.text);
        ib.raw(Chunk("TREN", eb.b));
      }
      tt.raw(Chunk("ITEM", ib.b));
    }
    body.raw(Chunk("TRTB", tt.b));
  }
  for (const Page& p : m.pages) body.raw(PageChunk(p));
  for (const Group& g : m.groups) body.raw(GroupChunk(g));
  return Chunk("MENU", body.b);
}

// A whole file holding only a menu part: an empty 'RIFF AVI ' form, then 'RIFF MENU' with
// 'LIST VKNU' around the menu data. *formPos gets the menu form's position.
inline std::vector<uint8_t> MenuOnlyFile(const std::vector<uint8_t>& data, uint64_t* formPos) {
  Bytes f;
  // The size 4 covers just the type code, so this form takes 12 bytes and the menu form starts at
  // 12.
  f.fcc("RIFF").u32(4).fcc("AVI ");
  *formPos = f.b.size();
  // Chunk pads its result to an even length, so the pad matters for data that was cut or changed
  // after MenuChunk.
  const uint32_t pad = data.size() & 1;
  // The 16 bytes are 'MENU', the LIST header and 'VKNU'. For 101 bytes of data the form size is
  // 118 with the pad, and the list size 105 without it.
  f.fcc("RIFF").u32(static_cast<uint32_t>(data.size() + pad + 16)).fcc("MENU");
  f.fcc("LIST").u32(static_cast<uint32_t>(data.size() + 4)).fcc("VKNU").raw(data);
  if (pad) f.u8(0);
  return f.b;
}

// A memory source that counts its reads and can refuse a range of positions.
struct MemorySource {
  std::vector<uint8_t> bytes;
  // The defaults refuse nothing, as no offset is below 0. The range includes refuseFrom and
  // excludes refuseTo.
  uint64_t refuseFrom = ~uint64_t{0}, refuseTo = 0;
  int reads = 0;
  // The source keeps a pointer to this object, which must stay in place for as long as the source
  // is used.
  AviMenuSource Source() { return AviMenuSource{this, &MemorySource::Read}; }
  static QuorError Read(void* ctx, uint64_t offset, uint32_t length, void* buffer, uint32_t) {
    auto* m = static_cast<MemorySource*>(ctx);
    // Refused and failed reads count as well.
    m->reads++;
    // Any overlap refuses the whole read. With a range of 100 to 200, 10 bytes at 90 pass and 11
    // bytes do not.
    if (offset < m->refuseTo && offset + length > m->refuseFrom) return QUOR_ERR_READ;
    // Comparing against the bytes left avoids an overflow in offset + length. A read that passes
    // the end copies nothing.
    if (offset > m->bytes.size() || m->bytes.size() - offset < length) return QUOR_ERR_END_OF_DATA;
    std::memcpy(buffer, m->bytes.data() + offset, length);
    return QUOR_OK;
  }
};

}  // namespace menutest
