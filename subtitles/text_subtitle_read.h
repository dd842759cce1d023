// Text subtitle readers: the shared base (file, byte-order mark, line reader, cue list) and the
// SRT and SSA/ASS readers. A reader parses its whole file when it is opened and then serves the
// entries one at a time, in file order, as SubtitleCue records.
#ifndef SUBTITLES_TEXT_SUBTITLE_READ_H
#define SUBTITLES_TEXT_SUBTITLE_READ_H

#include <cstdint>
#include <string>
#include <vector>

#include "framework/l1_module.h"
#include "framework/quor_file.h"

constexpr uint32_t SUBTITLE_CUE_TEXT_SIZE = 1000;  // 999 bytes of text and the terminator
constexpr uint32_t SUBTITLE_LINE_SIZE = 1000;

// The compression FourCC of a text subtitle stream whose blocks are cue text.
constexpr uint32_t KWTX = VekFourCC('K', 'W', 'T', 'X');

// One timed text cue: UTF-8 text and 100-ns times.
struct SubtitleCue {
  char text[SUBTITLE_CUE_TEXT_SIZE];
  uint64_t start;
  uint64_t end;
};

// Byte-order marks as DetectTextBom reports them.
constexpr int32_t TEXT_BOM_UTF16LE = 0xFFFE;
constexpr int32_t TEXT_BOM_UTF16BE = 0xFEFF;
constexpr int32_t TEXT_BOM_UTF8 = 0xEFBBBF;

// Reader results besides 0.
constexpr int32_t SUBTITLE_READ_FAILED = -1;
constexpr int32_t SUBTITLE_READ_NULL_ARGUMENT = -2;
constexpr int32_t SUBTITLE_READ_CANNOT_OPEN = -3;
constexpr int32_t SUBTITLE_READ_END = -9;
constexpr int32_t SUBTITLE_READ_NO_MEMORY = -10;

class ITextSubtitleRead {
 public:
  ITextSubtitleRead() = default;
  ITextSubtitleRead(const ITextSubtitleRead&) = delete;
  ITextSubtitleRead& operator=(const ITextSubtitleRead&) = delete;
  // Closes the file if it is open and releases the header and the list storage.
  virtual ~ITextSubtitleRead();

  // 0 with the next entry copied into cue; -9 at the end of the entries.
  virtual int32_t ReadNextSubtitle(SubtitleCue* cue) = 0;
  // In: a time in 100 ns; out: the start of the entry the position now stands on.
  virtual int32_t SetPosition(uint64_t* time) = 0;
  virtual int32_t GetStreamFormat(L1SubtitleFormat* format) = 0;
  // Back to the first entry, as a fresh Open of the same file would stand (the entries are
  // not parsed again). The base has no entries of its own.
  virtual void Rewind() {}
  // The base opens the file read-only; the readers parse the whole file.
  virtual int32_t Open(const char* fileName);
  // Closes the file and releases the header.
  virtual int32_t Close();
  virtual uint32_t GetHeaderSize() const { return headerSize_; }
  virtual const uint8_t* GetHeaderData() const { return header_.empty() ? nullptr : header_.data(); }

  int32_t encoding() const { return encoding_; }

  // The byte-order mark of the named file (0xFFFE, 0xFEFF, 0xEFBBBF or 0; -1 when it cannot
  // be opened).
  static int32_t DetectEncoding(const char* fileName);
  // The next text line of the open file as UTF-8 into out (NUL-terminated, at most 999 bytes).
  // CR, CR LF and LF end a line; a last line without a line end is returned too. A line longer
  // than 999 bytes is cut (on a character boundary for UTF-16 files) and continues in the next
  // call. False at the end of the file or on a file error.
  bool ReadLine(char out[SUBTITLE_LINE_SIZE]);
  void FreeCues();

 protected:
  // A parsed cue: its times and where its text lies in cueText_ (kept compact: the text, not
  // the whole fixed-size record, of each cue).
  struct StoredCue {
    uint64_t start;
    uint64_t end;
    size_t textOffset;
    uint32_t textLength;
  };
  QuorFile* file_ = nullptr;
  std::vector<StoredCue> cues_;
  std::vector<char> cueText_;
  std::vector<uint8_t> header_;
  uint32_t headerSize_ = 0;
  int32_t encoding_ = -1;

 private:
  bool Fill(size_t need);
  bool NextByte(uint8_t* b);
  bool PeekByte(uint8_t* b);
  bool NextUnit(uint16_t* u);
  bool PeekUnit(uint16_t* u);
  bool ReadByteLine(char* out);
  bool ReadUtf16Line(char* out);

