// A shared, reference-counted, immutable record with weak references and a
// make-exclusive step. std::shared_ptr cannot tell "only holder, nobody
// watching" apart safely (it has no compare-and-swap on its counts), so
// records that the catalog changes copy-on-write live behind this pointer.
//
// Counts: `strong` holders; `weak` is the number of weak references plus
// one for all strong holders together. The value dies with the last strong
// holder, the allocation with the last weak count.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "base/contract.h"

namespace osprane::catalog::model {

template <class T>
class Weak;

namespace internal {

template <class T>
struct SharedNode {
  std::atomic<std::size_t> strong{1};
  std::atomic<std::size_t> weak{1};
  alignas(T) unsigned char storage[sizeof(T)];

  template <class... A>
  explicit SharedNode(A&&... args) {
    ::new (static_cast<void*>(storage)) T(std::forward<A>(args)...);
  }
  T* value() { return std::launder(reinterpret_cast<T*>(storage)); }

  void add_strong() { strong.fetch_add(1, std::memory_order_relaxed); }
  void add_weak() { weak.fetch_add(1, std::memory_order_relaxed); }
  void release_weak() {
    if (weak.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  void release_strong() {
    if (strong.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      value()->~T();
      release_weak();
    }
  }
};

}  // namespace internal

template <class T>
class Shared {
 public:
  Shared() = default;
  ~Shared() { reset(); }
  Shared(const Shared& o) : node_(o.node_) {
    if (node_) node_->add_strong();
  }
  Shared(Shared&& o) noexcept : node_(std::exchange(o.node_, nullptr)) {}
  Shared& operator=(const Shared& o) {
    Shared(o).swap(*this);
    return *this;
  }
  Shared& operator=(Shared&& o) noexcept {
    Shared(std::move(o)).swap(*this);
    return *this;
  }

  // A fresh allocation holding the value: one holder, no weak references.
  template <class... A>
  static Shared make(A&&... args) {
    Shared s;
    s.node_ = new internal::SharedNode<T>(std::forward<A>(args)...);
    return s;
  }

  const T& operator*() const { return *get(); }
  const T* operator->() const { return get(); }
  const T* get() const { return node_ ? node_->value() : nullptr; }
  explicit operator bool() const { return node_ != nullptr; }
  void reset() {
    if (node_) std::exchange(node_, nullptr)->release_strong();
  }
  void swap(Shared& o) noexcept { std::swap(node_, o.node_); }

  std::size_t use_count() const { return node_ ? node_->strong.load(std::memory_order_acquire) : 0; }
  friend bool operator==(const Shared& a, const Shared& b) { return a.node_ == b.node_; }

  // Write access for the one owner that changes records (the catalog):
  // a record another holder shares is copied and this pointer moves to the
  // copy; a record only weak references watch is moved into a fresh
  // allocation, so they find it expired; otherwise it is changed in place.
  T& make_exclusive() {
    base::require(node_ != nullptr, "make_exclusive on an empty record pointer");
    if (node_->strong.load(std::memory_order_acquire) != 1) {
      *this = make(static_cast<const T&>(*node_->value()));
    } else if (node_->weak.load(std::memory_order_acquire) != 1) {
      // Claim the record by taking its count to 0, so that no weak
      // reference can lock it while it moves; a lock that came first makes
      // it shared, and it is copied instead.
      std::size_t one = 1;
      if (node_->strong.compare_exchange_strong(one, 0, std::memory_order_acq_rel)) {
        internal::SharedNode<T>* old = node_;
        node_ = new internal::SharedNode<T>(std::move(*old->value()));
        old->value()->~T();
        old->release_weak();
      } else {
        *this = make(static_cast<const T&>(*node_->value()));
      }
    }
    return *node_->value();
  }

 private:
  friend class Weak<T>;
  internal::SharedNode<T>* node_ = nullptr;
};

template <class T>
class Weak {
 public:
  Weak() = default;
  explicit Weak(const Shared<T>& s) : node_(s.node_) {
    if (node_) node_->add_weak();
  }
  ~Weak() {
    if (node_) node_->release_weak();
  }
  Weak(const Weak& o) : node_(o.node_) {
    if (node_) node_->add_weak();
  }
  Weak& operator=(const Weak& o) {
    Weak(o).swap(*this);
    return *this;
  }
  Weak(Weak&& o) noexcept : node_(std::exchange(o.node_, nullptr)) {}
  Weak& operator=(Weak&& o) noexcept {
    Weak(std::move(o)).swap(*this);
    return *this;
  }
  void swap(Weak& o) noexcept { std::swap(node_, o.node_); }

  // The record while a strong holder keeps it, else nothing.
  Shared<T> lock() const {
    Shared<T> s;
    if (!node_) return s;
    std::size_t n = node_->strong.load(std::memory_order_relaxed);
    while (n != 0) {
      if (node_->strong.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
        s.node_ = node_;
        return s;
      }
    }
    return s;
  }
  bool expired() const { return !node_ || node_->strong.load(std::memory_order_acquire) == 0; }

 private:
  internal::SharedNode<T>* node_ = nullptr;
};

}  // namespace osprane::catalog::model
