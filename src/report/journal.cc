#include "report/journal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "report/checksum.h"
#include "report/report_rows.h"

namespace zuduvora {
namespace {

// A record is its payload's size and checksum, then the payload, numbers
// in the byte order of the machine that writes and reads it.  The header's
// last byte is the format's version.
constexpr char kMagic[8] = {'z', 'd', 'v', 'j', 'r', 'n', 'l', '3'};
constexpr char kEntryTag = 'E';
constexpr size_t kRecordHead = 8;

template <typename... T>
void Put(std::string& out, const T&... values) {
  (out.append(reinterpret_cast<const char*>(&values), sizeof(T)), ...);
}

// Takes every value, or returns false where `in` is too short for them.
template <typename... T>
bool Take(std::string_view& in, T*... values) {
  if (in.size() < (sizeof(T) + ...)) return false;
  ((std::memcpy(values, in.data(), sizeof(T)), in.remove_prefix(sizeof(T))),
   ...);
  return true;
}

template <typename WritePayload>
void PutRecord(std::string& out, WritePayload write_payload) {
  const size_t head = out.size();
  out.append(kRecordHead, '\0');
  write_payload();
  const std::string_view payload =
      std::string_view(out).substr(head + kRecordHead);
  const uint32_t size = static_cast<uint32_t>(payload.size());
  const uint32_t crc = ExtendCrc32c(0, payload);
  std::memcpy(out.data() + head, &size, sizeof(size));
  std::memcpy(out.data() + head + 4, &crc, sizeof(crc));
}

// The next whole record's payload, or false where the rest is torn.
bool NextRecord(std::string_view& in, std::string_view* payload) {
  uint32_t size, crc;
  std::string_view rest = in;
  if (!Take(rest, &size, &crc) || rest.size() < size) return false;
  *payload = rest.substr(0, size);
  if (ExtendCrc32c(0, *payload) != crc) return false;
  in = rest.substr(size);
  return true;
}

bool DecodeEntry(std::string_view in, JournalEntry* entry) {
  char tag;
  uint8_t index, created, known;
  uint16_t start_size, name_size;
  if (!Take(in, &tag, &index, &created, &known, &entry->Identity.Device,
            &entry->Identity.Inode, &entry->StartLength, &entry->BlockBytes,
            &start_size, &name_size) ||
      tag != kEntryTag || in.size() != size_t{name_size} + start_size ||
      index >= kMsnIndexCount || start_size > kBlockStartBytes) {
    return false;
  }
  entry->Index = index;
  entry->Created = created != 0;
  entry->IdentityKnown = known != 0;
  entry->BlockStart = in.substr(name_size);
  return entry->SetName(in.substr(0, name_size));
}

constexpr size_t kLongestRow = 255;
constexpr std::string_view kOutgoing = ",OUT,";
constexpr std::string_view kTotalsHead = "Gesamtkosten betragen:,";
constexpr std::string_view kTotalsTail = ",Geb\x81hrenimpulse,,,,,,,,,,,,,,";

// `row` is `whole`, or its start when `torn`.
bool Is(std::string_view row, std::string_view whole, bool torn) {
  return torn ? whole.starts_with(row) : row == whole;
}

// A call of MSN index `n` (any for -1) as the log gave it: at most 255
// bytes, ",OUT," from byte 20 on, the first byte of the fourth field the
// index (0 for anything but a digit).
bool IsCallRow(std::string_view row, int n, bool torn) {
  if (row.size() > kLongestRow || (!torn && row.size() < 24) ||
      (row.size() > 19 && !kOutgoing.starts_with(row.substr(19, 5)))) {
    return false;
  }
  size_t field = 0;
  int commas = 0;
  for (size_t comma; commas < 3; ++commas, field = comma + 1) {
    comma = row.find(',', field);
    if (comma == std::string_view::npos) break;
  }
  if (n < 0 || (torn && (commas < 3 || field == row.size()))) return true;
  const unsigned digit =
      field < row.size() ? static_cast<unsigned char>(row[field]) - '0' : 0;
  return static_cast<int>(digit <= 9 ? digit : 0) == n;
}

bool IsTotalsRow(std::string_view row, bool torn) {
  if (row.size() <= kTotalsHead.size()) return Is(row, kTotalsHead, torn);
  if (!row.starts_with(kTotalsHead)) return false;
  row.remove_prefix(kTotalsHead.size());
  size_t digits = row.starts_with('-') ? 1 : 0;
  const size_t sign = digits;
  while (digits < row.size() && row[digits] >= '0' && row[digits] <= '9') {
    ++digits;
  }
  if (digits == row.size()) return torn;
  return digits > sign && Is(row.substr(digits), kTotalsTail, torn);
}

}  // namespace

bool RunBytesCheck::Next(std::string_view row, bool torn) {
  if (row.find('\r') != std::string_view::npos) return false;
  switch (next_) {
    case Row::kNone:
      // Within a known length, a second name's block.
      if (entry_.BlockBytes == kLengthNotKnown) return false;
      next_ = Row::kHeading;
      index_ = -1;
      [[fallthrough]];
    case Row::kHeading:
      if (!Is(row, ReportHeader, torn)) return false;
      next_ = Row::kCall;
      return true;
    case Row::kCall:
      if (IsCallRow(row, index_, torn)) return true;
      if (!Is(row, EmptyRow, torn)) return false;
      next_ = Row::kTotals;
      return true;
    case Row::kTotals:
      next_ = Row::kNone;
      return IsTotalsRow(row, torn);
  }
  return false;
}

void RunBytesCheck::Take(char byte) {
  if (at_ == entry_.BlockBytes) {
    others_at_ = at_;
    return;
  }
  const std::string_view start = entry_.BlockStart;
  if (zeros_from_ == UINT64_MAX && at_ < start.size() && byte != start[at_]) {
    zeros_from_ = at_;
  }
  ++at_;
  if (zeros_from_ != UINT64_MAX) {
    not_the_runs_ = byte != '\0';
    return;
  }
  // The start's own lines are the run's: they only tell which row is next.
  const bool beyond_start = at_ > start.size();
  if (byte != '\n') {
    if (line_size_ < sizeof(line_)) line_[line_size_] = byte;
    ++line_size_;
    if (byte != '\0') kept_size_ = line_size_;
    if (kept_size_ > sizeof(line_) && beyond_start) others_at_ = line_at_;
    return;
  }
  const bool row = line_size_ > 0 && line_size_ <= sizeof(line_) &&
                   line_[line_size_ - 1] == '\r' &&
                   Next({line_, line_size_ - 1}, false);
  if (!row && beyond_start) others_at_ = line_at_;
  line_at_ = at_;
  line_size_ = kept_size_ = 0;
}

bool RunBytesCheck::Add(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size() && Open(); ++i) Take(bytes[i]);
  return Open();
}

