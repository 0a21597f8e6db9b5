/*
 * Builds both forms of a path separately from the typed text, so the cut at 255 bytes touches only
 * the shown one.
 */
#include "text/path.h"

#include <algorithm>

namespace zuduvora {
namespace {

std::string ForSystem(std::string_view typed) {
  std::string path(typed);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

Path MakePath(std::string_view typed) {
  return {UpperCase(typed), ForSystem(typed)};
}

}  // namespace zuduvora
