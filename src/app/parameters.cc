/*
 * Turns the command line into either a request for help or version, or the settings of a run.
 * RequestOf and CheckParameters both find words through ForEachWord, so they agree on what a
 * parameter is, however the shell had grouped the arguments. CheckParameters splits the text,
 * checks the count and then the number of MSNs, and echoes the call whether or not it was
 * accepted. Its settings are complete only when it returns true.
 */
#include "app/parameters.h"

#include <string>

#include "platform/console.h"

namespace zuduvora {
namespace {

// A colon counts too, so a bare "g:" gets no separator. The test for empty text must come first,
// as back() needs at least one character.
bool EndsInSeparator(std::string_view dir) {
  return !dir.empty() &&
         (dir.back() == ':' || dir.back() == '\\' || dir.back() == '/');
}

// The output directory, ready to have a report name appended.  The shown
// form is judged on its 255 bytes, the file system's on the whole text.
Path OutputDirOf(std::string_view typed) {
  Path dir = MakePath(typed);
  if (!EndsInSeparator(dir.Shown)) AppendText(dir.Shown, "\\");
  if (!EndsInSeparator(typed)) dir.ForSystem += '/';
  return dir;
}

// Calls `take` with each word of `text`, in order.
template <typename Take>
void ForEachWord(std::string_view text, Take take) {
  size_t pos = 0;
  // Runs of blanks are skipped here, so no word is ever empty: "a  b" gives "a" and "b", and text
  // of blanks alone gives none.
  while ((pos = text.find_first_not_of(' ', pos)) != std::string_view::npos) {
    size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    take(text.substr(pos, end - pos));
    pos = end;
  }
}

}  // namespace

std::vector<std::string_view> SplitParameters(std::string_view argument_text) {
  std::vector<std::string_view> words;
  ForEachWord(argument_text,
              [&words](std::string_view word) { words.push_back(word); });
  return words;
}

Request RequestOf(std::span<const char* const> arguments) {
  size_t count = 0;
  // Holds the last word seen, so it means something only when the count is 1.
  std::string_view only;
  for (const char* argument : arguments) {
    ForEachWord(argument, [&](std::string_view word) {
      ++count;
      only = word;
    });
  }
  // No words at all also make a run, which leaves it to CheckParameters to report the wrong count.
  if (count != 1) return Request::kRun;
  if (only == "--help" || only == "-h") return Request::kHelp;
  if (only == "--version" || only == "-V") return Request::kVersion;
  return Request::kRun;
}

bool CheckParameters(platform::Console& console, std::string_view argument_text,
                     RunSettings& settings) {
  std::vector<std::string_view> words = SplitParameters(argument_text);
  TextLine parameters[3];
  // Words past the third are left out of the echo but still counted in the message below.
  for (size_t i = 0; i < 3 && i < words.size(); ++i) {
    AssignText(parameters[i], words[i]);
  }

  bool ok = true;
  if (words.size() != 3) {
    console.WriteLine({"Anzahl der Parameter stimmt nicht!"});
    platform::WriteError({"zuduvora: ", std::to_string(words.size()),
                          " Parameter angegeben, drei werden gebraucht.\n"});
    ok = false;
  } else {
    // Set before the MSN count is checked, so it may be filled although the call is refused.
    settings.OutputDir = OutputDirOf(words[1]);

    const int32_t count = ReadNumber(parameters[2]);
    // The cast makes 255 of 0 - 1, so the one test below refuses 0 as well as 11 and above.
    const uint8_t highest =
        static_cast<uint8_t>(ReadByteNumber(parameters[2]) - 1);
    if (highest > 9) {
      console.WriteLine({"Der Parameter <Anzahl MSNs> ist fehlerhaft!"});
      platform::WriteError({"zuduvora: Anzahl MSNs \"", words[2],
                            "\": erlaubt sind 1 bis 10.\n"});
      ok = false;
    } else {
      // Read modulo 256: said, since 257 evaluating one MSN surprises.
      if (count != highest + 1) {
        // For 257, count is 257 and highest is 0, so the run goes on and the message says that it
        // counts as 1.
        platform::WriteError({"zuduvora: Anzahl MSNs \"", words[2],
                              "\" gilt als ", std::to_string(highest + 1),
                              ".\n"});
      }
      settings.HighestMsnIndex = highest;
      settings.InputPath = MakePath(words[0]);
    }
  }

  static constexpr std::string_view kLabels[] = {
      "  Input:       ", "  Output:      ", "  Anzahl MSNs: "};
  console.WriteLine({"Der Programmaufruf:"});
  for (int i = 0; i < 3; ++i) {
    console.WriteLine(
        {platform::OwnText(kLabels[i]), platform::UserBytes(parameters[i])});
  }
  console.WriteLine({});
  return ok;
}

void ShowHelp(platform::Console& console) {
  // One entry for each output line, an empty one giving a blank line. The backslashes are doubled
  // for C++ only; the example shows single ones.
  static constexpr std::string_view kHelpText[] = {
      "",
      "MORV-Kosten-Auswertung Version 0.2 ben\x94tigt drei "
      "Kommandozeilenparameter:",
      " <Input> <Output> <Anzahl MSNs>",
      "",
      "  Input:       MORV-Logdatei (logfile?)",
      "  Output:      Pfad, wohin die Dateien geschrieben werden sollen",
      "  Anzahl MSNs: Anzahl der auszuwertenden MSNs, max. 10",
      "",
      "Hier ein Beispiel:",
      "",
      "ZUDUVORA g:\\morv\\logfile g:\\bt\\log\\ 3",
  };
  for (std::string_view line : kHelpText) {
    console.WriteLine({platform::OwnText(line)});
  }
}

void ShowVersion(platform::Console& console) {
  console.Write({"zuduvora 0.2\n"});
}

}  // namespace zuduvora
