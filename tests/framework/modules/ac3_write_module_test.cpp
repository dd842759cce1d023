// The AC-3 write module, alone and behind the queued write path: a raw AC-3 file cut into
// syncframes goes in and the same bytes come out, on a file and on a host stream.
#include "framework/modules/ac3_write_module.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/l2_api.h"
#include "framework/log_module.h"
#include "framework/modules/l2_builtin_modules.h"
#include "framework/modules/mp3_write_module.h"
#include "framework/query_ids.h"
#include "tests/framework/modules/es_write_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/tools.h"

namespace {

// Tests the AC-3 writer from both ends. Through layer 2, CutAc3 splits a fixture into syncframes,
// Ac3Format describes them, and MuxThroughLayer2 sends them to a file or a host stream whose bytes
// must equal the input. The direct tests call the module's function table, which Ac3 returns, to
// pin down probing, argument checks, error codes and closing. The remaining tests cover the
// built-in module list, the choice of a writer by file name, and L2Init. L2Init has to succeed
// before a container is created by module id, so the fixture and each thread call it first.
const L1ModuleFunctions& Ac3() {
  return *Ac3WriteModule.entry.functions;
}

// One syncframe of an AC-3 file.
struct Frame {
  // Position within Ac3Stream::bytes; the frame data itself is not copied.
  size_t offset;
  size_t size;
};

// The rate, bit rate and channel count come from the first syncframe alone and stay 0 when none is
// found.
struct Ac3Stream {
  std::vector<uint8_t> bytes;
  std::vector<Frame> frames;
  uint32_t sampleRate = 0;
  uint32_t kbps = 0;
  uint16_t channels = 0;
};

// Cuts an AC-3 file into syncframes from each frame's sync header (syncword 0B 77, fscod and
// frmsizecod in byte 4); stops at anything that is not a whole syncframe.
Ac3Stream CutAc3(const std::vector<uint8_t>& bytes) {
  // Nominal kbit/s. Two consecutive frmsizecod values share a rate, so the 38 valid codes index
  // these 19 entries after a shift by one.
  static const uint16_t kKbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                     192, 224, 256, 320, 384, 448, 512, 576, 640};
  // Main channels for each acmod; entry 0 is dual mono and so counts two.
  static const uint8_t kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  Ac3Stream s;
  s.bytes = bytes;
  size_t pos = 0;
  // Seven bytes must remain because byte 6, which holds acmod, is read below.
  while (pos + 7 <= bytes.size() && bytes[pos] == 0x0B && bytes[pos + 1] == 0x77) {
    const uint8_t fscod = bytes[pos + 4] >> 6;
    const uint8_t frmsizecod = bytes[pos + 4] & 0x3F;
    // fscod 3 is reserved and gives no sample rate, and a frmsizecod of 38 or more would index
    // past the end of kKbps.
    if (fscod == 3 || frmsizecod >= 38) break;
    const uint32_t kbps = kKbps[frmsizecod >> 1];
    size_t words = 0;
    // A size in 16-bit words: 1536 samples at 48 kHz last 32 ms, so 192 kbit/s gives 6144 bits, or
    // 384 words and 768 bytes.
    if (fscod == 0) words = 2 * kbps;  // 48 kHz
    // At 44.1 kHz a frame is not a whole number of words, so the low bit of the code adds one: 96
    // kbit/s gives 208 or 209 words, that is 416 or 418 bytes.
    if (fscod == 1) words = kbps * 1000 * 1536 / 44100 / 16 + (frmsizecod & 1);
    if (fscod == 2) words = 3 * kbps;  // 32 kHz
    const size_t size = words * 2;
    // A truncated last frame is left out, which the byte-identical test notices because its frames
    // then stop short of the file's end.
    if (pos + size > bytes.size()) break;
    if (s.frames.empty()) {
      s.sampleRate = fscod == 0 ? 48000 : fscod == 1 ? 44100 : 32000;
      s.kbps = kbps;
      const uint8_t acmod = bytes[pos + 6] >> 5;
      // lfeon follows acmod's optional fields; enough here to count the main channels.
      s.channels = kChannels[acmod];
    }
    s.frames.push_back({pos, size});
    pos += size;
  }
  return s;
}

L1AudioFormat Ac3Format(const Ac3Stream& s) {
  L1AudioFormat f;
  // Fields not set below stay zero.
  std::memset(&f, 0, sizeof(f));
  f.recordType = L1_AUDIO_FORMAT_TYPE;
  f.formatTag = WAVE_FORMAT_TAG_AC3;
  f.channels = s.channels;
  f.sampleRate = s.sampleRate;
  // kbps * 1000 / 8, so 192 kbit/s becomes 24000 bytes per second.
  f.avgBytesPerSec = s.kbps * 125;
  f.blockAlign = 1536;
  return f;
}

// The muxer's calls for one audio title, ending with the container closed.
void MuxThroughLayer2(L2Container* h, const Ac3Stream& s) {
  L1AudioFormat format = Ac3Format(s);
  std::vector<estest::FrameSpan> frames;
  for (const Frame& f : s.frames) frames.push_back({f.offset, f.size});
  // The length of one syncframe in units of 100 ns: 320000 at 48 kHz, 348299 at 44.1 kHz after
  // truncation. The product 15360000000 does not fit in 32 bits, hence the int64_t.
  estest::MuxAudioThroughLayer2(h, s.bytes, frames, &format,
                                int64_t{1536} * 10000000 / s.sampleRate);
}

// The parameter is the name of a fixture file.
class Ac3WriteThroughLayer2 : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ASSERT_EQ(L2Init(nullptr), 0); }
};

TEST_P(Ac3WriteThroughLayer2, AFileComesOutByteIdentical) {
  VEK_REQUIRE_FIXTURE(input, GetParam());
  const Ac3Stream s = CutAc3(vektest::ReadFile(input));
  ASSERT_GT(s.frames.size(), 10u);
  // The frames must reach the last byte of the input; otherwise the output could not equal the
  // whole file.
  ASSERT_EQ(s.frames.back().offset + s.frames.back().size, s.bytes.size());
  const std::string output = vektest::ScratchDir() + "/out.ac3";
  L2Container* h = nullptr;
  ASSERT_EQ(L2CreateContainer(&h, L1_MODULE_AC3_WRITE, output.c_str(), nullptr), 0);
  MuxThroughLayer2(h, s);
  // The file can be compared now because MuxThroughLayer2 has closed the container, so no bytes
  // are still waiting in a buffer.
  EXPECT_EQ(vektest::ReadFile(output), s.bytes);

  const auto in = vektest::Ffprobe(input, {"-show_packets", "-show_format"});
  const auto out = vektest::Ffprobe(output, {"-show_packets", "-show_format"});
  // ffprobe must see one packet for each syncframe, which also cross-checks the cutting done by
  // CutAc3.
  EXPECT_EQ(out["packets"].size(), s.frames.size());
  EXPECT_EQ(out["packets"].size(), in["packets"].size());
  EXPECT_EQ(out["format"]["duration"], in["format"]["duration"]);
  EXPECT_EQ(out["format"]["format_name"], "ac3");
  EXPECT_EQ(vektest::DecodeErrors(output), "");
}

