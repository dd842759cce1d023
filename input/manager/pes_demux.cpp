#include "input/manager/pes_demux.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "input/manager/parser_manager.h"
#include "spl/base/spl_event.h"
#include "spl/base/spl_notify.h"
#include "spl/base/spl_types.h"

namespace {

// The stream kind flags of the elementary stream a packet belongs to, and the bytes of the
// sub-stream header that private stream 1 puts before the frames (sub-stream id, frame count,
// first access unit pointer); false for a packet no child carries.
bool Classify(uint8_t id, uint8_t sub, uint32_t* flags, uint32_t* skip) {
  const SPL::StreamKey key(0, id, sub, 0, 0);
  *skip = 0;
  if (key.IsVideo()) {
    *flags = VEK_STREAM_FLAG_VIDEO;
    return true;
  }
  if (key.IsMPEGAudio()) {
    *flags = VEK_STREAM_FLAG_AUDIO;
    return true;
  }
  if (key.IsAC3() || key.IsDTS()) {
    *flags = VEK_STREAM_FLAG_AUDIO;
    *skip = 4;
    return true;
  }
  // DVD LPCM: three more header bytes (emphasis and frame number; sample depth, rate and
  // channels; dynamic range).
  if (key.IsLPCM()) {
    *flags = VEK_STREAM_FLAG_AUDIO;
    *skip = 7;
    return true;
  }
  return false;
}

bool IsLpcm(uint8_t id, uint8_t sub) { return SPL::StreamKey(0, id, sub, 0, 0).IsLPCM(); }

// False for the packets that carry no elementary stream: padding, private stream 2 (DVD
// navigation), the stream map and the directory.
bool Carried(uint8_t id) {
  return id != 0xBE && id != 0xBF && id != 0xBC && id != 0xFF && id != 0xF0 && id != 0xF1 &&
         id != 0xF2 && id != 0xF8;
}

// The sample depth, rate and channels that a DVD LPCM header's fifth byte states; a depth of
// 0 for the reserved code.
struct LpcmStated {
  uint32_t bits;
  uint32_t rate;
  uint16_t channels;
};
LpcmStated LpcmOf(uint8_t b) {
  static const uint32_t kBits[4] = {16, 20, 24, 0};
  static const uint32_t kRates[4] = {48000, 96000, 44100, 32000};
  return {kBits[b >> 6], kRates[(b >> 4) & 3], static_cast<uint16_t>((b & 7) + 1)};
}
bool SameLpcm(uint8_t a, uint8_t b) {
  const LpcmStated x = LpcmOf(a);
  const LpcmStated y = LpcmOf(b);
  return x.bits == y.bits && x.rate == y.rate && x.channels == y.channels;
}

// The PCM format a DVD LPCM stream is handed on in: big-endian samples, 16-bit ones as they
// come, 20- and 24-bit ones unpacked into plain 24-bit samples.
vek_audio_format LpcmFormat(const LpcmStated& l) {
  vek_audio_format f;
  std::memset(&f, 0, sizeof f);
  f.bits_per_sample = l.bits == 16 ? 16 : 24;
  f.sample_rate = l.rate;
  f.channels = l.channels;
  f.byte_rate = f.sample_rate * f.channels * f.bits_per_sample / 8;
  return f;
}

// 20- and 24-bit DVD LPCM comes in units of four samples (two in mono) in their interleaved
// order: first the upper 16 bits of each (most significant byte first), then the low bits of
// each, a byte per sample for 24 bits, a nibble for 20 bits (the earlier sample's in the high
// nibble). The unit's samples in bytes and as plain 24-bit samples; 0 for 16 bits, which come
// plain.
uint32_t LpcmUnitSamples(const LpcmStated& l) { return l.bits == 16 ? 0 : l.channels == 1 ? 2 : 4; }
uint32_t LpcmUnitBytes(uint32_t bits, uint32_t samples) {
  return samples * 2 + (bits == 24 ? samples : samples / 2);
}

// Unpacks `units` whole units of `samples` samples of `bits` bits from `in` into plain 24-bit
// big-endian samples at `out` (3 x samples bytes a unit).
void UnpackLpcm(const uint8_t* in, size_t units, uint32_t bits, uint32_t samples, uint8_t* out) {
  const uint32_t unit = LpcmUnitBytes(bits, samples);
  for (size_t u = 0; u < units; ++u, in += unit) {
    const uint8_t* low = in + 2 * samples;
    for (uint32_t k = 0; k < samples; ++k, out += 3) {
      out[0] = in[2 * k];
      out[1] = in[2 * k + 1];
      out[2] = bits == 24 ? low[k]
                          : static_cast<uint8_t>((k & 1) != 0 ? low[k / 2] << 4 : low[k / 2] & 0xF0);
    }
  }
}

// Times, in 27 MHz ticks. A PES time has 33 bits of 90 kHz.
constexpr int64_t kTicksPerSecond = 27000000;
constexpr int64_t kWrap = (int64_t{1} << 33) * 300;
// A packet whose time lies more than this before the largest time of its stream so far, or
// this far after it, starts a new part: the reordering of pictures and the spacing of audio
// packets stay well within both.
constexpr int64_t kJumpBack = kTicksPerSecond;
constexpr int64_t kJumpForward = 5 * kTicksPerSecond;
// The step after a stream's last time while none between two of its packets is known.
constexpr int64_t kDefaultStep = kTicksPerSecond / 25;

// `raw` moved by whole 33-bit wraps to lie nearest `ref`.
int64_t Unwrap(int64_t raw, int64_t ref) {
  const int64_t d = ref - raw + kWrap / 2;
  const int64_t k = d >= 0 ? d / kWrap : -((-d + kWrap - 1) / kWrap);
  return raw + k * kWrap;
}

// Entries in the key table: stream ids, and private stream 1's sub-stream ids after them.
constexpr uint32_t kKeys = 512;
uint32_t KeyOf(uint8_t id, uint8_t sub) { return id == 0xBD ? 256u + sub : id; }

// The packets cut and not handed on yet, in order: a vector used from `head` on, emptied
// (keeping its storage) whenever all were handed on, so that no packet costs an allocation.
class PacketQueue {
 public:
  bool empty() const { return head == items.size(); }
  size_t size() const { return items.size() - head; }
  const au_struct& front() const { return items[head]; }
  const au_struct* begin() const { return items.data() + head; }
  const au_struct* end() const { return items.data() + items.size(); }
  void push_back(const au_struct& au) {
    // Packets that wait behind one a child has no room for yet: the handed-on ones in front
    // are dropped before the storage would grow.
    if (head > 0 && items.size() == items.capacity()) {
      items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(head));
      head = 0;
    }
    items.push_back(au);
  }
  void pop_front() {
    if (++head == items.size()) {
      items.clear();
      head = 0;
    }
  }

