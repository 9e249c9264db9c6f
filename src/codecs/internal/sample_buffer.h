// Zero-filled sample buffers for the decoders' output. A full-size photo
// takes tens of megabytes; asking the kernel for huge pages before the
// first touch saves most of the page faults filling it costs.
#pragma once

#include <cstddef>
#include <vector>

namespace osprane::codecs::sample_buffer {

// Advises huge pages for the 2 MiB-aligned part of [data, data + bytes).
void advise_huge_pages(void* data, std::size_t bytes);

template <class T>
std::vector<T> zeroed(std::size_t count) {
  std::vector<T> v;
  v.reserve(count);
  advise_huge_pages(v.data(), count * sizeof(T));
  v.resize(count);
  return v;
}

}  // namespace osprane::codecs::sample_buffer
