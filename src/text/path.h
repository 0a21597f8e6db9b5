// A path in the two forms it travels in: as the console shows it, and as the
// file system gets it.
//
// The console has always shown paths upper-cased and cut at 255 bytes, the
// way the system the tool comes from spelled them.  The file system tells
// case apart and takes longer paths, so it gets the path whole, as typed,
// with every "\" read as the separator "/".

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

// The path `typed`.
Path MakePath(std::string_view typed);

}  // namespace zuduvora

#endif  // ZUDUVORA_TEXT_PATH_H_
