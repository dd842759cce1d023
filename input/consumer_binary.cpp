/*
 * Publishes one access unit record per input block, timed and sized from the block itself, and
 * drops the queued timestamps.
 */
#include "input/consumer_binary.h"

#include "input/au_queue.h"

uint32_t CEventConsumerBinary::PushBlock(vek_block_info block, uint8_t pictureType) {
  au_struct au;
  au.position = block.position;
  au.dts = au.pts = block.pts;
  au.source_dts = 0;
  // A stop at or before pts gives 0, not a negative difference.
  au.duration = block.stop > block.pts ? block.stop - block.pts : 0;
  au.size = au.payload_size = block.size > 0 ? static_cast<uint32_t>(block.size) : 0;
  au.picture_type = pictureType;
  if (timestampQueue != nullptr) QueueEmpty(timestampQueue);
  PublishRecord(auEvent, GenericParserState_AU, &au);
  return 0;
}
