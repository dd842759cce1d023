// Byte streams over a file, a raw file, a memory buffer and a host stream object: creation
// rules, the query answers, seek bounds, round trips and positions past 4 GiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "framework/query_ids.h"
#include "framework/quor_stream.h"
#include "tests/support/fixtures.h"

namespace {

// A host output stream held in memory that answers seek and tell through aux_info.
struct HostStream {
  // The callbacks find their object through user_data, which the constructor sets to this. A
  // copied or moved HostStream would still point at the old object, so keep it in place while a
  // stream is attached.
  bufstream_tt bs{};
  std::vector<uint8_t> data;
  // One position serves writes, seek and tell alike.
  uint64_t pos = 0;
  bool refuseSeek = false;
  uint32_t maxTake = UINT32_MAX;  // bytes one copy_bytes call takes
  // Counts the messages received, so a seek that is then refused is counted too.
  int seeks = 0, tells = 0;

  HostStream() {
    bs.copy_bytes = CopyBytes;
    bs.aux_info = AuxInfo;
    bs.user_data = this;
  }
  static HostStream* Of(bufstream_tt* b) { return static_cast<HostStream*>(b->user_data); }
  static uint32_t CopyBytes(bufstream_tt* b, uint8_t* p, uint32_t n) {
    HostStream* h = Of(b);
    // A short count tells the caller to come back with the rest. With maxTake at 5000, a write of
    // 40000 bytes takes eight calls; with maxTake at 0 nothing is taken.
    const uint32_t take = n < h->maxTake ? n : h->maxTake;
    // The data grows only when a write passes its end. Four bytes at position 100 of 70000
    // overwrite in place and leave the size alone.
    if (h->pos + take > h->data.size()) h->data.resize(h->pos + take);
    std::memcpy(h->data.data() + h->pos, p, take);
    h->pos += take;
    return take;
  }
  // The value travels both ways through ptr as eight bytes: a seek reads its offset there and
  // writes back the new position, while a tell just writes. Another size or a null ptr is refused
  // before ptr is used.
  static uint32_t AuxInfo(bufstream_tt* b, uint32_t offs, uint32_t id, void* ptr, uint32_t size) {
    HostStream* h = Of(b);
    if (size != 8 || !ptr) return AUXINFO_FAILED;
    uint64_t* v = static_cast<uint64_t*>(ptr);
    if (id == AUXINFO_STREAM_TELL) {
      ++h->tells;
      *v = h->pos;
      return 0;
    }
    if (id == AUXINFO_STREAM_SEEK) {
      ++h->seeks;
      if (h->refuseSeek) return AUXINFO_FAILED;
      // For a seek, offs carries the origin: 0 is the start, 1 the current position and anything
      // else the end.
      const int64_t base = offs == 0   ? 0
                           : offs == 1 ? static_cast<int64_t>(h->pos)
                                       : static_cast<int64_t>(h->data.size());
      // The offset arrives as unsigned bits and is read as signed here, so -10 from position 70000
      // gives 69990.
      const int64_t target = base + static_cast<int64_t>(*v);
      // A target before the start fails with the position and the caller's value unchanged. There
      // is no upper bound; a later write past the end fills the gap with zeros.
      if (target < 0) return AUXINFO_FAILED;
      h->pos = static_cast<uint64_t>(target);
      *v = h->pos;
      return 0;
    }
    return 0;
  }
};

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  // A fixed seed makes mt19937 give the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

L1QueryValue Value64(uint64_t v) {
  L1QueryValue q{};
  q.valueType = VEK_QID_TYPE_U64;
  q.size = 8;
  q.value.u64 = v;
  return q;
}

// The size stays 0 when just a pointer is handed over, as for a memory buffer; the file name query
// passes the room behind the pointer.
L1QueryValue ValuePtr(void* p, uint32_t size = 0) {
  L1QueryValue q{};
  q.valueType = VEK_QID_TYPE_RECORD;
  q.size = size;
  q.value.ptr = p;
  return q;
}

// Checks the result code and hands back the 64-bit view of the answer. Callers that expect a
// 32-bit answer mask it to the low half. A mismatch is recorded without stopping the test.
uint64_t Ask(QuorStream* s, uint32_t qid, QuorError expect = 0) {
  L1QueryValue v{};
  EXPECT_EQ(QuorStreamGetInfo(s, qid, &v), expect) << std::hex << qid;
  return v.value.u64;
}

TEST(StreamCreate, TypeRules) {
  // The rules differ by direction: type 3 is refused for input with -2 but works for output. Types
  // 4 and 5 for input, and 4 for output, get the separate "unsupported" code, while 6 and 9 count
  // as bad arguments.
  struct {
    uint32_t type;
    bool output;
    QuorError expect;
  } cases[] = {{0, false, 0},
               {1, false, 0},
               {2, false, 0},
               {3, false, -2},
               {4, false, QUOR_ERR_UNSUPPORTED},
               {5, false, QUOR_ERR_UNSUPPORTED},
               {6, false, -2},
               {0, true, 0},
               {1, true, 0},
               {2, true, 0},
               {3, true, 0},
               {4, true, QUOR_ERR_UNSUPPORTED},
               {9, true, -2}};
  for (const auto& c : cases) {
    // Starts as a non-null dummy, so finding null after a failed create proves that the create
    // cleared it.
    QuorStream* s = reinterpret_cast<QuorStream*>(1);
    const QuorError rc = c.output ? QuorOutputStreamCreate(&s, c.type, nullptr)
                                  : QuorInputStreamCreate(&s, c.type, nullptr, 7, 8);
    EXPECT_EQ(rc, c.expect) << c.type << (c.output ? " out" : " in");
    if (rc == 0) {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->type, c.type);
      // The create-file slot is filled only for output streams of types 0 and 1; input streams
      // leave it null.
      EXPECT_EQ(s->createFile != nullptr, c.output && c.type <= 1);
      // The input free is used for both directions here, so it has to accept streams made by the
      // output create.
      QuorInputStreamFree(s);
    } else {
      EXPECT_EQ(s, nullptr);
    }
  }
  EXPECT_EQ(QuorInputStreamCreate(nullptr, 0, nullptr, 0, 0), -2);
}

