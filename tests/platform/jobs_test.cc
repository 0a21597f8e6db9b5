#include "platform/jobs.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/stop_signals.h"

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
// lock: the threads that run jobs never take one.  A fault's signal stays
// the faulting thread's, which a blocked one would pass by.
TEST(JobsTest, HelperThreadsLeaveStopSignalsToTheMainThread) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> helpers{0}, as_wanted{0};
  // Whether the signal is to be blocked in a helper: a stop signal, unless
  // the kernel sends it for a fault.
  auto to_block = [](int signal) {
    return StopsTheRun(signal, /*code=*/SI_KERNEL, /*sender=*/0, /*self=*/1);
  };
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
    bool right = true;
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
      right = right && (sigismember(&mask, signal) == 1) == to_block(signal);
    }
    as_wanted += right;
  };
  RunJobs(64, 4, job);
  EXPECT_GT(helpers, 0);
  EXPECT_EQ(as_wanted, helpers);
  for (int signal : {SIGINT, SIGTERM, SIGXCPU, SIGALRM}) {
    EXPECT_TRUE(to_block(signal)) << signal;
  }
  EXPECT_TRUE(to_block(SIGRTMIN + 3));
  EXPECT_FALSE(to_block(SIGSEGV));
  EXPECT_FALSE(to_block(SIGCHLD));
  // The caller's own mask is as it was.
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGINT), 0);
}

}  // namespace
}  // namespace zuduvora::platform
