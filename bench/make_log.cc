// Writes a deterministic, realistic connection log of about SIZE bytes to
// standard output.
//
//   zuduvora_make_log SIZE [typical|worst|longest] [SEED]
//
// typical: field 1 is 19 bytes of date and time, about 60 % of the calls are
// outgoing, MSN indexes lean towards 0 to 2, charge units are mostly 0 to 40,
// lines end in CR LF.  worst: every call is outgoing on MSN 0 and every line
// is 250 to 255 bytes long.  longest: as worst, but every line is 255 bytes
// long, the longest line that is read whole.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// splitmix64: small, fast and the same on every machine.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 to n - 1.
  uint64_t Below(uint64_t n) { return Next() % n; }

 private:
  uint64_t state_;
};

int MsnIndex(Random& random) {
  // 0, 1 and 2 take 80 % of the calls.
  static constexpr int kWeights[10] = {35, 25, 20, 6, 4, 3, 3, 2, 1, 1};
  int pick = static_cast<int>(random.Below(100));
  for (int i = 0; i < 10; ++i) {
    if (pick < kWeights[i]) return i;
    pick -= kWeights[i];
  }
  return 0;
}

int ChargeUnits(Random& random) {
  uint64_t kind = random.Below(100);
  if (kind < 30) return 0;
  if (kind < 95) return static_cast<int>(random.Below(41));
  return 41 + static_cast<int>(random.Below(400));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SIZE [typical|worst|longest] [SEED]\n", argv[0]);
    return 2;
  }
  const uint64_t size = std::strtoull(argv[1], nullptr, 10);
  const bool longest = argc > 2 && std::strcmp(argv[2], "longest") == 0;
  const bool worst = longest || (argc > 2 && std::strcmp(argv[2], "worst") == 0);
  Random random(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);

  static const char* const kProtocols[] = {"X.75", "HDLC", "V.110", "V.120"};
  static const char* const kRates[] = {"64000", "56000", "38400", "19200"};
  static const char* const kLeds[] = {"----", "-X--", "X-X-", "--XX"};

  std::string out;
  out.reserve(size_t{1} << 20);
  uint64_t written = 0;
  uint64_t seconds = 0;  // since 01.01.2026 00:00:00
  char line[512];
  for (;;) {
    seconds += 30 + random.Below(900);
    const uint64_t day = seconds / 86400;
    const int month = static_cast<int>((day / 28) % 12) + 1;
    const int year = 2026 + static_cast<int>(day / 336);
    const bool outgoing = worst || random.Below(100) < 60;
    const int msn = worst ? 0 : MsnIndex(random);
    const uint64_t duration = random.Below(100) < 10 ? 0 : 5 + random.Below(7200);
    const int units = ChargeUnits(random);
    int n = std::snprintf(
        line, sizeof(line),
        "%02d.%02d.%04d %02d:%02d:%02d,%s,0%llu,%d,%llu,%llu,%d,%04llX,%04llX,"
        "%s,%llu,%llu,%s,%s,%llu,%llu,%d.%02d",
        static_cast<int>(day % 28) + 1, month, year,
        static_cast<int>(seconds / 3600 % 24), static_cast<int>(seconds / 60 % 60),
        static_cast<int>(seconds % 60), outgoing ? "OUT" : "IN",
        static_cast<unsigned long long>(30000000 + random.Below(990000000)), msn,
        static_cast<unsigned long long>(random.Below(2000000)),
        static_cast<unsigned long long>(random.Below(500000)), units,
        static_cast<unsigned long long>(0x3400 + random.Below(0x100)),
        static_cast<unsigned long long>(random.Below(0x10)),
        kLeds[random.Below(4)], static_cast<unsigned long long>(16 + random.Below(90)),
        static_cast<unsigned long long>(duration), kProtocols[random.Below(4)],
        kRates[random.Below(4)], static_cast<unsigned long long>(random.Below(256)),
        static_cast<unsigned long long>(random.Below(256)), units * 12 / 100,
        units * 12 % 100);
    if (worst) {
      // Pad the cost field with zeros to 250 to 255 bytes (longest: 255).
      const int target = longest ? 255 : 250 + static_cast<int>(random.Below(6));
      while (n < target) line[n++] = '0';
    }
    line[n++] = '\r';
    line[n++] = '\n';
    if (written + static_cast<uint64_t>(n) > size) break;
    out.append(line, static_cast<size_t>(n));
    written += static_cast<uint64_t>(n);
    if (out.size() >= (size_t{1} << 20)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
