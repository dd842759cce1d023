// l2dump: the blocks of a file as layer 2's read calls deliver them, one line per block.
//
// The file is opened with L2OpenContainer (so through the logging module and the probe), title
// 0 is selected with L2SetTitleDirect, every stream the module accepts is made active with
// L2SetTitleActiveStream (block types 1 audio, 2 video, 3 subtitle, stream numbers 0 to 31),
// and L2ReadNextBlock is called until the stream ends.
//
// Output, one line per block, fields separated by one blank:
//   TYPE STREAM TIME DURATION SIZE KEY
//     TYPE      audio, video, subtitle, menu, side (block type 1 to 5) or the number
//     STREAM    the stream number within its type
//     TIME      the block's start time in 100 ns units (signed decimal)
//     DURATION  the block's duration in 100 ns units
//     SIZE      the payload bytes
//     KEY       key when the key-frame flag (0x10) is set, else -
// for example "video 0 400000 400000 1422 -". The end of the stream (end of file -9,
// 0x40000004 or 0xC000001A) ends the list; any other failure is an error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace l2dump {

struct Block {
  int type = 0;
  int stream = -1;
  int64_t time = 0;
  int64_t duration = 0;
  uint32_t flags = 0;
  uint32_t size = 0;           // the payload bytes
  std::vector<uint8_t> data;  // the payload, when kept
};

// One block as it is read: the payload lies in the reader's buffer, valid during the call.
struct BlockView {
  int type = 0;
  int stream = -1;
  int64_t time = 0;
  int64_t duration = 0;
  uint32_t flags = 0;
  uint32_t size = 0;
  const uint8_t* data = nullptr;
};

struct Result {
  int32_t open = 0;     // L2OpenContainer's result
  int32_t title = 0;    // L2SetTitleDirect's result
  int32_t end = 0;      // the status that ended the reads
  bool error = false;   // the reads ended with a failure that is not the end of the stream
  std::vector<Block> blocks;  // filled by Dump only
};

// Reads the blocks of the file one at a time (at most maxBlocks), handing each to `each` as it
// is read and keeping nothing of it: memory stays the same whatever the file's size.
Result Each(const std::string& path, const std::function<void(const BlockView&)>& each,
            size_t maxBlocks = SIZE_MAX);
// Reads every block of the file (at most maxBlocks) into the result. Payloads are kept when
// keepData is set.
Result Dump(const std::string& path, bool keepData, size_t maxBlocks = SIZE_MAX);
// The line of one block, without a line end, into `out` (at least kLineMax bytes); its length.
constexpr size_t kLineMax = 160;
size_t FormatLine(const BlockView& block, char* out);
// The line of one block, without a line end.
std::string Line(const Block& block);
// True for the statuses that end a stream rather than fail it.
bool IsEndOfStream(int32_t status);

}  // namespace l2dump
