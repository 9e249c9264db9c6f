#include "engine/export/validate.h"

#include <gtest/gtest.h>

#include <string>

#include "json/value.h"

namespace osprane::engine::exporting {
namespace {

// The message of the refusal, or "" when the parameters pass.
std::string val_message(const std::string& text) {
  auto params = json::parse(text);
  EXPECT_TRUE(params.has_value()) << text;
  auto r = validate("export.test", params.value_or(json::Value()));
  if (r) return "";
  const auto* invalid = std::get_if<EngineError::InvalidParams>(&r.error().value);
  EXPECT_NE(invalid, nullptr);
  if (invalid == nullptr) return "?";
  EXPECT_EQ(invalid->id, "export.test");
  return invalid->message;
}

TEST(ExportValidate, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"quality":0,"format":"bmp"})", "`format` must be one of jpeg|png|tiff|webp|avif|jxl|dng|original"},
      {R"({"format":5})", "`format` must be a string"},
      {R"({"format":"psd"})", ""},
      {R"({"format":"JPEG-XL"})", ""},
      {R"({"quality":90.0})", "`quality` must be an integer 1..100"},
      {R"({"quality":0})", "`quality` must be an integer 1..100"},
      {R"({"quality":null,"zzz":null})", ""},
      {R"({"qualty":85})", "unknown parameter `qualty` (did you mean `quality`?)"},
      {R"({"Quality":85})", "unknown parameter `Quality` (did you mean `quality`?)"},
      {R"({"width":-1})", "`width` must be a number 0..1000000000"},
      {R"({"width":0,"longEdge":-0.0})", ""},
      {R"({"percent":1e10})", "`percent` must be a number 0..1000000000"},
      {R"({"resize":{}})", ""},
      {R"({"resize":1200})", "`resize` must be an object {mode, value, height?, dontEnlarge?}"},
      {R"({"resize":{"mode":"width","value":1,"heigth":2}})",
       "unknown resize key `heigth` (did you mean `height`?)"},
      {R"({"resize":{"mode":"width","value":null}})", "`resize`: "},
      {R"({"resize":{"mode":"Percent","value":50}})", "`resize`: "},
      {R"({"bitDepth":12})", "`bitDepth` must be 8, 10, 16 or 32"},
      {R"({"bitDepth":16.0})", "`bitDepth` must be 8, 10, 16 or 32"},
      {R"({"bitDepth":16})", ""},
      {R"({"ids":[1,2,-3]})", "`ids` must be an array of photo ids"},
      {R"({"ids":5})", "`ids` must be an array of photo ids"},
      {R"({"ids":[]})", ""},
      {R"({"id":-1})", "`id` must be an integer 0..9223372036854775807"},
      {R"({"dngCompression":"Lossy"})", "`dngCompression` must be one of lossless|deflate|uncompressed|lossy"},
      {R"({"dngCompression":1})", "`dngCompression` must be one of lossless|deflate|uncompressed|lossy"},
      {R"({"tiffCompression":"ZIP"})", ""},
      {R"({"tiffCompression":"packbits"})", "`tiffCompression` must be one of none|lzw|zip|deflate"},
      {R"({"destinationMode":" sameAsOriginal"})", "`destinationMode` must be one of specificFolder|sameAsOriginal"},
      {R"x({"colorSpace":"Adobe RGB (1998)"})x", ""},
      {R"({"colorSpace":"cmyk"})", "`colorSpace` must be one of srgb|displayP3|adobeRgb|proPhoto|rec2020"},
      {R"({"photosAlbum":"a\u0000b"})", "`photosAlbum` can't contain a NUL character"},
      {R"({"hdr":1})", "`hdr` must be true or false"},
      {R"({"limitKb":4294967296})", "`limitKb` must be an integer 0..4294967295"},
      {R"({"naming":""})", ""},
      {R"({"watermark":""})", ""},
      {R"({"watermark":5})",
       "`watermark` must be text or an object {text, vertical, size, opacity, anchor, insetX, insetY, inset, "
       "rotation, color, shadow, image, imageWidth}"},
      {R"({"watermark":{"insets":0.1}})", "unknown watermark key `insets` (did you mean `inset`?)"},
      {R"({"watermark":{"rotation":45}})", "`watermark.rotation` must be 0, 90, 180 or 270 (degrees clockwise)"},
      {R"({"watermark":{"rotation":90.0}})", "`watermark.rotation` must be 0, 90, 180 or 270 (degrees clockwise)"},
      {R"({"watermark":{"color":[1,2]}})", "`watermark.color` must be [r, g, b] with 0..255 each (sRGB)"},
      {R"({"watermark":{"color":[1,2,256]}})", "`watermark.color` must be [r, g, b] with 0..255 each (sRGB)"},
      {R"({"watermark":{"opacity":1.5}})", "`watermark.opacity` must be a number 0..1 (0 = invisible, 1 = solid)"},
      {R"({"watermark":{"size":0.001}})", "`watermark.size` must be a number 0.005..0.5 (fraction of the short edge)"},
      {R"({"watermark":{"size":0.005,"inset":0.4,"text":"x"}})", ""},
      {R"({"watermark":{"anchor":"Center"}})",
       "`watermark.anchor` must be one of topLeft|top|topRight|left|center|right|bottomLeft|bottom|bottomRight"},
      // A subfolder must stay inside the destination.
      {R"({"subfolder":"web/2024"})", ""},
      {R"({"subfolder":"a..b/..c"})", ""},
      {R"({"subfolder":"../../.."})", "`subfolder` must be a folder inside the destination, without `..`"},
      {R"({"subfolder":"web/../../x"})", "`subfolder` must be a folder inside the destination, without `..`"},
      {R"({"subfolder":" .."})", "`subfolder` must be a folder inside the destination, without `..`"},
      {R"({"subfolder":"/etc"})", "`subfolder` must be a folder inside the destination, not an absolute path"},
      {R"({"subfolder":"  /tmp/x"})", "`subfolder` must be a folder inside the destination, not an absolute path"},
  };
  for (const auto& [params, want] : cases) {
    const std::string got = val_message(params);
    if (std::string(want).ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(want)) << params << " gave " << got;
      EXPECT_GT(got.size(), std::string(want).size()) << params;
    } else {
      EXPECT_EQ(got, want) << params;
    }
  }
}

