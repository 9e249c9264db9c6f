// Stage timing of processor renders: with the environment variable
// OSPRANE_PROFILE present (any value, the empty one included) renders write
// one line per stage and per timed step to standard error.
#pragma once

#include <chrono>
#include <string_view>
#include <type_traits>
#include <utility>

namespace osprane::pipeline {

// Whether timing lines are written; read from the environment once per
// process, on first use.
bool profiling();

// Writes "    <label>: <milliseconds with one decimal> ms" and a line feed
// to standard error.
void write_step_time(std::string_view label, double milliseconds);

// Writes "  <label>: <milliseconds with one decimal> ms" and a line feed to
// standard error: one line per render stage.
void write_stage_time(std::string_view label, double milliseconds);

// The stage clock of one render: each lap writes the time since the
// previous lap (or since the clock was made) and restarts it. Without
// profiling it neither reads the clock nor writes.
class StageClock {
 public:
  StageClock() : on_(profiling()) {
    if (on_) start_ = std::chrono::steady_clock::now();
  }
  void lap(std::string_view label) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::duration<double, std::milli> spent = now - start_;
    write_stage_time(label, spent.count());
    start_ = now;
  }

 private:
  bool on_ = false;
  std::chrono::steady_clock::time_point start_{};
};

// Runs the step and returns its result; with profiling on it also writes
// the step's time under the label (indented by four spaces, below the
// stage lines).
template <class Step>
decltype(auto) timed(std::string_view label, Step&& step) {
  if (!profiling()) return std::forward<Step>(step)();
  const auto start = std::chrono::steady_clock::now();
  const auto report = [&] {
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    write_step_time(label, spent.count());
  };
  if constexpr (std::is_void_v<std::invoke_result_t<Step&&>>) {
    std::forward<Step>(step)();
    report();
  } else {
    auto result = std::forward<Step>(step)();
    report();
    return result;
  }
}

}  // namespace osprane::pipeline
