// The compact rows only narrow a pass: every answer must equal the full
// test run over every record, whatever the filter, texts and changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "catalog/catalog.h"
#include "catalog/date_sets.h"
#include "catalog/internal/column_screen.h"
#include "json/codec.h"

namespace osprane::catalog {
namespace {

using model::Flag;
using model::Photo;
using query::Filter;
using query::Sort;
using query::SortKey;

Filter columns_filter(std::string_view json) {
  auto f = json::from_text<Filter>(json);
  EXPECT_TRUE(f.has_value()) << json;
  return f.value_or(Filter{});
}

// Ids in id order that pass the full test, then in the sort's order.
std::vector<PhotoId> full_answer(const Catalog& cat, const Filter& filter, const Sort& sort) {
  const query::Prepared prepared = filter.prepare();
  std::vector<const Photo*> hits;
  for (const auto& [id, photo] : cat.photos()) {
    if (filter.matches_in(*photo, cat, prepared)) hits.push_back(photo.get());
  }
  std::stable_sort(hits.begin(), hits.end(), [&](const Photo* a, const Photo* b) { return sort.order(*a, *b) < 0; });
  std::vector<PhotoId> ids;
  for (const Photo* p : hits) ids.push_back(p->id);
  return ids;
}

// Texts chosen where a shortcut could go wrong: letter case, a Kelvin sign
// that lower-cases to "k", levels that start or end with "|", capture texts
// that are not dates, that cut a character at byte 10, or are short.
const std::vector<std::vector<std::string>> kKeywordSets = {
    {},
    {"Travel"},
    {"TRAVEL|France|Paris"},
    {"travel|japan", "Food"},
    {"Travelogue"},
    {"|Travel"},
    {"Travel|"},
    {"\u212Aenya|Trip"},
    {"Kenya"},
    {"Tr\u00E4vel|x"},
    {"Family", "Nature|Birds"},
    {""},
};
const std::vector<std::optional<std::string>> kCaptured = {
    std::nullopt,          "2024-03-15T12:00:00", "2024-03-15",  "2024-03-1",         "2024-03-15\u00E9x",
    "2024-13-45T00:00:00", "2023-12-31T23:59:59", "2024",        "",                  "2024-03-15T12:00:00.5",
    "abcd-ef-ghT",         " 2024-03-15",         "2025-01-01T", "2024\u00E9-03-15"};

Photo columns_photo(PhotoId id, std::mt19937& rng) {
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  Photo p = Photo::make(id, model::Source::file("/lib/f" + std::to_string(pick(3)) + "/IMG_" + std::to_string(id) + ".jpg"),
                        "IMG_" + std::to_string(id) + ".jpg", "JPEG", 100, 100, "2025-01-01T00:00:00");
  p.rating = static_cast<std::uint8_t>(pick(6));
  p.flag = static_cast<Flag>(pick(3));
  if (pick(3) == 0) p.label = model::kColorLabels[pick(5)];
  p.kind = static_cast<model::MediaKind>(pick(3));
  p.captured = kCaptured[pick(kCaptured.size())];
  p.edited = p.captured;
  p.meta.keywords = kKeywordSets[pick(kKeywordSets.size())];
  if (pick(12) == 0) p.deleted = true;
  if (pick(12) == 0) p.local = true;
  return p;
}

Catalog columns_catalog(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  CatalogData data;
  for (PhotoId id = 1; id <= n; ++id) data.photos.insert_or_assign(id, model::PhotoPtr::make(columns_photo(id, rng)));
  data.next_photo = n;
  return Catalog(std::move(data));
}

const std::vector<std::string_view> kFilters = {
    R"({})",
    R"({"deleted":true})",
    R"({"rating":3})",
    R"({"rating":3,"ratingOp":"exactly"})",
    R"({"rating":2,"ratingOp":"atMost"})",
    R"({"flag":"pick"})",
    R"({"label":"red"})",
    R"({"kind":"video"})",
    R"({"date":"2024"})",
    R"({"date":"2024-03-15"})",
    R"({"date":"2024-03-15T"})",
    R"({"date":"2024-03-1"})",
    R"({"date":""})",
    R"({"keyword":"Travel"})",
    R"({"keyword":"travel|JAPAN"})",
    R"({"keyword":"kenya"})",
    R"({"keyword":""})",
    R"({"keyword":"Tr\u00C4vel"})",
    R"({"rating":3,"keyword":"Travel","date":"2024"})",
    R"({"folder":"/lib/f1","subfolders":true})",
    R"({"folder":"/lib/f2","deleted":true,"rating":1})",
    R"({"flag":"reject","label":"blue","kind":"raw","date":"2024-03"})",
};

TEST(PhotoColumnsTest, QueriesEqualTheFullTestOnEveryRecord) {
  // Over four blocks, so the pass splits across the pool.
  const Catalog cat = columns_catalog(2300, 20261217);
  for (const std::string_view text : kFilters) {
    const Filter filter = columns_filter(text);
    for (const bool ascending : {false, true}) {
      Sort sort;
      sort.ascending = ascending;
      const std::vector<PhotoId> want = full_answer(cat, filter, sort);
      EXPECT_EQ(cat.query(filter, sort), want) << text;
      EXPECT_EQ(cat.count(filter), want.size()) << text;
    }
  }
}

TEST(PhotoColumnsTest, RowsFollowChangesAndCopiesKeepTheirOwn) {
  Catalog cat = columns_catalog(1500, 7);
  const Filter five = columns_filter(R"({"rating":5,"keyword":"Kenya"})");
  const Sort sort;
  (void)cat.query(five, sort);  // builds the rows
  const Catalog before = cat;
  const std::vector<PhotoId> old_answer = before.query(five, sort);

  std::mt19937 rng(11);
  for (int step = 0; step < 300; ++step) {
    const PhotoId id = 1 + rng() % 1600;
    Op op = ops::SetRating{id, static_cast<std::uint8_t>(rng() % 6)};
    if (step % 3 == 1) {
      if (const PhotoPtr p = cat.photo(id)) {
        model::Meta meta = p->meta;
        meta.keywords = kKeywordSets[rng() % kKeywordSets.size()];
        op = ops::SetMeta{id, meta};
      }
    } else if (step % 7 == 2) {
      op = ops::SetDeleted{id, rng() % 2 == 0};
    } else if (step % 11 == 3) {
      op = ops::AddPhoto{model::PhotoPtr::make(columns_photo(cat.alloc_photo_id(), rng))};
    } else if (step % 13 == 4) {
      op = ops::RemovePhoto{id};
    }
    (void)cat.apply(std::move(op));
    if (step % 10 == 0) {
      ASSERT_EQ(cat.query(five, sort), full_answer(cat, five, sort)) << "step " << step;
    }
  }
  EXPECT_EQ(cat.query(five, sort), full_answer(cat, five, sort));
  EXPECT_EQ(before.query(five, sort), old_answer);
  EXPECT_EQ(old_answer, full_answer(before, five, sort));
}

TEST(PhotoColumnsTest, DayRunsFromRowsEqualThoseFromRecords) {
  // Edit times equal the capture times here, and edit-date runs read the
  // records themselves.
  const Catalog cat = columns_catalog(2100, 3);
  Sort sort;
  const std::vector<PhotoId> view = cat.query(Filter{}, sort);
  for (const auto group : {dates::GroupBy::Day, dates::GroupBy::Month, dates::GroupBy::Year}) {
    EXPECT_EQ(query::date_runs(cat, view, SortKey::CaptureDate, group),
              query::date_runs(cat, view, SortKey::EditDate, group));
  }
  const std::vector<PhotoId> with_missing = {5, 999999, 6};
  EXPECT_EQ(query::date_runs(cat, with_missing, SortKey::CaptureDate, dates::GroupBy::Day),
            query::date_runs(cat, with_missing, SortKey::EditDate, dates::GroupBy::Day));
}

TEST(PhotoColumnsTest, KeywordBitsIgnoreAsciiCaseOnly) {
  EXPECT_EQ(internal::keyword_bits("Travel|Japan"), internal::keyword_bits("tRAVEL|jAPAN"));
  EXPECT_NE(internal::keyword_bits("Travel"), internal::keyword_bits("Travelogue"));
  EXPECT_FALSE(internal::keyword_bits("Tr\u00E4vel"));
}

}  // namespace
}  // namespace osprane::catalog
