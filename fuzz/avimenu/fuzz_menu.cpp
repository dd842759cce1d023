// Input: 16 bytes of navigation (page, button, action and its list, group, title, chapter,
// track item and entry, query index, and record buffer sizes), then the menu data of a menu
// part. The data is put into a file as the AVI writers lay it out (an empty AVI form, then
// RIFF 'MENU' with 'LIST VKNU'), menu 1 is located and indexed, the title and menu media
// lists are taken, and every menu query is asked with record and text buffers of exactly the
// size given, on the heap, so that any write or read past them shows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "avi/avi_menu_reader.h"
#include "framework/query_ids.h"

namespace {

struct Memory {
  std::vector<uint8_t> bytes;
};

QuorError Read(void* ctx, uint64_t offset, uint32_t length, void* buffer, uint32_t) {
  const Memory* m = static_cast<const Memory*>(ctx);
  if (offset > m->bytes.size() || m->bytes.size() - offset < length) return QUOR_ERR_END_OF_DATA;
  std::memcpy(buffer, m->bytes.data() + offset, length);
  return QUOR_OK;
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void Fcc(std::vector<uint8_t>& b, const char* f) {
  b.insert(b.end(), f, f + 4);
}

const uint32_t kQueries[] = {
    VEK_QID_MENU_ROOT_PAGE_NUMBER, VEK_QID_MENU_GROUP_WORD_20, VEK_QID_MENU_GROUP_WORD_24,
    VEK_QID_MENU_PAGE_KIND_LETTER, VEK_QID_MENU_PAGE_WORD_20, VEK_QID_MENU_BUTTON_MEDIA_START,
    VEK_QID_MENU_BUTTON_WORD_16, VEK_QID_MENU_BUTTON_WORD_20, VEK_QID_MENU_BUTTON_WORD_24,
    VEK_QID_MENU_BUTTON_WORD_28, VEK_QID_MENU_BUTTON_LEFT, VEK_QID_MENU_BUTTON_BOTTOM,
    VEK_QID_MENU_HEADER_WORD_B, VEK_QID_MENU_NUM_CHAPTERS, VEK_QID_MENU_NUM_ROOT_PAGES,
    VEK_QID_MENU_NUM_GROUPS, VEK_QID_MENU_NUM_GROUP_PAGES, VEK_QID_MENU_ROOT_PAGE_EXISTS,
    VEK_QID_MENU_NUM_BUTTONS, VEK_QID_MENU_HAS_FIRST_LIST, VEK_QID_MENU_HAS_SECOND_LIST,
    VEK_QID_MENU_TITLE_HAS_CHAPTERS, VEK_QID_MENU_NUM_TRACK_ITEMS, VEK_QID_MENU_NUM_TRACK_ENTRIES,
    VEK_QID_MENU_TRACK_ITEM_VALUE, VEK_QID_MENU_CHAPTER_WORD_12, VEK_QID_MENU_TITLE_WORD_12,
    VEK_QID_MENU_TITLE_ID, VEK_QID_MENU_PAGE_NUMBER, VEK_QID_MENU_BUTTON_NUMBER,
    VEK_QID_MENU_NUM_FIRST_LIST_ACTIONS, VEK_QID_MENU_NUM_SECOND_LIST_ACTIONS,
    VEK_QID_MENU_NUM_BUTTON_ACTIONS, VEK_QID_MENU_TRACK_TEXT_SIZE, VEK_QID_MENUMEDIA_OFFSET,
    VEK_QID_MENU_PAGE_MEDIA_POSITION, VEK_QID_MENU_CODE, VEK_QID_MENU_GROUP_CODE,
    VEK_QID_MENU_TRACK_CODE, VEK_QID_MENU_TRACK_TEXT, VEK_QID_MENU_ACTION,
    VEK_QID_MENU_GET_CHAPTER_PROP, VEK_QID_MENU_GET_BUTTON_RECT, VEK_QID_MENU_GET_BUTTON_LINKS,
    VEK_QID_MENU_GET_BUTTON_MEDIA, VEK_QID_MENU_GET_PAGE_PROP, VEK_QID_MENU_GET_GROUP_PROP,
    VEK_QID_MENU_GET_ROOT_PROP, VEK_QID_MENU_GET_MENU_PROP};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16 || size > (1u << 20)) return 0;
  const uint8_t* nav = data;
  Memory m;
  Fcc(m.bytes, "RIFF");
  Put32(m.bytes, 4);
  Fcc(m.bytes, "AVI ");
  const uint64_t form = m.bytes.size();
  const uint32_t n = static_cast<uint32_t>(size - 16);
  Fcc(m.bytes, "RIFF");
  Put32(m.bytes, n + (n & 1) + 16);
  Fcc(m.bytes, "MENU");
  Fcc(m.bytes, "LIST");
  Put32(m.bytes, n + 4);
  Fcc(m.bytes, "VKNU");
  m.bytes.insert(m.bytes.end(), data + 16, data + size);
  if (n & 1) m.bytes.push_back(0);

