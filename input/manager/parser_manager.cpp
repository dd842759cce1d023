#include "input/manager/parser_manager.h"

#include <cstring>
#include <new>

#include "input/consumer_binary.h"
#include "input/consumers/consumer_passthrough.h"
#include "input/manager/mvc_splitter.h"
#include "input/manager/pes_demux.h"
#include "input/stream_types.h"

CParserManager::CParserManager(uint32_t ringSize, uint32_t ringReserve, SPL::BaseNotify* subscriber,
                               const vek_stream_settings_head& settings, uint32_t auQueueCapacity)
    : CParserFront(ringSize, ringReserve, auQueueCapacity),
      subscriber(subscriber),
      settings(settings) {
  timestampQueue = QueueCreate<TimestampEntry>(2 * auQueueCapacity);
  streamType = settings.stream_type;
  inputFormat = settings.input_format;
  std::memset(&videoFormat, 0, sizeof videoFormat);
  std::memset(&audioFormat, 0, sizeof audioFormat);
  if (settings.format) {
    if (StreamTypeDescribesVideo(streamType)) {
      std::memcpy(&videoFormat, settings.format, sizeof videoFormat);
    } else if (StreamTypeDescribesAudio(streamType)) {
      std::memcpy(&audioFormat, settings.format, sizeof audioFormat);
    }
  }
  if ((streamType >= kStreamTypePcm201 && streamType <= kStreamTypePcm203) ||
      streamType == kStreamTypePcm210 || streamType == kStreamTypePcm214) {
    SetPCMFormat(settings, 0);
  }
}

CParserManager::~CParserManager() {
  delete processor;
  processor = nullptr;
  delete consumer;
  consumer = nullptr;
  QueueDestroy(timestampQueue);
  timestampQueue = nullptr;
  delete[] reorderBuffer;
  reorderBuffer = nullptr;
  delete mvcSplitter;
  mvcSplitter = nullptr;
  delete pesDemux;
  pesDemux = nullptr;
}

uint32_t CParserManager::ReorderPCMSamples(uint8_t* data, uint32_t size, uint32_t channels,
                                           int32_t bitsPerSample) {
  if (!data || channels == 0) return 0;
  uint32_t bytes;
  if (bitsPerSample == 20 || bitsPerSample == 24) {
    bytes = 3;
  } else if (bitsPerSample == 16) {
    bytes = 2;
  } else {
    return 0;
  }
  const uint32_t per = size / channels;
  const uint32_t samples = per / bytes;
  const uint64_t total = static_cast<uint64_t>(samples) * bytes * channels;
  if (total == 0 || total > kReorderBufferSize) return 0;
  if (!reorderBuffer) {
    reorderBuffer = new (std::nothrow) uint8_t[kReorderBufferSize];
    if (!reorderBuffer) return 0;
  }
  // The loops below write every one of the `total` bytes copied back: no clearing needed.
  const uint32_t stride = channels * bytes;
  for (uint32_t ch = 0; ch < channels; ++ch) {
    const uint8_t* in = data + static_cast<size_t>(ch) * per;
    uint8_t* out = reorderBuffer + ch * bytes;
    for (uint32_t i = 0; i < samples; ++i) std::memcpy(out + i * stride, in + i * bytes, bytes);
  }
  std::memcpy(data, reorderBuffer, total);
  return static_cast<uint32_t>(total);
}

uint32_t CParserManager::SetPCMFormat(const vek_stream_settings_head& s, uint32_t rateCode) {
  const int32_t type = s.stream_type;
  if (!StreamTypeIsPcmFramed(type)) return 0;
  streamType = type;
  inputFormat = s.input_format;
  pcmFormat.configured = 0;
  if (!s.format) return 0;
  vek_audio_format format;
  std::memcpy(&format, s.format, sizeof format);
  return PcmComputeFraming(type, &format, rateCode, &pcmFormat) ? 1 : 0;
}

uint32_t CParserManager::CutPCMFrame(int32_t limit) {
  auto* pcm = dynamic_cast<CEventConsumerPCM*>(consumer);
  if (!pcmFormat.configured || !pcm) return 1;
  int64_t left = limit;
  for (;;) {
    const uint32_t frame = PcmFrameSize(streamType, pcmFormat, pcmCadenceIndex);
    // A framing that gives empty frames would never move on.
    if (frame == 0 || frame > 0x7FFFFFFFu) return 1;
    int64_t available = GetUnparsedBytes();
    if (limit > 0 && left < available) available = left;
    if (frame > available) return 0;
    RingBlock block;
    if (GetReadBlock(&block) != 0) return 1;
    au_struct au;
    au.Clear();
    au.picture_type = 4;
    au.size = frame;
    au.position = block.position;
    pcm->PushFrame(&au, pcmFormat);
    left -= frame;
    if (Skip(static_cast<int32_t>(frame)) != 0) return 1;
    processedPosition = block.position + frame;
    pcmCadenceIndex = pcmCadenceIndex >= 4 ? 0 : pcmCadenceIndex + 1;
    if (limit > 0 && left <= 0) return 0;
  }
}

