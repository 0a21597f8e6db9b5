#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/crc32c.h"
#include "platform/fault.h"
#include "platform/interrupt.h"

namespace zuduvora::platform {
namespace {

OpenCode CodeOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return OpenCode::kPathNotFound;
    case EEXIST:
      return OpenCode::kAlreadyExists;
    default:
      return OpenCode::kNotAccessible;
  }
}

int OpenAtRetrying(int dir, const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// fsync, retried when interrupted.  EINVAL says that the file cannot be
// synced, which is no failure for a device, but is for a regular file.
bool SyncFile(int fd, bool regular) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 || (errno == EINVAL && !regular);
}

enum class LockResult { kLocked, kUnsupported, kFailed };

// Waits for the exclusive lock.  A signal that ends the run may arrive while
// waiting; nothing has been written then.
LockResult Lock(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) {
      if (InterruptPending()) EndByInterrupt();
      continue;
    }
    // Some network file systems have no locks.
    if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) {
      return LockResult::kUnsupported;
    }
    return LockResult::kFailed;
  }
  return LockResult::kLocked;
}

// Opens the existing report `name` in `dir` for appending, and for reading
// too where that is allowed, to check a block an earlier run left behind;
// `readable` says which.  A symbolic link is followed only when it belongs to
// the user running the tool or to the owner of the directory it stands in:
// anybody who may write a directory could have put it there.  The rule holds
// for every link on the way to the file.  O_NONBLOCK keeps a FIFO without a
// reader from holding up the run; such an open fails.  Allocates nothing.
OpenCode OpenExisting(int dir, uid_t dir_owner, const char* name, int* fd,
                      bool* readable, int links_followed = 0) {
  constexpr int kFlags = O_APPEND | O_NONBLOCK | O_NOFOLLOW;
  *readable = true;
  *fd = OpenAtRetrying(dir, name, O_RDWR | kFlags);
  if (*fd < 0 && errno == EACCES) {
    // A report that may be appended to but not read, as a drop box is.
    *readable = false;
    *fd = OpenAtRetrying(dir, name, O_WRONLY | kFlags);
  }
  if (*fd >= 0) return OpenCode::kOk;
  if (errno != ELOOP) return CodeOf(errno);
  if (links_followed == 8) return OpenCode::kNotAccessible;

  // The link itself, so that the owner checked and the target read are of
  // the same link, whatever happens to the name meanwhile.
  int link = OpenAtRetrying(dir, name, O_PATH | O_NOFOLLOW);
  if (link < 0) return CodeOf(errno);
  struct stat st;
  char target[PATH_MAX];
  ssize_t size = -1;
  if (::fstat(link, &st) == 0 && S_ISLNK(st.st_mode) &&
      (st.st_uid == ::geteuid() || st.st_uid == dir_owner)) {
    size = ::readlinkat(link, "", target, sizeof(target) - 1);
  }
  ::close(link);
  if (size <= 0) return OpenCode::kNotAccessible;
  target[size] = '\0';

  char* slash = std::strrchr(target, '/');
  if (slash == nullptr) {
    return OpenExisting(dir, dir_owner, target, fd, readable,
                        links_followed + 1);
  }
  // The target's own directory, for the rule's owner and the name in it.
  const char* target_name = slash + 1;
  if (*target_name == '\0') return OpenCode::kNotAccessible;
  const char* directory = target;
  if (slash == target) {
    directory = "/";
  } else {
    *slash = '\0';
  }
  int target_dir = OpenAtRetrying(dir, directory, O_PATH | O_DIRECTORY);
  if (target_dir < 0) return CodeOf(errno);
  OpenCode code = OpenCode::kNotAccessible;
  if (::fstat(target_dir, &st) == 0) {
    code = OpenExisting(target_dir, st.st_uid, target_name, fd, readable,
                        links_followed + 1);
  }
  ::close(target_dir);
  return code;
}

