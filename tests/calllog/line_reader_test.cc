#include "calllog/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calllog/call_log_reader.h"
#include "platform/fault.h"
#include "string_source.h"
#include "text/line_list_lines.h"

namespace zuduvora {
namespace {

using Lines = std::vector<std::string>;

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
const std::string k300 = std::string(255, 'y') + std::string(45, 'z');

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
  for (size_t block = 1; block <= data.size(); ++block) {
    EXPECT_EQ(ReadAll(data, data.size(), block), expected) << "block " << block;
  }
}

TEST(LineReaderTest, ReadErrorRaisesTheFault) {
  std::string data;
  for (int i = 0; i < 100; ++i) data += "line\r\n";
  for (int nth : {1, 2, 5}) {
    test::StringSource source(data, 64);
    source.ForceError(nth);
    LineReader reader(&source, 64);
    std::string_view line;
    try {
      while (reader.Next(&line)) {
      }
      ADD_FAILURE() << "no fault at read " << nth;
    } catch (const platform::Fault& fault) {
      EXPECT_EQ(fault.kind(), platform::FaultKind::kInOutError);
    }
  }
}

TEST(CollectOutgoingCallsTest, KeepsOutgoingLinesInOrderByMsn) {
  const std::string out1 = "01.01.2026 10:00:00,OUT,030111,0,1,2,3";
  const std::string in = "01.01.2026 10:05:00,IN,030222,0,1,2,3";
  const std::string out2 = "01.01.2026 10:10:00,OUT,030333,7,1,2,4";
  const std::string out3 = "01.01.2026 10:10:00,OUT,030333,x,1,2,4";
  test::StringSource source(out1 + "\r\n" + in + "\r\n" + out2 + "\r\n" +
                                out1 + "\r\n" + out3 + "\r\n",
                            1 << 20);
  CallsByMsn calls;
  CollectOutgoingCalls(source, calls);
  // Repeated lines are all kept; a non-digit MSN counts as 0.
  for (int n = 0; n < kMsnIndexCount; ++n) {
    EXPECT_EQ(test::LinesOf(calls.Calls[n]),
              n == 0   ? (Lines{out1, out1, out3})
              : n == 7 ? Lines{out2}
                       : Lines{})
        << "MSN " << n;
  }
}

TEST(CollectOutgoingCallsTest, CountsLinesNotInTheFormOfCallLines) {
  const std::string out = "01.01.2026 10:00:00,OUT,030111,0,1,2,3";
  const std::string in = "01.01.2026 10:05:00,IN,030222,0,1,2,3";
  // A comma as the 20th byte of the bytes, but not of the second line.
  const std::string split_by_cr = "1234\r" + std::string(14, 'b') + ",x";
  struct Case {
    std::string log;
    uint64_t malformed, first;
    bool call_line;  // a line in the form of a call line, outgoing or not
  } cases[] = {
      {out + "\r\n" + in + "\r\n\r\n\n" + out, 0, 0, true},
      {"", 0, 0, false},
      {"\r\n\n\r", 0, 0, false},
      // A line of 300 bytes is one line; the 20th byte is all that counts.
      {out + "\r\n" + k300 + "\r\n" + "x\r" + std::string(19, 'a') + ",", 2, 2,
       true},
      {"\r\n\n\r" + out.substr(1) + "\n" + out, 1, 4, true},
      // A byte-order mark at the start is passed over; at the start of a
      // later line it shifts that line.
      {"\xef\xbb\xbf" + in + "\r\n", 0, 0, true},
      {in + "\r\n\xef\xbb\xbf" + in, 1, 2, true},
      {"\xef\xbb\xbf\xef\xbb\xbf" + in + "\r\n", 1, 1, false},
      {split_by_cr, 2, 1, false},
      // Nothing after a Ctrl-Z is read.
      {out + "\x1a" + "bad\r\n", 0, 0, true},
      {"bad\x1a" + out, 1, 1, false},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{3}, c.log.size() + 1}) {
      test::StringSource source(c.log, chunk);
      CallsByMsn calls;
      const LinesSeen form = CollectOutgoingCalls(source, calls);
      EXPECT_EQ(form.MalformedLines, c.malformed) << c.log << " chunk " << chunk;
      EXPECT_EQ(form.FirstMalformedLine, c.first) << c.log << " chunk " << chunk;
      EXPECT_EQ(form.SawCallLine, c.call_line) << c.log << " chunk " << chunk;
    }
  }
}

}  // namespace
}  // namespace zuduvora
