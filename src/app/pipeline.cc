#include "app/pipeline.h"

#include <algorithm>

#include "calllog/log_check.h"
#include "platform/console.h"
#include "platform/fault.h"
#include "platform/jobs.h"
#include "platform/stop_signals.h"
#include "report/journal.h"
#include "report/report_rows.h"
#include "text/text_line.h"

namespace zuduvora {
namespace {

constexpr char kChangedWhileRead[] =
    "das Protokoll wurde waehrend des Lesens geaendert; "
    "bitte den Lauf wiederholen";

// Runs `work` without the lock: the fault it raised, if any.
template <typename Work>
std::exception_ptr Unlocked(std::unique_lock<std::mutex>& lock, Work work) {
  lock.unlock();
  std::exception_ptr error;
  try {
    work();
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  return error;
}

bool Done(const RunState& s) {
  if (s.Stopped) return true;
  if (!s.Finished) return false;
  if (s.Stage == RunStage::kDropped) return true;
  if (s.Stage != RunStage::kOpen || !s.Outcome.Announced) return false;
  for (int n = 0; n < s.Reports; ++n) {
    if (!s.Report[n].Closed) return false;
  }
  return true;
}

// A part is freed once it is joined and every report has written it, or,
// from the end of the log on, once it is made.
bool CanFree(const RunState& s) {
  if (!s.IsMade(s.Freed)) return false;
  if (s.Freed >= s.End) return true;
  if (s.Freed >= s.Joined) return false;
  for (int n = 0; n < s.Reports; ++n) {
    if (s.Report[n].Next <= s.Freed) return false;
  }
  return true;
}

// Report n's batch of part Next, whether or not a thread writes the report.
// Before the reports are open only empty batches pass; the last batch goes
// with the last rows, unless the report is a second name.
bool NextBatchGoes(const RunState& s, int n) {
  const ReportState& r = s.Report[n];
  if (r.Next >= s.End || !s.IsMade(r.Next)) return false;
  if (!s.HasText(r.Next, n) || s.Stage == RunStage::kDropped) return true;
  return s.Stage == RunStage::kOpen &&
         (r.Next + 1 < s.End || r.SharesWith >= 0);
}

// Once the read has ended: a report whose batches are written but the
// last, a second name once its earlier report is closed.
bool CanWriteLast(const RunState& s, int n) {
  const ReportState& r = s.Report[n];
  if (!s.Finished || s.Stage != RunStage::kOpen || r.Busy || r.Closed) {
    return false;
  }
  if (r.SharesWith >= 0) {
    return r.Next >= s.End && s.Report[r.SharesWith].Closed;
  }
  return r.Next + 1 >= s.End;
}

bool CanMake(const RunState& s) {
  return s.NextMake < s.End && s.HasRoom(s.NextMake) &&
         (!s.Fills || s.NextMake < s.Filled);
}

}  // namespace

Step DecideStep(const RunState& s, bool main) {
  if (Done(s)) return {StepKind::kDone};
  if (s.Joined < s.End && s.IsMade(s.Joined)) return {StepKind::kJoin};
  if (CanFree(s)) return {StepKind::kFree};
  if (main) {
    if (!s.Finished && s.Joined >= s.End) return {StepKind::kFinishRead};
    if (s.Stage == RunStage::kNotOpen &&
        (s.Finished || !s.HasRoom(s.Fills ? s.Filled : s.NextMake))) {
      return {StepKind::kOpen};
    }
    if (s.Finished && s.Stage == RunStage::kOpen && !s.Outcome.Announced) {
      return {StepKind::kAnnounce};
    }
    if (s.Fills && s.Filled < s.End) {
      if (s.HasRoom(s.Filled)) return {StepKind::kFill};
      // So that the stream is read again as soon as a slot is free.
      if (s.Helpers > 0) return {StepKind::kWait};
    }
  }
  for (int n = 0; n < s.Reports; ++n) {
    if (CanWriteLast(s, n)) return {StepKind::kWriteLast, n};
  }
  for (int n = 0; n < s.Reports; ++n) {
    if (!s.Report[n].Busy && NextBatchGoes(s, n)) return {StepKind::kWrite, n};
  }
  if (CanMake(s)) return {StepKind::kMake};
  return {StepKind::kWait};
}

Pipeline::Pipeline(const Path& input_path, platform::InputFile& log,
                   int64_t size, LogParts& parts,
                   std::optional<SharedProgress>& progress)
    : input_path_(input_path),
      log_(log),
      size_(size),
      parts_(parts),
      progress_(progress),
      head_(std::string(ReportHeader) + "\r\n"),
      state_(parts.Sums().HighestMsnIndex + 1,
             std::max<size_t>(parts.Plan().Slots, 1), parts.Fills()) {
  for (ReportState& report : state_.Report) {
    report.Lead.reserve(kBlockStartBytes);
    report.Pieces.reserve(parts.MostPieces() + 4);
  }
}

WriteOutcome Pipeline::Write(ReportTransaction& run, const Path& output_dir,
                             platform::Console& console) {
  run_ = &run;
  output_dir_ = &output_dir;
  console_ = &console;
  // Job 0 runs on the caller's thread.
  auto work = [this](size_t job) { Work(job == 0); };
  platform::RunOnThreads(parts_.Plan().Threads, work);
  WriteOutcome outcome = state_.Outcome;
  while (outcome.Whole < state_.Reports && state_.Report[outcome.Whole].Whole) {
    ++outcome.Whole;
  }
  return outcome;
}

void Pipeline::Work(bool main) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!main) ++state_.Helpers;
  // The others are woken once a run of joins and frees is done, before a
  // step that may take long; a wait changes nothing.
  bool changed = false;
  for (;;) {
    // A pending stop signal ends every thread at its next step, so that
    // nothing more is shown or written once the run is to end.
    if (platform::StopSignalPending()) state_.Stopped = true;
    const Step step = DecideStep(state_, main);
    if (step.Kind == StepKind::kDone) break;
    const bool bookkeeping =
        step.Kind == StepKind::kJoin || step.Kind == StepKind::kFree;
    if (changed && !bookkeeping) changed_.notify_all();
    changed = step.Kind != StepKind::kWait;
    Take(step, lock);
  }
  changed_.notify_all();
}