TEST(ExportValidate, NotAnObject) {
  EXPECT_EQ(val_message("[1]"), "params must be an object");
  EXPECT_EQ(val_message(R"("jpeg")"), "params must be an object");
}

TEST(ExportValidate, UnknownKeyListsEveryNameWithoutAHint) {
  std::string want = "unknown parameter `zzz` (one of ";
  for (std::size_t i = 0; i < parameter_keys().size(); ++i) {
    if (i != 0) want += ", ";
    want += parameter_keys()[i];
  }
  want += ")";
  EXPECT_EQ(val_message(R"({"zzz":1})"), want);
  EXPECT_EQ(parameter_keys().size(), 39u);
  EXPECT_EQ(option_keys().back(), "hdrTransfer");
}

TEST(ExportValidate, EditDistance) {
  const std::tuple<const char*, const char*, std::size_t> cases[] = {
      {"", "abc", 3}, {"abc", "", 3}, {"qualty", "quality", 1}, {"ab", "ba", 2},
      {"héllo", "hello", 1}, {"日本", "日本語", 1}, {"kitten", "sitting", 3},
  };
  for (const auto& [a, b, d] : cases) EXPECT_EQ(edit_distance(a, b), d) << a << " / " << b;
}

TEST(ExportValidate, KnownKeysOnly) {
  auto params = json::parse(R"({"format":"png","bogus":1,"watermark":{"text":"x","what":2},"resize":{"odd":1}})");
  ASSERT_TRUE(params.has_value());
  EXPECT_EQ(json::print(known_keys_only(*params)),
            R"({"format":"png","resize":{"odd":1},"watermark":{"text":"x"}})");
  EXPECT_EQ(known_keys_only(json::Value(3)), json::Value(3));
}

}  // namespace
}  // namespace osprane::engine::exporting
