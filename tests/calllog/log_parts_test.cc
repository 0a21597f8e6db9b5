#include "calllog/log_parts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "expected_output.h"
#include "platform/fault.h"
#include "read_in_parts.h"
#include "sequential_model.h"
#include "string_source.h"

namespace zuduvora {
namespace {

using Lines = std::vector<std::string>;

// `data` read at offsets, at most `most` bytes a read; a read that reaches
// `fail_from` or beyond raises the input/output fault.
class StringAtSource final : public platform::PositionedSource {
 public:
  StringAtSource(std::string data, size_t most,
                 uint64_t fail_from = UINT64_MAX)
      : data_(std::move(data)), most_(most), fail_from_(fail_from) {}
  size_t ReadAt(char* buffer, size_t capacity, uint64_t offset) const override {
    if (offset >= data_.size()) return 0;
    const size_t n = std::min({capacity, most_, data_.size() - offset});
    if (offset + n > fail_from_) {
      platform::RaiseFault(platform::FaultKind::kInOutError);
    }
    std::copy_n(data_.data() + offset, n, buffer);
    return n;
  }

 private:
  std::string data_;
  size_t most_;
  uint64_t fail_from_;
};

class Counter final : public ReadCounter {
 public:
  void Count(size_t bytes) override { bytes_ += bytes; }
  uint64_t bytes() const { return bytes_; }

 private:
  std::atomic<uint64_t> bytes_{0};
};

// What a read gave, in a form that compares and prints.
struct Outcome {
  std::vector<Lines> calls;
  std::vector<int32_t> totals;
  std::vector<bool> overflowed;
  uint64_t malformed, first_malformed;
  bool saw_call_line;

