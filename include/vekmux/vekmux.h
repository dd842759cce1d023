/* vekmux: the public interface of the multiplexer library.
 *
 * Plain C, usable from C and C++. The shared library exports only the vekMux functions
 * declared here. examples/file_mode.c and examples/stream_mode.c are complete hosts.
 *
 * Calling order
 *   1. Optionally vekMuxDefaults() to fill the module id from a preset, and vekMuxChkSettings().
 *   2. vekMuxNew() or vekMuxNewEx().
 *   3. Exactly one of vekMuxInitFile() (file mode) or vekMuxInitStream() (stream mode).
 *   4. Optionally vekMuxAddTitle() per title (the first stream creates title 0 otherwise).
 *   5. vekMuxAddFile() per input (file mode) or vekMuxAddStream() per input (stream mode).
 *   6. File mode: vekMuxFileMux(). Stream mode: the host pushes each input's bytes and
 *      announces them (see "Stream mode" below).
 *   7. vekMuxDone(abort = 0) to finish the file; see "Finishing and aborting".
 *   8. vekMuxFree(). After vekMuxDone the instance may be opened again at step 3; opening a
 *      new output also clears a stop request that the yield callback made in the last run.
 *
 * Results: 0 success and 1 failure for the functions that take an instance (vekMuxAddTitle:
 * the title index or -1); a null instance gives 1 (-1) without a message. Every failure is
 * reported once through the error printer before the function returns. A refused host record
 * names what is wrong ("Invalid bufstream_tt parameter: its request function is null."), and a
 * file that cannot be opened is named with the system's reason ("Unable to open the input file
 * 'a.h264': No such file or directory").
 *
 * Ownership and lifetimes
 *   - vek_m_settings, vek_output_settings, vek_title_settings (with its chapters and their
 *     texts) and vek_stream_settings (with its format record, decoder configuration, name
 *     texts and font file name) are copied when they are passed: the host may free or reuse
 *     them as soon as the call returns. File names are copied too. The payload of an input
 *     message (vek_block_info and the others) is read during the call only.
 *   - The host's bufstream_tt records (the output of vekMuxInitStream, each input of
 *     vekMuxAddStream) are used in place, never copied: each must stay valid, at the same
 *     address, until vekMuxDone (or vekMuxFree) has returned.
 *   - The callbacks and the lookup function must stay callable until vekMuxFree returns.
 *     Memory the library allocates with the host's "malloc" it frees with its "free".
 *
 * Stream mode (the input side; the record is described in vek_bufstream.h)
 *   - The host implements each input stream object; the library calls its copy_bytes and
 *     chunk_size (and, for a text subtitle input, request and commit) to read the bytes.
 *     vekMuxAddStream refuses a record without request, commit, copy_bytes or chunk_size, and
 *     names the missing one. available and hook are never called.
 *   - copy_bytes(bs, ptr, n) may hand over fewer than n bytes: the library calls it again for
 *     the rest of the announced block. A call that hands over 0 ends that block short, which
 *     fails the run ("Unable to take N bytes of input stream S (M taken)."). chunk_size answers
 *     the most bytes the library asks of one copy_bytes call (any size; 64 KiB does well; 0
 *     asks for a whole block at once).
 *   - vekMuxAddStream takes over the record's aux_info and user_data: it installs its own
 *     message handler in aux_info and its stream record in user_data, and does not give them
 *     back (a refused vekMuxAddStream leaves them as they were). Keep your own context in
 *     `driver`, which the library never touches. After vekMuxDone, do not call the record's
 *     aux_info: put your own back before reusing the record.
 *   - The host places bytes so that they are readable through the record first, then
 *     announces them by calling the record's own aux_info (now the library's handler) with
 *     AUXINFO_BLOCK_INFO and a vek_block_info whose size is the count. Whether the bytes have
 *     been read when that call returns: usually yes, the library reads the whole block with
 *     copy_bytes during the call. Not always: when the stream's buffer is full (the input is
 *     far ahead of the others, or the output waits for another stream to be identified), the
 *     call still answers 0, the block waits in a queue, and its bytes are read during a later
 *     call into the instance (a message on any of its inputs, or vekMuxDone). So keep every
 *     announced byte readable, in order, until copy_bytes has handed it over (stream_mode.c
 *     keeps each piece until it is read). Bytes announced and not yet read are read by
 *     vekMuxDone(abort = 0) before the streams are flushed; none is lost.
 *   - AUXINFO_END_OF_STREAM takes no payload (data may be null, size 0) and is not required:
 *     vekMuxDone(abort = 0) ends every input that is still open. Send it as soon as an input
 *     has no more bytes, though: until then the output waits for that stream, and the other
 *     inputs' bytes pile up in their buffers.
 *   - An AUXINFO_BLOCK_INFO of size 0 announces no bytes but lets the library read what it has
 *     queued: a host that waits until its last piece of every input was taken (stream_mode.c)
 *     sends one when none was.
 *   - The other messages are optional. AUXINFO_SEQUENCE_HEADER gives an MPEG frame_rate_code
 *     (1 to 8) for a video stream whose bytes state no frame rate; it is used before the
 *     stream's own. AUXINFO_VIDEO_FORMAT hands over a video format the host already knows (a
 *     demuxer's rate, scale, sizes and FourCC); elementary streams need none. AUXINFO_IDENTIFY
 *     fills a u32 with VEK_IDENTIFY_VALUE: a host can tell by it that a record's aux_info is the
 *     library's handler. The access-unit messages and AUXINFO_TIMESTAMP_OVERRIDE time blocks
 *     for a host that has times from a container.
 *   - The answer of every message is 0 or AUXINFO_FAILED. After a failure (reported through the
 *     error printer) the instance stays failed: every later message answers AUXINFO_FAILED,
 *     and the host should stop pushing and call vekMuxDone.
 *   - The offs argument of the input messages is not read; pass 0.
 *
 * Stream mode (the output side): vekMuxInitStream refuses a record without copy_bytes or
 * aux_info. The library writes through copy_bytes (a call may take fewer bytes than offered
 * and is called again for the rest; a call that takes none is a write failure) and asks for
 * the position and moves it with the AUXINFO_STREAM_TELL and AUXINFO_STREAM_SEEK messages of
 * vek_bufstream.h: the Matroska writer seeks back to patch sizes and its index, so an output
 * that cannot seek (a pipe) cannot carry it. A TELL or SEEK answered with AUXINFO_FAILED, or a
 * failed write, fails the run: the host's message during which it happened answers
 * AUXINFO_FAILED with an error reported, and vekMuxDone returns 1. The library calls no other
 * function of the output record.
 *
 * Finishing and aborting: vekMuxDone(abort = 0) reads what is still queued, ends every open
 * input (its parser flushes its last unit), writes what is left, then finishes the file (cues,
 * seek head, chapters, tags, sizes) and closes it. With abort nonzero it skips the flush and
 * the last write: announced bytes not yet read are dropped and the units still being parsed
 * are not written, but the file is still finished and closed, so an aborted run leaves a valid
 * file of what was written so far. In file mode the same holds after the yield callback
 * stopped vekMuxFileMux. Either way vekMuxDone releases every title and stream. An output
 * that received no track at all is reported ("No stream was written: ..."); in file mode that
 * file is removed, in stream mode the host's output is left to the host. After a failure
 * that was reported already, or with abort nonzero, the empty output is no fault of its own:
 * file mode only warns that it is removed ("Nothing was written before the run stopped: ...").
 * The same holds for a stopped or aborted file-mode run whose tracks never got a block.
 * vekMuxDone still returns 0 then: it returns 1 only when finishing or closing the output
 * failed.
 *
 * Stopping file mode: vekMuxFileMux returns 1 both for a failure and for a stop that the
 * host's yield asked for. They are told apart by what the printers got: a failure is said
 * through the error printer; a stop only through the warning printer, once: "Multiplexing
 * stopped at the host's request after N of M bytes." (N bytes of the M of all inputs read).
 * After a stop every later vekMuxFileMux returns 1 at once, without a message, until a new
 * output is opened; vekMuxDone then finishes the file of what was written.
 *
 * Callbacks: the host's lookup answers a function for a name, or null for the default:
 *   "malloc"(u32 size), "free"(ptr): the pair is taken only together, else the C library's;
 *   "err_printf", "wrn_printf", "inf_printf"(text): silent by default;
 *   "prg_printf"(i32 percent, text): silent by default;
 *   "yield"(): nonzero asks file mode to stop; 0 by default.
 * vekMuxNew's printers receive the finished message as their only text argument (a percent sign
 * in it is meant literally). vekMuxNewEx looks up the "_ex" names instead; those callbacks take
 * the host's context first and receive a printf format with its arguments. The lookup is asked
 * once per name in vekMuxNew / vekMuxNewEx (and for "err_printf" in vekMuxChkSettings). Who
 * calls back when: the printers during any call, progress and yield only during vekMuxFileMux,
 * the output's copy_bytes and aux_info whenever a block is written (inside the host's input
 * messages, vekMuxFileMux and vekMuxDone).
 * Printer texts are one message each, without a line end: the host adds its own newline.
 * inf_printf is looked up and kept, but no message of the library uses it: it is never called.
 *
 * Threads: the library starts no thread. An instance may be used by one thread at a time;
 * different instances may run on different threads at once. Callbacks (printers, yield, the
 * output stream's copy_bytes and aux_info) must not call back into the same instance: the
 * instance lock is held while the output is written, and a host that pushes input from inside
 * such a callback blocks for ever.
 *
 * Files: wide-character names are refused on this platform (a negative first word of
 * vek_output_settings, bit 31 of vek_stream_settings.flags).
 *
 * Fonts: a subtitle stream's font_file is attached to the output. In file mode it is cut down
 * to the glyphs that the stream's subtitle file uses (within font_subset_size bytes; the whole
 * font when it cannot be cut and fits); in stream mode, where the library sees the text only as
 * it arrives, the font is attached whole.
 *
 * Stream types: a nonzero vek_stream_settings.head.stream_type is binding, not a hint: the
 * stream is set up for that type and bytes that contradict it are refused with a message
 * naming both. 0 detects the codec from the data (the VEK_STREAM_FLAG_VIDEO / _AUDIO bits
 * narrow the detection). A codec the muxer does not carry (VC-1, AAC in LATM, text data of
 * type 270, a code that names no stream type) is refused when it is identified, with the
 * input, the type's name and its number ("'a.srt' holds text data (type 270), which this
 * library does not carry as a track."); HEVC and MPEG-1/2 video are refused for AVI, naming
 * the input and the codec.
 *
 * Text subtitles in either mode: a text subtitle input takes stream type 0 with
 * VEK_STREAM_FLAG_SUBTITLE (the text tells SRT, SSA or ASS), or its own type, 282
 * (VEK_STREAM_TYPE_UTF8, SRT), 283 (SSA) or 284 (ASS), which the text is checked against (an
 * SSA/ASS script's header still becomes the track's codec private data). The text is UTF-8,
 * with or without a byte-order mark; other bytes are written as U+FFFD with one warning
 * naming the input and the first line (a host converts an 8-bit text first; the command line
 * does with --sub-charset); UTF-16 is refused. In stream mode a text input whose blocks carry
 * no time is cut into cues by the library, which looks at the text with request(n) before
 * it consumes it with commit: n is at most chunk_size() (64 KiB when chunk_size answers 0) and
 * at most the bytes announced and not yet consumed, and the answer must point at n
 * contiguous bytes. A null answer fails the input message (AUXINFO_FAILED) with an error
 * naming the input.
 *
 * Format records: head.format is optional for every compressed codec (H.264, HEVC, MPEG
 * video, AAC, AC-3, MPEG audio, DTS): the library reads what it needs from the stream. It is
 * read for a video stream whose bytes state no frame rate (vek_video_format.frame_duration),
 * and it is required for PCM (vek_audio_format: channels, rate, sample size).
 * decoder_config is optional too: the library builds the codec private data from the stream.
 *
 * Names: language is the track's ISO 639-2 code ("eng", "ger"); Matroska takes it as given
 * (other texts are written with a warning). A null or empty language writes none: readers
 * then take Matroska's default, English ("eng"); pass "und" for a language that is not known
 * (the command line does). second_code and third_code are written only into
 * an AVI stream's name ("Audio - eng-CODE2;CODE3"); Matroska ignores them. track_name is the
 * track's name (Matroska only). For a program stream (input_format 1) language and track_name
 * are lists of lines separated by '\n': "N:TEXT" for its track N (from 1, in the order of the
 * output's tracks), a line without a number for its other tracks; a line for a track it does
 * not have fails the run ("a language or name is given for its track N, but it has M tracks").
 *
 * Time units: 27 MHz ticks for every time of the input messages (vek_block_info.pts and stop,
 * the access-unit messages, AUXINFO_TIMESTAMP_OVERRIDE with units nonzero); 100-ns units for
 * chapter times, vek_video_format.frame_duration and AUXINFO_TIMESTAMP_OVERRIDE with units 0.
 * The output uses its own scale (Matroska: 1 ms ticks by default).
 *
 * Titles: a title is one presentation of the output with its own streams and chapters. In
 * Matroska each title is a Segment of its own, one after the other in the file, holding its
 * own chapters only (one edition; none for a title given no chapters); the first stream
 * creates title 0 when the host added none.
 *
 * Left-out streams: a stream that cannot be identified by the time every input has ended, or
 * whose track header cannot be built, is left out of the output and reported through the
 * error printer, naming the input and why ("...; it is left out of the output."); the other
 * streams are still written. A stream that is refused (an unsupported codec, a contradiction
 * of its stated type) fails the run: the error printer says why, and the input message
 * answers AUXINFO_FAILED.
 *
 * Progress: prg_printf is called only by vekMuxFileMux (file mode), with the percent of the
 * bytes of all inputs read: once for every whole percent, from 0 up to 100 in order, none
 * repeated and none skipped however large a read (a host that shows tenths sees each). Its
 * text, "Multiplexing N complete", gives the same figure for a host that shows the text. The
 * yield callback is asked with every percent, and also after at most 64 MiB of input or a
 * quarter of a second of work, while one stream is read to its end as well; so a host's stop
 * takes effect within that. A stream-mode host pushes the bytes itself and knows best how far
 * it is: show the bytes pushed of each input against its size.
 *
 * Limits: VEK_MAX_TITLES titles; VEK_MAX_STREAMS_PER_TITLE (25) streams in one title, the
 * 26th being refused by vekMuxAddStream / vekMuxAddFile; VEK_MAX_STREAMS (32) streams of one
 * kind (video, audio or subtitles) over all titles together.
 *
 * Versions: VEKMUX_VERSION_MAJOR, _MINOR and _PATCH (vekmux/vekmux_version.h) give the
 * package's version, the one of its SONAME and CMake package. The extended API's
 * VEK_APIEXT_VERSION answers the interface's own version text, which is also what the
 * library writes into the files it makes.
 *
 * Lookup functions return void*, and ISO C does not convert a function pointer to void* (the
 * compiler warns with -Wpedantic): return vek_callback_pointer((vek_any_fn)my_printer), which
 * copies the pointer's bytes instead of casting.
 *
 * 64-bit layout: records keep their field order. Records made of pointers (bufstream_tt,
 * vek_title_settings) use natural alignment. vek_stream_settings and vek_chapter_entry are
 * byte-packed with 8-byte pointers, so offsets after a pointer differ from the 32-bit record;
 * they keep their total sizes (256 and 64 bytes) by shrinking the reserved tail. Records without
 * pointers (vek_block_info and the auxiliary payloads) keep their exact 32-bit layout (8-byte
 * members at 4-byte offsets). Every offset is pinned by a compile-time check in the library.
 */
