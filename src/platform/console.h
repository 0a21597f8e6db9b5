// The console: standard output, unbuffered, one write a call, lines ending
// in CR LF.  The tool's own texts are code page 850, converted only for a
// terminal whose locale has another set; bytes from the user (a path as
// shown) go out unchanged.  A string literal is the tool's own text; other
// bytes are named OwnText or UserBytes.  Standard error carries progress,
// warnings and causes, in ASCII, lines ending in LF.

#ifndef ZUDUVORA_PLATFORM_CONSOLE_H_
#define ZUDUVORA_PLATFORM_CONSOLE_H_

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace zuduvora::platform {

class ConsolePiece {
 public:
  // A literal of the tool: its own text.
  template <size_t N>
  ConsolePiece(const char (&literal)[N])  // NOLINT: implicit on purpose
      : bytes_(literal, N - 1), own_(true) {}

  std::string_view bytes() const { return bytes_; }
  // True for the tool's own text, converted for a terminal.
  bool own() const { return own_; }

 private:
  friend ConsolePiece OwnText(std::string_view bytes);
  friend ConsolePiece UserBytes(std::string_view bytes);
  ConsolePiece(std::string_view bytes, bool own) : bytes_(bytes), own_(own) {}

  std::string_view bytes_;
  bool own_;
};

// Text the tool made itself, in code page 850: a number, a fault's text.
// `bytes` must live until the line is written.
inline ConsolePiece OwnText(std::string_view bytes) { return {bytes, true}; }
// Bytes that came from the user, a path as shown for instance; never
// converted.  `bytes` must live until the line is written.
inline ConsolePiece UserBytes(std::string_view bytes) { return {bytes, false}; }

// Decides, once and before the first console line, whether standard output
// is a terminal whose locale (LC_CTYPE from the environment) has a character
// set other than code page 850, and prepares the conversion if so.  Without
// this call every line goes out in code page 850.
void SetUpConsole();

// Writes `pieces` one after the other, each whole, and nothing after them.
// A console that cannot be written to (a closed pipe) is ignored: there is
// nobody left to tell.  Converting works from the stack and allocates
// nothing, so a fault report can still be printed when memory ran out.
void WriteConsole(std::initializer_list<ConsolePiece> pieces);

// Writes `pieces` followed by CR LF.
void WriteConsoleLine(std::initializer_list<ConsolePiece> pieces);

// Writes, followed by CR LF, a composed text line: the pieces joined and cut
// after `max_bytes` bytes, the cut counted in the bytes of code page 850.
void WriteComposedLine(size_t max_bytes,
                       std::initializer_list<ConsolePiece> pieces);

// On a terminal, ends with CR LF a line that the run left open (written
// without its line end), so that the shell's prompt starts a line of its
// own.  A pipe or a file gets nothing: its bytes stay the console's.
void EndConsole();

// True when standard error is a terminal.
bool IsErrorTerminal();

// Writes `ascii`, or the pieces joined, to standard error as it is, in one
// write; errors are ignored like the console's.  Allocates nothing.
void WriteError(std::string_view ascii);
void WriteError(std::initializer_list<std::string_view> pieces);

// Writes the cause of a refusal to standard error as one line in one write,
// "zuduvora: <path>: <reason>" and LF: `path` as the file system got it, and
// the system's text for the error number `error`, or the tool's own
// `reason` in ASCII; "zuduvora: <reason>" for an empty `path`.  Allocates
// nothing.
void WriteCause(std::string_view path, int error);
void WriteCause(std::string_view path, std::string_view reason);

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_CONSOLE_H_
