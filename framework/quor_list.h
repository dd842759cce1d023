// The container side's doubly linked list. The list never owns payloads: each node carries one
// data pointer; callers create, link, unlink and free nodes. Functions return 0, or -1 for a
// null argument or an empty list.
#ifndef FRAMEWORK_QUOR_LIST_H
#define FRAMEWORK_QUOR_LIST_H

#include <cstdint>

#include "framework/quor_error.h"
#include "framework/quor_mem.h"

struct QuorListNode {
  void* data;
  QuorListNode* prev;
  QuorListNode* next;
};

struct QuorList {
  QuorListNode* head;
  QuorListNode* tail;
  QuorMemPool* pool;  // the pool the record came from
};

struct QuorListIter {
  QuorListNode* current;
  QuorList* list;
  QuorMemPool* pool;
};

QuorList* QuorListCreate(QuorMemPool* pool);
QuorError QuorListDestroy(QuorList* list);
QuorListNode* QuorListNodeCreate(QuorMemPool* pool);
QuorError QuorListNodeDestroy(QuorListNode* node, QuorMemPool* pool);
QuorError QuorListCount(const QuorList* list, uint32_t* count);
QuorError QuorListPushFront(QuorList* list, QuorListNode* node);
QuorError QuorListPushBack(QuorList* list, QuorListNode* node);
QuorError QuorListPopFront(QuorList* list, QuorListNode** node);
// Unlinks node (which must belong to the list) and returns it in *out.
QuorError QuorListRemove(QuorList* list, QuorListNode* node, QuorListNode** out);
QuorError QuorListRemoveAt(QuorList* list, uint32_t index, QuorListNode** out);
QuorError QuorListGetAt(const QuorList* list, uint32_t index, QuorListNode** node);
QuorError QuorListIsEmpty(const QuorList* list, int* empty);

// ---- Part of the interface that no product path calls
QuorError QuorListNodeSetData(QuorListNode* node, void* data);
QuorError QuorListNodeGetData(const QuorListNode* node, void** data);
QuorError QuorListPopBack(QuorList* list, QuorListNode** node);
QuorError QuorListGetHead(const QuorList* list, QuorListNode** node);
QuorError QuorListGetTail(const QuorList* list, QuorListNode** node);
QuorListIter* QuorListIterCreate(QuorMemPool* pool);
QuorError QuorListIterDestroy(QuorListIter* iter);
QuorError QuorListIterAttach(QuorList* list, QuorListIter* iter);
QuorError QuorListIterFirst(QuorListIter* iter);
QuorError QuorListIterLast(QuorListIter* iter);
QuorError QuorListIterGet(const QuorListIter* iter, QuorListNode** node);
QuorError QuorListIterNext(QuorListIter* iter);

#endif  // FRAMEWORK_QUOR_LIST_H