TEST(StreamCreate, AbsentSlotsAnswerTwo) {
  QuorStream* mem = nullptr;
  ASSERT_EQ(QuorOutputStreamCreate(&mem, QUOR_STREAM_MEMORY, nullptr), 0);
  HostStream host;
  // The answer for a missing operation is the positive code 2, a warning by the sign rule. A
  // caller that tests only for negative codes will not notice it.
  EXPECT_EQ(QuorOutputStreamAttach(mem, &host.bs), QUOR_WARN_INVALID_HANDLE);
  EXPECT_EQ(QuorOutputStreamCreateFile(mem, "ignored"), 0);  // no create-file: does nothing
  // Memory and host streams do not gather: a gathered write is refused with nothing written.
  uint32_t put = 7;
  // The count begins at 7 so that the later check for 0 shows that the refused call reset it.
  EXPECT_FALSE(QuorOutputStreamGathers(mem));
  EXPECT_EQ(QuorOutputStreamWriteGather(mem, "a", 1, "b", 1, &put), QUOR_WARN_INVALID_HANDLE);
  EXPECT_EQ(put, 0u);
  QuorOutputStreamFree(mem);
  QuorStream* ext = nullptr;
  ASSERT_EQ(QuorOutputStreamCreate(&ext, QUOR_STREAM_EXTERNAL, nullptr), 0);
  // An external stream has no open; attaching the host object takes its place and must come before
  // any write.
  EXPECT_EQ(QuorOutputStreamOpen(ext, "x"), QUOR_WARN_INVALID_HANDLE);
  EXPECT_EQ(QuorOutputStreamAttach(ext, &host.bs), 0);
  EXPECT_FALSE(QuorOutputStreamGathers(ext));
  EXPECT_EQ(QuorOutputStreamWriteGather(ext, "a", 1, "b", 1, &put), QUOR_WARN_INVALID_HANDLE);
  EXPECT_TRUE(host.data.empty());
  QuorOutputStreamClose(ext);
  QuorOutputStreamFree(ext);
  // A stream used before it was opened is refused rather than followed into nothing.
  QuorStream* in = nullptr;
  ASSERT_EQ(QuorInputStreamCreate(&in, QUOR_STREAM_FILE, nullptr, 0, 0), 0);
  uint8_t b[4];
  uint64_t pos;
  // Creating a stream does not open it, so read and seek answer -6 until an open succeeds.
  EXPECT_EQ(QuorInputStreamRead(in, b, 4, nullptr), -6);
  EXPECT_EQ(QuorInputStreamSeek(in, 0, 0, &pos), -6);
  // The same unopened stream gives -2 for a null buffer, so arguments are checked before the
  // state.
  EXPECT_EQ(QuorInputStreamRead(in, nullptr, 4, nullptr), -2);
  EXPECT_EQ(QuorInputStreamOpen(in, nullptr), -2);
  EXPECT_EQ(QuorInputStreamOpen(nullptr, "x"), -2);
  QuorInputStreamFree(in);
}

class FileStreamTest : public ::testing::Test {
 protected:
  // Each test gets its directory here, before its body runs, and builds its file names through
  // Path.
  void SetUp() override { dir_ = vektest::ScratchDir(); }
  std::string Path(const std::string& n) { return dir_ + "/" + n; }
  std::string dir_;
};

