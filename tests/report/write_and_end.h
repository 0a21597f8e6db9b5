// The write phase and the end of a run that the tool's EndRun gives it, for
// tests that write reports without a whole run.

#ifndef ZUDUVORA_TESTS_REPORT_WRITE_AND_END_H_
#define ZUDUVORA_TESTS_REPORT_WRITE_AND_END_H_

#include <exception>

#include "report/report_files.h"
#include "report/transaction.h"
#include "text/path.h"

namespace zuduvora::test {

// WriteReports from `writer` into `output_dir` under a transaction of its
// own, which is rolled back unless every report is written, a fault's
// included; a refusal is shown, a fault of the beginning raised.
inline ReportsWritten WriteAndEnd(const Path& output_dir, int highest,
                                  BlockWriter& writer) {
  ReportTransaction run(output_dir.ForSystem);
  platform::Console console;
  WriteOutcome outcome;
  ReportsWritten written = ReportsWritten::kStopped;
  try {
    written = WriteReports(console, run, output_dir, highest, writer, &outcome);
  } catch (...) {
    run.RollBack();
    throw;
  }
  run.RollBack();
  if (written == ReportsWritten::kNotBegun) {
    std::rethrow_exception(outcome.RunError);
  }
  if (written == ReportsWritten::kRefused) {
    ShowRefusal(console, output_dir, highest, outcome.Detail);
  }
  return written;
}

}  // namespace zuduvora::test

#endif  // ZUDUVORA_TESTS_REPORT_WRITE_AND_END_H_
