// SLConfigDescriptor and SL packet headers over arbitrary bytes, and the sync-layer PES
// stream over PES packets made from them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "spl/mpeg4/mpeg4_sl.h"
#include "spl/ps/ps_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> buf(data, data + size);
  const uint8_t* p = buf.empty() ? nullptr : buf.data();
  const int32_t n = static_cast<int32_t>(size);
  SPL_MPEG4::MPEG4DescriptorSLConfig cfg;
  uint32_t used = 0;
  cfg.Parse(p, n, &used);
  const uint32_t skip = used < size ? used : static_cast<uint32_t>(size);
  SPL_MPEG4::MPEG4HdrSyncLayer h;
  h.Parse(p ? p + skip : nullptr, n - static_cast<int32_t>(skip), cfg, true);
  uint8_t out[2048];
  SPL::BitstreamWriter w;
  w.Init(out, sizeof out);
  cfg.Write(w);
  h.Write(w, cfg);
  // The rest as the payload of one PES packet.
  std::vector<uint8_t> pes = {0, 0, 1, 0xE0, 0, 0, 0x80, 0, 0};
  pes.insert(pes.end(), buf.begin() + skip, buf.end());
  SPL_PS::PSProgramStreamParserConsumer consumer;
  SPL_PS::PSPESStreamSL stream(SPL::StreamKey(), nullptr);
  stream.SetSLConfig(cfg);
  SPL::BaseEvent* ev = consumer.OnSync(0, pes.data(), static_cast<uint32_t>(pes.size()));
  PayloadResult r;
  if (ev) stream.OnEvent(ev, &r);
  return 0;
}
