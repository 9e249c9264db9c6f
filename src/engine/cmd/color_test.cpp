// Point-colour samples and targeted adjustment on the demo library's
// painted photos.
#include <gtest/gtest.h>

#include "engine/session.h"
#include "json/value.h"

namespace osprane::engine::cmd {
namespace {

json::Value params(std::string_view text) { return json::parse(text).value(); }
std::string error_text(const CommandResult& r) { return r ? std::string() : r.error().display(); }

struct Demo {
  Session session = Session::with_demo();
  PhotoId photo = 0;
  Demo() {
    photo = session.visible().front();
    session.selection.active = photo;
  }
  const develop::settings::DevelopSettings& settings() { return *session.develop_of(photo); }
};

TEST(PointColor, PickLimitsAndEdges) {
  Demo d;
  auto picked = d.session.execute("pointColor.pick", params(R"({"x":0.5,"y":0.5})"));
  ASSERT_TRUE(picked) << error_text(picked);
  EXPECT_EQ(*picked->find("index"), json::Value(std::uint64_t{0}));
  const double hue = *picked->find("hue")->if_f64();
  EXPECT_GE(hue, 0.0);
  EXPECT_LT(hue, 360.0);
  EXPECT_EQ(d.session.undo.back().label, "Point Color");
  ASSERT_EQ(d.settings().point_colors.size(), 1u);
  EXPECT_EQ(d.settings().point_colors[0].range, 50.0);
  EXPECT_EQ(d.settings().point_colors[0].hue, hue);

  // Outside the frame acts as the edge.
  auto beyond = d.session.execute("pointColor.pick", params(R"({"x":-3,"y":7})"));
  auto edge = d.session.execute("pointColor.pick", params(R"({"x":0,"y":1})"));
  ASSERT_TRUE(beyond && edge);
  EXPECT_EQ(*beyond->find("lum"), *edge->find("lum"));
  EXPECT_EQ(*beyond->find("hue"), *edge->find("hue"));

  for (int i = 3; i < 8; ++i) ASSERT_TRUE(d.session.execute("pointColor.pick", params(R"({"x":0.2,"y":0.3})")));
  EXPECT_EQ(d.settings().point_colors.size(), 8u);
  const auto undo_before = d.session.undo.size();
  EXPECT_EQ(error_text(d.session.execute("pointColor.pick", params(R"({"x":0.2,"y":0.3})"))),
            "invalid parameters for `pointColor.pick`: at most 8 point colours");
  EXPECT_EQ(d.session.undo.size(), undo_before);
  EXPECT_EQ(error_text(d.session.execute("pointColor.pick", params(R"({"x":"a","y":0.3})"))),
            "invalid parameters for `pointColor.pick`: missing number `x`");
}

TEST(PointColor, Deleting) {
  Demo d;
  auto s = d.settings();
  s.point_colors.resize(3);
  for (std::size_t i = 0; i < 3; ++i) s.point_colors[i].hue = static_cast<double>(i);
  ASSERT_TRUE(d.session.set_develop(d.photo, s, "x"));
  EXPECT_EQ(error_text(d.session.execute("pointColor.delete", params(R"({"index":3})"))),
            "invalid parameters for `pointColor.delete`: no such sample");
  EXPECT_EQ(error_text(d.session.execute("pointColor.delete", params(R"({"index":-1})"))),
            "invalid parameters for `pointColor.delete`: `index` must be a non-negative integer");
  auto deleted = d.session.execute("pointColor.delete", params(R"({"index":1.9})"));
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(deleted->is_null());
  ASSERT_EQ(d.settings().point_colors.size(), 2u);
  EXPECT_EQ(d.settings().point_colors[1].hue, 2.0);
  EXPECT_EQ(d.session.undo.back().label, "Delete Point Color");
}

TEST(TargetedAdjustment, MixerBandsAndBlackAndWhite) {
  Demo d;
  auto hue = d.session.execute("develop.targeted", params(R"({"target":"hue","x":0.5,"y":0.5,"delta":10})"));
  ASSERT_TRUE(hue) << error_text(hue);
  ASSERT_FALSE(hue->if_object()->empty());
  EXPECT_LE(hue->if_object()->size(), 2u);
  for (const auto& [id, value] : *hue->if_object()) {
    EXPECT_TRUE(id.starts_with("mixer.") && id.ends_with(".hue")) << id;
    EXPECT_LE(*value.as_f64(), 10.0);
  }
  EXPECT_EQ(d.session.undo.back().label, "Color Mixer");

  // Reported values are the clamped ones.
  auto big = d.session.execute("develop.targeted", params(R"({"target":"sat","x":0.5,"y":0.5,"delta":1000})"));
  ASSERT_TRUE(big);
  for (const auto& [id, value] : *big->if_object()) EXPECT_LE(*value.as_f64(), 100.0) << id;

  auto s = d.settings();
  s.treatment = develop::settings::Treatment::Bw;
  ASSERT_TRUE(d.session.set_develop(d.photo, s, "B&W"));
  auto bw = d.session.execute("develop.targeted", params(R"({"target":"lum","x":0.5,"y":0.5,"delta":5})"));
  ASSERT_TRUE(bw);
  for (const auto& [id, value] : *bw->if_object()) EXPECT_TRUE(id.starts_with("bw.")) << id;
  EXPECT_EQ(d.session.undo.back().label, "B&W Mix");

  EXPECT_EQ(error_text(d.session.execute("develop.targeted", params(R"({"target":"tone","x":0.5,"y":0.5,"delta":5})"))),
            "invalid parameters for `develop.targeted`: target must be curve, hue, sat or lum");
}

TEST(TargetedAdjustment, ToneCurveRegionsAndPoints) {
  Demo d;
  auto region = d.session.execute("develop.targeted", params(R"({"x":0.5,"y":0.5,"delta":7})"));
  ASSERT_TRUE(region) << error_text(region);
  ASSERT_EQ(region->if_object()->size(), 1u);
  const std::string id = region->if_object()->begin()->first;
  EXPECT_TRUE(id == "curve.shadows" || id == "curve.darks" || id == "curve.lights" || id == "curve.highlights") << id;
  EXPECT_EQ(d.session.undo.back().label, "Tone Curve");

  auto red = d.session.execute("develop.targeted", params(R"({"channel":"red","x":0.5,"y":0.5,"delta":20})"));
  ASSERT_TRUE(red);
  const auto points = d.settings().curve.red;
  EXPECT_TRUE(points.size() == 3u || points.size() == 2u);
  EXPECT_EQ(red->find("curve.red")->if_array()->size(), points.size());
  // A second nudge at the same spot moves the same point; 255 lifts to 1.
  ASSERT_TRUE(d.session.execute("develop.targeted", params(R"({"channel":"red","x":0.5,"y":0.5,"delta":255})")));
  EXPECT_EQ(d.settings().curve.red.size(), points.size());
  bool at_top = false;
  for (const auto& p : d.settings().curve.red) at_top |= p.y == 1.0;
  EXPECT_TRUE(at_top);
}

}  // namespace
}  // namespace osprane::engine::cmd
