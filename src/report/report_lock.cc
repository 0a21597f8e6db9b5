#include "report/report_lock.h"

#include "report/report_open.h"

namespace zuduvora {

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

Hold HoldReport(const platform::Directory& dir, const char* name, int fd,
                platform::Access access, uid_t user,
                const platform::FileInfo& opened, bool made,
                platform::FileInfo* info) {
  const bool device = !made && opened.Mode != 0 && !opened.IsRegular();
  // A report on a file system without locks is held all the same.
  const platform::LockResult lock =
      device ? platform::LockResult::kUnsupported : platform::LockFile(fd);
  if (lock == platform::LockResult::kInterrupted) return Hold::kInterrupted;
  if (lock == platform::LockResult::kFailed) return Hold::kLockFailed;
  if (made) return Hold::kHeld;
  const Named named = StillNamed(dir, name, fd, access, user, info);
  if (named == Named::kUnknown) return Hold::kLookFailed;
  return named == Named::kYes ? Hold::kHeld : Hold::kGone;
}

}  // namespace zuduvora
