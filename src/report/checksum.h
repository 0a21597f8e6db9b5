// CRC-32C (Castagnoli), the checksum the journal keeps of each of its
// records.  Only the journal, some KiB a run, passes through it, so it goes
// bit by bit.

#ifndef ZUDUVORA_REPORT_CHECKSUM_H_
#define ZUDUVORA_REPORT_CHECKSUM_H_

#include <cstdint>
#include <string_view>

namespace zuduvora {

// The CRC-32C of the bytes already covered by `crc` followed by `bytes`;
// start with 0.
uint32_t ExtendCrc32c(uint32_t crc, std::string_view bytes);

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_CHECKSUM_H_