 private:
  std::vector<au_struct> items;
  size_t head = 0;
};

// One elementary stream of the program stream.
struct Child {
  uint8_t id = 0;
  uint8_t sub = 0;
  bool audio = false;
  // The bytes of the sub-stream header before its frames in each packet.
  uint32_t skip = 0;
  // Left out (reported): its packets are read out and dropped.
  bool dropped = false;
  void* owner = nullptr;
  CParserManager* manager = nullptr;  // owned
  // DVD LPCM: the first header's format byte, the stated depth, the samples of one packed
  // unit (0 for 16-bit samples, which come plain), and the bytes of a unit that the packets
  // handed on so far ended inside.
  bool lpcm = false;
  uint8_t lpcmFormat = 0;
  uint8_t lpcmBits = 0;
  uint8_t lpcmSamples = 0;
  uint8_t carrySize = 0;
  uint8_t carry[16] = {};
  // Times: the latest and the largest time it was handed, the smallest step between two of
  // its timed packets, the payload bytes it was handed and how many of them preceded its
  // latest timed packet, the ticks per payload byte between its last two timed packets, and
  // the discontinuities of the program stream it has seen; the time and the bytes before the
  // first timed packet of the part it is in.
  int64_t partTime = 0;
  uint64_t partBytes = 0;
  int64_t lastTime = 0;
  int64_t maxTime = 0;
  int64_t step = 0;
  uint64_t bytes = 0;
  uint64_t lastBytes = 0;
  double rate = 0;
  uint32_t breaksSeen = 0;
  bool timed = false;
};

}  // namespace

class CPesDemux final : public PesDemux, public SPL::BaseNotify {
 public:
  CPesDemux(CParserManager* source, SPL::BaseNotify* subscriber)
      : source(source), subscriber(subscriber) {
    std::fill(std::begin(index), std::end(index), -1);
  }
  ~CPesDemux() override {
    for (Child& c : children) delete c.manager;
  }
  CPesDemux(const CPesDemux&) = delete;
  CPesDemux& operator=(const CPesDemux&) = delete;

