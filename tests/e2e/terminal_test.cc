// Runs the built binary with its standard output or standard error on a
// pseudo-terminal: the conversion of the tool's texts for the terminal's
// locale, the progress line of a slow read, and what standard error gets
// when it is no terminal.

#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "expected_output.h"
#include "run_tool.h"
#include "scoped_temp_dir.h"

namespace zuduvora {
namespace {

using test::Call;
using test::HelpText;
using test::Preamble;
using test::ReadFileBytes;
using test::ScopedTempDir;
using test::WriteFileBytes;
using ::testing::MatchesRegex;

enum class Sink { kFile, kTerminal };

using Result = test::ToolResult;

struct Options {
  Sink out = Sink::kFile;
  Sink err = Sink::kFile;
  std::string locale = "C.UTF-8";  // LC_ALL of the run
  std::vector<std::string> env;    // added to the run's environment
  // Runs while the tool does, in the test's thread.
  std::function<void(const test::Running& run)> meanwhile;
};

// A run whose clock goes a second on at each read: the progress line is
// drawn at every count of bytes read, however slow the machine.
std::vector<std::string> SecondAtEachRead() {
  return {std::string("LD_PRELOAD=") + ZUDUVORA_FAULT_LIB,
          "ZUDUVORA_FI_CLOCK_STEP_NS=1000000000"};
}

// Writes `pieces` into the FIFO `path` once the tool has opened it, calls
// `after(i)` once piece i is written, and closes it.  A tool that ends
// without opening it fails the test.
void Feed(const std::string& path, int pid,
          const std::vector<std::string>& pieces,
          const std::function<void(size_t)>& after = {}) {
  const int tool = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ASSERT_GE(tool, 0) << std::strerror(errno);
  int fd;
  // Looked for again each millisecond until the tool has opened its end
  // (there is no event of that), unless it ended.
  while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
    ASSERT_EQ(errno, ENXIO) << path;
    pollfd ended = {tool, POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, 1), 0) << "the tool never opened " << path;
  }
  ::close(tool);
  ::fcntl(fd, F_SETFL, 0);
  for (size_t i = 0; i < pieces.size(); ++i) {
    ASSERT_EQ(::write(fd, pieces[i].data(), pieces[i].size()),
              static_cast<ssize_t>(pieces[i].size()));
    if (after) after(i);
  }
  ::close(fd);
}

// The progress line's count of `bytes`, as "9,8 KiB gelesen".
std::string ReadShown(size_t bytes) {
  const auto tenths =
      static_cast<unsigned long long>(static_cast<double>(bytes) / 1024 * 10 + 0.5);
  return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10) +
         " KiB gelesen";
}

// Why no pseudo-terminal can be had here (a chroot without /dev/pts), or ""
// when one can.
std::string NoPseudoTerminal() {
  int reader = -1;
  int child = -1;
  if (::openpty(&reader, &child, nullptr, nullptr, nullptr) != 0) {
    return std::string("no pseudo-terminal: openpty: ") + std::strerror(errno);
  }
  ::close(reader);
  ::close(child);
  return "";
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(tmp_.File("out").c_str(), 0777), 0);
    WriteFileBytes(tmp_.File(kUtf8Log), Call("0", "3") + "\r\n");
  }
  Result Run(const std::vector<std::string>& args, const Options& options) {
    test::RunOptions run;
    run.cwd = tmp_.path();
    run.terminal_out = options.out == Sink::kTerminal;
    run.terminal_err = options.err == Sink::kTerminal;
    run.locale = options.locale;
    run.env = options.env;
    run.meanwhile = options.meanwhile;
    return test::RunTool(args, run);
  }
  // A log whose name is UTF-8, as a Linux user's names are: "grüße.log".
  static constexpr const char* kUtf8Log =
      "gr\xc3\xbc\xc3\x9f"
      "e.log";
  static constexpr const char* kUtf8LogShown =
      "GR\xc3\xbc\xc3\x9f"
      "E.LOG";
  ScopedTempDir tmp_;
};

// Runs that need a pseudo-terminal: skipped where there is none, unless
// ZUDUVORA_REQUIRE_TERMINAL is set (as CI does).
class TerminalTest : public ToolTest {
 protected:
  void SetUp() override {
    if (const std::string why = NoPseudoTerminal(); !why.empty()) {
      if (std::getenv("ZUDUVORA_REQUIRE_TERMINAL") != nullptr) FAIL() << why;
      GTEST_SKIP() << why;
    }
    ToolTest::SetUp();
  }
};

// Runs whose standard error goes to a file.
using StandardErrorTest = ToolTest;

