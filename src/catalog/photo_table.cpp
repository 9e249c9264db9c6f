#include "catalog/photo_table.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "base/contract.h"
#include "json/id_map.h"

namespace osprane::catalog {

namespace {

// Appends fill a block up to this size; inserts in the middle split a block
// that grows past twice as many.
constexpr std::size_t kBlockSize = 512;

}  // namespace

PhotoTable::const_iterator& PhotoTable::const_iterator::operator++() {
  if (++pos_ == (*table_->blocks_[block_]).entries.size()) {
    ++block_;
    pos_ = 0;
  }
  return *this;
}

PhotoTable::const_iterator& PhotoTable::const_iterator::operator--() {
  if (pos_ == 0) {
    --block_;
    pos_ = (*table_->blocks_[block_]).entries.size();
  }
  --pos_;
  return *this;
}

std::pair<std::size_t, std::size_t> PhotoTable::locate(model::PhotoId id) const {
  if (blocks_.empty()) return {0, 0};
  auto after = std::upper_bound(firsts_.begin(), firsts_.end(), id);
  const std::size_t block = after == firsts_.begin() ? 0 : static_cast<std::size_t>(after - firsts_.begin()) - 1;
  const auto& entries = (*blocks_[block]).entries;
  // A run of consecutive ids puts the id at its distance from the first.
  if (id >= firsts_[block]) {
    const model::PhotoId guess = id - firsts_[block];
    if (guess < entries.size() && entries[guess].first == id) return {block, static_cast<std::size_t>(guess)};
  }
  auto at = std::lower_bound(entries.begin(), entries.end(), id,
                             [](const value_type& e, model::PhotoId key) { return e.first < key; });
  return {block, static_cast<std::size_t>(at - entries.begin())};
}

PhotoTable::const_iterator PhotoTable::find(model::PhotoId id) const {
  const auto [block, pos] = locate(id);
  if (block >= blocks_.size()) return end();
  const auto& entries = (*blocks_[block]).entries;
  if (pos >= entries.size() || entries[pos].first != id) return end();
  return {this, block, pos};
}

const model::PhotoPtr& PhotoTable::at(model::PhotoId id) const {
  const auto it = find(id);
  base::require(it != end(), "PhotoTable::at of an id the table does not hold");
  return it->second;
}

std::vector<PhotoTable::value_type>& PhotoTable::own(std::size_t block) {
  return blocks_[block].make_exclusive().entries;
}

model::PhotoPtr* PhotoTable::find_mut(model::PhotoId id) {
  const auto it = find(id);
  if (it == end()) return nullptr;
  return &own(it.block_)[it.pos_].second;
}

void PhotoTable::split_if_large(std::size_t block) {
  auto& entries = own(block);
  if (entries.size() <= 2 * kBlockSize) return;
  const auto half = static_cast<std::ptrdiff_t>(entries.size() / 2);
  Block upper{std::vector<value_type>(std::make_move_iterator(entries.begin() + half),
                                      std::make_move_iterator(entries.end()))};
  entries.erase(entries.begin() + half, entries.end());
  const model::PhotoId first = upper.entries.front().first;
  blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(block) + 1, model::Shared<Block>::make(std::move(upper)));
  firsts_.insert(firsts_.begin() + static_cast<std::ptrdiff_t>(block) + 1, first);
}

bool PhotoTable::emplace(model::PhotoId id, model::PhotoPtr photo) {
  if (blocks_.empty() || (id > blocks_.back()->entries.back().first && blocks_.back()->entries.size() >= kBlockSize)) {
    Block fresh;
    fresh.entries.reserve(kBlockSize);
    fresh.entries.emplace_back(id, std::move(photo));
    blocks_.push_back(model::Shared<Block>::make(std::move(fresh)));
    firsts_.push_back(id);
    ++size_;
    return true;
  }
  const auto [block, pos] = locate(id);
  const auto& entries = (*blocks_[block]).entries;
  if (pos < entries.size() && entries[pos].first == id) return false;
  auto& owned = own(block);
  owned.insert(owned.begin() + static_cast<std::ptrdiff_t>(pos), value_type(id, std::move(photo)));
  firsts_[block] = owned.front().first;
  ++size_;
  split_if_large(block);
  return true;
}

void PhotoTable::insert_or_assign(model::PhotoId id, model::PhotoPtr photo) {
  if (model::PhotoPtr* slot = find_mut(id)) {
    *slot = std::move(photo);
    return;
  }
  emplace(id, std::move(photo));
}

model::PhotoPtr PhotoTable::take(model::PhotoId id) {
  const auto it = find(id);
  if (it == end()) return {};
  const std::size_t block = it.block_;
  auto& entries = own(block);
  model::PhotoPtr photo = std::move(entries[it.pos_].second);
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(it.pos_));
  --size_;
  if (entries.empty()) {
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(block));
    firsts_.erase(firsts_.begin() + static_cast<std::ptrdiff_t>(block));
  } else {
    firsts_[block] = entries.front().first;
  }
  return photo;
}

void PhotoTable::clear() {
  blocks_.clear();
  firsts_.clear();
  size_ = 0;
}

}  // namespace osprane::catalog

namespace osprane::json {

namespace {

using PhotoMap = std::map<std::uint64_t, catalog::model::PhotoPtr>;

// Read as the identifier-keyed map it is written as (same keys refused,
// the later of a repeated key kept), then laid out in id order.
template <class Source>
Status read_table(Source& source, catalog::PhotoTable& out) {
  PhotoMap map;
  if (Status s = json::read(source, map); !s) return s;
  out.clear();
  for (auto& [id, photo] : map) out.emplace(id, std::move(photo));
  return {};
}

}  // namespace

Status Codec<catalog::PhotoTable>::read(TextReader& r, Table& out) { return read_table(r, out); }
Status Codec<catalog::PhotoTable>::read(const Value& v, Table& out) { return read_table(v, out); }
Status Codec<catalog::PhotoTable>::read(const Content& c, Table& out) { return read_table(c, out); }

void Codec<catalog::PhotoTable>::write(Writer& w, const Table& v) {
  w.begin_object();
  char digits[24];
  for (const auto& [id, photo] : v) {
    const auto end = std::to_chars(digits, digits + sizeof digits, id).ptr;
    w.key(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    json::write(w, photo);
  }
  w.end_object();
}

void Codec<catalog::PhotoTable>::debug(std::string& out, const Table& v) {
  out += '{';
  bool first = true;
  for (const auto& [id, photo] : v) {
    if (!first) out += ", ";
    first = false;
    out += std::to_string(id);
    out += ": ";
    json::debug(out, photo);
  }
  out += '}';
}

}  // namespace osprane::json
