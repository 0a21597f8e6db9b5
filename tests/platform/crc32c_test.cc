#include "platform/crc32c.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace zuduvora::platform {
namespace {

TEST(Crc32cTest, KnownValuesAndPieces) {
  // The check value of CRC-32C, and the empty text.
  for (auto extend : {ExtendCrc32c, ExtendCrc32cPortable}) {
    EXPECT_EQ(extend(0, "123456789"), 0xE3069283u);
    EXPECT_EQ(extend(0, ""), 0u);
  }
#if defined(__x86_64__)
  // The one chain a processor without PCLMUL takes, at every tail length.
  if (__builtin_cpu_supports("sse4.2")) {
    EXPECT_EQ(ExtendCrc32cOneChain(0, "123456789"), 0xE3069283u);
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (size_t size = 0; size <= text.size(); ++size) {
      const std::string_view piece(text.data(), size);
      ASSERT_EQ(ExtendCrc32cOneChain(0x1234567u, piece),
                ExtendCrc32cPortable(0x1234567u, piece))
          << size;
    }
  }
#endif
  // Both ways agree at every length and alignment, and piece by piece.
  std::mt19937 random(7);
  std::string bytes(300, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  for (size_t start = 0; start < 9; ++start) {
    for (size_t size = 0; start + size <= bytes.size(); size += 7) {
      const std::string_view piece(bytes.data() + start, size);
      const uint32_t whole = ExtendCrc32c(0, piece);
      ASSERT_EQ(whole, ExtendCrc32cPortable(0, piece)) << start << " " << size;
      const size_t half = size / 2;
      ASSERT_EQ(whole, ExtendCrc32c(ExtendCrc32c(0, piece.substr(0, half)),
                                    piece.substr(half)));
    }
  }
  // Around the rounds of three lanes of 4 KiB that the instruction checks
  // side by side.
  bytes.resize(45000);
  for (char& c : bytes) c = static_cast<char>(random());
  for (size_t start = 0; start < 9; ++start) {
    for (size_t size :
         {12287, 12288, 12289, 12295, 24575, 24576, 24583, 40000}) {
      const std::string_view piece(bytes.data() + start, size);
      ASSERT_EQ(ExtendCrc32c(0, piece), ExtendCrc32cPortable(0, piece))
          << start << " " << size;
    }
  }
}

TEST(Crc32cTest, LongTextsCombinedAndInPieces) {
  // Long enough for many rounds of the three lanes, with a tail, and cut
  // as the parts of a log are before their checksums are combined.
  std::mt19937 random(11);
  std::string bytes((size_t{13} << 20) + 12345, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  const std::string_view all(bytes);
  const uint32_t portable = ExtendCrc32cPortable(0, all);
  EXPECT_EQ(ExtendCrc32c(0, all), portable);
  for (size_t cut : {size_t{0}, size_t{1}, size_t{98303}, size_t{5} << 20,
                     bytes.size()}) {
    EXPECT_EQ(CombineCrc32c(ExtendCrc32c(0, all.substr(0, cut)),
                            ExtendCrc32c(0, all.substr(cut)),
                            bytes.size() - cut),
              portable)
        << cut;
  }
  // Pieces of every size, parts of a piece and pieces of a part.
  const std::string_view pieces[] = {all.substr(0, 3), all.substr(3, 6 << 20),
                                     all.substr(3 + (6 << 20), 1),
                                     all.substr(4 + (6 << 20))};
  EXPECT_EQ(Crc32cOfPieces(pieces), portable);
  EXPECT_EQ(Crc32cOfPieces(std::span(pieces, 1)),
            ExtendCrc32cPortable(0, pieces[0]));
  EXPECT_EQ(Crc32cOfPieces({}), 0u);
}

}  // namespace
}  // namespace zuduvora::platform
