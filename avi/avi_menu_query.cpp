// The menu queries: GetInfo answers from the navigation cursor, the menu chunks and the menu
// media sections that the AVI reader walks.
#include <cstring>

#include "avi/avi1_write_module.h"
#include "avi/avi_menu_reader.h"
#include "avi/avi_writer.h"
#include "framework/query_ids.h"

namespace {

// Takes the place of the specific error in most count queries, in the text queries and for the
// track text size, so their callers learn that a lookup failed but not why.
constexpr QuorError kCountFailure = QUOR_ERR_CODE_RANGE;  // -7
// Returned when the type taken from the query id has no branch in AviMenuReaderQuery. An unknown
// id of a known type gives QUOR_ERR_QUERY_NOT_HANDLED instead.
constexpr QuorError kUnsupportedType = QuorErrorFromBits(0xC0000028u);
// Start value for the kind in ActionRecord, so that a kind the lookup left alone can be told from
// a real 0.
constexpr uint32_t kNoKind = 0xFFFFFFFFu;

// The inputs of one query, built on the stack by AviMenuReaderQuery and passed down by reference.
// It owns nothing. The reader is non-null by then, but the access table may be null and has to be
// tested before use. An item is picked either by the navigation cursor (Nav, Page, Button) or by
// the caller's index, and which of the two applies differs from query to query.
struct Query {
  AviMenuReader* r;
  const AviMenuMediaAccess* a;
  int32_t index;
  int32_t Nav(AviMenuNav n) const { return r->nav[n]; }
  int32_t Page() const { return Nav(AVI_MENU_NAV_PAGE); }
  int32_t Button() const { return Nav(AVI_MENU_NAV_BUTTON); }
};

// Keeps the low 16 bits, so 0x12345 is stored as 0x2345. Copying bytes lets p have any alignment,
// which the record offsets rely on; the byte order is the host's.
void Put16(uint8_t* p, uint32_t v) {
  const uint16_t x = static_cast<uint16_t>(v);
  std::memcpy(p, &x, 2);
}

void Put32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);
}

void Put64(uint8_t* p, uint64_t v) {
  std::memcpy(p, &v, 8);
}

// The current menu media section, or a failure.
QuorError Current(const Query& q, uint32_t* media) {
  // Success here also proves that q.a is not null, and later code uses q.a without a second test
  // on the strength of it.
  if (q.a == nullptr || q.a->currentMenuMedia == nullptr) return QUOR_ERR_QUERY_NOT_HANDLED;
  return q.a->currentMenuMedia(q.a->context, media);
}

// Looks up the current section on each call. When a step before the last callback fails, out is
// left as it was, so callers set it to 0 first.
QuorError StreamCount(const Query& q, int kind, uint16_t* out) {
  uint32_t media = 0;
  if (const QuorError e = Current(q, &media)) return e;
  if (q.a->streamCount == nullptr) return QUOR_ERR_QUERY_NOT_HANDLED;
  return q.a->streamCount(q.a->context, media, kind, out);
}

// Value of the leading decimal digits of four characters (memory order).
int32_t LeadingNumber(uint32_t chars) {
  // The first character sits in the lowest byte. "12wb" gives 1, then 12, and stops at 'w'; text
  // that starts with a letter gives 0. Four digits at most means the result cannot exceed 9999.
  int32_t n = 0;
  for (int i = 0; i < 4; i++) {
    const char c = static_cast<char>((chars >> (8 * i)) & 0xFF);
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
  }
  return n;
}

// ----------------------------------------------------------------------- counts

