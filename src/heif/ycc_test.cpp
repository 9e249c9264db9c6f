#include "heif/ycc.h"

#include <vector>

#include <gtest/gtest.h>

#include "heif/orient.h"

namespace osprane::heif {
namespace {

// A picture of one flat colour, or with chroma given sample by sample.
Picture flat(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t format, std::uint16_t y,
             std::uint16_t cb, std::uint16_t cr) {
  Picture p;
  p.width = w;
  p.height = h;
  p.bit_depth = depth;
  p.chroma_format = format;
  const unsigned sx = shift_x(format), sy = shift_y(format);
  for (unsigned c = 0; c < 3; ++c) {
    const std::uint32_t pw = c == 0 ? w : chroma_extent(w, sx), ph = c == 0 ? h : chroma_extent(h, sy);
    p.planes[c].assign(std::size_t{pw} * ph, c == 0 ? y : c == 1 ? cb : cr);
    p.strides[c] = pw;
    p.plane_heights[c] = ph;
  }
  return p;
}

TEST(YccToRgb16, RangesMatricesAndDepths) {
  struct Case {
    const char* name;
    std::uint8_t depth;
    std::uint16_t matrix;
    bool full;
    std::uint16_t y, cb, cr;
    std::optional<std::array<std::uint16_t, 3>> want;
  };
  const Case cases[] = {
      {"8-bit limited black", 8, 6, false, 16, 128, 128, std::array<std::uint16_t, 3>{0, 0, 0}},
      {"8-bit limited white", 8, 6, false, 235, 128, 128, std::array<std::uint16_t, 3>{65535, 65535, 65535}},
      {"10-bit limited white", 10, 1, false, 940, 512, 512, std::array<std::uint16_t, 3>{65535, 65535, 65535}},
      {"8-bit full white", 8, 1, true, 255, 128, 128, std::array<std::uint16_t, 3>{65535, 65535, 65535}},
      // Cr at the top of its range: red is 2(1 − Kr) × 127/255 with BT.601's Kr 0.299.
      {"unspecified is BT.601", 8, 2, true, 0, 128, 255, std::array<std::uint16_t, 3>{45760, 0, 0}},
      {"code 12 is BT.601", 8, 12, true, 0, 128, 255, std::array<std::uint16_t, 3>{45760, 0, 0}},
      // (126 − 16) / 219 of red.
      {"identity holds G, B, R", 8, 0, false, 235, 16, 126, std::array<std::uint16_t, 3>{32917, 65535, 0}},
      {"7 bits", 7, 1, true, 0, 64, 64, std::nullopt},
      {"17 bits", 17, 1, true, 0, 64, 64, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture p = flat(4, 2, c.depth, 1, c.y, c.cb, c.cr);
    const auto rgb = ycc::to_rgb16(PlaneSource(p), c.matrix, c.full, false, false);
    ASSERT_EQ(rgb.has_value(), c.want.has_value());
    if (!rgb) continue;
    ASSERT_EQ(rgb->size(), 4u * 2 * 3);
    for (std::size_t i = 0; i < rgb->size(); i += 3)
      EXPECT_EQ((std::array<std::uint16_t, 3>{(*rgb)[i], (*rgb)[i + 1], (*rgb)[i + 2]}), *c.want);
  }
}

TEST(YccChroma, NearestAndInterpolated) {
  // 4 × 4 luma, 2 × 2 chroma: Cb 0, 16 / 32, 48.
  Picture p = flat(4, 4, 8, 1, 0, 0, 0);
  p.planes[1] = {0, 16, 32, 48};
  const PlaneSource source(p);
  std::vector<std::uint16_t> out(4), a(2), b(2);
  ASSERT_TRUE(ycc::chroma_at(source, 0, 3, out, false, a, b));
  EXPECT_EQ(out, (std::vector<std::uint16_t>{32, 32, 48, 48}));
  // Row 0 pairs chroma rows 0 and 0, row 1 rows 0 and 1; weights 9, 3, 3, 1.
  ASSERT_TRUE(ycc::chroma_at(source, 0, 0, out, true, a, b));
  EXPECT_EQ(out, (std::vector<std::uint16_t>{0, 4, 12, 16}));
  ASSERT_TRUE(ycc::chroma_at(source, 0, 1, out, true, a, b));
  EXPECT_EQ(out, (std::vector<std::uint16_t>{(9 * 0 + 3 * 0 + 3 * 32 + 32 + 8) / 16, (9 * 0 + 3 * 16 + 3 * 32 + 48 + 8) / 16,
                                              (9 * 16 + 3 * 0 + 3 * 48 + 32 + 8) / 16, (9 * 16 + 3 * 16 + 3 * 48 + 48 + 8) / 16}));
}

TEST(YccAlpha, TenBitAlphaFillsTheFourthChannel) {
  Picture alpha = flat(2, 1, 10, 0, 0, 0, 0);
  alpha.planes[0] = {1023, 0};
  std::vector<std::uint16_t> rgba(8, 7);
  ASSERT_TRUE(ycc::put_alpha(PlaneSource(alpha), rgba, 2));
  EXPECT_EQ(rgba[3], 65535);
  EXPECT_EQ(rgba[7], 0);
  EXPECT_EQ(rgba[0], 7);
}

TEST(OrientCropRect, ClapArithmetic) {
  EXPECT_EQ(orient::crop_rect(1001, 801, {1000, 1, 800, 1, 0, 1, 0, 1}), (orient::CropRect{0, 1, 1000, 800}));
  EXPECT_EQ(orient::crop_rect(160, 96, {100, 1, 60, 1, -29, 1, 4, 1}), (orient::CropRect{1, 22, 100, 60}));
  const Error impossible = Error::malformed("clap selects an impossible rectangle");
  EXPECT_EQ(orient::crop_rect(100, 100, {50, 0, 50, 1, 0, 1, 0, 1}).error(), impossible);
  EXPECT_EQ(orient::crop_rect(100, 100, {101, 1, 50, 1, 0, 1, 0, 1}).error(), impossible);
  EXPECT_EQ(orient::crop_rect(100, 100, {50, 1, 50, 1, 0, 0, 0, 1}).error(), impossible);
  EXPECT_EQ(orient::crop_rect(100, 100, {50, 1, 50, 1, 60, 1, 0, 1}).error(), impossible);
  EXPECT_EQ(orient::odd_crop(160, 96, std::vector<TransformStep>{CleanAperture{100, 1, 60, 1, -29, 1, 4, 1}}), true);
  EXPECT_EQ(orient::odd_crop(160, 96, std::vector<TransformStep>{CleanAperture{100, 1, 60, 1, 0, 1, 0, 1}}), false);
}

TEST(OrientApply, StepsInTheirOrder) {
  // 3 × 2, one channel: 1 2 3 / 4 5 6.
  const orient::Samples picture{{1, 2, 3, 4, 5, 6}, 3, 2, 1};
  const auto run = [&](std::vector<TransformStep> steps) { return orient::apply(picture, steps).value().data; };
  EXPECT_EQ(run({Rotate{1}}), (base::SampleVector<std::uint16_t>{3, 6, 2, 5, 1, 4}));
  EXPECT_EQ(run({Rotate{2}}), (base::SampleVector<std::uint16_t>{6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(run({Rotate{3}}), (base::SampleVector<std::uint16_t>{4, 1, 5, 2, 6, 3}));
  EXPECT_EQ(run({Mirror{0}}), (base::SampleVector<std::uint16_t>{4, 5, 6, 1, 2, 3}));
  EXPECT_EQ(run({Mirror{1}}), (base::SampleVector<std::uint16_t>{3, 2, 1, 6, 5, 4}));
  EXPECT_NE(run({Mirror{0}, Rotate{1}}), run({Rotate{1}, Mirror{0}}));
  const auto turned = orient::apply(picture, std::vector<TransformStep>{Rotate{1}});
  EXPECT_EQ(turned->width, 2u);
  EXPECT_EQ(turned->height, 3u);
}

}  // namespace
}  // namespace osprane::heif