namespace {

// Fills dst with up to n bytes from the host stream, asking at most chunk bytes a call, until
// a call gives nothing. Returns the count copied.
uint32_t FillFromHost(bufstream_tt* source, uint8_t* dst, uint32_t n, uint32_t chunk) {
  uint32_t copied = 0;
  while (copied < n) {
    uint32_t ask = n - copied;
    if (ask > chunk) ask = chunk;
    uint32_t got = source->copy_bytes(source, dst + copied, ask);
    if (got == 0) break;
    if (got > ask) got = ask;
    copied += got;
  }
  return copied;
}

// True when a block with a presentation time finds its time-stamp queue full (an entry is
// kept free, as the queue refuses the last slot).
bool TimestampQueueFull(const vek_block_info* block, TimestampQueue* queue) {
  return block->pts_valid && queue && QueueCount(queue) + 2 > queue->capacity;
}

// Queues the block's times for the unit whose first byte is at `position`.
void QueueBlockTimes(TimestampQueue* queue, const vek_block_info* block, uint64_t position) {
  TimestampEntry e;
  e.position = position;
  e.start = block->pts;
  e.stop = block->stop;
  e.hasDts = block->dts_valid ? 1 : 0;
  e.dts = block->dts_valid ? block->dts : 0;
  QueueAppend(queue, e);
}

}  // namespace

uint32_t CParserManager::PushInputBlock(const vek_block_info* block, bufstream_tt* source) {
  if (!block || !source || !source->copy_bytes || block->size <= 0) return 0;
  const uint32_t want = static_cast<uint32_t>(block->size);
  if (GetFreeBytes() < block->size) return 0;
  if (TimestampQueueFull(block, timestampQueue)) return 0;
  uint32_t chunk = source->chunk_size ? source->chunk_size(source) : want;
  if (chunk == 0) chunk = want;
  RingBlock wb;
  GetWriteBlock(&wb);
  const uint64_t start = wb.position;
  uint32_t stored = 0;
  if (want <= static_cast<uint32_t>(wb.length)) {
    stored = FillFromHost(source, wb.data, want, chunk);
    CommitWrite(static_cast<int32_t>(stored));
  } else {
    const uint32_t first = FillFromHost(source, wb.data, static_cast<uint32_t>(wb.length), chunk);
    CommitWrite(static_cast<int32_t>(first));
    stored = first;
    if (first == static_cast<uint32_t>(wb.length)) {
      RingBlock second;
      GetWriteBlock(&second);
      const uint32_t missing = want - first;
      if (missing <= static_cast<uint32_t>(second.length)) {
        // Bytes the host has handed over are committed even when it runs dry part way: they
        // are gone from the host stream.
        const uint32_t got = FillFromHost(source, second.data, missing, chunk);
        CommitWrite(static_cast<int32_t>(got));
        stored += got;
      }
    }
  }
  if (stored > 0 && block->pts_valid && inputFormat != 1) {
    QueueBlockTimes(timestampQueue, block, start);
  }
  return stored;
}

int32_t CParserManager::PushInputData(const vek_block_info* block, const uint8_t* data) {
  if (!block || block->size <= 0 || !data) return 0;
  const uint32_t want = static_cast<uint32_t>(block->size);
  if (GetFreeBytes() < block->size) return 0;
  if (TimestampQueueFull(block, timestampQueue)) return 0;
  RingBlock wb;
  GetWriteBlock(&wb);
  const uint64_t start = wb.position;
  if (want <= static_cast<uint32_t>(wb.length)) {
    std::memcpy(wb.data, data, want);
    CommitWrite(block->size);
  } else {
    const uint32_t first = static_cast<uint32_t>(wb.length);
    if (first) std::memcpy(wb.data, data, first);
    CommitWrite(static_cast<int32_t>(first));
    RingBlock second;
    GetWriteBlock(&second);
    if (want - first > static_cast<uint32_t>(second.length)) return 0;
    std::memcpy(second.data, data + first, want - first);
    CommitWrite(static_cast<int32_t>(want - first));
  }
  if (block->pts_valid) {
    QueueBlockTimes(timestampQueue, block, start);
  }
  return block->size;
}

