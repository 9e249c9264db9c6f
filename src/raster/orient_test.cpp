#include "raster/orient.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "raster/crop.h"
#include "raster/sample.h"

namespace osprane::raster {
namespace {

using geom::Orientation;

// Letters make the tables below read like the pictures they describe.
Image<char> letters(std::size_t width, std::size_t height, const std::string& text) {
  return Image<char>{PixelList<char>(text.begin(), text.end()), width, height};
}
std::string text_of(const Image<char>& image) { return std::string(image.pixels.begin(), image.pixels.end()); }

TEST(Oriented, TurnsAThreeByTwoImageAsTheTableSays) {
  const Image<char> source = letters(3, 2, "abcdef");
  struct Case {
    Orientation orientation;
    std::size_t width, height;
    std::string pixels;
  };
  const Case cases[] = {
      {Orientation::Normal, 3, 2, "abcdef"},     {Orientation::FlipH, 3, 2, "cbafed"},
      {Orientation::Rotate180, 3, 2, "fedcba"},  {Orientation::FlipV, 3, 2, "defabc"},
      {Orientation::Rotate90, 2, 3, "daebfc"},   {Orientation::Rotate270, 2, 3, "cfbead"},
      {Orientation::Transpose, 2, 3, "adbecf"},  {Orientation::Transverse, 2, 3, "fcebda"},
  };
  for (const Case& c : cases) {
    const Image<char> out = oriented(source, c.orientation);
    EXPECT_EQ(out.width, c.width) << geom::exif_number(c.orientation);
    EXPECT_EQ(out.height, c.height) << geom::exif_number(c.orientation);
    EXPECT_EQ(text_of(out), c.pixels) << geom::exif_number(c.orientation);
  }
  EXPECT_EQ(text_of(rotate_cw(source)), "daebfc");
}

TEST(Oriented, LargeImagesMatchTheFormulaAcrossBlocks) {
  // Sizes that are not multiples of the block size, every pixel distinct.
  const auto source = from_fn(70, 45, [](std::size_t x, std::size_t y) { return static_cast<int>(1000 * y + x); });
  const std::size_t W = 70, H = 45;
  for (Orientation o : geom::kAllOrientations) {
    const Image<int> out = oriented(source, o);
    for (std::size_t y = 0; y < out.height; ++y)
      for (std::size_t x = 0; x < out.width; ++x) {
        std::size_t u = 0, v = 0;
        switch (o) {
          case Orientation::Normal: u = x, v = y; break;
          case Orientation::FlipH: u = W - 1 - x, v = y; break;
          case Orientation::Rotate180: u = W - 1 - x, v = H - 1 - y; break;
          case Orientation::FlipV: u = x, v = H - 1 - y; break;
          case Orientation::Transpose: u = y, v = x; break;
          case Orientation::Rotate90: u = y, v = H - 1 - x; break;
          case Orientation::Transverse: u = W - 1 - y, v = H - 1 - x; break;
          case Orientation::Rotate270: u = W - 1 - y, v = x; break;
        }
        ASSERT_EQ(out.at(x, y), source.at(u, v)) << geom::exif_number(o) << " at " << x << "," << y;
      }
  }
}

TEST(Oriented, InversePairsGiveTheSourceBack) {
  const auto source = from_fn(5, 3, [](std::size_t x, std::size_t y) { return Rgb{float(x), float(y), 0.5f}; });
  EXPECT_EQ(oriented(oriented(source, Orientation::Rotate90), Orientation::Rotate270), source);
  EXPECT_EQ(oriented(oriented(source, Orientation::FlipH), Orientation::FlipH), source);
  EXPECT_EQ(oriented(oriented(source, Orientation::Transverse), Orientation::Transverse), source);
}

TEST(Oriented, EmptyImageSwapsItsSizes) {
  const Image<float> empty{PixelList<float>(), 0, 5};
  const Image<float> out = oriented(empty, Orientation::Rotate90);
  EXPECT_EQ(out.width, 5u);
  EXPECT_EQ(out.height, 0u);
  EXPECT_TRUE(out.pixels.empty());
}

TEST(Oriented, ShortPixelListIsAContractFailure) {
  const Image<std::uint8_t> broken{PixelList<std::uint8_t>(3), 2, 2};
  EXPECT_THROW(oriented(broken, Orientation::Rotate90), base::ContractFailure);
  EXPECT_THROW(crop(broken, 0, 0, 1, 1), base::ContractFailure);
}

TEST(IntoOriented, NormalHandsBackTheSameList) {
  Image<std::uint8_t> image = from_fn(4, 2, [](std::size_t x, std::size_t) { return std::uint8_t(x); });
  const std::uint8_t* list = image.pixels.data();
  const Image<std::uint8_t> same = into_oriented(std::move(image), Orientation::Normal);
  EXPECT_EQ(same.pixels.data(), list);
  const Image<std::uint8_t> copy = same;
  const Image<std::uint8_t> turned = into_oriented(Image<std::uint8_t>(same), Orientation::Rotate270);
  EXPECT_EQ(turned, oriented(copy, Orientation::Rotate270));
}

TEST(Crop, ClampsEachAxisOnItsOwn) {
  const auto source = from_fn(10, 10, [](std::size_t x, std::size_t y) { return static_cast<int>(10 * y + x); });
  struct Case {
    std::size_t x, y, w, h;
    std::size_t out_w, out_h;
    std::vector<int> pixels;
  };
  const Case cases[] = {
      {8, 8, 5, 5, 2, 2, {88, 89, 98, 99}},
      {12, 3, 4, 4, 0, 4, {}},
      {3, 3, 0, 4, 0, 4, {}},
      {2, 10, 3, 3, 3, 0, {}},
      {1, 2, 2, 1, 2, 1, {21, 22}},
      {0, 0, std::numeric_limits<std::size_t>::max(), 1, 10, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    const Image<int> out = crop(source, c.x, c.y, c.w, c.h);
    EXPECT_EQ(out.width, c.out_w);
    EXPECT_EQ(out.height, c.out_h);
    EXPECT_EQ(out.pixels.to_vector(), c.pixels);
    const Image<int> moved = into_crop(Image<int>(source), c.x, c.y, c.w, c.h);
    EXPECT_EQ(moved, out);
  }
}

TEST(IntoCrop, KeepsTheAllocation) {
  Image<Rgb> image = from_fn(40, 30, [](std::size_t x, std::size_t y) { return Rgb{float(x), float(y), 0}; });
  const Rgb* list = image.pixels.data();
  const Image<Rgb> out = into_crop(std::move(image), 5, 7, 20, 10);
  EXPECT_EQ(out.pixels.data(), list);
  EXPECT_EQ(out.pixels.size(), 200u);
  EXPECT_EQ(out.at(0, 0), (Rgb{5, 7, 0}));
  EXPECT_EQ(out.at(19, 9), (Rgb{24, 16, 0}));
}

TEST(SampleBilinear, InterpolatesBetweenCentresAndClampsOutside) {
  const Image<Rgb> ramp{PixelList<Rgb>{Rgb{0, 0, 0}, Rgb{1, 1, 1}}, 2, 1};
  const std::pair<float, float> cases[] = {
      {1.0f, 0.5f}, {0.75f, 0.25f}, {0.5f, 0.0f}, {0.2f, 0.0f}, {-1000.0f, 0.0f},
      {1.5f, 1.0f}, {1.9f, 1.0f}, {1000.0f, 1.0f},
  };
  for (const auto& [x, expected] : cases) {
    for (float y : {-5.0f, 0.5f, 0.9f, 100.0f}) {
      const Rgb v = sample_bilinear(ramp, x, y);
      EXPECT_EQ(v, (Rgb{expected, expected, expected})) << "x " << x << " y " << y;
    }
  }
}

TEST(SampleBilinear, CentresOneByOneAndNaN) {
  const auto image = from_fn(4, 3, [](std::size_t x, std::size_t y) { return Rgb{float(x) * 0.37f, float(y), 7.0f}; });
  for (std::size_t y = 0; y < 3; ++y)
    for (std::size_t x = 0; x < 4; ++x)
      EXPECT_EQ(sample_bilinear(image, float(x) + 0.5f, float(y) + 0.5f), image.at(x, y));

  const Image<Rgb> single{PixelList<Rgb>{Rgb{0.25f, 2.0f, -3.0f}}, 1, 1};
  for (float p : {-7.0f, 0.0f, 0.3f, 0.5f, 1.0f, 9.0f}) EXPECT_EQ(sample_bilinear(single, p, 1.0f - p), single.pixels[0]);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (auto [x, y] : {std::pair{nan, 1.0f}, std::pair{1.0f, nan}}) {
    const Rgb v = sample_bilinear(image, x, y);
    EXPECT_TRUE(std::isnan(v[0]) && std::isnan(v[1]) && std::isnan(v[2]));
  }
  EXPECT_EQ(sample_bilinear(Image<Rgb>{}, 0.5f, 0.5f), (Rgb{0, 0, 0}));
}

}  // namespace
}  // namespace osprane::raster
