#include "catalog/album_tally.h"

#include <gtest/gtest.h>

#include "json/codec.h"

namespace osprane::catalog {
namespace {

Album album_of(AlbumId id, std::vector<PhotoId> photos, std::optional<std::string_view> smart = std::nullopt,
               bool folder = false) {
  Album a;
  a.id = id;
  a.name = "A" + std::to_string(id);
  a.photos = std::move(photos);
  a.folder = folder;
  if (smart) a.smart = json::from_text<query::Filter>(*smart).value();
  return a;
}

// Photos 1..n rated id mod 6; albums: 1 regular {1, 2, 3}, 2 smart
// "rating ≥ 3", 3 a folder.
Catalog library(PhotoId n) {
  CatalogData data;
  for (PhotoId id = 1; id <= n; ++id) {
    Photo p = Photo::make(id, model::Source::file("/p/" + std::to_string(id) + ".jpg"), "x.jpg", "JPEG", 1, 1, "t");
    p.rating = static_cast<std::uint8_t>(id % 6);
    data.photos.insert_or_assign(id, model::PhotoPtr::make(std::move(p)));
  }
  data.next_photo = n;
  data.albums[1] = album_of(1, {1, 2, 3, 99});
  data.albums[2] = album_of(2, {}, R"({"rating":3})");
  data.albums[3] = album_of(3, {1, 2}, std::nullopt, true);
  data.next_album = 3;
  return Catalog(std::move(data));
}

TEST(AlbumTallyTest, CountsAndIncrementalUpdates) {
  Catalog cat = library(12);
  AlbumTally tally = AlbumTally::of(cat);
  EXPECT_EQ(tally.counts, (std::unordered_map<AlbumId, std::uint64_t>{{1, 3}, {2, 6}, {3, 0}}));
  EXPECT_TRUE(tally.update(cat));

  ASSERT_TRUE(cat.apply(ops::SetRating{1, 5}));
  tally.counts[1] = 77;  // not recounted: a rating change is no OTHER change
  EXPECT_TRUE(tally.update(cat));
  EXPECT_EQ(tally.counts[2], 7u);
  EXPECT_EQ(tally.counts[1], 77u);

  ASSERT_TRUE(cat.apply(ops::SetDeleted{2, true}));
  EXPECT_TRUE(tally.update(cat));
  EXPECT_EQ(tally.counts[1], 2u);
  ASSERT_TRUE(cat.apply(ops::RemovePhoto{3}));
  EXPECT_TRUE(tally.update(cat));
  EXPECT_FALSE(tally.members.at(2).contains(3));
  EXPECT_EQ(tally.counts, AlbumTally::of(cat).counts);

  ASSERT_TRUE(cat.apply(ops::RenameAlbum{1, "B"}));
  EXPECT_FALSE(tally.update(cat));
  EXPECT_EQ(tally.counts, AlbumTally::of(cat).counts);

  // A tally from another catalog, further along.
  AlbumTally ahead = tally;
  ahead.version = cat.version() + 5;
  EXPECT_FALSE(ahead.update(cat));
}

TEST(AlbumTallyTest, RebuildsBeyond256TouchedPhotos) {
  for (const std::size_t n : {256u, 257u}) {
    Catalog cat = library(300);
    AlbumTally tally = AlbumTally::of(cat);
    for (PhotoId id = 1; id <= n; ++id) ASSERT_TRUE(cat.apply(ops::SetRating{id, 4}));
    EXPECT_EQ(tally.update(cat), n == 256) << n;
    EXPECT_EQ(tally.counts, AlbumTally::of(cat).counts);
  }
}

TEST(AlbumTallyTest, MembersForms) {
  Members m;
  m.set(500, false);
  EXPECT_EQ(m.count(), 0u);
  EXPECT_EQ(m.words(), 0u);
  for (PhotoId id = 1; id <= 10; ++id) m.set(id, true);
  m.set(3, true);
  m.set(70, false);
  EXPECT_EQ(m.count(), 10u);
  EXPECT_EQ(m.words(), 1u);

  Members dense = m;
  dense.set(68032, true);
  EXPECT_FALSE(dense.is_sparse());
  EXPECT_EQ(dense.words(), 1064u);
  EXPECT_EQ(dense.count(), 11u);

  m.set(68096, true);
  EXPECT_TRUE(m.is_sparse());
  EXPECT_EQ(m.count(), 11u);
  for (PhotoId id = 1; id <= 10; ++id) EXPECT_TRUE(m.contains(id));
  EXPECT_TRUE(m.contains(68096));
  m.set(5, false);
  EXPECT_EQ(m.count(), 10u);
}

}  // namespace
}  // namespace osprane::catalog
