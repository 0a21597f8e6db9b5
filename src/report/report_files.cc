#include "report/report_files.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/jobs.h"
#include "report/run_end.h"
#include "report/transaction.h"
#include "text/text_line.h"

namespace zuduvora {
namespace {

// Where the reports go, as the file system gets it: a directory and the
// start of every report's name.  An output "g:" names files "g:logfile.0"
// in the current directory.
struct ReportPlace {
  explicit ReportPlace(const std::string& output_dir) {
    const size_t slash = output_dir.rfind('/');
    if (slash != std::string::npos) {
      directory = output_dir.substr(0, slash + 1);
      name_prefix = output_dir.substr(slash + 1);
    } else {
      name_prefix = output_dir;
    }
  }

  std::string directory;  // "" for the current directory
  std::string name_prefix;
};

void Announce(const Path& output_dir, int n) {
  TextLine name = output_dir.Shown;
  AppendText(name, "logfile.");
  AppendText(name, WriteNumber(n));
  platform::WriteConsoleLine(
      {"Schreibe MSN-Nummer: ", platform::OwnText(WriteNumber(n))});
  // The file name is shown as a path: the user's bytes.
  platform::WriteConsoleLine({"Datei: ", platform::UserBytes(name)});
  platform::WriteConsoleLine({});
}

// The messages of a report that can be neither opened nor created, and on
// standard error the cause, as the file system got the path.
void ReportRefusal(const Path& output_dir, const std::string& directory,
                   const Refusal& refusal) {
  TextLine name = output_dir.Shown;
  AppendText(name, "logfile.");
  AppendText(name, WriteNumber(refusal.Index));
  platform::WriteConsoleLine(
      {"Zugriff auf Datei nicht m\x94glich: ", platform::UserBytes(name)});
  if (refusal.Code == platform::OpenCode::kPathNotFound) {
    platform::WriteConsole({"Verzeichnis existiert nicht: ",
                            platform::UserBytes(output_dir.Shown)});
  }
  const std::string path = directory + std::string(refusal.Name);
  platform::WriteCause(path.empty() ? std::string_view(".") : path,
                       refusal.Cause.Text());
}

// The most of each report's first bytes kept for the journal.
constexpr size_t kLeadBytes = kBlockStartBytes;

// Runs WriteReports: the parts made, joined and written on every thread,
// the transaction begun, the console written, on the caller's.
class Scheduler {
 public:
  Scheduler(const Path& output_dir, int highest, BatchSource& source)
      : output_dir_(output_dir),
        place_(output_dir.ForSystem),
        run_(place_.directory, place_.name_prefix),
        source_(source),
        reports_(highest + 1),
        slots_(std::max<size_t>(source.Slots(), 1)),
        made_(slots_, false),
        errors_(slots_) {
    for (std::string& lead : leads_) lead.reserve(kLeadBytes);
    for (std::vector<std::string_view>& pieces : gathered_) {
      pieces.reserve(source.MostPieces() + 3);
    }
  }

  ReportsWritten Run();

 private:
  enum class Phase {
    kMaking,   // no report is open yet
    kOpen,     // the batches are written
    kDropped,  // refused or failed: the batches are dropped
  };

  bool MainThread() const { return std::this_thread::get_id() == main_thread_; }
  size_t SlotOf(size_t part) const { return part % slots_; }
  // Whether part `part` is made and not freed.
  bool IsMade(size_t part) const {
    return part >= freed_ && part < next_make_ && made_[SlotOf(part)];
  }
  void Work();
  // Each a step of Work, with the lock held: true when it did something
  // (and let go of the lock meanwhile).
  bool WriteSome(std::unique_lock<std::mutex>& lock);
  bool WriteTail(std::unique_lock<std::mutex>& lock);
  bool MakeOne(std::unique_lock<std::mutex>& lock);
  bool FillOne(std::unique_lock<std::mutex>& lock);
  bool MainStep(std::unique_lock<std::mutex>& lock);
  void JoinAndFree();
  void Begin();
  void WarnOfNoJournal();
  void Stop(std::exception_ptr* error) {
    if (error != nullptr && !*error) *error = std::current_exception();
    stopped_ = true;
  }
  bool Done() const;

  const Path& output_dir_;
  const ReportPlace place_;
  ReportTransaction run_;
  BatchSource& source_;
  const int reports_;
  const size_t slots_;
  std::thread::id main_thread_;