void Pipeline::Take(const Step& step, std::unique_lock<std::mutex>& lock) {
  switch (step.Kind) {
    case StepKind::kJoin:
      return Join();
    case StepKind::kFree:
      state_.Parts[state_.SlotOf(state_.Freed++)] = PartState();
      return;
    case StepKind::kFinishRead:
      return FinishRead(lock);
    case StepKind::kOpen:
      return Open(lock);
    case StepKind::kAnnounce:
      state_.Outcome.Announced = true;
      return Announce(*console_, *output_dir_, 0);
    case StepKind::kFill:
      return Fill(lock);
    case StepKind::kWriteLast:
      return WriteLast(step.Report, lock);
    case StepKind::kWrite:
      return WriteBatches(step.Report, lock);
    case StepKind::kMake:
      return Make(lock);
    case StepKind::kWait:
    case StepKind::kDone:
      return changed_.wait(lock);
  }
}

void Pipeline::Join() {
  const size_t slot = state_.SlotOf(state_.Joined);
  if (state_.Parts[slot].Error) return Stop(state_.Parts[slot].Error);
  for (int n = 0; n < state_.Reports; ++n) {
    state_.Report[n].CallBytes += parts_.CallBytes(slot, n);
  }
  parts_.Join(slot);
  ++state_.Joined;
}

void Pipeline::Fill(std::unique_lock<std::mutex>& lock) {
  const size_t slot = state_.SlotOf(state_.Filled);
  bool more = false;
  state_.Parts[slot].Error =
      Unlocked(lock, [&] { more = parts_.Fill(slot, state_.Filled); });
  ++state_.Filled;
  if (!more) state_.End = std::min(state_.End, state_.Filled);
}

void Pipeline::Make(std::unique_lock<std::mutex>& lock) {
  const size_t part = state_.NextMake++;
  const size_t slot = state_.SlotOf(part);
  LogParts::Made made = LogParts::Made::kLast;
  if (!state_.Parts[slot].Error) {  // else its filling failed
    uint32_t with_text = 0;
    state_.Parts[slot].Error = Unlocked(lock, [&] {
      made = parts_.Make(slot, part);
      for (int n = 0; n < state_.Reports; ++n) {
        if (!parts_.Calls(slot, n).empty()) with_text |= uint32_t{1} << n;
      }
    });
    state_.Parts[slot].WithText = with_text;
  }
  state_.Parts[slot].Made = true;
  if (made == LogParts::Made::kLast) {
    state_.End = std::min(state_.End, part + 1);
  } else if (made == LogParts::Made::kNone) {
    state_.End = std::min(state_.End, part);
  }
}

