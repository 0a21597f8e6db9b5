#include "report/report_files.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/fault.h"
#include "platform/mapping.h"
#include "report/report_rows.h"
#include "report/transaction.h"
#include "text/text_line.h"

namespace zuduvora {
namespace {

// The cause of the fault of a log that changed while its calls were copied
// out of it.
constexpr char kLogChanged[] = "die Datei wurde waehrend des Laufs veraendert";

// Where the reports go, as the file system gets it: a directory and the
// start of every report's name.  An output "g:" names files "g:logfile.0"
// in the current directory.
struct ReportPlace {
  explicit ReportPlace(const std::string& output_dir) {
    const size_t slash = output_dir.rfind('/');
    if (slash != std::string::npos) {
      directory = output_dir.substr(0, slash + 1);
      name_prefix = output_dir.substr(slash + 1);
    } else {
      name_prefix = output_dir;
    }
  }

  std::string directory;  // "" for the current directory
  std::string name_prefix;
};

using Turn = ReportTransaction::Turn;

// A block in memory, written in one turn; its list's blocks go back as they
// are written, so that the pages the file takes can be the ones its lines
// held.
class ListedText final : public ReportTransaction::BlockText,
                         public platform::WrittenPieces {
 public:
  explicit ListedText(LineList& block) : block_(block) {
    pieces_.reserve(block.BlockCount());
    for (size_t k = 0; k < block.BlockCount(); ++k) {
      pieces_.push_back(block.BlockText(k));
    }
  }
  size_t Turns() const override { return 1; }
  size_t ScratchBytes() const override { return 0; }
  bool Make(size_t, Turn& made) override {
    made.Pieces = pieces_;
    return true;
  }
  platform::WrittenPieces* Written() override { return this; }
  void Written(size_t count) override { block_.ReleaseBlocksBefore(count); }

 private:
  LineList& block_;
  std::vector<std::string_view> pieces_;
};

// A block whose calls are copied out of the log as it is written, in turns
// of about a megabyte: the heading before the first, the rows after the
// last.
class PlacedText final : public ReportTransaction::BlockText {
 public:
  explicit PlacedText(const PlacedBlock& block) : block_(block) {
    // A turn is whole chunks of places, as many as reach kTurnPlaces.
    const LinePlaces& calls = block.Calls;
    size_t places = 0;
    for (size_t k = 0; k < calls.ChunkCount(); ++k) {
      if (places == 0) first_chunks_.push_back(k);
      places += calls.ChunkPlaces(k).size();
      if (places >= kTurnPlaces) places = 0;
    }
    first_chunks_.push_back(calls.ChunkCount());
    turn_checks_.resize(Turns());
  }

  size_t Turns() const override {
    return std::max<size_t>(first_chunks_.size() - 1, 1);
  }
  size_t ScratchBytes() const override {
    return ReportHeader.size() + 2 +
           (kTurnPlaces + LinePlaces::kMaxChunkPlaces) *
               (TextLine::kMaxBytes + 2) +
           EmptyRow.size() + 2 + TextLine::kMaxBytes + 2;
  }
  bool Make(size_t turn, Turn& made) override {
    char* const start = made.Scratch;
    char* end = start;
    if (turn == 0) end = Put(ReportHeader, end);
    // The copies are checked, not the log: what is written is what counts.
    uint64_t check = 0;
    if (turn + 1 < first_chunks_.size() &&
        !platform::ReadMapped([&] {
          for (size_t k = first_chunks_[turn]; k < first_chunks_[turn + 1];
               ++k) {
            end = PutCalls(k, end, check);
          }
        })) {
      return false;
    }
    turn_checks_[turn] = check;
    if (turn + 1 == Turns()) {
      end = Put(EmptyRow, end);
      end = Put(block_.Totals, end);
    }
    made.Piece = {start, static_cast<size_t>(end - start)};
    made.Pieces = {&made.Piece, 1};
    return true;
  }
  // A log cut or written anew where its pages stay mapped raises no bus
  // error: its calls are then other bytes than those read.
  bool Unchanged() const override {
    uint64_t check = 0;
    for (const uint64_t turn : turn_checks_) check += turn;
    return check == block_.Calls.Check();
  }

