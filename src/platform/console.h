// The console: standard output, unbuffered, one write a call, lines ending
// in CR LF, the tool's own texts in code page 850 converted only for a
// terminal whose locale has another set.  Standard error carries progress,
// warnings and causes, in ASCII, lines ending in LF.

#ifndef ZUDUVORA_PLATFORM_CONSOLE_H_
#define ZUDUVORA_PLATFORM_CONSOLE_H_

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace zuduvora::platform {

// A piece of a console line.  A string literal is the tool's own text.
struct ConsolePiece {
  template <size_t N>
  ConsolePiece(const char (&literal)[N])  // NOLINT: implicit on purpose
      : bytes(literal, N - 1) {}
  ConsolePiece(std::string_view bytes, bool own) : bytes(bytes), own(own) {}

  std::string_view bytes;
  bool own = true;  // the tool's own text, converted for a terminal
};

// Text the tool made itself, in code page 850 (a number, a fault's text),
// and bytes from the user (a path as shown), never converted.  `bytes` must
// live until the line is written.
inline ConsolePiece OwnText(std::string_view bytes) { return {bytes, true}; }
inline ConsolePiece UserBytes(std::string_view bytes) { return {bytes, false}; }

// Standard output, written from one thread only.
class Console {
 public:
  // Prepares the conversion for a terminal whose locale (LC_CTYPE) has a
  // set other than code page 850.  Without it every line goes out in code
  // page 850.
  Console();
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Writes `pieces` one after the other, each whole, in one write.  A
  // console that cannot be written to (a closed pipe) is ignored.
  // Allocates nothing.
  void Write(std::initializer_list<ConsolePiece> pieces) {
    Put(pieces, false, SIZE_MAX);
  }
  // The same, followed by CR LF, the pieces cut after `max_bytes` bytes of
  // code page 850.
  void WriteLine(std::initializer_list<ConsolePiece> pieces,
                 size_t max_bytes = SIZE_MAX) {
    Put(pieces, true, max_bytes);
  }

  // On a terminal, ends with CR LF a line the run left open, so that the
  // shell's prompt starts a line of its own; a pipe or a file gets nothing.
  void End();

 private:
  void Put(std::initializer_list<ConsolePiece> pieces, bool line_end,
           size_t max_bytes);

  // From code page 850 to the terminal's set, or none.
  iconv_t conversion_;
};

bool IsErrorTerminal();
bool IsInputTerminal();

// Writes to standard error as it is, in one write; errors are ignored like
// the console's.  A line the console left open on a terminal is ended
// first, so that the two do not share a line.  Allocates nothing.
void WriteError(std::initializer_list<std::string_view> pieces);
inline void WriteError(std::string_view ascii) { WriteError({ascii}); }

// Writes "zuduvora: <path>: <reason>" and LF to standard error in one
// write, the reason the system's text for `error` or the tool's own;
// "zuduvora: <reason>" for an empty `path`.  Allocates nothing.
void WriteCause(std::string_view path, std::string_view reason);
inline void WriteCause(std::string_view path, int error) {
  WriteCause(path, std::strerror(error));
}

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_CONSOLE_H_