TEST_P(Ac3WriteThroughLayer2, AHostStreamReceivesTheSameBytes) {
  VEK_REQUIRE_FIXTURE(input, GetParam());
  const Ac3Stream s = CutAc3(vektest::ReadFile(input));
  ASSERT_GT(s.frames.size(), 10u);
  // The stream must outlive the container that writes to it; MuxThroughLayer2 closes that
  // container while host is still in scope.
  estest::HostStream host;
  L2Container* h = nullptr;
  ASSERT_EQ(L2CreateContainerOnStream(&h, L1_MODULE_AC3_WRITE, &host.bs, nullptr), 0);
  MuxThroughLayer2(h, s);
  EXPECT_EQ(host.data, s.bytes);
  // And the bytes are a file ffprobe reads like the original.
  const std::string output = vektest::ScratchDir() + "/stream.ac3";
  vektest::WriteFile(output, host.data);
  const auto out = vektest::Ffprobe(output, {"-show_packets"});
  EXPECT_EQ(out["packets"].size(), s.frames.size());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Ac3WriteThroughLayer2,
                         ::testing::Values("ac3-stereo-48k-192k.ac3", "ac3-5.1-48k-448k.ac3",
                                           "ac3-mono-44k-96k.ac3"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Test names may hold just letters, digits and underscores, so
                           // "ac3-5.1-48k-448k.ac3" becomes "ac3_5_1_48k_448k_ac3".
                           std::string name = info.param;
                           for (char& c : name) {
                             // The cast matters because isalnum is undefined for a negative char.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// Several muxer instances on several threads share the registry and nothing else.
TEST(Ac3WriteThroughLayer2Threads, FourOutputsAtOnceAreEachByteIdentical) {
  VEK_REQUIRE_FIXTURE(input, "ac3-stereo-48k-192k.ac3");
  const Ac3Stream s = CutAc3(vektest::ReadFile(input));
  ASSERT_GT(s.frames.size(), 10u);
  const std::string dir = vektest::ScratchDir();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // i is copied because the loop changes it while threads run; s and dir are shared by
    // reference, which works because they are just read and outlive the joins.
    threads.emplace_back([&, i] {
      // A failed ASSERT in here leaves this lambda alone; the other threads go on, and the
      // comparison after the joins still runs for all four outputs.
      ASSERT_EQ(L2Init(nullptr), 0);
      const std::string output = dir + "/out" + std::to_string(i) + ".ac3";
      L2Container* h = nullptr;
      ASSERT_EQ(L2CreateContainer(&h, L1_MODULE_AC3_WRITE, output.c_str(), nullptr), 0);
      MuxThroughLayer2(h, s);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(vektest::ReadFile(dir + "/out" + std::to_string(i) + ".ac3"), s.bytes) << i;
  }
}

TEST(Ac3WriteModule, Records) {
  EXPECT_EQ(Ac3WriteModule.entry.moduleId, static_cast<uint32_t>(L1_MODULE_AC3_WRITE));
  EXPECT_EQ(Ac3WriteModule.data.moduleId, static_cast<uint32_t>(L1_MODULE_AC3_WRITE));
  const L1ModuleInfo* info = Ac3().GetModuleInfo();
  EXPECT_EQ(info, Ac3WriteModule.entry.info);
  EXPECT_EQ(info->readsContainers, 0u);
  EXPECT_EQ(info->writesContainers, 1u);
  EXPECT_EQ(info->elementaryStream, 1u);
  EXPECT_STREQ(info->extensions, ".ac3");
  EXPECT_STREQ(info->name, "AC3 write module.");
  EXPECT_EQ(Ac3().InitModule(nullptr), 0);
  // A writer of a raw stream leaves these four entries null, so a caller has to test them before
  // calling.
  EXPECT_EQ(Ac3().OpenContainer, nullptr);
  EXPECT_EQ(Ac3().AddTitle, nullptr);
  EXPECT_EQ(Ac3().GetInfo, nullptr);
  EXPECT_EQ(Ac3().FinishTitle, nullptr);
}

TEST(Ac3WriteModule, ProbeTakesOnlyTheExactExtension) {
  struct Case {
    const char* name;
    int score;
  };
  // The match is on the end of the name, case-sensitive and without trimming: a trailing blank or
  // capitals score 0, and so does "ac3" without its dot.
  const Case cases[] = {{"a.ac3", 100}, {"/x.y/a.ac3", 100}, {".ac3", 100}, {"a.ac3 ", 0},
                        {"a.AC3", 0},   {"a.ac3.mkv", 0},    {"ac3", 0},    {"", 0}};
  for (const auto& c : cases) {
    int score = -1;
    // A name that does not match is still a successful probe; the score carries the verdict, and
    // its start value of -1 shows that it was written.
    EXPECT_EQ(Ac3().ProbeContainer(&score, c.name, nullptr), 0) << c.name;
    EXPECT_EQ(score, c.score) << c.name;
  }
  int score = 0;
  EXPECT_EQ(Ac3().ProbeContainer(nullptr, "a.ac3", nullptr), -1);
  EXPECT_EQ(Ac3().ProbeContainer(&score, nullptr, nullptr), -1);
}

TEST(Ac3WriteModule, BlocksAreAppendedInOrder) {
  const std::string path = vektest::ScratchDir() + "/three.ac3";
  L1Handle h = nullptr;
  ASSERT_EQ(Ac3().CreateContainer(&h, path.c_str(), nullptr), 0);
  std::vector<uint8_t> expected;
  for (uint32_t size : {1792u, 1792u, 1536u}) {
    std::vector<uint8_t> payload(size, static_cast<uint8_t>(size & 0xFF));
    payload[0] = static_cast<uint8_t>(expected.size());
    L1Block block{};
    block.data = payload.data();
    block.size = size;
    // payload is destroyed at the end of each pass, so the module must be done with block.data
    // when this call returns.
    ASSERT_EQ(Ac3().WriteNextBlock(h, 1, 0, &block), 0);
    expected.insert(expected.end(), payload.begin(), payload.end());
  }
  // Looks inside the opaque handle, which has to happen before the close frees the instance.
  EXPECT_EQ(static_cast<Ac3WriteInstance*>(h)->blocksWritten, 3u);
  ASSERT_EQ(Ac3().CloseContainer(h), 0);
  EXPECT_EQ(vektest::ReadFile(path), expected);
  // 1792 + 1792 + 1536, so nothing is added before, between or after the blocks.
  EXPECT_EQ(expected.size(), 5120u);
}

TEST(Ac3WriteModule, BadArgumentsAreRefused) {
  L1Handle h = nullptr;
  EXPECT_EQ(Ac3().CreateContainer(nullptr, "a.ac3", nullptr), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(Ac3().CreateContainer(&h, nullptr, nullptr), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(Ac3().CreateContainer(&h, "/no/such/folder/a.ac3", nullptr), QUOR_ERR_OPEN);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(Ac3().CreateContainerOnStream(&h, nullptr, nullptr), QUOR_ERR_INVALID_ARG);
  const std::string path = vektest::ScratchDir() + "/bad.ac3";
  ASSERT_EQ(Ac3().CreateContainer(&h, path.c_str(), nullptr), 0);
  // Value-initialised, so the data pointer is null and the size is 0.
  L1Block block{};
  EXPECT_EQ(Ac3().WriteNextBlock(h, 1, 0, &block), QUOR_ERR_INVALID_ARG);  // no data
  EXPECT_EQ(Ac3().WriteNextBlock(h, 1, 0, nullptr), QUOR_ERR_INVALID_ARG);
  EXPECT_EQ(Ac3().WriteNextBlock(nullptr, 1, 0, &block), QUOR_ERR_INVALID_ARG);
  int64_t time = 0;
  EXPECT_EQ(Ac3().SetPosition(h, 1, 0, &time), -1);
  // Adding a stream succeeds even with no format record, while repositioning above is refused.
  EXPECT_EQ(Ac3().AddStream(h, 7, nullptr, nullptr), 0);
  EXPECT_EQ(Ac3().CloseContainer(nullptr), QUOR_ERR_INVALID_ARG);
  // The refused calls must leave the handle usable: closing it still succeeds although no block
  // was written.
  EXPECT_EQ(Ac3().CloseContainer(h), 0);
}

// Both raw write modules report a close whose held bytes cannot be written (a full device) and
// free their instance all the same: layer 2 drops its handle after the close whatever it answers,
// and the file layer has released the file (the sanitizer build sees a kept instance as a leak).
TEST(RawWriteModules, AFailedCloseIsReportedAndTheInstanceFreed) {
  for (const L1ModuleFunctions* m :
       {Ac3WriteModule.entry.functions, Mp3WriteModule.entry.functions}) {
    SCOPED_TRACE(m == Ac3WriteModule.entry.functions ? "AC-3" : "MPEG audio");
    L1Handle h = nullptr;
    // On Linux /dev/full opens normally but fails every write for lack of space, so creation
    // succeeds and the error has to surface later.
    ASSERT_EQ(m->CreateContainer(&h, "/dev/full", nullptr), 0);
    std::vector<uint8_t> payload(1792, 0x5A);
    L1Block block{};
    block.data = payload.data();
    block.size = static_cast<uint32_t>(payload.size());
    ASSERT_EQ(m->WriteNextBlock(h, 1, 0, &block), 0);  // held in the file's buffer
    EXPECT_EQ(m->CloseContainer(h), QUOR_ERR_FILE_CLOSE);
  }
}

TEST(Ac3WriteModule, SetInfoChecksTheAudioFormatRecord) {
  L1AudioFormat format{};
  format.recordType = L1_AUDIO_FORMAT_TYPE;
  L1AudioFormat other{};
  // The handle is just the address of an int, so these cases rely on SetInfo not reading any
  // instance fields through it.
  int instance = 0;
  L1Handle h = &instance;
  struct Case {
    const char* what;
    uint32_t qid;
    uint32_t type;
    uint32_t size;
    void* record;
    int index;
    // Whether the address of an answer record is passed as the last argument.
    bool answer;
    QuorError expected;
  };
  // The first row is the accepted call, and each later row changes one input of it, so the
  // expected code can be tied to that input.
  const Case cases[] = {
      {"accepted", VEK_QID_AUD_STREAM_FORMAT, 0x0b, 288, &format, 0, true, 0},
      {"no answer record", VEK_QID_AUD_STREAM_FORMAT, 0x0b, 288, &format, 0, false, -2},
      {"other id", VEK_QID_VID_STREAM_FORMAT, 0x0b, 288, &format, 0, true, -1},
      {"index", VEK_QID_AUD_STREAM_FORMAT, 0x0b, 288, &format, 1, true, QUOR_ERR_QUERY_INDEX},
      {"value type", VEK_QID_AUD_STREAM_FORMAT, 0x0a, 288, &format, 0, true, -1},
      {"size", VEK_QID_AUD_STREAM_FORMAT, 0x0b, 287, &format, 0, true, QUOR_ERR_BUFFER_SIZE},
      {"record type", VEK_QID_AUD_STREAM_FORMAT, 0x0b, 288, &other, 0, true, -1},
  };
  for (const auto& c : cases) {
    L1QueryValue value{};
    value.valueType = c.type;
    value.size = c.size;
    value.value.ptr = c.record;
    L1QueryValue answer{};
    // 99 is overwritten on success, which tells a written 0 from an untouched record.
    answer.value.u64 = 99;
    const uintptr_t extra = c.answer ? reinterpret_cast<uintptr_t>(&answer) : 0;
    EXPECT_EQ(Ac3().SetInfo(h, c.qid, &value, c.index, extra), c.expected) << c.what;
    if (c.expected == 0) {
      // Compares the low byte of the type alone and ignores the higher bits.
      EXPECT_EQ(answer.valueType & 0xFF, 5u);
      EXPECT_EQ(answer.value.u64, 0u);
    }
  }
  L1QueryValue value{};
  // The final 1 is a non-zero answer address that points at nothing usable, so a null handle or
  // value must be refused before it is touched.
  EXPECT_EQ(Ac3().SetInfo(nullptr, VEK_QID_AUD_STREAM_FORMAT, &value, 0, 1), -2);
  EXPECT_EQ(Ac3().SetInfo(h, VEK_QID_AUD_STREAM_FORMAT, nullptr, 0, 1), -2);
}

TEST(Ac3WriteModule, AHostStreamThatTakesNothingFailsTheWrite) {
  estest::HostStream host;
  // The stream accepts no bytes at all.
  host.maxTake = 0;
  L1Handle h = nullptr;
  ASSERT_EQ(Ac3().CreateContainerOnStream(&h, &host.bs, nullptr), 0);
  uint8_t bytes[4] = {1, 2, 3, 4};
  L1Block block{};
  block.data = bytes;
  block.size = 4;
  // Unlike the /dev/full case, where the file buffers the block, the failure shows at the write
  // itself, and the close then succeeds.
  EXPECT_EQ(Ac3().WriteNextBlock(h, 1, 0, &block), -1);
  EXPECT_EQ(Ac3().CloseContainer(h), 0);
}

TEST(BuiltinModules, InitRegistersTheModulesOfTheBuildOnce) {
  ASSERT_EQ(L2Init(nullptr), 0);
  // A second call must succeed as well and not register the modules again or reject them as
  // duplicates.
  ASSERT_EQ(L2Init(nullptr), 0);
  // The registry hands out the module's own static records, not copies, so addresses are compared.
  EXPECT_EQ(L2GetModuleEntry(L1_MODULE_AC3_WRITE), &Ac3WriteModule.entry);
  EXPECT_EQ(L2GetModuleData(L1_MODULE_AC3_WRITE), &Ac3WriteModule.data);
  EXPECT_EQ(L2GetModuleEntry(L1_MODULE_LOGGING), &L1LogModule);
  const L2ModuleList* list = L2BuiltinModuleList();
  EXPECT_EQ(list->count, 12);
  EXPECT_EQ(list->flags & L2_MODULE_LIST_BUILTIN, L2_MODULE_LIST_BUILTIN);
  EXPECT_EQ(list->entries[4], &Ac3WriteModule.entry);  // fifth of twelve
  EXPECT_EQ(list->entries[11], &L1LogModule);
  // The log module has an entry but no data record, so users of the data array must expect a null
  // there.
  EXPECT_EQ(list->data[11], nullptr);
  const uint32_t order[12] = {8, 10, 11, 5, 6, 3, 4, 14, 12, 13, 15, 16};
  for (int i = 0; i < 12; ++i) {
    // A slot may be null in some builds; skipping it keeps the remaining modules at their fixed
    // positions.
    if (list->entries[i] != nullptr) {
      EXPECT_EQ(list->entries[i]->moduleId, order[i]) << i;
    }
  }
  const L2ModuleList* read = L2BuiltinReadModuleList();
  EXPECT_EQ(read->count, 5);
  EXPECT_EQ(read->entries[4], &L1LogModule);
  EXPECT_EQ(L2InitReadModules(nullptr), 0);
}

TEST(BuiltinModules, ProbingPicksTheAc3WriterForWriting) {
  ASSERT_EQ(L2Init(nullptr), 0);
  uint32_t id = 0;
  ASSERT_EQ(L2FindModuleForFile(&id, "out.ac3", L2_PROBE_WRITE, nullptr), 0);
  EXPECT_EQ(id, static_cast<uint32_t>(L1_MODULE_AC3_WRITE));
  // The Matroska writer trims trailing blanks before it compares its extension.
  ASSERT_EQ(L2FindModuleForFile(&id, "out.mkv ", L2_PROBE_WRITE, nullptr), 0);
  EXPECT_EQ(id, static_cast<uint32_t>(L1_MODULE_MKV_WRITE));
  ASSERT_EQ(L2FindModuleForFile(&id, "out", L2_PROBE_WRITE, nullptr), 0);
  // No match is answered with 0 and id 0, not with an error; id still held the Matroska writer's
  // value, so the 0 was written by the call.
  EXPECT_EQ(id, 0u);
}

}  // namespace

namespace {

// The exported L2Init answers what registration gave: a module whose InitModule fails makes it
// fail (it used to answer 0 whatever happened, and the muxer went on without the module).
TEST(L2InitExported, AFailedModuleInitialisationIsReported) {
  // Static storage, like the entry and list below, so pointers kept by the registry stay valid
  // after the test returns.
  static L1ModuleFunctions failing;
  failing = Ac3();
  // Just the initialiser is replaced in the copied table, so the failure can come from nowhere
  // else in it; a lambda without captures converts to the plain function pointer.
  failing.InitModule = [](const L2ModuleList*) -> QuorError { return -1; };
  static L1ModuleEntry broken;
  // 16 is also the id of the log module in the built-in list, which is why the last check matters:
  // the failed entry must not disturb that list.
  broken = {16, Ac3WriteModule.entry.info, &failing};
  static L1ModuleEntry* entries[] = {&broken};
  static const L2ModuleList list = {0, entries, nullptr, 1, 0};
  EXPECT_NE(L2Init(&list), QUOR_OK);
  EXPECT_NE(L2Init(&list), QUOR_OK);  // and again, not 0 the second time
  EXPECT_EQ(L2Init(nullptr), QUOR_OK);  // the built-in list is not affected
}

}  // namespace
