// The run's undo journal: what it records of each report before the run
// changes it, the records' encoding, and what rolling back an interrupted
// run does with an entry.  The journal is on disk before the first change;
// emptying it is the run's commit.

#ifndef ZUDUVORA_REPORT_JOURNAL_H_
#define ZUDUVORA_REPORT_JOURNAL_H_

#include <limits.h>
#include <sys/types.h>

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
// block's bytes (one before each attempt to make it) and one with them.
inline constexpr size_t kMaxEntryRecordBytes = 48 + NAME_MAX + kBlockStartBytes;
inline constexpr size_t kMaxJournalBytes =
    16 + kMsnIndexCount * (3 * (kMaxEntryRecordBytes - kBlockStartBytes) +
                           kMaxEntryRecordBytes);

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

// What a roll-back finds where an entry's report should be.
struct FoundReport {
  bool Exists = false;      // the name names a file
  bool Hidden = false;      // behind a link this run may not follow
  bool Opened = false;      // for reading and writing, and locked
  platform::FileInfo Info;  // when Exists
  // When Opened: the file's bytes from the entry's StartLength on, at most
  // as many as the entry's BlockStart has.
  std::string_view ReadBack;
};

enum class RollBack {
  kKeep,     // nothing of the run is there, or the file is not the run's
  kCutBack,  // truncate to the entry's StartLength
  kRemove,   // the run made the file: remove it
  kCannot,   // the run's bytes are there, and this run may not cut them
};

// Decides what to do for `entry` of the journal `journal` (its owner and
// group) about `found`, for a run as user `me`.  An entry is acted on only
// when the journal's owner could have written the report: `me`, root, the
// report's owner, or a user its group or everybody's write right admits.  A
// report is cut back, or removed, only where it is the file the run wrote
// (device and inode), has the start of the run's block at the recorded
// length, and no bytes beyond where the block would end.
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
