#include "engine/cmd/cull.h"

#include <gtest/gtest.h>

#include <charconv>
#include <iterator>

#include "catalog/model/photo.h"
#include "engine/demo.h"
#include "engine/session.h"
#include "scenes/scene.h"
#include "json/value.h"

namespace osprane::engine::cmd {
namespace {

namespace model = catalog::model;

json::Value cull_parse(std::string_view text) { return *json::parse(text); }

// Photos of the demo scenes, one record per call, with chosen capture
// times: shots of one scene look alike.
struct CullLibrary {
  Session session;
  std::vector<scenes::Scene> scenes = scenes::demo_library();
  std::vector<model::PhotoId> ids;

  explicit CullLibrary(std::size_t count = 6) {
    for (std::size_t i = 0; i < count; ++i) add(i, std::nullopt);
  }
  model::PhotoId add(std::size_t scene, std::optional<std::string> when, bool deleted = false, bool local = false) {
    const model::PhotoId id = ids.size() + 1;
    auto photo = demo::photo_for(scenes[scene % scenes.size()], id);
    photo.captured = std::move(when);
    photo.flag = model::Flag::None;
    photo.deleted = deleted;
    photo.local = local;
    EXPECT_TRUE(session.catalog.apply(catalog::Op(catalog::ops::AddPhoto{model::PhotoPtr::make(std::move(photo))})));
    ids.push_back(id);
    return id;
  }
  json::Value run(std::string_view id, std::string_view params) {
    auto result = session.execute(id, cull_parse(params));
    EXPECT_TRUE(result) << (result ? "" : result.error().display());
    return result ? *result : json::Value();
  }
};

TEST(CaptureTimeKey, CountsEveryMonthAsThirtyOneDays) {
  const auto a = capture_time_key("2024-04-30T23:59:58");
  const auto b = capture_time_key("2024-05-01T00:00:03");
  ASSERT_TRUE(a && b);
  // Five seconds apart on the clock, but a whole day apart by the key.
  EXPECT_EQ(*b - *a, 86400 + 5);
  EXPECT_EQ(*capture_time_key("2024-01-01T00:00:10+02:00") - *capture_time_key("2024-01-01T00:00:00"), 10);
  EXPECT_FALSE(capture_time_key("yesterday"));
  EXPECT_FALSE(capture_time_key(""));
}

TEST(FindSimilar, FindsItselfFirstAndFiltersTheView) {
  CullLibrary lib;
  const auto target = lib.ids[0];
  lib.session.selection.active = target;
  const auto answer = lib.run("library.findSimilar", "{}");
  const auto& photos = *answer.find("photos")->if_array();
  ASSERT_FALSE(photos.empty());
  EXPECT_EQ(*photos[0].find("id")->if_u64(), target);
  EXPECT_EQ(*photos[0].find("similarity")->as_f64(), 1.0);
  EXPECT_EQ(lib.session.filter.only.size(), photos.size());
  EXPECT_EQ(lib.session.filter.only.front(), target);
  EXPECT_FALSE(lib.session.similarity_signatures.empty());
  EXPECT_TRUE(lib.session.undo.empty());

  // Above 1 nothing matches, and the view is no longer restricted.
  const auto none = lib.run("library.findSimilar", "{\"similarity\": 1.5}");
  EXPECT_TRUE(none.find("photos")->if_array()->empty());
  EXPECT_TRUE(lib.session.filter.only.empty());

  // filter false leaves the view alone; the text "false" still filters.
  lib.run("library.findSimilar", "{\"filter\": false}");
  EXPECT_TRUE(lib.session.filter.only.empty());
  lib.run("library.findSimilar", "{\"filter\": \"false\"}");
  EXPECT_FALSE(lib.session.filter.only.empty());
}

TEST(FindSimilar, LeavesOutDeletedAndLocalPhotos) {
  CullLibrary lib(3);
  const auto gone = lib.add(0, std::nullopt, true, false);
  const auto local = lib.add(0, std::nullopt, false, true);
  const auto answer = lib.run("library.findSimilar", "{\"id\": " + std::to_string(lib.ids[0]) + ", \"similarity\": -1}");
  const auto& photos = *answer.find("photos")->if_array();
  EXPECT_EQ(photos.size(), 3u);
  for (const auto& p : photos) {
    EXPECT_NE(*p.find("id")->if_u64(), gone);
    EXPECT_NE(*p.find("id")->if_u64(), local);
  }
}

TEST(FindSimilar, Refusals) {
  CullLibrary lib;
  auto none = lib.session.execute("library.findSimilar", cull_parse("{}"));
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().display().find("no photo"), std::string::npos);
  auto unknown = lib.session.execute("library.findSimilar", cull_parse("{\"id\": 999999}"));
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().display().find("can't read the photo"), std::string::npos);
}

