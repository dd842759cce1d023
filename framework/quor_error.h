// Status codes of the container side: every framework, module and byte-stream operation returns
// a QuorError. 0 is success, a negative value a failure, a positive value a warning.
#ifndef FRAMEWORK_QUOR_ERROR_H
#define FRAMEWORK_QUOR_ERROR_H

#include <cstdint>

// Signed on purpose of the convention above: the sign alone separates failures from warnings, so
// storing a code in an unsigned variable breaks the tests below.
typedef int32_t QuorError;

// Run-time codes are written as their unsigned 32-bit patterns; the ones at 0xC0000000 and
// above are negative as QuorError.
constexpr QuorError QuorErrorFromBits(uint32_t bits) {
  // Example: 0xC0000021 becomes -1073741791, a failure, while 0x40000004 stays positive,
  // 1073741828, and is a warning.
  return static_cast<QuorError>(bits);
}

// Not the same as comparing with QUOR_OK, which also catches warnings. The raw write module
// compares with QUOR_OK, so a positive result from a lower layer takes its failure path.
constexpr bool QuorFailed(QuorError e) {
  return e < 0;
}
// Zero is neither a warning nor a failure.
constexpr bool QuorIsWarning(QuorError e) {
  return e > 0;
}

constexpr QuorError QUOR_OK = 0;

// Generic codes of the utility and byte-stream layers.
constexpr QuorError QUOR_ERR_GENERAL = -1;
// The raw write functions return it for null arguments, except RawWriteProbe, which returns -1.
constexpr QuorError QUOR_ERR_INVALID_ARG = -2;
// RawWriteOpenStream returns it when the host's stream cannot be attached.
constexpr QuorError QUOR_ERR_OPEN = -3;
constexpr QuorError QUOR_ERR_READ = -4;
constexpr QuorError QUOR_ERR_WRITE = -5;
constexpr QuorError QUOR_ERR_INVALID_STATE = -6;
constexpr QuorError QUOR_ERR_CODE_RANGE = -7;
constexpr QuorError QUOR_ERR_INVALID_REQUEST = -8;
// Five constants are named for an end of input: this one, 0x3801, 0x40000004, 0xC000002D and
// 0xC0000064. The second and third are warnings, and a comparison with one value misses the other
// four.
constexpr QuorError QUOR_ERR_EOF = -9;
// RawWriteOpenStream also returns this for every failure to create its stream record, whatever the
// cause reported below it.
constexpr QuorError QUOR_ERR_NO_MEMORY = -10;

// File codes.
constexpr QuorError QUOR_ERR_FILE_NO_NAME = -11;
// File codes are grouped by operation: create from -12, open from -21, seek -31, read from -41,
// write from -51, close -61. The numbering has gaps, such as -13 and -22, so a range test can
// admit values without a constant.
constexpr QuorError QUOR_ERR_FILE_CREATE_READONLY = -12;
constexpr QuorError QUOR_ERR_FILE_CREATE_ACCESS = -14;
constexpr QuorError QUOR_ERR_FILE_CREATE_EXISTS = -15;
constexpr QuorError QUOR_ERR_FILE_CREATE_INVALID = -16;
constexpr QuorError QUOR_ERR_FILE_CREATE_TOO_MANY = -17;
constexpr QuorError QUOR_ERR_FILE_CREATE_NOT_FOUND = -18;
constexpr QuorError QUOR_ERR_FILE_CREATE_FAILED = -19;
constexpr QuorError QUOR_ERR_FILE_OPEN_APPEND = -21;
constexpr QuorError QUOR_ERR_FILE_OPEN_ACCESS = -23;
constexpr QuorError QUOR_ERR_FILE_OPEN_EXISTS = -24;
constexpr QuorError QUOR_ERR_FILE_OPEN_INVALID = -25;
constexpr QuorError QUOR_ERR_FILE_OPEN_TOO_MANY = -26;
constexpr QuorError QUOR_ERR_FILE_OPEN_NOT_FOUND = -27;
constexpr QuorError QUOR_ERR_FILE_OPEN_FAILED = -28;
constexpr QuorError QUOR_ERR_FILE_SEEK_WHENCE = -31;
constexpr QuorError QUOR_ERR_FILE_READ_NULL = -41;
constexpr QuorError QUOR_ERR_FILE_READ_FAILED = -42;
constexpr QuorError QUOR_ERR_FILE_WRITE_BADF = -51;
constexpr QuorError QUOR_ERR_FILE_WRITE_NOSPACE = -52;
constexpr QuorError QUOR_ERR_FILE_CLOSE = -61;
constexpr QuorError QUOR_ERR_FILE_READALL_OPEN = -71;

