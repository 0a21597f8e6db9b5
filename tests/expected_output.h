// What the tool is expected to write: report blocks, logs that make them,
// and its console texts.

#ifndef ZUDUVORA_TESTS_EXPECTED_OUTPUT_H_
#define ZUDUVORA_TESTS_EXPECTED_OUTPUT_H_

#include <string>
#include <string_view>
#include <vector>

namespace zuduvora::test {

// The heading row of a report block, as the tests expect it.
extern const std::string kHeader;

// A call line of the log on MSN field `msn` with charge units `units`.
std::string Call(std::string_view msn, std::string_view units,
                 std::string_view direction = "OUT");

// The totals row of a report, without its line end.
std::string TotalsRow(long total);

// A report block, CR LF after every row: the heading, `calls`, the empty row
// and the totals row of `total`.
std::string Block(const std::vector<std::string>& calls, long total);

// A log of `count` outgoing calls, call i on MSN i % 10, with an incoming
// call after every third; `reports`, when given, receives each of the ten
// MSNs' expected block.
std::string MakeLog(long count, std::vector<std::string>* reports);

// The console lines the tool prints before the phases: title, echo block.
std::string Preamble(std::string_view input, std::string_view output,
                     std::string_view count);
// The help text, line by line with CR LF.
std::string HelpText();

// The line standard error gets for the outgoing calls of `log` whose MSN
// index is `count` or more (their first byte after the third comma, a digit),
// or "" when there are none; whole lines only, ended by LF.
std::string LeftOutLine(std::string_view log, int count);

}  // namespace zuduvora::test

#endif  // ZUDUVORA_TESTS_EXPECTED_OUTPUT_H_
