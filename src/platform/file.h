// File access in the tool's terms: open the log for reading; open or create
// a report in the output directory and append a block to it, whole or not
// at all.
//
// Paths are given exactly as the file system gets them.  Opening returns a
// code, since a missing or locked file is the user's business; every other
// input/output error raises the input/output fault.

#ifndef ZUDUVORA_PLATFORM_FILE_H_
#define ZUDUVORA_PLATFORM_FILE_H_

#include <limits.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zuduvora::platform {

enum class OpenCode {
  kOk,
  kPathNotFound,   // the file or a directory on its path does not exist
  kAlreadyExists,  // a new file was asked for, and the name is taken
  kNotAccessible,  // anything else: no right, a directory, a lock, a FIFO,
                   // a foreign link, a path the system refuses
};

// What the log reader pulls its bytes from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `capacity` bytes into `buffer`; returns how many, 0 at the
  // end of the input.  A failed read raises the input/output fault.
  virtual size_t Read(char* buffer, size_t capacity) = 0;
};

// A byte source that can also be read at any offset, from several threads
// at once: a regular file.
class PositionedSource {
 public:
  // Reads up to `capacity` bytes from `offset` into `buffer`; returns how
  // many, 0 at the end.  A failed read raises the input/output fault.
  virtual size_t ReadAt(char* buffer, size_t capacity,
                        uint64_t offset) const = 0;

 protected:
  ~PositionedSource() = default;
};

// A file opened for reading only, shared with every other process: a driver
// may go on appending to its log while the tool reads it.  Read from start
// to end it needs no positioning, so pipes and devices serve as well; a
// regular file can also be read at an offset.
class InputFile final : public ByteSource, public PositionedSource {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() override;

  // Opens an existing file that is not a directory.  After a failed open,
  // OpenError() is the system's error number saying why (EISDIR for a
  // directory).
  [[nodiscard]] OpenCode Open(const std::string& path);
  int OpenError() const { return open_error_; }
  size_t Read(char* buffer, size_t capacity) override;
  // Reads at `offset` without moving the position Read goes on from; for
  // regular files only.
  size_t ReadAt(char* buffer, size_t capacity, uint64_t offset) const override;
  // The size of the open file when it is a regular file, else -1.
  int64_t RegularFileSize() const;
  // A failed close raises the input/output fault.
  void Close();

 private:
  int fd_ = -1;
  int open_error_ = 0;
};

// The directory that receives the reports, held open while they are
// written, so that a report and its undo record are always found in the
// same directory.
//
// Before a block goes to a report, a small undo record beside it, named
// ".<report>.undo", notes which file it is, its length before the block and
// the block's length and checksum.  The record is on disk before the first
// byte of the block is written and is removed once the block is; a run that
// finds one (after a crash or a power loss) repairs the report first.
class ReportDirectory {
 public:
  ReportDirectory() = default;
  ReportDirectory(const ReportDirectory&) = delete;
  ReportDirectory& operator=(const ReportDirectory&) = delete;
  ~ReportDirectory();

  // Opens the directory `path`; "" is the current directory.
  [[nodiscard]] OpenCode Open(const std::string& path);

  // Repairs the report `name` if an earlier run left an undo record for it
  // (and allocates nothing, as nothing here does): under the report's lock,
  // a block that is there whole stays, a torn one is cut away, and the repair
  // is put on disk before the record is removed.  A record that names
  // another file (another inode, a shorter file, other bytes before the
  // block), one that is damaged, and one left by a user other than the one
  // running the tool, the report's owner and root are removed and the file
  // left alone; so is a file that grew beyond a torn block.  A repair that
  // fails, and a record that cannot be read or removed, raise the
  // input/output fault, and the record stays.
  void Repair(const std::string& name);

 private:
  friend class ReportFile;

  // Puts the directory's entries on disk.
  void Sync();

  int fd_ = -1;        // the directory, for finding names in it
  int sync_fd_ = -1;   // the directory opened for reading, for Sync
  bool sync_opened_ = false;
  uid_t owner_ = 0;
};

// Told, while a block goes out, how many of its first pieces have been
// handed to the file whole, so that their memory can go back before the
// block is done.
class WrittenPieces {
 public:
  // The first `count` pieces are written and will not be read again.  The
  // count only grows; empty pieces at the end may go untold.
  virtual void Written(size_t count) = 0;

 protected:
  ~WrittenPieces() = default;
};

// A report file, appended to one block at a time.  While it is open it holds
// an exclusive advisory lock, so that runs writing the same report take
// turns; the lock restricts no program that does not ask for it.
class ReportFile {
 public:
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  // Closes the file; a close that fails after the block is on disk loses
  // nothing and is not reported.
  ~ReportFile();

  // Opens the report `name` in `dir` for appending, or creates it when there
  // is none; an existing file is never emptied.  Takes the lock and repairs
  // the report from an undo record (see ReportDirectory::Repair).  A FIFO or
  // socket, and a symbolic link that belongs neither to the user running the
  // tool nor to the directory's owner, are not opened: kNotAccessible.
  // `dir` must outlive the file.
  [[nodiscard]] OpenCode Open(ReportDirectory& dir, const std::string& name);

  // Appends the block made of `pieces`, one after the other, whose CRC-32C
  // is `crc` (the caller knows it from making them), and puts it on disk.
  // When a write or the sync fails, the file is cut back to its length
  // before the block, then the input/output fault is raised; when a
  // signal of platform/interrupt.h arrives meanwhile, the file is cut back
  // and the process ends by that signal.  The cut-back removes only bytes
  // this run wrote: a file that grew otherwise is left as it is.  Once for
  // each opened file.  `written`, when given, hears of the pieces as they
  // are written.
  void AppendBlock(std::span<const std::string_view> pieces, uint32_t crc,
                   WrittenPieces* written = nullptr);

  // Bytes handed to one write call, gathered from at most kWritePieces
  // pieces; a pending signal is seen between them.
  static constexpr size_t kWriteBytes = size_t{256} << 10;
  static constexpr int kWritePieces = 64;
  // After this many bytes of a block the disk is asked to start writing
  // them, so that it works while the rest is written and the final sync
  // finds little left to do.
  static constexpr int64_t kWriteBackBytes = int64_t{1} << 20;

 private:
  // Whether blocks of this file are guarded by undo records: a regular file
  // that this run has locked and may read, to check a block left behind.
  // Without the lock another run may be writing, and a repair could take
  // its bytes.
  bool HasUndoRecords() const { return regular_ && locked_ && readable_; }
  void WriteUndoRecord(uint32_t block_crc, uint64_t block_bytes);
  void DropUndoRecord();
  // Cuts the file back to start_length_ if it holds exactly that plus what
  // this run wrote; keeps the undo record when the cut-back fails.
  void CutBack();

  ReportDirectory* dir_ = nullptr;
  char record_name_[NAME_MAX + 1];
  int fd_ = -1;
  bool created_ = false;  // by this run; its directory entry is not on disk
  bool regular_ = false;  // a regular file, which can be cut back and synced
  bool locked_ = false;   // false where the file system has no locks
  bool readable_ = false;  // open for reading too
  bool has_record_ = false;
  int64_t start_length_ = 0;
  int64_t written_ = 0;  // bytes of the block written so far
};

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_FILE_H_
