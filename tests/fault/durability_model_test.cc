/*
 * Runs a table of write, sync and unlink sequences on real files in a temporary directory, then
 * has the model undo what was not durable and compares the file's bytes with the row's
 * expectation. The wrapper class makes each system call and tells the model before or after it, in
 * the order the model relies on. Every case gets a fresh directory and model, so no tracked state
 * carries over.
 */
#include "fault/durability_model.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "scoped_temp_dir.h"

namespace zuduvora::fault {
namespace {

using test::FileExists;
using test::ReadFileBytes;
using test::ScopedTempDir;
using test::WriteFileBytes;

// Passes calls on as the fault library does, telling the model around each.
class Files {
 public:
  explicit Files(DurabilityModel& model) : model_(model) {}

  int Open(const std::string& path, int flags) {
    const BeforeOpen before = LookBeforeOpen(AT_FDCWD, path.c_str(), flags);
    // Noted before the open, because afterwards the new entry would already exist and could not be
    // recorded as absent.
    if ((flags & O_CREAT) && !before.regular) {
      model_.BeforeEntryChange(EntryOf(AT_FDCWD, path.c_str()));
    }
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << path;
    model_.AfterOpen(fd, before);
    return fd;
  }
  void Write(int fd, const std::string& bytes) {
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  void Sync(int fd) {
    ASSERT_EQ(::fsync(fd), 0);
    model_.AfterSync(fd);
  }
  void SyncDir(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Sync(fd);
    ::close(fd);
  }
  void Unlink(const std::string& path) {
    const std::optional<Entry> entry = EntryOf(AT_FDCWD, path.c_str());
    model_.BeforeEntryChange(entry);
    // The key has to be read while the name still exists; after the unlink the path leads to no
    // inode.
    const std::optional<FileKey> key = KeyAt(entry->Path());
    ASSERT_EQ(::unlink(path.c_str()), 0);
    model_.Forget(key);
  }

 private:
  DurabilityModel& model_;
};

// Absent and empty stay distinct: a new file with only its directory synced must come back as "",
// one whose directory was not synced as nullopt.
std::optional<std::string> Content(const std::string& path) {
  if (!FileExists(path)) return std::nullopt;
  return ReadFileBytes(path);
}

TEST(DurabilityModelTest, PowerLossKeepsWhatWasSynced) {
  // One byte over the limit, 65537 bytes, so the grown file is too large to be kept whole.
  const std::string large(kKeptBytes + 1, 'x');
  struct Case {
    const char* name;
    std::optional<std::string> before;  // the file's bytes, none when absent
    bool sync_file, sync_dir, unlink, large_kept;
    std::string write;
    std::optional<std::string> after;  // after the power loss
  } const cases[] = {
      {"grown, not synced", "old", false, false, false, false, "more", "old"},
      {"grown, synced", "old", true, false, false, false, "more", "oldmore"},
      {"new, directory not synced", {}, true, false, false, false, "new", {}},
      {"new, directory synced", {}, false, true, false, false, "new", ""},
      {"new, both synced", {}, true, true, false, false, "new", "new"},
      {"unlinked, directory not synced", "keep", true, false, true, false, "",
       "keep"},
      {"unlinked, directory synced", "gone", true, true, true, false, "", {}},
      {"large, written back", "old", false, false, false, true, large,
       "old" + large},
      {"large, not written back", "old", false, false, false, false, large,
       "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir tmp;
    const std::string path = tmp.File("file");
    if (c.before) WriteFileBytes(path, *c.before);
    DurabilityModel model;
    Files files(model);
    // O_APPEND puts the write after the existing bytes, so "old" and "more" give "oldmore".
    const int fd = files.Open(path, O_WRONLY | O_CREAT | O_APPEND);
    files.Write(fd, c.write);
    if (c.sync_file) files.Sync(fd);
    ::close(fd);
    if (c.unlink) files.Unlink(path);
    // Comes after the unlink, so that syncing the directory makes the removal durable too.
    if (c.sync_dir) files.SyncDir(tmp.path());
    model.LosePower(c.large_kept);
    EXPECT_EQ(Content(path), c.after);
  }
}

}  // namespace
}  // namespace zuduvora::fault
