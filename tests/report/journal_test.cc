#include "report/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "report/checksum.h"
#include "report/interrupted_run.h"
#include "report/report_rows.h"

namespace zuduvora {
namespace {

// The first bytes of the block of every entry below, a block longer than
// them.
const std::string kStart(kBlockStartBytes, 's');

JournalEntry Entry(bool created, uint64_t start,
                   uint64_t block = kLengthNotKnown) {
  JournalEntry entry;
  entry.Index = 3;
  EXPECT_TRUE(entry.SetName("logfile.3"));
  entry.Created = created;
  entry.IdentityKnown = true;
  entry.Identity.Device = 7;
  entry.Identity.Inode = 42;
  entry.StartLength = start;
  entry.BlockBytes = block;
  entry.BlockStart = kStart;
  return entry;
}

using Verdict = RunBytesCheck::Verdict;

// The file the entry speaks of, `size` bytes long, whose bytes from the
// entry's length on are judged `tail`, owned by `owner`.
FoundReport Found(uint64_t size, Verdict tail = Verdict::kTheRuns,
                  uid_t owner = 100) {
  FoundReport found;
  found.Exists = true;
  found.Opened = true;
  found.Info.Device = 7;
  found.Info.Inode = 42;
  found.Info.Size = size;
  found.Info.Owner = owner;
  found.Info.Mode = S_IFREG | 0644;
  found.Tail = tail;
  return found;
}

// A journal file of user `owner` and group `group`.
platform::FileInfo JournalOf(uid_t owner, gid_t group = 50) {
  platform::FileInfo journal;
  journal.Owner = owner;
  journal.Group = group;
  return journal;
}

// Report 3's block of `calls` calls.
std::string BlockOf(int calls, int msn = 3) {
  std::string block = std::string(ReportHeader) + "\r\n";
  for (int i = 0; i < calls; ++i) {
    block += "05.12.2026 10:11:12,OUT,030" + std::to_string(i) + "," +
             std::to_string(msn) + "1,100,200,7,0,0,0,0,60,X.75,64000,0,0,0\r\n";
  }
  const TextLine totals = TotalsRow(-7 * calls);
  return block + std::string(EmptyRow) + "\r\n" +
         std::string(totals.data(), totals.size()) + "\r\n";
}

TEST(JournalTest, DecisionFollowsWhatWasFound) {
  constexpr uid_t kMe = 100, kOther = 200;
  struct Case {
    const char* name;
    JournalEntry entry;
    FoundReport found;
    platform::FileInfo journal;
    RollBack expected;
  };
  FoundReport gone;
  FoundReport other_inode = Found(150);
  other_inode.Info.Inode = 43;
  FoundReport other_device = Found(150);
  other_device.Info.Device = 8;
  FoundReport write_only = Found(150);
  write_only.Opened = false;
  FoundReport hidden = Found(150);
  hidden.Hidden = true;
  FoundReport directory = Found(150);
  directory.Info.Mode = S_IFDIR | 0755;
  FoundReport group_writable = Found(150);
  group_writable.Info.Group = 60;
  group_writable.Info.Mode = S_IFREG | 0664;
  FoundReport drop_box = Found(150);
  drop_box.Info.Mode = S_IFREG | 0622;
  JournalEntry unknown_new = Entry(true, 0);
  unknown_new.IdentityKnown = false;
  unknown_new.BlockStart = {};
  JournalEntry no_start = Entry(false, 100);
  no_start.BlockStart = {};
  // Recorded before the block's first 4 KiB were made, and never written.
  JournalEntry part_of_start = Entry(false, 100);
  part_of_start.BlockStart = std::string_view(kStart).substr(0, 252);
  // A block shorter than 4 KiB, recorded whole.
  JournalEntry short_block = Entry(false, 100);
  short_block.BlockBytes = 300;
  short_block.BlockStart = std::string_view(kStart).substr(0, 300);
  // The whole first block of a file reached under two names, shorter than
  // 4 KiB, the second name's block behind it; and a start cut short after
  // a call row, the same length recorded.
  const std::string first = BlockOf(2);
  JournalEntry two_names = Entry(false, 100);
  two_names.BlockBytes = first.size() + 500;
  two_names.BlockStart = first;
  JournalEntry cut_after_call = two_names;
  cut_after_call.BlockStart = std::string_view(first).substr(
      0, first.find(EmptyRow));
  const JournalEntry appended = Entry(false, 100);
  const Case cases[] = {
      {"the run's bytes", appended, Found(150), JournalOf(kMe),
       RollBack::kCutBack},
      {"not the run's bytes (restored, rewritten)", appended,
       Found(150, Verdict::kNotTheRuns), JournalOf(kMe), RollBack::kKeep},
      {"another program's behind the run's", appended,
       Found(5000, Verdict::kOthers), JournalOf(kMe), RollBack::kOthers},
      {"no start kept", no_start, Found(150), JournalOf(kMe), RollBack::kKeep},
      {"part of the start kept", part_of_start, Found(5000), JournalOf(kMe),
       RollBack::kKeep},
      {"a short block, kept whole", short_block, Found(400), JournalOf(kMe),
       RollBack::kCutBack},
      {"a short first block, kept whole, a second name's behind", two_names,
       Found(400), JournalOf(kMe), RollBack::kCutBack},
      {"a short start ended by a call row", cut_after_call, Found(400),
       JournalOf(kMe), RollBack::kKeep},
      {"no byte of the block", appended, Found(100), JournalOf(kMe),
       RollBack::kKeep},
      {"shorter than before", appended, Found(90), JournalOf(kMe),
       RollBack::kKeep},
      {"report gone", appended, gone, JournalOf(kMe), RollBack::kKeep},
      {"another file, the same bytes", appended, other_inode, JournalOf(kMe),
       RollBack::kKeep},
      {"another device, the same inode", appended, other_device, JournalOf(kMe),
       RollBack::kKeep},
      {"may not be read", appended, write_only, JournalOf(kMe),
       RollBack::kCannot},
      {"cannot be looked at", appended, hidden, JournalOf(kMe),
       RollBack::kCannot},
      {"not a file", appended, directory, JournalOf(kMe), RollBack::kKeep},
      {"made by the run", Entry(true, 0), Found(60), JournalOf(kMe),
       RollBack::kRemove},
      {"made, left empty", Entry(true, 0), Found(0), JournalOf(kMe),
       RollBack::kRemove},
      {"made, then rewritten in place", Entry(true, 0),
       Found(60, Verdict::kNotTheRuns), JournalOf(kMe), RollBack::kKeep},
      {"made, then written by others", Entry(true, 0),
       Found(5000, Verdict::kOthers), JournalOf(kMe), RollBack::kOthers},
      {"made, unrecorded, empty", unknown_new, Found(0), JournalOf(kMe),
       RollBack::kRemove},
      {"made, unrecorded, not empty", unknown_new, Found(1), JournalOf(kMe),
       RollBack::kKeep},
      {"made, another file now", Entry(true, 0), other_inode, JournalOf(kMe),
       RollBack::kKeep},
      {"journal of root", appended, Found(150), JournalOf(0),
       RollBack::kCutBack},
      {"journal of the report's owner", appended,
       Found(150, Verdict::kTheRuns, kOther), JournalOf(kOther),
       RollBack::kCutBack},
      {"journal of anybody else", appended, Found(150), JournalOf(kOther),
       RollBack::kKeep},
      {"journal of the report's group, which may write it", appended,
       group_writable, JournalOf(kOther, 60), RollBack::kCutBack},
      {"journal of another group", appended, group_writable,
       JournalOf(kOther, 61), RollBack::kKeep},
      {"journal of the group, which may not write it", appended, Found(150),
       JournalOf(kOther, 50), RollBack::kKeep},
      {"anybody's journal, a report anybody may write", appended, drop_box,
       JournalOf(kOther), RollBack::kCutBack},
      {"anybody else, hidden", appended, hidden, JournalOf(kOther),
       RollBack::kKeep},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideRollBack(c.entry, c.found, c.journal, kMe), c.expected)
        << c.name;
  }
}

// What a report holds from the entry's length on, given in pieces of every
// size, is the interrupted run's, not its block, or the run's and then
// another program's from an offset.
TEST(JournalTest, RunBytesCheckFindsTheRunsBytes) {
  const std::string block = BlockOf(150);  // longer than its start
  const std::string little = BlockOf(2);   // kept whole
  // A second name's block behind the first, in one file.
  const std::string shared = block + BlockOf(3, 5);
  const std::string short_shared = little + BlockOf(4, 5);
  ASSERT_GT(block.size(), 2 * kBlockStartBytes);
  const size_t start = kBlockStartBytes;
  const size_t row_end = block.find("\r\n", start) + 2;  // after the start
  const std::string zeros(3000, '\0');
  struct Case {
    const char* name;
    const std::string& whole;  // the run's block
    bool length_known;
    std::string bytes;
    Verdict expected;
    size_t others_at = 0;
    size_t start_size = kBlockStartBytes;  // of the entry's start, at most
  };
  std::string one_other = block;
  one_other[100] = 'x';
  std::string zeros_then_bytes = block.substr(0, 10) + zeros + "x";
  std::string other_msn = block.substr(0, row_end) + BlockOf(1, 4).substr(254);
  const Case cases[] = {
      {"whole block", block, false, block, Verdict::kTheRuns},
      {"torn in its start", block, false, block.substr(0, 100),
       Verdict::kTheRuns},
      {"torn just after its start", block, false, block.substr(0, start + 1),
       Verdict::kTheRuns},
      {"torn after a row's CR", block, false, block.substr(0, row_end - 1),
       Verdict::kTheRuns},
      {"torn in its totals row", block, false,
       block.substr(0, block.size() - 20), Verdict::kTheRuns},
      {"torn in its empty row", block, false,
       block.substr(0, block.rfind(",,,,") + 2), Verdict::kTheRuns},
      {"zeros from its recorded length", block, false, zeros,
       Verdict::kTheRuns},
      {"zeros after part of its start", block, false,
       block.substr(0, 300) + zeros, Verdict::kTheRuns},
      {"zeros after a torn row", block, false,
       block.substr(0, start + 500) + zeros, Verdict::kTheRuns},
      {"one other byte", block, false, one_other, Verdict::kNotTheRuns},
      {"restored: the user's line", block, false, "the user's line\r\n",
       Verdict::kNotTheRuns},
      {"zeros, then other bytes", block, false, zeros_then_bytes,
       Verdict::kNotTheRuns},
      {"a note behind the torn block", block, false,
       block.substr(0, start + 500) + "a note\n", Verdict::kOthers,
       block.rfind("\r\n", start + 500) + 2},
      {"a note behind the whole block", block, false, block + "a note\r\n",
       Verdict::kOthers, block.size()},
      {"a block behind the whole block", block, false, block + block,
       Verdict::kOthers, block.size()},
      {"a second heading row behind rows", block, false,
       block.substr(0, row_end) + block, Verdict::kOthers, row_end},
      {"a call of another MSN", block, false, other_msn, Verdict::kOthers,
       row_end},
      {"a row ended by LF alone", block, false,
       block.substr(0, row_end) + "05.12.2026 10:11:12,OUT,1,31,7\n",
       Verdict::kOthers, row_end},
      {"a row longer than a log line", block, false,
       block.substr(0, row_end) + "05.12.2026 10:11:12,OUT,1,31," +
           std::string(300, '7') + "\r\n",
       Verdict::kOthers, row_end},
      {"a short block, whole", little, true, little, Verdict::kTheRuns},
      {"a short block, torn, then zeros", little, true,
       little.substr(0, 300) + std::string(little.size() - 300, '\0'),
       Verdict::kTheRuns},
      {"a byte beyond its known length", little, true, little + ",",
       Verdict::kOthers, little.size()},
      {"a block beyond its known length", little, true, little + little,
       Verdict::kOthers, little.size()},
      {"a second name's block within the known length", shared, true, shared,
       Verdict::kTheRuns},
      {"a second block, the length not known", shared, false, shared,
       Verdict::kOthers, block.size()},
      // The first name's block shorter than the start, kept whole.
      {"a second name's block behind a short first", short_shared, true,
       short_shared, Verdict::kTheRuns, 0, little.size()},
      {"a second name's block behind a short first, torn", short_shared, true,
       short_shared.substr(0, little.size() + 200), Verdict::kTheRuns, 0,
       little.size()},
      {"a note behind a short first", short_shared, true,
       little + "a note\r\n", Verdict::kOthers, little.size(), little.size()},
  };
  for (const Case& c : cases) {
    JournalEntry entry = Entry(false, 1000);
    entry.BlockStart = std::string_view(c.whole).substr(0, c.start_size);
    entry.BlockBytes = c.length_known ? c.whole.size() : kLengthNotKnown;
    ASSERT_TRUE(entry.StartWhole()) << c.name;
    for (const size_t piece : {size_t{1}, size_t{7}, kBlockStartBytes}) {
      RunBytesCheck check(entry);
      for (size_t at = 0; at < c.bytes.size() &&
                          check.Add(std::string_view(c.bytes).substr(at, piece));
           at += piece) {
      }
      EXPECT_EQ(check.Finish(), c.expected) << c.name << ", pieces " << piece;
      if (c.expected == Verdict::kOthers) {
        EXPECT_EQ(check.OthersAt(), 1000 + c.others_at) << c.name;
      }
    }
  }
}

TEST(JournalTest, RecordsReadBackUpToATornOne) {
  std::string bytes;
  bytes.reserve(kMaxJournalBytes);
  EncodeJournalHeader(bytes);
  Journal journal;
  EXPECT_EQ(DecodeJournal(bytes, &journal), JournalContent::kEmpty);
  // A report recorded before it is made, then again once it is.
  JournalEntry made = Entry(true, 0, 100);
  made.IdentityKnown = false;
  EncodeJournalEntry(made, bytes);
  made.IdentityKnown = true;
  EncodeJournalEntry(made, bytes);
  JournalEntry other = Entry(false, 1, 2);
  other.Index = 9;
  std::string long_name(NAME_MAX, 'n');
  ASSERT_TRUE(other.SetName(long_name));
  EncodeJournalEntry(other, bytes);
  const size_t whole = bytes.size();
  ASSERT_LE(whole, kMaxJournalBytes);

  ASSERT_EQ(DecodeJournal(bytes, &journal), JournalContent::kEntries);
  EXPECT_TRUE(journal.Recorded[3] && journal.Recorded[9]);
  EXPECT_EQ(journal.Recorded[0], false);
  EXPECT_TRUE(journal.Entries[3].IdentityKnown);
  EXPECT_EQ(journal.Entries[3].Identity.Inode, 42u);
  EXPECT_EQ(journal.Entries[3].BlockStart, kStart);
  EXPECT_EQ(journal.Entries[3].StartLength, 0u);
  EXPECT_EQ(journal.Entries[3].name(), "logfile.3");
  EXPECT_EQ(journal.Entries[9].name(), long_name);
  EXPECT_EQ(journal.Entries[9].StartLength, 1u);

  // Every cut of the last record leaves the records before it.
  for (size_t cut = whole - 1; cut > whole - 40; --cut) {
    ASSERT_EQ(DecodeJournal(std::string_view(bytes).substr(0, cut), &journal),
              JournalContent::kEntries);
    EXPECT_FALSE(journal.Recorded[9]) << cut;
    EXPECT_TRUE(journal.Entries[3].IdentityKnown) << cut;
  }
  // A torn start is nothing; anything else at the name is not a journal.
  EXPECT_EQ(DecodeJournal(bytes.substr(0, 5), &journal),
            JournalContent::kEmpty);
  EXPECT_EQ(DecodeJournal(std::string(40, 'x'), &journal),
            JournalContent::kForeign);
  std::string flipped = bytes;
  flipped[10] ^= 1;
  EXPECT_EQ(DecodeJournal(flipped, &journal), JournalContent::kForeign);
}

// A record framed whole but holding no entry of this tool: every entry cut
// short, or with a field out of its range, makes the journal foreign, never
// an entry read from stray bytes.
TEST(JournalTest, MalformedEntriesAreForeign) {
  // A record around `payload`, checksum and all.
  const auto record = [](std::string_view payload) {
    std::string out(8, '\0');
    const uint32_t size = static_cast<uint32_t>(payload.size());
    const uint32_t crc = ExtendCrc32c(0, payload);
    std::memcpy(out.data(), &size, 4);
    std::memcpy(out.data() + 4, &crc, 4);
    out += payload;
    return out;
  };
  std::string header;
  EncodeJournalHeader(header);
  std::string encoded;
  EncodeJournalEntry(Entry(false, 1, 2), encoded);
  const std::string entry = encoded.substr(8);
  // The fields: tag, index, created, known (1 byte each), device, inode,
  // start length, block bytes (8 each), start size and name size (2 each).
  constexpr size_t kIndex = 1, kStartSize = 36, kNameSize = 38, kName = 40;
  ASSERT_EQ(entry.size(), kName + 9 + kStart.size());
  Journal journal;
  ASSERT_EQ(DecodeJournal(header + record(entry), &journal),
            JournalContent::kEntries);

  for (size_t cut = 0; cut < entry.size(); ++cut) {
    EXPECT_EQ(DecodeJournal(header + record(entry.substr(0, cut)), &journal),
              JournalContent::kForeign)
        << cut;
  }
  std::string tag = entry;
  tag[0] = 'F';
  std::string index = entry;
  index[kIndex] = 10;
  // The sizes claim one byte of the block's start, or of the name, more
  // than there is.
  std::string longer_start = entry;
  longer_start[kStartSize] = static_cast<char>(kStart.size() + 1);
  std::string longer_name = entry;
  longer_name[kNameSize] = 10;
  // A start longer than any the tool keeps, its bytes all there.
  std::string huge_start = entry + std::string(kBlockStartBytes, 's');
  const uint16_t huge = static_cast<uint16_t>(kStart.size() + kBlockStartBytes);
  std::memcpy(huge_start.data() + kStartSize, &huge, 2);
  // The name's bytes hold a '/' or a NUL; no name at all.
  std::string slash = entry;
  slash[kName + 3] = '/';
  std::string nul = entry;
  nul[kName + 3] = '\0';
  std::string nameless = entry.substr(0, kName) + std::string(kStart);
  std::memset(nameless.data() + kNameSize, 0, 2);
  const struct {
    const char* name;
    std::string payload;
  } cases[] = {
      {"another tag", tag},
      {"index 10", index},
      {"start size", longer_start},
      {"name size", longer_name},
      {"start too long", huge_start},
      {"'/' in the name", slash},
      {"NUL in the name", nul},
      {"no name", nameless},
      {"a second header", std::string("zdvjrnl3")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeJournal(header + record(c.payload), &journal),
              JournalContent::kForeign)
        << c.name;
  }
  // Another program's record where the header should be.
  EXPECT_EQ(DecodeJournal(record("zdvjrnl9") + record(entry), &journal),
            JournalContent::kForeign);
}

// A journal of the earlier format, which kept no block's bytes, is told
// apart: with anything after its header it is never taken for empty, nor
// for another program's file that may be removed.
TEST(JournalTest, EarlierFormatIsToldApart) {
  for (const char* magic : {"zdvjrnl1", "zdvjrnl2"}) {
    const std::string earlier = test::EarlierFormatHeader(magic);
    Journal journal;
    EXPECT_EQ(DecodeJournal(earlier, &journal), JournalContent::kEmpty)
        << magic;
    EXPECT_EQ(DecodeJournal(earlier + "an entry", &journal),
              JournalContent::kEarlierFormat)
        << magic;
  }
}

// The largest journal a run can write fits in kMaxJournalBytes: each report
// recorded before each of three attempts to make it, then with its block's
// start, every name as long as names go.  A buffer that size never grows.
TEST(JournalTest, LargestJournalFits) {
  std::string bytes;
  bytes.reserve(kMaxJournalBytes);
  const size_t capacity = bytes.capacity();
  EncodeJournalHeader(bytes);
  const std::string start(2 * kBlockStartBytes, 's');
  for (int n = 0; n < 10; ++n) {
    JournalEntry entry;
    entry.Index = n;
    ASSERT_TRUE(entry.SetName(std::string(NAME_MAX, 'n')));
    entry.Created = true;
    for (int attempt = 0; attempt < 3; ++attempt) {
      EncodeJournalEntry(entry, bytes);
    }
    entry.IdentityKnown = true;
    entry.BlockStart = start;
    EncodeJournalEntry(entry, bytes);
  }
  EXPECT_LE(bytes.size(), kMaxJournalBytes);
  EXPECT_EQ(bytes.capacity(), capacity);
  Journal journal;
  ASSERT_EQ(DecodeJournal(bytes, &journal), JournalContent::kEntries);
  EXPECT_EQ(journal.Entries[9].BlockStart.size(), kBlockStartBytes);
}

TEST(JournalTest, EntriesNameReportsWhole) {
  JournalEntry entry;
  EXPECT_TRUE(entry.SetName(std::string(NAME_MAX, 'n')));
  EXPECT_EQ(entry.name().size(), size_t{NAME_MAX});
  // Nothing else: no path, no empty name, nothing too long.
  EXPECT_FALSE(entry.SetName(std::string(NAME_MAX + 1, 'n')));
  EXPECT_FALSE(entry.SetName("a/b"));
  EXPECT_FALSE(entry.SetName(""));
  EXPECT_FALSE(entry.SetName(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace zuduvora
