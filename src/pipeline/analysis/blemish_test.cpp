#include "pipeline/analysis/blemish.h"

#include <gtest/gtest.h>

#include <cmath>

#include "json/codec.h"
#include "pipeline/analysis/blemish_json.h"

namespace osprane::pipeline::blemish {
namespace {

using raster::Image;
using raster::Rgba8;

constexpr Rgba8 kSkin{220, 170, 140, 255};

// A 400 × 400 picture of skin with one face: box 0.25..0.75 × 0.2..0.8
// (200 × 240 pixels from (100, 80)); eyes at (160, 160) and (240, 160),
// nose (200, 200), mouth corners (180, 260) and (220, 260).
Image<Rgba8> skin(std::size_t side = 400) {
  return raster::from_fn(side, side, [](std::size_t, std::size_t) { return kSkin; });
}

FaceBox face(double width_px = 200.0) {
  FaceBox f;
  f.landmarks = {geom::Point{0.4, 0.4}, {0.6, 0.4}, {0.5, 0.5}, {0.45, 0.65}, {0.55, 0.65}};
  f.x0 = 0.5 - width_px / 800.0;
  f.x1 = 0.5 + width_px / 800.0;
  f.y0 = 0.2;
  f.y1 = 0.8;
  return f;
}

// A darker round mark of radius r whose darkness scales with `depth`.
void mark(Image<Rgba8>& img, double cx, double cy, double r, int depth = 40) {
  for (std::size_t y = 0; y < img.height; ++y)
    for (std::size_t x = 0; x < img.width; ++x)
      if (std::hypot(static_cast<double>(x) + 0.5 - cx, static_cast<double>(y) + 0.5 - cy) <= r) {
        auto& p = img.at(x, y);
        p = {static_cast<std::uint8_t>(p[0] - depth), static_cast<std::uint8_t>(p[1] - depth * 5 / 4),
             static_cast<std::uint8_t>(p[2] - depth), 255};
      }
}

std::vector<Blemish> find(const Image<Rgba8>& img, float sensitivity = 50.0f, double width_px = 200.0) {
  const FaceBox f = face(width_px);
  return detect(img, std::span<const FaceBox>(&f, 1), sensitivity);
}

TEST(Blemish, FindsACheekMark) {
  Image<Rgba8> img = skin();
  mark(img, 140.5, 215.5, 3.0);
  const auto found = find(img);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].face, 0u);
  EXPECT_NEAR(found[0].x, 140.5 / 400.0, 1e-3);
  EXPECT_NEAR(found[0].y, 215.5 / 400.0, 1e-3);
  // 1.6 × 3.5 / 400 = 0.014 beats the floor 0.012 × 200 / 400 = 0.006.
  EXPECT_NEAR(found[0].size, 0.014, 1e-9);
  const std::string text = json::to_text(found[0]);
  EXPECT_EQ(text.find("{\"x\":"), 0u);
  EXPECT_NE(text.find("\"face\":0}"), std::string::npos);
}

TEST(Blemish, SmallestMarkIsReportedAtTheMinimumSize) {
  Image<Rgba8> img = skin();
  // A 3 × 3 mark: radius 1.5, size max(2.4 / 400, 0.012 × 200 / 400).
  for (std::size_t y = 214; y < 217; ++y)
    for (std::size_t x = 139; x < 142; ++x) img.at(x, y) = {170, 110, 90, 255};
  const auto found = find(img);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0].size, 0.006, 1e-12);
}

TEST(Blemish, FaceWidthAndImageSizeLimits) {
  Image<Rgba8> img = skin();
  mark(img, 140.5, 215.5, 3.0);
  EXPECT_TRUE(find(img, 50.0f, 159.0).empty());
  mark(img, 200.5 - 60.0 * 160.0 / 200.0, 215.5, 3.0);  // still on the narrower face's cheek
  EXPECT_FALSE(find(img, 50.0f, 160.0).empty());
  EXPECT_TRUE(detect(img, {}, 50.0f).empty());
  const Image<Rgba8> tiny = raster::from_fn(31, 400, [](auto, auto) { return kSkin; });
  const FaceBox f = face();
  EXPECT_TRUE(detect(tiny, std::span<const FaceBox>(&f, 1), 50.0f).empty());
}