// What a run leaves beside a report before appending a block to it.  It is
// read back only by a run on the same machine, so it is kept in the
// machine's own byte order.
struct UndoRecord {
  char magic[8];
  uint64_t device;
  uint64_t inode;
  uint64_t start_length;  // the report's length before the block
  uint64_t block_bytes;
  uint32_t block_crc;
  // Of the bytes just before the block, up to kPrefixBytes: a file that took
  // the report's name and inode since is not mistaken for it.
  uint32_t prefix_crc;
  uint32_t reserved;
  uint32_t record_crc;  // of everything before it
};
static_assert(sizeof(UndoRecord) == 56);

constexpr char kUndoMagic[8] = {'z', 'd', 'v', 'u', 'n', 'd', 'o', '2'};
constexpr uint64_t kPrefixBytes = 4096;

uint32_t RecordCrc(const UndoRecord& record) {
  return ExtendCrc32c(
      0, std::string_view(reinterpret_cast<const char*>(&record),
                          offsetof(UndoRecord, record_crc)));
}

// Removes `name` from `dir`; false when it is still there.
bool RemoveName(int dir, const char* name) {
  return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT;
}

// The CRC-32C of `bytes` bytes of `fd` from `offset`, or nothing when the
// file ends before them.
bool RangeCrc(int fd, uint64_t offset, uint64_t bytes, uint32_t* crc) {
  char buffer[64 << 10];
  *crc = 0;
  while (bytes > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(bytes, sizeof(buffer)));
    ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseFault(FaultKind::kInOutError);
    if (n == 0) return false;
    *crc = ExtendCrc32c(*crc, std::string_view(buffer, static_cast<size_t>(n)));
    offset += static_cast<uint64_t>(n);
    bytes -= static_cast<uint64_t>(n);
  }
  return true;
}

uint32_t PrefixCrc(int fd, uint64_t start_length) {
  const uint64_t bytes = std::min(start_length, kPrefixBytes);
  uint32_t crc = 0;
  if (!RangeCrc(fd, start_length - bytes, bytes, &crc)) return ~crc;
  return crc;
}

