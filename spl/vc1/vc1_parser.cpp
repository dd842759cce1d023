#include "spl/vc1/vc1_parser.h"

#include <new>

#include "spl/mpegvideo/ves_parser.h"

namespace SPL_VC1 {

SPL::BaseEvent* VC1ParserConsumer::OnSync(uint64_t position, const uint8_t* data, uint32_t size) {
  if (!data) return nullptr;
  const bool haveSequence = sequence.IsValid();
  if (haveSequence) {
    if (picture.Parse(data, size, sequence)) {
      return Answer(true, picture, pictureEvent, position, data, size);
    }
    if (entryPoint.Parse(data, size, sequence)) {
      return Answer(true, entryPoint, entryPointEvent, position, data, size);
    }
  }
  VC1HdrSequenceLayer next;
  if (next.Parse(data, size)) {
    sequence = next;
    return Answer(true, sequence, sequenceEvent, position, data, size);
  }
  if (next.NeedsMoreData() ||
      (haveSequence && (picture.NeedsMoreData() || entryPoint.NeedsMoreData()))) {
    return &needMoreData;
  }
  return nullptr;
}

bool VC1Stream::OnEvent(SPL::BaseEvent* event, PayloadResult* result) {
  if (!event) return false;
  if (auto* e = dynamic_cast<SPL::BaseEventParser<VC1HdrEntryPoint>*>(event)) {
    return OnVC1HdrEntryPoint(e, result);
  }
  if (auto* e = dynamic_cast<SPL::BaseEventParser<VC1HdrPictureLayer>*>(event)) {
    return OnVC1HdrPictureLayer(e, result);
  }
  if (auto* e = dynamic_cast<SPL::BaseEventParser<VC1HdrSequenceLayer>*>(event)) {
    return OnVC1HdrSequenceLayer(e, result);
  }
  return false;
}

bool VC1Stream::OnVC1HdrEntryPoint(SPL::BaseEventParser<VC1HdrEntryPoint>* e, PayloadResult* r) {
  return Handle(e, VC1StreamState_EntryPoint, r);
}
bool VC1Stream::OnVC1HdrPictureLayer(SPL::BaseEventParser<VC1HdrPictureLayer>* e,
                                     PayloadResult* r) {
  return Handle(e, VC1StreamState_Picture, r);
}
bool VC1Stream::OnVC1HdrSequenceLayer(SPL::BaseEventParser<VC1HdrSequenceLayer>* e,
                                      PayloadResult* r) {
  return Handle(e, VC1StreamState_Sequence, r);
}

bool VC1StreamDescriptor::Detect(const uint8_t* data, uint32_t size) {
  sequence.Reset();
  entryPoint.Reset();
  picture.Reset();
  if (!data || size == 0) return false;
  try {
    SPL_VES::VESParser scanner;
    scanner.SetBuffer(data, size);
    auto remaining = [&]() { return static_cast<uint32_t>(scanner.GetRemaining()); };
    // The next start code, stepping over user data (codes 0x1B to 0x1F); `first` gets the
    // start code that comes first, user data or not.
    auto next = [&](const uint8_t** first) {
      const uint8_t* c = scanner.FindNextSync();
      if (first != nullptr) *first = c;
      while (c != nullptr && remaining() >= 4 && c[3] >= 0x1B && c[3] <= 0x1F) {
        c = scanner.FindNextSync();
      }
      return c != nullptr && remaining() >= 4 ? c : nullptr;
    };
    const uint8_t* afterEntry = nullptr;
    // A stream is VC-1 only where a sequence header is followed by an entry point and that by
    // a frame (user data aside), each parsed: start codes that happen to parse one by one,
    // far apart, in audio or any other data, are not a stream.
    for (;;) {
      const uint8_t* p = nullptr;
      do {
        p = scanner.FindNextSync();
        if (!p) return false;
      } while (!sequence.Parse(p, remaining()));
      const uint8_t* q = next(nullptr);
      if (!q) return false;
      if (!entryPoint.Parse(q, remaining(), sequence)) continue;
      const uint8_t* r = next(&afterEntry);
      if (!r) return false;
      if (r[3] != 0x0D || !picture.Parse(r, remaining(), sequence)) continue;
      SetPrivateData(p, static_cast<uint32_t>(afterEntry - p));
      detected = 1;
      return true;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace SPL_VC1
