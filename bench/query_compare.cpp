// The library query against the same rows in SQLite, in one process: a
// 1M-photo catalog, filter rating >= 3, keyword under "Travel", captured in
// 2024, newest first, cut into day runs. Both sides must give the same ids
// in the same order and the same runs; the sides alternate after a warm-up
// and the median of the timed rounds is printed, always ours/peer. Also the
// folder tree over 100k paths, the forget plan over 100k Local records, and
// the keyword tree and suggestions over 100k photos.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/parallel.h"
#include "catalog/catalog.h"
#include "catalog/date_sets.h"
#include "catalog/folder_tree.h"
#include "catalog/local/forget.h"

namespace {

using osprane::catalog::Catalog;
using osprane::catalog::CatalogData;
using osprane::catalog::PhotoId;
using osprane::catalog::model::Photo;
using osprane::catalog::model::PhotoPtr;
namespace query = osprane::catalog::query;
namespace dates = osprane::catalog::dates;

constexpr int kRounds = 7;

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "MISMATCH: %s\n", what);
    std::exit(1);
  }
}

const std::vector<std::string> kKeywords = {"Travel|France|Paris", "Travel|Japan|Kyoto", "travel",
                                            "Family",              "Food|Dessert",       "Nature|Birds",
                                            "Travelogue",          "Work",               "Travel|Italy",
                                            "Sports"};

struct Row {
  PhotoId id;
  int rating;
  std::string captured;
  std::vector<std::string> keywords;
};

std::vector<Row> make_rows(std::size_t n) {
  std::mt19937_64 rng(42);
  std::vector<Row> rows;
  rows.reserve(n);
  for (std::size_t i = 1; i <= n; ++i) {
    Row r;
    r.id = i;
    r.rating = static_cast<int>(rng() % 6);
    const std::int64_t base = 1640995200;  // 2022-01-01T00:00:00
    r.captured = dates::civil(base + static_cast<std::int64_t>(rng() % (4ULL * 365 * 86400)));
    const std::size_t k = rng() % 4;
    for (std::size_t j = 0; j < k; ++j) r.keywords.push_back(kKeywords[rng() % kKeywords.size()]);
    rows.push_back(std::move(r));
  }
  return rows;
}

Catalog catalog_of(const std::vector<Row>& rows) {
  CatalogData data;
  for (const Row& r : rows) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%07llu.JPG", static_cast<unsigned long long>(r.id));
    Photo p = Photo::make(r.id, osprane::catalog::model::Source::file(std::string("/p/") + name), name, "JPEG", 6000,
                          4000, "2025-06-01T00:00:00");
    p.rating = static_cast<std::uint8_t>(r.rating);
    p.captured = r.captured;
    p.meta.keywords = r.keywords;
    data.photos.insert_or_assign(r.id, PhotoPtr::make(std::move(p)));
  }
  data.next_photo = rows.size();
  return Catalog(std::move(data));
}

struct Sql {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
};