// Reads the undo record `name` of the report `report`; false when there is
// none to go by.  Only a record that is whole and was left by the user
// running the tool, the report's owner or root decides anything; any other
// file by that name is removed where it can be, and ignored.  An error while
// reading raises the input/output fault and keeps the record.
bool ReadUndoRecord(int dir, const char* name, const struct stat& report,
                    UndoRecord* record) {
  int fd = OpenAtRetrying(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    if (errno != ELOOP && errno != EACCES && errno != EPERM &&
        errno != ENXIO) {
      RaiseFault(FaultKind::kInOutError);
    }
    RemoveName(dir, name);  // a link, or a file not to be read: not ours
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    RaiseFault(FaultKind::kInOutError);
  }
  bool trusted = S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                 st.st_size == static_cast<off_t>(sizeof(UndoRecord)) &&
                 (st.st_uid == ::geteuid() || st.st_uid == report.st_uid ||
                  st.st_uid == 0);
  if (trusted) {
    size_t got = 0;
    while (got < sizeof(UndoRecord)) {
      ssize_t n = ::read(fd, reinterpret_cast<char*>(record) + got,
                         sizeof(UndoRecord) - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ::close(fd);
        RaiseFault(FaultKind::kInOutError);
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    trusted = got == sizeof(UndoRecord) &&
              std::memcmp(record->magic, kUndoMagic, sizeof(kUndoMagic)) == 0 &&
              record->record_crc == RecordCrc(*record);
  }
  ::close(fd);
  if (!trusted) RemoveName(dir, name);
  return trusted;
}

// Repairs the report open at `fd` for reading and writing, whose lock this
// run holds, from its undo record `record_name`, if there is one.
void RepairLocked(int dir, int fd, const char* record_name) {
  struct stat st;
  if (::fstat(fd, &st) != 0) RaiseFault(FaultKind::kInOutError);
  UndoRecord record;
  if (!ReadUndoRecord(dir, record_name, st, &record)) return;
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  const uint64_t start = record.start_length;
  const uint64_t end = start + record.block_bytes;
  if (record.device != st.st_dev || record.inode != st.st_ino ||
      length < start || PrefixCrc(fd, start) != record.prefix_crc) {
    // Not this file, or not as the record left it: nothing to undo here.
    if (!RemoveName(dir, record_name)) RaiseFault(FaultKind::kInOutError);
    return;
  }
  uint32_t crc;
  const bool whole = length >= end &&
                     RangeCrc(fd, start, record.block_bytes, &crc) &&
                     crc == record.block_crc;
  // A torn block is cut away.  Bytes beyond where it would end were not
  // written by its run: such a file is left as it is.
  if (!whole && length <= end) {
    int rc;
    do {
      rc = ::ftruncate(fd, static_cast<off_t>(start));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) RaiseFault(FaultKind::kInOutError);
  }
  if (!SyncFile(fd, true)) RaiseFault(FaultKind::kInOutError);
  // A record that stayed would cut back again, over the next block.
  if (!RemoveName(dir, record_name)) RaiseFault(FaultKind::kInOutError);
}

// The undo record's name in `buffer`: ".<report>.undo", or, where that would
// be longer than a name may be, a name made of the report name's checksum.
// Built without allocating: memory may be what ran out.
void UndoRecordName(std::string_view report_name, char (&buffer)[NAME_MAX + 1]) {
  constexpr std::string_view kSuffix = ".undo";
  if (1 + report_name.size() + kSuffix.size() <= NAME_MAX) {
    buffer[0] = '.';
    std::memcpy(buffer + 1, report_name.data(), report_name.size());
    std::memcpy(buffer + 1 + report_name.size(), kSuffix.data(),
                kSuffix.size());
    buffer[1 + report_name.size() + kSuffix.size()] = '\0';
    return;
  }
  std::snprintf(buffer, sizeof(buffer), ".zuduvora-%08x.undo",
                ExtendCrc32c(0, report_name));
}

}  // namespace

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

OpenCode InputFile::Open(const std::string& path) {
  int fd = OpenAtRetrying(AT_FDCWD, path.c_str(), O_RDONLY);
  if (fd < 0) {
    open_error_ = errno;
    return CodeOf(open_error_);
  }
  struct stat st;
  const bool unknown = ::fstat(fd, &st) != 0;
  if (unknown || S_ISDIR(st.st_mode)) {
    open_error_ = unknown ? errno : EISDIR;
    ::close(fd);
    return OpenCode::kNotAccessible;
  }
  if (S_ISREG(st.st_mode)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  fd_ = fd;
  return OpenCode::kOk;
}

size_t InputFile::Read(char* buffer, size_t capacity) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, capacity);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) RaiseFault(FaultKind::kInOutError);
  }
}

size_t InputFile::ReadAt(char* buffer, size_t capacity, uint64_t offset) const {
  for (;;) {
    ssize_t n = ::pread(fd_, buffer, capacity, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) RaiseFault(FaultKind::kInOutError);
  }
}

int64_t InputFile::RegularFileSize() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

void InputFile::Close() {
  int fd = fd_;
  fd_ = -1;
  // After a close that failed with EINTR the descriptor is gone on Linux;
  // the data was only read, so nothing is lost.
  if (::close(fd) != 0 && errno != EINTR) {
    RaiseFault(FaultKind::kInOutError);
  }
}

ReportDirectory::~ReportDirectory() {
  if (fd_ >= 0) ::close(fd_);
  if (sync_fd_ >= 0) ::close(sync_fd_);
}

OpenCode ReportDirectory::Open(const std::string& path) {
  // O_PATH asks for no right on the directory itself: creating a report
  // needs only the rights to write and search it.
  int fd = OpenAtRetrying(AT_FDCWD, path.empty() ? "." : path.c_str(),
                          O_PATH | O_DIRECTORY);
  if (fd < 0) return CodeOf(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return OpenCode::kNotAccessible;
  }
  fd_ = fd;
  owner_ = st.st_uid;
  return OpenCode::kOk;
}

