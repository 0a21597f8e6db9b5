// The exit statuses of the tool.
//
// A complete run ends with 1, as it always has, and every other end of a
// run with a higher status, so that a test of "1 or more" still holds for
// all of them while a script can tell them apart.  Only the help and the
// version, asked for, end with 0.  A run ended by signal n ends with
// 128 + n, as a shell reports it.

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