namespace {

// Stores the block's bytes in the ring's write blocks as `fill(dst, n, offset)` gives them
// (offset from the block's start; false when the source does not hold them), and queues the
// block's times unless `untimed`. The bytes stored, 0 when refused or the source failed.
template <class Fill>
uint32_t PushPieces(CRingBufferBase* ring, TimestampQueue* queue, const vek_block_info* block,
                    bool untimed, Fill&& fill) {
  if (ring->GetFreeBytes() < block->size) return 0;
  if (TimestampQueueFull(block, queue)) return 0;
  const uint32_t want = static_cast<uint32_t>(block->size);
  uint32_t stored = 0;
  uint64_t start = 0;
  while (stored < want) {
    RingBlock wb;
    ring->GetWriteBlock(&wb);
    if (stored == 0) start = wb.position;
    if (wb.length <= 0) return 0;
    uint32_t n = want - stored;
    if (n > static_cast<uint32_t>(wb.length)) n = static_cast<uint32_t>(wb.length);
    if (!fill(wb.data, n, stored)) return 0;
    ring->CommitWrite(static_cast<int32_t>(n));
    stored += n;
  }
  if (block->pts_valid && !untimed) QueueBlockTimes(queue, block, start);
  return stored;
}

}  // namespace

uint32_t CParserManager::PushFromManager(const vek_block_info* block, CParserManager* source) {
  if (!block || !source || block->size <= 0) return 0;
  return PushPieces(this, timestampQueue, block, inputFormat == 1,
                    [&](uint8_t* dst, uint32_t n, uint32_t) {
                      return source->ReadAUData(dst, n, 0) == 0;
                    });
}

uint32_t CParserManager::PushFromRing(const vek_block_info* block, CRingBufferBase* source,
                                     uint64_t at) {
  if (!block || !source || block->size <= 0) return 0;
  if (TimestampQueueFull(block, timestampQueue)) return 0;
  uint64_t start = 0;
  if (CopyFrom(source, at, block->size, &start) != 0) return 0;
  if (block->pts_valid && inputFormat != 1) QueueBlockTimes(timestampQueue, block, start);
  return static_cast<uint32_t>(block->size);
}

uint32_t CParserManager::PushBinaryBlock(vek_block_info block, uint8_t pictureType) {
  auto* binary = dynamic_cast<CEventConsumerBinary*>(consumer);
  if (binary == nullptr) return 1;
  return binary->PushBlock(block, pictureType);
}

uint32_t CParserManager::PushAU(au_struct* au) {
  auto* passThrough = dynamic_cast<CEventConsumerPassThrough*>(consumer);
  if (!passThrough) return 1;
  passThrough->PushAU(au);
  return 0;
}

void CParserManager::Reset() {
  description.Clear();
  streamType = 0;
  pcmCadenceIndex = 0;
  strictDetection = 1;
  endOfStream = 0;
  // The manager owns both: forgetting them without deleting them would leak them.
  delete processor;
  processor = nullptr;
  delete consumer;
  consumer = nullptr;
}

uint32_t CParserManager::GetLastAUEnd() {
  if (!consumer) return 0;
  // Ring first, then the queue.
  Lock();
  const int32_t n = Count();
  int64_t end = 0;
  if (n > 0) {
    const au_struct newest = *Peek(static_cast<uint32_t>(n - 1));
    end = static_cast<int64_t>(static_cast<uint32_t>(newest.position)) + newest.payload_size -
          static_cast<int64_t>(static_cast<uint32_t>(GetBasePosition()));
  }
  Unlock();
  return end > 0 ? static_cast<uint32_t>(end) : 0;
}

uint32_t CParserManager::IsMVC() {
  const SPL_H264::H264StreamDescriptor& d = videoSetups.h264Detector;
  return d.IsDetected() && d.subsetSps.IsValid() ? 1 : 0;
}

void CParserManager::SkipTo(uint64_t position) {
  if (!lowDelay) return;
  const uint64_t at = GetParsePosition();
  if (position > at) {
    const uint64_t n = position - at;
    const int32_t waiting = GetUnparsedBytes();
    Skip(static_cast<int32_t>(n < static_cast<uint64_t>(waiting) ? n : waiting));
  }
  processedPosition = position;
}