  bool operator==(const Outcome&) const = default;
};

// The calls of each MSN index are `lines`, their sums `sums`.
Outcome OutcomeOf(const CallsByMsn& sums, const LinesSeen& form,
                  const std::vector<Lines>& lines) {
  Outcome outcome;
  for (int n = 0; n < kMsnIndexCount; ++n) {
    outcome.calls.push_back(lines[n]);
    outcome.totals.push_back(sums.ChargeTotal(n));
    outcome.overflowed.push_back(sums.TotalOverflowed(n));
  }
  outcome.malformed = form.MalformedLines;
  outcome.first_malformed = form.FirstMalformedLine;
  outcome.saw_call_line = form.SawCallLine;
  return outcome;
}

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  for (int n = 0; n < kMsnIndexCount; ++n) {
    if (o.calls[n].empty() && o.totals[n] == 0 && !o.overflowed[n]) continue;
    out << "\n  msn " << n << ": " << o.calls[n].size() << " calls, total "
        << o.totals[n] << (o.overflowed[n] ? " overflowed" : "");
    for (const std::string& call : o.calls[n]) out << "\n    " << call;
  }
  return out << "\n  malformed " << o.malformed << ", first "
             << o.first_malformed << (o.saw_call_line ? ", a call line" : "");
}

Outcome Sequential(const std::string& log, int highest) {
  test::StringSource source(log, log.size() + 1);
  const test::SequentialRead read = test::ReadSequentially(source, highest);
  return OutcomeOf(read.Sums, read.Form, read.Calls);
}

// Reads `log` in parts, taken to be `size` bytes long when reading began,
// at most `most_per_read` bytes a read.
Outcome Parallel(const std::string& log, uint64_t size, int highest,
                 const ReadPlan& plan, size_t most_per_read,
                 uint64_t* counted) {
  StringAtSource source(log, most_per_read);
  Counter counter;
  LogParts parts(source, size, plan, highest, &counter);
  const std::vector<Lines> lines = test::ReadInParts(parts, plan.Threads);
  *counted = counter.bytes();
  return OutcomeOf(parts.Sums(), parts.Form(), lines);
}

// The same for `log` read from start to end, as from a pipe, at most
// `most_per_read` bytes a read.
Outcome Streamed(const std::string& log, int highest, const ReadPlan& plan,
                 size_t most_per_read, uint64_t* counted) {
  test::StringSource source(log, most_per_read);
  Counter counter;
  LogParts parts(source, plan, highest, &counter);
  const std::vector<Lines> lines = test::ReadInParts(parts, plan.Threads);
  *counted = counter.bytes();
  return OutcomeOf(parts.Sums(), parts.Form(), lines);
}

std::string Call(char msn, const std::string& units,
                 const std::string& tail = "") {
  return "02.12.2026 09:02:17,OUT,0402233445," + std::string(1, msn) +
         ",18432,9216," + units + ",3400,0000,----,16,611,HDLC,64000,0,0" +
         tail;
}

const std::string kIn = "02.12.2026 09:02:17,IN,0402233445,1,0,0,7";
const std::string kLong = Call('2', "$10", std::string(300, 'r'));

struct Case {
  const char* name;
  std::string log;
} const kCases[] = {
    {"line ends of every kind", Call('0', "3") + "\r\n" + Call('1', "4") +
                                    "\n" + kIn + "\r" + Call('0', "$A") +
                                    "\r\n\r\n\n\r" + Call('9', "1") + "\n\r" +
                                    Call('1', "2")},
    {"long lines cut at 255", kLong + "\r\n" + Call('2', "1") + "\r" + kLong +
                                  "\n" + kLong + "\r\n" + Call('0', "1") +
                                  "\r\n"},
    {"ctrl-z in a call", Call('0', "1") + "\r\n" + Call('0', "2") + "\x1a" +
                             Call('0', "4") + "\r\n" + Call('0', "8")},
    {"ctrl-z after a cr", Call('0', "1") + "\r\x1a\n" + Call('0', "2")},
    {"ctrl-z in the cut rest of a long line",
     Call('1', "1") + "\r\n" + kLong + "\x1a" + "r\r\n" + Call('1', "2")},
    {"malformed lines counted over the whole log",
     Call('0', "1") + "\r\n\xef\xbb\xbf" + Call('0', "1") + "\r\n" +
         "1.1.2027 10:00:00,OUT,1,0,0,0,5\r\n" + Call('3', "1") +
         "\r\nbad\r\n\r\n" + Call('0', "1")},
    // Whether any part saw a line in call form decides a file that is no
    // log.
    {"one call line among lines out of form",
     "bad\r\nworse\r\n" + std::string(kIn) + "\r\nbad again\r\n"},
    {"no line in call form", "bad\r\nworse\r\n\r\nbad again"},
    // The sums leave the Int32 range in one part and come back in the next,
    // or leave it only when the parts are added up.
    {"sum leaves the range and comes back",
     Call('0', "2147483647") + "\r\n" + Call('0', "1") + "\r\n" +
         Call('0', "-1") + "\r\n" + Call('1', "-2147483648") + "\r\n" +
         Call('1', "5") + "\r\n" + Call('1', "-6") + "\r\n" +
         Call('1', "-2147483647") + "\r\n" + Call('1', "2147483647")},
    {"sum leaves the range only across parts",
     Call('4', "2000000000") + "\r\n" + kIn + "\r\n" + kIn + "\r\n" +
         Call('4', "200000000") + "\r\n" + Call('4', "-2000000000")},
    {"sum in range throughout", Call('5', "2147483647") + "\r\n" +
                                    Call('5', "-2147483647") + "\r\n" +
                                    Call('5', "2147483647")},
    {"no line end at all", std::string(1000, 'x') + "\x1a" + "y"},
    {"ends in a line end", Call('0', "1") + "\r\n"},
    // A byte-order mark at the start is passed over, anywhere else it is
    // ordinary bytes.
    {"byte-order mark", "\xef\xbb\xbf" + Call('0', "1") + "\r\n\xef\xbb\xbf" +
                            Call('0', "2") + "\r\n" + Call('0', "4")},
    {"byte-order mark and a long line",
     "\xef\xbb\xbf" + kLong + "\r\n" + Call('0', "1")},
    {"byte-order mark alone", "\xef\xbb\xbf"},
    {"byte-order mark and a line end", "\xef\xbb\xbf\r\n" + Call('1', "1")},
    {"half a byte-order mark", "\xef\xbb" + Call('0', "1")},
    {"ctrl-z first", "\x1a" + Call('0', "1")},
    {"empty", ""},
};

// What the parts of `log` give, read at offsets and as a stream, both in
// reads of at most `most_per_read` bytes: the same, or the test fails.
Outcome ReadBothWays(const std::string& log, size_t most_per_read) {
  const ReadPlan plan{16, 2, 3, 64};
  uint64_t counted = 0;
  const Outcome at_offsets =
      Parallel(log, log.size(), 9, plan, most_per_read, &counted);
  EXPECT_EQ(Streamed(log, 9, plan, most_per_read, &counted), at_offsets)
      << log << " in reads of " << most_per_read;
  return at_offsets;
}

TEST(LogPartsTest, KeepsOutgoingLinesInOrderByMsn) {
  const std::string out1 = "01.01.2026 10:00:00,OUT,030111,0,1,2,3";
  const std::string in = "01.01.2026 10:05:00,IN,030222,0,1,2,3";
  const std::string out2 = "01.01.2026 10:10:00,OUT,030333,7,1,2,4";
  const std::string out3 = "01.01.2026 10:10:00,OUT,030333,x,1,2,4";
  const Outcome read = ReadBothWays(out1 + "\r\n" + in + "\r\n" + out2 +
                                        "\r\n" + out1 + "\r\n" + out3 + "\r\n",
                                    1 << 20);
  // Repeated lines are all kept; a non-digit MSN counts as 0.
  for (int n = 0; n < kMsnIndexCount; ++n) {
    EXPECT_EQ(read.calls[n], n == 0   ? (Lines{out1, out1, out3})
                             : n == 7 ? Lines{out2}
                                      : Lines{})
        << "MSN " << n;
  }
}

TEST(LogPartsTest, CountsLinesNotInTheFormOfCallLines) {
  const std::string out = "01.01.2026 10:00:00,OUT,030111,0,1,2,3";
  const std::string in = "01.01.2026 10:05:00,IN,030222,0,1,2,3";
  const std::string k300 = std::string(255, 'y') + std::string(45, 'z');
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
      const Outcome read = ReadBothWays(c.log, chunk);
      EXPECT_EQ(read.malformed, c.malformed) << c.log << " chunk " << chunk;
      EXPECT_EQ(read.first_malformed, c.first) << c.log << " chunk " << chunk;
      EXPECT_EQ(read.saw_call_line, c.call_line) << c.log << " chunk " << chunk;
    }
  }
}

