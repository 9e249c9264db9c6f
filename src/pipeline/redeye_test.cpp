#include "pipeline/redeye.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/parallel.h"
#include "base/testing/shared_data.h"
#include "color/spaces.h"
#include "color/transfer.h"
#include "develop/local/red_eye.h"
#include "pipeline/testing/images.h"
#include "raster/orient.h"

namespace osprane::pipeline::redeye {
namespace {

using develop::settings::RedEye;
using geom::Orientation;
using geom::Point;
using raster::Image;
using raster::Rgb;

RedEye eye(Point centre, double r, bool pet = false) {
  RedEye e;
  e.center = centre;
  e.rx = e.ry = r;
  e.pupil_size = 50;
  e.darken = 50;
  e.pet = pet;
  return e;
}

// A 200 × 100 image of skin with a pupil of radius 6 at (50, 50).
Image<Rgb> face_with_pupil(Rgb pupil, Rgb around = {0.5f, 0.35f, 0.3f}) {
  return raster::from_fn(200, 100, [&](std::size_t x, std::size_t y) {
    return std::hypot(static_cast<double>(x) + 0.5 - 50, static_cast<double>(y) + 0.5 - 50) < 6.0 ? pupil : around;
  });
}

TEST(Detect, RedPupilIsFoundGreyIsNot) {
  const Image<Rgb> red = face_with_pupil({0.8f, 0.0f, 0.0f});
  // Marked a little off centre with radius 12 pixels (0.06 of 200).
  const Detection d = detect(red, Orientation::Normal, eye({53.0 / 200, 47.0 / 100}, 0.06), 200, 100);
  ASSERT_TRUE(d.found);
  EXPECT_NEAR(d.centre.x * 200, 50.0, 0.6);
  EXPECT_NEAR(d.centre.y * 100, 50.0, 0.6);
  EXPECT_NEAR(d.radius * 200, 6.0, 1.0);

  const Image<Rgb> grey = face_with_pupil({0.05f, 0.05f, 0.05f});
  const Detection g = detect(grey, Orientation::Normal, eye({53.0 / 200, 47.0 / 100}, 0.06), 200, 100);
  EXPECT_FALSE(g.found);
  EXPECT_EQ(g.centre, (Point{53.0 / 200, 47.0 / 100}));
  EXPECT_DOUBLE_EQ(g.radius, 0.03);
  // Unequal radii: half the smaller one.
  RedEye oval = eye({0.1, 0.1}, 0.0);
  oval.rx = 0.05;
  oval.ry = 0.02;
  EXPECT_DOUBLE_EQ(detect(grey, Orientation::Normal, oval, 200, 100).radius, 0.01);
}

TEST(Detect, PetEyeshineNeedsAClearHighlight) {
  const Image<Rgb> shine = face_with_pupil({0.2f, 0.9f, 0.3f}, {0.05f, 0.05f, 0.05f});
  EXPECT_TRUE(detect(shine, Orientation::Normal, eye({0.25, 0.5}, 0.06, true), 200, 100).found);
  // Brightest under 1.5 times the mean: nothing stands out.
  const Image<Rgb> dull = face_with_pupil({0.12f, 0.12f, 0.12f}, {0.1f, 0.1f, 0.1f});
  EXPECT_FALSE(detect(dull, Orientation::Normal, eye({0.25, 0.5}, 0.06, true), 200, 100).found);
  const Image<Rgb> black = face_with_pupil({0, 0, 0}, {0, 0, 0});
  EXPECT_FALSE(detect(black, Orientation::Normal, eye({0.25, 0.5}, 0.06, true), 200, 100).found);
}

TEST(Detect, OrientationMapsTheSampleGrid) {
  // Stored 100 × 200; shown with Rotate90 it is 200 × 100 and the oriented
  // top-left corner is the stored bottom-left.
  Image<Rgb> stored = raster::from_fn(100, 200, [](std::size_t, std::size_t) { return Rgb{0.3f, 0.3f, 0.3f}; });
  for (std::size_t y = 188; y < 200; ++y)
    for (std::size_t x = 0; x < 12; ++x) stored.at(x, y) = {0.9f, 0.0f, 0.0f};
  const Detection d = detect(stored, Orientation::Rotate90, eye({0.02, 0.04}, 0.03), 200, 100);
  ASSERT_TRUE(d.found);
  EXPECT_LT(d.centre.x, 0.04);
  EXPECT_LT(d.centre.y, 0.08);
  // Every orientation agrees with turning the image first.
  const Image<Rgb> shown = face_with_pupil({0.8f, 0.05f, 0.05f});
  const RedEye e = eye({60.0 / 200, 45.0 / 100}, 0.07);
  const Detection want = detect(shown, Orientation::Normal, e, 200, 100);
  for (const Orientation o : geom::kAllOrientations) {
    // The stored image that shows as `shown` under o.
    Image<Rgb> candidate = shown;
    for (const Orientation back : geom::kAllOrientations) {
      const Image<Rgb> s = raster::oriented(shown, back);
      if (raster::oriented(s, o) == shown) candidate = s;
    }
    const Detection got = detect(candidate, o, e, 200, 100);
    EXPECT_EQ(got.found, want.found);
    EXPECT_NEAR(got.centre.x, want.centre.x, 1e-9) << static_cast<int>(o);
    EXPECT_NEAR(got.centre.y, want.centre.y, 1e-9) << static_cast<int>(o);
  }
}

TEST(Resolve, TermFromTheDetection) {
  const Image<Rgb> red = face_with_pupil({0.8f, 0.0f, 0.0f});
  std::vector<RedEye> eyes = {eye({50.0 / 200, 50.0 / 100}, 0.06), eye({0.9, 0.5}, 0.05, true)};
  eyes[0].pupil_size = 100;
  eyes[0].darken = 250;
  eyes[1].catchlight = Point{0.5, -0.25};
  // Image pixels at half the photo's resolution.
  const geom::Affine to_image{100.0, 0, 0, 50.0, 0, 0};
  const auto terms = resolve(red, Orientation::Normal, eyes, to_image, 100.0, 200, 100);
  ASSERT_EQ(terms.size(), 2u);
  const Detection d = detect(red, Orientation::Normal, eyes[0], 200, 100);
  EXPECT_FLOAT_EQ(terms[0].r, static_cast<float>(std::min(1.1 * 0.06, 1.5 * d.radius) * 100.0));
  EXPECT_NEAR(terms[0].cx, 25.0f, 0.3f);
  EXPECT_EQ(terms[0].darken, 1.0f);
  EXPECT_FALSE(terms[0].catchlight.has_value());
  // Not found: half the marked radius, scaled by pupil size 50 (1.0).
  EXPECT_FLOAT_EQ(terms[1].r, 0.025f * 100.0f);
  ASSERT_TRUE(terms[1].catchlight.has_value());
  EXPECT_FLOAT_EQ(terms[1].catchlight->x, 90.0f + 2.5f * 0.5f);
  EXPECT_FLOAT_EQ(terms[1].catchlight->y, 25.0f - 2.5f * 0.25f);
  EXPECT_FLOAT_EQ(terms[1].catchlight->r, 0.55f);
  // A catchlight on a person's eye is ignored.
  eyes[0].catchlight = Point{0.3, 0.3};
  EXPECT_FALSE(resolve(red, Orientation::Normal, eyes, to_image, 100.0, 200, 100)[0].catchlight.has_value());
}

Rgb after(const EyeCorrection& term, Rgb colour, float x, float y) {
  Image<Rgb> img = raster::from_fn(64, 64, [&](std::size_t, std::size_t) { return colour; });
  apply(img, std::span<const EyeCorrection>(&term, 1));
  return img.at(static_cast<std::size_t>(x), static_cast<std::size_t>(y));
}

TEST(Apply, PersonPupilDarkensAndNeutralises) {
  EyeCorrection t{32.5f, 32.5f, 10.0f, 1.0f, false, std::nullopt};
  const Rgb red{0.8f, 0.1f, 0.2f};
  // Full at the centre: 0.1 of the mean of green and blue.
  const Rgb c = after(t, red, 32, 32);
  for (float v : c) EXPECT_NEAR(v, 0.1f * 0.15f, 1e-6f);
  // Full up to 1.0 radius, nothing from 1.35 radii.
  EXPECT_NEAR(after(t, red, 41, 32)[0], 0.015f, 1e-6f);  // rho 0.9
  EXPECT_EQ(after(t, red, 46, 32), red);                    // rho 1.4
  const Rgb part = after(t, red, 44, 32);                   // rho 1.2
  EXPECT_GT(part[0], 0.015f);
  EXPECT_LT(part[0], 0.8f);
  // Grey pixels are left alone.
  EXPECT_EQ(after(t, {0.3f, 0.3f, 0.3f}, 32, 32), (Rgb{0.3f, 0.3f, 0.3f}));
}

TEST(Apply, PetPupilAndCatchlight) {
  EyeCorrection t{32.5f, 32.5f, 10.0f, 1.0f, true, std::nullopt};
  const Rgb shine{0.2f, 0.9f, 0.3f};
  const float k = std::min(0.2627f * 0.2f + 0.678f * 0.9f + 0.0593f * 0.3f, 0.04f) * 0.15f;
  for (float v : after(t, shine, 32, 32)) EXPECT_NEAR(v, k, 1e-7f);
  for (float v : after(t, shine, 41, 32)) EXPECT_NEAR(v, k, 1e-7f);  // rho 0.9 < 0.95
  EXPECT_EQ(after(t, shine, 45, 32), shine);                          // rho 1.3
  t.catchlight = Catchlight{36.5f, 28.5f, 2.0f};
  for (float v : after(t, shine, 36, 28)) EXPECT_NEAR(v, 0.9f, 1e-6f);
  for (float v : after(t, shine, 37, 28)) EXPECT_NEAR(v, 0.9f, 1e-6f);  // half the radius
}

TEST(Apply, TermsApplyInOrderWhateverTheThreads) {
  const std::vector<EyeCorrection> terms = {{30.5f, 30.5f, 8.0f, 0.5f, false, std::nullopt},
                                   {36.5f, 30.5f, 8.0f, 0.5f, false, std::nullopt}};
  Image<Rgb> img = raster::from_fn(64, 64, [](std::size_t x, std::size_t y) {
    return Rgb{0.9f, 0.05f + 0.001f * static_cast<float>(x), 0.1f + 0.001f * static_cast<float>(y)};
  });
  Image<Rgb> one = img;
  {
    base::PoolThreadLimit limit(1);
    redeye::apply(one, terms);
  }
  Image<Rgb> step = img;
  apply(step, std::span<const EyeCorrection>(&terms[0], 1));
  apply(step, std::span<const EyeCorrection>(&terms[1], 1));
  redeye::apply(img, terms);
  EXPECT_EQ(img, one);
  EXPECT_EQ(img, step);
}

// A real portrait with the pupils painted red: both eyes are found where
// they were painted and corrected to dark neutral pupils.
TEST(RedEye, PaintedPortraitIsFoundAndCorrected) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  OSPRANE_REQUIRE_TOOL("convert");
  const auto photo = testing::load_with_convert(data / "images/jpeg/mei_Canon_EOS_7D.jpg");
  ASSERT_TRUE(photo.has_value());
  ASSERT_EQ(photo->width, 600u);
  ASSERT_EQ(photo->height, 900u);
  // Decoded into the working space, linear Rec.2020, as a render sees it.
  const color::Mat3 to_working = color::SRGB.to_space(color::REC2020);
  Image<Rgb> linear = raster::map(*photo, [&](const Rgb& p) {
    Rgb out;
    for (int c = 0; c < 3; ++c)
      out[c] = color::decode_srgb8(static_cast<std::uint8_t>(std::clamp(std::lround(p[c] * 255.0f), 0l, 255l)));
    return to_working.apply_f32(out);
  });
  const Rgb flash_red = to_working.apply_f32({0.6f, 0.03f, 0.04f});
  const Point pupils[] = {{287.5, 232.5}, {349.5, 230.5}};
  for (const Point& p : pupils)
    for (std::size_t y = 220; y < 245; ++y)
      for (std::size_t x = 270; x < 370; ++x)
        if (std::hypot(static_cast<double>(x) + 0.5 - p.x, static_cast<double>(y) + 0.5 - p.y) < 4.0)
          linear.at(x, y) = flash_red;
  std::vector<RedEye> eyes;
  for (const Point& p : pupils) {
    // Marked roughly, a few pixels off, with radius 12 pixels.
    RedEye e = eye({(p.x + 3) / 600.0, (p.y - 2) / 900.0}, 12.0 / 900.0);
    e.darken = 80;
    eyes.push_back(e);
  }
  for (std::size_t i = 0; i < 2; ++i) {
    const Detection d = detect(linear, Orientation::Normal, eyes[i], 600, 900);
    ASSERT_TRUE(d.found) << i;
    EXPECT_NEAR(d.centre.x * 600, pupils[i].x, 1.5);
    EXPECT_NEAR(d.centre.y * 900, pupils[i].y, 1.5);
  }
  const geom::Affine to_image{600.0, 0, 0, 900.0, 0, 0};
  const auto terms = resolve(linear, Orientation::Normal, eyes, to_image, 900.0, 600, 900);
  Image<Rgb> fixed = linear;
  redeye::apply(fixed, terms);
  for (const Point& p : pupils) {
    const Rgb c = fixed.at(static_cast<std::size_t>(p.x), static_cast<std::size_t>(p.y));
    EXPECT_LT(c[0], 0.02f);
    EXPECT_LT(c[0] - std::max(c[1], c[2]), 0.01f);
  }
  // Skin and the red background further away keep their colour.
  EXPECT_EQ(fixed.at(318, 260), linear.at(318, 260));
  EXPECT_EQ(fixed.at(20, 20), linear.at(20, 20));
}

}  // namespace
}  // namespace osprane::pipeline::redeye
