// Arbitrary bytes as a Matroska file through the parse driver: it must answer with a status,
// never crash, overread, loop or allocate beyond what the input holds. Whatever it builds is
// then read back through the model's queries.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/query_ids.h"
#include "framework/quor_stream.h"
#include "matroska/reader/mkv_chapters.h"
#include "matroska/reader/mkv_document.h"
#include "matroska/reader/mkv_parse.h"
#include "matroska/reader/mkv_tags.h"

namespace {

// A non-null p wins and n is ignored; with a null p the number is stored instead. An address that
// may be null therefore can't be passed here, since it would turn into the number n.
L1QueryValue Value(void* p, uint64_t n) {
  L1QueryValue v{};
  if (p)
    v.value.ptr = p;
  else
    v.value.u64 = n;
  return v;
}

// Works on the document's current title, so the caller must first select the title and parse its
// Segment.
void Query(MkvDocument* d, MkvParseContext* ctx) {
  MkvTitle* t = MkvDocumentCurrentTitle(d);
  if (!t) return;
  // Both index parses come before the seekIndex test, so whatever they leave there is what gets
  // looked up.
  if (t->cuesSize) MkvParseCues(ctx, t->cuesPosition, t->cuesSize);
  if (t->advancedIndexSize)
    MkvParseAdvancedIndex(ctx, t->advancedIndexPosition, t->advancedIndexSize);
  if (t->seekIndex) {
    for (uint32_t mode = 0; mode < 3; ++mode) {
      // Lookup takes time and pos by address, so each mode starts again from fresh values.
      int64_t time = 1000000;
      uint64_t pos = 0;
      t->seekIndex->Lookup(t->seekIndex, &time, 1, &pos, t->timecodeScale, 1.0, mode);
    }
  }
  // The input decides how many editions there are; the cap of 4 keeps the work per title bounded.
  for (uint32_t e = 0; e < MkvChaptersEditionCount(d) && e < 4; ++e) {
    MkvChaptersSelectEdition(d, e);
    int64_t time = 50000000;
    // The time is rewritten in place, and the rewritten value picks the chapter.
    MkvChaptersToFileTime(d, &time);
    MkvChaptersSelectChapterAt(d, time);
    uint8_t record[MKV_CHAPTER_PROP_SIZE];
    MkvChaptersGetCurrentChapterInfo(d, record);
    MkvChaptersGetChapterInfo(d, 0, record);
    MkvChaptersGoNext(d);
  }
  uint32_t count = 0;
  if (MkvTitleTagCount(d, &count) == 0) {
    for (uint32_t i = 0; i < count && i < 4; ++i) {
      MkvTagInfo info{};
      MkvTitleSelectTag(d, i);
      MkvTitleGetTagInfo(d, i, &info);
      MkvSimpleTagInfo st{};
      if (MkvTitleGetTagSimpleTag(d, 0, &st) == 0) {
        MkvTitleSelectSimpleTag(d, st.key);
        // This call reuses st, so st.key has to be consumed by the selection above before the
        // child overwrites it.
        MkvTitleGetSimpleTagChild(d, 0, &st);
        uint64_t pos = 0, size = 0;
        MkvTitleGetSimpleTagField(d, 0x4487, &pos, &size);
      }
      uint32_t v = 0;
      MkvTitleGetTagTarget(d, VEK_QID_TAGS_GET_TAG_TARGET_TRACK, 0, &v);
    }
  }
  for (uint32_t n = 0; n < 4; ++n) {
    uint32_t type = 0;
    MkvTitleTrackTypeByNumber(d, n, &type);
  }
  MkvTrackLinkInfo link{};
  MkvTitleGetEnhancedTrackLink(d, &link);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  // An empty input may leave data() null, and Value() would then store a number rather than a
  // pointer. Reserving one byte gives the vector real storage while its size stays 0.
  bytes.reserve(1);
  QuorStream* s = nullptr;
  if (QuorInputStreamCreate(&s, QUOR_STREAM_MEMORY, nullptr, 0, 0) != 0) return 0;
  QuorInputStreamOpen(s, "mem");
  QuorStreamSetInfo(s, VEK_QID_STREAM_SET_BUFFER_MEM, Value(bytes.data(), 0));
  QuorStreamSetInfo(s, VEK_QID_STREAM_SET_BUFFER_MEM_SIZE, Value(nullptr, bytes.size()));
  QuorStreamSetInfo(s, VEK_QID_STREAM_SET_FILESIZE, Value(nullptr, bytes.size()));
  MkvDocument* d = nullptr;
  MkvParseContext* ctx = nullptr;
  // The context needs the document, so it is created second, and the short circuit skips it when
  // the document fails. Both pointers start as null, which lets the cleanup tell what exists.
  if (MkvDocumentCreate(&d, nullptr) == 0 &&
      MkvParseContextCreate(&ctx, &s, d, nullptr, nullptr, nullptr) == 0) {
    MkvParseFile(ctx);
    for (uint32_t i = 0; i < MkvDocumentCountTitles(d) && i < 4; ++i) {
      // Selection comes before the parse and Query(), which reads the current title rather than
      // taking an index.
      MkvDocumentSelectTitle(d, MkvDocumentGetTitle(d, i));
      MkvParseSegment(ctx, static_cast<int32_t>(i));
      Query(d, ctx);
      uint8_t uid[16];
      MkvReadSegmentUid(s, static_cast<int32_t>(i), sizeof uid, uid);
    }
  }
  // The context was created with the document and the stream, so it goes first and the stream
  // last.
  if (ctx) MkvParseContextDestroy(ctx);
  if (d) MkvDocumentDestroy(d);
  QuorInputStreamClose(s);
  QuorInputStreamFree(s);
  return 0;
}
