// The stream fifo: ring states (wrap, reserve area, full), the all-or-nothing reader copy and
// the forwarding of auxiliary messages from the writer face to the reader face.
#include "mux/stream_fifo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

namespace {

// Bytes enter a fifo through its writer face and leave through its reader face, both working on
// one ring. The ring has a reserve area below start and a circular area from start to end; the
// reserve lets a request that spans the wrap be handed out as one contiguous block. Some tests use
// the faces alone, others set the ring's read and write positions by hand and check where an
// operation leaves them. A request gives a pointer and the matching commit moves the position, so
// the two are used in pairs. The last test runs random traffic against a plain queue.
struct FifoDeleter {
  void operator()(vek_stream_fifo* f) const { stream_fifo_free(f); }
};
using FifoPtr = std::unique_ptr<vek_stream_fifo, FifoDeleter>;

// Steps by 7 modulo 256, so the pattern repeats just every 256 bytes and data that lands a few
// places off is noticed. Seed 3 gives 3, 10, 17.
std::vector<uint8_t> Bytes(uint32_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST(StreamFifoTest, NewFifoOfTheMuxersSize) {
  FifoPtr f(stream_fifo_create(VEK_FIFO_COUNT, VEK_FIFO_RESERVE));
  ASSERT_NE(f, nullptr);
  bufstream_tt* w = &f->writer;
  bufstream_tt* r = &f->reader;
  EXPECT_EQ(r->available(r), 0u);
  // The whole circular area, end less start: 0x4FFFF - 0xFFFF = 0x40000.
  EXPECT_EQ(w->available(w), 0x40000u);
  EXPECT_EQ(w->chunk_size(w), 0xFFFFu);
  EXPECT_EQ(r->chunk_size(r), 0xFFFFu);
  EXPECT_EQ(f->ring->start, 0xFFFFu);
  EXPECT_EQ(f->ring->end, 0x4FFFFu);
  EXPECT_EQ(w->writer_face, 1u);
  EXPECT_EQ(r->writer_face, 0u);
  EXPECT_EQ(w->driver, f.get());
  EXPECT_EQ(r->driver, f.get());
  EXPECT_EQ(r->user_data, nullptr);
  EXPECT_NE(w->hook, nullptr);
  w->hook(w);  // does nothing
  // The OR is zero only if each of the four fields is zero.
  EXPECT_EQ(w->reserved_24 | w->reserved_32 | w->reserved_40 | w->reserved_48, 0u);
}

TEST(StreamFifoTest, CreationRefusesACountBelowTheReserve) {
  EXPECT_EQ(stream_fifo_create(5, 6), nullptr);
  // A count equal to the reserve is the smallest accepted; start lies one below the reserve, at 5.
  FifoPtr f(stream_fifo_create(6, 6));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ring->start, 5u);
  FifoPtr none(stream_fifo_create(8, 0));
  ASSERT_NE(none, nullptr);
  // Without a reserve, start stays at 0 instead of going one below it.
  EXPECT_EQ(none->ring->start, 0u);
  EXPECT_EQ(none->ring->end, 8u);
  // Called directly, because unique_ptr does not run its deleter for a null pointer.
  stream_fifo_free(nullptr);
}

// While read is still at start, write may run up to end. Full is then write at end and empty is
// write at read, so no element has to be kept free.
TEST(StreamFifoTest, WriterFillsANewFifoCompletely) {
  FifoPtr f(stream_fifo_create(VEK_FIFO_COUNT, VEK_FIFO_RESERVE));
  std::vector<uint8_t> data = Bytes(0x40000, 3);
  bufstream_tt* w = &f->writer;
  EXPECT_EQ(w->copy_bytes(w, data.data(), 0x40000), 0x40000u);
  EXPECT_EQ(w->available(w), 0u);
  EXPECT_EQ(f->reader.available(&f->reader), 0x40000u);
}

TEST(StreamFifoTest, OneElementStaysFreeOnceReadHasLeftStart) {
  FifoPtr f(stream_fifo_create(VEK_FIFO_COUNT, VEK_FIFO_RESERVE));
  vek_fifo_ring* ring = f->ring;
  bufstream_tt* w = &f->writer;
  bufstream_tt* r = &f->reader;
  std::vector<uint8_t> data = Bytes(0x40000, 1);
  ASSERT_EQ(w->copy_bytes(w, data.data(), 100), 100u);
  std::vector<uint8_t> out(100);
  ASSERT_EQ(r->copy_bytes(r, out.data(), 100), 100u);
  // Empty again, but 100 elements past start, which is the state this test is about.
  ASSERT_EQ(ring->read, ring->write);
  ASSERT_GT(ring->read, ring->start);
  // Takes 0x40000 - 100 elements up to end and 99 from start, then stops one short of read.
  // Filling the last one would make write equal to read, which means empty.
  EXPECT_EQ(w->copy_bytes(w, data.data(), 0x40000), 0x3FFFFu);
  EXPECT_EQ(r->available(r), 0x3FFFFu);
}

// Ring positions set by hand, then one operation, then the positions and results.
struct RingCase {
  // Also becomes the test's name, so it must stay unique once other characters are turned into
  // underscores.
  const char* name;
  // Indexes into the ring's data with the reserve counted in, so the circular area begins at 3
  // here and not at 0.
  uint32_t read, write;
  enum Op {
    kReadable,
    kFreeRoom,
    kWritable,
    kWriteCopy,
    kRequestWrite,
    kRequestRead,
    // Clamps to what is held, unlike a read request, which is refused when it asks for more. From
    // 16, a commit of 5 takes the 3 elements before end and 2 from start, and read becomes 5.
    kCommitRead
  } op;
  // Zero in the table for the three queries, which take no count.
  uint32_t n;
  uint32_t result;  // count, or 1/0 for granted/refused requests
  // A refused request must leave both as they were. A granted write request does too, as write
  // moves at commit; a read request across the wrap moves read at once: 3 tail elements go below
  // start, so read goes from 16 to 3 - 3 = 0.
  uint32_t read_after, write_after;
};

// A ring of 16 elements with a reserve of 4 (start 3, end 19).
const RingCase kRingCases[] = {
    {"empty at start", 3, 3, RingCase::kReadable, 0, 0, 3, 3},
    {"linear data", 5, 12, RingCase::kReadable, 0, 7, 5, 12},
    {"wrapped data", 15, 6, RingCase::kReadable, 0, 7, 15, 6},
    {"room of a new ring", 3, 3, RingCase::kFreeRoom, 0, 16, 3, 3},
    {"room behind read", 15, 6, RingCase::kFreeRoom, 0, 9, 15, 6},
    {"room with wrap", 8, 12, RingCase::kFreeRoom, 0, 12, 8, 12},
    {"full at end", 3, 19, RingCase::kFreeRoom, 0, 0, 3, 19},
    // What a write fills: the free room less the element kept before read once read has left
    // start (as the copies below fill it).
    {"writable in a new ring", 3, 3, RingCase::kWritable, 0, 16, 3, 3},
    {"writable behind read", 15, 6, RingCase::kWritable, 0, 8, 15, 6},
    {"writable with wrap", 8, 12, RingCase::kWritable, 0, 11, 8, 12},
    {"writable up to end while read at start", 3, 12, RingCase::kWritable, 0, 7, 3, 12},
    {"nothing writable right behind read", 8, 7, RingCase::kWritable, 0, 0, 8, 7},
    {"copy wraps keeping one free", 8, 12, RingCase::kWriteCopy, 20, 11, 8, 7},
    {"copy behind read keeps one free", 15, 6, RingCase::kWriteCopy, 20, 8, 15, 14},
    {"copy stops at end while read at start", 3, 12, RingCase::kWriteCopy, 20, 7, 3, 19},
    // (read - start) + tail = 5 + 2: refused; one less granted.
    {"wrapping request for all the room refused", 8, 17, RingCase::kRequestWrite, 7, 0, 8, 17},
    {"wrapping request one less granted", 8, 17, RingCase::kRequestWrite, 6, 1, 8, 17},
    {"wrap request with tail above reserve refused", 10, 15, RingCase::kRequestWrite, 5, 0, 10, 15},
    {"request behind read needs one spare", 15, 6, RingCase::kRequestWrite, 9, 0, 15, 6},
    {"request behind read granted", 15, 6, RingCase::kRequestWrite, 8, 1, 15, 6},
    {"read request spanning the wrap moves the tail", 16, 6, RingCase::kRequestRead, 5, 1, 0, 6},
    {"read request inside the tail", 16, 6, RingCase::kRequestRead, 3, 1, 16, 6},
    {"read request for more than held", 5, 9, RingCase::kRequestRead, 5, 0, 5, 9},
    {"read request with tail above reserve", 12, 6, RingCase::kRequestRead, 8, 0, 12, 6},
    {"commit read across the wrap", 16, 6, RingCase::kCommitRead, 5, 5, 5, 6},
    {"commit read clamps to held", 5, 9, RingCase::kCommitRead, 10, 4, 9, 9},
};

class RingStateTest : public ::testing::TestWithParam<RingCase> {};

// Each case gets a new ring whose positions are overwritten, so no case depends on another. Free
// room and writable differ once read has left start: with read 15 and write 6 the room is 9, but 8
// can be written.
TEST_P(RingStateTest, Operation) {
  const RingCase& c = GetParam();
  vek_fifo_ring* ring = fifo_ring_create(16, 4, 1);
  ASSERT_NE(ring, nullptr);
  ASSERT_EQ(ring->start, 3u);
  ASSERT_EQ(ring->end, 19u);
  ring->read = c.read;
  ring->write = c.write;
  // 32 bytes cover the largest copy in the table, which asks for 20.
  std::vector<uint8_t> src = Bytes(32, 9);
  uint32_t result = 0;
  switch (c.op) {
    case RingCase::kReadable:
      result = fifo_ring_readable(ring);
      break;
    case RingCase::kFreeRoom:
      result = fifo_ring_free_room(ring);
      break;
    case RingCase::kWritable:
      result = fifo_ring_writable(ring);
      break;
    case RingCase::kWriteCopy:
      result = fifo_ring_write_copy(ring, src.data(), c.n);
      break;
    case RingCase::kRequestWrite:
      // Just whether the request was granted is compared; the tests below follow the pointer
      // itself.
      result = fifo_ring_request_write(ring, c.n) != nullptr ? 1 : 0;
      break;
    case RingCase::kRequestRead:
      result = fifo_ring_request_read(ring, c.n) != nullptr ? 1 : 0;
      break;
    case RingCase::kCommitRead:
      result = fifo_ring_commit_read(ring, c.n);
      break;
  }
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(ring->read, c.read_after);
  EXPECT_EQ(ring->write, c.write_after);
  fifo_ring_free(ring);
}

INSTANTIATE_TEST_SUITE_P(Table, RingStateTest, ::testing::ValuesIn(kRingCases),
                         [](const ::testing::TestParamInfo<RingCase>& i) {
                           // Test names may hold letters, digits and underscores only: "empty at
                           // start" becomes "empty_at_start".
                           std::string n = i.param.name;
                           for (char& ch : n) {
                             // The cast matters where char is signed, since isalnum is undefined
                             // for negative values other than EOF.
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

TEST(StreamFifoTest, WrappedWriteRequestLandsInPlaceAtCommit) {
  vek_fifo_ring* ring = fifo_ring_create(16, 4, 1);
  ring->read = 8;
  ring->write = 17;
  // Just 2 elements remain before end (19 - 17), so the block of 6 is staged from index 1 and runs
  // through the reserve into the circular area.
  uint8_t* p = fifo_ring_request_write(ring, 6);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ring->staged, 1u);  // start - tail = 3 - 2
  for (int i = 0; i < 6; ++i) p[i] = static_cast<uint8_t>(0xA0 + i);
  // The two elements below start are copied to the tail at 17 and 18. The other four were written
  // at 3 to 6, where they belong, so write ends at 7.
  EXPECT_EQ(fifo_ring_commit_write(ring, 6), 6u);
  EXPECT_EQ(ring->write, 7u);
  // The tail of the circular area holds the first two, the start of it the rest.
  EXPECT_EQ(ring->data[17], 0xA0);
  EXPECT_EQ(ring->data[18], 0xA1);
  EXPECT_EQ(ring->data[3], 0xA2);
  EXPECT_EQ(ring->data[6], 0xA5);
  // 11 elements from 8 to end and 4 from start to 7.
  EXPECT_EQ(fifo_ring_readable(ring), 15u);  // one element short of the count
  EXPECT_EQ(fifo_ring_free_room(ring), 1u);
  fifo_ring_free(ring);
}

TEST(StreamFifoTest, WrappedWriteRequestCommittedShort) {
  vek_fifo_ring* ring = fifo_ring_create(16, 4, 1);
  ring->read = 8;
  ring->write = 17;
  uint8_t* p = fifo_ring_request_write(ring, 6);
  ASSERT_NE(p, nullptr);
  p[0] = 1;
  // One element fits the tail, so write goes from 17 to 18 and does not wrap, although the request
  // was staged for a wrap.
  EXPECT_EQ(fifo_ring_commit_write(ring, 1), 1u);
  EXPECT_EQ(ring->write, 18u);
  EXPECT_EQ(ring->data[17], 1);
  fifo_ring_free(ring);
}

TEST(StreamFifoTest, ReaderRequestAcrossTheWrapIsContiguous) {
  FifoPtr f(stream_fifo_create(VEK_FIFO_COUNT, VEK_FIFO_RESERVE));
  bufstream_tt* w = &f->writer;
  bufstream_tt* r = &f->reader;
  std::vector<uint8_t> data = Bytes(0x40000, 5);
  ASSERT_EQ(w->copy_bytes(w, data.data(), 0x40000), 0x40000u);
  std::vector<uint8_t> sink(0x3FF00);
  // Leaves 0x100 bytes before end, fewer than the request below asks for.
  ASSERT_EQ(r->copy_bytes(r, sink.data(), 0x3FF00), 0x3FF00u);
  std::vector<uint8_t> more = Bytes(0x1000, 77);
  ASSERT_EQ(w->copy_bytes(w, more.data(), 0x1000), 0x1000u);  // wraps to start
  ASSERT_LT(f->ring->write, f->ring->read);
  // The 0x100 tail bytes are moved to just below start, so that they and the first 0x100 bytes
  // from start form one block. Read becomes 0xFFFF - 0x100 = 0xFEFF.
  const uint8_t* p = r->request(r, 0x200);
  ASSERT_NE(p, nullptr);
  EXPECT_LT(f->ring->read, f->ring->start);  // moved into the reserve area
  EXPECT_EQ(0, std::memcmp(p, data.data() + 0x3FF00, 0x100));
  EXPECT_EQ(0, std::memcmp(p + 0x100, more.data(), 0x100));
  // While read lies in the reserve area, the writer does not use the room below start.
  EXPECT_EQ(w->available(w), f->ring->end - f->ring->write);
  EXPECT_EQ(r->commit(r, 0x200), 0x200u);
  // The commit used up the moved tail and 0x100 of the new bytes, so read is back in the circular
  // area with 0xF00 left.
  EXPECT_EQ(r->available(r), 0x1000u - 0x100u);
}

TEST(StreamFifoTest, ReaderCopyIsAllOrNothing) {
  FifoPtr f(stream_fifo_create(64, 16));
  bufstream_tt* w = &f->writer;
  bufstream_tt* r = &f->reader;
  std::vector<uint8_t> data = Bytes(9, 1);
  ASSERT_EQ(w->copy_bytes(w, data.data(), 9), 9u);
  uint8_t out[16] = {};
  // One byte more than held gives nothing and consumes nothing, so the exact request that follows
  // still finds all 9.
  EXPECT_EQ(r->copy_bytes(r, out, 10), 0u);
  EXPECT_EQ(r->available(r), 9u);
  EXPECT_EQ(r->copy_bytes(r, out, 9), 9u);
  EXPECT_EQ(0, std::memcmp(out, data.data(), 9));
  EXPECT_EQ(r->available(r), 0u);
}

TEST(StreamFifoTest, WriterRequestAndCommitThroughTheFace) {
  FifoPtr f(stream_fifo_create(64, 16));
  bufstream_tt* w = &f->writer;
  bufstream_tt* r = &f->reader;
  uint8_t* p = w->request(w, 10);
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "0123456789", 10);
  // Makes the ten bytes readable; the request before it just gave the place to write them.
  EXPECT_EQ(w->commit(w, 10), 10u);
  const uint8_t* q = r->request(r, 10);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(0, std::memcmp(q, "0123456789", 10));
  EXPECT_EQ(r->available(r), 10u);  // a request consumes nothing
}

// Holds the arguments of the last call and a count, so a message delivered twice would show.
struct AuxRecord {
  bufstream_tt* stream = nullptr;
  uint32_t offs = 0, id = 0, size = 0;
  void* data = nullptr;
  int calls = 0;
};
// Global because the handler is a plain function pointer and gets no context of the test's own.
AuxRecord g_aux;
// Returns a value the default handler does not give, so the result seen by the writer proves that
// it came from here.
uint32_t RecordingAux(bufstream_tt* bs, uint32_t offs, uint32_t id, void* data, uint32_t size) {
  g_aux.stream = bs;
  g_aux.offs = offs;
  g_aux.id = id;
  g_aux.data = data;
  g_aux.size = size;
  g_aux.calls++;
  return 0xFFFFFFFFu;
}

TEST(StreamFifoTest, WriterMessagesReachTheReadersHandler) {
  FifoPtr f(stream_fifo_create(VEK_FIFO_COUNT, VEK_FIFO_RESERVE));
  bufstream_tt* w = &f->writer;
  bufstream_tt* r = &f->reader;
  int payload = 7;
  EXPECT_EQ(w->aux_info(w, 0, 0xf001000u, &payload, 4), 0u);  // default reader handler
  // Clears the record, so the count of 1 below belongs to this test's single message.
  g_aux = AuxRecord();
  r->aux_info = RecordingAux;
  EXPECT_EQ(w->aux_info(w, 3, 0xf0080u, &payload, 4), 0xFFFFFFFFu);
  EXPECT_EQ(g_aux.calls, 1);
  // The handler is given the reader face, though the message was sent through the writer face.
  EXPECT_EQ(g_aux.stream, r);
  EXPECT_EQ(g_aux.offs, 3u);
  EXPECT_EQ(g_aux.id, 0xf0080u);
  EXPECT_EQ(g_aux.data, &payload);
  EXPECT_EQ(g_aux.size, 4u);
}

// A random run of writes and reads through both faces against a plain byte queue.
TEST(StreamFifoTest, RandomTrafficMatchesAQueue) {
  FifoPtr f(stream_fifo_create(4096, 1024));
  bufstream_tt* w = &f->writer;
  bufstream_tt* r = &f->reader;
  const uint32_t chunk = r->chunk_size(r);
  // A fixed seed repeats the same run each time, so a failing step can be found again.
  std::mt19937 rng(12345);
  std::deque<uint8_t> model;
  uint8_t next = 0;
  for (int step = 0; step < 20000; ++step) {
    // From 0 up to the chunk size, both included, so empty and largest operations occur too.
    const uint32_t n = rng() % (chunk + 1);
    std::vector<uint8_t> buf(n);
    switch (rng() % 4) {
      case 0: {  // copy in
        for (auto& b : buf) b = next++;
        const uint32_t done = w->copy_bytes(w, buf.data(), n);
        ASSERT_LE(done, n);
        // Takes back the values the fifo did not accept, so the byte sequence has no gap: with n
        // 10 and done 7, next goes back by 3.
        next = static_cast<uint8_t>(next - (n - done));
        model.insert(model.end(), buf.begin(), buf.begin() + done);
        break;
      }
      case 1: {  // request and commit
        uint8_t* p = w->request(w, n);
        // A refusal is allowed, for lack of room or because the tail does not fit the reserve;
        // nothing was written, so the model stays as it is.
        if (p == nullptr) break;
        const uint32_t m = n == 0 ? 0 : rng() % (n + 1);
        for (uint32_t i = 0; i < m; ++i) p[i] = next++;
        ASSERT_EQ(w->commit(w, m), m);
        // Works the values out again from next, which has already moved on: with next 5 and m 3
        // they are 2, 3, 4. The cast brings results below zero back into a byte.
        for (uint32_t i = 0; i < m; ++i) model.push_back(static_cast<uint8_t>(next - m + i));
        break;
      }
      case 2: {  // copy out
        const uint32_t done = r->copy_bytes(r, buf.data(), n);
        // The copy is all or nothing, so asking for more than the model holds must return 0 and
        // leave the model alone.
        if (n > model.size()) {
          ASSERT_EQ(done, 0u);
          break;
        }
        ASSERT_EQ(done, n);
        for (uint32_t i = 0; i < n; ++i) {
          ASSERT_EQ(buf[i], model.front());
          model.pop_front();
        }
        break;
      }
      case 3: {  // request, look, commit part
        const uint8_t* p = r->request(r, n);
        if (n <= model.size()) {
          // As n is at most a chunk, a request for bytes that are held has to succeed wherever the
          // wrap lies.
          ASSERT_NE(p, nullptr) << "step " << step;
        }
        if (p == nullptr) break;
        // Reads p straight through, which checks that a block across the wrap is contiguous and in
        // order.
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(p[i], model[i]);
        // May be less than requested; the rest stays queued, perhaps still in the reserve area,
        // and later steps must find it there.
        const uint32_t m = n == 0 ? 0 : rng() % (n + 1);
        ASSERT_EQ(r->commit(r, m), m);
        model.erase(model.begin(), model.begin() + m);
        break;
      }
    }
    ASSERT_EQ(r->available(r), model.size());
    // Data moved into the reserve area by a read request counts beside the circular area.
    ASSERT_LE(model.size() + w->available(w), 4096u + f->ring->start);
  }
}

}  // namespace
