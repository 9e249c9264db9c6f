// The decoders' output buffers: zero samples on fresh pages that are touched
// only where the decoder writes (see base/sample_vector.h), so a truncated
// file that declares a huge image is refused having claimed little memory.
#pragma once

#include <cstddef>

#include "codecs/convert.h"

namespace osprane::codecs::sample_buffer {

template <class T>
convert::Samples<T> zeroed(std::size_t count) {
  return convert::Samples<T>(count);
}

}  // namespace osprane::codecs::sample_buffer
