// A temporary directory of reports "logfile.<n>", open as a run opens it.

#ifndef ZUDUVORA_TESTS_REPORT_TEST_DIRECTORY_H_
#define ZUDUVORA_TESTS_REPORT_TEST_DIRECTORY_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>

#include "platform/file.h"
#include "report/run_directory.h"
#include "scoped_temp_dir.h"

namespace zuduvora::test {

class TestDirectory {
 public:
  TestDirectory() {
    for (int n = 0; n < 10; ++n) names_[n] = "logfile." + std::to_string(n);
    platform::Cause cause;
    EXPECT_EQ(dir_.Open(tmp_.path(), &cause), platform::OpenCode::kOk);
  }
  // "<dir>/", for PlantInterruptedRun.
  std::string Path() const { return tmp_.path() + "/"; }
  std::string File(const std::string& name) const { return tmp_.File(name); }
  std::string Report(int n) const { return tmp_.File(names_[n]); }
  RunDirectory Run() { return {dir_, tmp_.path(), ::geteuid(), names_}; }

 private:
  ScopedTempDir tmp_;
  platform::Directory dir_;
  std::array<std::string, 10> names_;
};

}  // namespace zuduvora::test

#endif  // ZUDUVORA_TESTS_REPORT_TEST_DIRECTORY_H_
