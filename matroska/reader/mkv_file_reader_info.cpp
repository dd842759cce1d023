// The segment file reader's information queries.
#include <cstring>
#include <new>

#include "framework/query_ids.h"
#include "framework/quor_string.h"
#include "matroska/reader/mkv_chapters.h"
#include "matroska/reader/mkv_ebml_read.h"
#include "matroska/reader/mkv_file_reader.h"
#include "matroska/reader/mkv_formats.h"
#include "matroska/reader/mkv_tags.h"
#include "matroska/writer/mkv_codec.h"

namespace {

// Accepts any buffer of at least n bytes with a non-null pointer: for a 24-byte record, a size of
// 24 passes and 23 fails. Record handlers call it before they write through value.ptr, because the
// record writers that take a bare pointer are given no capacity.
bool Bound(const L1QueryValue* v, uint32_t n) {
  return v->size >= n && v->value.ptr != nullptr;
}

// Marks the answer as a record by writing 11 into the first byte of valueType. The other bytes of
// that field keep what the caller put there.
void SetRecordType(L1QueryValue* v) {
  reinterpret_cast<uint8_t*>(&v->valueType)[0] = 11;
}

// A plain cast with no check of its own, so Bound has to pass first. Fields are then placed by
// byte offset, which makes the offsets in the handlers part of the contract with the caller.
uint8_t* Record(L1QueryValue* v) {
  return static_cast<uint8_t*>(v->value.ptr);
}

// A text copied into a fixed field of `room` bytes, always terminated.
void PutText(uint8_t* field, const std::string& text, size_t room) {
  // One byte is kept for the terminator. With room 4, "eng" is copied whole and a five-letter text
  // is cut to its first three bytes.
  const size_t n = text.size() < room ? text.size() : room - 1;
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

// Answers a text as a fresh copy from the given pool, so the caller's pointer does not depend on
// the lifetime of the source string. A missing or empty text is a success with a null pointer,
// which callers must expect. v->size is not touched.
QuorError CopyText(L1QueryValue* v, const std::string* text, QuorMemPool* pool) {
  if (!text || text->empty()) {
    v->value.ptr = nullptr;
    return QUOR_OK;
  }
  // Duplicating before v->value is written means that an allocation failure leaves the caller's
  // value as it was.
  char* copy = QuorStrDup(text->c_str(), pool);
  if (!copy) return QUOR_ERR_NO_MEMORY;
  v->value.ptr = copy;
  return QUOR_OK;
}

// The block type a per-kind query names.
uint32_t KindOf(uint32_t qid) {
  switch (qid) {
    case VEK_QID_VID_STREAM_NAME:
    case VEK_QID_VID_CODEC_NAME:
    case VEK_QID_VID_CODEC_ID:
    case VEK_QID_VID_MIME_TYPE:
    case VEK_QID_VIDEO_CODEC_PRIVATE_DATA_SIZE:
    case VEK_QID_VIDEO_CODEC_PRIVATE_DATA:
    case VEK_QID_GET_VID_STREAMNAME_PROP:
    case VEK_QID_GET_VID_ATTACHMENT_LINK_COUNT:
    case VEK_QID_GET_VID_ATTACHMENT_LINKS:
      return L1_BLOCK_VIDEO;
    case VEK_QID_AUD_STREAM_NAME:
    case VEK_QID_AUD_CODEC_NAME:
    case VEK_QID_AUD_CODEC_ID:
    case VEK_QID_AUD_MIME_TYPE:
    case VEK_QID_AUDIO_CODEC_PRIVATE_DATA_SIZE:
    case VEK_QID_AUDIO_CODEC_PRIVATE_DATA:
    case VEK_QID_GET_AUD_STREAMNAME_PROP:
    case VEK_QID_GET_AUD_ATTACHMENT_LINK_COUNT:
    case VEK_QID_GET_AUD_ATTACHMENT_LINKS:
      return L1_BLOCK_AUDIO;
    // Every id not listed above counts as a subtitle query. A new video or audio query that goes
    // through KindOf must be added to its group, or it would look up a subtitle track.
    default:
      return L1_BLOCK_SUBTITLE;
  }
}

// Media property records: the audio one (536 bytes) and the subtitle one (532 bytes).
QuorError MediaProp(MkvDocument* d, L1QueryValue* v, uint32_t type, uint32_t index) {
  const bool audio = type == L1_BLOCK_AUDIO;
  const uint32_t bound = audio ? 536 : 532;
  // The audio record holds the title count as 32 bits at 4, the language at 8 and the name at 20,
  // whose 512 bytes end at 532 of 536. The subtitle record holds a 16-bit title count at 2, the
  // language at 4 and the name at 16, ending at 528 of 532.
  if (!Bound(v, bound)) return QUOR_ERR_BUFFER_SIZE;
  SetRecordType(v);
  uint8_t* rec = Record(v);
  // Clearing the whole record first gives the gaps between the fields, and the bytes behind short
  // texts, a defined value of zero.
  std::memset(rec, 0, bound);
  // A track that is not found is not an error here: language and name become empty texts and the
  // rest of the record is still filled.
  MkvTrack* t = MkvTitleTrackOfType(d, type, index);
  const std::string empty;
  const uint32_t langAt = audio ? 8 : 4, nameAt = audio ? 20 : 16;
  PutText(rec + langAt, t ? t->language : empty, 4);
  PutText(rec + nameAt, t ? t->name : empty, 512);
  uint32_t titles = 0;
  // The result of the title count is the result of the whole query. It is returned last, so the
  // texts are in place even when the count fails.
  const QuorError rc = MkvDocumentGetTitleCount(d, &titles);
  if (audio) {
    std::memcpy(rec + 4, &titles, 4);
  } else {
    const uint16_t n = static_cast<uint16_t>(titles);
    std::memcpy(rec + 2, &n, 2);
  }
  return rc;
}

// Serves all simple-tag field queries. `size` chooses between the length and the content, `text`
// between a terminated string and raw bytes. The lookup yields just the position and length of the
// field in the file, so content is read from the input stream on demand.
QuorError TagField(MkvFileReader* r, L1QueryValue* v, uint32_t id, bool size, bool text) {
  MkvDocument* d = r->document;
  uint64_t pos = 0, n = 0;
  const QuorError rc = MkvTitleGetSimpleTagField(d, id, &pos, &n);
  if (size) {
    // A failed lookup still answers OK in a size query and leaves v->value alone, so a caller that
    // wants 0 for an absent field must set it beforehand.
    if (rc != QUOR_OK) return QUOR_OK;
    // Text lengths include the terminator and go into u64: a 5-byte name answers 6, an empty one
    // 0. Binary lengths are the bare byte count and go into u32.
    if (text)
      v->value.u64 = n ? n + 1 : 0;
    else
      v->value.u32 = static_cast<uint32_t>(n);
    return QUOR_OK;
  }
  // For content, an absent text is reported to the caller, while an absent binary field is an OK
  // that changes nothing.
  if (rc != QUOR_OK) return text ? rc : QUOR_OK;
  if (text) {
    // The terminator needs its own byte, so 5 bytes of text require a size of 6. On refusal
    // v->size is set to the size needed (0 for an empty text), which lets the caller allocate and
    // ask again.
    if (n + 1 > v->size || !v->value.ptr) {
      v->size = n ? static_cast<uint32_t>(n + 1) : 0;
      return QUOR_ERR_BUFFER_SIZE;
    }
  } else {
    if (n == 0) return QUOR_OK;
    // Unlike the text branch, a refusal here does not write the needed length back; the caller
    // gets it from the binary size query.
    if ((n >> 32) || n > v->size || !v->value.ptr) return QUOR_ERR_BUFFER_SIZE;
  }
  // The stream has to stand at the field's payload before EbmlReadBinary takes n bytes from it.
  if (QuorError e = QuorInputStreamSeek(r->input, static_cast<int64_t>(pos), 0, nullptr)) return e;
  if (QuorError e = EbmlReadBinary(r->input, n, v->size, v->value.ptr, 0)) return e;
  // Index n lies inside the buffer because the check above required n + 1 bytes. Binary data gets
  // no terminator, so its real length is handed back in v->size instead.
  if (text)
    static_cast<char*>(v->value.ptr)[n] = 0;
  else
    v->size = static_cast<uint32_t>(n);
  return QUOR_OK;
}

// Fills the caller's MkvAttachmentInfo and, if its data pointer was set on entry, also loads the
// attachment's bytes there. A caller can ask once with data null to learn dataSize, then again
// with a buffer of that many bytes.
QuorError AttachmentInfo(MkvFileReader* r, L1QueryValue* v, uint32_t index) {
  if (!Bound(v, sizeof(MkvAttachmentInfo))) return QUOR_ERR_BUFFER_SIZE;
  auto* rec = static_cast<MkvAttachmentInfo*>(v->value.ptr);
  // The record is both input and output: its data pointer is taken out before the lookup writes
  // the record and put back afterwards, so the caller's buffer is not lost.
  uint8_t* buffer = rec->data;
  if (QuorError rc = MkvTitleGetAttachmentInfo(r->document, index, rec)) return rc;
  rec->data = buffer;
  if (buffer && rec->dataSize) {
    // The file position is stored as two 32-bit halves, low half first: {0x10, 1} gives
    // 0x100000010.
    const uint64_t at = rec->dataPosition[0] | uint64_t{rec->dataPosition[1]} << 32;
    // The current position is remembered because this read goes elsewhere in the same stream that
    // the reader uses. If it can't be determined, nothing is moved.
    uint64_t saved = 0;
    if (QuorInputStreamTell(r->input, &saved) < 0) return QUOR_ERR_MKV_ATTACHMENTS;
    if (QuorInputStreamSeek(r->input, static_cast<int64_t>(at), 0, nullptr) < 0)
      return QUOR_ERR_MKV_ATTACHMENTS;
    uint32_t got = 0;
    const QuorError rc = QuorInputStreamRead(r->input, buffer, rec->dataSize, &got);
    // Moving back comes before the read result is examined, so a failed or short read also
    // restores the position.
    QuorInputStreamSeek(r->input, static_cast<int64_t>(saved), 0, nullptr);
    // Fewer bytes than dataSize count as a failure, even if the read itself reported none.
    if (rc < 0 || got != rec->dataSize) return QUOR_ERR_MKV_ATTACHMENTS;
  }
  return QUOR_OK;
}

// Dispatches one query by id. Depending on the query, `index` is a title, a track within its type,
// an attachment, a tag or another number, and some queries ignore it. Small answers go into
// v->value itself, larger ones through v->value.ptr. Some cases answer OK without writing when
// there is nothing to report, so callers should preset the value.
QuorError GetInfo(MkvFileReader* r, uint32_t qid, L1QueryValue* v, int index) {
  MkvDocument* d = r->document;
  // A negative index becomes a very large one, -1 turning into 4294967295, so a single `ui >=
  // count` test rejects both ends of the range.
  const uint32_t ui = static_cast<uint32_t>(index);
  // Looked up for every query, although `index` often isn't a title number. A null result matters
  // to the container text queries alone, and they test for it.
  MkvTitle* title = MkvDocumentGetTitle(d, ui);
  switch (qid) {
    case VEK_QID_NUM_CONTAINER_TITLE:
      v->value.u32 = MkvDocumentCountTitles(d);
      return QUOR_OK;
    case VEK_QID_GET_CONTAINER_TYPE:
      v->value.u32 = 2;
      return QUOR_OK;
    case VEK_QID_GET_CONTAINER_PROP:
      if (index != 0) return QUOR_ERR_QUERY_INDEX;
      if (!Bound(v, 12)) return QUOR_ERR_BUFFER_SIZE;
      SetRecordType(v);
      return MkvDocumentGetContainerInfo(d, Record(v));
    case VEK_QID_GET_TITLE_PROP:
      if (!Bound(v, 24)) return QUOR_ERR_BUFFER_SIZE;
      SetRecordType(v);
      return MkvDocumentGetTitleProp(d, ui, Record(v));
    case VEK_QID_GET_TITLE_MEDIA_PROP:
      if (!Bound(v, 8)) return QUOR_ERR_BUFFER_SIZE;
      SetRecordType(v);
      return MkvDocumentGetTitleStreamCounts(d, ui, Record(v));
    case VEK_QID_NUM_TITLEMEDIA_VIDEOMEDIA:
    case VEK_QID_NUM_TITLEMEDIA_AUDIOMEDIA:
    case VEK_QID_NUM_TITLEMEDIA_SUBTITLEMEDIA: {
      if (index != 0) return QUOR_ERR_QUERY_INDEX;
      // The 8-byte stream-count record is built locally and one 16-bit count is taken from it:
      // video at offset 2, audio at 4, subtitles at 6. These offsets must stay in step with
      // MkvDocumentGetTitleStreamCounts.
      uint8_t rec[8];
      const QuorError rc = MkvDocumentGetTitleStreamCounts(d, 0, rec);
      const size_t at = qid == VEK_QID_NUM_TITLEMEDIA_VIDEOMEDIA   ? 2
                        : qid == VEK_QID_NUM_TITLEMEDIA_AUDIOMEDIA ? 4
                                                                   : 6;
      uint16_t n = 0;
      // The local record starts uninitialised, so it is read just when the call succeeded;
      // otherwise the answer is 0 together with the error.
      if (rc == QUOR_OK) std::memcpy(&n, rec + at, 2);
      v->value.u16 = n;
      return rc;
    }
    case VEK_QID_GET_VIDEO_MEDIA_PROP: {
      uint32_t count = 0;
      if (MkvTitleVideoTrackCount(d, &count) != QUOR_OK) return QUOR_ERR_GENERAL;
      // The index is tested before the buffer, so a caller that walks the tracks until
      // QUOR_ERR_QUERY_INDEX gets that result whatever buffer it passes.
      if (ui >= count) return QUOR_ERR_QUERY_INDEX;
      if (!Bound(v, 8)) return QUOR_ERR_BUFFER_SIZE;
      SetRecordType(v);
      uint8_t* rec = Record(v);
      rec[0] = 0;
      const uint16_t i16 = static_cast<uint16_t>(ui);
      std::memcpy(rec + 2, &i16, 2);
      return QUOR_OK;
    }
    case VEK_QID_GET_AUDIO_MEDIA_PROP:
      return MediaProp(d, v, L1_BLOCK_AUDIO, ui);
    case VEK_QID_GET_SUBTITLE_MEDIA_PROP:
    case VEK_QID_GET_HDSUBTITLE_MEDIA_PROP:
      return MediaProp(d, v, L1_BLOCK_SUBTITLE, ui);
    case VEK_QID_GET_VID_STREAMNAME_PROP:
    case VEK_QID_GET_AUD_STREAMNAME_PROP:
    case VEK_QID_GET_SUB_STREAMNAME_PROP: {
      MkvTrack* t = MkvTitleTrackOfType(d, KindOf(qid), ui);
      // Here a missing track is an error, in contrast to MediaProp, which answers empty texts.
      if (!v->value.ptr || !t) return QUOR_ERR_INVALID_ARG;
      uint8_t* rec = Record(v);
      // The record is 524 bytes: the language in 4 bytes at offset 0 and the name in 512 bytes at
      // offset 12, which end exactly at 524.
      std::memset(rec, 0, 524);
      QuorStrNCopy(reinterpret_cast<char*>(rec), t->language.c_str(), 4);
      QuorStrNCopy(reinterpret_cast<char*>(rec + 12), t->name.c_str(), 512);
      return QUOR_OK;
    }
    case VEK_QID_GET_TRACK_PROP:
      if (!v->value.ptr) return QUOR_ERR_INVALID_ARG;
      return MkvTrackLinkRole(d, ui, static_cast<uint32_t*>(v->value.ptr));
    case VEK_QID_GET_MASTER_TRACK_PROP:
      if (!Bound(v, sizeof(MkvTrackLinkInfo))) return QUOR_ERR_BUFFER_SIZE;
      return MkvTitleGetEnhancedTrackLink(d, static_cast<MkvTrackLinkInfo*>(v->value.ptr));
    case VEK_QID_GET_TRICK_TRACK_PROP:
      if (!Bound(v, sizeof(MkvTrackLinkInfo))) return QUOR_ERR_BUFFER_SIZE;
      return MkvTitleGetMasterTrackLink(d, ui, static_cast<MkvTrackLinkInfo*>(v->value.ptr));

    case VEK_QID_CONTAINER_TITLE_NAME:
    case VEK_QID_CONTAINER_FILE_NAME:
    case VEK_QID_CONTAINER_PREV_NAME:
    case VEK_QID_CONTAINER_NEXT_NAME:
    case VEK_QID_CONTAINER_MUX_APP:
    case VEK_QID_CONTAINER_WRITE_APP: {
      if (!title) return QUOR_ERR_GENERAL;
      const std::string* text = qid == VEK_QID_CONTAINER_TITLE_NAME  ? &title->title
                                : qid == VEK_QID_CONTAINER_FILE_NAME ? &title->segmentFilename
                                : qid == VEK_QID_CONTAINER_PREV_NAME ? &title->prevFilename
                                : qid == VEK_QID_CONTAINER_NEXT_NAME ? &title->nextFilename
                                : qid == VEK_QID_CONTAINER_MUX_APP   ? &title->muxingApp
                                                                     : &title->writingApp;
      // These copies come from the reader's pool, while the track texts further down come from the
      // document's pool. Keep that in mind when the two pools differ and a copy is released.
      return CopyText(v, text, r->pool);
    }

    case VEK_QID_VID_STREAM_FORMAT: {
      uint32_t count = 0;
      if (MkvTitleVideoTrackCount(d, &count) != QUOR_OK) return QUOR_ERR_GENERAL;
      if (ui >= count) return QUOR_ERR_QUERY_INDEX;
      if (!Bound(v, sizeof(L1VideoFormat))) return QUOR_ERR_BUFFER_SIZE;
      SetRecordType(v);
      // Reports the size of the format structure even if the caller's buffer was larger.
      v->size = sizeof(L1VideoFormat);
      return MkvTrackToVideoFormat(d, ui, static_cast<L1VideoFormat*>(v->value.ptr));
    }
    case VEK_QID_AUD_STREAM_FORMAT:
      if (!Bound(v, sizeof(L1AudioFormat))) return QUOR_ERR_BUFFER_SIZE;
      SetRecordType(v);
      return MkvTrackToAudioFormat(d, ui, static_cast<L1AudioFormat*>(v->value.ptr));
    case VEK_QID_SUB_STREAM_FORMAT:
      if (!Bound(v, sizeof(L1SubtitleFormat))) return QUOR_ERR_BUFFER_SIZE;
      SetRecordType(v);
      return MkvTrackToSubtitleFormat(d, ui, static_cast<L1SubtitleFormat*>(v->value.ptr));
    case VEK_QID_VID_STREAM_NAME:
    case VEK_QID_AUD_STREAM_NAME:
    case VEK_QID_SUB_STREAM_NAME:
    case VEK_QID_VID_CODEC_NAME:
    case VEK_QID_AUD_CODEC_NAME:
    case VEK_QID_SUB_CODEC_NAME: {
      // KindOf turns the query id into the track type, and `ui` counts within that type, so index
      // 0 of an audio query is the first audio track and not the first track of the file.
      MkvTrack* t = MkvTitleTrackOfType(d, KindOf(qid), ui);
      if (!t) return QUOR_ERR_GENERAL;
      const bool name = qid == VEK_QID_VID_STREAM_NAME || qid == VEK_QID_AUD_STREAM_NAME ||
                        qid == VEK_QID_SUB_STREAM_NAME;
      return CopyText(v, name ? &t->name : &t->codecName, d->pool);
    }
    case VEK_QID_VID_CODEC_ID:
    case VEK_QID_AUD_CODEC_ID:
    case VEK_QID_SUB_CODEC_ID: {
      MkvTrack* t = MkvTitleTrackOfType(d, KindOf(qid), ui);
      if (!t) return QUOR_ERR_GENERAL;
      // The first table row with the track's codec kind supplies the id. A kind without a row is
      // answered with a null pointer and OK, the same form CopyText uses for an empty text.
      for (const MkvCodecInfo& row : MkvCodecTable)
        if (row.kind == t->codecKind) {
          // CopyText takes a std::string, so the row's id is wrapped in a temporary one; the pool
          // copy outlives it.
          const std::string id = row.codecId;
          return CopyText(v, &id, d->pool);
        }
      v->value.ptr = nullptr;
      return QUOR_OK;
    }
    case VEK_QID_VID_MIME_TYPE:
    case VEK_QID_AUD_MIME_TYPE:
    case VEK_QID_SUB_MIME_TYPE:
      // This text is written straight into the caller's buffer, bounded by v->size, whereas the
      // codec id query hands out a pool copy.
      return MkvTrackGetCodecId(MkvTitleTrackOfType(d, KindOf(qid), ui),
                                static_cast<char*>(v->value.ptr), v->size);
    case VEK_QID_VIDEO_CODEC_PRIVATE_DATA_SIZE:
    case VEK_QID_AUDIO_CODEC_PRIVATE_DATA_SIZE:
    case VEK_QID_SUBTITLE_CODEC_PRIVATE_DATA_SIZE: {
      uint32_t n = 0;
      if (QuorError rc = MkvTrackCodecPrivateSize(d, &n, KindOf(qid), ui)) return rc;
      v->value.u32 = n;
      return QUOR_OK;
    }
    case VEK_QID_VIDEO_CODEC_PRIVATE_DATA:
    case VEK_QID_AUDIO_CODEC_PRIVATE_DATA:
    case VEK_QID_SUBTITLE_CODEC_PRIVATE_DATA: {
      const uint32_t type = KindOf(qid);
      uint32_t n = 0;
      if (QuorError rc = MkvTrackCodecPrivateSize(d, &n, type, ui)) return rc;
      // A video track without private data answers a null pointer and OK before the buffer is
      // looked at. Other track types go on, so with n == 0 they still need a non-null pointer and
      // then get a size of 0.
      if (n == 0 && type == L1_BLOCK_VIDEO) {
        v->value.ptr = nullptr;
        return QUOR_OK;
      }
      if (n > v->size || !v->value.ptr) return QUOR_ERR_BUFFER_SIZE;
      // Set to the exact length before copying, so that the caller can tell the data from the
      // unused rest of a larger buffer.
      v->size = n;
      SetRecordType(v);
      return MkvTrackCopyCodecPrivate(d, v->value.ptr, n, type, ui);
    }
    case VEK_QID_AUDIO_CONTENT_COMPRESSION_ALGO: {
      reinterpret_cast<uint8_t*>(&v->valueType)[0] = 6;
      uint32_t mode = 0;
      const QuorError rc = MkvTitleGetCompression(d, &mode);
      v->value.u32 = mode;
      return rc;
    }
    case VEK_QID_AUDIO_CONTENT_COMPRESSION_SETTING_SIZE: {
      reinterpret_cast<uint8_t*>(&v->valueType)[0] = 6;
      uint32_t n = 0;
      // The result is dropped on purpose of the answer: n starts at 0, so a call that fails
      // without writing n reads as a size of 0.
      MkvTitleGetCompressionSettingsSize(d, &n);
      v->value.u32 = n;
      return QUOR_OK;
    }
    case VEK_QID_AUDIO_CONTENT_COMPRESSION_SETTING: {
      uint32_t n = 0;
      MkvTitleGetCompressionSettingsSize(d, &n);
      // The needed size is not written back on refusal; the size query above provides it. A
      // non-null pointer is required even when n is 0.
      if (v->size < n || !v->value.ptr) return QUOR_ERR_BUFFER_SIZE;
      SetRecordType(v);
      v->size = n;
      return MkvTitleCopyCompressionSettings(d, v->value.ptr, n);
    }
    case VEK_QID_MKV_IS_INTERLACED:
    case VEK_QID_MKV_COMBINE_FIELDS: {
      uint32_t flag = 0;
      const QuorError rc = qid == VEK_QID_MKV_IS_INTERLACED ? MkvTitleGetFieldCoded(d, &flag)
                                                            : MkvTitleGetFieldHandling(d, &flag);
      if (rc != QUOR_OK) return rc;
      // The document's flag is reduced to yes or no: just 1 counts as yes, so a value of 2 answers
      // 0.
      v->value.u32 = flag == 1 ? 1 : 0;
      return QUOR_OK;
    }

    case VEK_QID_GET_ATTACHMENT_COUNT:
      v->value.u32 = MkvTitleAttachmentCount(d);
      return QUOR_OK;
    case VEK_QID_GET_ATTACHMENT_SIZE: {
      // Size and error share one signed 64-bit result: a negative value is the error code itself,
      // anything else is the size in bytes.
      const int64_t n = MkvTitleAttachmentSize(d, ui);
      if (n < 0) return static_cast<QuorError>(n);
      v->value.u32 = static_cast<uint32_t>(n);
      return QUOR_OK;
    }
    case VEK_QID_GET_ATTACHMENTINFO:
      return AttachmentInfo(r, v, ui);
    case VEK_QID_SET_ATTACHMENT:
      return QUOR_OK;
    case VEK_QID_GET_VID_ATTACHMENT_LINK_COUNT:
    case VEK_QID_GET_AUD_ATTACHMENT_LINK_COUNT:
    case VEK_QID_GET_SUB_ATTACHMENT_LINK_COUNT: {
      uint32_t n = 0;
      const QuorError rc = MkvTrackAttachmentLinkCount(d, KindOf(qid), ui, &n);
      v->value.u32 = n;
      return rc;
    }
    case VEK_QID_GET_VID_ATTACHMENT_LINKS:
    case VEK_QID_GET_AUD_ATTACHMENT_LINKS:
    case VEK_QID_GET_SUB_ATTACHMENT_LINKS: {
      // A track without links passes the buffer check even with a null pointer. Otherwise four
      // bytes are needed per link, so three links require a size of 12.
      MkvTrack* t = MkvTitleTrackOfType(d, KindOf(qid), ui);
      if (!t) return QUOR_ERR_INVALID_ARG;
      // The caller's array holds one entry per link.
      if (!t->attachmentLinks.empty() &&
          (!v->value.ptr || v->size < t->attachmentLinks.size() * sizeof(uint32_t)))
        return QUOR_ERR_BUFFER_SIZE;
      return MkvTrackResolveAttachmentLinks(d, KindOf(qid), ui,
                                            static_cast<uint32_t*>(v->value.ptr));
    }
    case VEK_QID_HAS_TITLE_DRM1:
    case VEK_QID_HAS_TITLE_DRMICP: {
      reinterpret_cast<uint8_t*>(&v->valueType)[0] = 3;
      // The DRM queries work on the document's current title and ignore `index`. Without a current
      // title the answer is 0, not an error.
      MkvTitle* cur = MkvDocumentCurrentTitle(d);
      const bool has = cur && (qid == VEK_QID_HAS_TITLE_DRM1 ? cur->drmOldSeen : cur->drmIcpSeen);
      v->value.u16 = has ? 1 : 0;
      return QUOR_OK;
    }
    case VEK_QID_GET_TITLE_DRM1_DATA_SIZE:
    case VEK_QID_GET_TITLE_DRMICP_DATA_SIZE: {
      MkvTitle* cur = MkvDocumentCurrentTitle(d);
      if (!cur) return QUOR_ERR_NOT_PRESENT;
      const bool old = qid == VEK_QID_GET_TITLE_DRM1_DATA_SIZE;
      // Whether the data was seen is kept apart from its length, so absent data gives
      // QUOR_ERR_NO_DATA instead of a size of 0, and a missing title gives QUOR_ERR_NOT_PRESENT.
      if (!(old ? cur->drmOldSeen : cur->drmIcpSeen)) return QUOR_ERR_NO_DATA;
      reinterpret_cast<uint8_t*>(&v->valueType)[0] = 5;
      v->value.u32 = static_cast<uint32_t>((old ? cur->drmOld : cur->drmIcp).size());
      return QUOR_OK;
    }
    case VEK_QID_GET_TITLE_DRM1:
      // The size is passed by address, so the copy function sees the caller's capacity and can
      // also change v->size.
      return MkvTitleCopyDrmOld(d, v->value.ptr, &v->size);
    case VEK_QID_GET_TITLE_DRMICP:
      return MkvTitleCopyDrmIcp(d, v->value.ptr, &v->size);

    case VEK_QID_TAGS_GET_NUMTAGS: {
      uint32_t n = 0;
      // On failure the caller's value stays untouched and the query still succeeds.
      if (MkvTitleTagCount(d, &n) == QUOR_OK) v->value.u32 = n;
      return QUOR_OK;
    }
    case VEK_QID_TAGS_GET_INFO: {
      MkvTagInfo info{};
      const QuorError rc = MkvTitleGetTagInfo(d, ui, &info);
      // The record starts zeroed and is copied out even when the lookup fails, so the caller's
      // buffer is overwritten in both cases and the returned code tells them apart.
      if (v->value.ptr) std::memcpy(v->value.ptr, &info, sizeof(info));
      return rc;
    }
    case VEK_QID_TAGS_GET_TAG_TARGET_TRACK:
    case VEK_QID_TAGS_GET_TAG_TARGET_EDITION:
    case VEK_QID_TAGS_GET_TAG_TARGET_CHAPTER:
    case VEK_QID_TAGS_GET_TAG_TARGET_ATTACHMENT: {
      uint32_t target = 0;
      // The query id goes down with the call, as it alone says which of the four target kinds is
      // wanted.
      const QuorError rc = MkvTitleGetTagTarget(d, qid, ui, &target);
      v->value.u32 = target;
      return rc;
    }
    case VEK_QID_TAGS_GET_SIMPLETAGINFO_BYINDEX:
    case VEK_QID_TAGS_GET_SIMPLETAGINFO_BYID: {
      MkvSimpleTagInfo info{};
      // By index, the 32-bit unsigned number is used. By id, `index` is sign-extended to the
      // 64-bit key, so -1 becomes a key with all bits set.
      const QuorError rc = qid == VEK_QID_TAGS_GET_SIMPLETAGINFO_BYINDEX
                               ? MkvTitleGetTagSimpleTag(d, ui, &info)
                               : MkvTitleGetSimpleTagInfo(
                                     d, static_cast<uint64_t>(static_cast<int64_t>(index)), &info);
      // A lookup that fails is answered with OK and an untouched buffer, so the code alone does
      // not tell the caller whether a tag was found.
      if (rc != QUOR_OK || !v->value.ptr) return QUOR_OK;
      // The caller's layout is packed by hand into 12 bytes: the 64-bit key at 0 and the 32-bit
      // child count at 8. Copying the structure whole would tie the caller to its padding and
      // further fields.
      std::memcpy(v->value.ptr, &info.key, 8);
      std::memcpy(static_cast<uint8_t*>(v->value.ptr) + 8, &info.childCount, 4);
      return QUOR_OK;
    }
    case VEK_QID_TAGS_GET_SIMPLETAG_CHILDID: {
      MkvSimpleTagInfo info{};
      if (MkvTitleGetSimpleTagChild(d, ui, &info) == QUOR_OK) v->value.u64 = info.key;
      return QUOR_OK;
    }
    case VEK_QID_TAGS_GET_SIMPLETAG_NAME_SIZE:
      // The two flags are `size`, then `text`. No index is passed on in this group, so the
      // document's own state decides which simple tag is meant.
      return TagField(r, v, MKV_ID_TAG_NAME, true, true);
    case VEK_QID_TAGS_GET_SIMPLETAG_STRING_SIZE:
      return TagField(r, v, MKV_ID_TAG_STRING, true, true);
    case VEK_QID_TAGS_GET_SIMPLETAG_LANGUAGE_SIZE:
      return TagField(r, v, MKV_ID_TAG_LANGUAGE, true, true);
    case VEK_QID_TAGS_GET_SIMPLETAG_NAME:
      return TagField(r, v, MKV_ID_TAG_NAME, false, true);
    case VEK_QID_TAGS_GET_SIMPLETAG_STRING:
      return TagField(r, v, MKV_ID_TAG_STRING, false, true);
    case VEK_QID_TAGS_GET_SIMPLETAG_LANGUAGE:
      return TagField(r, v, MKV_ID_TAG_LANGUAGE, false, true);
    case VEK_QID_TAGS_GET_SIMPLETAG_BINARY_SIZE:
      return TagField(r, v, MKV_ID_TAG_BINARY, true, false);
    case VEK_QID_TAGS_GET_SIMPLETAG_BINARY:
      return TagField(r, v, MKV_ID_TAG_BINARY, false, false);

    case VEK_QID_EDITIONENTRY_GET_COUNT:
      v->value.u32 = MkvChaptersEditionCount(d);
      return QUOR_OK;
    case VEK_QID_PLAYLISTS_GET_COUNT:
      v->value.u32 = MkvChaptersOrderedEditionCount(d);
      return QUOR_OK;
    case VEK_QID_PLAYLISTS_GET_PROP:
      if (!Bound(v, MKV_EDITION_PROP_SIZE)) return QUOR_ERR_BUFFER_SIZE;
      SetRecordType(v);
      // The edition is not chosen by `index`, which isn't passed on. The chapter query below does
      // use it.
      return MkvChaptersGetEditionInfo(d, Record(v));
    case VEK_QID_GET_CHAPTER_PROP:
      if (!Bound(v, MKV_CHAPTER_PROP_SIZE)) return QUOR_ERR_BUFFER_SIZE;
      SetRecordType(v);
      return MkvChaptersGetChapterInfo(d, ui, Record(v));
    case VEK_QID_GET_CURRENT_CHAPTER_PROP:
      if (!Bound(v, MKV_CHAPTER_PROP_SIZE)) return QUOR_ERR_BUFFER_SIZE;
      SetRecordType(v);
      return MkvChaptersGetCurrentChapterInfo(d, Record(v));
    case VEK_QID_GET_CHAPTER_DISPLAY_COUNT: {
      uint32_t n = 0;
      const QuorError rc = MkvChaptersDisplayCount(d, &n);
      v->value.u32 = n;
      return rc;
    }
    case VEK_QID_GET_CHAPTER_DISPLAY_PROP: {
      if (!Bound(v, sizeof(MkvChapterDisplayProp))) return QUOR_ERR_BUFFER_SIZE;
      const MkvChapterDisplay* display = nullptr;
      auto* out = static_cast<MkvChapterDisplayProp*>(v->value.ptr);
      if (MkvChaptersGetDisplay(d, ui, &display) != QUOR_OK || !display) {
        // The output is cleared on failure, so that a caller who ignores the code finds zeros and
        // not the remains of an earlier answer.
        std::memset(out, 0, sizeof(*out));
        return QUOR_ERR_GENERAL;
      }
      return MkvChaptersMakeDisplayProp(display, out);
    }

    case VEK_QID_GET_BITRATE:
    case VEK_QID_GET_FILE_SIZE:
    case VEK_QID_GET_FILE_DOWNLOADED_SIZE:
    case VEK_QID_BYTES_AVAILABLE_AHEAD:
      // File-level figures are known to the input stream, so the query id and the value are handed
      // to it unchanged.
      return QuorInputStreamGetInfo(r->input, qid, v);
    case VEK_QID_FILE_POSITION:
      return QuorInputStreamTell(r->input, &v->value.u64);
    case VEK_QID_GET_PROGRESS:
      v->value.u8 = 0;
      return QUOR_OK;
    case VEK_QID_GET_INDX_GAP:
      v->value.u64 = MkvDocumentGetIndexGap(d);
      return QUOR_OK;
    case VEK_QID_USE_INDEX:
      // Without a seek index the value keeps what the caller put there, so it should be set to 0
      // before asking.
      if (MkvDocumentHasSeekIndex(d)) v->value.u8 = 1;
      return QUOR_OK;
    default:
      // An unknown id has its own code, which lets callers tell it from a known query that failed.
      // The value is zeroed too.
      v->value.u64 = 0;
      return QUOR_ERR_QUERY_NOT_HANDLED;
  }
}

}  // namespace

// Entry point of all the queries above. It checks the pointers that the dispatcher relies on from
// the start; buffers inside `value` are checked by the single cases, since their needs differ.
QuorError MkvFileReaderGetInfo(MkvFileReader* r, uint32_t qid, L1QueryValue* value, int index) {
  if (!r || !value || !r->document) return QUOR_ERR_INVALID_ARG;
  try {
    // Building std::string objects on the way can throw, so running out of memory is turned into
    // an error code here. Other exceptions are not caught.
    return GetInfo(r, qid, value, index);
  } catch (const std::bad_alloc&) {
    return QUOR_ERR_NO_MEMORY;
  }
}
