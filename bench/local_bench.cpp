// Reading and writing a large settings-like document made of the local-
// adjustment records (masks with components of every kind, brush strokes
// with pressure, stored segmentations, spots and red-eye records): compact
// text out to a string, a hasher and a value tree, and the three reader
// paths in. Throughput is in bytes of compact text per second. Storing and
// decoding one segmentation grid is measured beside them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/hash.h"
#include "develop/local/mask_json.h"
#include "develop/local/red_eye_json.h"
#include "develop/local/spot_json.h"
#include "json/record.h"
#include "json/value.h"

namespace d = osprane::develop::settings;
namespace json = osprane::json;

namespace {

struct LocalDocument {
  std::vector<d::Mask> masks;
  std::vector<d::Spot> spots;
  std::vector<d::RedEye> red_eye;
  friend bool operator==(const LocalDocument&, const LocalDocument&) = default;
};

}  // namespace

template <>
struct osprane::json::Describe<LocalDocument> {
  static constexpr std::string_view name = "LocalDocument";
  static constexpr auto fields = std::make_tuple(field("masks", &LocalDocument::masks),
                                                 field("spots", &LocalDocument::spots),
                                                 field("red_eye", &LocalDocument::red_eye));
};

namespace {

std::vector<float> grid_logits(std::uint32_t side, std::mt19937& rng) {
  std::normal_distribution<float> noise(0.0f, 0.5f);
  std::vector<float> out(std::size_t{side} * side);
  for (std::uint32_t r = 0; r < side; ++r) {
    for (std::uint32_t c = 0; c < side; ++c) {
      const float dx = (c - side * 0.5f) / side, dy = (r - side * 0.45f) / side;
      out[std::size_t{r} * side + c] = 12.0f * (0.1f - std::sqrt(dx * dx + dy * dy)) / 0.1f + noise(rng);
    }
  }
  return out;
}

LocalDocument make_document() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_real_distribution<float> pen(0.2f, 1.0f);
  const d::SegMask whole = d::SegMask::from_logits(288, grid_logits(288, rng));
  const d::SegMask detail = d::SegMask::from_logits_in(288, grid_logits(288, rng), {0.3, 0.2, 0.6, 0.5});

  LocalDocument doc;
  for (std::uint32_t m = 1; m <= 60; ++m) {
    d::Mask mask;
    mask.id = m;
    mask.name = "Mask " + std::to_string(m);
    mask.visible = m % 7 != 0;
    mask.adjust.exposure = unit(rng) * 2 - 1;
    mask.adjust.clarity = std::round(unit(rng) * 100);
    mask.refine = m % 3 == 0 ? 25.0 : 0.0;

    d::MaskShape::Brush brush;
    for (int s = 0; s < 6; ++s) {
      d::BrushStroke stroke;
      stroke.size = 0.01 + unit(rng) * 0.05;
      stroke.auto_mask = s % 2 == 0;
      for (int p = 0; p < 60; ++p) {
        stroke.points.push_back({unit(rng), unit(rng)});
        stroke.pressure.push_back(pen(rng));
      }
      brush.strokes.push_back(std::move(stroke));
    }
    mask.components.push_back({std::nullopt, d::MaskOp::Add, false, std::move(brush)});
    mask.components.push_back(
        {"Edge", d::MaskOp::Intersect, true, d::MaskShape::Radial{{unit(rng), unit(rng)}, 0.2, 0.1, 30, 50, false}});
    mask.components.push_back(
        {std::nullopt, d::MaskOp::Subtract, false, d::MaskShape::LuminanceRange{0.2, 0.8, 0.05, 0.1}});
    mask.components.push_back(
        {std::nullopt, d::MaskOp::Add, false, d::MaskShape::ColorRange{{{0.6, 0.1, 0.05}, {0.5, 0.12, 0.02}}, 40}});
    if (m % 10 == 0) {
      mask.components.push_back({"Object", d::MaskOp::Add, false,
                                 d::MaskShape::Object{{{0.5, 0.45}}, {}, whole, {detail}, -20}});
    }
    doc.masks.push_back(std::move(mask));
  }
  for (int s = 0; s < 400; ++s) {
    d::Spot spot;
    spot.mode = static_cast<d::SpotMode>(s % 4);
    spot.points = {{unit(rng), unit(rng)}};
    if (s % 5 == 0) spot.points.push_back({unit(rng), unit(rng)});
    spot.size = 0.005 + unit(rng) * 0.02;
    if (s % 2 == 0) spot.source_offset = osprane::geom::Point{unit(rng) * 0.1, unit(rng) * 0.1};
    doc.spots.push_back(std::move(spot));
  }
  for (int e = 0; e < 20; ++e) {
    doc.red_eye.push_back({{unit(rng), unit(rng)}, 0.01, 0.012, 50, 70, e % 3 == 0,
                           e % 3 == 0 ? std::optional(osprane::geom::Point{0.3, -0.3}) : std::nullopt});
  }
  return doc;
}

