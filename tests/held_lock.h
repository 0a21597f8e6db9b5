// Another run's lock, held by the test, and knowing that the tool waits for
// one.

#ifndef ZUDUVORA_TESTS_HELD_LOCK_H_
#define ZUDUVORA_TESTS_HELD_LOCK_H_

#include <string>
#include <vector>

#include "scoped_temp_dir.h"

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

// Tells the test each time a process tries a lock that another holds (a
// flock with LOCK_NB that fails with EWOULDBLOCK), so that the test knows,
// rather than guesses from time, that the process waits for it.  The tool
// tells with the fault library preloaded (Env()); a process forked from the
// test tells through the test's own flock, which passes every call on.
// Each try is a byte in a FIFO that the test reads.
class LockWaits {
 public:
  LockWaits();
  ~LockWaits();
  LockWaits(const LockWaits&) = delete;
  LockWaits& operator=(const LockWaits&) = delete;

  // What a run of the tool that tells needs in its environment.
  std::vector<std::string> Env() const;

  // Waits until process `pid`, the test's child, waits for a lock that
  // another holds (it has tried one twice), or has ended; true in the first
  // case.  The child is left to be collected.
  bool Wait(int pid);

  // Forgets the tries told so far.
  void Forget();

  // Counts the tries told until process `pid` ends; returns as soon as
  // there are more than `most`, with the process still running, maybe.
  int TriesUntilEnd(int pid, int most);

 private:
  // The tries told since the last read, without waiting.
  int Told();
  // Waits until a try is told or `pid` has ended; false in the second
  // case.
  bool Next(int pid);

  ScopedTempDir dir_;
  std::string fifo_;
  int reader_ = -1;
  int writer_ = -1;  // for processes forked from the test
};

}  // namespace zuduvora::test

#endif  // ZUDUVORA_TESTS_HELD_LOCK_H_
