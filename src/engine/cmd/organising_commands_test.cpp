// The everyday organising commands through Session::execute: marks, turns,
// face boxes, deletion, albums, info editing and stacks.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/cmd/keywords.h"
#include "engine/cmd/library_info.h"
#include "engine/cmd/library_marks.h"
#include "engine/cmd/organize.h"
#include "engine/session.h"
#include "engine/testing/session_fixture.h"
#include "json/value.h"

namespace osprane::engine {
namespace {

using catalog::Op;
namespace ops = catalog::ops;
using catalog::model::Flag;

json::Value org_params_of(std::string_view text) { return *json::parse(text); }

// Photos 1..6, newest capture first in view: 6, 5, ..., 1.
Session org_six() {
  Session s;
  fixtures::add_photos(s, 6);
  return s;
}

std::string org_run(Session& s, std::string_view id, std::string_view params) {
  auto r = s.execute(id, org_params_of(params));
  return r ? json::print(*r) : r.error().display();
}

const catalog::model::Photo& org_photo(const Session& s, PhotoId id) { return *s.catalog.photo(id); }

// ---- Ratings, flags, labels ----

TEST(MarkCommands, RatingValuesAndRefusals) {
  struct Case {
    const char* params;
    const char* reply;
    int stars;  // -1: unchanged
  };
  const Case cases[] = {
      {R"({"rating":2.7})", R"({"changed":1})", 2},
      {R"({"rating":5.99})", R"({"changed":1})", 5},
      {R"({"rating":-0.5})", R"({"changed":1})", 0},
      {R"({"rating":6})", "invalid parameters for `photo.rate`: rating must be 0..5", -1},
      {R"({"rating":-1})", "invalid parameters for `photo.rate`: rating must be 0..5", -1},
      {R"({"rating":"3"})", "invalid parameters for `photo.rate`: missing number `rating`", -1},
      {R"({"rating":1e300})", "invalid parameters for `photo.rate`: rating must be 0..5", -1},
      {R"({"rating":3,"ids":[1,99]})", "no such photo PhotoId(99)", -1},
      {R"({"rating":3,"ids":[]})", R"({"changed":0})", -1},
  };
  for (const Case& c : cases) {
    Session s = org_six();
    s.selection = view::Selection::single(1);
    s.execute("photo.rate", org_params_of(R"({"rating":1})")).value();
    const auto undo_before = s.undo.size();
    EXPECT_EQ(org_run(s, "photo.rate", c.params), c.reply) << c.params;
    EXPECT_EQ(org_photo(s, 1).rating, c.stars < 0 ? 1 : c.stars) << c.params;
    EXPECT_EQ(s.undo.size(), undo_before + (c.stars < 0 ? 0u : 1u)) << c.params;
  }
}

TEST(MarkCommands, RateWithoutSelectionIsUnavailableEvenWithIds) {
  Session s = org_six();
  EXPECT_EQ(org_run(s, "photo.rate", R"({"rating":3,"ids":[1]})"),
            "command `photo.rate` is not available right now: no photos selected");
}

TEST(MarkCommands, StepShapesChangeOnlyWhatMoves) {
  Session s = org_six();
  s.selection = {{1, 2, 3}, 3};
  s.catalog.apply(Op(ops::SetFlag{1, Flag::Pick})).value();
  s.catalog.apply(Op(ops::SetFlag{3, Flag::Reject})).value();
  EXPECT_EQ(org_run(s, "photo.increaseFlag", "{}"), R"({"changed":2})");
  EXPECT_EQ(org_photo(s, 1).flag, Flag::Pick);
  EXPECT_EQ(org_photo(s, 2).flag, Flag::Pick);
  EXPECT_EQ(org_photo(s, 3).flag, Flag::None);
  EXPECT_EQ(org_run(s, "photo.decreaseRating", R"({"advance":true})"), R"({"changed":0})");
  EXPECT_EQ(s.undo.size(), 1u);
  EXPECT_EQ(s.selection, view::Selection::single(2)) << "advance moves on even when nothing changed";
  EXPECT_EQ(org_run(s, "photo.cycleFlag", R"({"ids":[2,77,1]})"), "no such photo PhotoId(77)");
  EXPECT_EQ(org_photo(s, 2).flag, Flag::Pick);
  for (int i = 0; i < 3; ++i) org_run(s, "photo.cycleFlag", R"({"ids":[4]})");
  EXPECT_EQ(org_photo(s, 4).flag, Flag::None);
  EXPECT_EQ(s.undo.size(), 4u);
}

TEST(MarkCommands, FlagAndLabelWords) {
  struct Case {
    const char* id;
    const char* params;
    const char* reply;
  };
  const Case cases[] = {
      {"photo.flag", R"({"flag":"Rejected"})", R"({"changed":1})"},
      {"photo.flag", R"({"flag":null})", "invalid parameters for `photo.flag`: flag must be pick|reject|none"},
      {"photo.flag", R"({"flag":""})", "invalid parameters for `photo.flag`: flag must be pick|reject|none"},
      {"photo.label", R"({})", R"({"changed":1})"},
      {"photo.label", R"({"label":null})", R"({"changed":1})"},
      {"photo.label", R"({"label":"none"})", R"({"changed":1})"},
      {"photo.label", R"({"label":"Purple"})", R"({"changed":1})"},
      {"photo.label", R"({"label":"None"})", "invalid parameters for `photo.label`: unknown label"},
  };
  for (const Case& c : cases) {
    Session s = org_six();
    s.selection = view::Selection::single(1);
    EXPECT_EQ(org_run(s, c.id, c.params), c.reply) << c.params;
  }
  Session s = org_six();
  s.selection = view::Selection::single(1);
  org_run(s, "photo.flag", R"({"flag":"Rejected"})");
  EXPECT_EQ(org_photo(s, 1).flag, Flag::Reject);
  org_run(s, "photo.label", R"({"label":"Purple"})");
  EXPECT_EQ(org_photo(s, 1).label, catalog::model::ColorLabel::Purple);
  org_run(s, "photo.label", "{}");
  EXPECT_EQ(org_photo(s, 1).label, std::nullopt);
  org_run(s, "photo.pick", R"({"advance":true})");
  EXPECT_EQ(s.selection, view::Selection::single(1)) << "pick does not read advance";
}

// ---- Turns ----

TEST(TurnCommands, OrientationCycles) {
  using geom::Orientation;
  struct Case {
    Orientation from;
    Orientation right;
    Orientation left;
  };
  const Case cases[] = {
      {Orientation::Normal, Orientation::Rotate90, Orientation::Rotate270},
      {Orientation::Rotate90, Orientation::Rotate180, Orientation::Normal},
      {Orientation::Rotate270, Orientation::Normal, Orientation::Rotate180},
      {Orientation::FlipH, Orientation::Transverse, Orientation::Transpose},
      {Orientation::Transverse, Orientation::FlipV, Orientation::FlipH},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cmd::turned(c.from, true), c.right);
    EXPECT_EQ(cmd::turned(c.from, false), c.left);
  }
}

TEST(TurnCommands, CropFollowsTheTurn) {
  develop::settings::DevelopSettings settings;
  settings.crop.geometry.rect = {0.1, 0.2, 0.5, 0.6};
  settings.crop.aspect = std::pair<std::uint32_t, std::uint32_t>{3, 2};
  auto right = settings;
  cmd::turn_settings(right, true);
  EXPECT_NEAR(right.crop.geometry.rect.x0, 0.4, 1e-12);
  EXPECT_NEAR(right.crop.geometry.rect.y0, 0.1, 1e-12);
  EXPECT_NEAR(right.crop.geometry.rect.x1, 0.8, 1e-12);
  EXPECT_NEAR(right.crop.geometry.rect.y1, 0.5, 1e-12);
  EXPECT_EQ(right.crop.aspect, (std::pair<std::uint32_t, std::uint32_t>{2, 3}));
  auto left = settings;
  cmd::turn_settings(left, false);
  EXPECT_NEAR(left.crop.geometry.rect.x0, 0.2, 1e-12);
  EXPECT_NEAR(left.crop.geometry.rect.y0, 0.5, 1e-12);
  EXPECT_NEAR(left.crop.geometry.rect.x1, 0.6, 1e-12);
  EXPECT_NEAR(left.crop.geometry.rect.y1, 0.9, 1e-12);
  auto round = settings;
  for (int i = 0; i < 4; ++i) cmd::turn_settings(round, true);
  EXPECT_EQ(round.orientation, settings.orientation);
  EXPECT_EQ(round.crop.aspect, settings.crop.aspect);
  EXPECT_NEAR(round.crop.geometry.rect.x0, 0.1, 1e-12);
  EXPECT_NEAR(round.crop.geometry.rect.y1, 0.6, 1e-12);
}

TEST(TurnCommands, StepsAndHistory) {
  Session s = org_six();
  s.selection = view::Selection::single(2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(org_run(s, "photo.rotateRight", "{}"), R"({"changed":1})");
  EXPECT_EQ(s.undo.size(), 4u);
  EXPECT_EQ(org_photo(s, 2).history.size(), 4u);
  EXPECT_EQ(org_photo(s, 2).history.back().label, "Rotate");
  org_run(s, "photo.flipHorizontal", "{}");
  org_run(s, "photo.flipHorizontal", "{}");
  EXPECT_FALSE(org_photo(s, 2).develop->crop.flip_h);
  EXPECT_EQ(s.undo.back().label, "Flip");
  EXPECT_EQ(org_run(s, "photo.rotateLeft", R"({"ids":[99]})"), R"({"changed":0})");
  EXPECT_EQ(s.undo.back().label, "Rotate Left") << "an empty batch is still an undo step";
}

// ---- Face boxes ----

TEST(RegionCommands, BoxReading) {
  struct Case {
    const char* params;
    const char* error;  // empty: accepted
    geom::Rect box;
  };
  const Case cases[] = {
      {R"({"rect":{"x0":0.8,"y0":0.9,"x1":0.2,"y1":0.1}})", "", {0.2, 0.1, 0.8, 0.9}},
      {R"({"rect":{"x0":-0.2,"y0":0,"x1":0.3,"y1":0.5}})", "", {0, 0, 0.3, 0.5}},
      {R"({"rect":{"x0":1.1,"y0":0,"x1":1.4,"y1":0.5}})", "the box would be too small", {}},
      {R"({"rect":{"x0":0,"y0":0,"x1":0.005,"y1":0.005}})", "", {0, 0, 0.005, 0.005}},
      {R"({"rect":{"x0":0,"y0":0,"x1":0.004,"y1":0.5}})", "the box would be too small", {}},
      {R"({"rect":5})", "`rect.x0` must be a finite number", {}},
      {R"({"rect":{"x0":0,"y0":"a"}})", "`rect.y0` must be a finite number", {}},
      {R"({})", "missing `rect`", {}},
  };
  for (const Case& c : cases) {
    auto box = cmd::read_region_box(org_params_of(c.params));
    if (*c.error) {
      ASSERT_FALSE(box) << c.params;
      EXPECT_EQ(box.error().display(), std::string("invalid parameters for ``: ") + c.error) << c.params;
    } else {
      ASSERT_TRUE(box) << c.params;
      EXPECT_EQ(*box, c.box) << c.params;
    }
  }
}

TEST(RegionCommands, RemoveCountsEveryKindAndSkipsSidecars) {
  Session s = org_six();
  catalog::model::Meta meta;
  meta::Region focus;
  focus.kind = meta::RegionKind::focus();
  meta::Region face;
  face.kind = meta::RegionKind::face();
  face.name = "Ann";
  meta.regions = {focus, face};
  s.catalog.apply(Op(ops::SetMeta{3, meta})).value();
  s.selection = view::Selection::single(3);
  EXPECT_EQ(org_run(s, "photo.removeRegion", R"({"id":"12","index":0})"), R"({"removed":null})");
  EXPECT_EQ(org_photo(s, 3).meta.regions.size(), 1u);
  EXPECT_EQ(org_run(s, "photo.removeRegion", R"({"index":0})"), R"({"removed":"Ann"})");
  EXPECT_TRUE(org_photo(s, 3).meta.regions.empty());
  EXPECT_EQ(org_run(s, "photo.removeRegion", R"({"index":0})"),
            "invalid parameters for `photo.removeRegion`: no such region");
  EXPECT_EQ(org_run(s, "photo.removeRegion", R"({"index":-1})"),
            "invalid parameters for `photo.removeRegion`: missing or invalid `index`");
  EXPECT_EQ(org_run(s, "photo.setRegion", R"({"id":50,"index":0,"rect":{"x0":0,"y0":0,"x1":0.001,"y1":1}})"),
            "invalid parameters for `photo.setRegion`: the box would be too small");
  EXPECT_EQ(org_run(s, "photo.setRegion", R"({"id":50,"index":0,"rect":{"x0":0,"y0":0,"x1":1,"y1":1}})"),
            "invalid parameters for `photo.setRegion`: no such photo");
}

// ---- Deletion ----

TEST(DeleteCommands, SelectionAfterDeletion) {
  // View order 6, 5, 4, 3, 2, 1; "A, B, C, D" of the cases are 6, 5, 4, 3.
  struct Case {
    view::Selection before;
    const char* params;
    view::Selection after;
  };
  const Case cases[] = {
      {{{4}, 4}, "{}", {{3}, 3}},
      {{{1}, 1}, "{}", {{2}, 2}},
      {{{5, 4}, 4}, R"({"ids":[4]})", {{5}, 5}},
      {{{4}, 4}, R"({"ids":[6,5,4,3,2,1]})", {}},
      {{{2}, 2}, R"({"ids":[]})", {{2}, 2}},
  };
  for (const Case& c : cases) {
    Session s = org_six();
    s.selection = c.before;
    auto r = s.execute("photo.delete", org_params_of(c.params));
    ASSERT_TRUE(r) << c.params;
    EXPECT_EQ(s.selection, c.after) << c.params;
  }
}

TEST(DeleteCommands, ActiveOutOfViewLeavesNothing) {
  Session s = org_six();
  s.selection = {{}, 77};
  std::vector<PhotoId> before = s.visible();
  cmd::select_after_deletion(s, before);
  EXPECT_EQ(s.selection, view::Selection{});
}

TEST(DeleteCommands, RestoreEmptyAndPermanent) {
  Session s = org_six();
  s.selection = view::Selection::single(2);
  s.execute("stack.group", org_params_of(R"({"ids":[2,3]})")).value();
  s.selection = view::Selection::single(2);
  EXPECT_EQ(org_run(s, "photo.delete", "{}"), R"({"changed":1})");
  EXPECT_TRUE(org_photo(s, 2).deleted);
  EXPECT_TRUE(s.catalog.stacks().empty()) << "deletion takes the photo out of its stack";
  EXPECT_EQ(org_run(s, "photo.restore", R"({"ids":[2]})"), R"({"changed":1})");
  EXPECT_TRUE(s.catalog.stacks().empty()) << "restoring does not give the stack back";
  s.execute("edit.undo", org_params_of("{}")).value();
  s.execute("edit.undo", org_params_of("{}")).value();
  EXPECT_FALSE(org_photo(s, 2).deleted);
  EXPECT_EQ(s.catalog.stacks().size(), 1u) << "undoing the deletion gives the stack back";
  const auto steps = s.undo.size();
  EXPECT_EQ(org_run(s, "library.emptyRecentlyDeleted", "{}"), R"({"deleted":0})");
  EXPECT_EQ(s.undo.size(), steps);
  s.selection = view::Selection::single(1);
  org_run(s, "photo.delete", R"({"ids":[4,5]})");
  EXPECT_EQ(org_run(s, "library.emptyRecentlyDeleted", "{}"), R"({"deleted":2})");
  EXPECT_FALSE(s.catalog.photo(4));
  EXPECT_EQ(s.selection, view::Selection{});
  s.execute("edit.undo", org_params_of("{}")).value();
  ASSERT_TRUE(s.catalog.photo(4));
  EXPECT_TRUE(org_photo(s, 4).deleted) << "undo brings them back, still deleted";
  s.selection = view::Selection::single(1);
  EXPECT_EQ(org_run(s, "photo.deletePermanently", R"({"ids":[]})"), R"({"deleted":0})");
  EXPECT_EQ(s.undo.back().label, "Delete Permanently");
}

// ---- Albums ----

TEST(AlbumCommands, CreateRenameDeleteTree) {
  Session s = org_six();
  EXPECT_EQ(org_run(s, "album.create", "{}"), R"({"id":1,"skipped":0})");
  EXPECT_EQ(s.catalog.album(1)->name, "Untitled Album");
  EXPECT_EQ(org_run(s, "album.create", R"({"name":"   "})"), "invalid parameters for `album.create`: empty name");
  EXPECT_EQ(org_run(s, "album.rename", R"({"id":1,"name":"  "})"), "null");
  EXPECT_EQ(s.catalog.album(1)->name, "  ");
  EXPECT_EQ(org_run(s, "album.rename", R"({"id":"1","name":"x"})"),
            "invalid parameters for `album.rename`: missing album `id`");
  org_run(s, "album.create", R"({"name":"Trips","folder":true})");                 // 2
  org_run(s, "album.create", R"({"name":"Europe","folder":true,"parent":2})");     // 3
  org_run(s, "album.create", R"({"name":"Paris","parent":3})");                    // 4
  s.source = view::LibrarySource::of_album(4);
  const auto steps = s.undo.size();
  EXPECT_EQ(org_run(s, "album.delete", R"({"id":2})"), "null");
  EXPECT_EQ(s.undo.size(), steps + 1);
  EXPECT_EQ(s.undo.back().label, "Delete Folder");
  EXPECT_FALSE(s.catalog.album(4));
  EXPECT_EQ(s.source, view::LibrarySource::all());
  s.execute("edit.undo", org_params_of("{}")).value();
  EXPECT_TRUE(s.catalog.album(4));
  EXPECT_EQ(s.catalog.album(4)->parent, std::optional<AlbumId>(3));
}

TEST(AlbumCommands, AddSelectedSkipsLocal) {
  Session s = org_six();
  s.catalog.apply(Op(ops::SetLocal{1, true})).value();
  s.selection = {{1}, 1};
  EXPECT_EQ(org_run(s, "album.create", R"({"addSelected":true})"), R"({"id":1,"skipped":1})");
  EXPECT_TRUE(s.catalog.album(1)->photos.empty());
  s.selection = {{2}, 2};
  EXPECT_EQ(org_run(s, "album.addPhotos", R"({"id":1,"ids":[1]})"),
            "invalid parameters for `album.addPhotos`: only Local photos: albums hold library photos (Add to My "
            "Photos first)");
  EXPECT_EQ(org_run(s, "album.addPhotos", R"({"id":1,"ids":[]})"), R"({"added":0,"skipped":0})");
}

TEST(AlbumCommands, Reorder) {
  Session s = org_six();
  org_run(s, "album.create", R"({"name":"b"})");                  // 1
  org_run(s, "album.create", R"({"name":"a"})");                  // 2
  org_run(s, "album.create", R"({"name":"F","folder":true})");    // 3
  org_run(s, "album.create", R"({"name":"G","folder":true})");    // 4
  // Listed: folders F, G, then albums a, b.
  EXPECT_EQ(org_run(s, "album.reorder", R"({"id":1,"before":1})"), R"({"changed":0})");
  EXPECT_EQ(org_run(s, "album.reorder", R"({"id":1,"before":3})"),
            "invalid parameters for `album.reorder`: folders are placed among folders and albums among albums");
  EXPECT_EQ(org_run(s, "album.reorder", R"({"id":1,"before":2})"), R"({"changed":4})");
  EXPECT_EQ(s.catalog.album(1)->order, std::optional<std::uint32_t>(2));
  EXPECT_EQ(org_run(s, "album.reorder", R"({"id":1,"before":2})"), R"({"changed":0})");
  EXPECT_EQ(org_run(s, "album.reorder", R"({"id":3})"), R"({"changed":2})") << "F goes after G";
  EXPECT_EQ(org_run(s, "album.reorder", R"({"id":1,"parent":"x"})"),
            "invalid parameters for `album.reorder`: `parent` must be an album id or null");
  EXPECT_EQ(org_run(s, "album.reorder", R"({"id":1,"before":77})"),
            "invalid parameters for `album.reorder`: `before` is not inside that folder");
  EXPECT_EQ(org_run(s, "album.reorder", R"({"id":2,"parent":3})"), R"({"changed":2})") << "move and number";
  EXPECT_EQ(s.catalog.album(2)->parent, std::optional<AlbumId>(3));
  EXPECT_EQ(org_run(s, "album.sort", "{}"), R"({"changed":3})");
  EXPECT_EQ(org_run(s, "album.sort", "{}"), R"({"changed":0})");
}

TEST(AlbumCommands, TargetAndQuickCollection) {
  Session s = org_six();
  s.selection = {{1, 2}, 2};
  auto r = s.execute("album.toggleTarget", org_params_of("{}"));
  ASSERT_TRUE(r);
  EXPECT_EQ(json::print(*r), R"({"added":true,"album":1,"count":2,"name":"Quick Collection","skipped":0})");
  EXPECT_EQ(s.undo.size(), 2u);
  EXPECT_EQ(s.undo[0].label, "New Quick Collection");
  EXPECT_EQ(s.catalog.album(1)->cover, std::optional<PhotoId>(1));
  s.selection = {{1}, 1};
  org_run(s, "album.toggleTarget", "{}");
  EXPECT_EQ(s.catalog.album(1)->photos, (std::vector<PhotoId>{2}));
  EXPECT_EQ(s.catalog.album(1)->cover, std::optional<PhotoId>(2)) << "the cover follows the removal";
  EXPECT_EQ(org_run(s, "album.setTarget", R"({"id":null})"), R"({"target":null})");
  EXPECT_EQ(org_run(s, "album.removePhotos", R"({"id":1,"ids":[5]})"), R"({"album":"Quick Collection","removed":0})");
  EXPECT_EQ(org_run(s, "album.removePhotos", R"({"ids":[5]})"),
            "invalid parameters for `album.removePhotos`: no album: pass `id` or show an album");
  org_run(s, "album.clearQuick", "{}");
  EXPECT_TRUE(s.catalog.album(1)->photos.empty());
}

TEST(AlbumCommands, SmartAlbums) {
  Session s = org_six();
  s.source = view::LibrarySource::of(view::LibrarySource::Kind::RecentlyDeleted);
  auto made = s.execute("album.createSmart", org_params_of("{}"));
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_FALSE(s.catalog.album(1)->smart->deleted);
  EXPECT_EQ(org_run(s, "album.createSmart", R"({"rules":{"rating":3}})"), R"({"count":0,"id":2})");
  EXPECT_EQ(org_run(s, "album.setRules", R"({"id":2,"rules":{"rating":null}})").rfind("invalid parameters", 0), 0u);
  EXPECT_EQ(org_run(s, "album.setRules", R"({"id":2,"name":"Threes"})"), R"({"count":0})");
  EXPECT_EQ(s.catalog.album(2)->name, "Threes");
  EXPECT_EQ(s.catalog.album(2)->smart->rating, 3);
  EXPECT_EQ(org_run(s, "album.setRules", R"({"id":2,"rules":{"ruleSet":{"match":"all","rules":[{"field":"album","op":"is","value":2}]}}})"),
            "invalid parameters for `album.setRules`: rule 1: album 2 would make this album include itself");
  EXPECT_EQ(org_run(s, "album.setRules", R"({"id":7})"), "invalid parameters for `album.setRules`: not a smart album");
  auto fields = s.execute("album.ruleFields", org_params_of("{}"));
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->if_array()->size(), 47u);
  EXPECT_EQ(*fields->if_array()->front().find("field"), json::Value("rating"));
  EXPECT_TRUE(fields->if_array()->front().find("group")->is_null());
  EXPECT_EQ(*fields->if_array()->back().find("field"), json::Value("bestOfGroup"));
}

// ---- Info editing ----

TEST(InfoCommands, GpsTexts) {
  struct Case {
    const char* text;
    bool ok;
    double lat;
    double lon;
  };
  const Case cases[] = {
      {"51.5072, -0.1276", true, 51.5072, -0.1276},
      {"51°30′26″N 0°7′39″W", true, 51 + 30 / 60.0 + 26 / 3600.0, -(7 / 60.0 + 39 / 3600.0)},
      {"33.8688 S, 151.2093 E", true, -33.8688, 151.2093},
      {"-33.8688 151.2093", true, -33.8688, 151.2093},
      {"48°51'N 2°21'E", true, 48.85, 2.35},
      {"51.5", false, 0, 0},
      {"91, 0", false, 0, 0},
      {"1.2.3, 4", false, 0, 0},
      {"., 4", false, 0, 0},
      {"1 2 3 4, 5", false, 0, 0},
      {"n, 4", false, 0, 0},
  };
  for (const Case& c : cases) {
    auto p = cmd::parse_gps(c.text);
    ASSERT_EQ(p.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_NEAR(p->first, c.lat, 1e-9) << c.text;
    EXPECT_NEAR(p->second, c.lon, 1e-9) << c.text;
  }
}

TEST(InfoCommands, SetMetaParameters) {
  struct Case {
    const char* params;
    const char* reply;
  };
  const Case cases[] = {
      {R"({"gps":[91,0]})", "invalid parameters for `photo.setMeta`: gps is [latitude, longitude] in degrees"},
      {R"({"gps":[1,2,3]})", "invalid parameters for `photo.setMeta`: gps is \"lat, lon\", [lat, lon] or null"},
      {R"({"gps":5})", "invalid parameters for `photo.setMeta`: gps is \"lat, lon\", [lat, lon] or null"},
      {R"({"gps":"51.5"})",
       "invalid parameters for `photo.setMeta`: can't read `51.5` as coordinates (e.g. 51.5072, -0.1276)"},
      {R"({"copyrightStatus":"public"})",
       "invalid parameters for `photo.setMeta`: copyrightStatus `public`: unknown, copyrighted or publicDomain"},
      {R"({"ids":[1,99],"title":"x"})", R"({"changed":1})"},
      {R"({"ids":[1,1],"addKeywords":["a"]})", R"({"changed":2})"},
      {R"({"ids":[1.0]})", "invalid parameters for `photo.setMeta`: `ids` must be photo ids (whole numbers)"},
  };
  for (const Case& c : cases) {
    Session s = org_six();
    s.selection = view::Selection::single(1);
    EXPECT_EQ(org_run(s, "photo.setMeta", c.params), c.reply) << c.params;
  }
}

TEST(InfoCommands, KeywordCleaningAndGps) {
  Session s = org_six();
  s.selection = view::Selection::single(1);
  org_run(s, "photo.setMeta", R"({"keywords":["Travel"," travel ","Places | Paris"],"gps":"51.5072, -0.1276",
                             "copyrightStatus":"Public Domain","title":" T "})");
  const auto& meta = org_photo(s, 1).meta;
  EXPECT_EQ(meta.keywords, (std::vector<std::string>{"Travel", "Places|Paris"}));
  EXPECT_EQ(meta.gps, (std::pair{51.5072, -0.1276}));
  EXPECT_EQ(meta.copyright_status, catalog::model::CopyrightStatus::PublicDomain);
  EXPECT_EQ(meta.title, " T ");
  org_run(s, "photo.setMeta", R"({"addKeywords":["paris","Places"],"removeKeywords":["PLACES|PARIS"],"title":null,"gps":" "})");
  EXPECT_EQ(org_photo(s, 1).meta.keywords, (std::vector<std::string>{"Travel", "paris", "Places"}));
  EXPECT_EQ(org_photo(s, 1).meta.title, " T ");
  EXPECT_EQ(org_photo(s, 1).meta.gps, std::nullopt);
  EXPECT_EQ(s.recent_keywords, (std::vector<std::string>{"paris", "Places", "Travel", "Places|Paris"}));
}

TEST(InfoCommands, RecentKeywords) {
  std::vector<std::string> recent = {"a", "b", "c"};
  const std::vector<std::string> first = {"b", "d"};
  cmd::note_recent_keywords(recent, first);
  EXPECT_EQ(recent, (std::vector<std::string>{"b", "d", "a", "c"}));
  const std::vector<std::string> second = {"A"};
  cmd::note_recent_keywords(recent, second);
  EXPECT_EQ(recent, (std::vector<std::string>{"A", "b", "d", "c"}));
  std::vector<std::string> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back("k" + std::to_string(i));
  cmd::note_recent_keywords(recent, eleven);
  EXPECT_EQ(recent, std::vector<std::string>(eleven.begin(), eleven.begin() + 9));
  const std::vector<std::string> spaced = {" K0 | x ", " | "};
  cmd::note_recent_keywords(recent, spaced);
  EXPECT_EQ(recent.front(), "K0|x");
}

TEST(InfoCommands, CopyAndPaste) {
  Session s = org_six();
  s.selection = view::Selection::single(1);
  EXPECT_EQ(org_run(s, "photo.pasteMetadata", "{}"),
            "invalid parameters for `photo.pasteMetadata`: nothing copied (photo.copyMetadata)");
  org_run(s, "photo.setMeta", R"({"title":"One","caption":"c","keywords":["k"]})");
  auto copied = s.execute("photo.copyMetadata", org_params_of("{}"));
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->if_object()->size(), 14u);
  org_run(s, "photo.setMeta", R"({"title":"Changed"})");
  s.selection = view::Selection::single(2);
  EXPECT_EQ(org_run(s, "photo.pasteMetadata", R"({"fields":["keywords","Title"]})"), R"({"changed":1})");
  EXPECT_EQ(org_photo(s, 2).meta.keywords, (std::vector<std::string>{"k"}));
  EXPECT_EQ(org_photo(s, 2).meta.title, "");
  EXPECT_EQ(org_run(s, "photo.pasteMetadata", R"({"ids":[3,4]})"), R"({"changed":2})");
  EXPECT_EQ(org_photo(s, 4).meta.title, "One");
  EXPECT_EQ(s.undo.back().label, "Edit Info");
  EXPECT_EQ(org_run(s, "photo.pasteMetadata", R"({"ids":"x"})"),
            "invalid parameters for `photo.setMeta`: `ids` must be photo ids (whole numbers)");
}

