// Appending blocks to a report: the cut-back after a failed write, and the
// repair of a block that a crash left torn.

#include "platform/file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/crc32c.h"
#include "platform/fault.h"
#include "test_util.h"

namespace zuduvora::platform {
namespace {

using test::ReadFileBytes;
using test::ScopedTempDir;
using test::WriteFileBytes;

constexpr uid_t kNobody = 65534;
const std::string kEarlier = "earlier blocks\r\n";

// A block of a few write calls.
std::string MakeBlock() {
  std::string block;
  for (int i = 0; block.size() < 3 * ReportFile::kWriteBytes; ++i) {
    block += "call " + std::to_string(i) + "\r\n";
  }
  return block;
}

class ReportFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGXFSZ, SIG_IGN);
    report_ = tmp_.File("logfile.0");
    WriteFileBytes(report_, kEarlier);
  }
  void TearDown() override { ::signal(SIGXFSZ, SIG_DFL); }

  // Names in the directory besides the report.
  std::vector<std::string> Others() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) {
      if (entry.path().filename() != "logfile.0") {
        names.push_back(entry.path().filename());
      }
    }
    return names;
  }

  ScopedTempDir tmp_;
  std::string report_;
  const std::string block_ = MakeBlock();
};

TEST_F(ReportFileTest, FailedWriteCutsBackOnlyItsOwnBytes) {
  // Another program appends while the block is written, ignoring the lock.
  ReportDirectory dir;
  ASSERT_EQ(dir.Open(tmp_.path()), OpenCode::kOk);
  for (bool foreign : {false, true}) {
    SCOPED_TRACE(foreign ? "with foreign bytes" : "alone");
    WriteFileBytes(report_, kEarlier);
    {
      ReportFile file;
      ASSERT_EQ(file.Open(dir, "logfile.0"), OpenCode::kOk);
      if (foreign) {
        std::FILE* other = std::fopen(report_.c_str(), "ab");
        std::fputs("foreign\r\n", other);
        std::fclose(other);
      }
      struct rlimit old_limit;
      ::getrlimit(RLIMIT_FSIZE, &old_limit);
      struct rlimit limit = {kEarlier.size() + block_.size() / 2,
                             old_limit.rlim_max};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      std::string_view pieces[] = {block_};
      EXPECT_THROW(file.AppendBlock(pieces, Crc32cOfPieces(pieces)), Fault);
      ::setrlimit(RLIMIT_FSIZE, &old_limit);
    }
    const std::string now = ReadFileBytes(report_);
    if (foreign) {
      EXPECT_TRUE(now.starts_with(kEarlier + "foreign\r\n"));
      EXPECT_GT(now.size(), kEarlier.size() + 9);  // left as it is
    } else {
      EXPECT_EQ(now, kEarlier);
    }
    // Nothing is left that would let a later run cut the file back either.
    EXPECT_EQ(Others(), std::vector<std::string>{});
    dir.Repair("logfile.0");
    EXPECT_TRUE(ReadFileBytes(report_) == now);
  }
}

