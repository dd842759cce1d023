// Freeing the framework lists that the EBML code builds (schema definitions, trees, fix-ups).
#ifndef MATROSKA_EBML_EBML_LIST_H
#define MATROSKA_EBML_EBML_LIST_H

#include "framework/quor_list.h"

// Frees every node of a list (into the list's pool) and then the list; each payload is first
// handed to freeData. A null list is left alone.
template <typename F>
void EbmlListFree(QuorList* list, F freeData) {
  if (!list) return;
  QuorListNode* node = list->head;
  while (node) {
    QuorListNode* next = node->next;
    freeData(node->data);
    QuorListNodeDestroy(node, list->pool);
    node = next;
  }
  QuorListDestroy(list);
}

// The same for a list that does not own its payloads.
inline void EbmlListFreeNodes(QuorList* list) {
  EbmlListFree(list, [](void*) {});
}

#endif  // MATROSKA_EBML_EBML_LIST_H