QuorError CountQuery(const Query& q, uint32_t qid, uint32_t* out) {
  // Answers one number per query, mostly for the item under the navigation cursor. The caller
  // passes out already set to 0 and keeps only its low 16 bits, even when an error is returned.
  AviMenuReader* r = q.r;
  // A failing menu operation answers -7 unless the row says otherwise.
  auto fail = [](QuorError e) { return e ? kCountFailure : QUOR_OK; };
  switch (qid) {
    case VEK_QID_MENU_ROOT_PAGE_NUMBER:
      return fail(AviMenuReaderRootId(r, 0, out));
    case VEK_QID_MENU_GROUP_WORD_20:
    case VEK_QID_MENU_GROUP_WORD_24: {
      // The local is not initialised, so its fields may be read only after the lookup succeeds.
      // The page, button and title branches below follow the same rule.
      AviMenuGroup g;
      if (AviMenuReaderGetGroup(r, q.Nav(AVI_MENU_NAV_GROUP), &g)) return kCountFailure;
      *out = qid == VEK_QID_MENU_GROUP_WORD_20 ? g.word20 : g.word24;
      return QUOR_OK;
    }
    case VEK_QID_MENU_PAGE_KIND_LETTER:
    case VEK_QID_MENU_PAGE_KIND_LETTER_ALT:
    case VEK_QID_MENU_PAGE_WORD_20:
    case VEK_QID_MENU_PAGE_WORD_20_ALT:
    case VEK_QID_MENU_PAGE_NUMBER: {
      // Five ids share one lookup. The two letter ids have no test of their own and take the last
      // branch, so an id added to this group answers the letter unless the chain is extended too.
      // The letter is given raw here, while the page record converts it with KindCode.
      AviMenuPageAnswer p;
      if (AviMenuReaderGetPage(r, q.Page(), &p)) return kCountFailure;
      *out = qid == VEK_QID_MENU_PAGE_NUMBER                                       ? p.menuNumber
             : qid == VEK_QID_MENU_PAGE_WORD_20 || qid == VEK_QID_MENU_PAGE_WORD_20_ALT ? p.word20
                                                                                    : p.firstName[0];
      return QUOR_OK;
    }
    case VEK_QID_MENU_BUTTON_MEDIA_START: {
      AviMenuButton b;
      // Two lookups in a row: the button under the cursor yields a media key, and the key yields
      // the entry whose start is the answer.
      AviMenuMediaEntryAnswer m{};
      if (AviMenuReaderGetButton(r, q.Page(), q.Button(), &b)) return kCountFailure;
      if (AviMenuReaderMediaEntry(r, b.mediaKey, &m)) return kCountFailure;
      *out = static_cast<uint32_t>(m.start);
      return QUOR_OK;
    }
    case VEK_QID_MENU_BUTTON_WORD_16:
    case VEK_QID_MENU_BUTTON_WORD_20:
    case VEK_QID_MENU_BUTTON_WORD_24:
    case VEK_QID_MENU_BUTTON_WORD_28:
    case VEK_QID_MENU_BUTTON_NUMBER: {
      AviMenuButton b;
      if (AviMenuReaderGetButton(r, q.Page(), q.Button(), &b)) return kCountFailure;
      *out = qid == VEK_QID_MENU_BUTTON_WORD_16   ? b.word16
             : qid == VEK_QID_MENU_BUTTON_WORD_20 ? b.word20
             : qid == VEK_QID_MENU_BUTTON_WORD_24 ? b.word24
             : qid == VEK_QID_MENU_BUTTON_WORD_28 ? b.word28
                                                  : b.number;
      return QUOR_OK;
    }
    // Answered without a lookup, so these succeed even when the cursor points at no existing
    // button.
    case VEK_QID_MENU_BUTTON_FIXED_ZERO_A:
    case VEK_QID_MENU_BUTTON_FIXED_ZERO_B:
      *out = 0;
      return QUOR_OK;
    // One function serves all four edges: out goes in the position of the wanted edge and the
    // other positions are null.
    case VEK_QID_MENU_BUTTON_LEFT:
      return fail(AviMenuReaderGetButtonRect(r, q.Page(), q.Button(), out, nullptr, nullptr,
                                             nullptr));
    case VEK_QID_MENU_BUTTON_TOP:
      return fail(AviMenuReaderGetButtonRect(r, q.Page(), q.Button(), nullptr, out, nullptr,
                                             nullptr));
    case VEK_QID_MENU_BUTTON_RIGHT:
      return fail(AviMenuReaderGetButtonRect(r, q.Page(), q.Button(), nullptr, nullptr, out,
                                             nullptr));
    case VEK_QID_MENU_BUTTON_BOTTOM:
      return fail(AviMenuReaderGetButtonRect(r, q.Page(), q.Button(), nullptr, nullptr, nullptr,
                                             out));
    case VEK_QID_MENU_HEADER_WORD_B:
      *out = r->header.wordB;
      return QUOR_OK;
    case VEK_QID_CHAPTERS_CHAPTER_COUNT:
    case VEK_QID_MENU_NUM_CHAPTERS:
      // The title comes from the cursor here, while the has-chapters query below takes it from the
      // index.
      return fail(AviMenuReader_GetChapterCount(r, static_cast<uint32_t>(q.Nav(AVI_MENU_NAV_TITLE)), out));
    case VEK_QID_MENU_FIXED_ONE_A:
    case VEK_QID_MENU_FIXED_ONE_B:
    case VEK_QID_MENU_COUNT_FIXED_ONE_A:
    case VEK_QID_MENU_COUNT_FIXED_ONE_B:
    case VEK_QID_MENU_COUNT_FIXED_ONE_C:
    case VEK_QID_MENU_COUNT_FIXED_ONE_D:
    case VEK_QID_MENU_MEDIA_FIXED_ONE_A:
    case VEK_QID_MENU_MEDIA_FIXED_ONE_B:
      *out = 1;
      return QUOR_OK;
    case VEK_QID_MENU_NUM_ROOT_PAGES:
      return fail(AviMenuReaderRootCount(r, out));
    case VEK_QID_MENU_NUM_GROUPS:
      return fail(AviMenuReaderGroupCount(r, out));
    case VEK_QID_MENU_NUM_GROUP_PAGES:
      return fail(AviMenuReaderGroupSize(r, q.Nav(AVI_MENU_NAV_GROUP), out));
    case VEK_QID_MENU_ROOT_PAGE_EXISTS: {
      // The root is chosen by the caller's index. An invalid argument becomes -7 and other
      // failures become a read error, so a bad index can be told from a menu that could not be
      // read.
      const QuorError e = AviMenuReaderRootExists(r, q.index, out);
      return e == QUOR_ERR_INVALID_ARG ? kCountFailure : e ? QUOR_ERR_READ : QUOR_OK;
    }
    case VEK_QID_MENU_NUM_MEDIA_AUDIO:
    case VEK_QID_MENU_NUM_MEDIA_AUDIO_ALT:
    case VEK_QID_MENU_NUM_MEDIA_VIDEO:
    case VEK_QID_MENU_NUM_MEDIA_VIDEO_ALT:
    case VEK_QID_MENU_NUM_MEDIA_SUBTITLE:
    case VEK_QID_MENU_NUM_MEDIA_SUBTITLE_ALT: {
      // The audio and video ids are named and the rest fall to subtitle, so an id added to this
      // group counts subtitles unless it is tested here.
      const int kind =
          qid == VEK_QID_MENU_NUM_MEDIA_AUDIO || qid == VEK_QID_MENU_NUM_MEDIA_AUDIO_ALT
              ? L1_BLOCK_AUDIO
          : qid == VEK_QID_MENU_NUM_MEDIA_VIDEO || qid == VEK_QID_MENU_NUM_MEDIA_VIDEO_ALT
              ? L1_BLOCK_VIDEO
              : L1_BLOCK_SUBTITLE;
      uint16_t n = 0;
      // These counts pass the error on as it is instead of turning it into -7, and n is stored on
      // failure too, which gives 0 if nothing was counted.
      const QuorError e = StreamCount(q, kind, &n);
      *out = n;
      return e;
    }
    case VEK_QID_MENU_MEDIA_HAS_HANDLER_DATA: {
      uint32_t media = 0;
      if (const QuorError e = Current(q, &media)) return e;
      if (q.a->hasHandlerData == nullptr) return QUOR_ERR_QUERY_NOT_HANDLED;
      uint16_t n = 0;
      const QuorError e = q.a->hasHandlerData(q.a->context, media, &n);
      *out = n;
      return e;
    }
    case VEK_QID_MENU_NUM_BUTTONS:
      return fail(AviMenuReaderButtonCount(r, q.Page(), out));
    case VEK_QID_MENU_HAS_FIRST_LIST:
      return fail(AviMenuReaderHasFirstList(r, q.Page(), out));
    case VEK_QID_MENU_HAS_SECOND_LIST:
      return fail(AviMenuReaderHasSecondList(r, q.Page(), out));
    case VEK_QID_MENU_TITLE_HAS_CHAPTERS: {
      // Reduces the count to a flag: a title with 12 chapters answers 1, one with none answers 0,
      // both with success.
      uint32_t n = 0;
      if (AviMenuReader_GetChapterCount(r, static_cast<uint32_t>(q.index), &n)) return QUOR_ERR_READ;
      *out = n != 0 ? 1 : 0;
      return QUOR_OK;
    }
    case VEK_QID_MENU_NUM_TRACK_ITEMS:
      if (AviMenuReaderTrackItemCount(r, out)) {
        *out = 0;
        return QUOR_ERR_INVALID_ARG;
      }
      return QUOR_OK;
    case VEK_QID_MENU_NUM_TRACK_ENTRIES:
      return fail(AviMenuReaderTrackEntryCount(r, q.Nav(AVI_MENU_NAV_TRACK_ITEM), out));
    case VEK_QID_MENU_TRACK_ITEM_VALUE:
      // On failure the answer is 0xFFFF as well as an error. That marker reaches the caller
      // because AviMenuReaderQuery stores the number before it returns the error.
      if (AviMenuReaderTrackItemValue(r, q.Nav(AVI_MENU_NAV_TRACK_ITEM), out)) {
        *out = 0xFFFF;
        return QUOR_ERR_INVALID_ARG;
      }
      return QUOR_OK;
    case VEK_QID_MENU_CHAPTER_WORD_12: {
      AviMenuChapterAnswer c{};
      if (AviMenuReaderGetChapter(r, q.Nav(AVI_MENU_NAV_TITLE), q.Nav(AVI_MENU_NAV_CHAPTER), &c)) {
        return kCountFailure;
      }
      *out = c.chapter.word12;
      return QUOR_OK;
    }
    case VEK_QID_MENU_TITLE_WORD_12:
    case VEK_QID_MENU_TITLE_ID: {
      AviMenuTitle t;
      if (AviMenuReader_GetTitle(r, static_cast<uint32_t>(q.Nav(AVI_MENU_NAV_TITLE)), &t)) return kCountFailure;
      *out = qid == VEK_QID_MENU_TITLE_ID ? t.titleId : t.word12;
      return QUOR_OK;
    }
    case VEK_QID_MENU_NUM_FIRST_LIST_ACTIONS:
      return fail(AviMenuReaderFirstListLength(r, q.Page(), out));
    case VEK_QID_MENU_NUM_SECOND_LIST_ACTIONS:
      return fail(AviMenuReaderSecondListLength(r, q.Page(), out));
    case VEK_QID_MENU_NUM_BUTTON_ACTIONS:
      return fail(AviMenuReaderButtonActionCount(r, q.Page(), q.Button(), out));
    default:
      return QUOR_ERR_QUERY_NOT_HANDLED;
  }
}

