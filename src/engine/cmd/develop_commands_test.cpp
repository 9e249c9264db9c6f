// The develop family through Session::execute: its rows, readers and
// targets, value edits, resets, interactions, copy/paste/sync and Auto
// Sync, presets, versions, history and the Before, plus a random-sequence
// property that undo and redo restore every byte.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/testing/rounds.h"
#include "develop/controls.h"
#include "engine/cmd/develop_common.h"
#include "engine/cmd/table.h"
#include "engine/session.h"
#include "engine/testing/session_fixture.h"
#include "json/value.h"

namespace osprane::engine {
namespace {

namespace dc = cmd::develop_cmd;
using develop::settings::DevelopSettings;

json::Value dev_params(std::string_view text) { return *json::parse(text); }

// The answer as compact JSON, or the error's display text.
std::string dev_run(Session& s, std::string_view id, std::string_view params = "{}") {
  auto r = s.execute(id, dev_params(params));
  return r ? json::print(*r) : r.error().display();
}

// Photos 1..n (6000 × 4000 JPEGs), photo 1 active and selected alone.
Session dev_session(std::uint64_t n = 4) {
  Session s;
  fixtures::add_photos(s, n);
  s.selection = view::Selection::single(1);
  return s;
}

const DevelopSettings& dev_settings(const Session& s, PhotoId id) { return *s.catalog.photo(id)->develop; }

std::string dev_bad(std::string_view id, std::string_view message) {
  return "invalid parameters for `" + std::string(id) + "`: " + std::string(message);
}

// ---- The rows and the shared readers ----

TEST(DevelopFamily, RowsInOrderWithTheirFlags) {
  const auto rows = dc::specs();
  ASSERT_EQ(rows.size(), 52u);
  EXPECT_EQ(rows.front().id, "develop.set");
  EXPECT_EQ(rows[26].id, "develop.copy");
  EXPECT_EQ(rows.back().id, "develop.cancelInteraction");
  for (const auto& row : rows) {
    EXPECT_TRUE(row.journal) << row.id;
    EXPECT_EQ(row.ids_bypass, row.id == "develop.updateProcess") << row.id;
  }
}

TEST(DevelopFamily, ReadersAndNamedPhotos) {
  struct Case {
    std::string_view json;
    std::optional<std::vector<double>> want;
  };
  const Case cases[] = {{"[1, 2.5, -3]", std::vector<double>{1, 2.5, -3}},
                        {"[1, \"2\"]", std::nullopt},
                        {"5", std::nullopt},
                        {"[]", std::vector<double>{}}};
  for (const Case& c : cases) {
    const json::Value v = dev_params(c.json);
    EXPECT_EQ(dc::numbers(&v), c.want) << c.json;
  }
  EXPECT_EQ(dc::numbers(nullptr), std::nullopt);

  Session s = dev_session(8);
  auto seven = dc::named_photos(s, dev_params(R"({"ids": null, "id": 7})"), "x");
  ASSERT_TRUE(seven && *seven);
  EXPECT_EQ(**seven, std::vector<PhotoId>{7});
  auto none = dc::named_photos(s, dev_params("{}"), "x");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(dc::named_photos(s, dev_params(R"({"ids": []})"), "x").error().display(), dev_bad("x", "`ids` names no photos"));
  EXPECT_EQ(dc::named_photos(s, dev_params(R"({"ids": [1, "x"]})"), "x").error().display(), dev_bad("x", "no such photo \"x\""));
  EXPECT_EQ(dc::named_photos(s, dev_params(R"({"ids": 3})"), "x").error().display(), dev_bad("x", "`ids` must be a list of photo ids"));
}

TEST(DevelopFamily, UprightSize) {
  Session s = dev_session(2);
  DevelopSettings turned = dev_settings(s, 1);
  turned.orientation = geom::Orientation::Rotate90;
  ASSERT_TRUE(s.set_develop(1, turned, "Turn"));
  EXPECT_EQ(dc::upright_size(s, 1), (std::pair{4000.0, 6000.0}));
  EXPECT_EQ(dc::upright_size(s, 99), (std::pair{3.0, 2.0}));
  auto flat = catalog::model::Photo::make(50, catalog::model::Source::file("/x.jpg"), "x.jpg", "jpeg", 0, 0, "2024-01-01T00:00:00");
  ASSERT_TRUE(s.catalog.apply(catalog::Op(catalog::ops::AddPhoto{catalog::model::PhotoPtr::make(std::move(flat))})));
  EXPECT_EQ(dc::upright_size(s, 50), (std::pair{1.0, 1.0}));
}

TEST(DevelopFamily, Availability) {
  Session s;
  fixtures::add_photos(s, 2);
  EXPECT_EQ(dev_run(s, "develop.reset"), "command `develop.reset` is not available right now: no photos selected");
  s.selection.active = 1;
  EXPECT_EQ(dev_run(s, "develop.paste"), "command `develop.paste` is not available right now: no settings copied");
  EXPECT_EQ(dev_run(s, "develop.updateProcess"),
            "command `develop.updateProcess` is not available right now: already on the current process (version 2)");
}

// ---- develop.set, develop.adjust, develop.merge ----

TEST(DevelopValues, SetCases) {
  struct Case {
    std::string_view params;
    std::string answer;
    double exposure;
    std::string_view label;
  };
  const Case cases[] = {
      {R"({"control": "light.exposure", "value": 7})", "null", 5.0, "Exposure"},
      {R"({"control": "light.exposure", "value": -7})", "null", -5.0, "Exposure"},
      {R"({"control": "light.exposure", "value": 1, "values": {"light.exposure": 2}})", "null", 2.0, "Edit"},
      {R"({"control": "light.exposure"})", dev_bad("develop.set", "give `control`+`value` or `values`"), 0.0, ""},
      {R"({"values": {}})", dev_bad("develop.set", "give `control`+`value` or `values`"), 0.0, ""},
      {R"({"values": {"light.exposure": 1, "zz.nothing": 2}})", dev_bad("develop.set", "unknown control `zz.nothing`"), 0.0, ""},
      {R"({"values": {"aa.nothing": 2, "light.exposure": 1}})", dev_bad("develop.set", "unknown control `aa.nothing`"), 0.0, ""},
      {R"({"values": {"light.exposure": "1", "zz": 1}})", dev_bad("develop.set", "`light.exposure` must be a number"), 0.0, ""},
      {R"({"control": "light.exposure", "value": 0.5, "ids": 1})", "null", 0.5, "Exposure"},
  };
  for (const Case& c : cases) {
    Session s = dev_session();
    EXPECT_EQ(dev_run(s, "develop.set", c.params), c.answer) << c.params;
    EXPECT_EQ(dev_settings(s, 1).light.exposure, c.exposure) << c.params;
    if (!c.label.empty()) {
      ASSERT_EQ(s.undo.size(), 1u) << c.params;
      EXPECT_EQ(s.undo.back().label, c.label);
      EXPECT_EQ(s.catalog.photo(1)->history.back().label, c.label);
    } else {
      EXPECT_TRUE(s.undo.empty()) << c.params;
    }
  }
}

TEST(DevelopValues, SetWithIdsIsOneStepAndSkipsMissingPhotos) {
  Session s = dev_session();
  EXPECT_EQ(dev_run(s, "develop.set", R"({"control": "light.contrast", "value": 20, "ids": [2, 3, 99, "x"]})"), "null");
  EXPECT_EQ(s.undo.size(), 1u);
  EXPECT_EQ(dev_settings(s, 2).light.contrast, 20.0);
  EXPECT_EQ(dev_settings(s, 3).light.contrast, 20.0);
  EXPECT_EQ(dev_settings(s, 1).light.contrast, 0.0);
  EXPECT_EQ(dev_run(s, "develop.set", R"({"control": "light.contrast", "value": 20, "ids": [99]})"), "null");
  EXPECT_EQ(s.undo.size(), 2u);
}

TEST(DevelopValues, WhiteBalanceAndAngle) {
  Session s = dev_session();
  EXPECT_EQ(dev_run(s, "develop.set", R"({"control": "wb.tint", "value": 10})"), "null");
  const auto& wb = dev_settings(s, 1).wb;
  EXPECT_EQ(wb.mode, develop::settings::WbMode::Custom);
  EXPECT_EQ(wb.temp, 6500.0);
  EXPECT_EQ(wb.tint, 10.0);

  Session t = dev_session();
  EXPECT_EQ(dev_run(t, "develop.adjust", R"({"control": "wb.temp", "delta": 100})"), "null");
  EXPECT_EQ(dev_settings(t, 1).wb.temp, 6600.0);
  EXPECT_EQ(dev_settings(t, 1).wb.mode, develop::settings::WbMode::Custom);

  Session a = dev_session();
  EXPECT_EQ(dev_run(a, "develop.set", R"({"control": "crop.angle", "value": 50})"), "null");
  const auto& crop = dev_settings(a, 1).crop.geometry;
  EXPECT_EQ(crop.angle, 45.0);
  EXPECT_EQ(crop, geom::CropGeometry::with_angle(geom::CropGeometry{}, 45.0, 6000.0, 4000.0));
  EXPECT_LT(crop.rect.x1 - crop.rect.x0, 1.0);
  EXPECT_EQ(a.undo.back().label, "Straighten");
}

TEST(DevelopValues, AdjustAndMerge) {
  Session s = dev_session();
  EXPECT_EQ(dev_run(s, "develop.adjust", R"({"delta": 1})"), dev_bad("develop.adjust", "missing control"));
  EXPECT_EQ(dev_run(s, "develop.adjust", R"({"control": "x.y", "delta": 1})"), dev_bad("develop.adjust", "unknown control"));
  EXPECT_EQ(dev_run(s, "develop.adjust", R"({"control": "light.exposure"})"), dev_bad("develop.adjust", "missing number `delta`"));
  EXPECT_EQ(dev_run(s, "develop.adjust", R"({"control": "light.exposure", "delta": 9})"), "null");
  EXPECT_EQ(dev_run(s, "develop.adjust", R"({"control": "light.exposure", "delta": 9})"), "null");
  EXPECT_EQ(dev_settings(s, 1).light.exposure, 5.0);
  EXPECT_EQ(s.undo.size(), 2u);

  EXPECT_EQ(dev_run(s, "develop.merge", "{}"), dev_bad("develop.merge", "missing settings"));
  const std::string number_error = dev_run(s, "develop.merge", R"({"settings": 5})");
  EXPECT_TRUE(number_error.starts_with(dev_bad("develop.merge", ""))) << number_error;
  EXPECT_EQ(s.undo.size(), 2u);
  EXPECT_EQ(dev_run(s, "develop.merge", R"({"settings": {}})"), "null");
  EXPECT_EQ(s.undo.size(), 3u);
  EXPECT_EQ(s.undo.back().label, "Edit");
  EXPECT_EQ(dev_run(s, "develop.merge", R"({"settings": {"light": {"contrast": 30}}, "label": "Script"})"), "null");
  EXPECT_EQ(dev_settings(s, 1).light.contrast, 30.0);
  EXPECT_EQ(dev_settings(s, 1).light.exposure, 5.0);
  EXPECT_EQ(s.undo.back().label, "Script");
}

// ---- Resets, process update, sections ----

TEST(DevelopResets, ResetAndProcess) {
  Session s = dev_session();
  ASSERT_EQ(dev_run(s, "develop.set", R"({"control": "light.exposure", "value": 2})"), "null");
  DevelopSettings look;
  look.light.contrast = 40;
  look.process = develop::settings::ProcessVersion{1};
  auto p2 = *s.catalog.photo(2);
  p2.import_look = develop::settings::share(look);
  ASSERT_TRUE(s.catalog.apply(catalog::Op(catalog::ops::RemovePhoto{2})));
  ASSERT_TRUE(s.catalog.apply(catalog::Op(catalog::ops::AddPhoto{catalog::model::PhotoPtr::make(std::move(p2))})));
  EXPECT_EQ(dev_run(s, "develop.reset", R"({"ids": [1, 2, 77]})"), "null");
  EXPECT_EQ(s.undo.back().label, "Reset");
  EXPECT_EQ(dev_settings(s, 1).light.exposure, 0.0);
  EXPECT_EQ(dev_settings(s, 2).light.contrast, 40.0);
  EXPECT_EQ(dev_settings(s, 2).process.value, 2u);
  const auto steps = s.undo.size();
  EXPECT_EQ(dev_run(s, "develop.reset", R"({"ids": [77]})"), "null");
  EXPECT_EQ(s.undo.size(), steps + 1);

  DevelopSettings old = dev_settings(s, 3);
  old.process = develop::settings::ProcessVersion{1};
  ASSERT_TRUE(s.set_develop(3, old, "Old"));
  s.selection = view::Selection{{3, 4}, 3};
  EXPECT_EQ(dev_run(s, "develop.updateProcess"), R"({"changed":1,"process":2})");
  EXPECT_EQ(s.undo.back().label, "Update to Current Process");
  EXPECT_EQ(dev_run(s, "develop.updateProcess", R"({"ids": [4]})"),
            "command `develop.updateProcess` is not available right now: already on the current process (version 2)");
  EXPECT_EQ(dev_run(s, "develop.updateProcess", R"({"ids": [99]})"), dev_bad("develop.updateProcess", "no such photo 99"));
}

TEST(DevelopResets, SectionsAndControls) {
  struct Case {
    std::string_view params;
    std::string answer;
    std::string_view label;
  };
  const Case cases[] = {
      {R"({"section": "bwMix"})", "null", "Reset B&W Mixer"},
      {R"({"section": "pointColor"})", "null", "Reset Point Color"},
      {R"({"section": "light"})", "null", "Reset Light"},
      {R"({})", dev_bad("develop.resetSection", "missing `section`"), ""},
  };
  for (const Case& c : cases) {
    Session s = dev_session();
    EXPECT_EQ(dev_run(s, "develop.resetSection", c.params), c.answer) << c.params;
    if (!c.label.empty()) {
      EXPECT_EQ(s.undo.back().label, c.label);
    }
  }
  Session s = dev_session();
  const std::string capital = dev_run(s, "develop.resetSection", R"({"section": "Light"})");
  EXPECT_TRUE(capital.starts_with(dev_bad("develop.resetSection", "unknown variant"))) << capital;

  ASSERT_EQ(dev_run(s, "develop.set", R"({"control": "crop.angle", "value": 10})"), "null");
  const auto tilted = dev_settings(s, 1).crop.geometry;
  ASSERT_EQ(dev_run(s, "develop.resetSection", R"({"section": "geometry"})"), "null");
  EXPECT_EQ(dev_settings(s, 1).crop.geometry.angle, 0.0);
  EXPECT_EQ(dev_settings(s, 1).crop.geometry.rect, tilted.rect);

  ASSERT_EQ(dev_run(s, "develop.set", R"({"control": "crop.angle", "value": 10})"), "null");
  const auto before = dev_settings(s, 1).crop.geometry;
  ASSERT_EQ(dev_run(s, "develop.resetControl", R"({"control": "crop.angle"})"), "null");
  EXPECT_EQ(dev_settings(s, 1).crop.geometry, geom::CropGeometry::with_angle(before, 0.0, 6000.0, 4000.0));
  EXPECT_EQ(s.undo.back().label, "Straighten");

  ASSERT_EQ(dev_run(s, "develop.sectionEnabled", R"({"section": "light", "enabled": false})"), "null");
  ASSERT_EQ(dev_run(s, "develop.sectionEnabled", R"({"section": "light", "enabled": false})"), "null");
  EXPECT_EQ(dev_settings(s, 1).disabled_sections, std::vector<std::string>{"light"});
  ASSERT_EQ(dev_run(s, "develop.sectionEnabled", R"({"section": "light"})"), "null");
  EXPECT_TRUE(dev_settings(s, 1).disabled_sections.empty());
  EXPECT_EQ(s.undo.back().label, "Toggle Section");
  EXPECT_EQ(dev_run(s, "develop.sectionEnabled", "{}"), dev_bad("develop.sectionEnabled", "missing section"));
}

// ---- Interactions ----

TEST(DevelopInteraction, TenStepsAreOneUndoAndOneHistoryStep) {
  Session s = dev_session();
  const std::size_t history = s.catalog.photo(1)->history.size();
  ASSERT_EQ(dev_run(s, "develop.beginInteraction"), "null");
  for (int i = 1; i <= 10; ++i) {
    ASSERT_EQ(dev_run(s, "develop.set", R"({"control": "light.exposure", "value": )" + std::to_string(i / 10.0) + "}"), "null");
  }
  EXPECT_TRUE(s.undo.empty());
  ASSERT_EQ(dev_run(s, "develop.endInteraction"), "null");
  ASSERT_EQ(s.undo.size(), 1u);
  EXPECT_EQ(s.undo.back().label, "Edit");
  EXPECT_EQ(s.catalog.photo(1)->history.size(), history + 1);
  EXPECT_EQ(s.catalog.photo(1)->history.back().label, "Edit");
  EXPECT_EQ(dev_settings(s, 1).light.exposure, 1.0);
  ASSERT_EQ(dev_run(s, "edit.undo"), R"({"undone":"Edit"})");
  EXPECT_EQ(dev_settings(s, 1).light.exposure, 0.0);
}

TEST(DevelopInteraction, CancelAndEmptyGesturesLeaveNoTrace) {
  Session s = dev_session();
  ASSERT_EQ(dev_run(s, "develop.set", R"({"control": "light.contrast", "value": 5})"), "null");
  ASSERT_EQ(dev_run(s, "edit.undo").substr(0, 1), "{");
  const std::string start = s.catalog.to_snapshot();
  const auto redo = s.redo.size();
  ASSERT_EQ(dev_run(s, "develop.beginInteraction", R"({"label": "Exposure"})"), "null");
  ASSERT_EQ(dev_run(s, "develop.set", R"({"control": "light.exposure", "value": 2})"), "null");
  ASSERT_EQ(dev_run(s, "develop.cancelInteraction"), "null");
  EXPECT_EQ(s.catalog.to_snapshot(), start);
  EXPECT_TRUE(s.undo.empty());
  EXPECT_EQ(s.redo.size(), redo);

  ASSERT_EQ(dev_run(s, "develop.beginInteraction"), "null");
  ASSERT_EQ(dev_run(s, "develop.set", R"({"control": "light.exposure", "value": 2})"), "null");
  ASSERT_EQ(dev_run(s, "develop.set", R"({"control": "light.exposure", "value": 0})"), "null");
  ASSERT_EQ(dev_run(s, "develop.endInteraction"), "null");
  EXPECT_TRUE(s.undo.empty());
  // Ending where it began leaves not even the live steps' edit time.
  EXPECT_EQ(s.catalog.to_snapshot(), start);
  // Nor a -0 that equals the 0 it replaced.
  ASSERT_EQ(dev_run(s, "develop.beginInteraction"), "null");
  ASSERT_EQ(dev_run(s, "develop.merge", R"({"settings": {"light": {"exposure": -0.0}}})"), "null");
  ASSERT_EQ(dev_run(s, "develop.endInteraction"), "null");
  EXPECT_TRUE(s.undo.empty());
  EXPECT_EQ(s.catalog.to_snapshot(), start);
  EXPECT_EQ(dev_run(s, "develop.endInteraction"), "null");
  EXPECT_EQ(dev_run(s, "develop.cancelInteraction"), "null");

  // A second begin commits the first gesture under its own label.
  ASSERT_EQ(dev_run(s, "develop.beginInteraction", R"({"label": "First"})"), "null");
  ASSERT_EQ(dev_run(s, "develop.set", R"({"control": "light.exposure", "value": 1})"), "null");
  ASSERT_EQ(dev_run(s, "develop.beginInteraction", R"({"label": "Second"})"), "null");
  ASSERT_EQ(s.undo.size(), 1u);
  EXPECT_EQ(s.undo.back().label, "First");
  ASSERT_EQ(dev_run(s, "develop.cancelInteraction"), "null");
}

TEST(DevelopInteraction, ChangesMidDragCommitTheDragFirst) {
  // Whatever commits onto the dragged photo mid-drag, undoing everything
  // returns to the settings and History the drag began from.
  struct Case {
    const char* id;
    const char* params;
    bool ends_drag;
  };
  const Case cases[] = {
      {"photo.rotateLeft", "{}", true},
      {"photo.rotateRight", "{}", true},
      {"photo.flipHorizontal", "{}", true},
      {"photo.flipVertical", "{}", true},
      {"photo.rate", R"({"rating": 3})", true},
      {"photo.rotateRight", R"({"ids": [2]})", false},  // another photo: the drag goes on
      {"develop.paste", R"({"ids": [1, 2]})", true},
  };
  for (const Case& c : cases) {
    Session s = dev_session();
    ASSERT_EQ(dev_run(s, "develop.set", R"({"control": "light.contrast", "value": 12})"), "null");
    ASSERT_EQ(dev_run(s, "develop.copy").substr(0, 1), "{");
    const std::string start = dev_settings(s, 1).to_json_text();
    const std::string start_two = dev_settings(s, 2).to_json_text();
    const std::size_t history = s.catalog.photo(1)->history.size();
    const std::size_t steps = s.undo.size();
    ASSERT_EQ(dev_run(s, "develop.beginInteraction", R"({"label": "Exposure"})"), "null");
    for (double v : {0.4, 0.8}) {
      ASSERT_EQ(dev_run(s, "develop.set", R"({"control": "light.exposure", "value": )" + std::to_string(v) + "}"),
                "null");
    }
    ASSERT_EQ(dev_run(s, c.id, c.params).substr(0, 1), "{") << c.id;
    EXPECT_EQ(s.interaction.has_value(), !c.ends_drag) << c.id;
    ASSERT_EQ(dev_run(s, "develop.set", R"({"control": "light.exposure", "value": 1.2})"), "null");
    ASSERT_EQ(dev_run(s, "develop.endInteraction"), "null");
    EXPECT_EQ(dev_settings(s, 1).light.exposure, 1.2) << c.id;
    while (s.undo.size() > steps) ASSERT_TRUE(s.undo_step()) << c.id;
    EXPECT_EQ(dev_settings(s, 1).to_json_text(), start) << c.id;
    EXPECT_EQ(dev_settings(s, 2).to_json_text(), start_two) << c.id;
    EXPECT_EQ(s.catalog.photo(1)->history.size(), history) << c.id;
  }
}

// ---- Copy, paste, sync, Auto Sync ----

TEST(DevelopCopy, CopyPasteSync) {
  Session s = dev_session();
  ASSERT_EQ(dev_run(s, "develop.set", R"({"values": {"light.exposure": 1, "crop.angle": 5}})"), "null");
  const std::string refused = dev_run(s, "develop.copy", R"({"groups": ["nope"]})");
  EXPECT_TRUE(refused.starts_with(dev_bad("develop.copy", "invalid `groups`: "))) << refused;
  const std::string copied = dev_run(s, "develop.copy");
  EXPECT_TRUE(copied.starts_with(R"({"groups":["profile","treatment","whiteBalance","light")")) << copied;
  EXPECT_EQ(dev_run(s, "develop.paste", R"({"ids": [2, 3, 99]})"), R"({"changed":2})");
  EXPECT_EQ(s.undo.back().label, "Paste Settings");
  EXPECT_EQ(dev_settings(s, 2).light.exposure, 1.0);
  EXPECT_EQ(dev_settings(s, 2).crop.geometry.angle, 0.0);
  EXPECT_EQ(dev_run(s, "develop.paste", R"({"ids": [4], "groups": ["crop"]})"), R"({"changed":1})");
  EXPECT_EQ(dev_settings(s, 4).light.exposure, 0.0);

  EXPECT_EQ(dev_run(s, "develop.copy", R"({"groups": []})"), R"({"groups":[]})");
  EXPECT_EQ(*s.clipboard, json::Value::object());
  EXPECT_EQ(dev_run(s, "develop.copy", R"({})"), R"({"groups":[]})");

  s.selection = view::Selection{{1, 2, 3}, 1};
  EXPECT_EQ(dev_run(s, "develop.set", R"({"control": "light.shadows", "value": 30})"), "null");
  EXPECT_EQ(dev_run(s, "develop.sync"), R"({"changed":2})");
  EXPECT_EQ(dev_settings(s, 3).light.shadows, 30.0);
  s.selection = view::Selection{{1}, 1};
  EXPECT_EQ(dev_run(s, "develop.sync"), R"({"changed":0})");

  EXPECT_EQ(dev_run(s, "develop.pastePrevious"), dev_bad("develop.pastePrevious", "no previous photo"));
  ASSERT_EQ(dev_run(s, "library.select", R"({"ids": [4]})").substr(0, 1), "{");
  EXPECT_EQ(s.previous, std::optional<PhotoId>{1});
  EXPECT_EQ(dev_run(s, "develop.pastePrevious"), R"({"changed":1,"from":1})");
  EXPECT_EQ(s.undo.back().label, "Paste from Previous");
  EXPECT_EQ(dev_run(s, "develop.pastePrevious", R"({"ids": [1]})"), R"({"changed":0,"from":1})");

  EXPECT_EQ(dev_run(s, "develop.autoSync"), R"({"on":true})");
  EXPECT_EQ(dev_run(s, "develop.autoSync", R"({"on": "yes"})"), R"({"on":false})");
  EXPECT_EQ(dev_run(s, "develop.autoSync", R"({"on": false})"), R"({"on":false})");
}

TEST(DevelopCopy, AutoSyncInteractionIsOneStepForAllThree) {
  Session s = dev_session();
  // Spots and red-eye records of the other photos must stay.
  for (PhotoId id : {2, 3}) {
    DevelopSettings own = dev_settings(s, id);
    own.spots.emplace_back();
    own.red_eye.emplace_back();
    ASSERT_TRUE(s.set_develop(id, own, "Own"));
  }
  const auto spots2 = dev_settings(s, 2).spots;
  const auto eyes3 = dev_settings(s, 3).red_eye;
  s.selection = view::Selection{{1, 2, 3}, 1};
  const std::size_t steps = s.undo.size();
  ASSERT_EQ(dev_run(s, "develop.autoSync", R"({"on": true})"), R"({"on":true})");
  ASSERT_EQ(dev_run(s, "develop.beginInteraction", R"({"label": "Exposure"})"), "null");
  for (int i = 1; i <= 10; ++i) {
    ASSERT_EQ(dev_run(s, "develop.set", R"({"control": "light.exposure", "value": )" + std::to_string(i * 0.2) + "}"), "null");
  }
  ASSERT_EQ(dev_run(s, "develop.endInteraction"), "null");
  ASSERT_EQ(s.undo.size(), steps + 1);
  for (PhotoId id : {1, 2, 3}) EXPECT_DOUBLE_EQ(dev_settings(s, id).light.exposure, 2.0) << id;
  EXPECT_EQ(dev_settings(s, 2).spots, spots2);
  EXPECT_EQ(dev_settings(s, 3).red_eye, eyes3);
  EXPECT_EQ(dev_settings(s, 4).light.exposure, 0.0);
  ASSERT_EQ(dev_run(s, "edit.undo").substr(0, 1), "{");
  for (PhotoId id : {1, 2, 3}) EXPECT_EQ(dev_settings(s, id).light.exposure, 0.0) << id;
}

// ---- Presets ----

TEST(DevelopPresets, ListAndApply) {
  Session s = dev_session();
  // One built-in of our own in place of the shipped looks, so the list's
  // order and the user presets' numbers are known.
  s.presets.clear();
  develop::presets::Preset warm;
  warm.id = "qv.warm";
  warm.name = "Warm";
  warm.group = "Looks";
  warm.settings = dev_params(R"({"light": {"exposure": 1}})");
  warm.builtin = true;
  s.presets.push_back(warm);
  const auto stamp = s.presets_generation;

  EXPECT_EQ(dev_run(s, "preset.apply", R"({"id": 7})"), dev_bad("preset.apply", "missing id"));
  EXPECT_EQ(dev_run(s, "preset.apply", R"({"id": "no"})"), dev_bad("preset.apply", "unknown preset `no`"));
  struct Amount {
    std::string_view params;
    double exposure;
  };
  for (const Amount& a : {Amount{R"({"id": "qv.warm", "amount": 250})", 2.0}, Amount{R"({"id": "qv.warm", "amount": -5})", 0.0},
                          Amount{R"({"id": "qv.warm", "amount": "x"})", 1.0}, Amount{R"({"id": "qv.warm", "amount": 50})", 0.5}}) {
    Session t = dev_session();
    t.presets.push_back(warm);
    EXPECT_EQ(dev_run(t, "preset.apply", a.params), "null");
    EXPECT_DOUBLE_EQ(dev_settings(t, 1).light.exposure, a.exposure) << a.params;
    EXPECT_EQ(t.undo.back().label, "Preset: Warm");
  }
  EXPECT_EQ(dev_run(s, "preset.apply", R"({"id": "qv.warm", "ids": [55]})"), "null");
  EXPECT_EQ(s.undo.back().label, "Preset: Warm");

  EXPECT_EQ(dev_run(s, "preset.create", R"({"name": "Warm Evening", "groups": ["light"]})"), R"({"id":"user.1.warm-evening"})");
  EXPECT_GT(s.presets_generation, stamp);
  EXPECT_EQ(s.presets.back().group, "User Presets");
  EXPECT_EQ(dev_run(s, "preset.create", R"({"name": "Empty", "groups": []})"), R"({"id":"user.2.empty"})");
  EXPECT_EQ(s.presets.back().settings, json::Value::object());

  EXPECT_EQ(dev_run(s, "preset.favorite", R"({"id": "qv.warm"})"), "null");
  EXPECT_TRUE(s.presets.front().favorite);
  EXPECT_EQ(dev_run(s, "preset.rename", R"({"id": "qv.warm", "name": "X"})"), dev_bad("preset.rename", "built-in presets can't be changed"));
  EXPECT_EQ(dev_run(s, "preset.rename", R"({"id": "nope"})"), dev_bad("preset.rename", "missing name"));
  EXPECT_EQ(dev_run(s, "preset.rename", R"({"id": "user.1.warm-evening", "name": "   "})"), dev_bad("preset.rename", "missing name"));
  EXPECT_EQ(dev_run(s, "preset.rename", R"({"id": "user.1.warm-evening", "name": "  Dusk "})"), "null");
  EXPECT_EQ(s.presets[1].name, "Dusk");
  EXPECT_EQ(dev_run(s, "preset.move", R"({"id": "user.1.warm-evening", "group": "Mine"})"), "null");
  EXPECT_EQ(s.presets[1].group, "Mine");
  EXPECT_EQ(dev_run(s, "preset.move", R"({"id": "zzz", "group": "Mine"})"), dev_bad("preset.move", "unknown preset `zzz`"));

  ASSERT_EQ(dev_run(s, "develop.set", R"({"values": {"light.exposure": 3, "color.vibrance": 10}})"), "null");
  EXPECT_EQ(dev_run(s, "preset.update", R"({"id": "user.1.warm-evening"})"), "null");
  EXPECT_EQ(json::print(*s.presets[1].settings.find("light")->find("exposure")), "3.0");
  EXPECT_EQ(s.presets[1].settings.find("color"), nullptr);

  EXPECT_EQ(dev_run(s, "preset.delete", R"({"id": "qv.warm"})"), dev_bad("preset.delete", "built-in presets can't be deleted"));
  EXPECT_EQ(dev_run(s, "preset.delete", R"({"id": "none"})"), dev_bad("preset.delete", "unknown preset"));
  EXPECT_EQ(dev_run(s, "preset.delete", R"({"id": "user.1.warm-evening"})"), "null");
  EXPECT_EQ(s.presets.size(), 2u);
  EXPECT_EQ(s.presets[1].id, "user.2.empty");
}

// ---- Versions and history ----

TEST(DevelopHistory, Versions) {
  Session s = dev_session();
  ASSERT_EQ(dev_run(s, "version.create"), "null");
  ASSERT_EQ(dev_run(s, "develop.set", R"({"control": "light.exposure", "value": 1})"), "null");
  ASSERT_EQ(dev_run(s, "version.create", R"({"name": 5})"), "null");
  ASSERT_EQ(dev_run(s, "version.create", R"({"name": ""})"), "null");
  const auto& versions = s.catalog.photo(1)->versions;
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[0].name, "Version 1");
  EXPECT_EQ(versions[1].name, "Version 2");
  EXPECT_EQ(versions[2].name, "");
  EXPECT_EQ(s.undo.back().label, "Create Version");

