// A test-only library, loaded with LD_PRELOAD into the tool, that counts the
// tool's I/O calls and makes one of them fail.
//
//   ZUDUVORA_FI_NTH=N         the N-th counted call (1-based) misbehaves
//   ZUDUVORA_FI_KIND=K        eio, enospc, eacces, enoent: it fails with that
//                             errno; short: a read or write does half of what
//                             was asked (at least one byte); eintr: it fails
//                             with EINTR before doing anything
//   ZUDUVORA_FI_COUNT_FILE=F  the number of counted calls is kept in F, in
//                             decimal; the tool ends with _exit, so F is a
//                             shared mapping, up to date after every call
//
// Counted calls: open, openat, read, write, lseek, ftruncate, fsync, flock,
// close.  Writes to the console (descriptors 1 and 2) are counted, but
// only short and eintr apply to them: a console that fails loses text the
// checks need, and the tool cannot report on it anyway.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>

namespace {

enum class Kind { kNone, kErrno, kShort, kEintr };

long g_calls = 0;
char* g_count_text = nullptr;  // 20 digits in the mapped count file
long g_nth = -1;
Kind g_kind = Kind::kNone;
int g_errno = 0;

template <typename F>
F Real(const char* name) {
  static_assert(sizeof(F) == sizeof(void*));
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void MapCountFile() {
  const char* file = getenv("ZUDUVORA_FI_COUNT_FILE");
  if (file == nullptr) return;
  int fd = Real<int (*)(const char*, int, ...)>("open")(
      file, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (Real<int (*)(int, off_t)>("ftruncate")(fd, 20) == 0) {
    void* map = mmap(nullptr, 20, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) g_count_text = static_cast<char*>(map);
  }
  Real<int (*)(int)>("close")(fd);
}

void StoreCount() {
  if (g_count_text == nullptr) return;
  char text[21];
  snprintf(text, sizeof(text), "%020ld", g_calls);
  memcpy(g_count_text, text, 20);
}

__attribute__((constructor)) void Init() {
  MapCountFile();
  const char* nth = getenv("ZUDUVORA_FI_NTH");
  const char* kind = getenv("ZUDUVORA_FI_KIND");
  if (nth == nullptr || kind == nullptr) return;
  g_nth = atol(nth);
  struct {
    const char* name;
    Kind kind;
    int error;
  } const kinds[] = {
      {"eio", Kind::kErrno, EIO},       {"enospc", Kind::kErrno, ENOSPC},
      {"eacces", Kind::kErrno, EACCES}, {"enoent", Kind::kErrno, ENOENT},
      {"short", Kind::kShort, 0},       {"eintr", Kind::kEintr, EINTR},
  };
  for (const auto& k : kinds) {
    if (strcmp(kind, k.name) == 0) {
      g_kind = k.kind;
      g_errno = k.error;
    }
  }
}

// What the current call should do.  `can_be_short` for reads and writes;
// `console` for writes to descriptors 1 and 2.
Kind Decide(bool can_be_short, bool console = false) {
  ++g_calls;
  StoreCount();
  if (g_calls != g_nth) return Kind::kNone;
  if (g_kind == Kind::kShort && !can_be_short) return Kind::kNone;
  if (g_kind == Kind::kErrno && console) return Kind::kNone;
  return g_kind;
}

// Fails the call with the configured errno, or EINTR.
int Fail(Kind kind) {
  errno = kind == Kind::kEintr ? EINTR : g_errno;
  return -1;
}

size_t Half(size_t n) { return std::max<size_t>(1, n / 2); }

int OpenVia(const char* name, const char* path, int flags, mode_t mode) {
  Kind kind = Decide(false);
  if (kind != Kind::kNone) return Fail(kind);
  return Real<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & O_CREAT) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return OpenVia("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & O_CREAT) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return OpenVia("open64", path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & O_CREAT) ? va_arg(args, mode_t) : 0;
  va_end(args);
  Kind kind = Decide(false);
  if (kind != Kind::kNone) return Fail(kind);
  return Real<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags,
                                                             mode);
}

ssize_t read(int fd, void* buf, size_t count) {
  Kind kind = Decide(true);
  if (kind == Kind::kShort) count = Half(count);
  else if (kind != Kind::kNone) return Fail(kind);
  return Real<ssize_t (*)(int, void*, size_t)>("read")(fd, buf, count);
}

ssize_t write(int fd, const void* buf, size_t count) {
  Kind kind = Decide(true, fd == 1 || fd == 2);
  if (kind == Kind::kShort) count = Half(count);
  else if (kind != Kind::kNone) return Fail(kind);
  return Real<ssize_t (*)(int, const void*, size_t)>("write")(fd, buf, count);
}

off_t lseek(int fd, off_t offset, int whence) {
  Kind kind = Decide(false);
  if (kind != Kind::kNone) return Fail(kind);
  return Real<off_t (*)(int, off_t, int)>("lseek")(fd, offset, whence);
}

int ftruncate(int fd, off_t length) {
  Kind kind = Decide(false);
  if (kind != Kind::kNone) return Fail(kind);
  return Real<int (*)(int, off_t)>("ftruncate")(fd, length);
}

int fsync(int fd) {
  Kind kind = Decide(false);
  if (kind != Kind::kNone) return Fail(kind);
  return Real<int (*)(int)>("fsync")(fd);
}

int flock(int fd, int operation) {
  Kind kind = Decide(false);
  if (kind != Kind::kNone) return Fail(kind);
  return Real<int (*)(int, int)>("flock")(fd, operation);
}

int close(int fd) {
  Kind kind = Decide(false);
  if (kind != Kind::kNone) return Fail(kind);
  return Real<int (*)(int)>("close")(fd);
}

}  // extern "C"
