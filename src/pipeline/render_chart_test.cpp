// Colour of the finished colour-chart DNG against other raw developers'
// exports of the same file, measured in CIEDE2000 over the 24 chart
// patches; and the CIEDE2000 helper against its published test pairs.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "pipeline/render.h"
#include "pipeline/source.h"
#include "pipeline/testing/ciede2000.h"
#include "pipeline/testing/images.h"

namespace osprane::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::ciede2000;
using testing::Lab;

// The test pairs of Sharma, Wu and Dalal (2005), "The CIEDE2000
// color-difference formula: implementation notes, supplementary test data,
// and mathematical observations".
TEST(Ciede2000, MatchesThePublishedTestPairs) {
  struct Pair {
    Lab a, b;
    double de;
  };
  const Pair pairs[] = {
      {{50.0000, 2.6772, -79.7751}, {50.0000, 0.0000, -82.7485}, 2.0425},
      {{50.0000, 3.1571, -77.2803}, {50.0000, 0.0000, -82.7485}, 2.8615},
      {{50.0000, 2.8361, -74.0200}, {50.0000, 0.0000, -82.7485}, 3.4412},
      {{50.0000, -1.3802, -84.2814}, {50.0000, 0.0000, -82.7485}, 1.0000},
      {{50.0000, -1.1848, -84.8006}, {50.0000, 0.0000, -82.7485}, 1.0000},
      {{50.0000, -0.9009, -85.5211}, {50.0000, 0.0000, -82.7485}, 1.0000},
      {{50.0000, 0.0000, 0.0000}, {50.0000, -1.0000, 2.0000}, 2.3669},
      {{50.0000, -1.0000, 2.0000}, {50.0000, 0.0000, 0.0000}, 2.3669},
      {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0009}, 7.1792},
      {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0010}, 7.1792},
      {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0011}, 7.2195},
      {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0012}, 7.2195},
      {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0009, -2.4900}, 4.8045},
      {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0010, -2.4900}, 4.8045},
      {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0011, -2.4900}, 4.7461},
      {{50.0000, 2.5000, 0.0000}, {50.0000, 0.0000, -2.5000}, 4.3065},
      {{50.0000, 2.5000, 0.0000}, {73.0000, 25.0000, -18.0000}, 27.1492},
      {{50.0000, 2.5000, 0.0000}, {61.0000, -5.0000, 29.0000}, 22.8977},
      {{50.0000, 2.5000, 0.0000}, {56.0000, -27.0000, -3.0000}, 31.9030},
      {{50.0000, 2.5000, 0.0000}, {58.0000, 24.0000, 15.0000}, 19.4535},
      {{50.0000, 2.5000, 0.0000}, {50.0000, 3.1736, 0.5854}, 1.0000},
      {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2972, 0.0000}, 1.0000},
      {{50.0000, 2.5000, 0.0000}, {50.0000, 1.8634, 0.5757}, 1.0000},
      {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2592, 0.3350}, 1.0000},
      {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
      {{63.0109, -31.0961, -5.8663}, {62.8187, -29.7946, -4.0864}, 1.2630},
      {{61.2901, 3.7196, -5.3901}, {61.4292, 2.2480, -4.9620}, 1.8731},
      {{35.0831, -44.1164, 3.7933}, {35.0232, -40.0716, 1.5901}, 1.8645},
      {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
      {{36.4612, 47.8580, 18.3852}, {36.2715, 50.5065, 21.2231}, 1.4146},
      {{90.8027, -2.0831, 1.4410}, {91.1528, -1.6435, 0.0447}, 1.4441},
      {{90.9257, -0.5406, -0.9208}, {88.6381, -0.8985, -0.7239}, 1.5381},
      {{6.7747, -0.2908, -2.4247}, {5.8714, -0.0985, -2.2286}, 0.6377},
      {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
  };
  for (std::size_t i = 0; i < std::size(pairs); ++i) {
    EXPECT_NEAR(ciede2000(pairs[i].a, pairs[i].b), pairs[i].de, 5e-5) << "pair " << i + 1;
    EXPECT_NEAR(ciede2000(pairs[i].b, pairs[i].a), pairs[i].de, 5e-5) << "pair " << i + 1 << " swapped";
  }
  const Lab white = testing::lab_of_srgb({1.0, 1.0, 1.0});
  EXPECT_NEAR(white[0], 100.0, 1e-3);
  EXPECT_NEAR(white[1], 0.0, 1e-3);
  EXPECT_NEAR(white[2], 0.0, 1e-3);
}

// Patch centres of the chart in the 1734-pixel-wide development, four rows
// of six; the mean of a 25 × 25 box around each.
constexpr double kChartWidth = 1734.0;
std::vector<Lab> patches(const raster::Image<raster::Rgb>& encoded) {
  const double off_x = (kChartWidth - static_cast<double>(encoded.width)) / 2.0;
  const double off_y = (1156.0 - static_cast<double>(encoded.height)) / 2.0;
  std::vector<Lab> out;
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 6; ++i) {
      const auto cx = static_cast<long>((247.0 + 37.3 * i) * 2.89 - off_x);
      const auto cy = static_cast<long>((215.0 + 35.2 * j) * 2.89 - off_y);
      std::array<double, 3> sum{};
      int n = 0;
      for (long y = cy - 12; y <= cy + 12; ++y)
        for (long x = cx - 12; x <= cx + 12; ++x) {
          const auto& p = encoded.at(static_cast<std::size_t>(x), static_cast<std::size_t>(y));
          for (int k = 0; k < 3; ++k) sum[k] += p[k];
          ++n;
        }
      out.push_back(testing::lab_of_srgb({sum[0] / n, sum[1] / n, sum[2] / n}));
    }
  }
  return out;
}

