// The console: standard output, unbuffered.  Each call is one write, so that
// nothing is lost when the run ends the process at once.  The tool's lines
// end in CR LF.

#ifndef ZUDUVORA_PLATFORM_CONSOLE_H_
#define ZUDUVORA_PLATFORM_CONSOLE_H_

#include <initializer_list>
#include <string_view>

namespace zuduvora::platform {

// Writes `pieces` one after the other, each whole, and nothing after them.
// A console that cannot be written to (a closed pipe) is ignored: there is
// nobody left to tell.
void WriteConsole(std::initializer_list<std::string_view> pieces);

// Writes `pieces` followed by CR LF.
void WriteConsoleLine(std::initializer_list<std::string_view> pieces);

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_CONSOLE_H_
