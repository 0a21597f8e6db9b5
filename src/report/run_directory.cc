#include "report/run_directory.h"

namespace zuduvora {

std::string_view PathInCause(std::string_view path) {
  return path.empty() ? std::string_view(".") : path;
}

platform::FaultCause RunDirectory::DirectoryCause(int error,
                                                  const char* reason) const {
  return {PathInCause(Path), {}, error, reason};
}

}  // namespace zuduvora
