#include "catalog/date_sets.h"

#include <gtest/gtest.h>

#include "json/codec.h"
#include "json/writer.h"

namespace osprane::catalog::query {
namespace {

using model::Photo;

struct Shot {
  Shot(std::optional<std::string> captured_, std::string file_name_ = "IMG.JPG", std::string shutter_ = "",
       std::optional<std::uint32_t> iso_ = {}, std::optional<float> aperture_ = {}, bool deleted_ = false,
       bool local_ = false)
      : captured(std::move(captured_)), file_name(std::move(file_name_)), shutter(std::move(shutter_)), iso(iso_),
        aperture(aperture_), deleted(deleted_), local(local_) {}
  std::optional<std::string> captured;
  std::string file_name;
  std::string shutter;
  std::optional<std::uint32_t> iso;
  std::optional<float> aperture;
  bool deleted;
  bool local;
};

// Photos 1..n in order; stacks as lists of their photo ids.
Catalog catalog_of(const std::vector<Shot>& shots, const std::vector<std::vector<PhotoId>>& stacks = {}) {
  CatalogData data;
  PhotoId id = 0;
  for (const Shot& s : shots) {
    ++id;
    Photo p = Photo::make(id, model::Source::file("/p/" + s.file_name), s.file_name, "JPEG", 10, 10,
                          "2025-01-02T03:04:05");
    p.captured = s.captured;
    p.meta.shutter = s.shutter;
    p.meta.iso = s.iso;
    p.meta.aperture = s.aperture;
    p.deleted = s.deleted;
    p.local = s.local;
    data.photos.insert_or_assign(id, model::PhotoPtr::make(std::move(p)));
  }
  StackId sid = 0;
  for (const auto& members : stacks) {
    ++sid;
    data.stacks[sid] = Stack{sid, members, true};
  }
  data.next_photo = id;
  data.next_stack = sid;
  return Catalog(std::move(data));
}

TEST(DateGroupsTest, CountsByYearMonthAndDay) {
  const Catalog cat = catalog_of({{"2024-03-15"},
                                  {"2024-03-15T23:59:59"},
                                  {"2024-05-01T08:00:00"},
                                  {"2023-12-31T00:00:00"},
                                  {"2024-03-1"},
                                  {std::nullopt},
                                  {"2024-03-16", "a", "", {}, {}, true},
                                  {"2024-03-16", "a", "", {}, {}, false, true},
                                  {"2024-0\xC3\xA9-01"}});
  EXPECT_EQ(json::to_text(date_groups(cat)),
            R"([{"year":"2024","count":3,"months":[["2024-05",1],["2024-03",2]],)"
            R"("days":[["2024-05-01",1],["2024-03-15",2]]},)"
            R"({"year":"2023","count":1,"months":[["2023-12",1]],"days":[["2023-12-31",1]]}])");
  EXPECT_TRUE(date_groups(catalog_of({})).empty());
}

TEST(DateRunsTest, RunsStacksAndKeys) {
  const Catalog cat = catalog_of({{"2024-03-15T10:00:00"},
                                  {"2024-03-15T09:00:00"},
                                  {"2024-03-14T10:00:00"},
                                  {"2024-03-15"},
                                  {std::nullopt},
                                  {"20x4-01-01T00:00:00"},
                                  {"2023-01-01"},
                                  {"2024-07-01"}},
                                 {{7, 8}});
  const std::vector<PhotoId> view = {1, 2, 3, 4, 5, 6, 99, 8, 7};
  std::string text;
  for (const auto& run : date_runs(cat, view, SortKey::CaptureDate, dates::GroupBy::Day)) {
    text += run.key + "|" + std::to_string(run.start) + "+" + std::to_string(run.count) + " ";
  }
  // 20x4-01-01 is not a day, 99 is no photo; 8 and 7 share the key of 8, met first.
  EXPECT_EQ(text, "2024-03-15|0+2 2024-03-14|2+1 2024-03-15|3+1 |4+3 2024-07-01|7+2 ");
  const auto runs = date_runs(cat, view, SortKey::CaptureDate, dates::GroupBy::Year);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].label, "Unknown Date");
  EXPECT_EQ(runs[2].key, "2024");

  for (const SortKey key : {SortKey::FileName, SortKey::Rating, SortKey::FileSize, SortKey::Random}) {
    EXPECT_TRUE(date_runs(cat, view, key, dates::GroupBy::Day).empty());
  }
  EXPECT_TRUE(date_runs(cat, view, SortKey::CaptureDate, dates::GroupBy::None).empty());
  EXPECT_TRUE(date_runs(cat, {}, SortKey::CaptureDate, dates::GroupBy::Day).empty());
  const auto imported = date_runs(cat, view, SortKey::ImportDate, dates::GroupBy::Month);
  ASSERT_EQ(imported.size(), 3u);  // the missing photo 99 has no key
  EXPECT_EQ(imported[0].key, "2025-01");
  EXPECT_TRUE(date_runs(cat, view, SortKey::EditDate, dates::GroupBy::Auto).size() == 1);
}

TEST(BracketSetsTest, StacksAndExposureRuns) {
  // 1-3: one second apart at -2, 0, +2 EV; 4-6 equal settings; 7-8 a stack
  // without times; 9 a merge result; 10-11 a 30 s exposure and a photo 31 s
  // later; 12 a repeat neighbour of 13 at 1/100 s, 3 s later.
  const Catalog cat = catalog_of({{"2024-06-01T12:00:00", "a.jpg", "1/250", 400, 2.0f},
                                  {"2024-06-01T12:00:01", "b.jpg", "1/250", 100, 2.0f},
                                  {"2024-06-01T12:00:02", "c.jpg", "1/250", 25, 2.0f},
                                  {"2024-06-01T13:00:00", "d.jpg", "1/250", 100, 2.0f},
                                  {"2024-06-01T13:00:01", "e.jpg", "1/250", 100, 2.0f},
                                  {"2024-06-01T13:00:02", "f.jpg", "1/250", 100, 2.0f},
                                  {std::nullopt, "g.jpg"},
                                  {std::nullopt, "h.jpg"},
                                  {"2024-06-01T13:00:03", "i-HDR.dng", "1/30", 100, 2.0f},
                                  {"2024-06-01T14:00:00", "j.jpg", "30", {}, {}},
                                  {"2024-06-01T14:00:31", "k.jpg", "1", {}, 0.0f},
                                  {"2024-06-01T15:00:00", "l.jpg", "1/100"},
                                  {"2024-06-01T15:00:03", "m.jpg", "1/10"}},
                                 {{8, 7}});
  const std::vector<PhotoId> all = {7, 3, 2, 1, 2, 4, 5, 6, 8, 9, 10, 11, 12, 13};
  EXPECT_EQ(bracket_sets(cat, all),
            (std::vector<std::vector<PhotoId>>{{8, 7}, {1, 2, 3}, {10, 11}}));
  EXPECT_TRUE(bracket_sets(cat, {}).empty());
}

}  // namespace
}  // namespace osprane::catalog::query
