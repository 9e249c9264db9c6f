// Where libraries live, testing a folder, and opening one into the session:
// the lock, the catalog, the settings files, the thumbnail cache and the
// per-library state of the session.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/text.h"
#include "base/thread_name.h"
#include "catalog/local/forget.h"
#include "engine/import/place.h"
#include "engine/library/settings_load.h"
#include "engine/media.h"
#include "engine/cmd/lut_profiles.h"
#include "engine/profiles/builtin_profiles.h"
#include "engine/session.h"

namespace osprane::engine {

namespace {

constexpr std::string_view kLibraryLog = "osprane_engine::library";
// Counts catalog loads; each load's versions start at its ordinal × 2^32.
std::atomic<std::uint64_t> LOADS{0};
constexpr std::uint64_t kDefaultCacheBytes = 2048ull << 20;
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

namespace library {

std::uint64_t cache_bytes(std::uint32_t mb) {
  return mb == 0 ? kDefaultCacheBytes : static_cast<std::uint64_t>(mb) << 20;
}

}  // namespace library

std::expected<std::filesystem::path, EngineError> Session::check_library(const std::filesystem::path& path) const {
  if (auto refused = library::lightroom_refusal(path)) return std::unexpected(std::move(*refused));
  auto resolved = library::resolve_dir(path);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  const std::filesystem::path dir = *resolved;
  std::error_code ec;
  const auto status = std::filesystem::status(dir, ec);
  if (ec || !std::filesystem::exists(status)) return dir;
  if (!std::filesystem::is_directory(status)) {
    return std::unexpected(EngineError::message(dir.string() + " is not a folder"));
  }
  std::filesystem::directory_iterator listing(dir, ec);
  if (ec) return std::unexpected(EngineError::message("can't open library " + dir.string() + ": " + ec.message()));
  if (library && library->caches && library::same_dir(library->dir, dir)) return dir;
  if (library::is_library(dir)) {
    auto lock = catalog::LibraryLock::acquire(dir, library::program_name());
    if (!lock) return std::unexpected(EngineError::locked(lock.error().display()));
  }
  return dir;
}

std::expected<catalog::LoadReport, EngineError> Session::open_library(const std::filesystem::path& path, bool demo) {
  if (auto refused = library::lightroom_refusal(path)) return std::unexpected(std::move(*refused));
  auto resolved = library::resolve_dir(path);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  const std::filesystem::path dir = *resolved;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir)) {
    const std::string why = ec ? ec.message() : std::string("not a folder");
    return std::unexpected(EngineError::message("can't open library " + dir.string() + ": " + why));
  }
  // Changes the open library's log could not take would be dropped with
  // the queue: write them first (the closing snapshot takes what the log
  // refuses), and keep the library open when even that fails.
  if (library && !applied_ops.empty()) {
    if (auto closed = close_library(); !closed) return std::unexpected(std::move(closed.error()));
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
  media->set_smart_folder(stores.caches ? std::optional<std::filesystem::path>(stores.dir / "Smart Previews")
                                         : std::nullopt);
  media->denoise().clear();
  auto opened = catalog::Journal::open(std::move(stores.catalog_store));
  if (!opened) return std::unexpected(EngineError::catalog(std::move(opened.error())));

  catalog = std::move(opened->catalog);
  catalog.restart_version((LOADS.fetch_add(1) + 1) << 32);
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

  library::SettingsLoad settings;
  auto prefs = settings.read_prefs(*stores.settings_store);
  take_prefs(prefs ? std::move(*prefs) : library::PrefsFile{}, stores.caches);
  cmd::lut_profiles::register_all(*this);
  if (smart_previews_location) media->set_smart_folder(*smart_previews_location);
  if (auto presets_file = settings.read_presets(*stores.settings_store)) restore_presets(*presets_file);
  auto view_file = settings.read_view(*stores.settings_store);
  restore_view(view_file);
  PresetsSaved saved{profile_favorites, profile_recent, presets_generation};

  media->clear_sources();
  if (stores.caches) {
    media->attach_disk_cache(stores.dir / "thumbs", library::cache_bytes(cache_mb));
  }
  std::string restored_view = view_json();

  std::vector<std::string> warnings;
  if (lock && !lock->locked()) warnings.emplace_back(kUnprotectedWarning);
  // Copies an import killed mid-way left under hidden names: only while
  // the library is ours alone.
  if (stores.caches && lock && lock->locked()) {
    if (const std::uint64_t tidied = import_move::tidy_partials(stores.dir / "Originals"); tidied > 0) {
      base::log_info(kLibraryLog, "library: removed " + std::to_string(tidied) +
                                      " unfinished copies left by an interrupted import");
    }
  }
  for (auto& w : settings.warnings) warnings.push_back(std::move(w));

  std::optional<catalog::LibraryLock> taken = std::move(lock);
  lock.reset();
  if (library) library.reset();
  library.emplace(Library{stores.dir, std::move(opened->report), std::move(saved), 0, std::move(restored_view),
                          std::move(warnings), std::move(settings.unreadable), std::move(opened->journal),
                          std::nullopt, std::nullopt, std::nullopt, std::move(taken), std::nullopt,
                          std::move(stores.settings_store), 0, stores.caches});
  if (stores.caches) start_thumbnail_tidying();
  forget_untouched_local();
  if (stores.caches) library::refresh_smart_previews(*this);
  library_token = std::make_shared<const LibraryToken>();
  return {};
}

void Session::restore_presets(const library::PresetsFile& file) {
  presets_generation = PRESET_GENERATION.fetch_add(1);
  std::set<std::string> ids;
  for (auto& preset : presets) {
    if (preset.builtin) {
      preset.favorite = std::find(file.favorites.begin(), file.favorites.end(), preset.id) != file.favorites.end();
    }
    ids.insert(preset.id);
  }
  for (const auto& preset : file.user) {
    if (!ids.insert(preset.id).second) continue;
    presets.push_back(preset);
    presets_generation = PRESET_GENERATION.fetch_add(1);
  }
  auto known = [&](const std::string& id) {
    if (profiles::is_builtin_profile(id)) return true;
    return std::any_of(lut_profiles.begin(), lut_profiles.end(), [&](const auto& lut) { return lut.id == id; });
  };
  profile_favorites.clear();
  for (const auto& id : file.profile_favorites) {
    if (known(id)) profile_favorites.push_back(id);
  }
  profile_recent.clear();
  for (const auto& id : file.profile_recent) {
    if (known(id) && profile_recent.size() < 5) profile_recent.push_back(id);
  }
}

void Session::restore_view(const std::optional<library::ViewFile>& read) {
  // Without a readable file the view stays as the load left it; the
  // fallback to the first visible photo applies either way.
  if (!read) {
    visible_key.reset();
    if (!selection.active) {
      const auto& shown = visible();
      if (!shown.empty()) selection = view::Selection::single(shown.front());
    }
    return;
  }
  const library::ViewFile& file = *read;
  source = file.source;
  browse = file.browse;
  sort = file.sort;
  library_folder.reset();
  if (file.library_folder && !base::trim_white_space(*file.library_folder).empty()) {
    library_folder = file.library_folder;
  }
  if (source.kind == view::LibrarySource::Kind::LibraryFolder) {
    bool shown = false;
    if (library_folder) {
      catalog::query::Filter only_folder;
      only_folder.library_folder = library_folder;
      shown = !catalog.query(only_folder, sort).empty();
    }
    if (!shown) {
      source = view::LibrarySource::all();
      library_folder.reset();
    }
  }
  selection = {};
  for (PhotoId id : file.selection.ids) {
    if (catalog.photo(id)) selection.ids.push_back(id);
  }
  if (file.selection.active && catalog.photo(*file.selection.active)) selection.active = file.selection.active;
  visible_key.reset();
  if (!selection.active) {
    const auto& shown = visible();
    if (!shown.empty()) selection = view::Selection::single(shown.front());
  }
}

void Session::start_thumbnail_tidying() {
  std::shared_ptr<preview::PreviewCache> cache = media->preview_cache();
  if (!cache || cache->disk() == nullptr || !cache->disk()->needs_tidying()) return;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto task = std::make_shared<activity::TaskGuard>(
      activity.start("cache", "Tidying the thumbnail cache", activity::TaskCancel::shared(flag)));
  try {
    std::thread([cache, flag, task]() mutable {
      base::set_thread_name("qv-thumbs-tidy");
      if (auto* disk = cache->disk()) {
        const auto stop = [&] {
          return flag->load() || cache->generation() == preview::RETIRED_GENERATION;
        };
        const auto progress = [&](std::size_t done, std::size_t total) {
          task->progress(total != 0 && total < done ? total : done, total);
        };
        const std::size_t moved = disk->take_over_old(stop, progress);
        base::log_info(kLibraryLog, "thumbnail cache: " + std::to_string(moved) +
                                        " thumbnails taken over under their new name in " + disk->root().string());
      }
      task.reset();
      cache.reset();
    }).detach();
  } catch (const std::system_error& e) {
    base::log_warn(kLibraryLog, std::string("thumbnail cache: could not be tidied: ") + e.what());
  }
}

void Session::forget_untouched_local() {
  if (forget_after_days == 0 || !library) return;
  const std::string now = clock ? clock() : std::string(kFixedClock);
  auto plan = catalog::local::forget_local_plan(catalog, now, forget_after_days,
                                                [](const catalog::model::Photo&) { return false; });
  if (!plan) {
    base::log_error(kLibraryLog, "library: " + plan.error());
    return;
  }
  std::size_t applied = 0;
  for (auto& op : plan->ops()) {
    if (auto done = apply_system(std::move(op)); !done) {
      base::log_error(kLibraryLog, "library: " + done.error().display());
      break;
    }
    ++applied;
  }
  const bool forgot_any = !plan->forgotten.empty();
  library->forget_plan = std::move(*plan);
  if (forgot_any) {
    compact_soon();
  } else if (applied != 0) {
    if (auto persisted = persist(); !persisted) base::log_error(kLibraryLog, "library: " + persisted.error().display());
  }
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

}  // namespace osprane::engine
