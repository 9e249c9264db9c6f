// The mask commands through Session::execute: shapes, components, brush
// strokes and bridges, management, the answers without the segmentation
// model, and the AI-mask jobs against a fake worker runner.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/cmd/masks.h"
#include "engine/segment/segmenter.h"
#include "engine/segment/session_jobs.h"
#include "engine/session.h"
#include "engine/testing/session_fixture.h"
#include "json/codec.h"
#include "json/value.h"

namespace osprane::engine {
namespace {

namespace fs = std::filesystem;
namespace mk = cmd::masks;
using develop::settings::BrushStroke;
using develop::settings::DevelopSettings;
using develop::settings::MaskShape;
using develop::settings::SegMask;

json::Value mt_params(std::string_view text) { return *json::parse(text); }

std::string mt_run(Session& s, std::string_view id, std::string_view params = "{}") {
  auto r = s.execute(id, mt_params(params));
  return r ? json::print(*r) : r.error().display();
}

std::string mt_bad(std::string_view id, std::string_view message) {
  return "invalid parameters for `" + std::string(id) + "`: " + std::string(message);
}

// Photos 1..n, photo 1 active; no model folder.
Session mt_session(std::uint64_t n = 2) {
  ::unsetenv("OSPRANE_SAM3_REMOTE");
  ::unsetenv("OSPRANE_SAM3_MIRRORS");
  Session s;
  fixtures::add_photos(s, n);
  s.selection = view::Selection::single(1);
  return s;
}

const DevelopSettings& mt_settings(const Session& s, PhotoId id = 1) { return *s.catalog.photo(id)->develop; }

std::string mt_develop(Session& s) { return mt_run(s, "develop.get", "{}"); }

struct MtTempDir {
  fs::path path;
  MtTempDir() {
    path = fs::temp_directory_path() /
           ("osprane-masks-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    fs::create_directories(path);
  }
  ~MtTempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  static std::atomic<int>& counter() {
    static std::atomic<int> n{0};
    return n;
  }
};

void mt_install_model(const fs::path& dir) {
  for (const char* name : {"model.safetensors", "vocab.json", "merges.txt"}) std::ofstream(dir / name) << "x";
}

// A whole-photo segmentation with a small positive block around (0.5, 0.5).
SegMask mt_seg() {
  std::vector<float> logits(288 * 288, -4.0f);
  for (int r = 130; r < 158; ++r)
    for (int c = 130; c < 158; ++c) logits[static_cast<std::size_t>(r * 288 + c)] = 4.0f;
  return SegMask::from_logits(288, logits);
}

// ---- Shapes and the shared rules ----

TEST(MaskShapes, ShapeFromDefaultsAndPointRules) {
  auto linear = mk::shape_from("linear", mt_params(R"({"start": [0.1], "end": [0.1, 0.2, 0.3]})"));
  ASSERT_TRUE(linear);
  EXPECT_EQ(linear->as<MaskShape::Linear>()->start, (geom::Point{0.5, 0.25}));
  EXPECT_EQ(linear->as<MaskShape::Linear>()->end, (geom::Point{0.1, 0.2}));
  auto half = mk::shape_from("linear", mt_params(R"({"start": [0.1, "x"]})"));
  EXPECT_EQ(half->as<MaskShape::Linear>()->start, (geom::Point{0.5, 0.25}));
  auto range = mk::shape_from("colorRange", mt_params(R"({"samples": [[0.1, 0.2], [0.1, 0.2, 0.3]]})"));
  ASSERT_EQ(range->as<MaskShape::ColorRange>()->samples.size(), 1u);
  EXPECT_EQ(range->as<MaskShape::ColorRange>()->refine, 50.0);
  for (std::string_view kind : {"Sky", "depthRange", "people", ""}) {
    auto refused = mk::shape_from(kind, json::Value::object());
    ASSERT_FALSE(refused) << kind;
    EXPECT_EQ(refused.error().get<EngineError::InvalidParams>()->message, mk::unknown_kind_message(kind));
  }
}

TEST(MaskShapes, MaskIdRule) {
  EXPECT_EQ(*mk::mask_id(mt_params(R"({"id": 4294967301})"), std::nullopt), 5u);
  for (std::string_view p : {R"({"id": -1})", R"({"id": 2.5})", R"({"id": "3"})", R"({"id": null})"}) {
    EXPECT_EQ(*mk::mask_id(mt_params(p), 9u), 9u) << p;
    EXPECT_EQ(mk::mask_id(mt_params(p), std::nullopt).error().display(), mt_bad("", "no mask selected (give `id`)"));
  }
}

TEST(MaskCreate, AddDefaultsAndNextId) {
  Session s = mt_session();
  EXPECT_EQ(mt_run(s, "mask.add"), R"({"activeMask":1})");
  const auto& m = mt_settings(s).masks.at(0);
  EXPECT_EQ(m.name, "Mask 1");
  const auto* radial = m.components.at(0).shape.as<MaskShape::Radial>();
  ASSERT_NE(radial, nullptr);
  EXPECT_EQ(radial->center, (geom::Point{0.5, 0.5}));
  EXPECT_EQ(radial->rx, 0.22);
  EXPECT_EQ(radial->ry, 0.16);
  EXPECT_EQ(radial->feather, 50.0);
  EXPECT_EQ(m.adjust.amount, 100.0);
  // Ids 3 and 7 give 8.
  DevelopSettings settings = mt_settings(s);
  settings.masks.at(0).id = 3;
  settings.masks.push_back(settings.masks.at(0));
  settings.masks.back().id = 7;
  ASSERT_TRUE(s.set_develop(1, settings, "setup"));
  EXPECT_EQ(mt_run(s, "mask.add", R"({"kind": "sky", "name": ""})"), R"({"activeMask":8})");
  EXPECT_EQ(mt_settings(s).masks.back().name, "");
  EXPECT_EQ(s.undo.back().label, "Add Mask");
}

TEST(MaskCreate, ComponentsAndUpdate) {
  Session s = mt_session();
  ASSERT_EQ(mt_run(s, "mask.add", R"({"kind": "brush"})"), R"({"activeMask":1})");
  EXPECT_EQ(mt_run(s, "mask.addComponent", R"({"op": "Subtract", "kind": "linear"})").substr(0, 44),
            mt_bad("mask.addComponent", "").substr(0, 44));
  EXPECT_EQ(mt_run(s, "mask.addComponent", R"({"kind": "radial", "op": "subtract", "invert": true})"),
            R"({"activeMask":1})");
  ASSERT_EQ(mt_settings(s).masks[0].components.size(), 2u);
  EXPECT_TRUE(mt_settings(s).masks[0].components[1].invert);
  EXPECT_EQ(mt_run(s, "mask.component", R"({"component": 0, "action": "flip"})"),
            mt_bad("mask.component", R"(unknown action "flip" (invert|duplicate|delete|rename|op))"));
  EXPECT_EQ(mt_run(s, "mask.component", R"({"component": 0, "action": "rename", "name": " Top "})"),
            R"({"activeMask":1})");
  EXPECT_EQ(mt_settings(s).masks[0].components[0].name, std::optional<std::string>("Top"));
  EXPECT_EQ(mt_run(s, "mask.component", R"({"component": 0, "action": "rename", "name": "  "})"),
            R"({"activeMask":1})");
  EXPECT_FALSE(mt_settings(s).masks[0].components[0].name);
  EXPECT_EQ(mt_run(s, "mask.component", R"({"component": 5, "action": "invert"})"),
            mt_bad("mask.component", "no such component"));
  const std::string before = mt_develop(s);
  EXPECT_EQ(mt_run(s, "mask.update", "{}").rfind(mt_bad("mask.update", ""), 0), 0u);
  EXPECT_EQ(mt_develop(s), before);
  EXPECT_EQ(mt_run(s, "mask.update", R"({"component": 1, "shape": {"kind": "sky"}})"), R"({"activeMask":1})");
  EXPECT_TRUE(mt_settings(s).masks[0].components[1].shape.is<MaskShape::Sky>());
  EXPECT_TRUE(mt_settings(s).masks[0].components[1].invert);
  // Deleting the only component of the only mask removes the mask.
  ASSERT_EQ(mt_run(s, "mask.component", R"({"component": 1, "action": "delete"})"), R"({"activeMask":1})");
  EXPECT_EQ(mt_run(s, "mask.component", R"({"component": 0, "action": "delete"})"), R"({"activeMask":null})");
  EXPECT_TRUE(mt_settings(s).masks.empty());
}

// ---- Brush strokes ----

TEST(MaskBrush, NewMaskPressureAndRefusals) {
  Session s = mt_session();
  EXPECT_EQ(mt_run(s, "mask.brushStroke", R"({"points": [[0.1, 0.1], [0.2, 0.2]], "pressure": [0.5, 1.5]})"),
            R"({"activeMask":1,"connected":false})");
  EXPECT_EQ(mt_settings(s).masks.at(0).components.at(0).shape.as<MaskShape::Brush>()->strokes.at(0).pressure,
            (std::vector<float>{0.5f, 1.0f}));
  const std::string before = mt_develop(s);
  const std::size_t steps = s.undo.size();
  struct Case {
    std::string_view params;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({})", "missing points"},
      {R"({"points": {"x": 1}})", "missing points"},
      {R"({"points": [[0.1, 0.1], [0.2, 0.2]], "pressure": [0.5, "x"]})", "pressure must be a list of numbers 0..1"},
      {R"({"points": [[0.1, 0.1], [0.2, 0.2]], "pressure": 0.5})", "pressure must be a list of numbers 0..1"},
      {R"({"points": [[0.1, 0.1], [0.2, 0.2]], "pressure": [1, 1, 1]})", "pressure has more values than points"},
      {R"({"points": [[0.1, 0.1], "x", [0.2]], "pressure": [1, 1]})", "pressure has more values than points"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mt_run(s, "mask.brushStroke", c.params), mt_bad("mask.brushStroke", c.message)) << c.params;
  }
  // A huge stroke is refused before it is copied.
  std::string huge = R"({"points": [)";
  for (int i = 0; i < 70000; ++i) huge += (i ? ",[0.5,0.5]" : "[0.5,0.5]");
  huge += "]}";
  EXPECT_EQ(mt_run(s, "mask.brushStroke", huge), mt_bad("mask.brushStroke", "too many points (at most 65536)"));
  EXPECT_EQ(mt_develop(s), before);
  EXPECT_EQ(s.undo.size(), steps);
}

TEST(MaskBrush, TargetsAndComponentChoice) {
  Session s = mt_session();
  ASSERT_EQ(mt_run(s, "mask.add", R"({"kind": "brush"})"), R"({"activeMask":1})");
  ASSERT_EQ(mt_run(s, "mask.addComponent", R"({"kind": "radial"})"), R"({"activeMask":1})");
  ASSERT_EQ(mt_run(s, "mask.add"), R"({"activeMask":2})");
  // Into mask 1 by id while mask 2 stays selected; the earlier brush
  // component receives it.
  EXPECT_EQ(mt_run(s, "mask.brushStroke", R"({"id": 1, "points": [[0.1, 0.1]]})"),
            R"({"activeMask":2,"connected":false})");
  EXPECT_EQ(mt_settings(s).masks[0].components[0].shape.as<MaskShape::Brush>()->strokes.size(), 1u);
  // An id naming no mask makes a new one with the next id.
  EXPECT_EQ(mt_run(s, "mask.brushStroke", R"({"id": 40, "points": [[0.1, 0.1]]})"),
            R"({"activeMask":3,"connected":false})");
  // connect onto a component with no strokes is a plain append.
  EXPECT_EQ(mt_run(s, "mask.brushStroke", R"({"id": 3, "points": [[0.3, 0.3], [0.4, 0.4]], "connect": true})"),
            R"({"activeMask":3,"connected":true})");
  const auto& strokes = mt_settings(s).masks[2].components[0].shape.as<MaskShape::Brush>()->strokes;
  ASSERT_EQ(strokes.size(), 2u);
  EXPECT_EQ(strokes[1].points.front(), (geom::Point{0.1, 0.1}));
}

TEST(MaskBrush, ConnectedBridges) {
  BrushStroke prev;
  prev.points = {{0.0, 0.0}, {0.1, 0.1}};
  BrushStroke next;
  next.points = {{0.5, 0.5}, {0.6, 0.6}};
  struct Case {
    double size0, size1, feather0, feather1;
    std::size_t bridge;
  };
  const Case cases[] = {
      {0.03, 0.06, 50, 50, 15}, {10, 20, 50, 50, 15},  {0.03, 0.03, 50, 100, 25}, {0.03, 0.03, 0, 200, 64},
      {0.001, 1, 50, 50, 64},   {0.0, 0.05, 50, 50, 1},
  };
  for (const auto& c : cases) {
    prev.size = c.size0;
    prev.feather = c.feather0;
    next.size = c.size1;
    next.feather = c.feather1;
    const auto out = mk::connected_strokes(prev, next);
    ASSERT_EQ(out.size(), c.bridge + 1) << c.size0 << " " << c.size1;
    EXPECT_DOUBLE_EQ(out[c.bridge - 1].size, c.size1);
    EXPECT_EQ(out[c.bridge - 1].points.back(), (geom::Point{0.5, 0.5}));
    EXPECT_EQ(out.front().points.front(), (geom::Point{0.1, 0.1}));
    EXPECT_TRUE(out.front().pressure.empty());
  }
  // 10 → 20: the k-th piece is 10 + 10 k / 15.
  prev.size = 10;
  prev.feather = 50;
  next.size = 20;
  next.feather = 50;
  const auto pieces = mk::connected_strokes(prev, next);
  EXPECT_NEAR(pieces[2].size, 10 + 10.0 * 3 / 15, 1e-12);
  // Same brush: one stroke from the previous last point; pressure joins in
  // when either side has it.
  next.size = 10;
  next.pressure = {0.25f};
  const auto same = mk::connected_strokes(prev, next);
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].points.size(), 3u);
  EXPECT_EQ(same[0].pressure, (std::vector<float>{1.0f, 0.25f, 0.25f}));
  // A single click with another size: only the bridge.
  next.points = {{0.5, 0.5}};
  next.size = 20;
  EXPECT_EQ(mk::connected_strokes(prev, next).size(), 15u);
}

// ---- Management ----

TEST(MaskManage, AdjustSelectDeleteDuplicateMove) {
  Session s = mt_session();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.execute("mask.add", json::Value::object()));
  EXPECT_EQ(mt_run(s, "mask.adjust", R"({"id": 1, "values": {"exposure": 9, "amount": -5, "unknown": 1}})"),
            R"({"activeMask":3})");
  EXPECT_EQ(mt_settings(s).masks[0].adjust.exposure, 4.0);
  EXPECT_EQ(mt_settings(s).masks[0].adjust.amount, 0.0);
  const std::string before = mt_develop(s);
  EXPECT_EQ(mt_run(s, "mask.adjust", R"({"values": 5})").rfind(mt_bad("mask.adjust", ""), 0), 0u);
  EXPECT_EQ(mt_run(s, "mask.adjust", R"({"values": {"exposure": "1"}})").rfind(mt_bad("mask.adjust", ""), 0), 0u);
  EXPECT_EQ(mt_run(s, "mask.adjust", R"({})"), mt_bad("mask.adjust", "missing values"));
  EXPECT_EQ(mt_develop(s), before);
  EXPECT_EQ(mt_run(s, "mask.select", R"({"id": 99})"), "null");
  EXPECT_EQ(mt_run(s, "mask.invert"), mt_bad("mask.invert", "no mask 99"));
  EXPECT_EQ(mt_run(s, "mask.rename", R"({"name": 3})"), mt_bad("mask.rename", "missing name"));
  ASSERT_EQ(mt_run(s, "mask.select", R"({"id": 2})"), "null");
  EXPECT_EQ(mt_run(s, "mask.rename", R"({"name": "Sky"})"), R"({"activeMask":2})");
  EXPECT_EQ(mt_run(s, "mask.visible", R"({"visible": 1})"), R"({"activeMask":2})");
  EXPECT_FALSE(mt_settings(s).masks[1].visible);
  EXPECT_EQ(mt_run(s, "mask.duplicate", R"({"invert": true})"), R"({"activeMask":4})");
  EXPECT_EQ(mt_settings(s).masks[2].name, "Sky copy");
  EXPECT_TRUE(mt_settings(s).masks[2].invert);
  EXPECT_EQ(s.undo.back().label, "Duplicate and Invert Mask");
  // Order is 1, 2, 4, 3. Moving: to 99 → bottom; delta -100 → top.
  EXPECT_EQ(mt_run(s, "mask.move", R"({"id": 1, "to": 99})"), R"({"activeMask":4})");
  EXPECT_EQ(mt_settings(s).masks.back().id, 1u);
  EXPECT_EQ(mt_run(s, "mask.move", R"({"id": 1, "delta": -100})"), R"({"activeMask":4})");
  EXPECT_EQ(mt_settings(s).masks.front().id, 1u);
  const std::size_t steps = s.undo.size();
  EXPECT_EQ(mt_run(s, "mask.move", R"({"id": 1, "delta": 0})"), R"({"activeMask":4})");
  EXPECT_EQ(s.undo.size(), steps);
  EXPECT_EQ(mt_run(s, "mask.move", R"({"id": 1, "to": 1.5})"), mt_bad("mask.move", "give `to` (index) or `delta`"));
  // Deleting the selected mask in the middle selects the bottom one.
  EXPECT_EQ(mt_run(s, "mask.delete"), R"({"activeMask":3})");
  EXPECT_EQ(mt_run(s, "mask.deleteAll"), R"({"activeMask":null})");
  EXPECT_EQ(s.undo.back().label, "Delete All Masks");
  // Undo restores the masks.
  ASSERT_TRUE(s.execute("edit.undo", json::Value::object()));
  EXPECT_EQ(mt_settings(s).masks.size(), 3u);
}

