/*
 * Keeps a doubly linked list of separately allocated nodes that carry a caller's data pointer. The
 * push calls link a node in, the pop and remove calls all go through Unlink and hand the node
 * back, still allocated, for the caller to reuse or destroy. An iterator is a cursor: it must be
 * attached to a list first, then is read and advanced by alternating get and next. Nothing here
 * locks, and list changes do not update iterators.
 */
#include "framework/quor_list.h"

namespace {

// The single failure code here: a null argument, an empty list and an index past the end cannot be
// told apart by the caller.
constexpr QuorError kFail = QUOR_ERR_GENERAL;

}  // namespace

QuorList* QuorListCreate(QuorMemPool* pool) {
  QuorList* list = static_cast<QuorList*>(QuorMemAlloc(sizeof(QuorList), pool));
  // Only the pool is stored, so a new list is empty only if QuorMemAlloc returns zeroed memory.
  if (list) list->pool = pool;
  return list;
}

QuorError QuorListDestroy(QuorList* list) {
  if (!list) return kFail;
  // Frees the list record alone; nodes still linked must be popped and destroyed beforehand or
  // their owner must keep track of them.
  return QuorMemFree(list, list->pool) < 0 ? kFail : QUOR_OK;
}

QuorListNode* QuorListNodeCreate(QuorMemPool* pool) {
  return static_cast<QuorListNode*>(QuorMemAlloc(sizeof(QuorListNode), pool));
}

QuorError QuorListNodeDestroy(QuorListNode* node, QuorMemPool* pool) {
  if (!node) return kFail;
  return QuorMemFree(node, pool) < 0 ? kFail : QUOR_OK;
}

QuorError QuorListNodeSetData(QuorListNode* node, void* data) {
  if (!node) return kFail;
  node->data = data;
  return QUOR_OK;
}

QuorError QuorListNodeGetData(const QuorListNode* node, void** data) {
  if (!node || !data) return kFail;
  *data = node->data;
  return QUOR_OK;
}

QuorError QuorListCount(const QuorList* list, uint32_t* count) {
  if (!list || !count) return kFail;
  uint32_t n = 0;
  // No count is stored, so each call walks the whole list.
  for (const QuorListNode* p = list->head; p; p = p->next) ++n;
  *count = n;
  return QUOR_OK;
}

QuorError QuorListPushFront(QuorList* list, QuorListNode* node) {
  if (!list || !node) return kFail;
  node->prev = nullptr;
  node->next = list->head;
  // An empty list has no head to link back from, so the node becomes the tail as well.
  if (list->head)
    list->head->prev = node;
  else
    list->tail = node;
  list->head = node;
  return QUOR_OK;
}

QuorError QuorListPushBack(QuorList* list, QuorListNode* node) {
  if (!list || !node) return kFail;
  node->next = nullptr;
  node->prev = list->tail;
  if (list->tail)
    list->tail->next = node;
  else
    list->head = node;
  list->tail = node;
  return QUOR_OK;
}

namespace {

// Unlinks a node of a non-empty list; the node's own links stay as they were.
void Unlink(QuorList* list, QuorListNode* node) {
  // Head equals tail when one node is left, so both ends are cleared together. The node must
  // belong to this list, as membership is not checked.
  if (list->head == list->tail) {
    list->head = list->tail = nullptr;
    return;
  }
  if (node == list->head) {
    list->head = node->next;
    if (list->head) list->head->prev = nullptr;
  } else if (node == list->tail) {
    list->tail = node->prev;
    if (list->tail) list->tail->next = nullptr;
  } else {
    // A middle node: with A, B, C, removing B makes A's next C and C's prev A.
    if (node->prev) node->prev->next = node->next;
    if (node->next) node->next->prev = node->prev;
  }
}

}  // namespace

