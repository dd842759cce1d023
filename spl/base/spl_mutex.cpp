#include "spl/base/spl_mutex.h"

uint32_t MutexInit(Mutex* m) {
  if (pthread_mutexattr_init(&m->attr) != 0) return 1;
  if (pthread_mutex_init(&m->mutex, &m->attr) != 0) return 2;
  return 0;
}

// The attribute stays initialised: a record may be initialised again after this.
int32_t MutexDestroy(Mutex* m) {
  return pthread_mutex_destroy(&m->mutex);
}
