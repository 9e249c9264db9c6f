// The catalog's hot paths. The peer of change application is SQLite: the
// same rating changes as UPDATEs of an in-memory table in one transaction,
// prepared once, one thread on both sides; the results are compared after
// each round. Ratios are ours over SQLite (below 1: we are faster); run with
// --benchmark_repetitions=5 (the default here) for medians.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/local/fingerprint.h"
#include "json/codec.h"

namespace {

using osprane::catalog::Catalog;
using osprane::catalog::CatalogData;
using osprane::catalog::model::Photo;
using osprane::catalog::model::PhotoId;
using osprane::catalog::model::PhotoPtr;
using osprane::catalog::model::Source;

constexpr PhotoId kPhotos = 100000;
constexpr std::size_t kChanges = 1000000;

Photo bench_photo(PhotoId id) {
  Photo p = Photo::make(id, Source::file("/Users/ann/Pictures/2026/" + std::to_string(id % 100) + "/IMG.JPG"),
                        "IMG_" + std::to_string(id) + ".JPG", "JPEG", 6000, 4000, "2026-09-28T09:30:00");
  p.captured = "2026-09-27T10:11:12";
  p.meta.camera = "Canon EOS R5";
  p.meta.keywords = {"Tree", "Sky"};
  p.local = id % 2 == 0;
  if (id % 4 == 0) p.set_local_baseline();
  return p;
}

const Catalog& library() {
  static const Catalog c = [] {
    CatalogData data;
    for (PhotoId id = 1; id <= kPhotos; ++id) data.photos.emplace(id, PhotoPtr::make(bench_photo(id)));
    data.next_photo = kPhotos + 1;
    return Catalog(std::move(data));
  }();
  return c;
}

// The change sequence both sides apply: a fixed pseudo-random walk.
const std::vector<std::pair<PhotoId, std::uint8_t>>& changes() {
  static const auto list = [] {
    std::vector<std::pair<PhotoId, std::uint8_t>> v;
    v.reserve(kChanges);
    std::uint64_t x = 88172645463325252ull;
    for (std::size_t i = 0; i < kChanges; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      v.emplace_back(1 + x % kPhotos, static_cast<std::uint8_t>((x >> 32) % 6));
    }
    return v;
  }();
  return list;
}

struct Sqlite {
  sqlite3* db = nullptr;
  sqlite3_stmt* update = nullptr;
  Sqlite() {
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE photos(id INTEGER PRIMARY KEY, rating INTEGER NOT NULL)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO photos VALUES(?, 0)", -1, &insert, nullptr);
    for (PhotoId id = 1; id <= kPhotos; ++id) {
      sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(id));
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "UPDATE photos SET rating = ? WHERE id = ?", -1, &update, nullptr);
  }
  ~Sqlite() {
    sqlite3_finalize(update);
    sqlite3_close(db);
  }
  void apply_all() {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& [id, rating] : changes()) {
      sqlite3_bind_int(update, 1, rating);
      sqlite3_bind_int64(update, 2, static_cast<sqlite3_int64>(id));
      sqlite3_step(update);
      sqlite3_reset(update);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  bool same_ratings(const Catalog& c) {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, rating FROM photos ORDER BY id", -1, &q, nullptr);
    bool same = true;
    while (sqlite3_step(q) == SQLITE_ROW) {
      const auto id = static_cast<PhotoId>(sqlite3_column_int64(q, 0));
      if (c.photo(id)->rating != sqlite3_column_int(q, 1)) same = false;
    }
    sqlite3_finalize(q);
    return same;
  }
};

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// 1M rating changes on 100k photos, each applied with its inverse made,
// against the same UPDATEs in SQLite; one thread each, sides alternated.
void BM_SetRatingVsSqlite(benchmark::State& state) {
  Catalog catalog = library();
  // Make every record the catalog's own, as in a session, outside the timing.
  for (PhotoId id = 1; id <= kPhotos; ++id) (void)catalog.apply(osprane::catalog::ops::SetRating{id, 0});
  Sqlite peer;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& [id, rating] : changes()) {
      auto inverse = catalog.apply(osprane::catalog::ops::SetRating{id, rating});
      benchmark::DoNotOptimize(inverse);
    }
    ours += ms_since(t0);
    t0 = std::chrono::steady_clock::now();
    peer.apply_all();
    theirs += ms_since(t0);
    if (!peer.same_ratings(catalog)) state.SkipWithError("the two sides disagree");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n;
  state.counters["sqlite_ms"] = theirs / n;
  state.counters["ratio"] = ours / theirs;
}
BENCHMARK(BM_SetRatingVsSqlite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

// The copy a background snapshot takes of a 100k-photo catalog.
void BM_CatalogCopy(benchmark::State& state) {
  const Catalog& c = library();
  for (auto _ : state) {
    Catalog copy = c;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CatalogCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_IsEdited(benchmark::State& state) {
  const Catalog& c = library();
  for (auto _ : state) {
    std::size_t edited = 0;
    for (const auto& [id, p] : c.photos()) edited += p->is_edited();
    benchmark::DoNotOptimize(edited);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPhotos));
}
BENCHMARK(BM_IsEdited)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// Fingerprints streamed into the hash against the same records' compact
// text written into a string: same bytes, the ratio is a throughput ratio
// (above 1: the fingerprint is faster).
void BM_FingerprintVsWriter(benchmark::State& state) {
  const Catalog& c = library();
  double hash = 0, text = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::uint64_t sum = 0;
    for (PhotoId id = 1; id <= 10000; ++id) sum += c.photo(id)->fingerprint();
    hash += ms_since(t0);
    t0 = std::chrono::steady_clock::now();
    std::string out;
    for (PhotoId id = 1; id <= 10000; ++id) {
      out.clear();
      osprane::json::append_text(out, *c.photo(id));
      bytes += out.size();
    }
    text += ms_since(t0);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["fingerprint_ms"] = hash / static_cast<double>(state.iterations());
  state.counters["writer_ms"] = text / static_cast<double>(state.iterations());
  state.counters["throughput_ratio"] = text / hash;
}
BENCHMARK(BM_FingerprintVsWriter)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_UntouchedOf(benchmark::State& state) {
  const Catalog& c = library();
  std::vector<PhotoPtr> photos;
  for (const auto& [id, p] : c.photos()) photos.push_back(p);
  for (auto _ : state) {
    auto ids = osprane::catalog::local::untouched_of(photos);
    if (!ids) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(ids);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPhotos));
}
BENCHMARK(BM_UntouchedOf)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace
