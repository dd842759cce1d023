// Stream mode through the exported API: one or two input streams of a chosen type, every input
// message kind with sizes, counts and host times taken from the fuzz input (also sizes larger
// than the bytes really handed over, and times far out of range), then vekMuxDone. The output
// goes to a memory stream that answers tell and seek.
//
// Input layout: byte 0 picks the stream types, the count of streams and whether the first is a
// program stream, then commands: one byte (stream in bit 7, kind in the low bits) and the
// kind's arguments, as far as the input goes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "vekmux/vekmux.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  template <typename T>
  T Take() {
    T v{};
    const size_t k = n < sizeof v ? n : sizeof v;
    std::memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
};

struct Input {
  bufstream_tt bs{};
  std::vector<uint8_t> data;
  size_t read = 0;
};

Input* In(bufstream_tt* bs) {
  return static_cast<Input*>(bs->driver);
}
uint32_t InAvailable(bufstream_tt* bs) {
  return static_cast<uint32_t>(In(bs)->data.size() - In(bs)->read);
}
uint8_t* InRequest(bufstream_tt* bs, uint32_t n) {
  Input* i = In(bs);
  return i->data.size() - i->read >= n ? i->data.data() + i->read : nullptr;
}
uint32_t InCommit(bufstream_tt* bs, uint32_t n) {
  Input* i = In(bs);
  if (n > i->data.size() - i->read) n = static_cast<uint32_t>(i->data.size() - i->read);
  i->read += n;
  return n;
}
uint32_t InCopy(bufstream_tt* bs, uint8_t* p, uint32_t n) {
  Input* i = In(bs);
  if (n > i->data.size() - i->read) n = static_cast<uint32_t>(i->data.size() - i->read);
  if (n != 0) std::memcpy(p, i->data.data() + i->read, n);
  i->read += n;
  return n;
}
uint32_t InChunk(bufstream_tt*) {
  return 4096;
}
uint32_t InAux(bufstream_tt*, uint32_t, uint32_t, void*, uint32_t) {
  return 0;
}

struct Output {
  bufstream_tt bs{};
  std::vector<uint8_t> data;
  size_t at = 0;
};

Output* Out(bufstream_tt* bs) {
  return static_cast<Output*>(bs->driver);
}
uint32_t OutCopy(bufstream_tt* bs, uint8_t* p, uint32_t n) {
  Output* o = Out(bs);
  if (o->at + n > (64u << 20)) return 0;  // a full disk
  if (o->data.size() < o->at + n) o->data.resize(o->at + n);
  if (n != 0) std::memcpy(o->data.data() + o->at, p, n);
  o->at += n;
  return n;
}
uint32_t OutAvailable(bufstream_tt*) {
  return 0x7FFFFFFF;
}
uint32_t OutChunk(bufstream_tt*) {
  return 0x10000;
}
uint32_t OutAux(bufstream_tt* bs, uint32_t offs, uint32_t id, void* data, uint32_t size) {
  Output* o = Out(bs);
  if (data == nullptr || size != 8) return 0;
  int64_t v = 0;
  std::memcpy(&v, data, 8);
  if (id == AUXINFO_STREAM_SEEK) {
    const int64_t base = offs == 0   ? 0
                         : offs == 1 ? static_cast<int64_t>(o->at)
                                     : static_cast<int64_t>(o->data.size());
    if (v < -base || v > (int64_t{64} << 20)) return AUXINFO_FAILED;
    o->at = static_cast<size_t>(base + v);
  } else if (id != AUXINFO_STREAM_TELL) {
    return 0;
  }
  v = static_cast<int64_t>(o->at);
  std::memcpy(data, &v, 8);
  return 0;
}

void Quiet(void*, const char*, ...) {}
void QuietProgress(void*, int32_t, const char*, ...) {}

void* Lookup(void*, const char* name) {
  if (std::strcmp(name, "prg_printf_ex") == 0) return reinterpret_cast<void*>(&QuietProgress);
  if (std::strncmp(name, "err_", 4) == 0 || std::strncmp(name, "wrn_", 4) == 0 ||
      std::strncmp(name, "inf_", 4) == 0) {
    return reinterpret_cast<void*>(&Quiet);
  }
  return nullptr;
}

