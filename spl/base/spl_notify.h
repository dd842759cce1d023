// The listener mechanism: a subject (StreamStateHelper) with its current event and an
// ordered list of listeners (BaseNotify), told synchronously by Notify.
#pragma once

#include <cstdint>

#include "spl/base/spl_alloc.h"
#include "spl/base/spl_event.h"

namespace SPL {

class StreamStateHelper;

// Listener interface. No virtual destructor: listeners are destroyed through their own
// class. A listener with further bases puts this one first.
class BaseNotify {
 public:
  virtual void OnNotify(StreamStateHelper* source) = 0;

 protected:
  ~BaseNotify() = default;
};

class StreamStateHelper : public HookAllocated {
 public:
  StreamStateHelper() = default;
  StreamStateHelper(const StreamStateHelper&) = delete;
  StreamStateHelper& operator=(const StreamStateHelper&) = delete;
  // Frees the list nodes; the listeners are neither told nor destroyed.
  virtual ~StreamStateHelper();

  // Appends the listener unless this exact pointer is already subscribed.
  virtual void Subscribe(BaseNotify* listener);
  // Removes the first node holding this pointer; nothing when it is absent.
  virtual void Unsubscribe(BaseNotify* listener);

  // Calls OnNotify on every listener, front to back. Listeners must not change this
  // subject's list from inside the call.
  void Notify() {
    for (Node* n = listeners.head; n;) {
      n->listener->OnNotify(this);
      n = n->next;  // read only after the listener returned
    }
  }
  BaseEvent* GetEvent() const { return event; }

 protected:
  struct Node : HookAllocated {
    Node* prev;
    Node* next;
    BaseNotify* listener;
  };
  // A doubly linked list of listener pointers; its nodes go through the allocation hooks.
  struct ListenerList {
    Node* head = nullptr;
    Node* tail = nullptr;
  };
  // Subscribed listeners in subscription order (not owned).
  ListenerList listeners;

 public:
  // The current event (not owned); null after construction. The owner writes it before
  // calling Notify.
  BaseEvent* event = nullptr;
};

// A subject with a state value of the owner's enumeration, set together with the event
// before each Notify.
template <class E>
class StreamState : public StreamStateHelper {
 public:
  ~StreamState() override = default;
  E GetState() const { return state; }
  // Sets the current event and state, then tells every listener.
  void Publish(BaseEvent* e, E s) {
    event = e;
    state = s;
    Notify();
  }

  E state = E();
};

}  // namespace SPL
