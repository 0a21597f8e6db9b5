// A run's transaction on reports whose names another program changes, or
// the directory cannot hold, and on two names of one report.

#include "report/transaction.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "report/journal.h"
#include "scoped_temp_dir.h"

namespace zuduvora {
namespace {

using test::FileExists;
using test::ReadFileBytes;
using test::ScopedTempDir;
using test::WriteFileBytes;

// A report that cannot be made is refused as the system refuses it, and
// nothing is made or recorded: a name longer than a directory entry may be,
// and a link that leads nowhere, which is never made through (each attempt
// finds the name taken, and after the last the run is refused).
TEST(TransactionTest, ReportThatCannotBeMadeIsRefused) {
  struct Case {
    const char* what;
    std::string prefix;
    bool dangling_link;  // at the report's name
    int error;
  } const cases[] = {
      {"a name longer than an entry", std::string(250, 'p'), false,
       ENAMETOOLONG},
      {"a link that leads nowhere", "", true, EEXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir tmp;
    if (c.dangling_link) {
      ASSERT_EQ(::symlink("nowhere", tmp.File("logfile.0").c_str()), 0);
    }
    ReportTransaction run(tmp.path() + "/" + c.prefix);
    Refusal refusal;
    ASSERT_TRUE(run.Begin(&refusal));
    EXPECT_FALSE(run.OpenReport(0, 10, "0123456789", &refusal));
    EXPECT_EQ(refusal.Index, 0);
    EXPECT_EQ(refusal.Cause.error(), c.error);
    EXPECT_EQ(refusal.Cause.reason(), nullptr);
    EXPECT_EQ(refusal.Cause.path(), tmp.File(c.prefix + "logfile.0"));
    EXPECT_TRUE(run.RollBack());
    EXPECT_FALSE(FileExists(tmp.File("nowhere")));
    EXPECT_FALSE(FileExists(tmp.File(".logfile.journal")));
  }
}

// A run that began and is rolled back before it changed anything leaves
// no journal.
TEST(TransactionTest, RunEndedBeforeAnyChangeLeavesNoJournal) {
  ScopedTempDir tmp;
  WriteFileBytes(tmp.File("logfile.0"), "earlier\r\n");
  {
    ReportTransaction run(tmp.path() + "/");
    Refusal refusal;
    ASSERT_TRUE(run.Begin(&refusal));
    ASSERT_TRUE(run.OpenReport(0, 10, "0123456789", &refusal));
    ASSERT_TRUE(FileExists(tmp.File(".logfile.journal")));
    EXPECT_TRUE(run.RollBack());
  }
  EXPECT_FALSE(FileExists(tmp.File(".logfile.journal")));
  EXPECT_EQ(ReadFileBytes(tmp.File("logfile.0")), "earlier\r\n");
}

// Two names of one report whose blocks are not measured yet: the entry's
// length stays "not known", however the two add up, and when the first
// block's start is recorded with its length, so that a torn block of
// either size is rolled back.
TEST(TransactionTest, TwoNamesOfAReportOfUnknownLengthStayUnknown) {
  ScopedTempDir tmp;
  WriteFileBytes(tmp.File("logfile.0"), "earlier\r\n");
  ASSERT_EQ(
      ::link(tmp.File("logfile.0").c_str(), tmp.File("logfile.1").c_str()), 0);
  ReportTransaction run(tmp.path() + "/");
  Refusal refusal;
  ASSERT_TRUE(run.Begin(&refusal));
  ASSERT_TRUE(run.OpenReport(0, kLengthNotKnown, "block 0", &refusal));
  ASSERT_TRUE(run.OpenReport(1, kLengthNotKnown, "block 1", &refusal));
  EXPECT_EQ(run.SharesWith(1), 0);
  ASSERT_TRUE(run.StartWriting());
  Journal journal;
  ASSERT_EQ(DecodeJournal(ReadFileBytes(tmp.File(kJournalName)), &journal),
            JournalContent::kEntries);
  ASSERT_TRUE(journal.Recorded[0]);
  EXPECT_EQ(journal.Entries[0].BlockBytes, kLengthNotKnown);
  EXPECT_FALSE(journal.Recorded[1]);
  ASSERT_TRUE(run.RecordStart(0, 7, "block 0"));
  // The entry's start points into the journal's bytes.
  const std::string bytes = ReadFileBytes(tmp.File(kJournalName));
  ASSERT_EQ(DecodeJournal(bytes, &journal), JournalContent::kEntries);
  EXPECT_EQ(journal.Entries[0].BlockStart, "block 0");
  EXPECT_EQ(journal.Entries[0].BlockBytes, kLengthNotKnown);
  EXPECT_TRUE(run.RollBack());
  EXPECT_EQ(ReadFileBytes(tmp.File("logfile.0")), "earlier\r\n");
}

// A second name of an earlier report shares the lowest one's entry and
// lock, and a third name too; two reports that are one device are each
// written as they are.
TEST(TransactionTest, SecondNamesShareTheEarliestReport) {
  ScopedTempDir tmp;
  WriteFileBytes(tmp.File("logfile.0"), "earlier\r\n");
  WriteFileBytes(tmp.File("logfile.3"), "other\r\n");
  for (const char* name : {"logfile.1", "logfile.2"}) {
    ASSERT_EQ(::link(tmp.File("logfile.0").c_str(), tmp.File(name).c_str()), 0);
  }
  for (const char* name : {"logfile.4", "logfile.5"}) {
    ASSERT_EQ(::symlink("/dev/null", tmp.File(name).c_str()), 0);
  }
  ReportTransaction run(tmp.path() + "/");
  Refusal refusal;
  ASSERT_TRUE(run.Begin(&refusal));
  const int shares[] = {-1, 0, 0, -1, -1, -1};
  for (int n = 0; n < 6; ++n) {
    ASSERT_TRUE(run.OpenReport(n, 10, "0123456789", &refusal)) << n;
    EXPECT_EQ(run.SharesWith(n), shares[n]) << n;
  }
  EXPECT_TRUE(run.RollBack());
}

// Another program puts a file of its own at the name of a report the run
// made: the roll-back leaves it, and removes only the run's own file.
TEST(TransactionTest, RollBackLeavesAnotherFileAtAMadeReportsName) {
  ScopedTempDir tmp;
  ReportTransaction run(tmp.path() + "/");
  Refusal refusal;
  ASSERT_TRUE(run.Begin(&refusal));
  ASSERT_TRUE(run.OpenReport(0, 10, "0123456789", &refusal));
  ASSERT_TRUE(FileExists(tmp.File("logfile.0")));
  WriteFileBytes(tmp.File("other"), "");
  ASSERT_EQ(
      std::rename(tmp.File("other").c_str(), tmp.File("logfile.0").c_str()), 0);
  EXPECT_TRUE(run.RollBack());
  EXPECT_TRUE(FileExists(tmp.File("logfile.0")));
  EXPECT_EQ(run.Left(), ReportsLeft::kAsTheyWere);
  EXPECT_FALSE(FileExists(tmp.File(".logfile.journal")));
}

// A report that another program (one that ignores the lock) grew or cut
// behind the run's block is not as the run left it: the roll-back leaves it
// as it is and says that not all was rolled back.
TEST(TransactionTest, ReportChangedBehindTheRunsBlockIsKept) {
  struct Case {
    const char* what;
    void (*meddle)(const std::string& report);
    std::string left;
  } const cases[] = {
      {"grown",
       [](const std::string& report) {
         WriteFileBytes(report, ReadFileBytes(report) + "other");
       },
       "earlier\r\n0123456789other"},
      {"cut inside the block",
       [](const std::string& report) {
         ASSERT_EQ(::truncate(report.c_str(), 14), 0);
       },
       "earlier\r\n01234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir tmp;
    WriteFileBytes(tmp.File("logfile.0"), "earlier\r\n");
    ReportTransaction run(tmp.path() + "/");
    Refusal refusal;
    ASSERT_TRUE(run.Begin(&refusal));
    ASSERT_TRUE(run.OpenReport(0, 10, "0123456789", &refusal));
    ASSERT_TRUE(run.StartWriting());
    const std::string_view block = "0123456789";
    ASSERT_TRUE(run.Append(0, {&block, 1}));
    c.meddle(tmp.File("logfile.0"));
    EXPECT_TRUE(run.RollBack());
    EXPECT_EQ(ReadFileBytes(tmp.File("logfile.0")), c.left);
    EXPECT_EQ(run.Left(), ReportsLeft::kNotRolledBack);
  }
}

}  // namespace
}  // namespace zuduvora
