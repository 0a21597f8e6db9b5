#include "platform/crc32c.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

#include "platform/jobs.h"

namespace zuduvora::platform {
namespace {

constexpr uint32_t kPolynomial = 0x82F63B78;  // reflected

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (c & 1 ? kPolynomial : 0);
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

// a times b modulo the polynomial, both reflected (bit 31 is x^0).
constexpr uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = uint32_t{1} << 31; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = b & 1 ? (b >> 1) ^ kPolynomial : b >> 1;
  }
  return product;
}

// x^(2^k) modulo the polynomial, for k from 0.
constexpr std::array<uint32_t, 64> MakePowers() {
  std::array<uint32_t, 64> powers{};
  powers[0] = uint32_t{1} << 30;  // x^1
  for (size_t k = 1; k < powers.size(); ++k) {
    powers[k] = MultiplyModP(powers[k - 1], powers[k - 1]);
  }
  return powers;
}

constexpr std::array<uint32_t, 64> kPowers = MakePowers();

// x^(8 * bytes) modulo the polynomial: what moving a CRC register past
// `bytes` zero bytes multiplies it by.
constexpr uint32_t ShiftFactor(uint64_t bytes) {
  uint32_t factor = uint32_t{1} << 31;  // x^0
  for (size_t k = 3; bytes != 0; bytes >>= 1, ++k) {
    if (bytes & 1) factor = MultiplyModP(kPowers[k], factor);
  }
  return factor;
}

uint32_t ExtendPortable(uint32_t crc, const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
// The instruction takes three cycles and can start every cycle, so three
// independent stretches are checked side by side and joined after each
// round: three times the speed of one chain.
constexpr size_t kLaneBytes = size_t{32} << 10;
constexpr uint32_t kShiftOneLane = ShiftFactor(kLaneBytes);
constexpr uint32_t kShiftTwoLanes = ShiftFactor(2 * kLaneBytes);

__attribute__((target("sse4.2"))) uint32_t ExtendSse42(uint32_t crc,
                                                       const unsigned char* p,
                                                       size_t n) {
  uint64_t c = crc;
  for (; n >= 3 * kLaneBytes; p += 3 * kLaneBytes, n -= 3 * kLaneBytes) {
    uint64_t c1 = 0;
    uint64_t c2 = 0;
    for (size_t i = 0; i < kLaneBytes; i += 8) {
      uint64_t w0, w1, w2;
      std::memcpy(&w0, p + i, 8);
      std::memcpy(&w1, p + kLaneBytes + i, 8);
      std::memcpy(&w2, p + 2 * kLaneBytes + i, 8);
      c = _mm_crc32_u64(c, w0);
      c1 = _mm_crc32_u64(c1, w1);
      c2 = _mm_crc32_u64(c2, w2);
    }
    c = MultiplyModP(kShiftTwoLanes, static_cast<uint32_t>(c)) ^
        MultiplyModP(kShiftOneLane, static_cast<uint32_t>(c1)) ^
        static_cast<uint32_t>(c2);
  }
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    c = _mm_crc32_u64(c, word);
  }
  uint32_t c32 = static_cast<uint32_t>(c);
  for (; n > 0; ++p, --n) c32 = _mm_crc32_u8(c32, *p);
  return c32;
}
#endif

}  // namespace

uint32_t ExtendCrc32cPortable(uint32_t crc, std::string_view bytes) {
  return ~ExtendPortable(
      ~crc, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

uint32_t ExtendCrc32c(uint32_t crc, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  crc = ~crc;
#if defined(__x86_64__)
  static const bool has_sse42 = __builtin_cpu_supports("sse4.2");
  if (has_sse42) return ~ExtendSse42(crc, p, bytes.size());
#endif
  return ~ExtendPortable(crc, p, bytes.size());  // no SSE4.2
}

uint32_t CombineCrc32c(uint32_t crc_a, uint32_t crc_b, uint64_t bytes_b) {
  return MultiplyModP(ShiftFactor(bytes_b), crc_a) ^ crc_b;
}

uint32_t Crc32cOfPieces(std::span<const std::string_view> pieces) {
  // Below a few MiB a thread costs more than it saves.
  constexpr uint64_t kMinPartBytes = uint64_t{4} << 20;
  constexpr size_t kMaxParts = 64;
  uint64_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  const size_t threads = UsableCores();
  if (threads < 2 || total < 2 * kMinPartBytes) {
    uint32_t crc = 0;
    for (std::string_view piece : pieces) crc = ExtendCrc32c(crc, piece);
    return crc;
  }
  // Part i is bytes [i * part_bytes, (i + 1) * part_bytes) of the whole.
  // Nothing here allocates, so that a block is checked whatever memory is
  // left; without memory for threads the caller checks every part.
  const uint64_t part_bytes =
      std::max(kMinPartBytes, (total + kMaxParts - 1) / kMaxParts);
  const size_t parts = static_cast<size_t>((total + part_bytes - 1) / part_bytes);
  uint32_t crcs[kMaxParts];
  auto check_part = [&](size_t i) {
    const uint64_t begin = i * part_bytes;
    const uint64_t end = std::min(total, begin + part_bytes);
    uint32_t crc = 0;
    uint64_t at = 0;  // where the piece starts in the whole
    for (std::string_view piece : pieces) {
      const uint64_t from = std::max(at, begin);
      const uint64_t to = std::min(at + piece.size(), end);
      if (from < to) {
        crc = ExtendCrc32c(crc, piece.substr(from - at, to - from));
      }
      at += piece.size();
    }
    crcs[i] = crc;
  };
  RunJobs(parts, threads, check_part);
  uint32_t crc = crcs[0];
  for (size_t i = 1; i < parts; ++i) {
    const uint64_t begin = i * part_bytes;
    crc = CombineCrc32c(crc, crcs[i], std::min(total, begin + part_bytes) - begin);
  }
  return crc;
}

}  // namespace zuduvora::platform
