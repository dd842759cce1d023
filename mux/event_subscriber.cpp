#include "mux/event_subscriber.h"

#include <exception>
#include <new>

#include "input/input_records.h"
#include "input/stream_types.h"
#include "mux/mux_instance.h"
#include "mux/mux_records.h"
#include "mux/mux_stages.h"
#include "spl/base/spl_event.h"

bool mux_accept_description(int32_t type, int32_t recorded, bool* copy) {
  *copy = false;
  switch (type) {
    case VEK_STREAM_TYPE_MPEG1_VIDEO:
    case VEK_STREAM_TYPE_MPEG2_VIDEO:
    case VEK_STREAM_TYPE_MPEG4_VIDEO:
    case VEK_STREAM_TYPE_H264:
    case VEK_STREAM_TYPE_HEVC:
    case VEK_STREAM_TYPE_DV:
    case VEK_STREAM_TYPE_J2K:
    case VEK_STREAM_TYPE_VC3:
    case VEK_STREAM_TYPE_MPEG1_AUDIO:
    case VEK_STREAM_TYPE_MPEG2_AUDIO:
    case VEK_STREAM_TYPE_AAC_RAW:
    case VEK_STREAM_TYPE_AAC_ADTS:
    case VEK_STREAM_TYPE_AC3:
    case VEK_STREAM_TYPE_EAC3:
    case VEK_STREAM_TYPE_DTS:
      *copy = true;
      return true;
    default:
      break;
  }
  // PCM: the track header builder decides whether its layout can be stored.
  if (StreamTypeIsPcm(type)) {
    *copy = true;
    return true;
  }
  // Subtitle and data descriptions: the stream keeps the type it was declared with.
  if (type <= 0 || type == 129 || type >= VEK_STREAM_TYPE_BINARY_FIRST) {
    return (recorded >= VEK_STREAM_TYPE_KWSB && recorded <= 286) || recorded == VEK_STREAM_TYPE_KWSA;
  }
  return false;
}

void mux_report_format_change(vek_mux_instance* m, vek_stream_instance* s, int64_t pts) {
  if (s->ps_change_reported) return;
  s->ps_change_reported = 1;
  s->ps_parent->ps_left_out = 1;
  mux_error(m,
            "%s: its codec, sample rate or channel count changes at %.3f s; its frames from "
            "there on are left out of the output.",
            mux_input_label(s).c_str(),
            pts >= 0 ? static_cast<double>(mux_output_time(s, pts)) / 27e6 : -1.0);
}

void CEventSubscriber::OnNotify(SPL::StreamStateHelper* source) {
  vek_stream_instance* s = stream_;
  vek_mux_instance* m = s->mux;
  SPL::BaseEvent* e = source != nullptr ? source->GetEvent() : nullptr;
  if (e == nullptr) return;
  try {
    if (auto* a = SPL::EventAs<SPL::BaseEventParser<au_struct>>(e)) {
      // A program stream's packets are its demultiplexer's to hand on.
      if (a->header == nullptr || s->program_stream) return;
      au_struct au = *a->header;
      if ((au.flags & AU_FLAG_CUT_FRAME) != 0) {
        const std::string label = mux_input_label(s);
        mux_warning(m,
                    "%s ends inside its last audio frame: %u of the %u bytes its header states "
                    "are there; that frame is left out.",
                    label.c_str(), static_cast<unsigned>(au.PayloadSize()),
                    static_cast<unsigned>(au.stated_size));
      }
      // An elementary stream of a program stream whose format changes: from the change on, its
      // frames are read but not written into a track that says something else.
      if (s->ps_parent != nullptr && (au.flags & AU_FLAG_FORMAT_CHANGED) != 0) {
        au.flags |= AU_FLAG_PLACEHOLDER;
        mux_report_format_change(m, s, au.pts);
      }
      // The last, partial unit of a PCM stream: bytes after its whole samples are no sample.
      const int32_t type = s->init.stream_type;
      if (au.valid == 1 && StreamTypeIsPcm(type) &&
          au.size > au.header_length + au.payload_size) {
        const unsigned rest = au.size - au.header_length - au.payload_size;
        mux_warning(m, "The last %u byte%s of %s make%s no whole sample and %s left out.", rest,
                    rest == 1 ? "" : "s", mux_input_label(s).c_str(), rest == 1 ? "s" : "",
                    rest == 1 ? "is" : "are");
      }
      s->au_list->push_back(au);
      return;
    }
    if (auto* d = SPL::EventAs<SPL::BaseEventParser<init_struct>>(e)) {
      if (d->header == nullptr) return;
      const init_struct description = *d->header;
      bool copy = false;
      // A description that comes from anything but an elementary or a program stream is not
      // one the muxer can carry.
      if (description.input_format == 1) {
        // A program stream: its elementary streams become streams of their own.
        s->init = description;
        s->program_stream = 1;
        s->init_received = 1;
      } else if (description.input_format == 0 &&
                 mux_accept_description(description.stream_type, s->init.stream_type, &copy)) {
        if (copy) s->init = description;
        s->init_received = 1;
      } else {
        const std::string text = mux_input_label(s) + " holds " +
                                 mux_stream_type_named(description.stream_type) +
                                 ", which this library does not carry as a track.";
        mux_error(m, "%s", text.c_str());
        s->unidentified_reported = 1;
        m->failed = 1;
      }
    }
  } catch (const std::bad_alloc&) {
    mux_error(m, "Unable to store an access unit of input stream. Out of memory.");
    m->failed = 1;
  } catch (const std::exception&) {
    mux_error(m, "Unable to store an access unit of input stream.");
    m->failed = 1;
  }
}
