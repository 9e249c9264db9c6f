// Renders of real pictures with a spread of settings: the bytes must not
// depend on the run or on the number of pool threads, and every stage key
// must equal SipHash-1-3 of its input computed independently in Python.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "base/parallel.h"
#include "base/testing/shared_data.h"
#include "develop/local/mask.h"
#include "pipeline/render.h"
#include "pipeline/source.h"
#include "pipeline/timing.h"

namespace osprane::pipeline {
namespace {

namespace fs = std::filesystem;
using develop::settings::DevelopSettings;
using develop::settings::Mask;
using develop::settings::MaskComponent;
using develop::settings::MaskOp;
using develop::settings::MaskShape;
namespace kind = develop::settings::mask_kind;

constexpr const char* kPictures[] = {
    "dng/tinydng_colorchart.dng",
    "images/jpeg/flower.png.im_q85_444.jpg",
    "images/jpeg/mei_Canon_EOS_7D.jpg",
    "images/png/pil_mode_16bit.png",
    "images/tiff/exiv2_kodak-dc210-preview1.tif",
};

std::optional<LoadedSource> load(const fs::path& path) {
  const std::vector<std::uint8_t> bytes = osprane::testing::read_file(path);
  auto loaded = load_source(bytes);
  if (!loaded) {
    ADD_FAILURE() << path << ": " << loaded.error();
    return std::nullopt;
  }
  return std::move(*loaded);
}

Mask mask_of(std::uint32_t id, MaskShape shape, double exposure, double saturation) {
  Mask m;
  m.id = id;
  m.components.push_back(MaskComponent{std::nullopt, MaskOp::Add, false, std::move(shape)});
  m.adjust.exposure = exposure;
  m.adjust.saturation = saturation;
  return m;
}

// The settings spread: each entry exercises a different group of stages.
std::vector<std::pair<std::string, DevelopSettings>> settings_spread() {
  std::vector<std::pair<std::string, DevelopSettings>> out;
  out.emplace_back("defaults", DevelopSettings{});

  DevelopSettings tone;
  tone.light.exposure = 0.7;
  tone.light.contrast = 25.0;
  tone.light.highlights = -40.0;
  tone.light.shadows = 30.0;
  tone.curve.master = {{0.0, 0.0}, {0.3, 0.25}, {0.7, 0.8}, {1.0, 1.0}};
  tone.curve.red = {{0.0, 0.0}, {0.5, 0.55}, {1.0, 1.0}};
  tone.curve.darks = 20.0;
  tone.curve.refine_saturation = 60.0;
  out.emplace_back("exposure and curves", tone);

  DevelopSettings colour;
  colour.mixer.red = {10.0, 20.0, -10.0};
  colour.mixer.blue = {-15.0, 30.0, 5.0};
  colour.color.vibrance = 25.0;
  colour.grading.shadows = {220.0, 30.0, -5.0};
  colour.grading.highlights = {40.0, 20.0, 5.0};
  colour.calibration.red_hue = 10.0;
  colour.calibration.shadows_tint = 15.0;
  out.emplace_back("HSL mixer and grading", colour);

  DevelopSettings masks;
  masks.masks.push_back(mask_of(1, MaskShape{kind::Linear{{0.0, 0.0}, {0.6, 0.5}}}, 0.8, 0.0));
  kind::Radial radial;
  radial.center = {0.5, 0.5};
  radial.rx = 0.25;
  radial.ry = 0.2;
  radial.feather = 60.0;
  masks.masks.push_back(mask_of(2, MaskShape{radial}, 0.0, 40.0));
  develop::settings::BrushStroke stroke;
  stroke.points = {{0.2, 0.7}, {0.4, 0.75}, {0.6, 0.7}};
  stroke.size = 0.05;
  masks.masks.push_back(mask_of(3, MaskShape{kind::Brush{{stroke}}}, -0.5, 0.0));
  kind::ColorRange range;
  range.samples = {{0.6, 0.05, 0.05}};
  range.refine = 50.0;
  masks.masks.push_back(mask_of(4, MaskShape{range}, 0.0, -30.0));
  kind::LuminanceRange lum;
  lum.lo = 0.3;
  lum.hi = 0.7;
  lum.lo_feather = 0.1;
  lum.hi_feather = 0.1;
  Mask lm = mask_of(5, MaskShape{lum}, 0.0, 0.0);
  lm.adjust.clarity = 40.0;
  lm.adjust.color_sat = 40.0;
  lm.adjust.color_hue = 200.0;
  lm.refine = 30.0;
  masks.masks.push_back(lm);
  out.emplace_back("masks of each kind", masks);

  DevelopSettings retouch;
  for (auto mode : {develop::settings::SpotMode::Remove, develop::settings::SpotMode::Clone,
                    develop::settings::SpotMode::Fill}) {
    develop::settings::Spot spot;
    spot.mode = mode;
    spot.points = {{0.2 + 0.25 * static_cast<double>(retouch.spots.size()), 0.4}};
    spot.size = 0.03;
    if (mode != develop::settings::SpotMode::Fill) spot.source_offset = geom::Point{0.0, 0.2};
    retouch.spots.push_back(spot);
  }
  develop::settings::RedEye eye;
  eye.center = {0.5, 0.3};
  eye.rx = 0.04;
  eye.ry = 0.03;
  eye.pupil_size = 60.0;
  eye.darken = 80.0;
  retouch.red_eye.push_back(eye);
  out.emplace_back("spots and red eye", retouch);

  DevelopSettings effects;
  effects.vignette.amount = -45.0;
  effects.vignette.roundness = -30.0;
  effects.grain.amount = 35.0;
  effects.grain.seed = 7;
  effects.effects.clarity = 30.0;
  effects.effects.texture = 20.0;
  effects.effects.dehaze = 15.0;
  effects.detail.sharpen_amount = 40.0;
  effects.detail.nr_luminance = 30.0;
  effects.detail.nr_color = 40.0;
  out.emplace_back("vignette, grain, effects and detail", effects);

  DevelopSettings geometry;
  geometry.crop.geometry.rect = {0.1, 0.05, 0.85, 0.9};
  geometry.crop.geometry.angle = 3.5;
  geometry.crop.flip_h = true;
  out.emplace_back("crop and straighten", geometry);
  return out;
}

RenderRequest request_of(std::uint64_t side) {
  RenderRequest r;
  r.width = side;
  r.height = side;
  r.exact = true;
  return r;
}

TEST(RenderRealPictures, BytesDoNotDependOnRunOrThreads) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  const auto spread = settings_spread();
  for (const char* name : kPictures) {
    const auto source = load(data / name);
    if (!source) continue;
    for (const auto& [label, settings] : spread) {
      SCOPED_TRACE(std::string(name) + " / " + label);
      const RenderRequest r = request_of(200);
      const Rendered first = render(*source->image, source->info, settings, r);
      EXPECT_GE(std::max(first.image.width, first.image.height), 150u);
      const Rendered second = render(*source->image, source->info, settings, r);
      EXPECT_EQ(first.image, second.image);
      Rendered one_thread;
      {
        base::PoolThreadLimit limit(1);
        one_thread = render(*source->image, source->info, settings, r);
      }
      Rendered eight_threads;
      {
        base::PoolThreadLimit limit(8);
        StageCache cache(2);
        eight_threads = render_cached(source->image, source->info, settings, r, cache);
      }
      EXPECT_EQ(one_thread.image, first.image);
      EXPECT_EQ(eight_threads.image, first.image);
      EXPECT_EQ(eight_threads.histogram, first.histogram);
    }
  }
}

TEST(RenderRealPictures, StageKeysAreSipHashOfTheirInputs) {
  OSPRANE_REQUIRE_SHARED_DATA(data);
  if (!osprane::testing::have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
  const fs::path script = osprane::testing::source_dir() / "src/pipeline/testing/siphash13.py";
  ASSERT_TRUE(fs::exists(script)) << script;
  const osprane::testing::TempDir dir;
  std::vector<std::pair<fs::path, std::uint64_t>> expected;
  const auto spread = settings_spread();
  for (const char* name : {kPictures[0], kPictures[1]}) {
    const auto source = load(data / name);
    if (!source) continue;
    for (const auto& [label, settings] : spread) {
      const Plan p = plan(*source->image, source->info, settings, request_of(160));
      const DevelopSettings& s = *p.settings;
      const std::string inputs[3] = {
          sample_key_input(p.frame, p.width, p.height),
          lin_key_input(p.sample_key, key_white_balance(source->info, s), s, p.eyes,
                        local_tone_in_force(s, source->info), p.long_side),
          nr_key_input(p.lin_key, s.detail, p.detail_scale)};
      const std::uint64_t keys[3] = {p.sample_key, p.lin_key, p.nr_key};
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(stage_key(inputs[k]), keys[k]) << label << " key " << k;
        const fs::path file = dir.path() / ("key" + std::to_string(expected.size()));
        std::ofstream(file, std::ios::binary).write(inputs[k].data(), static_cast<std::streamsize>(inputs[k].size()));
        expected.emplace_back(file, keys[k]);
      }
    }
  }
  ASSERT_FALSE(expected.empty());
  std::string command = "python3 '" + script.string() + "'";
  for (const auto& [file, key] : expected) command += " '" + file.string() + "'";
  int status = 0;
  std::istringstream lines(osprane::testing::run_command(command, &status));
  ASSERT_EQ(status, 0);
  for (const auto& [file, key] : expected) {
    std::string hex;
    ASSERT_TRUE(lines >> hex);
    EXPECT_EQ(std::strtoull(hex.c_str(), nullptr, 16), key) << file;
  }
}

// Run in a child process with OSPRANE_PROFILE set (the switch is read once
// per process): renders that write their stage lines.
TEST(RenderProfileChild, WritesStageLines) {
  if (std::getenv("OSPRANE_RENDER_PROFILE_CHILD") == nullptr) GTEST_SKIP() << "run by RenderProfile";
  ASSERT_TRUE(profiling());
  auto src = std::make_shared<const raster::Image<raster::Rgb>>(
      raster::from_fn(48, 32, [](std::size_t x, std::size_t y) {
        return raster::Rgb{0.01f * static_cast<float>(x), 0.02f * static_cast<float>(y), 0.2f};
      }));
  DevelopSettings s;
  std::fprintf(stderr, "== rgba8\n");
  render(*src, {}, s, request_of(48));
  std::fprintf(stderr, "== deep\n");
  RenderRequest deep = request_of(48);
  deep.kind = RenderKind::Rgb16;
  render(*src, {}, s, deep);
  std::fprintf(stderr, "== hdr off\n");
  RenderRequest range = request_of(48);
  range.overlay = Overlay{Overlay::HdrRange{}};
  render(*src, {}, s, range);
  std::fprintf(stderr, "== hdr on\n");
  s.hdr.enabled = true;
  render(*src, {}, s, range);
  std::fprintf(stderr, "== end\n");
}

std::vector<std::string> stage_labels(const std::string& text, const std::string& from, const std::string& to) {
  const auto begin = text.find(from), end = text.find(to);
  std::vector<std::string> labels;
  if (begin == std::string::npos || end == std::string::npos) return labels;
  std::istringstream lines(text.substr(begin, end - begin));
  std::string line;
  while (std::getline(lines, line)) {
    // Two spaces, the label, ": ", milliseconds with one decimal, " ms".
    if (line.size() < 3 || line[0] != ' ' || line[1] != ' ' || line[2] == ' ') continue;
    const auto colon = line.rfind(": ");
    EXPECT_NE(colon, std::string::npos) << line;
    const std::string ms = line.substr(colon + 2);
    EXPECT_TRUE(ms.size() > 5 && ms.ends_with(" ms") && ms[ms.size() - 5] == '.') << line;
    labels.push_back(line.substr(2, colon - 2));
  }
  return labels;
}

TEST(RenderProfile, StageLinesOnStandardError) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  int status = 0;
  const std::string out = osprane::testing::run_command(
      "OSPRANE_PROFILE= OSPRANE_RENDER_PROFILE_CHILD=1 '" + self.string() +
          "' --gtest_filter=RenderProfileChild.WritesStageLines 2>&1 >/dev/null",
      &status);
  ASSERT_EQ(status, 0) << out;
  using L = std::vector<std::string>;
  EXPECT_EQ(stage_labels(out, "== rgba8", "== deep"), (L{"sample", "wb/spots/nr", "prepare", "finish", "histogram"}));
  EXPECT_EQ(stage_labels(out, "== deep", "== hdr off"), (L{"sample", "wb/spots/nr", "prepare", "finish (deep)"}));
  EXPECT_EQ(stage_labels(out, "== hdr off", "== hdr on"), (L{"sample", "wb/spots/nr", "prepare", "finish", "histogram"}));
  // The HDR range view renders again (four more lines) and times itself.
  EXPECT_EQ(stage_labels(out, "== hdr on", "== end"),
            (L{"sample", "wb/spots/nr", "prepare", "finish", "histogram", "sample", "wb/spots/nr", "prepare",
               "finish (deep)", "visualize hdr"}));
}

}  // namespace
}  // namespace osprane::pipeline
