#include "platform/jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace zuduvora::platform {
namespace {

TEST(JobsTest, EveryJobRunsOnce) {
  EXPECT_GE(UsableCores(), 1u);
  for (size_t threads : {0, 1, 3, 64}) {
    for (size_t count : {0, 1, 2, 100}) {
      std::vector<std::atomic<int>> runs(count);
      auto job = [&](size_t i) { ++runs[i]; };
      RunJobs(count, threads, job);
      for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(runs[i], 1) << i << " of " << count << ", " << threads;
      }
    }
  }
}

}  // namespace
}  // namespace zuduvora::platform
