/*
 * Notes the view of each NAL unit position as parser events arrive, and splits an access unit
 * between the view managers when its record comes. The NAL unit events have to precede that
 * record, because Split walks only positions already noted. Units wait in the owner's queue until
 * every view ring has room, and each new record tries the oldest one. Managers exist only after
 * the stream description has arrived.
 */
#include "input/manager/mvc_splitter.h"

#include <new>

#include "input/manager/parser_manager.h"
#include "spl/h264/h264_nal.h"
#include "spl/h264/h264_pps.h"
#include "spl/h264/h264_slice.h"
#include "spl/h264/h264_sps.h"

namespace {

constexpr uint16_t kNone = 0xFFFF;
constexpr uint32_t kViewRing = 0x800000;
constexpr uint32_t kViewReserve = 256;

uint16_t Id16(uint32_t v) {
  return static_cast<uint16_t>(v);
}

}  // namespace

MVCViewSplitter::~MVCViewSplitter() {
  // The view entries hold the same pointers, so managers are deleted through this list alone.
  for (CParserManager* m : managers) delete m;
  managers.clear();
  views.clear();
  positions.clear();
}

void MVCViewSplitter::OnNotify(SPL::StreamStateHelper* source) {
  SPL::BaseEvent* ev = source ? source->GetEvent() : nullptr;
  if (!ev) return;
  using SPL::BaseEventParser;
  const uint64_t pos = ev->GetPosition();
  if (auto* e = dynamic_cast<BaseEventParser<SPL_H264::H264HdrSeqParSet>*>(ev)) {
    if (e->header) Record(pos, {kNone, kNone, Id16(e->header->seq_parameter_set_id)});
  } else if (auto* e = dynamic_cast<BaseEventParser<SPL_H264::H264HdrSubSetSeqParSet>*>(ev)) {
    if (e->header) Record(pos, {kNone, kNone, Id16(e->header->seq_parameter_set_id)});
  } else if (auto* e = dynamic_cast<BaseEventParser<SPL_H264::H264HdrPictParSet>*>(ev)) {
    if (e->header) {
      Record(pos,
             {kNone, Id16(e->header->pic_parameter_set_id), Id16(e->header->seq_parameter_set_id)});
    }
  } else if (auto* e = dynamic_cast<BaseEventParser<SPL_H264::H264HdrSlice>*>(ev)) {
    if (!e->header) return;
    const uint16_t pps = Id16(e->header->pic_parameter_set_id);
    // A slice without a view id gets no entry of its own: its bytes stay in the preceding run, and
    // that entry takes its pps id. A prefix at 500 with view 0, followed by a slice at 520 with
    // pps 3, leaves one entry at 500 with view 0 and pps 3.
    if (e->header->view_id == kNone && !positions.empty()) {
      positions.rbegin()->second.ppsId = pps;
      return;
    }
    Record(pos, {e->header->view_id, pps, kNone});
  } else if (dynamic_cast<BaseEventParser<SPL_H264::H264HdrAccessUD>*>(ev)) {
    return;
  } else if (auto* e = dynamic_cast<BaseEventParser<SPL_H264::H264HdrPrefix>*>(ev)) {
    if (e->header) Record(pos, {e->header->view_id, kNone, kNone});
  } else if (auto* e = dynamic_cast<BaseEventParser<au_struct>*>(ev)) {
    if (!e->header || !owner) return;
    au_struct au = *e->header;
    au.valid = 1;
    owner->Push(au);
    if (owner->Count() <= 0) return;
    // Copied out of the queue, since the reads in Split consume queue entries while the record is
    // still in use.
    const au_struct oldest = *owner->Peek(0);
    if (HasRoom(oldest)) Split(oldest);
  } else if (auto* e = dynamic_cast<BaseEventParser<init_struct>*>(ev)) {
    if (!e->header) return;
    CreateViews();
    init_struct copy = *e->header;
    initEvent.Set(0, nullptr, 0, 0, 0);
    initEvent.header = &copy;
    Publish(&initEvent, GenericParserState_Init);
    for (CParserManager* m : managers) {
      if (m) m->Initialize(0);
    }
  }
}