void Pipeline::FinishRead(std::unique_lock<std::mutex>& lock) {
  bool go_on = false;
  const std::exception_ptr error = Unlocked(lock, [&] { go_on = EndRead(); });
  if (error || !go_on) {
    state_.Outcome.Ended = !error;
    return Stop(error);
  }
  state_.Finished = true;
  // Said once the run knows that it writes: every report was opened.
  const bool opened =
      state_.Stage != RunStage::kNotOpen && !state_.Outcome.Refused;
  if (opened) WarnOfNoJournal(*run_);
}

// Once every part is joined: false when the run ends here.
bool Pipeline::EndRead() {
  progress_.reset();
  // A stop signal that cut the reading short ends the run.
  if (platform::StopSignalPending()) return false;
  if (!log_written_) CheckLog();
  log_.Close();
  const CallsByMsn& sums = parts_.Sums();
  if (!ShowLogRead(*console_, input_path_, parts_.Form(), sums)) return false;
  for (int n = 0; n < state_.Reports; ++n) {
    if (sums.TotalOverflowed(n)) {
      platform::RaiseFault(platform::FaultKind::kIntOverflow, OverflowOf(n));
    }
    const TextLine totals = TotalsRow(sums.ChargeTotal(n));
    tails_[n].assign(EmptyRow).append("\r\n");
    tails_[n].append(totals.data(), totals.size()).append("\r\n");
  }
  console_->WriteLine({"Die Datei: ", platform::UserBytes(input_path_.Shown),
                       " wurde gepr\x81"
                       "ft."},
                      TextLine::kMaxBytes);
  console_->WriteLine({});
  return true;
}

void Pipeline::Open(std::unique_lock<std::mutex>& lock) {
  // The parts freed before had nothing for any report.
  for (int n = 0; n < state_.Reports; ++n) {
    std::string& lead = state_.Report[n].Lead;
    lead.assign(std::string_view(head_).substr(0, kBlockStartBytes));
    for (size_t p = state_.Freed;
         p < state_.End && state_.IsMade(p) && lead.size() < kBlockStartBytes;
         ++p) {
      for (std::string_view piece : parts_.Calls(state_.SlotOf(p), n)) {
        lead.append(piece.substr(0, kBlockStartBytes - lead.size()));
      }
    }
    if (state_.Finished) {
      lead.append(std::string_view(tails_[n]).substr(
          0, kBlockStartBytes - lead.size()));
    }
  }
  bool open = false;
  const std::exception_ptr changed = Unlocked(lock, [&] {
    open = BeginRun();
    // The run's own writes change a log that is one of the reports: it is
    // looked at now, under the reports' locks and before the first write,
    // and not after its last read.  Where the read has ended, its length
    // shows whether an interrupted run's block was rolled back from it.
    uint64_t length = 0;
    if (open && run_->Writes(log_.Opened(), &length)) {
      log_written_ = true;
      if (!state_.Finished) {
        CheckLog();
      } else if (length != log_.Opened().Size) {
        RaiseChanged();
      }
    }
  });
  if (changed) Stop(changed);
  state_.Stage = open ? RunStage::kOpen : RunStage::kDropped;
  for (int n = 0; open && n < state_.Reports; ++n) {
    ReportState& r = state_.Report[n];
    r.Holds = !run_->StartRecorded(n);
    if (r.Holds) r.Lead.clear();
  }
}

// With the lock held, for a report whose entry lacks its block's start:
// r.Pieces wait in Lead while the block's first kBlockStartBytes are not
// all made; once they are, or the block ends, they are recorded, and
// r.Pieces becomes Lead and the rest.  Whether r.Pieces is to be written;
// false with `*ok` false where the journal could not be written.
bool Pipeline::Hold(int n, bool last, bool* ok) {
  ReportState& r = state_.Report[n];
  uint64_t bytes = r.Lead.size();
  for (std::string_view& piece : r.Pieces) {
    bytes += piece.size();
    const std::string_view taken =
        piece.substr(0, kBlockStartBytes - r.Lead.size());
    r.Lead.append(taken);
    piece.remove_prefix(taken.size());
  }
  if (r.Lead.size() < kBlockStartBytes && !last) return false;
  r.Holds = false;
  try {
    *ok = run_->RecordStart(n, last ? bytes : kLengthNotKnown, r.Lead);
  } catch (...) {
    *ok = false;
    Stop(std::current_exception());
  }
  if (!*ok) return false;
  r.Pieces.insert(r.Pieces.begin(), r.Lead);
  return true;
}

