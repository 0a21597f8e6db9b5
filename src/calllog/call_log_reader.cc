#include "calllog/call_log_reader.h"

#include "calllog/line_format.h"
#include "calllog/line_reader.h"
#include "platform/console.h"
#include "platform/fault.h"
#include "text/text_line.h"

namespace zuduvora {

void OutgoingCallList::Add(std::string_view line) {
  // A well-formed call has at least seven commas, which one scan finds; the
  // field rules for short lines apply otherwise.
  size_t commas[7];
  int32_t msn_index;
  int32_t units;
  if (FindCommas(line, commas, 7) == 7) {
    msn_index = MsnIndexOfRest(line.substr(commas[2] + 1));
    units = ReadNumber(line.substr(commas[5] + 1, commas[6] - commas[5] - 1));
  } else {
    std::string_view rest = SkipFields(line, 3);
    msn_index = MsnIndexOfRest(rest);
    units = ChargeUnitsOf(SkipFields(rest, 3));
  }
  if (!platform::AddChecked(ChargeTotals[msn_index], units)) {
    TotalOverflowed[msn_index] = true;
  }
  ByMsnIndex[msn_index].Append(line);
}

size_t OutgoingCallList::Count() const {
  size_t count = 0;
  for (const LineList& calls : ByMsnIndex) count += calls.Count();
  return count;
}

void CollectOutgoingCalls(platform::ByteSource& source,
                          OutgoingCallList& outgoing_calls) {
  LineReader reader(&source);
  std::string_view current_line;
  while (reader.Next(&current_line)) {
    if (IsOutgoingCall(current_line)) outgoing_calls.Add(current_line);
  }
}

bool ReadCallLog(const Path& input_path, OutgoingCallList& outgoing_calls) {
  platform::InputFile log;
  if (log.Open(input_path.ForSystem) != platform::OpenCode::kOk) {
    TextLine message("Auf die Datei: ");
    AppendText(message, input_path.Shown);
    AppendText(message, " konnte nicht zugegriffen werden!");
    platform::WriteConsoleLine({message});
    return false;
  }
  CollectOutgoingCalls(log, outgoing_calls);
  log.Close();

  TextLine done("Die Datei: ");
  AppendText(done, input_path.Shown);
  AppendText(done, " wurde eingelesen.");
  platform::WriteConsoleLine({done});
  platform::WriteConsoleLine({});
  return true;
}

}  // namespace zuduvora
