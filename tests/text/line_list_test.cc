#include "text/line_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "text/line_list_lines.h"

namespace zuduvora {
namespace {

using Lines = std::vector<std::string>;
using test::LinesOf;
using test::LineCount;

std::string TextOf(const LineList& list) {
  std::string text;
  for (std::string_view piece : test::TextOf(list)) text += piece;
  return text;
}

std::string LineNumber(size_t i) {
  // Lengths from 0 to 255 so that blocks fill unevenly.
  return std::string(i % 256, static_cast<char>('a' + i % 26));
}

TEST(LineListTest, KeepsManyLinesInOrderAcrossBlocks) {
  LineList list;
  Lines expected;
  std::string text;
  // Enough for blocks of every size, up to the large ones.
  for (size_t i = 0; text.size() < (size_t{40} << 20); ++i) {
    expected.push_back(LineNumber(i));
    text += expected.back() + "\r\n";
    list.Append(expected.back());
  }
  ASSERT_EQ(LineCount(list), expected.size());
  EXPECT_EQ(LinesOf(list), expected);
  EXPECT_EQ(TextOf(list), text);
  list.Release();
  EXPECT_EQ(LineCount(list), 0u);
  EXPECT_EQ(LinesOf(list), Lines{});
}

TEST(LineListTest, KeepsAnyOtherByteAndCutsAfter255) {
  LineList list;
  std::string line("x\0\x1a\xff\t", 5);
  list.Append(line);
  list.Append(line);  // duplicates stay
  list.Append("");
  list.Append(std::string(300, 'z'));
  line[0] = 'y';  // the list holds copies
  EXPECT_EQ(LinesOf(list), (Lines{std::string("x\0\x1a\xff\t", 5),
                                  std::string("x\0\x1a\xff\t", 5), "",
                                  std::string(255, 'z')}));
}

TEST(LineListTest, AppendListTakesOverTheLines) {
  LineList report, calls, empty;
  report.Append("head");
  for (int i = 0; i < 3000; ++i) calls.Append("call " + std::to_string(i));
  report.AppendList(std::move(calls));
  report.AppendList(std::move(empty));
  report.Append("tail");
  EXPECT_EQ(LineCount(calls), 0u);
  ASSERT_EQ(LineCount(report), 3002u);
  Lines lines = LinesOf(report);
  EXPECT_EQ(lines.front(), "head");
  EXPECT_EQ(lines[1], "call 0");
  EXPECT_EQ(lines[3000], "call 2999");
  EXPECT_EQ(lines.back(), "tail");
  EXPECT_TRUE(TextOf(report).starts_with("head\r\ncall 0\r\n"));
  EXPECT_TRUE(TextOf(report).ends_with("call 2999\r\ntail\r\n"));
}

TEST(LineListTest, LineEndInsideALineIsCaughtInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are off in this build";
#else
  LineList list;
  // Without the check the line would read back as two.
  EXPECT_DEATH(list.Append("a\r\nb"), "find_first_of");
  EXPECT_DEATH(list.Append("a\nb"), "find_first_of");
#endif
}

// After a move both lists go on on their own: appending to the one moved
// from must not write into the other's blocks.
void CheckMovedApart(LineList& source, LineList& target) {
  source.Append("after the move");
  EXPECT_EQ(LinesOf(source), Lines{"after the move"});
  ASSERT_EQ(LineCount(target), 2000u);
  EXPECT_EQ(LinesOf(target).back(), "call 1999");
  target.Append("more");
  EXPECT_EQ(LinesOf(target).back(), "more");
  EXPECT_EQ(LinesOf(source), Lines{"after the move"});
}

TEST(LineListTest, ListMovedFromIsEmptyAndUsable) {
  auto filled = [] {
    LineList list;
    for (int i = 0; i < 2000; ++i) list.Append("call " + std::to_string(i));
    return list;
  };
  {
    LineList source = filled();
    LineList target(std::move(source));
    CheckMovedApart(source, target);
  }
  {
    LineList source = filled();
    LineList target;
    target.Append("old");
    target = std::move(source);
    CheckMovedApart(source, target);
  }
}

// Counts the blocks it hands out that have not come back.
class CountingBlocks final : public LargeBlockSource {
 public:
  void* Allocate(size_t bytes) override {
    ++outstanding;
    sizes.insert(bytes);
    return new char[bytes];
  }
  void Free(void* block, size_t) override {
    --outstanding;
    freed.push_back(block);
    delete[] static_cast<char*>(block);
  }
  int outstanding = 0;
  std::set<size_t> sizes;
  std::vector<const void*> freed;
};

TEST(LineListTest, LargeBlocksGoBackWhereTheyCameFrom) {
  CountingBlocks large;
  {
    LineList calls(&large);
    const std::string call(200, 'c');
    for (int i = 0; i < 40000; ++i) calls.Append(call);  // 8 MiB
    EXPECT_GE(large.outstanding, 2);
    // A report of small rows takes the calls over and goes on appending.
    LineList report;
    report.Append("head");
    report.AppendList(std::move(calls));
    for (int i = 0; i < 40000; ++i) report.Append(call);
    EXPECT_EQ(LineCount(report), 80001u);
    EXPECT_EQ(LinesOf(report).back(), call);
  }
  EXPECT_EQ(large.outstanding, 0);
}

}  // namespace
}  // namespace zuduvora