TEST(MaskManage, SampleColorOnADemoPhoto) {
  Session s = Session::with_demo();
  const PhotoId photo = s.catalog.photos().begin()->first;
  s.selection = view::Selection::single(photo);
  ASSERT_EQ(mt_run(s, "mask.add"), R"({"activeMask":1})");
  EXPECT_EQ(mt_run(s, "mask.sampleColor", R"({"x": 0.5, "y": 0.5})"),
            mt_bad("mask.sampleColor", "the mask has no colour range"));
  EXPECT_EQ(mt_run(s, "mask.sampleColor", R"({"x": 0.5})"), mt_bad("mask.sampleColor", "missing number `y`"));
  ASSERT_EQ(mt_run(s, "mask.addComponent", R"({"kind": "colorRange"})"), R"({"activeMask":1})");
  ASSERT_EQ(mt_run(s, "mask.addComponent", R"({"kind": "colorRange"})"), R"({"activeMask":1})");
  auto first = s.execute("mask.sampleColor", mt_params(R"({"x": 0.5, "y": 0.5})"));
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_EQ(first->find("samples")->if_array()->size(), 1u);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(s.execute("mask.sampleColor", mt_params(R"({"x": 0.2, "y": 0.3, "add": true})")));
  const auto& masks = *s.catalog.photo(photo)->develop;
  EXPECT_EQ(masks.masks[0].components[1].shape.as<MaskShape::ColorRange>()->samples.size(), 5u);
  EXPECT_TRUE(masks.masks[0].components[2].shape.as<MaskShape::ColorRange>()->samples.empty());
  EXPECT_EQ(s.undo.back().label, "Color Range");
  for (std::string_view p : {R"({"x": 0.5, "y": 0.5, "component": 9})", R"({"x": 0.5, "y": 0.5, "component": 0})"}) {
    EXPECT_EQ(mt_run(s, "mask.sampleColor", p), mt_bad("mask.sampleColor", "not a colour range component")) << p;
  }
  EXPECT_EQ(mt_run(s, "mask.sampleColor", R"({"x": 7, "y": 0.5})"),
            mt_bad("mask.sampleColor", "the point is outside the photo"));
}

