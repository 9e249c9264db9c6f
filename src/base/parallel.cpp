#include "base/parallel.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/partitioner.h>

namespace osprane::base {

void parallel_ranges(std::size_t count, FunctionRef<void(std::size_t, std::size_t)> body) {
  if (count == 0) return;
  if (count == 1) {
    body(0, 1);
    return;
  }
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, count, 1),
      [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); }, tbb::auto_partitioner());
}

void join(FunctionRef<void()> a, FunctionRef<void()> b) {
  tbb::parallel_invoke([&] { a(); }, [&] { b(); });
}

PoolThreadLimit::PoolThreadLimit(std::size_t threads)
    : control_(new tbb::global_control(tbb::global_control::max_allowed_parallelism, threads == 0 ? 1 : threads)) {}

PoolThreadLimit::~PoolThreadLimit() { delete static_cast<tbb::global_control*>(control_); }

std::size_t pool_threads() {
  return tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
}

}  // namespace osprane::base
