// The MPEG-1/2 video event consumer: an access unit is one coded picture (or one pair of
// field pictures) with the sequence and GOP headers in front of it. Keeps the latest
// headers, fills the picture fields of each access unit, reports bit-rate changes of the
// sequence header and gives each access unit its duration from the field and repeat flags.
// Pictures are presented in the order of their temporal references.
#pragma once

#include <cstdint>

#include "input/consumers/consumer_video_timing.h"
#include "spl/mpegvideo/ves_headers.h"
#include "spl/mpegvideo/ves_parser.h"

class CEventConsumerVES : public CEventConsumerVideo {
 public:
  explicit CEventConsumerVES(TimestampQueue* queue) : CEventConsumerVideo(queue, 1, 0) {}
  ~CEventConsumerVES() override = default;

  void OnNotify(SPL::StreamStateHelper* source) override;
  uint8_t FillAUInfo(au_struct* au) override;
  double GetFrameDuration(const au_struct* au) override;

  // The detector's headers, before the first bytes are parsed.
  void SetHeaders(const SPL_VES::VESSeqHdr& seq, const SPL_VES::VESSeqExt& ext);
  const SPL_VES::VESSeqHdr& GetSeqHdr() const { return seqHdr; }
  const SPL_VES::VESSeqExt& GetSeqExt() const { return seqExt; }
  const SPL_VES::VESPictureHdr& GetPictureHdr() const { return pictureHdr; }

 protected:
  void Flush(uint64_t position) {
    pending = 1;
    EmitAU(position);
  }
  void ApplyFrameRate();
  void OnSeqHdr(SPL::BaseEvent* e, const SPL_VES::VESSeqHdr& h);
  void OnGop(SPL::BaseEvent* e, const SPL_VES::VESGop& h);
  void OnPictureHdr(SPL::BaseEvent* e, const SPL_VES::VESPictureHdr& h);

  SPL_VES::VESSeqHdr seqHdr;
  SPL_VES::VESSeqExt seqExt;
  SPL_VES::VESGop gop;
  SPL_VES::VESPictureHdr pictureHdr;
  SPL_VES::VESPictureCodingExt pictureCodingExt;
  // The pending access unit holds the second field of its picture as well (at this
  // position).
  uint8_t secondField = 0;
  uint64_t secondFieldPos = 0;
};
