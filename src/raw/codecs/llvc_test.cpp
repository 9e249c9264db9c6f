#include "raw/codecs/llvc.h"

#include <gtest/gtest.h>

#include <random>

#include "base/parallel.h"
#include "raw/codecs/testing/llvc_encode.h"

namespace osprane::raw::llvc {
namespace {

using testing::BitSink;

// A reader over the bits written so far, and its budget.
struct Stream {
  std::vector<std::uint8_t> bytes;
  std::uint64_t budget;
};

Stream of(const BitSink& sink) { return {sink.bytes, sink.bits()}; }

RawResult<std::vector<std::int32_t>> decode(const Stream& s, std::size_t width) {
  BitReader reader(s.bytes);
  return vld_decode_line(reader, s.budget, width);
}

std::string error_of(const RawResult<std::vector<std::int32_t>>& r) {
  return r ? std::string("no error") : r.error().message();
}

TEST(LlvcLine, RoundTripsRandomLines) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 400; ++trial) {
    const std::size_t width = 1 + random() % 300;
    const unsigned depth = random() % 25;
    std::vector<std::int32_t> line(width);
    for (auto& v : line) {
      const unsigned d = random() % (depth + 1);
      const std::int32_t m = d == 0 || random() % 3 == 0 ? 0 : static_cast<std::int32_t>(random() & ((1u << d) - 1));
      v = random() % 2 ? -m : m;
    }
    // Runs of zero groups.
    if (trial % 3 == 0) std::fill(line.begin() + static_cast<std::ptrdiff_t>(width / 3), line.begin() + static_cast<std::ptrdiff_t>(2 * width / 3), 0);
    // Two lines back to back from one reader, as a half holds them.
    BitSink sink;
    testing::encode_line(sink, line);
    testing::encode_line(sink, line);
    BitReader reader(sink.bytes);
    for (int copy = 0; copy < 2; ++copy) {
      const auto got = vld_decode_line(reader, sink.bits(), width);
      ASSERT_TRUE(got.has_value()) << trial << ": " << got.error().message();
      ASSERT_EQ(*got, line) << trial << " copy " << copy;
    }
    EXPECT_EQ(reader.consumed_bits(), sink.bits()) << trial;
  }
}

TEST(LlvcLine, HeaderCodes) {
  // Width 5: two groups, five samples kept.
  {
    BitSink s;
    testing::encode_line(s, {1, -2, 3, 0, 5});
    EXPECT_EQ(*decode(of(s), 5), (std::vector<std::int32_t>{1, -2, 3, 0, 5}));
  }
  // First bit 0: DPT 0 and a zero group; then mode 1 with one group left
  // (r = 0): bit 0 runs to the end without more bits.
  {
    BitSink s;
    s.put(0b00, 2);
    EXPECT_EQ(*decode(of(s), 8), std::vector<std::int32_t>(8, 0));
  }
  // 1, 0, 1: DPT 1; magnitudes 1 0 1 1; signs come after the next header.
  {
    BitSink s;
    s.put(0b101, 3);
    s.put(0b1011, 4);
    s.put(0b0101, 4);  // signs of the three non-zero magnitudes: +, -, + ... then one more
    EXPECT_EQ(*decode(of(s), 4), (std::vector<std::int32_t>{1, 0, -1, 1}));
  }
  // From DPT 0: 1, 0, 24 zeros, 1 gives DPT 25; 25 zeros have no 1 at all.
  {
    BitSink s;
    s.put(0b10, 2);
    s.put(1, 25);
    EXPECT_EQ(error_of(decode(of(s), 4)), "corrupt raw data: ARW6 VLD: DPT exceeds MAX_DPT");
    BitSink t;
    t.put(0b10, 2);
    t.put(0, 25);
    EXPECT_EQ(error_of(decode(of(t), 4)), "corrupt raw data: ARW6 VLD: DPT code exceeds MAX_DPT");
  }
  // A stream cut short fails rather than reading zeros.
  {
    BitSink s;
    testing::encode_line(s, {100, 200, 300, 400});
    Stream cut = of(s);
    cut.budget -= 1;
    EXPECT_EQ(error_of(decode(cut, 4)), "corrupt raw data: ARW6 VLD: past the end of its half");
  }
}

