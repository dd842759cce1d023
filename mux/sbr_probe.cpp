// SBR probe: a walk over the first raw_data_block of an ADTS frame with the syntax of
// ISO/IEC 14496-3, reading every channel element only far enough to find where the next one
// starts.
#include "mux/sbr_probe.h"

#include <cstring>

#include "framework/avc_bits.h"
#include "mux/sbr_probe_tables.h"

namespace {

using mux_sbr_tables::Codeword;

// The ids 0 to 7 are the values a 3-bit read can give. kNone lies outside that range, so it can
// stand for "no element read yet" and never equals an id from the stream.
enum ElementId : uint32_t {
  kSce = 0,
  kCpe = 1,
  kCce = 2,
  kLfe = 3,
  kDse = 4,
  kPce = 5,
  kFil = 6,
  kEnd = 7,
  kNone = 8,
};

constexpr uint32_t kEightShortSequence = 2;
constexpr uint32_t kExtSbrData = 13;
constexpr uint32_t kExtSbrDataCrc = 14;

// Scalefactor band offsets for long (1024) and short (128) windows.
constexpr uint16_t kSwbLong96[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,
                                   44,  48,  52,  56,  64,  72,  80,  88,  96,  108, 120,
                                   132, 144, 156, 172, 188, 212, 240, 276, 320, 384, 448,
                                   512, 576, 640, 704, 768, 832, 896, 960, 1024};
constexpr uint16_t kSwbLong64[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,
                                   48,  52,  56,  64,  72,  80,  88,  100, 112, 124, 140, 156,
                                   172, 192, 216, 240, 268, 304, 344, 384, 424, 464, 504, 544,
                                   584, 624, 664, 704, 744, 784, 824, 864, 904, 944, 984, 1024};
constexpr uint16_t kSwbLong48[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,
                                   64,  72,  80,  88,  96,  108, 120, 132, 144, 160, 176, 196, 216,
                                   240, 264, 292, 320, 352, 384, 416, 448, 480, 512, 544, 576, 608,
                                   640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};
constexpr uint16_t kSwbLong32[] = {
    0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,  96,
    108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448, 480, 512,
    544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 960, 992, 1024};
constexpr uint16_t kSwbLong24[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,
                                   52,  60,  68,  76,  84,  92,  100, 108, 116, 124, 136, 148,
                                   160, 172, 188, 204, 220, 240, 260, 284, 308, 336, 364, 396,
                                   432, 468, 508, 552, 600, 652, 704, 768, 832, 896, 960, 1024};
constexpr uint16_t kSwbLong16[] = {0,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,
                                   88,  100, 112, 124, 136, 148, 160, 172, 184, 196, 212,
                                   228, 244, 260, 280, 300, 320, 344, 368, 396, 424, 456,
                                   492, 532, 572, 616, 664, 716, 772, 832, 896, 960, 1024};
constexpr uint16_t kSwbLong8[] = {0,   12,  24,  36,  48,  60,  72,  84,  96,  108, 120,
                                  132, 144, 156, 172, 188, 204, 220, 236, 252, 268, 288,
                                  308, 328, 348, 372, 396, 420, 448, 476, 508, 544, 580,
                                  620, 664, 712, 764, 820, 880, 944, 1024};
// These offsets cover a single short window of 128 lines. SpectralData multiplies a band's width
// by the length of its window group.
constexpr uint16_t kSwbShort96[] = {0, 4, 8, 12, 16, 20, 24, 32, 40, 48, 64, 92, 128};
constexpr uint16_t kSwbShort48[] = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};
constexpr uint16_t kSwbShort24[] = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 64, 76, 92, 108, 128};
constexpr uint16_t kSwbShort16[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 60, 72, 88, 108, 128};
constexpr uint16_t kSwbShort8[] = {0, 4, 8, 12, 16, 20, 24, 28, 36, 44, 52, 60, 72, 88, 108, 128};

