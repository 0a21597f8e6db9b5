#include "report/journal.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "report/checksum.h"

namespace zuduvora {
namespace {

// A record is its payload's size and checksum, then the payload, numbers
// in the byte order of the machine that writes and reads it.  The header's
// last byte is the format's version.
constexpr char kMagic[8] = {'z', 'd', 'v', 'j', 'r', 'n', 'l', '2'};
constexpr char kEarlierMagic[8] = {'z', 'd', 'v', 'j', 'r', 'n', 'l', '1'};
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

}  // namespace

bool JournalEntry::SetName(std::string_view name) {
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
  if (payload == std::string_view(kEarlierMagic, sizeof(kEarlierMagic))) {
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
  if (!found.Info.SameFile(entry.Identity)) return RollBack::kKeep;
  if (size < entry.StartLength || size - entry.StartLength > entry.BlockBytes) {
    return RollBack::kKeep;
  }
  // A file the run made and left empty has nobody's bytes.
  if (entry.Created && size == 0) return RollBack::kRemove;
  if (size == entry.StartLength) return RollBack::kKeep;
  if (!found.Opened) return RollBack::kCannot;
  // What the file has from the recorded length on must be the start of
  // the run's block: a torn write leaves fewer bytes, never others.
  const uint64_t there =
      std::min<uint64_t>(size - entry.StartLength, entry.BlockStart.size());
  if (there == 0 || found.ReadBack != entry.BlockStart.substr(0, there)) {
    return RollBack::kKeep;
  }
  return entry.Created ? RollBack::kRemove : RollBack::kCutBack;
}

bool CutBack(int fd, uint64_t length) {
  return platform::TruncateFile(fd, length) && platform::SyncFile(fd);
}

}  // namespace zuduvora
