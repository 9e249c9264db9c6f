#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "base/testing/rounds.h"
#include "engine/cmd/library_view.h"
#include "engine/session.h"
#include "engine/testing/session_fixture.h"

namespace osprane::engine {
namespace {

using catalog::Op;
namespace ops = catalog::ops;
using Kind = view::LibrarySource::Kind;
using catalog::query::SortKey;

// What a fresh, uncached computation of the view gives.
std::vector<PhotoId> fresh_view(Session& s) {
  auto ids = s.catalog.query(s.view_filter(s.source, s.filter), s.sort);
  if (s.source.kind != Kind::RecentlyDeleted) ids = s.catalog.arrange_stacks(ids);
  return ids;
}

TEST(VisibleTest, CachedUntilSomethingChanges) {
  Session s;
  fixtures::add_photos(s, 5);
  const auto first = s.visible_shared();
  EXPECT_EQ(first.second->size(), 5u);
  const auto again = s.visible_shared();
  EXPECT_EQ(first.first, again.first);
  EXPECT_EQ(first.second, again.second);
  ASSERT_TRUE(s.commit("Rate", Op(ops::SetRating{2, 3})));
  EXPECT_NE(s.visible_shared().first, first.first);
  s.filter.rating = 3;
  EXPECT_EQ(s.visible(), std::vector<PhotoId>{2});
}

TEST(VisibleTest, FollowsSmallChangesAndRecomputesLargeOnes) {
  Session s;
  fixtures::add_photos(s, 400);
  s.sort.key = SortKey::Rating;
  s.visible();
  const auto worked = s.view_worked_out;
  ASSERT_TRUE(s.commit("Rate", Op(ops::SetRating{7, 5})));
  EXPECT_EQ(s.visible(), fresh_view(s));
  EXPECT_EQ(s.view_followed, 1u);
  EXPECT_EQ(s.view_worked_out, worked);
  ops::Batch many;
  for (PhotoId id = 1; id <= 300; ++id) many.ops.push_back(Op(ops::SetRating{id, 2}));
  ASSERT_TRUE(s.commit("Rate", Op(std::move(many))));
  EXPECT_EQ(s.visible(), fresh_view(s));
  EXPECT_EQ(s.view_worked_out, worked + 1);
}

TEST(VisibleTest, HoldView) {
  Session s;
  fixtures::add_photos(s, 4);
  s.filter.rating = 0;
  s.filter.flag = catalog::model::Flag::None;
  s.hold_view = true;
  EXPECT_EQ(s.visible().size(), 4u);
  ASSERT_TRUE(s.commit("Flag", Op(ops::SetFlag{2, catalog::model::Flag::Pick})));
  EXPECT_EQ(s.visible().size(), 4u);  // held
  s.visible_key.reset();
  s.query_cache.reset();
  EXPECT_EQ(s.visible().size(), 3u);  // refreshed
  s.hold_view = false;
  ASSERT_TRUE(s.commit("Flag", Op(ops::SetFlag{3, catalog::model::Flag::Pick})));
  EXPECT_EQ(s.visible().size(), 2u);

  // Picks with the default filter: an unflagged photo stays, a deleted one
  // leaves.
  Session p;
  fixtures::add_photos(p, 3);
  for (PhotoId id = 1; id <= 3; ++id) ASSERT_TRUE(p.commit("Pick", Op(ops::SetFlag{id, catalog::model::Flag::Pick})));
  p.hold_view = true;
  p.source = view::LibrarySource::of(Kind::Picks);
  EXPECT_EQ(p.visible().size(), 3u);
  ASSERT_TRUE(p.commit("Unflag", Op(ops::SetFlag{1, catalog::model::Flag::None})));
  EXPECT_EQ(p.visible().size(), 3u);
  ASSERT_TRUE(p.commit("Delete", Op(ops::SetDeleted{2, true})));
  EXPECT_EQ(p.visible().size(), 2u);
  EXPECT_EQ(p.source_total(), 1u);  // held photos are not counted
}

TEST(VisibleTest, SourcesAndOrders) {
  Session s;
  fixtures::add_photos(s, 4);
  // Recently added: newest import first, then names.
  ASSERT_TRUE(s.catalog.apply(Op(ops::SetDeleted{4, true})));
  s.source = view::LibrarySource::of(Kind::RecentlyAdded);
  EXPECT_EQ(s.visible(), (std::vector<PhotoId>{1, 2, 3}));
  s.source = view::LibrarySource::of(Kind::RecentlyDeleted);
  EXPECT_EQ(s.visible(), std::vector<PhotoId>{4});
  EXPECT_EQ(s.source_total(), 1u);
  s.source = view::LibrarySource::of(Kind::Missing);
  EXPECT_EQ(s.source_total(), std::nullopt);
  // No checker thread: the file system answers at once, and none of the
  // photos' files exists.
  EXPECT_EQ(s.visible(), (std::vector<PhotoId>{3, 2, 1}));  // newest capture first

  // A library folder without photos falls back to all photos.
  s.source = view::LibrarySource::of(Kind::LibraryFolder);
  s.library_folder = "/nowhere";
  EXPECT_EQ(s.visible().size(), 3u);
  EXPECT_EQ(s.source.kind, Kind::All);
  EXPECT_EQ(s.library_folder, std::nullopt);
}

TEST(VisibleTest, KeepActiveInView) {
  Session s;
  EXPECT_TRUE(s.keep_active_in_view().empty());
  EXPECT_EQ(s.selection, view::Selection{});
  fixtures::add_photos(s, 3);
  s.selection = {{1, 2}, 99};
  const auto& list = s.keep_active_in_view();
  EXPECT_EQ(s.selection, view::Selection::single(list.front()));
}

TEST(VisibleTest, ShowUndone) {
  Session s;
  fixtures::add_photos(s, 3);
  s.selection = view::Selection::single(1);
  s.selected_mask = 2;
  ASSERT_TRUE(s.commit("Rate", Op(ops::SetRating{3, 4})));
  ASSERT_TRUE(s.undo_step());
  EXPECT_EQ(s.selection, view::Selection::single(3));
  EXPECT_EQ(s.selected_mask, std::nullopt);
  // Filtered out of the view: nothing in the view changes.
  s.filter.rating = 5;
  s.selection = {};
  ASSERT_TRUE(s.redo_step());
  EXPECT_EQ(s.selection, view::Selection{});
}

TEST(VisibleTest, ShuffleSeedMatchesSplitMix64) {
  // Expected values computed by an independent Python implementation of the
  // derivation (SplitMix64 finaliser, 64-bit wrapping arithmetic).
  EXPECT_EQ(cmd::next_shuffle_seed(0, "2026-09-30T12:00:00"), 2907099217686768u);
  EXPECT_EQ(cmd::next_shuffle_seed(12345, "2026-09-30T12:00:00"), 8525225703261142u);
  EXPECT_EQ(cmd::next_shuffle_seed((std::uint64_t{1} << 53) - 1, "2024-01-01T00:00:00"), 2034302078883855u);
  EXPECT_EQ(cmd::next_shuffle_seed(~std::uint64_t{0}, ""), 184964832153007u);
}

// Random commits, undos, redos and develop drags on the demo library:
// after every step the cached, followed view equals a fresh query, and
// undoing everything gives back the catalog as it was before the oldest
// step still on the undo list (the whole start while fewer than 1000 steps
// were kept).
TEST(VisibleTest, PropertyRandomEditsKeepTheViewExact) {
  Session s = Session::with_demo();
  ASSERT_GT(s.catalog.photos().size(), 10u);
  std::vector<PhotoId> ids;
  for (const auto& [id, photo] : s.catalog.photos()) ids.push_back(id);
  // The catalog before each undo and redo entry, kept beside the lists.
  std::deque<catalog::Catalog> undo_bases;
  std::vector<catalog::Catalog> redo_bases;
  std::string first = s.catalog.to_snapshot();
  std::mt19937 random(20260930);
  auto pick = [&] { return ids[random() % ids.size()]; };
  auto committing = [&](auto&& change) {
    catalog::Catalog before = s.catalog;  // shares the photo records
    const std::size_t held = s.undo.size();
    const std::uint64_t commits = s.commits;
    change();
    if (s.commits == commits) return;
    if (held == kUndoLimit) undo_bases.pop_front();
    undo_bases.push_back(std::move(before));
    redo_bases.clear();
  };
  const SortKey keys[] = {SortKey::CaptureDate, SortKey::Rating, SortKey::FileName, SortKey::EditDate,
                          SortKey::Random};
  // Enough steps to pass the undo limit even in the quick count.
  const int steps = ::osprane::testing::rounds(10'000, 3'000);
  for (int step = 0; step < steps; ++step) {
    const unsigned what = random() % 100;
    if (what < 40) {
      const std::uint8_t rating = static_cast<std::uint8_t>(random() % 6);
      committing([&] { ASSERT_TRUE(s.commit("Rate", Op(ops::SetRating{pick(), rating}))); });
    } else if (what < 55) {
      const auto flag = static_cast<catalog::model::Flag>(random() % 3);
      committing([&] { ASSERT_TRUE(s.commit("Flag", Op(ops::SetFlag{pick(), flag}))); });
    } else if (what < 70) {
      if (s.undo_step()) {
        redo_bases.push_back(undo_bases.back());
        undo_bases.pop_back();
      }
    } else if (what < 80) {
      if (s.redo_step()) {
        undo_bases.push_back(redo_bases.back());
        redo_bases.pop_back();
      }
    } else if (what < 88) {
      const PhotoId id = pick();
      const bool cancel = random() % 4 == 0;
      std::vector<double> values;
      for (int k = 0; k < 3; ++k) values.push_back(static_cast<double>(random() % 40) / 10.0 - 2.0);
      committing([&] {
        s.selection = view::Selection::single(id);
        ASSERT_TRUE(s.begin_interaction("Exposure"));
        for (double v : values) {
          auto settings = *s.catalog.photo(id)->develop;
          settings.light.exposure = v;
          ASSERT_TRUE(s.set_develop(id, settings, "Exposure"));
        }
        if (cancel) {
          ASSERT_TRUE(s.cancel_interaction());
        } else {
          ASSERT_TRUE(s.end_interaction());
        }
      });
    } else if (what < 93) {
      s.filter.rating = static_cast<std::uint8_t>(random() % 4);
    } else if (what < 97) {
      s.sort.key = keys[random() % std::size(keys)];
      s.sort.ascending = random() % 2 == 0;
      s.sort.seed = random();
    } else {
      s.source = random() % 2 ? view::LibrarySource::all() : view::LibrarySource::of(Kind::Picks);
    }
    ASSERT_EQ(s.visible(), fresh_view(s)) << "step " << step;
  }
  EXPECT_GT(s.view_followed, 0u);
  ASSERT_EQ(undo_bases.size(), s.undo.size());
  const std::string target = undo_bases.empty() ? s.catalog.to_snapshot() : undo_bases.front().to_snapshot();
  s.redo.clear();
  while (!s.undo.empty()) ASSERT_TRUE(s.undo_step());
  EXPECT_EQ(s.catalog.to_snapshot(), target);
  EXPECT_NE(target, first);  // the oldest steps were dropped by the undo limit
}

// Fewer steps than the undo list holds: undoing them all gives the start.
TEST(VisibleTest, UndoingEverythingRestoresTheStart) {
  Session s = Session::with_demo();
  std::vector<PhotoId> ids;
  for (const auto& [id, photo] : s.catalog.photos()) ids.push_back(id);
  const std::string first = s.catalog.to_snapshot();
  std::mt19937 random(7);
  for (int step = 0; step < 900; ++step) {
    const PhotoId id = ids[random() % ids.size()];
    if (step % 3 == 0) {
      auto settings = *s.catalog.photo(id)->develop;
      settings.light.exposure = static_cast<double>(random() % 40) / 10.0;
      ASSERT_TRUE(s.set_develop(id, settings, "Exposure"));
    } else {
      ASSERT_TRUE(s.commit("Rate", Op(ops::SetRating{id, static_cast<std::uint8_t>(random() % 6)})));
    }
    if (step % 7 == 0) (void)s.undo_step();
  }
  while (!s.undo.empty()) ASSERT_TRUE(s.undo_step());
  EXPECT_EQ(s.catalog.to_snapshot(), first);
}

}  // namespace
}  // namespace osprane::engine
