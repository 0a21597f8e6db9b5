// CRC-32C (Castagnoli), the checksum an undo record keeps of the block it
// guards, so that a later run can tell a whole block from a torn one.

#ifndef ZUDUVORA_PLATFORM_CRC32C_H_
#define ZUDUVORA_PLATFORM_CRC32C_H_

#include <cstdint>
#include <span>
#include <string_view>

namespace zuduvora::platform {

// The CRC-32C of the bytes already covered by `crc` followed by `bytes`;
// start with 0.  Extending piece by piece gives the CRC of the whole.
uint32_t ExtendCrc32c(uint32_t crc, std::string_view bytes);

// The same, a byte at a time from a table, as on a processor without the
// CRC-32C instruction; ExtendCrc32c uses the instruction where it has it.
uint32_t ExtendCrc32cPortable(uint32_t crc, std::string_view bytes);

#if defined(__x86_64__)
// The same with the instruction in one chain, as on a processor that has
// SSE4.2 but no carry-less multiply (PCLMUL) to join lanes.  Only for a
// processor with SSE4.2.
uint32_t ExtendCrc32cOneChain(uint32_t crc, std::string_view bytes);
#endif

// The CRC-32C of A followed by B, given the CRC of A, the CRC of B and the
// length of B.
uint32_t CombineCrc32c(uint32_t crc_a, uint32_t crc_b, uint64_t bytes_b);

// The CRC-32C of `pieces` one after the other.
uint32_t Crc32cOfPieces(std::span<const std::string_view> pieces);

}  // namespace zuduvora::platform

#endif  // ZUDUVORA_PLATFORM_CRC32C_H_