// The lines of the read and split phases, with the u umlaut as given.
std::string PhaseLines(std::string_view shown, std::string_view u_umlaut) {
  const std::string in(shown);
  return "Die Datei: " + in + " wurde eingelesen.\r\n\r\n" +
         "Die Datei: " + in + " wurde gepr" + std::string(u_umlaut) +
         "ft.\r\n\r\n";
}

std::string Announce(std::string_view shown_dir) {
  return "Schreibe MSN-Nummer: 0\r\nDatei: " + std::string(shown_dir) +
         "logfile.0\r\n\r\n";
}

std::string CompleteRun(std::string_view shown, std::string_view u_umlaut) {
  return PhaseLines(shown, u_umlaut) + Announce("OUT\\");
}

std::string Block(const std::string& call, int calls, int total) {
  return test::Block(std::vector<std::string>(calls, call), total);
}

// The help text as a UTF-8 terminal shows it.
std::string Utf8HelpText() {
  std::string text = HelpText();
  const size_t o_umlaut = text.find('\x94');
  return text.replace(o_umlaut, 1, "\xc3\xb6");
}

TEST_F(TerminalTest,
       TerminalGetsTheToolsTextInItsSetAndTheUsersBytesAsTheyAre) {
  const std::string log = kUtf8Log;
  const std::string shown = kUtf8LogShown;
  // The first three runs evaluate the same log into the same report.
  const std::string again =
      "zuduvora: out/logfile.0: der neue Block gleicht Byte fuer Byte dem "
      "vorigen; wurde dasselbe Protokoll zweimal ausgewertet?\n";
  struct Case {
    const char* name;
    Sink out;
    std::string locale;
    std::vector<std::string> args;
    int status;
    std::string expected;
    std::string cause = "";  // on standard error
  } cases[] = {
      {"UTF-8 terminal",
       Sink::kTerminal,
       "C.UTF-8",
       {log, "out", "1"},
       1,
       Preamble(log, "out", "1") + CompleteRun(shown, "\xc3\xbc")},
      // ASCII has no u umlaut.
      {"ASCII terminal",
       Sink::kTerminal,
       "C",
       {log, "out", "1"},
       1,
       Preamble(log, "out", "1") + CompleteRun(shown, "?"),
       again},
      // A pipe or file gets code page 850 whatever the locale.
      {"UTF-8 locale, file",
       Sink::kFile,
       "C.UTF-8",
       {log, "out", "1"},
       1,
       Preamble(log, "out", "1") + CompleteRun(shown, "\x81"),
       again},
      {"wrong call",
       Sink::kTerminal,
       "C.UTF-8",
       {log},
       3,
       "MORV-Kosten-Auswertung Version 0.2\r\n\r\n"
       "Anzahl der Parameter stimmt nicht!\r\n" +
           Preamble(log, "", "").substr(38) + Utf8HelpText(),
       "zuduvora: 1 Parameter angegeben, drei werden gebraucht.\n"},
      {"missing log",
       Sink::kTerminal,
       "C.UTF-8",
       {"n\xc3\xb6.log", "out", "1"},
       4,
       Preamble("n\xc3\xb6.log", "out", "1") +
           "Auf die Datei: N\xc3\xb6.LOG konnte nicht zugegriffen werden!\r\n" +
           Utf8HelpText(),
       "zuduvora: n\xc3\xb6.log: " + std::string(std::strerror(ENOENT)) +
           "\n"},
      // The last line, left open, is ended on a terminal only.
      {"missing directory",
       Sink::kTerminal,
       "C.UTF-8",
       {log, "d\xc3\xbc", "1"},
       5,
       Preamble(log, "d\xc3\xbc", "1") + PhaseLines(shown, "\xc3\xbc") +
           Announce("D\xc3\xbc\\") +
           "Zugriff auf Datei nicht m\xc3\xb6glich: D\xc3\xbc\\logfile.0\r\n"
           "Verzeichnis existiert nicht: D\xc3\xbc\\\r\n",
       "zuduvora: d\xc3\xbc/: " + std::string(std::strerror(ENOENT)) +
           "\nzuduvora: kein Bericht wurde veraendert.\n"},
      {"missing directory, file",
       Sink::kFile,
       "C.UTF-8",
       {log, "d\xc3\xbc", "1"},
       5,
       Preamble(log, "d\xc3\xbc", "1") + PhaseLines(shown, "\x81") +
           Announce("D\xc3\xbc\\") +
           "Zugriff auf Datei nicht m\x94glich: D\xc3\xbc\\logfile.0\r\n"
           "Verzeichnis existiert nicht: D\xc3\xbc\\",
       "zuduvora: d\xc3\xbc/: " + std::string(std::strerror(ENOENT)) +
           "\nzuduvora: kein Bericht wurde veraendert.\n"},
      {"help",
       Sink::kTerminal,
       "C.UTF-8",
       {"--help"},
       0,
       "MORV-Kosten-Auswertung Version 0.2\r\n\r\n" + Utf8HelpText()},
  };
  for (const Case& c : cases) {
    Options options;
    options.out = c.out;
    options.locale = c.locale;
    Result r = Run(c.args, options);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.expected) << c.name;
    EXPECT_EQ(r.err, c.cause) << c.name;
  }
}

