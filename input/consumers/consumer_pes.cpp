/*
 * Turns each PES header event into a unit boundary. The header that arrives closes the running
 * unit, whose payload bounds, stream ids and time are read from the stored header, and only then
 * takes its place. The stored header therefore belongs to the unit still being collected.
 */
#include "input/consumers/consumer_pes.h"

#include <typeinfo>

void CEventConsumerPES::OnNotify(SPL::StreamStateHelper* source) {
  if (source == nullptr) return;
  // The PES stream of the program-stream parser is told apart by its type alone (this runs
  // twice for every packet); any other subject the long way.
  using PesState = SPL::StreamState<SPL_PS::E_PESStreamState>;
  // The null check above must come first, as typeid on a dereferenced null pointer throws. An
  // exact type match makes the static_cast valid without a dynamic_cast's search.
  const std::type_info& type = typeid(*source);
  auto* pes = type == typeid(SPL_PS::PSPESStream) || type == typeid(SPL_PS::PSPESStreamSL)
                  ? static_cast<PesState*>(source)
                  : dynamic_cast<PesState*>(source);
  if (!pes || pes->GetState() != SPL_PS::PESStreamState_Header) return;
  auto* e = SPL::EventAs<SPL::BaseEventParser<SPL_PS::PSPesPacket>>(pes->GetEvent());
  if (e && e->header) OnPESHeader(e);
}

void CEventConsumerPES::OnPESHeader(SPL::BaseEventParser<SPL_PS::PSPesPacket>* e) {
  // The first header finds no valid one stored, so it does not mark a unit as pending here.
  if (header.IsValid()) pending = 1;
  EmitAU(e->GetPosition());
  // Replaced only after the emission, which still needs the old header for the closing unit.
  header = *e->header;
  headerPosition = e->GetPosition();
}

uint8_t CEventConsumerPES::EmitAU(uint64_t end) { return EmitWith(this, end); }

uint8_t CEventConsumerPES::FillAUInfo(au_struct* au) {
  if (header.IsValid()) au->header_length = static_cast<uint32_t>(header.GetHeaderLength());
  return 0;
}

void CEventConsumerPES::SetPayload(au_struct* au) {
  if (!header.IsValid()) return;
  // If 12 bytes precede a packet with a 14-byte header, the payload starts at 26; a unit shorter
  // than that is all header.
  const uint64_t lead = headerPosition > au->position ? headerPosition - au->position : 0;
  const uint32_t headerLength = static_cast<uint32_t>(header.GetHeaderLength());
  const uint64_t start = lead + headerLength;
  au->header_length = start < au->size ? static_cast<uint32_t>(start) : au->size;
  const uint32_t room = au->size - au->header_length;
  const uint32_t packet = header.GetPacketLength();
  // The packet length counts the header: 2000 with a 14-byte header leaves 1986 bytes of payload.
  const uint32_t payload = packet > headerLength ? packet - headerLength : 0;
  // A packet without a length runs to the unit's end.
  au->payload_size = packet == 0 || payload > room ? room : payload;
  // A packet of a header alone carries nothing.
  if (au->payload_size == 0) au->flags |= AU_FLAG_PLACEHOLDER;
  au->pes_stream_id = header.stream_id;
  au->pes_substream_id = header.stream_id == 0xBD ? header.substream_id : 0;
}

// The position is ignored, since the stored header already belongs to this unit. Without a valid
// time, pts becomes -1.
uint8_t CEventConsumerPES::LookupTimestamps(uint64_t, int64_t* pts, int64_t* duration,
                                            int64_t* dts) {
  int64_t p = -1;
  uint8_t result = 1;
  if (header.AreTimestampsValid()) {
    p = static_cast<int64_t>(header.GetPTS()) * 300;
    result = 0;
  }
  if (pts) *pts = p;
  if (dts) *dts = -1;
  if (duration) *duration = 0;
  return result;
}