const LocalDocument& document() {
  static const LocalDocument doc = make_document();
  return doc;
}

const json::WriteOptions& stored_options() {
  static const json::WriteOptions options = [] {
    json::WriteOptions o;
    o.sanitise_non_finite = true;
    return o;
  }();
  return options;
}

const std::string& document_text() {
  static const std::string text = json::to_text(document(), stored_options());
  return text;
}

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(document_text().size()));
  state.counters["doc_kib"] = static_cast<double>(document_text().size()) / 1024.0;
}

void BM_LocalWriteText(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::append_text(out, document(), stored_options());
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}
BENCHMARK(BM_LocalWriteText);

void BM_LocalWriteFnv(benchmark::State& state) {
  for (auto _ : state) {
    osprane::base::Fnv hasher;
    json::write_text(hasher, document(), stored_options());
    benchmark::DoNotOptimize(hasher.finish());
  }
  set_bytes(state);
}
BENCHMARK(BM_LocalWriteFnv);

void BM_LocalWriteValueTree(benchmark::State& state) {
  for (auto _ : state) {
    json::Value v = json::to_value(document(), stored_options());
    benchmark::DoNotOptimize(v);
  }
  set_bytes(state);
}
BENCHMARK(BM_LocalWriteValueTree);

void BM_LocalReadText(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = json::from_text<LocalDocument>(document_text());
    if (!doc) state.SkipWithError(doc.error().display().c_str());
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(state);
}
BENCHMARK(BM_LocalReadText);

// Parse into a tree, then read the records from it.
void BM_LocalReadValueTree(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = json::parse(document_text());
    auto doc = json::from_value<LocalDocument>(*tree);
    if (!doc) state.SkipWithError(doc.error().display().c_str());
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(state);
}
BENCHMARK(BM_LocalReadValueTree);

// Buffer the text, then read the records from the buffered content.
void BM_LocalReadBuffered(benchmark::State& state) {
  for (auto _ : state) {
    auto content = json::parse_content(document_text());
    auto doc = json::from_content<LocalDocument>(*content);
    if (!doc) state.SkipWithError(doc.error().display().c_str());
    benchmark::DoNotOptimize(doc);
  }
  set_bytes(state);
}
BENCHMARK(BM_LocalReadBuffered);

void BM_SegMaskStore288(benchmark::State& state) {
  std::mt19937 rng(3);
  const std::vector<float> logits = grid_logits(288, rng);
  for (auto _ : state) {
    auto m = d::SegMask::from_logits(288, logits);
    benchmark::DoNotOptimize(m.data.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SegMaskStore288);

void BM_SegMaskDecode288(benchmark::State& state) {
  std::mt19937 rng(3);
  const d::SegMask m = d::SegMask::from_logits(288, grid_logits(288, rng));
  state.counters["data_bytes"] = static_cast<double>(m.data.size());
  for (auto _ : state) {
    auto l = m.logits();
    if (!l) state.SkipWithError("grid does not decode");
    benchmark::DoNotOptimize(l);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SegMaskDecode288);

}  // namespace
