// The C library's own functions, looked up past the fault library's
// interposers, so that its own work is neither counted nor failed.

#ifndef ZUDUVORA_TESTS_FAULT_FAULT_SYSTEM_H_
#define ZUDUVORA_TESTS_FAULT_FAULT_SYSTEM_H_

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace zuduvora::fault {

// RTLD_NEXT searches the objects that come after the calling one in load order, so from inside the
// fault library a name leads past its own definition. A name that is not found gives null, and a
// call through it crashes. Nothing compares F with the function's real type.
template <typename F>
inline F Real(const char* name) {
  // dlsym returns void*, so the cast needs a pointer of the same size.
  static_assert(sizeof(F) == sizeof(void*));
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The system's functions, looked up once.  The library calls these, never its
// own interposers, so that its own work is neither counted nor failed.
using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
struct System {
  // open and openat take the mode through an ellipsis, so they have to be called through variadic
  // types too.
  OpenFn open = Real<OpenFn>("open");
  OpenatFn openat = Real<OpenatFn>("openat");
  // Inside its own initializer `read` already names this member, so decltype gives the type just
  // declared and not that of the global function. The fields below do the same.
  ssize_t (*read)(int, void*, size_t) = Real<decltype(read)>("read");
  ssize_t (*pread)(int, void*, size_t, off_t) = Real<decltype(pread)>("pread");
  ssize_t (*write)(int, const void*, size_t) = Real<decltype(write)>("write");
  ssize_t (*pwrite)(int, const void*, size_t,
                    off_t) = Real<decltype(pwrite)>("pwrite");
  ssize_t (*writev)(int, const iovec*, int) = Real<decltype(writev)>("writev");
  off_t (*lseek)(int, off_t, int) = Real<decltype(lseek)>("lseek");
  int (*fstat)(int, struct stat*) = Real<decltype(fstat)>("fstat");
  int (*fstatat)(int, const char*, struct stat*,
                 int) = Real<decltype(fstatat)>("fstatat");
  int (*statx)(int, const char*, int, unsigned,
               struct statx*) = Real<decltype(statx)>("statx");
  int (*flock)(int, int) = Real<decltype(flock)>("flock");
  int (*ftruncate)(int, off_t) = Real<decltype(ftruncate)>("ftruncate");
  int (*fsync)(int) = Real<decltype(fsync)>("fsync");
  int (*fdatasync)(int) = Real<decltype(fdatasync)>("fdatasync");
  int (*sync_file_range)(int, off_t, off_t, unsigned) =
      Real<decltype(sync_file_range)>("sync_file_range");
  int (*unlink)(const char*) = Real<decltype(unlink)>("unlink");
  int (*unlinkat)(int, const char*, int) = Real<decltype(unlinkat)>("unlinkat");
  int (*rename)(const char*, const char*) = Real<decltype(rename)>("rename");
  int (*renameat)(int, const char*, int,
                  const char*) = Real<decltype(renameat)>("renameat");
  int (*renameat2)(int, const char*, int, const char*,
                   unsigned) = Real<decltype(renameat2)>("renameat2");
  ssize_t (*readlinkat)(int, const char*, char*,
                        size_t) = Real<decltype(readlinkat)>("readlinkat");
  int (*close)(int) = Real<decltype(close)>("close");
  void* (*mmap)(void*, size_t, int, int, int,
                off_t) = Real<decltype(mmap)>("mmap");
};

// Built on the first call, so a shim that runs before main still finds the pointers set; C++ lets
// one thread do it while others wait.
inline const System& Sys() {
  static const System system;
  return system;
}

}  // namespace zuduvora::fault

#endif  // ZUDUVORA_TESTS_FAULT_FAULT_SYSTEM_H_
