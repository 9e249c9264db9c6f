// Work items run on the shared worker pool whose failure must not depend on
// the thread count: of several failing items the lowest-numbered one's error
// is the result.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <vector>

#include "base/parallel.h"
#include "raw/error.h"

namespace osprane::raw {

// Runs task(i) for i in [0, count) in parallel; task returns a RawResult of
// anything. Once an item has failed no item above it is started, while every
// item below it still runs, so the lowest failing item always reports.
template <class Task>
std::optional<RawError> run_lowest_error(std::size_t count, Task&& task) {
  std::atomic<std::size_t> failing{count};
  std::vector<std::optional<RawError>> errors(count);
  base::parallel_ranges(count, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (i > failing.load(std::memory_order_relaxed)) return;
      auto result = task(i);
      if (result) continue;
      errors[i] = std::move(result.error());
      std::size_t seen = failing.load(std::memory_order_relaxed);
      while (i < seen && !failing.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
      }
    }
  });
  const std::size_t lowest = failing.load();
  if (lowest == count) return std::nullopt;
  return std::move(errors[lowest]);
}

}  // namespace osprane::raw
