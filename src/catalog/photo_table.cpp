#include "catalog/photo_table.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <charconv>
#include <map>
#include <memory>

#include "base/contract.h"
#include "base/parallel.h"
#include "catalog/internal/parallel_read.h"
#include "catalog/safe_file.h"
#include "json/id_map.h"
#include "json/text_reader.h"
#include "json/writer.h"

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

std::vector<const model::Photo*> PhotoTable::records() const {
  std::vector<const model::Photo*> out(size_);
  std::vector<std::size_t> starts(blocks_.size());
  std::size_t at = 0;
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    starts[b] = at;
    at += (*blocks_[b]).entries.size();
  }
  const auto fill = [&](std::size_t begin, std::size_t end) {
    for (std::size_t b = begin; b < end; ++b) {
      const auto& entries = (*blocks_[b]).entries;
      for (std::size_t j = 0; j < entries.size(); ++j) out[starts[b] + j] = entries[j].second.get();
    }
  };
  // Small tables are not worth waking the pool for.
  if (size_ < 32 * kBlockSize) fill(0, blocks_.size());
  else base::parallel_ranges(blocks_.size(), fill);
  return out;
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
  Block& owned = blocks_[block].make_exclusive();
  delete owned.columns.exchange(nullptr, std::memory_order_acq_rel);
  return owned.entries;
}

const internal::PhotoColumn* PhotoTable::column(model::PhotoId id) const {
  const auto [block, pos] = locate(id);
  if (block >= blocks_.size()) return nullptr;
  const auto& entries = (*blocks_[block]).entries;
  if (pos >= entries.size() || entries[pos].first != id) return nullptr;
  return &block_columns(block)[pos];
}

