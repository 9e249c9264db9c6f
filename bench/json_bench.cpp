// Throughput of the JSON layer on a document of a few MB: reading straight
// from text, through a value tree and through buffered content, and writing
// to a string, a hasher and a value tree.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/hash.h"
#include "json/record.h"

namespace bench {

enum class Mode { Auto, Manual, Custom };

struct Wheel {
  double hue = 0.0;
  double sat = 0.0;
  double lum = 0.0;
  bool operator==(const Wheel&) const = default;
};

struct Section {
  std::uint32_t version = 1;
  double exposure = 0.0;
  double contrast = 0.0;
  double highlights = 0.0;
  double shadows = 0.0;
  double whites = 0.0;
  double blacks = 0.0;
  float gain = 1.0f;
  bool enabled = true;
  std::string name = "default";
  std::vector<double> curve;
  std::optional<double> limit;
  Wheel shadows_wheel;
  Wheel highlights_wheel;
  Mode mode = Mode::Auto;
  bool operator==(const Section&) const = default;
};

struct Document {
  std::uint32_t version = 1;
  std::vector<Section> sections;
};

}  // namespace bench

namespace osprane::json {
template <>
struct Describe<bench::Mode> {
  static constexpr std::string_view name = "Mode";
  static constexpr std::array variants = {variant(bench::Mode::Auto, "auto"), variant(bench::Mode::Manual, "manual"),
                                          variant(bench::Mode::Custom, "custom")};
};
template <>
struct Describe<bench::Wheel> {
  static constexpr std::string_view name = "Wheel";
  static constexpr auto fields = std::make_tuple(field("hue", &bench::Wheel::hue), field("sat", &bench::Wheel::sat),
                                                 field("lum", &bench::Wheel::lum));
};
template <>
struct Describe<bench::Section> {
  using S = bench::Section;
  static constexpr std::string_view name = "Section";
  static constexpr auto fields = std::make_tuple(
      field("version", &S::version), field("exposure", &S::exposure), field("contrast", &S::contrast),
      field("highlights", &S::highlights), field("shadows", &S::shadows), field("whites", &S::whites),
      field("blacks", &S::blacks), field("gain", &S::gain), field("enabled", &S::enabled), field("name", &S::name),
      field("curve", &S::curve), field("limit", &S::limit), field("shadows_wheel", &S::shadows_wheel),
      field("highlights_wheel", &S::highlights_wheel), field("mode", &S::mode));
};
template <>
struct Describe<bench::Document> {
  static constexpr std::string_view name = "Document";
  static constexpr auto fields =
      std::make_tuple(field("version", &bench::Document::version), field("sections", &bench::Document::sections));
};
}  // namespace osprane::json

namespace {

using namespace osprane;

const bench::Document& document() {
  static const bench::Document doc = [] {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(-5.0, 5.0);
    bench::Document d;
    for (int i = 0; i < 6000; ++i) {
      bench::Section s;
      s.version = static_cast<std::uint32_t>(rng());
      s.exposure = u(rng);
      s.contrast = u(rng) * 20;
      s.highlights = u(rng) * 1e-7;
      s.shadows = u(rng) * 1e20;
      s.whites = std::round(u(rng) * 100);
      s.blacks = -0.0;
      s.gain = static_cast<float>(u(rng));
      s.enabled = rng() % 2;
      s.name = "section \"" + std::to_string(i) + "\"\twith é";
      for (int k = 0; k < 8; ++k) s.curve.push_back(u(rng));
      if (rng() % 2) s.limit = u(rng);
      s.shadows_wheel = {u(rng), u(rng), u(rng)};
      s.highlights_wheel = {u(rng), u(rng), u(rng)};
      s.mode = static_cast<bench::Mode>(rng() % 3);
      d.sections.push_back(std::move(s));
    }
    return d;
  }();
  return doc;
}

const std::string& document_text() {
  static const std::string text = json::to_text(document());
  return text;
}

void BM_ReadText(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    auto doc = json::from_text<bench::Document>(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadText)->Unit(benchmark::kMillisecond);

void BM_ParseTree(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    auto tree = json::parse(text);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseTree)->Unit(benchmark::kMillisecond);

void BM_ReadFromTree(benchmark::State& state) {
  const std::string& text = document_text();
  const json::Value tree = json::parse(text).value();
  for (auto _ : state) {
    auto doc = json::from_value<bench::Document>(tree);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadFromTree)->Unit(benchmark::kMillisecond);

void BM_ReadBuffered(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    auto doc = json::from_content<bench::Document>(json::parse_content(text).value());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadBuffered)->Unit(benchmark::kMillisecond);

void BM_WriteText(benchmark::State& state) {
  const auto& doc = document();
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::append_text(out, doc);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document_text().size()));
}
BENCHMARK(BM_WriteText)->Unit(benchmark::kMillisecond);

void BM_WriteFnv(benchmark::State& state) {
  const auto& doc = document();
  for (auto _ : state) {
    base::Fnv hasher;
    json::write_text(hasher, doc);
    benchmark::DoNotOptimize(hasher.finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document_text().size()));
}
BENCHMARK(BM_WriteFnv)->Unit(benchmark::kMillisecond);

void BM_WriteTree(benchmark::State& state) {
  const auto& doc = document();
  for (auto _ : state) {
    auto tree = json::to_value(doc);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document_text().size()));
}
BENCHMARK(BM_WriteTree)->Unit(benchmark::kMillisecond);

}  // namespace
