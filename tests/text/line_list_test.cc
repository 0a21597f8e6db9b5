#include "text/line_list.h"

#include <gtest/gtest.h>

#include <string>

namespace zuduvora {
namespace {

std::string LineNumber(size_t i) {
  // Lengths from 0 to 255 so that blocks fill unevenly.
  return std::string(i % 256, static_cast<char>('a' + i % 26));
}

TEST(LineListTest, KeepsManyLinesInOrderAcrossBlocks) {
  LineList list;
  const size_t count = 40000;  // several blocks and index chunks
  for (size_t i = 0; i < count; ++i) list.Append(LineNumber(i));
  ASSERT_EQ(list.Count(), count);
  for (size_t i = 0; i < count; ++i) {
    ASSERT_EQ(list.At(i), LineNumber(i)) << "line " << i;
    ASSERT_EQ(list.WithLineEnd(i), LineNumber(i) + "\r\n") << "line " << i;
  }
  list.Release();
  EXPECT_EQ(list.Count(), 0u);
}

TEST(LineListTest, KeepsAnyByteAndCopies) {
  LineList list;
  std::string line("x\0\r\n\x1a\xff", 6);
  list.Append(line);
  list.Append(line);  // duplicates stay
  line[0] = 'y';
  EXPECT_EQ(list.At(0), std::string_view("x\0\r\n\x1a\xff", 6));
  EXPECT_EQ(list.At(1), list.At(0));
}

TEST(LineRefListTest, MixesReferencesAndOwnRows) {
  LineList source;
  source.Append("first");
  source.Append("second");
  LineRefList rows(&source);
  rows.AppendCopy("head");
  rows.AppendRef(1);
  rows.AppendRef(0);
  rows.AppendCopy("tail");
  ASSERT_EQ(rows.Count(), 4u);
  EXPECT_EQ(rows.At(0), "head");
  EXPECT_EQ(rows.At(1), "second");
  EXPECT_EQ(rows.At(2), "first");
  EXPECT_EQ(rows.WithLineEnd(3), "tail\r\n");
  EXPECT_EQ(rows.WithLineEnd(1), "second\r\n");
}

}  // namespace
}  // namespace zuduvora
