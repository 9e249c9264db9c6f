#include <gtest/gtest.h>

#include <random>

#include "catalog/catalog.h"
#include "catalog/date_sets.h"
#include "json/codec.h"

namespace osprane::catalog {
namespace {

using model::Flag;
using model::Photo;
using query::Filter;
using query::Sort;
using query::SortKey;

Filter filter_of(std::string_view json) {
  auto f = json::from_text<Filter>(json);
  EXPECT_TRUE(f.has_value()) << json;
  return f.value_or(Filter{});
}

Sort sort_of(SortKey key, bool ascending) {
  Sort s;
  s.key = key;
  s.ascending = ascending;
  s.seed = 7;
  return s;
}

Photo shot(PhotoId id, std::uint8_t rating, std::string captured, std::vector<std::string> keywords = {}) {
  Photo p = Photo::make(id, model::Source::file("/lib/IMG_" + std::to_string(id) + ".jpg"),
                        "IMG_" + std::to_string(id) + ".jpg", "JPEG", 100, 100, "2025-01-01T00:00:00");
  p.rating = rating;
  p.captured = std::move(captured);
  p.meta.keywords = std::move(keywords);
  return p;
}

Catalog of(std::vector<Photo> photos) {
  CatalogData data;
  for (Photo& p : photos) {
    data.next_photo = std::max(data.next_photo, p.id);
    const PhotoId id = p.id;
    data.photos.insert_or_assign(id, model::PhotoPtr::make(std::move(p)));
  }
  return Catalog(std::move(data));
}

TEST(CatalogQueryTest, QueryCountAndKeeping) {
  const Catalog empty;
  EXPECT_TRUE(empty.query(Filter{}, Sort{}).empty());
  EXPECT_EQ(empty.count(Filter{}), 0u);
  const std::vector<PhotoId> previous = {3, 1, 2};
  const std::vector<PhotoId> touched = {1, 3};
  EXPECT_EQ(empty.follow(previous, touched, Filter{}, Sort{}), std::vector<PhotoId>{2});

  Photo local = shot(5, 5, "2024-01-01");
  local.local = true;
  Photo deleted = shot(6, 5, "2024-01-01");
  deleted.deleted = true;
  const Catalog cat = of({shot(1, 3, "2024-05-01"), shot(2, 3, "2024-05-01"), shot(3, 1, "2024-04-01"),
                          shot(4, 4, "2024-06-01"), local, deleted});
  const Filter rated = filter_of(R"({"rating":3})");
  EXPECT_EQ(cat.query(rated, sort_of(SortKey::CaptureDate, true)), (std::vector<PhotoId>{1, 2, 4}));
  // Equal keys: ids ascending, and the whole order reversed when descending.
  EXPECT_EQ(cat.query(rated, sort_of(SortKey::CaptureDate, false)), (std::vector<PhotoId>{4, 2, 1}));
  EXPECT_EQ(cat.count(rated), 3u);
  EXPECT_EQ(cat.count(Filter{}), 4u);
  EXPECT_TRUE(cat.query(filter_of(R"({"rating":5})"), Sort{}).empty());

  const Sort by_date = sort_of(SortKey::CaptureDate, true);
  EXPECT_EQ(cat.query_keeping(rated, by_date, {}, Filter{}), cat.query(rated, by_date));
  const Filter scope = filter_of(R"({"date":"2024-04"})");
  EXPECT_EQ(cat.query_keeping(rated, by_date, {3, 99}, scope), (std::vector<PhotoId>{3, 1, 2, 4}));
  EXPECT_EQ(cat.query_keeping(rated, by_date, {3}, filter_of(R"({"date":"2023"})")),
            (std::vector<PhotoId>{1, 2, 4}));
}

// Enough matches for the sort to run in parts on the pool: the order must
// be the one the full comparison gives, with many equal and missing dates
// and keys longer than the part compared first.
TEST(CatalogQueryTest, LargeResultsSortAsTheFullOrder) {
  std::mt19937_64 rng(5);
  std::vector<Photo> photos;
  for (PhotoId id = 1; id <= 30'000; ++id) {
    std::string captured = "2024-0" + std::to_string(1 + rng() % 3) + "-1" + std::to_string(rng() % 3);
    if (rng() % 3 == 0) captured += "T10:00:00.12345678901" + std::to_string(rng() % 4);
    Photo p = shot(id, static_cast<std::uint8_t>(rng() % 6), captured);
    if (rng() % 10 == 0) p.captured.reset();
    if (rng() % 4 == 0) p.imported = "2025-02-0" + std::to_string(1 + rng() % 2);
    photos.push_back(std::move(p));
  }
  const Catalog c = of(std::move(photos));
  for (const SortKey key : {SortKey::CaptureDate, SortKey::ImportDate, SortKey::FileName}) {
    for (const bool ascending : {true, false}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(key)) + (ascending ? " ascending" : " descending"));
      const Sort sort = sort_of(key, ascending);
      const Filter filter = filter_of(R"({"rating":2})");
      std::vector<model::PhotoPtr> expected;
      for (const auto& [id, photo] : c.photos()) {
        if (photo->rating >= 2) expected.push_back(photo);
      }
      std::stable_sort(expected.begin(), expected.end(),
                       [&](const model::PhotoPtr& a, const model::PhotoPtr& b) { return sort.order(*a, *b) < 0; });
      std::vector<PhotoId> ids;
      for (const model::PhotoPtr& p : expected) ids.push_back(p->id);
      EXPECT_EQ(c.query(filter, sort), ids);
      // Long views read their day keys on the pool, short ones in place:
      // the same key at every position either way.
      const auto keys_of = [&](std::span<const PhotoId> view) {
        std::vector<std::string> keys;
        for (const dates::DateRun& run : query::date_runs(c, view, key, dates::GroupBy::Day)) {
          EXPECT_EQ(run.start, keys.size());
          keys.insert(keys.end(), run.count, run.key);
        }
        return keys;
      };
      const std::vector<std::string> whole = keys_of(ids);
      const std::span<const PhotoId> head = std::span(ids).first(3000);
      if (key != SortKey::FileName) {
        EXPECT_EQ(whole.size(), ids.size());
        EXPECT_EQ(keys_of(head), std::vector<std::string>(whole.begin(), whole.begin() + 3000));
      }
    }
  }
}