TEST_F(FileStreamTest, InputFileSizeSeekBoundAndBytesAhead) {
  const auto bytes = RandomBytes(100, 1);
  vektest::WriteFile(Path("in"), bytes);
  QuorStream* s = nullptr;
  ASSERT_EQ(QuorInputStreamCreate(&s, QUOR_STREAM_FILE, nullptr, 0, 0), 0);
  ASSERT_EQ(QuorInputStreamOpen(s, Path("in").c_str()), 0);
  EXPECT_EQ(Ask(s, VEK_QID_GET_FILE_SIZE), 100u);
  uint64_t pos = 0;
  // The size itself is a valid position, since a reader may stand at the end. One byte further,
  // 101 of 100, is refused with -9.
  EXPECT_EQ(QuorInputStreamSeek(s, 100, 0, &pos), 0);
  EXPECT_EQ(pos, 100u);
  EXPECT_EQ(QuorInputStreamSeek(s, 101, 0, &pos), -9);
  // The bound applies to the resulting position, not to the offset: 100 + 1 from the end is
  // refused just like 101 from the start.
  EXPECT_EQ(QuorInputStreamSeek(s, 1, 2, &pos), -9);
  EXPECT_EQ(QuorInputStreamSeek(s, 1, 1, &pos), -9);  // 100 + 1 from the current position
  EXPECT_EQ(QuorInputStreamSeek(s, -10, 2, &pos), 0);
  EXPECT_EQ(pos, 90u);
  // An unknown origin has its own code, distinct from the -9 of the bound.
  EXPECT_EQ(QuorInputStreamSeek(s, 0, 7, &pos), -31);
  // The earlier seek left the position at 90. Going back to 0 makes the 30-byte read match the
  // start of the data and leaves 100 - 30 = 70 bytes ahead.
  ASSERT_EQ(QuorInputStreamSeek(s, 0, 0, &pos), 0);
  uint8_t buf[30];
  uint32_t count = 0;
  ASSERT_EQ(QuorInputStreamRead(s, buf, 30, &count), 0);
  EXPECT_EQ(count, 30u);
  EXPECT_EQ(std::memcmp(buf, bytes.data(), 30), 0);
  EXPECT_EQ(Ask(s, VEK_QID_BYTES_AVAILABLE_AHEAD), 70u);
  EXPECT_EQ(Ask(s, VEK_QID_STREAM_GET_STREAMTYPE) & 0xffffffff, 0u);
  EXPECT_EQ(Ask(s, VEK_QID_STREAM_BYTE_RANGE_REQUESTS) & 0xffffffff, 1u);
  EXPECT_EQ(Ask(s, VEK_QID_STREAM_GET_FILENAME_LENGTH) & 0xffffffff, Path("in").size());
  char name[512] = {};
  L1QueryValue v = ValuePtr(name, sizeof(name));
  EXPECT_EQ(QuorStreamGetInfo(s, VEK_QID_STREAM_GET_FILENAME, &v), 0);
  EXPECT_EQ(std::string(name), Path("in"));
  Ask(s, VEK_QID_MASTERTRACK, -2);
  // Two refusals are kept apart here: the HTTP setting gives -1, while setting a file size on a
  // file stream gives -2.
  EXPECT_EQ(QuorInputStreamSetInfo(s, VEK_QID_SET_HTTP_AUTH, ValuePtr(nullptr)), -1);
  EXPECT_EQ(QuorInputStreamSetInfo(s, VEK_QID_STREAM_SET_FILESIZE, Value64(5)), -2);
  EXPECT_EQ(QuorInputStreamClose(s), 0);
  Ask(s, VEK_QID_BYTES_AVAILABLE_AHEAD, -1);  // size cleared by the close
  QuorInputStreamFree(s);
}

TEST_F(FileStreamTest, OpenFailureIsInputOpen) {
  QuorStream* s = nullptr;
  ASSERT_EQ(QuorInputStreamCreate(&s, QUOR_STREAM_FILE, nullptr, 0, 0), 0);
  // The two file backends report the same missing file with different codes, so a caller that
  // handles "not found" must know both.
  EXPECT_EQ(QuorInputStreamOpen(s, Path("missing").c_str()), QUOR_ERR_INPUT_OPEN);
  QuorInputStreamFree(s);
  ASSERT_EQ(QuorInputStreamCreate(&s, QUOR_STREAM_FILE_RAW, nullptr, 0, 0), 0);
  EXPECT_EQ(QuorInputStreamOpen(s, Path("missing").c_str()), QUOR_ERR_FILE_OPEN_NOT_FOUND);
  QuorInputStreamFree(s);
}

