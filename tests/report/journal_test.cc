/*
 * Checks how a journal entry is judged against the report found on disk, and how journal records
 * survive encoding, decoding and tearing. The helpers build an entry, a found report and a journal
 * file that agree with each other, so a case changes only the fields it is about. The decision is
 * tested as a table of such triples, the decoder on one growing byte string that is then cut and
 * altered.
 */
#include "report/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace zuduvora {
namespace {

// Device, inode, birth time and prefix checksum are the values Found() gives, so the two match
// until a case changes one. The block spans `start` to `start` + `block`: Entry(false, 100, 100)
// speaks of bytes 100 to 199.
JournalEntry Entry(bool created, uint64_t start, uint64_t block) {
  JournalEntry entry;
  entry.Index = 3;
  EXPECT_TRUE(entry.SetName("logfile.3"));
  entry.Created = created;
  entry.IdentityKnown = true;
  entry.Identity.Device = 7;
  entry.Identity.Inode = 42;
  entry.Identity.HasBirth = true;
  entry.Identity.BirthSeconds = 1000;
  entry.Identity.BirthNanoseconds = 5;
  entry.StartLength = start;
  entry.BlockBytes = block;
  entry.PrefixKnown = true;
  entry.PrefixCrc = 0xABCD;
  return entry;
}

// The file the entry speaks of, `size` bytes long, owned by `owner`.
FoundReport Found(uint64_t size, uid_t owner = 100) {
  FoundReport found;
  found.Exists = true;
  found.Opened = true;
  found.Info.Device = 7;
  found.Info.Inode = 42;
  found.Info.HasBirth = true;
  found.Info.BirthSeconds = 1000;
  found.Info.BirthNanoseconds = 5;
  found.Info.Size = size;
  found.Info.Owner = owner;
  // Only the owner may write this file, so a journal of another user gains no say through the
  // group or other bits unless a case sets them.
  found.Info.Mode = S_IFREG | 0644;
  found.PrefixCrc = 0xABCD;
  return found;
}

// A journal file of user `owner` and group `group`.
platform::FileInfo JournalOf(uid_t owner, gid_t group = 50) {
  platform::FileInfo journal;
  journal.Owner = owner;
  journal.Group = group;
  return journal;
}

// Each row is one DecideTakeBack call made as user kMe, who also owns the report unless the row
// says otherwise.
TEST(JournalTest, DecisionFollowsWhatWasFound) {
  constexpr uid_t kMe = 100, kOther = 200;
  struct Case {
    const char* name;
    JournalEntry entry;
    FoundReport found;
    platform::FileInfo journal;
    TakeBack expected;
  };
  FoundReport gone;
  // Device and inode still match here; only the birth time, 2000 against 1000, shows that the
  // inode now belongs to another file.
  FoundReport same_inode_born_later = Found(150);
  same_inode_born_later.Info.BirthSeconds = 2000;
  FoundReport other_bytes_before = Found(150);
  other_bytes_before.PrefixCrc = 0x1234;
  // The report exists with a fitting size but could not be opened, so the expected answer is
  // kCannot and not kKeep.
  FoundReport write_only = Found(150);
  write_only.Opened = false;
  FoundReport unseen = Found(150);
  unseen.Unseen = true;
  FoundReport directory = Found(150);
  directory.Info.Mode = S_IFDIR | 0755;
  // Owner 100 is not the journal's owner 200 in the rows using this, so the outcome hangs on the
  // group: 60 matches and cuts back, 61 does not and keeps.
  FoundReport group_writable = Found(150);
  group_writable.Info.Group = 60;
  group_writable.Info.Mode = S_IFREG | 0664;
  FoundReport drop_box = Found(150);
  drop_box.Info.Mode = S_IFREG | 0622;
  // This is an entry recorded before its report was made. With no identity to compare, only an
  // empty file may be removed; a single byte in it is enough to keep it.
  JournalEntry unknown_new = Entry(true, 0, 100);
  unknown_new.IdentityKnown = false;
  // Paired below with a report whose checksum differs, 0x1234 against 0xABCD: a prefix the run
  // never read must not count as a mismatch.
  JournalEntry prefix_unread = Entry(false, 100, 100);
  prefix_unread.PrefixKnown = false;
  // With a start of 100 and a block of 100, sizes 101 to 200 can be the run's own bytes and are
  // cut back. At 100 or less there is nothing to cut, and at 201 somebody else has appended. The
  // last row fixes an order: a journal with no say over the report gives kKeep even where the
  // report cannot be looked at.
  const Case cases[] = {
      {"torn block", Entry(false, 100, 100), Found(150), JournalOf(kMe), TakeBack::kCutBack},
      {"whole block", Entry(false, 100, 100), Found(200), JournalOf(kMe), TakeBack::kCutBack},
      {"no byte of the block", Entry(false, 100, 100), Found(100), JournalOf(kMe), TakeBack::kKeep},
      {"shorter than before", Entry(false, 100, 100), Found(90), JournalOf(kMe), TakeBack::kKeep},
      {"grew beyond the block", Entry(false, 100, 100), Found(201), JournalOf(kMe), TakeBack::kKeep},
      {"report gone", Entry(false, 100, 100), gone, JournalOf(kMe), TakeBack::kKeep},
      {"same inode, born later", Entry(false, 100, 100), same_inode_born_later, JournalOf(kMe), TakeBack::kKeep},
      {"other bytes before the block", Entry(false, 100, 100), other_bytes_before, JournalOf(kMe), TakeBack::kKeep},
      {"bytes before unread by the run", prefix_unread, other_bytes_before, JournalOf(kMe), TakeBack::kCutBack},
      {"may not be read", Entry(false, 100, 100), write_only, JournalOf(kMe), TakeBack::kCannot},
      {"cannot be looked at", Entry(false, 100, 100), unseen, JournalOf(kMe), TakeBack::kCannot},
      {"not a file", Entry(false, 100, 100), directory, JournalOf(kMe), TakeBack::kKeep},
      {"made by the run", Entry(true, 0, 100), Found(60), JournalOf(kMe), TakeBack::kRemove},
      {"made, then written by others", Entry(true, 0, 100), Found(101), JournalOf(kMe), TakeBack::kKeep},
      {"made, unrecorded, empty", unknown_new, Found(0), JournalOf(kMe), TakeBack::kRemove},
      {"made, unrecorded, not empty", unknown_new, Found(1), JournalOf(kMe), TakeBack::kKeep},
      {"made, another file now", Entry(true, 0, 100), same_inode_born_later, JournalOf(kMe), TakeBack::kKeep},
      {"journal of root", Entry(false, 100, 100), Found(150), JournalOf(0), TakeBack::kCutBack},
      {"journal of the report's owner", Entry(false, 100, 100), Found(150, kOther), JournalOf(kOther), TakeBack::kCutBack},
      {"journal of anybody else", Entry(false, 100, 100), Found(150), JournalOf(kOther), TakeBack::kKeep},
      {"journal of the report's group, which may write it", Entry(false, 100, 100), group_writable, JournalOf(kOther, 60), TakeBack::kCutBack},
      {"journal of another group", Entry(false, 100, 100), group_writable, JournalOf(kOther, 61), TakeBack::kKeep},
      {"journal of the group, which may not write it", Entry(false, 100, 100), Found(150), JournalOf(kOther, 50), TakeBack::kKeep},
      {"anybody's journal, a report anybody may write", Entry(false, 100, 100), drop_box, JournalOf(kOther), TakeBack::kCutBack},
      {"anybody else, unseen", Entry(false, 100, 100), unseen, JournalOf(kOther), TakeBack::kKeep},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideTakeBack(c.entry, c.found, c.journal, kMe),
              c.expected)
        << c.name;
  }
}

