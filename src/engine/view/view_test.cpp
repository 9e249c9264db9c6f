#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "engine/testing/session_fixture.h"
#include "engine/view/chips.h"
#include "engine/view/selection.h"
#include "engine/view/source.h"
#include "json/codec.h"

namespace osprane::engine::view {
namespace {

using Kind = LibrarySource::Kind;
namespace model = catalog::model;

TEST(ViewSourceTest, ReadsAndWrites) {
  struct Case {
    const char* text;
    std::optional<LibrarySource> read;
  };
  const Case cases[] = {
      {R"({"kind":"album"})", std::nullopt},
      {R"({"id":4,"kind":"album"})", LibrarySource::of_album(4)},
      {R"({"kind":"all","id":null})", LibrarySource::all()},
      {R"({"kind":"all","id":3})", std::nullopt},
      {R"({"kind":"All"})", std::nullopt},
      {R"({"kind":"picks","other":[1,{"x":2}]})", LibrarySource::of(Kind::Picks)},
      {R"({"kind":"picks","kind":"all"})", std::nullopt},
      {R"(["album",7])", LibrarySource::of_album(7)},
      {R"(["missing",null])", LibrarySource::of(Kind::Missing)},
      {R"(["missing"])", std::nullopt},
      {R"({"kind":"album","id":-1})", std::nullopt},
      {R"(5)", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = json::from_text<LibrarySource>(c.text);
    EXPECT_EQ(got.has_value(), c.read.has_value()) << c.text;
    if (got && c.read) {
      EXPECT_EQ(*got, *c.read) << c.text;
      // Every source round-trips through its written form.
      EXPECT_EQ(json::from_text<LibrarySource>(json::to_text(*got)).value(), *got);
    }
  }
  EXPECT_EQ(json::to_text(LibrarySource::of_album(12)), R"({"kind":"album","id":12})");
  EXPECT_EQ(json::to_text(LibrarySource::of(Kind::RecentlyAdded)), R"({"kind":"recentlyAdded"})");
}

TEST(ViewSourceTest, LabelsAndFilters) {
  catalog::Catalog c;
  EXPECT_EQ(LibrarySource::of_album(3).label(c), "Album");
  EXPECT_EQ(LibrarySource::of(Kind::Folder).label(c), "Folder");
  EXPECT_EQ(LibrarySource::of(Kind::LibraryFolder).label(c), "Folder");
  EXPECT_EQ(LibrarySource::of(Kind::Missing).label(c), "Missing Photos");
  EXPECT_EQ(LibrarySource::of(Kind::RecentlyAdded).to_filter({}, c).imported_from, "");

  catalog::query::Filter rejects;
  rejects.flag = model::Flag::Reject;
  EXPECT_EQ(LibrarySource::of(Kind::Picks).to_filter(rejects, c).flag, model::Flag::Pick);
  EXPECT_TRUE(LibrarySource::of(Kind::RecentlyDeleted).to_filter({}, c).deleted);
  EXPECT_EQ(LibrarySource::of_album(9).to_filter({}, c).album, 9u);
}

TEST(ViewSourceTest, RecentWindow) {
  auto photo = [](model::PhotoId id, const char* imported, bool deleted, bool local) {
    auto p = model::Photo::make(id, model::Source::file("/a"), "a.jpg", "jpeg", 1, 1, imported);
    p.deleted = deleted;
    p.local = local;
    return catalog::Op(catalog::ops::AddPhoto{model::PhotoPtr::make(std::move(p))});
  };
  catalog::Catalog c;
  ASSERT_TRUE(c.apply(photo(1, "2024-03-31T10:00:00", false, false)));
  ASSERT_TRUE(c.apply(photo(2, "2025-01-01T00:00:00", true, false)));
  ASSERT_TRUE(c.apply(photo(3, "2025-01-01T00:00:00", false, true)));
  EXPECT_EQ(recent_window_start(c), "2024-03-01T10:00:00");
  catalog::Catalog d;
  ASSERT_TRUE(d.apply(photo(1, "2024-03-31", false, false)));
  EXPECT_EQ(recent_window_start(d), "2024-03-01T00:00:00");
  catalog::Catalog e;
  ASSERT_TRUE(e.apply(photo(1, "2024-03-31 sometime", false, false)));
  EXPECT_EQ(recent_window_start(e), "2024-03-31");
}

TEST(ViewSelectionTest, Toggle) {
  Selection one = Selection::single(4);
  one.toggle(4);
  EXPECT_EQ(one, Selection{});
  Selection s{{3, 5, 8}, 8};
  Selection a = s;
  a.toggle(8);
  EXPECT_EQ(a, (Selection{{3, 5}, 5}));
  Selection b = s;
  b.toggle(3);
  EXPECT_EQ(b, (Selection{{5, 8}, 8}));
  Selection c = s;
  c.toggle(9);
  EXPECT_EQ(c, (Selection{{3, 5, 8, 9}, 9}));
  EXPECT_EQ(c.state_of(9), SelectionState::Active);
  EXPECT_EQ(c.state_of(3), SelectionState::Selected);
  EXPECT_EQ(c.state_of(1), SelectionState::Unselected);
}

TEST(ViewSelectionTest, ExtendTo) {
  const std::vector<PhotoId> order = {10, 20, 30, 40, 50, 60};
  Selection none{{1}, std::nullopt};
  none.extend_to(30, order);
  EXPECT_EQ(none, (Selection{{1, 30}, 30}));
  Selection back{{}, 50};
  back.extend_to(20, order);
  EXPECT_EQ(back, (Selection{{20, 30, 40, 50}, 20}));
  Selection keep{{10, 20}, 20};
  keep.extend_to(50, order);
  EXPECT_EQ(keep, (Selection{{10, 20, 30, 40, 50}, 50}));
  Selection out{{10, 20}, 20};
  out.extend_to(99, order);
  EXPECT_EQ(out, Selection::single(99));
  Selection gone{{10, 77}, 77};
  gone.extend_to(30, order);
  EXPECT_EQ(gone, Selection::single(30));
}

TEST(ViewSelectionTest, Json) {
  EXPECT_FALSE(json::from_text<Selection>(R"({"active":null})"));
  EXPECT_EQ(json::from_text<Selection>(R"({"ids":[]})").value(), Selection{});
  EXPECT_EQ(json::from_text<Selection>(R"([[1,2],2])").value(), (Selection{{1, 2}, 2}));
  EXPECT_FALSE(json::from_text<Selection>(R"({"ids":[1],"ids":[2]})"));
  EXPECT_EQ(json::to_text(Selection{{1, 2}, std::nullopt}), R"({"ids":[1,2],"active":null})");
  EXPECT_EQ(json::from_text<Browse>("{}").value(), Browse{});
  EXPECT_EQ(json::from_text<Browse>(R"(["/p"])").value(), (Browse{"/p", false}));
  EXPECT_EQ(json::to_text(Browse{"/p", true}), R"({"path":"/p","subfolders":true})");
}

TEST(ViewChipsTest, DateLabel) {
  const std::pair<const char*, const char*> cases[] = {
      {"2024", "2024"},         {"2024-13", "2024-13"},           {"2024-03", "March 2024"},
      {"2024-03-05", "March 5, 2024"}, {"2024-03-05-1", "2024-03-05-1"}, {"2024-", "2024-"},
      {"2024-+12", "December 2024"},   {"2024-0x3", "2024-0x3"},        {"", ""},
      {"2024-00", "2024-00"},   {"2024-3-005", "March 5, 2024"},  {"2024-3-", "March , 2024"},
  };
  for (auto [text, label] : cases) EXPECT_EQ(date_label(text), label) << text;
}

TEST(ViewChipsTest, Chips) {
  catalog::Catalog c;
  auto labels_of = [&](const catalog::query::Filter& f) {
    std::vector<std::string> out;
    for (const auto& chip : filter_chips(f, c)) out.push_back(chip.label);
    return out;
  };
  EXPECT_TRUE(filter_chips({}, c).empty());

  catalog::query::Filter f;
  f.text = "  tree ";
  auto chips = filter_chips(f, c);
  ASSERT_EQ(chips.size(), 1u);
  EXPECT_EQ(chips[0].label, "Search: “tree”");
  EXPECT_EQ(json::print(chips[0].patch), R"({"text":""})");

  catalog::query::Filter r;
  r.rating = 4;
  r.rating_op = catalog::query::RatingOp::AtMost;
  EXPECT_EQ(labels_of(r), std::vector<std::string>{"Rating ≤ 4★"});
  catalog::query::Filter op_only;
  op_only.rating_op = catalog::query::RatingOp::Exactly;
  EXPECT_TRUE(labels_of(op_only).empty());

  catalog::query::Filter l;
  l.label = model::ColorLabel::Red;
  l.labels = {model::ColorLabel::Red, model::ColorLabel::Blue};
  chips = filter_chips(l, c);
  ASSERT_EQ(chips.size(), 1u);
  EXPECT_EQ(chips[0].label, "Label: Red or Blue");
  EXPECT_EQ(json::print(chips[0].patch), R"({"label":null,"labels":[]})");

  catalog::query::Filter t;
  t.kind = model::MediaKind::Image;
  t.merged = "panorama";
  t.edited = false;
  t.camera = " X100 ";
  t.date = "2024-03";
  t.imported = "";
  t.date_from = "2024-01-01";
  t.only = {1, 2, 3};
  EXPECT_EQ(labels_of(t), (std::vector<std::string>{"Type: Photos", "Type: Panoramas", "Unedited", "Camera:  X100 ",
                                                     "Date: March 2024", "Imported: ", "Captured from 2024-01-01",
                                                     "Only 3 photos"}));
  catalog::query::Filter range;
  range.date_from = "2024-01-01";
  range.date_to = "2024-02-01";
  chips = filter_chips(range, c);
  ASSERT_EQ(chips.size(), 1u);
  EXPECT_EQ(chips[0].label, "Captured 2024-01-01 – 2024-02-01");
  EXPECT_EQ(json::print(chips[0].patch), R"({"dateFrom":null,"dateTo":null})");

  catalog::query::Filter folder;
  folder.library_folder = "/home/me/Pictures/Trip";
  folder.rule_set = catalog::rules::RuleSet{};
  EXPECT_EQ(labels_of(folder), std::vector<std::string>{"Folder: Pictures/Trip"});
  folder.library_folder = "   ";
  EXPECT_TRUE(labels_of(folder).empty());
}

}  // namespace
}  // namespace osprane::engine::view