// ---------------------------------------------------------------------- numbers

QuorError NumberQuery(const Query& q, uint32_t qid, uint32_t* out) {
  // Errors from the callbacks are passed on here, with two exceptions: the video length turns them
  // into a general error, and the track text size gives -7. Each callback is tested for null
  // first, and a missing one means the query is not handled.
  const AviMenuMediaAccess* a = q.a;
  switch (qid) {
    case VEK_QID_MENU_HAS_MENU_FORM: {
      if (a == nullptr || a->menuOffset == nullptr) return QUOR_ERR_QUERY_NOT_HANDLED;
      uint64_t pos = 0;
      // Position 0 is taken as no menu form and answers 0 with success. A failed lookup also
      // answers 0, but with its error, so the caller has to check the result to tell them apart.
      const QuorError e = a->menuOffset(a->context, &pos);
      *out = e == QUOR_OK && pos != 0 ? 1 : 0;
      return e;
    }
    case VEK_QID_MENU_MEDIA_VIDEO_LENGTH: {
      if (a == nullptr || a->currentMenuMedia == nullptr || a->videoHeaders == nullptr) {
        return QUOR_ERR_QUERY_NOT_HANDLED;
      }
      uint32_t media = 0;
      if (Current(q, &media)) return QUOR_ERR_GENERAL;
      AVISTREAMHEADER strh;
      BITMAPINFOHEADER bih;
      // Only stream 0 of the section is asked, and the answer is the length field of its stream
      // header.
      if (a->videoHeaders(a->context, media, 0, &strh, &bih)) return QUOR_ERR_GENERAL;
      *out = strh.length;
      return QUOR_OK;
    }
    case VEK_QID_MENU_MEDIA_VID_TRACK_NUM:
    case VEK_QID_MENU_MEDIA_AUD_TRACK_NUM:
    case VEK_QID_MENU_MEDIA_SUB_TRACK_NUM: {
      if (a == nullptr || a->trackNumberOfSlot == nullptr) return QUOR_ERR_QUERY_NOT_HANDLED;
      const int kind = qid == VEK_QID_MENU_MEDIA_VID_TRACK_NUM   ? L1_BLOCK_VIDEO
                       : qid == VEK_QID_MENU_MEDIA_AUD_TRACK_NUM ? L1_BLOCK_AUDIO
                                                                 : L1_BLOCK_SUBTITLE;
      // The index is a slot number here, not a section or a page, and the id decides which kind of
      // track is looked up.
      return a->trackNumberOfSlot(a->context, static_cast<uint32_t>(q.index), kind, out);
    }
    case VEK_QID_MENU_TRACK_TEXT_SIZE:
      return AviMenuReaderTrackTextSize(q.r, q.Nav(AVI_MENU_NAV_TRACK_ITEM),
                                        q.Nav(AVI_MENU_NAV_TRACK_ENTRY), out)
                 ? kCountFailure
                 : QUOR_OK;
    case VEK_QID_MENU_NUM_MEDIA: {
      if (a == nullptr || a->menuMediaCount == nullptr) return QUOR_ERR_QUERY_NOT_HANDLED;
      uint16_t n = 0;
      const QuorError e = a->menuMediaCount(a->context, &n);
      *out = n;
      return e;
    }
    case VEK_QID_MENU_NUM_MEDIA_STREAMS: {
      // Adds the three kinds of the current section: 1 video, 2 audio and 4 subtitle streams give
      // 7. The first failing count ends the query and leaves the answer at the caller's 0.
      uint16_t v = 0, s = 0, t = 0;
      if (const QuorError e = StreamCount(q, L1_BLOCK_VIDEO, &v)) return e;
      if (const QuorError e = StreamCount(q, L1_BLOCK_AUDIO, &s)) return e;
      if (const QuorError e = StreamCount(q, L1_BLOCK_SUBTITLE, &t)) return e;
      *out = static_cast<uint16_t>(v + s + t);
      return QUOR_OK;
    }
    case VEK_QID_MENU_SUGGESTED_BUFFER_SIZE:
      if (a == nullptr || a->maxSuggestedBuffer == nullptr) return QUOR_ERR_QUERY_NOT_HANDLED;
      return a->maxSuggestedBuffer(a->context, out);
    case VEK_QID_MENU_MEDIA_HANDLER_DATA_SIZE:
      if (a == nullptr || a->handlerDataSize == nullptr) return QUOR_ERR_QUERY_NOT_HANDLED;
      return a->handlerDataSize(a->context, out);
    default:
      return QUOR_ERR_QUERY_NOT_HANDLED;
  }
}

