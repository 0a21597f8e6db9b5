// Temporary directories and whole-file reads and writes for tests.

#ifndef ZUDUVORA_TESTS_SCOPED_TEMP_DIR_H_
#define ZUDUVORA_TESTS_SCOPED_TEMP_DIR_H_

#include <string>
#include <string_view>

namespace zuduvora::test {

// A fresh directory, removed with its contents at the end of the scope.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const {
    return path_ + "/" + std::string(name);
  }

 private:
  std::string path_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, std::string_view bytes);
bool FileExists(const std::string& path);

}  // namespace zuduvora::test

#endif  // ZUDUVORA_TESTS_SCOPED_TEMP_DIR_H_
