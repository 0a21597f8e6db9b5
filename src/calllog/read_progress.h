// The progress of a long read of the log, for standard error when it is a
// terminal: one line, drawn in place, with the bytes read, the share of the
// log where its size is known, and the rate.  It appears once reading has
// taken half a second, is redrawn at most ten times a second, and is erased
// when reading ends, so that nothing of it stays on the screen.

#ifndef ZUDUVORA_CALLLOG_READ_PROGRESS_H_
#define ZUDUVORA_CALLLOG_READ_PROGRESS_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "platform/file.h"

namespace zuduvora {

// The progress line itself, given the time of each step; writes nothing.
class ReadProgress {
 public:
  // `total_bytes` is the size of the log, or -1 when it is not known (a
  // pipe); reading started at `start_ns`.
  ReadProgress(int64_t total_bytes, int64_t start_ns)
      : total_bytes_(total_bytes), start_ns_(start_ns) {}

  // Counts `bytes` more as read at `now_ns` and returns what to write to the
  // terminal now: the line redrawn from its start, or nothing.  The view
  // lives until the next call.
  std::string_view Advance(size_t bytes, int64_t now_ns);

  // What takes the line drawn last away again; nothing when none was drawn.
  std::string_view Erase();

  static constexpr int64_t kFirstDrawNs = 500'000'000;
  static constexpr int64_t kRedrawNs = 100'000'000;

 private:
  int64_t total_bytes_;
  int64_t start_ns_;
  int64_t drawn_ns_ = -1;  // when the line was drawn last, -1 before
  uint64_t bytes_read_ = 0;
  size_t width_ = 0;  // characters on the screen, 0 when erased
  char text_[160];
};

// Told of the bytes of the log as they are read, by several reading threads,
// one at a time.
class ReadCounter {
 public:
  virtual void Count(size_t bytes) = 0;

 protected:
  ~ReadCounter() = default;
};

// The progress line for a log read by several threads at once: each read
// counts, whichever thread made it.  The destructor erases the line.
class SharedProgress final : public ReadCounter {
 public:
  explicit SharedProgress(int64_t total_bytes);
  SharedProgress(const SharedProgress&) = delete;
  SharedProgress& operator=(const SharedProgress&) = delete;
  ~SharedProgress();

  void Count(size_t bytes) override;

 private:
  std::mutex mutex_;  // guards progress_ and the line on the terminal
  ReadProgress progress_;
};

}  // namespace zuduvora

#endif  // ZUDUVORA_CALLLOG_READ_PROGRESS_H_