// Band b runs from offsets[b] to offsets[b + 1], so b may go up to count - 1. A max_sfb no greater
// than count therefore keeps every lookup inside the table.
struct BandTable {
  const uint16_t* offsets;
  uint8_t count;  // number of bands (offsets has count + 1 entries)
};

// Takes the band count from the array's own length: the 13 offsets of kSwbShort96 give 12 bands.
template <size_t N>
constexpr BandTable Bands(const uint16_t (&offsets)[N]) {
  return BandTable{offsets, static_cast<uint8_t>(N - 1)};
}

// By sampling frequency index 0 to 12; 7,350 Hz (12) shares the 8,000 Hz tables, and the
// reserved indices 13 to 15 take those of index 0.
constexpr BandTable kLongBands[13] = {
    Bands(kSwbLong96), Bands(kSwbLong96), Bands(kSwbLong64), Bands(kSwbLong48), Bands(kSwbLong48),
    Bands(kSwbLong32), Bands(kSwbLong24), Bands(kSwbLong24), Bands(kSwbLong16), Bands(kSwbLong16),
    Bands(kSwbLong16), Bands(kSwbLong8),  Bands(kSwbLong8)};
constexpr BandTable kShortBands[13] = {Bands(kSwbShort96), Bands(kSwbShort96), Bands(kSwbShort96),
                                       Bands(kSwbShort48), Bands(kSwbShort48), Bands(kSwbShort48),
                                       Bands(kSwbShort24), Bands(kSwbShort24), Bands(kSwbShort16),
                                       Bands(kSwbShort16), Bands(kSwbShort16), Bands(kSwbShort8),
                                       Bands(kSwbShort8)};
// The most prediction_used flags that are present at each sampling frequency index, however large
// max_sfb is.
constexpr uint8_t kPredSfbMax[13] = {33, 33, 38, 40, 40, 40, 41, 41, 37, 37, 37, 34, 34};

// Keeps the subscript inside the 13-entry tables for any 4-bit index. Because Run turns back
// indices below 6, index 0 is used here only in place of the reserved ones.
uint32_t TableIndex(uint32_t sampling_frequency_index) {
  return sampling_frequency_index <= 12 ? sampling_frequency_index : 0;
}

// Most significant bit first; bits past the end read as 0. The bits come from the framework's
// u(n) reader; this keeps the running position, which may pass the end.
class BitReader {
 public:
  BitReader(const uint8_t* data, uint32_t size)
      : data_(data), size_(size), bits_(uint64_t{size} * 8) {}

  // The position moves on by n even when nothing is left to read. Loops that wait for a 0 bit
  // therefore end past the data, and the walk's end position still counts the missing bits.
  uint32_t Read(uint32_t n) {
    const uint32_t v =
        pos_ < bits_ ? static_cast<uint32_t>(AvcReadU(data_, size_, static_cast<uint32_t>(pos_), n))
                     : 0;
    pos_ += n;
    return v;
  }
  uint32_t Bit() { return Read(1); }
  void Skip(uint64_t n) { pos_ += n; }
  // Rounds up to a multiple of 8 counted from the first byte of the frame: 61 becomes 64, and 64
  // stays. The ADTS header takes 56 or 72 bits, so this is also the alignment within the raw data
  // block.
  void ByteAlign() { pos_ = (pos_ + 7) & ~uint64_t{7}; }
  // True when n more bits would reach past the end.
  bool WouldOverrun(uint32_t n) const { return pos_ + n > bits_; }
  uint64_t Position() const { return pos_; }

 private:
  const uint8_t* data_;
  uint32_t size_;
  // Kept in 64 bits because size * 8 can exceed 32 bits.
  uint64_t bits_;
  uint64_t pos_ = 0;
};

