/*
 * Builds, from literals and counters alone, the log lines fed to the tool and the exact bytes it
 * should answer with. MakeLog lets NumberedCall produce each line and files it under its MSN as it
 * goes, so log and expected blocks come from one pass. LeftOutLine works the other way: it parses
 * a finished log again to derive the message for calls beyond the requested MSNs.
 */
#include "expected_output.h"

#include <cstdio>

namespace zuduvora::test {

namespace {

std::string NumberedCall(long i) {
  char line[160];
  // Every varying field derives from i, so a run is repeatable: i = 43 gives day 16, 19:43:00,
  // number 0301000043, MSN 3 and 2 units.
  std::snprintf(line, sizeof(line),
                "%02ld.11.2026 %02ld:%02ld:%02ld,OUT,0301%06ld,%ld,%ld,%ld,"
                "%ld,3400,0000,----,16,%ld,X.75,64000,0,0,0",
                1 + i % 28, i % 24, i % 60, (i / 60) % 60, i, i % 10,
                1000 + i % 977, 500 + i % 313, i % 41, i % 3600);
  return line;
}

}  // namespace

std::string MakeLog(long count, std::vector<std::string>* reports) {
  std::string log;
  std::vector<std::string> rows(10);
  std::vector<long> totals(10);
  for (long i = 0; i < count; ++i) {
    std::string call = NumberedCall(i);
    log += call + "\r\n";
    rows[i % 10] += call + "\r\n";
    // Must stay the same expression as the units field in NumberedCall, or the expected totals no
    // longer match the log.
    totals[i % 10] += i % 41;
    // Goes to the log alone, never to rows; i = 0 counts too, so four calls bring two such lines.
    if (i % 3 == 0) log += "01.11.2026 00:00:00,IN,0301,1,1,1,99,0\r\n";
  }
  if (reports) {
    reports->clear();
    // An MSN without calls still gets a block, with a total of 0.
    for (int n = 0; n < 10; ++n) {
      reports->push_back(kHeader + "\r\n" + rows[n] + ",,,,,,,,,,,,,,,,\r\n" +
                         TotalsRow(totals[n]) + "\r\n");
    }
  }
  return log;
}

std::string Call(std::string_view msn, std::string_view units,
                 std::string_view direction) {
  return "24.12.2026 18:30:05," + std::string(direction) + ",0301234," +
         std::string(msn) + ",1200,3400," + std::string(units) +
         ",0,0,0,0,60,X.75,64000,0,0,0";
}

std::string TotalsRow(long total) {
  return "Gesamtkosten betragen:," + std::to_string(total) +
         ",Geb\x81hrenimpulse,,,,,,,,,,,,,,";
}

std::string Block(const std::vector<std::string>& calls, long total) {
  std::string block = kHeader + "\r\n";
  // Calls come without a line end, as Call returns them.
  for (const std::string& call : calls) block += call + "\r\n";
  return block + ",,,,,,,,,,,,,,,,\r\n" + TotalsRow(total) + "\r\n";
}

// The literal is split after \x84 because the c that follows is a hex digit and would be read into
// the escape.
const std::string kHeader =
    "Datum/Zeit,Abgehender Ruf,Fremde Rufnummer,MSN,Bytes empfangen,"
    "Bytes gesendet,Geb\x81hrenimpulse,Disconnect Info,Disconnect-B3 Info,"
    "LEDs Statuszeile,Disconnect-Reason,Gespr\x84" "chsdauer (s),Protokoll,"
    "BPS-Rate,Hi-Byte von S87,Lo-Byte von S87,Kosten lt. S71/S72";

std::string Preamble(std::string_view input, std::string_view output,
                     std::string_view count) {
  std::string text = "MORV-Kosten-Auswertung Version 0.2\r\n\r\n";
  text += "Der Programmaufruf:\r\n";
  text += "  Input:       " + std::string(input) + "\r\n";
  text += "  Output:      " + std::string(output) + "\r\n";
  text += "  Anzahl MSNs: " + std::string(count) + "\r\n\r\n";
  return text;
}

std::string HelpText() {
  return "\r\n"
         "MORV-Kosten-Auswertung Version 0.2 ben\x94tigt drei "
         "Kommandozeilenparameter:\r\n"
         " <Input> <Output> <Anzahl MSNs>\r\n"
         "\r\n"
         "  Input:       MORV-Logdatei (logfile?)\r\n"
         "  Output:      Pfad, wohin die Dateien geschrieben werden sollen\r\n"
         "  Anzahl MSNs: Anzahl der auszuwertenden MSNs, max. 10\r\n"
         "\r\n"
         "Hier ein Beispiel:\r\n"
         "\r\n"
         "ZUDUVORA g:\\morv\\logfile g:\\bt\\log\\ 3\r\n";
}

// `count` must not be negative, since it is also the first index read from per_index.
std::string LeftOutLine(std::string_view log, int count) {
  long per_index[10] = {};
  long calls = 0;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    if (end == std::string_view::npos) end = log.size();
    const std::string_view line = log.substr(at, end - at);
    at = end + 1;
    // The timestamp takes 19 characters, so the direction field starts at offset 19.
    if (line.size() < 24 || line.substr(19, 5) != ",OUT,") continue;
    size_t field = 0;
    for (int commas = 0; commas < 3 && field != std::string_view::npos;
         ++commas) {
      field = line.find(',', field == 0 ? 0 : field + 1);
    }
    if (field == std::string_view::npos || field + 1 >= line.size()) continue;
    // Just one byte is read, so MSN 12 counts as 1; a non-digit falls below 0 or above 9 and fails
    // the range check.
    const int index = line[field + 1] - '0';
    if (index >= count && index <= 9) {
      ++per_index[index];
      ++calls;
    }
  }
  if (calls == 0) return "";
  std::string indexes;
  for (int n = count; n < 10; ++n) {
    if (per_index[n] == 0) continue;
    if (!indexes.empty()) indexes += ", ";
    indexes += std::to_string(n);
  }
  return "zuduvora: " + std::to_string(calls) + " abgehende " +
         (calls == 1 ? "Verbindung" : "Verbindungen") + " mit MSN-Index ab " +
         std::to_string(count) + " ausgelassen (MSN-Index " + indexes +
         ").\n";
}

}  // namespace zuduvora::test