// ---- Without the model ----

struct MtAiCase {
  std::string_view id;
  std::string_view params;
};

TEST(MaskAi, ModelMissingChangesNothing) {
  Session s = mt_session();
  MtTempDir dir;
  s.segmenter->model_folder = dir.path;
  // An object and a prompt mask made from stored segmentations need no model.
  const std::string seg = json::print(json::to_value(mt_seg()));
  ASSERT_EQ(mt_run(s, "mask.add", R"({"kind": "object", "points": [[0.5, 0.5]], "seg": )" + seg + "}"),
            R"({"activeMask":1})");
  ASSERT_EQ(mt_run(s, "mask.add", R"({"kind": "prompt", "text": " sky ", "seg": )" + seg + "}"),
            R"({"activeMask":2})");
  EXPECT_EQ(mt_settings(s).masks[1].components[0].shape.as<MaskShape::Prompt>()->text, "sky");
  const std::string text =
      "The SAM 3 model is not installed. Download it (about 3.4 GB, SAM License (Meta)) when Pellora offers it, with "
      "`segment.model.download {\"acknowledged\": true}`, or put model.safetensors, vocab.json and merges.txt in " +
      dir.path.string() + ".";
  const MtAiCase cases[] = {
      {"mask.add", R"({"kind": "prompt", "text": "sky"})"},
      {"mask.add", R"({"kind": "object", "points": [[0.4, 0.5]]})"},
      {"mask.add", R"({"kind": "object"})"},
      {"mask.addComponent", R"({"id": 1, "kind": "prompt", "text": "tree"})"},
      {"mask.addComponent", R"({"id": 1, "kind": "object", "points": [[0.4, 0.5]]})"},
      {"mask.objectPoint", R"({"id": 1, "x": 0.3, "y": 0.3})"},
      {"mask.refineDetail", R"({"id": 1})"},
      {"segment.prepare", "{}"},
  };
  const std::string before = mt_develop(s);
  const std::size_t steps = s.undo.size();
  for (const auto& c : cases) {
    auto r = s.execute(c.id, mt_params(c.params));
    ASSERT_FALSE(r) << c.id << c.params;
    const auto* categorized = r.error().get<EngineError::Categorized>();
    ASSERT_NE(categorized, nullptr) << c.id << c.params << r.error().display();
    EXPECT_EQ(categorized->category, 1);
    EXPECT_EQ(categorized->text, text) << c.id;
    EXPECT_EQ(mt_develop(s), before) << c.id;
    EXPECT_EQ(s.undo.size(), steps) << c.id;
  }
  // While downloading the text gives the percentage instead; without a
  // folder the plain message.
  s.segmenter->model_folder.reset();
  auto none = s.execute("segment.prepare", json::Value::object());
  ASSERT_NE(none.error().get<EngineError::Message>(), nullptr);
  EXPECT_EQ(none.error().display(), "no folder is set for the SAM 3 model");
  // A remote endpoint counts as usable; the worker then cannot start here.
  ::setenv("OSPRANE_SAM3_REMOTE", "127.0.0.1:7788", 1);
  EXPECT_EQ(mt_run(s, "segment.prepare"),
            "could not start the AI mask worker: the segmentation model runner is not part of this build");
  ::unsetenv("OSPRANE_SAM3_REMOTE");
  EXPECT_EQ(mt_develop(s), before);
}