  EXPECT_EQ(dev_run(s, "version.restore", R"({"index": -1})"), dev_bad("version.restore", "`index` must be a non-negative integer"));
  EXPECT_EQ(dev_run(s, "version.restore", R"({"index": 3})"), dev_bad("version.restore", "no such version"));
  EXPECT_EQ(dev_run(s, "version.restore", R"({})"), dev_bad("version.restore", "missing number `index`"));
  EXPECT_EQ(dev_run(s, "version.restore", R"({"index": 0.9})"), "null");
  EXPECT_EQ(dev_settings(s, 1).light.exposure, 0.0);
  EXPECT_EQ(s.undo.back().label, "Restore Version 1");

  EXPECT_EQ(dev_run(s, "version.rename", R"({"index": 0, "name": " "})"), dev_bad("version.rename", "missing name"));
  EXPECT_EQ(dev_run(s, "version.rename", R"({"index": 0, "name": " Base "})"), "null");
  EXPECT_EQ(s.catalog.photo(1)->versions[0].name, "Base");
  ASSERT_EQ(dev_run(s, "develop.set", R"({"control": "light.exposure", "value": 2})"), "null");
  EXPECT_EQ(dev_run(s, "version.update", R"({"index": 2})"), "null");
  EXPECT_EQ(s.catalog.photo(1)->versions[2].settings->light.exposure, 2.0);
  EXPECT_EQ(s.undo.back().label, "Update Version");
  EXPECT_EQ(dev_run(s, "version.delete", R"({"index": 1})"), "null");
  EXPECT_EQ(s.catalog.photo(1)->versions.size(), 2u);
  EXPECT_EQ(s.undo.back().label, "Delete Version");
}

TEST(DevelopHistory, Steps) {
  Session s = dev_session();
  EXPECT_EQ(dev_run(s, "history.previous"), "command `history.previous` is not available right now: at the first History step");
  EXPECT_EQ(dev_run(s, "history.restore", R"({"index": 0})"), dev_bad("history.restore", "no such step"));
  for (int i = 1; i <= 5; ++i) {
    ASSERT_EQ(dev_run(s, "develop.set", R"({"control": "light.exposure", "value": )" + std::to_string(i) + "}"), "null");
  }
  ASSERT_EQ(s.catalog.photo(1)->history.size(), 5u);
  EXPECT_EQ(dev_run(s, "history.restore", R"({"index": -1})"), dev_bad("history.restore", "no such step"));
  EXPECT_EQ(dev_run(s, "history.previous"), "null");
  EXPECT_EQ(s.catalog.photo(1)->history_cursor, std::optional<std::uint64_t>{3});
  EXPECT_EQ(dev_settings(s, 1).light.exposure, 4.0);
  EXPECT_EQ(s.undo.back().label, "History: Exposure");
  EXPECT_EQ(dev_run(s, "history.next"), "null");
  EXPECT_EQ(s.catalog.photo(1)->history_cursor, std::nullopt);
  EXPECT_EQ(dev_run(s, "history.next"), "command `history.next` is not available right now: at the latest History step");
  EXPECT_EQ(dev_run(s, "history.restore", R"({"index": 2.5})"), "null");
  EXPECT_EQ(dev_settings(s, 1).light.exposure, 3.0);
  ASSERT_EQ(dev_run(s, "develop.set", R"({"control": "light.contrast", "value": 9})"), "null");
  EXPECT_EQ(s.catalog.photo(1)->history.size(), 4u);
  EXPECT_EQ(dev_run(s, "history.clear"), "null");
  ASSERT_EQ(s.catalog.photo(1)->history.size(), 1u);
  EXPECT_EQ(s.catalog.photo(1)->history[0].label, "Cleared History");
  EXPECT_EQ(*s.catalog.photo(1)->history[0].settings, dev_settings(s, 1));
}

TEST(DevelopHistory, TheTwoHundredAndFirstEditDropsTheOldest) {
  Session s = dev_session(1);
  for (int i = 0; i < 201; ++i) {
    ASSERT_EQ(dev_run(s, "develop.merge", R"({"settings": {}, "label": "E)" + std::to_string(i) + "\"}"), "null");
  }
  const auto& history = s.catalog.photo(1)->history;
  ASSERT_EQ(history.size(), 200u);
  EXPECT_EQ(history.front().label, "E1");
  EXPECT_EQ(history.back().label, "E200");
}

