#include "catalog/text_search.h"

#include <gtest/gtest.h>

namespace osprane::catalog::query {
namespace {

using model::Photo;

Photo searched_photo() {
  Photo p = Photo::make(1, model::Source::file("/p/IMG_1.CR3"), "IMG_1.CR3", "CR3", 10, 10, "2026-01-01T00:00:00");
  p.kind = model::MediaKind::Raw;
  p.rating = 4;
  p.flag = model::Flag::Pick;
  p.label = model::ColorLabel::Blue;
  p.captured = "2024-05-01T10:00:00";
  p.meta.title = "Sunset over the bay";
  p.meta.camera = "Canon EOS R5";
  p.meta.lens = "RF 24-70mm";
  p.meta.aperture = 2.8f;
  p.meta.focal_mm = 35.0f;
  p.meta.iso = 800;
  p.meta.keywords = {"Travel|Italy", "Ocean"};
  p.meta.regions.push_back(meta::Region{{0, 0, 1, 1}, meta::RegionKind::face(), " Ann ", {}});
  return p;
}

TEST(TextSearchTest, WordsAndFieldTests) {
  const Photo p = searched_photo();
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"   ", true},
      {"sunset stars:>3", true},
      {"sunset stars:>4", false},
      {"SUNSET", true},
      {"italy", true},
      {"cr3", true},
      {"f:<4 iso:>=800", false},
      {"f:2.8", true},
      {"f:=2.8", true},
      {"aperture:2.9", false},
      {"focal:35", true},
      {"iso:800", true},
      {"iso:>799 iso:<801", true},
      {"foo:bar", false},
      {":x", false},
      {"toolongkey:x", false},
      {"copy:no", true},
      {"virtual:yes", false},
      {"edited:YES", false},
      {"edited:no", true},
      {"kw:travel", true},
      {"keyword:trav", false},
      {"who:ann", true},
      {"person:bob", false},
      {"flag:picked", true},
      {"flag:maybe", false},
      {"type:raw", true},
      {"kind:image", false},
      {"date:2024", true},
      {"date:2023", false},
      {"label:blue", true},
      {"color:red", false},
      {"lens:24-70", true},
      {"camera:eos", true},
      {"name:img_1", true},
      {"stars:", false},
      {"stars:4", true},
      {"stars:>=3", false},
      {"\u00e9", false},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(text_matches(p, text), expected) << text;
  Photo bare = Photo::make(2, model::Source::file("/p/a.jpg"), "a.jpg", "JPEG", 1, 1, "2026-01-01T00:00:00");
  EXPECT_FALSE(text_matches(bare, "kw:travel"));
  EXPECT_FALSE(text_matches(bare, "date:2024"));
  EXPECT_FALSE(text_matches(bare, "iso:100"));
  EXPECT_TRUE(has_person(p, "ANN"));
}

TEST(TextSearchTest, MergedKinds) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"IMG_1-HDR.dng", "hdr"},       {"a-pano 2.jpg", "panorama"}, {"x-HDR-Pano.tif", "hdrPanorama"},
      {"plain.jpg", std::nullopt},    {"-hdr.dng", "hdr"},          {"hdr.dng", std::nullopt},
      {"IMG-HDR-1.dng", "hdr"},       {".jpg", std::nullopt},       {"123.jpg", std::nullopt},
      {"-pano.jpg", "panorama"},      {"pano", std::nullopt},
  };
  for (auto [name, kind] : cases) EXPECT_EQ(merged_kind(name), kind) << name;
}

}  // namespace
}  // namespace osprane::catalog::query