TEST(MaskAi, ModelCommands) {
  Session s = mt_session();
  MtTempDir dir;
  s.segmenter->model_folder = dir.path;
  auto status = s.execute("segment.model.status", json::Value::object());
  ASSERT_TRUE(status);
  EXPECT_EQ(*status->find("installed"), json::Value(false));
  EXPECT_EQ(*status->find("dir"), json::Value(dir.path.string()));
  EXPECT_EQ(*status->find("remote"), json::Value());
  EXPECT_EQ(*status->find("sizeBytes"), json::Value(std::uint64_t{3439938512}));
  EXPECT_EQ(*status->find("mirrors"), json::Value(0));
  EXPECT_EQ(json::print(*status->find("download")),
            R"({"cancelled":false,"done":0,"error":null,"file":"","finished":false,"running":false,"total":0})");
  for (std::string_view p : {"{}", R"({"acknowledged": "true"})", R"({"acknowledged": 1})"}) {
    EXPECT_EQ(mt_run(s, "segment.model.download", p).rfind(
                  mt_bad("segment.model.download", "the SAM 3 model is a 3.4 GB download under Meta's SAM License"), 0),
              0u)
        << p;
  }
  EXPECT_EQ(mt_run(s, "segment.model.download", R"({"acknowledged": true})"), std::string(segment::kNoMirrors));
  EXPECT_EQ(mt_run(s, "segment.model.cancel"), R"({"cancelled":false})");
  mt_install_model(dir.path);
  EXPECT_EQ(mt_run(s, "segment.model.download", R"({"acknowledged": true})"),
            R"({"downloading":false,"installed":true,"started":false})");
  s.segmenter->model_folder.reset();
  status = s.execute("segment.model.status", json::Value::object());
  EXPECT_EQ(*status->find("dir"), json::Value());
}

