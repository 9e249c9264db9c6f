// The library's persistence beside SQLite, each side in this process.
//
//   catalog_compare open LIB        opens LIB as the engine does (journal
//                                   on a file store); prints "MS RSS_KB PHOTOS"
//   catalog_compare sqlite DB       loads every row of DB's photos table
//                                   (id, record text) into memory; prints
//                                   "MS RSS_KB ROWS"
//   catalog_compare make-db LIB DB  writes LIB's photos as rows of DB, each
//                                   record as the snapshot holds it
//   catalog_compare append DIR [N]  append latency: N one-record batches
//                                   through Journal::append on a library in
//                                   DIR against N commits of the same record
//                                   into SQLite in DIR (WAL, synchronous=
//                                   FULL); five rounds after a warm-up, sides
//                                   alternated; prints p50 and p99 of each
//
// Times are milliseconds of the work alone (not process start or exit);
// RSS_KB is the process's peak resident size. Ours opens on the shared
// pool's threads (OSPRANE_THREADS limits them); SQLite runs on one.
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "catalog/journal.h"
#include "catalog/store.h"
#include "json/codec.h"

namespace {

using osprane::catalog::FsStore;
using osprane::catalog::Journal;
using osprane::catalog::Op;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "catalog_compare: %s\n", message.c_str());
  return 1;
}

std::unique_ptr<osprane::base::PoolThreadLimit> thread_limit() {
  const char* n = std::getenv("OSPRANE_THREADS");
  if (n == nullptr) return nullptr;
  return std::make_unique<osprane::base::PoolThreadLimit>(std::strtoul(n, nullptr, 10));
}

int open_library(const char* folder) {
  auto limit = thread_limit();
  const auto t0 = Clock::now();
  auto opened = Journal::open(std::make_unique<FsStore>(folder));
  const double ms = ms_since(t0);
  if (!opened) return fail(opened.error().display());
  std::printf("%.1f %ld %zu\n", ms, peak_rss_kb(), opened->catalog.photos().size());
  std::fflush(stdout);
  std::_Exit(0);  // the records are not freed one by one: neither side's exit is timed
}

struct Db {
  sqlite3* db = nullptr;
  explicit Db(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
      std::fprintf(stderr, "catalog_compare: can't open %s\n", path.c_str());
      std::exit(1);
    }
  }
  ~Db() { sqlite3_close(db); }
  void exec(const char* sql) const {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      std::fprintf(stderr, "catalog_compare: %s: %s\n", sql, message ? message : "?");
      std::exit(1);
    }
  }
};

int load_rows(const char* path) {
  const auto t0 = Clock::now();
  Db d(path);
  std::vector<std::pair<sqlite3_int64, std::string>> rows;
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(d.db, "SELECT id, record FROM photos", -1, &q, nullptr);
  while (sqlite3_step(q) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(q, 1));
    rows.emplace_back(sqlite3_column_int64(q, 0), std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(q, 1))));
  }
  sqlite3_finalize(q);
  const double ms = ms_since(t0);
  std::printf("%.1f %ld %zu\n", ms, peak_rss_kb(), rows.size());
  std::fflush(stdout);
  std::_Exit(0);
}

int make_db(const char* folder, const char* path) {
  auto opened = Journal::open(std::make_unique<FsStore>(folder));
  if (!opened) return fail(opened.error().display());
  std::filesystem::remove(path);
  Db d(path);
  d.exec("PRAGMA journal_mode=OFF");
  d.exec("CREATE TABLE photos(id INTEGER PRIMARY KEY, record TEXT NOT NULL)");
  d.exec("BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(d.db, "INSERT INTO photos VALUES(?, ?)", -1, &insert, nullptr);
  for (const auto& [id, photo] : opened->catalog.photos()) {
    const std::string text = osprane::json::to_text(photo);
    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(id));
    sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  d.exec("COMMIT");
  std::_Exit(0);
}

// ---- Append latency -----------------------------------------------------------

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

// The change both sides make durable: one rating, as the engine logs it.
Op change(std::size_t i) { return osprane::catalog::ops::SetRating{1 + i % 1000, static_cast<std::uint8_t>(i % 6)}; }

struct Ours {
  std::filesystem::path folder;
  std::optional<osprane::catalog::OpenedLibrary> lib;
  explicit Ours(std::filesystem::path f) : folder(std::move(f)) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    auto opened = Journal::open(std::make_unique<FsStore>(folder));
    if (!opened) std::exit(fail(opened.error().display()));
    lib.emplace(std::move(*opened));
  }
  std::vector<double> round(std::size_t from, std::size_t n) {
    std::vector<double> ms;
    for (std::size_t i = from; i < from + n; ++i) {
      const Op op = change(i);
      const auto t0 = Clock::now();
      if (auto s = lib->journal.append(std::span(&op, 1)); !s) std::exit(fail(s.error().display()));
      ms.push_back(ms_since(t0));
    }
    return ms;
  }
};

