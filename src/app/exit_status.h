// The exit statuses of the tool: 1 for a complete run, higher ones for
// every other end, 0 only for the help and the version asked for, and
// 128 + n as a shell reports a run ended by signal n.

#ifndef ZUDUVORA_APP_EXIT_STATUS_H_
#define ZUDUVORA_APP_EXIT_STATUS_H_

namespace zuduvora {

inline constexpr int kExitShown = 0;      // --help or --version
inline constexpr int kExitDone = 1;       // a complete run; callers rely on it
inline constexpr int kExitFault = 2;      // after a fault report
inline constexpr int kExitWrongCall = 3;  // help shown
inline constexpr int kExitLogNotOpened = 4;  // help shown
inline constexpr int kExitReportNotWritten = 5;
inline constexpr int kExitNoCallLog = 6;

}  // namespace zuduvora

#endif  // ZUDUVORA_APP_EXIT_STATUS_H_
