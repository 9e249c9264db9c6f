// Opening and closing a 100,000-photo library (a snapshot and 2,000 change
// records in its log) through osprane-cli: from starting the driver to its
// first reply, and from the end of its input to its exit (which writes the
// closing snapshot). Goal: each under one second. The driver's own threads;
// the library is restored to the same files before every iteration.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/session.h"
#include "engine/testing/session_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using osprane::catalog::Op;
namespace ops = osprane::catalog::ops;
using osprane::engine::Session;

constexpr std::uint64_t kPhotos = 100'000;
constexpr std::uint64_t kLogRecords = 2'000;

std::string cli_path() {
  if (const char* env = std::getenv("OSPRANE_CLI")) return env;
  return OSPRANE_CLI_PATH;
}

struct Fixture {
  fs::path root = fs::temp_directory_path() / ("osprane-open-bench-" + std::to_string(getpid()));
  fs::path pristine = root / "pristine";
  fs::path library = root / "Library";

  Fixture() {
    fs::remove_all(root);
    {
      Session s;
      if (!s.open_library(library, false)) std::abort();
      osprane::engine::fixtures::add_photos(s, kPhotos);
      if (!s.compact_library()) std::abort();
      std::vector<Op> records;
      for (std::uint64_t i = 0; i < kLogRecords; ++i) {
        const std::uint64_t id = 1 + (i * 7919) % kPhotos;
        Op op(ops::SetRating{id, static_cast<std::uint8_t>(1 + i % 5)});
        if (!s.catalog.apply(op)) std::abort();
        records.push_back(std::move(op));
      }
      if (!s.library->journal.append(records)) std::abort();
      // Dropped without closing: the log keeps its records.
    }
    fs::create_directories(pristine);
    for (const char* name : {"catalog.snap", "catalog.log"}) fs::copy_file(library / name, pristine / name);
  }
  // OSPRANE_BENCH_KEEP leaves the library for a profiler.
  ~Fixture() {
    if (std::getenv("OSPRANE_BENCH_KEEP") == nullptr) fs::remove_all(root);
  }

  void restore() const {
    for (const auto& entry : fs::directory_iterator(library)) {
      if (entry.path().filename() != "thumbs") fs::remove_all(entry.path());
    }
    for (const char* name : {"catalog.snap", "catalog.log"}) {
      fs::copy_file(pristine / name, library / name, fs::copy_options::overwrite_existing);
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

struct Driver {
  pid_t pid = -1;
  int in = -1;
  int out = -1;

  explicit Driver(const fs::path& library) {
    int to_child[2];
    int from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    const std::string cli = cli_path();
    const std::string lib = library.string();
    char* argv[] = {const_cast<char*>(cli.c_str()), const_cast<char*>("--library"), const_cast<char*>(lib.c_str()),
                    nullptr};
    if (posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    in = to_child[1];
    out = from_child[0];
  }

  // Sends one request and waits for its reply line.
  void ask() const {
    const std::string line = R"({"id":1,"method":"engine.execute","params":{"command":"library.state"}})" "\n";
    if (::write(in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
    char c = 0;
    while (::read(out, &c, 1) == 1 && c != '\n') {
    }
  }

  // Ends the input and waits for the driver to close the library and exit.
  void close_and_wait() {
    ::close(in);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  }
};

void BM_DriverOpenToFirstReply(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.restore();
    state.ResumeTiming();
    Driver d(f.library);
    d.ask();
    state.PauseTiming();
    d.close_and_wait();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DriverOpenToFirstReply)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

void BM_DriverClose(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    f.restore();
    Driver d(f.library);
    d.ask();
    state.ResumeTiming();
    d.close_and_wait();
  }
}
BENCHMARK(BM_DriverClose)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

}  // namespace