Sql sql_of(const std::vector<Row>& rows) {
  Sql s;
  sqlite3_open(":memory:", &s.db);
  sqlite3_exec(s.db,
               "CREATE TABLE photos(id INTEGER PRIMARY KEY, rating INTEGER NOT NULL, flag INTEGER NOT NULL,"
               " captured TEXT, imported TEXT, file_name TEXT);"
               "CREATE TABLE keywords(photo INTEGER NOT NULL, keyword TEXT NOT NULL, lower TEXT NOT NULL);"
               "BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* photo = nullptr;
  sqlite3_stmt* keyword = nullptr;
  sqlite3_prepare_v2(s.db, "INSERT INTO photos VALUES(?, ?, 0, ?, '2025-06-01T00:00:00', ?)", -1, &photo, nullptr);
  sqlite3_prepare_v2(s.db, "INSERT INTO keywords VALUES(?, ?, ?)", -1, &keyword, nullptr);
  for (const Row& r : rows) {
    sqlite3_bind_int64(photo, 1, static_cast<sqlite3_int64>(r.id));
    sqlite3_bind_int(photo, 2, r.rating);
    sqlite3_bind_text(photo, 3, r.captured.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(photo, 4, "x", -1, SQLITE_STATIC);
    sqlite3_step(photo);
    sqlite3_reset(photo);
    for (const std::string& k : r.keywords) {
      std::string lower = k;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      sqlite3_bind_int64(keyword, 1, static_cast<sqlite3_int64>(r.id));
      sqlite3_bind_text(keyword, 2, k.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(keyword, 3, lower.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(keyword);
      sqlite3_reset(keyword);
    }
  }
  sqlite3_finalize(photo);
  sqlite3_finalize(keyword);
  sqlite3_exec(s.db,
               "COMMIT;"
               "CREATE INDEX photos_rating ON photos(rating);"
               "CREATE INDEX photos_flag ON photos(flag);"
               "CREATE INDEX photos_captured ON photos(captured);"
               "CREATE INDEX keywords_lower ON keywords(lower, photo);"
               "CREATE INDEX keywords_photo ON keywords(photo);"
               "ANALYZE;",
               nullptr, nullptr, nullptr);
  // The same question: rating at least 3, a keyword that is "travel" or lies
  // below it (lower-cased path continuing after "|"), captured in 2024;
  // newest first with the id as the last tie-break, as the catalog sorts.
  sqlite3_prepare_v2(s.db,
                     "SELECT id, substr(captured, 1, 10) FROM photos WHERE rating >= 3"
                     " AND captured >= '2024' AND captured < '2025'"
                     " AND EXISTS (SELECT 1 FROM keywords k WHERE k.photo = photos.id"
                     "  AND (k.lower = 'travel' OR (k.lower >= 'travel|' AND k.lower < 'travel}')))"
                     " ORDER BY captured DESC, id DESC",
                     -1, &s.stmt, nullptr);
  return s;
}

struct Result {
  std::vector<PhotoId> ids;
  std::vector<dates::DateRun> runs;
};

Result ours(const Catalog& cat, const query::Filter& filter, const query::Sort& sort) {
  Result r;
  r.ids = cat.query(filter, sort);
  r.runs = query::date_runs(cat, r.ids, sort.key, dates::GroupBy::Day);
  return r;
}

Result peer(Sql& s) {
  Result r;
  std::vector<std::string> keys;
  while (sqlite3_step(s.stmt) == SQLITE_ROW) {
    r.ids.push_back(static_cast<PhotoId>(sqlite3_column_int64(s.stmt, 0)));
    keys.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, 1)));
  }
  sqlite3_reset(s.stmt);
  r.runs = dates::runs_of(keys);
  return r;
}

void compare_query() {
  const std::vector<Row> rows = make_rows(1'000'000);
  const Catalog cat = catalog_of(rows);
  Sql sql = sql_of(rows);
  query::Filter filter;
  filter.rating = 3;
  filter.keyword = "Travel";
  filter.date = "2024";
  query::Sort sort;  // capture date, newest first

  const Result a = ours(cat, filter, sort);
  const Result b = peer(sql);
  check(a.ids == b.ids, "query ids");
  check(a.runs == b.runs, "day runs");
  std::printf("query: %zu photos of 1000000 match, %zu day runs (same ids, order and runs on both sides)\n",
              a.ids.size(), a.runs.size());

  for (const std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
    osprane::base::PoolThreadLimit limit(threads);
    std::vector<double> t_ours, t_peer;
    (void)ours(cat, filter, sort);
    (void)peer(sql);
    for (int round = 0; round < kRounds; ++round) {
      auto start = std::chrono::steady_clock::now();
      const Result x = ours(cat, filter, sort);
      t_ours.push_back(ms_since(start));
      start = std::chrono::steady_clock::now();
      const Result y = peer(sql);
      t_peer.push_back(ms_since(start));
      check(x.ids.size() == y.ids.size(), "round sizes");
    }
    const double o = median(t_ours), p = median(t_peer);
    std::printf("query+runs  ours %zu thread(s) %.1f ms | SQLite 1 thread %.1f ms | ours/peer %.3f (median of %d)\n",
                threads, o, p, o / p, kRounds);
  }
  sqlite3_finalize(sql.stmt);
  sqlite3_close(sql.db);
}

void time_folder_tree() {
  CatalogData data;
  std::mt19937_64 rng(7);
  for (PhotoId id = 1; id <= 100'000; ++id) {
    const std::string path = (rng() % 5 == 0 ? "/Volumes/Card" + std::to_string(rng() % 3) : std::string("/Users/me/Pictures")) +
                             "/" + std::to_string(2020 + rng() % 6) + "/" + std::to_string(rng() % 12 + 1) + "/day" +
                             std::to_string(rng() % 28) + "/IMG_" + std::to_string(id) + ".JPG";
    data.photos.insert_or_assign(
        id, PhotoPtr::make(Photo::make(id, osprane::catalog::model::Source::file(path), "IMG.JPG", "JPEG", 1, 1,
                                       "2025-01-01T00:00:00")));
  }
  const Catalog cat(std::move(data));
  std::vector<double> times;
  std::size_t roots = 0;
  for (int round = 0; round < kRounds + 1; ++round) {
    const auto start = std::chrono::steady_clock::now();
    roots = osprane::catalog::folders::folder_tree(cat).size();
    if (round > 0) times.push_back(ms_since(start));
  }
  std::printf("folder_tree over 100000 paths (%zu disks): %.1f ms (median of %d, 1 thread)\n", roots, median(times),
              kRounds);
}

void time_forget_plan() {
  CatalogData data;
  for (PhotoId id = 1; id <= 100'000; ++id) {
    Photo p = Photo::make(id, osprane::catalog::model::Source::file("/Users/me/Desktop/f" + std::to_string(id % 50) +
                                                                   "/IMG_" + std::to_string(id) + ".JPG"),
                          "IMG.JPG", "JPEG", 1, 1, "2025-01-01T00:00:00");
    p.local = true;
    if (id % 10 == 0) p.rating = 2;  // touched after it was made
    p.set_local_baseline();
    if (id % 10 == 0) p.rating = 3;
    data.photos.insert_or_assign(id, PhotoPtr::make(std::move(p)));
  }
  for (int f = 0; f < 50; ++f) data.browsed["/Users/me/Desktop/f" + std::to_string(f)] = "2025-01-01T00:00:00";
  const Catalog cat(std::move(data));
  // The untouched scan runs on its own scoped threads (up to 8 from 256
  // records on), not on the shared pool.
  std::vector<double> times;
  std::size_t forgotten = 0;
  for (int round = 0; round < kRounds + 1; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const auto plan = osprane::catalog::local::forget_local_plan(cat, "2025-03-01T00:00:00", 30,
                                                                 [](const Photo&) { return false; });
    if (round > 0) times.push_back(ms_since(start));
    check(plan.has_value(), "forget plan");
    forgotten = plan->forgotten.size();
  }
  std::printf("forget plan over 100000 Local records (%zu forgotten), untouched scan on up to 8 threads: %.1f ms "
              "(median of %d)\n",
              forgotten, median(times), kRounds);
}

// The keyword tree and suggestions over 100k photos carrying 10 keywords
// each, drawn from 2,000 paths three levels deep.
void time_keywords() {
  std::vector<std::string> paths;
  for (int a = 0; a < 20; ++a) {
    for (int b = 0; b < 10; ++b) {
      for (int c = 0; c < 10; ++c) {
        paths.push_back("Topic" + std::to_string(a) + "|Sub" + std::to_string(b) + "|Leaf" + std::to_string(c));
      }
    }
  }
  CatalogData data;
  std::mt19937_64 rng(11);
  for (PhotoId id = 1; id <= 100'000; ++id) {
    Photo p = Photo::make(id, osprane::catalog::model::Source::file("/p/IMG_" + std::to_string(id) + ".JPG"),
                          "IMG.JPG", "JPEG", 1, 1, "2025-01-01T00:00:00");
    for (int k = 0; k < 10; ++k) p.meta.keywords.push_back(paths[rng() % paths.size()]);
    data.photos.insert_or_assign(id, PhotoPtr::make(std::move(p)));
  }
  for (int a = 0; a < 20; a += 2) {
    data.keyword_list["topic" + std::to_string(a)] = {"Topic" + std::to_string(a), {}};
  }
  const Catalog cat(std::move(data));
  const auto time = [](const char* what, auto&& body) {
    std::vector<double> times;
    std::size_t size = 0;
    for (int round = 0; round < kRounds + 1; ++round) {
      const auto start = std::chrono::steady_clock::now();
      size = body();
      if (round > 0) times.push_back(ms_since(start));
    }
    std::printf("%s (%zu): %.1f ms (median of %d, 1 thread)\n", what, size, median(times), kRounds);
  };
  time("keyword_tree over 100000 photos x 10 keywords, top-level nodes",
       [&] { return cat.keyword_tree().size(); });
  const std::vector<std::string> none;
  time("keyword suggestions, typed \"leaf3\", limit 20", [&] { return cat.keyword_suggestions(none, "leaf3", 20).size(); });
  const std::vector<std::string> context = {"Topic3|Sub4|Leaf5"};
  time("keyword suggestions from one keyword's shared photos, limit 20",
       [&] { return cat.keyword_suggestions(context, "", 20).size(); });
}

}  // namespace

int main() {
  std::printf("hardware threads: %u\n", std::thread::hardware_concurrency());
  compare_query();
  time_folder_tree();
  time_forget_plan();
  time_keywords();
  return 0;
}
