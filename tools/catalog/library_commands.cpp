// Subcommands that open a library folder the way the engine does: the lock
// first, then the journal on a file store.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "catalog/journal.h"
#include "catalog/lock.h"
#include "catalog/store.h"
#include "commands.h"

namespace osprane::tools::catalog {

namespace {

using osprane::catalog::CatalogResult;
using osprane::catalog::FsStore;
using osprane::catalog::Journal;
using osprane::catalog::LibraryLock;
using osprane::catalog::Op;
using osprane::catalog::OpenedLibrary;

constexpr std::string_view kProgram = "catalog tool";

std::optional<LibraryLock> lock_library(std::string_view folder) {
  auto lock = LibraryLock::acquire(std::string(folder), kProgram);
  if (!lock) {
    std::fprintf(stderr, "error: %s\n", lock.error().display().c_str());
    return std::nullopt;
  }
  return std::move(*lock);
}

std::optional<OpenedLibrary> open_library(std::string_view folder) {
  auto opened = Journal::open(std::make_unique<FsStore>(std::string(folder)));
  if (!opened) {
    std::fprintf(stderr, "error: %s\n", opened.error().display().c_str());
    return std::nullopt;
  }
  return std::move(*opened);
}

// The one folder argument of a subcommand, or nothing after printing its usage.
std::optional<std::string_view> only_folder(std::span<const std::string_view> args, const char* usage) {
  if (args.size() == 1) return args[0];
  std::fprintf(stderr, "usage: catalog %s\n", usage);
  return std::nullopt;
}

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int append_command(std::span<const std::string_view> args) {
  std::optional<std::uint64_t> snapshot_after;
  std::optional<std::string_view> folder;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--snapshot-after" && i + 1 < args.size()) {
      snapshot_after = std::stoull(std::string(args[++i]));
    } else {
      folder = args[i];
    }
  }
  if (!folder) {
    std::fputs("usage: catalog append [--snapshot-after N] LIB < OPS\n", stderr);
    return 2;
  }
  auto lock = lock_library(*folder);
  if (!lock) return 1;
  auto lib = open_library(*folder);
  if (!lib) return 1;
  // A lower threshold makes snapshots, renames and trims frequent, for tests.
  if (snapshot_after) lib->journal.set_snapshot_thresholds(*snapshot_after, Journal::kSnapshotAfterBytes);
  std::string text;
  while (std::getline(std::cin, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto op = Op::read_json(text);
    if (!op) {
      say("error: " + op.error().display() + "\n");
      continue;
    }
    const Op record = *op;
    if (auto applied = lib->catalog.apply(std::move(*op)); !applied) {
      say("error: " + applied.error().display() + "\n");
      continue;
    }
    if (auto appended = lib->journal.append(std::span(&record, 1)); !appended) {
      say("error: " + appended.error().display() + "\n");
      return 1;
    }
    say("ok " + std::to_string(lib->journal.seq()) + "\n");
    // The engine's rule: collect a finished snapshot, start one when due.
    (void)lib->journal.poll();
    if (lib->journal.snapshot_due()) (void)lib->journal.snapshot_in_background(lib->catalog);
  }
  // Released without a final snapshot, as after a crash of the engine.
  return 0;
}

int dump_command(std::span<const std::string_view> args) {
  const auto folder = only_folder(args, "dump LIB");
  if (!folder) return 2;
  auto lock = lock_library(*folder);
  if (!lock) return 1;
  auto lib = open_library(*folder);
  if (!lib) return 1;
  say(lib->catalog.to_snapshot() + "\n");
  const std::string report = lib->report.to_json() + "\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
  return 0;
}

int hold_command(std::span<const std::string_view> args) {
  const auto folder = only_folder(args, "hold LIB");
  if (!folder) return 2;
  auto lock = lock_library(*folder);
  if (!lock) return 1;
  say(lock->locked() ? "held\n" : "held without protection\n");
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}

int open_command(std::span<const std::string_view> args) {
  const auto folder = only_folder(args, "open LIB");
  if (!folder) return 2;
  auto lock = lock_library(*folder);
  if (!lock) return 1;
  const auto start = std::chrono::steady_clock::now();
  auto lib = open_library(*folder);
  if (!lib) return 1;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu photos, %.1f ms\n", lib->catalog.photos().size(), ms);
  return 0;
}

const char* const kLibraryUsage =
    "       catalog append [--snapshot-after N] LIB < OPS\n"
    "       catalog dump LIB\n"
    "       catalog hold LIB\n"
    "       catalog open LIB\n";

Command find_library_command(std::string_view name) {
  if (name == "append") return append_command;
  if (name == "dump") return dump_command;
  if (name == "hold") return hold_command;
  if (name == "open") return open_command;
  return nullptr;
}

}  // namespace osprane::tools::catalog