TEST(Blemish, ExcludedAreasOfTheFace) {
  const struct {
    double x, y;
    const char* where;
  } places[] = {
      {140.5, 120.5, "eye band"},      // rows between e - 0.32 fh and e + 0.05 fh
      {200.5, 205.5, "nose"},          //
      {175.5, 178.5, "near an eye"},   // 21 pixels from (160, 160) < 24
      {215.5, 270.5, "near the mouth"},
      {30.5, 215.5, "outside the face"},
  };
  for (const auto& p : places) {
    Image<Rgba8> img = skin();
    mark(img, p.x, p.y, 3.0);
    EXPECT_TRUE(find(img, 100.0f).empty()) << p.where;
  }
}

TEST(Blemish, ShapesThatAreNotBlemishes) {
  Image<Rgba8> streak = skin();
  for (std::size_t y = 214; y < 217; ++y)
    for (std::size_t x = 130; x < 139; ++x) streak.at(x, y) = {180, 120, 100, 255};
  EXPECT_TRUE(find(streak).empty()) << "a streak three times as long as it is wide";
  Image<Rgba8> big = skin();
  mark(big, 140.5, 225.5, 11.0);  // radius above 0.05 fw = 10
  EXPECT_TRUE(find(big).empty());
}

TEST(Blemish, TooManyMarksMeanTextureNotBlemishes) {
  const double xs[] = {120.5, 135.5, 150.5, 250.5, 265.5, 280.5};
  const double ys[] = {190.5, 205.5, 220.5};
  std::vector<std::pair<double, double>> places;
  for (const double y : ys)
    for (const double x : xs) places.emplace_back(x, y);
  // Seven marks of rising depth: the six deepest, strongest first.
  Image<Rgba8> seven = skin();
  for (int i = 0; i < 7; ++i) mark(seven, places[i].first, places[i].second, 2.5, 20 + 5 * i);
  const auto found = find(seven);
  ASSERT_EQ(found.size(), 6u);
  for (std::size_t i = 1; i < found.size(); ++i) EXPECT_GE(found[i - 1].strength, found[i].strength);
  EXPECT_NEAR(found[0].x, places[6].first / 400.0, 1e-3);
  // Thirteen: none.
  Image<Rgba8> thirteen = skin();
  for (int i = 0; i < 13; ++i) mark(thirteen, places[i].first, places[i].second, 2.5);
  EXPECT_TRUE(find(thirteen).empty());
}

TEST(Blemish, SensitivityOutsideTheRangeActsAsItsEnds) {
  Image<Rgba8> img = skin();
  mark(img, 140.5, 215.5, 3.0, 12);  // a faint mark
  EXPECT_EQ(find(img, -20.0f), find(img, 0.0f));
  EXPECT_EQ(find(img, 500.0f), find(img, 100.0f));
  EXPECT_LT(find(img, 0.0f).size(), find(img, 100.0f).size());
}

TEST(Blemish, FacesReportInInputOrder) {
  Image<Rgba8> img = skin(800);
  mark(img, 140.5, 215.5, 3.0);
  mark(img, 540.5, 615.5, 3.0);
  FaceBox a;
  a.landmarks = {geom::Point{0.2, 0.2}, {0.3, 0.2}, {0.25, 0.25}, {0.225, 0.325}, {0.275, 0.325}};
  a.x0 = 0.125, a.x1 = 0.375, a.y0 = 0.1, a.y1 = 0.4;
  FaceBox b = a;
  for (auto& p : b.landmarks) p = {p.x + 0.5, p.y + 0.5};
  b.x0 += 0.5, b.x1 += 0.5, b.y0 += 0.5, b.y1 += 0.5;
  const std::vector<FaceBox> faces = {b, a};
  const auto found = detect(img, faces, 50.0f);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].face, 0u);
  EXPECT_NEAR(found[0].x, 540.5 / 800.0, 1e-3);
  EXPECT_EQ(found[1].face, 1u);
}

}  // namespace
}  // namespace osprane::pipeline::blemish
