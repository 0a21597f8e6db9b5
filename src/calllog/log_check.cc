#include "calllog/log_check.h"

#include <cstdio>

#include "text/text_line.h"

namespace zuduvora {

bool OpenCallLog(platform::Console& console, const Path& input_path,
                 platform::InputFile& log) {
  const platform::Status open = log.Open(input_path.ForSystem);
  if (open.ok()) return true;
  console.WriteLine({"Auf die Datei: ", platform::UserBytes(input_path.Shown),
                     " konnte nicht zugegriffen werden!"},
                    TextLine::kMaxBytes);
  platform::WriteCause(input_path.ForSystem, open.error());
  return false;
}

bool ShowLogRead(platform::Console& console, const Path& input_path,
                 const LinesSeen& form) {
  if (form.MalformedLines > 0) {
    // In ASCII, so that it reads the same in every terminal; 160 bytes hold
    // it with the longest numbers.
    char text[160];
    const auto count = static_cast<unsigned long long>(form.MalformedLines);
    const auto first = static_cast<unsigned long long>(form.FirstMalformedLine);
    const int n =
        count == 1
            ? std::snprintf(text, sizeof(text),
                            "zuduvora: Warnung: 1 Zeile ohne Komma an Stelle "
                            "20 wurde uebergangen (Zeile %llu).\n",
                            first)
            : std::snprintf(text, sizeof(text),
                            "zuduvora: Warnung: %llu Zeilen ohne Komma an "
                            "Stelle 20 wurden uebergangen (die erste ist "
                            "Zeile %llu).\n",
                            count, first);
    platform::WriteError({text, static_cast<size_t>(n)});
  }
  console.WriteLine({"Die Datei: ", platform::UserBytes(input_path.Shown),
                     " wurde eingelesen."},
                    TextLine::kMaxBytes);
  console.WriteLine({});
  if (form.IsNoCallLog()) {
    console.WriteLine({"Die Datei: ", platform::UserBytes(input_path.Shown),
                       " ist kein Verbindungsprotokoll."},
                      TextLine::kMaxBytes);
    console.WriteLine({});
    return false;
  }
  return true;
}

}  // namespace zuduvora
