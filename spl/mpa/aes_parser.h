// MPEG audio scanner and parser consumer.
#pragma once

#include <cstdint>

#include "spl/base/spl_event.h"
#include "spl/base/spl_parser.h"
#include "spl/base/spl_tags.h"
#include "spl/mpa/aes_header.h"

namespace SPL_AES {

// Sync points are frame headers and the metadata tags around them (ID3v2, ID3v1, APEv2).
// The scan only runs where no frame lies: the stream steps over each frame and tag whole.
class AESParser : public SPL::BaseParserSimple {
 public:
  AESParser() : SPL::BaseParserSimple(2) { rescanRefused = 1; }
  bool IsSyncAt(const uint8_t* p) const override {
    return AESHdr::IsSync(p) || SPL::MayStartTag(p);
  }
  const uint8_t* ScanForSync(const uint8_t* p, const uint8_t* last) const override {
    for (; p <= last; ++p) {
      if (IsSyncAt(p)) return p;
    }
    return nullptr;
  }
};

class AESParserConsumer : public SPL::BaseParserConsumer {
 public:
  SPL::BaseEvent* OnSync(uint64_t position, const uint8_t* data, uint32_t size) override {
    switch (SPL::ReadTagAt(data, size, &tag)) {
      case SPL::TagScan::kTag:
        return TagAt(position, data, size);
      case SPL::TagScan::kNeedMore:
        return &needMoreData;
      case SPL::TagScan::kNone:
        break;
    }
    bool parsed = header.Parse(data, size);
    if (parsed && !sawAudioFrame) {
      // A VBR information frame ("Xing", "Info" or "VBRI") before the first audio frame is
      // metadata that decoders skip: it is stepped over like a tag.
      switch (IsInformationFrame(header, data, size)) {
        case SPL::TagScan::kTag:
          tag.size = header.frameSize;
          return TagAt(position, data, size);
        case SPL::TagScan::kNeedMore:
          return &needMoreData;
        case SPL::TagScan::kNone:
          break;
      }
    }
    // A frame may be followed by a tag.
    SPL::BaseEvent* answer =
        AnswerFrame(parsed, header, event, position, data, size, header.frameSize,
                    [](const uint8_t* p, uint32_t n) { return n >= 3 && SPL::MayStartTag(p); });
    if (answer == &event) sawAudioFrame = true;
    return answer;
  }

  // Publishes `tag` (its size already set) as the unit that starts at position.
  SPL::BaseEvent* TagAt(uint64_t position, const uint8_t* data, uint32_t size) {
    tagEvent.Set(position, data, size, 0, 0);
    tagEvent.header = &tag;
    return &tagEvent;
  }

  AESHdr header;
  SPL::BaseEventParser<AESHdr> event;
  SPL::MetadataTag tag;
  SPL::BaseEventParser<SPL::MetadataTag> tagEvent;
  // An audio frame was published: information frames are looked for before it only.
  bool sawAudioFrame = false;
};

}  // namespace SPL_AES