TEST(LlvcLine, DepthDecreases) {
  // DPT 5 (1, 0, 0000 1), zero magnitudes; then 1, 1, 0, 0, 1: DPT 2.
  BitSink s;
  s.put(0b10, 2);
  s.put(1, 5);
  s.put(0, 20);      // four magnitudes of 5 bits
  s.put(0b11001, 5);  // DPT 5 -> 2
  s.put(0b11, 2);
  s.put(0b10, 2);
  s.put(0, 2);
  s.put(0, 2);
  s.put(0b00, 2);  // signs of the second group (+, +)
  ASSERT_TRUE(decode(of(s), 8).has_value());
  EXPECT_EQ(*decode(of(s), 8), (std::vector<std::int32_t>{0, 0, 0, 0, 3, 2, 0, 0}));
  // 1, 1, 0, 0, 0, 0 from DPT 5: DPT 0 and mode 1.
  BitSink t;
  t.put(0b10, 2);
  t.put(1, 5);
  t.put(0, 20);
  t.put(0b110000, 6);
  t.put(0b1, 1);   // mode 1: a new depth follows
  t.put(0b1, 1);   // z = 0: DPT 1
  t.put(0b1111, 4);
  t.put(0b0000, 4);
  ASSERT_TRUE(decode(of(t), 12).has_value());
  EXPECT_EQ(*decode(of(t), 12), (std::vector<std::int32_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}));
}

TEST(LlvcLine, ZeroRunLengths) {
  // Mode 1 with three groups after the current one (L = 3).
  struct Case {
    std::uint32_t bits;
    unsigned count;
    std::size_t zero_groups;
  };
  const Case cases[] = {
      {0b010, 3, 1},     // run 2: one zero group
      {0b011, 3, 2},     // run 3
      {0b00100, 5, 3},   // run 4
      {0b00111, 5, 6},   // run 7, cut by the end of the line
      {0b000, 3, 4},     // to the end of the line
  };
  for (const Case& c : cases) {
    BitSink s;
    s.one(0);  // group 0: DPT 0, mode 1
    s.put(c.bits, c.count);
    // When the run ends early the next group reads a DPT: 1 (z = 0), ones.
    const std::size_t zero_groups = std::min<std::size_t>(c.zero_groups, 4);
    if (zero_groups < 4) {
      s.one(1);
      s.put(0xF, 4);
    }
    // Every later group keeps DPT 1 with ones.
    for (std::size_t g = zero_groups + 2; g < 5; ++g) {
      s.one(0);
      s.put(0, 4);  // signs of the previous group
      s.put(0xF, 4);
    }
    if (zero_groups < 4) s.put(0, 4);  // signs of the last group
    const auto got = decode(of(s), 20);
    ASSERT_TRUE(got.has_value()) << c.bits << ": " << got.error().message();
    std::vector<std::int32_t> want(20, 1);
    std::fill_n(want.begin(), 4 * (1 + zero_groups), 0);
    EXPECT_EQ(*got, want) << c.bits;
  }
}

TEST(LlvcLift, WorkedExamplesAndChecks) {
  const Plane low{{10}, 1, 1}, high{{4}, 1, 1};
  EXPECT_EQ(lines(low, high, 0, false)->samples, (std::vector<std::int32_t>{8, 12}));
  EXPECT_EQ(lines(low, high, 0, true)->samples, (std::vector<std::int32_t>{8, 12}));
  // A single low row and no high rows stays as it is.
  const Plane row{{5, -7, 9}, 3, 1};
  EXPECT_EQ(*lines(row, Plane::zeros(3, 0), 0, true), row);
  // Two low rows and four high rows do not fit together.
  const auto bad = lines(Plane::zeros(2, 2), Plane::zeros(2, 4), 0, true);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "corrupt raw data: ARW6 wavelet: band sizes do not match");
  const auto short_plane = lines(Plane{{1, 2, 3}, 2, 2}, Plane::zeros(2, 2), 0, true);
  EXPECT_EQ(short_plane.error().message(), "corrupt raw data: ARW6 wavelet: plane size mismatch");
}

