// The catalog's photos by id, in ascending id order. Entries live in
// sorted blocks of a few hundred, each block a shared copy-on-write record:
// copying a table copies one pointer per block, and a change copies at most
// the one block it touches (whose photo records stay shared). Ids are
// mostly handed out in ascending order, so a block usually holds a run of
// consecutive ids and a lookup lands on its entry at the first guess.
#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

#include "catalog/internal/photo_columns.h"
#include "catalog/model/ids.h"
#include "catalog/model/photo.h"
#include "catalog/model/shared.h"
#include "json/declare.h"
#include "json/error.h"

namespace osprane::catalog {

class PhotoTable {
 public:
  using key_type = model::PhotoId;
  using mapped_type = model::PhotoPtr;
  using value_type = std::pair<model::PhotoId, model::PhotoPtr>;

  class const_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = PhotoTable::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    const_iterator() = default;
    reference operator*() const { return (*table_->blocks_[block_]).entries[pos_]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    const_iterator& operator--();
    const_iterator operator--(int) {
      const_iterator old = *this;
      --*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.block_ == b.block_ && a.pos_ == b.pos_;
    }

   private:
    friend class PhotoTable;
    const_iterator(const PhotoTable* table, std::size_t block, std::size_t pos)
        : table_(table), block_(block), pos_(pos) {}
    const PhotoTable* table_ = nullptr;
    std::size_t block_ = 0;
    std::size_t pos_ = 0;
  };
  using iterator = const_iterator;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  const_iterator begin() const { return {this, 0, 0}; }
  const_iterator end() const { return {this, blocks_.size(), 0}; }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  // Every record in id order (filled on the shared pool for large tables).
  std::vector<const model::Photo*> records() const;

  // The table in blocks of consecutive entries, for passes that split the
  // work: a block's entries and its compact rows (one per entry, built on
  // first use and dropped when the block changes; safe to ask for from
  // several threads at once).
  std::size_t block_count() const { return blocks_.size(); }
  std::span<const value_type> block_entries(std::size_t block) const { return (*blocks_[block]).entries; }
  const internal::PhotoColumns& block_columns(std::size_t block) const;
  // The compact row of an id the table holds; null for others.
  const internal::PhotoColumn* column(model::PhotoId id) const;

  const_iterator find(model::PhotoId id) const;
  bool contains(model::PhotoId id) const { return find(id) != end(); }
  // The record of an id the table holds (a contract failure otherwise).
  const model::PhotoPtr& at(model::PhotoId id) const;

  // Write access to the record slot of an id, the block holding it made
  // this table's own first; null when the id is absent.
  model::PhotoPtr* find_mut(model::PhotoId id);
  // Adds the entry when the id is absent; whether it did.
  bool emplace(model::PhotoId id, model::PhotoPtr photo);
  void insert_or_assign(model::PhotoId id, model::PhotoPtr photo);
  // Removes an id's entry and hands back its record; empty when absent.
  model::PhotoPtr take(model::PhotoId id);
  void clear();

 private:
  struct Block {
    std::vector<value_type> entries;
    // Built from `entries` by the first reader; whoever changes `entries`
    // owns the block alone and drops them first.
    mutable std::atomic<internal::PhotoColumns*> columns{nullptr};

    Block() = default;
    explicit Block(std::vector<value_type> e) : entries(std::move(e)) {}
    Block(const Block& o) : entries(o.entries) {}
    Block(Block&& o) noexcept : entries(std::move(o.entries)) {}
    Block& operator=(const Block&) = delete;
    Block& operator=(Block&&) = delete;
    ~Block() { delete columns.load(std::memory_order_acquire); }
  };
  // Where an id's entry is or would go: the block and the position in it.
  std::pair<std::size_t, std::size_t> locate(model::PhotoId id) const;
  std::vector<value_type>& own(std::size_t block);
  void split_if_large(std::size_t block);

  std::vector<model::Shared<Block>> blocks_;  // never an empty block
  std::vector<model::PhotoId> firsts_;        // the first id of each block
  std::size_t size_ = 0;
};

}  // namespace osprane::catalog

// The same JSON form as an identifier-keyed map of photo records.
template <>
struct osprane::json::Codec<osprane::catalog::PhotoTable> {
  using Table = osprane::catalog::PhotoTable;
  static Status read(TextReader& r, Table& out);
  static Status read(const Value& v, Table& out);
  static Status read(const Content& c, Table& out);
  static void write(Writer& w, const Table& v);
  static void debug(std::string& out, const Table& v);
};
