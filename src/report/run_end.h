// How a run that a stop signal interrupted ends: standard error names the
// signal and what is left of the reports, then the process ends by the
// signal, as it would have without the tool catching it.

#ifndef ZUDUVORA_REPORT_RUN_END_H_
#define ZUDUVORA_REPORT_RUN_END_H_

namespace zuduvora {

// The line that says every report is as the last committed run left it and
// no journal is left.
inline constexpr char kReportsUnchangedLine[] =
    "zuduvora: kein Bericht wurde veraendert.\n";

// Writes "zuduvora: Lauf durch Signal SIGINT (Interrupt) abgebrochen." for
// the pending stop signal, and, where `reports_unchanged`,
// kReportsUnchangedLine, to standard error; then ends the process by the
// signal.  Writes from the stack: memory may be what ran out.
[[noreturn]] void EndByStopSignal(bool reports_unchanged);

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_RUN_END_H_