// The same Journal object takes every decode, so the checks also show that a decode leaves nothing
// over from the one before.
TEST(JournalTest, RecordsReadBackUpToATornOne) {
  std::string bytes;
  bytes.reserve(kMaxJournalBytes);
  EncodeJournalHeader(bytes);
  Journal journal;
  // A header with no record behind it is a valid journal without entries, not a foreign file.
  EXPECT_EQ(DecodeJournal(bytes, &journal), JournalContent::kEmpty);
  // A report recorded before it is made, then again once it is.
  JournalEntry made = Entry(true, 0, 100);
  made.IdentityKnown = false;
  EncodeJournalEntry(made, bytes);
  made.IdentityKnown = true;
  EncodeJournalEntry(made, bytes);
  JournalEntry other = Entry(false, 1, 2);
  // The name of NAME_MAX bytes makes this last record longer than the 39 bytes cut off at most
  // below, so each cut falls inside it.
  other.Index = 9;
  std::string long_name(NAME_MAX, 'n');
  ASSERT_TRUE(other.SetName(long_name));
  EncodeJournalEntry(other, bytes);
  const size_t whole = bytes.size();
  ASSERT_LE(whole, kMaxJournalBytes);

  ASSERT_EQ(DecodeJournal(bytes, &journal), JournalContent::kEntries);
  EXPECT_TRUE(journal.Recorded[3] && journal.Recorded[9]);
  EXPECT_EQ(journal.Recorded[0], false);
  // Two records carry index 3, and the later one, with the identity known, has to win.
  EXPECT_TRUE(journal.Entries[3].IdentityKnown);
  EXPECT_EQ(journal.Entries[3].Identity.Inode, 42u);
  EXPECT_EQ(journal.Entries[3].Identity.BirthNanoseconds, 5u);
  EXPECT_EQ(journal.Entries[3].name(), "logfile.3");
  EXPECT_EQ(journal.Entries[9].name(), long_name);
  EXPECT_EQ(journal.Entries[9].StartLength, 1u);

  // Every cut of the last record leaves the records before it.
  for (size_t cut = whole - 1; cut > whole - 40; --cut) {
    ASSERT_EQ(DecodeJournal(std::string_view(bytes).substr(0, cut), &journal),
              JournalContent::kEntries);
    // The full decode above set this flag, so it is false only if decoding clears the old state.
    EXPECT_FALSE(journal.Recorded[9]) << cut;
    EXPECT_TRUE(journal.Entries[3].IdentityKnown) << cut;
  }
  // A torn start is nothing; anything else at the name is not a journal.
  EXPECT_EQ(DecodeJournal(bytes.substr(0, 5), &journal), JournalContent::kEmpty);
  EXPECT_EQ(DecodeJournal(std::string(40, 'x'), &journal),
            JournalContent::kForeign);
  // One changed bit near the start makes the whole file foreign, although all its records still
  // follow; this is not treated like a torn end.
  std::string flipped = bytes;
  flipped[10] ^= 1;
  EXPECT_EQ(DecodeJournal(flipped, &journal), JournalContent::kForeign);
}

// NAME_MAX itself is the longest length accepted, and one byte more is refused. Refusal is
// reported by the return value, which callers have to check before they encode the entry.
TEST(JournalTest, EntriesNameReportsWhole) {
  JournalEntry entry;
  EXPECT_TRUE(entry.SetName(std::string(NAME_MAX, 'n')));
  EXPECT_EQ(entry.name().size(), size_t{NAME_MAX});
  // Nothing else: no path, no empty name, nothing too long.
  EXPECT_FALSE(entry.SetName(std::string(NAME_MAX + 1, 'n')));
  EXPECT_FALSE(entry.SetName("a/b"));
  EXPECT_FALSE(entry.SetName(""));
}

}  // namespace
}  // namespace zuduvora
