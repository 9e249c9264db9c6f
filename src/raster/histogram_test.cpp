#include "raster/histogram.h"

#include <gtest/gtest.h>

#include <limits>

#include "json/value.h"
#include "raster/histogram_json.h"

namespace osprane::raster {
namespace {

Image<Rgba8> solid(std::size_t w, std::size_t h, Rgba8 p) { return Image<Rgba8>{PixelList<Rgba8>(w * h, p), w, h}; }

TEST(Histogram, EmptyHasZeroBinsAndNoClipping) {
  const Histogram h = Histogram::empty();
  for (const auto* bins : {&h.r, &h.g, &h.b, &h.luma})
    for (std::uint32_t v : *bins) ASSERT_EQ(v, 0u);
  EXPECT_EQ(h.total, 0u);
  EXPECT_FALSE(h.hdr.has_value());
  EXPECT_EQ(h.clipping(), (Clipping{0, 0}));
  EXPECT_EQ(Histogram::of_srgb8(Image<Rgba8>{PixelList<Rgba8>(), 0, 9}), h);
}

TEST(Histogram, Srgb8SamplesOnAGridAboveAMillionPixels) {
  struct Case {
    std::size_t w, h;
    std::uint32_t total;
  };
  for (const Case& c : {Case{1000, 1000, 1'000'000}, Case{1001, 1000, 501 * 500}, Case{6000, 4000, 1200 * 800},
                        Case{7, 3, 21}}) {
    const Histogram h = Histogram::of_srgb8(solid(c.w, c.h, {10, 20, 30, 0}));
    EXPECT_EQ(h.total, c.total) << c.w << "x" << c.h;
    EXPECT_EQ(h.r[10], c.total);
    EXPECT_EQ(h.b[30], c.total);
  }
}

TEST(Histogram, Srgb8Luma) {
  const std::pair<Rgba8, std::size_t> cases[] = {
      {{255, 0, 0, 255}, 53},    {{0, 255, 0, 0}, 182},      {{0, 0, 255, 7}, 18},
      {{128, 128, 128, 1}, 128}, {{255, 255, 255, 0}, 255},
  };
  for (const auto& [pixel, bin] : cases) {
    const Histogram h = Histogram::of_srgb8(solid(1, 1, pixel));
    EXPECT_EQ(h.luma[bin], 1u) << bin;
    EXPECT_EQ(h.r[pixel[0]], 1u);
  }
}

TEST(Histogram, Srgb8ShortListIsAContractFailure) {
  EXPECT_THROW(Histogram::of_srgb8(Image<Rgba8>{PixelList<Rgba8>(3), 2, 2}), base::ContractFailure);
}

std::size_t hdr_bin_of(float v, float stops) {
  const Rgb p{v, v, v};
  const Histogram h = Histogram::of_hdr(std::span(&p, 1), stops);
  for (std::size_t k = 0; k < 256; ++k)
    if (h.r[k] == 1) return k;
  return 999;
}

TEST(Histogram, HdrBins) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::pair<float, std::size_t> five_stops[] = {
      {0.0f, 0},    {-1.0f, 0},   {nan, 0},    {0.18f, 59},  {0.5f, 93},   {1.0f, 127},
      {1.01f, 128}, {2.0f, 153},  {4.0f, 179}, {32.0f, 255}, {1000.0f, 255}, {inf, 255},
  };
  for (const auto& [v, bin] : five_stops) EXPECT_EQ(hdr_bin_of(v, 5.0f), bin) << v;
  // Stops that are not positive or not finite bin with 0.001 but are kept.
  for (float stops : {0.0f, -3.0f, nan, inf}) {
    EXPECT_EQ(hdr_bin_of(1.5f, stops), 255u) << stops;
    EXPECT_EQ(hdr_bin_of(2.0f, stops), 255u) << stops;
    const std::size_t near_one = hdr_bin_of(1.0003f, stops);
    EXPECT_GT(near_one, 128u);
    EXPECT_LT(near_one, 255u);
  }
  const Rgb p{1, 1, 1};
  const Histogram h = Histogram::of_hdr(std::span(&p, 1), 0.0f);
  ASSERT_TRUE(h.hdr.has_value());
  EXPECT_EQ(h.hdr->from, 128u);
  EXPECT_EQ(h.hdr->stops, 0.0f);
}

TEST(Histogram, HdrSamplesEveryPixelBelowTwoMillion) {
  std::vector<Rgb> pixels(1'999'999, Rgb{0.5f, 0.5f, 0.5f});
  EXPECT_EQ(Histogram::of_hdr(pixels, 5).total, 1'999'999u);
  pixels.push_back(Rgb{0.5f, 0.5f, 0.5f});
  EXPECT_EQ(Histogram::of_hdr(pixels, 5).total, 1'000'000u);
  EXPECT_EQ(Histogram::of_hdr({}, 5).total, 0u);
}

TEST(Histogram, ClippingTakesTheLargestChannel) {
  Histogram h = Histogram::empty();
  h.total = 10;
  h.r[0] = 3;
  h.g[0] = 1;
  h.b[255] = 2;
  h.luma[255] = 9;
  EXPECT_EQ(h.clipping(), (Clipping{0.3f, 0.2f}));
}

TEST(Histogram, JsonLeavesOutAnAbsentHdr) {
  Histogram h = Histogram::of_srgb8(solid(2, 1, {0, 128, 255, 9}));
  const std::string text = json::to_text(h);
  EXPECT_EQ(text.find("\"hdr\""), std::string::npos);
  EXPECT_EQ(text.rfind(R"(,"total":2})"), text.size() - 11);
  EXPECT_EQ(text.substr(0, 10), R"({"r":[2,0,)");

  const Rgb p{2, 2, 2};
  const Histogram hdr = Histogram::of_hdr(std::span(&p, 1), 5.0f);
  const std::string hdr_text = json::to_text(hdr);
  EXPECT_NE(hdr_text.find(R"("total":1,"hdr":{"from":128,"stops":5.0}})"), std::string::npos) << hdr_text;
  // The control channel's reply is a value tree, which sorts the keys.
  const std::string sorted = json::print(json::parse(hdr_text).value());
  EXPECT_EQ(sorted.substr(0, 5), R"({"b":)");
  const auto at = [&](const char* key) { return sorted.find(key); };
  EXPECT_LT(at("\"g\""), at("\"hdr\""));
  EXPECT_LT(at("\"hdr\""), at("\"luma\""));
  EXPECT_LT(at("\"luma\""), at("\"r\""));
  EXPECT_LT(at("\"r\""), at("\"total\""));
}

}  // namespace
}  // namespace osprane::raster