// The lifting written out directly on one signal, without the row
// machinery: position 2n + p low, 2n + 1 - p high, indexes clamped.
std::vector<std::int64_t> reference(const std::vector<std::int64_t>& l, const std::vector<std::int64_t>& h, int p) {
  const auto at = [](const std::vector<std::int64_t>& v, long n) -> std::int64_t {
    if (v.empty()) return 0;
    return v[static_cast<std::size_t>(std::clamp<long>(n, 0, static_cast<long>(v.size()) - 1))];
  };
  const auto fdiv = [](std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  std::vector<std::int64_t> u(l.size()), out(l.size() + h.size());
  for (long n = 0; n < static_cast<long>(l.size()); ++n) u[n] = l[n] - fdiv(at(h, n - 1 + p) + at(h, n + p) + 2, 4);
  for (long n = 0; n < static_cast<long>(l.size()); ++n) out[2 * n + p] = u[n];
  for (long n = 0; n < static_cast<long>(h.size()); ++n) out[2 * n + 1 - p] = h[n] + fdiv(at(u, n - p) + at(u, n - p + 1), 2);
  return out;
}

TEST(LlvcLift, MatchesTheDirectFormulaOnRandomBands) {
  std::mt19937 random(11);
  for (int trial = 0; trial < 200; ++trial) {
    const unsigned p = random() % 2;
    const std::size_t total = 1 + random() % 40;
    const std::size_t nl = (total + 1 - p) / 2, nh = total - nl;
    const std::size_t other = 1 + random() % 5;
    const bool vertical = trial % 2 == 0;
    Plane low = vertical ? Plane::zeros(other, nl) : Plane::zeros(nl, other);
    Plane high = vertical ? Plane::zeros(other, nh) : Plane::zeros(nh, other);
    for (auto& v : low.samples) v = static_cast<std::int32_t>(random() % 20001) - 10000;
    for (auto& v : high.samples) v = static_cast<std::int32_t>(random() % 20001) - 10000;
    const auto joined = lines(low, high, p, vertical);
    ASSERT_TRUE(joined.has_value()) << joined.error().message();
    for (std::size_t k = 0; k < other; ++k) {
      std::vector<std::int64_t> l, h;
      for (std::size_t n = 0; n < nl; ++n) l.push_back(vertical ? low.samples[n * other + k] : low.samples[k * nl + n]);
      for (std::size_t n = 0; n < nh; ++n) h.push_back(vertical ? high.samples[n * other + k] : high.samples[k * nh + n]);
      const auto want = reference(l, h, static_cast<int>(p));
      for (std::size_t i = 0; i < total; ++i) {
        const std::int32_t got = vertical ? joined->samples[i * other + k] : joined->samples[k * total + i];
        ASSERT_EQ(got, want[i]) << trial << " " << k << " " << i;
      }
    }
  }
}

TEST(LlvcLift, TwoDimensionalLevelIsThreadCountFree) {
  std::mt19937 random(3);
  const auto band = [&](std::size_t w, std::size_t h) {
    Plane p = Plane::zeros(w, h);
    for (auto& v : p.samples) v = static_cast<std::int32_t>(random() % 4001) - 2000;
    return p;
  };
  const Plane ll = band(33, 39), hr = band(33, 40), hc = band(32, 39), hh = band(32, 40);
  const auto many = inverse_53_2d(ll, hr, hc, hh, 1);
  ASSERT_TRUE(many.has_value()) << many.error().message();
  EXPECT_EQ(many->width, 65u);
  EXPECT_EQ(many->height, 79u);
  base::PoolThreadLimit one(1);
  EXPECT_EQ(*inverse_53_2d(ll, hr, hc, hh, 1), *many);
}

TEST(LlvcLine, RandomBitsNeverOverrunTheirBudget) {
  std::mt19937 random(5);
  for (int trial = 0; trial < 2000; ++trial) {
    std::vector<std::uint8_t> bytes(1 + random() % 64);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    BitReader reader(bytes);
    const std::uint64_t budget = 8 * bytes.size();
    const auto got = vld_decode_line(reader, budget, 1 + random() % 200);
    if (got) {
      EXPECT_LE(reader.consumed_bits(), budget);
    }
  }
}

}  // namespace
}  // namespace osprane::raw::llvc
