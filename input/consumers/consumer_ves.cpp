/*
 * Cuts an MPEG-1/2 video stream into access units from the header events that OnNotify sorts by
 * type. Sequence, GOP and picture headers can close the pending unit through Flush, which reaches
 * FillAUInfo by way of EmitAU, so each handler flushes before it overwrites stored header state.
 * headerClass holds the rank of the last such header and decides whether the next one begins a new
 * unit. The two extensions are only stored, to be read by FillAUInfo and GetFrameDuration.
 */
#include "input/consumers/consumer_ves.h"

using SPL_VES::VESGop;
using SPL_VES::VESPictureCodingExt;
using SPL_VES::VESPictureHdr;
using SPL_VES::VESSeqExt;
using SPL_VES::VESSeqHdr;

namespace {

// The ranks fall in the order the headers take inside a unit. A header whose rank is above the
// last one seen starts a new unit; headerClass starts at 100, so the first header never flushes.
constexpr uint32_t kClassSequence = 60;
constexpr uint32_t kClassGop = 50;
constexpr uint32_t kClassPicture = 30;
constexpr uint8_t kFramePicture = 3;

}  // namespace

void CEventConsumerVES::ApplyFrameRate() {
  // The result is in 27 MHz ticks: 25 frames per second gives 1080000, and so does a
  // frame_duration of 400000 (100-ns units) times 2.7.
  frameDuration = seqHdr.frame_rate > 0 ? 27000000.0 / seqHdr.frame_rate
                                        : static_cast<double>(seqHdr.frame_duration) * 2.7;
}

void CEventConsumerVES::SetHeaders(const VESSeqHdr& seq, const VESSeqExt& ext) {
  seqHdr = seq;
  seqExt = ext;
  if (seqHdr.IsValid()) ApplyFrameRate();
}

void CEventConsumerVES::OnNotify(SPL::StreamStateHelper* source) {
  SPL::BaseEvent* ev = source ? source->GetEvent() : nullptr;
  if (!ev) return;
  if (auto* e = dynamic_cast<SPL::BaseEventParser<VESSeqHdr>*>(ev)) {
    if (e->header) OnSeqHdr(e, *e->header);
  } else if (auto* e = dynamic_cast<SPL::BaseEventParser<VESSeqExt>*>(ev)) {
    if (e->header) seqExt = *e->header;
  } else if (auto* e = dynamic_cast<SPL::BaseEventParser<VESGop>*>(ev)) {
    if (e->header) OnGop(e, *e->header);
  } else if (auto* e = dynamic_cast<SPL::BaseEventParser<VESPictureHdr>*>(ev)) {
    if (e->header) OnPictureHdr(e, *e->header);
  } else if (auto* e = dynamic_cast<SPL::BaseEventParser<VESPictureCodingExt>*>(ev)) {
    if (e->header) pictureCodingExt = *e->header;
  }
}

void CEventConsumerVES::OnSeqHdr(SPL::BaseEvent* e, const VESSeqHdr& h) {
  // A sequence header straight after another one does not flush, because the ranks are equal. The
  // flush must precede the assignments below, since EmitAU still reads seqHeaderSeen and
  // seqHeaderPos for the unit that ends here.
  if (headerClass < kClassSequence) Flush(e->GetPosition());
  if (seqHdr.IsValid() && seqHdr.bit_rate != h.bit_rate) NotifyBitrateChange(h.bit_rate);
  seqHeaderSeen = 1;
  seqHdr = h;
  seqHeaderPos = e->GetPosition();
  // Zero means the end is not known yet. The next GOP or picture header sets it, so extensions in
  // between count towards header_size.
  seqHeaderEnd = 0;
  ApplyFrameRate();
  headerClass = kClassSequence;
}

void CEventConsumerVES::OnGop(SPL::BaseEvent* e, const VESGop& h) {
  if (!seqHdr.IsValid()) return;
  if (seqHeaderEnd == 0) seqHeaderEnd = e->GetPosition();
  if (headerClass < kClassGop) Flush(e->GetPosition());
  gopSeen = 1;
  gop = h;
  closedGop = h.closed_gop;
  headerClass = kClassGop;
}

void CEventConsumerVES::OnPictureHdr(SPL::BaseEvent* e, const VESPictureHdr& h) {
  if (!seqHdr.IsValid()) return;
  if (seqHeaderEnd == 0) seqHeaderEnd = e->GetPosition();
  // The second field of a field picture pair: same temporal reference, a type at least the
  // first field's, right after the first field (no other header between, and only one
  // second field). It joins the pending access unit.
  if (headerClass == kClassPicture && !secondField && pictureHdr.IsValid() &&
      pictureCodingExt.IsValid() && pictureCodingExt.picture_structure != kFramePicture &&
      h.temporal_reference == pictureHdr.temporal_reference &&
      h.picture_type >= pictureHdr.picture_type) {
    secondField = 1;
    secondFieldPos = e->GetPosition();
    headerClass = kClassPicture;
    return;
  }
  // Unlike the other handlers this one also flushes on an equal rank: a picture after a picture is
  // a new unit unless it was taken as a second field above.
  if (headerClass <= kClassPicture) Flush(e->GetPosition());
  secondField = 0;
  pictureHdr = h;
  pictureHeaderPos = e->GetPosition();
  headerClass = kClassPicture;
}

uint8_t CEventConsumerVES::FillAUInfo(au_struct* au) {
  // A nonzero result makes EmitAU return before it moves auStart, so headers without a picture
  // stay in front of the next unit.
  if (!pictureHdr.IsValid()) return 1;
  if (pictureHdr.picture_type >= 1 && pictureHdr.picture_type <= 3) {
    au->picture_type = static_cast<uint8_t>(pictureHdr.picture_type);
  }
  au->vbv_delay = pictureHdr.vbv_delay;
  // These values stand when no picture coding extension has been read, as in MPEG-1.
  au->picture_structure = 0;
  au->progressive_frame = 1;
  if (pictureCodingExt.IsValid()) {
    au->picture_structure = pictureCodingExt.picture_structure;
    au->progressive_frame = pictureCodingExt.progressive_frame;
    au->top_field_first = pictureCodingExt.top_field_first;
    au->repeat_first_field = pictureCodingExt.repeat_first_field;
  }
  au->temporal_reference = pictureHdr.temporal_reference;
  if (secondField) {
    au->second_field = 1;
    au->second_field_type = static_cast<uint8_t>(pictureHdr.picture_type);
    au->second_field_position = secondFieldPos;
  }
  return 0;
}

double CEventConsumerVES::GetFrameDuration(const au_struct* au) {
  const double fd = frameDuration;
  if (!seqExt.IsValid()) return fd;
  // In a progressive sequence repeats are whole frames: at 25 frames per second a repeated picture
  // lasts 2160000 ticks, or 3240000 with top_field_first.
  if (seqExt.progressive_sequence) {
    if (!au->repeat_first_field) return fd;
    return au->top_field_first ? 3 * fd : 2 * fd;
  }
  // Here the repeat adds one field, half a frame: 1080000 becomes 1620000.
  if (au->progressive_frame) return au->repeat_first_field ? 1.5 * fd : fd;
  if (au->picture_structure == kFramePicture) return fd;
  // A field picture alone lasts one field; with its second field it is a whole frame.
  return au->second_field ? fd : 0.5 * fd;
}
