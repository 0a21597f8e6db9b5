#include "report/report_open.h"

#include <errno.h>
#include <limits.h>

#include <cstring>
#include <utility>

namespace zuduvora {
namespace {

using platform::Access;
using platform::Cause;
using platform::FileHandle;
using platform::FileInfo;
using platform::OpenCode;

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

OpenCode Refuse(int error, Cause* cause) {
  *cause = Cause{error, nullptr};
  return platform::OpenCodeOf(error);
}

OpenCode RefuseFor(const char* reason, Cause* cause) {
  *cause = Cause{0, reason};
  return OpenCode::kNotAccessible;
}

// A directory on the way to a file, with what the rules ask of it.
struct Place {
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
// `place`, into `target`, if the rules allow following it there; `*owner`
// is then its owner, whom what it leads to must belong to unless that is
// the user.
OpenCode ReadAllowedLink(int link, const FileInfo& info, const Place& place,
                         Walk& walk, char (&target)[PATH_MAX], uid_t* owner,
                         Cause* cause) {
  if (info.Links > 1 && place.SharedWithOthersThan(walk.user)) {
    return RefuseFor(kHardLink, cause);
  }
  if (info.Owner != walk.user && info.Owner != place.owner) {
    return RefuseFor(kForeignLink, cause);
  }
  if (++walk.links > kMaxLinks) return Refuse(ELOOP, cause);
  const int64_t size = platform::ReadLink(link, target, sizeof(target));
  if (size < 0) return Refuse(errno, cause);
  *owner = info.Owner;
  return OpenCode::kOk;
}

OpenCode WalkTo(Place& place, char* path, Walk& walk, Cause* cause);

// Moves `place` into its entry `name`, a directory or a link to one.
OpenCode StepInto(Place& place, const char* name, Walk& walk, Cause* cause) {
  if (name[0] == '\0' || std::strcmp(name, ".") == 0) return OpenCode::kOk;
  FileHandle entry;
  FileInfo info;
  if (const int error = platform::OpenToLookAt(place.fd, name, &entry, &info)) {
    return Refuse(error, cause);
  }
  if (info.IsDirectory()) {
    place.Enter(std::move(entry), info);
    return OpenCode::kOk;
  }
  if (!info.IsLink()) return Refuse(ENOTDIR, cause);
  char target[PATH_MAX];
  uid_t owner = 0;
  OpenCode code =
      ReadAllowedLink(entry.fd(), info, place, walk, target, &owner, cause);
  entry.Reset();
  if (code != OpenCode::kOk) return code;
  code = WalkTo(place, target, walk, cause);
  if (code != OpenCode::kOk) return code;
  // Another user's link leads only into a directory of that user's.
  if (owner != walk.user && owner != kRoot && place.owner != owner) {
    return RefuseFor(kForeignLink, cause);
  }
  return OpenCode::kOk;
}

// Makes `place` the root directory.
OpenCode EnterRoot(Place& place, Cause* cause) {
  FileHandle root;
  FileInfo info;
  if (const int error = platform::OpenToLookAt(place.fd, "/", &root, &info)) {
    return Refuse(error, cause);
  }
  place.Enter(std::move(root), info);
  return OpenCode::kOk;
}

// Moves `place` along `path`, every component a directory; `path` is cut
// into its components as it goes.
OpenCode WalkTo(Place& place, char* path, Walk& walk, Cause* cause) {
  if (path[0] == '/') {
    const OpenCode code = EnterRoot(place, cause);
    if (code != OpenCode::kOk) return code;
  }
  for (char* name = path; name != nullptr;) {
    char* slash = std::strchr(name, '/');
    if (slash != nullptr) *slash = '\0';
    const OpenCode code = StepInto(place, name, walk, cause);
    if (code != OpenCode::kOk) return code;
    name = slash == nullptr ? nullptr : slash + 1;
  }
  return OpenCode::kOk;
}

// Whether the file open and described by `info`, found at a name in
// `place`, may be the report.
OpenCode JudgeFile(const FileInfo& info, const Place& place, const Walk& walk,
                   Cause* cause) {
  // A socket is never opened: the system refuses it with ENXIO.
  if (info.IsFifo()) return RefuseFor(kFifoOrSocket, cause);
  if (info.IsDirectory()) return Refuse(EISDIR, cause);
  // A name planted beside the user's own files could be a second name of
  // a file the user may write and the planter may not.
  if (info.Links > 1 && place.SharedWithOthersThan(walk.user)) {
    return RefuseFor(kHardLink, cause);
  }
  if (walk.owner_required && info.Owner != walk.required_owner) {
    return RefuseFor(kForeignLink, cause);
  }
  if (place.sticky && place.others_may_write && info.Owner != walk.user &&
      info.Owner != place.owner) {
    return RefuseFor(kForeignFile, cause);
  }
  return OpenCode::kOk;
}

OpenCode OpenFinal(Place& place, const char* name, Access access, Walk& walk,
                   FileHandle* file, Cause* cause) {
  FileHandle opened;
  const int error = platform::OpenAt(place.fd, name, access, &opened);
  if (error == 0) {
    FileInfo info;
    if (!platform::Inspect(opened.fd(), &info)) return Refuse(errno, cause);
    const OpenCode code = JudgeFile(info, place, walk, cause);
    if (code != OpenCode::kOk) return code;
    // A device is written as it is, waiting where it must.
    if (!info.IsRegular()) platform::MakeBlocking(opened.fd());
    *file = std::move(opened);
    return OpenCode::kOk;
  }
  if (error != ELOOP) return Refuse(error, cause);

  // The link itself, so that the owner checked and the target read are of
  // the same link, whatever happens to the name meanwhile.
  FileHandle link;
  FileInfo info;
  if (const int failed = platform::OpenToLookAt(place.fd, name, &link, &info)) {
    return Refuse(failed, cause);
  }
  if (!info.IsLink()) return Refuse(ELOOP, cause);  // changed meanwhile
  char target[PATH_MAX];
  uid_t owner = 0;
  OpenCode code =
      ReadAllowedLink(link.fd(), info, place, walk, target, &owner, cause);
  link.Reset();
  if (code != OpenCode::kOk) return code;
  if (owner != walk.user && owner != kRoot) {
    // Two other users' links on the way cannot both lead to their own file.
    if (walk.owner_required && walk.required_owner != owner) {
      return RefuseFor(kForeignLink, cause);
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
      code = EnterRoot(place, cause);
    } else {
      *last = '\0';
      code = WalkTo(place, target, walk, cause);
    }
    if (code != OpenCode::kOk) return code;
  }
  if (*target_name == '\0') return Refuse(EISDIR, cause);
  return OpenFinal(place, target_name, access, walk, file, cause);
}

}  // namespace

OpenCode OpenReportAt(const platform::Directory& dir, const char* name,
                      Access access, uid_t user, FileHandle* file,
                      Cause* cause) {
  Place place;
  place.fd = dir.fd();
  place.owner = dir.Owner();
  place.others_may_write = dir.OthersMayWrite();
  place.sticky = dir.Sticky();
  Walk walk;
  walk.user = user;
  return OpenFinal(place, name, access, walk, file, cause);
}

OpenCode OpenReportFile(const platform::Directory& dir, const char* name,
                        uid_t user, FileHandle* file, bool* readable,
                        Cause* cause) {
  *readable = true;
  OpenCode code =
      OpenReportAt(dir, name, Access::kReadWrite, user, file, cause);
  if (code == OpenCode::kNotAccessible && cause->Error == EACCES) {
    *readable = false;
    code = OpenReportAt(dir, name, Access::kWriteOnly, user, file, cause);
  }
  return code;
}

Named StillNamed(const platform::Directory& dir, const char* name, int fd,
                 Access access, uid_t user, platform::FileInfo* locked_info) {
  platform::FileInfo own, named;
  platform::FileInfo& locked = locked_info != nullptr ? *locked_info : own;
  if (!platform::Inspect(fd, &locked)) return Named::kUnknown;
  if (!platform::InspectAt(dir.fd(), name, &named)) {
    return errno == ENOENT ? Named::kNo : Named::kUnknown;
  }
  if (!named.IsLink()) return named.SameFile(locked) ? Named::kYes : Named::kNo;
  FileHandle again;
  Cause cause;
  switch (OpenReportAt(dir, name, access, user, &again, &cause)) {
    case OpenCode::kOk:
      break;
    case OpenCode::kPathNotFound:
      return Named::kNo;
    default:
      // A link this run may no longer follow leads elsewhere now.
      if (cause.Reason != nullptr) return Named::kNo;
      // The error is the walk's own where no call failed (a directory at
      // its end, too many links).
      errno = cause.Error;
      return Named::kUnknown;
  }
  if (!platform::Inspect(again.fd(), &named)) return Named::kUnknown;
  return named.SameFile(locked) ? Named::kYes : Named::kNo;
}

}  // namespace zuduvora
