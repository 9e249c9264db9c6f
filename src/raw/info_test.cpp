#include "raw/info.h"

#include <gtest/gtest.h>

#include "raw/raw_image.h"
#include "raw/testing/images.h"

namespace osprane::raw {
namespace {

TEST(RawInfo, CopyAndMoveCarryTheSameFields) {
  RawImage image = testing::mosaic(64, 48, [](std::size_t x, std::size_t) { return std::uint16_t(x); });
  image.metadata.make = "Camera";
  image.color.baseline_exposure = 0.5;
  image.color.color_matrix1 = color::Mat3::identity();
  image.as_shot_wb = std::array<float, 3>{2.0f, 1.0f, 1.5f};
  image.opcodes.list3.push_back(opcodes::WarpRectilinear{{{1, 0, 0, 0, 0, 0}}, 0.5, 0.5});
  image.active_area = {2, 2, 60, 44};
  image.crop = {1, 1, 58, 42};
  image.bits_per_sample = 14;
  image.pixel_aspect = 1.0f;
  image.orientation = geom::Orientation::Rotate90;
  image.format = RawFormat::Nef;

  const RawInfo copied = info(image);
  EXPECT_EQ(image.data.size(), 64u * 48u);
  EXPECT_EQ(copied.metadata.make, "Camera");
  EXPECT_EQ(copied.color, image.color);
  EXPECT_EQ(copied.opcodes, image.opcodes);
  EXPECT_EQ(copied.cfa, image.cfa);
  EXPECT_EQ(copied.as_shot_wb, image.as_shot_wb);
  EXPECT_EQ(copied.width, 64u);
  EXPECT_EQ(copied.active_area, image.active_area);
  EXPECT_EQ(copied.crop, image.crop);
  EXPECT_EQ(copied.bits_per_sample, 14u);
  EXPECT_EQ(copied.orientation, geom::Orientation::Rotate90);
  EXPECT_EQ(copied.format, RawFormat::Nef);
  EXPECT_EQ(copied.developed_size(), (std::pair<std::size_t, std::size_t>{58, 42}));

  const RawInfo moved = into_info(std::move(image));
  EXPECT_EQ(moved, copied);
  EXPECT_TRUE(image.data.empty());  // NOLINT: the samples are dropped
}

}  // namespace
}  // namespace osprane::raw
