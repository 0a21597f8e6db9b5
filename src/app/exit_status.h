// The exit statuses of the tool: 1 for a complete run, higher ones for
// every other end, 0 only for the help and the version asked for, and
// 128 + n as a shell reports a run ended by signal n.

#ifndef ZUDUVORA_APP_EXIT_STATUS_H_
#define ZUDUVORA_APP_EXIT_STATUS_H_

namespace zuduvora {

// --help or --version: the text asked for is shown, nothing else done.
inline constexpr int kExitShown = 0;
// A complete run.  Callers rely on it.
inline constexpr int kExitDone = 1;
// After a fault report: overflow, exhausted memory, an input/output error.
inline constexpr int kExitFault = 2;
// A wrong call: the count of parameters or the MSN count (help shown).
inline constexpr int kExitWrongCall = 3;
// The log cannot be opened (help shown).
inline constexpr int kExitLogNotOpened = 4;
// A report can be neither opened nor created, a missing directory included.
inline constexpr int kExitReportNotWritten = 5;
// The log holds lines, none of them in the form of a call line; nothing is
// written.
inline constexpr int kExitNoCallLog = 6;

}  // namespace zuduvora

#endif  // ZUDUVORA_APP_EXIT_STATUS_H_