// Decodes one codeword of a complete prefix code (every bit string starts with a codeword, so
// this cannot fail); returns the codebook index.
template <size_t N>
uint32_t DecodeCodeword(BitReader& br, const Codeword (&book)[N], const uint16_t (&order)[N]) {
  // `order` has to list the codewords by rising length, since bits are only ever appended to
  // `code`. After a 1-bit codeword fails to match, for example, a 3-bit one makes the inner loop
  // fetch two more bits, and codewords of equal length are compared without reading.
  uint32_t length = 0, code = 0;
  for (size_t k = 0; k < N; ++k) {
    const Codeword& c = book[order[k]];
    while (length < c.length) {
      code = code << 1 | br.Bit();
      ++length;
    }
    if (c.code == code) return order[k];
  }
  return 0;  // not reached for a complete code
}

// Decodes one spectral codeword of book 1 to 11 into its values.
uint32_t DecodeSpectral(BitReader& br, uint32_t book, int32_t values[4]) {
  using namespace mux_sbr_tables;
  // The book must be 1 to 11, which SpectralData checks first. Book 0 would end up in the default
  // case and yield a dimension of 0, with which the caller's loop would not advance.
  uint32_t index = 0;
  switch (book) {
    case 1:
      index = DecodeCodeword(br, kSpectralBook1, kSpectralBook1Order);
      break;
    case 2:
      index = DecodeCodeword(br, kSpectralBook2, kSpectralBook2Order);
      break;
    case 3:
      index = DecodeCodeword(br, kSpectralBook3, kSpectralBook3Order);
      break;
    case 4:
      index = DecodeCodeword(br, kSpectralBook4, kSpectralBook4Order);
      break;
    case 5:
      index = DecodeCodeword(br, kSpectralBook5, kSpectralBook5Order);
      break;
    case 6:
      index = DecodeCodeword(br, kSpectralBook6, kSpectralBook6Order);
      break;
    case 7:
      index = DecodeCodeword(br, kSpectralBook7, kSpectralBook7Order);
      break;
    case 8:
      index = DecodeCodeword(br, kSpectralBook8, kSpectralBook8Order);
      break;
    case 9:
      index = DecodeCodeword(br, kSpectralBook9, kSpectralBook9Order);
      break;
    case 10:
      index = DecodeCodeword(br, kSpectralBook10, kSpectralBook10Order);
      break;
    default:
      index = DecodeCodeword(br, kSpectralBook11, kSpectralBook11Order);
      break;
  }
  // Tuple dimension, largest absolute value and signedness of each book.
  static const uint8_t kDim[12] = {0, 4, 4, 4, 4, 2, 2, 2, 2, 2, 2, 2};
  static const uint8_t kLav[12] = {0, 1, 1, 2, 2, 4, 4, 7, 7, 12, 12, 16};
  static const bool kSigned[12] = {false, true,  true,  false, false, true,
                                   true,  false, false, false, false, false};
  const uint32_t dim = kDim[book];
  // The index is a number written in base `modulus`, one digit per value, and signed books shift
  // each digit down by their largest absolute value. Book 1 has base 3 and offset 1, so index 5
  // has the digits 0, 0, 1, 2 and gives -1, -1, 0, 1. Book 7 has base 8 and no offset, so index 10
  // gives 1, 2.
  const int32_t offset = kSigned[book] ? kLav[book] : 0;
  const uint32_t modulus = kSigned[book] ? 2u * kLav[book] + 1 : kLav[book] + 1u;
  // The last value is the lowest digit, so the tuple is filled from its end.
  for (uint32_t i = dim; i-- > 0;) {
    values[i] = static_cast<int32_t>(index % modulus) - offset;
    index /= modulus;
  }
  return dim;
}

// Only kPairSecond changes the parsing: SectionData accepts codebooks 14 and 15 in that channel
// alone.
enum class ChannelKind { kSingle, kPairFirst, kPairSecond, kLfe };

