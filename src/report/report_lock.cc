/*
 * Finds reports that share one file, and locks a report before checking that its name still leads
 * to it.
 */
#include "report/report_lock.h"

#include "report/report_open.h"

namespace zuduvora {

int EarlierNameOf(const platform::FileInfo& opened,
                  std::span<const platform::FileInfo* const> earlier) {
  if (!opened.IsRegular()) return -1;
  // The position in `earlier` is the result, so null entries must keep their place.
  for (size_t m = 0; m < earlier.size(); ++m) {
    if (earlier[m] != nullptr && earlier[m]->SameFile(opened)) {
      return static_cast<int>(m);
    }
  }
  return -1;
}

platform::Status HoldReport(const RunDirectory& dir, int n, int fd,
                            platform::Access access,
                            const platform::FileInfo& opened, bool made,
                            platform::FileInfo* info, bool* gone) {
  *gone = false;
  if (made || opened.Mode == 0 || opened.IsRegular()) {
    const platform::Status lock = platform::LockFile(fd);
    if (!lock.ok() && !platform::NoLocks(lock)) return lock;
  }
  // Leaves before StillNamed, which would overwrite `*info`.
  if (made) return {};
  const char* name = dir.Names[n].c_str();
  bool named = false;
  // Looked at only under the lock: the name may have changed during the wait.
  const platform::Status look =
      StillNamed(dir.Dir, name, fd, access, dir.User, &named, info);
  if (!look.ok()) dir.Fail(name, look);
  *gone = !named;
  return {};
}

}  // namespace zuduvora