QuorError QuorListPopFront(QuorList* list, QuorListNode** node) {
  if (node) *node = nullptr;
  if (!list || !node || !list->head) return kFail;
  *node = list->head;
  Unlink(list, list->head);
  return QUOR_OK;
}

QuorError QuorListPopBack(QuorList* list, QuorListNode** node) {
  if (node) *node = nullptr;
  if (!list || !node || !list->tail) return kFail;
  *node = list->tail;
  Unlink(list, list->tail);
  return QUOR_OK;
}

QuorError QuorListRemove(QuorList* list, QuorListNode* node, QuorListNode** out) {
  if (out) *out = nullptr;
  if (!list || !node || !out || !list->head) return kFail;
  Unlink(list, node);
  *out = node;
  return QUOR_OK;
}

QuorError QuorListRemoveAt(QuorList* list, uint32_t index, QuorListNode** out) {
  if (out) *out = nullptr;
  QuorListNode* node = nullptr;
  // QuorListGetAt also rejects a null list, so Unlink gets a node known to be in it.
  if (!out || QuorListGetAt(list, index, &node) < 0) return kFail;
  Unlink(list, node);
  *out = node;
  return QUOR_OK;
}

QuorError QuorListGetHead(const QuorList* list, QuorListNode** node) {
  if (node) *node = nullptr;
  if (!list || !node || !list->head) return kFail;
  *node = list->head;
  return QUOR_OK;
}

QuorError QuorListGetTail(const QuorList* list, QuorListNode** node) {
  if (node) *node = nullptr;
  if (!list || !node || !list->tail) return kFail;
  *node = list->tail;
  return QUOR_OK;
}

QuorError QuorListGetAt(const QuorList* list, uint32_t index, QuorListNode** node) {
  if (node) *node = nullptr;
  if (!list || !node) return kFail;
  QuorListNode* p = list->head;
  // Stops early when the nodes run out: index 2 in a list of two leaves p null and fails.
  for (uint32_t i = 0; p && i < index; ++i) p = p->next;
  if (!p) return kFail;
  *node = p;
  return QUOR_OK;
}

QuorError QuorListIsEmpty(const QuorList* list, int* empty) {
  if (!list || !empty) return kFail;
  *empty = list->head ? 0 : 1;
  return QUOR_OK;
}

QuorListIter* QuorListIterCreate(QuorMemPool* pool) {
  QuorListIter* it = static_cast<QuorListIter*>(QuorMemAlloc(sizeof(QuorListIter), pool));
  if (it) it->pool = pool;
  return it;
}

QuorError QuorListIterDestroy(QuorListIter* iter) {
  if (!iter) return kFail;
  return QuorMemFree(iter, iter->pool) < 0 ? kFail : QUOR_OK;
}

QuorError QuorListIterAttach(QuorList* list, QuorListIter* iter) {
  if (!list || !iter) return kFail;
  iter->list = list;
  // Attaching to an empty list succeeds with a null current node.
  iter->current = list->head;
  return QUOR_OK;
}

QuorError QuorListIterFirst(QuorListIter* iter) {
  // On an empty list this fails and leaves the cursor where it was.
  if (!iter || !iter->list || !iter->list->head) return kFail;
  iter->current = iter->list->head;
  return QUOR_OK;
}

QuorError QuorListIterLast(QuorListIter* iter) {
  if (!iter || !iter->list || !iter->list->tail) return kFail;
  iter->current = iter->list->tail;
  return QUOR_OK;
}

QuorError QuorListIterGet(const QuorListIter* iter, QuorListNode** node) {
  if (!iter || !node) return kFail;
  *node = iter->current;
  return QUOR_OK;
}

QuorError QuorListIterNext(QuorListIter* iter) {
  if (!iter) return kFail;
  // Stepping past the last node makes current null, and further calls still succeed, so a loop
  // must end on the null node from QuorListIterGet, not on an error. The node is read here, so
  // advance before freeing it.
  if (iter->current) iter->current = iter->current->next;
  return QUOR_OK;
}
