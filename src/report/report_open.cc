#include "report/report_open.h"

#include <errno.h>
#include <limits.h>

#include <cstring>
#include <optional>
#include <utility>

namespace zuduvora {
namespace {

using platform::Access;
using platform::FileHandle;
using platform::FileInfo;
using platform::Opening;
using platform::Status;

// Root may write every file already: its links aim the run at nothing it
// could not write, and the system's own (/dev/stdout, /proc/self) lead to
// the user's files.
constexpr uid_t kRoot = 0;

constexpr char kForeignLink[] = "symbolischer Link eines fremden Benutzers";
constexpr char kFifoOrSocket[] = "FIFO oder Socket";
constexpr char kHardLink[] =
    "Datei mit mehreren Namen in einem Verzeichnis, das andere beschreiben "
    "duerfen";
constexpr char kForeignFile[] =
    "Datei eines fremden Benutzers in einem Verzeichnis mit Sticky-Bit, das "
    "andere beschreiben duerfen";

Status LookAt(int dir, const char* path, FileHandle* file, FileInfo* info) {
  Status status =
      platform::OpenAt(dir, path, Access::kLookAt, Opening::kAsItIs, file);
  if (status.ok() && !platform::Inspect(file->fd(), info)) {
    status = Status::LastError();
  }
  return status;
}

// A walk to one file: the directory it has come to, and what it carries.
struct Walk {
  Walk(const platform::Directory& start, uid_t user)
      : fd(start.fd()), dir(start.Info()), user(user) {}

  int fd;  // owned by `owned` unless borrowed from a Directory
  FileHandle owned;
  FileInfo dir;
  uid_t user;
  int links = 0;
  // What the file at the end must have: that of the foreign links to it.
  std::optional<uid_t> required_owner;