// ------------------------------------------------------------------------ texts

QuorError TextQuery(const Query& q, uint32_t qid, uint8_t* buffer, uint32_t size) {
  // Writes straight into the caller's buffer, with size as its capacity in bytes. Except for the
  // track text, whose length AviMenuReaderTrackEntry has to fit, the required size is tested
  // before anything is written.
  AviMenuReader* r = q.r;
  switch (qid) {
    case VEK_QID_MENU_CODE:
      // Three bytes are two characters and the NUL. Each stored unit is cut to its low byte, so
      // 0x0041 becomes 'A'.
      if (buffer == nullptr || size < 3) return kCountFailure;
      buffer[0] = static_cast<uint8_t>(r->header.name[0] & 0xFF);
      buffer[1] = static_cast<uint8_t>(r->header.name[1] & 0xFF);
      buffer[2] = 0;
      return QUOR_OK;
    case VEK_QID_MENU_GROUP_CODE: {
      AviMenuGroup g;
      if (buffer == nullptr || size < 3) return kCountFailure;
      if (AviMenuReaderGetGroup(r, q.Nav(AVI_MENU_NAV_GROUP), &g)) return kCountFailure;
      buffer[0] = static_cast<uint8_t>(g.code1 & 0xFF);
      buffer[1] = static_cast<uint8_t>(g.code2 & 0xFF);
      buffer[2] = 0;
      return QUOR_OK;
    }
    case VEK_QID_MENU_TRACK_CODE: {
      uint8_t code[2];
      // The track code is written as two bare bytes with no NUL, so two bytes of room are enough
      // and the result must not be read as a C string.
      if (buffer == nullptr || size < 2) return kCountFailure;
      // A null text buffer with size 0 asks for the code alone. The code goes through a local
      // array, so a failed lookup leaves the caller's buffer unchanged.
      if (AviMenuReaderTrackEntry(r, q.Nav(AVI_MENU_NAV_TRACK_ITEM),
                                  q.Nav(AVI_MENU_NAV_TRACK_ENTRY), code, nullptr, 0)) {
        return kCountFailure;
      }
      buffer[0] = code[0];
      buffer[1] = code[1];
      return QUOR_OK;
    }
    case VEK_QID_MENU_TRACK_TEXT: {
      // The same lookup serves the text; it needs a place for the code, which is then dropped.
      uint8_t code[2];
      if (buffer == nullptr) return kCountFailure;
      return AviMenuReaderTrackEntry(r, q.Nav(AVI_MENU_NAV_TRACK_ITEM),
                                     q.Nav(AVI_MENU_NAV_TRACK_ENTRY), code, buffer, size)
                 ? kCountFailure
                 : QUOR_OK;
    }
    default:
      return QUOR_ERR_QUERY_NOT_HANDLED;
  }
}

