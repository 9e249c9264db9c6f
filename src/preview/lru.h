// A map with least-recently-used eviction and byte accounting. The caller
// gives the size of each value; whenever the bytes held exceed the budget,
// the least recently used entries leave. Recency stamps come from one
// process-wide counter, so the ages of entries in different maps compare.
// An Lru has no lock of its own: its owner keeps it behind one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace osprane::preview {

// The recency counter shared by every Lru: each stamp is one
// fetch-and-add, so stamps are unique and grow in the order taken.
inline std::atomic<std::uint64_t> TICK{1};

inline std::uint64_t next_tick() { return TICK.fetch_add(1, std::memory_order_seq_cst); }

template <class K, class V, class Hash = std::hash<K>>
class Lru {
 public:
  explicit Lru(std::size_t budget) : budget_(budget) {}

  // Stores the value as the most recently used entry (replacing one under
  // the same key), then evicts. The new entry itself is never evicted here.
  void insert(const K& key, V value, std::size_t bytes) {
    remove(key);
    const std::uint64_t t = next_tick();
    order_.push_back(key);
    entries_.emplace(key, Entry{std::move(value), bytes, t, std::prev(order_.end())});
    used_ += bytes;
    evict_to_budget();
  }

  // The value, refreshed as the most recently used; a miss changes nothing.
  V* get(const K& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    it->second.tick = next_tick();
    // The new stamp is the largest this map has seen, so moving the entry
    // to the back keeps the order index sorted by stamp.
    order_.splice(order_.end(), order_, it->second.position);
    return &it->second.value;
  }

  // The value without touching its recency; a miss gives null.
  const V* peek(const K& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second.value;
  }

  std::optional<V> remove(const K& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    std::optional<V> value(std::move(it->second.value));
    erase(it);
    return value;
  }

  // Takes out the least recently used entry; its bytes, or nothing when empty.
  std::optional<std::size_t> pop_oldest() {
    if (order_.empty()) return std::nullopt;
    auto it = entries_.find(order_.front());
    const std::size_t bytes = it->second.bytes;
    erase(it);
    return bytes;
  }

  std::size_t len() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::size_t used() const { return used_; }
  std::size_t budget() const { return budget_; }

  std::optional<std::uint64_t> oldest_tick() const {
    if (order_.empty()) return std::nullopt;
    return entries_.find(order_.front())->second.tick;
  }

  void set_budget(std::size_t budget) {
    budget_ = budget;
    evict_to_budget();
  }

  void clear() {
    entries_.clear();
    order_.clear();
    used_ = 0;
  }

 private:
  struct Entry {
    V value;
    std::size_t bytes;
    std::uint64_t tick;
    typename std::list<K>::iterator position;
  };
  using Map = std::unordered_map<K, Entry, Hash>;

  void erase(typename Map::iterator it) {
    used_ -= it->second.bytes;
    order_.erase(it->second.position);
    entries_.erase(it);
  }

  // Equality with the budget is allowed; the last entry always stays.
  void evict_to_budget() {
    while (used_ > budget_ && entries_.size() >= 2) pop_oldest();
  }

  Map entries_;
  std::list<K> order_;  // oldest first
  std::size_t used_ = 0;
  std::size_t budget_;
};

}  // namespace osprane::preview