  // Read buffer over the file: the file is read in large pieces, not byte by byte.
  std::vector<uint8_t> buffer_;
  size_t bufferPos_ = 0;
  size_t bufferLen_ = 0;
  bool fileEnded_ = false;
  bool fileFailed_ = false;
  bool markSkipped_ = false;
  uint32_t pendingCodePoint_ = 0;  // a UTF-16 character cut off from the previous line
};

class CSRTReader : public ITextSubtitleRead {
 public:
  ~CSRTReader() override;
  int32_t ReadNextSubtitle(SubtitleCue* cue) override;
  int32_t SetPosition(uint64_t* time) override;
  int32_t GetStreamFormat(L1SubtitleFormat* format) override;
  void Rewind() override { nextIndex_ = 0; }
  // 0 when the file was read to its end; -3 when it cannot be opened; -1 when it ends right
  // after a counter line; -10 when a cue cannot be allocated.
  int32_t Open(const char* fileName) override;

  // 2: a cue was read; 3: the file ends before the next cue; -1: it ends after a counter line.
  int32_t ParseCue(SubtitleCue* cue);
  static bool IsBlankLine(const char* line, uint32_t capacity);
  // Parses "h:m:s,ms --> h:m:s,ms" into 100-ns times. False when the line is not a timing line
  // (fewer than eight numbers, a negative number, or a time beyond the 64-bit range).
  static bool ParseTimingLine(const char* line, uint64_t* start, uint64_t* end);

 private:
  uint32_t nextIndex_ = 0;
};

constexpr uint32_t ASS_TAG_ASS = 0x00535341;  // 'A','S','S',0
constexpr uint32_t ASS_TAG_SSA = 0x00415353;  // 'S','S','A',0

struct AssFieldNode {
  std::string name;
  AssFieldNode* next;
  int32_t index;
};

constexpr int ASS_STYLE_COLUMNS = 25;
constexpr int ASS_EVENT_COLUMNS = 12;
constexpr int ASS_EVENT_START = 1;
constexpr int ASS_EVENT_END = 2;
constexpr int ASS_EVENT_TEXT = 9;

struct AssStyle {
  std::string columns[ASS_STYLE_COLUMNS];
};

struct AssEvent {
  std::string columns[ASS_EVENT_COLUMNS];
};

constexpr int ASS_SCRIPT_INFO_FIELDS = 15;

struct AssScriptInfo {
  std::string fields[ASS_SCRIPT_INFO_FIELDS];
};

class CASSReader : public ITextSubtitleRead {
 public:
  ~CASSReader() override;
  int32_t ReadNextSubtitle(SubtitleCue* cue) override;
  int32_t SetPosition(uint64_t* time) override;
  int32_t GetStreamFormat(L1SubtitleFormat* format) override;
  void Rewind() override { current_ = 0; }
  int32_t Open(const char* fileName) override;
  int32_t Close() override;

  uint32_t scriptType() const { return scriptType_; }
  const AssScriptInfo& scriptInfo() const { return scriptInfo_; }
  const std::vector<AssStyle>& styles() const { return styles_; }
  const std::vector<AssEvent>& events() const { return events_; }
  // The number of comma-separated fields before the Text column in the cues this reader
  // serves (the read order counts as one); -1 when the events have no Text column.
  int32_t TextFieldPosition() const;

  void ParseScriptInfoLine(const std::string& line);
  int32_t ParseStyles(const std::string& line);
  int32_t ParseEvents(const std::string& line);
  // The field map of a styles or events Format line (the text after its ':'): the names of
  // the table's columns, in the line's order, each with its column slot.
  static void MapStyleField(const std::string& text, std::vector<AssFieldNode>* map);
  static void MapEventField(const std::string& text, std::vector<AssFieldNode>* map);
  static void MapFields(const std::string& text, const char* const* names, int count,
                        std::vector<AssFieldNode>* map);
  static void SplitFields(const std::vector<AssFieldNode>& map, std::string text,
                          std::string* row);
  static int32_t ParseTime(const AssEvent& event, int64_t* start, int64_t* end);

 private:
  void Reset();

  AssScriptInfo scriptInfo_;
  std::vector<AssStyle> styles_;
  std::vector<AssEvent> events_;
  size_t current_ = 0;
  std::vector<AssFieldNode> styleFormat_;
  std::vector<AssFieldNode> eventFormat_;
  uint32_t scriptType_ = 0;
};

#endif  // SUBTITLES_TEXT_SUBTITLE_READ_H
