#include "report/report_open.h"

#include <errno.h>
#include <limits.h>

#include <cstring>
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

// Opens `path` in `dir` to look at it and describes it in `info`.
Status LookAt(int dir, const char* path, FileHandle* file, FileInfo* info) {
  Status status =
      platform::OpenAt(dir, path, Access::kLookAt, Opening::kAsItIs, file);
  if (status.ok() && !platform::Inspect(file->fd(), info)) {
    status = Status::LastError();
  }
  return status;
}

// A directory on the way to a file, with what the rules ask of it.
struct WalkStep {
  int fd = -1;  // owned by `owned` unless borrowed from a Directory
  FileHandle owned;
  uid_t owner = 0;
  bool others_may_write = false;
  bool sticky = false;

  // Becomes the directory open at `directory`, described by `info`, which
  // it takes over.
  void Enter(FileHandle directory, const FileInfo& info) {
    owned = std::move(directory);
    fd = owned.fd();
    owner = info.Owner;
    others_may_write = info.GroupOrOthersMayWrite();
    sticky = info.Sticky();
  }

  // Somebody but `user` may add names here: a second name found here may
  // be of their making.
  bool SharedWithOthersThan(uid_t user) const {
    return others_may_write || owner != user;
  }
};

// What a walk to one file carries along.
struct Walk {
  uid_t user = 0;
  int links = 0;
  // The owner that the file at the end must have: that of the foreign links
  // that lead to it.
  bool owner_required = false;
  uid_t required_owner = 0;
};

// Reads the link open at `link` (described by `info`), which stands in
// `here`, into `target`, if the rules allow following it there; `*owner`
// is then its owner, whom what it leads to must belong to unless that is
// the user.
Status ReadAllowedLink(int link, const FileInfo& info, const WalkStep& here,
                         Walk& walk, char (&target)[PATH_MAX], uid_t* owner) {
  if (info.Links > 1 && here.SharedWithOthersThan(walk.user)) {
    return Status::Reason(kHardLink);
  }
  if (info.Owner != walk.user && info.Owner != here.owner) {
    return Status::Reason(kForeignLink);
  }
  if (++walk.links > kMaxLinks) return Status::Error(ELOOP);
  const int64_t size = platform::ReadLink(link, target, sizeof(target));
  if (size < 0) return Status::LastError();
  *owner = info.Owner;
  return {};
}

Status WalkTo(WalkStep& here, char* path, Walk& walk);

// Moves `here` into its entry `name`, a directory or a link to one.
Status StepInto(WalkStep& here, const char* name, Walk& walk) {
  if (name[0] == '\0' || std::strcmp(name, ".") == 0) return {};
  FileHandle entry;
  FileInfo info;
  Status status = LookAt(here.fd, name, &entry, &info);
  if (!status.ok()) return status;
  if (info.IsDirectory()) {
    here.Enter(std::move(entry), info);
    return {};
  }
  if (!info.IsLink()) return Status::Error(ENOTDIR);
  char target[PATH_MAX];
  uid_t owner = 0;
  status = ReadAllowedLink(entry.fd(), info, here, walk, target, &owner);
  entry.Reset();
  if (status.ok()) status = WalkTo(here, target, walk);
  if (!status.ok()) return status;
  // Another user's link leads only into a directory of that user's.
  if (owner != walk.user && owner != kRoot && here.owner != owner) {
    return Status::Reason(kForeignLink);
  }
  return {};
}

// Makes `here` the root directory.
Status EnterRoot(WalkStep& here) {
  FileHandle root;
  FileInfo info;
  const Status status = LookAt(here.fd, "/", &root, &info);
  if (status.ok()) here.Enter(std::move(root), info);
  return status;
}

// Moves `here` along `path`, every component a directory; `path` is cut
// into its components as it goes.
Status WalkTo(WalkStep& here, char* path, Walk& walk) {
  if (path[0] == '/') {
    const Status status = EnterRoot(here);
    if (!status.ok()) return status;
  }
  for (char* name = path; name != nullptr;) {
    char* slash = std::strchr(name, '/');
    if (slash != nullptr) *slash = '\0';
    const Status status = StepInto(here, name, walk);
    if (!status.ok()) return status;
    name = slash == nullptr ? nullptr : slash + 1;
  }
  return {};
}

