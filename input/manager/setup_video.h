// The H.264, HEVC, MPEG-1/2 video, MPEG-4 part 2 and VC-1 set-ups of codec detection: each
// runs its detector on the first bytes of a stream and, on success, creates the stream's
// parser processor and event consumer (unless a pair of the same codec exists), wires the listeners, hands the
// detector's headers to the consumer and fills the stream description. The description is
// not published here; the caller publishes it.
//
// The detectors live in CVideoSetups, which the parser manager owns; what the muxer reads of
// their parsed headers is copied into the manager's stream_private record, to which the
// description points. None of these set-ups
// parses bytes before the description is published: every picture then reaches the
// reordering stage after the description, so groups are published as they complete.
#pragma once

#include <cstdint>

#include "input/event_consumer.h"
#include "input/input_records.h"
#include "input/parser_processor.h"
#include "input/stream_private.h"
#include "spl/h264/h264_detect.h"
#include "spl/hevc/hevc_detector.h"
#include "spl/mpeg4/mpeg4_parser.h"
#include "spl/mpegvideo/ves_parser.h"
#include "spl/vc1/vc1_parser.h"

// What a video set-up reads and fills in its parser manager.
struct VideoSetupTarget {
  SPL::ParserProcessorBase** processor;
  CEventConsumerBase** consumer;
  init_struct* description;
  // The parsed headers that the description points to.
  stream_private* headers;
  TimestampQueue* timestampQueue;
  SPL::BaseNotify* subscriber;
  // The host's default frame duration (100-ns units; 0 or less: none).
  int64_t hostFrameDuration;
  // Selects the low-delay H.264 consumer.
  uint8_t lowDelay;
};

class CVideoSetups {
 public:
  // 0 on success (description filled), 1 when the codec is not recognised or the pair in
  // place belongs to another codec or cannot be created.
  uint32_t CreateH264(const VideoSetupTarget& t, const uint8_t* data, int32_t size);
  uint32_t CreateHEVC(const VideoSetupTarget& t, const uint8_t* data, int32_t size);
  uint32_t CreateMPEG4(const VideoSetupTarget& t, const uint8_t* data, int32_t size);
  uint32_t CreateMPEGVideo(const VideoSetupTarget& t, const uint8_t* data, int32_t size);
  uint32_t CreateVC1(const VideoSetupTarget& t, const uint8_t* data, int32_t size);

  SPL_H264::H264StreamDescriptor h264Detector;
  SPL_HEVC::HEVCStreamDescriptor hevcDetector;
  SPL_MPEG4::MPEG4StreamDescriptor mpeg4Detector;
  SPL_VES::VESStreamDetector vesDetector;
  SPL_VC1::VC1StreamDescriptor vc1Detector;
};

// Display aspect code (0 unknown, 2 4:3, 3 16:9) of an H.264 or HEVC VUI for a picture of
// width w; `current` is returned where the rule leaves the value unchanged.
uint32_t VideoAspectFromVui(uint8_t present, uint32_t idc, uint32_t sarWidth, uint32_t sarHeight,
                            uint32_t w, uint32_t current);

// The processor types of the codecs.
using H264Processor =
    SPL::ParserProcessor<SPL_H264::H264Parser, SPL_H264::H264ParserConsumer, SPL_H264::H264Stream>;
using HEVCProcessor =
    SPL::ParserProcessor<SPL_HEVC::HEVCParser, SPL_HEVC::HEVCParserConsumer, SPL_HEVC::HEVCStream>;
using MPEG4Processor = SPL::ParserProcessor<SPL_MPEG4::MPEG4Parser, SPL_MPEG4::MPEG4ParserConsumer,
                                            SPL_MPEG4::MPEG4Stream>;
using VESProcessor =
    SPL::ParserProcessor<SPL_VES::VESParser, SPL_VES::VESParserConsumer, SPL_VES::VESStream>;
// VC-1 is scanned by the MPEG-1/2 video scanner.
using VC1Processor =
    SPL::ParserProcessor<SPL_VES::VESParser, SPL_VC1::VC1ParserConsumer, SPL_VC1::VC1Stream>;