  // Somebody but the user may add names here: a second name may be theirs.
  bool Shared() const {
    return dir.GroupOrOthersMayWrite() || dir.Owner != user;
  }
};

// Reads the link open at `link` (described by `info`), which stands where
// the walk is, into `target`, if the rules allow following it there.
Status ReadAllowedLink(FileHandle link, const FileInfo& info, Walk& walk,
                       char (&target)[PATH_MAX]) {
  if (info.Links > 1 && walk.Shared()) return Status::Reason(kHardLink);
  if (info.Owner != walk.user && info.Owner != walk.dir.Owner) {
    return Status::Reason(kForeignLink);
  }
  if (++walk.links > kMaxLinks) return Status::Error(ELOOP);
  if (platform::ReadLink(link.fd(), target, sizeof(target)) < 0) {
    return Status::LastError();
  }
  return {};
}

Status WalkTo(Walk& walk, char* path, char** last);

// Moves the walk into its entry `name`, a directory or a link to one.
Status StepInto(Walk& walk, const char* name) {
  if (name[0] == '\0' || std::strcmp(name, ".") == 0) return {};
  FileHandle entry;
  FileInfo info;
  Status status = LookAt(walk.fd, name, &entry, &info);
  if (!status.ok()) return status;
  if (info.IsDirectory()) {
    walk.owned = std::move(entry);
    walk.fd = walk.owned.fd();
    walk.dir = info;
    return {};
  }
  if (!info.IsLink()) return Status::Error(ENOTDIR);
  char target[PATH_MAX];
  status = ReadAllowedLink(std::move(entry), info, walk, target);
  char* target_name = nullptr;
  if (status.ok()) status = WalkTo(walk, target, &target_name);
  if (status.ok()) status = StepInto(walk, target_name);
  if (!status.ok()) return status;
  // Another user's link leads only into a directory of that user's.
  if (info.Owner != walk.user && info.Owner != kRoot &&
      walk.dir.Owner != info.Owner) {
    return Status::Reason(kForeignLink);
  }
  return {};
}

// Moves the walk along `path`, cut into its components as it goes, up to
// its last component, `*last`.
Status WalkTo(Walk& walk, char* path, char** last) {
  if (path[0] == '/') {
    const Status status = StepInto(walk, "/");
    if (!status.ok()) return status;
  }
  *last = path;
  for (char* slash; (slash = std::strchr(*last, '/')) != nullptr;) {
    *slash = '\0';
    const Status status = StepInto(walk, *last);
    if (!status.ok()) return status;
    *last = slash + 1;
  }
  return {};
}

// Whether the file `info`, found where the walk is, may be the report.
Status JudgeFile(const FileInfo& info, const Walk& walk) {
  // A socket is never opened: the system refuses it with ENXIO.
  if (info.IsFifo()) return Status::Reason(kFifoOrSocket);
  if (info.IsDirectory()) return Status::Error(EISDIR);
  // A name planted beside the user's own files could be a second name of
  // a file the user may write and the planter may not.
  if (info.Links > 1 && walk.Shared()) return Status::Reason(kHardLink);
  if (walk.required_owner && info.Owner != *walk.required_owner) {
    return Status::Reason(kForeignLink);
  }
  if (walk.dir.Sticky() && walk.dir.GroupOrOthersMayWrite() &&
      info.Owner != walk.user && info.Owner != walk.dir.Owner) {
    return Status::Reason(kForeignFile);
  }
  return {};
}

Status OpenFinal(Walk& walk, const char* name, Access access,
                 FileHandle* file) {
  FileHandle opened;
  Status status =
      platform::OpenAt(walk.fd, name, access, Opening::kAsItIs, &opened);
  if (status.ok()) {
    FileInfo info;
    if (!platform::Inspect(opened.fd(), &info)) return Status::LastError();
    status = JudgeFile(info, walk);
    if (!status.ok()) return status;
    // A device is written as it is, waiting where it must.
    if (!info.IsRegular()) platform::MakeBlocking(opened.fd());
    *file = std::move(opened);
    return {};
  }
  if (status.error() != ELOOP) return status;

  // The link itself, so that the owner checked and the target read are of
  // the same link, whatever happens to the name meanwhile.
  FileHandle link;
  FileInfo info;
  status = LookAt(walk.fd, name, &link, &info);
  if (!status.ok()) return status;
  if (!info.IsLink()) return Status::Error(ELOOP);  // changed meanwhile
  char target[PATH_MAX];
  status = ReadAllowedLink(std::move(link), info, walk, target);
  if (!status.ok()) return status;
  if (info.Owner != walk.user && info.Owner != kRoot) {
    // Two other users' links on the way cannot both lead to their own file.
    if (walk.required_owner && *walk.required_owner != info.Owner) {
      return Status::Reason(kForeignLink);
    }
    walk.required_owner = info.Owner;
  }
  char* target_name = nullptr;
  status = WalkTo(walk, target, &target_name);
  if (!status.ok()) return status;
  if (*target_name == '\0') return Status::Error(EISDIR);
  return OpenFinal(walk, target_name, access, file);
}

}  // namespace

Status OpenReportAt(const platform::Directory& dir, const char* name,
                    Access access, uid_t user, FileHandle* file) {
  Walk walk(dir, user);
  return OpenFinal(walk, name, access, file);
}

Status OpenReportFile(const platform::Directory& dir, const char* name,
                      uid_t user, FileHandle* file, bool* readable) {
  const Status status = OpenReportAt(dir, name, Access::kReadWrite, user, file);
  *readable = status.error() != EACCES;
  if (*readable) return status;
  return OpenReportAt(dir, name, Access::kWriteOnly, user, file);
}

Status StillNamed(const platform::Directory& dir, const char* name, int fd,
                  Access access, uid_t user, bool* named_so,
                  FileInfo* locked_info) {
  FileInfo own, named;
  FileInfo& locked = locked_info != nullptr ? *locked_info : own;
  *named_so = false;
  if (!platform::Inspect(fd, &locked)) return Status::LastError();
  if (!platform::InspectAt(dir.fd(), name, &named)) {
    return errno == ENOENT ? Status() : Status::LastError();
  }
  if (named.IsLink()) {
    FileHandle again;
    const Status status = OpenReportAt(dir, name, access, user, &again);
    // A link this run may no longer follow leads elsewhere now, also where
    // no call failed (a directory at its end, too many links).
    if (status.NotFound() || status.reason() != nullptr) return {};
    if (!status.ok()) return status;
    if (!platform::Inspect(again.fd(), &named)) return Status::LastError();
  }
  *named_so = named.SameFile(locked);
  return {};
}

Status LockReport(const RunDirectory& dir, int n, int fd, Access access,
                  const FileInfo& opened, bool made, FileInfo* info,
                  bool* gone) {
  *gone = false;
  if (made || opened.Mode == 0 || opened.IsRegular()) {
    const Status lock = platform::LockFile(fd);
    if (!lock.ok() && !platform::NoLocks(lock)) return lock;
  }
  if (made) return {};
  const char* name = dir.Names[n].c_str();
  bool named = false;
  const Status look =
      StillNamed(dir.Dir, name, fd, access, dir.User, &named, info);
  if (!look.ok()) dir.Fail(name, look);
  *gone = !named;
  return {};
}

}  // namespace zuduvora
