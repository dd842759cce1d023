/*
 * Turns start-code units into header events and decides by trial parsing whether a buffer holds an
 * MPEG-4 visual stream. OnSync offers the same bytes to the header parsers in turn; the one that
 * accepts fills its member record, and OnEvent later picks a handler by the event's dynamic type
 * and has it published. Planes can be read only against a layer, so the consumer keeps the last
 * layer that parsed, while Detect runs its own scan and keeps its layer in the descriptor.
 */
#include "spl/mpeg4/mpeg4_parser.h"

#include "spl/base/spl_startcode.h"

namespace SPL_MPEG4 {

const uint8_t* MPEG4Parser::ScanForSync(const uint8_t* p, const uint8_t* last) const {
  return SPL::ScanStartCode(p, last);
}

SPL::BaseEvent* MPEG4ParserConsumer::OnSync(uint64_t position, const uint8_t* data, uint32_t size) {
  if (!data || size < 4) return nullptr;
  if (ud.Parse(data, size)) return Answer(true, ud, udEvent, position, data, size);
  if (gov.Parse(data, size)) return Answer(true, gov, govEvent, position, data, size);
  if (vo.Parse(data, size)) return Answer(true, vo, voEvent, position, data, size);
  // The attempt goes into a local record, so a unit that is not a layer leaves vol, which later
  // planes need, as it was.
  MPEG4HdrVidObjLayer layer;
  if (layer.Parse(data, size, nullptr)) {
    vol = layer;
    return Answer(true, vol, volEvent, position, data, size);
  }
  const bool volValid = vol.IsValid();
  if (volValid && vop.Parse(data, size, vol)) {
    return Answer(true, vop, vopEvent, position, data, size);
  }
  if (visObj.Parse(data, size)) return Answer(true, visObj, visObjEvent, position, data, size);
  if (vos.Parse(data, size)) return Answer(true, vos, vosEvent, position, data, size);
  // Reached when every attempt above failed. A start-code mismatch clears both flags, so a set
  // flag means the code matched and the bytes ran out. vop counts only if it was tried in this
  // call; otherwise its flag would be left from an earlier unit.
  if (gov.NeedsMoreData() || vo.NeedsMoreData() || layer.NeedsMoreData() ||
      visObj.NeedsMoreData() || vos.NeedsMoreData() || (volValid && vop.NeedsMoreData())) {
    return &needMoreData;
  }
  return nullptr;
}

bool MPEG4Stream::OnEvent(SPL::BaseEvent* event, PayloadResult* result) {
  if (!event) return false;
  if (auto* e = dynamic_cast<SPL::BaseEventParser<MPEG4HdrUD>*>(event)) {
    return OnMPEG4HdrUD(e, result);
  }
  if (auto* e = dynamic_cast<SPL::BaseEventParser<MPEG4HdrGOV>*>(event)) {
    return OnMPEG4HdrGOV(e, result);
  }
  if (auto* e = dynamic_cast<SPL::BaseEventParser<MPEG4HdrVidObj>*>(event)) {
    return OnMPEG4HdrVidObj(e, result);
  }
  if (auto* e = dynamic_cast<SPL::BaseEventParser<MPEG4HdrVidObjLayer>*>(event)) {
    return OnMPEG4HdrVidObjLayer(e, result);
  }
  if (auto* e = dynamic_cast<SPL::BaseEventParser<MPEG4HdrVidObjPlane>*>(event)) {
    return OnMPEG4HdrVidObjPlane(e, result);
  }
  if (auto* e = dynamic_cast<SPL::BaseEventParser<MPEG4HdrVisObjStart>*>(event)) {
    return OnMPEG4HdrVisObjStart(e, result);
  }
  if (auto* e = dynamic_cast<SPL::BaseEventParser<MPEG4HdrVisObjSeqStart>*>(event)) {
    return OnMPEG4HdrVisObjSeqStart(e, result);
  }
  return false;
}

// The seven handlers differ only in the state they publish under. An override must publish and set
// consumed itself, or call the base version.
bool MPEG4Stream::OnMPEG4HdrUD(SPL::BaseEventParser<MPEG4HdrUD>* e, PayloadResult* r) {
  return Handle(e, MPEG4StreamState_UserData, r);
}
bool MPEG4Stream::OnMPEG4HdrGOV(SPL::BaseEventParser<MPEG4HdrGOV>* e, PayloadResult* r) {
  return Handle(e, MPEG4StreamState_GOV, r);
}
bool MPEG4Stream::OnMPEG4HdrVidObj(SPL::BaseEventParser<MPEG4HdrVidObj>* e, PayloadResult* r) {
  return Handle(e, MPEG4StreamState_VO, r);
}
bool MPEG4Stream::OnMPEG4HdrVidObjLayer(SPL::BaseEventParser<MPEG4HdrVidObjLayer>* e,
                                        PayloadResult* r) {
  return Handle(e, MPEG4StreamState_VOL, r);
}
bool MPEG4Stream::OnMPEG4HdrVidObjPlane(SPL::BaseEventParser<MPEG4HdrVidObjPlane>* e,
                                        PayloadResult* r) {
  return Handle(e, MPEG4StreamState_VOP, r);
}
bool MPEG4Stream::OnMPEG4HdrVisObjStart(SPL::BaseEventParser<MPEG4HdrVisObjStart>* e,
                                        PayloadResult* r) {
  return Handle(e, MPEG4StreamState_VisualObject, r);
}
bool MPEG4Stream::OnMPEG4HdrVisObjSeqStart(SPL::BaseEventParser<MPEG4HdrVisObjSeqStart>* e,
                                           PayloadResult* r) {
  return Handle(e, MPEG4StreamState_VisualObjectSequence, r);
}

bool MPEG4StreamDescriptor::Detect(const uint8_t* data, uint32_t size) {
  vol.Reset();
  vos.SPL::BaseHeaderSimple::Reset();
  if (!data || size == 0) return false;
  MPEG4Parser scanner(4, 7);
  scanner.SetBuffer(data, size);
  // Counts from the scanner's position, so it fits only the pointer FindNextSync returned last.
  auto remaining = [&]() { return static_cast<uint32_t>(scanner.GetRemaining()); };

  const uint8_t* seqStart = nullptr;
  const uint8_t* p = scanner.FindNextSync();
  // A stream is a video object layer whose next unit (user data and a group of VOPs aside) is
  // a VOP, and an I-VOP among the VOPs after it: a layer header that start codes in other data
  // happen to parse as is not followed by a VOP.
  for (;;) {
    for (;;) {
      if (!p) return false;
      // Only the first sequence start is taken. With it at offset 0, a layer at 30 and the next
      // start code at 60, the private data are bytes 0 to 59; without it, 30 to 59.
      if (!vos.IsValid() && vos.Parse(p, remaining())) {
        seqStart = p;
        p = scanner.FindNextSync();
        if (!p) return false;
      }
      if (vol.Parse(p, remaining(), nullptr)) break;
      p = scanner.FindNextSync();
    }
    const uint8_t* layer = p;
    const uint8_t* q = scanner.FindNextSync();
    if (!q) return false;
    const uint8_t* from = seqStart ? seqStart : layer;
    SetPrivateData(from, static_cast<uint32_t>(q - from));

    MPEG4HdrUD userData;
    MPEG4HdrGOV group;
    MPEG4HdrVidObjPlane plane;
    while (q != nullptr && (userData.Parse(q, remaining()) || group.Parse(q, remaining()))) {
      q = scanner.FindNextSync();
    }
    if (!q) return false;
    // q is tried again as p without scanning on, because the unit that is no VOP may itself be the
    // real layer.
    if (!plane.Parse(q, remaining(), vol)) {
      vol.Reset();
      p = q;
      continue;
    }
    for (; q; q = scanner.FindNextSync()) {
      if (userData.Parse(q, remaining()) || group.Parse(q, remaining())) continue;
      if (plane.Parse(q, remaining(), vol) && plane.coding_type == 0) {
        detected = 1;
        return true;
      }
    }
    // No I-VOP before the end of the buffer: later layers are not tried.
    return false;
  }
}

}  // namespace SPL_MPEG4
