// The state a run leaves when it dies before its commit: its journal, and
// its blocks in the reports, whole or torn.

#ifndef ZUDUVORA_TESTS_REPORT_INTERRUPTED_RUN_H_
#define ZUDUVORA_TESTS_REPORT_INTERRUPTED_RUN_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuduvora::test {

struct InterruptedRunReport {
  int index = 0;
  // The report's bytes before the run; none when the run made the report.
  std::optional<std::string> earlier;
  std::string written;     // what the run got written of its block
  size_t block_bytes = 0;  // its whole block; written.size() when 0
};

// Leaves in `dir` (ending in "/") the reports "<prefix>logfile.<n>" and the
// journal of a run that died after writing `reports`, the journal recorded
// as the tool records it: the block's whole start (up to kBlockStartBytes)
// begins with what was written of it, '-' standing for the rest.
void PlantInterruptedRun(const std::string& dir, const std::string& prefix,
                         const std::vector<InterruptedRunReport>& reports);

// The header of a journal of an earlier format: "zdvjrnl1" kept no block's
// bytes, "zdvjrnl2" could keep less of a block's start than was written.
std::string EarlierFormatHeader(std::string_view magic = "zdvjrnl1");

}  // namespace zuduvora::test

#endif  // ZUDUVORA_TESTS_REPORT_INTERRUPTED_RUN_H_
