// A path as the console shows it, upper-cased and cut at 255 bytes, and as
// the file system gets it: whole, as typed, every "\" read as "/".

#ifndef ZUDUVORA_TEXT_PATH_H_
#define ZUDUVORA_TEXT_PATH_H_

#include <string>
#include <string_view>

#include "text/text_line.h"

namespace zuduvora {

struct Path {
  TextLine Shown;
  std::string ForSystem;
};

Path MakePath(std::string_view typed);

}  // namespace zuduvora

#endif  // ZUDUVORA_TEXT_PATH_H_
