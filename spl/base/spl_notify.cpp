#include "spl/base/spl_notify.h"

namespace SPL {

StreamStateHelper::~StreamStateHelper() {
  Node* n = head_;
  while (n) {
    Node* next = n->next;
    delete n;
    n = next;
  }
  head_ = tail_ = nullptr;
}

void StreamStateHelper::Subscribe(BaseNotify* listener) {
  for (Node* n = head_; n; n = n->next) {
    if (n->listener == listener) return;
  }
  Node* n = new Node;
  n->prev = tail_;
  n->next = nullptr;
  n->listener = listener;
  if (tail_) {
    tail_->next = n;
  } else {
    head_ = n;
  }
  tail_ = n;
}

void StreamStateHelper::Unsubscribe(BaseNotify* listener) {
  for (Node* n = head_; n; n = n->next) {
    if (n->listener != listener) continue;
    if (n->prev) {
      n->prev->next = n->next;
    } else {
      head_ = n->next;
    }
    if (n->next) {
      n->next->prev = n->prev;
    } else {
      tail_ = n->prev;
    }
    delete n;
    return;
  }
}

}  // namespace SPL
