#include "spl/ps/ps_stream.h"

#include <typeinfo>

#include "spl/base/spl_startcode.h"

namespace SPL_PS {

const uint8_t* PSProgramStreamParser::ScanForSync(const uint8_t* p, const uint8_t* last) const {
  // A pack or packet mostly begins right where the one before it ended.
  if (p <= last && SPL::IsStartCode(p)) return p;
  return SPL::ScanStartCode(p, last);
}

SPL::BaseEvent* PSProgramStreamParserConsumer::OnSync(uint64_t position, const uint8_t* data,
                                                      uint32_t size) {
  const int32_t n = size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(size);
  // Only a pack start code begins a pack header: at any other start code, in more than the
  // eight bytes it asks for, it would fail on the code alone (this runs for every packet).
  bool packNeedsMore = false;
  if (data == nullptr || size <= 8 || data[3] == 0xBA) {
    if (packHeader.Parse(data, n)) {
      return Answer(true, packHeader, packEvent, position, data, size);
    }
    packNeedsMore = packHeader.NeedsMoreData();
  }
  if (pesPacket.Parse(data, size, 1)) {
    return Answer(true, pesPacket, pesEvent, position, data, size);
  }
  if (systemHeader.Parse(data, n)) {
    return Answer(true, systemHeader, systemHeaderEvent, position, data, size);
  }
  if (streamMap.Parse(data, n)) return Answer(true, streamMap, mapEvent, position, data, size);
  if (packNeedsMore || pesPacket.NeedsMoreData() || systemHeader.NeedsMoreData() ||
      streamMap.NeedsMoreData()) {
    return &needMoreData;
  }
  return nullptr;
}

int32_t PSPESStream::FindPacketStart(const uint8_t* data, uint32_t size, uint32_t from) {
  if (!data || size < 4) return -1;
  // A pack start also needs its fifth byte; at the last position only a PES start counts.
  for (uint32_t k = from; k + 4 <= size; ++k) {
    const uint8_t* p = data + k;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1) continue;
    if (PSPesPacket::IsSync(p)) return static_cast<int32_t>(k);
    if (k + 5 <= size && PSPackHeader::IsSync(p)) return static_cast<int32_t>(k);
  }
  return -1;
}

bool PSPESStream::OnEvent(SPL::BaseEvent* event, PayloadResult* result) {
  // The pack headers of the program-stream parser are told apart by their type alone (this
  // runs for every pack and packet).
  if (event != nullptr && typeid(*event) == typeid(SPL::BaseEventParser<PSPackHeader>)) {
    return true;
  }
  auto* e = SPL::EventAs<SPL::BaseEventParser<PSPesPacket>>(event);
  if (!e || !e->header) return true;
  return OnPSPesPacket(e, result);
}

bool PSPESStream::OnPSPesPacket(SPL::BaseEventParser<PSPesPacket>* e, PayloadResult* result) {
  PreparePayload(e, result);
  NotifyPacket(e, result);
  return true;
}

bool PSPESStream::PreparePayload(SPL::BaseEventParser<PSPesPacket>* e, PayloadResult* result) {
  const uint32_t S = e->GetSize();
  const uint32_t L = e->header->GetPacketLength();
  uint32_t consumed = 0;
  if (key.isTS) {
    if (key.IsVideo()) {
      consumed = S;
      remaining = kUnknown;
    } else if (L == 0) {
      consumed = S;
      remaining = kUnknown;
    } else {
      consumed = L < S ? L : S;
      remaining = L - consumed;
    }
  } else if (L > 0) {
    consumed = L < S ? L : S;
    remaining = L - consumed;
  } else {
    // No length: the packet ends at the next packet start inside these bytes, or the search
    // goes on in the next buffer (the last three bytes may begin that start code).
    const int32_t k = FindPacketStart(e->GetData(), S, 1);
    if (k > 0) {
      consumed = static_cast<uint32_t>(k);
      remaining = 0;
    } else {
      consumed = S > 3 ? S - 3 : 0;
      remaining = kUnknown;
    }
  }
  if (result) {
    result->consumed = consumed;
    result->remaining = remaining;
    result->consumer = this;
  }
  deliveredEnd = e->GetPosition() + consumed;
  return true;
}

bool PSPESStream::NotifyPacket(SPL::BaseEventParser<PSPesPacket>* e, PayloadResult* result) {
  Publish(e, PESStreamState_Header);
  const uint32_t h = static_cast<uint32_t>(e->header->GetHeaderLength());
  const uint32_t consumed = result ? result->consumed : 0;
  const uint32_t n = h < consumed ? consumed - h : 0;
  // The header always lies in the event's bytes (it parsed from them).
  payloadEvent.Set(e->GetPosition() + h, e->GetData() + h, n, e->IsFirst() ? 1 : 0, 0);
  Publish(&payloadEvent, PESStreamState_Payload);
  return true;
}

bool PSPESStream::OnPayload(uint64_t position, const uint8_t* data, uint32_t size,
                            PayloadResult* result, uint8_t first) {
  uint32_t drop = 0;
  if (deliveredEnd > position) {
    if (deliveredEnd - position >= size) return false;
    drop = static_cast<uint32_t>(deliveredEnd - position);
    position += drop;
    data += drop;
    size -= drop;
  }
  if (size == 0 || !data) return false;
  uint32_t n = 0;
  if (remaining == kUnknown && !key.isTS) {
    const int32_t d = FindPacketStart(data, size, 0);
    if (d >= 0) {
      n = static_cast<uint32_t>(d);
      remaining = 0;
    } else {
      n = size > 3 ? size - 3 : 0;
    }
  } else {
    n = remaining < size ? remaining : size;
    remaining -= n;
  }
  deliveredEnd += n;
  if (result) {
    // Counted from the start of the offered bytes, so that the dropped ones are passed over
    // too.
    result->consumed = drop + n;
    result->remaining = remaining;
  }
  payloadEvent.Set(position, data, n, first, 0);
  Publish(&payloadEvent, PESStreamState_Payload);
  return true;
}

bool PSPESStreamSL::OnPSPesPacket(SPL::BaseEventParser<PSPesPacket>* e, PayloadResult* result) {
  PreparePayload(e, result);
  const uint32_t h = static_cast<uint32_t>(e->header->GetHeaderLength());
  const uint32_t consumed = result ? result->consumed : 0;
  const uint32_t n = h < consumed ? consumed - h : 0;
  if (n == 0) return false;
  payloadEvent.Set(e->GetPosition() + h, e->GetData() + h, n, e->IsFirst() ? 1 : 0, 0);
  lastCompositionTime = kNoTime;
  SPL_MPEG4::MPEG4HdrSyncLayer sl;
  if (!sl.Parse(payloadEvent.GetData(), static_cast<int32_t>(n), slConfig, true)) return true;
  if (sl.compositionTimeStampFlag) {
    // 90 kHz ticks to 100-ns units; a stamp too large for that is no time.
    const uint64_t ticks = static_cast<uint64_t>(sl.compositionTimeStamp) / 9;
    lastCompositionTime =
        ticks <= static_cast<uint64_t>(INT64_MAX) / 1000 ? static_cast<int64_t>(ticks * 1000)
                                                          : kNoTime;
  }
  const uint32_t skip = sl.headerLength < n ? sl.headerLength : n;
  payloadEvent.Set(payloadEvent.GetPosition() + skip, payloadEvent.GetData() + skip, n - skip,
                   e->IsFirst() ? 1 : 0, 0);
  Publish(e, PESStreamState_Header);
  Publish(&payloadEvent, PESStreamState_Payload);
  return true;
}

}  // namespace SPL_PS
