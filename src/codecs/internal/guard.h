// Containment of a failure inside a decoder or the ICC engine: whatever the
// call throws (a broken contract, a failed allocation, a library wrapper's
// exception) is turned into a value, and the partial work is dropped with
// the stack.
#pragma once

#include <expected>
#include <optional>
#include <type_traits>

#include "codecs/error.h"

namespace osprane::codecs::internal {

// run() returns a Result; anything thrown becomes Malformed(format, text).
template <class F>
auto guarded(Format format, const char* text, F&& run) -> decltype(run()) {
  try {
    return run();
  } catch (...) {
    return std::unexpected(Error::malformed(format, text));
  }
}

// run() returns an optional; anything thrown becomes nothing.
template <class F>
auto guarded_optional(F&& run) -> decltype(run()) {
  try {
    return run();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace osprane::codecs::internal