// ---- Virtual copies and stacks ----

TEST(OrganizeCommands, CopyNumbers) {
  struct Case {
    std::optional<std::string> name;
    std::uint32_t number;
  };
  const Case cases[] = {
      {"Copy 12", 12},     {"Copy  7 ", 7},      {"Copy +4", 4},    {"Copy 4294967295", 4294967295u},
      {"Copy 02", 2},      {std::nullopt, 0},    {"Copy", 0},       {"Copy ", 0},
      {"copy 3", 0},       {" Copy 3", 0},       {"Copy 3a", 0},    {"Copy -1", 0},
      {"Copy 4294967296", 0}, {"Copy5", 0},      {"Copy +", 0},     {"Print", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(cmd::copy_number(c.name), c.number) << c.name.value_or("(none)");
}

TEST(OrganizeCommands, VirtualCopyNumbering) {
  Session s = org_six();
  s.selection = view::Selection::single(1);
  auto name_copy = [&](PhotoId id, std::string name) {
    auto p = s.catalog.photo(id);
    catalog::model::Photo copy = *p;
    copy.id = s.catalog.alloc_photo_id();
    copy.copy_of = id;
    copy.copy_name = std::move(name);
    s.catalog.apply(Op(ops::AddPhoto{catalog::model::PhotoPtr::make(std::move(copy))})).value();
  };
  name_copy(1, "Copy 1");
  name_copy(1, "Print");
  name_copy(1, "Copy 4294967295");
  EXPECT_EQ(cmd::next_copy_number(s.catalog, 1), 4294967296u) << "no wrap to 0";
  EXPECT_EQ(cmd::next_copy_number(s.catalog, 2), 1u);
  s.selection = {{2, 2}, 2};
  auto r = s.execute("photo.virtualCopy", org_params_of("{}"));
  ASSERT_TRUE(r) << r.error().display();
  const auto& ids = *r->find("ids")->if_array();
  ASSERT_EQ(ids.size(), 2u);
  const PhotoId a = *ids[0].if_u64();
  const PhotoId b = *ids[1].if_u64();
  EXPECT_EQ(org_photo(s, a).copy_name, std::optional<std::string>("Copy 1"));
  EXPECT_EQ(org_photo(s, b).copy_name, std::optional<std::string>("Copy 2"));
  EXPECT_EQ(org_photo(s, b).history.size(), 1u);
  EXPECT_EQ(org_photo(s, b).history[0].label, "Virtual Copy");
  EXPECT_EQ(s.undo.size(), 1u);
  EXPECT_EQ(s.selection, (view::Selection{{a, b}, b}));
  ASSERT_TRUE(s.catalog.stack_of(2));
  EXPECT_EQ(s.catalog.stack_of(2)->photos, (std::vector<PhotoId>{2, b, a}));
  // A copy of a copy numbers against the master and names it.
  s.selection = view::Selection::single(a);
  auto again = s.execute("photo.virtualCopy", org_params_of(R"({"name":"  "})"));
  ASSERT_TRUE(again);
  const PhotoId c = *again->find("ids")->if_array()->front().if_u64();
  EXPECT_EQ(org_photo(s, c).copy_of, std::optional<PhotoId>(2));
  EXPECT_EQ(org_photo(s, c).copy_name, std::optional<std::string>("Copy 3"));
  s.execute("edit.undo", org_params_of("{}")).value();
  s.execute("edit.undo", org_params_of("{}")).value();
  EXPECT_FALSE(s.catalog.photo(a));
  EXPECT_TRUE(s.catalog.stacks().empty());
}

TEST(OrganizeCommands, StackCommands) {
  Session s = org_six();
  s.selection = {{1, 2, 3}, 2};
  EXPECT_EQ(org_run(s, "stack.group", R"({"collapsed":false})"), R"({"count":3,"stack":1})");
  EXPECT_EQ(s.catalog.stack(1)->photos, (std::vector<PhotoId>{2, 1, 3}));
  EXPECT_EQ(s.selection, view::Selection::single(2));
  EXPECT_EQ(org_run(s, "stack.setTop", R"({"id":2})"), R"({"changed":0})");
  EXPECT_EQ(org_run(s, "stack.moveDown", R"({"id":3})"), R"({"changed":0})");
  EXPECT_EQ(org_run(s, "stack.moveUp", R"({"id":1})"), R"({"changed":1})");
  EXPECT_EQ(s.catalog.stack(1)->photos, (std::vector<PhotoId>{1, 2, 3}));
  EXPECT_EQ(org_run(s, "stack.split", R"({"id":1})"),
            "invalid parameters for `stack.split`: pick a photo below the top of a stack");
  EXPECT_EQ(org_run(s, "stack.split", R"({"id":3})"), R"({"changed":1})");
  EXPECT_EQ(s.catalog.stack(1)->photos, (std::vector<PhotoId>{1, 2}));
  EXPECT_FALSE(s.catalog.stack_of(3));
  // Collapsing hides 2 behind its top 1: the active photo moves there.
  s.selection = view::Selection::single(2);
  EXPECT_EQ(org_run(s, "stack.collapseAll", "{}"), R"({"changed":1})");
  EXPECT_EQ(s.selection, view::Selection::single(1));
  EXPECT_EQ(org_run(s, "stack.collapseAll", "{}"), R"({"changed":0})");
  EXPECT_EQ(org_run(s, "stack.toggle", "{}"), R"({"changed":1})");
  EXPECT_EQ(s.undo.back().label, "Expand Stack");
  EXPECT_EQ(org_run(s, "stack.ungroup", R"({"ids":[5]})"), R"({"ungrouped":0})");
  EXPECT_EQ(org_run(s, "stack.remove", R"({"ids":[2]})"), R"({"changed":1})");
  EXPECT_TRUE(s.catalog.stacks().empty());
  EXPECT_EQ(org_run(s, "stack.expandAll", "{}"), "command `stack.expandAll` is not available right now: no stacks");
  s.selection = view::Selection::single(5);
  EXPECT_EQ(org_run(s, "stack.group", "{}"), "invalid parameters for `stack.group`: select at least two photos");
}

TEST(OrganizeCommands, AutoStack) {
  Session s;
  const char* captured[] = {"2024-01-01T10:00:00", "2024-01-01T10:00:50", "2024-01-01T10:01:40",
                            "2024-01-01T10:03:20"};
  for (PhotoId id = 1; id <= 4; ++id) {
    auto p = *fixtures::plain_photo(id);
    p.captured = captured[id - 1];
    s.catalog.apply(Op(ops::AddPhoto{catalog::model::PhotoPtr::make(std::move(p))})).value();
  }
  EXPECT_EQ(org_run(s, "stack.auto", R"({"preview":true})"), R"({"photos":3,"stacks":1})");
  EXPECT_TRUE(s.catalog.stacks().empty());
  EXPECT_EQ(org_run(s, "stack.auto", R"({"gap":-5})"), R"({"photos":0,"stacks":0})");
  EXPECT_EQ(org_run(s, "stack.auto", "{}"), R"({"photos":3,"stacks":1})");
  ASSERT_EQ(s.catalog.stacks().size(), 1u);
  EXPECT_EQ(s.catalog.stacks().begin()->second.photos, (std::vector<PhotoId>{1, 2, 3}));
  EXPECT_EQ(s.undo.back().label, "Auto-Stack");
}

}  // namespace
}  // namespace osprane::engine

