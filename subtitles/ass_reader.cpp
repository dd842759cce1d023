/*
 * Loads an SSA or ASS script whole and then serves its events one by one as subtitle cues. Open
 * walks the lines, lets section headings choose a line parser, and fills the script info, style
 * and event lists. In the style and event sections a Format line has to come first, because it
 * builds the column map by which later lines are split. Event times stay text until an event is
 * read or sought. Reading and seeking share current_, the index of the next event to serve.
 */
#include <cstdio>
#include <cstring>
#include <new>

#include "subtitles/subtitle_text.h"
#include "subtitles/text_subtitle_read.h"

namespace {

// The place of a name is its column index: MapFields stores it and SplitFields writes to
// columns[index], so the order must match the column constants.
const char* const kStyleColumns[ASS_STYLE_COLUMNS] = {
    "Name",      "Fontname",    "Fontsize", "PrimaryColour", "SecondaryColour",
    "TertiaryColour", "BackColour", "OutlineColour", "Bold", "Italic",
    "Underline", "StrikeOut",   "ScaleX",   "ScaleY",        "Spacing",
    "Angle",     "BorderStyle", "Outline",  "Shadow",        "Alignment",
    "MarginL",   "MarginR",     "MarginV",  "AlphaLevel",    "Encoding"};

// ASS_EVENT_START, ASS_EVENT_END and ASS_EVENT_TEXT index rows by the order of this table. Both
// Marked and Layer have a column, as have Name and Actor, so either spelling of a Format line
// finds its place.
const char* const kEventColumns[ASS_EVENT_COLUMNS] = {
    "Marked", "Start", "End", "Style", "Name", "MarginL",
    "MarginR", "MarginV", "Effect", "Text", "Layer", "Actor"};

// Keys of the [Script Info] section, in the order of AssScriptInfo's fields.
const char* const kScriptInfoKeys[ASS_SCRIPT_INFO_FIELDS] = {
    "Title:", "Original Script:", "Original Translation:", "Original Editing:",
    "Original Timing:", "Synch Point:", "Script Updated By:", "Update Details:",
    "ScriptType:", "Collisions:", "PlayResX:", "PlayResY:", "PlayDepth:", "Timer:",
    "WrapStyle:"};

// Lines under kFonts and kGraphics are passed over; these values only stop them from being parsed
// as part of the section before.
enum class Section { kNone, kScriptInfo, kStyles, kEvents, kFonts, kGraphics };

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string WithoutSpaces(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

// One time column as "%lld:%lld:%lld.%lld": missing numbers count as 0; false for a negative
// part or a time out of range.
bool ScanAssTime(const std::string& column, int64_t* out) {
  int64_t v[4];
  const char* p = column.c_str();
  SubtitleScanClock(&p, '.', true, v);
  uint64_t t;
  // 100000 is a hundredth of a second in 100 ns units, the scale of the last number of the column.
  if (!SubtitleTime100ns(v[0], v[1], v[2], v[3], 100000, &t)) return false;
  *out = static_cast<int64_t>(t);
  return true;
}

}  // namespace

CASSReader::~CASSReader() { Close(); }

void CASSReader::Reset() {
  scriptInfo_ = AssScriptInfo();
  styles_.clear();
  events_.clear();
  styleFormat_.clear();
  eventFormat_.clear();
  current_ = 0;
  scriptType_ = 0;
}

int32_t CASSReader::Close() {
  ITextSubtitleRead::Close();
  Reset();
  return 0;
}

void CASSReader::MapStyleField(const std::string& text, std::vector<AssFieldNode>* map) {
  MapFields(text, kStyleColumns, ASS_STYLE_COLUMNS, map);
}

void CASSReader::MapEventField(const std::string& text, std::vector<AssFieldNode>* map) {
  MapFields(text, kEventColumns, ASS_EVENT_COLUMNS, map);
}

// Turns a Format line into table indexes in the order of the line: "Layer, Start, End, Style,
// Text" gives 10, 1, 2, 3, 9 with the event table. Spaces are removed first so that names after ",
// " still match.
void CASSReader::MapFields(const std::string& text, const char* const* names, int count,
                           std::vector<AssFieldNode>* map) {
  map->clear();
  std::string t = WithoutSpaces(text);
  size_t pos = 0;
  // The last name sets pos to size + 1, which ends the loop; an empty text is still looked at once
  // and matches no name.
  while (pos <= t.size()) {
    size_t comma = t.find(',', pos);
    if (comma == std::string::npos) comma = t.size();
    const std::string name = t.substr(pos, comma - pos);
    for (int i = 0; i < count; ++i) {
      if (name == names[i]) {
        map->push_back(AssFieldNode{name, nullptr, i});
        break;
      }
    }
    pos = comma + 1;
  }
  // The links are set only after the last push_back, since growth moves the nodes. They point into
  // this very vector, so a copy of it would still link to the original's nodes.
  for (size_t i = 0; i + 1 < map->size(); ++i) (*map)[i].next = &(*map)[i + 1];
}

void CASSReader::SplitFields(const std::vector<AssFieldNode>& map, std::string text,
                             std::string* row) {
  size_t pos = 0;
  for (size_t i = 0; i < map.size(); ++i) {
    if (pos < text.size() && text[pos] == ',') ++pos;
    std::string field;
    // The last mapped column takes the whole rest, commas included, so a dialogue text "Hi, you"
    // stays in one piece.
    if (i + 1 == map.size()) {
      field = pos < text.size() ? text.substr(pos) : std::string();
      pos = text.size();
    } else {
      size_t comma = text.find(',', pos);
      // Once the text has run out, pos stays at its end and the columns still due before the last
      // get empty strings.
      if (comma == std::string::npos) comma = text.size();
      field = text.substr(pos, comma - pos);
      pos = comma;
    }
    row[map[i].index] = field;
  }
}

void CASSReader::ParseScriptInfoLine(const std::string& line) {
  if (line.empty()) return;
  for (int i = 0; i < ASS_SCRIPT_INFO_FIELDS; ++i) {
    // The first key that fits ends the search, and a line with an unknown key changes nothing.
    // "PlayResX: 640" stores "640".
    if (!StartsWith(line, kScriptInfoKeys[i])) continue;
    // The second white-space separated word of the line.
    size_t p = 0;
    const size_t n = line.size();
    auto space = [&](size_t k) { return SubtitleIsSpace(static_cast<uint8_t>(line[k])); };
    while (p < n && space(p)) ++p;
    while (p < n && !space(p)) ++p;
    while (p < n && space(p)) ++p;
    size_t e = p;
    while (e < n && !space(e)) ++e;
    scriptInfo_.fields[i] = line.substr(p, e - p);
    return;
  }
}

int32_t CASSReader::ParseStyles(const std::string& line) {
  if (StartsWith(line, "Format:")) {
    MapStyleField(line.substr(line.find(':') + 1), &styleFormat_);
    return 0;
  }
  // Without an earlier Format line there is no map to split by, so the style is refused.
  if (!StartsWith(line, "Style:") || styleFormat_.empty()) return -1;
  std::string t = WithoutSpaces(line);
  t = t.substr(t.find(':') + 1);
  styles_.emplace_back();
  SplitFields(styleFormat_, t, styles_.back().columns);
  return 0;
}

int32_t CASSReader::ParseEvents(const std::string& line) {
  if (StartsWith(line, "Format:")) {
    MapEventField(line.substr(line.find(':') + 1), &eventFormat_);
    return 0;
  }
  // Lines of other kinds, and dialogue before the Format line, are refused and store no event.
  if (!StartsWith(line, "Dialogue:") || eventFormat_.empty()) return -1;
  // 9 is the length of "Dialogue:". One following space is dropped; spaces further on belong to
  // the fields and are kept.
  std::string t = line.substr(9);
  if (!t.empty() && t[0] == ' ') t.erase(0, 1);
  events_.emplace_back();
  SplitFields(eventFormat_, t, events_.back().columns);
  return 0;
}

// Succeeds only when both times can be read; otherwise both results are 0, so no half-read pair
// gets out.
int32_t CASSReader::ParseTime(const AssEvent& event, int64_t* start, int64_t* end) {
  *start = *end = 0;
  const std::string& a = event.columns[ASS_EVENT_START];
  const std::string& b = event.columns[ASS_EVENT_END];
  if (a.empty() || b.empty()) return -1;
  if (!ScanAssTime(a, start) || !ScanAssTime(b, end)) {
    *start = *end = 0;
    return -1;
  }
  return 0;
}

int32_t CASSReader::Open(const char* fileName) {
  // This first Open tests the name. Close then drops what it set up along with an earlier script,
  // so the lists, the maps and current_ start fresh before the real Open.
  if (ITextSubtitleRead::Open(fileName) != 0) return SUBTITLE_READ_CANNOT_OPEN;
  Close();
  encoding_ = DetectEncoding(fileName);
  const int32_t result = ITextSubtitleRead::Open(fileName);
  if (result != 0) return SUBTITLE_READ_CANNOT_OPEN;
  try {
    Section section = Section::kNone;
    std::string headerText;
    char buffer[SUBTITLE_LINE_SIZE];
    bool last = false;
    while (!last) {
      if (!ReadLine(buffer)) {
        last = true;
        // Emptying the buffer makes the last pass meet an empty line instead of parsing the
        // previous one again.
        buffer[0] = 0;
      }
      const std::string line(buffer);
      if (headerSize_ == 0) {
        headerText += line;
        headerText += '\n';
      }
      // Blank and comment lines are skipped only here, after the header text has taken them in.
      if (line.empty() || StartsWith(line, "!:") || StartsWith(line, ";")) continue;
      if (line == "[Script Info]") {
        section = Section::kScriptInfo;
      } else if (line == "[V4+ Styles]") {
        section = Section::kStyles;
        // The script type comes from the styles heading, not from the ScriptType: field.
        scriptType_ = ASS_TAG_ASS;
      } else if (line == "[V4 Styles]") {
        section = Section::kStyles;
        scriptType_ = ASS_TAG_SSA;
      } else if (line == "[Events]") {
        section = Section::kEvents;
      } else if (line == "[Fonts]") {
        section = Section::kFonts;
      } else if (line == "[Graphics]") {
        section = Section::kGraphics;
      } else if (section == Section::kNone) {
        // Open still answers 0 here; scriptType_ stays 0, so GetStreamFormat reports failure.
        break;  // not a script: the rest is ignored
      } else if (section == Section::kScriptInfo) {
        ParseScriptInfoLine(line);
      } else if (section == Section::kStyles) {
        ParseStyles(line);
      } else if (section == Section::kEvents) {
        // ParseEvents also answers 0 for the Format line, and dialogue is refused before it. The
        // header therefore closes with the events' Format line and holds no dialogue.
        if (ParseEvents(line) == 0 && headerSize_ == 0) {
          header_.assign(headerText.begin(), headerText.end());
          headerSize_ = static_cast<uint32_t>(header_.size());
          headerText.clear();
          headerText.shrink_to_fit();
        }
      }
    }
  } catch (const std::bad_alloc&) {
    Close();
    return SUBTITLE_READ_NO_MEMORY;
  }
  current_ = 0;
  return result;
}

// Counts the commas in front of the text in a cue built by ReadNextSubtitle, so both must leave
// out the same columns. Layer, Start, End, Style, Text gives 3: read order, layer and style come
// first. Without a Text column the answer is -1.
int32_t CASSReader::TextFieldPosition() const {
  int32_t position = 1;  // the read order
  for (const AssFieldNode& f : eventFormat_) {
    if (f.index == ASS_EVENT_START || f.index == ASS_EVENT_END) continue;
    if (f.index == ASS_EVENT_TEXT) return position;
    ++position;
  }
  return -1;
}

int32_t CASSReader::ReadNextSubtitle(SubtitleCue* cue) {
  if (cue == nullptr) return SUBTITLE_READ_FAILED;
  cue->start = cue->end = 0;
  std::memset(cue->text, 0, sizeof cue->text);
  // An event whose times are missing or unreadable is skipped; the events after it are served.
  int64_t start = 0, end = 0;
  while (current_ < events_.size() && ParseTime(events_[current_], &start, &end) != 0) {
    ++current_;
  }
  if (current_ >= events_.size()) return SUBTITLE_READ_END;
  const AssEvent& e = events_[current_];
  // The read order is the event's index in the file, so skipped events leave gaps in the numbers.
  std::string text = std::to_string(current_);
  for (const AssFieldNode& f : eventFormat_) {
    if (f.index == ASS_EVENT_START || f.index == ASS_EVENT_END) continue;
    text += ',';
    text += e.columns[f.index];
  }
  // The cut falls between UTF-8 characters and leaves at least one byte of the cleared buffer as
  // the terminator.
  const size_t n = SubtitleUtf8Cut(text.data(), text.size(), SUBTITLE_CUE_TEXT_SIZE - 1);
  std::memcpy(cue->text, text.data(), n);
  cue->start = static_cast<uint64_t>(start);
  cue->end = static_cast<uint64_t>(end);
  ++current_;
  return 0;
}

// Takes the first event in file order whose span, both ends included, holds the time. With events
// at 1-2 s and 3-4 s, 2 s finds the first and 2.5 s fails, leaving current_ and *time as they
// were.
int32_t CASSReader::SetPosition(uint64_t* time) {
  if (time == nullptr) return SUBTITLE_READ_FAILED;
  const int64_t t = static_cast<int64_t>(*time);
  for (size_t i = 0; i < events_.size(); ++i) {
    int64_t start, end;
    if (ParseTime(events_[i], &start, &end) != 0) continue;
    if (start <= t && t <= end) {
      current_ = i;
      *time = static_cast<uint64_t>(start);
      return 0;
    }
  }
  return SUBTITLE_READ_FAILED;
}

int32_t CASSReader::GetStreamFormat(L1SubtitleFormat* format) {
  if (format == nullptr) return SUBTITLE_READ_NULL_ARGUMENT;
  // Cleared before the type is checked, so a failure also leaves the caller with an all-zero
  // description, and a script's width and height stay 0.
  std::memset(format, 0, sizeof *format);
  if (scriptType_ == 0) return SUBTITLE_READ_FAILED;
  format->recordType = L1_SUBTITLE_FORMAT_TYPE;
  format->handlerFourCC = KWTX;
  format->compressionFourCC = scriptType_;
  return 0;
}