// What one channel's stream has told so far. The later parts of the stream can only be measured
// with the windows, bands and codebooks stored here by the earlier ones.
struct Channel {
  ChannelKind kind = ChannelKind::kSingle;
  uint32_t object_type = 0;
  uint32_t sampling_frequency_index = 0;
  uint32_t global_gain = 0;
  uint32_t window_sequence = 0;
  uint32_t window_shape = 0;
  uint32_t max_sfb = 0;
  uint32_t num_window_groups = 1;
  // Windows in each group: the lengths add up to 8 for eight short windows, and a long window is
  // one group of length 1.
  uint32_t window_group_length[8] = {1};
  BandTable bands = {nullptr, 0};
  // Codebook by window group and band. The zeros matter: bands that SectionData did not reach
  // count as codebook 0, for which neither scale factors nor spectral data are read. The second
  // dimension holds any max_sfb that passed the check against the band table.
  uint8_t band_codebook[8][64] = {};
  // Prediction fields of AAC Main, copied to the second channel of a common window.
  uint32_t predictor_reset = 0;
  uint32_t predictor_reset_group_number = 0;
};

// Walks one frame with a single reader whose position all methods share, so each must consume
// exactly the bits of its element, in stream order. Run is meant to be called once, and Position
// and Walked describe the walk after it.
class Probe {
 public:
  Probe(const uint8_t* bytes, uint32_t n) : br_(bytes, n) {}

  uint64_t Position() const { return br_.Position(); }
  // False only when Run turned back at the sampling frequency index, in which case Position is
  // merely the end of the header.
  bool Walked() const { return walked_; }

  uint32_t Run() {
    br_.Skip(15);  // syncword, ID, layer
    const uint32_t protection_absent = br_.Read(1);
    const uint32_t profile = br_.Read(2);
    sampling_frequency_index_ = br_.Read(4);
    // 15 + 1 + 2 + 4 = 22 bits of the 56-bit header have been consumed by now, so 34 remain.
    br_.Skip(56 - 22);                     // the rest of the fixed and variable header
    if (!protection_absent) br_.Skip(16);  // crc_check
    // Indices 0 to 5 are 96,000 down to 32,000 Hz. Such frames are answered with 0 without looking
    // at their elements.
    if (sampling_frequency_index_ < 6) {
      walked_ = false;
      return 0;
    }
    // Profile 0 becomes object type 1, AAC Main, the value that aac_sbr_parse_ics_info tests for.
    object_type_ = profile + 1;

    uint32_t previous = kNone;
    for (;;) {
      // Past the end an id would read as 0, which is kSce, so without this check the loop would go
      // on parsing empty channel elements forever.
      if (br_.WouldOverrun(3)) break;
      const uint32_t id = br_.Read(3);
      if (id == kEnd) break;
      switch (id) {
        case kSce:
        case kLfe:
          SingleChannel(id == kLfe ? ChannelKind::kLfe : ChannelKind::kSingle);
          break;
        case kCpe:
          ChannelPair();
          break;
        case kCce:
          break;  // not walked: the next id is read from the bits that follow
        case kDse:
          DataStream();
          break;
        case kPce:
          ProgramConfig();
          break;
        case kFil:
          aac_sbr_parse_extension(previous);
          break;
        default:
          break;
      }
      // A fill element becomes the previous element too. In the sequence kSce, kFil, kFil only the
      // first fill element can count as SBR data.
      previous = id;
    }
    // The walk does not stop at the first SBR data, because the caller may also want the position
    // where the block ends.
    return found_;
  }

 private:
  void InitChannel(Channel* c, ChannelKind kind) {
    *c = Channel();
    c->kind = kind;
    c->object_type = object_type_;
    c->sampling_frequency_index = sampling_frequency_index_;
  }

  // A failed parse is not passed on: Run reads the next id from wherever the parse stopped.
  void SingleChannel(ChannelKind kind) {
    Channel c;
    InitChannel(&c, kind);
    br_.Skip(4);  // element_instance_tag
    aac_sbr_parse_ics(&c, false);
  }