// A run killed while writing leaves a torn block and its undo record; the
// next run repairs from the record, according to what the file holds then.
TEST_F(ReportFileTest, RepairFollowsTheUndoRecord) {
  const std::string torn_at = kEarlier + block_.substr(0, block_.size() / 2);
  struct Case {
    const char* name;
    std::function<void(const std::string& report)> change;
    std::string expected;  // what the report holds after the repair
  } cases[] = {
      {"left torn", [](const std::string&) {}, kEarlier},
      {"completed since",
       [&](const std::string& report) {
         WriteFileBytes(report, kEarlier + block_);
       },
       kEarlier + block_},
      {"completed since, then a note of somebody's",
       [&](const std::string& report) {
         WriteFileBytes(report, kEarlier + block_ + "note\r\n");
       },
       kEarlier + block_ + "note\r\n"},
      {"torn, then more than the block of somebody's",
       [&](const std::string& report) {
         WriteFileBytes(report, torn_at + std::string(block_.size(), 'n'));
       },
       torn_at + std::string(block_.size(), 'n')},
      {"other bytes before the block (the inode reused)",
       [&](const std::string& report) {
         std::string other = torn_at;
         other[3] ^= 1;
         WriteFileBytes(report, other);
       },
       [&] {
         std::string other = torn_at;
         other[3] ^= 1;
         return other;
       }()},
      {"whole length, a byte wrong",
       [&](const std::string& report) {
         std::string bad = kEarlier + block_;
         bad[bad.size() - 100] ^= 1;
         WriteFileBytes(report, bad);
       },
       kEarlier},
      {"another file by that name",
       [&](const std::string& report) {
         // Made before the old one goes, so that it is another inode.
         WriteFileBytes(report + ".new", torn_at);
         std::filesystem::rename(report + ".new", report);
       },
       torn_at},
      {"removed since",
       [](const std::string& report) { std::filesystem::remove(report); },
       ""},
      {"shorter than before the block",
       [&](const std::string& report) { WriteFileBytes(report, "short"); },
       "short"},
      {"record of another user",
       [&](const std::string&) {
         for (const auto& entry :
              std::filesystem::directory_iterator(tmp_.path())) {
           ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
         }
         ASSERT_EQ(::chown(report_.c_str(), 0, 0), 0);
       },
       torn_at},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(report_, kEarlier);
    ASSERT_TRUE(test::DiedOfFileSizeLimit(test::KillWhileAppending(
        tmp_.path(), "logfile.0", block_, torn_at.size())));
    ASSERT_TRUE(ReadFileBytes(report_) == torn_at);
    ASSERT_EQ(Others().size(), 1u) << "no undo record";

    c.change(report_);
    ReportDirectory dir;
    ASSERT_EQ(dir.Open(tmp_.path()), OpenCode::kOk);
    dir.Repair("logfile.0");
    const std::string now = ReadFileBytes(report_);
    EXPECT_TRUE(now == c.expected)
        << now.size() << " bytes, not " << c.expected.size();
    EXPECT_EQ(Others(), std::vector<std::string>{});
  }
}

// Where ".<name>.undo" would be longer than a name may be, the record has
// another name, and the block is guarded all the same.
TEST_F(ReportFileTest, LongReportNameGetsARecord) {
  const std::string name = std::string(250, 'g') + ":lf.0";
  WriteFileBytes(tmp_.File(name), kEarlier);
  ASSERT_TRUE(test::DiedOfFileSizeLimit(test::KillWhileAppending(
      tmp_.path(), name, block_, kEarlier.size() + block_.size() / 2)));
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(tmp_.path()),
                          std::filesystem::directory_iterator()),
            3);  // logfile.0, the long report, its record
  ReportDirectory dir;
  ASSERT_EQ(dir.Open(tmp_.path()), OpenCode::kOk);
  dir.Repair(name);
  EXPECT_TRUE(ReadFileBytes(tmp_.File(name)) == kEarlier);
  EXPECT_EQ(Others().size(), 1u);  // the long report alone
}

// A run as root (from cron, say) dies in the middle of a block of a report
// that is another user's; that user's next run repairs it.
TEST_F(ReportFileTest, RecordOfRootIsTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0777), 0);
  ASSERT_EQ(::chown(report_.c_str(), kNobody, kNobody), 0);
  ASSERT_TRUE(test::DiedOfFileSizeLimit(test::KillWhileAppending(
      tmp_.path(), "logfile.0", block_, kEarlier.size() + block_.size() / 2)));
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(3);
    }
    ReportDirectory dir;
    if (dir.Open(tmp_.path()) != OpenCode::kOk) ::_exit(4);
    try {
      dir.Repair("logfile.0");
    } catch (...) {
      ::_exit(5);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(ReadFileBytes(report_) == kEarlier);
  EXPECT_EQ(Others(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zuduvora::platform