// Warnings.
constexpr QuorError QUOR_WARN_GENERAL = 1;
// Positive despite its name, so QuorFailed returns false for it.
constexpr QuorError QUOR_WARN_INVALID_HANDLE = 2;
// 0x3801 is 14337, and -14337 is QUOR_ERR_L1_NOT_INITIALIZED. The sign is part of the code;
// dropping it turns one into the other.
constexpr QuorError QUOR_WARN_L1_EOF = 0x3801;
constexpr QuorError QUOR_WARN_L1_SETBLOCK_PAST_END = 0x3802;

// Run-time codes of layers 1 and 2.
constexpr QuorError QUOR_WARN_END_OF_STREAM = QuorErrorFromBits(0x40000004u);
constexpr QuorError QUOR_ERR_NOT_PRESENT = QuorErrorFromBits(0xC0000005u);
constexpr QuorError QUOR_ERR_NULL_HANDLE = QuorErrorFromBits(0xC0000006u);
// RawWriteAnswerFormat returns it for a query index other than 0.
constexpr QuorError QUOR_ERR_QUERY_INDEX = QuorErrorFromBits(0xC0000008u);
constexpr QuorError QUOR_ERR_OUT_OF_RANGE = QuorErrorFromBits(0xC000001Au);
constexpr QuorError QUOR_ERR_NO_DATA = QuorErrorFromBits(0xC0000020u);
// RawWriteAnswerFormat uses it for a null record pointer as well as for a short record.
constexpr QuorError QUOR_ERR_BUFFER_SIZE = QuorErrorFromBits(0xC0000021u);
constexpr QuorError QUOR_ERR_QUERY_NOT_HANDLED = QuorErrorFromBits(0xC0000025u);
constexpr QuorError QUOR_ERR_UNSUPPORTED = QuorErrorFromBits(0xC0000026u);
constexpr QuorError QUOR_ERR_QUERY_INVALID = QuorErrorFromBits(0xC0000027u);
constexpr QuorError QUOR_ERR_END_OF_DATA = QuorErrorFromBits(0xC000002Du);
constexpr QuorError QUOR_ERR_HANDLE_MODULE_ID = QuorErrorFromBits(0xC000002Eu);
constexpr QuorError QUOR_ERR_NO_MODULE = QuorErrorFromBits(0xC0000030u);
constexpr QuorError QUOR_ERR_MODULE_ID_RANGE = QuorErrorFromBits(0xC0000031u);
constexpr QuorError QUOR_ERR_MODULE_NO_INIT = QuorErrorFromBits(0xC0000033u);
constexpr QuorError QUOR_ERR_INVALID_HANDLE = QuorErrorFromBits(0xC0000034u);
constexpr QuorError QUOR_ERR_HANDLE_FREE = QuorErrorFromBits(0xC0000035u);
constexpr QuorError QUOR_ERR_MODULE_INIT_FAILED = QuorErrorFromBits(0xC0000036u);
constexpr QuorError QUOR_ERR_NO_ENTRY_POINT = QuorErrorFromBits(0xC0000037u);
constexpr QuorError QUOR_ERR_HANDLE_NO_MODULE = QuorErrorFromBits(0xC0000038u);
constexpr QuorError QUOR_ERR_NO_BLOCK = QuorErrorFromBits(0xC0000039u);
constexpr QuorError QUOR_ERR_SPS_UNSUPPORTED = QuorErrorFromBits(0xC000003Cu);
constexpr QuorError QUOR_ERR_RESERVED_ASPECT_RATIO = QuorErrorFromBits(0xC000003Fu);
constexpr QuorError QUOR_ERR_INPUT_OPEN = QuorErrorFromBits(0xC0000049u);
constexpr QuorError QUOR_ERR_END_OF_FILE = QuorErrorFromBits(0xC0000064u);

