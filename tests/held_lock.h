// Another run's lock, held by the test, and seeing that the tool waits for
// one.

#ifndef ZUDUVORA_TESTS_HELD_LOCK_H_
#define ZUDUVORA_TESTS_HELD_LOCK_H_

#include <string>

namespace zuduvora::test {

// Holds the lock on `path`, made empty when missing, until released.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path);
  ~HeldLock() { Release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  void Release();

 private:
  int fd_;
};

// Waits until process `pid` waits for a lock (its main thread sleeps
// between two tries of one, the tool's only sleep), or has ended; true in
// the first case.
bool WaitsForALock(int pid);

}  // namespace zuduvora::test

#endif  // ZUDUVORA_TESTS_HELD_LOCK_H_