TEST_F(TerminalTest, CodePage850TerminalGetsTheBytesAsTheyAre) {
  if (!test::FileExists("/usr/share/i18n/charmaps/IBM850.gz")) {
    GTEST_SKIP() << "no IBM850 charmap (Debian package locales)";
  }
  const std::string locales = tmp_.File("locales");
  ASSERT_EQ(::mkdir(locales.c_str(), 0777), 0);
  ASSERT_EQ(std::system(("localedef -i C -f IBM850 " + locales +
                         "/C.IBM850 >/dev/null 2>&1")
                            .c_str()),
            0);
  ASSERT_EQ(::setenv("LOCPATH", locales.c_str(), 1), 0);
  Options options;
  options.out = Sink::kTerminal;
  options.locale = "C.IBM850";
  Result r = Run({kUtf8Log, "out", "1"}, options);
  ::unsetenv("LOCPATH");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, Preamble(kUtf8Log, "out", "1") +
                       CompleteRun(kUtf8LogShown, "\x81"));
}

TEST_F(TerminalTest, SlowReadShowsProgressOnATerminalOnly) {
  ASSERT_EQ(::mkfifo(tmp_.File("fifo").c_str(), 0666), 0);
  std::string log;
  for (int i = 0; i < 400; ++i) log += Call("0", "1") + "\r\n";
  const std::vector<std::string> pieces = {
      log.substr(0, 10000), log.substr(10000, 10000), log.substr(20000)};
  const std::string expected_out =
      Preamble("fifo", "out", "1") + CompleteRun("FIFO", "\x81");
  for (Sink err : {Sink::kTerminal, Sink::kFile}) {
    Options options;
    options.err = err;
    options.env = SecondAtEachRead();
    // On a terminal, each piece is drawn before the next is written: the
    // line is redrawn once for each at least.
    options.meanwhile = [&](const test::Running& run) {
      size_t fed = 0;
      Feed(tmp_.File("fifo"), run.pid, pieces, [&](size_t i) {
        fed += pieces[i].size();
        if (err == Sink::kTerminal) {
          EXPECT_TRUE(run.error_shows("zuduvora: " + ReadShown(fed) + ", "));
        }
      });
    };
    Result r = Run({"fifo", "out", "1"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, expected_out);
    if (err == Sink::kFile) {
      // The same log through the FIFO a second time.
      EXPECT_EQ(r.err,
                "zuduvora: out/logfile.0: der neue Block gleicht Byte fuer "
                "Byte dem vorigen; wurde dasselbe Protokoll zweimal "
                "ausgewertet?\n");
      continue;
    }
    // Redrawn in place from the line's start, no share of a pipe's unknown
    // size, and erased at the end.
    EXPECT_THAT(r.err, MatchesRegex("(\rzuduvora: [0-9]+,[0-9] KiB gelesen, "
                                    "[0-9]+,[0-9] KiB/s *){3,}\r +\r"))
        << r.err;
  }
}

// Ctrl-C while the progress line is shown: the line is erased, the run ends
// by the signal, and nothing is written.
TEST_F(TerminalTest, ProgressIsErasedWhenASignalEndsTheRead) {
  ASSERT_EQ(::mkfifo(tmp_.File("fifo").c_str(), 0666), 0);
  std::string log;
  for (int i = 0; i < 400; ++i) log += Call("0", "1") + "\r\n";
  Options options;
  options.err = Sink::kTerminal;
  options.env = SecondAtEachRead();
  options.meanwhile = [&](const test::Running& run) {
    // The first piece draws the line; the tool then waits for more, and is
    // interrupted there.
    Feed(tmp_.File("fifo"), run.pid, {log.substr(0, 10000)}, [&](size_t) {
      ASSERT_TRUE(run.error_shows("zuduvora: " + ReadShown(10000) + ", "));
      ::kill(run.pid, SIGINT);
    });
  };
  Result r = Run({"fifo", "out", "1"}, options);
  EXPECT_EQ(r.status, 128 + SIGINT);
  // The line is erased before the cause is named.
  EXPECT_THAT(r.err,
              MatchesRegex("(\rzuduvora: [0-9]+,[0-9] KiB gelesen, "
                           "[0-9]+,[0-9] KiB/s *)+\r +\r"
                           "zuduvora: Lauf durch Signal SIGINT "
                           "\\(Interrupt\\) abgebrochen\\.\n"
                           "zuduvora: kein Bericht wurde veraendert\\.\n"))
      << r.err;
  EXPECT_FALSE(test::FileExists(tmp_.File("out/logfile.0")));
}

// Standard output and standard error on one terminal: the line the
// missing directory's message leaves open is ended before the cause is
// written, so that each has a line of its own; to a file the console's bytes
// stay as they are (TerminalGetsTheToolsTextInItsSetAndTheUsersBytesAsTheyAre).
TEST_F(TerminalTest, OpenLineIsEndedBeforeStandardError) {
  int reader = -1;
  int child = -1;
  struct termios raw = {};
  ::cfmakeraw(&raw);
  ASSERT_EQ(::openpty(&reader, &child, nullptr, &raw, nullptr), 0);
  std::FILE* terminal = ::fdopen(child, "w");
  ASSERT_NE(terminal, nullptr);
  test::RunOptions options;
  options.cwd = tmp_.path();
  options.locale = "C.UTF-8";
  const int pid =
      test::StartTool({kUtf8Log, "nowhere", "1"}, options, terminal, terminal);
  std::fclose(terminal);
  std::string shown;
  char buf[4096];
  ssize_t n;
  // EIO once the tool has closed its end.
  while ((n = ::read(reader, buf, sizeof(buf))) > 0 ||
         (n < 0 && errno == EINTR)) {
    if (n > 0) shown.append(buf, static_cast<size_t>(n));
  }
  ::close(reader);
  EXPECT_EQ(test::WaitTool(pid), 5);
  EXPECT_TRUE(shown.ends_with(
      "Zugriff auf Datei nicht m\xc3\xb6glich: NOWHERE\\logfile.0\r\n"
      "Verzeichnis existiert nicht: NOWHERE\\\r\n"
      "zuduvora: nowhere/: " +
      std::string(std::strerror(ENOENT)) +
      "\nzuduvora: kein Bericht wurde veraendert.\n"))
      << shown;
}

// "-" on a terminal: the tool says where it reads, and how the input ends,
// before it waits for the first line.
TEST_F(TerminalTest, StandardInputOnATerminalIsAnnounced) {
  int keyboard = -1;
  int child = -1;
  ASSERT_EQ(::openpty(&keyboard, &child, nullptr, nullptr, nullptr), 0);
  test::RunOptions options;
  options.cwd = tmp_.path();
  options.input_fd = child;
  options.terminal_err = true;
  const std::string call = Call("0", "3");
  options.meanwhile = [&](const test::Running& run) {
    EXPECT_TRUE(run.error_shows(
        "zuduvora: lese das Protokoll vom Terminal; Strg-D beendet die "
        "Eingabe.\n"));
    const std::string typed = call + "\n\x04";
    ASSERT_EQ(::write(keyboard, typed.data(), typed.size()),
              static_cast<ssize_t>(typed.size()));
  };
  Result r = test::RunTool({"-", "out", "1"}, options);
  ::close(child);
  ::close(keyboard);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "zuduvora: lese das Protokoll vom Terminal; Strg-D beendet die "
            "Eingabe.\n");
  EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.0")), Block(call, 1, 3));
}

