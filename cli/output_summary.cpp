// The summary at the end of a run, read back from the output: a Matroska file's Segments,
// their tracks and their blocks, or an AVI file's stream headers. The reader checks every
// size against the element that holds it and against the file, so a damaged file gives a
// shorter summary, never a fault.
#include "cli/output_summary.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace vekcli {

namespace {

// Owns the FILE and closes it once, on every way out of ReadOutputSummary. The readers take it by
// pointer, because a copy would close the same FILE again.
class File {
 public:
  explicit File(FILE* f) : f_(f) {}
  ~File() {
    if (f_ != nullptr) std::fclose(f_);
  }
  // Each read seeks to an absolute position first, so the parsers may jump between elements
  // without caring where the last read ended. A short read counts as failure, and the buffer may
  // then be partly overwritten.
  bool ReadAt(uint64_t pos, void* buffer, size_t n) {
    if (fseeko(f_, static_cast<off_t>(pos), SEEK_SET) != 0) return false;
    return std::fread(buffer, 1, n, f_) == n;
  }

 private:
  FILE* f_;
};

// Keeps the last eight bytes when n is larger, so callers hold n to 8 or less. The bytes 01 02
// give 258, and n of 0 gives 0.
uint64_t BigEndian(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// ------------------------------------------------------------------------------ Matroska

constexpr uint32_t kEbml = 0x1A45DFA3;
// The ids include their length marker bits, just as DecodeHeader returns them, so they compare
// directly with Element::id.
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kInfo = 0x1549A966;
constexpr uint32_t kTimestampScale = 0x2AD7B1;
constexpr uint32_t kTracks = 0x1654AE6B;
constexpr uint32_t kTrackEntry = 0xAE;
constexpr uint32_t kTrackNumber = 0xD7;
constexpr uint32_t kTrackType = 0x83;
constexpr uint32_t kCodecId = 0x86;
constexpr uint32_t kCodecPrivate = 0x63A2;
constexpr uint32_t kLanguage = 0x22B59C;
constexpr uint32_t kName = 0x536E;
constexpr uint32_t kDefaultDuration = 0x23E383;
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint32_t kClusterTimestamp = 0xE7;
constexpr uint32_t kSimpleBlock = 0xA3;
constexpr uint32_t kBlockGroup = 0xA0;
constexpr uint32_t kBlock = 0xA1;
constexpr uint32_t kBlockDuration = 0x9B;

// The largest cluster read whole to count its blocks.
constexpr uint64_t kMaxCluster = 256u << 20;

struct Element {
  // The payload position counts from the start of the file after ReadHeader, but from the start of
  // the buffer after ParseHeader. The two must not be mixed.
  uint32_t id = 0;
  uint64_t data = 0;  // where the payload starts, in the bytes being walked
  uint64_t size = 0;
};

// The id and size of an element header in `b[0..n)`: false when none fits. `length` is the
// header's length; an unknown size is given as UINT64_MAX.
bool DecodeHeader(const uint8_t* b, uint64_t n, uint32_t* id, uint64_t* length, uint64_t* size) {
  if (n == 0) return false;
  // The number of leading zero bits in the first byte gives the id's length: 0x1A is 0001 1010 in
  // binary, so that id takes four bytes. At least one byte must remain for the size, hence id_len
  // >= n is refused.
  size_t id_len = 1;
  while (id_len <= 4 && !(b[0] & (0x80 >> (id_len - 1)))) ++id_len;
  if (id_len > 4 || id_len >= n) return false;
  *id = static_cast<uint32_t>(BigEndian(b, id_len));
  const uint8_t s0 = b[id_len];
  size_t size_len = 1;
  while (size_len <= 8 && !(s0 & (0x80 >> (size_len - 1)))) ++size_len;
  if (size_len > 8 || id_len + size_len > n) return false;
  // The size is coded like the id, but its marker bit is masked off: 0x82 is a size of 2, and 0x40
  // 0x02 is also 2, in two bytes. When all value bits are ones, as in a lone 0xFF, the size is
  // unknown. With eight size bytes the first has no value bits, so the seven that follow decide.
  uint64_t v = s0 & (0xFF >> size_len);
  bool unknown = v == (0xFFu >> size_len);
  for (size_t i = 1; i < size_len; ++i) {
    v = v << 8 | b[id_len + i];
    unknown = unknown && b[id_len + i] == 0xFF;
  }
  *length = id_len + size_len;
  *size = unknown ? UINT64_MAX : v;
  return true;
}

// An element header at `pos` of the bytes `p[0..end)`, its size cut to what `end` leaves (an
// unknown size reaches `end`). False when none fits.
bool ParseHeader(const uint8_t* p, uint64_t pos, uint64_t end, Element* e) {
  // DecodeHeader never reports a header longer than the bytes it was given, so e->data is at most
  // `end` and the subtraction below cannot wrap. A header takes at least two bytes, so a loop that
  // goes on at data + size always moves forward and ends.
  uint64_t length = 0, size = 0;
  if (pos >= end || !DecodeHeader(p + pos, end - pos, &e->id, &length, &size)) return false;
  e->data = pos + length;
  e->size = size > end - e->data ? end - e->data : size;
  return true;
}

// The same from the file.
bool ReadHeader(File* f, uint64_t pos, uint64_t end, Element* e) {
  // Twelve bytes hold the longest header DecodeHeader takes: four of id and eight of size. Near
  // `end` fewer are read, so that a short last element is not lost to a failed read.
  uint8_t b[12] = {};
  if (pos >= end) return false;
  const uint64_t n = end - pos < sizeof b ? end - pos : sizeof b;
  uint64_t length = 0, size = 0;
  if (!f->ReadAt(pos, b, static_cast<size_t>(n)) || !DecodeHeader(b, n, &e->id, &length, &size)) {
    return false;
  }
  e->data = pos + length;
  e->size = size > end - e->data ? end - e->data : size;
  return true;
}

// An empty payload and one longer than eight bytes both give 0, which ParseTrackEntry refuses as a
// track number and ParseSegment ignores as a timestamp scale.
uint64_t Unsigned(const uint8_t* p, uint64_t size) {
  return size <= 8 ? BigEndian(p, static_cast<size_t>(size)) : 0;
}

// What is gathered for one track while its Segment is read. ParseTrackEntry fills the description,
// CountBlock adds frames and widens the span from `first` to `end`, and ParseSegment turns that
// span into seconds at the end.
struct MkvTrack {
  TrackSummary summary;
  uint64_t default_duration = 0;  // ns
  // Set once a block has been counted. Until then `first` and `end` mean nothing, since 0 is also
  // a valid time.
  bool any = false;
  int64_t first = 0;  // ns
  int64_t end = 0;
};

// A four-character code as text, or empty when it holds other bytes.
std::string FourCCText(const uint8_t* p) {
  std::string s(reinterpret_cast<const char*>(p), 4);
  for (char c : s) {
    // Bytes from 0x80 up are refused whether char is signed or not: they are either negative or
    // above 0x7E.
    if (c < 0x20 || c > 0x7E) return "";
  }
  return s;
}

// The match is case-sensitive, so spellings in use are listed one by one. A code that is not in
// the table is shown as it stands.
std::string VideoFourCCName(const std::string& fcc) {
  static const std::map<std::string, std::string> names = {
      {"H264", "H.264"}, {"h264", "H.264"}, {"avc1", "H.264"}, {"HEVC", "HEVC"},
      {"hvc1", "HEVC"},  {"XVID", "MPEG-4 part 2"}, {"xvid", "MPEG-4 part 2"},
      {"FMP4", "MPEG-4 part 2"}, {"DIVX", "MPEG-4 part 2"}, {"DX50", "MPEG-4 part 2"},
      {"mp4v", "MPEG-4 part 2"}, {"dvsd", "DV"}, {"dvhd", "DV"}, {"dv25", "DV"},
      {"dv50", "DV"}, {"dvh1", "DV"}, {"AVdn", "VC-3"}, {"AVdh", "VC-3"}, {"MJ2C", "JPEG 2000"},
      {"mjp2", "JPEG 2000"}, {"WVC1", "VC-1"}, {"mpg1", "MPEG-1 video"},
      {"mpg2", "MPEG-2 video"}, {"MPG2", "MPEG-2 video"}};
  const auto it = names.find(fcc);
  return it != names.end() ? it->second : fcc;
}

// Turns a CodecID into the name shown. Ids that begin with "A_AAC/" carry a profile after the
// slash and all give AAC; an unlisted id is returned unchanged. Where the table's name is empty,
// the name comes from bytes 16 to 19 of the private data, so fewer than 20 bytes, or an
// unprintable code, falls back to the id.
std::string MkvCodecName(const std::string& id, const std::string& priv) {
  static const std::map<std::string, std::string> names = {
      {"V_MPEG4/ISO/AVC", "H.264"},      {"V_MPEGH/ISO/HEVC", "HEVC"},
      {"V_MPEG1", "MPEG-1 video"},       {"V_MPEG2", "MPEG-2 video"},
      {"V_MPEG4/ISO/ASP", "MPEG-4 part 2"}, {"V_MPEG4/ISO/SP", "MPEG-4 part 2"},
      {"V_MPEG4/ISO/AP", "MPEG-4 part 2"},  {"V_MS/VFW/FOURCC", ""},
      {"V_MS/VFW/WVC1", "VC-1"},         {"A_AAC", "AAC"},
      {"A_AC3", "AC-3"},                 {"A_EAC3", "E-AC-3"},
      {"A_DTS", "DTS"},                  {"A_MPEG/L1", "MPEG audio layer 1"},
      {"A_MPEG/L2", "MP2"},              {"A_MPEG/L3", "MP3"},
      {"A_PCM/INT/LIT", "PCM"},          {"A_PCM/INT/BIG", "PCM"},
      {"S_TEXT/UTF8", "SRT"},            {"S_TEXT/SSA", "SSA"},
      {"S_TEXT/ASS", "ASS"},             {"S_VOBSUB", "VobSub"}};
  if (id.compare(0, 6, "A_AAC/") == 0) return "AAC";
  const auto it = names.find(id);
  if (it == names.end()) return id;
  if (it->second.empty()) {
    // The video's code is biCompression in the BITMAPINFOHEADER.
    const std::string fcc =
        priv.size() >= 20 ? FourCCText(reinterpret_cast<const uint8_t*>(priv.data()) + 16) : "";
    return fcc.empty() ? id : VideoFourCCName(fcc);
  }
  return it->second;
}

// FormatSummary compares these words to choose a line's form, so "audio" and "subtitles" must stay
// the same here, in ParseStrl and there.
std::string MkvKind(uint64_t type) {
  switch (type) {
    case 1: return "video";
    case 2: return "audio";
    case 3: return "complex";
    case 0x10: return "logo";
    case 0x11: return "subtitles";
    case 0x12: return "buttons";
    case 0x20: return "control";
    default: return "type " + std::to_string(type);
  }
}

// Reads one TrackEntry payload and adds the track under its Matroska number, which is how
// CountBlock finds it. `order` keeps the order of the entries, which the map, sorted by number,
// would lose.
void ParseTrackEntry(const uint8_t* p, uint64_t end, std::map<uint64_t, MkvTrack>* tracks,
                     std::vector<uint64_t>* order, int title) {
  MkvTrack t;
  t.summary.title = title;
  uint64_t number = 0, type = 0;
  std::string codec, priv;
  bool has_language = false;
  Element e;
  for (uint64_t pos = 0; ParseHeader(p, pos, end, &e); pos = e.data + e.size) {
    const uint8_t* d = p + e.data;
    switch (e.id) {
      case kTrackNumber: number = Unsigned(d, e.size); break;
      case kTrackType: type = Unsigned(d, e.size); break;
      case kCodecId: codec.assign(reinterpret_cast<const char*>(d), e.size); break;
      case kCodecPrivate: priv.assign(reinterpret_cast<const char*>(d), e.size); break;
      case kLanguage:
        t.summary.language.assign(reinterpret_cast<const char*>(d), e.size);
        has_language = true;
        break;
      case kName: t.summary.name.assign(reinterpret_cast<const char*>(d), e.size); break;
      case kDefaultDuration: t.default_duration = Unsigned(d, e.size); break;
      default: break;
    }
  }
  for (std::string* s : {&codec, &t.summary.language, &t.summary.name}) {
    s->resize(std::strlen(s->c_str()));  // strings may be padded with zeros
  }
  // Blocks name their track by this number, so an entry without one is dropped, and of two entries
  // with the same number the first stays.
  if (number == 0 || tracks->count(number) != 0) return;
  // A track without a Language element is English by the format's default.
  if (!has_language) t.summary.language = "eng";
  // The number shown is the track's position in its Segment, counted from 1, not its Matroska
  // number: entries numbered 5 and 9 are shown as 1 and 2.
  t.summary.number = static_cast<int>(order->size() + 1);
  t.summary.kind = MkvKind(type);
  t.summary.codec = MkvCodecName(codec, priv);
  (*tracks)[number] = t;
  order->push_back(number);
}

// One block (of a SimpleBlock or a BlockGroup) into its track's counts.
void CountBlock(const uint8_t* p, uint64_t size, int64_t cluster_ns, uint64_t scale,
                int64_t duration_ticks, std::map<uint64_t, MkvTrack>* tracks) {
  // The shortest block header is four bytes: one for the track number, two for the relative time
  // and one for flags.
  if (size < 4) return;
  size_t len = 1;
  while (len <= 8 && !(p[0] & (0x80 >> (len - 1)))) ++len;
  if (len > 8 || len + 3 > size) return;
  // The track number is coded like an element size, with its marker bit masked off: 0x81 is track
  // 1. Blocks of a track that ParseTrackEntry did not keep are ignored.
  uint64_t number = p[0] & (0xFF >> len);
  for (size_t i = 1; i < len; ++i) number = number << 8 | p[i];
  const auto it = tracks->find(number);
  if (it == tracks->end()) return;
  MkvTrack& t = it->second;
  // The time is signed and relative to the cluster. With a cluster at 5 s and a scale of 1000000
  // ns, the bytes FF D8 are -40 ticks, so the block starts at 4.96 s.
  const int16_t relative = static_cast<int16_t>(p[len] << 8 | p[len + 1]);
  const uint8_t flags = p[len + 2];
  uint64_t frames = 1;
  // Either lacing bit means that several frames share the block. The byte after the flags holds
  // their number less one, so 7 means 8 frames.
  if ((flags & 0x06) != 0 && len + 3 < size) frames = p[len + 3] + 1u;
  const int64_t start = cluster_ns + static_cast<int64_t>(relative) * static_cast<int64_t>(scale);
  // A BlockDuration covers the whole block, so it is not multiplied by the frames; a negative
  // value means there was none. The track's default duration is for one frame and is multiplied.
  // With neither, the length is 0 and the block reaches only to its own start.
  int64_t length = duration_ticks >= 0 ? duration_ticks * static_cast<int64_t>(scale)
                                       : static_cast<int64_t>(t.default_duration * frames);
  // Both ends are compared for every block, because blocks need not come in order of time, as with
  // reordered video frames.
  if (!t.any || start < t.first) t.first = start;
  if (!t.any || start + length > t.end) t.end = start + length;
  t.any = true;
  t.summary.frames += frames;
}

// Walks a cluster's payload and hands each block to CountBlock. The cluster's timestamp has to
// come before its blocks, since each block's time is worked out as it is met.
void ParseCluster(const uint8_t* p, uint64_t end, uint64_t scale,
                  std::map<uint64_t, MkvTrack>* tracks) {
  int64_t cluster_ns = 0;
  Element e;
  for (uint64_t pos = 0; ParseHeader(p, pos, end, &e); pos = e.data + e.size) {
    const uint8_t* d = p + e.data;
    if (e.id == kClusterTimestamp) {
      cluster_ns = static_cast<int64_t>(Unsigned(d, e.size) * scale);
    } else if (e.id == kSimpleBlock) {
      CountBlock(d, e.size, cluster_ns, scale, -1, tracks);
    } else if (e.id == kBlockGroup) {
      // The block is only noted here and counted after the whole group has been walked, because
      // its BlockDuration may follow it.
      const uint8_t* block = nullptr;
      uint64_t block_size = 0;
      int64_t duration = -1;
      Element g;
      for (uint64_t q = 0; ParseHeader(d, q, e.size, &g); q = g.data + g.size) {
        if (g.id == kBlock) {
          block = d + g.data;
          block_size = g.size;
        } else if (g.id == kBlockDuration) {
          duration = static_cast<int64_t>(Unsigned(d + g.data, g.size));
        }
      }
      if (block != nullptr) CountBlock(block, block_size, cluster_ns, scale, duration, tracks);
    }
  }
}

// Reads an element's payload whole; false when it is too large or cannot be read.
bool Load(File* f, const Element& e, uint64_t limit, std::vector<uint8_t>* into) {
  // An element over the limit is refused before any memory is taken for it. ParseSegment then
  // passes over it, so a cluster that is too large is missing from the counts but does not stop
  // the reading.
  if (e.size > limit) return false;
  into->resize(static_cast<size_t>(e.size));
  return e.size == 0 || f->ReadAt(e.data, into->data(), into->size());
}

// Walks one Segment's top-level elements, loading only the Info, Tracks and Cluster payloads and
// stepping over the rest. Info and Tracks must come before the clusters: a block is timed with the
// scale known at that moment, and dropped if its track is not yet known. The track map and the
// order list are local, so each Segment numbers its tracks from 1.
void ParseSegment(File* f, uint64_t begin, uint64_t end, int title, OutputSummary* out) {
  std::map<uint64_t, MkvTrack> tracks;
  std::vector<uint64_t> order;
  // The format's default, 1000000 ns or one millisecond per tick, holds unless Info gives a value
  // from 1 to 1000000000.
  uint64_t scale = 1000000;
  // One buffer serves each payload in turn. Nothing may keep a pointer into it past the next Load,
  // which is why ParseTrackEntry copies its strings.
  std::vector<uint8_t> bytes;
  Element e;
  for (uint64_t pos = begin; ReadHeader(f, pos, end, &e); pos = e.data + e.size) {
    if (e.id == kInfo && Load(f, e, 1u << 20, &bytes)) {
      Element c;
      for (uint64_t q = 0; ParseHeader(bytes.data(), q, bytes.size(), &c); q = c.data + c.size) {
        if (c.id == kTimestampScale) {
          const uint64_t v = Unsigned(bytes.data() + c.data, c.size);
          if (v != 0 && v <= 1000000000u) scale = v;
        }
      }
    } else if (e.id == kTracks && Load(f, e, 16u << 20, &bytes)) {
      Element c;
      for (uint64_t q = 0; ParseHeader(bytes.data(), q, bytes.size(), &c); q = c.data + c.size) {
        if (c.id == kTrackEntry) ParseTrackEntry(bytes.data() + c.data, c.size, &tracks, &order, title);
      }
    } else if (e.id == kCluster && Load(f, e, kMaxCluster, &bytes)) {
      ParseCluster(bytes.data(), bytes.size(), scale, &tracks);
    }
    if (e.size == 0 && e.data >= end) break;
  }
  for (uint64_t number : order) {
    MkvTrack& t = tracks[number];
    // A track without blocks keeps the summary's initial times and is still listed, with 0 frames
    // added.
    if (t.any) {
      t.summary.seconds = static_cast<double>(t.end - t.first) / 1e9;
      t.summary.start = static_cast<double>(t.first) / 1e9;
    }
    out->tracks.push_back(t.summary);
  }
}

bool ReadMatroska(File* f, uint64_t size, OutputSummary* out) {
  Element e;
  int titles = 0;
  for (uint64_t pos = 0; ReadHeader(f, pos, size, &e); pos = e.data + e.size) {
    // Each Segment is one title, numbered from 0. Other top-level elements, such as the EBML
    // header, are stepped over by their size.
    if (e.id == kSegment) ParseSegment(f, e.data, e.data + e.size, titles++, out);
  }
  out->titles = titles;
  // A Segment without tracks still counts, so false means that there was no Segment at all.
  return titles > 0;
}

// ----------------------------------------------------------------------------------- AVI

uint32_t Le32(const uint8_t* p) {
  // Each byte is widened before it is shifted: a top byte of 0x80 or more would otherwise be
  // shifted into the sign bit of an int.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string AudioTagName(uint32_t tag) {
  switch (tag) {
    case 0x0001: return "PCM";
    case 0x0050: return "MP2";
    case 0x0055: return "MP3";
    case 0x00FF: return "AAC";
    case 0x1600: return "AAC";
    case 0x1602: return "AAC (LATM)";
    case 0x2000: return "AC-3";
    case 0x2001: return "DTS";
    case 0xFFFE: return "extensible";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(tag));
      return std::string("format ") + text;
    }
  }
}