  // The packets the PES consumer cuts are kept until they are handed on; everything (the
  // description, and each packet as one access unit until a listener routes them) also goes on
  // to the program stream's own listener.
  void OnNotify(SPL::StreamStateHelper* from) override {
    SPL::BaseEvent* e = from != nullptr ? from->GetEvent() : nullptr;
    if (auto* a = SPL::EventAs<SPL::BaseEventParser<au_struct>>(e)) {
      if (a->header != nullptr) packets.push_back(*a->header);
      if (routed) return;
    }
    if (subscriber != nullptr) subscriber->OnNotify(from);
  }

  void SetListener(PesDemuxListener* l) override {
    listener = l;
    if (l != nullptr) routed = true;
  }
  uint32_t Route() override;
  uint32_t WaitingPackets() const override { return static_cast<uint32_t>(packets.size()); }
  bool Blocked(void** owner, uint32_t* size) const override {
    if (blocker < 0) return false;
    *owner = children[static_cast<size_t>(blocker)].owner;
    *size = need;
    return true;
  }
  int64_t Earliest() const override { return earliest; }
  bool LatestTime(uint8_t id, uint8_t sub, int64_t* time) const override {
    const Child* c = Find(id, sub);
    if (c == nullptr || !c->timed) return false;
    *time = c->lastTime;
    return true;
  }
  uint64_t BytesHanded(uint8_t id, uint8_t sub) const override {
    const Child* c = Find(id, sub);
    return c != nullptr ? c->bytes : 0;
  }

 private:
  const Child* Find(uint8_t id, uint8_t sub) const {
    const int32_t i = index[KeyOf(id, sub)];
    return i < 0 ? nullptr : &children[static_cast<size_t>(i)];
  }
  // The child of the front packet, opened on its first packet. Null (with *failed clear) for a
  // stream left out.
  Child* Open(const au_struct& au, uint32_t flags, uint32_t skip, bool* failed);
  // Hands on the payload of the front packet, n bytes from `skip` on, as far as the child's
  // ring has room: 1 after a failure, else 0 (unitDone < n when the ring is full, `need` then
  // set).
  uint32_t HandOn(Child* c, const au_struct& au, uint32_t skip, uint32_t n);
  uint32_t HandOnLpcm(Child* c, const au_struct& au, uint32_t skip, uint32_t n);
  // Route's walk over the packets; the bytes of those handed on are added to *released.
  uint32_t HandOnPackets(uint32_t* released);
  // Whether the child's ring takes a timed piece now: a full time queue is drained by parsing
  // what the ring holds.
  bool TimeRoom(Child* c);
  // The time of the front packet on the continuous time (see the header); the first jump is
  // told to the listener.
  int64_t ContinuousTime(Child* c, const au_struct& au);
  // Where the content a child was handed so far ends: audio by its payload bytes, at the byte
  // rate its description states from the first packet of the part on (a part begins with a
  // frame), or else at the rate of its last two timed packets from the latest on; video one
  // step after its latest picture.
  int64_t EndOf(const Child& c) const;
  // The earliest time (wrap undone around `u`) that the packets waiting behind the front one
  // give the other elementary streams, or `u` when it is earlier: where a new part begins.
  int64_t PartStart(int64_t u) const;
  void LeaveOut(uint8_t id, uint8_t sub, const char* why);

  CParserManager* source;
  SPL::BaseNotify* subscriber;
  PesDemuxListener* listener = nullptr;
  // A listener has routed the packets: they no longer go on to the subscriber.
  bool routed = false;
  PacketQueue packets;
  std::vector<Child> children;
  int32_t index[kKeys];
  // Streams left out without a child (a kind no child carries), by key.
  bool reported[kKeys] = {};
  // Bytes of the front packet's payload already handed on.
  uint32_t unitDone = 0;
  // The child whose room the front packet waits for (-1 when none), and the bytes of room it
  // waits for (0: room in its time queue).
  int32_t blocker = -1;
  uint32_t need = 0;
  // The latest packet time with the 33-bit wrap undone, the shift that places each part after
  // a discontinuity right after the part before it, how many discontinuities there were, and
  // the earliest time handed on.
  int64_t ref = 0;
  int64_t shift = 0;
  int64_t earliest = INT64_MAX;
  uint32_t breaks = 0;
  bool refSet = false;
  // DVD LPCM in 20 or 24 bits: the packed bytes read out of the ring and the samples unpacked.
  std::vector<uint8_t> packed;
  std::vector<uint8_t> unpacked;
};

