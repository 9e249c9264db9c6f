// Copies for outside editors: the parameters' reading into export settings
// (forgiving colour spaces, refused formats and bit depths), the target
// checks that run before anything is written, and demo photos without a
// folder.
#include "engine/cmd/edit_external.h"

#include <gtest/gtest.h>

#include "engine/session.h"

namespace osprane::engine::cmd::convert {
namespace {

using exporting::ExportFormat;
using pipeline::output::OutputSpace;

json::Value ee_json(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

TEST(EditCopyOptions, ReadsTheParameters) {
  struct Case {
    const char* params;
    ExportFormat format;
    std::uint8_t depth;
    OutputSpace space;
  };
  const Case cases[] = {
      {"{}", ExportFormat::Tiff, 16, OutputSpace::AdobeRgb},
      {R"({"colorSpace": "srgb", "format": "tif", "bitDepth": 8})", ExportFormat::Tiff, 8, OutputSpace::Srgb},
      {R"({"colorSpace": "displayP3", "format": "psd"})", ExportFormat::Psd, 16, OutputSpace::DisplayP3},
      {R"({"colorSpace": "prophoto"})", ExportFormat::Tiff, 16, OutputSpace::ProPhoto},
      {R"({"colorSpace": "proPhoto", "bitDepth": 16.0})", ExportFormat::Tiff, 16, OutputSpace::ProPhoto},
      {R"({"colorSpace": "rec2020"})", ExportFormat::Tiff, 16, OutputSpace::AdobeRgb},
      {R"({"colorSpace": "SRGB", "format": 3})", ExportFormat::Tiff, 16, OutputSpace::AdobeRgb},
      {R"({"bitDepth": "8"})", ExportFormat::Tiff, 16, OutputSpace::AdobeRgb},
      {R"({"bitDepth": -8})", ExportFormat::Tiff, 16, OutputSpace::AdobeRgb},
      {R"({"bitDepth": 8.5})", ExportFormat::Tiff, 16, OutputSpace::AdobeRgb},
  };
  for (const Case& c : cases) {
    const auto o = edit_copy_options(ee_json(c.params));
    ASSERT_TRUE(o) << c.params << ": " << o.error();
    EXPECT_EQ(o->format, c.format) << c.params;
    EXPECT_EQ(o->bit_depth, c.depth) << c.params;
    EXPECT_EQ(o->color_space, c.space) << c.params;
    EXPECT_EQ(o->naming, "{name}-Edit");
    EXPECT_EQ(o->conflict, exporting::Conflict::Unique);
    EXPECT_EQ(o->tiff_compression, codecs::TiffCompression::Deflate);
    EXPECT_EQ(o->metadata, exporting::MetadataPolicy::All);
    EXPECT_FALSE(o->resize);
    EXPECT_FALSE(o->watermark);
    EXPECT_TRUE(o->subfolder.empty());
  }
}

TEST(EditCopyOptions, RefusesOtherFormatsAndDepths) {
  struct Case {
    const char* params;
    const char* error;
  };
  const Case cases[] = {
      {R"({"format": "jpeg"})", "format \"jpeg\": use tiff or psd"},
      {R"({"format": "TIFF"})", "format \"TIFF\": use tiff or psd"},
      {R"({"bitDepth": 12})", "bitDepth 12: use 8 or 16"},
      {R"({"bitDepth": 32.0})", "bitDepth 32: use 8 or 16"},
  };
  for (const Case& c : cases) {
    const auto o = edit_copy_options(ee_json(c.params));
    ASSERT_FALSE(o) << c.params;
    EXPECT_EQ(o.error(), c.error);
  }
}

TEST(EditExternal, RefusalsComeBeforeAnyWrite) {
  Session session = Session::with_demo();
  std::vector<catalog::model::PhotoId> ids;
  for (const auto& [id, photo] : session.catalog.photos()) ids.push_back(id);
  ASSERT_FALSE(ids.empty());
  session.selection = view::Selection::single(ids.front());
  json::Value many = json::Value::array();
  for (std::uint64_t i = 0; i < 51; ++i) many.push_back(100'000 + i);
  json::Value too_many = json::Value::object();
  too_many.insert("ids", std::move(many));
  // Repeats next to each other count once: 50 distinct ids plus a repeat.
  json::Value fifty = json::Value::array();
  for (std::uint64_t i = 0; i < 50; ++i) fifty.push_back(200'000 + i);
  fifty.push_back(200'049);
  json::Value repeated = json::Value::object();
  repeated.insert("ids", std::move(fifty));
  json::Value demo = json::Value::object();
  demo.insert("id", ids.front());
  struct Case {
    json::Value params;
    const char* message;
  };
  const Case cases[] = {
      {std::move(too_many), "51 photos selected: edit at most 50 at a time"},
      {std::move(repeated), "no photo 200000"},
      {ee_json(R"({"format": "jpeg"})"), "format \"jpeg\": use tiff or psd"},
      {std::move(demo), "a generated demo photo has no folder: give `dir`"},
  };
  const std::size_t undo_before = session.undo.size();
  for (const Case& c : cases) {
    const auto result = session.execute("photo.editExternal", c.params);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().display(),
              std::string("invalid parameters for `photo.editExternal`: ") + c.message);
  }
  EXPECT_EQ(session.undo.size(), undo_before);
  EXPECT_EQ(session.selection.active, ids.front());
}

}  // namespace
}  // namespace osprane::engine::cmd::convert