// A RIFF chunk, with `data` as its payload's place in the file. For a LIST or RIFF the payload
// begins with the four-byte list type, so its children start at data + 4.
struct Chunk {
  std::string id;
  std::string list;  // the list type of a LIST or RIFF
  uint64_t data = 0;
  uint64_t size = 0;
};

bool ReadChunk(File* f, uint64_t pos, uint64_t end, Chunk* c) {
  uint8_t b[12];
  // Checking that the eight header bytes fit before `end` also keeps end - c->data below from
  // wrapping.
  if (pos + 8 > end || !f->ReadAt(pos, b, 8)) return false;
  c->id.assign(reinterpret_cast<const char*>(b), 4);
  c->size = Le32(b + 4);
  c->data = pos + 8;
  // Callers reuse one Chunk through a whole loop, so the list type of an earlier LIST has to be
  // cleared.
  c->list.clear();
  if (c->size > end - c->data) c->size = end - c->data;
  if ((c->id == "LIST" || c->id == "RIFF") && c->size >= 4 && f->ReadAt(c->data, b + 8, 4)) {
    c->list.assign(reinterpret_cast<const char*>(b + 8), 4);
  }
  return true;
}

// RIFF pads payloads of odd length to an even one, and the stored size leaves the pad byte out: 5
// bytes at 100 put the next chunk at 106.
uint64_t NextChunk(const Chunk& c) {
  return c.data + c.size + (c.size & 1);
}

