// CRC-32C (Castagnoli), the checksum an undo record keeps of the block it
// guards, so that a later run can tell a whole block from a torn one.

#ifndef ZUDUVORA_PLATFORM_CRC32C_H_
#define ZUDUVORA_PLATFORM_CRC32C_H_

#include <cstdint>
#include <string_view>

namespace zuduvora::platform {

// The CRC-32C of the bytes already covered by `crc` followed by `bytes`;
// start with 0.  Extending piece by piece gives the CRC of the whole.
uint32_t ExtendCrc32c(uint32_t crc, std::string_view bytes);

// The same, a byte at a time from a table, as on a processor without the
// CRC-32C instruction; ExtendCrc32c uses the instruction where it has it.
uint32_t ExtendCrc32cPortable(uint32_t crc, std::string_view bytes);

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_CRC32C_H_
