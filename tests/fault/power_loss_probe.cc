// Runs a fixed sequence of file operations in the directory given, for the
// fault library's own test: some are made durable by fsync, some not.  The
// last call is a close of no descriptor, the call at which the test loses
// power.  Directory `a` is never synced, directory `b` is synced at the end.
// Returns 0 when every operation succeeded.

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

bool ok = true;

void Check(bool success, const char* what) {
  if (!success) {
    perror(what);
    ok = false;
  }
}

void Put(int fd, const char* text) {
  Check(write(fd, text, strlen(text)) == static_cast<ssize_t>(strlen(text)),
        text);
}

int Open(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
  Check(fd >= 0, path.c_str());
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string a = std::string(argv[1]) + "/a/";
  const std::string b = std::string(argv[1]) + "/b/";
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL;
  constexpr int kAppend = O_WRONLY | O_APPEND;

  int fd = Open(a + "new", kCreate);  // synced, its directory not
  Put(fd, "new");
  Check(fsync(fd) == 0, "fsync a/new");
  close(fd);
  fd = Open(a + "grown", kAppend);  // never synced
  Put(fd, "more");
  close(fd);
  fd = Open(a + "synced", kAppend);  // synced halfway
  Put(fd, "+1");
  Check(fsync(fd) == 0, "fsync a/synced");
  Put(fd, "+2");
  close(fd);
  fd = Open(a + "large", kAppend);  // grown beyond 64 KiB, never synced
  const std::string bytes(70000, 'x');
  Check(write(fd, bytes.data(), bytes.size()) ==
            static_cast<ssize_t>(bytes.size()),
        "write a/large");
  close(fd);
  fd = Open(a + "rewritten", O_WRONLY | O_TRUNC);  // emptied, then written
  Put(fd, "other");
  close(fd);
  Check(unlink((a + "gone").c_str()) == 0, "unlink a/gone");
  fd = Open(a + "tmp", kCreate);  // synced, then renamed over a/over
  Put(fd, "after");
  Check(fsync(fd) == 0, "fsync a/tmp");
  close(fd);
  Check(rename((a + "tmp").c_str(), (a + "over").c_str()) == 0, "rename");

  int dir = open(b.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  Check(dir >= 0, "open b");
  fd = openat(dir, "new", kCreate | O_CLOEXEC, 0644);  // synced, as is b
  Check(fd >= 0, "openat b/new");
  Put(fd, "new");
  Check(fsync(fd) == 0, "fsync b/new");
  close(fd);
  fd = openat(dir, "unsynced", kCreate | O_CLOEXEC, 0644);  // b synced only
  Check(fd >= 0, "openat b/unsynced");
  Put(fd, "data");
  close(fd);
  Check(unlinkat(dir, "gone", 0) == 0, "unlinkat b/gone");
  close(dir);
  dir = open(b.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Check(dir >= 0 && fsync(dir) == 0, "fsync b");
  close(dir);
  fd = Open(b + "late", kCreate);  // created after b was synced
  Put(fd, "late");
  Check(fsync(fd) == 0, "fsync b/late");
  close(fd);

  close(-1);
  return ok ? 0 : 1;
}