// Builds one track from a stream's header list. The stream header must come before the format
// chunk, because the stream type decides how the format is read. A list without a usable stream
// header adds no track.
void ParseStrl(File* f, const Chunk& strl, int number, OutputSummary* out) {
  TrackSummary t;
  t.number = number;
  uint8_t strh[56] = {};
  bool have_strh = false;
  std::string handler;
  Chunk c;
  for (uint64_t pos = strl.data + 4; ReadChunk(f, pos, strl.data + strl.size, &c);
       pos = NextChunk(c)) {
    // The fields used below end at byte 36, so a shorter header is ignored. A longer one is cut to
    // the buffer.
    if (c.id == "strh" && c.size >= 36) {
      have_strh = f->ReadAt(c.data, strh, c.size < sizeof strh ? c.size : sizeof strh);
    } else if (c.id == "strf" && have_strh) {
      uint8_t b[20] = {};
      const std::string type(reinterpret_cast<const char*>(strh), 4);
      if (type == "vids" && c.size >= 20 && f->ReadAt(c.data, b, 20)) {
        // Bytes 16 to 19 of the BITMAPINFOHEADER are biCompression. This code is preferred; the
        // handler code in the stream header is used only when this one is missing or unprintable.
        handler = FourCCText(b + 16);
      } else if (type == "auds" && c.size >= 2 && f->ReadAt(c.data, b, 2)) {
        t.codec = AudioTagName(static_cast<uint32_t>(b[0] | b[1] << 8));
      }
    } else if (c.id == "strn" && c.size > 0 && c.size < 4096) {
      std::string name(static_cast<size_t>(c.size), '\0');
      if (f->ReadAt(c.data, &name[0], name.size())) {
        name.resize(std::strlen(name.c_str()));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        // This library names a stream "Audio - ger": the kind, then the language.
        const size_t dash = name.find(" - ");
        if (dash != std::string::npos) {
          // In "Audio - ger" the dash is found at 5, so the language is read from 8 up to the next
          // '-' or ';'. Without either, the count is very large and substr stops at the end of the
          // name. The name itself is kept whole.
          t.language = name.substr(dash + 3, name.find_first_of("-;", dash + 3) - (dash + 3));
        }
        t.name = name;
      }
    }
  }
  if (!have_strh) return;
  const std::string type(reinterpret_cast<const char*>(strh), 4);
  t.kind = type == "vids" ? "video" : type == "auds" ? "audio" : type == "txts" ? "subtitles" : type;
  if (type == "vids") {
    if (handler.empty()) handler = FourCCText(strh + 4);
    t.codec = handler.empty() ? "unknown" : VideoFourCCName(handler);
  } else if (t.codec.empty()) {
    t.codec = type == "txts" ? "text" : "unknown";
  }
  const uint32_t scale = Le32(strh + 20);
  const uint32_t rate = Le32(strh + 24);
  const uint32_t length = Le32(strh + 32);
  t.frames = length;
  // Scale over rate is the length of one unit in seconds: 250 units with scale 1 and rate 25 give
  // 10 s. Length becomes a double first, so the product cannot overflow 32 bits, and a rate of 0
  // leaves the time unset.
  if (rate != 0) t.seconds = static_cast<double>(length) * scale / rate;
  out->tracks.push_back(t);
}