void ReportDirectory::Repair(const std::string& name) {
  char record_name[NAME_MAX + 1];
  UndoRecordName(name, record_name);
  struct stat st;
  if (::fstatat(fd_, record_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  int fd;
  bool readable;
  OpenCode code = OpenExisting(fd_, owner_, name.c_str(), &fd, &readable);
  if (code == OpenCode::kPathNotFound) {
    // The report is gone: the record speaks of nothing.
    RemoveName(fd_, record_name);
    return;
  }
  if (code != OpenCode::kOk) return;
  // A report this run may not read is left for one that may.
  if (readable && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      Lock(fd) == LockResult::kLocked) {
    try {
      RepairLocked(fd_, fd, record_name);
    } catch (...) {
      ::close(fd);
      throw;
    }
  }
  ::close(fd);
}

void ReportDirectory::Sync() {
  if (!sync_opened_) {
    sync_opened_ = true;
    // A directory that may be written but not read cannot be synced.
    sync_fd_ = OpenAtRetrying(fd_, ".", O_RDONLY | O_DIRECTORY);
  }
  if (sync_fd_ >= 0 && !SyncFile(sync_fd_, false)) {
    RaiseFault(FaultKind::kInOutError);
  }
}

ReportFile::~ReportFile() {
  if (fd_ >= 0) ::close(fd_);
}

OpenCode ReportFile::Open(ReportDirectory& dir, const std::string& name) {
  dir_ = &dir;
  UndoRecordName(name, record_name_);
  // A file that appears between the attempts (another run creating it) is
  // appended to, never emptied.
  OpenCode code = OpenCode::kNotAccessible;
  for (int attempt = 0; attempt < 3; ++attempt) {
    code = OpenExisting(dir.fd_, dir.owner_, name.c_str(), &fd_, &readable_);
    if (code == OpenCode::kOk) break;
    const bool missing = code == OpenCode::kPathNotFound;
    fd_ = OpenAtRetrying(dir.fd_, name.c_str(),
                         O_RDWR | O_APPEND | O_CREAT | O_EXCL, 0666);
    if (fd_ >= 0) {
      code = OpenCode::kOk;
      created_ = true;
      readable_ = true;
      break;
    }
    code = CodeOf(errno);
    if (code != OpenCode::kAlreadyExists || !missing) break;
  }
  if (code != OpenCode::kOk) return code;

  struct stat st;
  if (::fstat(fd_, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return OpenCode::kNotAccessible;
  }
  regular_ = S_ISREG(st.st_mode);
  if (!regular_) {
    // A device is written as it is, waiting where it must.
    int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  }
  LockResult lock = Lock(fd_);
  if (lock == LockResult::kFailed) {
    ::close(fd_);
    fd_ = -1;
    return OpenCode::kNotAccessible;
  }
  locked_ = lock == LockResult::kLocked;
  // Without a lock another run may be writing; a repair could cut its bytes.
  if (HasUndoRecords()) RepairLocked(dir.fd_, fd_, record_name_);
  if (::fstat(fd_, &st) != 0) RaiseFault(FaultKind::kInOutError);
  start_length_ = static_cast<int64_t>(st.st_size);
  return OpenCode::kOk;
}

void ReportFile::WriteUndoRecord(uint32_t block_crc, uint64_t block_bytes) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) RaiseFault(FaultKind::kInOutError);
  UndoRecord record = {};
  std::memcpy(record.magic, kUndoMagic, sizeof(kUndoMagic));
  record.device = st.st_dev;
  record.inode = st.st_ino;
  record.start_length = static_cast<uint64_t>(start_length_);
  record.block_bytes = block_bytes;
  record.block_crc = block_crc;
  record.prefix_crc = PrefixCrc(fd_, record.start_length);
  record.record_crc = RecordCrc(record);

  const int dir = dir_->fd_;
  const char* name = record_name_;
  // Anything still here was found damaged or foreign by the repair; where it
  // cannot be removed, or no record can be made (a directory that may not be
  // written, a full disk), the block goes out without one.
  RemoveName(dir, name);
  int fd = OpenAtRetrying(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                          0644);
  if (fd < 0) return;
  const char* data = reinterpret_cast<const char*>(&record);
  size_t left = sizeof(record);
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data += n;
    left -= static_cast<size_t>(n);
  }
  const bool good = left == 0 && SyncFile(fd, true);
  ::close(fd);  // the record was synced, or is removed below
  if (!good) {
    RemoveName(dir, name);
    return;
  }
  has_record_ = true;
}

