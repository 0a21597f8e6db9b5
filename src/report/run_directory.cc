#include "report/run_directory.h"

namespace zuduvora {

platform::FaultCause RunDirectory::DirectoryCause(int error,
                                                  const char* reason) const {
  return {Path.empty() ? std::string_view(".") : Path, {}, error, reason};
}

}  // namespace zuduvora
