// The progress of a long read of the log, for standard error when it is a
// terminal: one line, drawn in place, with the bytes read, the share of the
// log and the rate; drawn after half a second, at most ten times a second,
// and erased when reading ends.

#ifndef ZUDUVORA_CALLLOG_READ_PROGRESS_H_
#define ZUDUVORA_CALLLOG_READ_PROGRESS_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace zuduvora {

// The line itself, given the time of each step; writes nothing.
class ReadProgress {
 public:
  // `total_bytes`: -1 when not known.
  ReadProgress(int64_t total_bytes, int64_t start_ns)
      : total_bytes_(total_bytes), start_ns_(start_ns) {}

  // Counts `bytes` more as read at `now_ns`: what to write to the terminal
  // now, which lives until the next call.
  std::string_view Advance(size_t bytes, int64_t now_ns);

  // What takes the line drawn last away again.
  std::string_view Erase();

  static constexpr int64_t kFirstDrawNs = 500'000'000;
  static constexpr int64_t kRedrawNs = 100'000'000;

 private:
  int64_t total_bytes_;
  int64_t start_ns_;
  int64_t drawn_ns_ = -1;  // when the line was drawn last, -1 before
  uint64_t bytes_read_ = 0;
  size_t width_ = 0;  // characters on the screen, 0 when erased
  char text_[160];    // holds the longest line, 100 bytes
};

// Told of the bytes of the log as they are read, by several threads at once.
class ReadCounter {
 public:
  virtual void Count(size_t bytes) = 0;

 protected:
  ~ReadCounter() = default;
};

// The progress line for a log read by several threads at once; the
// destructor erases it.
class SharedProgress final : public ReadCounter {
 public:
  explicit SharedProgress(int64_t total_bytes);
  SharedProgress(const SharedProgress&) = delete;
  SharedProgress& operator=(const SharedProgress&) = delete;
  ~SharedProgress();

  void Count(size_t bytes) override;

 private:
  std::mutex mutex_;  // guards progress_ and the line
  ReadProgress progress_;
};

}  // namespace zuduvora

#endif  // ZUDUVORA_CALLLOG_READ_PROGRESS_H_