RunBytesCheck::Verdict RunBytesCheck::Finish() {
  if (not_the_runs_) return Verdict::kNotTheRuns;
  if (others_at_ == UINT64_MAX && zeros_from_ == UINT64_MAX &&
      at_ > entry_.BlockStart.size()) {
    // The last line, torn: the start of a row, perhaps its CR, then zeros.
    std::string_view row(line_, kept_size_);
    if (row.ends_with('\r')) row.remove_suffix(1);
    if (!row.empty() && !Next(row, true)) others_at_ = line_at_;
  }
  return others_at_ == UINT64_MAX ? Verdict::kTheRuns : Verdict::kOthers;
}

bool JournalEntry::StartWhole() const {
  const size_t size = BlockStart.size();
  if (size == std::min<uint64_t>(kBlockStartBytes, BlockBytes)) return true;
  // A start cut short ends with a call row, never with the totals row.
  if (size >= kBlockStartBytes || size > BlockBytes ||
      !BlockStart.ends_with("\r\n")) {
    return false;
  }
  const std::string_view rows = BlockStart.substr(0, size - 2);
  return IsTotalsRow(rows.substr(rows.rfind('\n') + 1), false);
}

bool JournalEntry::SetName(std::string_view name) {
  // The size limit leaves the array's last byte for the terminator; a '\0' inside would cut the
  // name short where Name is used as a C string.
  if (name.empty() || name.size() > NAME_MAX ||
      name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return false;
  }
  std::memcpy(Name.data(), name.data(), name.size());
  Name[name.size()] = '\0';
  NameSize = name.size();
  return true;
}

