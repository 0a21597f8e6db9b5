#include "report/write_scheduler.h"

#include <algorithm>

#include "platform/stop_signals.h"
#include "platform/jobs.h"
#include "report/journal.h"

namespace zuduvora {

WriteScheduler::WriteScheduler(ReportTransaction& run, int highest,
                               BatchSource& source, Console& console)
    : run_(run),
      source_(source),
      console_(console),
      reports_(highest + 1),
      slots_(std::max<size_t>(source.Slots(), 1)),
      made_(slots_, false),
      errors_(slots_) {
  for (std::string& lead : leads_) lead.reserve(kBlockStartBytes);
  for (std::vector<std::string_view>& pieces : gathered_) {
    pieces.reserve(source.MostPieces() + 3);
  }
}

bool WriteScheduler::Done() const {
  if (stopped_) return true;
  if (!finished_) return false;
  if (phase_ == Phase::kDropped) return true;
  if (phase_ != Phase::kOpen || !announced_) return false;
  for (int n = 0; n < reports_; ++n) {
    if (!tail_written_[n]) return false;
  }
  return true;
}

void WriteScheduler::JoinAndFree() {
  while (joined_ < end_ && IsMade(joined_)) {
    if (errors_[SlotOf(joined_)]) {
      if (!read_error_) read_error_ = errors_[SlotOf(joined_)];
      stopped_ = true;
      return;
    }
    source_.Join(SlotOf(joined_));
    ++joined_;
  }
  while (IsMade(freed_)) {
    if (freed_ < end_) {
      // Passed by every report, so joined too.
      for (int n = 0; n < reports_; ++n) {
        if (written_[n] <= freed_) return;
      }
    }
    source_.Free(SlotOf(freed_));
    made_[SlotOf(freed_)] = false;
    errors_[SlotOf(freed_)] = nullptr;
    ++freed_;
  }
}

bool WriteScheduler::WriteSome(std::unique_lock<std::mutex>& lock) {
  for (int n = 0; n < reports_; ++n) {
    if (writing_[n]) continue;
    const size_t part = written_[n];
    if (part >= end_ || !IsMade(part)) continue;
    const std::span<const std::string_view> batch =
        source_.Batch(SlotOf(part), n);
    if (!batch.empty() && phase_ == Phase::kMaking) continue;
    const bool shared = phase_ == Phase::kOpen && run_.SharesWith(n) >= 0;
    writing_[n] = true;
    // This report's batches in order, as far as they are made; the last
    // goes with the last rows, once they are known.
    for (size_t p = part; p < end_ && IsMade(p) && phase_ != Phase::kMaking;
         p = written_[n]) {
      const std::span<const std::string_view> pieces =
          source_.Batch(SlotOf(p), n);
      if (!pieces.empty() && phase_ == Phase::kOpen) {
        if (p + 1 == end_ && !shared) break;
        const bool head = !head_written_[n];
        head_written_[n] = true;
        lock.unlock();
        bool ok = true;
        if (shared) {
          if (head) held_[n] += source_.Head(n);
          for (std::string_view piece : pieces) held_[n] += piece;
        } else {
          std::vector<std::string_view>& gathered = gathered_[n];
          gathered.clear();
          if (head && !source_.Head(n).empty()) {
            gathered.push_back(source_.Head(n));
          }
          gathered.insert(gathered.end(), pieces.begin(), pieces.end());
          ok = run_.Append(n, gathered);
        }
        lock.lock();
        if (!ok) {
          write_failed_ = true;
          phase_ = Phase::kDropped;
        }
      }
      ++written_[n];
    }
    // Empty batches pass before any report is open.
    while (phase_ == Phase::kMaking && written_[n] < end_ &&
           IsMade(written_[n]) &&
           source_.Batch(SlotOf(written_[n]), n).empty()) {
      ++written_[n];
    }
    writing_[n] = false;
    if (written_[n] == part) continue;
    JoinAndFree();
    changed_.notify_all();
    return true;
  }
  return false;
}

bool WriteScheduler::WriteTail(std::unique_lock<std::mutex>& lock) {
  // Report 0 is announced by now: the caller's thread does so before it
  // lets go of the lock once the run is both finished and open.
  if (!finished_ || phase_ != Phase::kOpen) return false;
  for (int n = 0; n < reports_; ++n) {
    if (writing_[n] || tail_written_[n]) continue;
    // Every batch is written but the last, which goes with the last rows.
    const bool last = written_[n] + 1 == end_;
    if (written_[n] < end_ && !last) continue;
    const int earlier = run_.SharesWith(n);
    if (earlier >= 0 && (!tail_written_[earlier] || last)) continue;
    writing_[n] = true;
    const bool head = !head_written_[n];
    head_written_[n] = true;
    lock.unlock();
    std::vector<std::string_view>& gathered = gathered_[n];
    gathered.clear();
    if (head && !source_.Head(n).empty()) gathered.push_back(source_.Head(n));
    if (last) {
      const std::span<const std::string_view> pieces =
          source_.Batch(SlotOf(end_ - 1), n);
      gathered.insert(gathered.end(), pieces.begin(), pieces.end());
    }
    // An empty piece, or nothing at all, writes nothing.
    if (earlier >= 0) gathered.push_back(held_[n]);
    if (!source_.Tail(n).empty()) gathered.push_back(source_.Tail(n));
    const bool ok = run_.Append(n, gathered) && run_.Sync(n);
    lock.lock();
    writing_[n] = false;
    if (last) ++written_[n];
    tail_written_[n] = true;
    whole_[n] = ok && !write_failed_;
    if (!ok) {
      write_failed_ = true;
      phase_ = Phase::kDropped;
    }
    JoinAndFree();
    changed_.notify_all();
    return true;
  }
  return false;
}

bool WriteScheduler::MakeOne(std::unique_lock<std::mutex>& lock) {
  const size_t part = next_make_;
  if (part >= end_ || part >= freed_ + slots_) return false;
  if (source_.Fills() && part >= filled_) return false;
  ++next_make_;
  const size_t slot = SlotOf(part);
  BatchSource::Made made = BatchSource::Made::kLast;
  if (!errors_[slot]) {  // else its filling failed
    lock.unlock();
    std::exception_ptr error;
    try {
      made = source_.Make(slot, part);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    errors_[slot] = error;
  }
  made_[slot] = true;
  if (made == BatchSource::Made::kLast) end_ = std::min(end_, part + 1);
  if (made == BatchSource::Made::kNone) end_ = std::min(end_, part);
  JoinAndFree();
  changed_.notify_all();
  return true;
}

bool WriteScheduler::FillOne(std::unique_lock<std::mutex>& lock) {
  if (!source_.Fills() || !more_to_fill_) return false;
  const size_t part = filled_;
  if (part >= end_ || part >= freed_ + slots_) return false;
  lock.unlock();
  bool more = false;
  std::exception_ptr error;
  try {
    more = source_.Fill(SlotOf(part), part);
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  errors_[SlotOf(part)] = error;
  ++filled_;
  if (!more) {
    more_to_fill_ = false;
    end_ = std::min(end_, filled_);
  }
  changed_.notify_all();
  return true;
}

void WriteScheduler::WarnOfNoJournal() {
  // Said once the run knows that it writes: every report is open.  Called
  // once as each of the two becomes true, so the later call says it.
  if (!opened_ || !finished_ || run_.Journaled()) return;
  console_.WarnOfNoJournal();
}

void WriteScheduler::Begin() {
  // Every report is opened before any is written, so that one that cannot
  // be leaves all as they were.
  try {
    if (!run_.Begin(&refusal_)) {
      refused_ = true;
      return;
    }
    // Each report's first bytes, leads_[n], are made by now, for the journal
    // to keep beside the report's length; a report written before its
    // length is known may take any.
    for (int n = 0; n < reports_; ++n) {
      const uint64_t bytes =
          finished_ ? source_.BlockBytes(n) : kLengthNotKnown;
      if (!run_.OpenReport(n, bytes, leads_[n], &refusal_)) {
        refused_ = true;
        return;
      }
    }
    opened_ = true;
    WarnOfNoJournal();
    if (!run_.StartWriting()) refused_ = true;
  } catch (...) {
    run_error_ = std::current_exception();
    refused_ = true;
  }
}

bool WriteScheduler::MainStep(std::unique_lock<std::mutex>& lock) {
  if (!finished_ && end_ != SIZE_MAX && joined_ >= end_) {
    // Every part is read: what the read shows comes first.
    lock.unlock();
    bool go_on = false;
    try {
      go_on = source_.Finish();
    } catch (...) {
      lock.lock();
      // Every part is joined without a fault: this is the run's first.
      read_error_ = std::current_exception();
      stopped_ = true;
      return true;
    }
    lock.lock();
    if (!go_on) {
      ended_ = true;
      stopped_ = true;
      return true;
    }
    finished_ = true;
    WarnOfNoJournal();
    changed_.notify_all();
    return true;
  }
  const bool slots_full = source_.Fills() ? filled_ >= freed_ + slots_
                                          : next_make_ >= freed_ + slots_;
  if (phase_ == Phase::kMaking && (finished_ || slots_full)) {
    // Every slot holds text that waits to be written, or the text is made:
    // the reports are opened, and the first bytes of each block are there
    // for the journal.
    for (int n = 0; n < reports_; ++n) {
      leads_[n].assign(source_.Head(n).substr(0, kBlockStartBytes));
      // The parts freed before had nothing for any report.
      for (size_t p = freed_;
           p < end_ && IsMade(p) && leads_[n].size() < kBlockStartBytes; ++p) {
        for (std::string_view piece : source_.Batch(SlotOf(p), n)) {
          leads_[n].append(piece.substr(
              0, std::min(piece.size(), kBlockStartBytes - leads_[n].size())));
        }
      }
    }
    lock.unlock();
    Begin();
    lock.lock();
    phase_ = refused_ ? Phase::kDropped : Phase::kOpen;
    changed_.notify_all();
    return true;
  }
  // A finished run is open here: one still making is begun above, and a
  // dropped one is done.
  if (finished_ && !announced_) {
    announced_ = true;
    console_.AnnounceFirst();
    changed_.notify_all();
    return true;
  }
  return false;
}

void WriteScheduler::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool main = MainThread();
  if (!main) ++helpers_;
  for (;;) {
    if (platform::StopSignalPending()) {
      stopped_ = true;
      changed_.notify_all();
    }
    if (Done()) {
      changed_.notify_all();
      return;
    }
    if (main && (MainStep(lock) || FillOne(lock))) continue;
    // The caller's thread reads a stream: it leaves the rest to the others,
    // so that it reads again as soon as a slot is free.
    const bool reading =
        main && source_.Fills() && more_to_fill_ && helpers_ > 0;
    if (!reading && (WriteTail(lock) || WriteSome(lock) || MakeOne(lock))) {
      continue;
    }
    // A stop signal reaches the caller's thread alone: a thread that makes
    // or writes a part sees it and wakes it.
    changed_.wait(lock);
  }
}

WriteOutcome WriteScheduler::Run() {
  main_thread_ = std::this_thread::get_id();
  auto work = [this](size_t) { Work(); };
  platform::RunOnThreads(source_.Threads(), work);
  WriteOutcome outcome;
  outcome.ReadError = read_error_;
  outcome.Ended = ended_;
  outcome.RunError = run_error_;
  outcome.Refused = refused_;
  outcome.Detail = refusal_;
  outcome.Announced = announced_;
  while (outcome.Whole < reports_ && whole_[outcome.Whole]) ++outcome.Whole;
  return outcome;
}

}  // namespace zuduvora
