// Opening a library folder into the session, writing what commands queued
// to its change log, compaction and closing.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/log.h"
#include "base/text.h"
#include "engine/session.h"

namespace osprane::engine {

namespace {

constexpr std::string_view kLibraryLog = "osprane_engine::library";
constexpr std::string_view kUnprotectedWarning =
    "This library could not be locked (its catalog.lock file can't be locked where it is stored, e.g. on some "
    "network shares), so it is open without protection against a second program: use it in one Osprane app or "
    "command at a time, or changes made in one of them can be lost.";

}  // namespace

namespace library {

std::optional<std::filesystem::path> default_dir() {
  if (const char* env = std::getenv("OSPRANE_LIBRARY"); env && *env) return std::filesystem::path(env);
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  return std::filesystem::path(home) / "Pictures" / "Pellora Library";
}

std::expected<std::filesystem::path, EngineError> resolve_dir(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) return path;
  const std::string name = path.filename().string();
  if (name == "catalog.snap" || name == "catalog.log" || name == "catalog.lock") {
    auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
  }
  return std::unexpected(EngineError::message(path.string() + " is a file; a library is a folder"));
}

bool is_library(const std::filesystem::path& dir) {
  std::error_code ec;
  return std::filesystem::is_regular_file(dir / "catalog.snap", ec) ||
         std::filesystem::is_regular_file(dir / "catalog.log", ec);
}

bool same_dir(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ea, eb;
  auto ca = std::filesystem::canonical(a, ea);
  auto cb = std::filesystem::canonical(b, eb);
  if (!ea && !eb) return ca == cb;
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::string program_name_for_stem(std::string_view stem) {
  if (stem == "pellora" || stem == "osprane" || stem == "Pellora") return "Pellora";
  if (stem == "pellora-cli" || stem == "osprane-cli") return "pellora-cli";
  return std::string(stem);
}

std::string program_name() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return "Pellora";
  return program_name_for_stem(base::utf8_lossy(exe.stem().string()));
}

}  // namespace library

// ---- Opening -------------------------------------------------------------

std::expected<catalog::LoadReport, EngineError> Session::open_library(const std::filesystem::path& path, bool demo) {
  auto resolved = library::resolve_dir(path);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  const std::filesystem::path dir = *resolved;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir)) {
    const std::string why = ec ? ec.message() : std::string("not a folder");
    return std::unexpected(EngineError::message("can't open library " + dir.string() + ": " + why));
  }
  LibraryStores stores{dir, std::make_unique<catalog::FsStore>(dir), std::make_unique<catalog::FsStore>(dir), true};

  std::optional<catalog::LibraryLock> lock;
  bool reused = false;
  if (library && library::same_dir(library->dir, dir) && library->lock) {
    lock = std::move(library->lock);
    library->lock.reset();
    reused = true;
  }
  if (!lock) {
    auto acquired = catalog::LibraryLock::acquire(dir, library::program_name());
    if (!acquired) return std::unexpected(EngineError::locked(acquired.error().display()));
    lock = std::move(*acquired);
  }
  auto loaded = open_stores(std::move(stores), demo, lock);
  if (!loaded) {
    // A reused lock goes back to the library still open; a fresh one is
    // released with `lock`.
    if (reused && library && lock) library->lock = std::move(lock);
    return std::unexpected(std::move(loaded.error()));
  }
  return loaded_report();
}

std::expected<void, EngineError> Session::open_stores(LibraryStores stores, bool demo,
                                                      std::optional<catalog::LibraryLock>& lock) {
  if (library) {
    if (auto waited = library->journal.wait(); !waited) {
      base::log_error(kLibraryLog, "library: " + waited.error().display());
    }
  }
  auto opened = catalog::Journal::open(std::move(stores.catalog_store));
  if (!opened) return std::unexpected(EngineError::catalog(std::move(opened.error())));

  catalog = std::move(opened->catalog);
  catalog.restart_version();
  query_cache.reset();
  total_cache.reset();
  visible_key.reset();
  library_gen = LIBRARY_GEN.fetch_add(1);
  // Sidecar moves left unfinished outlive the steps that carried them.
  for (UndoEntry& entry : undo) retire_moves(entry.moves);
  for (UndoEntry& entry : redo) retire_moves(entry.moves);
  undo.clear();
  redo.clear();
  interaction.reset();
  applied_ops.clear();
  selection = {};
  source = view::LibrarySource::all();
  library_folder.reset();

  if (demo && opened->report.created) {
    load_demo();
    auto snap = opened->journal.snapshot(catalog);
    if (!snap) return std::unexpected(EngineError::catalog(std::move(snap.error())));
    applied_ops.clear();
  }

  std::vector<std::string> warnings;
  if (lock && !lock->locked()) warnings.emplace_back(kUnprotectedWarning);

  std::optional<catalog::LibraryLock> taken = std::move(lock);
  lock.reset();
  if (library) library.reset();
  library.emplace(Library{stores.dir, std::move(opened->report), std::string(), std::move(warnings), {},
                          std::move(opened->journal), std::nullopt, std::nullopt, std::move(taken), std::nullopt,
                          std::move(stores.settings_store), 0, stores.caches});
  library_token = std::make_shared<const LibraryToken>();
  return {};
}