  const AviMenuSource src{&m, Read};
  AviMenuReader* r = nullptr;
  if (AviMenuReaderOpen(&src, form, 0, &r) != QUOR_OK) return 0;
  AviMenuReader_SelectMenu(r, 1);
  if (AviMenuReader_LocateMenu(r) == QUOR_OK) {
    std::vector<uint64_t> list(AVI_MENU_MAX_TITLES);
    uint32_t count = 0;
    AviMenuReader_GetTitleMediaList(r, list.data(), &count);
    if (count > AVI_MENU_MAX_TITLES) std::abort();
    count = 0;
    AviMenuReader_GetMenuMediaList(r, list.data(), &count);
    if (count > AVI_MENU_MAX_TITLES) std::abort();
    // Navigation: two rounds, the second from the last bytes changed, so that the caches
    // are used both fresh and warm.
    for (int round = 0; round < 2; round++) {
      const auto v = [&](int i) { return static_cast<int32_t>(nav[i]) - (round ? 1 : 0); };
      AviMenuReader_SetNavigation(r, VEK_QID_MENU_SET_GROUP, v(4));
      AviMenuReader_SetNavigation(r, nav[15] & 1 ? VEK_QID_MENU_SET_PAGE_IN_GROUP
                                                 : VEK_QID_MENU_SET_PAGE,
                                  v(0));
      AviMenuReader_SetNavigation(r, VEK_QID_MENU_SET_BUTTON, v(1));
      const uint32_t source[] = {VEK_QID_MENU_SET_PAGE_ACTION, VEK_QID_MENU_SET_PAGE_ACTION_ALT,
                                 VEK_QID_MENU_SET_BUTTON_ACTION};
      AviMenuReader_SetNavigation(r, source[nav[3] % 3], v(2));
      AviMenuReader_SetNavigation(r, VEK_QID_MENU_SET_TITLE, v(5));
      AviMenuReader_SetNavigation(r, VEK_QID_MENU_SET_CHAPTER, v(6));
      AviMenuReader_SetNavigation(r, VEK_QID_MENU_SET_TRACK_ITEM, v(7));
      AviMenuReader_SetNavigation(r, VEK_QID_MENU_SET_TRACK_ENTRY, v(8));
      for (uint32_t qid : kQueries) {
        const uint32_t type = VekQidType(qid);
        const uint32_t room = type == VEK_QID_TYPE_TEXT ? nav[10] : nav[11] % 80;
        uint8_t* buffer = static_cast<uint8_t*>(std::malloc(room ? room : 1));
        L1QueryValue q{};
        q.size = room;
        if (type >= VEK_QID_TYPE_TEXT) q.value.ptr = buffer;
        AviMenuReaderQuery(r, nullptr, qid, &q, v(9));
        std::free(buffer);
      }
    }
  }
  AviMenuReader_Destroy(r, nullptr);
  return 0;
}
