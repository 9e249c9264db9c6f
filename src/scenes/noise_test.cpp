#include "scenes/noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace osprane::scenes::noise {
namespace {

TEST(LatticeHash, KnownValuesAndAsymmetry) {
  // Worked by hand from the mixing steps.
  std::uint32_t h = 0;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  EXPECT_EQ(lattice_hash(0, 0, 0), h ^ (h >> 15));
  EXPECT_EQ(lattice_hash(0, 0, 0), 0u);
  std::uint32_t a = 1u * 0xCB1AB31Fu;
  a ^= a >> 13;
  a *= 0x5BD1E995u;
  EXPECT_EQ(lattice_hash(1, 0, 0), a ^ (a >> 15));
  // Negative coordinates are their two's-complement patterns.
  EXPECT_EQ(lattice_hash(5, -1, 3), detail::hash_bits(5, 0xFFFFFFFFu, 3));
  int differ = 0;
  for (int i = 0; i < 50; ++i)
    differ += hash01(7, i, i + 1) != hash01(7, i + 1, i);
  EXPECT_EQ(differ, 50);
}

TEST(LatticeHash, UnitRangeFromLow24Bits) {
  for (std::int32_t i = -1000; i < 1000; ++i) {
    float const h = hash01(3, i, 7 * i);
    ASSERT_GE(h, 0.0f);
    ASSERT_LT(h, 1.0f);
    ASSERT_EQ(h, static_cast<float>(lattice_hash(3, i, 7 * i) & 0xFFFFFF) / 16777216.0f);
  }
}

TEST(Noise, ZeroAtLatticePoints) {
  struct Case { std::uint32_t seed; float x, y; };
  for (auto c : std::vector<Case>{{0, 0, 0}, {1, 3, -4}, {99, -17, 250}, {0xFFFFFFFF, 1000, -1000}, {42, -1, -1}})
    EXPECT_EQ(noise(c.seed, c.x, c.y), 0.0f) << c.seed << " " << c.x << " " << c.y;
}

TEST(Noise, ContinuousAcrossCellBorders) {
  // Approaching a border from both sides, including x = 0 where floor
  // changes sign and the cell index goes from -1 to 0.
  for (float border : {-3.0f, -1.0f, 0.0f, 1.0f, 5.0f}) {
    for (float y : {0.25f, 0.5f, 0.9f, -2.3f}) {
      float const eps = 1e-4f;
      EXPECT_NEAR(noise(11, border - eps, y), noise(11, border + eps, y), 1e-3f) << border << " " << y;
      EXPECT_NEAR(noise(11, y, border - eps), noise(11, y, border + eps), 1e-3f) << border << " " << y;
    }
  }
}

TEST(Noise, BoundedAndFinite) {
  float lo = 0, hi = 0;
  for (int i = 0; i < 200000; ++i) {
    float const x = static_cast<float>(i % 997) * 0.0731f - 30.0f;
    float const y = static_cast<float>(i / 997) * 0.0517f - 5.0f;
    float const n = noise(static_cast<std::uint32_t>(i % 13), x, y);
    ASSERT_TRUE(std::isfinite(n));
    lo = std::min(lo, n);
    hi = std::max(hi, n);
  }
  EXPECT_GE(lo, -0.75f);
  EXPECT_LE(hi, 0.75f);
  EXPECT_LT(lo, -0.3f);
  EXPECT_GT(hi, 0.3f);
}

TEST(Noise, SaturatingCells) {
  struct Case { float x; std::int32_t want; };
  float const nan = std::numeric_limits<float>::quiet_NaN();
  float const inf = std::numeric_limits<float>::infinity();
  for (auto c : std::vector<Case>{{nan, 0}, {inf, INT32_MAX}, {-inf, INT32_MIN}, {3e9f, INT32_MAX},
                                  {-3e9f, INT32_MIN}, {-2147483648.0f, INT32_MIN}, {-1.0f, -1}, {7.0f, 7}})
    EXPECT_EQ(saturate_i32(c.x), c.want) << c.x;
  // Far-out coordinates stay finite (the neighbour cell wraps around).
  EXPECT_TRUE(std::isfinite(noise(1, 3e9f + 0.0f, 2.5f)));
  EXPECT_TRUE(std::isfinite(noise(1, 2147483520.5f, -2147483648.0f)));
}

TEST(Fbm, OneOctaveIsScaledNoise) {
  for (float x : {-2.7f, 0.1f, 3.3f, 17.9f})
    for (float y : {-0.4f, 0.77f, 9.1f})
      EXPECT_EQ(fbm(5, x, y, 1), 1.4f * noise(5, x, y)) << x << " " << y;
}

TEST(Fbm, OctaveFrequenciesAndWeights) {
  // The single-precision frequency sequences the octaves are sampled at.
  float f = 1.0f;
  std::vector<float> fbm_f;
  for (int k = 0; k < 6; ++k, f *= 2.03f) fbm_f.push_back(f);
  std::vector<float> const fbm_want{1.0f, 2.03f, 4.1209f, 8.365426f, 16.981815f, 34.473083f};
  for (std::size_t k = 0; k < fbm_want.size(); ++k) EXPECT_FLOAT_EQ(fbm_f[k], fbm_want[k]) << k;
  float g = 1.0f;
  std::vector<float> ridged_f;
  for (int k = 0; k < 4; ++k, g *= 2.1f) ridged_f.push_back(g);
  std::vector<float> const ridged_want{1.0f, 2.1f, 4.41f, 9.261f};
  for (std::size_t k = 0; k < ridged_want.size(); ++k) EXPECT_FLOAT_EQ(ridged_f[k], ridged_want[k]) << k;
  // Two octaves by hand.
  float const x = 0.3f, y = 1.7f;
  float const two = (noise(9, x, y) + 0.5f * noise(9 + 101, x * 2.03f, y * 2.03f)) / 1.5f * 1.4f;
  EXPECT_EQ(fbm(9, x, y, 2), two);
  float const r0 = 1.0f - std::fabs(1.4f * noise(9, x, y));
  float const r1 = 1.0f - std::fabs(1.4f * noise(9 + 131, x * 2.1f, y * 2.1f));
  EXPECT_EQ(ridged(9, x, y, 2), (r0 * r0 + 0.5f * (r1 * r1)) / 1.5f);
  // The per-octave seed wraps.
  EXPECT_EQ(fbm(0xFFFFFFFFu, x, y, 2),
            (noise(0xFFFFFFFFu, x, y) + 0.5f * noise(100u, x * 2.03f, y * 2.03f)) / 1.5f * 1.4f);
  EXPECT_EQ(fbm(1, x, y, 0), 0.0f);
  EXPECT_EQ(ridged(1, x, y, 0), 0.0f);
}

TEST(Ridged, StaysInUnitRange) {
  for (int i = 0; i < 20000; ++i) {
    float const x = static_cast<float>(i) * 0.0137f - 100.0f;
    float const r = ridged(3, x, 0.37f * static_cast<float>(i % 31), 4);
    ASSERT_GE(r, 0.0f);
    ASSERT_LE(r, 1.0f);
  }
}

TEST(Smoothstep, EdgesTable) {
  float const nan = std::numeric_limits<float>::quiet_NaN();
  struct Case { float e0, e1, x, want; };
  for (auto c : std::vector<Case>{{0, 1, -1, 0},    {0, 1, 0, 0},     {0, 1, 0.5f, 0.5f}, {0, 1, 1, 1},
                                  {0, 1, 2, 1},     {0, 1, 0.25f, 0.15625f},
                                  {1, 0, 0, 1},     {1, 0, 1, 0},     {1, 0, 0.75f, 0.15625f},  // falling edge
                                  {0.5f, 0.5f, 0.5f, 0}, {0, 1, nan, 0}})
    EXPECT_EQ(smoothstep(c.e0, c.e1, c.x), c.want) << c.e0 << " " << c.e1 << " " << c.x;
}

// Writes inputs and outputs for the independent NumPy port when the port
// script asks for them; a plain run skips this.
TEST(NoiseDump, ForNumpyPort) {
  char const* path = std::getenv("OSPRANE_SCENES_NOISE_DUMP");
  if (path == nullptr) GTEST_SKIP() << "run by the NumPy comparison only";
  std::FILE* out = std::fopen(path, "wb");
  ASSERT_NE(out, nullptr);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 16);
  };
  struct HashRow { std::uint32_t seed; std::int32_t ix, iy; std::uint32_t hash; float unit; };
  std::vector<HashRow> hashes(1000000);
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    auto& r = hashes[i];
    r.seed = next();
    // Mostly small cells as painters use them, some anywhere in the range.
    if (i % 4 == 0) {
      r.ix = static_cast<std::int32_t>(next());
      r.iy = static_cast<std::int32_t>(next());
    } else {
      r.ix = static_cast<std::int32_t>(next() % 4001) - 2000;
      r.iy = static_cast<std::int32_t>(next() % 4001) - 2000;
    }
    r.hash = lattice_hash(r.seed, r.ix, r.iy);
    r.unit = hash01(r.seed, r.ix, r.iy);
  }
  struct NoiseRow { std::uint32_t seed; float x, y; std::uint32_t octaves; float n, f, r; };
  std::vector<NoiseRow> noises(200000);
  for (std::size_t i = 0; i < noises.size(); ++i) {
    auto& r = noises[i];
    r.seed = next();
    float const scale = i % 3 == 0 ? 2000.0f : 20.0f;
    r.x = (static_cast<float>(next()) / 4294967296.0f - 0.5f) * scale;
    r.y = (static_cast<float>(next()) / 4294967296.0f - 0.5f) * scale;
    if (i % 50 == 0) r.x = std::floor(r.x);
    r.octaves = 1 + next() % 6;
    r.n = noise(r.seed, r.x, r.y);
    r.f = fbm(r.seed, r.x, r.y, static_cast<int>(r.octaves));
    r.r = ridged(r.seed, r.x, r.y, static_cast<int>(std::min<std::uint32_t>(r.octaves, 4)));
  }
  std::uint32_t const counts[2] = {static_cast<std::uint32_t>(hashes.size()), static_cast<std::uint32_t>(noises.size())};
  ASSERT_EQ(std::fwrite(counts, sizeof counts, 1, out), 1u);
  ASSERT_EQ(std::fwrite(hashes.data(), sizeof(HashRow), hashes.size(), out), hashes.size());
  ASSERT_EQ(std::fwrite(noises.data(), sizeof(NoiseRow), noises.size(), out), noises.size());
  ASSERT_EQ(std::fclose(out), 0);
}

}  // namespace
}  // namespace osprane::scenes::noise