// ---------------------------------------------------------------------- records

// Bytes each record answer writes.
uint32_t RecordNeed(uint32_t qid) {
  // RecordQuery tests the caller's buffer against this size before it writes, so each value must
  // cover the last field: the chapter record ends with 8 bytes at offset 40, hence 48. The result
  // 0 means the id has no fixed-size record. A new record needs an entry both here and in the
  // second switch of RecordQuery.
  switch (qid) {
    case VEK_QID_GET_OVERLAY_MEDIA_PROP:
      return 4;
    case VEK_QID_MENU_ACTION:
      return 12;
    case VEK_QID_MENU_GET_CHAPTER_PROP:
      return 48;
    case VEK_QID_MENU_GET_BUTTON_RECT:
      return 20;
    case VEK_QID_MENU_GET_BUTTON_LINKS:
    case VEK_QID_MENU_GET_BUTTON_MEDIA:
      return 10;
    case VEK_QID_MENU_GET_MEDIA_STREAMS:
      return 8;
    case VEK_QID_MENU_GET_PAGE_PROP:
      return 18;
    case VEK_QID_MENU_GET_GROUP_PROP:
      return 16;
    case VEK_QID_MENU_GET_ROOT_PROP:
      return 12;
    case VEK_QID_MENU_GET_MENU_PROP:
      return 20;
    case VEK_QID_MENU_MEDIA_VID_FORMAT:
      return sizeof(L1VideoFormat);
    case VEK_QID_MENU_MEDIA_AUD_FORMAT:
      return sizeof(L1AudioFormat);
    case VEK_QID_MENU_MEDIA_SUB_FORMAT:
      return sizeof(L1SubtitleFormat);
    default:
      return 0;
  }
}

int32_t KindCode(uint16_t letter) {
  // Setting bit 0x20 folds ASCII capitals to small letters, so 'R' (0x52) and 'r' (0x72) both give
  // 0. An unknown letter gives -1, which the page record stores as 0xFFFFFFFF.
  switch (letter | 0x20) {
    case 'r':
      return 0;
    case 't':
      return 1;
    case 'c':
      return 2;
    case 'a':
      return 3;
    case 's':
      return 4;
    case 'f':
      return 5;
    case 'o':
      return 6;
    default:
      return -1;
  }
}

// The record begins with the action kind, and the kind decides which fields follow and at which
// offsets. A reader of the record has to look at the kind first. Bytes a kind does not use keep
// what the caller had there.
QuorError ActionRecord(const Query& q, uint8_t* p) {
  AviMenuReader* r = q.r;
  AviMenuAction act{};
  act.kind = kNoKind;
  const int32_t action = q.Nav(AVI_MENU_NAV_ACTION);
  QuorError e;
  // Sources 0 and 1 are the two action lists of the page, and the number is handed on to choose
  // between them; source 2 is the current button. The cursor also supplies the position in the
  // list.
  switch (q.Nav(AVI_MENU_NAV_ACTION_SOURCE)) {
    case 0:
    case 1:
      e = AviMenuReaderPageAction(r, q.Page(), q.Nav(AVI_MENU_NAV_ACTION_SOURCE), action, &act);
      break;
    case 2:
      e = AviMenuReaderButtonAction(r, q.Page(), q.Button(), action, &act);
      break;
    default:
      return QUOR_ERR_INVALID_ARG;
  }
  if (e) return e;
  // Stored before the kind is examined, so an unsupported kind still shows in the record next to
  // the invalid-argument error.
  Put32(p, act.kind);
  switch (act.kind) {
    case AVI_MENU_ACTION_ASAC:
      // Turns a number counted from 1 into an index from 0: leading digits "02" give 1. Text
      // without digits gives -1, stored as 0xFFFFFFFF.
      Put32(p + 4, static_cast<uint32_t>(LeadingNumber(act.param3) - 1));
      Put16(p + 8, act.param2);
      return QUOR_OK;
    case AVI_MENU_ACTION_STAC: {
      uint32_t audio = 0;
      // The number in the third parameter runs on past the audio entries, so their count is taken
      // off first. With leading number 5 and 3 audio entries, the index is 5 - 3 - 1 = 1.
      if (const QuorError ae = AviMenuReaderAudioEntryCount(r, act.param2, &audio)) return ae;
      Put32(p + 4, static_cast<uint32_t>(LeadingNumber(act.param3) - static_cast<int32_t>(audio) - 1));
      Put16(p + 8, act.param2);
      return QUOR_OK;
    }
    case AVI_MENU_ACTION_PLAY:
      // A third parameter equal to the second adds nothing, and all ones are stored in its place.
      Put32(p + 4, act.param3 != act.param2 ? act.param3 : 0xFFFFFFFFu);
      Put16(p + 8, act.param2);
      return QUOR_OK;
    case AVI_MENU_ACTION_PLY0:
    case AVI_MENU_ACTION_BNTX:
      // For these kinds the second parameter moves to offset 4, where the kinds above keep a
      // 32-bit value.
      Put16(p + 4, act.param2);
      return QUOR_OK;
    case AVI_MENU_ACTION_MNTX:
      Put16(p + 4, act.param2);
      Put16(p + 6, act.param3);
      return QUOR_OK;
    default:
      return QUOR_ERR_INVALID_ARG;
  }
}