TEST(MaskAi, ModelFolderRules) {
  MtTempDir dir;
  std::ofstream(dir.path / "model.safetensors") << "x";
  std::ofstream(dir.path / "vocab.json") << "x";
  fs::create_directories(dir.path / "merges.txt");
  EXPECT_FALSE(segment::is_model_dir(dir.path));
  ::setenv("OSPRANE_SAM3_REMOTE", "   ", 1);
  EXPECT_FALSE(segment::remote_configured());
  ::unsetenv("OSPRANE_SAM3_REMOTE");
}

TEST(MaskAi, DetailRegionAndLevels) {
  auto box = [](double x0, double y0, double x1, double y1, std::uint32_t n = 288) {
    std::vector<float> logits(n * n, -1.0f);
    for (std::uint32_t r = 0; r < n; ++r)
      for (std::uint32_t c = 0; c < n; ++c) {
        const double cx = (c + 0.5) / n, cy = (r + 0.5) / n;
        if (cx > x0 && cx < x1 && cy > y0 && cy < y1) logits[r * n + c] = 1.0f;
      }
    return SegMask::from_logits(n, logits);
  };
  auto near = [](const segment::Region& r, double x0, double y0, double x1, double y1) {
    return std::abs(r.x0 - x0) < 1e-9 && std::abs(r.y0 - y0) < 1e-9 && std::abs(r.x1 - x1) < 1e-9 &&
           std::abs(r.y1 - y1) < 1e-9;
  };
  // A 100-cell grid puts the boxes on exact cell edges.
  auto r1 = segment::detail_region(box(0.4, 0.4, 0.6, 0.6, 100), 1.0);
  ASSERT_TRUE(r1);
  EXPECT_TRUE(near(*r1, 0.35, 0.35, 0.65, 0.65));
  auto r2 = segment::detail_region(box(0.0, 0.0, 0.1, 0.1, 100), 1.0);
  ASSERT_TRUE(r2);
  EXPECT_TRUE(near(*r2, 0.0, 0.0, 0.15, 0.15));
  EXPECT_FALSE(segment::detail_region(box(0.2, 0.1, 0.8, 0.7, 100), 1.0));
  struct Level {
    segment::Region region;
    std::uint8_t level;
  };
  const Level levels[] = {{{0, 0, 0.25, 0.2}, 2}, {{0, 0, 0.9, 0.5}, 1}, {{0, 0, 0.001, 0.001}, 2}, {{0, 0, 1, 1}, 1}};
  for (const auto& l : levels) EXPECT_EQ(segment::region_level(l.region), l.level) << l.region.x1;
}

