#include "input/consumers/consumer_pes.h"

void CEventConsumerPES::OnNotify(SPL::StreamStateHelper* source) {
  auto* pes = dynamic_cast<SPL::StreamState<SPL_PS::E_PESStreamState>*>(source);
  if (!pes || pes->GetState() != SPL_PS::PESStreamState_Header) return;
  auto* e = dynamic_cast<SPL::BaseEventParser<SPL_PS::PSPesPacket>*>(pes->GetEvent());
  if (e && e->header) OnPESHeader(e);
}

void CEventConsumerPES::OnPESHeader(SPL::BaseEventParser<SPL_PS::PSPesPacket>* e) {
  if (header.IsValid()) pending = 1;
  EmitAU(e->GetPosition());
  header = *e->header;
}

uint8_t CEventConsumerPES::FillAUInfo(au_struct* au) {
  if (header.IsValid()) au->header_length = static_cast<uint32_t>(header.GetHeaderLength());
  return 0;
}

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
