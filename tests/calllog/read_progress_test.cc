#include "calllog/read_progress.h"

#include <gtest/gtest.h>

#include <string>

namespace zuduvora {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr size_t kMiB = size_t{1} << 20;

TEST(ReadProgressTest, DrawsAfterHalfASecondAtMostTenTimesASecond) {
  // A 4 MiB file; each step reads some more at the given time.
  struct Step {
    size_t bytes;
    int64_t now_ms;
    std::string drawn;
  } steps[] = {
      {kMiB, 100, ""},
      {kMiB, 499, ""},
      {0, 500, "\rzuduvora: 2,0 MiB gelesen (50 %), 4,0 MiB/s"},
      {kMiB, 599, ""},
      {0, 600, "\rzuduvora: 3,0 MiB gelesen (75 %), 5,0 MiB/s"},
      // A log that grows while it is read stays at 100 %; a shorter line
      // blanks out the rest of the longer one.
      {2 * kMiB, 1000, "\rzuduvora: 5,0 MiB gelesen (100 %), 5,0 MiB/s"},
      {0, 10000, "\rzuduvora: 5,0 MiB gelesen (100 %), 512,0 KiB/s"},
      {0, 1000000, "\rzuduvora: 5,0 MiB gelesen (100 %), 5,1 KiB/s  "},
  };
  ReadProgress progress(4 * kMiB, 0);
  for (const Step& step : steps) {
    EXPECT_EQ(progress.Advance(step.bytes, step.now_ms * kMs), step.drawn)
        << "at " << step.now_ms << " ms";
  }
  EXPECT_EQ(progress.Erase(), "\r" + std::string(44, ' ') + "\r");
  EXPECT_EQ(progress.Erase(), "");
}

TEST(ReadProgressTest, UnknownSizeShowsNoShare) {
  ReadProgress progress(-1, 1000 * kMs);
  EXPECT_EQ(progress.Advance(1536, 2000 * kMs),
            "\rzuduvora: 1,5 KiB gelesen, 1,5 KiB/s");
  EXPECT_EQ(progress.Advance(size_t{3} << 30, 4000 * kMs),
            "\rzuduvora: 3,0 GiB gelesen, 1,0 GiB/s");
}

TEST(ReadProgressTest, QuickReadDrawsAndErasesNothing) {
  ReadProgress progress(100, 0);
  EXPECT_EQ(progress.Advance(100, 10 * kMs), "");
  EXPECT_EQ(progress.Advance(0, 11 * kMs), "");
  EXPECT_EQ(progress.Erase(), "");
}

}  // namespace
}  // namespace zuduvora
