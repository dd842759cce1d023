/*
 * Turns the start codes of an MPEG-1/2 video buffer into header events and decides whether a
 * buffer holds such a stream. OnSync offers a unit to the header parsers in turn and answers with
 * the first that succeeds; OnEvent recovers the event's type and calls the matching virtual
 * handler, which publishes it. Detect takes a separate route, running its own scanner over one
 * buffer and calling the header parsers directly, without events.
 */
#include "spl/mpegvideo/ves_parser.h"

#include <new>

#include "spl/base/spl_startcode.h"

namespace SPL_VES {

const uint8_t* VESParser::ScanForSync(const uint8_t* p, const uint8_t* last) const {
  return SPL::ScanStartCode(p, last);
}

SPL::BaseEvent* VESParserConsumer::OnSync(uint64_t position, const uint8_t* data, uint32_t size) {
  if (!data) return nullptr;
  // Each parser accepts only its own start code, and the three B5 extensions are told apart by
  // their identifier, so at most one of the seven succeeds on a unit.
  if (pictureHdr.Parse(data, size)) {
    return Answer(true, pictureHdr, pictureHdrEvent, position, data, size);
  }
  if (pictureCodingExt.Parse(data, size)) {
    return Answer(true, pictureCodingExt, pictureCodingExtEvent, position, data, size);
  }
  if (seqHdr.Parse(data, size)) return Answer(true, seqHdr, seqHdrEvent, position, data, size);
  if (seqExt.Parse(data, size)) return Answer(true, seqExt, seqExtEvent, position, data, size);
  if (gop.Parse(data, size, true)) return Answer(true, gop, gopEvent, position, data, size);
  if (seqDisplayExt.Parse(data, size, true)) {
    return Answer(true, seqDisplayExt, seqDisplayExtEvent, position, data, size);
  }
  if (userData.Parse(data, size)) {
    return Answer(true, userData, userDataEvent, position, data, size);
  }
  // Tested only after all seven have failed, so a parser that merely ran short cannot hide another
  // that succeeds on the same bytes.
  if (pictureHdr.NeedsMoreData() || pictureCodingExt.NeedsMoreData() || seqHdr.NeedsMoreData() ||
      seqExt.NeedsMoreData() || gop.NeedsMoreData() || seqDisplayExt.NeedsMoreData() ||
      userData.NeedsMoreData()) {
    return &needMoreData;
  }
  return nullptr;
}

bool VESStream::OnEvent(SPL::BaseEvent* event, PayloadResult* result) {
  if (!event) return false;
  if (auto* e = dynamic_cast<SPL::BaseEventParser<VESSeqHdr>*>(event)) {
    return OnVESSeqHdr(e, result);
  }
  if (auto* e = dynamic_cast<SPL::BaseEventParser<VESSeqExt>*>(event)) {
    return OnVESSeqExt(e, result);
  }
  if (auto* e = dynamic_cast<SPL::BaseEventParser<VESGop>*>(event)) return OnVESGop(e, result);
  if (auto* e = dynamic_cast<SPL::BaseEventParser<VESPictureHdr>*>(event)) {
    return OnVESPictureHdr(e, result);
  }
  if (auto* e = dynamic_cast<SPL::BaseEventParser<VESPictureCodingExt>*>(event)) {
    return OnVESPictureCodingExt(e, result);
  }
  if (auto* e = dynamic_cast<SPL::BaseEventParser<VESHdrSeqDisplayExt>*>(event)) {
    return OnVESHdrSeqDisplayExt(e, result);
  }
  if (auto* e = dynamic_cast<SPL::BaseEventParser<VESHdrUserData>*>(event)) {
    return OnVESHdrUserData(e, result);
  }
  return false;
}

// The default handlers differ only in the state they publish. Handle is private, so an override
// that still wants the event published and consumed set to 1 calls the base handler.
bool VESStream::OnVESSeqHdr(SPL::BaseEventParser<VESSeqHdr>* e, PayloadResult* r) {
  return Handle(e, VESStreamState_SeqHdr, r);
}
bool VESStream::OnVESSeqExt(SPL::BaseEventParser<VESSeqExt>* e, PayloadResult* r) {
  return Handle(e, VESStreamState_SeqExt, r);
}
bool VESStream::OnVESGop(SPL::BaseEventParser<VESGop>* e, PayloadResult* r) {
  return Handle(e, VESStreamState_Gop, r);
}
bool VESStream::OnVESPictureHdr(SPL::BaseEventParser<VESPictureHdr>* e, PayloadResult* r) {
  return Handle(e, VESStreamState_PictureHdr, r);
}
bool VESStream::OnVESPictureCodingExt(SPL::BaseEventParser<VESPictureCodingExt>* e,
                                      PayloadResult* r) {
  return Handle(e, VESStreamState_PictureCodingExt, r);
}
bool VESStream::OnVESHdrSeqDisplayExt(SPL::BaseEventParser<VESHdrSeqDisplayExt>* e,
                                      PayloadResult* r) {
  return Handle(e, VESStreamState_SeqDisplayExt, r);
}
bool VESStream::OnVESHdrUserData(SPL::BaseEventParser<VESHdrUserData>* e, PayloadResult* r) {
  return Handle(e, VESStreamState_UserData, r);
}

bool VESStreamDetector::Detect(const uint8_t* data, uint32_t size, bool strict) {
  seqHdr.Reset();
  seqExt.Reset();
  if (!data || size == 0) return false;
  try {
    VESParser scanner;
    scanner.SetBuffer(data, size);
    // Each header is given the bytes from its start code to the end of the buffer.
    auto unit = [&]() { return scanner.GetUnitSize(); };
    VESGop group;
    VESHdrUserData userData;
    VESHdrSeqDisplayExt display;
    for (;;) {
      const uint8_t* p = nullptr;
      do {
        p = scanner.FindNextSync();
        if (!p) return false;
      } while (!seqHdr.Parse(p, unit()));
      const uint8_t* q = scanner.FindNextSync();
      if (!q) return false;
      if (seqExt.Parse(q, unit())) {
        q = scanner.FindNextSync();
        if (!q) return false;
      }
      // p and q point into the same buffer, so q - p is the length up to, but not including, the
      // start code at q. The picture is not checked yet, so this call is repeated for each later
      // candidate.
      SetPrivateData(p, static_cast<uint32_t>(q - p));
      // The headers that may stand between the sequence header and the first picture, tried
      // in this order at each start code; each one taken moves on to the next start code, so
      // the run ends with the buffer at the latest.
      auto parses = [&](int kind) {
        switch (kind) {
          case 0: {
            // A repeated sequence header goes into a local, so seqHdr keeps describing the one
            // whose bytes were stored.
            VESSeqHdr h;
            return h.Parse(q, unit());
          }
          case 1: {
            VESSeqExt e;
            return e.Parse(q, unit());
          }
          case 2:
            return group.Parse(q, unit(), strict);
          case 3:
            return userData.Parse(q, unit());
          default:
            return display.Parse(q, unit(), true);
        }
      };
      for (bool taken = true; taken;) {
        taken = false;
        // After a match the loop goes on with the next kind at the new q, not from kind 0. A GOP
        // header then user data are taken in one pass (kinds 2 and 3); user data then a GOP header
        // need a second. Only a full pass without a match ends the run.
        for (int kind = 0; kind < 5; ++kind) {
          if (!parses(kind)) continue;
          taken = true;
          q = scanner.FindNextSync();
          if (!q) return false;
        }
      }
      // A B or D picture, or any other unit, drops this candidate, and the outer loop looks for
      // another sequence header after q.
      if (pictureHdr.Parse(q, unit()) &&
          (pictureHdr.picture_type == 1 || pictureHdr.picture_type == 2)) {
        break;
      }
    }
    detected = 1;
    // The extension is optional: MPEG-1 has none, and the result stays true if the buffer ends
    // before one turns up.
    for (const uint8_t* r = scanner.FindNextSync(); r; r = scanner.FindNextSync()) {
      if (pictureCodingExt.Parse(r, unit())) break;
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace SPL_VES