#ifndef VEKMUX_H
#define VEKMUX_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "vekmux/vek_bufstream.h"
#include "vekmux/vekmux_version.h"

#if defined(VEKMUX_BUILDING)
#define VEKMUX_API __attribute__((visibility("default")))
#else
#define VEKMUX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ modules and presets */
#define VEK_MODULE_AVI1 0
#define VEK_MODULE_AVI2 1
#define VEK_MODULE_MKV 2
#define VEK_MODULE_MKV_ALT 3 /* behaves exactly like VEK_MODULE_MKV */

/* AVI 1.0 (module 0) and AVI 2.0 with OpenDML indexes and RIFF-AVIX segments (module 1) take
 * MPEG-4 part 2 and H.264 video (H.264 as start-code streams with their parameter sets in
 * band), MPEG audio, AC-3 and AAC; HEVC and MPEG-1/2 video are refused for AVI. */

/* vekMuxDefaults(settings, preset): the preset is a preset id, not a module id (0 to 4 all
 * select Matroska). It writes the preset's module id into settings->module, touches nothing
 * else, and returns the preset name:
 *   0x8000, 0x8010, 0x8020, 0x8030                     VEK_MODULE_AVI1     VEK_PRESET_AVI1
 *   0x8040                                             VEK_MODULE_AVI2     VEK_PRESET_AVI2
 *   0x8600..0x8609, 0x8640, 0x8661..0x866B,
 *   0x8671..0x8673, 0x8680, 0x8681, 0x8690             VEK_MODULE_MKV_ALT  NULL
 *   every other value                                  VEK_MODULE_MKV      VEK_PRESET_MKV
 * A null settings pointer gives NULL and writes nothing. */