// Whether the file open and described by `info`, found at a name in
// `here`, may be the report.
Status JudgeFile(const FileInfo& info, const WalkStep& here, const Walk& walk) {
  // A socket is never opened: the system refuses it with ENXIO.
  if (info.IsFifo()) return Status::Reason(kFifoOrSocket);
  if (info.IsDirectory()) return Status::Error(EISDIR);
  // A name planted beside the user's own files could be a second name of
  // a file the user may write and the planter may not.
  if (info.Links > 1 && here.SharedWithOthersThan(walk.user)) {
    return Status::Reason(kHardLink);
  }
  if (walk.owner_required && info.Owner != walk.required_owner) {
    return Status::Reason(kForeignLink);
  }
  if (here.sticky && here.others_may_write && info.Owner != walk.user &&
      info.Owner != here.owner) {
    return Status::Reason(kForeignFile);
  }
  return {};
}

Status OpenFinal(WalkStep& here, const char* name, Access access, Walk& walk,
                 FileHandle* file) {
  FileHandle opened;
  Status status =
      platform::OpenAt(here.fd, name, access, Opening::kAsItIs, &opened);
  if (status.ok()) {
    FileInfo info;
    if (!platform::Inspect(opened.fd(), &info)) return Status::LastError();
    status = JudgeFile(info, here, walk);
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
  status = LookAt(here.fd, name, &link, &info);
  if (!status.ok()) return status;
  if (!info.IsLink()) return Status::Error(ELOOP);  // changed meanwhile
  char target[PATH_MAX];
  uid_t owner = 0;
  status = ReadAllowedLink(link.fd(), info, here, walk, target, &owner);
  link.Reset();
  if (!status.ok()) return status;
  if (owner != walk.user && owner != kRoot) {
    // Two other users' links on the way cannot both lead to their own file.
    if (walk.owner_required && walk.required_owner != owner) {
      return Status::Reason(kForeignLink);
    }
    walk.owner_required = true;
    walk.required_owner = owner;
  }
  char* last = std::strrchr(target, '/');
  const char* target_name = target;
  if (last != nullptr) {
    target_name = last + 1;
    if (last == target) {
      // "/name": the walk starts and ends at the root.
      status = EnterRoot(here);
    } else {
      *last = '\0';
      status = WalkTo(here, target, walk);
    }
    if (!status.ok()) return status;
  }
  if (*target_name == '\0') return Status::Error(EISDIR);
  return OpenFinal(here, target_name, access, walk, file);
}

}  // namespace

Status OpenReportAt(const platform::Directory& dir, const char* name,
                    Access access, uid_t user, FileHandle* file) {
  WalkStep here;
  here.fd = dir.fd();
  here.owner = dir.Owner();
  here.others_may_write = dir.OthersMayWrite();
  here.sticky = dir.Sticky();
  Walk walk;
  walk.user = user;
  return OpenFinal(here, name, access, walk, file);
}

Status OpenReportFile(const platform::Directory& dir, const char* name,
                      uid_t user, FileHandle* file, bool* readable) {
  *readable = true;
  Status status = OpenReportAt(dir, name, Access::kReadWrite, user, file);
  if (status.error() == EACCES) {
    *readable = false;
    status = OpenReportAt(dir, name, Access::kWriteOnly, user, file);
  }
  return status;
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
    // A link this run may no longer follow leads elsewhere now.  The error
    // is the walk's own where no call failed (a directory at its end, too
    // many links).
    if (status.NotFound() || status.reason() != nullptr) return {};
    if (!status.ok()) return status;
    if (!platform::Inspect(again.fd(), &named)) return Status::LastError();
  }
  *named_so = named.SameFile(locked);
  return {};
}

int EarlierNameOf(const platform::FileInfo& opened,
                  std::span<const platform::FileInfo* const> earlier) {
  if (!opened.IsRegular()) return -1;
  for (size_t m = 0; m < earlier.size(); ++m) {
    if (earlier[m] != nullptr && earlier[m]->SameFile(opened)) {
      return static_cast<int>(m);
    }
  }
  return -1;
}

platform::Status LockReport(const RunDirectory& dir, int n, int fd,
                            platform::Access access,
                            const platform::FileInfo& opened, bool made,
                            platform::FileInfo* info, bool* gone) {
  *gone = false;
  if (made || opened.Mode == 0 || opened.IsRegular()) {
    const platform::Status lock = platform::LockFile(fd);
    if (!lock.ok() && !platform::NoLocks(lock)) return lock;
  }
  if (made) return {};
  const char* name = dir.Names[n].c_str();
  bool named = false;
  const platform::Status look =
      StillNamed(dir.Dir, name, fd, access, dir.User, &named, info);
  if (!look.ok()) dir.Fail(name, look);
  *gone = !named;
  return {};
}

}  // namespace zuduvora
