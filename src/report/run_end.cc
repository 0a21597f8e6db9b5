/*
 * Builds the message in a fixed buffer on the stack, piece by piece through one moving end
 * pointer, writes it to standard error, and only then ends the process.
 */
#include "report/run_end.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/console.h"
#include "platform/interrupt.h"

namespace zuduvora {
namespace {

// Appends `text` at `*end`, within `limit`.
void Append(char** end, const char* limit, std::string_view text) {
  // Text that does not fit is cut, so `*end` never passes `limit`: after the 28 bytes of the first
  // piece, 100 of the 128 are left.
  const size_t n = std::min(text.size(), static_cast<size_t>(limit - *end));
  std::memcpy(*end, text.data(), n);
  *end += n;
}

}  // namespace

void EndByStopSignal(bool reports_unchanged) {
  const int signal = platform::PendingSignal();
  char name[platform::kSignalNameBytes];
  char line[128];
  char* end = line;
  const char* const limit = line + sizeof(line);
  Append(&end, limit, "zuduvora: Lauf durch Signal ");
  Append(&end, limit, platform::SignalName(signal, name));
  Append(&end, limit, " (");
  Append(&end, limit, platform::SignalDescription(signal));
  Append(&end, limit, ") abgebrochen.\n");
  // The length comes from `end`, as no terminating zero is ever appended.
  platform::WriteError({line, static_cast<size_t>(end - line)});
  if (reports_unchanged) platform::WriteError(kReportsUnchangedLine);
  platform::EndByInterrupt();
}

}  // namespace zuduvora