#define VEK_PRESET_ID_AVI1 0x8000    /* also 0x8010, 0x8020, 0x8030 */
#define VEK_PRESET_ID_AVI2 0x8040
#define VEK_PRESET_ID_MKV_ALT 0x8600 /* first of the ranges above */
#define VEK_PRESET_ID_MKV 0          /* any value outside the ranges above */

/* Preset names, as vekMuxDefaults returns them. */
#define VEK_PRESET_AVI1 "AVI-1, VEK Muxer"
#define VEK_PRESET_AVI2 "AVI-2, VEK Muxer"
#define VEK_PRESET_MKV "MKV, VEK Muxer"
#define VEK_PRESET_MKV_ALT NULL

/* vekMuxChkSettings results */
#define VEK_SETTINGS_OK 0
#define VEK_SETTINGS_NULL 0x95000
#define VEK_SETTINGS_BAD_MODULE 0x95001

/* Limits of one instance: titles; streams in one title (the 26th is refused where it is
 * added); streams of one kind (video, audio or subtitles) over all titles together. */
#define VEK_MAX_TITLES 16
#define VEK_MAX_STREAMS_PER_TITLE 25
#define VEK_MAX_STREAMS 32

/* vekMuxGetAPIExt / vekMuxAPIExtQuery */
#define VEK_APIEXT_QUERY 1    /* id for vekMuxGetAPIExt */
#define VEK_APIEXT_CAPS 3     /* answers the 32-bit value 1 */
#define VEK_APIEXT_VERSION 4  /* answers "4.0.10.2513", 11 bytes, no terminator */
#define VEK_APIEXT_PLATFORM 5 /* answers "TZPLATFORM_IA32", 15 bytes, no terminator */