 private:
  static char* Put(std::string_view line, char* to) {
    std::memcpy(to, line.data(), line.size());
    to[line.size()] = '\r';
    to[line.size() + 1] = '\n';
    return to + line.size() + 2;
  }
  // Adds to `check` the LineCheck of each call as copied.
  char* PutCalls(size_t chunk, char* to, uint64_t& check) const {
    const char* const log = block_.Log.data();
    const std::span<const uint64_t> places = block_.Calls.ChunkPlaces(chunk);
    for (const uint64_t place : places) {
      const size_t length = LinePlaces::LengthOf(place);
      char* const copy = to;
      to = Put({log + LinePlaces::OffsetOf(place), length}, to);
      check += LineCheck({copy, length});
    }
    return to;
  }

  // Calls of a turn, at least: about a megabyte of a typical log, so that
  // handing the file on from one turn to the next costs little beside
  // writing it.
  static constexpr size_t kTurnPlaces = 8192;

  const PlacedBlock& block_;
  std::vector<size_t> first_chunks_;  // of each turn, and the end
  std::vector<uint64_t> turn_checks_;  // of each turn's calls, once made
};

// Copies into `to`, which has room for kBlockStartBytes, the first of them
// of the block that the pieces `text` give in turn, as far as it goes.
// `text(put)` calls put(piece) for each piece until put returns false.
template <typename Text>
std::string_view CopyBlockStart(char* to, Text&& text) {
  size_t size = 0;
  text([&](std::string_view piece) {
    const size_t count = std::min(piece.size(), kBlockStartBytes - size);
    std::memcpy(to + size, piece.data(), count);
    size += count;
    return size < kBlockStartBytes;
  });
  return {to, size};
}

std::string_view BlockStart(const LineList& block, char* to) {
  return CopyBlockStart(to, [&](auto put) {
    for (size_t k = 0; k < block.BlockCount() && put(block.BlockText(k)); ++k) {
    }
  });
}

// The same for a block whose calls lie in the log, as PlacedText writes it;
// false when the log was cut under its mapping.
bool BlockStart(const PlacedBlock& block, char* to, std::string_view* start) {
  bool mapped = true;
  *start = CopyBlockStart(to, [&](auto put) {
    auto line = [&](std::string_view text) { return put(text) && put("\r\n"); };
    if (!line(ReportHeader)) return;
    bool room = true;
    const LinePlaces& calls = block.Calls;
    mapped = platform::ReadMapped([&] {
      for (size_t k = 0; k < calls.ChunkCount() && room; ++k) {
        for (const uint64_t place : calls.ChunkPlaces(k)) {
          room = line({block.Log.data() + LinePlaces::OffsetOf(place),
                       LinePlaces::LengthOf(place)});
          if (!room) break;
        }
      }
    });
    if (mapped && room && line(EmptyRow)) line(block.Totals);
  });
  return mapped;
}

void Announce(const Path& output_dir, int n) {
  TextLine name = output_dir.Shown;
  AppendText(name, "logfile.");
  AppendText(name, WriteNumber(n));
  platform::WriteConsoleLine(
      {"Schreibe MSN-Nummer: ", platform::OwnText(WriteNumber(n))});
  // The file name is shown as a path: the user's bytes.
  platform::WriteConsoleLine({"Datei: ", platform::UserBytes(name)});
  platform::WriteConsoleLine({});
}

// The messages of a report that can be neither opened nor created, and on
// standard error the cause, as the file system got the path.
void ReportRefusal(const Path& output_dir, const std::string& directory,
                   const Refusal& refusal) {
  TextLine name = output_dir.Shown;
  AppendText(name, "logfile.");
  AppendText(name, WriteNumber(refusal.Index));
  platform::WriteConsoleLine(
      {"Zugriff auf Datei nicht m\x94glich: ", platform::UserBytes(name)});
  if (refusal.Code == platform::OpenCode::kPathNotFound) {
    platform::WriteConsole({"Verzeichnis existiert nicht: ",
                            platform::UserBytes(output_dir.Shown)});
  }
  const std::string path = directory + std::string(refusal.Name);
  platform::WriteCause(path.empty() ? std::string_view(".") : path,
                       refusal.Cause.Text());
}

// Writes the blocks `texts`, of `bytes` each and beginning with `starts`,
// as WriteReports does; the texts are copied from the log at `log_path`, if
// any.
bool WriteBlocks(const Path& output_dir,
                 std::span<ReportTransaction::BlockText* const> texts,
                 std::span<const uint64_t> bytes,
                 std::span<const std::string_view> starts,
                 std::string_view log_path) {
  // Whatever memory the write phase needs is had before any report is
  // touched, so that running out of it leaves every report as it was.
  const ReportPlace place(output_dir.ForSystem);
  ReportTransaction run(place.directory, place.name_prefix);
  const int highest = static_cast<int>(texts.size()) - 1;
  Refusal refusal;
  if (!run.Begin(&refusal)) {
    for (int n = 0; n <= std::min(refusal.Index, highest); ++n) {
      Announce(output_dir, n);
    }
    ReportRefusal(output_dir, place.directory, refusal);
    WriteReportsLeft();
    return false;
  }
  // Every report is opened before any is written, so that one that cannot
  // be leaves all as they were.  The console shows what a run writing one
  // report after the other would: each announced just before its block.
  for (int n = 0; n <= highest; ++n) {
    if (!run.OpenReport(n, bytes[n], starts[n], &refusal)) {
      for (int k = 0; k <= n; ++k) Announce(output_dir, k);
      ReportRefusal(output_dir, place.directory, refusal);
      run.Abandon();
      WriteReportsLeft();
      return false;
    }
  }
  // Said once the run knows that it writes.
  if (!run.Journaled()) {
    std::string warning = "zuduvora: ";
    warning += place.directory.empty() ? "." : place.directory;
    warning +=
        ": kein Journal moeglich; ein Absturz kann einen Block halb "
        "geschrieben lassen.\n";
    platform::WriteError(warning);
  }
  // The reports are written side by side.  The console shows what a run
  // writing one after the other would: each report announced, and where one
  // fails, the reports up to it.  Memory that is not there to be had shows
  // before the first, as it would have when the calls were read.
  run.PrepareBlocks(texts);
  Announce(output_dir, 0);
  const size_t written = run.WriteBlocks(texts);
  for (int n = 1; n <= std::min(static_cast<int>(written), highest); ++n) {
    Announce(output_dir, n);
  }
  const platform::FaultCause log_changed(log_path, {}, 0, kLogChanged);
  if (written < texts.size()) run.Fail(log_changed);
  for (const ReportTransaction::BlockText* text : texts) {
    if (!text->Unchanged()) run.Fail(log_changed);
  }
  run.Commit();
  return true;
}

}  // namespace

void WriteReportsLeft() {
  switch (ReportTransaction::Left()) {
    case ReportsLeft::kAsTheyWere:
      platform::WriteError("zuduvora: kein Bericht wurde veraendert.\n");
      return;
    case ReportsLeft::kJournalKept:
      platform::WriteError(
          "zuduvora: das Journal bleibt; der naechste Lauf nimmt zurueck, "
          "was es verzeichnet.\n");
      return;
    case ReportsLeft::kNotRolledBack:
      break;
  }
  platform::WriteError(
      "zuduvora: nicht alles wurde zurueckgenommen; ein Bericht kann einen "
      "Block dieses Laufs behalten.\n");
}

bool WriteReports(const Path& output_dir, std::span<LineList> msn_reports) {
  std::vector<ListedText> texts;
  std::vector<ReportTransaction::BlockText*> blocks;
  std::vector<uint64_t> bytes;
  std::vector<std::string_view> starts;
  const auto start_bytes = std::make_unique_for_overwrite<char[]>(
      msn_reports.size() * kBlockStartBytes);
  texts.reserve(msn_reports.size());
  for (LineList& report : msn_reports) {
    starts.push_back(
        BlockStart(report, &start_bytes[texts.size() * kBlockStartBytes]));
    blocks.push_back(&texts.emplace_back(report));
    bytes.push_back(report.Bytes());
  }
  const bool written = WriteBlocks(output_dir, blocks, bytes, starts, {});
  for (LineList& report : msn_reports) report.Release();
  return written;
}

bool WriteReports(const Path& output_dir,
                  std::span<const PlacedBlock> msn_reports,
                  std::string_view log_path) {
  std::vector<PlacedText> texts;
  std::vector<ReportTransaction::BlockText*> blocks;
  std::vector<uint64_t> bytes;
  std::vector<std::string_view> starts;
  const auto start_bytes = std::make_unique_for_overwrite<char[]>(
      msn_reports.size() * kBlockStartBytes);
  texts.reserve(msn_reports.size());
  for (const PlacedBlock& report : msn_reports) {
    // A log cut under its mapping before anything is touched.
    if (!BlockStart(report, &start_bytes[texts.size() * kBlockStartBytes],
                    &starts.emplace_back())) {
      platform::RaiseFault(platform::FaultKind::kInOutError);
    }
    blocks.push_back(&texts.emplace_back(report));
    bytes.push_back(report.Bytes());
  }
  return WriteBlocks(output_dir, blocks, bytes, starts, log_path);
}

}  // namespace zuduvora
