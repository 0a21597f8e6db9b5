/*
 * Names the run's directory or a file in it for a fault's cause, and raises the fault.
 */
#include "report/run_directory.h"

#include "platform/fault.h"

namespace zuduvora {

std::string_view PathInCause(std::string_view path) {
  return path.empty() ? std::string_view(".") : path;
}

platform::Status RunDirectory::About(platform::Status status,
                                     std::string_view name) const {
  // Only the directory by itself becomes "."; before a name, an empty Path stays empty.
  if (name.empty()) return status.About(PathInCause(Path));
  return status.About(Path, name);
}

void RunDirectory::Fail(std::string_view name,
                        const platform::Status& failed) const {
  platform::RaiseFault(platform::FaultKind::kInOutError, About(failed, name));
}

}  // namespace zuduvora
