// The command line: three parameters, "<Input> <Output> <Anzahl MSNs>", the
// words of the argument text, separated by blanks (0x20); a tab or a double
// quote is an ordinary character.

#ifndef ZUDUVORA_APP_PARAMETERS_H_
#define ZUDUVORA_APP_PARAMETERS_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "text/path.h"
#include "text/text_line.h"

namespace zuduvora {

struct RunSettings {
  Path InputPath;  // "-" is standard input
  // Ending in ":", "\" or "/": a "\" is added otherwise (a "/" for the file
  // system).
  Path OutputDir;
  uint8_t HighestMsnIndex = 0;  // 0 to 9
};

// The words of `argument_text`, as views into it.
std::vector<std::string_view> SplitParameters(std::string_view argument_text);

// The help text when the only parameter is "--help" or "-h", the version
// when it is "--version" or "-V", else a run; allocates nothing.
enum class Request { kRun, kHelp, kVersion };
[[nodiscard]] Request RequestOf(std::span<const char* const> arguments);

// Fills `settings` from the parameters of `argument_text` and echoes the
// call.  Returns false, after printing the reason, when the count of
// parameters is not 3 or the MSN count is not 1 to 10.
[[nodiscard]] bool CheckParameters(platform::Console& console,
                                   std::string_view argument_text,
                                   RunSettings& settings);

void ShowHelp(platform::Console& console);

// Prints "zuduvora 0.2" and an LF.
void ShowVersion(platform::Console& console);

}  // namespace zuduvora

#endif  // ZUDUVORA_APP_PARAMETERS_H_