  // With a common window the ics_info comes once, before both channel streams, and is copied to
  // the second channel. Otherwise each channel stream carries its own. Any early return leaves the
  // reader in the middle of the element.
  void ChannelPair() {
    Channel first, second;
    InitChannel(&first, ChannelKind::kPairFirst);
    InitChannel(&second, ChannelKind::kPairSecond);
    br_.Skip(4);  // element_instance_tag
    const bool common_window = br_.Read(1) != 0;
    if (common_window) {
      if (!aac_sbr_parse_ics_info(&first, &second)) return;
      const uint32_t ms_mask_present = br_.Read(2);
      if (ms_mask_present == 3) return;
      // Only the value 1 is followed by a mask, one bit per band of each group: 2 groups with
      // max_sfb 12 take 24 bits.
      if (ms_mask_present == 1) {
        for (uint32_t g = 0; g < first.num_window_groups; ++g) br_.Skip(first.max_sfb);
      }
    }
    // This can fail only without a common window, as the ics_info is then read inside. The second
    // channel's start is unknown after that, so it is not tried.
    if (!aac_sbr_parse_ics(&first, common_window)) return;
    aac_sbr_parse_ics(&second, common_window);
  }

  void DataStream() {
    br_.Skip(4);  // element_instance_tag
    const uint32_t align = br_.Read(1);
    uint32_t count = br_.Read(8);
    // 255 announces a second length byte: 255 followed by 10 means 265 bytes.
    if (count == 255) count += br_.Read(8);
    if (align) br_.ByteAlign();
    br_.Skip(uint64_t{count} * 8);
  }

  void ProgramConfig() {
    br_.Skip(4 + 2 + 4);  // element_instance_tag, object_type, sampling_frequency_index
    // All the counts come before the entries they describe, so they are gathered first and the
    // entries are then skipped in bulk.
    const uint32_t front = br_.Read(4);
    const uint32_t side = br_.Read(4);
    const uint32_t back = br_.Read(4);
    const uint32_t lfe = br_.Read(2);
    const uint32_t assoc = br_.Read(3);
    const uint32_t cc = br_.Read(4);
    if (br_.Read(1)) br_.Skip(4);                 // mono_mixdown_element_number
    if (br_.Read(1)) br_.Skip(4);                 // stereo_mixdown_element_number
    if (br_.Read(1)) br_.Skip(3);                 // matrix_mixdown_idx, pseudo_surround_enable
    br_.Skip(uint64_t{front + side + back} * 5);  // is_cpe and tag select
    br_.Skip(uint64_t{lfe + assoc} * 4);
    br_.Skip(uint64_t{cc} * 5);  // cc_element_is_ind_sw and tag select
    br_.ByteAlign();
    const uint32_t comment_bytes = br_.Read(8);
    br_.Skip(uint64_t{comment_bytes} * 8);
  }

  // fill_element: its extension payload counts as SBR data after a channel element.
  void aac_sbr_parse_extension(uint32_t previous) {
    uint32_t cnt = br_.Read(4);
    // 15 announces a further length byte, of which one is taken off: 15 followed by 20 gives 34. A
    // further byte of 0 gives 14, since the unsigned subtraction wraps and the addition wraps
    // back.
    if (cnt == 15) cnt += br_.Read(8) - 1;
    // An empty fill element has no extension type either, and cnt - 1 below would wrap.
    if (cnt == 0) return;
    const uint32_t extension_type = br_.Read(4);
    if ((extension_type == kExtSbrData || extension_type == kExtSbrDataCrc) && cnt < 128 &&
        (previous == kSce || previous == kCpe)) {
      found_ = 1;
    }
    // cnt includes the byte that begins with the extension type. With cnt 34, the 4 bits read, 4
    // more and 33 * 8 make 272 bits, which is 34 bytes.
    br_.Skip(4 + uint64_t{cnt - 1} * 8);
  }