void MVCViewSplitter::CreateViews() {
  managers.resize(2, nullptr);
  for (uint16_t id = 0; id < 2; ++id) {
    vek_stream_settings_head s{};
    s.input_format = 0;
    s.stream_type = VEK_STREAM_TYPE_PASSTHROUGH;
    CParserManager* m = nullptr;
    try {
      m = new CParserManager(kViewRing, kViewReserve, nullptr, s, kAUQueueCapacity);
    } catch (const std::bad_alloc&) {
      // A null manager makes HasRoom fail, so no unit is split.
      m = nullptr;
    }
    ViewEntry& v = views[id];
    if (managers[id] && managers[id] != m) delete managers[id];
    // The byte counts restart at 0 together with the new manager's ring.
    v = ViewEntry();
    v.manager = m;
    managers[id] = m;
  }
}

bool MVCViewSplitter::HasRoom(const au_struct& au) {
  for (const auto& kv : views) {
    const CParserManager* m = kv.second.manager;
    // The whole size is asked of each ring, as the views' shares are not known until ResolveViews
    // has run.
    if (!m || m->GetFreeBytes() < static_cast<int64_t>(au.size)) return false;
  }
  return true;
}

void MVCViewSplitter::ResolveViews() {
  if (positions.empty()) return;
  std::map<uint16_t, uint16_t> ppsView;
  std::map<uint16_t, uint16_t> spsLink;
  uint32_t unresolvedTotal = 0;
  for (;;) {
    uint32_t unresolved = 0;
    // Walks backwards because slices follow the parameter sets they use. For sps 0, pps 1 and a
    // slice of view 0 using pps 1, the slice maps pps 1 to view 0, the pps entry takes that view
    // and links sps 0 to pps 1, and the sps entry follows the link.
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
      PositionEntry& e = it->second;
      if (e.view != kNone) {
        ppsView[e.ppsId] = e.view;
        continue;
      }
      auto pv = ppsView.find(e.ppsId);
      if (pv != ppsView.end()) {
        e.view = pv->second;
        spsLink[e.spsId] = e.ppsId;
        continue;
      }
      auto link = spsLink.find(e.spsId);
      if (link != spsLink.end()) {
        auto lv = ppsView.find(link->second);
        if (lv != ppsView.end()) {
          e.ppsId = link->second;
          e.view = lv->second;
          spsLink[e.spsId] = e.ppsId;
          continue;
        }
      }
      ++unresolved;
    }
    unresolvedTotal += unresolved;
    // The total runs across passes, so a second pass happens only when the first leaves exactly
    // one entry open; it can then use links learned from lower positions.
    if (unresolved == 0 || unresolvedTotal > 1) return;
  }
}

void MVCViewSplitter::Split(const au_struct& au) {
  ResolveViews();
  const uint64_t end = au.position + au.size;
  for (auto it = positions.begin(); it != positions.end() && it->first < end;) {
    auto next = std::next(it);
    // A run ends at the next noted position or at the unit's end. For a unit from 100 to 1000 with
    // entries at 100, 700 and 1200, the runs are 600 and 300 bytes, and the last entry stays for a
    // later unit.
    const uint64_t to = next != positions.end() && next->first < end ? next->first : end;
    const uint32_t run = static_cast<uint32_t>(to - it->first);
    ViewEntry& v = views[it->second.view];
    vek_block_info b{};
    b.size = static_cast<int32_t>(run);
    v.bytes += run;
    if (v.manager && owner) {
      // Reads at the owner's release point, not at the entry's position, so runs must be moved in
      // ascending order, which the map gives.
      const uint32_t copied = v.manager->PushFromManager(&b, owner);
      if (copied) v.manager->Skip(static_cast<int32_t>(copied));
    }
    it = positions.erase(it);
  }
  for (auto& kv : views) {
    ViewEntry& v = kv.second;
    au_struct part = au;
    // Positions count the view's own bytes: after 2000 earlier bytes, a 300-byte share starts at
    // 2000.
    part.position = v.auStartBytes;
    part.size = static_cast<uint32_t>(v.bytes - v.auStartBytes);
    v.auStartBytes = v.bytes;
    if (v.manager) v.manager->PushAU(&part);
  }
}
