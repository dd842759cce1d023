// The creation of a codec's processor and consumer pair, shared by the codec set-ups.
#pragma once

#include <new>

#include "input/manager/parser_manager.h"

// Creates the processor and consumer of a codec into *processor and *consumer unless a pair
// exists (the consumer subscribed to the processor's stream, the listener to the consumer);
// *out is then the pair's consumer of this codec, or null when the existing pair is of
// another codec. *created (when given) tells whether the pair is new. False when the pair in
// place is of another codec or the new one cannot be made (nothing is left behind).
template <class Processor, class Consumer>
bool EnsureCodecPair(SPL::ParserProcessorBase** processor, CEventConsumerBase** consumer,
                     TimestampQueue* timestampQueue, SPL::BaseNotify* subscriber, Consumer** out,
                     bool* created) {
  *out = nullptr;
  if (created) *created = false;
  if (*processor) {
    // Never hand another codec's consumer to this set-up.
    *out = dynamic_cast<Consumer*>(*consumer);
    return *out != nullptr;
  }
  Processor* p = nullptr;
  Consumer* c = nullptr;
  try {
    p = new Processor();
    c = new Consumer(timestampQueue);
    if (subscriber) c->Subscribe(subscriber);
    p->stream.Subscribe(c);
  } catch (const std::bad_alloc&) {
    delete p;
    delete c;
    return false;
  }
  *processor = p;
  *consumer = c;
  *out = c;
  if (created) *created = true;
  return true;
}

template <class Processor, class Consumer>
bool CParserManager::EnsurePair(Consumer** out) {
  return EnsureCodecPair<Processor>(&processor, &consumer, timestampQueue, subscriber, out,
                                    nullptr);
}