TEST_F(FileStreamTest, OutputOpenEmptiesAndSizeFollowsWrites) {
  // The 1000 old bytes are there to show that the open empties the file: the size must read 0 at
  // once.
  vektest::WriteFile(Path("out"), std::string(1000, 'q'));
  QuorStream* s = nullptr;
  ASSERT_EQ(QuorOutputStreamCreate(&s, QUOR_STREAM_FILE, nullptr), 0);
  ASSERT_EQ(QuorOutputStreamOpen(s, Path("out").c_str()), 0);
  EXPECT_EQ(Ask(s, VEK_QID_GET_FILE_SIZE), 0u);
  uint32_t count = 0;
  ASSERT_EQ(QuorOutputStreamWrite(s, "0123456789", 10, &count), 0);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(Ask(s, VEK_QID_GET_FILE_SIZE), 10u);
  uint64_t pos = 0;
  EXPECT_EQ(QuorOutputStreamSeek(s, 20, 0, &pos), -9);  // past the known size
  // Position 2 lies inside the ten bytes, so "ab" replaces "23" and the file ends as "01ab456789".
  ASSERT_EQ(QuorOutputStreamSeek(s, 2, 0, &pos), 0);
  ASSERT_EQ(QuorOutputStreamWrite(s, "ab", 2, &count), 0);
  EXPECT_EQ(Ask(s, VEK_QID_GET_FILE_SIZE), 10u);  // a patch inside does not grow it
  ASSERT_EQ(QuorOutputStreamClose(s), 0);
  QuorOutputStreamFree(s);
  const auto bytes = vektest::ReadFile(Path("out"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "01ab456789");
}

TEST_F(FileStreamTest, RawOutputWritesPastTheEnd) {
  vektest::WriteFile(Path("raw"), std::string(1000, 'q'));
  QuorStream* s = nullptr;
  ASSERT_EQ(QuorOutputStreamCreate(&s, QUOR_STREAM_FILE_RAW, nullptr), 0);
  ASSERT_EQ(QuorOutputStreamOpen(s, Path("raw").c_str()), 0);
  uint32_t count = 0;
  uint64_t pos = 0;
  ASSERT_EQ(QuorOutputStreamWrite(s, "0123456789", 10, &count), 0);
  // The raw backend does not bound seeks. After ten bytes, a seek to 20 and five more bytes give a
  // file of 25.
  ASSERT_EQ(QuorOutputStreamSeek(s, 20, 0, &pos), 0);
  ASSERT_EQ(QuorOutputStreamWrite(s, "abcde", 5, &count), 0);
  ASSERT_EQ(QuorOutputStreamClose(s), 0);
  QuorOutputStreamFree(s);
  EXPECT_EQ(vektest::ReadFile(Path("raw")).size(), 25u);
}

// A file stream gathers: the runs land in order and the size follows them, as after writes.
TEST_F(FileStreamTest, GatheredWritesGrowTheFileInOrder) {
  for (uint32_t type : {QUOR_STREAM_FILE, QUOR_STREAM_FILE_RAW}) {
    QuorStream* s = nullptr;
    ASSERT_EQ(QuorOutputStreamCreate(&s, type, nullptr), 0);
    // Gathering depends on an open file as well as on the type, so ask again after the open.
    EXPECT_FALSE(QuorOutputStreamGathers(s));  // nothing open yet
    ASSERT_EQ(QuorOutputStreamOpen(s, Path("gw").c_str()), 0);
    EXPECT_TRUE(QuorOutputStreamGathers(s));
    uint32_t count = 0;
    ASSERT_EQ(QuorOutputStreamWrite(s, "01", 2, &count), 0);
    // The count covers both runs together: 2 + 3 = 5.
    ASSERT_EQ(QuorOutputStreamWriteGather(s, "23", 2, "456", 3, &count), 0);
    EXPECT_EQ(count, 5u);
    if (type == QUOR_STREAM_FILE) {
      EXPECT_EQ(Ask(s, VEK_QID_GET_FILE_SIZE), 7u);
    }
    uint64_t pos = 0;
    // From position 1 the runs "x" and "y" replace "12". The position ends at 1 + 2 = 3 and the
    // size stays 7, giving "0xy3456".
    ASSERT_EQ(QuorOutputStreamSeek(s, 1, 0, &pos), 0);
    ASSERT_EQ(QuorOutputStreamWriteGather(s, "x", 1, "y", 1, &count), 0);
    if (type == QUOR_STREAM_FILE) {
      EXPECT_EQ(Ask(s, VEK_QID_GET_FILE_SIZE), 7u);
    }
    ASSERT_EQ(QuorOutputStreamTell(s, &pos), 0);
    EXPECT_EQ(pos, 3u);
    ASSERT_EQ(QuorOutputStreamClose(s), 0);
    QuorOutputStreamFree(s);
    const auto bytes = vektest::ReadFile(Path("gw"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0xy3456") << type;
  }
}

TEST_F(FileStreamTest, CreateFileMakesAReadWriteFile) {
  QuorStream* s = nullptr;
  ASSERT_EQ(QuorOutputStreamCreate(&s, QUOR_STREAM_FILE, nullptr), 0);
  // Stands in for the open call: the stream can be written right after it.
  ASSERT_EQ(QuorOutputStreamCreateFile(s, Path("c").c_str()), 0);
  uint32_t count = 0;
  ASSERT_EQ(QuorOutputStreamWrite(s, "xyz", 3, &count), 0);
  EXPECT_EQ(QuorOutputStreamClose(s), 0);
  QuorOutputStreamFree(s);
  EXPECT_EQ(vektest::ReadFile(Path("c")).size(), 3u);
}

// Many blocks written, a few size fields patched by seeking back, the file read back whole.
TEST_F(FileStreamTest, RoundTripWithPatches) {
  for (uint32_t type : {QUOR_STREAM_FILE, QUOR_STREAM_FILE_RAW}) {
    // The type is the seed, so the two passes write different bytes to the same path. Content left
    // over from the first pass could not satisfy the second. The extra 17 bytes keep the length
    // off a round block size.
    const auto bytes = RandomBytes(3 * 1024 * 1024 + 17, type);
    std::vector<uint8_t> expect = bytes;
    QuorStream* out = nullptr;
    ASSERT_EQ(QuorOutputStreamCreate(&out, type, nullptr), 0);
    ASSERT_EQ(QuorOutputStreamOpen(out, Path("rt").c_str()), 0);
    size_t at = 0;
    // Lengths run 1, 4, 13, 40 and on, wrapping below 200000. The + 1 keeps n from becoming 0,
    // which would leave the loop without progress; min trims the last block to what remains.
    for (uint32_t n = 1; at < bytes.size(); n = n * 3 % 200000 + 1) {
      const uint32_t len = static_cast<uint32_t>(std::min<size_t>(n, bytes.size() - at));
      uint32_t count = 0;
      ASSERT_EQ(QuorOutputStreamWrite(out, bytes.data() + at, len, &count), 0);
      ASSERT_EQ(count, len);
      at += len;
    }
    // The patches cover the first bytes, two inner offsets and the last four bytes. The last one
    // ends exactly at the file size, so no patch grows the file and each seek stays within its
    // bound.
    const uint64_t patchAt[] = {0, 4096, 1u << 20, bytes.size() - 4};
    for (uint64_t p : patchAt) {
      uint64_t pos = 0;
      ASSERT_EQ(QuorOutputStreamSeek(out, static_cast<int64_t>(p), 0, &pos), 0);
      EXPECT_EQ(pos, p);
      ASSERT_EQ(QuorOutputStreamWrite(out, "PTCH", 4, nullptr), 0);
      std::memcpy(expect.data() + p, "PTCH", 4);
    }
    // Seek accepts a null position pointer, as write accepts a null count in the patch loop.
    ASSERT_EQ(QuorOutputStreamSeek(out, 0, 2, nullptr), 0);
    ASSERT_EQ(QuorOutputStreamClose(out), 0);
    QuorOutputStreamFree(out);

    QuorStream* in = nullptr;
    ASSERT_EQ(QuorInputStreamCreate(&in, type, nullptr, 0, 0), 0);
    ASSERT_EQ(QuorInputStreamOpen(in, Path("rt").c_str()), 0);
    EXPECT_EQ(Ask(in, VEK_QID_GET_FILE_SIZE), expect.size());
    // Ten bytes more than the file holds: a read past the end must succeed and report just the
    // bytes that exist.
    std::vector<uint8_t> back(expect.size() + 10);
    uint32_t count = 0;
    ASSERT_EQ(QuorInputStreamRead(in, back.data(), static_cast<uint32_t>(back.size()), &count), 0);
    EXPECT_EQ(count, expect.size());
    back.resize(count);
    EXPECT_TRUE(back == expect);
    QuorInputStreamClose(in);
    QuorInputStreamFree(in);
  }
}

TEST_F(FileStreamTest, PositionsPastFourGiB) {
  // 5 GiB + 123 does not fit in 32 bits. A position cut to 32 bits would come out as 1 GiB + 123,
  // so the checks below would catch it.
  const uint64_t far = (5ull << 30) + 123;
  // Written through the raw backend, whose seeks are not bounded: a sparse file.
  QuorStream* out = nullptr;
  ASSERT_EQ(QuorOutputStreamCreate(&out, QUOR_STREAM_FILE_RAW, nullptr), 0);
  ASSERT_EQ(QuorOutputStreamOpen(out, Path("big").c_str()), 0);
  uint64_t pos = 0;
  ASSERT_EQ(QuorOutputStreamSeek(out, static_cast<int64_t>(far), 0, &pos), 0);
  EXPECT_EQ(pos, far);
  ASSERT_EQ(QuorOutputStreamWrite(out, "TAIL", 4, nullptr), 0);
  ASSERT_EQ(QuorOutputStreamTell(out, &pos), 0);
  EXPECT_EQ(pos, far + 4);
  ASSERT_EQ(QuorOutputStreamClose(out), 0);
  QuorOutputStreamFree(out);

  // Both backends read the one sparse file, whose size is the tail offset plus its four bytes.
  for (uint32_t type : {QUOR_STREAM_FILE, QUOR_STREAM_FILE_RAW}) {
    QuorStream* in = nullptr;
    ASSERT_EQ(QuorInputStreamCreate(&in, type, nullptr, 0, 0), 0);
    ASSERT_EQ(QuorInputStreamOpen(in, Path("big").c_str()), 0);
    EXPECT_EQ(Ask(in, VEK_QID_GET_FILE_SIZE), far + 4);
    ASSERT_EQ(QuorInputStreamSeek(in, -4, 2, &pos), 0);
    EXPECT_EQ(pos, far);
    char tail[4];
    uint32_t count = 0;
    ASSERT_EQ(QuorInputStreamRead(in, tail, 4, &count), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::memcmp(tail, "TAIL", 4), 0);
    // The low 32 bits of 4 GiB are all zero, so a truncated position would show up as 0.
    ASSERT_EQ(QuorInputStreamSeek(in, static_cast<int64_t>(4ull << 30), 0, &pos), 0);
    EXPECT_EQ(pos, 4ull << 30);
    ASSERT_EQ(QuorInputStreamSeek(in, 1000, 1, &pos), 0);
    EXPECT_EQ(pos, (4ull << 30) + 1000);
    ASSERT_EQ(QuorInputStreamTell(in, &pos), 0);
    EXPECT_EQ(pos, (4ull << 30) + 1000);
    // What remains is 1 GiB + 127 - 1000, which is 1073740951 bytes.
    EXPECT_EQ(Ask(in, VEK_QID_BYTES_AVAILABLE_AHEAD), far + 4 - pos);
    QuorInputStreamClose(in);
    QuorInputStreamFree(in);
  }
  // Removed at once, since a file with an apparent size above 5 GiB is awkward to leave in a
  // scratch directory.
  unlink(Path("big").c_str());
}

class MemStreamTest : public ::testing::Test {
 protected:
  // Creates and opens the stream, then hands over buffer, capacity and data size. The capacity
  // must not exceed the 64 bytes of buf_. A failed ASSERT here returns from Make alone, not from
  // the test that called it.
  void Make(bool output, uint64_t capacity, uint64_t dataSize) {
    ASSERT_EQ(output ? QuorOutputStreamCreate(&s_, QUOR_STREAM_MEMORY, nullptr)
                     : QuorInputStreamCreate(&s_, QUOR_STREAM_MEMORY, nullptr, 0, 0),
              0);
    ASSERT_EQ(output ? QuorOutputStreamOpen(s_, nullptr) : QuorInputStreamOpen(s_, "mem"), 0);
    ASSERT_EQ(QuorStreamSetInfo(s_, VEK_QID_STREAM_SET_BUFFER_MEM, ValuePtr(buf_)), 0);
    ASSERT_EQ(QuorStreamSetInfo(s_, VEK_QID_STREAM_SET_BUFFER_MEM_SIZE, Value64(capacity)), 0);
    ASSERT_EQ(QuorStreamSetInfo(s_, VEK_QID_STREAM_SET_FILESIZE, Value64(dataSize)), 0);
  }
  void TearDown() override {
    // The pointer is still null if the create failed. The buffer is a member of the fixture, so it
    // outlives the stream that uses it.
    if (s_) {
      QuorInputStreamClose(s_);
      QuorInputStreamFree(s_);
    }
  }
  QuorStream* s_ = nullptr;
  uint8_t buf_[64] = {};
};

TEST_F(MemStreamTest, CapacityAndSeekClamps) {
  Make(true, 16, 10);
  uint64_t pos = 0;
  ASSERT_EQ(QuorOutputStreamSeek(s_, 10, 0, &pos), 0);
  uint32_t count = 7;
  // 10 + 8 = 18 exceeds the capacity of 16, so the whole write is refused. The six bytes that
  // would fit are not written, the count becomes 0 and the size stays 10.
  EXPECT_EQ(QuorOutputStreamWrite(s_, "abcdefgh", 8, &count), -10);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Ask(s_, VEK_QID_GET_FILE_SIZE), 10u);
  struct {
    int64_t offset;
    int origin;
    uint64_t pos;
  } seeks[] = {{12, 0, 10}, {-4, 2, 6}, {5, 2, 10}, {-20, 1, 0}, {3, 1, 3}, {-1, 0, 0}};
  // The rows depend on their order, because origin 1 starts from where the row before ended: -20
  // from 10 clamps to 0, and 3 from there gives 3. Out-of-range targets are clamped to 0 or to the
  // data size and still report success, unlike the -9 of a file stream.
  for (const auto& c : seeks) {
    EXPECT_EQ(QuorOutputStreamSeek(s_, c.offset, c.origin, &pos), 0);
    EXPECT_EQ(pos, c.pos) << c.offset << " " << c.origin;
  }
  pos = 77;
  EXPECT_EQ(QuorOutputStreamSeek(s_, 1, 9, &pos), 0);  // other origins change nothing
  EXPECT_EQ(pos, 77u);
  EXPECT_EQ(Ask(s_, VEK_QID_STREAM_GET_BUFFER_MEM_SIZE), 16u);
  EXPECT_EQ(Ask(s_, VEK_QID_STREAM_GET_BUFFER_MEM), reinterpret_cast<uintptr_t>(buf_));
  EXPECT_EQ(Ask(s_, VEK_QID_BYTES_AVAILABLE_AHEAD, -1), 0u);  // the handle's own size is 0
}

TEST_F(MemStreamTest, ReadStopsAtTheDataSize) {
  // Each byte holds its own offset, so the values read back show where they came from.
  std::iota(buf_, buf_ + 16, 0);
  Make(false, 16, 10);
  uint64_t pos = 0;
  ASSERT_EQ(QuorInputStreamSeek(s_, -4, 2, &pos), 0);
  EXPECT_EQ(pos, 6u);
  uint8_t out[8] = {};
  uint32_t count = 0;
  // From position 6 only four of the eight bytes asked for lie below the data size of 10, though
  // the capacity is 16.
  ASSERT_EQ(QuorInputStreamRead(s_, out, 8, &count), 0);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(out[0], 6);
  EXPECT_EQ(out[3], 9);
  // Reading at the end is no error: the result is 0 and the count is 0, so a read loop must watch
  // the count.
  ASSERT_EQ(QuorInputStreamRead(s_, out, 8, &count), 0);
  EXPECT_EQ(count, 0u);
}

// A data size set beyond the capacity never lets a read run past the buffer.
TEST_F(MemStreamTest, DataSizeBeyondCapacityIsNotRead) {
  Make(false, 16, 1000);
  uint8_t out[64];
  uint32_t count = 0;
  // The read is limited by the smaller of the two sizes, here 16 rather than 1000.
  ASSERT_EQ(QuorInputStreamRead(s_, out, 64, &count), 0);
  EXPECT_EQ(count, 16u);
}

TEST(MemStream, NoBufferIsInvalidState) {
  QuorStream* s = nullptr;
  ASSERT_EQ(QuorOutputStreamCreate(&s, QUOR_STREAM_MEMORY, nullptr), 0);
  ASSERT_EQ(QuorOutputStreamOpen(s, nullptr), 0);
  uint64_t pos;
  uint32_t count;
  // Opening a memory stream succeeds without a buffer, but seek, tell and write answer -6 until
  // one has been set.
  EXPECT_EQ(QuorOutputStreamSeek(s, 0, 0, &pos), -6);
  EXPECT_EQ(QuorOutputStreamTell(s, &pos), -6);
  EXPECT_EQ(QuorOutputStreamWrite(s, "a", 1, &count), -6);
  EXPECT_EQ(QuorStreamSetInfo(s, VEK_QID_MASTERTRACK, Value64(0)), -2);
  EXPECT_EQ(QuorStreamSetInfo(s, VEK_QID_SET_HTTP_AUTH, Value64(0)), -1);
  EXPECT_EQ(QuorOutputStreamClose(s), 0);
  QuorOutputStreamFree(s);
}

TEST(MemStream, RoundTrip) {
  std::vector<uint8_t> buffer(100000);
  const auto bytes = RandomBytes(90000, 3);
  QuorStream* out = nullptr;
  ASSERT_EQ(QuorOutputStreamCreate(&out, QUOR_STREAM_MEMORY, nullptr), 0);
  ASSERT_EQ(QuorOutputStreamOpen(out, nullptr), 0);
  ASSERT_EQ(QuorStreamSetInfo(out, VEK_QID_STREAM_SET_BUFFER_MEM, ValuePtr(buffer.data())), 0);
  ASSERT_EQ(QuorStreamSetInfo(out, VEK_QID_STREAM_SET_BUFFER_MEM_SIZE, Value64(buffer.size())), 0);
  // 90000 bytes in steps of 777 make 116 writes, the last of 645 bytes.
  for (size_t at = 0; at < bytes.size(); at += 777) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(777, bytes.size() - at));
    ASSERT_EQ(QuorOutputStreamWrite(out, bytes.data() + at, n, nullptr), 0);
  }
  // The data size was not set for this stream; it grew with the writes.
  EXPECT_EQ(Ask(out, VEK_QID_GET_FILE_SIZE), bytes.size());

  QuorStream* in = nullptr;
  ASSERT_EQ(QuorInputStreamCreate(&in, QUOR_STREAM_MEMORY, nullptr, 0, 0), 0);
  ASSERT_EQ(QuorInputStreamOpen(in, "mem"), 0);
  ASSERT_EQ(QuorStreamSetInfo(in, VEK_QID_STREAM_SET_BUFFER_MEM, ValuePtr(buffer.data())), 0);
  ASSERT_EQ(QuorStreamSetInfo(in, VEK_QID_STREAM_SET_BUFFER_MEM_SIZE, Value64(buffer.size())), 0);
  // The reader shares the buffer but not the writer's size. It must be told that 90000 of the
  // 100000 bytes are data.
  ASSERT_EQ(QuorStreamSetInfo(in, VEK_QID_STREAM_SET_FILESIZE, Value64(bytes.size())), 0);
  std::vector<uint8_t> back(bytes.size());
  uint32_t count = 0;
  ASSERT_EQ(QuorInputStreamRead(in, back.data(), static_cast<uint32_t>(back.size()), &count), 0);
  EXPECT_EQ(count, bytes.size());
  EXPECT_TRUE(back == bytes);
  for (QuorStream* s : {out, in}) {
    QuorInputStreamClose(s);
    QuorInputStreamFree(s);
  }
}