/* ------------------------------------------------------------------ stream types */
typedef enum vek_stream_type {
  VEK_STREAM_TYPE_AUTO = 0, /* probe the data */
  /* video: 2..127 */
  VEK_STREAM_TYPE_MPEG1_VIDEO = 2,
  VEK_STREAM_TYPE_MPEG2_VIDEO = 3,
  VEK_STREAM_TYPE_MPEG4_VIDEO = 4,
  VEK_STREAM_TYPE_H264 = 10,
  VEK_STREAM_TYPE_PASSTHROUGH = 11,
  VEK_STREAM_TYPE_HEVC = 13,
  VEK_STREAM_TYPE_VC1 = 15,
  VEK_STREAM_TYPE_DV = 20,
  VEK_STREAM_TYPE_J2K = 25,
  VEK_STREAM_TYPE_VC3 = 30,
  /* audio: 131..258 */
  VEK_STREAM_TYPE_MPEG1_AUDIO = 131,
  VEK_STREAM_TYPE_MPEG2_AUDIO = 132,
  VEK_STREAM_TYPE_AAC = 140, /* AAC of unstated framing */
  VEK_STREAM_TYPE_AAC_RAW = 141,
  VEK_STREAM_TYPE_AAC_LATM = 142,
  VEK_STREAM_TYPE_AAC_ADTS = 143,
  VEK_STREAM_TYPE_AC3 = 150,
  VEK_STREAM_TYPE_EAC3 = 151,
  VEK_STREAM_TYPE_DTS = 172,
  VEK_STREAM_TYPE_PCM_FIRST = 200,
  VEK_STREAM_TYPE_PCM_LAST = 259,
  /* subtitles and data: 260..511 */
  VEK_STREAM_TYPE_BINARY_FIRST = 260,
  VEK_STREAM_TYPE_TEXT = 270,
  VEK_STREAM_TYPE_KWSB = 281,
  VEK_STREAM_TYPE_UTF8 = 282, /* SRT text */
  VEK_STREAM_TYPE_SSA = 283,
  VEK_STREAM_TYPE_ASS = 284,
  VEK_STREAM_TYPE_KWSA = 291,
  VEK_STREAM_TYPE_BINARY_LAST = 512
} vek_stream_type;

