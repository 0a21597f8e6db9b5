// The command line: three parameters, "<Input> <Output> <Anzahl MSNs>".
//
// Parameters are the words of the argument text, separated by blanks (0x20);
// a run of blanks separates once and blanks at either end are ignored.  A tab
// or a double quote is an ordinary character.  The console shows only the
// first 255 bytes of a parameter; the file system gets its paths whole.

#ifndef ZUDUVORA_APP_PARAMETERS_H_
#define ZUDUVORA_APP_PARAMETERS_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "text/path.h"
#include "text/text_line.h"

namespace zuduvora {

struct RunSettings {
  // Parameter 1; "-" is standard input.
  Path InputPath;
  // Parameter 2 ending in ":", "\" or "/": a "\" is added otherwise (a "/"
  // for the file system).
  Path OutputDir;
  // Number of MSNs minus one: 0 to 9.
  uint8_t HighestMsnIndex = 0;
};

// The words of `argument_text`, as views into it.
std::vector<std::string_view> SplitParameters(std::string_view argument_text);

// What a call asks for: the help text when the only parameter of its
// argument text is "--help" or "-h", the version when it is "--version" or
// "-V", else a run.  Judged on the arguments themselves, allocating
// nothing: joining them adds only blanks, so their words are the text's.
enum class Request { kRun, kHelp, kVersion };
[[nodiscard]] Request RequestOf(std::span<const char* const> arguments);

// Fills `settings` from the parameters of `argument_text` and echoes the
// call.  Returns false, after printing the reason, when the count of
// parameters is not 3 or the MSN count is not 1 to 10.
[[nodiscard]] bool CheckParameters(std::string_view argument_text,
                                   RunSettings& settings);

// Prints the help text.
void ShowHelp();

// Prints "zuduvora 0.2" and a line end, LF alone, as version lines end.
void ShowVersion();

}  // namespace zuduvora

#endif  // ZUDUVORA_APP_PARAMETERS_H_
