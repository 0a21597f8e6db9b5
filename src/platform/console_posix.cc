#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/console.h"
#include "platform/file.h"

namespace zuduvora::platform {
namespace {

const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);

// Whether the console's last write left its line open; standard error may
// be written from any thread.
std::atomic<bool> line_open{false};

// Gathers a line on the stack so that it reaches the console in one write.
class LineBuffer {
 public:
  explicit LineBuffer(iconv_t conversion) : conversion_(conversion) {}

  void Add(ConsolePiece piece) {
    if (piece.own && conversion_ != kNoConversion) {
      AddConverted(piece.bytes);
    } else {
      AddRaw(piece.bytes);
    }
  }

  void Flush() {
    const std::string_view bytes(bytes_, used_);
    WriteAll(STDOUT_FILENO, {&bytes, 1});
    used_ = 0;
  }

 private:
  void AddRaw(std::string_view bytes) {
    while (!bytes.empty()) {
      if (used_ == sizeof(bytes_)) Flush();
      const size_t size = std::min(bytes.size(), sizeof(bytes_) - used_);
      std::memcpy(bytes_ + used_, bytes.data(), size);
      used_ += size;
      bytes.remove_prefix(size);
    }
  }

  void AddConverted(std::string_view bytes) {
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    while (in_left > 0) {
      if (Convert(&in, &in_left) != static_cast<size_t>(-1) || errno == E2BIG) {
        continue;
      }
      // A character the terminal's set lacks; code page 850 has one byte
      // per character.
      if (used_ == sizeof(bytes_)) Flush();
      bytes_[used_++] = '?';
      ++in;
      --in_left;
    }
    // Back to the initial shift state, for sets that have one.
    Convert(nullptr, nullptr);
  }

  // iconv, after making room for the longest character of any set.
  size_t Convert(char** in, size_t* in_left) {
    if (sizeof(bytes_) - used_ < 16) Flush();
    char* out = bytes_ + used_;
    size_t out_left = sizeof(bytes_) - used_;
    const size_t result = ::iconv(conversion_, in, in_left, &out, &out_left);
    used_ = static_cast<size_t>(out - bytes_);
    return result;
  }

  const iconv_t conversion_;
  char bytes_[2048];
  size_t used_ = 0;
};

}  // namespace

Console::Console() : conversion_(kNoConversion) {
  if (!::isatty(STDOUT_FILENO)) return;
  // A locale that does not exist leaves the C locale, whose set is ASCII.
  ::setlocale(LC_CTYPE, "");
  const char* codeset = ::nl_langinfo(CODESET);
  if (codeset == nullptr || *codeset == '\0') return;
  // A set that iconv cannot reach leaves the bytes as they are, and code
  // page 850 converts to itself.
  conversion_ = ::iconv_open(codeset, "IBM850");
}

Console::~Console() {
  if (conversion_ != kNoConversion) ::iconv_close(conversion_);
}

void Console::Put(std::initializer_list<ConsolePiece> pieces, bool line_end,
                  size_t max_bytes) {
  LineBuffer line(conversion_);
  for (ConsolePiece piece : pieces) {
    std::string_view bytes = piece.bytes.substr(0, max_bytes);
    max_bytes -= bytes.size();
    line.Add({bytes, piece.own});
    if (!bytes.empty()) line_open = bytes.back() != '\n';
  }
  if (line_end) {
    line.Add("\r\n");
    line_open = false;
  }
  line.Flush();
}

void Console::End() {
  if (line_open && ::isatty(STDOUT_FILENO) == 1) WriteLine({});
}

bool IsErrorTerminal() { return ::isatty(STDERR_FILENO) == 1; }
bool IsInputTerminal() { return ::isatty(STDIN_FILENO) == 1; }

void WriteError(std::initializer_list<std::string_view> pieces) {
  // CR LF, as the console ends a line in every set.
  if (line_open && ::isatty(STDOUT_FILENO) == 1 && line_open.exchange(false)) {
    const std::string_view line_end = "\r\n";
    WriteAll(STDOUT_FILENO, {&line_end, 1});
  }
  WriteAll(STDERR_FILENO, {pieces.begin(), pieces.size()});
}

void WriteCause(std::string_view path, std::string_view reason) {
  WriteError({"zuduvora: ", path, path.empty() ? "" : ": ", reason, "\n"});
}

}  // namespace zuduvora::platform