// ---- Before and after ----

TEST(DevelopBefore, SetSwapAndRender) {
  Session s = dev_session();
  EXPECT_EQ(dev_run(s, "beforeAfter.setBefore"), R"({"before":"custom"})");
  const DevelopSettings pinned = dev_settings(s, 1);
  ASSERT_EQ(dev_run(s, "develop.set", R"({"control": "light.exposure", "value": 1})"), "null");
  EXPECT_EQ(*s.before.at(1), pinned);
  EXPECT_EQ(dev_run(s, "beforeAfter.setBefore", R"({"source": "original"})"), R"({"before":"import"})");
  EXPECT_EQ(dev_run(s, "beforeAfter.setBefore", R"({"source": "History"})"),
            dev_bad("beforeAfter.setBefore", "unknown source `History` (import, current, history, version)"));
  EXPECT_EQ(dev_run(s, "beforeAfter.setBefore", R"({"source": "history", "index": 1})"),
            dev_bad("beforeAfter.setBefore", "no history step 1"));
  EXPECT_EQ(dev_run(s, "beforeAfter.setBefore", R"({"source": "history", "index": 1.5})"),
            dev_bad("beforeAfter.setBefore", "history needs `index`"));
  EXPECT_EQ(dev_run(s, "beforeAfter.setBefore", R"({"source": "version", "name": "a"})"),
            dev_bad("beforeAfter.setBefore", "no version `a`"));

  // A swap without a custom Before gives the import look and pins the old
  // settings; a second swap puts them back.
  EXPECT_EQ(dev_run(s, "beforeAfter.swap"), R"({"before":"custom"})");
  EXPECT_EQ(dev_settings(s, 1).light.exposure, 0.0);
  EXPECT_EQ(s.before.at(1)->light.exposure, 1.0);
  EXPECT_EQ(s.undo.back().label, "Swap Before and After");
  EXPECT_EQ(dev_run(s, "beforeAfter.swap"), R"({"before":"custom"})");
  EXPECT_EQ(dev_settings(s, 1).light.exposure, 1.0);
  EXPECT_EQ(dev_run(s, "beforeAfter.resetBefore"), R"({"before":"import"})");
  EXPECT_EQ(dev_run(s, "beforeAfter.copyBeforeToAfter"), R"({"before":"import"})");
  EXPECT_EQ(dev_settings(s, 1).light.exposure, 0.0);

  ASSERT_EQ(dev_run(s, "develop.set", R"({"values": {"light.exposure": 2, "crop.angle": 8}})"), "null");
  const DevelopSettings before = s.before_settings(1);
  EXPECT_EQ(before.light.exposure, 0.0);
  EXPECT_EQ(before.crop, dev_settings(s, 1).crop);
}

