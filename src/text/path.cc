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

Path AppendToPath(const Path& path, std::string_view suffix) {
  Path result{path.Shown, path.ForSystem};
  AppendText(result.Shown, suffix);
  result.ForSystem += ForSystem(suffix);
  return result;
}

}  // namespace zuduvora
