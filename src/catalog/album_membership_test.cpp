#include <gtest/gtest.h>

#include <string>

#include "catalog/catalog.h"
#include "catalog/query.h"
#include "json/codec.h"

namespace osprane::catalog {
namespace {

query::Filter smart(std::string_view rules_json) {
  auto set = json::from_text<rules::RuleSet>(rules_json);
  EXPECT_TRUE(set.has_value()) << rules_json;
  query::Filter f;
  f.rule_set = set ? *set : rules::RuleSet{};
  return f;
}

std::string album_is(AlbumId id, std::string_view op = "is") {
  return R"({"rules":[{"field":"album","op":")" + std::string(op) + R"(","value":)" + std::to_string(id) + "}]}";
}

Album make_album(AlbumId id, std::optional<query::Filter> filter, std::vector<PhotoId> photos = {}) {
  Album a;
  a.id = id;
  a.name = "A" + std::to_string(id);
  a.smart = std::move(filter);
  a.photos = std::move(photos);
  return a;
}

// Photos 1..4, photo 4 deleted.
CatalogData four_photos() {
  CatalogData data;
  for (PhotoId id = 1; id <= 4; ++id) {
    Photo p = Photo::make(id, model::Source::file("/p/" + std::to_string(id) + ".jpg"), "x.jpg", "JPEG", 10, 10, "t");
    p.deleted = id == 4;
    p.rating = static_cast<std::uint8_t>(id);
    data.photos.emplace(id, model::PhotoPtr::make(p));
  }
  return data;
}

std::size_t held(const Catalog& c, AlbumId album) {
  std::size_t n = 0;
  for (const auto& [id, p] : c.photos()) {
    n += c.album_contains(album, *p) ? 1 : 0;
    EXPECT_EQ(rules::smart_albums_evaluating(), 0u);
    EXPECT_EQ(rules::smart_answers_held(), 0u);
  }
  return n;
}

TEST(AlbumMembership, SelfAndMutualReferencesHoldNothing) {
  CatalogData data = four_photos();
  data.albums[1] = make_album(1, smart(album_is(1)));
  data.albums[2] = make_album(2, smart(album_is(2, "isNot")));
  data.albums[3] = make_album(3, smart(album_is(4)));
  data.albums[4] = make_album(4, smart(album_is(3)));
  const Catalog c(std::move(data));
  EXPECT_EQ(held(c, 1), 0u);
  EXPECT_EQ(held(c, 2), 3u);  // every photo not deleted
  EXPECT_EQ(held(c, 3), 0u);
  EXPECT_EQ(held(c, 4), 0u);
  EXPECT_EQ(c.album_count(1), 0u);
  EXPECT_EQ(c.album_count(2), 3u);
  EXPECT_EQ(c.album_count(3), 0u);
  EXPECT_EQ(rules::smart_answers_held(), 0u);
}

TEST(AlbumMembership, ChainOf33Albums) {
  CatalogData data = four_photos();
  for (AlbumId id = 1; id <= 32; ++id) data.albums[id] = make_album(id, smart(album_is(id + 1)));
  data.albums[33] = make_album(33, smart(R"({"rules":[]})"));
  const Catalog c(std::move(data));
  EXPECT_EQ(held(c, 1), 0u);  // the last album is asked 32 deep
  EXPECT_EQ(held(c, 2), 3u);
  EXPECT_EQ(c.album_count(1), 0u);
  EXPECT_EQ(c.album_count(2), 3u);
  EXPECT_TRUE(c.album_reaches(1, 33));
  EXPECT_FALSE(c.album_reaches(33, 1));
}

TEST(AlbumMembership, PlainAlbumsMissingAlbumsAndCounts) {
  CatalogData data = four_photos();
  data.albums[1] = make_album(1, std::nullopt, {1, 4, 99});
  data.albums[2] = make_album(2, smart(album_is(1)));
  data.albums[3] = make_album(3, smart(album_is(50)));
  data.albums[4] = make_album(4, smart(album_is(50, "isNot")));
  data.albums[5] = make_album(5, std::nullopt);
  data.albums[5].folder = true;
  data.albums[6] = make_album(6, smart(album_is(2)));
  const Catalog c(std::move(data));
  const Photo& deleted = *c.photo(4);
  EXPECT_TRUE(c.album_contains(1, deleted));  // a plain list holds deleted photos
  EXPECT_EQ(c.album_count(1), 1u);            // but does not count them, nor missing ids
  EXPECT_EQ(held(c, 2), 1u);                  // the plain album's photos, not deleted
  EXPECT_EQ(held(c, 3), 0u);
  EXPECT_EQ(held(c, 4), 3u);
  EXPECT_EQ(c.album_count(5), 0u);
  EXPECT_EQ(c.album_count(77), 0u);
  EXPECT_FALSE(c.album_contains(77, deleted));
  EXPECT_FALSE(c.album_reaches(1, 2));  // a plain album passes no reference on
  EXPECT_TRUE(c.album_reaches(6, 1));
}

TEST(AlbumMembership, ProblemsOfSmartAlbums) {
  CatalogData data = four_photos();
  data.albums[7] = make_album(7, smart(album_is(8)));
  data.albums[8] = make_album(8, smart(album_is(9)));
  data.albums[9] = make_album(9, smart(R"({"rules":[]})"));
  data.albums[9].smart->album = 7;
  const Catalog c(std::move(data));
  EXPECT_EQ(rules::display_all(c.smart_album_problems(7)),
            std::vector<std::string>{"rule 1: album 8 would make this album include itself"});
  EXPECT_EQ(rules::display_all(c.smart_album_problems(9)),
            std::vector<std::string>{"its album filter (album 7) would make this album include itself"});
  EXPECT_TRUE(c.smart_album_problems(1).empty());
}

}  // namespace
}  // namespace osprane::catalog