// Fills the record in two passes: first the frame numbers and the times from the audio range,
// then, if a video header can be had, the times again from the frame numbers. Title and chapter
// come from the cursor, while the index names the menu media section.
QuorError ChapterRecord(const Query& q, uint8_t* p) {
  AviMenuChapterAnswer c{};
  if (const QuorError e = AviMenuReaderGetChapter(q.r, q.Nav(AVI_MENU_NAV_TITLE),
                                                  q.Nav(AVI_MENU_NAV_CHAPTER), &c)) {
    return e;
  }
  p[0] = 0x10;
  Put32(p + 4, c.chapter.word8);
  Put32(p + 12, c.chapter.word12);
  Put64(p + 16, static_cast<uint64_t>(c.videoStart));
  Put64(p + 24, static_cast<uint64_t>(c.videoEnd));
  // Milliseconds to 100-ns units.
  Put64(p + 32, static_cast<uint64_t>(c.audioStart) * 10000u);
  // Written before the video header is tried, so the record already holds times if the section
  // cannot be selected or its rate is 0. 1500 ms becomes 15,000,000.
  Put64(p + 40, static_cast<uint64_t>(c.audioEnd) * 10000u);
  // With the media section's video stream, the frame numbers give the times instead.
  const AviMenuMediaAccess* a = q.a;
  // A failure in this part is not reported: the earlier times stay and the query still succeeds.
  // The select call runs before the headers are asked for the same section.
  if (a != nullptr && a->selectMenuMedia != nullptr && a->videoHeaders != nullptr &&
      a->selectMenuMedia(a->context, static_cast<uint32_t>(q.index)) == QUOR_OK) {
    AVISTREAMHEADER strh;
    BITMAPINFOHEADER bih;
    if (a->videoHeaders(a->context, static_cast<uint32_t>(q.index), 0, &strh, &bih) == QUOR_OK &&
        strh.rate != 0) {
      // The 64-bit factor avoids 32-bit overflow, and multiplying before dividing keeps the
      // fraction. With scale 1001 and rate 30000, frame 300 gives 300 * 1001 * 10000000 / 30000 =
      // 100,100,000, which is 10.01 seconds.
      const uint64_t scale = uint64_t{strh.scale} * 10000000u;
      Put64(p + 32, static_cast<uint64_t>(c.videoStart) * scale / strh.rate);
      Put64(p + 40, static_cast<uint64_t>(c.videoEnd) * scale / strh.rate);
    }
  }
  return QUOR_OK;
}