// Layer-1 and layer-2 message codes (vocabulary of the message table; no operation returns them).
constexpr QuorError QUOR_ERR_L1_INVALID_INPUT_ID = -14382;
// The layer-1 codes run without gaps from -14382 to -14337, that is -0x382E to -0x3801.
constexpr QuorError QUOR_ERR_L1_INVALID_WRITE_STATE = -14381;
constexpr QuorError QUOR_ERR_L1_READ_NOT_SUPPORTED = -14380;
constexpr QuorError QUOR_ERR_L1_READ_NOT_ALLOWED = -14379;
constexpr QuorError QUOR_ERR_L1_WRITE_NOT_SUPPORTED = -14378;
constexpr QuorError QUOR_ERR_L1_WRITE_NOT_ALLOWED = -14377;
constexpr QuorError QUOR_ERR_L1_CREATE_STREAM_FAILED = -14376;
constexpr QuorError QUOR_ERR_L1_ADDSTREAM_TYPE = -14375;
constexpr QuorError QUOR_ERR_L1_SETBLOCK_TYPE = -14374;
constexpr QuorError QUOR_ERR_L1_BAD_IDX1_ENTRY = -14373;
constexpr QuorError QUOR_ERR_L1_BAD_AUDIO_FORMAT = -14372;
constexpr QuorError QUOR_ERR_L1_BAD_VIDEO_FORMAT = -14371;
constexpr QuorError QUOR_ERR_L1_NO_FRAME_RATE = -14370;
constexpr QuorError QUOR_ERR_L1_INVALID_STREAM_HANDLE = -14369;
constexpr QuorError QUOR_ERR_L1_DATA_NOT_PRESENT = -14368;
constexpr QuorError QUOR_ERR_L1_DISK_FULL = -14367;
constexpr QuorError QUOR_ERR_L1_CALLBACK_DATA_MISSING = -14366;
constexpr QuorError QUOR_ERR_L1_CREATE_FAILED = -14365;
constexpr QuorError QUOR_ERR_L1_UNEXPECTED_FOURCC = -14364;
constexpr QuorError QUOR_ERR_L1_FILE_IO = -14363;
constexpr QuorError QUOR_ERR_L1_FILE_WRITE = -14362;
constexpr QuorError QUOR_ERR_L1_FILE_READ = -14361;
constexpr QuorError QUOR_ERR_L1_NO_MICROSEC_PER_FRAME = -14360;
constexpr QuorError QUOR_ERR_L1_TIMECODE_REQUIRED = -14359;
constexpr QuorError QUOR_ERR_L1_BUFFER_TOO_SMALL = -14358;
constexpr QuorError QUOR_ERR_L1_BAD_FRAME_RATE = -14357;
constexpr QuorError QUOR_ERR_L1_INVALID_STREAM_INDEX = -14356;
constexpr QuorError QUOR_ERR_L1_INVALID_QUERY_INDEX = -14355;
constexpr QuorError QUOR_ERR_L1_INITIAL_PARSE_FAILED = -14354;
constexpr QuorError QUOR_ERR_L1_OPEN_FAILED = -14353;
constexpr QuorError QUOR_ERR_L1_INVALID_QUERY_TYPE = -14352;
constexpr QuorError QUOR_ERR_L1_NULL_ARGUMENT = -14351;
constexpr QuorError QUOR_ERR_L1_INVALID_QUERY_ID = -14350;
constexpr QuorError QUOR_ERR_L1_NO_MEMORY = -14349;
constexpr QuorError QUOR_ERR_L1_QUERY_FAILED = -14348;
constexpr QuorError QUOR_ERR_L1_TITLE_READ_FAILED = -14347;
constexpr QuorError QUOR_ERR_L1_INVALID_TITLE_HANDLE = -14346;
constexpr QuorError QUOR_ERR_L1_INVALID_TITLE_INDEX = -14345;
constexpr QuorError QUOR_ERR_L1_MENU_NOT_FOUND = -14344;
constexpr QuorError QUOR_ERR_L1_TITLE_COUNT_FAILED = -14343;
constexpr QuorError QUOR_ERR_L1_EMBEDDED_MODULE_ID = -14342;
constexpr QuorError QUOR_ERR_L1_OPEN_DATA_INVALID = -14341;
constexpr QuorError QUOR_ERR_L1_NO_FILENAME = -14340;
constexpr QuorError QUOR_ERR_L1_NOT_OPENED = -14339;
constexpr QuorError QUOR_ERR_L1_INVALID_HANDLE = -14338;
constexpr QuorError QUOR_ERR_L1_NOT_INITIALIZED = -14337;
// The layer-2 codes form their own run, -13320 to -13313, or -0x3408 to -0x3401.
constexpr QuorError QUOR_ERR_L2_CREATE_DATA_MISSING = -13320;
constexpr QuorError QUOR_ERR_L2_NO_MODULE = -13319;
constexpr QuorError QUOR_ERR_L2_NULL_ARGUMENT = -13318;
constexpr QuorError QUOR_ERR_L2_MODULE_ID_RANGE = -13317;
constexpr QuorError QUOR_ERR_L2_NULL_MODULE_ID = -13316;
constexpr QuorError QUOR_ERR_L2_NO_ENTRY_POINT = -13315;
constexpr QuorError QUOR_ERR_L2_INVALID_HANDLE = -13314;
constexpr QuorError QUOR_ERR_L2_NOT_INITIALIZED = -13313;

// Pairs a code with its text; the code field has the same 32-bit signed type as QuorError, so they
// compare directly.
struct QuorErrorRecord {
  int32_t code;
  const char* text;
};

// The static message table, 67 records in lookup order.
extern const QuorErrorRecord QuorErrorTable[];
// The array has no bound in this declaration, so its length has to come from here. The last
// record, at QuorErrorTableCount - 1, doubles as the answer for unknown codes; appending a record
// after it would change that answer.
extern const int QuorErrorTableCount;

// ---- Part of the interface that no product path calls
// The constant text of a code (never null, not to be freed). A code that the table does not
// hold yields the text of the table's last record.
const char* QuorErrorGetMessage(QuorError code);

#endif  // FRAMEWORK_QUOR_ERROR_H
