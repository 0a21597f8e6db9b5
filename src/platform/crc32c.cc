#include "platform/crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#include <wmmintrin.h>
#endif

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

// x^m modulo the polynomial.
constexpr uint32_t PowerOfX(uint64_t m) {
  uint32_t power = uint32_t{1} << 31;  // x^0
  for (size_t k = 0; m != 0; m >>= 1, ++k) {
    if (m & 1) power = MultiplyModP(kPowers[k], power);
  }
  return power;
}

uint32_t ExtendPortable(uint32_t crc, const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
// The rest of the text, in one chain.
__attribute__((target("sse4.2"))) uint32_t ExtendOneLane(uint64_t c,
                                                         const unsigned char* p,
                                                         size_t n) {
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    c = _mm_crc32_u64(c, word);
  }
  uint32_t c32 = static_cast<uint32_t>(c);
  for (; n > 0; ++p, --n) c32 = _mm_crc32_u8(c32, *p);
  return c32;
}

// The instruction takes three cycles and can start every cycle, so three
// lanes of the text are checked side by side and joined after each round:
// three times the speed of one chain.  Moving a lane's CRC past the lanes
// behind it is one carry-less multiply by x^(8 * bytes - 33), as the CRC
// instruction then reduces the product and multiplies it by x^32.
constexpr size_t kLaneBytes = 4096;
constexpr uint32_t kPastOneLane = PowerOfX(8 * kLaneBytes - 33);
constexpr uint32_t kPastTwoLanes = PowerOfX(16 * kLaneBytes - 33);

__attribute__((target("sse4.2,pclmul"))) uint64_t MovePast(uint64_t crc,
                                                           uint32_t factor) {
  const __m128i product =
      _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<int64_t>(crc)),
                           _mm_cvtsi32_si128(static_cast<int>(factor)), 0);
  return _mm_crc32_u64(0, static_cast<uint64_t>(_mm_cvtsi128_si64(product)));
}

__attribute__((target("sse4.2,pclmul"))) uint32_t ExtendThreeLanes(
    uint64_t c, const unsigned char* p, size_t n) {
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
    c = MovePast(c, kPastTwoLanes) ^ MovePast(c1, kPastOneLane) ^ c2;
  }
  return ExtendOneLane(c, p, n);
}
#endif

}  // namespace

uint32_t ExtendCrc32cPortable(uint32_t crc, std::string_view bytes) {
  return ~ExtendPortable(
      ~crc, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

#if defined(__x86_64__)
uint32_t ExtendCrc32cOneChain(uint32_t crc, std::string_view bytes) {
  return ~ExtendOneLane(
      ~crc, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
#endif

uint32_t ExtendCrc32c(uint32_t crc, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  crc = ~crc;
#if defined(__x86_64__)
  static const bool has_crc = __builtin_cpu_supports("sse4.2");
  static const bool has_clmul = has_crc && __builtin_cpu_supports("pclmul");
  if (has_clmul) return ~ExtendThreeLanes(crc, p, bytes.size());
  if (has_crc) return ~ExtendOneLane(crc, p, bytes.size());
#endif
  return ~ExtendPortable(crc, p, bytes.size());  // no SSE4.2
}

uint32_t CombineCrc32c(uint32_t crc_a, uint32_t crc_b, uint64_t bytes_b) {
  return MultiplyModP(PowerOfX(8 * bytes_b), crc_a) ^ crc_b;
}

uint32_t Crc32cOfPieces(std::span<const std::string_view> pieces) {
  uint32_t crc = 0;
  for (std::string_view piece : pieces) crc = ExtendCrc32c(crc, piece);
  return crc;
}

}  // namespace zuduvora::platform
