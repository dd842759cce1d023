// The library's one lock: a plain record around a default (non-recursive) POSIX mutex.
// The parser classes take no lock; the front ends embed this record where they need one.
#pragma once

#include <pthread.h>

#include <cstdint>

struct Mutex {
  pthread_mutexattr_t attr;
  pthread_mutex_t mutex;
};

// 0 on success, 1 when the attribute could not be initialised (the mutex is left alone),
// 2 when the mutex could not be initialised.
uint32_t MutexInit(Mutex* m);
// The three below pass the platform's result through (0 on success, an errno value else).
// Locking and unlocking are inline: a ring takes its lock once per access unit.
int32_t MutexDestroy(Mutex* m);
inline int32_t MutexLock(Mutex* m) {
  return pthread_mutex_lock(&m->mutex);
}
inline int32_t MutexUnlock(Mutex* m) {
  return pthread_mutex_unlock(&m->mutex);
}

// Holds a mutex locked from construction to destruction.
class MutexGuard {
 public:
  explicit MutexGuard(Mutex* m) : m_(m) { MutexLock(m_); }
  ~MutexGuard() { MutexUnlock(m_); }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

 private:
  Mutex* m_;
};
