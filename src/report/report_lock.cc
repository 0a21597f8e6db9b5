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
  switch (device ? platform::LockResult::kUnsupported
                 : platform::LockFile(fd)) {
    case platform::LockResult::kLocked:
    case platform::LockResult::kUnsupported:
      break;
    case platform::LockResult::kInterrupted:
      return Hold::kInterrupted;
    case platform::LockResult::kFailed:
      return Hold::kLockFailed;
  }
  if (made) return Hold::kHeld;
  switch (StillNamed(dir, name, fd, access, user, info)) {
    case Named::kYes:
      return Hold::kHeld;
    case Named::kNo:
      return Hold::kGone;
    case Named::kUnknown:
      break;
  }
  return Hold::kLookFailed;
}

}  // namespace zuduvora