std::expected<catalog::LoadReport, EngineError> Session::loaded_report() const {
  if (!library) return std::unexpected(EngineError::message("library closed while opening"));
  return library->report;
}

std::vector<std::string> Session::take_library_warnings() {
  if (!library) return {};
  std::vector<std::string> out(library->warnings.begin() + static_cast<std::ptrdiff_t>(library->warnings_taken),
                               library->warnings.end());
  library->warnings_taken = library->warnings.size();
  return out;
}

// ---- Persisting ------------------------------------------------------------

void Session::poll_compaction() {
  if (!library) return;
  auto polled = library->journal.poll();
  if (!polled) {
    const std::string text = polled.error().display();
    base::log_error(kLibraryLog, "library: compaction: " + text);
    library->last_error = "compaction: " + text;
  }
}

std::expected<void, EngineError> Session::persist() {
  if (!library) return {};
  if (!applied_ops.empty()) {
    auto appended = library->journal.append(applied_ops);
    if (!appended) {
      const std::string msg = appended.error().display();
      base::log_error(kLibraryLog, "library: " + std::to_string(applied_ops.size()) +
                                       " change(s) not written to disk: " + msg);
      library->last_error = msg;
      library->unsaved_error = msg;
      library->retry_at = monotonic() + kRetryDelay;
      return std::unexpected(EngineError::not_saved(msg));
    }
    if (library->unsaved_error) {
      library->unsaved_error.reset();
      base::log_info(kLibraryLog, "library: queued changes written to disk");
    }
    library->retry_at.reset();
    applied_ops.clear();
    library->last_error.reset();
  }
  poll_compaction();
  auto& journal_ref = library->journal;
  if (!journal_ref.snapshot_running() && journal_ref.snapshot_due() && !interaction) {
    if (auto started = journal_ref.snapshot_in_background(catalog); !started) {
      const std::string text = started.error().display();
      base::log_error(kLibraryLog, "library: compaction: " + text);
      library->last_error = "compaction: " + text;
    }
  }
  return {};
}

void Session::persist_if_dirty() {
  if (!library) return;
  if (applied_ops.empty() || (library->retry_at && monotonic() < *library->retry_at)) {
    poll_compaction();
    return;
  }
  (void)persist();
}

std::optional<std::pair<std::size_t, std::string>> Session::unsaved() const {
  if (!library || !library->unsaved_error || applied_ops.empty()) return std::nullopt;
  return std::make_pair(applied_ops.size(), *library->unsaved_error);
}

void Session::compact_soon() {
  if (auto persisted = persist(); !persisted) {
    base::log_error(kLibraryLog, "library: " + persisted.error().display());
    return;
  }
  if (interaction || !library) return;
  if (auto started = library->journal.snapshot_in_background(catalog); !started) {
    const std::string text = started.error().display();
    base::log_error(kLibraryLog, "library: compaction: " + text);
    library->last_error = "compaction: " + text;
  }
}

std::expected<void, EngineError> Session::compact_library() {
  if (auto persisted = persist(); !persisted) return persisted;
  if (interaction) return std::unexpected(EngineError::message("can't compact during an interaction"));
  if (library) {
    if (auto snap = library->journal.snapshot(catalog); !snap) {
      return std::unexpected(EngineError::catalog(std::move(snap.error())));
    }
  }
  return {};
}

std::expected<void, EngineError> Session::close_library() {
  if (!library) return {};
  (void)end_interaction();
  auto persisted = persist();
  const std::uint64_t unlogged = persisted ? 0 : applied_ops.size();
  const std::uint64_t seq_before = library->journal.seq();
  auto snap = library->journal.snapshot_with_unlogged(catalog, unlogged);
  if (unlogged != 0 && library->journal.seq() == seq_before + unlogged) {
    base::log_info(kLibraryLog,
                   "library: " + std::to_string(unlogged) + " queued change(s) saved in the closing snapshot");
    applied_ops.clear();
    library->unsaved_error.reset();
    library->retry_at.reset();
    library->last_error.reset();
  }
  if (!snap) {
    const auto* not_saved = persisted ? nullptr : persisted.error().get<EngineError::NotSaved>();
    if (not_saved && library->journal.seq() == seq_before) {
      return std::unexpected(EngineError::not_saved(not_saved->error + "; snapshot: " + snap.error().display()));
    }
    return std::unexpected(EngineError::catalog(std::move(snap.error())));
  }
  library_token = std::make_shared<const LibraryToken>();
  return {};
}

memory::MemoryReport Session::memory_report() const {
  memory::MemoryReport report;
  report.budget = memory::budget();
  memory::complete_report(report);
  return report;
}

}  // namespace osprane::engine