void Pipeline::Stop(std::exception_ptr error) {
  if (!state_.Stopped) state_.Outcome.ReadError = error;
  state_.Stopped = true;
}

// The log is read as it was when it was opened: any change to its
// identity since, also growth, may have mixed two logs' lines.
void Pipeline::CheckLog() {
  if (size_ >= 0 && !log_.Unchanged()) RaiseChanged();
}

void Pipeline::RaiseChanged() {
  platform::RaiseFault(
      platform::FaultKind::kInOutError,
      platform::Status::Reason(kChangedWhileRead).About(log_.Path()));
}

void Pipeline::WriteBatches(int n, std::unique_lock<std::mutex>& lock) {
  ReportState& r = state_.Report[n];
  r.Busy = true;
  do {
    if (state_.Stage == RunStage::kOpen && state_.HasText(r.Next, n)) {
      // Its batch is appended, or for a second name kept.
      bool ok = true;
      GatherBatch(n, true);
      const std::exception_ptr error =
          r.Holds && !Hold(n, false, &ok) ? nullptr : Unlocked(lock, [&] {
            if (r.SharesWith < 0) {
              ok = run_->Append(n, r.Pieces);
            } else {
              for (std::string_view piece : r.Pieces) r.Behind += piece;
            }
          });
      // Memory for a second name's block ran out: a fault, as in a read.
      if (error) Stop(error);
      if (!ok || error) state_.Stage = RunStage::kDropped;
    }
    ++r.Next;
  } while (NextBatchGoes(state_, n));
  r.Busy = false;
}

// The pieces of report n's next write: its heading if not yet written,
// then its batch of part Next when `batch`.
void Pipeline::GatherBatch(int n, bool batch) {
  ReportState& r = state_.Report[n];
  r.Pieces.clear();
  if (!r.HeadWritten) r.Pieces.push_back(head_);
  r.HeadWritten = true;
  if (batch) {
    const std::span<const std::string_view> calls =
        parts_.Calls(state_.SlotOf(r.Next), n);
    r.Pieces.insert(r.Pieces.end(), calls.begin(), calls.end());
  }
}

void Pipeline::WriteLast(int n, std::unique_lock<std::mutex>& lock) {
  ReportState& r = state_.Report[n];
  const bool last = r.Next < state_.End;
  r.Busy = true;
  GatherBatch(n, last);
  if (r.SharesWith >= 0) r.Pieces.push_back(r.Behind);
  r.Pieces.push_back(tails_[n]);
  bool ok = true;
  if (r.Holds) Hold(n, true, &ok);
  lock.unlock();
  ok = ok && run_->Append(n, r.Pieces) && run_->Sync(n);
  // Read back, beside the other reports' writes.
  const bool repeats =
      ok && r.SharesWith < 0 && r.CallBytes > 0 && run_->RepeatsBlockBefore(n);
  lock.lock();
  if (repeats) state_.Outcome.Repeats |= uint32_t{1} << n;
  if (last) ++r.Next;
  r.Busy = false;
  r.Closed = true;
  r.Whole = ok && state_.Stage != RunStage::kDropped;
  if (!ok) state_.Stage = RunStage::kDropped;
}

// Every report is opened before any is written, so that one that cannot
// be leaves all as they were.  False, with the refusal or the fault in the
// outcome, when the run may not write.
bool Pipeline::BeginRun() {
  WriteOutcome& outcome = state_.Outcome;
  try {
    bool open = run_->Begin(&outcome.Detail);
    for (int n = 0; open && n < state_.Reports; ++n) {
      const uint64_t bytes =
          state_.Finished
              ? head_.size() + state_.Report[n].CallBytes + tails_[n].size()
              : kLengthNotKnown;
      open = run_->OpenReport(n, bytes, state_.Report[n].Lead, &outcome.Detail);
      if (open) state_.Report[n].SharesWith = run_->SharesWith(n);
    }
    if (open && state_.Finished) WarnOfNoJournal(*run_);
    outcome.Refused = !open || !run_->StartWriting();
  } catch (...) {
    outcome.RunError = std::current_exception();
    outcome.Refused = true;
  }
  return !outcome.Refused;
}

}  // namespace zuduvora
