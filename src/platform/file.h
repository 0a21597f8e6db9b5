// File access in the tool's terms: open the log for reading, open or create a
// report for appending, read, write, close.
//
// Paths are given as the tool composes them, in the case the user typed; a
// "\" in them separates directories just as "/" does.  Opening returns a
// code, since a missing or locked file is the user's business; every other
// input/output error raises the input/output fault.

#ifndef ZUDUVORA_PLATFORM_FILE_H_
#define ZUDUVORA_PLATFORM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace zuduvora::platform {

enum class OpenCode {
  kOk,
  kPathNotFound,   // the file or a directory on its path does not exist
  kAlreadyExists,  // a new file was asked for, and the name is taken
  kNotAccessible,  // anything else: no right, a directory, a lock
};

// What the log reader pulls its bytes from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `capacity` bytes into `buffer`; returns how many, 0 at the
  // end of the input.  A failed read raises the input/output fault.
  virtual size_t Read(char* buffer, size_t capacity) = 0;
};

// A file opened for reading only, shared with every other process: a driver
// may go on appending to its log while the tool reads it.  It is read from
// start to end and never positioned, so pipes and devices serve as well.
class InputFile final : public ByteSource {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() override;

  // Opens an existing file that is not a directory.
  [[nodiscard]] OpenCode Open(std::string_view path);
  size_t Read(char* buffer, size_t capacity) override;
  // The size of the open file when it is a regular file, else -1.
  int64_t RegularFileSize() const;
  // A failed close raises the input/output fault.
  void Close();

 private:
  int fd_ = -1;
};

// A report file, appended to one block at a time.  While it is open it holds
// an exclusive advisory lock, so that runs writing the same report take
// turns; the lock restricts no program that does not ask for it.  A block is
// appended whole or not at all: when a write fails, the file is cut back to
// the length it had when it was opened, then the fault is raised.
//
// Text goes through one buffer of kBufferBytes, so that the system gets few
// large writes however short the rows are.
class ReportFile {
 public:
  ReportFile() = default;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  ~ReportFile();

  // Opens an existing file; writing goes to its physical end.
  [[nodiscard]] OpenCode OpenForAppend(std::string_view path);
  // Creates a new file; kAlreadyExists if one of that name is there.  An
  // existing file is never emptied.
  [[nodiscard]] OpenCode Create(std::string_view path);

  // Appends `bytes`.
  void Write(std::string_view bytes) {
    if (bytes.size() <= kBufferBytes - used_) {
      std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
    } else {
      WriteSlow(bytes);
    }
  }
  // Writes what is buffered, puts the file on disk and closes it.
  void Close();

  static constexpr size_t kBufferBytes = size_t{256} << 10;

 private:
  [[nodiscard]] OpenCode Opened(int fd);
  void WriteSlow(std::string_view bytes);
  // Writes `size` bytes at `data`, retrying short and interrupted writes.
  void WriteAll(const char* data, size_t size);
  [[noreturn]] void Fail();

  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  int fd_ = -1;
  // Length when opened, or -1 when the file is no regular file and cannot be
  // cut back.
  int64_t start_length_ = -1;
};

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_FILE_H_