void ReportFile::DropUndoRecord() {
  if (!has_record_) return;
  // A record left behind here describes a whole block, which the next run
  // keeps.
  if (RemoveName(dir_->fd_, record_name_)) has_record_ = false;
}

void ReportFile::CutBack() {
  if (!regular_) return;  // a device cannot be cut back
  struct stat st;
  if (::fstat(fd_, &st) != 0) return;
  if (st.st_size != start_length_ + written_) {
    // Somebody else wrote to the file meanwhile (there is no lock, or one
    // that a program ignored).  A cut-back, and a repair from the record,
    // would take their bytes too.
    DropUndoRecord();
    return;
  }
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(start_length_));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 || !SyncFile(fd_, true)) return;  // the record stays
  written_ = 0;
  DropUndoRecord();
}

void ReportFile::AppendBlock(std::span<const std::string_view> pieces,
                             uint32_t crc, WrittenPieces* written) {
  // A wrong CRC would have the next run take a whole block for a torn one.
  assert(crc == Crc32cOfPieces(pieces));
  uint64_t block_bytes = 0;
  for (std::string_view piece : pieces) block_bytes += piece.size();
  if (HasUndoRecords()) WriteUndoRecord(crc, block_bytes);
  // The report's name (when new) and the record must be on disk before the
  // block: after a power loss a block without its record could not be told
  // from a torn one.
  if (created_ || has_record_) {
    try {
      dir_->Sync();
    } catch (...) {
      CutBack();
      throw;
    }
  }

  // Pieces may be small, so each write gathers as many as fill kWriteBytes.
  size_t piece = 0;          // where the next write begins: in this piece,
  size_t piece_at = 0;       // after this many of its bytes
  int64_t written_back = 0;  // bytes of the block handed to write-back
  while (true) {
    iovec parts[kWritePieces];
    int count = 0;
    size_t bytes = 0;
    for (size_t k = piece, at = piece_at;
         k < pieces.size() && count < kWritePieces && bytes < kWriteBytes;
         ++k, at = 0) {
      const size_t size = std::min(pieces[k].size() - at, kWriteBytes - bytes);
      if (size == 0) continue;
      parts[count++] = {const_cast<char*>(pieces[k].data() + at), size};
      bytes += size;
    }
    if (count == 0) break;  // all written
    if (InterruptPending()) {
      CutBack();
      EndByInterrupt();
    }
    ssize_t n = ::writev(fd_, parts, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A full disk, a file-size limit, an input/output error.
      CutBack();
      RaiseFault(FaultKind::kInOutError);
    }
    written_ += n;
    // Past what was written, which may end inside a piece.
    for (size_t left = static_cast<size_t>(n); left > 0;) {
      const size_t rest = pieces[piece].size() - piece_at;
      if (left < rest) {
        piece_at += left;
        break;
      }
      left -= rest;
      ++piece;
      piece_at = 0;
    }
    if (written != nullptr) written->Written(piece);
    if (regular_ && written_ - written_back >= kWriteBackBytes) {
      // Only a start: the sync below decides, and reports what failed.
      ::sync_file_range(fd_, start_length_ + written_back,
                        written_ - written_back, SYNC_FILE_RANGE_WRITE);
      written_back = written_;
    }
  }
  if (!SyncFile(fd_, regular_)) {
    CutBack();
    RaiseFault(FaultKind::kInOutError);
  }
  DropUndoRecord();
}

}  // namespace zuduvora::platform
