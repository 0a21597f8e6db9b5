// Process start-up and exit.

#ifndef ZUDUVORA_PLATFORM_PROCESS_H_
#define ZUDUVORA_PLATFORM_PROCESS_H_

#include <string>

namespace zuduvora::platform {

// The argument text of the call: the arguments after the program name, joined
// by single blanks, as a command shell would have handed them over in one
// piece.  An empty argument adds only its blank.
std::string ArgumentText(int argc, const char* const* argv);

// Makes a console that went away (a closed pipe) an ignored write error
// instead of a signal that kills the run.
void IgnoreBrokenConsole();

// In a coverage build, writes out the counters of this process so far, as
// an ending that skips the exit handlers must do first; nothing otherwise.
void FlushCoverage();

// Ends the process at once with `status`; nothing is flushed or released.
[[noreturn]] void EndRun(int status);

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_PROCESS_H_