// Lists the streams from the first "hdrl" list of the first RIFF chunk and stops there; the media
// data is not read, so lengths and counts are those the headers state. The result is true even
// when no stream is found.
bool ReadAvi(File* f, uint64_t size, OutputSummary* out) {
  Chunk riff;
  if (!ReadChunk(f, 0, size, &riff) || riff.id != "RIFF" || riff.list != "AVI ") return false;
  out->titles = 1;
  Chunk c;
  for (uint64_t pos = riff.data + 4; ReadChunk(f, pos, riff.data + riff.size, &c);
       pos = NextChunk(c)) {
    if (c.id != "LIST" || c.list != "hdrl") continue;
    Chunk s;
    int number = 0;
    for (uint64_t q = c.data + 4; ReadChunk(f, q, c.data + c.size, &s); q = NextChunk(s)) {
      // The number goes up for every stream list, even one that ParseStrl drops, so the numbers
      // shown stay the streams' positions in the file.
      if (s.id == "LIST" && s.list == "strl") ParseStrl(f, s, ++number, out);
    }
    break;
  }
  return true;
}

std::string Seconds(double s) {
  char text[64];
  // Rounding to whole milliseconds before splitting lets a carry reach the larger units: 59.9996 s
  // becomes 60000 ms and prints as 0:01:00.000. The value must not be negative, which
  // FormatSummary checks before each call.
  const uint64_t ms = static_cast<uint64_t>(s * 1000 + 0.5);
  std::snprintf(text, sizeof text, "%" PRIu64 ":%02u:%02u.%03u", ms / 3600000,
                static_cast<unsigned>(ms / 60000 % 60), static_cast<unsigned>(ms / 1000 % 60),
                static_cast<unsigned>(ms % 1000));
  return text;
}

}  // namespace