TEST(HostStreamTest, RoundTripWithSeekAndTellMessages) {
  HostStream host;
  host.maxTake = 5000;  // the host takes big runs in pieces
  QuorStream* s = nullptr;
  ASSERT_EQ(QuorOutputStreamCreate(&s, QUOR_STREAM_EXTERNAL, nullptr), 0);
  ASSERT_EQ(QuorOutputStreamAttach(s, &host.bs), 0);
  const auto bytes = RandomBytes(70000, 4);
  uint32_t count = 0;
  // One write call must repeat the copy until all is taken: 40000 bytes in pieces of 5000 are
  // eight callbacks, yet the count reports the total.
  ASSERT_EQ(QuorOutputStreamWrite(s, bytes.data(), 40000, &count), 0);
  EXPECT_EQ(count, 40000u);
  ASSERT_EQ(QuorOutputStreamWrite(s, bytes.data() + 40000, 30000, &count), 0);
  uint64_t pos = 0;
  ASSERT_EQ(QuorOutputStreamTell(s, &pos), 0);
  EXPECT_EQ(pos, 70000u);
  ASSERT_EQ(QuorOutputStreamSeek(s, 100, 0, &pos), 0);
  EXPECT_EQ(pos, 100u);
  ASSERT_EQ(QuorOutputStreamWrite(s, "SIZE", 4, &count), 0);
  ASSERT_EQ(QuorOutputStreamSeek(s, 0, 2, &pos), 0);
  EXPECT_EQ(pos, 70000u);
  ASSERT_EQ(QuorOutputStreamSeek(s, -10, 1, &pos), 0);
  EXPECT_EQ(pos, 69990u);
  // The three seeks and the single tell above each reached the host as exactly one message; the
  // writes sent none.
  EXPECT_EQ(host.seeks, 3);
  EXPECT_EQ(host.tells, 1);
  std::vector<uint8_t> expect = bytes;
  std::memcpy(expect.data() + 100, "SIZE", 4);
  EXPECT_TRUE(host.data == expect);
  // This host would treat origin 3 as the end and succeed, so the -7 does not come from its
  // answer.
  EXPECT_EQ(QuorOutputStreamSeek(s, 0, 3, &pos), -7);
  host.refuseSeek = true;
  // A seek refused by the host is reported with the same -7.
  EXPECT_EQ(QuorOutputStreamSeek(s, 0, 0, &pos), -7);
  host.maxTake = 0;  // a host that takes nothing
  // A host that takes nothing must end the write with -5, or the repeat for the remaining bytes
  // would never finish.
  EXPECT_EQ(QuorOutputStreamWrite(s, "abc", 3, &count), -5);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(QuorOutputStreamClose(s), 0);
  QuorOutputStreamFree(s);
}

}  // namespace
