/*
 * Gives a test its own directory and reads or writes whole files as raw bytes. Reading a file that
 * cannot be opened gives an empty string, not an error.
 */
#include "scoped_temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zuduvora::test {

ScopedTempDir::ScopedTempDir() {
  std::string templ =
      (std::filesystem::temp_directory_path() / "zuduvora-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so it needs a mutable string, and path_
  // is set only after it succeeds.
  if (::mkdtemp(templ.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = templ;
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  // Tests may have taken rights away; give them back so removal works.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
  // symlink_status does not follow links, so a link whose target is gone still counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path));
}

}  // namespace zuduvora::test
