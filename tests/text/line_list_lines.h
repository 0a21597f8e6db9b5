// Reading a LineList back in tests: the tool itself only writes a list's
// blocks out whole, so these read the lines from the block text.

#ifndef ZUDUVORA_TESTS_TEXT_LINE_LIST_LINES_H_
#define ZUDUVORA_TESTS_TEXT_LINE_LIST_LINES_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/line_list.h"

namespace zuduvora::test {

// The blocks of `list` that hold text, each a run of lines ending in CR LF.
inline std::vector<std::string_view> TextOf(const LineList& list) {
  std::vector<std::string_view> text;
  for (size_t k = 0; k < list.BlockCount(); ++k) {
    if (!list.BlockText(k).empty()) text.push_back(list.BlockText(k));
  }
  return text;
}

// The lines of `list`, first to last, without their line ends.
inline std::vector<std::string> LinesOf(const LineList& list) {
  std::vector<std::string> lines;
  for (std::string_view block : TextOf(list)) {
    while (!block.empty()) {
      const size_t lf = block.find('\n');
      lines.emplace_back(block.substr(0, lf - 1));  // less the CR
      block.remove_prefix(lf + 1);
    }
  }
  return lines;
}

inline size_t LineCount(const LineList& list) { return LinesOf(list).size(); }

}  // namespace zuduvora::test

#endif  // ZUDUVORA_TESTS_TEXT_LINE_LIST_LINES_H_