/* vek_stream_settings.flags */
#define VEK_STREAM_FLAG_VIDEO 0x1u
#define VEK_STREAM_FLAG_AUDIO 0x2u
#define VEK_STREAM_FLAG_SUBTITLE 0x4u
#define VEK_STREAM_FLAG_KEEP_PARAMETER_SETS 0x10u /* keep SPS/PPS NAL units in H.264 blocks */
#define VEK_STREAM_FLAG_WIDE_NAMES 0x80000000u

/* ------------------------------------------------------------------ host records */

/* Muxer settings (256 bytes): only the module id is read. */
typedef struct vek_m_settings {
  uint32_t module; /* VEK_MODULE_... */
  uint8_t reserved[252];
} vek_m_settings;

/* Output settings (260 bytes, optional): a negative first word marks a wide-character file
 * name, which this platform refuses. */
typedef struct vek_output_settings {
  int32_t name_kind;
  uint8_t reserved[256];
} vek_output_settings;

#pragma pack(push, 1)
/* One chapter (64 bytes, byte-packed). Times are 100-ns units, which Matroska keeps in whole
 * milliseconds (12345678, 1.2345678 s, is written as 1.234 s); the end is written only when it
 * is later than the start. Chapters are written in the order of their start times. Texts are
 * UTF-8, terminated: language (e.g. "eng") and title become the chapter's display.
 * word0 and second_text are fields of the interface's record that the library copies with
 * the chapter and never writes or reads otherwise: they exist so that a record filled for
 * the interface's other users fits as it is; set them to 0 and NULL. */