double mean_de(const std::vector<Lab>& a, const std::vector<Lab>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += ciede2000(a[i], b[i]);
  return s / static_cast<double>(a.size());
}

TEST(RenderChart, PatchesAgainstOtherRawDevelopers) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const fs::path dng = data / "dng/tinydng_colorchart.dng";
  const std::vector<std::uint8_t> bytes = osprane::testing::read_file(dng);
  const auto source = load_source(bytes);
  ASSERT_TRUE(source) << source.error();
  ASSERT_EQ(source->image->width, 1734u);
  ASSERT_EQ(source->image->height, 1156u);
  RenderRequest r;
  r.width = source->image->width;
  r.height = source->image->height;
  r.exact = true;
  const Rendered ours = render(*source->image, source->info, develop::settings::DevelopSettings{}, r);
  const auto ours_encoded = raster::map(ours.image, [](const raster::Rgba8& p) {
    return raster::Rgb{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
  });
  const std::vector<Lab> mine = patches(ours_encoded);

  const osprane::testing::TempDir dir;
  std::vector<std::pair<std::string, std::vector<Lab>>> peers;
  if (osprane::testing::have_tool("darktable-cli")) {
    const fs::path out = dir.path() / "darktable.png";
    int status = 0;
    osprane::testing::run_command("darktable-cli '" + dng.string() + "' '" + out.string() + "' --core --configdir '" +
                                      (dir.path() / "dtconf").string() + "' >/dev/null 2>&1",
                                  &status);
    if (const auto img = testing::load_with_convert(out); status == 0 && img) peers.emplace_back("darktable", patches(*img));
  }
  if (osprane::testing::have_tool("rawtherapee-cli")) {
    const fs::path out = dir.path() / "rawtherapee.png";
    int status = 0;
    osprane::testing::run_command("rawtherapee-cli -o '" + out.string() + "' -n -Y -d -c '" + dng.string() +
                                      "' >/dev/null 2>&1",
                                  &status);
    if (const auto img = testing::load_with_convert(out); status == 0 && img)
      peers.emplace_back("rawtherapee", patches(*img));
  }
  if (peers.empty()) GTEST_SKIP() << "neither darktable-cli nor rawtherapee-cli is installed";
  for (const auto& [name, lab] : peers) {
    const double de = mean_de(mine, lab);
    std::printf("mean CIEDE2000 of the 24 chart patches, ours against %s: %.2f\n", name.c_str(), de);
    RecordProperty("mean_de2000_" + name, std::to_string(de));
    // A channel or white-balance mix-up lands far beyond the spread between
    // developers' default looks.
    EXPECT_LT(de, 8.0) << name;
  }
  if (peers.size() == 2) {
    std::printf("mean CIEDE2000 of the 24 chart patches, darktable against rawtherapee: %.2f\n",
                mean_de(peers[0].second, peers[1].second));
  }
}

}  // namespace
}  // namespace osprane::pipeline
