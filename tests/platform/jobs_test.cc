#include "platform/jobs.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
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

// A stop signal is the main thread's to notice, where the run waits for a
// lock: the threads that run jobs never take one.
TEST(JobsTest, HelperThreadsLeaveStopSignalsToTheMainThread) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> helpers{0}, blocked{0};
  auto job = [&](size_t) {
    if (std::this_thread::get_id() == caller) {
      // The caller's jobs wait for a helper to have run one, so that the
      // caller cannot take them all before the helpers start.
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (helpers == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
      return;
    }
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    ++helpers;
    blocked += sigismember(&mask, SIGINT) == 1 &&
               sigismember(&mask, SIGTERM) == 1;
  };
  RunJobs(64, 4, job);
  EXPECT_GT(helpers, 0);
  EXPECT_EQ(blocked, helpers);
  // The caller's own mask is as it was.
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGINT), 0);
}

}  // namespace
}  // namespace zuduvora::platform