  // ics_info; with `second`, the window of a common window is copied to it. False on an
  // error (reserved bit set, max_sfb beyond the band table, a bad predictor reset group).
  bool aac_sbr_parse_ics_info(Channel* c, Channel* second) {
    if (br_.Read(1)) return false;  // ics_reserved_bit
    c->window_sequence = br_.Read(2);
    c->window_shape = br_.Read(1);
    if (second) {
      second->window_sequence = c->window_sequence;
      second->window_shape = c->window_shape;
    }
    const uint32_t t = TableIndex(c->sampling_frequency_index);
    if (c->window_sequence == kEightShortSequence) {
      c->max_sfb = br_.Read(4);
      const uint32_t grouping = br_.Read(7);
      c->num_window_groups = 1;
      c->window_group_length[0] = 1;
      // The highest of the 7 bits belongs to the second window. A set bit adds the window to the
      // current group, a clear one opens a new group. 0x6E (1101110) gives groups of 3, 4 and 1
      // windows, and 0 gives eight groups, which just fills the array.
      for (uint32_t w = 0; w < 7; ++w) {
        if (grouping & (0x40u >> w)) {
          ++c->window_group_length[c->num_window_groups - 1];
        } else {
          c->window_group_length[c->num_window_groups++] = 1;
        }
      }
      c->bands = kShortBands[t];
      if (c->max_sfb > c->bands.count) return false;
    } else {
      c->num_window_groups = 1;
      c->window_group_length[0] = 1;
      c->max_sfb = br_.Read(6);
      c->bands = kLongBands[t];
      // The 6-bit field can say up to 63, while the 8,000 Hz table, for instance, has 40 bands.
      // Larger values would make SpectralData read beyond the offsets.
      if (c->max_sfb > c->bands.count) return false;
      if (br_.Read(1)) {  // predictor_data_present
        if (c->object_type == 1) {
          c->predictor_reset = br_.Read(1);
          if (c->predictor_reset) {
            c->predictor_reset_group_number = br_.Read(5);
            if (c->predictor_reset_group_number == 0 || c->predictor_reset_group_number == 31) {
              return false;
            }
          }
          // With sampling frequency index 11 and max_sfb 40, only 34 flags are present.
          const uint32_t limit = kPredSfbMax[t];
          br_.Skip(c->max_sfb < limit ? c->max_sfb : limit);  // prediction_used
        } else {
          if (br_.Read(1)) LtpData(c->max_sfb);
          // The second flag exists only in a common window. For a lone channel the test of
          // `second` comes first, so that no bit is consumed.
          if (second && br_.Read(1)) LtpData(c->max_sfb);
        }
      }
    }
    // aac_sbr_parse_ics does not read an ics_info for a common window, so the second channel
    // depends on everything copied here to measure its sections and spectral data.
    if (second) {
      second->max_sfb = c->max_sfb;
      second->bands = c->bands;
      second->num_window_groups = c->num_window_groups;
      std::memcpy(second->window_group_length, c->window_group_length,
                  sizeof c->window_group_length);
      second->predictor_reset = c->predictor_reset;
      second->predictor_reset_group_number = c->predictor_reset_group_number;
    }
    return true;
  }

  void LtpData(uint32_t max_sfb) {
    br_.Skip(11 + 3);                       // ltp_lag, ltp_coef
    br_.Skip(max_sfb < 40 ? max_sfb : 40);  // ltp_long_used
  }