// ---- Property: random sequences undo and redo byte for byte ----

// The settings, versions and History of the photos, as stored. Compared by
// value after every sequence; turned into text only to show a difference,
// since formatting a History that grows over the whole run would cost more
// than the commands under test.
struct DevPhotoState {
  catalog::model::SharedSettings develop;
  std::vector<catalog::model::Version> versions;
  std::vector<catalog::model::HistoryStep> history;
  std::optional<std::uint64_t> history_cursor;
  std::optional<std::string> edited;

  friend bool operator==(const DevPhotoState& a, const DevPhotoState& b) {
    return *a.develop == *b.develop && a.versions == b.versions && a.history == b.history &&
           a.history_cursor == b.history_cursor && a.edited == b.edited;
  }
};
using DevState = std::vector<DevPhotoState>;

DevState dev_state(const Session& s, std::span<const PhotoId> ids) {
  DevState out;
  for (PhotoId id : ids) {
    auto photo = s.catalog.photo(id);
    out.push_back({photo->develop, photo->versions, photo->history, photo->history_cursor, photo->edited});
  }
  return out;
}

std::string dev_state_text(const DevState& state) {
  std::string out;
  for (const auto& photo : state) {
    out += photo.develop->to_json_text();
    for (const auto& v : photo.versions) out += v.name + v.created + v.settings->to_json_text();
    for (const auto& h : photo.history) out += h.label + h.settings->to_json_text();
    out += photo.history_cursor ? std::to_string(*photo.history_cursor) : "-";
    out += photo.edited.value_or("-") + "\n";
  }
  return out;
}