namespace osprane::engine {
namespace {

TEST(FilterPresets, SaveApplyDelete) {
  Session s = org_six();
  EXPECT_EQ(org_run(s, "filter.savePreset", R"({"name":"Top"})"),
            "invalid parameters for `filter.savePreset`: the filter is empty: set some filters first");
  s.source = view::LibrarySource::of(view::LibrarySource::Kind::Picks);
  EXPECT_EQ(org_run(s, "filter.savePreset", R"({"name":"Top"})"),
            "invalid parameters for `filter.savePreset`: the filter is empty: set some filters first");
  s.source = view::LibrarySource::all();
  s.filter.rating = 3;
  EXPECT_EQ(org_run(s, "filter.savePreset", R"({"name":"   "})"), "invalid parameters for `filter.savePreset`: missing `name`");
  ASSERT_EQ(org_run(s, "filter.savePreset", R"({"name":" Top "})").rfind(R"([{"filter":)", 0), 0u);
  s.filter.rating = 4;
  org_run(s, "filter.savePreset", R"({"name":"TOP"})");
  org_run(s, "filter.savePreset", R"({"name":"É"})");
  org_run(s, "filter.savePreset", R"({"name":"é"})");
  ASSERT_EQ(s.filter_presets.size(), 3u);
  EXPECT_EQ(s.filter_presets[0].name, "TOP");
  EXPECT_EQ(s.filter_presets[0].filter.rating, 4);
  s.filter = {};
  EXPECT_EQ(org_run(s, "filter.applyPreset", R"({"name":" top"})"),
            "invalid parameters for `filter.applyPreset`: no filter preset ` top`");
  EXPECT_EQ(org_run(s, "filter.applyPreset", R"({"name":"top"})"), R"({"photos":0})");
  EXPECT_EQ(s.filter.rating, 4);
  EXPECT_EQ(org_run(s, "filter.deletePreset", R"({"name":"nothing"})"),
            "invalid parameters for `filter.deletePreset`: no filter preset `nothing`");
  org_run(s, "filter.deletePreset", R"({"name":"é"})");
  EXPECT_EQ(s.filter_presets.size(), 2u);
}

TEST(LibraryFolders, RemoveAndLabel) {
  Session s = org_six();
  EXPECT_EQ(org_run(s, "library.removeFolder", R"({"path":"/","disk":true})"),
            "invalid parameters for `library.removeFolder`: choose a folder, not the whole startup disk");
  EXPECT_EQ(org_run(s, "library.removeFolder", R"({"path":" "})"),
            "invalid parameters for `library.removeFolder`: missing `path`");
  EXPECT_EQ(org_run(s, "library.removeFolder", R"({"path":"/elsewhere"})"),
            "invalid parameters for `library.removeFolder`: /elsewhere: no photo in the library was imported from it");
  EXPECT_EQ(org_run(s, "folder.label", R"({"path":"/photos","label":"None"})"),
            "invalid parameters for `folder.label`: unknown label \"None\"");
  EXPECT_EQ(org_run(s, "folder.label", R"({"path":"/photos","label":"none"})"), R"({"label":null,"path":"/photos"})");
  EXPECT_TRUE(s.undo.empty());
  EXPECT_EQ(org_run(s, "folder.label", R"({"path":"/photos","label":"Purple"})"),
            R"({"label":"purple","path":"/photos"})");
  EXPECT_EQ(s.undo.back().label, "Set Folder Color Label");
  auto tree = s.execute("library.folders", org_params_of("{}"));
  ASSERT_TRUE(tree);
  EXPECT_NE(json::print(*tree).find(R"("label":"purple")"), std::string::npos);
  s.source = view::LibrarySource::of(view::LibrarySource::Kind::LibraryFolder);
  s.library_folder = "/photos";
  EXPECT_EQ(org_run(s, "library.removeFolder", R"({"path":"/photos"})"), R"({"removed":6})");
  EXPECT_EQ(s.source, view::LibrarySource::all());
  EXPECT_EQ(s.library_folder, std::nullopt);
  EXPECT_EQ(s.undo.back().label, "Remove Folder from Library");
  EXPECT_EQ(org_run(s, "library.removeFolder", R"({"path":"/photos"})"),
            "invalid parameters for `library.removeFolder`: /photos: no photo in the library was imported from it");
}

}  // namespace
}  // namespace osprane::engine

