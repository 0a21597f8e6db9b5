// Opening an existing report by its name in the output directory, where
// whoever may write that directory (or a directory a link leads through)
// may have put something else at the name: a link into another user's
// file, a second name of one, a FIFO, a file of their own.
//
// The rules, for the user running the tool:
// - A symbolic link is followed when it is the user's own.  Any other link
//   is followed only when it belongs to the owner of the directory it
//   stands in and what it leads to belongs to that owner too: for a link at
//   the report's name (or at the name a link there leads to) the file that
//   is opened at last, for a link standing for a directory on the way the
//   directory it leads to.  So nobody can aim the run at a file that only
//   the user, or a third user, may write.  Root's links need not lead to
//   root's files: root may write any file anyway, and the system's links
//   (/dev/stdout, /proc/self) lead to the user's.
// - In a directory that anybody but the user may add names to (its group
//   or all users may write it, or it is another user's), a second name of
//   anything but a directory is refused, a symbolic link's too: a hard link
//   keeps its owner, whoever made it.
// - In a sticky directory that others may write, a file that belongs to
//   neither the user nor the directory's owner is refused, as the kernel's
//   protected_regular refuses to create one: its owner could read, change
//   or cut it at will.  A group directory without the sticky bit keeps
//   shared reports.
// - A FIFO, a socket and a directory are refused; a device is written as
//   it is.
// Every link on the way, at the name or in any component of any target, is
// judged where it stands, at most kMaxLinks of them.

#ifndef ZUDUVORA_REPORT_REPORT_OPEN_H_
#define ZUDUVORA_REPORT_REPORT_OPEN_H_

#include <sys/types.h>

#include "platform/file.h"

namespace zuduvora {

// Links followed on the way to one file, at most; the system allows 40, but
// each one here holds a path on the stack.
inline constexpr int kMaxLinks = 16;

// Opens the existing `name` (one component) in `dir` for `access`, writes
// going to the end of the file, under the rules above for `user` (the
// user running the tool, platform::EffectiveUser()).  A refusal under them
// carries the tool's own reason.  Allocates nothing.
[[nodiscard]] platform::Status OpenReportAt(const platform::Directory& dir,
                                            const char* name,
                                            platform::Access access,
                                            uid_t user,
                                            platform::FileHandle* file);

// Opens the existing `name` like OpenReportAt, for reading and writing,
// else, where reading is what the system refuses, for writing only: a
// report that may not be read can still be appended to, as a drop box is.
// `*readable` says which.
[[nodiscard]] platform::Status OpenReportFile(const platform::Directory& dir,
                                              const char* name, uid_t user,
                                              platform::FileHandle* file,
                                              bool* readable);

// Finds out whether `name` in `dir` still names the file open at `fd`, as
// it did when opened for `access`: another run that rolled a report back
// may have removed it meanwhile.  A link at the name is followed under the
// rules above, and one this run may no longer follow names another file
// now.  Fails when a look failed or the way to a file ends before one (a
// directory, too many links).  `*locked`, when given, is what the open file
// is now.
[[nodiscard]] platform::Status StillNamed(const platform::Directory& dir,
                                          const char* name, int fd,
                                          platform::Access access, uid_t user,
                                          bool* named,
                                          platform::FileInfo* locked = nullptr);

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_REPORT_OPEN_H_
