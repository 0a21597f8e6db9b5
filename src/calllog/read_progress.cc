/*
 * Turns byte counts from reading threads into one terminal line that is redrawn in place.
 * SharedProgress takes each count under its mutex, has ReadProgress decide by the clock whether a
 * redraw is due, and writes the text it returns. The width of the last line drawn is kept, so that
 * a shorter line or the final erase can blank it out.
 */
#include "calllog/read_progress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/process.h"

namespace zuduvora {
namespace {

// `bytes` as "12,3 MiB": one decimal, with the German decimal comma.
void FormatAmount(char* out, size_t size, double bytes) {
  const char* unit = "KiB";
  double scaled = bytes / 1024;
  for (const char* larger : {"MiB", "GiB"}) {
    if (scaled < 1024) break;
    unit = larger;
    scaled /= 1024;
  }
  // Rounds to the nearest tenth in whole numbers: 12,900,000 bytes are 12.302 MiB, so 123 tenths,
  // "12,3 MiB".
  const auto tenths = static_cast<unsigned long long>(scaled * 10 + 0.5);
  std::snprintf(out, size, "%llu,%llu %s", tenths / 10, tenths % 10, unit);
}

}  // namespace

std::string_view ReadProgress::Advance(size_t bytes, int64_t now_ns) {
  bytes_read_ += bytes;
  const int64_t elapsed = now_ns - start_ns_;
  // Bytes are counted even when nothing is drawn; the first draw is timed from the start, later
  // ones from the last draw.
  if (drawn_ns_ < 0 ? elapsed < kFirstDrawNs : now_ns - drawn_ns_ < kRedrawNs) {
    return {};
  }
  drawn_ns_ = now_ns;

  char read[32];
  char rate[32];
  char share[16] = "";
  FormatAmount(read, sizeof(read), static_cast<double>(bytes_read_));
  // The average since the start, not the current speed; at least 1 ns keeps the division defined.
  FormatAmount(rate, sizeof(rate),
               static_cast<double>(bytes_read_) * 1e9 /
                   static_cast<double>(std::max<int64_t>(elapsed, 1)));
  // Leaves the share out for an unknown size (-1) and avoids dividing by zero for an empty log.
  if (total_bytes_ > 0) {
    const uint64_t total = static_cast<uint64_t>(total_bytes_);
    // A log that grows while it is read stays at 100 %.
    std::snprintf(share, sizeof(share), " (%llu %%)",
                  static_cast<unsigned long long>(
                      std::min<uint64_t>(100, bytes_read_ * 100 / total)));
  }
  size_t n = static_cast<size_t>(std::snprintf(text_, sizeof(text_),
                                               "\rzuduvora: %s gelesen%s, %s/s",
                                               read, share, rate));

  // Blanks over what is left of a longer line before.
  const size_t width = n - 1;
  // From 40 characters to 38, two blanks are added, yet width_ becomes 38.
  if (width_ > width) {
    std::memset(text_ + n, ' ', width_ - width);
    n += width_ - width;
  }
  width_ = width;
  return {text_, n};
}

std::string_view ReadProgress::Erase() {
  if (width_ == 0) return {};
  text_[0] = '\r';
  std::memset(text_ + 1, ' ', width_);
  text_[width_ + 1] = '\r';
  const size_t n = width_ + 2;
  // A second Erase then gives nothing.
  width_ = 0;
  return {text_, n};
}

SharedProgress::SharedProgress(int64_t total_bytes)
    : progress_(total_bytes, platform::MonotonicNanos()) {}

// Takes no lock, so no thread may still be counting.
SharedProgress::~SharedProgress() { platform::WriteError(progress_.Erase()); }

void SharedProgress::Count(size_t bytes) {
  // Held through the write, as the text lies in a buffer the next Advance overwrites.
  std::lock_guard<std::mutex> lock(mutex_);
  platform::WriteError(progress_.Advance(bytes, platform::MonotonicNanos()));
}

}  // namespace zuduvora
