/*
 * Extends a CRC-32C without a lookup table.
 */
#include "report/checksum.h"

namespace zuduvora {

uint32_t ExtendCrc32c(uint32_t crc, std::string_view bytes) {
  constexpr uint32_t kPolynomial = 0x82F63B78;  // reflected
  // Undoes the previous call's final inversion; 0 becomes all ones.
  crc = ~crc;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (crc & 1 ? kPolynomial : 0);
  }
  return ~crc;
}

}  // namespace zuduvora
