// The creation of a codec's processor and consumer pair, shared by the codec set-ups.
#pragma once

#include <new>

#include "input/manager/parser_manager.h"

template <class Processor, class Consumer>
bool CParserManager::EnsurePair(Consumer** out) {
  *out = nullptr;
  if (processor) {
    // Never hand another codec's consumer to this set-up.
    *out = dynamic_cast<Consumer*>(consumer);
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
  processor = p;
  consumer = c;
  *out = c;
  return true;
}