  // individual_channel_stream: false when its ics_info failed (the element ends there).
  bool aac_sbr_parse_ics(Channel* c, bool common_window) {
    // The order is fixed by the stream and by what each step needs: the ics_info gives max_sfb and
    // the groups, SectionData the codebooks, and both ScaleFactorData and SpectralData read
    // according to those codebooks.
    c->global_gain = br_.Read(8);
    if (!common_window && !aac_sbr_parse_ics_info(c, nullptr)) return false;
    SectionData(c);
    ScaleFactorData(c);
    const bool short_window = c->window_sequence == kEightShortSequence;
    // The bit must be read before the window is tested. With the operands swapped, short windows
    // would leave it unread and shift all that follows.
    if (br_.Read(1) && !short_window) {  // pulse_data_present
      const uint32_t number_pulse = br_.Read(2);
      br_.Skip(6);  // pulse_start_sfb
      // The field holds the number of pulses less one, and each pulse takes 9 bits: 3 means 4
      // pulses, 36 bits.
      br_.Skip(uint64_t{number_pulse + 1} * (5 + 4));
    }
    if (br_.Read(1)) TnsData(short_window);
    br_.Skip(1);  // gain_control_data_present; gain control data is not walked
    // The result is not used: after an invalid escape sequence the channel still counts as parsed,
    // and a pair goes on to its second channel.
    SpectralData(c);
    return true;
  }

  void SectionData(Channel* c) {
    const bool short_window = c->window_sequence == kEightShortSequence;
    const uint32_t bits = short_window ? 3 : 5;
    // The largest length value, 7 or 31, means that another one follows and is added. For a long
    // window 31 then 4 gives 35 bands, and exactly 31 is written as 31 then 0.
    const uint32_t escape = (1u << bits) - 1;
    for (uint32_t g = 0; g < c->num_window_groups; ++g) {
      uint32_t k = 0;
      while (k < c->max_sfb) {
        const uint32_t sect_cb = br_.Read(4);
        // Returning here leaves the remaining bands and groups at codebook 0, and the caller still
        // goes on to the scale factors.
        if (sect_cb == 12) return;
        if ((sect_cb == 14 || sect_cb == 15) && c->kind != ChannelKind::kPairSecond) return;
        uint32_t sect_len = 0;
        uint32_t incr = 0;
        do {
          incr = br_.Read(bits);
          sect_len += incr;
        } while (incr == escape && sect_len <= c->max_sfb);
        // A section of no bands (zeros past the end of the bytes, or hostile data) would
        // never advance.
        if (sect_len == 0 || k + sect_len > c->max_sfb) return;
        for (uint32_t b = k; b < k + sect_len; ++b) {
          c->band_codebook[g][b] = static_cast<uint8_t>(sect_cb);
        }
        k += sect_len;
      }
    }
  }

  // Intensity positions and noise energies are read but not needed: only the scale factors,
  // whose range ends the data, are followed.
  void ScaleFactorData(Channel* c) {
    using namespace mux_sbr_tables;
    int32_t scale_factor = static_cast<int32_t>(c->global_gain);
    bool first_noise = true;
    for (uint32_t g = 0; g < c->num_window_groups; ++g) {
      for (uint32_t b = 0; b < c->max_sfb; ++b) {
        const uint32_t cb = c->band_codebook[g][b];
        // A band of codebook 0 has no codeword at all.
        if (cb == 0) continue;
        // Only the channel's first noise band has a plain 9-bit value. Later ones, in other groups
        // too, have a codeword like the rest.
        if (cb == 13 && first_noise) {
          first_noise = false;
          br_.Skip(9);  // dpcm_noise_nrg
          continue;
        }
        // Codebook index 60 means no change, so index 62 adds 2 and index 57 takes off 3.
        const int32_t delta =
            static_cast<int32_t>(DecodeCodeword(br_, kScalefactorBook, kScalefactorBookOrder)) - 60;
        // The codeword had to be read to move past it, but its value belongs to a separate running
        // sum and must not change scale_factor.
        if (cb == 13 || cb == 14 || cb == 15) continue;
        scale_factor += delta;
        // From a global_gain of 250, steps of 3 and 4 reach 257 and end the scale factors there.
        if (scale_factor > 255) return;
      }
    }
  }

