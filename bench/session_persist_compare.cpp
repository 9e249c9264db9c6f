// Durable single changes: 10,000 rating changes on a 100,000-photo library,
// each its own outermost run_command and so appended to catalog.log and
// flushed before the next, against SQLite doing the same 10,000 UPDATEs of
// a 100,000-row table, each its own transaction, in WAL mode with
// synchronous=FULL, in the same folder. Both sides run on one thread and
// end with the same ratings (checked). Prints changes per second for each
// side and ours/peer. With `driver`, our side sends each change as the
// request line of photo.rate that osprane-cli reads, through the driver's
// methods and its persisting step between lines.
//
//   session_persist_compare [changes=10000] [rounds=1] [folder=$TMPDIR] [driver]
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/driver.h"
#include "engine/session.h"
#include "engine/wire.h"
#include "engine/testing/session_fixture.h"

namespace {

using osprane::catalog::Op;
namespace ops = osprane::catalog::ops;
using osprane::engine::Session;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kPhotos = 100'000;
bool through_driver = false;

std::uint64_t photo_of(std::uint64_t i) { return 1 + (i * 7919) % kPhotos; }
std::uint8_t rating_of(std::uint64_t i) { return static_cast<std::uint8_t>(1 + i % 5); }

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what);
    std::exit(1);
  }
}

// Ours: a fresh library folder with 100k photos in its snapshot.
double ours(const std::filesystem::path& dir, std::uint64_t changes, std::vector<std::uint8_t>& ratings) {
  std::filesystem::remove_all(dir);
  Session s;
  check(s.open_library(dir, false).has_value(), "open library");
  osprane::engine::fixtures::add_photos(s, kPhotos);
  check(s.compact_library().has_value(), "first snapshot");
  s.selection = osprane::engine::view::Selection::single(1);
  const auto start = Clock::now();
  for (std::uint64_t i = 0; i < changes && through_driver; ++i) {
    const std::string line = "{\"id\":" + std::to_string(i) +
                             ",\"method\":\"engine.execute\",\"params\":{\"command\":\"photo.rate\",\"params\":"
                             "{\"ids\":[" + std::to_string(photo_of(i)) + "],\"rating\":" +
                             std::to_string(rating_of(i)) + "}}}";
    auto request = osprane::engine::wire::parse_request(line);
    check(request && *request, "request line");
    auto outcome = osprane::engine::driver::handle_request(s, **request);
    check(outcome.has_value(), "photo.rate");
    const std::string reply = osprane::engine::wire::reply((*request)->id, outcome);
    check(!reply.empty(), "reply");
    osprane::engine::driver::frame_duties(s);
  }
  for (std::uint64_t i = 0; i < changes && !through_driver; ++i) {
    auto done = s.run_command("Set Rating", [i](Session& inner) -> osprane::engine::CommandResult {
      if (auto c = inner.commit("Set Rating", Op(ops::SetRating{photo_of(i), rating_of(i)})); !c) {
        return std::unexpected(c.error());
      }
      return osprane::json::Value();
    });
    check(done.has_value(), "rating change");
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ratings.assign(kPhotos + 1, 0);
  for (const auto& [id, photo] : s.catalog.photos()) ratings[id] = photo->rating;
  check(s.close_library().has_value(), "close");
  return changes / seconds;
}

double peer(const std::filesystem::path& dir, std::uint64_t changes, std::vector<std::uint8_t>& ratings) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  sqlite3* db = nullptr;
  check(sqlite3_open((dir / "peer.db").c_str(), &db) == SQLITE_OK, "sqlite open");
  auto exec = [&](const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); };
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=FULL");
  exec("CREATE TABLE photos(id INTEGER PRIMARY KEY, rating INTEGER NOT NULL)");
  exec("BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO photos VALUES(?, 0)", -1, &insert, nullptr);
  for (std::uint64_t id = 1; id <= kPhotos; ++id) {
    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(id));
    check(sqlite3_step(insert) == SQLITE_DONE, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  exec("COMMIT");
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(db, "UPDATE photos SET rating = ? WHERE id = ?", -1, &update, nullptr);
  const auto start = Clock::now();
  for (std::uint64_t i = 0; i < changes; ++i) {
    exec("BEGIN");
    sqlite3_bind_int(update, 1, rating_of(i));
    sqlite3_bind_int64(update, 2, static_cast<sqlite3_int64>(photo_of(i)));
    check(sqlite3_step(update) == SQLITE_DONE, "update");
    sqlite3_reset(update);
    exec("COMMIT");
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sqlite3_finalize(update);
  ratings.assign(kPhotos + 1, 0);
  sqlite3_stmt* read = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, rating FROM photos", -1, &read, nullptr);
  while (sqlite3_step(read) == SQLITE_ROW) {
    ratings[static_cast<std::size_t>(sqlite3_column_int64(read, 0))] = static_cast<std::uint8_t>(sqlite3_column_int(read, 1));
  }
  sqlite3_finalize(read);
  sqlite3_close(db);
  return changes / seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  through_driver = argc > 4 && std::string(argv[4]) == "driver";
  const std::uint64_t changes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10'000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
  const std::filesystem::path base =
      argc > 3 ? std::filesystem::path(argv[3])
               : std::filesystem::temp_directory_path() / ("osprane-persist-" + std::to_string(getpid()));
  std::vector<double> our_rates, peer_rates;
  for (int r = 0; r < rounds; ++r) {
    std::vector<std::uint8_t> a, b;
    // Sides alternate which goes first from round to round.
    if (r % 2 == 0) {
      our_rates.push_back(ours(base / "ours", changes, a));
      peer_rates.push_back(peer(base / "peer", changes, b));
    } else {
      peer_rates.push_back(peer(base / "peer", changes, b));
      our_rates.push_back(ours(base / "ours", changes, a));
    }
    check(a == b, "both sides end with the same ratings");
    std::printf("round %d: ours %.0f changes/s, sqlite %.0f changes/s\n", r + 1, our_rates.back(), peer_rates.back());
  }
  std::filesystem::remove_all(base);
  const double o = median(our_rates), p = median(peer_rates);
  std::printf("%s\n", through_driver ? "ours: photo.rate request lines through the driver" : "ours: run_command");
  std::printf("threads: 1 (both sides); %llu changes, %d round(s), median: ours %.0f/s, sqlite %.0f/s, ours/peer %.2f\n",
              static_cast<unsigned long long>(changes), rounds, o, p, o / p);
  return 0;
}
