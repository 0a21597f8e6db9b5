// The exit statuses of the tool.

#ifndef ZUDUVORA_APP_EXIT_STATUS_H_
#define ZUDUVORA_APP_EXIT_STATUS_H_

namespace zuduvora {

// Every end that the tool takes itself: a complete run as well as a refused
// call, an unreadable log or an unwritable report.  Callers rely on it.
inline constexpr int kExitDone = 1;
// After a fault report: overflow, exhausted memory, an input/output error.
inline constexpr int kExitFault = 2;

}  // namespace zuduvora

#endif  // ZUDUVORA_APP_EXIT_STATUS_H_