void EncodeJournalHeader(std::string& out) {
  PutRecord(out, [&] { out.append(kMagic, sizeof(kMagic)); });
}

void EncodeJournalEntry(const JournalEntry& entry, std::string& out) {
  const std::string_view start = entry.BlockStart.substr(0, kBlockStartBytes);
  PutRecord(out, [&] {
    Put(out, kEntryTag, static_cast<uint8_t>(entry.Index),
        static_cast<uint8_t>(entry.Created),
        static_cast<uint8_t>(entry.IdentityKnown), entry.Identity.Device,
        entry.Identity.Inode, entry.StartLength, entry.BlockBytes,
        static_cast<uint16_t>(start.size()),
        static_cast<uint16_t>(entry.NameSize));
    out.append(entry.name());
    out.append(start);
  });
}

JournalContent DecodeJournal(std::string_view bytes, Journal* journal) {
  journal->Recorded.fill(false);
  if (bytes.size() > kMaxJournalBytes) return JournalContent::kForeign;
  std::string_view payload;
  if (!NextRecord(bytes, &payload)) {
    // A header not written whole: the run died before it changed anything.
    return bytes.size() < kRecordHead + sizeof(kMagic) + kRecordHead
               ? JournalContent::kEmpty
               : JournalContent::kForeign;
  }
  // The earlier formats: "zdvjrnl1" kept no block's bytes, "zdvjrnl2" may
  // keep less of a block's start than was written.
  if (payload == "zdvjrnl1" || payload == "zdvjrnl2") {
    return bytes.empty() ? JournalContent::kEmpty
                         : JournalContent::kEarlierFormat;
  }
  if (payload != std::string_view(kMagic, sizeof(kMagic))) {
    return JournalContent::kForeign;
  }
  JournalContent content = JournalContent::kEmpty;
  while (NextRecord(bytes, &payload)) {
    JournalEntry entry;
    if (!DecodeEntry(payload, &entry)) return JournalContent::kForeign;
    journal->Entries[entry.Index] = entry;
    journal->Recorded[entry.Index] = true;
    content = JournalContent::kEntries;
  }
  return content;
}

RollBack DecideRollBack(const JournalEntry& entry, const FoundReport& found,
                        const platform::FileInfo& journal, uid_t me) {
  if (!found.Exists) return RollBack::kKeep;
  const bool trusted_anyway = journal.Owner == me || journal.Owner == 0;
  if (found.Hidden) {
    // Nothing says the run's bytes are not there.
    return trusted_anyway ? RollBack::kCannot : RollBack::kKeep;
  }
  const mode_t mode = found.Info.Mode;
  const bool could_write =
      trusted_anyway || journal.Owner == found.Info.Owner ||
      (mode & S_IWOTH) != 0 ||
      ((mode & S_IWGRP) != 0 && journal.Group == found.Info.Group);
  if (!could_write || !found.Info.IsRegular()) return RollBack::kKeep;
  const uint64_t size = found.Info.Size;
  if (entry.Created && !entry.IdentityKnown) {
    // The run died after making the file, before it wrote to it.
    return size == 0 ? RollBack::kRemove : RollBack::kKeep;
  }
  if (!found.Info.SameFile(entry.Identity) || size < entry.StartLength) {
    return RollBack::kKeep;
  }
  // A file the run made and left empty has nobody's bytes.
  if (entry.Created && size == 0) return RollBack::kRemove;
  if (size == entry.StartLength || !entry.StartWhole()) return RollBack::kKeep;
  if (!found.Opened) return RollBack::kCannot;
  if (found.Tail == RunBytesCheck::Verdict::kNotTheRuns) return RollBack::kKeep;
  if (found.Tail == RunBytesCheck::Verdict::kOthers) return RollBack::kOthers;
  return entry.Created ? RollBack::kRemove : RollBack::kCutBack;
}

bool CutBack(int fd, uint64_t length) {
  return platform::TruncateFile(fd, length) && platform::SyncFile(fd);
}

}  // namespace zuduvora