  std::mutex mutex_;  // guards what follows
  std::condition_variable changed_;
  size_t helpers_ = 0;      // threads beside the caller's that work
  std::vector<bool> made_;  // by slot
  // A fault making the slot's part: the run's, unless the text ended before.
  std::vector<std::exception_ptr> errors_;
  size_t next_make_ = 0;  // the next part to make
  size_t filled_ = 0;     // parts below are filled
  bool more_to_fill_ = true;
  size_t end_ = SIZE_MAX;  // parts from here on hold nothing
  size_t joined_ = 0;
  size_t freed_ = 0;                  // slots of parts below are free again
  std::array<size_t, 10> written_{};  // each report's next part
  std::array<bool, 10> writing_{};
  std::array<bool, 10> head_written_{};
  std::array<bool, 10> tail_written_{};
  std::array<bool, 10> whole_{};
  // A report that is a second name of an earlier one: its batches wait
  // here until that report's block is whole.
  std::array<std::string, 10> held_{};
  // The pieces of one write of each report: its heading, a batch, its last
  // rows.
  std::array<std::vector<std::string_view>, 10> gathered_{};
  // The first bytes of each report's block, up to kLeadBytes, as far as
  // they were made when the transaction began: the head at least.  The
  // journal keeps them until the commit.
  std::array<std::string, 10> leads_{};
  Phase phase_ = Phase::kMaking;
  bool began_ = false;
  bool opened_ = false;  // every report is open
  bool refused_ = false;
  Refusal refusal_;
  bool finished_ = false;
  bool warned_ = false;
  bool announced_ = false;
  bool stopped_ = false;  // the run ends without writing more
  bool ended_ = false;    // Finish ended the run
  bool write_failed_ = false;
  std::exception_ptr read_error_;  // of making the text, or of Finish
  std::exception_ptr run_error_;   // of beginning the transaction
};

bool Scheduler::Done() const {
  if (stopped_) return true;
  if (!finished_) return false;
  if (phase_ == Phase::kDropped) return true;
  if (phase_ != Phase::kOpen || !announced_) return false;
  for (int n = 0; n < reports_; ++n) {
    if (!tail_written_[n]) return false;
  }
  return true;
}

void Scheduler::JoinAndFree() {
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

bool Scheduler::WriteSome(std::unique_lock<std::mutex>& lock) {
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
          ok = run_.Append(n, gathered, source_.Written(n));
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

bool Scheduler::WriteTail(std::unique_lock<std::mutex>& lock) {
  if (!finished_ || phase_ != Phase::kOpen || !announced_) return false;
  for (int n = 0; n < reports_; ++n) {
    if (writing_[n] || tail_written_[n]) continue;
    // Every batch is written but the last, which goes with the last rows.
    const bool last = end_ > 0 && written_[n] + 1 == end_;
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
    if (earlier >= 0 && !held_[n].empty()) gathered.push_back(held_[n]);
    if (!source_.Tail(n).empty()) gathered.push_back(source_.Tail(n));
    const bool ok =
        (gathered.empty() || run_.Append(n, gathered, source_.Written(n))) &&
        run_.Sync(n);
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

bool Scheduler::MakeOne(std::unique_lock<std::mutex>& lock) {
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

bool Scheduler::FillOne(std::unique_lock<std::mutex>& lock) {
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

void Scheduler::WarnOfNoJournal() {
  // Said once the run knows that it writes: every report is open.
  if (warned_ || !opened_ || !finished_ || run_.Journaled()) return;
  warned_ = true;
  std::string warning = "zuduvora: ";
  warning += place_.directory.empty() ? "." : place_.directory;
  warning +=
      ": kein Journal moeglich; ein Absturz kann einen Block halb "
      "geschrieben lassen.\n";
  platform::WriteError(warning);
}

void Scheduler::Begin() {
  // Every report is opened before any is written, so that one that cannot
  // be leaves all as they were.
  began_ = true;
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
        run_.Abandon();
        refused_ = true;
        return;
      }
    }
    opened_ = true;
    WarnOfNoJournal();
    run_.StartWriting();
  } catch (...) {
    run_error_ = std::current_exception();
    refused_ = true;
  }
}

bool Scheduler::MainStep(std::unique_lock<std::mutex>& lock) {
  if (!finished_ && end_ != SIZE_MAX && joined_ >= end_) {
    // Every part is read: what the read shows comes first.
    lock.unlock();
    bool go_on = false;
    try {
      go_on = source_.Finish();
    } catch (...) {
      lock.lock();
      Stop(&read_error_);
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
      leads_[n].assign(source_.Head(n).substr(0, kLeadBytes));
      // The parts freed before had nothing for any report.
      for (size_t p = freed_;
           p < end_ && IsMade(p) && leads_[n].size() < kLeadBytes; ++p) {
        for (std::string_view piece : source_.Batch(SlotOf(p), n)) {
          leads_[n].append(piece.substr(
              0, std::min(piece.size(), kLeadBytes - leads_[n].size())));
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
  if (finished_ && phase_ == Phase::kOpen && !announced_) {
    announced_ = true;
    Announce(output_dir_, 0);
    changed_.notify_all();
    return true;
  }
  return false;
}

void Scheduler::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool main = MainThread();
  if (!main) ++helpers_;
  for (;;) {
    if (platform::InterruptPending()) {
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

ReportsWritten Scheduler::Run() {
  main_thread_ = std::this_thread::get_id();
  auto work = [this](size_t) { Work(); };
  platform::RunOnThreads(source_.Threads(), work);
  if (platform::InterruptPending()) {
    source_.Interrupted();
    if (began_) run_.RollBackAndEnd();
    EndInterruptedRun(true);
  }
  // A fault while the log was read comes first; the destructor rolls the
  // run back before it is reported.
  if (read_error_) std::rethrow_exception(read_error_);
  if (ended_) return ReportsWritten::kEnded;
  if (run_error_) std::rethrow_exception(run_error_);
  if (refused_) {
    for (int n = 0; n <= std::min(refusal_.Index, reports_ - 1); ++n) {
      Announce(output_dir_, n);
    }
    ReportRefusal(output_dir_, place_.directory, refusal_);
    WriteReportsLeft();
    return ReportsWritten::kRefused;
  }
  if (!announced_) Announce(output_dir_, 0);
  int whole = 0;
  while (whole < reports_ && whole_[whole]) ++whole;
  for (int n = 1; n <= std::min(whole, reports_ - 1); ++n) {
    Announce(output_dir_, n);
  }
  if (whole < reports_) run_.Fail();
  run_.Commit();
  return ReportsWritten::kWritten;
}

// Blocks in memory: one part, each report's batch its list's blocks.
class ListedBlocks final : public BatchSource {
 public:
  explicit ListedBlocks(std::span<LineList> lists) : lists_(lists) {
    for (size_t n = 0; n < lists.size(); ++n) {
      for (size_t k = 0; k < lists[n].BlockCount(); ++k) {
        if (!lists[n].BlockText(k).empty()) {
          pieces_[n].push_back(lists[n].BlockText(k));
          written_[n].blocks_after.push_back(k + 1);
        }
      }
      written_[n].list = &lists[n];
    }
  }
  size_t Threads() const override { return platform::UsableCores(); }
  size_t Slots() const override { return 1; }
  Made Make(size_t, size_t part) override {
    return part == 0 ? Made::kLast : Made::kNone;
  }
  std::span<const std::string_view> Batch(size_t, int n) override {
    return pieces_[n];
  }
  size_t MostPieces() const override {
    size_t most = 0;
    for (const std::vector<std::string_view>& pieces : pieces_) {
      most = std::max(most, pieces.size());
    }
    return most;
  }
  bool Finish() override { return true; }
  uint64_t BlockBytes(int n) const override { return lists_[n].Bytes(); }
  std::string_view Head(int) const override { return {}; }
  std::string_view Tail(int) const override { return {}; }
  platform::WrittenPieces* Written(int n) override { return &written_[n]; }

 private:
  // A list's blocks go back as they are written, so that the pages the file
  // takes can be the ones its lines held.
  struct Release final : platform::WrittenPieces {
    void Written(size_t count) override {
      if (count > 0) list->ReleaseBlocksBefore(blocks_after[count - 1]);
    }
    LineList* list = nullptr;
    // Of each piece, the list's blocks up to it: the pieces are those that
    // hold text.
    std::vector<size_t> blocks_after;
  };

  std::span<LineList> lists_;
  std::array<std::vector<std::string_view>, 10> pieces_;
  std::array<Release, 10> written_;
};

}  // namespace

void WriteReportsLeft() {
  switch (ReportTransaction::Left()) {
    case ReportsLeft::kAsTheyWere:
      platform::WriteError(kReportsUnchangedLine);
      return;
    case ReportsLeft::kJournalKept:
      platform::WriteError(
          "zuduvora: das Journal bleibt; der naechste Lauf nimmt zurueck, "
          "was es verzeichnet.\n");
      return;
    case ReportsLeft::kNotRolledBack:
      break;
  }
  platform::WriteError(
      "zuduvora: nicht alles wurde zurueckgenommen; ein Bericht kann einen "
      "Block dieses Laufs behalten.\n");
}

ReportsWritten WriteReports(const Path& output_dir, int highest,
                            BatchSource& source) {
  Scheduler scheduler(output_dir, highest, source);
  return scheduler.Run();
}

bool WriteReports(const Path& output_dir, std::span<LineList> msn_reports) {
  ListedBlocks blocks(msn_reports);
  const ReportsWritten written = WriteReports(
      output_dir, static_cast<int>(msn_reports.size()) - 1, blocks);
  for (LineList& report : msn_reports) report.Release();
  return written == ReportsWritten::kWritten;
}

}  // namespace zuduvora
