// Writing what commands queued to the open library's change log, the
// settings files the session saves on its own (presets at every persist,
// the view at closing), compaction and closing.
#include <algorithm>

#include "base/log.h"
#include "engine/library/settings_files.h"
#include "engine/media.h"
#include "engine/session.h"

namespace osprane::engine {

namespace {

constexpr std::string_view kPersistLog = "osprane_engine::library";

bool is_unreadable(const Library& lib, std::string_view name) {
  return std::find(lib.unreadable.begin(), lib.unreadable.end(), name) != lib.unreadable.end();
}

}  // namespace

// ---- Persisting ------------------------------------------------------------

void Session::poll_compaction() {
  if (!library) return;
  auto polled = library->journal.poll();
  if (!polled) {
    const std::string text = polled.error().display();
    base::log_error(kPersistLog, "library: compaction: " + text);
    library->last_error = "compaction: " + text;
  }
}

std::expected<void, EngineError> Session::persist() { return persist_queue(true); }

std::expected<void, EngineError> Session::persist_queue(bool may_compact) {
  if (!library) return {};
  if (!applied_ops.empty()) {
    auto appended = library->journal.append(applied_ops);
    if (!appended) {
      const std::string msg = appended.error().display();
      base::log_error(kPersistLog, "library: " + std::to_string(applied_ops.size()) +
                                       " change(s) not written to disk: " + msg);
      library->last_error = msg;
      library->unsaved_error = msg;
      library->retry_at = monotonic() + kRetryDelay;
      return std::unexpected(EngineError::not_saved(msg));
    }
    if (library->unsaved_error) {
      library->unsaved_error.reset();
      base::log_info(kPersistLog, "library: queued changes written to disk");
    }
    library->retry_at.reset();
    applied_ops.clear();
    library->last_error.reset();
  }
  poll_compaction();
  auto& journal_ref = library->journal;
  if (may_compact && !journal_ref.snapshot_running() && journal_ref.snapshot_due() && !interaction) {
    if (auto started = journal_ref.snapshot_in_background(catalog); !started) {
      const std::string text = started.error().display();
      base::log_error(kPersistLog, "library: compaction: " + text);
      library->last_error = "compaction: " + text;
    }
  }
  save_presets();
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
    base::log_error(kPersistLog, "library: " + persisted.error().display());
    return;
  }
  if (interaction || !library) return;
  if (auto started = library->journal.snapshot_in_background(catalog); !started) {
    const std::string text = started.error().display();
    base::log_error(kPersistLog, "library: compaction: " + text);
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

// Whether catalog.snap already holds exactly what the closing snapshot
// would write, so that writing it (hundreds of megabytes for a large
// library) would change no byte on disk: a snapshot, perhaps the
// background one still running, covers every logged record, the log is
// empty, and the catalog holds nothing the file lacks (a load that
// repaired the file is written once before this holds).
bool Session::closing_snapshot_on_disk() {
  catalog::Journal& journal = library->journal;
  if (auto finished = journal.wait(); !finished) {
    base::log_error(kPersistLog, "library: compaction: " + finished.error().display());
    return false;
  }
  if (journal.snapshot_seq() != journal.seq() || journal.log_records() != 0 || journal.cut_back_pending()) {
    return false;
  }
  return library->report.repairs.empty() || journal.stats().snapshots > 0;
}

std::expected<void, EngineError> Session::close_library() {
  if (!library) return {};
  (void)end_interaction();
  // The closing snapshot follows at once: a background compaction due now
  // would only write the same catalog twice.
  auto persisted = persist_queue(false);
  save_view();
  const std::uint64_t unlogged = persisted ? 0 : applied_ops.size();
  const std::uint64_t seq_before = library->journal.seq();
  if (unlogged == 0 && closing_snapshot_on_disk()) {
    library_token = std::make_shared<const LibraryToken>();
    return {};
  }
  auto snap = library->journal.snapshot_with_unlogged(catalog, unlogged);
  if (unlogged != 0 && library->journal.seq() == seq_before + unlogged) {
    base::log_info(kPersistLog,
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

// ---- Settings files the session saves --------------------------------------

std::string Session::view_json() const {
  library::ViewFile file;
  file.source = source;
  file.browse = browse;
  if (source.kind == view::LibrarySource::Kind::LibraryFolder) file.library_folder = library_folder;
  file.sort = sort;
  file.selection = selection;
  return library::write_view_file(file);
}

void Session::save_view() {
  if (!library) return;
  std::string bytes = view_json();
  if (bytes == library->view_written || is_unreadable(*library, "view.json")) return;
  if (auto written = library->settings_store->write_atomic("view.json", bytes); !written) {
    base::log_error(kPersistLog, "library: view: " + written.error().display());
    return;
  }
  library->view_written = std::move(bytes);
}

void Session::save_presets() {
  if (!library) return;
  const PresetsSaved& saved = library->presets_saved;
  if (saved.generation == presets_generation && saved.profile_favorites == profile_favorites &&
      saved.profile_recent == profile_recent) {
    return;
  }
  if (is_unreadable(*library, "presets.json")) return;
  library::PresetsFile file;
  for (const auto& preset : presets) {
    if (!preset.builtin) file.user.push_back(preset);
    if (preset.builtin && preset.favorite) file.favorites.push_back(preset.id);
  }
  file.profile_favorites = profile_favorites;
  file.profile_recent = profile_recent;
  const std::string bytes = library::write_presets_file(file);
  const std::uint64_t hash = library::bytes_hash(bytes);
  if (hash != library->presets_hash) {
    if (auto written = library->settings_store->write_atomic("presets.json", bytes); !written) {
      base::log_error(kPersistLog, "library: presets: " + written.error().display());
      return;
    }
  }
  library->presets_saved = PresetsSaved{profile_favorites, profile_recent, presets_generation};
  library->presets_hash = hash;
}

std::expected<void, EngineError> Session::set_cache_mb(std::uint32_t mb) {
  cache_mb = mb;
  if (library && library->caches) media->set_disk_cache_bytes(library->dir / "thumbs", library::cache_bytes(mb));
  return save_prefs();
}

}  // namespace osprane::engine