// Chooses the reader by the file's first four bytes, not by its name. The size taken here is the
// outer bound for each walk through the file. `out` is reset first, so nothing from an earlier
// call remains, but after a failure it may still hold the size.
bool ReadOutputSummary(const std::string& path, OutputSummary* out, std::string* error) {
  *out = OutputSummary();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *error = "cannot read '" + path + "' back: " + std::strerror(errno);
    return false;
  }
  // Checked before the file is opened, since opening a pipe for reading could wait for a writer.
  if (!S_ISREG(st.st_mode)) {
    *error = "cannot read '" + path + "' back: it is not a regular file";
    return false;
  }
  out->size = static_cast<uint64_t>(st.st_size);
  FILE* fp = std::fopen(path.c_str(), "rb");
  if (fp == nullptr) {
    *error = "cannot read '" + path + "' back: " + std::strerror(errno);
    return false;
  }
  File f(fp);
  uint8_t magic[4] = {};
  if (!f.ReadAt(0, magic, 4)) {
    *error = "'" + path + "' is empty";
    return false;
  }
  if (BigEndian(magic, 4) == kEbml) {
    if (ReadMatroska(&f, out->size, out)) return true;
    *error = "'" + path + "' holds no Matroska Segment";
    return false;
  }
  if (std::memcmp(magic, "RIFF", 4) == 0 && ReadAvi(&f, out->size, out)) return true;
  *error = "'" + path + "' is neither a Matroska nor an AVI file";
  return false;
}