TEST(Analyze, GroupsShotsByTimeAndLook) {
  struct Case {
    const char* name;
    std::vector<std::string> times;  // all shots of one scene
    std::uint64_t groups;
    std::vector<bool> grouped;
  };
  const Case cases[] = {
      {"10 s apart group", {"2024-06-01T10:00:00", "2024-06-01T10:00:10"}, 1, {true, true}},
      {"11 s apart do not", {"2024-06-01T10:00:00", "2024-06-01T10:00:11"}, 0, {false, false}},
      {"0, 8 and 16 s chain", {"2024-06-01T10:00:00", "2024-06-01T10:00:08", "2024-06-01T10:00:16"}, 1,
       {true, true, true}},
      {"across the end of April", {"2024-04-30T23:59:58", "2024-05-01T00:00:03"}, 0, {false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CullLibrary lib(0);
    std::vector<model::PhotoId> shots;
    for (const auto& when : c.times) shots.push_back(lib.add(0, when));
    std::string ids = "[";
    for (auto id : shots) ids += (ids.size() > 1 ? "," : "") + std::to_string(id);
    ids += "]";
    const auto answer = lib.run("photo.analyze", "{\"ids\": " + ids + ", \"pickBest\": true}");
    EXPECT_EQ(*answer.find("groups")->if_u64(), c.groups);
    const auto& photos = *answer.find("photos")->if_array();
    ASSERT_EQ(photos.size(), shots.size());
    std::size_t best = 0;
    for (std::size_t i = 0; i < photos.size(); ++i) {
      EXPECT_EQ(!photos[i].find("group")->is_null(), c.grouped[i]) << i;
      if (*photos[i].find("best")->if_bool()) ++best;
      const auto analysis = lib.session.catalog.photo(*photos[i].find("id")->if_u64())->analysis;
      ASSERT_TRUE(analysis);
      EXPECT_EQ(analysis->best, *photos[i].find("best")->if_bool());
    }
    EXPECT_EQ(best, c.groups);
    EXPECT_EQ(*answer.find("picked")->if_u64(), c.groups);
    // One undo step for the whole run.
    EXPECT_EQ(lib.session.undo.size(), 1u);
    EXPECT_EQ(lib.session.undo.back().label, "Assisted Culling");
  }
}

TEST(Analyze, RejectsStrictlyBelowTheThresholdAndReportsFailures) {
  CullLibrary lib(0);
  lib.add(0, "2024-06-01T10:00:00");
  const std::string id = std::to_string(lib.ids[0]);
  const auto measured = lib.run("photo.analyze", "{\"ids\": [" + id + "]}");
  const double sharpness = *measured.find("photos")->if_array()->at(0).find("sharpness")->as_f64();
  const float exact = lib.session.catalog.photo(lib.ids[0])->analysis->sharpness;

  EXPECT_NEAR(sharpness, exact, 0.05);
  // Exactly at the threshold: kept; just above it: rejected.
  char text[32];
  *std::to_chars(std::begin(text), std::end(text), exact).ptr = 0;
  auto at = lib.run("photo.analyze", "{\"ids\": [" + id + "], \"rejectBelow\": " + text + "}");
  EXPECT_EQ(*at.find("rejected")->if_u64(), 0u);
  auto above =
      lib.run("photo.analyze", "{\"ids\": [" + id + ", 999999], \"rejectBelow\": " + std::to_string(exact + 1) + "}");
  EXPECT_EQ(*above.find("rejected")->if_u64(), 1u);
  EXPECT_EQ(lib.session.catalog.photo(lib.ids[0])->flag, model::Flag::Reject);
  const auto& failed = *above.find("failed")->if_array();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(*failed[0].if_array()->at(0).if_u64(), 999999u);
  EXPECT_EQ(*failed[0].if_array()->at(1).if_string(), "no such photo");
  // A rejected photo is not rejected again, nor picked.
  auto again = lib.run("photo.analyze",
                       "{\"ids\": [" + id + "], \"pickBest\": true, \"rejectBelow\": " + std::to_string(exact + 1) + "}");
  EXPECT_EQ(*again.find("rejected")->if_u64(), 0u);
  EXPECT_EQ(*again.find("picked")->if_u64(), 0u);
}

TEST(Analyze, NothingMeasuredCommitsNothing) {
  CullLibrary lib;
  const auto answer = lib.run("photo.analyze", "{\"ids\": [999998, 999999]}");
  EXPECT_TRUE(answer.find("photos")->if_array()->empty());
  EXPECT_EQ(*answer.find("groups")->if_u64(), 0u);
  EXPECT_EQ(answer.find("failed")->if_array()->size(), 2u);
  EXPECT_TRUE(lib.session.undo.empty());
}

}  // namespace
}  // namespace osprane::engine::cmd
