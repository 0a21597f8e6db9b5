// The fault library's model of what a power loss keeps.  A file's durable
// content is what it held at its last successful fsync or fdatasync, or when
// first opened for writing if it existed before; a directory's entries are
// durable as of its last successful fsync.  LosePower puts every file back
// to its durable content and every entry changed since its directory's sync
// back to what it was.
//
// The library calls it around the calls it passes on; it is not
// thread-safe, the caller locks.  A case it cannot model (a large file to
// restore, a special file) ends the process with status 98.

#ifndef ZUDUVORA_TESTS_FAULT_DURABILITY_MODEL_H_
#define ZUDUVORA_TESTS_FAULT_DURABILITY_MODEL_H_

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace zuduvora::fault {

using FileKey = std::pair<dev_t, ino_t>;

// Small files are kept whole, so that they can be put back after being
// overwritten, unlinked or renamed away; larger ones only by length.
constexpr off_t kKeptBytes = off_t{64} << 10;

struct TrackedFile {
  std::string path;  // where it is now; empty once unlinked
  off_t durable_length = 0;
  std::optional<std::string> durable_bytes;  // when small enough to keep
  mode_t mode = 0644;
};

// What a directory entry was when its directory was last synced.
struct EntryState {
  enum class Type { kAbsent, kFile, kSymlink, kOther } type = Type::kAbsent;
  std::optional<std::string> bytes;  // a file's content, a link's target
  mode_t mode = 0644;
};

struct Entry {
  std::string dir;  // the directory's path, symbolic links resolved
  std::string name;
  std::string Path() const { return dir + "/" + name; }
};

// The file at a path before it is opened for writing: its identity and its
// durable content, which O_TRUNC would otherwise destroy.
struct BeforeOpen {
  bool regular = false;
  FileKey key;
  TrackedFile file;
};

// The path /proc gives for `fd`, "" when there is none.
std::string FdPath(int fd);
// The entry `path` names, relative to `dirfd`, when its directory exists.
std::optional<Entry> EntryOf(int dirfd, const char* path);
// The file at `path` before an open with `flags` that may write it.
BeforeOpen LookBeforeOpen(int dirfd, const char* path, int flags);
bool OpensForWriting(int flags);
// The identity of the file at `path`, not following a symbolic link.
std::optional<FileKey> KeyAt(const std::string& path);

class DurabilityModel {
 public:
  // Notes the entry's state before a call changes it, unless the directory
  // has changed since its last sync and the entry's state then is known.
  void BeforeEntryChange(const std::optional<Entry>& entry);
  // Starts tracking a file just opened for writing; a file created by the
  // open is durable as empty.
  void AfterOpen(int fd, const BeforeOpen& before);
  // What `fd` holds now is durable: a file's content, a directory's entries.
  void AfterSync(int fd);
  // The file `key` has no name any more (unlinked, or renamed over).
  void Forget(const std::optional<FileKey>& key);
  // The file `key` is now at `path`.
  void MovedTo(const FileKey& key, const std::string& path);
  // Throws away what is not durable, as a power loss would; with
  // `large_files_kept`, all but the data of files over kKeptBytes.  A large
  // file cut below its durable length stays cut.
  void LosePower(bool large_files_kept);

 private:
  EntryState StateOf(const std::string& path);

  std::map<FileKey, TrackedFile> files_;
  // Directory path -> entry name -> state at the directory's last sync.
  std::map<std::string, std::map<std::string, EntryState>> entries_;
};

}  // namespace zuduvora::fault

#endif  // ZUDUVORA_TESTS_FAULT_DURABILITY_MODEL_H_
