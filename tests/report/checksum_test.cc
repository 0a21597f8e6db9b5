#include "report/checksum.h"

#include <gtest/gtest.h>

#include <string_view>

namespace zuduvora {
namespace {

// The journal on disk keeps these values: the CRC-32C check value and a
// few more, whole and extended piece by piece.
TEST(ChecksumTest, KnownValues) {
  struct Case {
    std::string_view bytes;
    uint32_t crc;
  } const cases[] = {
      {"", 0},
      {"a", 0xC1D04330},
      {"123456789", 0xE3069283},
      {std::string_view("\0\0\0\0", 4), 0x48674BC7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtendCrc32c(0, c.bytes), c.crc) << c.bytes;
    for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      EXPECT_EQ(ExtendCrc32c(ExtendCrc32c(0, c.bytes.substr(0, cut)),
                             c.bytes.substr(cut)),
                c.crc);
    }
  }
}

}  // namespace
}  // namespace zuduvora
