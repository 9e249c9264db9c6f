// Spot removal, the dust and blemish finders and red-eye corrections
// through the session.
#include <gtest/gtest.h>

#include "develop/settings.h"
#include "engine/session.h"
#include "engine/testing/session_fixture.h"
#include "json/codec.h"
#include "json/value.h"

namespace osprane::engine::cmd::spots_test {
namespace {

using develop::settings::DevelopSettings;
using develop::settings::SpotMode;

// A session whose active photo is a plain file (nothing loads), or a demo
// photo (whose source decodes).
struct Retouch {
  Session session;
  PhotoId id = 1;

  explicit Retouch(bool demo = false) : session(demo ? Session::with_demo() : Session()) {
    if (!demo) {
      fixtures::add_photos(session, 2);
    } else {
      id = session.catalog.photos().begin()->first;
    }
    session.selection.active = id;
  }
  DevelopSettings settings() const {
    auto s = session.develop_of(id);
    return s ? *s : DevelopSettings{};
  }
  json::Value ok(std::string_view command, std::string_view params) {
    auto result = session.execute(command, json::parse(params).value());
    EXPECT_TRUE(result) << command << " " << params << ": " << (result ? "" : result.error().display());
    return result ? *result : json::Value();
  }
  std::string fails(std::string_view command, std::string_view params) {
    const auto before = settings().to_json_text();
    const auto undo = session.undo.size();
    auto result = session.execute(command, json::parse(params).value());
    EXPECT_FALSE(result) << command << " " << params;
    EXPECT_EQ(settings().to_json_text(), before);
    EXPECT_EQ(session.undo.size(), undo);
    return result ? std::string() : result.error().display();
  }
  std::string last_label() const { return session.undo.empty() ? "" : session.undo.back().label; }
};

TEST(Spots, AddReadsLeniently) {
  Retouch r;
  auto out = r.ok("spot.add", R"({"points": [[0.5, 0.5]]})");
  EXPECT_EQ(*out.find("index"), json::Value(std::uint64_t{0}));
  auto spot = r.settings().spots[0];
  EXPECT_EQ(spot.mode, SpotMode::Remove);
  EXPECT_EQ(spot.size, 0.02);
  EXPECT_EQ(spot.feather, 50);
  EXPECT_EQ(spot.opacity, 100);
  EXPECT_EQ(r.session.selected_spot, std::optional<std::size_t>(0));
  EXPECT_EQ(r.last_label(), "Remove");

  struct Case {
    std::string_view params;
    double size, opacity;
    std::size_t points;
  };
  const std::vector<Case> cases = {
      {R"({"points": [[0.5, 0.5]], "size": 1, "opacity": 150})", 0.25, 100, 1},
      {R"({"points": [[0.5, 0.5]], "size": 0})", 0.001, 100, 1},
      {R"({"points": [[0.5], [0.2, 0.3, 9]], "mode": "clone"})", 0.02, 100, 1},
  };
  for (const auto& c : cases) {
    r.ok("spot.add", c.params);
    const auto last = r.settings().spots.back();
    EXPECT_EQ(last.size, c.size) << c.params;
    EXPECT_EQ(last.opacity, c.opacity) << c.params;
    EXPECT_EQ(last.points.size(), c.points) << c.params;
    EXPECT_EQ(r.last_label(), "Remove");
  }
  EXPECT_EQ(r.settings().spots.back().points[0], (geom::Point{0.2, 0.3}));
  r.ok("spot.add", R"({"points": [[0.1, 0.1]], "mode": "fill"})");
  EXPECT_FALSE(r.settings().spots.back().source_offset);
  r.ok("spot.add", R"({"points": [[0.1, 0.1]], "source": [0.05, 0.02]})");
  EXPECT_EQ(r.settings().spots.back().source_offset, (geom::Point{0.05, 0.02}));

  EXPECT_EQ(r.fails("spot.add", R"({"points": [[0.5], "x"]})"), "invalid parameters for `spot.add`: missing points");
  EXPECT_NE(r.fails("spot.add", R"({"mode": "smudge"})").find("smudge"), std::string::npos);
}

TEST(Spots, SelectUpdateDeleteAndUndo) {
  Retouch r;
  const auto start = r.settings();
  for (int i = 0; i < 4; ++i) r.ok("spot.add", R"({"points": [[0.1, 0.1], [0.2, 0.2]], "source": [0.3, 0.3]})");
  EXPECT_EQ(r.fails("spot.select", R"({"index": 4})"), "invalid parameters for `spot.select`: no such spot");
  EXPECT_EQ(r.ok("spot.select", R"({"index": null})"), json::parse(R"({"activeSpot": null})").value());
  EXPECT_EQ(r.fails("spot.update", R"({"size": 0.1})"),
            "invalid parameters for `spot.update`: no spot selected (give `index`)");
  r.ok("spot.update", R"({"index": 1, "move": [0.1, 0.1], "moveSource": [0.1, 0], "size": 9, "mode": "heal"})");
  const auto moved = r.settings().spots[1];
  EXPECT_NEAR(moved.points[1].x, 0.3, 1e-12);
  EXPECT_NEAR(moved.source_offset->x, 0.4, 1e-12);
  EXPECT_EQ(moved.size, 0.25);
  EXPECT_EQ(moved.mode, SpotMode::Heal);
  EXPECT_EQ(r.last_label(), "Edit Spot");

  r.ok("spot.select", R"({"index": 3})");
  r.ok("spot.delete", R"({"index": 1})");
  EXPECT_EQ(r.session.selected_spot, std::optional<std::size_t>(2));
  r.ok("spot.select", R"({"index": 0})");
  r.ok("spot.delete", R"({"index": 2})");
  EXPECT_EQ(r.session.selected_spot, std::optional<std::size_t>(0));
  r.ok("spot.delete", R"({})");
  EXPECT_FALSE(r.session.selected_spot);
  EXPECT_EQ(r.last_label(), "Delete Spot");
  while (!r.session.undo.empty()) ASSERT_TRUE(r.session.undo_step());
  EXPECT_EQ(r.settings(), start);
}

TEST(Spots, RefreshWithoutASourceToPickFails) {
  Retouch r;  // the plain photo's file does not exist: nothing can be picked
  r.ok("spot.add", R"({"points": [[0.5, 0.5]], "source": [0.1, 0.1]})");
  EXPECT_EQ(r.fails("spot.refreshSource", R"({})"),
            "invalid parameters for `spot.refreshSource`: no other source fits in the photo");
}

TEST(Spots, FindersOnADemoPhoto) {
  Retouch r(true);
  EXPECT_EQ(r.fails("spot.findBlemishes", R"({})"),
            "invalid parameters for `spot.findBlemishes`: finding faces needs the YuNet face detector (232 KB, MIT): "
            "download it in Settings > Faces");
  const auto undo = r.session.undo.size();
  auto report = r.ok("spot.findDust", R"({"add": false, "sensitivity": 100})");
  EXPECT_EQ(*report.find("added"), json::Value(std::uint64_t{0}));
  EXPECT_EQ(r.session.undo.size(), undo);
  auto added = r.ok("spot.findDust", R"({"add": "false", "sensitivity": 100})");
  const auto found = added.find("spots")->if_array()->size();
  EXPECT_EQ(*added.find("added"), json::Value(std::uint64_t{found}));
  EXPECT_EQ(r.settings().spots.size(), found);
  for (const auto& spot : r.settings().spots) {
    EXPECT_EQ(spot.mode, SpotMode::Heal);
    EXPECT_GE(spot.size, 0.001);
    EXPECT_LE(spot.size, 0.25);
  }
  EXPECT_EQ(r.session.undo.size(), undo + (found > 0 ? 1 : 0));
}

TEST(RedEye, AddCatchlightDelete) {
  Retouch r;
  EXPECT_EQ(r.fails("redeye.add", R"({"center": [0.4]})"), "invalid parameters for `redeye.add`: missing center");
  r.ok("redeye.add", R"({"center": [0.4, 0.3]})");
  auto eye = r.settings().red_eye[0];
  EXPECT_EQ(eye.rx, 0.02);
  EXPECT_EQ(eye.ry, 0.015);
  EXPECT_EQ(eye.pupil_size, 50);
  EXPECT_EQ(eye.darken, 50);
  EXPECT_FALSE(eye.pet);
  EXPECT_EQ(r.last_label(), "Red Eye");
  r.ok("redeye.add", R"({"center": [0.4, 0.3], "rx": 0, "ry": 2, "darken": -10, "pet": "yes"})");
  eye = r.settings().red_eye[1];
  EXPECT_EQ(eye.rx, 0.0001);
  EXPECT_EQ(eye.ry, 0.5);
  EXPECT_EQ(eye.darken, 0);
  EXPECT_FALSE(eye.pet);
  EXPECT_EQ(r.fails("redeye.catchlight", R"({"index": 0})"),
            "invalid parameters for `redeye.catchlight`: catchlights are for pet eyes");
  r.ok("redeye.add", R"({"center": [0.6, 0.3], "pet": true})");
  EXPECT_EQ(r.last_label(), "Pet Eye");
  r.ok("redeye.catchlight", R"({"index": 2})");
  EXPECT_EQ(r.settings().red_eye[2].catchlight, (geom::Point{-0.35, -0.35}));
  r.ok("redeye.catchlight", R"({"index": 2, "offset": [3, -3]})");
  EXPECT_EQ(r.settings().red_eye[2].catchlight, (geom::Point{1, -1}));
  r.ok("redeye.catchlight", R"({"index": 2, "on": false})");
  EXPECT_FALSE(r.settings().red_eye[2].catchlight);
  r.ok("redeye.catchlight", R"({"index": 2})");
  EXPECT_EQ(r.settings().red_eye[2].catchlight, (geom::Point{-0.35, -0.35}));
  EXPECT_EQ(r.fails("redeye.delete", R"({"index": 3})"), "invalid parameters for `redeye.delete`: no such eye");
  EXPECT_EQ(r.fails("redeye.delete", R"({"index": -1})"),
            "invalid parameters for `redeye.delete`: `index` must be a non-negative integer");
  EXPECT_EQ(r.fails("redeye.delete", R"({"index": "1"})"),
            "invalid parameters for `redeye.delete`: missing number `index`");
  r.ok("redeye.delete", R"({"index": 1.9})");
  EXPECT_EQ(r.settings().red_eye.size(), 2u);
  EXPECT_TRUE(r.settings().red_eye[1].pet);
}

}  // namespace
}  // namespace osprane::engine::cmd::spots_test
