#include "catalog/sort.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "json/codec.h"

namespace osprane::catalog::query {
namespace {

using model::Photo;
using model::PhotoId;

Photo sorted_photo(PhotoId id, std::string name, std::optional<std::string> captured, std::string imported,
                   std::uint8_t rating = 0) {
  Photo p = Photo::make(id, model::Source::file("/p/" + name), name, "JPEG", 1, 1, imported);
  p.captured = std::move(captured);
  p.rating = rating;
  return p;
}

std::vector<PhotoId> ordered(std::vector<Photo> photos, const Sort& sort) {
  std::stable_sort(photos.begin(), photos.end(), [&](const Photo& a, const Photo& b) { return sort.order(a, b) < 0; });
  std::vector<PhotoId> ids;
  for (const Photo& p : photos) ids.push_back(p.id);
  return ids;
}

TEST(SortTest, KeysTieBreaksAndDirection) {
  const std::vector<Photo> photos = {
      sorted_photo(1, "b.jpg", "2024-01-01T00:00:00", "2024-02-01"),
      sorted_photo(2, "a.jpg", "2024-01-01T00:00:00", "2024-02-01"),
      sorted_photo(3, "a.jpg", "2024-01-01T00:00:00", "2024-01-01"),
      sorted_photo(4, "z.jpg", std::nullopt, "2024-03-01"),
      sorted_photo(5, "y.jpg", std::nullopt, "2024-01-01"),
  };
  EXPECT_EQ(ordered(photos, Sort{SortKey::CaptureDate, true}), (std::vector<PhotoId>{5, 4, 3, 2, 1}));
  EXPECT_EQ(ordered(photos, Sort{SortKey::CaptureDate, false}), (std::vector<PhotoId>{1, 2, 3, 4, 5}));

  const std::vector<Photo> names = {sorted_photo(1, "img9", {}, ""), sorted_photo(2, "img10", {}, ""),
                                    sorted_photo(4, "IMG_1", {}, ""), sorted_photo(3, "img_1", {}, "")};
  EXPECT_EQ(ordered(names, Sort{SortKey::FileName, true}), (std::vector<PhotoId>{2, 1, 3, 4}));

  const std::vector<Photo> rated = {sorted_photo(1, "a", {}, "", 5), sorted_photo(2, "b", {}, "", 5),
                                    sorted_photo(3, "c", {}, "", 2)};
  EXPECT_EQ(ordered(rated, Sort{SortKey::Rating, false}), (std::vector<PhotoId>{2, 1, 3}));
}

TEST(SortTest, RandomOrderDependsOnSeedAndIdsOnly) {
  std::vector<Photo> photos;
  for (PhotoId id = 1; id <= 50; ++id) photos.push_back(sorted_photo(id, "same", {}, ""));
  const Sort seed0{SortKey::Random, true, dates::GroupBy::Auto, 0};
  const auto first = ordered(photos, seed0);
  EXPECT_EQ(ordered(photos, seed0), first);
  std::vector<Photo> fewer(photos.begin() + 1, photos.end());
  auto without = first;
  std::erase(without, PhotoId{1});
  EXPECT_EQ(ordered(fewer, seed0), without);
  EXPECT_NE(ordered(photos, Sort{SortKey::Random, true, dates::GroupBy::Auto, 1}), first);
}

TEST(SortTest, JsonForm) {
  EXPECT_EQ(json::from_text<Sort>("{}"), Sort{});
  EXPECT_EQ(json::to_text(Sort{}), R"({"key":"captureDate","ascending":false,"group":"auto","seed":0})");
  const auto arr = json::from_text<Sort>(R"(["rating", true])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->key, SortKey::Rating);
  EXPECT_TRUE(arr->ascending);
  EXPECT_TRUE(json::from_text<Sort>(R"({"other": 1, "key": "fileSize"})"));
  for (std::string_view bad : {R"({"key": "size"})", R"({"key": "CaptureDate"})", R"({"seed": -1})",
                               R"({"seed": 1.5})", R"({"key": "rating", "key": "rating"})",
                               R"({"ascending": 1})", R"(["rating", true, "day", 1, 2])"}) {
    EXPECT_FALSE(json::from_text<Sort>(bad)) << bad;
  }
}

}  // namespace
}  // namespace osprane::catalog::query