uint32_t CParserManager::ProcessJoined(const RingBlock& tail) {
  const int32_t unparsed = GetUnparsedBytes();
  if (unparsed <= tail.length || static_cast<uint64_t>(unparsed) < joinRetryAt) return 0;
  const uint32_t total = static_cast<uint32_t>(unparsed);
  try {
    if (joinBuffer.size() < total) joinBuffer.resize(total);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  std::memcpy(joinBuffer.data(), tail.data, static_cast<size_t>(tail.length));
  const int32_t rest = static_cast<int32_t>(total) - tail.length;
  if (CopyAt(joinBuffer.data() + tail.length, rest, tail.position + tail.length) != 0) return 0;
  if (endOfStream) processor->EndOfInput();
  processor->Process(tail.position, joinBuffer.data(), static_cast<int32_t>(total), 0);
  const uint32_t consumed = static_cast<uint32_t>(processor->GetConsumedBytes());
  if (consumed == 0) {
    joinRetryAt = 2ull * total;
    return 0;
  }
  joinRetryAt = 0;
  Skip(static_cast<int32_t>(consumed));
  processedPosition = tail.position + consumed;
  processedPosition += static_cast<uint64_t>(processor->GetPendingBytes());
  return consumed;
}

uint32_t CParserManager::ProcessInput(int32_t limit) {
  // PCM has no parser: whole frames are cut as they arrive, so that the ring drains while
  // the stream runs and not only at its end.
  if (!processor && StreamTypeIsPcm(streamType) && inputFormat != 1 &&
      dynamic_cast<CEventConsumerPCM*>(consumer)) {
    return CutPCMFrame(limit) == 1 ? 1 : 0;
  }
  // Nothing to parse for inputs without a processor.
  if (!processor) return 0;
  for (;;) {
    RingBlock block;
    uint8_t wrapped = 0;
    if (GetReadBlock(&block, &wrapped) != 0) return 1;
    const int32_t skip =
        static_cast<int32_t>(static_cast<uint32_t>(processedPosition - block.position));
    if (skip >= block.length) {
      // Bytes the processor announced as payload of its last unit: passed over unread.
      if (skip > 0 && block.length > 0) {
        Skip(block.length);
        if (wrapped) continue;
      }
      return 0;
    }
    const uint8_t* data = block.data;
    int32_t length = block.length;
    uint64_t position = block.position;
    if (skip > 0) {
      data += skip;
      length -= skip;
      position = processedPosition;
    }
    bool capped = false;
    if (limit > 0 && length > limit) {
      length = limit;
      capped = true;
    }
    // After the end of the input, nothing is waited for.
    if (endOfStream) processor->EndOfInput();
    processor->Process(position, data, length, 0);
    const uint32_t consumed = static_cast<uint32_t>(processor->GetConsumedBytes());
    if (!lowDelay) {
      const int64_t move = static_cast<int64_t>(consumed) + skip;
      if (move > 0) Skip(static_cast<int32_t>(move));
      processedPosition += consumed;
      processedPosition += static_cast<uint64_t>(processor->GetPendingBytes());
    }
    if (!wrapped || lowDelay) return 0;
    if (consumed == 0 && skip <= 0) {
      // No progress: with a cap the next call goes on; otherwise the unit at the physical end
      // needs the bytes after the wrap.
      if (capped) return 0;
      RingBlock tail;
      tail.data = const_cast<uint8_t*>(data);
      tail.length = length;
      tail.position = position;
      if (ProcessJoined(tail) == 0) return 0;
    }
  }
}

uint32_t CParserManager::ReadAUData(uint8_t* dst, uint32_t n, uint64_t /*position*/) {
  if (dst == nullptr || n > 0x7FFFFFFFu || ReadAndConsume(dst, static_cast<int32_t>(n)) != 0) {
    return 1;
  }
  TakeQueuedUnits(n);
  return 0;
}

void CParserManager::TakeQueuedUnits(uint32_t n) {
  bytesRead += TakeFrontBytes(n);
}

uint32_t CParserManager::ReleaseBytes(uint32_t n) {
  const uint32_t k = Release(n);
  // Released bytes are gone from the ring; the processor's position only has to stay at or
  // after the new release point (it is a position, not a count).
  if (processedPosition < GetBasePosition()) processedPosition = GetBasePosition();
  return k;
}

uint32_t CParserManager::EndOfStream() {
  endOfStream = 1;
  if (StreamTypeIsBinary(streamType)) return 0;
  if (StreamTypeIsPcm(streamType) && inputFormat != 1) {
    // Whole frames first; what is left becomes the last, partial unit below.
    if (CutPCMFrame(0) == 1) return 0;
  } else {
    if (!processor) {
      strictDetection = 0;
      Initialize(0);
      if (!processor) {
        CRingBufferBase::Reset();
        return 0;
      }
    }
    if (ProcessInput(0) != 0) return 1;
  }
  // Whatever the parser left (a unit cut by the end of the input) joins the last access
  // unit; all of it, also past the physical end of the ring.
  for (;;) {
    RingBlock block;
    uint8_t wrapped = 0;
    if (GetReadBlock(&block, &wrapped) != 0) return 1;
    if (block.length > 0) Skip(block.length);
    processedPosition = block.position + static_cast<uint64_t>(block.length);
    if (!wrapped) break;
  }
  if (consumer) consumer->FlushTo(processedPosition);
  return 0;
}

CParserFront* ParserManagerCreate(uint32_t ringSize, uint32_t ringReserve,
                                  SPL::BaseNotify* subscriber,
                                  const vek_stream_settings_head& settings,
                                  uint32_t auQueueCapacity) {
  return new CParserManager(ringSize, ringReserve, subscriber, settings, auQueueCapacity);
}
