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
}

}  // namespace
}  // namespace zuduvora::platform