typedef struct vek_chapter_entry {
  uint32_t word0; /* copied along, not interpreted */
  uint64_t start_time;
  uint64_t end_time; /* written only when greater than start_time */
  const char* language;
  const char* second_text;
  const char* title;
  uint8_t reserved[20];
} vek_chapter_entry;
#pragma pack(pop)

/* Title settings (256 bytes, copied whole): chapter_count chapters at chapters (both may be
 * 0/null). */
typedef struct vek_title_settings {
  uint32_t word0;
  int32_t chapter_count;
  const vek_chapter_entry* chapters;
  uint8_t reserved[240];
} vek_title_settings;

#pragma pack(push, 1)
/* The head of vek_stream_settings that the stream input front end receives by value (the
 * 32-bit record's "first 52 bytes"). */
typedef struct vek_stream_settings_head {
  uint32_t input_format; /* 0 elementary stream, 1 MPEG program stream */
  int32_t stream_type;   /* a vek_stream_type code; 0 probes the data */
  void* format;          /* vek_video_format / vek_audio_format / ... by stream type */
  uint8_t handed_on[32]; /* passed to the input front end, not read by the muxer */
  uint16_t decoder_config_size;
  uint8_t reserved_50[2];
  const uint8_t* decoder_config; /* codec private data */
} vek_stream_settings_head;

/* Stream settings (256 bytes, byte-packed, copied whole). title_index names a title that
 * exists (the first stream creates title 0). The kind comes from stream_type (video 2..127,
 * audio 131..258, subtitles 281..284 and 291), else from the VEK_STREAM_FLAG_ kind bits. The
 * four name texts are the track's language, two codes that only AVI writes, and its name; the
 * format record and the decoder configuration are copied at addition. */
typedef struct vek_stream_settings {
  vek_stream_settings_head head;
  uint8_t title_index;
  uint32_t flags; /* VEK_STREAM_FLAG_... */
  const char* language;
  const char* second_code;
  const char* third_code;
  const char* track_name;
  const char* font_file;     /* TrueType font to attach to a subtitle stream */
  uint32_t font_subset_size; /* byte budget of the font subset; 0 means 4,096,000 */
  uint8_t reserved[147];
} vek_stream_settings;
#pragma pack(pop)

#pragma pack(push, 4)
/* Host format records, chosen by the stream type and copied at addition:
 * video 2..127, audio 131..198 and 201..258, subtitles 281..284 and 291, data other 261..511.
 * Host video format (100 bytes): the library reads frame_duration only. */
typedef struct vek_video_format {
  uint8_t reserved_0[8];
  int64_t frame_duration; /* 100-ns units; 0 when unknown */
  uint8_t reserved_16[84];
} vek_video_format;
#pragma pack(pop)

/* Host audio format (52 bytes): channels, sample rate, byte rate and sample size. */
typedef struct vek_audio_format {
  uint16_t reserved_0;
  uint16_t channels;
  uint32_t sample_rate; /* Hz */
  uint32_t byte_rate;
  uint32_t bits_per_sample;
  uint8_t reserved_16[36];
} vek_audio_format;

/* Host bitmap-subtitle format (68 bytes): rate, picture size, bit depth and image size at the
 * offsets below. */
typedef struct vek_subtitle_format {
  uint32_t rate;
  uint32_t width;
  uint32_t height;
  uint16_t bit_depth;
  uint16_t reserved_14;
  uint32_t image_size;
  uint8_t reserved_20[48];
} vek_subtitle_format;

/* Host data-stream format (64 bytes): never read. */
typedef struct vek_data_format {
  uint8_t reserved[64];
} vek_data_format;

#pragma pack(push, 4)
/* Description of a block of input bytes (68 bytes, 32-bit layout): the payload of
 * AUXINFO_BLOCK_INFO, sent after the block's bytes were made readable through the input
 * record. Zero the record, then set size; times are optional (27 MHz ticks). The library
 * reads size, pts_valid, pts, stop and flag, and nothing else.
 * Subtitles: the first block of a subtitle stream decides how all of them are taken. Without a
 * time (pts_valid 0), the bytes are a subtitle file's text (SRT, SSA or ASS), which the library
 * cuts into cues with the times written in it. With a time, each block is one cue's payload,
 * shown from pts to stop: only the text to show (for SRT, no cue number and no timing line,
 * which would otherwise be shown as text). */