TEST_F(StandardErrorTest, LinesNotInTheFormOfCallsAreCountedInAWarning) {
  const std::string call = Call("0", "3");
  struct Case {
    std::string log;
    int calls;  // in the report, 3 charge units each
    std::string warning;
  } cases[] = {
      {call + "\r\n", 1, ""},
      // A byte-order mark at the start is passed over; one at the start of
      // a later line shifts it; empty lines do not count.
      {"\xef\xbb\xbf" + call + "\r\n\r\n" + call + "\r\n", 2, ""},
      {call + "\r\n\r\n\xef\xbb\xbf" + call + "\r\n", 1,
       "zuduvora: Warnung: 1 Zeile ohne Komma an Stelle 20 wurde uebergangen "
       "(Zeile 3).\n"},
      // Another date format; lines counted at LF, CR and CR LF alike.
      {call + "\n\n1.1.2027 10:00,OUT,1,0,1,1,5\r" + call +
           "\r\nshort\r\n1.1.2027 11:00,OUT,1,0,1,1,5\r\n",
       2,
       "zuduvora: Warnung: 3 Zeilen ohne Komma an Stelle 20 wurden "
       "uebergangen (die erste ist Zeile 3).\n"},
  };
  for (const Case& c : cases) {
    WriteFileBytes(tmp_.File("log"), c.log);
    ::unlink(tmp_.File("out/logfile.0").c_str());
    Result r = Run({"log", "out", "1"}, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Preamble("log", "out", "1") + CompleteRun("LOG", "\x81"));
    EXPECT_EQ(r.err, c.warning);
    EXPECT_EQ(ReadFileBytes(tmp_.File("out/logfile.0")),
              Block(call, c.calls, 3 * c.calls));
  }
}

}  // namespace
}  // namespace zuduvora