// Works in two stages: answers without a fixed size come first, then those whose size RecordNeed
// knows. In the second stage the buffer is known to be present and large enough, so the branches
// write at fixed offsets without further tests.
QuorError RecordQuery(const Query& q, uint32_t qid, L1QueryValue* value, uint8_t* p,
                      uint32_t size) {
  AviMenuReader* r = q.r;
  const AviMenuMediaAccess* a = q.a;
  // These have to be handled before RecordNeed is asked, since it returns 0 for them and they
  // would end as not handled.
  switch (qid) {
    case VEK_QID_MENU_SEGMENT_DATA:
      if (a == nullptr || a->readMenuBlob == nullptr) return QUOR_ERR_QUERY_NOT_HANDLED;
      return a->readMenuBlob(a->context, p, size);
    // Accepted with success, but nothing is written to the buffer.
    case VEK_QID_TITLEDATA_MENU_INFO:
    case VEK_QID_GET_STREAMS_PROP:
      return QUOR_OK;
    case VEK_QID_SET_TRACK_PROP:
      if (a == nullptr || a->copyHandlerData == nullptr) return QUOR_ERR_QUERY_NOT_HANDLED;
      // The capacity travels by value in size, while the callback gets the address of the caller's
      // size field to report through.
      return a->copyHandlerData(a->context, p, size, &value->size);
    default:
      break;
  }
  const uint32_t need = RecordNeed(qid);
  // The id is judged before the buffer, so an unknown id is reported as not handled even when the
  // caller passes no buffer.
  if (need == 0) return QUOR_ERR_QUERY_NOT_HANDLED;
  if (p == nullptr) return QUOR_ERR_INVALID_ARG;
  if (size < need) return QUOR_ERR_BUFFER_SIZE;
  switch (qid) {
    case VEK_QID_GET_OVERLAY_MEDIA_PROP: {
      if (a == nullptr || a->currentTitle == nullptr) return QUOR_ERR_QUERY_NOT_HANDLED;
      uint32_t title = 0;
      if (const QuorError e = a->currentTitle(a->context, &title)) return e;
      p[0] = 0x10;
      Put16(p + 2, title);
      return QUOR_OK;
    }
    case VEK_QID_MENU_ACTION:
      return ActionRecord(q, p);
    case VEK_QID_MENU_GET_CHAPTER_PROP:
      return ChapterRecord(q, p);
    case VEK_QID_MENU_GET_BUTTON_RECT: {
      p[0] = 0x10;
      uint32_t v[4];
      // Loads the present contents first, so an edge the lookup does not set is written back
      // unchanged. The local array also gives the lookup aligned integers, which p + 4 may not be.
      std::memcpy(v, p + 4, sizeof v);
      const QuorError e =
          AviMenuReaderGetButtonRect(r, q.Page(), q.index, &v[0], &v[1], &v[2], &v[3]);
      std::memcpy(p + 4, v, sizeof v);
      return e;
    }
    case VEK_QID_MENU_GET_BUTTON_LINKS: {
      AviMenuButton b;
      // The index picks the button and the cursor picks the page. The count queries for the same
      // words take both from the cursor.
      if (const QuorError e = AviMenuReaderGetButton(r, q.Page(), q.index, &b)) return e;
      p[0] = 0x10;
      // The four words are not stored in the order of their names: 24 and 28 come first, then 16
      // and 20.
      Put16(p + 2, b.word24);
      Put16(p + 4, b.word28);
      Put16(p + 6, b.word16);
      Put16(p + 8, b.word20);
      return QUOR_OK;
    }
    case VEK_QID_MENU_GET_BUTTON_MEDIA: {
      AviMenuButton b;
      AviMenuMediaEntryAnswer m{};
      if (const QuorError e = AviMenuReaderGetButton(r, q.Page(), q.index, &b)) return e;
      // Both lookups finish before the first write, so a failure leaves the record untouched.
      if (const QuorError e = AviMenuReaderMediaEntry(r, b.mediaKey, &m)) return e;
      p[0] = 0x10;
      Put16(p + 2, b.number);
      Put16(p + 8, static_cast<uint32_t>(m.start));
      return QUOR_OK;
    }
    case VEK_QID_MENU_GET_MEDIA_STREAMS: {
      p[0] = 0x10;
      uint16_t n = 0;
      // Each count is stored as soon as it is known, so when a later one fails the record is
      // partly filled and the error has to be checked before use.
      if (const QuorError e = StreamCount(q, L1_BLOCK_SUBTITLE, &n)) return e;
      Put16(p + 6, n);
      if (const QuorError e = StreamCount(q, L1_BLOCK_VIDEO, &n)) return e;
      Put16(p + 2, n);
      if (const QuorError e = StreamCount(q, L1_BLOCK_AUDIO, &n)) return e;
      Put16(p + 4, n);
      return QUOR_OK;
    }
    case VEK_QID_MENU_GET_PAGE_PROP: {
      AviMenuPageAnswer pa;
      // The page is chosen by the index, so any page can be described without moving the cursor.
      if (const QuorError e = AviMenuReaderGetPage(r, q.index, &pa)) return e;
      Put16(p + 8, pa.menuNumber);
      Put16(p + 16, pa.word20);
      Put32(p + 12, static_cast<uint32_t>(KindCode(pa.firstName[0])));
      uint32_t buttons = 0;
      // The count is stored before its error is returned, so a failure here comes with the other
      // fields already filled in.
      const QuorError e = AviMenuReaderButtonCount(r, q.index, &buttons);
      Put32(p + 4, buttons);
      return e;
    }
    case VEK_QID_MENU_GET_GROUP_PROP: {
      AviMenuGroup g;
      if (const QuorError e = AviMenuReaderGetGroup(r, q.index, &g)) return e;
      p[0] = 0x10;
      // The code holds two characters: at most those (and no more than word 12 says), then NUL.
      const uint16_t units[2] = {g.code1, g.code2};
      uint32_t n = 0;
      // With word 12 equal to 1 and the code 'A', 'B', only 'A' is copied and the NUL lands at
      // offset 9. Since n stops at 2, the last possible NUL is at offset 10, clear of the word at
      // offset 12.
      while (n < 2 && n < g.word12 && units[n] != 0) {
        p[8 + n] = static_cast<uint8_t>(units[n] & 0xFF);
        n++;
      }
      p[8 + n] = 0;
      p[10] = 0;
      uint32_t pages = 0;
      // The result is not tested: if the size cannot be read, the record shows 0 pages and the
      // query still succeeds.
      AviMenuReaderGroupSize(r, q.index, &pages);
      Put32(p + 4, pages);
      Put16(p + 12, g.word20);
      Put16(p + 14, g.word24);
      return QUOR_OK;
    }
    case VEK_QID_MENU_GET_ROOT_PROP: {
      p[0] = 0x10;
      uint32_t id = 0, exists = 0;
      // A failed id lookup is ignored and leaves 0 in the record; the result of the query is that
      // of the existence test below.
      AviMenuReaderRootId(r, q.index, &id);
      Put32(p + 8, id);
      const QuorError e = AviMenuReaderRootExists(r, q.index, &exists);
      Put32(p + 4, exists);
      return e;
    }
    case VEK_QID_MENU_GET_MENU_PROP: {
      // Cleared in full because the name is copied only if it has a length; without one, its two
      // bytes stay 0.
      std::memset(p, 0, 20);
      p[0] = 0x10;
      uint32_t roots = 0, groups = 0, items = 0;
      // The three counts are best effort: one that cannot be read stays 0 without an error. Only
      // the header lookup below can fail the query, and by then the counts are already stored.
      AviMenuReaderRootCount(r, &roots);
      AviMenuReaderGroupCount(r, &groups);
      AviMenuReaderTrackItemCount(r, &items);
      Put32(p + 12, roots);
      Put32(p + 16, groups);
      Put32(p + 8, items);
      AviMenuHeader h;
      if (const QuorError e = AviMenuReaderGetHeader(r, &h)) return e;
      Put16(p + 2, h.wordB);
      if (h.nameLength != 0) {
        p[4] = static_cast<uint8_t>(h.name[0] & 0xFF);
        p[5] = static_cast<uint8_t>(h.name[1] & 0xFF);
      }
      p[6] = 0;
      return QUOR_OK;
    }
    case VEK_QID_MENU_MEDIA_VID_FORMAT:
    case VEK_QID_MENU_MEDIA_SUB_FORMAT: {
      uint32_t media = 0;
      if (const QuorError e = Current(q, &media)) return e;
      const bool video = qid == VEK_QID_MENU_MEDIA_VID_FORMAT;
      // Video and subtitle streams share this path because both are described by a stream header
      // and a bitmap header; only the callback and the converter differ. Using a without a null
      // test is allowed because Current succeeded.
      auto headers = video ? a->videoHeaders : a->subtitleHeaders;
      if (headers == nullptr) return QUOR_ERR_QUERY_NOT_HANDLED;
      AVISTREAMHEADER strh;
      BITMAPINFOHEADER bih;
      if (const QuorError e =
              headers(a->context, media, static_cast<uint32_t>(q.index), &strh, &bih)) {
        return e;
      }
      // Set only once the headers are in hand, so a failed query does not change the caller's
      // size. On success it is the exact length of the format record.
      value->size = need;
      value->valueType = VEK_QID_TYPE_RECORD;
      if (video) {
        L1VideoFormat f;
        AviHeaderBihToVideoFormat(&strh, &bih, &f);
        // The format is built in a local and copied as bytes, since the caller's buffer need not
        // be aligned for the struct.
        std::memcpy(p, &f, sizeof f);
      } else {
        L1SubtitleFormat f;
        AviHeaderBihToSubtitleFormat(&strh, &bih, &f);
        std::memcpy(p, &f, sizeof f);
      }
      return QUOR_OK;
    }
    case VEK_QID_MENU_MEDIA_AUD_FORMAT: {
      uint32_t media = 0;
      if (const QuorError e = Current(q, &media)) return e;
      if (a->audioHeaders == nullptr) return QUOR_ERR_QUERY_NOT_HANDLED;
      AVISTREAMHEADER strh;
      AviWaveFormat wfx;
      // The section is the current one and the index is the stream within it.
      if (const QuorError e =
              a->audioHeaders(a->context, media, static_cast<uint32_t>(q.index), &strh, &wfx)) {
        return e;
      }
      value->size = need;
      value->valueType = VEK_QID_TYPE_RECORD;
      L1AudioFormat f;
      AviHeaderWfxToAudioFormat(&strh, &wfx, &f);
      std::memcpy(p, &f, sizeof f);
      return QUOR_OK;
    }
    default:
      return QUOR_ERR_QUERY_NOT_HANDLED;
  }
}

}  // namespace

