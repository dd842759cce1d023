// A title's streams and chapters as the container takes them when it starts: each stream as a
// track of its kind with its codec private data, names and font attachment, then the title's
// chapters; and, when the title is finished, the chapters that start past its end.
#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/l1_module.h"
#include "framework/l2_api.h"
#include "framework/query_ids.h"
#include "mux/mux_instance.h"
#include "mux/mux_records.h"
#include "mux/mux_stages.h"

namespace {

// Copies at most n bytes of text into a field of n bytes and zero-fills the rest.
void BoundedCopy(char* field, size_t n, const char* text) {
  // The fill comes first, so a null text leaves the field all zero. A text of n bytes or more
  // fills the field with no terminator; a caller that needs one passes one byte less than the
  // field's size and clears the last byte beforehand.
  std::memset(field, 0, n);
  if (text == nullptr) return;
  const size_t len = strnlen(text, n);
  std::memcpy(field, text, len);
}

// The file name of a path, without its folders.
const char* BaseName(const char* path) {
  if (path == nullptr) return nullptr;
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    // Both separators count on every platform, so "C:\fonts\a.ttf" and "/fonts/a.ttf" both give
    // "a.ttf". A path that ends in a separator gives an empty text, and one without any is
    // returned whole.
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

}  // namespace

// Returns 1 when the container refuses the track or its codec private data, both reported. The
// results of the name and attachment calls are not looked at, so a stream goes on without them.
// The track must be added first: the later calls refer to it by number.
int32_t mux_add_stream_to_container(vek_mux_instance* m, vek_stream_instance* s, int kind,
                                    int number) {
  // Any kind other than video or audio is treated as a subtitle, here and in the choice of query
  // ids below.
  void* format = kind == VEK_KIND_VIDEO   ? static_cast<void*>(&s->video_format)
                 : kind == VEK_KIND_AUDIO ? static_cast<void*>(&s->audio_format)
                                          : static_cast<void*>(&s->subtitle_format);
  QuorError e = L2AddStream(m->container, kind, format);
  if (e != QUOR_OK) {
    mux_error(m, "Could not add stream %d to title, error %d.", number, static_cast<int>(e));
    return 1;
  }
  // Counted as soon as the container has taken the track, so a failure further down still leaves
  // it in the count.
  ++m->tracks_added;
  if (s->decoder_config_size != 0) {
    const uint32_t qid = kind == VEK_KIND_VIDEO   ? VEK_QID_VIDEO_CODEC_PRIVATE_DATA
                         : kind == VEK_KIND_AUDIO ? VEK_QID_AUDIO_CODEC_PRIVATE_DATA
                                                  : VEK_QID_SUBTITLE_CODEC_PRIVATE_DATA;
    L1QueryValue v{};
    v.valueType = VekQidType(qid);
    v.size = s->decoder_config_size;
    v.value.ptr = s->decoder_config;
    e = L2SetInfo(m->container, qid, &v, number, 0);
    if (e != QUOR_OK) {
      mux_error(m, "Could not set decoder config data for stream %d, error %d.", number,
                static_cast<int>(e));
      return 1;
    }
  }

  // Declared outside the name block because the attachment step below also uses it: its address
  // goes along with the attachment, and the uid is read out of it.
  L1StreamNameProp names;
  std::memset(&names, 0, sizeof names);
  const vek_name_text* texts = s->names.texts;
  // The slots are those filled when the stream was added: 0 language, 1 second code, 2 third code,
  // 3 track name. Matroska takes 0 and 3, AVI takes 0, 1 and 2.
  if (texts[0].text || texts[1].text || texts[2].text || texts[3].text) {
    bool filled = false;
    const bool mkv = mux_is_matroska(m);
    // AVI stores each code as a terminated text of at most three characters.
    const size_t code_room = mkv ? sizeof names.language : sizeof names.language - 1;
    if (texts[0].text != nullptr) {
      BoundedCopy(names.language, code_room, texts[0].text);
      filled = true;
    }
    if (mkv) {
      if (texts[3].text != nullptr) {
        BoundedCopy(names.name, sizeof names.name - 1, texts[3].text);
        filled = true;
      }
    } else {
      if (texts[1].text != nullptr) {
        BoundedCopy(names.second_code, code_room, texts[1].text);
        filled = true;
      }
      if (texts[2].text != nullptr) {
        BoundedCopy(names.third_code, code_room, texts[2].text);
        filled = true;
      }
    }
    // Stays false when the only texts given are ones this container has no use for, such as a
    // track name for AVI; no empty record is sent then.
    if (filled) {
      const uint32_t qid = kind == VEK_KIND_VIDEO   ? VEK_QID_SET_VID_STREAMNAME_PROP
                           : kind == VEK_KIND_AUDIO ? VEK_QID_SET_AUD_STREAMNAME_PROP
                                                    : VEK_QID_SET_SUB_STREAMNAME_PROP;
      L1QueryValue v{};
      v.valueType = VekQidType(qid);
      v.size = sizeof names;
      v.value.ptr = &names;
      L2SetInfo(m->container, qid, &v, number, 0);
    }
  }

  if (s->font_data != nullptr && s->font_size != 0) {
    L1AttachmentInfo info;
    std::memset(&info, 0, sizeof info);
    // The font's own name, without the folders of the machine that made the file: a reader
    // that extracts attachments writes to this name.
    BoundedCopy(info.file_name, sizeof info.file_name - 1, BaseName(s->font_file_name));
    BoundedCopy(info.mime_type, sizeof info.mime_type - 1, "application/x-truetype-font");
    BoundedCopy(info.description, sizeof info.description - 1, "true type font");
    info.size = s->font_size;
    info.data = s->font_data;
    info.start_time = static_cast<int64_t>(s->font_first_time);
    info.end_time = static_cast<int64_t>(s->font_last_time);
    info.uid_given = 0;
    L1QueryValue v{};
    v.valueType = VekQidType(VEK_QID_SET_ATTACHMENT);
    v.size = sizeof info;
    v.value.ptr = &info;
    L2SetInfo(m->container, VEK_QID_SET_ATTACHMENT, &v, 0, reinterpret_cast<uintptr_t>(&names));
    uint64_t uid = 0;
    // Copied bytewise, since the offset into the record need not suit the alignment of a 64-bit
    // integer. This has to follow the attachment call and precede the link, which carries the uid.
    std::memcpy(&uid, reinterpret_cast<const uint8_t*>(&names) + VEK_ATTACHMENT_UID_OFFSET,
                sizeof uid);
    L1QueryValue link{};
    link.valueType = VekQidType(VEK_QID_SET_SUB_ATTACHMENT_LINK);
    link.size = sizeof uid;
    link.value.u64 = uid;
    L2SetInfo(m->container, VEK_QID_SET_SUB_ATTACHMENT_LINK, &link, -1, 0);
  }
  return 0;
}

// A missing title or one without chapters counts as success. Only a failure to select the title
// returns 1; the results of the calls for single chapters are not looked at.
int32_t mux_send_chapters(vek_mux_instance* m, int i) {
  if (i < 0 || i >= m->title_count || m->titles[i] == nullptr) return 0;
  vek_title_instance* t = m->titles[i];
  if (t->chapters == nullptr || t->chapter_count == 0) return 0;
  // Has to come before the chapter calls, which carry a chapter index but no title.
  QuorError e = L2SetTitle(m->container, static_cast<int>(t->title_number));
  if (e != QUOR_OK) {
    mux_error(m, "Could not select title %d, error %d.", i, static_cast<int>(e));
    return 1;
  }
  L1QueryValue v{};
  v.valueType = VekQidType(VEK_QID_CHAPTERS_BEGIN);
  v.size = 1;
  v.value.u8 = 1;
  L2SetInfo(m->container, VEK_QID_CHAPTERS_BEGIN, &v, 0, 0);
  // Indices are sorted, not the records, so the title keeps the order the host gave. Starts of 50,
  // 10 and 50 give the order 1, 0, 2: the sort is stable, so chapters with equal starts stay in
  // the given order.
  std::vector<uint32_t> order(t->chapter_count);
  for (uint32_t k = 0; k < t->chapter_count; ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [t](uint32_t a, uint32_t b) {
    return t->chapters[a].entry.start_time < t->chapters[b].entry.start_time;
  });
  for (uint32_t k = 0; k < t->chapter_count; ++k) {
    const vek_chapter_record& c = t->chapters[order[k]];
    const uint64_t start = c.entry.start_time;
    const uint64_t end = c.entry.end_time;
    v = L1QueryValue{};
    v.valueType = VekQidType(VEK_QID_CHAPTERS_CHAPTER_STARTTIME);
    v.size = 8;
    v.value.u64 = start;
    // The container's chapter index is the sorted position k, not the place in the host's list.
    L2SetInfo(m->container, VEK_QID_CHAPTERS_CHAPTER_STARTTIME, &v, static_cast<int>(k), 0);
    // An end at or before the start, including an end left at 0, is not sent. The value's size of
    // 8 carries over from the start time.
    if (end > start) {
      v.valueType = VekQidType(VEK_QID_CHAPTERS_CHAPTER_ENDTIME);
      v.value.u64 = end;
      L2SetInfo(m->container, VEK_QID_CHAPTERS_CHAPTER_ENDTIME, &v, static_cast<int>(k), 0);
    }
    if (c.names.texts[0].text != nullptr || c.names.texts[3].text != nullptr) {
      L1ChapterName name = {c.names.texts[0].text, nullptr, c.names.texts[3].text};
      v = L1QueryValue{};
      v.valueType = VekQidType(VEK_QID_CHAPTERS_CHAPTER_NAME);
      v.size = sizeof name;
      v.value.ptr = &name;
      L2SetInfo(m->container, VEK_QID_CHAPTERS_CHAPTER_NAME, &v, static_cast<int>(k), 0);
    }
  }
  return 0;
}

// Only warns and changes nothing. It relies on the streams' last times, so it is of use only once
// the title's data has gone through.
void mux_warn_chapters_past_end(vek_mux_instance* m, int i) {
  if (i < 0 || i >= m->title_count || m->titles[i] == nullptr) return;
  const vek_title_instance* t = m->titles[i];
  if (t->chapters == nullptr || t->chapter_count == 0) return;
  double end = 0;  // 27 MHz
  for (int k = 0; k < t->stream_count; ++k) {
    const vek_stream_instance* s = t->streams[k];
    if (s == nullptr) continue;
    // The title ends where its longest stream does, counting the length of the last frame. A
    // negative duration counts as 0.
    const double last = static_cast<double>(s->last_time) + std::max(s->frame_duration, 0.0);
    end = std::max(end, last);
  }
  // Chapter times are in units of 100 ns, or 10 MHz: 27,000,000 ticks / 2.7 = 10,000,000, one
  // second.
  const double end100ns = end / 2.7;
  for (uint32_t k = 0; k < t->chapter_count; ++k) {
    const vek_chapter_record& c = t->chapters[k];
    // A chapter that starts exactly at the end is warned about too.
    if (static_cast<double>(c.entry.start_time) < end100ns) continue;
    const char* name = c.names.texts[3].text;
    // Whole milliseconds, rounded down: a start of 15,000,000 gives 1500, printed as 1.500. The
    // chapter number in the message follows the host's order, not the sorted one.
    const uint64_t ms = c.entry.start_time / 10000;
    mux_warning(m,
                "Chapter %d%s%s%s of title %d starts at %llu.%03llu s, after the end of the "
                "title (%.3f s): it has nothing to show.",
                static_cast<int>(k) + 1, name ? " (\"" : "", name ? name : "", name ? "\")" : "",
                i + 1,
                static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000), end100ns / 10000000.0);
  }
}
