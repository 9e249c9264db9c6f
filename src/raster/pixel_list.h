// The owned, contiguous list of pixels behind an Image.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/contract.h"

namespace osprane::raster {

namespace pixel_memory {

// Raw storage for pixel lists. Large blocks are aligned for huge pages and
// first touched by whoever writes them, so that a result image is faulted in
// by the parallel kernels that fill it rather than serially by an allocator.
void* allocate(std::size_t bytes);
void release(void* block, std::size_t bytes) noexcept;

// memset / memcpy that split large blocks across the shared pool.
void zero(void* block, std::size_t bytes);
void copy(void* to, const void* from, std::size_t bytes);

}  // namespace pixel_memory

// A vector of trivially copyable pixels. It behaves like std::vector for the
// operations it offers (new elements are zero, copies are deep), with one
// addition: `uninitialized(n)` makes room for n pixels without writing them,
// for operations that overwrite every pixel in a parallel loop.
template <class P>
class PixelList {
  static_assert(std::is_trivially_copyable_v<P> && std::is_trivially_destructible_v<P>,
                "pixels are plain values");

 public:
  using value_type = P;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = P&;
  using const_reference = const P&;
  using pointer = P*;
  using const_pointer = const P*;
  using iterator = P*;
  using const_iterator = const P*;

  PixelList() noexcept = default;
  explicit PixelList(std::size_t count) : PixelList(uninitialized(count)) {
    pixel_memory::zero(data_, count * sizeof(P));
  }
  PixelList(std::size_t count, const P& value) : PixelList(uninitialized(count)) {
    std::fill_n(data_, count, value);
  }
  PixelList(std::initializer_list<P> values) : PixelList(std::span<const P>(values.begin(), values.size())) {}
  explicit PixelList(std::span<const P> values) : PixelList(uninitialized(values.size())) {
    if (!values.empty()) pixel_memory::copy(data_, values.data(), values.size() * sizeof(P));
  }
  explicit PixelList(const std::vector<P>& values) : PixelList(std::span<const P>(values)) {}
  template <std::input_iterator It>
  PixelList(It first, It last) {
    if constexpr (std::forward_iterator<It>) reserve(static_cast<std::size_t>(std::distance(first, last)));
    for (; first != last; ++first) push_back(*first);
  }

  // Room for `count` pixels whose values are unspecified until written.
  static PixelList uninitialized(std::size_t count) {
    PixelList list;
    if (count != 0) {
      if (count > max_size()) base::contract_fail("pixel list too large");
      list.data_ = static_cast<P*>(pixel_memory::allocate(count * sizeof(P)));
      list.size_ = list.capacity_ = count;
    }
    return list;
  }

  PixelList(const PixelList& other) : PixelList(std::span<const P>(other.data_, other.size_)) {}
  PixelList(PixelList&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  PixelList& operator=(const PixelList& other) {
    if (this != &other) *this = PixelList(other);
    return *this;
  }
  PixelList& operator=(PixelList&& other) noexcept {
    if (this != &other) {
      free_storage();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~PixelList() { free_storage(); }

  static constexpr std::size_t max_size() noexcept { return static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(P); }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t capacity() const noexcept { return capacity_; }
  P* data() noexcept { return data_; }
  const P* data() const noexcept { return data_; }
  P* begin() noexcept { return data_; }
  P* end() noexcept { return data_ + size_; }
  const P* begin() const noexcept { return data_; }
  const P* end() const noexcept { return data_ + size_; }
  const P* cbegin() const noexcept { return data_; }
  const P* cend() const noexcept { return data_ + size_; }

  P& operator[](std::size_t i) noexcept { return data_[i]; }
  const P& operator[](std::size_t i) const noexcept { return data_[i]; }
  P& at(std::size_t i) {
    if (i >= size_) base::contract_fail("pixel index out of range");
    return data_[i];
  }
  const P& at(std::size_t i) const {
    if (i >= size_) base::contract_fail("pixel index out of range");
    return data_[i];
  }
  P& front() noexcept { return data_[0]; }
  P& back() noexcept { return data_[size_ - 1]; }
  const P& front() const noexcept { return data_[0]; }
  const P& back() const noexcept { return data_[size_ - 1]; }

  operator std::span<P>() noexcept { return {data_, size_}; }              // NOLINT: a list is a span
  operator std::span<const P>() const noexcept { return {data_, size_}; }  // NOLINT
  std::vector<P> to_vector() const { return std::vector<P>(begin(), end()); }

  void reserve(std::size_t count) {
    if (count > capacity_) reallocate(count);
  }
  void push_back(const P& value) {
    if (size_ == capacity_) {
      const P copy = value;  // value may live inside this list
      reallocate(capacity_ < 8 ? 8 : capacity_ * 2);
      data_[size_++] = copy;
      return;
    }
    data_[size_++] = value;
  }
  template <class... Args>
  P& emplace_back(Args&&... args) {
    push_back(P{std::forward<Args>(args)...});
    return back();
  }
  // Grows with zero pixels or shortens; shortening keeps the allocation.
  void resize(std::size_t count) {
    if (count > size_) {
      if (count > capacity_) reallocate(std::max(count, 2 * capacity_));
      std::memset(static_cast<void*>(data_ + size_), 0, (count - size_) * sizeof(P));
    }
    size_ = count;
  }
  void clear() noexcept { size_ = 0; }
  void swap(PixelList& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  friend bool operator==(const PixelList& a, const PixelList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  void reallocate(std::size_t count) {
    if (count > max_size()) base::contract_fail("pixel list too large");
    P* fresh = static_cast<P*>(pixel_memory::allocate(count * sizeof(P)));
    if (size_ != 0) std::memcpy(static_cast<void*>(fresh), data_, size_ * sizeof(P));
    free_storage();
    data_ = fresh;
    capacity_ = count;
  }
  void free_storage() noexcept {
    if (data_ != nullptr) pixel_memory::release(data_, capacity_ * sizeof(P));
    data_ = nullptr;
  }

  P* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace osprane::raster