// Entry point for all menu queries. The type encoded in the query id selects both the function
// that answers and the member of value that receives the result, so an id is found only by the
// function for its own type.
QuorError AviMenuReaderQuery(AviMenuReader* r, const AviMenuMediaAccess* access, uint32_t qid,
                             L1QueryValue* value, int32_t index) {
  if (value == nullptr) return QUOR_ERR_INVALID_ARG;
  if (r == nullptr) return QUOR_ERR_QUERY_NOT_HANDLED;
  const Query q{r, access, index};
  const uint32_t type = VekQidType(qid);
  uint8_t* p = nullptr;
  uint32_t size = 0;
  if (type == VEK_QID_TYPE_RECORD) {
    size = value->size;
    p = static_cast<uint8_t*>(value->value.ptr);
  }
  value->valueType = type;
  // The number branches clear value before storing, which leaves no old bytes beside a narrow
  // answer. The text and record branches must not do so, because value brings in the caller's
  // buffer pointer and size.
  switch (type) {
    case VEK_QID_TYPE_SMALL:
    case 0x9:
      std::memset(value, 0, sizeof *value);
      return QUOR_ERR_QUERY_NOT_HANDLED;
    case VEK_QID_TYPE_COUNT: {
      std::memset(value, 0, sizeof *value);
      uint32_t n = 0;
      const QuorError e = CountQuery(q, qid, &n);
      // Stored before the error is looked at, so answers that come with a failure still get
      // through. Only the low 16 bits survive: 70000 would read as 4464.
      value->value.u16 = static_cast<uint16_t>(n);
      if (e == QUOR_ERR_QUERY_NOT_HANDLED) value->value.u64 = 0;
      return e;
    }
    case VEK_QID_TYPE_I32: {
      std::memset(value, 0, sizeof *value);
      uint32_t n = 0;
      const QuorError e = NumberQuery(q, qid, &n);
      // Stored whatever the result; n starts at 0, so a query that failed before writing answers
      // 0.
      value->value.u32 = n;
      return e;
    }
    case VEK_QID_TYPE_TIME:
      std::memset(value, 0, sizeof *value);
      if (qid != VEK_QID_MENUMEDIA_OFFSET) return QUOR_ERR_QUERY_NOT_HANDLED;
      // The lookup returns the position itself and no error, so this id always reports success.
      // The index selects the entry.
      value->value.u64 = AviMenuReaderMediaPositionOf(r, index);
      return QUOR_OK;
    case VEK_QID_TYPE_U64:
      std::memset(value, 0, sizeof *value);
      if (qid != VEK_QID_MENU_PAGE_MEDIA_POSITION) return QUOR_ERR_QUERY_NOT_HANDLED;
      // Takes no index, unlike the offset query above; the reader is its only input.
      value->value.u64 = AviMenuReaderPageMediaPosition(r);
      return QUOR_OK;
    case VEK_QID_TYPE_TEXT:
      return TextQuery(q, qid, static_cast<uint8_t*>(value->value.ptr), value->size);
    case VEK_QID_TYPE_RECORD:
      return RecordQuery(q, qid, value, p, size);
    default:
      return kUnsupportedType;
  }
}