void CPesDemux::LeaveOut(uint8_t id, uint8_t sub, const char* why) {
  bool& done = reported[KeyOf(id, sub)];
  if (done) return;
  done = true;
  listener->LeftOut(id, sub, why);
}

Child* CPesDemux::Open(const au_struct& au, uint32_t flags, uint32_t skip, bool* failed) {
  Child c;
  c.skip = skip;
  c.id = au.pes_stream_id;
  c.sub = au.pes_substream_id;
  c.audio = flags == VEK_STREAM_FLAG_AUDIO;
  PesChildInfo info;
  info.stream_id = c.id;
  info.substream_id = c.sub;
  info.flags = flags;
  vek_audio_format format;
  if (IsLpcm(c.id, c.sub)) {
    // An LPCM stream is described by its first packet's header.
    uint8_t h[6];
    if (au.PayloadSize() < 7 || source->CopyAt(h, 6, au.position + au.PayloadOffset()) != 0) {
      listener->Failed("Read block request failed");
      *failed = true;
      return nullptr;
    }
    const LpcmStated l = LpcmOf(h[5]);
    if (l.bits == 0) {
      LeaveOut(c.id, c.sub, "its DVD LPCM header states a reserved sample depth");
      c.dropped = true;
    } else {
      format = LpcmFormat(l);
      info.lpcm = &format;
      c.lpcm = true;
      c.lpcmFormat = h[5];
      c.lpcmBits = static_cast<uint8_t>(l.bits);
      c.lpcmSamples = static_cast<uint8_t>(LpcmUnitSamples(l));
    }
  }
  if (!c.dropped) {
    PesChildSetup setup;
    const int r = listener->OpenChild(info, &setup, &c.owner);
    if (r < 0) {
      *failed = true;
      return nullptr;
    }
    c.dropped = r == 0;
    if (!c.dropped) {
      try {
        c.manager = new CParserManager(setup.ring_size, kRingReserve, setup.subscriber,
                                       setup.settings, kAUQueueCapacity);
      } catch (const std::bad_alloc&) {
        c.manager = nullptr;
      }
      if (c.manager != nullptr && c.manager->GetSize() == 0) {
        delete c.manager;
        c.manager = nullptr;
      }
      listener->ChildManager(c.owner, c.manager);
      if (c.manager == nullptr) {
        *failed = true;
        return nullptr;
      }
    }
  }
  children.push_back(c);
  index[KeyOf(c.id, c.sub)] = static_cast<int32_t>(children.size() - 1);
  return &children.back();
}

int64_t CPesDemux::EndOf(const Child& c) const {
  const init_struct& d = c.manager->GetDescription();
  if (c.audio && c.manager->GetConsumer() != nullptr && d.byte_rate_valid && d.byte_rate > 0) {
    return c.partTime + static_cast<int64_t>(static_cast<double>(c.bytes - c.partBytes) *
                                             static_cast<double>(kTicksPerSecond) /
                                             static_cast<double>(d.byte_rate));
  }
  if (c.audio && c.rate > 0) {
    return c.lastTime + static_cast<int64_t>(static_cast<double>(c.bytes - c.lastBytes) * c.rate);
  }
  return c.maxTime + (c.step > 0 ? c.step : kDefaultStep);
}

int64_t CPesDemux::PartStart(int64_t u) const {
  int64_t first = u;
  const au_struct& front = packets.front();
  uint16_t seen[32];
  size_t count = 0;
  size_t looked = 0;
  for (const au_struct& q : packets) {
    if (++looked == 1) continue;
    if (looked > 1024 || count == 32) break;
    uint32_t flags = 0;
    uint32_t skip = 0;
    if (q.pts < 0 || (q.flags & AU_FLAG_PLACEHOLDER) != 0 ||
        !Classify(q.pes_stream_id, q.pes_substream_id, &flags, &skip)) {
      continue;
    }
    const uint16_t key = static_cast<uint16_t>(q.pes_stream_id << 8 | q.pes_substream_id);
    if (key == (front.pes_stream_id << 8 | front.pes_substream_id) ||
        std::find(seen, seen + count, key) != seen + count) {
      continue;
    }
    seen[count++] = key;
    first = std::min(first, Unwrap(q.pts, u));
  }
  return first;
}

