// A temporary directory of reports "logfile.<n>", open as a run opens it.

#ifndef ZUDUVORA_TESTS_REPORT_TEST_DIRECTORY_H_
#define ZUDUVORA_TESTS_REPORT_TEST_DIRECTORY_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>

#include "platform/file.h"
#include "report/run_directory.h"
#include "text/msn_index.h"
#include "scoped_temp_dir.h"

namespace zuduvora::test {

class TestDirectory {
 public:
  TestDirectory() {
    for (int n = 0; n < kMsnIndexCount; ++n) {
      names_[n] = "logfile." + std::to_string(n);
    }
    // A failed open marks the test failed but still builds the object: the fatal ASSERT_ macros
    // return, which a constructor does not allow.
    EXPECT_TRUE(dir_.Open(tmp_.path()).ok());
  }
  // "<dir>/", for PlantInterruptedRun.
  std::string Path() const { return path_; }
  std::string File(const std::string& name) const { return tmp_.File(name); }
  std::string Report(int n) const { return tmp_.File(names_[n]); }
  RunDirectory Run() { return {dir_, path_, ::geteuid(), names_}; }

 private:
  // Must stay ahead of path_, whose initializer reads it: members are built in the order they are
  // declared. It is also destroyed last, after dir_ has gone.
  ScopedTempDir tmp_;
  platform::Directory dir_;
  const std::string path_ = tmp_.path() + "/";
  ReportNames names_;
};

}  // namespace zuduvora::test

#endif  // ZUDUVORA_TESTS_REPORT_TEST_DIRECTORY_H_
