// The one parallel loop of the program and its two-way join.
#pragma once

#include <cstddef>
#include <span>

#include "base/function_ref.h"

namespace osprane::base {

// Runs body(begin, end) over consecutive sub-ranges covering [0, count) on the
// shared worker pool. The pool splits adaptively, down to ranges of one index;
// each sub-range runs in increasing order on one thread. Blocks until all are
// done; may be called from any thread, the pool's own workers included. An
// exception thrown by body cancels the rest and is rethrown to the caller.
void parallel_ranges(std::size_t count, FunctionRef<void(std::size_t, std::size_t)> body);

// Runs a and b, possibly at the same time, and returns when both are done.
void join(FunctionRef<void()> a, FunctionRef<void()> b);

// Calls kernel(y, row) once for every row of `elements` cut into rows of
// `width` elements (the last row may be shorter). A kernel may write only its
// own row. Width 0 calls nothing.
template <class T, class Kernel>
void par_rows(std::span<T> elements, std::size_t width, Kernel&& kernel) {
  if (width == 0 || elements.empty()) return;
  const std::size_t rows = (elements.size() + width - 1) / width;
  parallel_ranges(rows, [&](std::size_t begin, std::size_t end) {
    for (std::size_t y = begin; y < end; ++y) {
      const std::size_t start = y * width;
      const std::size_t len = elements.size() - start < width ? elements.size() - start : width;
      kernel(y, elements.subspan(start, len));
    }
  });
}

// Limits the shared pool to `threads` workers while alive (tests use it to
// show that results do not depend on the thread count).
class PoolThreadLimit {
 public:
  explicit PoolThreadLimit(std::size_t threads);
  ~PoolThreadLimit();
  PoolThreadLimit(const PoolThreadLimit&) = delete;
  PoolThreadLimit& operator=(const PoolThreadLimit&) = delete;

 private:
  void* control_;
};

// The number of workers the pool may use now.
std::size_t pool_threads();

}  // namespace osprane::base
