// Sizing and writing element trees: a Cluster of BlockGroups of a given count, written to a
// growable host stream. The counters show bytes per second and stream writes per block.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "framework/quor_stream.h"
#include "matroska/ebml/ebml_node.h"
#include "matroska/ebml/ebml_schema_parser.h"
#include "matroska/ebml/ebml_tree_write.h"
#include "matroska/ebml/mkv_schema_text.h"

namespace {

// Times building the schema, sizing an element tree and writing it out. Env owns the schema and
// iterator that the node calls take, and its Cluster method builds the tree before the timed loops
// start. For writing, an external output stream passes its bytes to a Sink through the Copy and
// Aux callbacks, which find their object again through user_data. The sink behaves like a file
// held in memory, with a position that can be moved back to overwrite earlier bytes.
struct Sink {
  bufstream_tt bs{};
  std::vector<uint8_t> data;
  uint64_t pos = 0;
  uint64_t writes = 0;
  static Sink* Of(bufstream_tt* bs) { return static_cast<Sink*>(bs->user_data); }
  static uint32_t Copy(bufstream_tt* bs, uint8_t* p, uint32_t n) {
    Sink* s = Of(bs);
    ++s->writes;
    // Grows only when the write passes the end: with 5000 bytes held, 100 bytes at position 0
    // leave the size at 5000. A gap left by a seek past the end is filled with zeros.
    if (s->data.size() < s->pos + n) s->data.resize(s->pos + n);
    std::memcpy(s->data.data() + s->pos, p, n);
    s->pos += n;
    return n;
  }
  // Eight bytes at ptr are read before id is checked, and the resulting position is stored there
  // whatever the id, so ptr must address 8 writable bytes. offs picks the base: 0 the start, 1 the
  // current position, otherwise the end. Negative distances work by unsigned wraparound, so 100
  // plus -8 gives 92.
  static uint32_t Aux(bufstream_tt* bs, uint32_t offs, uint32_t id, void* ptr, uint32_t) {
    Sink* s = Of(bs);
    uint64_t v;
    std::memcpy(&v, ptr, 8);
    if (id == AUXINFO_STREAM_SEEK)
      s->pos = offs == 0 ? v : offs == 1 ? s->pos + v : s->data.size() + v;
    std::memcpy(ptr, &s->pos, 8);
    return 0;
  }
};

// Trees built with this schema must be freed before Env is destroyed, because EbmlTreeFree takes
// the schema and iterator too.
struct Env {
  EbmlSchemaParser* parser = nullptr;
  EbmlSchema* schema = nullptr;
  EbmlSchemaIterator* iter = nullptr;
  Env() {
    EbmlSchemaParserCreate(&parser, nullptr);
    EbmlSchemaParserAddText(parser, MkvSchemaText());
    EbmlSchemaParserBuild(parser, &schema);
    EbmlSchemaIteratorCreate(&iter, nullptr);
    EbmlSchemaIteratorSetSchema(iter, schema);
  }
  ~Env() {
    EbmlSchemaIteratorDestroy(iter);
    EbmlSchemaDestroy(schema);
    EbmlSchemaParserDestroy(parser);
  }
  // The caller frees the returned tree. Leaves are given a pointer to their value and parents a
  // child node. 1000 blocks make 3002 nodes: the cluster, its timecode and three per group. Both
  // callers keep frame alive until the tree is freed.
  EbmlNode* Cluster(int blocks, const std::vector<uint8_t>& frame) {
    EbmlNode* c = EbmlNodeCreate(MKV_ID_CLUSTER, schema, iter, nullptr);
    EbmlNode* tc = EbmlNodeCreate(MKV_ID_TIMECODE, schema, iter, nullptr);
    uint64_t zero = 0;
    EbmlNodeInsert(tc, &zero, schema, iter, nullptr);
    EbmlNodeInsert(c, tc, schema, iter, nullptr);
    for (int i = 0; i < blocks; ++i) {
      EbmlNode* g = EbmlNodeCreate(MKV_ID_BLOCKGROUP, schema, iter, nullptr);
      EbmlNode* b = EbmlNodeCreate(MKV_ID_BLOCK, schema, iter, nullptr);
      EbmlBinaryItem item{frame.data(), static_cast<uint32_t>(frame.size())};
      EbmlNodeInsert(b, &item, schema, iter, nullptr);
      EbmlNodeInsert(g, b, schema, iter, nullptr);
      EbmlNode* d = EbmlNodeCreate(0x9B, schema, iter, nullptr);
      uint64_t dur = 40;
      EbmlNodeInsert(d, &dur, schema, iter, nullptr);
      EbmlNodeInsert(g, d, schema, iter, nullptr);
      EbmlNodeInsert(c, g, schema, iter, nullptr);
    }
    return c;
  }
};

void BM_WriteCluster(benchmark::State& state) {
  Env env;
  const int blocks = static_cast<int>(state.range(0));
  std::vector<uint8_t> frame(static_cast<size_t>(state.range(1)), 0x55);
  frame[0] = 0x81;
  EbmlNode* cluster = env.Cluster(blocks, frame);
  MkvTreeTitles titles;
  MkvTreeTitlesInit(&titles, env.schema, env.iter, nullptr);
  Sink sink;
  sink.bs.copy_bytes = Sink::Copy;
  sink.bs.aux_info = Sink::Aux;
  sink.bs.user_data = &sink;
  QuorStream* out = nullptr;
  QuorOutputStreamCreate(&out, QUOR_STREAM_EXTERNAL, nullptr);
  QuorOutputStreamAttach(out, &sink.bs);
  uint64_t bytes = 0;
  for (auto _ : state) {
    uint64_t pos = 0;
    // Rewinding makes each pass overwrite the same bytes, so the sink's memory stays at one
    // cluster's size however many iterations run.
    QuorOutputStreamSeek(out, 0, 0, &pos);
    sink.writes = 0;
    uint64_t count = 0;
    EbmlNodeWrite(&titles, cluster, env.schema, env.iter, out, &count, nullptr);
    bytes += count;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  // writes is reset in each pass, so this is the last pass's figure, while bytes adds up over all
  // passes.
  state.counters["writes_per_block"] =
      static_cast<double>(sink.writes) / static_cast<double>(blocks);
  QuorOutputStreamClose(out);
  QuorOutputStreamFree(out);
  EbmlTreeFree(cluster, env.schema, env.iter, nullptr);
  MkvTreeTitlesRelease(&titles);
}
// Each pair is block count and frame size: {10000, 2000} carries 20 MB of frame data, {250, 60000}
// 15 MB in far fewer nodes.
BENCHMARK(BM_WriteCluster)
    ->Args({100, 2000})
    ->Args({1000, 2000})
    ->Args({10000, 2000})
    ->Args({250, 60000});

void BM_ComputeSize(benchmark::State& state) {
  Env env;
  const int blocks = static_cast<int>(state.range(0));
  std::vector<uint8_t> frame(100, 0x55);
  frame[0] = 0x81;
  EbmlNode* cluster = env.Cluster(blocks, frame);
  for (auto _ : state) {
    uint64_t total = 0;
    EbmlNodeComputeSize(nullptr, cluster, env.schema, env.iter, &total, nullptr);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * blocks);
  EbmlTreeFree(cluster, env.schema, env.iter, nullptr);
}
BENCHMARK(BM_ComputeSize)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_ParseSchema(benchmark::State& state) {
  for (auto _ : state) {
    // Env is destroyed inside the loop, so the time covers teardown as well as parsing.
    Env env;
    benchmark::DoNotOptimize(env.schema);
  }
}
BENCHMARK(BM_ParseSchema);

}  // namespace
