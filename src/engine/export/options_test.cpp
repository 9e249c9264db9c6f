#include "engine/export/options.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "json/value.h"

namespace osprane::engine::exporting {
namespace {

json::Value opts_parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(json::Value());
}

TEST(ExportOptionsRead, EmptyAndNonObjectGiveDefaults) {
  EXPECT_EQ(ExportOptions::from_json(json::Value::object()), ExportOptions{});
  EXPECT_EQ(ExportOptions::from_json(json::Value(5)), ExportOptions{});
  EXPECT_EQ(ExportOptions::from_json(opts_parse("[1,2]")), ExportOptions{});
}

TEST(ExportOptionsRead, NumbersAreClampedOrDefaulted) {
  struct Case {
    const char* json;
    int quality, ppi;
    std::uint32_t start;
    std::optional<std::uint32_t> limit;
    std::optional<std::uint8_t> depth;
  };
  const Case cases[] = {
      {R"({"quality":0})", 1, 240, 1, {}, {}},
      {R"({"quality":250})", 100, 240, 1, {}, {}},
      {R"({"quality":85.5})", 90, 240, 1, {}, {}},
      {R"({"quality":-3})", 90, 240, 1, {}, {}},
      {R"({"quality":90.0})", 90, 240, 1, {}, {}},
      {R"({"ppi":0})", 90, 240, 1, {}, {}},
      {R"({"ppi":70000})", 90, 65535, 1, {}, {}},
      {R"({"startNumber":5000000})", 90, 240, 999999, {}, {}},
      {R"({"startNumber":0})", 90, 240, 0, {}, {}},
      {R"({"limitKb":0})", 90, 240, 1, {}, {}},
      {R"({"limitKb":5000000000})", 90, 240, 1, 4294967295u, {}},
      {R"({"bitDepth":12})", 90, 240, 1, {}, {}},
      {R"({"bitDepth":16})", 90, 240, 1, {}, 16},
  };
  for (const auto& c : cases) {
    auto o = ExportOptions::from_json(opts_parse(c.json));
    EXPECT_EQ(o.quality, c.quality) << c.json;
    EXPECT_EQ(o.ppi, c.ppi) << c.json;
    EXPECT_EQ(o.start_number, c.start) << c.json;
    EXPECT_EQ(o.limit_kb, c.limit) << c.json;
    EXPECT_EQ(o.bit_depth, c.depth) << c.json;
  }
}

TEST(ExportOptionsRead, FormatAliases) {
  const std::pair<const char*, ExportFormat> cases[] = {
      {R"("JPEG-XL")", ExportFormat::Jxl},     {R"("Jpeg_XL")", ExportFormat::Jxl},
      {R"("jxl")", ExportFormat::Jxl},         {R"("Render-DNG")", ExportFormat::RenderedDng},
      {R"("linearDNG")", ExportFormat::RenderedDng}, {R"("rendered-dng")", ExportFormat::Jpeg},
      {R"("bmp")", ExportFormat::Jpeg},        {R"("")", ExportFormat::Jpeg},
      {"5", ExportFormat::Jpeg},               {R"("TIF")", ExportFormat::Tiff},
      {R"(" png")", ExportFormat::Jpeg},
  };
  for (const auto& [text, want] : cases) {
    auto o = ExportOptions::from_json(opts_parse(std::string(R"({"format":)") + text + "}"));
    EXPECT_EQ(o.format, want) << text;
  }
}

TEST(ExportOptionsRead, SizeKeys) {
  struct Case {
    const char* json;
    std::optional<Resize> want;
  };
  const Case cases[] = {
      {R"({"width":3000,"height":2000})", Resize{ResizeMode::Dimensions, 3000, 2000, true}},
      {R"({"width":0,"height":500})", Resize{ResizeMode::Height, 500, 0, true}},
      {R"({"width":100000})", Resize{ResizeMode::Width, 65535, 0, true}},
      {R"({"percent":50,"longEdge":1200})", Resize{ResizeMode::LongEdge, 1200, 0, true}},
      {R"({"megapixels":1e9})", Resize{ResizeMode::Megapixels, 65535, 0, true}},
      {R"({"longEdge":0})", std::nullopt},
      {R"({"longEdge":2048,"dontEnlarge":false})", Resize{ResizeMode::LongEdge, 2048, 0, false}},
      {R"({"resize":{"mode":"percent","value":50},"longEdge":1200})", Resize{ResizeMode::Percent, 50, 2048, true}},
      {R"({"resize":{"mode":"percent","value":50},"dontEnlarge":false})",
       Resize{ResizeMode::Percent, 50, 2048, false}},
      {R"({"resize":{"mode":"Percent","value":50},"longEdge":1200})", std::nullopt},
      {R"({"resize":{"value":-1},"longEdge":1200})", std::nullopt},
      {R"({"resize":{}})", Resize{ResizeMode::LongEdge, 2048, 2048, true}},
      // Beyond single precision: too small is no size, too large the largest float.
      {R"({"longEdge":1e-50})", std::nullopt},
      {R"({"resize":{"value":1e-50}})", std::nullopt},
      {R"({"resize":{"value":1e39}})", Resize{ResizeMode::LongEdge, std::numeric_limits<float>::max(), 2048, true}},
      {R"({"resize":["width",800]})", std::nullopt},  // not an object, and no top-level size
  };
  for (const auto& c : cases) {
    auto o = ExportOptions::from_json(opts_parse(c.json));
    EXPECT_EQ(o.resize, c.want) << c.json;
  }
}

TEST(ExportOptionsRead, TextsAndChoices) {
  auto o = ExportOptions::from_json(opts_parse(
      R"({"subfolder":"  a:b\\c/d ","tiffCompression":"ZIP","dngCompression":"Lossy","destinationMode":" sameAsOriginal ",)"
      R"("conflict":" skip ","naming":"  ","photosAlbum":"  Trip ","colorSpace":"Display P3","jxlEffort":"FAST"})"));
  EXPECT_EQ(o.subfolder, "a_b_c/d");
  EXPECT_EQ(o.tiff_compression, codecs::TiffCompression::Deflate);
  EXPECT_EQ(o.dng_compression, DngCompression::Lossless);
  EXPECT_EQ(o.destination_mode, DestinationMode::SameAsOriginal);
  EXPECT_EQ(o.conflict, Conflict::Unique);
  EXPECT_EQ(o.naming, "  ");
  EXPECT_EQ(o.photos_album, "Trip");
  EXPECT_EQ(o.color_space, pipeline::output::OutputSpace::DisplayP3);
  EXPECT_EQ(o.jxl_effort, codecs::JxlEffort::Fast);
  EXPECT_EQ(ExportOptions::from_json(opts_parse(R"({"tiffCompression":"LZW"})")).tiff_compression,
            codecs::TiffCompression::Lzw);
  EXPECT_EQ(ExportOptions::from_json(opts_parse(R"({"tiffCompression":"packbits"})")).tiff_compression,
            codecs::TiffCompression::Deflate);
}

TEST(ExportOptionsRead, Watermarks) {
  EXPECT_EQ(ExportOptions::from_json(opts_parse(R"({"watermark":"   "})")).watermark, std::nullopt);
  EXPECT_EQ(ExportOptions::from_json(opts_parse(R"({"watermark":{"text":"  ","image":""}})")).watermark,
            std::nullopt);
  auto text = ExportOptions::from_json(opts_parse(R"({"watermark":" © Ann "})")).watermark;
  ASSERT_TRUE(text.has_value());
  Watermark want;
  want.text = " © Ann ";
  EXPECT_EQ(*text, want);
  auto inset = ExportOptions::from_json(opts_parse(R"({"watermark":{"text":"x","inset":0.05,"insetY":0.1}})")).watermark;
  ASSERT_TRUE(inset.has_value());
  EXPECT_FLOAT_EQ(inset->inset_x, 0.05f);
  EXPECT_FLOAT_EQ(inset->inset_y, 0.1f);
  // A watermark that cannot be read is none, not a crash or a partial one.
  EXPECT_EQ(ExportOptions::from_json(opts_parse(R"({"watermark":{"text":"x","anchor":"middle"}})")).watermark,
            std::nullopt);
}

TEST(ExportOptionsWrite, DefaultRecordKeys) {
  const json::Value written = ExportOptions{}.to_json();
  EXPECT_EQ(json::print(written),
            R"({"addToPhotos":false,"colorSpace":"srgb","conflict":"unique","destinationMode":"specificFolder",)"
            R"("dngCompression":"lossless","format":"jpeg","hdr":false,"hdrTransfer":"pq","jxlEffort":"normal",)"
            R"("jxlLossless":false,"jxlProgressive":false,"longEdge":0,"metadata":"all","naming":"{name}",)"
            R"("photosAlbum":"","ppi":240,"quality":90,"removeLocation":false,"sharpen":"none",)"
            R"("sharpenAmount":"standard","startNumber":1,"subfolder":"","tiffCompression":"Deflate"})");
}

TEST(ExportOptionsWrite, RoundTrips) {
  const char* inputs[] = {
      R"({})",
      R"({"resize":{"value":1e39},"watermark":{"text":"x","size":1e39}})",
      R"({"resize":{"mode":"dimensions","value":1200.5,"height":800},"dontEnlarge":false,"format":"tif"})",
      R"({"percent":33,"watermark":{"text":"x","anchor":"center","color":[1,2,3],"rotation":90},"bitDepth":32,)"
      R"("limitKb":500,"format":"rendereddng","hdr":true,"hdrTransfer":"hlg","metadata":"copyright"})",
      R"({"subfolder":"web/2024","naming":"{date}_{seq:4}","startNumber":0,"conflict":"skip","colorSpace":"rec2020"})",
  };
  for (const char* text : inputs) {
    const ExportOptions read = ExportOptions::from_json(opts_parse(text));
    const json::Value written = read.to_json();
    EXPECT_EQ(ExportOptions::from_json(written), read) << text;
    if (read.resize) {
      EXPECT_NE(written.find("resize"), nullptr);
      EXPECT_NE(written.find("dontEnlarge"), nullptr);
      EXPECT_EQ(written.find("longEdge"), nullptr);
    }
  }
  ExportOptions packbits;
  packbits.tiff_compression = codecs::TiffCompression::PackBits;
  EXPECT_EQ(ExportOptions::from_json(packbits.to_json()).tiff_compression, codecs::TiffCompression::Deflate);
}

TEST(ExportOptions, HasSizeParam) {
  EXPECT_TRUE(ExportOptions::has_size_param(opts_parse(R"({"percent":null})")));
  EXPECT_TRUE(ExportOptions::has_size_param(opts_parse(R"({"resize":1})")));
  EXPECT_FALSE(ExportOptions::has_size_param(opts_parse(R"({"dontEnlarge":true})")));
  EXPECT_FALSE(ExportOptions::has_size_param(opts_parse(R"(["width"])")));
}

TEST(ExportOptions, FromParamsValidatesFirst) {
  auto bad = ExportOptions::from_params(opts_parse(R"({"quality":0})"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), EngineError::invalid_params("app.export", "`quality` must be an integer 1..100"));
  auto good = ExportOptions::from_params(opts_parse(R"({"quality":75,"format":"png"})"));
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->quality, 75);
  EXPECT_EQ(good->format, ExportFormat::Png);
}

