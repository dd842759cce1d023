/*
 * Expands the id list into a constant table of id and name pairs and finds names in it by linear
 * search.
 */
#include "framework/query_ids.h"

#define VEK_QID_RECORD_(name, value) {value, #name},
const VekQueryIdRecord VekQueryIdTable[] = {VEK_QUERY_ID_LIST(VEK_QID_RECORD_)};
#undef VEK_QID_RECORD_

const int VekQueryIdCount = static_cast<int>(sizeof(VekQueryIdTable) / sizeof(VekQueryIdTable[0]));

const char* VekQueryIdName(uint32_t id) {
  for (int i = 0; i < VekQueryIdCount; ++i) {
    if (VekQueryIdTable[i].id == id) return VekQueryIdTable[i].name;
  }
  return nullptr;
}
