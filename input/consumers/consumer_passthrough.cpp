/*
 * Publishes a record its caller has already filled in; a null record is skipped and also returns
 * 0.
 */
#include "input/consumers/consumer_passthrough.h"

uint32_t CEventConsumerPassThrough::PushAU(au_struct* au) {
  if (!au) return 0;
  PublishRecord(auEvent, GenericParserState_AU, au);
  return 0;
}
