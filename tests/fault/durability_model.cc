/*
 * Models which file contents and directory entries would survive a power loss, and puts the disk
 * back into that state. Files opened for writing are tracked by device and inode with their last
 * synced content; directories hold the earlier state of names changed since their last sync.
 * LookBeforeOpen and BeforeEntryChange must run before the call they watch, AfterOpen and
 * AfterSync after it. LosePower then uses both maps to undo what was never synced.
 */
#include "fault/durability_model.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "fault/fault_system.h"

namespace zuduvora::fault {

// Ends the run without the tool noticing, for a case the library cannot
// model; the status tells the test.
[[noreturn]] void Unsupported(const char* what, const std::string& path) {
  std::string text =
      std::string("fault library: cannot ") + what + ": " + path + "\n";
  Sys().write(2, text.data(), text.size());
  // _exit runs no exit handlers and flushes no stdio buffers, so nothing of the tool's own cleanup
  // happens after this point.
  _exit(98);
}

// Asks /proc for the path behind a descriptor, so that different spellings of one directory give
// the same key. Empty on failure; readlink adds no terminating null, hence the explicit length.
std::string FdPath(int fd) {
  char link[32];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  char target[4096];
  ssize_t n = ::readlink(link, target, sizeof(target));
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// The whole content of a regular file not longer than kKeptBytes.
std::optional<std::string> ReadSmall(int fd, off_t size) {
  if (size > kKeptBytes) return std::nullopt;
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = Sys().pread(fd, bytes.data() + done, bytes.size() - done,
                            static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A file that ends before `size` counts as unreadable, not as a shorter content. An empty file
    // differs from this: it yields an empty string.
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  return bytes;
}







// The entry `path` names, relative to `dirfd`.
std::optional<Entry> EntryOf(int dirfd, const char* path) {
  // Splits the path as text, then resolves only the directory part: "out/logfile.0" run in /tmp/a
  // gives {"/tmp/a/out", "logfile.0"}. The last component need not exist and is not followed if it
  // is a link.
  std::string_view text(path);
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  const size_t slash = text.rfind('/');
  std::string dir_part(".");
  std::string name(text);
  if (slash != std::string_view::npos) {
    dir_part.assign(text.data(), slash == 0 ? 1 : slash);
    name.assign(text.substr(slash + 1));
  }
  int fd =
      Sys().openat(dirfd, dir_part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string dir = FdPath(fd);
  Sys().close(fd);
  if (dir.empty() || name.empty()) return std::nullopt;
  // The root is kept as "" because paths are joined as dir + "/" + name; AfterSync must use the
  // same form to find the key.
  if (dir == "/") dir.clear();
  return Entry{dir, name};
}

EntryState DurabilityModel::StateOf(const std::string& path) {
  EntryState state;
  struct stat st;
  if (Sys().fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return state;
  }
  state.mode = st.st_mode & 07777;
  if (S_ISLNK(st.st_mode)) {
    state.type = EntryState::Type::kSymlink;
    char target[4096];
    ssize_t n =
        Sys().readlinkat(AT_FDCWD, path.c_str(), target, sizeof(target));
    if (n > 0) state.bytes = std::string(target, static_cast<size_t>(n));
    return state;
  }
  if (!S_ISREG(st.st_mode)) {
    state.type = EntryState::Type::kOther;
    return state;
  }
  state.type = EntryState::Type::kFile;
  // For a tracked file the synced bytes count, not the present ones: a name that comes back after
  // the power loss shows only what had reached the disk.
  auto tracked = files_.find({st.st_dev, st.st_ino});
  if (tracked != files_.end()) {
    state.bytes = tracked->second.durable_bytes;
    return state;
  }
  int fd =
      Sys().open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    state.bytes = ReadSmall(fd, st.st_size);
    Sys().close(fd);
  }
  return state;
}

// Notes the entry's state before a call changes it, unless the directory has
// changed since its last sync and the entry's state then is known already.
void DurabilityModel::BeforeEntryChange(const std::optional<Entry>& entry) {
  if (!entry) return;
  auto& names = entries_[entry->dir];
  // Only the first change since the sync is noted. A file created and then renamed away must stay
  // recorded as absent, its state before the creation.
  if (names.count(entry->name) == 0)
    names[entry->name] = StateOf(entry->Path());
}


// Has to run before the real open, since O_TRUNC would destroy the content to be remembered.
// O_NONBLOCK keeps a FIFO without a writer from blocking the look, and O_NOFOLLOW is passed on so
// that both opens treat a link alike.
BeforeOpen LookBeforeOpen(int dirfd, const char* path, int flags) {
  BeforeOpen before;
  int fd = Sys().openat(
      dirfd, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (flags & O_NOFOLLOW));
  if (fd < 0) return before;
  struct stat st;
  if (Sys().fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    before.regular = true;
    before.key = {st.st_dev, st.st_ino};
    before.file.durable_length = st.st_size;
    before.file.durable_bytes = ReadSmall(fd, st.st_size);
    before.file.mode = st.st_mode & 07777;
  }
  Sys().close(fd);
  return before;
}

// O_CREAT and O_TRUNC count even with O_RDONLY, as they can change the disk without a write; an
// O_PATH descriptor cannot.
bool OpensForWriting(int flags) {
  return (flags & O_PATH) == 0 &&
         ((flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)));
}

// Starts tracking a file just opened for writing; a file created by the open
// is durable as empty.
void DurabilityModel::AfterOpen(int fd, const BeforeOpen& before) {
  struct stat st;
  if (Sys().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const FileKey key{st.st_dev, st.st_ino};
  // A file already tracked keeps its durable content, however often it is reopened; only its path
  // is refreshed.
  auto [it, added] = files_.try_emplace(key);
  it->second.path = FdPath(fd);
  if (!added) return;
  // The earlier look counts only if it saw the same inode; otherwise the file is taken as new,
  // with nothing durable in it.
  if (before.regular && before.key == key) {
    it->second.durable_length = before.file.durable_length;
    it->second.durable_bytes = before.file.durable_bytes;
  } else {
    it->second.durable_length = 0;
    it->second.durable_bytes = std::string();
  }
  it->second.mode = st.st_mode & 07777;
}

void DurabilityModel::AfterSync(int fd) {
  struct stat st;
  if (Sys().fstat(fd, &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    std::string dir = FdPath(fd);
    if (dir == "/") dir.clear();
    // Syncing a directory makes its present names durable, so there is nothing left to undo in it.
    entries_.erase(dir);
    return;
  }
  auto it = files_.find({st.st_dev, st.st_ino});
  if (it == files_.end()) return;
  it->second.durable_length = st.st_size;
  // Dropped first, so that if the file is too long or cannot be read, only the new length remains
  // and no outdated bytes.
  it->second.durable_bytes.reset();
  if (st.st_size <= kKeptBytes) {
    // The descriptor may be write-only; read through a fresh one.
    int rfd = Sys().open(FdPath(fd).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (rfd >= 0) {
      it->second.durable_bytes = ReadSmall(rfd, st.st_size);
      Sys().close(rfd);
    }
  }
}

std::optional<FileKey> KeyAt(const std::string& path) {
  struct stat st;
  if (Sys().fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return FileKey{st.st_dev, st.st_ino};
}

// Clears only the path, which makes LosePower pass the file by. The durable content stays for a
// later open of the same inode.
void DurabilityModel::Forget(const std::optional<FileKey>& key) {
  if (!key) return;
  auto it = files_.find(*key);
  if (it != files_.end()) it->second.path.clear();
}

// Writes from offset 0 and does not shorten the file, so callers hand it an empty one.
void WriteWhole(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = Sys().pwrite(fd, bytes.data() + done, bytes.size() - done,
                             static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Unsupported("write back", FdPath(fd));
    done += static_cast<size_t>(n);
  }
}

// Throws away what is not durable, as a power loss would (with
// large_files_kept, all but large files' data).  A large file that was cut
// below its durable length cannot get its bytes back; it stays cut.
void DurabilityModel::LosePower(bool large_files_kept) {
  // Contents come before names: the recorded paths are those the run left behind, and the second
  // loop removes and recreates files under new inodes.
  for (auto& [key, file] : files_) {
    // Skips a file whose path now leads nowhere or to another inode, which must not be
    // overwritten.
    if (file.path.empty() || KeyAt(file.path) != key) continue;
    int fd = Sys().open(file.path.c_str(),
                        O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) Unsupported("open to cut back", file.path);
    struct stat st;
    if (Sys().fstat(fd, &st) != 0) Unsupported("measure", file.path);
    if (large_files_kept && st.st_size > kKeptBytes) {
      // Written back as it is.
    } else if (file.durable_bytes) {
      if (Sys().ftruncate(fd, 0) != 0) Unsupported("cut back", file.path);
      // Small files are rewritten in full, which also undoes changes made in place. Without kept
      // bytes only growth is undone: 250 bytes with 100 durable are cut to 100.
      WriteWhole(fd, *file.durable_bytes);
    } else if (st.st_size > file.durable_length &&
               Sys().ftruncate(fd, file.durable_length) != 0) {
      Unsupported("cut back", file.path);
    }
    Sys().close(fd);
  }
  for (auto& [dir, names] : entries_) {
    for (auto& [name, state] : names) {
      const std::string path = dir + "/" + name;
      struct stat st;
      if (Sys().fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
          0) {
        if (S_ISDIR(st.st_mode)) Unsupported("remove a directory", path);
        // Whatever holds the name now has to go first, as the restore below creates with O_EXCL
        // and symlink fails on an existing name.
        if (Sys().unlink(path.c_str()) != 0) Unsupported("remove", path);
      }
      switch (state.type) {
        case EntryState::Type::kAbsent:
          break;
        case EntryState::Type::kFile: {
          // No bytes means the file was too long to keep or could not be read; stopping here
          // avoids restoring a wrong content.
          if (!state.bytes) Unsupported("restore a large file", path);
          int fd =
              Sys().open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                         state.mode);
          if (fd < 0) Unsupported("restore", path);
          WriteWhole(fd, *state.bytes);
          Sys().close(fd);
          break;
        }
        case EntryState::Type::kSymlink:
          if (!state.bytes ||
              ::symlink(state.bytes->c_str(), path.c_str()) != 0) {
            Unsupported("restore a symbolic link", path);
          }
          break;
        case EntryState::Type::kOther:
          Unsupported("restore a special file", path);
      }
    }
  }
}


// A rename keeps the inode, so the record stays under its key and only the path LosePower will
// open changes. Untracked files are ignored.
void DurabilityModel::MovedTo(const FileKey& key, const std::string& path) {
  auto it = files_.find(key);
  if (it != files_.end()) it->second.path = path;
}

}  // namespace zuduvora::fault