const int32_t kTypes[] = {VEK_STREAM_TYPE_AUTO,        VEK_STREAM_TYPE_H264,
                          VEK_STREAM_TYPE_HEVC,        VEK_STREAM_TYPE_AAC_ADTS,
                          VEK_STREAM_TYPE_AC3,         VEK_STREAM_TYPE_MPEG1_AUDIO,
                          VEK_STREAM_TYPE_MPEG4_VIDEO, VEK_STREAM_TYPE_DTS};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Reader r{data, size};
  const uint8_t setup = r.Take<uint8_t>();
  vek_m_settings settings;
  std::memset(&settings, 0, sizeof settings);
  settings.module = VEK_MODULE_MKV;
  vek_mux_instance* m = vekMuxNewEx(Lookup, nullptr, &settings);
  if (m == nullptr) return 0;
  Output out;
  out.bs.copy_bytes = OutCopy;
  out.bs.available = OutAvailable;
  out.bs.chunk_size = OutChunk;
  out.bs.aux_info = OutAux;
  out.bs.driver = &out;
  if (vekMuxInitStream(m, nullptr, &out.bs) != 0) {
    vekMuxFree(m);
    return 0;
  }
  const int streams = (setup & 0x40) ? 2 : 1;
  Input inputs[2];
  for (int i = 0; i < streams; ++i) {
    Input& in = inputs[i];
    in.bs.available = InAvailable;
    in.bs.request = InRequest;
    in.bs.commit = InCommit;
    in.bs.copy_bytes = InCopy;
    in.bs.chunk_size = InChunk;
    in.bs.aux_info = InAux;
    in.bs.driver = &in;
    vek_stream_settings s;
    std::memset(&s, 0, sizeof s);
    s.head.stream_type = kTypes[(setup >> (3 * i)) & 7];
    // Bit 7: the first stream is a program stream, split into its elementary streams.
    if (i == 0 && (setup & 0x80) != 0) s.head.input_format = 1;
    if (vekMuxAddStream(m, &s, &in.bs) != 0) {
      vekMuxFree(m);
      return 0;
    }
  }
  bool ended[2] = {false, false};
  while (r.n > 0) {
    const uint8_t command = r.Take<uint8_t>();
    const int i = (command >> 7) % streams;
    Input& in = inputs[i];
    if (ended[i]) continue;
    uint32_t answer = 0;
    switch (command & 0x0F) {
      case 0:
      case 1: {
        // Bytes, announced by a block-info message that may claim more than was handed over.
        vek_block_info b;
        std::memset(&b, 0, sizeof b);
        const uint16_t given = r.Take<uint16_t>();
        const int8_t claim = r.Take<int8_t>();
        b.size = static_cast<int32_t>(given) + (command & 0x10 ? claim : 0);
        b.pts_valid = command & 0x20 ? 1 : 0;
        if (b.pts_valid) b.pts = r.Take<int64_t>();
        if (command & 0x40) b.stop = r.Take<int64_t>();
        if (command & 1) {
          b.dts_valid = 1;
          b.dts = r.Take<int64_t>();
        }
        const size_t k = given < r.n ? given : r.n;
        in.data.insert(in.data.end(), r.p, r.p + k);
        r.p += k;
        r.n -= k;
        answer = in.bs.aux_info(&in.bs, 0, AUXINFO_BLOCK_INFO, &b, sizeof b);
        break;
      }
      case 2:
      case 3:
      case 4: {
        // Unit messages: a count of bytes already handed over (or not) and a time.
        const uint32_t id = (command & 0x0F) == 2   ? AUXINFO_VIDEO_AU_INFO
                            : (command & 0x0F) == 3 ? AUXINFO_AUDIO_AU_INFO
                                                    : AUXINFO_SUBTITLE_AU_INFO;
        const uint16_t given = r.Take<uint16_t>();
        const size_t k = given < r.n ? given : r.n;
        in.data.insert(in.data.end(), r.p, r.p + k);
        r.p += k;
        r.n -= k;
        const uint32_t count = command & 0x10 ? r.Take<uint32_t>() : static_cast<uint32_t>(k);
        const int64_t pts = r.Take<int64_t>();
        if (id == AUXINFO_VIDEO_AU_INFO) {
          vek_aux_video_au_info a;
          std::memset(&a, 0, sizeof a);
          a.count = count;
          a.pts = pts;
          answer = in.bs.aux_info(&in.bs, 0, id, &a, sizeof a);
        } else {
          vek_aux_audio_au_info a;
          std::memset(&a, 0, sizeof a);
          a.count = count;
          a.pts = pts;
          answer = in.bs.aux_info(&in.bs, 0, id, &a, sizeof a);
        }
        break;
      }
      case 5: {
        vek_aux_timestamp_override o;
        std::memset(&o, 0, sizeof o);
        o.start = r.Take<int64_t>();
        o.stop = r.Take<int64_t>();
        o.units = command & 0x10 ? 1 : 0;
        answer = in.bs.aux_info(&in.bs, 0, AUXINFO_TIMESTAMP_OVERRIDE, &o, sizeof o);
        break;
      }
      case 6: {
        uint8_t f[43];
        for (uint8_t& b : f) b = r.Take<uint8_t>();
        answer = in.bs.aux_info(&in.bs, 0, AUXINFO_VIDEO_FORMAT, f, sizeof f);
        break;
      }
      case 7: {
        vek_aux_sequence_header h;
        std::memset(&h, 0, sizeof h);
        h.frame_rate_code = r.Take<uint8_t>();
        answer = in.bs.aux_info(&in.bs, 0, AUXINFO_SEQUENCE_HEADER, &h, sizeof h);
        break;
      }
      case 8: {
        uint32_t word = 0;
        answer = in.bs.aux_info(&in.bs, 0, AUXINFO_IDENTIFY, &word, sizeof word);
        break;
      }
      case 9:
        answer = in.bs.aux_info(&in.bs, 0, AUXINFO_END_OF_STREAM, nullptr, 0);
        ended[i] = true;
        break;
      default: {
        // A message of a wrong size or an unknown id is ignored.
        uint8_t junk[8] = {};
        answer = in.bs.aux_info(&in.bs, 0, AUXINFO_BLOCK_INFO, junk, sizeof junk);
        break;
      }
    }
    if (answer != 0) break;
  }
  vekMuxDone(m, 0);
  vekMuxFree(m);
  return 0;
}
