#include "catalog/catalog.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "base/testing/rounds.h"
#include "catalog/stacks.h"
#include "json/codec.h"
#include "json/value.h"
#include "catalog/testing/op_source.h"

namespace osprane::catalog {
namespace {

using namespace ops;

PhotoPtr make_photo(PhotoId id) {
  return PhotoPtr::make(Photo::make(id, model::Source::file("/p/" + std::to_string(id) + ".jpg"),
                                    std::to_string(id) + ".jpg", "JPEG", 100, 100, "2026-09-28T09:30:00"));
}

Catalog with_photos(std::initializer_list<PhotoId> ids) {
  Catalog c;
  for (PhotoId id : ids) EXPECT_TRUE(c.apply(AddPhoto{make_photo(id)}).has_value());
  return c;
}

query::Filter filter_naming(AlbumId album, bool deleted) {
  query::Filter f;
  f.album = album;
  f.deleted = deleted;
  return f;
}

std::string error_of(Catalog& c, Op op) {
  auto r = c.apply(std::move(op));
  return r ? std::string("ok") : r.error().display();
}

TEST(CatalogErrors, DisplayTexts) {
  EXPECT_EQ(CatalogError::no_such_photo(9).display(), "no such photo PhotoId(9)");
  EXPECT_EQ(CatalogError::no_such_album(3).display(), "no such album AlbumId(3)");
  EXPECT_EQ(CatalogError::no_such_stack(7).display(), "no such stack StackId(7)");
  EXPECT_EQ(CatalogError::keyword_exists("Dogs").display(), "there is a keyword \u201cDogs\u201d already");
  EXPECT_EQ(CatalogError::corrupt("x").display(), "corrupt catalog data: x");
}

TEST(CatalogIds, CountersOnlyGrowAndStopAtTheTop) {
  Catalog c;
  EXPECT_EQ(c.alloc_photo_id(), 1u);
  EXPECT_EQ(c.alloc_photo_id(), 2u);
  ASSERT_TRUE(c.apply(AddPhoto{make_photo(40)}).has_value());
  EXPECT_EQ(c.data().next_photo, 41u);
  ASSERT_TRUE(c.apply(AddPhoto{make_photo(3)}).has_value());
  ASSERT_TRUE(c.apply(RemovePhoto{40}).has_value());
  EXPECT_EQ(c.data().next_photo, 41u);
  const PhotoId top = std::numeric_limits<PhotoId>::max();
  ASSERT_TRUE(c.apply(AddPhoto{make_photo(top)}).has_value());
  EXPECT_EQ(c.alloc_photo_id(), top);
  EXPECT_EQ(c.alloc_photo_id(), top);
}

TEST(CatalogApply, RefusalsNameTheRule) {
  Catalog c = with_photos({1, 2});
  struct Case {
    Op op;
    const char* text;
  };
  auto nan = std::numeric_limits<double>::quiet_NaN();
  auto inf = std::numeric_limits<double>::infinity();
  model::Photo damaged = make_photo(5)->make(5, model::Source::demo(1), "a", "JPEG", 1, 1, "t");
  damaged.duration = inf;
  model::Meta bad_meta;
  bad_meta.gps = std::pair{nan, 1.0};
  Case cases[] = {
      {SetRating{1, 6}, "invalid: rating must be 0..=5"},
      {SetFlag{9, model::Flag::Pick}, "no such photo PhotoId(9)"},
      {AddPhoto{make_photo(1)}, "invalid: photo PhotoId(1) exists"},
      {SetFile{1, "   ", model::Source::file("/x")}, "invalid: empty file name"},
      {Relink{1, "   ", model::Source::file("/x"), std::nullopt}, "ok"},
      {SetAsShotWb{1, std::pair{1.0, inf}}, "invalid: as-shot white balance is not a number"},
      {SetAsShotWb{1, std::nullopt}, "ok"},
      {SetCaptured{1, "yesterday"}, "invalid: not a date: yesterday"},
      {SetCaptured{1, std::nullopt}, "ok"},
      {AddPhoto{PhotoPtr::make(damaged)}, "invalid: `duration` is not a finite number"},
      {SetMeta{1, bad_meta}, "invalid: `gps` is not a finite number"},
      {SetAnalysis{1, model::Analysis{std::numeric_limits<float>::quiet_NaN(), 0, {}, false}},
       "invalid: `sharpness` is not a finite number"},
      {AddAlbum{model::Album{1, "A", 7, false, {}, {}, {}, false, {}}}, "invalid: parent must be an existing folder"},
      {AddAlbum{model::Album{2, "F", {}, true, {1}, {}, {}, false, {}}}, "ok"},
      {AddAlbum{model::Album{3, "S", {}, false, {1}, {}, query::Filter{}, false, {}}},
       "invalid: a smart album holds rules, not photos"},
      {AddAlbum{model::Album{4, "S", {}, false, {}, {}, query::Filter{}, false, {}}}, "ok"},
      {SetAlbumPhotos{4, {1}}, "invalid: smart albums update automatically"},
      {SetAlbumPhotos{4, {}}, "ok"},
      {SetAlbumRules{2, query::Filter{}}, "invalid: not a smart album"},
      {SetAlbumRules{4, filter_naming(4, false)}, "invalid: smart album rules can't reference another smart album"},
      {SetAlbumRules{4, filter_naming(4, true)}, "invalid: smart album rules can't select deleted photos"},
      {AddAlbum{model::Album{5, "Child", 2, true, {}, {}, {}, false, {}}}, "ok"},
      {RemoveAlbum{2}, "invalid: folder is not empty"},
      {MoveAlbum{2, 5}, "invalid: cannot move a folder into itself"},
      {MoveAlbum{2, 2}, "invalid: parent must be another folder"},
      {RenameAlbum{77, "x"}, "no such album AlbumId(77)"},
      {AddStack{Stack{1, {1}, false}}, "invalid: a stack needs at least two photos"},
      {AddStack{Stack{1, {1, 1}, false}}, "invalid: photo PhotoId(1) twice in a stack"},
      {AddStack{Stack{1, {8, 8}, false}}, "no such photo PhotoId(8)"},
      {AddStack{Stack{1, {8, 1}, false}}, "no such photo PhotoId(8)"},
      {SetStack{3, {1, 2}, false}, "no such stack StackId(3)"},
      {SetKeyword{" | ", keywords::KeywordInfo{}}, "invalid: keyword names can't be empty"},
      {SetFolderRecord{"relative/folder", folders::FolderRecord{}}, "invalid: not a folder: relative/folder"},
  };
  for (auto& c_ : cases) {
    const std::string tag(c_.op.tag());
    EXPECT_EQ(error_of(c, std::move(c_.op)), c_.text) << tag;
  }
}

TEST(CatalogApply, RingAnswersWhatChanged) {
  Catalog d;
  ASSERT_TRUE(d.apply(AddPhoto{make_photo(7)}).has_value());
  // A catalog whose version is 1: rating change at version 1 -> 2.
  ASSERT_TRUE(d.apply(SetRating{7, 3}).has_value());
  EXPECT_EQ(d.touched_since(1), std::vector<PhotoId>{7});
  EXPECT_EQ(d.aspects_since(1), aspects::RATING);
  EXPECT_EQ(d.touched_since(2), std::vector<PhotoId>{});
  EXPECT_EQ(d.aspects_since(2), Aspects{0});
  EXPECT_EQ(d.touched_since(3), std::nullopt);
  EXPECT_FALSE(d.apply(SetRating{7, 6}).has_value());
  EXPECT_EQ(d.version(), 2u);
  EXPECT_EQ(d.touched_since(2), std::vector<PhotoId>{});
  EXPECT_FALSE(d.apply(SetFlag{9, model::Flag::Pick}).has_value());
  EXPECT_EQ(d.touched_since(2), std::vector<PhotoId>{9});
  ASSERT_TRUE(d.apply(AddAlbum{model::Album{1, "A", {}, false, {}, {}, {}, false, {}}}).has_value());
  EXPECT_EQ(d.touched_since(2), std::nullopt);
  EXPECT_EQ(d.touched_since(3), std::vector<PhotoId>{});
}

TEST(CatalogApply, EightThousandAndOneHundredNinetyThreeChanges) {
  Catalog d;
  {
    CatalogData data;
    for (PhotoId id = 1; id <= 8193; ++id) data.photos.emplace(id, make_photo(id));
    d = Catalog(std::move(data));
  }
  for (PhotoId id = 1; id <= 8193; ++id) ASSERT_TRUE(d.apply(SetRating{id, 1}).has_value());
  EXPECT_EQ(d.touched_since(0), std::nullopt);
  auto later = d.touched_since(1);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->size(), 8192u);
  EXPECT_EQ(later->front(), 2u);
}

TEST(CatalogApply, BatchesUndoInReverse) {
  Catalog c = with_photos({1, 2});
  const std::string before = c.to_snapshot();
  auto inverse = c.apply(Batch{{SetRating{1, 4}, SetFlag{2, model::Flag::Pick}}});
  ASSERT_TRUE(inverse.has_value());
  EXPECT_EQ(inverse->to_json(),
            R"({"op":"batch","ops":[{"op":"setFlag","id":2,"flag":"none"},{"op":"setRating","id":1,"rating":0}]})");
  const auto v = c.version();
  auto failed = c.apply(Batch{{SetRating{1, 5}, SetRating{2, 5}, SetRating{3, 5}}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "no such photo PhotoId(3)");
  EXPECT_EQ(c.version(), v);
  ASSERT_TRUE(c.apply(std::move(*inverse)).has_value());
  EXPECT_EQ(c.to_snapshot(), before);
}

TEST(CatalogApply, PushHistoryKeepsTwoHundredStepsAndCutsRedo) {
  Catalog c = with_photos({1});
  std::vector<model::HistoryStep> ten(10, model::HistoryStep{"s", develop::settings::default_shared()});
  ASSERT_TRUE(c.apply(SetHistory{1, ten}).has_value());
  ASSERT_TRUE(c.apply(SetHistoryCursor{1, 3}).has_value());
  auto inverse = c.apply(PushHistory{1, model::HistoryStep{"new", develop::settings::default_shared()}});
  ASSERT_TRUE(inverse.has_value());
  EXPECT_EQ(c.photo(1)->history.size(), 5u);
  EXPECT_EQ(c.photo(1)->history_cursor, std::nullopt);
  EXPECT_EQ(inverse->tag(), "batch");
  ASSERT_TRUE(c.apply(std::move(*inverse)).has_value());
  EXPECT_EQ(c.photo(1)->history.size(), 10u);
  EXPECT_EQ(c.photo(1)->history_cursor, 3u);
  std::vector<model::HistoryStep> full(200, model::HistoryStep{"s", develop::settings::default_shared()});
  ASSERT_TRUE(c.apply(SetHistory{1, full}).has_value());
  ASSERT_TRUE(c.apply(SetHistoryCursor{1, std::nullopt}).has_value());
  ASSERT_TRUE(c.apply(PushHistory{1, model::HistoryStep{"last", develop::settings::default_shared()}}).has_value());
  EXPECT_EQ(c.photo(1)->history.size(), 200u);
  EXPECT_EQ(c.photo(1)->history.back().label, "last");
}

// A settings change and its history step carry one shared record; the
// record is searched for non-finite numbers once, and any other record,
// even right after, is still searched.
TEST(CatalogApply, EveryNewDevelopRecordIsCheckedForNonFiniteNumbers) {
  Catalog c = with_photos({1});
  develop::settings::DevelopSettings good;
  good.light.exposure = 1.0;
  develop::settings::DevelopSettings bad = good;
  bad.light.exposure = std::numeric_limits<double>::infinity();
  const auto shared_good = develop::settings::share(good);
  const auto shared_bad = develop::settings::share(bad);
  const std::string refusal = "invalid: `exposure` is not a finite number";
  Batch change;
  change.ops.emplace_back(SetDevelop{1, shared_good, "Exposure", "t"});
  change.ops.emplace_back(PushHistory{1, model::HistoryStep{"Exposure", shared_good}});
  ASSERT_TRUE(c.apply(Op(std::move(change))).has_value());
  EXPECT_EQ(c.photo(1)->history.size(), 1u);
  EXPECT_EQ(error_of(c, PushHistory{1, model::HistoryStep{"Bad", shared_bad}}), refusal);
  EXPECT_EQ(error_of(c, SetDevelop{1, shared_bad, "Bad", "t"}), refusal);
  EXPECT_EQ(c.photo(1)->develop, shared_good);
  // The same record again, and a fresh copy of it, pass.
  EXPECT_EQ(error_of(c, SetDevelop{1, shared_good, "Again", "t"}), "ok");
  EXPECT_EQ(error_of(c, PushHistory{1, model::HistoryStep{"Copy", develop::settings::share(good)}}), "ok");
  EXPECT_EQ(c.photo(1)->history.size(), 2u);
}

TEST(CatalogApply, ChangesCopyRecordsThatACopyShares) {
  Catalog c = with_photos({1});
  Catalog copy = c;
  model::PhotoWeak watch(c.data().photos.at(1));
  ASSERT_TRUE(c.apply(SetRating{1, 5}).has_value());
  EXPECT_EQ(copy.photo(1)->rating, 0);
  EXPECT_EQ(c.photo(1)->rating, 5);
  EXPECT_EQ(watch.lock().get(), copy.photo(1).get());
}

TEST(CatalogApply, AlbumsMoveWithTheirOrderAndLibraryTables) {
  Catalog c;
  ASSERT_TRUE(c.apply(AddAlbum{model::Album{1, "F", {}, true, {}, {}, {}, false, {}}}).has_value());
  ASSERT_TRUE(c.apply(AddAlbum{model::Album{2, "A", {}, false, {}, {}, {}, false, 4u}}).has_value());
  auto same = c.apply(MoveAlbum{2, std::nullopt});
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->to_json(), R"({"op":"moveAlbum","id":2,"parent":null})");
  auto inverse = c.apply(MoveAlbum{2, 1});
  ASSERT_TRUE(inverse.has_value());
  EXPECT_EQ(c.album(2)->order, std::nullopt);
  EXPECT_EQ(inverse->to_json(),
            R"({"op":"batch","ops":[{"op":"moveAlbum","id":2,"parent":null},{"op":"setAlbumOrder","id":2,"order":4}]})");
  ASSERT_TRUE(c.apply(std::move(*inverse)).has_value());
  EXPECT_EQ(c.album(2)->order, 4u);

  ASSERT_TRUE(c.apply(SetLabelName{model::ColorLabel::Green, " Client Picks "}).has_value());
  EXPECT_EQ(c.label_from_name("client picks"), model::ColorLabel::Green);
  EXPECT_EQ(c.label_from_name(" BLUE "), model::ColorLabel::Blue);
  EXPECT_EQ(c.label_name(model::ColorLabel::Green), "Client Picks");
  auto cleared = c.apply(SetLabelName{model::ColorLabel::Green, "   "});
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(c.custom_label_name(model::ColorLabel::Green), nullptr);
  EXPECT_EQ(cleared->to_json(), R"({"op":"setLabelName","label":"green","name":"Client Picks"})");

  ASSERT_TRUE(c.apply(SetKeyword{"Travel|Italy", keywords::KeywordInfo{}}).has_value());
  auto removed = c.apply(SetKeyword{"travel|italy", std::nullopt});
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(c.listed_path("travel|italy"), nullptr);
  ASSERT_TRUE(c.apply(std::move(*removed)).has_value());
  ASSERT_NE(c.listed_path(" Travel | Italy "), nullptr);
  EXPECT_EQ(*c.listed_path(" Travel | Italy "), "Travel|Italy");

  auto browsed = c.apply(SetBrowsed{"/Users/ann//Pictures/", "2026-09-28T09:30:00"});
  ASSERT_TRUE(browsed.has_value());
  EXPECT_EQ(browsed->to_json(), R"({"op":"setBrowsed","folder":"/Users/ann/Pictures","at":null})");
  ASSERT_NE(c.last_browsed("/Users/ann/Pictures"), nullptr);
}

TEST(CatalogStacks, PlannersAndValidation) {
  Catalog c = with_photos({1, 2, 3, 4, 6, 7});
  auto none = std::vector<PhotoId>{1, 99};
  EXPECT_EQ(c.group_ops(1, none, false), std::nullopt);
  auto grouped = c.group_ops(1, std::vector<PhotoId>{1, 2, 2, 99}, false);
  ASSERT_TRUE(grouped.has_value());
  EXPECT_EQ(grouped->to_json(), R"({"op":"batch","ops":[{"op":"addStack","stack":{"id":1,"photos":[1,2],"collapsed":false}}]})");
  ASSERT_TRUE(c.apply(AddStack{Stack{10, {3, 4}, false}}).has_value());
  ASSERT_TRUE(c.apply(AddStack{Stack{11, {6, 7}, false}}).has_value());
  auto merged = c.group_ops(4, std::vector<PhotoId>{4, 6}, true);
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(merged->to_json(),
            R"({"op":"batch","ops":[{"op":"removeStack","id":11},{"op":"setStack","id":10,"photos":[4,6,3,7],"collapsed":true}]})");
  EXPECT_EQ(c.set_top_ops(3), std::nullopt);
  EXPECT_EQ(c.set_top_ops(4)->to_json(), R"({"op":"setStack","id":10,"photos":[4,3],"collapsed":false})");
  EXPECT_EQ(c.move_in_stack_ops(3, -1), std::nullopt);
  EXPECT_EQ(c.move_in_stack_ops(3, 5)->to_json(), R"({"op":"setStack","id":10,"photos":[4,3],"collapsed":false})");
  EXPECT_EQ(c.split_stack_ops(3), std::nullopt);
  EXPECT_EQ(c.split_stack_ops(4)->to_json(), R"({"op":"batch","ops":[{"op":"removeStack","id":10}]})");
  EXPECT_EQ(error_of(c, SetStack{10, {3, 6}, false}), "invalid: a photo can be in only one stack");
  EXPECT_EQ(error_of(c, SetStack{10, {4, 3}, false}), "ok");
  auto index = c.stack_index();
  EXPECT_EQ(index.at(3), (std::pair<StackId, std::size_t>{10, 1}));
  std::vector<PhotoId> list{9, 3, 5, 4, 9};
  EXPECT_EQ(c.arrange_stacks(list), (std::vector<PhotoId>{9, 4, 3, 5, 9}));
  EXPECT_EQ(c.remove_from_stacks_ops(std::vector<PhotoId>{3}).front().to_json(), R"({"op":"removeStack","id":10})");
}

TEST(CatalogStacks, IndexesFollowChangesAndStartUnbuiltInACopy) {
  CatalogData data;
  for (PhotoId id : {1, 2, 3, 5, 6, 7}) data.photos.emplace(id, make_photo(id));
  data.stacks[3] = Stack{3, {5, 6}, false};
  data.stacks[8] = Stack{8, {7, 5}, false};
  Catalog overlapping(std::move(data));
  EXPECT_EQ(overlapping.stack_id_of(5), 3u);  // built unavailable: the lowest id answers
  EXPECT_EQ(overlapping.stack_index().at(5).first, 8u);

  Catalog c = with_photos({1, 2, 3, 5});
  ASSERT_TRUE(c.apply(AddStack{Stack{1, {1, 5}, false}}).has_value());
  EXPECT_EQ(c.stack_id_of(5), 1u);  // built here
  ASSERT_TRUE(c.apply(SetStack{1, {1, 2}, false}).has_value());
  EXPECT_EQ(c.stack_id_of(5), std::nullopt);
  ASSERT_TRUE(c.apply(AddStack{Stack{2, {3, 5}, false}}).has_value());
  EXPECT_EQ(c.stack_id_of(5), 2u);
  Catalog copy = c;
  ASSERT_TRUE(c.apply(RemoveStack{2}).has_value());
  EXPECT_EQ(c.stack_id_of(5), std::nullopt);
  EXPECT_EQ(c.stack_id_of(1), 1u);
  EXPECT_EQ(copy.stack_id_of(5), 2u);  // the copy builds its own from its own stacks

  ASSERT_TRUE(c.apply(AddAlbum{model::Album{4, "A", {}, false, {}, {}, {}, false, {}}}).has_value());
  ASSERT_TRUE(c.apply(SetAlbumPhotos{4, {1, 1, 2}}).has_value());  // unbuilt: left alone
  EXPECT_TRUE(c.album_list_holds(4, 2));                            // built from the albums as they are
  ASSERT_TRUE(c.apply(SetAlbumPhotos{4, {3}}).has_value());
  EXPECT_FALSE(c.album_list_holds(4, 2));
  EXPECT_TRUE(c.album_list_holds(4, 3));
  ASSERT_TRUE(c.apply(RemoveAlbum{4}).has_value());
  EXPECT_FALSE(c.album_list_holds(4, 3));
}

TEST(CatalogAlbums, ChildrenOrder) {
  Catalog c;
  auto add = [&](AlbumId id, const char* name, bool folder, std::optional<std::uint32_t> order) {
    ASSERT_TRUE(c.apply(AddAlbum{model::Album{id, name, {}, folder, {}, {}, {}, false, order}}).has_value());
  };
  add(1, "beta", false, std::nullopt);
  add(2, "Alpha", false, 5u);
  add(3, "Zeta", true, std::nullopt);
  add(4, "trip", false, std::nullopt);
  add(5, "Trip", false, std::nullopt);
  std::vector<AlbumId> order;
  for (const Album* a : c.album_children(std::nullopt)) order.push_back(a->id);
  EXPECT_EQ(order, (std::vector<AlbumId>{3, 2, 1, 4, 5}));
  EXPECT_TRUE(c.album_children_are_ordered(std::nullopt));
  EXPECT_FALSE(c.album_children_are_ordered(3));
  EXPECT_TRUE(c.album_children(99).empty());
}

TEST(CatalogStacks, IsoSeconds) {
  EXPECT_EQ(stacks::iso_seconds("1970-01-01"), 0);
  EXPECT_EQ(stacks::iso_seconds("1970-01-01T00:01:05"), 65);
  const auto base = stacks::iso_seconds("2024-02-29T13:45:30");
  ASSERT_TRUE(base.has_value());
  for (const char* same : {"2024-02-29T13:45:30.5Z", "2024-02-29T13:45:30+02:00", " 2024-02-29 13:45:30 "}) {
    EXPECT_EQ(stacks::iso_seconds(same), base) << same;
  }
  EXPECT_EQ(stacks::iso_seconds("2024-02-29T13:45"), *base - 30);
  EXPECT_EQ(stacks::iso_seconds("2024-02-31"), stacks::iso_seconds("2024-03-02"));
  for (const char* bad : {"20240506", "2024-13-01", "2024-00-10", "2024-05-06Tab:cd"}) {
    EXPECT_EQ(stacks::iso_seconds(bad), std::nullopt) << bad;
  }
  EXPECT_LT(*stacks::iso_seconds("0000-01-01"), 0);
}

TEST(CatalogRepair, MendsWhatASnapshotGotWrong) {
  CatalogData data;
  for (PhotoId id : {1, 3, 4, 5, 6, 8, 9}) data.photos.emplace(id, make_photo(id));
  data.photos.insert_or_assign(7, make_photo(12));
  data.stacks[5] = Stack{5, {3, 99, 3}, false};
  data.stacks[1] = Stack{1, {4, 6}, false};
  data.stacks[2] = Stack{2, {4, 8, 9}, false};
  data.albums[7] = model::Album{7, "A", 8, true, {}, {}, {}, false, {}};
  data.albums[8] = model::Album{8, "B", 7, true, {}, {}, {}, false, {}};
  data.next_photo = 3;
  Catalog c(std::move(data));
  EXPECT_EQ(c.repair(), (std::vector<std::string>{
                            "photo 12 was filed as 7",
                            "stack 5: 2 missing or repeated photo(s) left out",
                            "stack 5 had fewer than two photos: removed",
                            "stack 2: 1 photo(s) already in another stack left out",
                            "album 7: its folder 8 is missing, not a folder or inside it: moved to the top level",
                            "id counters behind the ids in use: moved past them",
                        }));
  EXPECT_EQ(c.album(8)->parent, 7u);
  EXPECT_EQ(c.data().next_photo, 10u);
  EXPECT_EQ(c.photo(7)->id, 7u);
  EXPECT_TRUE(c.repair().empty());
}

TEST(CatalogLookups, ReferencedAndDeletePlan) {
  Catalog c = with_photos({1, 2, 4, 5});
  ASSERT_TRUE(c.apply(AddAlbum{model::Album{1, "A", {}, false, {1, 2}, 3u, {}, false, {}}}).has_value());
  ASSERT_TRUE(c.apply(AddStack{Stack{1, {2, 4}, false}}).has_value());
  auto copy = c.photo(5);
  model::Photo p = *copy;
  p.copy_of = 6;
  ASSERT_TRUE(c.apply(RemovePhoto{5}).has_value());
  ASSERT_TRUE(c.apply(AddPhoto{PhotoPtr::make(p)}).has_value());
  EXPECT_EQ(c.referenced(), (std::set<PhotoId>{1, 2, 3, 4, 6}));
  EXPECT_EQ(c.delete_photos_permanently_ops(std::vector<PhotoId>{2, 2}).to_json(),
            R"({"op":"batch","ops":[{"op":"setAlbumPhotos","id":1,"photos":[1]},{"op":"removeStack","id":1},)"
            R"({"op":"removePhoto","id":2}]})");
  EXPECT_TRUE(c.album_list_holds(1, 2));
  ASSERT_TRUE(c.apply(SetAlbumPhotos{1, {1}}).has_value());
  EXPECT_FALSE(c.album_list_holds(1, 2));
}

TEST(OpJson, ReadsAndRefuses) {
  struct Case {
    const char* text;
    const char* written;  // nullptr: refused
  };
  const Case cases[] = {
      {R"({"id":42,"op":"setRating","rating":4})", R"({"op":"setRating","id":42,"rating":4})"},
      {R"({"op":"setRating","id":42,"rating":4,"note":1})", R"({"op":"setRating","id":42,"rating":4})"},
      {R"({"op":"setRating","id":42})", nullptr},
      {R"({"op":"setRating","id":42,"rating":4,"rating":4})", nullptr},
      {R"({"op":"setRating","id":42,"rating":256})", nullptr},
      {R"({"op":"setRating","id":42,"rating":4.0})", nullptr},
      {R"({"op":"SetRating","id":42,"rating":4})", nullptr},
      {R"({"op":"setLabel","id":1})", R"({"op":"setLabel","id":1,"label":null})"},
      {R"({"op":"setContent","id":7,"width":640,"height":480,"file_size":512})",
       R"({"op":"setContent","id":7,"width":640,"height":480,"file_size":512,"content_hash":null})"},
      {R"({"op":"setContent","id":7,"width":640,"height":480,"file_size":512,"preview_checked":null})", nullptr},
      {R"({"op":"setAsShotWb","id":1,"wb":[1,2]})", R"({"op":"setAsShotWb","id":1,"wb":[1.0,2.0]})"},
      {R"({"op":"setAsShotWb","id":1,"wb":[1]})", nullptr},
      {R"({"op":"setAsShotWb","id":1,"wb":[1,2,3]})", nullptr},
      {R"({"op":"batch","ops":[]})", R"({"op":"batch","ops":[]})"},
      {R"({"op":"batch","ops":[{"op":"removePhoto","id":1},{"op":"nope"}]})", nullptr},
      {"{\"op\":\"removePhoto\",\"id\":1}  \n", R"({"op":"removePhoto","id":1})"},
      {R"({"op":"removePhoto","id":1}x)", nullptr},
      {R"({"op":"removePhoto","id":18446744073709551615})", R"({"op":"removePhoto","id":18446744073709551615})"},
      {R"({"op":"removePhoto","id":18446744073709551616})", nullptr},
  };
  for (const auto& c : cases) {
    auto op = Op::read_json(c.text);
    if (!c.written) {
      EXPECT_FALSE(op.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(op.has_value()) << c.text << ": " << op.error().display();
    EXPECT_EQ(op->to_json(), c.written);
  }
  // The parsed-content path refuses a kind's index in place of its tag too.
  auto content = json::parse_content(R"({"op":2,"id":1,"rating":3})");
  ASSERT_TRUE(content.has_value());
  EXPECT_FALSE(json::from_content<Op>(*content).has_value());
  auto missing = Op::read_json(R"({"op":"setRating","id":42})");
  EXPECT_NE(missing.error().message.find("missing field `rating`"), std::string::npos);
  auto trailing = Op::read_json(R"({"op":"removePhoto","id":1}x)");
  EXPECT_NE(trailing.error().message.find("trailing characters"), std::string::npos);
}

std::string without_counters(std::string snapshot) {
  for (std::string_view key : {"\"next_photo\":", "\"next_album\":", "\"next_stack\":"}) {
    const std::size_t at = snapshot.rfind(key);
    if (at == std::string::npos) continue;
    std::size_t end = at + key.size();
    while (end < snapshot.size() && snapshot[end] >= '0' && snapshot[end] <= '9') ++end;
    snapshot.erase(at, end - at);
  }
  return snapshot;
}

// Random sequences over every kind, applied and then undone by their
// inverses in reverse: the stored catalog comes back byte for byte apart
// from the id counters, which only grow; a copy taken midway never moves.
TEST(CatalogProperty, InversesRestoreTheSnapshot) {
  std::mt19937 rng(20261217);
  testing::OpSource source([&rng] { return static_cast<std::uint32_t>(rng()); });
  std::size_t applied = 0;
  std::size_t refused = 0;
  const int sequences = ::osprane::testing::rounds(10000, 1500);
  for (int sequence = 0; sequence < sequences; ++sequence) {
    Catalog c;
    for (int i = 0; i < 3; ++i) (void)c.apply(source.make_kind(c, 0, 0));
    (void)c.apply(source.make_kind(c, 13, 0));
    const std::string before = c.to_snapshot();
    const CatalogData counters = c.data();
    std::vector<Op> inverses;
    std::optional<Catalog> midway;
    std::string midway_text;
    const int length = 1 + static_cast<int>(source.below(12));
    for (int i = 0; i < length; ++i) {
      if (i == length / 2) {
        midway = c;
        midway_text = midway->to_snapshot();
      }
      auto inverse = c.apply(source.make(c));
      if (inverse) {
        inverses.push_back(std::move(*inverse));
        ++applied;
      } else {
        ++refused;
      }
    }
    for (auto it = inverses.rbegin(); it != inverses.rend(); ++it) {
      auto undone = c.apply(std::move(*it));
      ASSERT_TRUE(undone.has_value()) << "sequence " << sequence << ": " << undone.error().display();
    }
    ASSERT_EQ(without_counters(c.to_snapshot()), without_counters(before)) << "sequence " << sequence;
    EXPECT_GE(c.data().next_photo, counters.next_photo);
    EXPECT_GE(c.data().next_album, counters.next_album);
    EXPECT_GE(c.data().next_stack, counters.next_stack);
    if (midway) {
      ASSERT_EQ(midway->to_snapshot(), midway_text) << "sequence " << sequence;
    }
  }
  EXPECT_GT(applied, static_cast<std::size_t>(sequences));
  EXPECT_GT(refused, static_cast<std::size_t>(sequences / 10));
}

TEST(CatalogSnapshot, EmptyCatalogAndRoundTrip) {
  Catalog empty;
  EXPECT_EQ(empty.to_snapshot(), R"({"photos":{},"albums":{},"next_photo":0,"next_album":0,"next_stack":0})");
  std::mt19937 rng(7);
  testing::OpSource source([&rng] { return static_cast<std::uint32_t>(rng()); });
  Catalog c;
  for (int i = 0; i < 300; ++i) (void)c.apply(source.make(c));
  const std::string text = c.to_snapshot();
  auto back = Catalog::read_json(text);
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(back->to_snapshot(), text);
}

}  // namespace
}  // namespace osprane::catalog