struct Peer {
  Db d;
  sqlite3_stmt* insert = nullptr;
  explicit Peer(const std::filesystem::path& path) : d((std::filesystem::remove(path), path.string())) {
    d.exec("PRAGMA journal_mode=WAL");
    d.exec("PRAGMA synchronous=FULL");
    d.exec("CREATE TABLE IF NOT EXISTS log(seq INTEGER PRIMARY KEY, op TEXT NOT NULL)");
    sqlite3_prepare_v2(d.db, "INSERT INTO log VALUES(?, ?)", -1, &insert, nullptr);
  }
  ~Peer() { sqlite3_finalize(insert); }
  std::vector<double> round(std::size_t from, std::size_t n) {
    std::vector<double> ms;
    for (std::size_t i = from; i < from + n; ++i) {
      const std::string text = osprane::json::to_text(change(i));
      const auto t0 = Clock::now();
      d.exec("BEGIN");
      sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i + 1));
      sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::exit(fail("insert failed"));
      sqlite3_reset(insert);
      d.exec("COMMIT");
      ms.push_back(ms_since(t0));
    }
    return ms;
  }
  // The op texts in order, to check both sides stored the same records.
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(d.db, "SELECT op FROM log ORDER BY seq", -1, &q, nullptr);
    while (sqlite3_step(q) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
    sqlite3_finalize(q);
    return out;
  }
};

// The op texts of the log's lines.
std::vector<std::string> logged_ops(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::FILE* f = std::fopen((folder / "catalog.log").c_str(), "r");
  if (f == nullptr) return out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, f)) {
    std::string line(buf);
    const auto at = line.find(",\"op\":");
    if (at == std::string::npos) continue;
    out.push_back(line.substr(at + 6, line.rfind('}') - at - 6));
  }
  std::fclose(f);
  return out;
}

int append_latency(const char* dir, std::size_t n) {
  const std::filesystem::path root(dir);
  Ours ours(root / "ours-library");
  Peer peer(root / "peer.db");
  std::size_t next = 0;
  (void)ours.round(next, n / 5);  // warm-up
  (void)peer.round(next, n / 5);
  next += n / 5;
  std::vector<double> o50, o99, p50, p99;
  for (int r = 0; r < 5; ++r) {
    // Alternate which side goes first.
    std::vector<double> a, b;
    if (r % 2 == 0) {
      a = ours.round(next, n);
      b = peer.round(next, n);
    } else {
      b = peer.round(next, n);
      a = ours.round(next, n);
    }
    next += n;
    o50.push_back(percentile(a, 0.5));
    o99.push_back(percentile(a, 0.99));
    p50.push_back(percentile(b, 0.5));
    p99.push_back(percentile(b, 0.99));
  }
  if (logged_ops(ours.folder) != peer.ops()) return fail("the two sides stored different records");
  std::printf("%-28s %10s %10s %10s\n", "append, 1 record per batch", "ours_ms", "sqlite_ms", "ours/sqlite");
  std::printf("%-28s %10.3f %10.3f %10.2f\n", "p50 (median of 5 rounds)", median(o50), median(p50),
              median(o50) / median(p50));
  std::printf("%-28s %10.3f %10.3f %10.2f\n", "p99 (median of 5 rounds)", median(o99), median(p99),
              median(o99) / median(p99));
  std::printf("%zu batches per round and side, one thread each, folder %s\n", n, dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "open" && argc == 3) return open_library(argv[2]);
  if (command == "sqlite" && argc == 3) return load_rows(argv[2]);
  if (command == "make-db" && argc == 4) return make_db(argv[2], argv[3]);
  if (command == "append" && (argc == 3 || argc == 4)) {
    return append_latency(argv[2], argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 500);
  }
  std::fputs(
      "usage: catalog_compare open LIB | sqlite DB | make-db LIB DB | append DIR [N]\n", stderr);
  return 2;
}