namespace osprane::engine {
namespace {

TEST(InfoCommands, PasteWithNoFieldsStillCounts) {
  Session s = org_six();
  s.selection = view::Selection::single(1);
  org_run(s, "photo.setMeta", R"({"title":"T"})");
  s.execute("photo.copyMetadata", org_params_of("{}")).value();
  s.selection = {{2, 3}, 3};
  const auto steps = s.undo.size();
  EXPECT_EQ(org_run(s, "photo.pasteMetadata", R"({"fields":[]})"), R"({"changed":2})");
  EXPECT_EQ(org_run(s, "photo.pasteMetadata", R"({"fields":["Title"]})"), R"({"changed":2})");
  EXPECT_EQ(s.undo.size(), steps + 2);
  EXPECT_EQ(org_photo(s, 2).meta.title, "");
}

TEST(AlbumCommands, CoverChoices) {
  Session s = org_six();
  org_run(s, "album.create", "{}");
  s.selection = view::Selection::single(4);
  EXPECT_EQ(org_run(s, "album.setCover", R"({"id":1,"photo":77})"), "null");
  EXPECT_EQ(s.catalog.album(1)->cover, std::optional<PhotoId>(77)) << "the cover is taken as passed";
  EXPECT_EQ(org_run(s, "album.setCover", R"({"id":1,"photo":"2"})"), "null");
  EXPECT_EQ(s.catalog.album(1)->cover, std::optional<PhotoId>(4)) << "else the active photo";
  EXPECT_EQ(org_run(s, "album.setCover", R"({"id":9})"), "no such album AlbumId(9)");
}

}  // namespace
}  // namespace osprane::engine
