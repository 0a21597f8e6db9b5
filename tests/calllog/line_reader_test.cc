#include "calllog/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fault.h"
#include "string_source.h"

namespace zuduvora {
namespace {

using Lines = std::vector<std::string>;

// `chunk` goes to the source and `block` to the reader, so the two sizes vary independently. The
// lines are copied into strings because Next hands out views, which own no bytes.
Lines ReadAll(const std::string& data, size_t chunk, size_t block) {
  test::StringSource source(data, chunk);
  LineReader reader(&source, block);
  Lines lines;
  std::string_view line;
  while (reader.Next(&line)) lines.emplace_back(line);
  EXPECT_FALSE(reader.Next(&line));  // stays at the end
  return lines;
}

const std::string k255(255, 'x');
// The first 255 bytes differ from the rest, so a "z" in a result shows that the line was cut too
// late or its rest was taken for a new line.
const std::string k300 = std::string(255, 'y') + std::string(45, 'z');

// CR LF is one line end, but LF CR is two, hence the empty line between them. Ctrl-Z (0x1A) ends
// the input wherever it stands: bytes before it in its line still make a line, while a Ctrl-Z at
// the start of a line adds none. The texts with a NUL need an explicit length, as the string would
// otherwise stop there.
struct Case {
  const char* name;
  std::string data;
  Lines expected;
} const kCases[] = {
    {"empty file", "", {}},
    {"crlf", "a\r\nb\r\n", {"a", "b"}},
    {"lone lf", "a\nb\n", {"a", "b"}},
    {"lone cr", "a\rb\r", {"a", "b"}},
    {"lf cr gives an empty line", "a\n\rb", {"a", "", "b"}},
    {"two crs", "a\r\rb", {"a", "", "b"}},
    {"two lfs", "a\n\nb", {"a", "", "b"}},
    {"last line without end", "a\r\nb", {"a", "b"}},
    {"single line without end", "only", {"only"}},
    {"only a line end", "\r\n", {""}},
    {"tab and nul are ordinary", std::string("a\tb\0c\r\n", 7),
     {std::string("a\tb\0c", 5)}},
    {"ctrl-z after crlf", "a\r\nb\r\n\x1a" "c\r\n", {"a", "b"}},
    {"ctrl-z in a line", "a\r\nbc\x1a" "d\r\ne", {"a", "bc"}},
    {"ctrl-z at start", "\x1a" "a", {}},
    {"ctrl-z after cr", "a\r\x1a\nb", {"a"}},
    {"255 bytes stay whole", k255 + "\r\nb", {k255, "b"}},
    {"300 bytes keep 255", k300 + "\r\nnext\r\n", {k300.substr(0, 255), "next"}},
    {"long line ends in lone cr", k300 + "\rnext", {k300.substr(0, 255), "next"}},
    {"long last line", k300, {k300.substr(0, 255)}},
    {"ctrl-z in skipped rest", k300 + "\x1a" "next", {k300.substr(0, 255)}},
    {"256 bytes", k255 + "q\nr", {k255, "r"}},
};

TEST(LineReaderTest, LineRulesAtEveryChunking) {
  for (const Case& c : kCases) {
    // Each input runs at 16 pairs of sizes, from single bytes up to 1 << 20, which is longer than
    // any input here.
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{1} << 20}) {
      for (size_t block : {size_t{1}, size_t{7}, size_t{256},
                           LineReader::kDefaultBlockBytes}) {
        EXPECT_EQ(ReadAll(c.data, chunk, block), c.expected)
            << c.name << ", chunk " << chunk << ", block " << block;
      }
    }
  }
}

TEST(LineReaderTest, CrAndLfSplitAcrossReadsAreOneLineEnd) {
  // Every cut of the input between reads must give the same lines.
  const std::string data = "ab\r\ncd\r\n" + k255 + "\r\n\r\ne";
  const Lines expected = {"ab", "cd", k255, "", "e"};
  // The data is 268 bytes long. A block of 3, for example, ends between the first CR and its LF.
  for (size_t block = 1; block <= data.size(); ++block) {
    EXPECT_EQ(ReadAll(data, data.size(), block), expected) << "block " << block;
  }
}

TEST(LineReaderTest, ReadErrorRaisesTheFault) {
  std::string data;
  // These 600 bytes need at least ten reads of 64, so reads 1, 2 and 5 all come before the end of
  // the data.
  for (int i = 0; i < 100; ++i) data += "line\r\n";
  for (int nth : {1, 2, 5}) {
    test::StringSource source(data, 64);
    source.ForceError(nth);
    LineReader reader(&source, 64);
    std::string_view line;
    try {
      while (reader.Next(&line)) {
      }
      // Reached when Next returns false, that is, when the error was taken for the end of the
      // input.
      ADD_FAILURE() << "no fault at read " << nth;
    } catch (const platform::Fault& fault) {
      EXPECT_EQ(fault.kind(), platform::FaultKind::kInOutError);
    }
  }
}

}  // namespace
}  // namespace zuduvora
