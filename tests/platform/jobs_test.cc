#include "platform/jobs.h"

#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/stop_signals.h"

namespace {

// Threads that may still be made, or -1 for as many as the system gives.
std::atomic<int> g_threads_left{-1};

}  // namespace

// The test's own pthread_create, in place of the system's for the whole test
// binary: once g_threads_left threads are made, it fails as a system out of
// threads does.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*start)(void*), void* arg) noexcept {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*),
                         void*);
  static const Create system =
      reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  for (int left = g_threads_left; left >= 0;) {
    if (left == 0) return EAGAIN;
    if (g_threads_left.compare_exchange_weak(left, left - 1)) break;
  }
  return system(thread, attr, start, arg);
}

namespace zuduvora::platform {
namespace {

// The threads each job ran on, and how often each ran.
struct Runs {
  explicit Runs(size_t threads) : on(threads), count(threads) {}
  void operator()(size_t i) {
    const std::lock_guard<std::mutex> lock(mutex);
    on[i] = std::this_thread::get_id();
    ++count[i];
  }
  std::mutex mutex;
  std::vector<std::thread::id> on;
  std::vector<int> count;
};

// Job 0 runs on the caller's thread and every other on one of its own (all
// still there until the last is done, so their ids differ); where only
// `made` threads can be had, the jobs past them do not run at all.
TEST(JobsTest, EachJobRunsOnceOnAThreadOfItsOwnAsFarAsThreadsCanBeHad) {
  struct Case {
    size_t threads;
    int made;  // -1 for as many as wanted
  } cases[] = {{0, -1}, {1, -1}, {2, -1}, {7, -1}, {7, 0}, {7, 1}, {7, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.made);
    const size_t jobs = std::max<size_t>(c.threads, 1);
    const size_t ran =
        c.made < 0 ? jobs : std::min(jobs, static_cast<size_t>(c.made) + 1);
    Runs runs(jobs);
    g_threads_left = c.made;
    struct Reset {
      ~Reset() { g_threads_left = -1; }
    } reset;
    RunOnThreads(c.threads, runs);
    EXPECT_EQ(runs.on[0], std::this_thread::get_id());
    for (size_t i = 0; i < jobs; ++i) {
      EXPECT_EQ(runs.count[i], i < ran ? 1 : 0) << i;
      for (size_t j = 0; j < i && i < ran; ++j) {
        EXPECT_NE(runs.on[i], runs.on[j]) << i << " and " << j;
      }
    }
  }
}

// The cores of the thread's affinity: one, or two where there are.
TEST(JobsTest, UsableCoresAreTheAffinitys) {
  std::thread restricted([] {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof(all), &all), 0);
    for (int wanted : {1, 2}) {
      if (CPU_COUNT(&all) < wanted) continue;
      cpu_set_t some;
      CPU_ZERO(&some);
      for (int cpu = 0; CPU_COUNT(&some) < wanted; ++cpu) {
        if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &some);
      }
      ASSERT_EQ(::sched_setaffinity(0, sizeof(some), &some), 0);
      EXPECT_EQ(UsableCores(), static_cast<size_t>(wanted));
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof(all), &all), 0);
    EXPECT_EQ(UsableCores(), static_cast<size_t>(CPU_COUNT(&all)));
  });
  restricted.join();
}

// A stop signal is the main thread's to notice, where the run waits for a
// lock: the threads that run jobs never take one.  A fault's signal stays
// the faulting thread's, which a blocked one would pass by.
TEST(JobsTest, HelperThreadsLeaveStopSignalsToTheMainThread) {
  std::atomic<int> helpers{0}, as_wanted{0};
  // Whether the signal is to be blocked in a helper: a stop signal, unless
  // the kernel sends it for a fault.
  auto to_block = [](int signal) {
    return StopsTheRun(signal, /*code=*/SI_KERNEL, /*sender=*/0, /*self=*/1);
  };
  auto job = [&](size_t i) {
    if (i == 0) return;  // the caller's
    // As the kernel has it: the C library's mask leaves out 32 and 33.
    uint64_t mask = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, nullptr, &mask, sizeof(mask));
    ++helpers;
    bool right = true;
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
      right = right && ((mask >> (signal - 1) & 1) == 1) == to_block(signal);
    }
    as_wanted += right;
  };
  RunOnThreads(4, job);
  EXPECT_EQ(helpers, 3);
  EXPECT_EQ(as_wanted, helpers);
  for (int signal : {SIGINT, SIGTERM, SIGXCPU, SIGALRM}) {
    EXPECT_TRUE(to_block(signal)) << signal;
  }
  EXPECT_TRUE(to_block(SIGRTMIN + 3));
  EXPECT_TRUE(to_block(32));
  EXPECT_FALSE(to_block(SIGSEGV));
  EXPECT_FALSE(to_block(SIGCHLD));
  // The caller's own mask is as it was.
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGINT), 0);
}

}  // namespace
}  // namespace zuduvora::platform
