// The run's undo journal: what it records of each report before the run
// changes it, the records' encoding, and what rolling back an interrupted
// run does with an entry.  The journal is on disk before the first change;
// emptying it is the run's commit.

#ifndef ZUDUVORA_REPORT_JOURNAL_H_
#define ZUDUVORA_REPORT_JOURNAL_H_

#include <limits.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "text/msn_index.h"

namespace zuduvora {

// The first bytes of each block that its entry keeps: a report is cut back
// only where it still has them at the recorded length.
inline constexpr size_t kBlockStartBytes = 4096;

// The length of a block still being made: any length is the block's.
inline constexpr uint64_t kLengthNotKnown = UINT64_MAX;

// What the journal records of one report before the run changes it.
struct JournalEntry {
  int Index = 0;                          // an MSN index
  std::array<char, NAME_MAX + 1> Name{};  // the whole name, not cut
  size_t NameSize = 0;
  // A report the run makes is recorded before it is made and again once it
  // is, with its identity.
  bool Created = false;
  bool IdentityKnown = false;
  platform::FileInfo Identity;  // device and inode only
  uint64_t StartLength = 0;     // the report's length before the block
  uint64_t BlockBytes = 0;      // or kLengthNotKnown
  // Up to kBlockStartBytes of the block; empty before a made file is.  Not
  // owned: they live where the entry was given or read them.
  std::string_view BlockStart;

  std::string_view name() const { return {Name.data(), NameSize}; }
  // False for a name that is empty, too long or has a '/'.
  bool SetName(std::string_view name);
  // Whether BlockStart holds kBlockStartBytes, or the whole block, or, for
  // a file reached under a second name too, the whole first block, ended
  // by its totals row, with the second name's behind it: a run records
  // them so before it writes the first of them, so an entry without them
  // speaks of a report the run never wrote to.
  bool StartWhole() const;
};

// A journal's content, as read back: Entries[i] is report i's last record,
// when Recorded[i].
struct Journal {
  std::array<JournalEntry, kMsnIndexCount> Entries;
  std::array<bool, kMsnIndexCount> Recorded{};
};

// The longest record of an entry (an 8-byte head, 40 bytes of fields, the
// name and the block's start), and the largest journal a run writes: a
// 16-byte header, and for each report up to three records without the
// block's bytes (one before each attempt to make it) and two with them (when
// it is opened, and its whole start before its first write).
inline constexpr size_t kMaxEntryRecordBytes = 48 + NAME_MAX + kBlockStartBytes;
inline constexpr size_t kMaxJournalBytes =
    16 + kMsnIndexCount * (3 * (kMaxEntryRecordBytes - kBlockStartBytes) +
                           2 * kMaxEntryRecordBytes);

// Append the journal's first record, or `entry`'s (a later record of a
// report replaces an earlier one), to `out`, which must have room for
// kMaxJournalBytes so that appending never allocates.
void EncodeJournalHeader(std::string& out);
void EncodeJournalEntry(const JournalEntry& entry, std::string& out);

enum class JournalContent {
  kEmpty,    // nothing, or a header never written whole
  kEntries,  // `journal` has what to roll back
  kForeign,  // not a journal of this tool
  // The earlier format with more than its header: what it asks to cut
  // cannot be checked against the blocks' bytes, so it is left to the user.
  kEarlierFormat,
};

// Reads `bytes`, a journal file's content, up to the first torn record; a
// journal longer than kMaxJournalBytes is not this tool's.
JournalContent DecodeJournal(std::string_view bytes, Journal* journal);

// Judges what a report holds from an entry's recorded length on, given in
// pieces up to the end of the file.  The interrupted run's bytes are its
// block's recorded start, or part of it, and beyond the start what has the
// form of the rest of that block: call rows of the entry's MSN index, the
// empty row and the totals row, each ended by CR LF, the last perhaps torn;
// where the block's length is known, no more than it (a second name's block
// may follow the first within it).  Zeros from anywhere in the run's bytes
// to the end of the file are what a power loss leaves of them.
class RunBytesCheck {
 public:
  enum class Verdict {
    kTheRuns,     // only the run's bytes
    kNotTheRuns,  // not the run's block: restored or rewritten
    kOthers,      // the run's bytes, then another program's from OthersAt()
  };

  explicit RunBytesCheck(const JournalEntry& entry)
      : entry_(entry), index_(entry.Index) {}
  // False once no later bytes can change the verdict.
  bool Add(std::string_view bytes);
  Verdict Finish();
  uint64_t OthersAt() const { return entry_.StartLength + others_at_; }

 private:
  enum class Row { kHeading, kCall, kTotals, kNone };
  // Whether later bytes may still change the verdict.
  bool Open() const { return !not_the_runs_ && others_at_ == UINT64_MAX; }
  void Take(char byte);
  // Whether the row, without its CR LF, is the next one, or the start of
  // one when `torn`.
  bool Next(std::string_view row, bool torn);

  const JournalEntry& entry_;
  int index_;                         // of the block's call rows, -1 for any
  uint64_t at_ = 0;                   // bytes taken
  uint64_t line_at_ = 0;              // where the current line begins
  uint64_t zeros_from_ = UINT64_MAX;  // bytes differ from the start here
  uint64_t others_at_ = UINT64_MAX;
  bool not_the_runs_ = false;
  Row next_ = Row::kHeading;
  size_t line_size_ = 0;  // of the current line, kept up to its first bytes
  size_t kept_size_ = 0;  // up to its last byte that is not zero
  char line_[260];
};

// What a roll-back finds where an entry's report should be.
struct FoundReport {
  bool Exists = false;      // the name names a file
  bool Hidden = false;      // behind a link this run may not follow
  bool Opened = false;      // for reading and writing, and locked
  platform::FileInfo Info;  // when Exists
  // When Opened: RunBytesCheck's verdict on the file's bytes.
  RunBytesCheck::Verdict Tail = RunBytesCheck::Verdict::kTheRuns;
};

enum class RollBack {
  kKeep,     // nothing of the run is there, or the file is not the run's
  kCutBack,  // truncate to the entry's StartLength
  kRemove,   // the run made the file: remove it
  kCannot,   // the run's bytes are there, and this run may not cut them
  kOthers,   // another program's bytes follow the run's: cut nothing
};

// Decides what to do for `entry` of the journal `journal` (its owner and
// group) about `found`, for a run as user `me`.  An entry is acted on only
// when the journal's owner could have written the report: `me`, root, the
// report's owner, or a user its group or everybody's write right admits.  A
// report is cut back, or removed, only where it is the file the run wrote
// (device and inode), its entry has the block's whole start, and it holds
// only the run's bytes from the recorded length on (found.Tail).
RollBack DecideRollBack(const JournalEntry& entry, const FoundReport& found,
                        const platform::FileInfo& journal, uid_t me);

// Cuts the file open at `fd` back to `length` and syncs it; false, with
// errno, when that failed.
[[nodiscard]] bool CutBack(int fd, uint64_t length);

// The journal's name: one for the directory, whatever start the reports'
// names have ("g:logfile.0" for an output "g:"), and never a report's.
inline constexpr char kJournalName[] = ".logfile.journal";

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_JOURNAL_H_
