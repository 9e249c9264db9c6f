// One pass of filter tests over many photos.
#pragma once

#include <cstddef>

#include "base/function_ref.h"

namespace osprane::catalog::internal {

// Runs test(begin, end) over [0, count) on the shared pool. Every range
// sees the calling thread's moment for relative dates, so one pass never
// straddles two clock readings. Inside a smart-album evaluation the whole
// pass stays on this thread, whose running list must see every nested
// question.
void photo_pass(std::size_t count, base::FunctionRef<void(std::size_t, std::size_t)> test);

}  // namespace osprane::catalog::internal
