// One arena of the shared worker pool for threads that each run a large
// piece of work at the same time (photos of an export batch in flight).
#pragma once

#include "base/function_ref.h"

namespace osprane::base {

// Runs body() on the calling thread as a member of one arena that every
// caller of this function shares, and returns when it is done. Parallel
// loops started by several threads at once then share the pool's workers
// by stealing; each thread's loops would otherwise run in an arena of its
// own, where the workers stay with whichever thread took them first and
// the others run their loops nearly alone. Do not block inside body() on
// something only another caller can release. An exception thrown by body
// is rethrown to the caller.
void in_shared_arena(FunctionRef<void()> body);

}  // namespace osprane::base