int64_t CPesDemux::ContinuousTime(Child* c, const au_struct& au) {
  const int64_t u = refSet ? Unwrap(au.pts, ref) : au.pts;
  ref = u;
  refSet = true;
  int64_t t = u + shift;
  bool samePart = c->timed && c->breaksSeen == breaks;
  if (samePart && (t < c->maxTime - kJumpBack || t > c->maxTime + kJumpForward)) {
    int64_t end = INT64_MIN;
    for (const Child& k : children) {
      if (k.manager != nullptr && k.timed) end = std::max(end, EndOf(k));
    }
    shift = end - PartStart(u);
    ++breaks;
    if (breaks == 1) listener->TimeJump(au.position, t < c->maxTime, c->maxTime, t);
    t = u + shift;
    samePart = false;
  }
  if (samePart) {
    const int64_t d = t - c->lastTime;
    if (d > 0 && (c->step == 0 || d < c->step)) c->step = d;
    if (d > 0 && c->bytes > c->lastBytes) {
      c->rate = static_cast<double>(d) / static_cast<double>(c->bytes - c->lastBytes);
    }
    c->maxTime = std::max(c->maxTime, t);
  } else {
    c->maxTime = t;
    c->partTime = t;
    c->partBytes = c->bytes;
  }
  earliest = std::min(earliest, t);
  c->breaksSeen = breaks;
  c->lastTime = t;
  c->lastBytes = c->bytes;
  c->timed = true;
  return t;
}

bool CPesDemux::TimeRoom(Child* c) {
  TimestampQueue* q = c->manager->GetTimestampQueue();
  // An entry is kept free, as the queue refuses the last slot.
  auto full = [&] { return q != nullptr && QueueCount(q) + 2 > q->capacity; };
  if (full() && c->manager->GetConsumer() != nullptr) c->manager->ProcessInput(0);
  return !full();
}

uint32_t CPesDemux::HandOn(Child* c, const au_struct& au, uint32_t skip, uint32_t n) {
  CParserManager* to = c->manager;
  while (unitDone < n) {
    const uint32_t want = n - unitDone;
    const int32_t free = to->GetFreeBytes();
    if (free <= 0) {
      need = want;
      return 0;
    }
    // The packet's time belongs to its first byte.
    const bool timed = au.pts >= 0 && unitDone == 0;
    if (timed && !TimeRoom(c)) {
      need = 0;
      return 0;
    }
    const uint32_t k = std::min(want, static_cast<uint32_t>(free));
    vek_block_info b;
    std::memset(&b, 0, sizeof b);
    b.size = static_cast<int32_t>(k);
    b.pts = timed ? ContinuousTime(c, au) : -1;
    b.pts_valid = timed ? 1 : 0;
    const uint64_t at = au.position + au.PayloadOffset() + skip + unitDone;
    if (to->PushFromRing(&b, source, at) != k) {
      listener->Failed("Read block request failed");
      return 1;
    }
    unitDone += k;
    c->bytes += k;
  }
  return 0;
}

uint32_t CPesDemux::HandOnLpcm(Child* c, const au_struct& au, uint32_t skip, uint32_t n) {
  CParserManager* to = c->manager;
  const uint32_t samples = c->lpcmSamples;
  const uint32_t inUnit = LpcmUnitBytes(c->lpcmBits, samples);
  const uint32_t outUnit = 3 * samples;
  while (unitDone < n) {
    const uint32_t carry = c->carrySize;
    const uint32_t want = (carry + n - unitDone) / inUnit * outUnit;
    const int32_t free = to->GetFreeBytes();
    if (free < static_cast<int32_t>(outUnit)) {
      need = std::max(want, outUnit);
      return 0;
    }
    const bool timed = au.pts >= 0 && unitDone == 0;
    if (timed && !TimeRoom(c)) {
      need = 0;
      return 0;
    }
    const uint32_t k =
        std::min(n - unitDone, static_cast<uint32_t>(free) / outUnit * inUnit - carry);
    packed.resize(carry + k);
    std::memcpy(packed.data(), c->carry, carry);
    const uint64_t at = au.position + au.PayloadOffset() + skip + unitDone;
    if (source->CopyAt(packed.data() + carry, static_cast<int32_t>(k), at) != 0) {
      listener->Failed("Read block request failed");
      return 1;
    }
    const size_t units = packed.size() / inUnit;
    c->carrySize = static_cast<uint8_t>(packed.size() - units * inUnit);
    std::memcpy(c->carry, packed.data() + units * inUnit, c->carrySize);
    unpacked.resize(units * outUnit);
    UnpackLpcm(packed.data(), units, c->lpcmBits, samples, unpacked.data());
    const int64_t time = timed ? ContinuousTime(c, au) : -1;
    unitDone += k;
    if (unpacked.empty()) continue;
    vek_block_info b;
    std::memset(&b, 0, sizeof b);
    b.size = static_cast<int32_t>(unpacked.size());
    b.pts = time;
    b.pts_valid = timed ? 1 : 0;
    if (to->PushInputData(&b, unpacked.data()) != b.size) {
      listener->Failed("Read block request failed");
      return 1;
    }
    c->bytes += unpacked.size();
  }
  return 0;
}

