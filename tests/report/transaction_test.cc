// A run's transaction on reports whose names the directory cannot hold.

#include "report/transaction.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>

#include "scoped_temp_dir.h"

namespace zuduvora {
namespace {

using test::FileExists;
using test::ScopedTempDir;

// A name longer than a directory entry may be is refused as the system
// refuses it, and nothing is made or recorded.
TEST(TransactionTest, ReportNameLongerThanAnEntryIsRefused) {
  ScopedTempDir tmp;
  const std::string prefix(250, 'p');
  ReportTransaction run(tmp.path() + "/", prefix);
  Refusal refusal;
  ASSERT_TRUE(run.Begin(&refusal));
  EXPECT_FALSE(run.OpenReport(0, 10, "0123456789", &refusal));
  EXPECT_EQ(refusal.Index, 0);
  EXPECT_EQ(refusal.Code, platform::OpenCode::kNotAccessible);
  EXPECT_EQ(refusal.Cause.Error, ENAMETOOLONG);
  EXPECT_EQ(refusal.Cause.Reason, nullptr);
  EXPECT_EQ(refusal.Name, prefix + "logfile.0");
  run.Abandon();
  EXPECT_FALSE(FileExists(tmp.File(".logfile.journal")));
}

}  // namespace
}  // namespace zuduvora
