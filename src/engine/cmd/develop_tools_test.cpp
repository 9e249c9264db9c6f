#include <gtest/gtest.h>

#include <cmath>

#include "engine/cmd/develop_crop.h"
#include "engine/cmd/develop_quick.h"
#include "engine/session.h"
#include "engine/testing/session_fixture.h"
#include "json/value.h"

namespace osprane::engine::cmd {
namespace {

namespace model = catalog::model;
using develop::settings::DevelopSettings;
using develop::settings::WbMode;
using develop::settings::WbScale;

json::Value tools_parse(std::string_view text) { return *json::parse(text); }

// A session whose active photo is a plain JPEG file (nothing is loaded), or
// a demo photo (whose source can be decoded).
struct Edits {
  Session session;
  PhotoId id = 1;

  explicit Edits(bool demo = false) : session(demo ? Session::with_demo() : Session()) {
    if (!demo) fixtures::add_photos(session, 3);
    else id = session.catalog.photos().begin()->first;
    session.selection.active = id;
  }
  const DevelopSettings& settings() const { return *session.catalog.photo(id)->develop; }
  json::Value ok(std::string_view command, std::string_view params) {
    auto result = session.execute(command, tools_parse(params));
    EXPECT_TRUE(result) << command << " " << params << ": " << (result ? "" : result.error().display());
    return result ? *result : json::Value();
  }
  // The failure's message, checked to leave the settings and undo alone.
  std::string fails(std::string_view command, std::string_view params) {
    const auto before = settings().to_json_text();
    const auto undo = session.undo.size();
    auto result = session.execute(command, tools_parse(params));
    EXPECT_FALSE(result) << command << " " << params;
    EXPECT_EQ(settings().to_json_text(), before);
    EXPECT_EQ(session.undo.size(), undo);
    return result ? std::string() : result.error().display();
  }
  std::string last_label() const { return session.undo.empty() ? "" : session.undo.back().label; }
};

double num(const json::Value& v, std::string_view key) { return *v.find(key)->as_f64(); }

TEST(DevelopWb, ModesOnAJpeg) {
  struct Case {
    const char* params;
    double temp, tint;  // answered
    WbMode mode;
    double stored_temp, stored_tint;
  };
  const Case cases[] = {
      {"{}", 6500, 0, WbMode::Custom, 6500, 0},
      {R"({"mode": "cloudy"})", 7681.818181818182, 10, WbMode::Cloudy, 7681.818181818182, 10},
      {R"({"mode": "tungsten"})", 3368.181818181818, 0, WbMode::Tungsten, 3368.181818181818, 0},
      {R"({"mode": "daylight"})", 6500, 10, WbMode::Daylight, 6500, 10},
      {R"({"mode": "custom", "temp": 60000, "tint": -200})", 60000, -200, WbMode::Custom, 50000, -150},
      {R"({"mode": "asShot", "temp": 4000})", 4000, 0, WbMode::AsShot, 4000, 0},
      {R"({"mode": {"shade": null}, "temp": "hot"})", 7500 * 6500 / 5500.0, 10, WbMode::Shade,
       7500 * 6500 / 5500.0, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    Edits e;
    const auto answer = e.ok("develop.wb", c.params);
    EXPECT_EQ(num(answer, "temp"), c.temp);
    EXPECT_EQ(num(answer, "tint"), c.tint);
    EXPECT_EQ(e.settings().wb.mode, c.mode);
    EXPECT_EQ(e.settings().wb.temp, c.stored_temp);
    EXPECT_EQ(e.settings().wb.tint, c.stored_tint);
    EXPECT_EQ(e.settings().wb.scale, WbScale::Legacy);
    EXPECT_EQ(e.last_label(), "White Balance");
  }
}

TEST(DevelopWb, RawsWithAbsoluteWhiteBalanceUseKelvin) {
  Edits e(true);  // demo photos count as raws with an absolute white balance
  const auto answer = e.ok("develop.wb", R"({"mode": "cloudy"})");
  EXPECT_EQ(num(answer, "temp"), 6500);
  EXPECT_EQ(num(answer, "tint"), 10);
  EXPECT_EQ(e.settings().wb.scale, WbScale::Kelvin);
  const auto automatic = e.ok("develop.wb", R"({"mode": "auto"})");
  EXPECT_GE(num(automatic, "temp"), 2000);
  EXPECT_LE(num(automatic, "temp"), 50000);
  EXPECT_EQ(num(automatic, "temp"), std::round(num(automatic, "temp")));
  const auto pick = e.ok("develop.wbPick", R"({"x": 1.5, "y": -1})");
  EXPECT_EQ(e.settings().wb.mode, WbMode::Custom);
  EXPECT_EQ(e.settings().wb.temp, num(pick, "temp"));
}

TEST(DevelopWb, Refusals) {
  Edits e;
  EXPECT_NE(e.fails("develop.wb", R"({"mode": null})").find("string or map"), std::string::npos);
  EXPECT_NE(e.fails("develop.wb", R"({"mode": 3})").find("string or map"), std::string::npos);
  EXPECT_NE(e.fails("develop.wb", R"({"mode": "candle"})").find("candle"), std::string::npos);
  EXPECT_NE(e.fails("develop.wbPick", R"({"x": 0.5})").find("missing number `y`"), std::string::npos);
  EXPECT_NE(e.fails("develop.wbPick", R"({"y": 0.5})").find("missing number `x`"), std::string::npos);
  // A JPEG whose file is not there: the loader's message under the command.
  EXPECT_NE(e.fails("develop.wbPick", R"({"x": 0.5, "y": 0.5})").find("develop.wbPick"), std::string::npos);
  EXPECT_NE(e.fails("develop.auto", "{}").find("develop.auto"), std::string::npos);
}

TEST(DevelopAuto, FixedSlidersAndAMeasuredExposure) {
  Edits e(true);
  auto start = e.settings();
  start.light.contrast = -20;
  start.color.vibrance = -50;
  ASSERT_TRUE(e.session.set_develop(e.id, start, "Setup"));
  const auto answer = e.ok("develop.auto", "{}");
  const auto& s = e.settings();
  EXPECT_EQ(s.light.contrast, 68);
  EXPECT_EQ(s.light.highlights, -66);
  EXPECT_EQ(s.light.shadows, 52);
  EXPECT_EQ(s.light.whites, 0);
  EXPECT_EQ(s.light.blacks, 0);
  EXPECT_EQ(s.color.vibrance, 30);
  EXPECT_EQ(s.color.saturation, 0);
  EXPECT_GE(s.light.exposure, -2);
  EXPECT_LE(s.light.exposure, 3);
  EXPECT_NEAR(s.light.exposure * 100, std::round(s.light.exposure * 100), 1e-9);
  EXPECT_EQ(num(answer, "exposure"), s.light.exposure);
  EXPECT_EQ(num(answer, "contrast"), 68);
  EXPECT_EQ(e.last_label(), "Auto");
  // The measurement ignores the edit: a second run writes the same.
  e.ok("develop.auto", "{}");
  EXPECT_EQ(e.settings(), s);

  const auto mix = e.ok("develop.autoBwMix", "{}");
  EXPECT_EQ(e.settings().treatment, develop::settings::Treatment::Bw);
  ASSERT_EQ(mix.find("mix")->if_array()->size(), 8u);
  for (const auto& band : *mix.find("mix")->if_array()) {
    const double v = *band.as_f64();
    EXPECT_EQ(v, std::round(v));
    EXPECT_LE(std::abs(v), 60);
  }
  EXPECT_EQ(e.last_label(), "Auto B&W Mix");
}

TEST(DevelopTreatment, TreatmentProfileCurveHdr) {
  Edits e;
  e.ok("develop.treatment", "{}");
  EXPECT_EQ(e.settings().treatment, develop::settings::Treatment::Bw);
  e.ok("develop.treatment", R"({"bw": 1})");  // not a bool: toggles
  EXPECT_EQ(e.settings().treatment, develop::settings::Treatment::Color);
  e.ok("develop.treatment", R"({"bw": false})");
  EXPECT_EQ(e.settings().treatment, develop::settings::Treatment::Color);

  e.ok("develop.profile", R"({"id": "qv.vivid", "amount": 250})");
  EXPECT_EQ(e.settings().profile.id, "qv.vivid");
  EXPECT_EQ(e.settings().profile.amount, 200);
  e.ok("develop.profile", R"({"id": "qv.mono", "amount": -5})");
  EXPECT_EQ(e.settings().profile.amount, 0);
  EXPECT_EQ(e.session.profile_recent, (std::vector<std::string>{"qv.mono", "qv.vivid"}));
  EXPECT_NE(e.fails("develop.profile", R"({"id": "qv.Vivid"})").find("unknown profile `qv.Vivid`"), std::string::npos);
  EXPECT_NE(e.fails("develop.profile", R"({"id": 5})").find("missing id"), std::string::npos);
  EXPECT_EQ(e.session.profile_recent.size(), 2u);
  // Imported profiles are accepted once the library holds them.
  EXPECT_NE(e.fails("develop.profile", R"({"id": "lut:film"})").find("unknown profile"), std::string::npos);
  e.session.lut_profiles.push_back({"lut:film", "Film", "Imported", "film.cube"});
  e.ok("develop.profile", R"({"id": "lut:film"})");
  EXPECT_EQ(e.settings().profile.id, "lut:film");

  EXPECT_EQ(*e.ok("profile.favorite", R"({"id": "qv.neutral"})").find("favorite")->if_bool(), true);
  EXPECT_EQ(*e.ok("profile.favorite", R"({"id": "qv.neutral", "favorite": true})").find("favorite")->if_bool(), true);
  EXPECT_EQ(e.session.profile_favorites, std::vector<std::string>{"qv.neutral"});
  EXPECT_EQ(*e.ok("profile.favorite", R"({"id": "qv.neutral"})").find("favorite")->if_bool(), false);
  EXPECT_TRUE(e.session.profile_favorites.empty());

  e.ok("develop.curve", R"({"points": [[0.5, 2], "x", [0.1], [-1, 0.3, 9]]})");
  ASSERT_EQ(e.settings().curve.master.size(), 2u);
  EXPECT_EQ(e.settings().curve.master[0], (geom::Point{0, 0.3}));
  EXPECT_EQ(e.settings().curve.master[1], (geom::Point{0.5, 1}));
  e.ok("develop.curve", R"({"channel": 7, "points": []})");
  EXPECT_TRUE(e.settings().curve.master.empty());
  e.ok("develop.curve", R"({"channel": "red", "points": [[0, 0.1], [1, 0.9]]})");
  EXPECT_EQ(e.settings().curve.red.size(), 2u);
  EXPECT_EQ(e.last_label(), "Tone Curve");
  EXPECT_NE(e.fails("develop.curve", R"({"channel": "luma", "points": []})").find("unknown channel `luma`"),
            std::string::npos);
  EXPECT_NE(e.fails("develop.curve", R"({"points": {}})").find("missing points"), std::string::npos);

  auto on = e.ok("develop.hdr", "{}");
  EXPECT_EQ(*on.find("enabled")->if_bool(), true);
  EXPECT_EQ(num(on, "maxEv"), 3);
  EXPECT_EQ(e.last_label(), "HDR On");
  e.ok("develop.hdr", R"({"enabled": true, "maxEv": 9})");
  EXPECT_EQ(e.settings().hdr.max_ev, 5);
  e.ok("develop.hdr", "{}");
  EXPECT_EQ(e.last_label(), "HDR Off");
  EXPECT_NE(e.fails("develop.hdr", R"({"maxEv": null})").find("`maxEv` must be a number"), std::string::npos);
}

TEST(DevelopCrop, AspectTuples) {
  EXPECT_EQ(develop_cmd::aspect_tuple(16, 9), (std::pair<std::uint32_t, std::uint32_t>{1600, 900}));
  EXPECT_EQ(develop_cmd::aspect_tuple(8.5, 11), (std::pair<std::uint32_t, std::uint32_t>{850, 1100}));
  EXPECT_EQ(develop_cmd::aspect_tuple(1, 100).error(), develop_cmd::ASPECT_RATIO_MESSAGE);
  EXPECT_EQ(develop_cmd::aspect_tuple(0, 5).error(), develop_cmd::ASPECT_RATIO_MESSAGE);
  EXPECT_EQ(develop_cmd::aspect_tuple(0.001, 0.001).error(), "aspect numbers are out of range");
}

TEST(DevelopCrop, Refusals) {
  Edits e;
  const std::pair<const char*, const char*> cases[] = {
      {R"({"aspect": "16:9"})", "use WxH"},
      {R"({"aspect": [1, 100]})", "ratio between 1:20 and 20:1"},
      {R"({"aspect": "0x5"})", "ratio between 1:20 and 20:1"},
      {R"({"aspect": "ax9"})", "bad number"},
      {R"({"aspect": "16 x 9"})", "bad number"},
      {R"({"aspect": [0.001, 0.001]})", "aspect numbers are out of range"},
      {R"({"aspect": [1, 2, 3]})", "use [w, h] with two numbers"},
      {R"({"aspect": 1})", "missing aspect"},
  };
  for (const auto& [params, message] : cases)
    EXPECT_NE(e.fails("crop.aspect", params).find(message), std::string::npos) << params;
  const std::pair<const char*, const char*> drags[] = {
      {R"({"handle": 9, "from": [0, 0], "to": [0, 0]})", "unknown handle"},
      {R"({"handle": -1, "from": [0, 0], "to": [0, 0]})", "unknown handle"},
      {R"({"handle": 2.0, "from": [0, 0], "to": [0, 0]})", "unknown handle"},
      {R"({"handle": "TopLeft", "from": [0, 0], "to": [0, 0]})", "unknown handle"},
      {R"({"handle": "top", "from": [0.5], "to": [0, 0]})", "`from` needs [x, y]"},
      {R"({"handle": "top", "from": [0, 0], "to": [0, "a"]})", "`to` needs [x, y]"},
      {R"({"handle": "top", "from": [0, 0], "to": [0, 0], "start": [0, 0, 1]})", "`start` needs 4 numbers"},
  };
  for (const auto& [params, message] : drags)
    EXPECT_NE(e.fails("crop.drag", params).find(message), std::string::npos) << params;
  EXPECT_NE(e.fails("crop.set", R"({"rect": [0, 0, 1]})").find("rect needs 4 numbers"), std::string::npos);
  EXPECT_NE(e.fails("crop.straighten", "{}").find("missing number `angle`"), std::string::npos);
  e.session.selection.active.reset();
  EXPECT_NE(e.fails("crop.reset", "{}").find("no photo selected"), std::string::npos);
}

TEST(DevelopCrop, Edits) {
  Edits e;  // 6000 × 4000
  e.ok("crop.set", R"({"rect": [0.8, 0.9, 0.1, 0.2]})");
  EXPECT_EQ(e.settings().crop.geometry.rect, (geom::Rect{0.1, 0.2, 0.8, 0.9}));
  e.ok("crop.set", R"({"rect": [0, "a", 0, 1, 1]})");
  EXPECT_EQ(e.settings().crop.geometry.rect, (geom::Rect{0, 0, 1, 1}));
  e.ok("crop.straighten", R"({"angle": -50})");
  EXPECT_EQ(e.settings().crop.geometry.angle, -45);
  EXPECT_EQ(e.last_label(), "Straighten");
  e.ok("crop.set", R"({"angle": 60})");
  EXPECT_EQ(e.settings().crop.geometry.angle, 45);
  e.ok("crop.reset", "{}");
  EXPECT_EQ(e.settings().crop, develop::settings::Crop{});
  EXPECT_EQ(e.last_label(), "Reset Crop");

  e.ok("crop.aspect", R"({"aspect": "16x9"})");
  EXPECT_EQ(e.settings().crop.aspect, (std::pair<std::uint32_t, std::uint32_t>{1600, 900}));
  const auto& r = e.settings().crop.geometry.rect;
  EXPECT_NEAR((r.x1 - r.x0) * 6000 / ((r.y1 - r.y0) * 4000), 16.0 / 9.0, 1e-9);
  EXPECT_EQ(e.last_label(), "Crop Aspect");
  e.ok("crop.rotateAspect", "{}");
  EXPECT_EQ(e.settings().crop.aspect, (std::pair<std::uint32_t, std::uint32_t>{900, 1600}));
  const auto& t = e.settings().crop.geometry.rect;
  EXPECT_NEAR((t.x1 - t.x0) * 6000 / ((t.y1 - t.y0) * 4000), 9.0 / 16.0, 1e-9);
  EXPECT_EQ(e.last_label(), "Rotate Crop");

  e.ok("crop.reset", "{}");
  e.ok("crop.aspect", R"({"aspect": "toggle"})");
  EXPECT_EQ(e.settings().crop.aspect, (std::pair<std::uint32_t, std::uint32_t>{600000, 400000}));
  EXPECT_EQ(e.last_label(), "Lock Crop Aspect");
  e.ok("crop.aspect", R"({"aspect": "toggle"})");
  EXPECT_FALSE(e.settings().crop.aspect);

  // keepRatio holds the start rectangle's pixel proportions.
  e.ok("crop.drag", R"({"handle": "bottomRight", "from": [1, 1], "to": [0.5, 0.9], "keepRatio": true})");
  const auto& d = e.settings().crop.geometry.rect;
  EXPECT_NEAR((d.x1 - d.x0) * 6000 / ((d.y1 - d.y0) * 4000), 1.5, 1e-6);
  EXPECT_LT(d.x1, 1.0);
}

TEST(DevelopUpright, ModesAndGuides) {
  Edits e;
  auto off = e.ok("geometry.upright", R"({"mode": "off"})");
  EXPECT_EQ(*off.find("mode")->if_string(), "off");
  EXPECT_TRUE(off.find("transform")->is_null());
  EXPECT_NE(e.fails("geometry.upright", R"({"mode": 2})").find("string or map"), std::string::npos);
  EXPECT_NE(e.fails("geometry.upright", R"({"mode": "diagonal"})").find("diagonal"), std::string::npos);

  e.ok("geometry.guides", R"({"guides": [[0.1, 0.2, 0.1, 0.8], [0.5, 0.5], "x"]})");
  ASSERT_EQ(e.settings().geometry.guides.size(), 1u);
  EXPECT_EQ(e.settings().geometry.upright, develop::settings::Upright::Guided);
  e.ok("geometry.guides", R"({"guides": [[0, 0, 1, "t", 1], [0, 0, 0, 1], [0, 0, 0, 2]], "add": true})");
  e.ok("geometry.guides", R"({"guides": [[1, 0, 1, 1], [2, 0, 2, 1], [3, 0, 3, 1]], "add": true})");
  const auto& guides = e.settings().geometry.guides;
  ASSERT_EQ(guides.size(), 4u);
  EXPECT_EQ(guides[0].second, (geom::Point{0, 2}));
  EXPECT_EQ(guides[3].first, (geom::Point{3, 0}));
  e.ok("geometry.guides", R"({"add": true})");
  EXPECT_EQ(e.settings().geometry.guides.size(), 4u);
  e.ok("geometry.guides", "{}");
  EXPECT_TRUE(e.settings().geometry.guides.empty());
  EXPECT_EQ(e.last_label(), "Guided Upright");

  Edits demo(true);
  auto analysed = demo.ok("geometry.upright", "{}");
  EXPECT_EQ(*analysed.find("mode")->if_string(), "auto");
  EXPECT_EQ(analysed.find("transform")->if_array()->size(), 9u);
  EXPECT_TRUE(demo.settings().geometry.upright_transform);
}

TEST(DevelopQuick, NudgesEachPhotoFromItsOwnValue) {
  Edits e;
  for (auto [id, exposure] : {std::pair{1, 0.5}, std::pair{2, -1.0}, std::pair{3, 4.9}}) {
    auto s = *e.session.catalog.photo(id)->develop;
    s.light.exposure = exposure;
    ASSERT_TRUE(e.session.set_develop(id, s, "Setup"));
  }
  const auto undo = e.session.undo.size();
  auto answer = e.ok("develop.quickAdjust", R"({"ids": [1, 2, 3, 99], "control": "light.exposure", "delta": 0.3})");
  EXPECT_EQ(*answer.find("changed")->if_u64(), 3u);
  EXPECT_DOUBLE_EQ(e.session.catalog.photo(1)->develop->light.exposure, 0.8);
  EXPECT_DOUBLE_EQ(e.session.catalog.photo(2)->develop->light.exposure, -0.7);
  EXPECT_EQ(e.session.catalog.photo(3)->develop->light.exposure, 5);
  EXPECT_EQ(e.session.undo.size(), undo + 1);
  EXPECT_EQ(e.last_label(), "Quick Develop: Exposure");

  auto none = e.ok("develop.quickAdjust", R"({"ids": [98, 99], "control": "light.exposure", "delta": 1})");
  EXPECT_EQ(*none.find("changed")->if_u64(), 0u);
  EXPECT_EQ(e.session.undo.size(), undo + 1);

  e.ok("develop.quickAdjust", R"({"id": 1, "control": "wb.temp", "delta": 100})");
  EXPECT_EQ(e.session.catalog.photo(1)->develop->wb.mode, WbMode::Custom);
  EXPECT_EQ(e.session.catalog.photo(1)->develop->wb.temp, 6600);

  EXPECT_NE(e.fails("develop.quickAdjust", R"({"delta": 1})").find("missing control"), std::string::npos);
  EXPECT_NE(e.fails("develop.quickAdjust", R"({"control": "light.nope", "delta": 1})").find("unknown control"),
            std::string::npos);
  EXPECT_NE(e.fails("develop.quickAdjust", R"({"control": "light.exposure"})").find("missing number `delta`"),
            std::string::npos);
}

TEST(DevelopQuick, ExposureValues) {
  struct Case {
    const char* shutter;
    std::optional<float> aperture;
    std::optional<std::uint32_t> iso;
    std::optional<double> ev;
  };
  const Case cases[] = {
      {"1/250", 4.0f, 100, std::log2(0.4 / 16)},
      {"2s", 8.0f, 100, std::log2(200.0 / 64)},
      {"0.5 s", 8.0f, 100, std::log2(50.0 / 64)},
      {"1/250 s", 4.0f, 100, std::nullopt},
      {"1/250", std::nullopt, 100, std::nullopt},
      {"1/250", 4.0f, 0, std::nullopt},
      {"", 4.0f, 100, std::nullopt},
  };
  for (const auto& c : cases) {
    auto photo = *fixtures::plain_photo(1);
    photo.meta.shutter = c.shutter;
    photo.meta.aperture = c.aperture;
    photo.meta.iso = c.iso;
    const auto ev = develop_cmd::exposure_value(photo);
    ASSERT_EQ(ev.has_value(), c.ev.has_value()) << c.shutter;
    if (ev) {
      EXPECT_NEAR(*ev, *c.ev, 1e-6) << c.shutter;
    }
  }
}

TEST(DevelopQuick, MatchTotalExposures) {
  Edits e;
  auto meta = [&](PhotoId id, const char* shutter) {
    auto photo = *e.session.catalog.photo(id);
    photo.meta.shutter = shutter;
    photo.meta.aperture = 4.0f;
    photo.meta.iso = 100;
    ASSERT_TRUE(e.session.catalog.apply(catalog::Op(catalog::ops::SetMeta{id, photo.meta})));
  };
  meta(1, "1/250");
  meta(2, "1/125");
  auto answer = e.ok("develop.matchExposure", R"({"ids": [1, 2, 3]})");
  EXPECT_EQ(*answer.find("changed")->if_u64(), 1u);
  ASSERT_EQ(answer.find("skipped")->if_array()->size(), 1u);
  EXPECT_EQ(*answer.find("skipped")->if_array()->at(0).if_u64(), 3u);
  EXPECT_NEAR(e.session.catalog.photo(2)->develop->light.exposure, -1.0, 1e-9);
  EXPECT_EQ(e.last_label(), "Match Total Exposures");
  meta(1, "");
  EXPECT_NE(e.fails("develop.matchExposure", "{}").find("the active photo has no shutter / aperture / ISO"),
            std::string::npos);
}

}  // namespace
}  // namespace osprane::engine::cmd
