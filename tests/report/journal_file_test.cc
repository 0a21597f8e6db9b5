// Getting a directory's journal: what may stand at its name, and what
// becomes of it.

#include "report/journal_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "report/interrupted_run.h"
#include "report/journal.h"
#include "report/test_directory.h"
#include "scoped_temp_dir.h"

namespace zuduvora {
namespace {

using test::ReadFileBytes;
using test::TestDirectory;
using test::WriteFileBytes;

ino_t InodeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct Acquired {
  bool ok = false;
  platform::FileHandle journal;
  std::string bytes;
  ReportsLeft left = ReportsLeft::kAsTheyWere;
  Refusal refusal;
};

Acquired Acquire(TestDirectory& dir) {
  Acquired a;
  a.bytes.reserve(kMaxJournalBytes + 1);
  a.ok = AcquireJournal(dir.Run(), &a.bytes, &a.journal, &a.left, &a.refusal);
  return a;
}

// Whatever stands at the name that is no journal of this user's goes, and
// the run gets a journal of its own, locked, empty on disk, its header
// ready to write; a journal of this user's serves as it is, emptied once an
// interrupted run's entries are rolled back.
TEST(JournalFileTest, TheRunGetsAJournalOfItsOwn) {
  struct Case {
    const char* name;
    std::function<void(TestDirectory&)> plant;
    bool same_file;  // the journal planted serves the run
  };
  const Case cases[] = {
      {"nothing there", [](TestDirectory&) {}, false},
      {"this user's empty journal",
       [](TestDirectory& dir) { WriteFileBytes(dir.File(kJournalName), ""); },
       true},
      {"an interrupted run's journal",
       [](TestDirectory& dir) {
         test::PlantInterruptedRun(dir.Path(), "",
                                   {{0, "earlier\r\n", "half a bl", 100}});
       },
       true},
      {"a link",
       [](TestDirectory& dir) {
         WriteFileBytes(dir.File("target"), "target\r\n");
         ASSERT_EQ(::symlink("target", dir.File(kJournalName).c_str()), 0);
       },
       false},
      {"a FIFO",
       [](TestDirectory& dir) {
         ASSERT_EQ(::mkfifo(dir.File(kJournalName).c_str(), 0644), 0);
       },
       false},
      // Opened, it is no file at all (ENXIO).
      {"a socket",
       [](TestDirectory& dir) {
         sockaddr_un address = {};
         address.sun_family = AF_UNIX;
         const std::string path = dir.File(kJournalName);
         ASSERT_LT(path.size(), sizeof(address.sun_path));
         std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(fd, 0);
         EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address),
                          sizeof(address)),
                   0);
         ::close(fd);
       },
       false},
      // Its writes would change the other name's file too.
      {"a second name of another file",
       [](TestDirectory& dir) {
         WriteFileBytes(dir.File("target"), "");
         ASSERT_EQ(
             ::link(dir.File("target").c_str(), dir.File(kJournalName).c_str()),
             0);
       },
       false},
      // Its first bytes, all that is read, look like an empty journal.
      {"a file too long for a journal",
       [](TestDirectory& dir) {
         std::string too_long;
         EncodeJournalHeader(too_long);
         too_long.resize(kMaxJournalBytes + 1, 'x');
         WriteFileBytes(dir.File(kJournalName), too_long);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDirectory dir;
    c.plant(dir);
    // Held, so that its inode is not given to a new journal.
    const int planted_fd =
        ::open(dir.File(kJournalName).c_str(), O_PATH | O_NOFOLLOW);
    const ino_t planted = InodeOf(dir.File(kJournalName));
    Acquired a = Acquire(dir);
    if (planted_fd >= 0) ::close(planted_fd);
    ASSERT_TRUE(a.ok) << a.refusal.Cause.Text();
    ASSERT_TRUE(a.journal.IsOpen());
    platform::FileInfo info;
    ASSERT_TRUE(platform::Inspect(a.journal.fd(), &info));
    EXPECT_TRUE(info.IsRegular());
    EXPECT_EQ(info.Size, 0u);
    EXPECT_EQ(info.Links, 1u);
    EXPECT_EQ(InodeOf(dir.File(kJournalName)), info.Inode);
    EXPECT_EQ(info.Inode == planted, c.same_file);
    const int other = ::open(dir.File(kJournalName).c_str(), O_RDONLY);
    EXPECT_FALSE(platform::TryLockFile(other)) << "not locked";
    ::close(other);
    Journal journal;
    EXPECT_EQ(DecodeJournal(a.bytes, &journal), JournalContent::kEmpty);
    EXPECT_FALSE(a.bytes.empty());
    if (std::strcmp(c.name, "an interrupted run's journal") == 0) {
      EXPECT_EQ(ReadFileBytes(dir.Report(0)), "earlier\r\n");
    }
    if (c.plant && test::FileExists(dir.File("target"))) {
      const std::string target = ReadFileBytes(dir.File("target"));
      EXPECT_TRUE(target == "target\r\n" || target.empty()) << target;
    }
  }
}

// What the run may not remove, or roll back, refuses it, and stays as it
// is: a directory at the name, a journal of the earlier format (left to the
// user).
TEST(JournalFileTest, WhatCannotBeRemovedRefusesTheRun) {
  struct Case {
    const char* name;
    std::function<void(TestDirectory&)> plant;
    ReportsLeft left;
  };
  const Case cases[] = {
      {"a directory",
       [](TestDirectory& dir) {
         ASSERT_EQ(::mkdir(dir.File(kJournalName).c_str(), 0755), 0);
       },
       ReportsLeft::kAsTheyWere},
      {"a journal of the earlier format",
       [](TestDirectory& dir) {
         WriteFileBytes(dir.File(kJournalName),
                        test::EarlierFormatHeader() + "an entry");
       },
       ReportsLeft::kJournalKept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDirectory dir;
    c.plant(dir);
    const ino_t planted = InodeOf(dir.File(kJournalName));
    Acquired a = Acquire(dir);
    EXPECT_FALSE(a.ok);
    EXPECT_FALSE(a.journal.IsOpen());
    EXPECT_EQ(a.refusal.Cause.path(), dir.File(kJournalName));
    EXPECT_NE(a.refusal.Cause.reason(), nullptr);
    EXPECT_EQ(a.left, c.left);
    EXPECT_EQ(InodeOf(dir.File(kJournalName)), planted);
  }
}

// A directory on a file system mounted read-only takes no journal, and the
// run goes on without one: a report there may be a link to a file that can
// be written.  The test mounts it in a mount namespace of its own, and goes
// back to the one it had at the end; skipped where it cannot mount.
TEST(JournalFileTest, ReadOnlyFileSystemTakesNoJournal) {
  TestDirectory dir;
  const std::string mounted = dir.File("read-only");
  ASSERT_EQ(::mkdir(mounted.c_str(), 0755), 0);
  struct Namespace {
    int before = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    bool own = false;
    ~Namespace() {
      if (own) {
        EXPECT_EQ(::setns(before, CLONE_NEWNS), 0) << errno;
      }
      ::close(before);
    }
  };
  Namespace restore;
  ASSERT_GE(restore.before, 0);
  restore.own = ::unshare(CLONE_NEWNS) == 0;
  // Mounts made here are seen nowhere else.
  if (!restore.own ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("zuduvora-test", mounted.c_str(), "tmpfs", MS_RDONLY, nullptr) !=
          0) {
    GTEST_SKIP() << "cannot mount: " << std::strerror(errno);
  }
  platform::Directory read_only;
  ASSERT_TRUE(read_only.Open(mounted).ok());
  const RunDirectory run = dir.Run();
  Acquired a;
  a.bytes.reserve(kMaxJournalBytes + 1);
  a.ok = AcquireJournal({read_only, mounted, run.User, run.Names},
                        &a.bytes, &a.journal, &a.left, &a.refusal);
  EXPECT_TRUE(a.ok) << a.refusal.Cause.Text();
  EXPECT_FALSE(a.journal.IsOpen());
  EXPECT_EQ(a.left, ReportsLeft::kAsTheyWere);
}

}  // namespace
}  // namespace zuduvora
