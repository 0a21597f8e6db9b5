// File access: the log, and a thin seam over POSIX files for the reports
// and their journal.  An input/output error of the open log raises the
// input/output fault; every other call returns what failed, but WriteAll
// and FileHandle::Reset, which report nothing.

#ifndef ZUDUVORA_PLATFORM_FILE_H_
#define ZUDUVORA_PLATFORM_FILE_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/status.h"

namespace zuduvora::platform {

uid_t EffectiveUser();

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Returns how many bytes it read, 0 at the end of the input.  A failed
  // read raises the input/output fault.
  virtual size_t Read(char* buffer, size_t capacity) = 0;
};

// A source that can be read at any offset, from several threads at once.
class PositionedSource {
 public:
  // As ByteSource::Read, from `offset`.
  virtual size_t ReadAt(char* buffer, size_t capacity,
                        uint64_t offset) const = 0;
  // For the cause of a fault; empty where there is none.
  virtual std::string_view Path() const { return {}; }

 protected:
  ~PositionedSource() = default;
};

// An open descriptor, closed with its owner.
class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  FileHandle(FileHandle&& other) noexcept : fd_(other.Release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  ~FileHandle() { Reset(); }

  int fd() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }
  // A failed close is not reported.
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct FileInfo {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  uint64_t Size = 0;
  int64_t Modified = 0;  // nanoseconds since 1970, as the file system keeps
  int64_t Changed = 0;   // them (to its clock's tick)
  uint64_t Links = 0;
  uid_t Owner = 0;
  gid_t Group = 0;
  mode_t Mode = 0;

  bool IsRegular() const { return S_ISREG(Mode); }
  bool IsLink() const { return S_ISLNK(Mode); }
  bool IsDirectory() const { return S_ISDIR(Mode); }
  bool IsFifo() const { return S_ISFIFO(Mode); }
  bool GroupOrOthersMayWrite() const {
    return (Mode & (S_IWGRP | S_IWOTH)) != 0;
  }
  bool Sticky() const { return (Mode & S_ISVTX) != 0; }
  // While one of the two is open, the same file.
  bool SameFile(const FileInfo& other) const {
    return Device == other.Device && Inode == other.Inode;
  }
};

// False, with errno, when that fails.
[[nodiscard]] bool Inspect(int fd, FileInfo* info);
// Not following a link.
[[nodiscard]] bool InspectAt(int dir, const char* name, FileInfo* info);

// A file opened for reading only, shared with every other process (a
// driver may go on appending to its log); pipes and devices serve as well.
class InputFile final : public ByteSource, public PositionedSource {
 public:
  // Opens an existing file that is not a directory (EISDIR), links
  // followed, waiting for a FIFO's writer, "-" standard input, and takes its
  // identity; `path` must outlive the file.
  [[nodiscard]] Status Open(const std::string& path);
  std::string_view Path() const override { return path_; }
  size_t Read(char* buffer, size_t capacity) override;
  // For regular files only; Read's position stays.
  size_t ReadAt(char* buffer, size_t capacity, uint64_t offset) const override;
  // The file as Open found it.
  const FileInfo& Opened() const { return opened_; }
  // -1 for a file that is not regular.
  int64_t RegularFileSize() const {
    return opened_.IsRegular() ? static_cast<int64_t>(opened_.Size) : -1;
  }
  // Whether the file's identity (device, inode, size, modification and
  // change time) is still the one Open took.
  bool Unchanged() const;
  void Close();

 private:
  FileHandle file_;
  std::string_view path_;
  FileInfo opened_;
};

// A directory kept open, so that every name is looked up in the same one.
class Directory {
 public:
  // Links followed; "" is the current directory.
  [[nodiscard]] Status Open(const std::string& path);

  int fd() const { return handle_.fd(); }
  const FileInfo& Info() const { return info_; }

  // Puts the directory's entries on disk; false, with errno, when that
  // fails.  One that may not be read cannot be synced: no failure.
  [[nodiscard]] bool Sync();

 private:
  FileHandle handle_;  // O_PATH: creating a report needs no read right
  FileHandle sync_handle_;
  bool sync_opened_ = false;
  FileInfo info_;
};

// Writes go to the end of the file; kLookAt only looks at it and goes on
// from it.
enum class Access {
  kReadWrite = O_RDWR | O_APPEND,
  kWriteOnly = O_WRONLY | O_APPEND,
  kReadOnly = O_RDONLY,
  kLookAt = O_PATH,
};

enum class Opening {
  // As it is: a link at the path's end is not followed (ELOOP), a FIFO is
  // not waited for (non-blocking; see MakeBlocking).
  kAsItIs,
  kCreating,        // as kAsItIs, made with `mode`; EEXIST where it is taken
  kFollowingLinks,  // a path the user gave: links followed, FIFOs waited for
};

// Opens `path` relative to the directory open at `dir` (AT_FDCWD for the
// current one).
[[nodiscard]] Status OpenAt(int dir, const char* path, Access access,
                            Opening opening, FileHandle* file, mode_t mode = 0);

// Reads the target of the link open at `link` (kLookAt) into `target`, of
// `size` bytes, with a NUL.  Returns its length, or -1 with errno
// (ENAMETOOLONG when it does not fit).
[[nodiscard]] int64_t ReadLink(int link, char* target, size_t size);

// Makes writes to `fd` wait where they must, as a device asks.
void MakeBlocking(int fd);

// Waits for the exclusive advisory lock on `fd`.  A stop signal, pending
// before or arriving while it waits, ends the wait: stopped, without the
// lock.  Only on the main thread, which the stop signals reach.
[[nodiscard]] Status LockFile(int fd);
// Whether a failed LockFile says that the file system has no locks.
bool NoLocks(const Status& lock);
// Takes the lock on `fd` only if nobody holds it; true then.
[[nodiscard]] bool TryLockFile(int fd);

// Returns how many of the `size` bytes at `offset` there were, or -1 with
// errno.
[[nodiscard]] int64_t ReadFully(int fd, uint64_t offset, char* buffer,
                                size_t size);

inline constexpr size_t kWriteBytes = size_t{256} << 10;  // a write, at most
// After this many bytes the disk is asked to start writing them.
inline constexpr uint64_t kWriteBackBytes = uint64_t{1} << 20;

// How far one text has come, over one WriteFully or more.
struct WriteProgress {
  uint64_t Written = 0;
  uint64_t WrittenBack = 0;
  // Where the text began in a regular file, -1 in another; found while
  // nothing is written.
  int64_t Start = -1;
};

// Writes `pieces` one after the other, going on after short writes, and
// adds what it wrote to `*progress`.  Stops when a stop signal is pending,
// and with the error when a write fails.
[[nodiscard]] Status WriteFully(int fd,
                                std::span<const std::string_view> pieces,
                                WriteProgress* progress);

// As WriteFully, for the console and standard error: whatever is pending;
// a failure is not reported.
void WriteAll(int fd, std::span<const std::string_view> pieces);

// fsync; a device that cannot be synced (EINVAL) is no failure.
[[nodiscard]] bool SyncFile(int fd);
[[nodiscard]] bool TruncateFile(int fd, uint64_t length);
// False, with errno, when that fails, also where `name` is not there.
[[nodiscard]] bool RemoveName(const Directory& dir, const char* name);

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_FILE_H_