const internal::PhotoColumns& PhotoTable::block_columns(std::size_t block) const {
  const Block& b = *blocks_[block];
  if (const internal::PhotoColumns* ready = b.columns.load(std::memory_order_acquire)) return *ready;
  auto built = std::make_unique<internal::PhotoColumns>();
  built->reserve(b.entries.size());
  for (const value_type& e : b.entries) built->push_back(internal::column_of(*e.second));
  internal::PhotoColumns* expected = nullptr;
  if (b.columns.compare_exchange_strong(expected, built.get(), std::memory_order_acq_rel)) return *built.release();
  return *expected;  // another reader built them first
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
  Block upper(std::vector<value_type>(std::make_move_iterator(entries.begin() + half),
                                      std::make_move_iterator(entries.end())));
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

namespace osprane::catalog::internal {

namespace {
std::atomic<std::size_t> parallel_from{std::size_t{4} << 20};
std::atomic<std::size_t> run_bytes{0};
std::atomic<std::size_t> write_from{8192};
}  // namespace

std::size_t parallel_write_photos_from() { return write_from.load(std::memory_order_relaxed); }
void set_parallel_write_photos_from(std::size_t photos) { write_from.store(photos, std::memory_order_relaxed); }

std::size_t parallel_photos_from() { return parallel_from.load(std::memory_order_relaxed); }
void set_parallel_photos_from(std::size_t bytes) { parallel_from.store(bytes, std::memory_order_relaxed); }
std::size_t parallel_run_bytes() { return run_bytes.load(std::memory_order_relaxed); }
void set_parallel_run_bytes(std::size_t bytes) { run_bytes.store(bytes, std::memory_order_relaxed); }

}  // namespace osprane::catalog::internal

namespace osprane::json {

namespace {

using PhotoMap = std::map<std::uint64_t, catalog::model::PhotoPtr>;
using Entry = catalog::PhotoTable::value_type;
constexpr std::size_t kNoStop = std::string_view::npos;

// What reading a run of members of the photos object gave.
struct Run {
  std::vector<Entry> entries;        // in document order, repeats included
  std::optional<Error> error;        // the first failure; reading stopped there
  bool closed = false;               // reached the object's "}" (left unread)
  TextReader::Stopped end;           // where the reader stood afterwards
};

// Reads members as the identifier-keyed map reader does, until the object
// closes, a failure, or (with a stop offset) the first point between two
// members at or past `stop`.
void read_run(TextReader& r, std::size_t stop, Run& run) {
  for (;;) {
    auto key = r.next_key();
    if (!key) {
      run.error = std::move(key.error());
      break;
    }
    if (!*key) {
      run.closed = true;
      break;
    }
    auto id = parse_id_key(**key);
    if (!id) {
      run.error = r.error_here(bad_id_key(**key));
      break;
    }
    if (Status s = r.read_colon(); !s) {
      run.error = std::move(s.error());
      break;
    }
    catalog::model::PhotoPtr photo;
    if (Status s = json::read(r, photo); !s) {
      run.error = std::move(s.error());
      break;
    }
    run.entries.emplace_back(*id, std::move(photo));
    if (stop != kNoStop) {
      (void)r.peek();
      if (r.offset() >= stop) break;
    }
  }
  run.end = r.stopped();
}

// Where a member of a compact photos object may start at or after `from`
// and before `to`: the "," before a key of digits whose value is an object
// starting with "id". In JSON text such bytes can only be a member of some
// object (a quote inside a string is escaped); whether it is one of the
// photos object is checked when the runs are joined.
std::size_t member_start(std::string_view text, std::size_t from, std::size_t to) {
  constexpr std::string_view kTail = "\":{\"id\":";
  std::size_t at = from;
  while (at < to) {
    const std::size_t tail = text.find(kTail, at);
    if (tail == std::string_view::npos || tail >= to) return kNoStop;
    std::size_t digits = tail;
    while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9') --digits;
    if (digits < tail && digits >= 2 && text[digits - 1] == '"' && text[digits - 2] == ',' && digits - 2 >= from) {
      return digits - 2;
    }
    at = tail + 1;
  }
  return kNoStop;
}

// The members of the photos object, read in runs on the shared pool. Each
// run starts at a likely member start and stops at the first member
// boundary at or past the next run's start; the runs are then joined in
// order, and a run whose start is not where the one before it stopped is
// read again from there. So every member is read once from its true start,
// as the serial reader reads it, and the first failure in document order is
// the one reported.
Status read_members(TextReader& r, std::vector<Entry>& out) {
  const std::string_view text = r.text();
  const std::size_t begin = r.offset();
  const std::size_t rest = text.size() - begin;
  const std::size_t threads = base::pool_threads();
  std::vector<std::size_t> starts{begin};
  // Runs pay only with more than one worker; a run length asked for (by
  // tests) cuts them whatever the workers.
  std::size_t length = catalog::internal::parallel_run_bytes();
  if ((threads > 1 || length != 0) && rest >= catalog::internal::parallel_photos_from()) {
    // About eight runs per worker, for balance on a busy machine, none
    // shorter than 64 KiB.
    if (length == 0) length = std::max<std::size_t>(rest / (threads * 8), 64 * 1024);
    const std::size_t runs = std::clamp<std::size_t>(rest / length, 1, 4096);
    for (std::size_t j = 1; j < runs; ++j) {
      const std::size_t from = begin + rest / runs * j;
      const std::size_t to = begin + rest / runs * (j + 1);
      const std::size_t at = member_start(text, std::max(from, starts.back() + 1), to);
      if (at != kNoStop) starts.push_back(at);
    }
  }
  auto stop_of = [&](std::size_t j) { return j + 1 < starts.size() ? starts[j + 1] : kNoStop; };
  std::vector<Run> runs(starts.size());
  if (starts.size() > 1) {
    base::parallel_ranges(starts.size(), [&](std::size_t lo, std::size_t hi) {
      for (std::size_t j = lo; j < hi; ++j) {
        TextReader branch = r.branch(starts[j], j == 0);
        read_run(branch, stop_of(j), runs[j]);
      }
    });
  } else {
    TextReader branch = r.branch(begin, true);
    read_run(branch, kNoStop, runs[0]);
  }
  std::size_t at = begin;
  for (std::size_t j = 0; j < runs.size(); ++j) {
    if (j > 0 && starts[j] != at) {
      // The run began elsewhere: read this stretch again from the member
      // boundary the previous run stopped at.
      runs[j] = Run{};
      TextReader branch = r.branch(at, false);
      read_run(branch, stop_of(j), runs[j]);
    }
    Run& run = runs[j];
    out.insert(out.end(), std::make_move_iterator(run.entries.begin()), std::make_move_iterator(run.entries.end()));
    run.entries.clear();
    if (run.error || run.closed || j + 1 == runs.size()) {
      r.resume(run.end);
      if (run.error) return std::unexpected(std::move(*run.error));
      return {};
    }
    at = run.end.offset;
  }
  return {};
}

// The photos object from text: later members replace earlier ones of the
// same id, as in the identifier-keyed map it is written as.
Status read_table_text(TextReader& r, catalog::PhotoTable& table) {
  if (Status s = r.begin_object("a map"); !s) return s;
  std::vector<Entry> entries;
  if (Status s = read_members(r, entries); !s) return s;
  if (Status s = r.end_object(); !s) return s;
  const auto ascending = [](const Entry& a, const Entry& b) { return a.first < b.first; };
  if (!std::is_sorted(entries.begin(), entries.end(), ascending) ||
      std::adjacent_find(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.first == b.first;
      }) != entries.end()) {
    std::stable_sort(entries.begin(), entries.end(), ascending);
    // Keep the last of each run of equal ids.
    std::vector<Entry> kept;
    kept.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
      kept.push_back(std::move(entries[i]));
    }
    entries = std::move(kept);
  }
  table.clear();
  for (auto& [id, photo] : entries) table.emplace(id, std::move(photo));
  return {};
}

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

void table_write_entries(Writer& w, std::span<const Entry> entries) {
  char digits[24];
  for (const auto& [id, photo] : entries) {
    const auto end = std::to_chars(digits, digits + sizeof digits, id).ptr;
    w.key(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    json::write(w, photo);
  }
}

// Whether the writing thread may use the whole pool now: not while a write
// pace holds it back for the sake of the change log's flushes.
bool table_write_unpaced() {
  const catalog::WritePace* pace = catalog::WritePace::current();
  return pace == nullptr || pace->hurried();
}

// The same bytes as the serial loop: each block's members are written by a
// fresh compact writer of the same options on the pool, and the texts are
// joined in block order. A wave of blocks at a time bounds the memory held;
// one wave goes out to the sink while the next is being written.
void table_write_blocks_parallel(TextWriter<catalog::Counter>& w, const catalog::PhotoTable& v) {
  const std::size_t blocks = v.block_count();
  const std::size_t wave = std::max<std::size_t>(4 * base::pool_threads(), 16);
  std::vector<std::string> ready(std::min(wave, blocks));
  std::vector<std::string> next(ready.size());
  std::size_t ready_count = 0;
  const auto fill = [&](std::vector<std::string>& texts, std::size_t first, std::size_t count) {
    base::parallel_ranges(count, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        texts[i].clear();
        StringSink sink{texts[i]};
        TextWriter<StringSink> piece(sink, w.options());
        table_write_entries(piece, v.block_entries(first + i));
      }
    });
  };
  const auto drain = [&] {
    for (std::size_t i = 0; i < ready_count; ++i) w.members_text(ready[i]);
    ready_count = 0;
  };
  for (std::size_t first = 0; first < blocks; first += wave) {
    const std::size_t count = std::min(wave, blocks - first);
    if (!table_write_unpaced()) {
      drain();
      for (std::size_t b = first; b < first + count; ++b) table_write_entries(w, v.block_entries(b));
      continue;
    }
    if (ready_count == 0) fill(next, first, count);
    else base::join(drain, [&] { fill(next, first, count); });
    std::swap(ready, next);
    ready_count = count;
  }
  drain();
}

}  // namespace

Status Codec<catalog::PhotoTable>::read(TextReader& r, Table& out) { return read_table_text(r, out); }
Status Codec<catalog::PhotoTable>::read(const Value& v, Table& out) { return read_table(v, out); }
Status Codec<catalog::PhotoTable>::read(const Content& c, Table& out) { return read_table(c, out); }

void Codec<catalog::PhotoTable>::write(Writer& w, const Table& v) {
  w.begin_object();
  auto* text = dynamic_cast<TextWriter<catalog::Counter>*>(&w);
  if (text != nullptr && v.size() >= catalog::internal::parallel_write_photos_from() && base::pool_threads() > 1) {
    table_write_blocks_parallel(*text, v);
  } else {
    for (std::size_t b = 0; b < v.block_count(); ++b) table_write_entries(w, v.block_entries(b));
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
