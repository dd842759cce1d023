// Helpers of the H.264 tests: a bit writer that builds NAL units by hand (with start code
// and emulation prevention), a listener that keeps a copy of every published header, and
// the scan driver over a whole file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "spl/h264/h264_parser.h"
#include "tests/spl/base/nal_escape.h"
#include "tests/spl/base/scan_driver.h"

namespace h264test {

// MSB-first writer of RBSP bits; Nal() wraps them into a NAL unit.
class Bits {
 public:
  Bits& u(uint32_t n, uint64_t v) {
    for (uint32_t i = n; i-- > 0;) bits_.push_back(static_cast<uint8_t>((v >> i) & 1));
    return *this;
  }
  Bits& ue(uint32_t v) {
    uint64_t x = static_cast<uint64_t>(v) + 1;
    uint32_t len = 0;
    while ((x >> len) > 1) ++len;
    u(len, 0);
    return u(len + 1, x);
  }
  Bits& se(int32_t v) {
    return ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v));
  }
  // rbsp_trailing_bits: a 1 and zeros to the byte boundary.
  Bits& trailing() {
    u(1, 1);
    while (bits_.size() % 8) bits_.push_back(0);
    return *this;
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits_.size(); ++i) {
      if (bits_[i]) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    return out;
  }
  size_t size() const { return bits_.size(); }

 private:
  std::vector<uint8_t> bits_;
};

// Start code (4 or 3 bytes), the NAL header byte, the payload with emulation prevention.
inline std::vector<uint8_t> Nal(uint8_t refIdc, uint8_t type, const std::vector<uint8_t>& rbsp,
                                int startCode = 4) {
  std::vector<uint8_t> out;
  if (startCode == 4) out.push_back(0);
  out.insert(out.end(), {0, 0, 1});
  out.push_back(static_cast<uint8_t>((refIdc << 5) | type));
  vektest::AppendEscaped(out, rbsp);
  return out;
}

inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One published header, copied out of its event.
struct Unit {
  SPL_H264::E_H264StreamState state;
  uint64_t position;
  std::shared_ptr<SPL_H264::H264HdrSeqParSet> sps;  // also a subset set
  bool subset = false;
  std::shared_ptr<SPL_H264::H264HdrPictParSet> pps;
  std::shared_ptr<SPL_H264::H264HdrSEI> sei;
  std::shared_ptr<SPL_H264::H264HdrSlice> slice;
  uint8_t nal_unit_type = 0;
  uint16_t view_id = 0xFFFF;
};

class Recorder : public SPL::BaseNotify {
 public:
  void OnNotify(SPL::StreamStateHelper* source) override {
    auto* st = static_cast<SPL::StreamState<SPL_H264::E_H264StreamState>*>(source);
    SPL::BaseEvent* e = st->GetEvent();
    Unit u;
    u.state = st->GetState();
    u.position = e->GetPosition();
    using SPL::BaseEventParser;
    namespace H = SPL_H264;
    if (auto* x = dynamic_cast<BaseEventParser<H::H264HdrSeqParSet>*>(e)) {
      u.sps = std::make_shared<H::H264HdrSeqParSet>(*x->header);
      u.nal_unit_type = x->header->nal_unit_type;
    } else if (auto* x = dynamic_cast<BaseEventParser<H::H264HdrSubSetSeqParSet>*>(e)) {
      u.sps = std::make_shared<H::H264HdrSeqParSet>(*x->header);
      u.subset = true;
      u.nal_unit_type = x->header->nal_unit_type;
    } else if (auto* x = dynamic_cast<BaseEventParser<H::H264HdrPictParSet>*>(e)) {
      u.pps = std::make_shared<H::H264HdrPictParSet>(*x->header);
      u.nal_unit_type = 8;
    } else if (auto* x = dynamic_cast<BaseEventParser<H::H264HdrSEI>*>(e)) {
      u.sei = std::make_shared<H::H264HdrSEI>(*x->header);
      u.nal_unit_type = 6;
    } else if (auto* x = dynamic_cast<BaseEventParser<H::H264HdrSlice>*>(e)) {
      u.slice = std::make_shared<H::H264HdrSlice>(*x->header);
      u.nal_unit_type = x->header->nal_unit_type;
      u.view_id = x->header->view_id;
    } else if (auto* x = dynamic_cast<BaseEventParser<H::H264HdrAccessUD>*>(e)) {
      u.nal_unit_type = x->header->nal_unit_type;
    } else if (dynamic_cast<BaseEventParser<H::H264HdrFiller>*>(e)) {
      u.nal_unit_type = 12;
    } else if (auto* x = dynamic_cast<BaseEventParser<H::H264HdrPrefix>*>(e)) {
      u.nal_unit_type = 14;
      u.view_id = x->header->view_id;
    }
    units.push_back(std::move(u));
  }
  std::vector<Unit> units;
};

using Driver =
    vektest::ScanDriver<SPL_H264::H264Parser, SPL_H264::H264ParserConsumer, SPL_H264::H264Stream>;

// Runs the whole byte string through the chain in pieces of `piece` bytes and returns the
// published units.
inline std::vector<Unit> Scan(const std::vector<uint8_t>& bytes, size_t piece = 65536) {
  Driver d;
  Recorder rec;
  d.stream().Subscribe(&rec);
  vektest::PushInPieces(d, bytes, {piece});
  // A last unit cut at the end of the input: push four zero bytes as a final start-code
  // guard, as the front end's end-of-stream flush does.
  static const uint8_t tail[4] = {0, 0, 0, 1};
  d.Push(tail, sizeof tail);
  d.stream().Unsubscribe(&rec);
  return rec.units;
}

}  // namespace h264test