TEST(ExportOptions, ResizedSize) {
  struct Case {
    std::optional<Resize> resize;
    std::uint32_t w, h, want_w, want_h;
  };
  const Case cases[] = {
      {Resize{ResizeMode::LongEdge, 2048, 0, true}, 6000, 4000, 2048, 1365},
      {Resize{ResizeMode::LongEdge, 2048, 0, true}, 4000, 6000, 1365, 2048},
      {Resize{ResizeMode::LongEdge, 8000, 0, true}, 6000, 4000, 6000, 4000},
      {Resize{ResizeMode::LongEdge, 8000, 0, false}, 6000, 4000, 8000, 5333},
      {Resize{ResizeMode::ShortEdge, 1000, 0, true}, 6000, 4000, 1500, 1000},
      {Resize{ResizeMode::Dimensions, 1920, 1080, true}, 4000, 6000, 1080, 1620},
      {Resize{ResizeMode::Percent, 50, 0, true}, 6001, 4001, 3001, 2001},
      {Resize{ResizeMode::Megapixels, 6, 0, true}, 6000, 4000, 3000, 2000},
      {Resize{ResizeMode::Width, 1, 0, true}, 6000, 10, 600, 1},
      {Resize{ResizeMode::Percent, 10000, 0, false}, 60000, 10, 65535, 11},
      {std::nullopt, 0, 0, 1, 1},
  };
  for (const auto& c : cases) {
    auto [w, h] = resized_size(c.resize, c.w, c.h);
    EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h;
  }
}

}  // namespace
}  // namespace osprane::engine::exporting