uint32_t CPesDemux::Route() {
  if (listener == nullptr) return 0;
  uint32_t released = 0;
  const uint32_t r = HandOnPackets(&released);
  // The packets handed on leave the ring together.
  if (released > 0 && source->ReleaseBytes(released) != released) {
    listener->Failed("Read block request failed");
    return 1;
  }
  return r;
}

uint32_t CPesDemux::HandOnPackets(uint32_t* released) {
  while (!packets.empty()) {
    const au_struct au = packets.front();
    uint32_t flags = 0;
    uint32_t skip = 0;
    Child* c = nullptr;
    const int32_t i = index[KeyOf(au.pes_stream_id, au.pes_substream_id)];
    // A packet of a header alone carries nothing and is passed over, whatever its stream; the
    // others go to the child of their stream, opened on its first packet.
    const bool empty = (au.flags & AU_FLAG_PLACEHOLDER) != 0;
    bool classified = false;
    if (!empty) {
      if (i >= 0) {
        c = &children[static_cast<size_t>(i)];
        skip = c->skip;
        classified = true;
      } else if (Classify(au.pes_stream_id, au.pes_substream_id, &flags, &skip)) {
        bool failed = false;
        c = Open(au, flags, skip, &failed);
        if (failed) return 1;
        classified = true;
      }
    }
    if (!empty && !classified && Carried(au.pes_stream_id)) {
      LeaveOut(au.pes_stream_id, au.pes_substream_id, "it is of a kind the muxer does not carry");
    }
    const uint32_t payload = au.PayloadSize();
    const uint32_t n = payload > skip ? payload - skip : 0;
    if (c != nullptr && !c->dropped && c->lpcm && unitDone == 0 && payload >= 6) {
      // A DVD LPCM header that states another format than the stream's first: that packet
      // and all after it are left out.
      uint8_t h[6];
      if (source->CopyAt(h, 6, au.position + au.PayloadOffset()) != 0) {
        listener->Failed("Read block request failed");
        return 1;
      }
      if (!SameLpcm(h[5], c->lpcmFormat)) {
        c->dropped = true;
        const int64_t t = au.pts >= 0 ? (refSet ? Unwrap(au.pts, ref) : au.pts) + shift
                                      : c->lastTime;
        listener->FormatChanged(c->owner, t);
      }
    }
    if (c != nullptr && !c->dropped) {
      // The payload goes into the child's ring as far as it has room (a packet larger than
      // the room goes in pieces); the packet leaves this ring once all of it is in.
      const uint32_t r = c->lpcmSamples != 0 ? HandOnLpcm(c, au, skip, n) : HandOn(c, au, skip, n);
      if (r != 0) return 1;
      if (unitDone < n) {
        blocker = index[KeyOf(au.pes_stream_id, au.pes_substream_id)];
        return 0;
      }
    }
    unitDone = 0;
    // Released before a sum could overflow (a ring holds far less).
    if (*released > 0x40000000u) {
      if (source->ReleaseBytes(*released) != *released) {
        listener->Failed("Read block request failed");
        return 1;
      }
      *released = 0;
    }
    *released += au.size;
    packets.pop_front();
  }
  blocker = -1;
  return 0;
}

PesDemux* PesDemuxCreate(CParserManager* source, SPL::BaseNotify* subscriber) {
  return new (std::nothrow) CPesDemux(source, subscriber);
}

SPL::BaseNotify* PesDemuxNotify(PesDemux* demux) { return static_cast<CPesDemux*>(demux); }
