// Reverse lookups over a table of two million cities spread over the land
// latitudes, denser towards the equator, one thread; and parsing it.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "geocode/geonames.h"

namespace {

using osprane::geocode::GeoNames;

std::string synthetic_cities(std::size_t count) {
  std::mt19937_64 gen(7);
  std::normal_distribution<double> lat(15.0, 25.0);
  std::uniform_real_distribution<double> lon(-180.0, 180.0);
  std::string text;
  text.reserve(count * 64);
  char line[160];
  for (std::size_t i = 0; i < count; ++i) {
    const double la = std::clamp(lat(gen), -60.0, 75.0);
    const int n = std::snprintf(line, sizeof line, "%zu\tPlace %zu\tPlace\t\t%.5f\t%.5f\tP\tPPL\tXX\t\t%02zu\n", i, i, la,
                                lon(gen), i % 50);
    text.append(line, static_cast<std::size_t>(n));
  }
  return text;
}

const std::string& cities_text() {
  static const std::string text = synthetic_cities(2'000'000);
  return text;
}

const GeoNames& table() {
  static const GeoNames g = GeoNames::parse(cities_text(), "XX.01\tOne\n", "XX\tx\tx\tx\tNowhere\n");
  return g;
}

void BM_Reverse2M(benchmark::State& state) {
  const GeoNames& g = table();
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> lat(-60.0, 75.0), lon(-180.0, 180.0);
  std::vector<std::pair<double, double>> points(4096);
  for (auto& p : points) p = {lat(gen), lon(gen)};
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    const auto& [la, lo] = points[i++ & 4095];
    const auto place = g.reverse(la, lo);
    found += place.has_value();
    benchmark::DoNotOptimize(place);
  }
  state.counters["found_share"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Reverse2M);

void BM_ParseCities2M(benchmark::State& state) {
  const std::string& text = cities_text();
  for (auto _ : state) benchmark::DoNotOptimize(GeoNames::parse(text).cities().size());
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_ParseCities2M)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
