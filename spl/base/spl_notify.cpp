/*
 * Maintains the listener list in subscription order; head and tail are either both null or both
 * set, and a tail pointer lets a new node be linked without a second walk.
 */
#include "spl/base/spl_notify.h"

namespace SPL {

StreamStateHelper::~StreamStateHelper() {
  Node* n = listeners.head;
  while (n) {
    Node* next = n->next;
    delete n;
    n = next;
  }
  listeners.head = listeners.tail = nullptr;
}

void StreamStateHelper::Subscribe(BaseNotify* listener) {
  for (Node* n = listeners.head; n; n = n->next) {
    if (n->listener == listener) return;
  }
  Node* n = new Node;
  n->prev = listeners.tail;
  n->next = nullptr;
  n->listener = listener;
  if (listeners.tail) {
    listeners.tail->next = n;
  } else {
    listeners.head = n;
  }
  listeners.tail = n;
}

void StreamStateHelper::Unsubscribe(BaseNotify* listener) {
  for (Node* n = listeners.head; n; n = n->next) {
    if (n->listener != listener) continue;
    if (n->prev) {
      n->prev->next = n->next;
    } else {
      listeners.head = n->next;
    }
    if (n->next) {
      n->next->prev = n->prev;
    } else {
      // For a sole node prev is null, so head and tail both end up null.
      listeners.tail = n->prev;
    }
    delete n;
    return;
  }
}

}  // namespace SPL
