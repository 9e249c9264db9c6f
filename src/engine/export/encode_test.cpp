#include "engine/export/encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "catalog/model/photo.h"
#include "codecs/icc.h"
#include "codecs/encode.h"
#include "codecs/encode_jpeg.h"
#include "engine/export/sharpen.h"
#include "engine/export/watermark_draw.h"
#include "json/value.h"

namespace osprane::engine::exporting {
namespace {

namespace model = catalog::model;
using pipeline::output::DeepImage;
using pipeline::output::OutputSpace;

ExportOptions enc_options(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return ExportOptions::from_json(*parsed);
}

raster::Image<raster::Rgba8> enc_gradient(std::size_t w, std::size_t h) {
  raster::Image<raster::Rgba8> image;
  image.width = w;
  image.height = h;
  image.pixels = raster::PixelList<raster::Rgba8>(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      image.pixels[y * w + x] = {static_cast<std::uint8_t>(x * 255 / w), static_cast<std::uint8_t>(y * 255 / h),
                                 static_cast<std::uint8_t>((x * 7 + y * 13) % 256), 255};
  return image;
}

bool enc_contains(const std::vector<std::uint8_t>& bytes, std::string_view what) {
  return std::search(bytes.begin(), bytes.end(), what.begin(), what.end()) != bytes.end();
}

TEST(ExportEncode, OutputSizeUnderEachResize) {
  struct Case {
    std::uint32_t w, h;
    const char* options;
    std::uint32_t ow, oh;
  };
  const Case cases[] = {
      {6000, 4000, R"({"resize":{"mode":"longEdge","value":2048}})", 2048, 1365},
      {6000, 4000, R"({"resize":{"mode":"percent","value":200,"dontEnlarge":true}})", 6000, 4000},
      {6000, 4000, R"({"resize":{"mode":"dimensions","value":1000,"height":2000}})", 1500, 1000},
      {100000, 100, R"({"resize":{"mode":"percent","value":100}})", 65535, 66},
      {100000, 100, "{}", 100000, 100},
      {6000, 4000, R"({"resize":{"mode":"megapixels","value":1000,"dontEnlarge":false}})", 27713, 18475},
  };
  for (const auto& c : cases) {
    const auto photo = model::Photo::make(1, model::Source::file("/p/a.jpg"), "a.jpg", "JPEG", c.w, c.h, "");
    EXPECT_EQ(output_size(photo, enc_options(c.options)), std::pair(c.ow, c.oh)) << c.options;
  }
}

TEST(ExportEncode, WatermarkColourInEachSpace) {
  EXPECT_EQ(srgb8_in(OutputSpace::Srgb, 0x0000ff), 0x0000ffu);
  // Pure sRGB red lies inside Display P3: (234, 51, 35).
  EXPECT_EQ(srgb8_in(OutputSpace::DisplayP3, 0x0000ff), (35u << 16) | (51u << 8) | 234u);
  for (OutputSpace space : pipeline::output::ALL_OUTPUT_SPACES)
    EXPECT_EQ(srgb8_in(space, 0xffffff), 0xffffffu) << static_cast<int>(space);
}

// The finish draws the watermark in the output's space: a red mark on a
// grey picture exported in Display P3 carries P3's red, and pixels away
// from the mark are the sharpened picture's own.
TEST(ExportEncode, FinishDrawsTheWatermarkInTheOutputSpace) {
  raster::Image<raster::Rgba8> grey;
  grey.width = 400;
  grey.height = 300;
  grey.pixels = raster::PixelList<raster::Rgba8>(400 * 300);
  for (auto& px : grey.pixels) px = {128, 128, 128, 255};
  const char* plain = R"({"colorSpace":"displayP3","sharpen":"none"})";
  const char* marked =
      R"({"colorSpace":"displayP3","sharpen":"none","watermark":{"text":"MMMM","size":0.2,"anchor":"center",)"
      R"("opacity":1,"shadow":false,"color":[255,0,0]}})";
  const auto a = finish_8bit(grey, enc_options(plain));
  const auto b = finish_8bit(grey, enc_options(marked));
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  std::size_t changed = 0, p3_red = 0;
  for (std::size_t i = 0; i < a->pixels.size(); ++i) {
    if (a->pixels[i] == b->pixels[i]) continue;
    ++changed;
    const auto& px = b->pixels[i];
    if (px[0] == 234 && px[1] == 51 && px[2] == 35) ++p3_red;
    const std::size_t x = i % 400, y = i / 400;
    EXPECT_TRUE(x > 100 && x < 300 && y > 90 && y < 210) << x << "," << y;
  }
  EXPECT_GT(changed, 100u);
  EXPECT_GT(p3_red, 10u);
  EXPECT_EQ(a->pixels[0], (raster::Rgba8{128, 128, 128, 255}));
}

TEST(ExportEncode, SpaceAndDepthByFormat) {
  struct Case {
    const char* options;
    OutputSpace space;
    pipeline::RenderKind kind;
  };
  using K = pipeline::RenderKind;
  const Case cases[] = {
      {R"({"format":"avif","colorSpace":"adobeRgb"})", OutputSpace::Srgb, K::Rgba8},
      {R"({"format":"jxl","colorSpace":"proPhoto"})", OutputSpace::Rec2020, K::Rgba8},
      {R"({"format":"jxl","colorSpace":"proPhoto","jxlLossless":true})", OutputSpace::ProPhoto, K::Rgba8},
      {R"({"format":"png","hdr":true})", OutputSpace::Rec2020, K::FloatHdr},
      {R"({"format":"png","bitDepth":16,"colorSpace":"displayP3"})", OutputSpace::DisplayP3, K::Rgb16},
      {R"({"format":"tiff"})", OutputSpace::Srgb, K::Rgb16},
      {R"({"format":"tiff","bitDepth":8})", OutputSpace::Srgb, K::Rgba8},
      {R"({"format":"tiff","bitDepth":32})", OutputSpace::Srgb, K::Float},
      {R"({"format":"psd","hdr":true})", OutputSpace::Srgb, K::Rgb16},
      {R"({"format":"webp","bitDepth":16})", OutputSpace::Srgb, K::Rgba8},
      {R"({"format":"avif","bitDepth":10})", OutputSpace::Srgb, K::Rgb16},
  };
  for (const auto& c : cases) {
    const ExportOptions o = enc_options(c.options);
    EXPECT_EQ(effective_space(o), c.space) << c.options;
    EXPECT_EQ(render_kind(o), c.kind) << c.options;
  }
}

TEST(ExportEncode, PolicyNoneKeepsOnlyTheProfile) {
  const auto image = enc_gradient(64, 48);
  meta::Metadata record;
  record.creator = "Ann";
  record.software = "Pellora";
  auto with = encode_with_metadata(image, enc_options(R"({"format":"jpeg"})"), record);
  ASSERT_TRUE(with.has_value()) << with.error();
  EXPECT_TRUE(enc_contains(*with, "Exif"));
  EXPECT_TRUE(enc_contains(*with, "http://ns.adobe.com/xap/1.0/"));
  auto without = encode_with_metadata(image, enc_options(R"({"format":"jpeg"})"), std::nullopt);
  ASSERT_TRUE(without.has_value());
  EXPECT_FALSE(enc_contains(*without, "Exif"));
  EXPECT_FALSE(enc_contains(*without, "http://ns.adobe.com/xap/1.0/"));
  EXPECT_TRUE(enc_contains(*without, "ICC_PROFILE"));
}

TEST(ExportEncode, JpegSizeLimit) {
  const auto image = enc_gradient(256, 256);
  auto tight = encode_with_metadata(image, enc_options(R"({"format":"jpeg","limitKb":1})"), std::nullopt);
  ASSERT_FALSE(tight.has_value());
  EXPECT_EQ(tight.error(), "cannot fit within 1 KB");
  // A generous limit gives the file at the asked quality, subsampled.
  auto roomy = encode_with_metadata(image, enc_options(R"({"format":"jpeg","limitKb":100000,"quality":80})"),
                                    std::nullopt);
  ASSERT_TRUE(roomy.has_value());
  codecs::EncodeMetadata target;
  const auto icc = codecs::icc::write_named(OutputSpace::Srgb);
  target.icc = std::span<const std::uint8_t>(icc);
  target.dpi = 240;
  auto direct = codecs::encode::encode_jpeg(codecs::EncodeImage::rgba8(image), 80,
                                            static_cast<std::uint8_t>(codecs::JpegSubsampling::S420), target);
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(*roomy, *direct);
}

TEST(ExportEncode, RefusalsByFormatAndDepth) {
  const auto image = enc_gradient(8, 8);
  DeepImage half;
  half.width = 8;
  half.height = 8;
  half.samples = DeepImage::U16(8 * 8 * 3, 1000);
  DeepImage floats = half;
  floats.samples = DeepImage::F32(8 * 8 * 3, 0.5f);
  DeepImage small = floats;
  small.width = 4;
  struct Case {
    const char* what;
    std::expected<Bytes, std::string> got;
    const char* error;
  };
  const Case cases[] = {
      {"original", encode_with_metadata(image, enc_options(R"({"format":"original"})"), std::nullopt),
       "Original export does not encode pixels"},
      {"dng", encode_with_metadata(image, enc_options(R"({"format":"dng"})"), std::nullopt),
       "Dng export does not encode pixels"},
      {"rendered dng 8-bit", encode_with_metadata(image, enc_options(R"({"format":"renderedDng"})"), std::nullopt),
       "Render to DNG needs a float render"},
      {"deep jpeg", encode_deep(half, enc_options(R"({"format":"jpeg"})"), std::nullopt), "Jpeg export is 8-bit only"},
      {"rendered dng 16-bit", encode_deep(half, enc_options(R"({"format":"renderedDng"})"), std::nullopt),
       "RenderedDng export is 8-bit only"},
      {"float jxl outside HDR", encode_deep(floats, enc_options(R"({"format":"jxl"})"), std::nullopt),
       "Jxl export is 8-bit only"},
      {"16-bit HDR render", encode_gain_map_jpeg(image, half, enc_options(R"({"format":"jpeg","hdr":true})"), std::nullopt),
       "HDR export needs a float HDR render"},
      {"sizes differ", encode_gain_map_jpeg(image, small, enc_options(R"({"format":"jpeg","hdr":true})"), std::nullopt),
       "HDR and SDR renders differ in size"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.has_value()) << c.what;
    EXPECT_EQ(c.got.error(), c.error) << c.what;
  }
}

TEST(ExportEncode, DeepPathOnlyWhenTheRenderHasOne) {
  // A 16-bit TIFF asked for, but the render came back 8-bit: an 8-bit TIFF.
  pipeline::Rendered rendered;
  rendered.image = enc_gradient(16, 8);
  auto eight = encode_rendered(rendered, enc_options(R"({"format":"tiff","bitDepth":16})"), std::nullopt);
  ASSERT_TRUE(eight.has_value()) << eight.error();
  auto plain = encode_with_metadata(rendered.image, enc_options(R"({"format":"tiff","bitDepth":16})"), std::nullopt);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*eight, *plain);
  DeepImage deep;
  deep.width = 16;
  deep.height = 8;
  deep.samples = DeepImage::U16(16 * 8 * 3, 30000);
  rendered.deep = deep;
  auto sixteen = encode_rendered(rendered, enc_options(R"({"format":"tiff","bitDepth":16})"), std::nullopt);
  ASSERT_TRUE(sixteen.has_value()) << sixteen.error();
  EXPECT_NE(*sixteen, *eight);
}

TEST(ExportEncode, GainMapJpegFromTwoRenders) {
  const auto sdr = enc_gradient(32, 24);
  DeepImage hdr;
  hdr.width = 32;
  hdr.height = 24;
  hdr.samples = DeepImage::F32(32 * 24 * 3, 2.0f);
  auto bytes = encode_gain_map_jpeg(sdr, hdr, enc_options(R"({"format":"jpeg","hdr":true})"), std::nullopt);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_TRUE(enc_contains(*bytes, "MPF"));
  EXPECT_TRUE(enc_contains(*bytes, "hdrgm"));
}

}  // namespace
}  // namespace osprane::engine::exporting
