// Reading and writing a large document made of the develop-settings section
// records: compact text out, and the three reader paths in (straight from
// text, through a value tree, through buffered content). Throughput is in
// bytes of compact text per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/hash.h"
#include "develop/sections/bw_mix_json.h"
#include "develop/sections/calibration_json.h"
#include "develop/sections/color_adj_json.h"
#include "develop/sections/color_grading_json.h"
#include "develop/sections/crop_json.h"
#include "develop/sections/detail_json.h"
#include "develop/sections/effects_json.h"
#include "develop/sections/enhance_json.h"
#include "develop/sections/geometry_json.h"
#include "develop/sections/grain_json.h"
#include "develop/sections/hdr_json.h"
#include "develop/sections/lens_blur_json.h"
#include "develop/sections/light_json.h"
#include "develop/sections/mixer_json.h"
#include "develop/sections/optics_json.h"
#include "develop/sections/point_color_json.h"
#include "develop/sections/profile_json.h"
#include "develop/sections/tone_curve_json.h"
#include "develop/sections/vignette_json.h"
#include "develop/sections/white_balance_json.h"
#include "json/record.h"
#include "json/value.h"

namespace s = osprane::develop::settings;
namespace json = osprane::json;

namespace {

// Every section once, as a photo's edit carries them.
struct Sections {
  s::Profile profile;
  s::Treatment treatment = s::Treatment::Color;
  s::WhiteBalance wb;
  s::Light light;
  s::Hdr hdr;
  s::ToneCurve curve;
  s::ColorAdj color;
  s::Mixer mixer;
  std::vector<s::PointColor> point_colors;
  s::BwMix bw_mix;
  s::ColorGrading grading;
  s::Effects effects;
  s::Vignette vignette;
  s::Grain grain;
  s::Detail detail;
  s::Optics optics;
  s::Geometry geometry;
  s::Crop crop;
  s::LensBlur lens_blur;
  s::Enhance enhance;
  s::Calibration calibration;
};

}  // namespace

template <>
struct osprane::json::Describe<Sections> {
  static constexpr std::string_view name = "Sections";
  static constexpr auto fields = std::make_tuple(
      field("profile", &Sections::profile), field("treatment", &Sections::treatment), field("wb", &Sections::wb),
      field("light", &Sections::light), field("hdr", &Sections::hdr), field("curve", &Sections::curve),
      field("color", &Sections::color), field("mixer", &Sections::mixer),
      field("point_colors", &Sections::point_colors), field("bw_mix", &Sections::bw_mix),
      field("grading", &Sections::grading), field("effects", &Sections::effects),
      field("vignette", &Sections::vignette), field("grain", &Sections::grain), field("detail", &Sections::detail),
      field("optics", &Sections::optics), field("geometry", &Sections::geometry), field("crop", &Sections::crop),
      field("lens_blur", &Sections::lens_blur), field("enhance", &Sections::enhance),
      field("calibration", &Sections::calibration));
};

namespace {

// Slider-like values: whole numbers and numbers with a few decimals, as
// edits hold them.
std::vector<Sections> make_document(std::size_t count) {
  std::mt19937_64 rng(42);
  auto slider = [&] {
    const double v = static_cast<double>(static_cast<std::int64_t>(rng() % 20001) - 10000);
    return (rng() & 1) ? v / 100.0 : std::round(v / 100.0);
  };
  std::vector<Sections> doc(count);
  for (Sections& p : doc) {
    p.profile.amount = slider();
    p.wb = {s::WbMode::Custom, 5000.0 + slider() * 10.0, slider(), s::WbScale::Kelvin};
    p.light = {slider() / 20.0, slider(), slider(), slider(), slider(), slider()};
    p.curve.master = {{0.0, 0.0}, {0.25, 0.2 + slider() / 1000.0}, {0.75, 0.8}, {1.0, 1.0}};
    p.curve.red = {{0.0, 0.05}, {1.0, 0.95}};
    p.color = {slider(), slider()};
    p.mixer.orange = {slider(), slider(), slider()};
    p.mixer.blue = {slider(), slider(), slider()};
    p.point_colors.resize(rng() % 3);
    for (s::PointColor& pc : p.point_colors) pc.hue_shift = slider();
    p.grading.midtones = {210.0, slider(), slider()};
    p.effects = {slider(), slider(), slider()};
    p.vignette.amount = slider();
    p.grain = {slider(), 25.0, 50.0, static_cast<std::uint32_t>(rng())};
    p.detail.sharpen_amount = 40.0;
    p.detail.nr_color = 25.0;
    p.optics.lens_profile = true;
    p.geometry.vertical = slider();
    p.geometry.guides = {{{0.25, 0.1}, {0.25, 0.9}}};
    p.crop.geometry = {{0.1, 0.05, 0.9, 0.95}, slider() / 10.0};
    p.crop.aspect = std::pair<std::uint32_t, std::uint32_t>{300, 200};
    p.enhance.denoise = slider();
    p.calibration.red_hue = slider();
  }
  return doc;
}

const std::vector<Sections>& document() {
  static const std::vector<Sections> doc = make_document(4000);
  return doc;
}

const std::string& document_text() {
  static const std::string text = json::to_text(document());
  return text;
}

void BM_WriteText(benchmark::State& state) {
  const auto& doc = document();
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::append_text(out, doc);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(document_text().size()));
}
BENCHMARK(BM_WriteText)->Unit(benchmark::kMillisecond);

void BM_WriteFnv(benchmark::State& state) {
  const auto& doc = document();
  for (auto _ : state) {
    osprane::base::Fnv hasher;
    json::write_text(hasher, doc);
    benchmark::DoNotOptimize(hasher.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(document_text().size()));
}
BENCHMARK(BM_WriteFnv)->Unit(benchmark::kMillisecond);

void BM_WriteValueTree(benchmark::State& state) {
  const auto& doc = document();
  for (auto _ : state) benchmark::DoNotOptimize(json::to_value(doc));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(document_text().size()));
}
BENCHMARK(BM_WriteValueTree)->Unit(benchmark::kMillisecond);

void BM_ReadText(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    auto doc = json::from_text<std::vector<Sections>>(text);
    if (!doc) state.SkipWithError(doc.error().display().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadText)->Unit(benchmark::kMillisecond);

// Parsing into the tree and reading the records from it.
void BM_ReadTree(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    auto tree = json::parse(text);
    auto doc = json::from_value<std::vector<Sections>>(*tree);
    if (!doc) state.SkipWithError(doc.error().display().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadTree)->Unit(benchmark::kMillisecond);

// Buffering the content and reading the records from it.
void BM_ReadBuffered(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    auto content = json::parse_content(text);
    auto doc = json::from_content<std::vector<Sections>>(*content);
    if (!doc) state.SkipWithError(doc.error().display().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadBuffered)->Unit(benchmark::kMillisecond);

}  // namespace