// Every cut of the log into parts, every position a part edge at once
// (parts of one byte) included, gives what reading from start to end gives.
TEST(LogPartsTest, EveryCutGivesTheSequentialResult) {
  for (const Case& c : kCases) {
    for (int highest : {9, 1}) {
      const Outcome expected = Sequential(c.log, highest);
      for (uint64_t part = 1; part <= c.log.size() + 1; ++part) {
        for (size_t threads : {size_t{1}, size_t{4}}) {
          for (size_t block : {size_t{7}, size_t{4096}}) {
            uint64_t counted = 0;
            const ReadPlan plan{part, threads, 3, block};
            ASSERT_EQ(Parallel(c.log, c.log.size(), highest, plan, 5, &counted),
                      expected)
                << c.name << ", highest " << highest << ", parts of " << part
                << ", " << threads << " threads, blocks of " << block;
            uint64_t streamed = 0;
            ASSERT_EQ(Streamed(c.log, highest, plan, 5, &streamed), expected)
                << c.name << " as a stream, highest " << highest
                << ", parts of " << part << ", " << threads
                << " threads, blocks of " << block;
            ASSERT_EQ(streamed, c.log.size())
                << c.name << ", parts of " << part;
            // Each byte counts once towards the progress; behind a Ctrl-Z
            // a part may go unread.
            if (c.log.find('\x1a') == std::string::npos) {
              ASSERT_EQ(counted, c.log.size()) << c.name << ", parts of " << part;
            } else {
              ASSERT_LE(counted, c.log.size()) << c.name << ", parts of " << part;
            }
          }
        }
      }
    }
  }
}