// Where two states first differ, with some context.
std::string dev_first_difference(const DevState& got, const DevState& want) {
  const std::string a = dev_state_text(got);
  const std::string b = dev_state_text(want);
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const std::size_t from = at > 300 ? at - 300 : 0;
  return "\n  got:  " + a.substr(from, 400) + "\n  want: " + b.substr(from, 400);
}

TEST(DevelopProperty, RandomSequencesUndoAndRedoExactly) {
  Session s = Session::with_demo();
  std::vector<PhotoId> ids;
  for (const auto& [id, photo] : s.catalog.photos()) ids.push_back(id);
  ASSERT_GE(ids.size(), 5u);
  s.selection = view::Selection{{ids[0], ids[1], ids[2]}, ids[0]};
  s.presets.push_back(develop::presets::Preset{"qv.p", "P", "G", dev_params(R"({"light": {"contrast": 25}})"), false, true});
  std::mt19937 random(44);
  const char* const commands[][2] = {
      {"develop.set", R"({"control": "light.exposure", "value": %})"},
      {"develop.set", R"({"values": {"wb.temp": %, "crop.angle": %}})"},
      {"develop.set", R"({"control": "light.contrast", "value": %, "ids": [@]})"},
      {"develop.adjust", R"({"control": "crop.angle", "delta": %})"},
      {"develop.merge", R"({"settings": {"color": {"vibrance": %}}})"},
      {"develop.reset", R"({"ids": [@]})"},
      {"develop.resetSection", R"({"section": "light"})"},
      {"develop.resetControl", R"({"control": "wb.temp"})"},
      {"develop.sectionEnabled", R"({"section": "color", "enabled": false})"},
      {"develop.beginInteraction", "{}"},
      {"develop.endInteraction", "{}"},
      {"develop.cancelInteraction", "{}"},
      {"develop.copy", "{}"},
      {"develop.paste", R"({"ids": [@]})"},
      {"develop.sync", "{}"},
      {"develop.autoSync", "{}"},
      {"preset.apply", R"({"id": "qv.p", "amount": %})"},
      {"version.create", "{}"},
      {"version.restore", R"({"index": 0})"},
      {"version.update", R"({"index": 0})"},
      {"version.delete", R"({"index": 0})"},
      {"history.previous", "{}"},
      {"history.next", "{}"},
      {"history.restore", R"({"index": 1})"},
      {"history.clear", "{}"},
      {"beforeAfter.swap", "{}"},
      {"beforeAfter.copyBeforeToAfter", "{}"},
  };
  // Each sequence starts where the last ended; undoing its steps must give
  // back its start byte for byte, redoing them its end. (Changing the
  // active photo is left out: the automatic version of the photo left is
  // made outside undo by design.)
  const std::span<const PhotoId> used(ids.data(), 5);
  const int sequences = ::osprane::testing::rounds(1000, 300);
  for (int sequence = 0; sequence < sequences; ++sequence) {
    const DevState start = dev_state(s, used);
    const std::uint64_t commits_before = s.commits;
    const int length = 1 + static_cast<int>(random() % 8);
    std::string trace;
    for (int step = 0; step < length; ++step) {
      const auto& c = commands[random() % std::size(commands)];
      std::string params = c[1];
      for (std::size_t at; (at = params.find('%')) != std::string::npos;) {
        params.replace(at, 1, std::to_string(static_cast<int>(random() % 200) - 100));
      }
      for (std::size_t at; (at = params.find('@')) != std::string::npos;) {
        params.replace(at, 1, std::to_string(ids[random() % 5]));
      }
      auto answer = s.execute(c[0], dev_params(params));
      trace += std::string(c[0]) + " " + params + " -> " + (answer ? json::print(*answer) : answer.error().display()) + "\n";
      if (answer) {
        ASSERT_TRUE(json::parse(json::print(*answer)).has_value());
      }
    }
    ASSERT_EQ(dev_run(s, "develop.endInteraction"), "null");
    const DevState end = dev_state(s, used);
    const std::uint64_t steps = s.commits - commits_before;
    for (std::uint64_t i = 0; i < steps; ++i) ASSERT_TRUE(s.undo_step().has_value());
    const DevState undone = dev_state(s, used);
    ASSERT_TRUE(undone == start) << "sequence " << sequence << "\n" << trace << dev_first_difference(undone, start);
    for (std::uint64_t i = 0; i < steps; ++i) ASSERT_TRUE(s.redo_step().has_value());
    const DevState redone = dev_state(s, used);
    ASSERT_TRUE(redone == end) << "sequence " << sequence << "\n" << trace << dev_first_difference(redone, end);
  }
}

}  // namespace
}  // namespace osprane::engine