// ---- Jobs against a fake runner ----

// A runner that answers clicks and text with mt_seg() (text "nothing" finds
// nothing), records what it ran, and can be held until released.
struct MtFakeRunner {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  std::vector<std::string> ran;

  segment::worker::Runner runner() {
    return [this](segment::worker::Job& job, segment::worker::Shared&) -> segment::worker::Result {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return !held; });
      if (const auto* clicks = std::get_if<segment::worker::kind::Clicks>(&job.kind)) {
        ran.push_back("clicks " + std::to_string(clicks->clicks.size()));
        return mt_seg();
      }
      if (const auto* text = std::get_if<segment::worker::kind::Text>(&job.kind)) {
        ran.push_back("text " + text->text);
        if (text->text == "nothing") return segment::worker::NothingFound{};
        return mt_seg();
      }
      if (std::holds_alternative<segment::worker::kind::Detail>(job.kind)) {
        ran.push_back("detail");
        return SegMask::from_logits_in(288, std::vector<float>(288 * 288, 1.0f), geom::Rect{0.4, 0.4, 0.6, 0.6});
      }
      ran.push_back("prepare");
      return segment::worker::NothingFound{};
    };
  }
  void hold(bool on) {
    {
      std::lock_guard lock(mutex);
      held = on;
    }
    changed.notify_all();
  }
};

