// The MPEG-1/2 video scanning chain: VESParser finds 00 00 01 start codes (it is the VC-1
// scanner as well), VESParserConsumer parses the unit at each one into a header event,
// VESStream publishes the events, and VESStreamDetector recognises a stream from its first
// bytes (a sequence header, past the headers that may follow it, followed by an I or P
// picture) and keeps the sequence header and its extension as private data.
#pragma once

#include <cstdint>

#include "spl/base/spl_event.h"
#include "spl/base/spl_notify.h"
#include "spl/base/spl_parser.h"
#include "spl/base/spl_startcode.h"
#include "spl/base/spl_stream.h"
#include "spl/mpegvideo/ves_headers.h"

namespace SPL_VES {

class VESParser : public SPL::BaseParserSimple {
 public:
  // Four bytes in hand at each test: the start code and its code byte.
  VESParser() : BaseParserSimple(4) {}

  // 00 00 01 at p; the code byte is not tested.
  bool IsSyncAt(const uint8_t* p) const override { return SPL::IsStartCode(p); }
  const uint8_t* ScanForSync(const uint8_t* p, const uint8_t* last) const override;
};

class VESParserConsumer : public SPL::BaseParserConsumer {
 public:
  // Tries the picture header, picture coding extension, sequence header, sequence
  // extension, GOP (strict), sequence display extension (strict) and user data, in this
  // order; the first that parses gives the event. Slices, sequence end codes and other
  // codes give null, or the need-more-data event while one of the seven is cut short.
  SPL::BaseEvent* OnSync(uint64_t position, const uint8_t* data, uint32_t size) override;

  VESSeqHdr seqHdr;
  VESSeqExt seqExt;
  VESGop gop;
  VESPictureHdr pictureHdr;
  VESPictureCodingExt pictureCodingExt;
  VESHdrSeqDisplayExt seqDisplayExt;
  VESHdrUserData userData;
  SPL::BaseEventParser<VESSeqHdr> seqHdrEvent;
  SPL::BaseEventParser<VESSeqExt> seqExtEvent;
  SPL::BaseEventParser<VESGop> gopEvent;
  SPL::BaseEventParser<VESPictureHdr> pictureHdrEvent;
  SPL::BaseEventParser<VESPictureCodingExt> pictureCodingExtEvent;
  SPL::BaseEventParser<VESHdrSeqDisplayExt> seqDisplayExtEvent;
  SPL::BaseEventParser<VESHdrUserData> userDataEvent;
};

enum E_VESStreamState {
  VESStreamState_SeqHdr = 0,
  VESStreamState_SeqExt = 1,
  VESStreamState_Gop = 2,
  VESStreamState_PictureHdr = 3,
  VESStreamState_PictureCodingExt = 4,
  VESStreamState_SeqDisplayExt = 5,
  VESStreamState_UserData = 6,
};

class VESStream : public SPL::BaseStream,
                  public SPL::BaseEventConsumer,
                  public SPL::StreamState<E_VESStreamState> {
 public:
  VESStream() = default;
  explicit VESStream(const SPL::StreamKey& key) : SPL::BaseStream(key, nullptr) {}

  // Publishes a header event; the unit length is 1, so the driver scans on from the byte
  // after the start code's first.
  bool OnEvent(SPL::BaseEvent* event, PayloadResult* result) override;
  bool OnPayload(uint64_t, const uint8_t*, uint32_t, PayloadResult*, uint8_t) override {
    return true;
  }
  void Reset() override {}

  virtual bool OnVESSeqHdr(SPL::BaseEventParser<VESSeqHdr>* e, PayloadResult* r);
  virtual bool OnVESSeqExt(SPL::BaseEventParser<VESSeqExt>* e, PayloadResult* r);
  virtual bool OnVESGop(SPL::BaseEventParser<VESGop>* e, PayloadResult* r);
  virtual bool OnVESPictureHdr(SPL::BaseEventParser<VESPictureHdr>* e, PayloadResult* r);
  virtual bool OnVESPictureCodingExt(SPL::BaseEventParser<VESPictureCodingExt>* e,
                                     PayloadResult* r);
  virtual bool OnVESHdrSeqDisplayExt(SPL::BaseEventParser<VESHdrSeqDisplayExt>* e,
                                     PayloadResult* r);
  virtual bool OnVESHdrUserData(SPL::BaseEventParser<VESHdrUserData>* e, PayloadResult* r);

 private:
  bool Handle(SPL::BaseEvent* e, E_VESStreamState s, PayloadResult* r) {
    Publish(e, s);
    if (r) r->consumed = 1;
    return true;
  }
};

class VESStreamDetector : public SPL::BaseStreamDetector {
 public:
  VESStreamDetector() = default;
  VESStreamDetector(const VESStreamDetector& other) : SPL::BaseStreamDetector() { *this = other; }
  VESStreamDetector& operator=(const VESStreamDetector& other) {
    if (this != &other) {
      SPL::BaseStreamDetector::operator=(other);
      seqHdr = other.seqHdr;
      seqExt = other.seqExt;
      pictureHdr = other.pictureHdr;
      pictureCodingExt = other.pictureCodingExt;
    }
    return *this;
  }

  // True when a sequence header (with its extension, then any further sequence headers,
  // extensions, GOP headers and user data) is followed by an I or P picture header. The
  // private data are the bytes from that sequence header to the start code after it or after
  // its extension. strict: the GOP header's marker and range checks.
  bool Detect(const uint8_t* data, uint32_t size, bool strict);

  VESSeqHdr seqHdr;
  VESSeqExt seqExt;
  VESPictureHdr pictureHdr;
  VESPictureCodingExt pictureCodingExt;
};

}  // namespace SPL_VES
