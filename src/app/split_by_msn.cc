#include "app/split_by_msn.h"

#include <cerrno>

#include "calllog/log_check.h"
#include "platform/console.h"
#include "platform/fault.h"
#include "platform/interrupt.h"
#include "report/report_rows.h"
#include "text/text_line.h"

namespace zuduvora {
namespace {

// The cause of the fault of a log that became shorter while it was read.
constexpr char kCutWhileRead[] = "die Datei wurde beim Lesen gekuerzt";

}  // namespace

MsnBatches::MsnBatches(const Path& input_path, platform::InputFile& log,
                       int64_t size, LogParts& parts,
                       std::optional<SharedProgress>& progress)
    : input_path_(input_path),
      log_(log),
      size_(size),
      parts_(parts),
      progress_(progress),
      head_(std::string(ReportHeader) + "\r\n") {}

BatchSource::Made MsnBatches::Make(size_t slot, size_t part) {
  switch (parts_.Make(slot, part)) {
    case LogParts::Made::kPart:
      return Made::kPart;
    case LogParts::Made::kLast:
      return Made::kLast;
    case LogParts::Made::kNone:
      break;
  }
  return Made::kNone;
}

void MsnBatches::Join(size_t slot) {
  for (int n = 0; n < kMsnIndexCount; ++n) {
    call_bytes_[n] += parts_.CallBytes(slot, n);
  }
  parts_.Join(slot);
}

bool MsnBatches::Finish() {
  progress_.reset();
  // A stop signal that cut the reading short ends the run, before anything
  // is shown.
  if (platform::InterruptPending()) return false;
  // A log that is shorter now than when reading began was cut under the
  // run: what was read of it may be torn.
  if (parts_.CutWhileRead()) {
    platform::RaiseFault(platform::FaultKind::kInOutError,
                         {log_.Path(), {}, 0, kCutWhileRead});
  }
  if (size_ >= 0) {
    const int64_t size_now = log_.RegularFileSize();
    if (size_now < 0) {
      platform::RaiseFault(platform::FaultKind::kInOutError,
                           {log_.Path(), {}, errno});
    }
    if (size_now < size_) {
      platform::RaiseFault(platform::FaultKind::kInOutError,
                           {log_.Path(), {}, 0, kCutWhileRead});
    }
  }
  log_.Close();
  if (ShowLogRead(input_path_, parts_.Form()) == LogRead::kNoCallLog) {
    return false;
  }
  const CallsByMsn& sums = parts_.Sums();
  for (int n = 0; n <= sums.HighestMsnIndex; ++n) {
    if (sums.TotalOverflowed(n)) {
      platform::RaiseFault(platform::FaultKind::kIntOverflow, OverflowOf(n));
    }
    std::string& tail = tails_[n];
    tail.assign(EmptyRow);
    tail += "\r\n";
    const TextLine totals = TotalsRow(sums.ChargeTotal(n));
    tail.append(totals.data(), totals.size());
    tail += "\r\n";
  }
  platform::WriteComposedLine(
      TextLine::kMaxBytes,
      {"Die Datei: ", platform::UserBytes(input_path_.Shown),
       " wurde gepr\x81"
       "ft."});
  platform::WriteConsoleLine({});
  return true;
}

}  // namespace zuduvora
