// The listener of one input stream: receives what the stream's parser manager publishes (the
// stream description and every access unit) and files it in the stream record.
#ifndef MUX_EVENT_SUBSCRIBER_H
#define MUX_EVENT_SUBSCRIBER_H

#include <cstdint>

#include "spl/base/spl_notify.h"

struct vek_mux_instance;
struct vek_stream_instance;

class CEventSubscriber final : public SPL::BaseNotify {
 public:
  explicit CEventSubscriber(vek_stream_instance* stream) : stream_(stream) {}
  ~CEventSubscriber() = default;
  CEventSubscriber(const CEventSubscriber&) = delete;
  CEventSubscriber& operator=(const CEventSubscriber&) = delete;

  // An access unit is appended to the stream's list; a stream description is accepted (copied
  // into the stream record) or refused with "Unsupported stream", which fails the instance.
  // Every other event is ignored. Nothing escapes: a failure to file an access unit fails the
  // instance with a message.
  void OnNotify(SPL::StreamStateHelper* source) override;

 private:
  vek_stream_instance* stream_;
};

// True when the muxer carries a stream described with this type (and the recorded type of the
// stream, set when it was added); the description is then copied (*copy) or the recorded one
// kept.
bool mux_accept_description(int32_t described_type, int32_t recorded_type, bool* copy);

// Reports once that the format of a program stream's elementary stream `s` changes at `pts`
// (27 MHz, negative when unknown), from where its frames are left out; the run then fails.
void mux_report_format_change(vek_mux_instance* m, vek_stream_instance* s, int64_t pts);

#endif  // MUX_EVENT_SUBSCRIBER_H
