// The split phase: one report block per MSN index, the rows of
// report/report_rows.h around the index's calls.  While the log is read in
// parts (calllog/log_parts.h), each part's calls of an index are a
// batch of its report, written as soon as it is made.

#ifndef ZUDUVORA_APP_SPLIT_BY_MSN_H_
#define ZUDUVORA_APP_SPLIT_BY_MSN_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "calllog/calls_by_msn.h"
#include "calllog/log_parts.h"
#include "calllog/read_progress.h"
#include "platform/file.h"
#include "report/report_files.h"
#include "report/report_rows.h"
#include "text/path.h"

namespace zuduvora {

// The reports' batches as the log `log` is read in its parts `parts`: the
// heading before the first, the empty row and the totals row after the
// last.  Once every part is read, Finish shows the end of the read phase
// (calllog/log_check.h, ShowLogRead) and of the split: a log cut
// while it was read raises the input/output fault, an overflowing total the
// overflow fault, and then "Die Datei: <input_path> wurde gepr\x81" "ft."
// and an empty line follow.
class MsnBatches final : public BatchSource {
 public:
  // `progress`, when it holds a line, is erased at the end of the read.
  MsnBatches(const Path& input_path, platform::InputFile& log, int64_t size,
             LogParts& parts, std::optional<SharedProgress>& progress);

  size_t Threads() const override { return parts_.Plan().Threads; }
  size_t Slots() const override { return parts_.Plan().Slots; }
  bool Fills() const override { return parts_.Fills(); }
  bool Fill(size_t slot, size_t part) override {
    return parts_.Fill(slot, part);
  }
  Made Make(size_t slot, size_t part) override;
  std::span<const std::string_view> Batch(size_t slot, int n) override {
    return parts_.Calls(slot, n);
  }
  size_t MostPieces() const override { return parts_.MostPieces(); }
  void Join(size_t slot) override;
  void Free(size_t slot) override { parts_.Free(slot); }
  bool Finish() override;
  uint64_t BlockBytes(int n) const override {
    return head_.size() + call_bytes_[n] + tails_[n].size();
  }
  std::string_view Head(int) const override { return head_; }
  std::string_view Tail(int n) const override { return tails_[n]; }
  void Interrupted() override { progress_.reset(); }

 private:
  const Path& input_path_;
  platform::InputFile& log_;
  const int64_t size_;
  LogParts& parts_;
  std::optional<SharedProgress>& progress_;
  const std::string head_;
  std::array<std::string, kMsnIndexCount> tails_;
  std::array<uint64_t, kMsnIndexCount> call_bytes_{};
};

}  // namespace zuduvora

#endif  // ZUDUVORA_APP_SPLIT_BY_MSN_H_
