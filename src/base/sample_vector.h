// Vectors for large sample buffers that a decoder fills. Their memory comes
// from calloc, which hands out fresh zero pages for large blocks without
// touching them, and growing one leaves the new elements as the memory holds
// them instead of writing each. A small file that declares a huge image then
// costs only the pages its decoder writes before finding the data run out,
// and a sample it never wrote still reads 0, never an uninitialised value.
// Growth within the capacity after a shrink keeps the old values: size these
// vectors once.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace osprane::base {

// Advises huge pages for the 2 MiB-aligned part of [data, data + bytes).
// Worth it only before the pages are first touched.
void advise_huge_pages(void* data, std::size_t bytes);

template <class T>
struct ZeroPageAllocator {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>,
                "zero pages stand in for default-constructed elements only for trivial types");
  using value_type = T;

  ZeroPageAllocator() = default;
  template <class U>
  ZeroPageAllocator(const ZeroPageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    void* p = std::calloc(n == 0 ? 1 : n, sizeof(T));
    if (!p) throw std::bad_alloc();
    advise_huge_pages(p, n * sizeof(T));
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }

  // Default construction keeps what the memory holds (calloc's zeros).
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    std::construct_at(p, std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const ZeroPageAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using SampleVector = std::vector<T, ZeroPageAllocator<T>>;

}  // namespace osprane::base
