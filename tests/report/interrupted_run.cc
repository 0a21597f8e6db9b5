/*
 * Plants the files a run leaves when it dies before its commit. Each report is written with its
 * earlier bytes, inspected through a descriptor, then rewritten with the partial block appended;
 * its entry joins one journal buffer, which is written out after the last report.
 */
#include "report/interrupted_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "platform/file.h"
#include "report/checksum.h"
#include "report/journal.h"
#include "scoped_temp_dir.h"

namespace zuduvora::test {

void PlantInterruptedRun(const std::string& dir, const std::string& prefix,
                         const std::vector<InterruptedRunReport>& reports) {
  std::string journal;
  journal.reserve(kMaxJournalBytes);
  EncodeJournalHeader(journal);
  for (const InterruptedRunReport& report : reports) {
    const std::string name = prefix + "logfile." + std::to_string(report.index);
    const std::string path = dir + name;
    const std::string earlier = report.earlier.value_or("");
    WriteFileBytes(path, earlier);
    const int fd = ::open(path.c_str(), O_RDONLY);
    JournalEntry entry;
    entry.Index = report.index;
    if (fd < 0 || !entry.SetName(name) ||
        !platform::Inspect(fd, &entry.Identity)) {
      throw std::runtime_error("cannot plant " + path);
    }
    ::close(fd);
    // An empty `earlier` and an absent one both give a StartLength of 0; only Created tells them
    // apart.
    entry.Created = !report.earlier.has_value();
    entry.IdentityKnown = true;
    entry.StartLength = earlier.size();
    entry.BlockBytes =
        report.block_bytes != 0 ? report.block_bytes : report.written.size();
    // The run recorded its block's whole start before it wrote: what it
    // did not get written stands for the rest.
    std::string start = report.written;
    // Pads or cuts: 10 bytes written of a 50-byte block gain 40 dashes, provided kBlockStartBytes
    // is at least 50; a longer start is cut to kBlockStartBytes.
    start.resize(std::min<size_t>(kBlockStartBytes, entry.BlockBytes), '-');
    entry.BlockStart = start;
    EncodeJournalEntry(entry, journal);
    WriteFileBytes(path, earlier + report.written);
  }
  WriteFileBytes(dir + kJournalName, journal);
}

std::string EarlierFormatHeader(std::string_view magic) {
  // Two 4-byte fields in host byte order, length then checksum, precede the magic, so the default
  // gives 16 bytes.
  std::string earlier(8, '\0');
  const uint32_t size = static_cast<uint32_t>(magic.size());
  const uint32_t crc = ExtendCrc32c(0, magic);
  std::memcpy(earlier.data(), &size, 4);
  std::memcpy(earlier.data() + 4, &crc, 4);
  earlier += magic;
  return earlier;
}

}  // namespace zuduvora::test