  void TnsData(bool short_window) {
    const uint32_t windows = short_window ? 8 : 1;
    for (uint32_t w = 0; w < windows; ++w) {
      const uint32_t n_filt = br_.Read(short_window ? 1 : 2);
      if (n_filt == 0) continue;
      // Present once per window, and only if the window has filters. It applies to all of them.
      const uint32_t coef_res = br_.Read(1);
      for (uint32_t f = 0; f < n_filt; ++f) {
        br_.Skip(short_window ? 4 : 6);  // length
        const uint32_t order = br_.Read(short_window ? 3 : 5);
        // A filter of order 0 ends here, without direction, compression flag or coefficients.
        if (order == 0) continue;
        br_.Skip(1);  // direction
        const uint32_t coef_compress = br_.Read(1);
        // A coefficient takes 2 to 4 bits. With coef_res 1 and coef_compress 0 it takes 4, so
        // order 12 skips 48 bits.
        br_.Skip(uint64_t{order} * (coef_res + 3 - coef_compress));
      }
    }
  }

  // False when an escape sequence is not valid (the channel ends).
  bool SpectralData(Channel* c) {
    for (uint32_t g = 0; g < c->num_window_groups; ++g) {
      for (uint32_t b = 0; b < c->max_sfb; ++b) {
        const uint32_t cb = c->band_codebook[g][b];
        // Codebook 0 and those above 11 have no spectral codewords.
        if (cb < 1 || cb > 11) continue;
        const uint32_t width = static_cast<uint32_t>(c->bands.offsets[b + 1] - c->bands.offsets[b]);
        // The windows of a group share their codewords band by band: a band 4 lines wide in a
        // group of 3 windows has 12 coefficients, read as three tuples of 4 or six pairs.
        const uint32_t coefficients = width * c->window_group_length[g];
        // Has to agree with kSigned in DecodeSpectral: books 1, 2, 5 and 6 contain the sign in
        // their values, the others add a sign bit for each value that is not 0.
        const bool unsigned_book = cb >= 3 && cb != 5 && cb != 6;
        for (uint32_t k = 0; k < coefficients;) {
          int32_t values[4] = {};
          const uint32_t dim = DecodeSpectral(br_, cb, values);
          if (unsigned_book) {
            for (uint32_t i = 0; i < dim; ++i) {
              if (values[i] != 0) br_.Skip(1);  // sign bit
            }
          }
          // The sign bits of the whole pair come before its escape sequences, so this needs a loop
          // of its own.
          if (cb == 11) {
            for (uint32_t i = 0; i < dim; ++i) {
              // In book 11 the value 16 marks an escape: a run of ones, a 0, and then a word 4
              // bits longer than the run. After 110 the word has 6 bits. A ninth one makes the
              // sequence invalid.
              if (values[i] != 16) continue;
              uint32_t prefix = 0;
              while (br_.Bit()) {
                if (++prefix > 8) return false;
              }
              br_.Skip(prefix + 4);  // escape_word
            }
          }
          // All band offsets are multiples of 4, so tuples of 2 or 4 end exactly at the band's
          // edge.
          k += dim;
        }
      }
    }
    return true;
  }

  BitReader br_;
  uint32_t sampling_frequency_index_ = 0;
  uint32_t object_type_ = 0;
  uint32_t found_ = 0;
  bool walked_ = true;
};

}  // namespace

// `bytes` has to start at an ADTS header, as the syncword is skipped without a check. `end_bit`
// must not be null. It stays 0 when there is no input or the sampling frequency index ended the
// walk early, and it can exceed n * 8 when the frame is cut short.
uint32_t aac_sbr_probe_walk(const uint8_t* bytes, uint32_t n, uint64_t* end_bit) {
  *end_bit = 0;
  if (!bytes || n == 0) return 0;
  Probe probe(bytes, n);
  const uint32_t found = probe.Run();
  if (probe.Walked()) *end_bit = probe.Position();
  return found;
}

// The same answer for callers that do not need the end position: 1 if SBR data was found, else 0.
uint32_t aac_sbr_probe(const uint8_t* bytes, uint32_t n) {
  uint64_t end_bit = 0;
  return aac_sbr_probe_walk(bytes, n, &end_bit);
}