TEST(CatalogQueryTest, FollowingAResult) {
  Catalog cat = of({shot(1, 3, "2024-05-01"), shot(2, 3, "2024-05-02"), shot(3, 1, "2024-05-03"),
                    shot(4, 4, "2024-05-04"), shot(5, 3, "2024-05-05")});
  const Filter rated = filter_of(R"({"rating":3})");
  const Sort by_date = sort_of(SortKey::CaptureDate, true);
  const std::vector<PhotoId> previous = cat.query(rated, by_date);
  ASSERT_EQ(previous, (std::vector<PhotoId>{1, 2, 4, 5}));
  EXPECT_EQ(cat.follow(previous, {}, rated, by_date), previous);

  const std::uint64_t version = cat.version();
  ASSERT_TRUE(cat.apply(ops::SetRating{3, 5}));    // joins, at its date's place
  ASSERT_TRUE(cat.apply(ops::SetRating{2, 1}));    // leaves
  ASSERT_TRUE(cat.apply(ops::RemovePhoto{5}));     // gone
  ASSERT_TRUE(cat.apply(ops::SetCaptured{1, "2024-06-01"}));  // moves to the end
  const auto touched = cat.touched_since(version);
  ASSERT_TRUE(touched);
  EXPECT_EQ(cat.follow(previous, *touched, rated, by_date), (std::vector<PhotoId>{3, 4, 1}));
  EXPECT_EQ(cat.follow(previous, *touched, rated, by_date), cat.query(rated, by_date));

  // With a scope, a member that left the filter stays while the scope holds it;
  // a newcomer that only the scope holds is not added.
  const Filter scope = filter_of(R"({"date":"2024-05"})");
  EXPECT_EQ(cat.follow(previous, *touched, rated, by_date, &scope), (std::vector<PhotoId>{2, 3, 4, 1}));
  ASSERT_TRUE(cat.apply(ops::SetRating{4, 0}));
  const std::vector<PhotoId> only_four = {4};
  EXPECT_EQ(cat.follow(std::vector<PhotoId>{}, only_four, rated, by_date, &scope), std::vector<PhotoId>{});
  // Untouched members are never re-tested.
  EXPECT_EQ(cat.follow(previous, std::vector<PhotoId>{}, rated, by_date), previous);
}

