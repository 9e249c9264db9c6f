// The organising commands at library scale, through Session::execute on
// the session's one thread: photo.setMeta on 10,000 selected photos of a
// 100,000-photo library in one command (goal: under 0.5 s), and stack.auto
// over 100,000 photos (goal: under 1 s).
#include <benchmark/benchmark.h>

#include <string>

#include "engine/session.h"
#include "engine/testing/session_fixture.h"
#include "json/value.h"

namespace {

using osprane::catalog::Op;
namespace ops = osprane::catalog::ops;
using osprane::engine::Session;

constexpr std::uint64_t kPhotos = 100'000;
constexpr std::uint64_t kSelected = 10'000;

// Captures 20 s apart, with a two-minute break after every fifth photo:
// stack.auto with the default gap finds 20,000 groups of five.
std::string capture_of(std::uint64_t id) {
  const std::uint64_t seconds = id * 20 + (id / 5) * 120;
  const std::uint64_t day = seconds / 86'400, rest = seconds % 86'400;
  char text[32];
  std::snprintf(text, sizeof text, "2024-%02llu-%02lluT%02llu:%02llu:%02llu",
                static_cast<unsigned long long>(1 + day / 28), static_cast<unsigned long long>(1 + day % 28),
                static_cast<unsigned long long>(rest / 3600), static_cast<unsigned long long>(rest / 60 % 60),
                static_cast<unsigned long long>(rest % 60));
  return text;
}

Session library() {
  Session s;
  for (std::uint64_t id = 1; id <= kPhotos; ++id) {
    auto photo = *osprane::engine::fixtures::plain_photo(id);
    photo.captured = capture_of(id);
    (void)s.catalog.apply(Op(ops::AddPhoto{osprane::catalog::model::PhotoPtr::make(std::move(photo))}));
  }
  return s;
}

void BM_SetMetaOnTenThousandSelected(benchmark::State& state) {
  Session s = library();
  for (std::uint64_t id = 1; id <= kSelected; ++id) s.selection.ids.push_back(id * 7);
  s.selection.active = s.selection.ids.front();
  const auto params = *osprane::json::parse(
      R"({"title":"Harbour","city":"Bergen","addKeywords":["Travel","Places|Norway"],"gps":"60.39, 5.32"})");
  for (auto _ : state) {
    auto done = s.execute("photo.setMeta", params);
    if (!done) state.SkipWithError(done.error().display().c_str());
    state.PauseTiming();
    (void)s.undo_step();
    state.ResumeTiming();
  }
  state.counters["photos"] = static_cast<double>(kSelected);
}
BENCHMARK(BM_SetMetaOnTenThousandSelected)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AutoStackHundredThousand(benchmark::State& state) {
  Session s = library();
  std::uint64_t stacks = 0;
  for (auto _ : state) {
    auto done = s.execute("stack.auto", osprane::json::Value::object());
    if (!done) state.SkipWithError(done.error().display().c_str());
    stacks = *done->find("stacks")->if_u64();
    state.PauseTiming();
    (void)s.undo_step();
    state.ResumeTiming();
  }
  state.counters["stacks"] = static_cast<double>(stacks);
}
BENCHMARK(BM_AutoStackHundredThousand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