typedef struct vek_block_info {
  int64_t pts;  /* with pts_valid 1: the presentation time of the first unit that starts at
                 * or after the block's first byte; read only when pts_valid is 1 */
  int64_t stop; /* with a pts: its end time (the unit lasts stop - pts); 0 when none */
  int32_t size; /* required: the bytes announced; a negative size is refused */
  uint8_t flag; /* carried with the block, not interpreted: set 0 */
  uint8_t pts_valid; /* 1 when pts holds a time; 0 lets the library time the units from the
                      * stream itself (frame rate, sample counts) */
  uint8_t reserved_22[2];
  uint64_t position; /* ignored: the library counts the stream's bytes itself */
  uint8_t dts_valid; /* ignored */
  uint8_t reserved_33[3];
  int64_t dts; /* ignored */
  uint8_t reserved_44[24];
} vek_block_info;
#pragma pack(pop)

/* ------------------------------------------------------------------ input messages */
/* At the end of an input (AUXINFO_END_OF_STREAM, vekMuxDone, or the end of a file in file
 * mode), an audio frame that the end cuts short of the length its header states (ADTS, AC-3,
 * E-AC-3, MPEG audio, DTS) is left out, with a warning naming the input and the bytes; a video
 * unit cut the same way is kept, since nothing states its end.
 * Sent by the host through the input stream's aux_info(stream, 0, id, data, size), which
 * vekMuxAddStream has made the library's handler. Answers: 0 handled or ignored (an unknown
 * id, a null payload or a wrong size is ignored; a wrong size of AUXINFO_BLOCK_INFO is also
 * reported through the error printer, since its bytes are then never read), AUXINFO_FAILED
 * after a failure. The only
 * messages a host needs are AUXINFO_BLOCK_INFO (required, one per block) and
 * AUXINFO_END_OF_STREAM (optional, once at the end); the access-unit messages announce bytes
 * like AUXINFO_BLOCK_INFO, with a unit's size and time. */
#define AUXINFO_SEQUENCE_HEADER 0x1b3u        /* 24 bytes; u32 frame_rate_code at 4 */
#define AUXINFO_VIDEO_AU_INFO 0xf0001u        /* 32 bytes; u32 count at 0, i64 pts at 24 */
#define AUXINFO_AUDIO_AU_INFO 0xf0002u        /* 12 bytes; u32 count at 0, i64 pts at 4 */
#define AUXINFO_SUBTITLE_AU_INFO 0xf0004u     /* 12 bytes, as audio */
#define AUXINFO_END_OF_STREAM 0xf0080u        /* any size */
#define AUXINFO_TIMESTAMP_OVERRIDE 0xf000000u /* 24 bytes; i64 start, i64 stop, u32 units at 20 */
#define AUXINFO_BLOCK_INFO 0xf001000u         /* 68 bytes: vek_block_info */
#define AUXINFO_VIDEO_FORMAT 0x2f000001u      /* 43 packed bytes, below */
#define AUXINFO_IDENTIFY 0x2f000002u          /* u32 to fill with VEK_IDENTIFY_VALUE */
#define VEK_IDENTIFY_VALUE 0x5645u

#pragma pack(push, 1)
/* Payload of AUXINFO_VIDEO_FORMAT (43 bytes, no alignment). */
typedef struct vek_aux_video_format {
  uint8_t record_type;
  uint32_t rate;
  uint32_t scale;
  uint32_t width;
  uint32_t height;
  uint16_t bit_depth;
  uint32_t handler;
  uint32_t compression;
  uint32_t image_size;
  uint32_t interlaced;
  uint32_t display_width;
  uint32_t display_height;
} vek_aux_video_format;
#pragma pack(pop)

#pragma pack(push, 4)
typedef struct vek_aux_video_au_info { /* 32 bytes */
  uint32_t count;
  uint8_t reserved_4[20];
  int64_t pts;
} vek_aux_video_au_info;
typedef struct vek_aux_audio_au_info { /* 12 bytes; also AUXINFO_SUBTITLE_AU_INFO */
  uint32_t count;
  int64_t pts;
} vek_aux_audio_au_info;
typedef struct vek_aux_timestamp_override { /* 24 bytes */
  int64_t start;
  int64_t stop;
  uint32_t reserved_16;
  uint32_t units; /* 0: 100-ns values (converted to 27 MHz) */
} vek_aux_timestamp_override;
typedef struct vek_aux_sequence_header { /* 24 bytes */
  uint32_t reserved_0;
  uint32_t frame_rate_code;
  uint8_t reserved_8[16];
} vek_aux_sequence_header;
#pragma pack(pop)