struct MtAiSession {
  MtTempDir dir;
  MtFakeRunner fake;
  Session s = mt_session();
  MtAiSession() {
    mt_install_model(dir.path);
    s.segmenter->model_folder = dir.path;
    s.segmenter->worker.runner = fake.runner();
  }
  ~MtAiSession() { fake.hold(false); }
  // Polls until the worker has answered everything.
  segment::Polled settle() {
    segment::Polled all;
    for (int i = 0; i < 2000; ++i) {
      auto polled = s.segment_poll();
      for (auto& m : polled.messages) all.messages.push_back(m);
      if (polled.select) all.select = polled.select;
      all.changed = all.changed || polled.changed;
      if (!s.segmenter->busy() && !s.segmenter->detail_busy() && i > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto last = s.segment_poll();
    for (auto& m : last.messages) all.messages.push_back(m);
    all.changed = all.changed || last.changed;
    return all;
  }
};

TEST(MaskJobs, WaitModeSegmentsInsideTheCommand) {
  MtAiSession ai;
  EXPECT_EQ(mt_run(ai.s, "mask.add", R"({"kind": "object", "points": [[0.5, 0.5]]})"), R"({"activeMask":1})");
  const auto* object = mt_settings(ai.s).masks[0].components[0].shape.as<MaskShape::Object>();
  ASSERT_TRUE(object->seg);
  EXPECT_EQ(object->hint.size(), 1u);
  EXPECT_EQ(mt_run(ai.s, "mask.add", R"({"kind": "prompt", "text": "nothing"})"),
            "nothing matching “nothing” was found in this photo");
  EXPECT_EQ(mt_run(ai.s, "mask.objectPoint", R"({"x": 1.0001, "y": 0.5})"),
            mt_bad("mask.objectPoint", "the point is outside the photo"));
  EXPECT_EQ(mt_run(ai.s, "mask.objectPoint", R"({"x": 1.0, "y": 0.5, "exclude": true})"),
            R"({"exclude":1,"include":1})");
}

TEST(MaskJobs, WaitTimesOutByTheInjectedClock) {
  MtAiSession ai;
  ai.fake.hold(true);
  auto start = std::chrono::steady_clock::now();
  int calls = 0;
  ai.s.segmenter->clock = [&] {
    ++calls;
    return start + (calls > 2 ? std::chrono::seconds(901) : std::chrono::seconds(0));
  };
  EXPECT_EQ(mt_run(ai.s, "segment.prepare"), "the AI model took too long; try again");
  ai.fake.hold(false);
}

TEST(MaskJobs, SupersededClicksAreDropped) {
  MtAiSession ai;
  const std::string seg = json::print(json::to_value(mt_seg()));
  ASSERT_EQ(mt_run(ai.s, "mask.add", R"({"kind": "object", "seg": )" + seg + "}"), R"({"activeMask":1})");
  ai.s.segmenter->background = true;
  ai.fake.hold(true);
  // The preparation holds the worker while two clicks queue behind it.
  ASSERT_EQ(mt_run(ai.s, "segment.prepare"), R"({"busy":true})");
  EXPECT_EQ(mt_run(ai.s, "mask.objectPoint", R"({"x": 0.2, "y": 0.2})"), R"({"exclude":0,"include":1,"pending":true})");
  EXPECT_EQ(mt_run(ai.s, "mask.objectPoint", R"({"x": 0.3, "y": 0.3})"), R"({"exclude":0,"include":2,"pending":true})");
  const std::size_t steps = ai.s.undo.size();
  ai.fake.hold(false);
  const auto polled = ai.settle();
  EXPECT_TRUE(polled.changed);
  EXPECT_EQ(polled.select, std::optional<std::uint32_t>(1));
  {
    std::lock_guard lock(ai.fake.mutex);
    EXPECT_EQ(ai.fake.ran, (std::vector<std::string>{"prepare", "clicks 2"}));
  }
  EXPECT_EQ(mt_settings(ai.s).masks[0].components[0].shape.as<MaskShape::Object>()->hint.size(), 2u);
  EXPECT_EQ(ai.s.undo.size(), steps + 1);
  EXPECT_EQ(ai.s.undo.back().label, "Object Mask");
  EXPECT_FALSE(ai.s.segmenter->pending);
}

TEST(MaskJobs, TextResultAfterThePhotoChanged) {
  MtAiSession ai;
  ai.s.segmenter->background = true;
  ai.fake.hold(true);
  EXPECT_EQ(mt_run(ai.s, "mask.add", R"({"kind": "prompt", "text": "  sky "})"), R"({"pending":true})");
  ai.s.selection = view::Selection::single(2);
  ai.fake.hold(false);
  const auto polled = ai.settle();
  EXPECT_EQ(polled.messages, (std::vector<std::string>{"The photo changed before “sky” was found; try again."}));
  EXPECT_TRUE(mt_settings(ai.s, 1).masks.empty());
  EXPECT_TRUE(mt_settings(ai.s, 2).masks.empty());
  // On the same photo the mask appears as the worker's own change.
  EXPECT_EQ(mt_run(ai.s, "mask.add", R"({"kind": "prompt", "text": "sky", "name": "Sky"})"), R"({"pending":true})");
  const auto found = ai.settle();
  EXPECT_TRUE(found.changed);
  ASSERT_EQ(mt_settings(ai.s, 2).masks.size(), 1u);
  EXPECT_EQ(mt_settings(ai.s, 2).masks[0].name, "Sky");
  EXPECT_EQ(mt_run(ai.s, "mask.add", R"({"kind": "prompt", "text": "nothing"})"), R"({"pending":true})");
  EXPECT_EQ(ai.settle().messages, (std::vector<std::string>{"Nothing matching “nothing” was found in this photo."}));
}

TEST(MaskJobs, DetailPassTakesAtMost64Clicks) {
  MtAiSession ai;
  const std::string seg = json::print(json::to_value(mt_seg()));
  auto points = [](int n, double y) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + std::string("[0.5,") + std::to_string(y) + "]";
    return out + "]";
  };
  ASSERT_EQ(mt_run(ai.s, "mask.add",
                   R"({"kind": "object", "points": )" + points(40, 0.5) + R"(, "exclude": )" + points(24, 0.1) +
                       R"(, "seg": )" + seg + "}"),
            R"({"activeMask":1})");
  ASSERT_EQ(mt_run(ai.s, "mask.add",
                   R"({"kind": "object", "points": )" + points(40, 0.5) + R"(, "exclude": )" + points(25, 0.1) +
                       R"(, "seg": )" + seg + "}"),
            R"({"activeMask":2})");
  EXPECT_EQ(mt_run(ai.s, "mask.refineDetail", R"({"id": 1})"), R"({"started":true})");
  EXPECT_EQ(mt_settings(ai.s).masks[0].components[0].shape.as<MaskShape::Object>()->detail.size(), 1u);
  EXPECT_EQ(ai.s.undo.back().label, "AI Mask Detail");
  EXPECT_EQ(mt_run(ai.s, "mask.refineDetail", R"({"id": 2})"), R"({"started":false})");
  EXPECT_EQ(mt_run(ai.s, "mask.add", R"({"kind": "radial"})"), R"({"activeMask":3})");
  EXPECT_EQ(mt_run(ai.s, "mask.refineDetail"), mt_bad("mask.refineDetail", "the mask has no Object or Describe selection"));
}

TEST(MaskJobs, RegionJobsReadTheSourceLevelTheyNeed) {
  MtAiSession ai;
  auto reply = std::make_shared<segment::Queue<segment::worker::Outcome>>();
  auto job = segment::segment_job(ai.s, 1, segment::worker::kind::Prepare{}, segment::tag::Wait{}, reply,
                                  segment::Region{0.1, 0.1, 0.35, 0.3});
  ASSERT_TRUE(job);
  EXPECT_EQ(job->encoding_key, 0u);
  EXPECT_EQ(job->render->level, 2);
  auto whole = segment::segment_job(ai.s, 1, segment::worker::kind::Prepare{}, segment::tag::Wait{}, reply,
                                    std::nullopt);
  ASSERT_TRUE(whole);
  EXPECT_NE(whole->encoding_key, 0u);
  // Masks play no part in the key.
  ASSERT_EQ(mt_run(ai.s, "mask.add"), R"({"activeMask":1})");
  auto again = segment::segment_job(ai.s, 1, segment::worker::kind::Prepare{}, segment::tag::Wait{}, reply,
                                    std::nullopt);
  EXPECT_EQ(again->encoding_key, whole->encoding_key);
  EXPECT_EQ(segment::segment_job(ai.s, 77, segment::worker::kind::Prepare{}, segment::tag::Wait{}, reply,
                                 std::nullopt)
                .error(),
            "no such photo");
}

}  // namespace
}  // namespace osprane::engine
