// Writes one file from several threads at once, for the fault library's own
// test: each thread opens it, writes its own 16-byte record, syncs it and
// closes it, over and over; then the directory is synced, and the last call
// is a close of no descriptor, the call at which the test loses power.
// Returns 0 when every operation succeeded.

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  const std::string path = dir + "/shared";
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &path, &failures] {
      for (int i = 0; i < kRounds; ++i) {
        char record[17];
        snprintf(record, sizeof(record), "%03d %011d", t, i);
        record[15] = '\n';
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || pwrite(fd, record, 16, t * 16) != 16 || fsync(fd) != 0 ||
            close(fd) != 0) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0 || fsync(dir_fd) != 0 || close(dir_fd) != 0) ++failures;
  close(-1);
  if (failures > 0) fprintf(stderr, "%d operations failed\n", failures.load());
  return failures == 0 ? 0 : 1;
}
