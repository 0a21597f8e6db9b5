/*
 * Points the standard output descriptor at a temporary file while the callback runs, then restores
 * it and reads the file back.
 */
#include "capture_stdout.h"

#include <unistd.h>

#include <cstdio>

namespace zuduvora::test {

std::string CaptureStdout(const std::function<void()>& body) {
  std::FILE* tmp = std::tmpfile();
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(::fileno(tmp), STDOUT_FILENO);
  try {
    body();
  } catch (...) {
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::fclose(tmp);
    throw;
  }
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::string out;
  // The duplicated descriptor shares its file offset with tmp, so writing has moved it.
  std::rewind(tmp);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), tmp)) > 0) out.append(buf, n);
  std::fclose(tmp);
  return out;
}

}  // namespace zuduvora::test
