// A path as the console shows it, upper-cased and cut at 255 bytes, and as
// the file system gets it: whole, as typed, every "\" read as "/".

#ifndef ZUDUVORA_TEXT_PATH_H_
#define ZUDUVORA_TEXT_PATH_H_

#include <algorithm>
#include <string>
#include <string_view>

#include "text/text_line.h"

namespace zuduvora {

struct Path {
  TextLine Shown;
  std::string ForSystem;
};

inline Path MakePath(std::string_view typed) {
  Path path{UpperCase(typed), std::string(typed)};
  std::replace(path.ForSystem.begin(), path.ForSystem.end(), '\\', '/');
  return path;
}

}  // namespace zuduvora

#endif  // ZUDUVORA_TEXT_PATH_H_
