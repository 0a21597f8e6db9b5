#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "platform/console.h"

namespace zuduvora::platform {
namespace {

void WriteAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void Write(std::initializer_list<std::string_view> pieces, bool line_end) {
  // Gather the line in one buffer so that it reaches the console in one
  // write; the tool's lines are far shorter than the buffer.
  char buffer[2048];
  size_t used = 0;
  auto add = [&](std::string_view piece) {
    if (piece.size() > sizeof(buffer) - used) {
      WriteAll(buffer, used);
      used = 0;
      if (piece.size() > sizeof(buffer)) {
        WriteAll(piece.data(), piece.size());
        return;
      }
    }
    std::memcpy(buffer + used, piece.data(), piece.size());
    used += piece.size();
  };
  for (std::string_view piece : pieces) add(piece);
  if (line_end) add("\r\n");
  WriteAll(buffer, used);
}

}  // namespace

void WriteConsole(std::initializer_list<std::string_view> pieces) {
  Write(pieces, false);
}

void WriteConsoleLine(std::initializer_list<std::string_view> pieces) {
  Write(pieces, true);
}

}  // namespace zuduvora::platform
