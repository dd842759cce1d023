#include "mux/titles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fonts/font_subset_driver.h"
#include "fonts/sfnt_subset.h"
#include "framework/l1_module.h"
#include "framework/l2_api.h"
#include "framework/query_ids.h"
#include "input/container_sniff.h"
#include "input/stream_types.h"
#include "mux/mux_pump.h"
#include "mux/mux_stages.h"
#include "subtitles/subtitle_text.h"

namespace {

constexpr size_t kFileReadBuffer = 1 << 20;

int ClampToInt(uint64_t v) {
  return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// What CleanText changed.
constexpr int kTextReplaced = 1;
constexpr int kTextCut = 2;

// Writes each byte of a terminated text that is not part of a UTF-8 character as '?', and cuts
// the text to at most `limit` bytes at a character boundary.
int CleanText(char* text, size_t limit) {
  if (text == nullptr) return 0;
  uint8_t* p = reinterpret_cast<uint8_t*>(text);
  const size_t n = std::strlen(text);
  int changed = 0;
  size_t end = 0;  // the last character boundary within the limit
  for (size_t i = 0; i < n;) {
    size_t len = SubtitleUtf8Length(p + i, n - i);
    if (len == 0) {
      p[i] = '?';
      len = 1;
      changed |= kTextReplaced;
    }
    if (i + len <= limit) end = i + len;
    i += len;
  }
  if (n > limit) {
    p[end] = '\0';
    changed |= kTextCut;
  }
  return changed;
}

// Warns for each change CleanText made to a text, e.g. the "title" of "Chapter 3" (`owner`:
// the chapter, or the input by its file or its number from 1).
void WarnCleaned(vek_mux_instance* m, char* text, size_t limit, const std::string& owner,
                 const char* field) {
  const int changed = CleanText(text, limit);
  if (changed & kTextReplaced) {
    mux_warning(m, "%s: bytes of its %s that are not UTF-8 are written as '?'.", owner.c_str(),
                field);
  }
  if (changed & kTextCut) {
    mux_warning(m, "%s: its %s is cut to %u bytes.", owner.c_str(), field,
                static_cast<unsigned>(limit));
  }
}

// A Matroska language is a three-letter ISO 639-2 code; anything else reads as "und".
void WarnLanguage(vek_mux_instance* m, const char* code, const std::string& owner) {
  if (code == nullptr || *code == '\0') return;
  bool ok = std::strlen(code) == 3;
  for (int i = 0; ok && i < 3; ++i) ok = code[i] >= 'a' && code[i] <= 'z';
  if (!ok) {
    mux_warning(m,
                "The language '%s' of %s is not a three-letter ISO 639-2 code, which the "
                "output's language field takes; it is written as given.",
                code, owner.c_str());
  }
}

// In file mode, whether a file given without a type or kind is a text subtitle file, judged
// from its first bytes.
bool IsTextSubtitleFile(const char* name) {
  if (name == nullptr) return false;
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return false;  // opening it again below reports why
  uint8_t head[4096];
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return mux_text_recognise(head, static_cast<uint32_t>(n));
}

// ------------------------------------------------------------------ host format records
void CopyHostFormat(vek_stream_instance* s) {
  void* format = s->settings.head.format;
  if (format == nullptr) return;  // nothing to copy; the null pointer stays
  const int32_t type = s->settings.head.stream_type;
  void* copy = nullptr;
  size_t size = 0;
  // The input front end reads a video record for 1-128 and an audio record for 130-259.
  if (StreamTypeDescribesVideo(type)) {
    copy = &s->host_video_format;
    size = sizeof(s->host_video_format);
  } else if (StreamTypeDescribesAudio(type)) {
    copy = &s->host_audio_format;
    size = sizeof(s->host_audio_format);
  } else if (type == VEK_STREAM_TYPE_KWSB || StreamTypeIsText(type) ||
             type == VEK_STREAM_TYPE_KWSA) {
    copy = &s->host_subtitle_format;
    size = sizeof(s->host_subtitle_format);
  } else if (StreamTypeIsData(type)) {
    copy = &s->host_data_format;
    size = sizeof(s->host_data_format);
  } else {
    // Nothing reads a record for the other codes: the host's pointer, which may be freed when
    // the call returns, is not kept.
    s->settings.head.format = nullptr;
    return;
  }
  std::memcpy(copy, format, size);
  s->settings.head.format = copy;
}

int CountStreamsOfKind(const vek_mux_instance* m, int kind) {
  int n = 0;
  mux_for_each_stream(m, [&](const vek_stream_instance* s) {
    if ((kind == VEK_KIND_VIDEO && s->is_video) || (kind == VEK_KIND_AUDIO && s->is_audio) ||
        (kind == VEK_KIND_SUBTITLE && s->is_subtitle)) {
      ++n;
    }
  });
  return n;
}

// ------------------------------------------------------------------ fonts
// Loads the font of a subtitle stream. In file mode it is cut down to the characters of the
// subtitle file within the stream's subset budget; in stream mode (no file to read the
// characters from) the whole font is attached, in a buffer sized to the font.
int32_t LoadFont(vek_mux_instance* m, vek_stream_instance* s) {
  vek_open_request req = {static_cast<int32_t>(s->settings.flags), s->settings.font_file, nullptr,
                          nullptr, 0};
  if (mux_open_input_file(m, &req) != 0) return 1;
  s->font_file_name = req.name_copy;
  s->settings.font_file = s->font_file_name;  // the host's text may go when the call returns
  const uint64_t length = req.size;
  uint8_t* font = nullptr;
  if (length > VEK_FONT_FILE_MAX) {
    std::fclose(req.file);
    mux_error(m, "Unable to allocate %d bytes for a font buffer", ClampToInt(length));
    return 1;
  }
  if (length != 0) {
    font = static_cast<uint8_t*>(mux_alloc(m, static_cast<uint32_t>(length)));
    if (font == nullptr) {
      std::fclose(req.file);
      mux_error(m, "Unable to allocate %d bytes for a font buffer", ClampToInt(length));
      return 1;
    }
    if (std::fread(font, 1, static_cast<size_t>(length), req.file) != length) {
      std::fclose(req.file);
      mux_free(m, font);
      mux_error(m, "Unable to read %d bytes from font file", ClampToInt(length));
      return 1;
    }
  }
  std::fclose(req.file);
  if (s->settings.font_subset_size == 0) s->settings.font_subset_size = VEK_FONT_SUBSET_DEFAULT;
  const uint32_t budget = s->settings.font_subset_size;
  const uint32_t font_length = static_cast<uint32_t>(length);
  s->font_first_time = 0;
  s->font_last_time = 0;
  if (m->file_mode && font != nullptr) {
    s->font_data = static_cast<uint8_t*>(mux_alloc(m, budget));
    if (s->font_data == nullptr) {
      mux_free(m, font);
      mux_error(m, "Unable to allocate %d bytes for a font subset buffer", ClampToInt(budget));
      return 1;
    }
    s->font_size = budget;
    uint32_t start = 0;
    const int32_t r = FontSubsetForSubtitles(s->file_name, 0, budget, &start, font, font_length,
                                             s->font_data, &s->font_size, &s->font_first_time,
                                             &s->font_last_time, nullptr, nullptr);
    if (r == -1) {
      // The font cannot be cut down (or the subtitles not read): the whole font is attached
      // in its place, within the budget, but only a font whose tables hold together.
      s->font_size = 0;
      const uint16_t fault = SfntCheckFont(font, font_length);
      if (fault != 0) {
        mux_warning(m, "The font '%s' is not attached: %s.", s->settings.font_file,
                    SfntErrorText(fault));
        mux_free(m, s->font_data);
        s->font_data = nullptr;
      } else if (font_length <= budget) {
        mux_warning(m,
                    "The font '%s' could not be cut down to the characters of the subtitles: "
                    "it is attached whole.",
                    s->settings.font_file);
        std::memcpy(s->font_data, font, font_length);
        s->font_size = font_length;
      }
    } else if (r < 0) {
      s->font_size = 0;
    }
    mux_free(m, font);
    if (s->font_data == nullptr) return 0;  // nothing to attach, said above
  } else {
    s->font_data = font;
    s->font_size = font_length;
  }
  if (s->font_size == 0) {
    mux_warning(m, "Unable to create a font subset for the specified font.");
    mux_free(m, s->font_data);
    s->font_data = nullptr;
  }
  return 0;
}

// Gives the host's input stream back its own handler and owner word.
void UnhookInput(vek_stream_instance* s) {
  if (!s->input_hooked || s->input == nullptr) return;
  s->input->aux_info = s->saved_aux_info;
  s->input->user_data = s->saved_user_data;
  s->input_hooked = 0;
}

}  // namespace

int mux_kind_of(int32_t type, uint32_t flags) {
  if (StreamTypeIsVideo(type)) return VEK_KIND_VIDEO;
  if (StreamTypeIsAudio(type)) return VEK_KIND_AUDIO;
  if (StreamTypeIsText(type) || type == VEK_STREAM_TYPE_KWSB ||
      type == VEK_STREAM_TYPE_KWSA) {
    return VEK_KIND_SUBTITLE;
  }
  if (flags & VEK_STREAM_FLAG_VIDEO) return VEK_KIND_VIDEO;
  if (flags & VEK_STREAM_FLAG_AUDIO) return VEK_KIND_AUDIO;
  if (flags & VEK_STREAM_FLAG_SUBTITLE) return VEK_KIND_SUBTITLE;
  return VEK_KIND_NONE;
}

int32_t mux_copy_names(vek_mux_instance* m, uint32_t word, const char* const texts[4],
                       vek_names_record* out) {
  std::memset(out, 0, sizeof(*out));
  out->word = word;
  bool failed = false;
  size_t lengths[4] = {};
  for (int i = 0; i < 4; ++i) {
    if (texts[i] == nullptr) continue;
    const size_t n = std::strlen(texts[i]);
    if (n == 0) continue;
    lengths[i] = n;
    if (n > (INT32_MAX - 2) / 2) {
      failed = true;
      continue;
    }
    out->texts[i].length = static_cast<int32_t>(2 * n);
    out->texts[i].text = static_cast<char*>(mux_alloc(m, static_cast<uint32_t>(2 * n + 2)));
    if (out->texts[i].text == nullptr) failed = true;
  }
  if (failed) {
    mux_error(m, "Unable to allocate memory for a chapter names");
    mux_free_names(m, out);
    return 1;
  }
  for (int i = 0; i < 4; ++i) {
    if (out->texts[i].text == nullptr) continue;
    std::memset(out->texts[i].text, 0, 2 * lengths[i] + 2);
    std::memcpy(out->texts[i].text, texts[i], lengths[i] + 1);
  }
  return 0;
}

void mux_free_names(vek_mux_instance* m, vek_names_record* names) {
  for (vek_name_text& t : names->texts) {
    mux_free(m, t.text);
    t.text = nullptr;
    t.length = 0;
  }
}

int32_t mux_add_title(vek_mux_instance* m, const vek_title_settings* settings) {
  if (!m->initialized) {
    mux_error(m, "Muxer has not been initialized.");
    return -1;
  }
  if (m->title_count >= VEK_MUX_MAX_TITLES) {
    mux_error(m, "Maximum number of titles (%d) reached.", m->title_count);
    return -1;
  }
  if (m->title_count >= 1 && (m->container_type == L1_MODULE_AVI1_WRITE ||
                              m->container_type == L1_MODULE_AVI2_WRITE)) {
    mux_error(m,
              "An AVI file holds one title: title %d cannot be added (write each title to a "
              "file of its own, or use Matroska for several titles).",
              m->title_count + 1);
    return -1;
  }
  const uint32_t size = static_cast<uint32_t>(sizeof(vek_title_instance));
  vek_title_instance* t = static_cast<vek_title_instance*>(mux_alloc(m, size));
  if (t == nullptr) {
    mux_error(m, "Could not allocate %d bytes for a title instance.", static_cast<int>(size));
    return -1;
  }
  std::memset(static_cast<void*>(t), 0, sizeof(*t));
  if (settings != nullptr) {
    std::memcpy(&t->settings, settings, sizeof(t->settings));
    t->settings.chapters = nullptr;  // the host's array: its entries are copied below
    const int32_t count = settings->chapter_count;
    if (count > 0 && settings->chapters != nullptr) {
      const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(vek_chapter_record);
      t->chapters =
          bytes <= UINT32_MAX
              ? static_cast<vek_chapter_record*>(mux_alloc(m, static_cast<uint32_t>(bytes)))
              : nullptr;
      if (t->chapters == nullptr) {
        mux_error(m, "Unable to create a chapter list.");
        mux_title_destroy(m, t);
        return -1;
      }
      for (int32_t k = 0; k < count; ++k) {
        vek_chapter_record* rec = &t->chapters[k];
        std::memset(static_cast<void*>(rec), 0, sizeof(*rec));
        std::memcpy(&rec->entry, &settings->chapters[k], sizeof(rec->entry));
        const char* texts[4] = {rec->entry.language, rec->entry.second_text, nullptr,
                                rec->entry.title};
        if (rec->entry.start_time > VEK_MUX_MAX_CHAPTER_TIME ||
            rec->entry.end_time > VEK_MUX_MAX_CHAPTER_TIME) {
          mux_error(m,
                    "Chapter %d has a time out of range: the largest is %llu x 100 ns "
                    "(2562047:47:16.854).",
                    static_cast<int>(k) + 1,
                    static_cast<unsigned long long>(VEK_MUX_MAX_CHAPTER_TIME));
          mux_title_destroy(m, t);
          return -1;
        }
        if (mux_copy_names(m, rec->entry.word0, texts, &rec->names) != 0) {
          mux_title_destroy(m, t);
          return -1;
        }
        // The entry keeps the library's copies, not the host's texts.
        rec->entry.language = rec->names.texts[0].text;
        rec->entry.second_text = rec->names.texts[1].text;
        rec->entry.title = rec->names.texts[3].text;
        t->chapter_count = static_cast<uint32_t>(k + 1);
        if (mux_is_matroska(m)) {
          const std::string number = std::to_string(k + 1);
          WarnCleaned(m, rec->names.texts[3].text, VEK_MUX_MAX_CHAPTER_TITLE, "Chapter " + number,
                      "title");
          WarnLanguage(m, rec->names.texts[0].text, "chapter " + number);
        }
      }
    }
  }
  const int32_t index = m->title_count;
  t->title_number = static_cast<uint32_t>(index);
  m->titles[index] = t;
  m->title_count = index + 1;
  return index;
}

int32_t mux_open_input_file(vek_mux_instance* m, vek_open_request* req) {
  req->name_copy = nullptr;
  req->file = nullptr;
  req->size = 0;
  if (req->flags < 0) {
    mux_error(m,
              "Unicode not support on non-windows platforms (bit 31 of "
              "vek_stream_settings.flags marks wide-character file names).");
    return 1;
  }
  // Opened without waiting: a pipe or a device at the name must not hold the run until a
  // writer comes (it is refused below); a regular file reads as ever once the flag is cleared.
  std::FILE* f = nullptr;
  int reason = req->name == nullptr ? errno : 0;
  if (req->name != nullptr) {
    const int fd = ::open(req->name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      const int fl = ::fcntl(fd, F_GETFL);
      f = fl >= 0 && ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0 ? ::fdopen(fd, "rb") : nullptr;
      if (f == nullptr) {
        reason = errno;
        ::close(fd);
      }
    } else {
      reason = errno;
    }
  }
  struct stat st;
  // A directory opens for reading here but gives no bytes: it is not an input file.
  if (f != nullptr) {
    if (fstat(fileno(f), &st) != 0) {
      reason = errno;
    } else if (S_ISDIR(st.st_mode)) {
      reason = EISDIR;
    }
    if (reason != 0) {
      std::fclose(f);
      f = nullptr;
    }
  }
  if (f == nullptr) {
    mux_error(m, "Unable to open the input file '%s': %s",
              req->name != nullptr ? req->name : "", std::strerror(reason));
    return 1;
  }
  const size_t len = std::strlen(req->name);
  const uint64_t copy_size = 2 * static_cast<uint64_t>(len) + 2;
  char* copy = copy_size <= INT32_MAX
                   ? static_cast<char*>(mux_alloc(m, static_cast<uint32_t>(copy_size)))
                   : nullptr;
  if (copy == nullptr) {
    std::fclose(f);
    mux_error(m, "Unable to allocate %d for a filename string", ClampToInt(copy_size));
    return 1;
  }
  std::memset(copy, 0, static_cast<size_t>(copy_size));
  std::memcpy(copy, req->name, len);
  if (!S_ISREG(st.st_mode) || st.st_size < 0) {
    mux_free(m, copy);
    std::fclose(f);
    mux_error(m, "Unable to get the file size of the input file '%s': not a regular file",
              req->name);
    return 1;
  }
  req->name_copy = copy;
  req->file = f;
  req->size = static_cast<uint64_t>(st.st_size);
  return 0;
}

namespace {

// The title a new stream joins, or null (said) when the settings' index names none or the
// title is full. The first stream creates title 0 only; any other index names a title the
// host added.
vek_title_instance* TitleForNewStream(vek_mux_instance* m, int title_index) {
  if (m->title_count == 0 && title_index != 0) {
    mux_error(m,
              "Invalid title number. vek_stream_settings.title_index is %d; no title exists "
              "(vekMuxAddTitle adds them; the first stream creates title 0 only for index 0).",
              title_index);
    return nullptr;
  }
  if (m->title_count == 0) {
    vek_title_settings empty;
    std::memset(&empty, 0, sizeof empty);
    if (mux_add_title(m, &empty) < 0) return nullptr;
  }
  if (title_index >= m->title_count || m->titles[title_index] == nullptr) {
    if (m->title_count == 1) {
      mux_error(m, "Invalid title number. vek_stream_settings.title_index is %d; only title 0 exists.",
                title_index);
    } else {
      mux_error(m,
                "Invalid title number. vek_stream_settings.title_index is %d; titles 0 to %d "
                "exist.",
                title_index, m->title_count - 1);
    }
    return nullptr;
  }
  vek_title_instance* title = m->titles[title_index];
  if (title->stream_count >= VEK_MUX_MAX_STREAMS) {
    mux_error(m, "Maximum number of streams (%d) reached.", static_cast<int>(title->stream_count));
    return nullptr;
  }
  // A container title takes 25 tracks: a stream beyond them is refused here, before anything
  // of it is read, not when the container starts.
  if (title->stream_count >= L2_TITLE_MAX_STREAMS) {
    mux_error(m, "Stream %d is refused: an output title holds at most %d streams.",
              static_cast<int>(title->stream_count) + 1, L2_TITLE_MAX_STREAMS);
    return nullptr;
  }
  return title;
}

// The kind of a new stream from its stated type and flags; a text subtitle file given
// without either is known from its text, whatever its name, and gets the subtitle flag.
int KindOfNewStream(const vek_mux_instance* m, int32_t type, uint32_t* flags,
                    const char* file_name) {
  int kind = mux_kind_of(type, *flags);
  if (m->file_mode && kind == VEK_KIND_NONE && type == 0 && (*flags & 0x80000000u) == 0 &&
      IsTextSubtitleFile(file_name)) {
    *flags |= VEK_STREAM_FLAG_SUBTITLE;
    kind = VEK_KIND_SUBTITLE;
  }
  return kind;
}

// A zeroed stream instance holding a copy of the settings, or null (said).
vek_stream_instance* NewStreamInstance(vek_mux_instance* m, const vek_stream_settings* settings,
                                       uint32_t flags) {
  const uint32_t size = static_cast<uint32_t>(sizeof(vek_stream_instance));
  vek_stream_instance* s = static_cast<vek_stream_instance*>(mux_alloc(m, size));
  if (s == nullptr) {
    mux_error(m, "Could not allocate %d bytes for a stream instance.", static_cast<int>(size));
    return nullptr;
  }
  // Every field starts at zero except the decoder configuration's bytes: only the first
  // decoder_config_size of them are ever read, and leaving the rest untouched keeps its 64 KiB
  // of pages out of memory for the streams (most) whose configuration is short.
  {
    uint8_t* const base = reinterpret_cast<uint8_t*>(s);
    uint8_t* const config = s->decoder_config;
    uint8_t* const after = config + sizeof(s->decoder_config);
    std::memset(base, 0, static_cast<size_t>(config - base));
    std::memset(after, 0, static_cast<size_t>(base + sizeof(*s) - after));
  }
  s->init.Clear();
  std::memcpy(&s->settings, settings, sizeof(s->settings));
  s->settings.flags = flags;
  s->mux = m;
  return s;
}

// Copies what the settings point to (format record, decoder configuration, texts) into the
// stream, so the settings copy keeps no host pointer: the host may free its texts when the
// call returns. Returns 0, or 1 when the texts cannot be copied (said).
int32_t KeepHostData(vek_mux_instance* m, vek_stream_instance* s, uint32_t flags) {
  CopyHostFormat(s);
  const uint16_t config_size = s->settings.head.decoder_config_size;
  if (config_size != 0 && s->settings.head.decoder_config != nullptr) {
    std::memcpy(s->decoder_config, s->settings.head.decoder_config, config_size);
    s->decoder_config_size = config_size;
    s->settings.head.decoder_config = s->decoder_config;
  }
  const char* texts[4] = {s->settings.language, s->settings.second_code, s->settings.third_code,
                          s->settings.track_name};
  if (mux_copy_names(m, flags, texts, &s->names) != 0) return 1;
  if (s->decoder_config_size == 0) s->settings.head.decoder_config = nullptr;
  s->settings.language = s->names.texts[0].text;
  s->settings.second_code = s->names.texts[1].text;
  s->settings.third_code = s->names.texts[2].text;
  s->settings.track_name = s->names.texts[3].text;
  return 0;
}

// Warns about the stream's texts the output will not keep as given, and drops the font of a
// stream that is not a subtitle.
void WarnStreamTexts(vek_mux_instance* m, vek_stream_instance* s, const vek_title_instance* title,
                     int kind, const char* file_name) {
  // The input as these warnings name it: its file, or its number in the title from 1.
  const std::string number = std::to_string(title->stream_count + 1);
  const std::string named =
      file_name != nullptr ? "'" + std::string(file_name) + "'" : "input stream " + number;
  if (mux_is_matroska(m)) {
    WarnCleaned(m, s->names.texts[3].text, sizeof(L1StreamNameProp::name) - 1,
                file_name != nullptr ? named : "Input stream " + number, "name");
    // A program stream's texts are lists for its tracks, looked at when they are known.
    if (s->settings.head.input_format != 1) WarnLanguage(m, s->names.texts[0].text, named);
  }
  if (s->settings.font_file != nullptr && kind != VEK_KIND_SUBTITLE) {
    mux_warning(m, "The font file '%s' of %s is not attached: it is not a subtitle stream.",
                s->settings.font_file, named.c_str());
  }
  if (kind != VEK_KIND_SUBTITLE) s->settings.font_file = nullptr;
}

// Records the stream's stated type where it binds and its kind. Returns 1 (said) for a KWSA
// or KWSB stream in file mode.
int32_t SetStreamRole(vek_mux_instance* m, vek_stream_instance* s, int32_t type, int kind) {
  if (type == VEK_STREAM_TYPE_KWSB || type == VEK_STREAM_TYPE_KWSA) {
    if (m->file_mode) {
      mux_error(m, "KWSA and KWSB streams are not supported in file muxing mode.");
      return 1;
    }
    s->init.stream_type = type;
  } else if (StreamTypeIsText(type)) {
    // Also in file mode: a stated text type is binding; the text is checked against it.
    s->init.stream_type = type;
  }
  s->is_video = kind == VEK_KIND_VIDEO;
  s->is_audio = kind == VEK_KIND_AUDIO;
  s->is_subtitle = kind == VEK_KIND_SUBTITLE;
  return 0;
}

// In file mode: opens the stream's file and puts a fifo in front of it. A container is
// refused before anything of it is read as a stream, unless the host stated the stream's
// type: that binds. Returns 0, or 1 (said).
int32_t OpenStreamFile(vek_mux_instance* m, vek_stream_instance* s, int32_t type, uint32_t flags,
                       const char* file_name) {
  vek_open_request req = {static_cast<int32_t>(flags), file_name, nullptr, nullptr, 0};
  if (mux_open_input_file(m, &req) != 0) return 1;
  s->file = req.file;
  // Subtitle text is read in small chunks; a large stdio buffer of our own keeps that to
  // one system call per MiB (without it the default buffer serves). Other streams are read
  // straight into their rings, past stdio.
  if (s->is_subtitle) s->file_read_buffer = static_cast<char*>(std::malloc(kFileReadBuffer));
  if (s->file_read_buffer != nullptr &&
      std::setvbuf(s->file, s->file_read_buffer, _IOFBF, kFileReadBuffer) != 0) {
    std::free(s->file_read_buffer);
    s->file_read_buffer = nullptr;
  }
  s->file_name = req.name_copy;
  s->file_size = s->file_remaining = req.size;
  if (type == 0) {
    uint8_t head[kContainerSniffBytes];
    const ssize_t got = ::pread(fileno(s->file), head, sizeof head, 0);
    const std::string refusal =
        mux_container_refusal(file_name, head, got > 0 ? static_cast<size_t>(got) : 0);
    if (!refusal.empty()) {
      mux_error(m, "%s.", refusal.c_str());
      return 1;
    }
  }
  s->file_fifo = stream_fifo_create(VEK_FIFO_COUNT, VEK_FIFO_RESERVE);
  if (s->file_fifo == nullptr) {
    mux_error(m, "Unable to create a file fifo");
    return 1;
  }
  s->input = &s->file_fifo->reader;
  return 0;
}

// Takes over the input's handler and owner word (UnhookInput gives them back).
void HookInput(vek_stream_instance* s) {
  s->saved_aux_info = s->input->aux_info;
  s->saved_user_data = s->input->user_data;
  s->input_hooked = 1;
  s->input->aux_info = mux_input_aux_info;
  s->input->user_data = s;
  s->input_chunk_size = s->input->chunk_size(s->input);
}

}  // namespace

int32_t mux_add_stream(vek_mux_instance* m, const vek_stream_settings* settings,
                       bufstream_tt* input, const char* file_name) {
  vek_title_instance* title = TitleForNewStream(m, settings->title_index);
  if (title == nullptr) return 1;
  const int32_t type = settings->head.stream_type;
  uint32_t flags = settings->flags;
  const int kind = KindOfNewStream(m, type, &flags, file_name);
  // The container holds 32 streams of one kind over all titles together.
  if (kind != VEK_KIND_NONE && CountStreamsOfKind(m, kind) >= VEK_MUX_MAX_STREAMS) {
    mux_error(m, "Maximum number of streams (%d) reached.", VEK_MUX_MAX_STREAMS);
    return 1;
  }

  vek_stream_instance* s = NewStreamInstance(m, settings, flags);
  if (s == nullptr) return 1;
  auto fail = [&] {
    UnhookInput(s);
    mux_stream_destroy(m, s);
    return 1;
  };

  if (KeepHostData(m, s, flags) != 0) return fail();
  WarnStreamTexts(m, s, title, kind, file_name);
  if (SetStreamRole(m, s, type, kind) != 0) return fail();

  if (m->file_mode) {
    if (OpenStreamFile(m, s, type, flags, file_name) != 0) return fail();
  } else {
    s->input = input;
  }
  HookInput(s);

  if (s->is_subtitle && s->settings.font_file != nullptr) {
    if (LoadFont(m, s) != 0) return fail();
  }

  s->block_list = new (std::nothrow) MuxBlockList();
  s->au_list = new (std::nothrow) MuxAuList();
  if (s->block_list == nullptr || s->au_list == nullptr) {
    mux_error(m, "Unable to create an access unit list for input stream.");
    return fail();
  }

  s->title_number = title->title_number;
  s->index_in_title = title->stream_count;
  title->streams[title->stream_count++] = s;
  return 0;
}

void mux_stream_destroy(vek_mux_instance* m, vek_stream_instance* s) {
  if (s == nullptr) return;
  mux_stream_release_parser(s);
  mux_free(m, s->font_data);
  mux_free(m, s->font_file_name);
  mux_free_names(m, &s->names);
  delete s->block_list;
  delete s->text_block_list;
  mux_text_free(s);
  delete s->au_list;
  mux_free(m, s->file_name);
  if (s->file != nullptr) std::fclose(s->file);
  std::free(s->file_read_buffer);
  stream_fifo_free(s->file_fifo);
  stream_fifo_free(s->text_fifo);
  mux_free(m, s);
}

void mux_title_destroy(vek_mux_instance* m, vek_title_instance* t) {
  if (t == nullptr) return;
  if (t->chapters != nullptr) {
    for (uint32_t k = 0; k < t->chapter_count; ++k) mux_free_names(m, &t->chapters[k].names);
    mux_free(m, t->chapters);
  }
  mux_free(m, t);
}

void mux_destroy_titles(vek_mux_instance* m) {
  for (int t = 0; t < VEK_MUX_MAX_TITLES; ++t) {
    vek_title_instance* title = m->titles[t];
    if (title == nullptr) continue;
    for (int i = 0; i < title->stream_count; ++i) {
      mux_stream_destroy(m, title->streams[i]);
      title->streams[i] = nullptr;
    }
    title->stream_count = 0;
    mux_title_destroy(m, title);
    m->titles[t] = nullptr;
  }
  m->title_count = 0;
  // The per-kind tables named streams that no longer exist.
  m->video_count = m->audio_count = m->subtitle_count = 0;
  std::memset(m->video_streams, 0, sizeof(m->video_streams));
  std::memset(m->audio_streams, 0, sizeof(m->audio_streams));
  std::memset(m->subtitle_streams, 0, sizeof(m->subtitle_streams));
}
