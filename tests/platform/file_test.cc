#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "scoped_temp_dir.h"

namespace zuduvora {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

// The file's times set far back, so that a change made within the file
// system's clock tick after it was written still moves them.
void SetTimesBack(const std::string& path) {
  const timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
}

// Any change to the log since it was opened is seen, also one that leaves
// its size and inode as they were, such as a log copied over it (cut and
// written back to the same size), or one made between the reads of two of
// its parts; reading it changes nothing.
TEST(InputFileTest, AnyChangeSinceItWasOpenedIsSeen) {
  test::ScopedTempDir tmp;
  const std::string path = tmp.File("log");
  const std::string log(4000, '1');
  struct Case {
    const char* name;
    bool changes;
    std::function<void()> change;
  } const cases[] = {
      {"read whole", false,
       [&] { EXPECT_EQ(ReadFileBytes(path), log); }},
      {"copied over, as long as before", true,
       [&] { WriteFileBytes(path, std::string(log.size(), '2')); }},
      {"cut and grown back to its size", true,
       [&] {
         ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
         ASSERT_EQ(::truncate(path.c_str(), 4000), 0);
       }},
      {"cut shorter", true,
       [&] { ASSERT_EQ(::truncate(path.c_str(), 2000), 0); }},
      {"grown", true,
       [&] {
         const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, "1\r\n", 3), 3);
         ::close(fd);
       }},
      {"its modification time set", true,
       [&] {
         const timespec at[2] = {{0, UTIME_OMIT}, {2'000'000'000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), at, 0), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(path, log);
    SetTimesBack(path);
    platform::InputFile file;
    ASSERT_TRUE(file.Open(path).ok());
    ASSERT_EQ(file.RegularFileSize(), static_cast<int64_t>(log.size()));
    ASSERT_TRUE(file.Unchanged());
    c.change();
    EXPECT_EQ(file.Unchanged(), !c.changes);
    file.Close();
  }
}

}  // namespace
}  // namespace zuduvora
