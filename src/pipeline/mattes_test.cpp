#include "pipeline/mattes.h"

#include <gtest/gtest.h>

#include <cmath>

#include "develop/local/mask_shape.h"
#include "develop/local/seg_mask.h"
#include "pipeline/geometry.h"
#include "raster/blur.h"
#include "raster/orient.h"
#include "pipeline/testing/mask_scene.h"

namespace osprane::pipeline::masks {
namespace {

using develop::settings::MaskShape;
using develop::settings::SegMask;
using raster::Image;
using testing::MaskScene;

Matte filled(std::size_t w, std::size_t h, std::uint8_t v) {
  return raster::from_fn(w, h, [v](std::size_t, std::size_t) { return v; });
}

// The first pixel of each matte a shape selects, to tell them apart.
std::vector<std::uint8_t> chosen(const Mattes& m, const MaskShape& shape) {
  std::vector<std::uint8_t> out;
  for (const Matte* matte : m.for_shape(shape)) out.push_back(matte->pixels[0]);
  return out;
}

MaskShape people(std::vector<std::string> parts) { return MaskShape{MaskShape::People{0, std::move(parts)}}; }

TEST(Mattes, PushKeepsOnlyConsistentImages) {
  Mattes m;
  m.push(MatteKind::Sky, filled(4, 3, 1));
  m.push(MatteKind::Person, Matte{raster::PixelList<std::uint8_t>(5), 4, 3});
  m.push(MatteKind::Person, Matte{{}, 0, 3});
  m.push(MatteKind::Hair, filled(2, 2, 2));
  ASSERT_EQ(m.entries().size(), 2u);
  EXPECT_EQ(m.bytes(), 12u + 4u);
}

TEST(Mattes, ForShapePicksByKindAndPartName) {
  Mattes parts;
  parts.push(MatteKind::Hair, filled(2, 2, 3));
  parts.push(MatteKind::Skin, filled(2, 2, 2));
  parts.push(MatteKind::Sky, filled(2, 2, 9));
  EXPECT_EQ(chosen(parts, people({"Hair", "Teeth"})), (std::vector<std::uint8_t>{3}));
  EXPECT_EQ(chosen(parts, people({"Facial Skin"})), (std::vector<std::uint8_t>{2}));
  EXPECT_TRUE(chosen(parts, people({"Eyes", "Eyebrows"})).empty());
  // The whole person without a person matte: every part matte.
  EXPECT_EQ(chosen(parts, people({})), (std::vector<std::uint8_t>{3, 2}));
  EXPECT_EQ(chosen(parts, people({"PERSON"})), (std::vector<std::uint8_t>{3, 2}));
  EXPECT_EQ(chosen(parts, MaskShape{MaskShape::Subject{}}), (std::vector<std::uint8_t>{3, 2}));
  EXPECT_EQ(chosen(parts, MaskShape{MaskShape::Sky{}}), (std::vector<std::uint8_t>{9}));
  EXPECT_TRUE(chosen(parts, MaskShape{MaskShape::Background{}}).empty());

  Mattes with_person = parts;
  with_person.push(MatteKind::Person, filled(2, 2, 5));
  EXPECT_EQ(chosen(with_person, people({"Entire Person"})), (std::vector<std::uint8_t>{5}));
  EXPECT_EQ(chosen(with_person, people({"hair", "entireperson"})), (std::vector<std::uint8_t>{5}));
  EXPECT_EQ(chosen(with_person, MaskShape{MaskShape::Subject{}}), (std::vector<std::uint8_t>{5}));
}

TEST(BoxDown, BlockMeansWithClippedEdges) {
  const Matte m = raster::from_fn(5, 3, [](std::size_t x, std::size_t y) { return std::uint8_t(10 * x + y); });
  const Image<float> g = box_down(m, 2);
  ASSERT_EQ(g.width, 3u);
  ASSERT_EQ(g.height, 2u);
  EXPECT_FLOAT_EQ(g.at(0, 0), (0 + 10 + 1 + 11) / 4.0f);
  EXPECT_FLOAT_EQ(g.at(2, 0), (40 + 41) / 2.0f);
  EXPECT_FLOAT_EQ(g.at(2, 1), 42.0f);
  EXPECT_FLOAT_EQ(g.at(1, 1), (22 + 32) / 2.0f);
  EXPECT_EQ(box_down(m, 1).pixels.size(), 15u);
}

TEST(Bilinear, BlendsCentresAndHoldsTheEdges) {
  const Image<float> g{raster::PixelList<float>{0, 10, 20, 30}, 2, 2};
  EXPECT_FLOAT_EQ(bilinear(g, 0.5, 0.5), 0.0f);
  EXPECT_FLOAT_EQ(bilinear(g, 1.0, 0.5), 5.0f);
  EXPECT_FLOAT_EQ(bilinear(g, 1.0, 1.0), 15.0f);
  EXPECT_FLOAT_EQ(bilinear(g, -100.0, -100.0), 0.0f);
  EXPECT_FLOAT_EQ(bilinear(g, 100.0, 1.5), 30.0f);
}

TEST(MatteAlpha, UnionOfMattesThroughTheOrientation) {
  // A 6 × 4 stored matte shown rotated: the oriented source is 4 × 6.
  develop::settings::DevelopSettings s;
  s.orientation = geom::Orientation::Rotate90;
  const geometry::Frame frame = geometry::Frame::with_lens(6, 4, s, true, nullptr);
  const Matte left = raster::from_fn(6, 4, [](std::size_t x, std::size_t) { return std::uint8_t(x < 3 ? 255 : 0); });
  const Matte some = filled(6, 4, 51);
  const Matte* list[] = {&left, &some};
  const Image<float> a = matte_alpha(list, frame, 4, 6);
  const Matte turned = raster::oriented(left, geom::Orientation::Rotate90);
  for (std::size_t y = 0; y < 6; ++y)
    for (std::size_t x = 0; x < 4; ++x)
      EXPECT_FLOAT_EQ(a.at(x, y), std::max(turned.at(x, y) / 255.0f, 0.2f)) << x << "," << y;
}

TEST(MatteAlpha, LargeMattesAreReducedFirst) {
  // 4032 matte pixels on a 1000-pixel output: blocks of 4. A one-pixel
  // stripe every 4 pixels averages to a quarter.
  const geometry::Frame frame = geometry::Frame::with_lens(4032, 3024, develop::settings::DevelopSettings{}, true,
                                                           nullptr);
  const Matte stripes =
      raster::from_fn(4032, 3024, [](std::size_t x, std::size_t) { return std::uint8_t(x % 4 == 0 ? 255 : 0); });
  const Matte* list[] = {&stripes};
  const Image<float> a = matte_alpha(list, frame, 1000, 750);
  for (std::size_t x = 10; x < 990; x += 37) EXPECT_NEAR(a.at(x, 300), 0.25f, 1e-6f) << x;
}

SegMask grid(std::uint32_t side, float value, std::optional<geom::Rect> rect = std::nullopt) {
  const std::vector<float> logits(side * side, value);
  return rect ? SegMask::from_logits_in(side, logits, *rect) : SegMask::from_logits(side, logits);
}

TEST(SegGrid, BilinearLogitsWithEdgeCells) {
  const std::vector<float> logits = {-4, 4, 8, 0};
  const auto g = SegGrid::decode(SegMask::from_logits_in(2, logits, geom::Rect{0.5, 0.0, 1.0, 1.0}));
  ASSERT_TRUE(g.has_value());
  EXPECT_FLOAT_EQ(g->logit(0.625, 0.25), -4.0f);
  EXPECT_FLOAT_EQ(g->logit(0.75, 0.25), 0.0f);
  EXPECT_FLOAT_EQ(g->logit(0.75, 0.5), 2.0f);
  EXPECT_FLOAT_EQ(g->logit(0.0, 0.0), -4.0f);  // left of the rectangle: nearest edge cell
  EXPECT_FLOAT_EQ(g->logit(2.0, 2.0), 0.0f);
  EXPECT_FALSE(SegGrid::decode(SegMask{}).has_value());
  EXPECT_FALSE(SegGrid::decode(SegMask::from_logits_in(2, logits, geom::Rect{0.5, 0, 0.5, 1})).has_value());
  EXPECT_FALSE(SegGrid::decode(SegMask{2, "not base64!", std::nullopt}).has_value());
}

float logistic(float m) { return 1.0f / (1.0f + std::exp(-m)); }

TEST(SegAlpha, DetailGridsOverrideTheMainGrid) {
  const MaskScene scene = MaskScene::make(40, 40);
  const auto& f = scene.frame;
  const std::vector<SegMask> details = {grid(4, 2.0f, geom::Rect{0, 0, 0.5, 0.5}),
                                        grid(4, 6.0f, geom::Rect{0.25, 0.25, 0.75, 0.75})};
  const Image<float> a = seg_alpha(grid(8, -3.0f), details, 0.0, f, 40, 40);
  EXPECT_FLOAT_EQ(a.at(5, 5), logistic(2.0f));
  EXPECT_FLOAT_EQ(a.at(15, 15), logistic(6.0f));  // both cover: the larger
  EXPECT_FLOAT_EQ(a.at(35, 35), logistic(-3.0f));
  // Without a main grid an uncovered pixel is certainly outside.
  const Image<float> b = seg_alpha(std::nullopt, details, 0.0, f, 40, 40);
  EXPECT_FLOAT_EQ(b.at(35, 35), 1.0f / (1.0f + std::exp(16.0f)));
  // No usable grid at all: zeros.
  for (float v : seg_alpha(SegMask{}, {}, 0.0, f, 40, 40).pixels) EXPECT_EQ(v, 0.0f);
}

TEST(SegAlpha, OnlyTheFirstFourDetailEntriesCount) {
  const MaskScene scene = MaskScene::make(20, 20);
  std::vector<SegMask> details(4, grid(2, -8.0f));
  details.push_back(grid(2, 8.0f));
  EXPECT_FLOAT_EQ(seg_alpha(std::nullopt, details, 0.0, scene.frame, 20, 20).at(10, 10), logistic(-8.0f));
  // A broken first entry is not replaced by the fifth.
  details[0] = SegMask{3, "@@@", std::nullopt};
  EXPECT_FLOAT_EQ(seg_alpha(std::nullopt, details, 0.0, scene.frame, 20, 20).at(10, 10), logistic(-8.0f));
}

TEST(SegAlpha, EdgeHardensOrBlurs) {
  const MaskScene scene = MaskScene::make(60, 60);
  const std::vector<float> logits = {-1, 1, -1, 1};
  const SegMask half = SegMask::from_logits(2, logits);
  const Image<float> hard = seg_alpha(half, {}, -100.0, scene.frame, 60, 60);
  const Image<float> plain = seg_alpha(half, {}, 0.0, scene.frame, 60, 60);
  const SegGrid g = *SegGrid::decode(half);
  const geom::Point p = geom::Affine::apply(scene.frame.out_to_norm(60, 60), {20.5, 30.5});
  EXPECT_FLOAT_EQ(plain.at(20, 30), logistic(g.logit(p.x, p.y)));
  EXPECT_FLOAT_EQ(hard.at(20, 30), logistic(8.0f * g.logit(p.x, p.y)));
  // Edge 50: blurred with sigma 0.01 · Lout = 0.6 pixels.
  const Image<float> soft = seg_alpha(half, {}, 50.0, scene.frame, 60, 60);
  EXPECT_EQ(soft, raster::gaussian(plain, 0.6f));
}

}  // namespace
}  // namespace osprane::pipeline::masks
