// The job's floor on this machine: the reading and writing the tool cannot
// do without, and nothing else.  Five threads read the log with pread in
// 1 MiB pieces, each taking the next piece, while one thread a report
// appends that report's bytes to OUTDIR/logfile.<n> from a 1 MiB buffer in
// memory, all at once.
//
//   zuduvora_floor [--durable] LOG OUTDIR BYTES...
//
// BYTES: each report's size, logfile.0 first.  --durable makes the reports
// durable as the tool does on a disk: write-back is asked for every MiB
// (sync_file_range), each report is synced at its end, then the directory.
// Exits with 0, or with 1 and a message on standard error.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kPiece = size_t{1} << 20;
constexpr int kReaders = 5;

std::mutex failure_mutex;
std::string failure;  // the first failure, empty if none

void Fail(const std::string& what) {
  std::lock_guard<std::mutex> lock(failure_mutex);
  if (failure.empty()) failure = what + ": " + std::strerror(errno);
}

void Read(int fd, uint64_t size, std::atomic<uint64_t>& next) {
  std::unique_ptr<char[]> buffer(new char[kPiece]);
  for (;;) {
    const uint64_t start = next.fetch_add(kPiece);
    if (start >= size) return;
    size_t done = 0;
    while (done < kPiece) {
      const ssize_t n = pread(fd, buffer.get() + done, kPiece - done,
                              static_cast<off_t>(start + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail("pread of the log");
      if (n == 0) break;  // the log's end
      done += static_cast<size_t>(n);
    }
  }
}

void Write(const std::string& path, uint64_t bytes, const char* buffer,
           bool durable) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return Fail("open " + path);
  const off_t base = lseek(fd, 0, SEEK_END);
  uint64_t done = 0;
  while (done < bytes) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(bytes - done, kPiece));
    const ssize_t n = write(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Fail("write " + path);
      close(fd);
      return;
    }
    if (durable &&
        sync_file_range(fd, base + static_cast<off_t>(done), n,
                        SYNC_FILE_RANGE_WRITE) != 0) {
      Fail("sync_file_range " + path);
      close(fd);
      return;
    }
    done += static_cast<uint64_t>(n);
  }
  if (durable && fsync(fd) != 0) Fail("fsync " + path);
  if (close(fd) != 0) Fail("close " + path);
}

}  // namespace

int main(int argc, char** argv) {
  bool durable = false;
  std::vector<const char*> words;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--durable") == 0) {
      durable = true;
    } else {
      words.push_back(argv[i]);
    }
  }
  if (words.size() < 3) {
    std::fprintf(stderr, "usage: %s [--durable] LOG OUTDIR BYTES...\n", argv[0]);
    return 1;
  }
  std::vector<uint64_t> sizes;
  for (size_t i = 2; i < words.size(); ++i) {
    char* end = nullptr;
    errno = 0;
    sizes.push_back(std::strtoull(words[i], &end, 10));
    if (errno != 0 || *end != '\0' || end == words[i]) {
      std::fprintf(stderr, "%s: not a byte count: %s\n", argv[0], words[i]);
      return 1;
    }
  }

  const int log = open(words[0], O_RDONLY | O_CLOEXEC);
  struct stat log_stat;
  if (log < 0 || fstat(log, &log_stat) != 0) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], words[0], std::strerror(errno));
    return 1;
  }
  // The reports' bytes come from memory; what they hold does not matter.
  std::unique_ptr<char[]> buffer(new char[kPiece]);
  std::memset(buffer.get(), '0', kPiece);

  std::atomic<uint64_t> next{0};
  std::vector<std::thread> threads;
  const std::string dir = words[1];
  for (size_t n = 0; n < sizes.size(); ++n) {
    threads.emplace_back(Write, dir + "/logfile." + std::to_string(n), sizes[n],
                         buffer.get(), durable);
  }
  for (int i = 0; i < kReaders; ++i) {
    threads.emplace_back(Read, log, static_cast<uint64_t>(log_stat.st_size),
                         std::ref(next));
  }
  for (std::thread& thread : threads) thread.join();
  if (durable) {
    const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0 || fsync(dir_fd) != 0) Fail("fsync " + dir);
    if (dir_fd >= 0) close(dir_fd);
  }
  if (!failure.empty()) {
    std::fprintf(stderr, "%s: %s\n", argv[0], failure.c_str());
    return 1;
  }
  return 0;
}