// Gives one line for each track and a last line for the file. The title is named only when there
// is more than one. A negative length means that it is not known and leaves the time out.
std::string FormatSummary(const std::string& path, const OutputSummary& s) {
  std::string text;
  for (const TrackSummary& t : s.tracks) {
    std::string line = s.titles > 1 ? "Title " + std::to_string(t.title) + ", track "
                                    : std::string("Track ");
    line += std::to_string(t.number) + ": " + t.kind + ", " + t.codec + ", ";
    line += t.language.empty() ? std::string("no language") : "language " + t.language;
    line += ", ";
    line += t.name.empty() ? std::string("no name") : "name \"" + t.name + "\"";
    if (t.kind == "audio" && t.seconds >= 0) {
      line += ", " + Seconds(t.seconds);
    } else if (t.kind == "subtitles" && t.seconds >= 0 && t.start >= 0) {
      // Cues are shown from the first one's start to the last one's end.
      line += ", " + std::to_string(t.frames) + (t.frames == 1 ? " cue, " : " cues, ") +
              Seconds(t.start) + " to " + Seconds(t.start + t.seconds);
    } else {
      // Also serves subtitles whose start is not known: they get their count and, if known, their
      // length in brackets in place of a from-to range.
      line += ", " + std::to_string(t.frames) + (t.kind == "subtitles" ? " cues" : " frames");
      if (t.seconds >= 0) line += " (" + Seconds(t.seconds) + ")";
    }
    text += line + "\n";
  }
  char size[64];
  std::snprintf(size, sizeof size, "%" PRIu64 " bytes", s.size);
  text += "Output: '" + path + "', " + std::to_string(s.tracks.size()) +
          (s.tracks.size() == 1 ? " track, " : " tracks, ") + size;
  // The size in MiB is added from 10 MiB (10485760 bytes) up: 15728640 bytes adds "(15.0 MiB)".
  if (s.size >= 10u << 20) {
    char mib[32];
    std::snprintf(mib, sizeof mib, " (%.1f MiB)", static_cast<double>(s.size) / (1u << 20));
    text += mib;
  }
  text += "\n";
  return text;
}

}  // namespace vekcli
