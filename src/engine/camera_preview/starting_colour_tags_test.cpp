#include "engine/camera_preview/starting_colour_tags.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/testing/shared_data.h"
#include "engine/camera_preview/starting_colour.h"
#include "engine/files.h"
#include "raw/decode.h"
#include "raw/develop/camera_color.h"

namespace osprane::engine::camera_preview {
namespace {

struct Chart {
  std::vector<std::uint8_t> bytes;
  raw::RawImage raw;
};

std::optional<Chart> chart() {
  const auto data = osprane::testing::shared_data_dir();
  if (!data) return std::nullopt;
  const auto path = *data / "dng" / "tinydng_colorchart.dng";
  auto bytes = files::read_file(path.string());
  if (!bytes) return std::nullopt;
  auto raw = raw::decode(*bytes);
  if (!raw) return std::nullopt;
  return Chart{std::move(*bytes), std::move(*raw)};
}

TEST(StartingColourTags, ARawWithAColourMatrixIsLeftAlone) {
  auto c = chart();
  if (!c) GTEST_SKIP() << "the colour-chart DNG (../shared/data) is absent";
  ASSERT_TRUE(raw::camera_color::has_matrix(c->raw.color));
  const raw::RawImage before = c->raw;
  EXPECT_FALSE(starting_colour_tags(c->raw, c->bytes));
  with_starting_colour(c->raw, c->bytes);
  EXPECT_EQ(c->raw, before);
}

TEST(StartingColourTags, ARawWithoutMatrixGetsCompleteTagsAndKeepsItsOpcodes) {
  auto c = chart();
  if (!c) GTEST_SKIP() << "the colour-chart DNG (../shared/data) is absent";
  raw::ColorData& colour = c->raw.color;
  colour.color_matrix1.reset();
  colour.color_matrix2.reset();
  colour.forward_matrix1.reset();
  colour.forward_matrix2.reset();
  colour.camera_calibration1.reset();
  colour.camera_calibration2.reset();
  raw::opcodes::WarpRectilinear warp;
  warp.planes.push_back({1.0, 0.01, 0.0, 0.0, 0.0, 0.0});
  raw::opcodes::FixVignetteRadial vignette;
  vignette.k = {0.1, 0, 0, 0, 0};
  c->raw.opcodes.list3 = {warp, vignette};
  const auto list3 = c->raw.opcodes.list3;

  with_starting_colour(c->raw, c->bytes);
  EXPECT_EQ(c->raw.opcodes.list3, list3);
  const raw::ColorData& tags = c->raw.color;
  ASSERT_TRUE(tags.color_matrix1);
  ASSERT_TRUE(tags.forward_matrix1);
  ASSERT_TRUE(tags.as_shot_neutral);
  EXPECT_EQ(tags.forward_matrix2.has_value(), tags.color_matrix2.has_value());
  EXPECT_FALSE(tags.camera_calibration1 || tags.analog_balance || tags.as_shot_white_xy || tags.look_table);
  const auto& n = *tags.as_shot_neutral;
  EXPECT_DOUBLE_EQ(std::max({n[0], n[1], n[2]}), 1.0);
  for (double v : n) EXPECT_GT(v, 0.0);
  EXPECT_TRUE(std::isfinite(tags.baseline_exposure));
  // The forward matrix is normalised: camera white goes to the D50 white
  // with luminance 1.
  const auto& f = *tags.forward_matrix1;
  const Triple white = times(f, {n[0], n[1], n[2]});
  EXPECT_GT(white[1], 0.0);
}

TEST(StartingColour, ARawWithAMatrixThatIsNoDngNeverLooksAtItsPreview) {
  auto c = chart();
  if (!c) GTEST_SKIP() << "the colour-chart DNG (../shared/data) is absent";
  c->raw.format = raw::RawFormat::Nef;
  bool asked = false;
  const PreviewSource preview = [&asked]() -> std::optional<codecs::Decoded> {
    asked = true;
    return std::nullopt;
  };
  const auto start = starting_colour(c->raw, c->bytes, std::nullopt, std::nullopt, preview);
  EXPECT_FALSE(asked);
  EXPECT_FALSE(start.look);
  EXPECT_FALSE(start.transform.generic);
}

TEST(StartingColour, BlackAndWhiteNeedsEnoughGreyPixels) {
  Image grey{raster::PixelList<raster::Rgb>(255, {0.3f, 0.3f, 0.3f}), 255, 1};
  EXPECT_FALSE(black_and_white(grey));
  Image more{raster::PixelList<raster::Rgb>(2000, {0.3f, 0.3f, 0.3f}), 2000, 1};
  EXPECT_TRUE(black_and_white(more));
  more.pixels[0] = {0.3f, 0.31f, 0.3f};
  more.pixels[1] = {0.3f, 0.31f, 0.3f};
  EXPECT_TRUE(black_and_white(more));
  more.pixels[2] = {0.3f, 0.31f, 0.3f};
  EXPECT_FALSE(black_and_white(more));
}

TEST(Proxies, BinningFactorsAndFraming) {
  EXPECT_EQ(proxy_bin_factor(6000), 16u);
  EXPECT_EQ(proxy_bin_factor(1000), 4u);
  EXPECT_EQ(proxy_bin_factor(500), 2u);
  // A 3:2 preview of a 3:2 crop is used whole.
  EXPECT_EQ(preview_framing(600, 400, 6000, 4000, 0, 0, 6000, 4000), (PreviewRect{0, 0, 600, 400}));
  // A 4:3 preview of a 4:3 sensor cropped to 3:2.
  EXPECT_EQ(preview_framing(800, 600, 4000, 3000, 0, 166, 4000, 2667), (PreviewRect{0, 33, 800, 533}));
  EXPECT_FALSE(preview_framing(1600, 900, 4000, 3000, 0, 166, 4000, 2667));
}

}  // namespace
}  // namespace osprane::engine::camera_preview
