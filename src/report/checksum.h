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
inline uint32_t ExtendCrc32c(uint32_t crc, std::string_view bytes) {
  constexpr uint32_t kPolynomial = 0x82F63B78;  // reflected
  crc = ~crc;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (crc & 1 ? kPolynomial : 0);
  }
  return ~crc;
}

}  // namespace zuduvora

#endif  // ZUDUVORA_REPORT_CHECKSUM_H_