TEST(CatalogQueryTest, FollowEqualsAFreshQueryAfterRandomEdits) {
  std::mt19937 rng(20261217);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::vector<std::string> days = {"2023-12-31T10:00:00", "2024-01-01T00:00:00", "2024-03-15T12:00:00",
                                         "2024-03-15T12:00:00", "2024-07-04", "2025-02-01T08:30:00"};
  const std::vector<std::vector<std::string>> keyword_sets = {
      {}, {"Travel"}, {"Travel|France|Paris"}, {"travel|japan", "Food"}, {"Family"}, {"Travelogue"}};
  const auto random_photo = [&](PhotoId id) {
    Photo p = shot(id, static_cast<std::uint8_t>(pick(6)), days[pick(days.size())],
                   keyword_sets[pick(keyword_sets.size())]);
    p.flag = static_cast<Flag>(pick(3));
    if (pick(3) == 0) p.label = model::kColorLabels[pick(5)];
    p.file_name = "F" + std::to_string(pick(50)) + ".jpg";
    p.file_size = pick(4) * 1000;
    if (pick(10) == 0) p.captured.reset();
    return p;
  };

  const std::vector<Filter> filters = {
      Filter{},
      filter_of(R"({"rating":3})"),
      filter_of(R"({"rating":3,"keyword":"Travel","dateFrom":"2024-01-01","dateTo":"2024-12-31"})"),
      filter_of(R"({"flag":"pick","labels":["red","blue"]})"),
      filter_of(R"({"rating":2,"ratingOp":"atMost","date":"2024-03"})"),
      filter_of(R"({"text":"f1"})"),
      filter_of(R"({"deleted":true})"),
      filter_of(R"({"ruleSet":{"match":"any","rules":[{"field":"rating","op":"is","value":5},)"
                R"({"field":"keyword","op":"contains","value":"food"}]}})"),
  };
  const std::vector<SortKey> keys = {SortKey::CaptureDate, SortKey::ImportDate, SortKey::EditDate,
                                     SortKey::FileName,    SortKey::Rating,     SortKey::FileSize,
                                     SortKey::Random};

  for (int round = 0; round < 40; ++round) {
    std::vector<Photo> photos;
    for (PhotoId id = 1; id <= 400; ++id) photos.push_back(random_photo(id));
    Catalog cat = of(std::move(photos));
    const Filter& filter = filters[pick(filters.size())];
    const Sort sort = sort_of(keys[pick(keys.size())], pick(2) == 0);
    const std::vector<PhotoId> previous = cat.query(filter, sort);
    const std::uint64_t version = cat.version();

    const std::size_t edits = 1 + pick(256);
    for (std::size_t e = 0; e < edits; ++e) {
      const PhotoId id = 1 + pick(420);
      Op op = ops::SetRating{id, static_cast<std::uint8_t>(pick(6))};
      switch (pick(8)) {
        case 0: op = ops::SetFlag{id, static_cast<Flag>(pick(3))}; break;
        case 1: op = ops::SetLabel{id, pick(2) ? std::optional(model::kColorLabels[pick(5)]) : std::nullopt}; break;
        case 2: op = ops::SetCaptured{id, days[pick(days.size())]}; break;
        case 3: op = ops::SetDeleted{id, pick(2) == 0}; break;
        case 4: op = ops::RemovePhoto{id}; break;
        case 5: op = ops::AddPhoto{model::PhotoPtr::make(random_photo(cat.alloc_photo_id()))}; break;
        case 6:
          if (const PhotoPtr p = cat.photo(id)) {
            model::Meta meta = p->meta;
            meta.keywords = keyword_sets[pick(keyword_sets.size())];
            op = ops::SetMeta{id, meta};
          }
          break;
        default: break;
      }
      (void)cat.apply(std::move(op));  // edits of missing photos are refused, which is fine
    }
    const auto touched = cat.touched_since(version);
    ASSERT_TRUE(touched);
    ASSERT_LE(touched->size(), 512u);
    EXPECT_EQ(cat.follow(previous, *touched, filter, sort), cat.query(filter, sort))
        << "round " << round << " filter " << json::to_text(filter) << " sort " << json::to_text(sort);
  }
}

TEST(CatalogPeopleTest, PeopleAndCovers) {
  const auto face = [](std::optional<std::string> name, geom::Rect rect,
                       osprane::meta::RegionKind kind = osprane::meta::RegionKind::face()) {
    osprane::meta::Region r;
    r.rect = rect;
    r.kind = std::move(kind);
    r.name = std::move(name);
    return r;
  };
  Photo a = shot(1, 0, "2024-01-01");
  a.meta.regions = {face(" Ann ", {0, 0, 0.1, 0.1}), face("ann", {0, 0, 0.5, 0.5}), face("Bob", {0, 0, 0.2, 0.2}),
                    face("Rex", {0, 0, 1, 1}, osprane::meta::RegionKind::pet()), face("  ", {0, 0, 1, 1}),
                    face(std::nullopt, {0, 0, 1, 1})};
  Photo b = shot(2, 3, "2024-01-01");
  b.meta.regions = {face("ANN", {0, 0, 0.5, 0.5}), face("bob", {0.5, 0.5, 1, 1}), face("Zed", {0, 0, 1, 1})};
  Photo empty_size = shot(3, 0, "2024-01-01");
  empty_size.width = 0;
  empty_size.meta.regions = {face("Cy", {0, 0, 1, 1})};
  Photo gone = shot(4, 0, "2024-01-01");
  gone.deleted = true;
  gone.meta.regions = {face("Del", {0, 0, 1, 1})};
  const Catalog cat = of({a, b, empty_size, gone});

  const auto people = cat.people();
  std::string text;
  for (const auto& p : people) text += p.name + ":" + std::to_string(p.count) + "@" + std::to_string(p.cover) + " ";
  // Ann's faces tie at a quarter of the frame: the lower id is the cover.
  EXPECT_EQ(text, "Ann:2@1 Bob:2@2 Cy:1@3 Zed:1@2 ");
  EXPECT_EQ(people[0].cover_rect, (geom::Rect{0, 0, 0.5, 0.5}));
  EXPECT_EQ(cat.people_in(filter_of(R"({"person":"Zed"})")), people);
  EXPECT_EQ(cat.people_in(filter_of(R"({"rating":3})")).size(), 3u);
  EXPECT_TRUE(cat.people_in(filter_of(R"({"rating":5})")).empty());
  EXPECT_EQ(cat.people_in(filter_of(R"({"deleted":true})")).at(0).name, "Del");
}

}  // namespace
}  // namespace osprane::catalog