// Lists long enough to fill many chunks of a part, in parts of every size.
TEST(LogPartsTest, LongListsAcrossManyChunks) {
  std::string log;
  for (int i = 0; i < 12000; ++i) {
    log += Call(i % 7 == 0 ? '1' : '0', std::to_string(i % 40),
                std::string(static_cast<size_t>(i % 150), 't')) +
           "\r\n";
  }
  const Outcome expected = Sequential(log, 9);
  for (uint64_t part :
       {uint64_t{70000}, uint64_t{300000}, uint64_t{1} << 30}) {
    uint64_t counted = 0;
    EXPECT_EQ(
        Parallel(log, log.size(), 9, {part, 4, 8, 4096}, 1 << 20, &counted),
        expected)
        << "parts of " << part;
    EXPECT_EQ(Streamed(log, 9, {part, 4, 8, 4096}, 1 << 20, &counted), expected)
        << "streamed in parts of " << part;
  }
}

// A log that grew after its size was taken is read only as far as it was
// long: the bytes it grew by are no part of it, and are not counted.
TEST(LogPartsTest, LastPartReadsOnlyAsFarAsTheLogWasLong) {
  const std::string log = Call('0', "1") + "\r\n" + Call('0', "2") + "\r\n" +
                          Call('0', "4") + "\r\n";
  for (uint64_t size : {uint64_t{0}, uint64_t{70}, uint64_t{150}}) {
    uint64_t counted = 0;
    EXPECT_EQ(
        Parallel(log, size, 9, {size / 2 + 1, 3, 2, 64}, 1 << 20, &counted),
        Sequential(log.substr(0, size), 9))
        << size;
    EXPECT_EQ(counted, size) << size;
  }
}

TEST(LogPartsTest, ReadErrorBeforeTheEndOfTheLogIsAFault) {
  const std::string head = Call('0', "1") + "\r\n" + Call('0', "2") + "\r\n";
  const std::string log = head + "\x1a" + std::string(5000, 'x');
  for (uint64_t part : {uint64_t{16}, uint64_t{100}, uint64_t{1000}}) {
    const ReadPlan plan{part, 4, 8, 64};
    // Behind the Ctrl-Z, where a read from start to end never reads.
    StringAtSource behind(log, 64, head.size() + 200);
    LogParts parts(behind, log.size(), plan, 9, nullptr);
    const std::vector<Lines> lines = test::ReadInParts(parts, plan.Threads);
    EXPECT_EQ(OutcomeOf(parts.Sums(), parts.Form(), lines), Sequential(log, 9))
        << part;

    StringAtSource before(log, 64, head.size() / 2);
    LogParts failed(before, log.size(), plan, 9, nullptr);
    EXPECT_THROW(test::ReadInParts(failed, plan.Threads), platform::Fault)
        << part;
  }
}

// The rules of the plan, not its tuning: the figures may move with the
// benchmark, the rules may not.
TEST(LogPartsTest, PartsFollowTheLogAndTheCores) {
  for (const int64_t size :
       {int64_t{-1}, int64_t{0}, int64_t{1} << 10, int64_t{3} << 20,
        int64_t{1} << 30, int64_t{4} << 30}) {
    for (const size_t cores : {size_t{1}, size_t{2}, size_t{4}, size_t{15}}) {
      const ReadPlan plan = PlanRead(size, cores);
      const std::string name =
          std::to_string(size) + " bytes, " + std::to_string(cores) + " cores";
      ASSERT_GE(plan.PartBytes, LineReader::kDefaultBlockBytes) << name;
      EXPECT_LE(plan.PartBytes, uint64_t{4} << 20) << name;
      EXPECT_LE(plan.Threads, cores) << name;
      EXPECT_GE(plan.Threads, 1u) << name;
      EXPECT_GE(plan.Slots, plan.Threads + 1) << name;
      // A large log is read on every core; a stream on one, and found its
      // lines on a few.
      if (size >= int64_t{1} << 30) {
        EXPECT_EQ(plan.Threads, cores) << name;
      }
      // Several parts per thread once the log is large, so that a slow
      // part holds up little.
      if (size >= int64_t{1} << 30) {
        EXPECT_GE(static_cast<uint64_t>(size) / plan.PartBytes, 2 * cores)
            << name;
      }
    }
  }
}

}  // namespace
}  // namespace zuduvora
