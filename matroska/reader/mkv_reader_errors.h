// Result codes of the Matroska reader's Segment parse: each names the part of the Segment whose
// walk failed. Members of QuorError without message texts.
#ifndef MATROSKA_READER_MKV_READER_ERRORS_H
#define MATROSKA_READER_MKV_READER_ERRORS_H

#include "framework/quor_error.h"

constexpr QuorError QUOR_ERR_MKV_TRACKS = QuorErrorFromBits(0xC000004Cu);
constexpr QuorError QUOR_ERR_MKV_INFO = QuorErrorFromBits(0xC000004Du);
constexpr QuorError QUOR_ERR_MKV_CUES = QuorErrorFromBits(0xC000004Eu);
constexpr QuorError QUOR_ERR_MKV_SEEKHEAD = QuorErrorFromBits(0xC000004Fu);
constexpr QuorError QUOR_ERR_MKV_ADVANCED_INDEX = QuorErrorFromBits(0xC0000050u);
constexpr QuorError QUOR_ERR_MKV_TAGS = QuorErrorFromBits(0xC0000051u);
constexpr QuorError QUOR_ERR_MKV_ATTACHMENTS = QuorErrorFromBits(0xC0000052u);
constexpr QuorError QUOR_ERR_MKV_CHAPTERS = QuorErrorFromBits(0xC0000053u);
constexpr QuorError QUOR_ERR_MKV_NOT_AVC = QuorErrorFromBits(0xC0000058u);

#endif  // MATROSKA_READER_MKV_READER_ERRORS_H