/* ------------------------------------------------------------------ callbacks */
typedef void* (*vek_callback_fn)(void);
/* Any function, for vek_callback_pointer: cast a callback to it (a cast between function
 * pointer types is plain C). */
typedef void (*vek_any_fn)(void);
/* A function pointer as the void* a lookup function returns, without the function-to-object
 * cast that ISO C leaves undefined (and -Wpedantic warns about). The library turns it back
 * into the callback's type. */
static inline void* vek_callback_pointer(vek_any_fn fn) {
  void* p;
  memcpy(&p, &fn, sizeof p);
  return p;
}
/* Lookup functions: answer a callback for a name ("malloc", "free", "err_printf",
 * "prg_printf", "wrn_printf", "inf_printf", "yield"; the "_ex" forms take the host context
 * first), or null for a default. Cast the result to the callback's type below. */
typedef void* (*vek_get_callback_fn)(const char* name);
typedef void* (*vek_get_callback_ex_fn)(void* context, const char* name);

typedef void* (*vek_malloc_fn)(uint32_t size);
typedef void (*vek_free_fn)(void* ptr);
typedef void (*vek_printf_fn)(const char* format, ...);
typedef void (*vek_prg_printf_fn)(int32_t percent, const char* format, ...);
typedef int32_t (*vek_yield_fn)(void);
typedef void* (*vek_malloc_ex_fn)(void* context, uint32_t size);
typedef void (*vek_free_ex_fn)(void* context, void* ptr);
typedef void (*vek_printf_ex_fn)(void* context, const char* format, ...);
typedef void (*vek_prg_printf_ex_fn)(void* context, int32_t percent, const char* format, ...);
typedef int32_t (*vek_yield_ex_fn)(void* context);

/* vekMuxGetAPIExt(VEK_APIEXT_QUERY): writes the answer to id into out (the caller's buffer is
 * large enough) and returns 0; 1 for a null out or an id it does not answer. */
typedef int32_t (*vek_api_ext_query_fn)(int32_t id, void* out);

/* ------------------------------------------------------------------ functions */
typedef struct vek_mux_instance vek_mux_instance;

/* See the preset table above. */
VEKMUX_API const char* vekMuxDefaults(vek_m_settings* settings, int32_t preset);
VEKMUX_API vek_mux_instance* vekMuxNew(vek_get_callback_fn get_callback,
                                       const vek_m_settings* settings);
VEKMUX_API vek_mux_instance* vekMuxNewEx(vek_get_callback_ex_fn get_callback, void* context,
                                         const vek_m_settings* settings);
VEKMUX_API void vekMuxFree(vek_mux_instance* instance);
/* Stream mode: the container is written through the host's output record, which must
 * answer copy_bytes and aux_info (TELL and SEEK) and stay valid until vekMuxDone returns. */
VEKMUX_API int32_t vekMuxInitStream(vek_mux_instance* instance, const vek_output_settings* settings,
                                    bufstream_tt* output);
VEKMUX_API int32_t vekMuxInitFile(vek_mux_instance* instance, const vek_output_settings* settings,
                                  const char* file_name);
VEKMUX_API int32_t vekMuxAddTitle(vek_mux_instance* instance, const vek_title_settings* settings);
/* Stream mode: declares an input read through the host's record (request, commit,
 * copy_bytes and chunk_size set), whose aux_info and user_data the library takes over; the
 * host then announces its bytes through that aux_info. */
VEKMUX_API int32_t vekMuxAddStream(vek_mux_instance* instance, const vek_stream_settings* settings,
                                   bufstream_tt* input);
VEKMUX_API int32_t vekMuxAddFile(vek_mux_instance* instance, const vek_stream_settings* settings,
                                 const char* file_name);
VEKMUX_API int32_t vekMuxFileMux(vek_mux_instance* instance);
/* Finishes and closes the output (see "Finishing and aborting"); 1 when finishing or
 * closing failed or announced bytes could not be taken. */
VEKMUX_API int32_t vekMuxDone(vek_mux_instance* instance, int32_t abort);
VEKMUX_API vek_api_ext_query_fn vekMuxGetAPIExt(int32_t id);
VEKMUX_API int32_t vekMuxChkSettings(vek_get_callback_fn get_callback,
                                     const vek_m_settings* settings);
VEKMUX_API int32_t vekMuxChkSettingsEx(vek_get_callback_ex_fn get_callback, void* context,
                                       const vek_m_settings* settings);

#ifdef __cplusplus
}
#endif

#endif /* VEKMUX_H */
