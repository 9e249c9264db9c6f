#include "engine/cmd/previews.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <thread>

#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "base/thread_name.h"
#include "catalog/safe_file.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/guard.h"
#include "engine/session.h"
#include "engine/smart/folder.h"
#include "engine/smart/preview_file.h"

namespace osprane::engine::cmd::previews {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "osprane_engine::cmd::previews";
constexpr std::string_view kBuildId = "library.buildPreviews";
constexpr std::string_view kSmartId = "library.smartPreviews";
constexpr std::string_view kLocationId = "library.smartPreviewsLocation";
constexpr std::string_view kRunning = "a preview build is already running";
constexpr std::string_view kNeedsDisk = "smart previews need a library on disk";
constexpr std::string_view kNothingToBuild = "nothing to build from";
constexpr std::uint64_t kDefaultEdge = 2048;
constexpr std::uint64_t kMinEdge = 256;
constexpr std::uint64_t kMaxEdge = 8192;

std::string pv_system_text(const std::error_code& ec) { return ec.message(); }

bool pv_busy(const Session& session) {
  return session.preview_build && !session.preview_build->finished.load(std::memory_order_acquire);
}

void pv_progress(const std::shared_ptr<PreviewBuild>& build, activity::TaskGuard* task, std::uint64_t done) {
  if (task == nullptr) return;
  task->progress(build->total != 0 ? std::min(done, build->total) : done, build->total);
}

// A source that reads the original file (not its smart preview).
std::optional<media::SourceRef> pv_original_only(const media::SourceRef& ref) {
  if (const auto* file = std::get_if<media::FileRef>(&ref)) {
    media::FileRef copy = *file;
    copy.smart.reset();
    return media::SourceRef(std::move(copy));
  }
  if (const auto* cached = std::get_if<media::CachedRef>(&ref)) {
    // A smart preview decodes without source information of its own.
    if (cached->source.info) return ref;
  }
  return std::nullopt;
}

// Decodes and encodes one smart preview and writes it crash-safely to p.
std::optional<std::string> pv_rebuild(const fs::path& p, const std::optional<media::SourceRef>& source, bool stale) {
  if (!source) return std::string(kNothingToBuild);
  std::optional<media::SourceRef> use = *source;
  if (stale) use = pv_original_only(*source);
  if (!use) return std::string(kNothingToBuild);
  auto decoded = media::load_source(*use);
  if (!decoded) return std::move(decoded.error());
  const pipeline::SourceInfo info = decoded->info_or(pipeline::SourceInfo{});
  if (!decoded->image) return std::string(kNothingToBuild);
  auto bytes = smart::encode(*decoded->image, info.camera_tone);
  if (!bytes) return std::move(bytes.error());
  const fs::path folder = p.parent_path();
  if (folder.empty()) return base::format("{}: no parent folder", p.string());
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
      return base::format("{}: {}", folder.string(), std::error_code(errno, std::generic_category()).message());
    }
  }
  const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (auto written = catalog::write_atomic(p, view); !written) {
    return base::format("{}: {}", p.string(), written.error().display());
  }
  return std::nullopt;
}

}  // namespace

std::mutex& smart_write_lock() {
  static std::mutex lock;
  return lock;
}

json::Value PreviewBuild::json() const {
  json::Value out = json::Value::object();
  out.insert("cancelled", cancel && cancel->load(std::memory_order_relaxed));
  out.insert("done", done.load(std::memory_order_relaxed));
  out.insert("error", optional_text(error()));
  out.insert("failed", failed.load(std::memory_order_relaxed));
  out.insert("repaired", repaired.load(std::memory_order_relaxed));
  out.insert("running", !finished.load(std::memory_order_acquire));
  out.insert("total", total);
  out.insert("what", std::string(what.empty() ? std::string_view("previews") : what));
  return out;
}

std::optional<std::string> PreviewBuild::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void PreviewBuild::set_error(std::string text) {
  std::lock_guard lock(mutex_);
  error_ = std::move(text);
}

json::Value SmartCounts::json() const {
  json::Value out = json::Value::object();
  out.insert("built", built);
  out.insert("repaired", repaired);
  out.insert("refreshed", refreshed);
  out.insert("staleKept", stale_kept);
  out.insert("removed", removed);
  json::Value list = json::Value::array();
  for (const auto& [id, message] : failed) {
    json::Value entry = json::Value::array();
    entry.push_back(id);
    entry.push_back(message);
    list.push_back(std::move(entry));
  }
  out.insert("failed", std::move(list));
  return out;
}

std::vector<media::RenderJob> jobs_for(Session& session, PhotoId id, bool standard, std::uint64_t edge) {
  const auto photo = session.catalog.photo(id);
  if (!photo) return {};
  const std::uint64_t long_edge = std::max(photo->width, photo->height);
  const std::uint64_t loupe = std::max<std::uint64_t>(standard ? std::min(std::max<std::uint64_t>(long_edge, 1), edge)
                                                               : long_edge,
                                                      1);
  std::vector<media::RenderJob> out;
  auto view = session.loupe_job(id, loupe, loupe, true);
  auto thumb = session.thumb_job(id, 512);
  if (!view || !thumb) return {};
  if (loupe >= 512) {
    out.push_back(std::move(*view));
    out.push_back(std::move(*thumb));
  } else {
    out.push_back(std::move(*thumb));
    out.push_back(std::move(*view));
  }
  return out;
}

std::size_t worker_count(std::size_t parallelism, std::uint64_t total, bool full) {
  const std::size_t j = parallelism == 0 ? 1 : parallelism;
  std::size_t n = 1;
  if (j >= 4) n = std::min<std::size_t>({j / 4, static_cast<std::size_t>(std::max<std::uint64_t>(total, 1)), 4});
  if (full) n = std::min<std::size_t>(n, 2);
  return std::max<std::size_t>(n, 1);
}

bool run_photo(std::vector<media::RenderJob>& jobs) {
  bool ok = true;
  std::optional<media::DecodedSource> decoded;
  for (media::RenderJob& job : jobs) {
    if (decoded && !std::holds_alternative<media::CachedRef>(job.source)) job.source = media::CachedRef{*decoded};
    media::RenderResult result = media::RenderJob::run(std::move(job));
    if (!result.rendered) ok = false;
    if (!decoded && result.decoded) decoded = std::move(result.decoded);
  }
  return ok;
}

void run_all(std::vector<std::vector<media::RenderJob>> lists, const std::shared_ptr<PreviewBuild>& build,
             activity::TaskGuard* task, std::size_t workers) {
  std::mutex queue_mutex;
  std::deque<std::vector<media::RenderJob>> queue(std::make_move_iterator(lists.begin()),
                                                  std::make_move_iterator(lists.end()));
  lists.clear();
  std::mutex task_mutex;
  const auto worker = [&] {
    while (!(build->cancel && build->cancel->load(std::memory_order_relaxed))) {
      std::vector<media::RenderJob> jobs;
      {
        std::lock_guard lock(queue_mutex);
        if (queue.empty()) break;
        jobs = std::move(queue.front());
        queue.pop_front();
      }
      const auto ran = guard::catch_panic("building previews", [&] { return run_photo(jobs); });
      if (!ran || !*ran) build->failed.fetch_add(1, std::memory_order_relaxed);
      const std::uint64_t done = build->done.fetch_add(1, std::memory_order_relaxed) + 1;
      std::lock_guard lock(task_mutex);
      pv_progress(build, task, done);
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < workers; ++i) {
    try {
      threads.emplace_back([&, i] {
        base::set_thread_name(base::format("previews-{}", i));
        worker();
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  worker();
  for (std::thread& t : threads) t.join();
  build->finished.store(true, std::memory_order_release);
}

std::expected<SmartCounts, std::string> smart_run(const fs::path& folder, bool custom, bool discard,
                                                  const std::vector<SmartItem>& items,
                                                  const std::shared_ptr<PreviewBuild>& build,
                                                  activity::TaskGuard* task) {
  if (!discard) {
    if (custom) {
      if (auto refused = smart::check_writable(folder)) return std::unexpected(std::move(*refused));
    } else {
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec) return std::unexpected(base::format("{}: {}", folder.string(), pv_system_text(ec)));
    }
  }
  SmartCounts counts;
  for (const SmartItem& item : items) {
    if (build && build->cancel && build->cancel->load(std::memory_order_relaxed)) break;
    std::lock_guard lock(smart_write_lock());
    const fs::path p = smart::existing_file_path(folder, item.path);
    if (discard) {
      std::error_code ec;
      if (fs::remove(p, ec) && !ec) ++counts.removed;
    } else {
      std::error_code ec;
      enum class Why { New, Stale, Damaged };
      std::optional<Why> why;
      if (fs::exists(p, ec)) {
        if (item.fitted && smart::is_stale(p)) why = Why::Stale;
        else if (!smart::is_valid(p)) why = Why::Damaged;
      } else {
        why = Why::New;
      }
      if (!why) {
        ++counts.built;
      } else if (auto failed = pv_rebuild(p, item.source, *why == Why::Stale)) {
        if (*why == Why::Stale) {
          ++counts.built;
          ++counts.stale_kept;
          base::log_info(kLogTarget, base::format("smart preview {} keeps its older look: {}", p.string(), *failed));
        } else {
          counts.failed.emplace_back(item.id, std::move(*failed));
          if (build) build->failed.fetch_add(1, std::memory_order_relaxed);
        }
      } else {
        ++counts.built;
        if (*why == Why::Stale) ++counts.refreshed;
        if (*why == Why::Damaged) {
          ++counts.repaired;
          if (build) build->repaired.fetch_add(1, std::memory_order_relaxed);
        }
      }
    }
    if (build) pv_progress(build, task, build->done.fetch_add(1, std::memory_order_relaxed) + 1);
  }
  return counts;
}

bool has_smart_preview(const Session& session, PhotoId id) {
  const auto photo = session.catalog.photo(id);
  if (!photo || !session.media || !session.media->smart_folder()) return false;
  const fs::path& folder = *session.media->smart_folder();
  return smart::is_valid(smart::existing_file_path(folder, smart::sharded_file_path(folder, *photo)));
}

json::Value location_json(const Session& session) {
  const std::optional<fs::path> in_use = session.media ? session.media->smart_folder() : std::nullopt;
  const bool custom = session.smart_previews_location.has_value();
  json::Value out = json::Value::object();
  out.insert("path", in_use ? json::Value(base::utf8_lossy(in_use->native())) : json::Value());
  out.insert("default", session.library ? json::Value(base::utf8_lossy(
                                              (session.library->dir / smart::DEFAULT_FOLDER).native()))
                                        : json::Value());
  out.insert("custom", custom);
  std::error_code ec;
  out.insert("available", in_use ? (fs::is_directory(*in_use, ec) || !custom) : !custom);
  smart::Stats stats;
  if (in_use) {
    const auto list = smart::files(*in_use);
    stats = smart::stats(list);
  }
  out.insert("count", stats.count);
  out.insert("bytes", stats.bytes);
  return out;
}

void refresh_stale(const fs::path& folder, const std::vector<SmartItem>& items) {
  std::vector<SmartItem> stale;
  for (const SmartItem& item : items) {
    if (smart::is_stale(smart::existing_file_path(folder, item.path))) stale.push_back(item);
  }
  if (!stale.empty()) {
    auto ran = smart_run(folder, true, false, stale, nullptr, nullptr);
    if (!ran) {
      base::log_warn(kLogTarget, base::format("smart previews: look refresh: {}", ran.error()));
      return;
    }
    base::log_info(kLogTarget, base::format("smart previews: {} refreshed to the current camera look, {} kept "
                                            "(original offline)",
                                            ran->refreshed, ran->stale_kept));
  }
  if (auto failed = smart::mark_look_checked(folder)) {
    base::log_warn(kLogTarget, base::format("smart previews: {}", *failed));
  }
}

namespace {

bool pv_has_key(const json::Value& params, std::string_view key) {
  const json::Value* v = params.find(key);
  return v != nullptr && !v->is_null();
}

std::optional<bool> pv_bool(const json::Value& params, std::string_view key) {
  const json::Value* v = params.find(key);
  if (v == nullptr || !v->if_bool()) return std::nullopt;
  return *v->if_bool();
}

// Starts a named, detached thread; the system's text when it cannot.
template <class F>
std::optional<std::string> pv_detach(std::string_view name, F&& body) {
  try {
    std::thread([name = std::string(name), body = std::forward<F>(body)]() mutable {
      base::set_thread_name(name);
      body();
    }).detach();
  } catch (const std::system_error& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

CommandResult build_command(Session& session, const json::Value& params) {
  bool standard = true;
  if (const auto size = str_param(params, "size")) {
    if (*size == "full" || *size == "1:1") {
      standard = false;
    } else if (*size != "standard") {
      return std::unexpected(bad(kBuildId, base::format("unknown size `{}` (standard|full)", *size)));
    }
  }
  std::uint64_t edge = kDefaultEdge;
  if (const json::Value* e = params.find("edge")) {
    if (const auto* u = e->if_u64()) edge = std::clamp(*u, kMinEdge, kMaxEdge);
  }
  if (pv_busy(session)) return std::unexpected(bad(kBuildId, std::string(kRunning)));
  std::vector<PhotoId> ids;
  if (pv_has_key(params, "ids") || pv_has_key(params, "id") || !session.selection.ids.empty()) {
    auto targets = session.targets(params);
    if (!targets) return std::unexpected(std::move(targets.error()));
    ids = std::move(*targets);
  } else {
    ids = session.visible_cloned();
  }
  std::vector<std::vector<media::RenderJob>> lists;
  for (const PhotoId id : ids) {
    auto jobs = jobs_for(session, id, standard, edge);
    if (!jobs.empty()) lists.push_back(std::move(jobs));
  }
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto build = std::make_shared<PreviewBuild>(flag, std::string_view(), lists.size());
  session.preview_build = build;
  auto task = std::make_shared<activity::TaskGuard>(
      session.activity.start("previews", "Building previews", activity::TaskCancel::shared(flag)));
  task->progress(0, build->total);
  const std::size_t workers = worker_count(std::thread::hardware_concurrency(), build->total, !standard);
  const auto wait = pv_bool(params, "wait");
  if (wait && *wait) {
    run_all(std::move(lists), build, task.get(), workers);
    return build->json();
  }
  json::Value first = build->json();
  auto failed = pv_detach("qv-build-previews", [lists = std::move(lists), build, task, workers]() mutable {
    run_all(std::move(lists), build, task.get(), workers);
  });
  if (failed) {
    // Nothing will run it: finished, so later builds are not refused.
    build->finished.store(true, std::memory_order_release);
    return std::unexpected(bad(kBuildId, base::format("could not start: {}", *failed)));
  }
  return first;
}

CommandResult smart_command(Session& session, const json::Value& params) {
  if (!session.media || !session.media->smart_folder()) return std::unexpected(bad(kSmartId, std::string(kNeedsDisk)));
  const fs::path folder = *session.media->smart_folder();
  const bool discard = pv_bool(params, "discard").value_or(false);
  const bool background = pv_bool(params, "background").value_or(false);
  if (background && pv_busy(session)) return std::unexpected(bad(kSmartId, std::string(kRunning)));
  std::vector<PhotoId> ids;
  if (pv_has_key(params, "ids") || !session.selection.ids.empty()) {
    auto targets = session.targets(params);
    if (!targets) return std::unexpected(std::move(targets.error()));
    ids = std::move(*targets);
  } else {
    ids = session.visible_cloned();
  }
  std::vector<SmartItem> items;
  for (const PhotoId id : ids) {
    const auto photo = session.catalog.photo(id);
    if (!photo || photo->source.path() == nullptr) continue;
    SmartItem item{id, smart::sharded_file_path(folder, *photo), std::nullopt, photo->fitted_look()};
    if (!discard) item.source = session.media->source_ref_with(*photo, media::LEVEL_PREVIEW, true);
    items.push_back(std::move(item));
  }
  const bool custom = session.smart_previews_location.has_value();
  if (!background) {
    auto ran = smart_run(folder, custom, discard, items, nullptr, nullptr);
    if (!ran) return std::unexpected(bad(kSmartId, std::move(ran.error())));
    return ran->json();
  }
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto build = std::make_shared<PreviewBuild>(flag, discard ? "discarding smart previews" : "smart previews",
                                              items.size());
  session.preview_build = build;
  auto task = std::make_shared<activity::TaskGuard>(
      session.activity.start("smartPreviews", discard ? "Discarding smart previews" : "Building smart previews",
                             activity::TaskCancel::shared(flag)));
  task->progress(0, build->total);
  json::Value first = build->json();
  auto failed = pv_detach("qv-smart-previews", [folder, custom, discard, items = std::move(items), build, task] {
    auto ran = smart_run(folder, custom, discard, items, build, task.get());
    if (!ran) {
      base::log_warn(kLogTarget, base::format("{}: {}", kSmartId, ran.error()));
      build->set_error(std::move(ran.error()));
    }
    build->finished.store(true, std::memory_order_release);
  });
  if (failed) {
    build->finished.store(true, std::memory_order_release);
    return std::unexpected(bad(kSmartId, base::format("could not start: {}", *failed)));
  }
  return first;
}

CommandResult location_command(Session& session, const json::Value& params) {
  if (!session.media || !session.media->smart_folder()) {
    return std::unexpected(bad(kLocationId, std::string(kNeedsDisk)));
  }
  const bool reset = pv_bool(params, "reset").value_or(false);
  std::optional<std::string> path;
  if (auto text = str_param(params, "path")) {
    std::string trimmed(base::trim_white_space(*text));
    if (!trimmed.empty()) path = std::move(trimmed);
  }
  if (!reset && !path) return location_json(session);
  if (!session.library) return std::unexpected(bad(kLocationId, std::string(kNeedsDisk)));
  const fs::path fallback = session.library->dir / smart::DEFAULT_FOLDER;
  fs::path next = fallback;
  std::optional<fs::path> custom;
  if (!reset && path) {
    next = fs::path(*path);
    if (!next.is_absolute()) return std::unexpected(bad(kLocationId, "path must be an absolute folder path"));
    if (next != fallback) custom = next;
  }
  const fs::path old = *session.media->smart_folder();
  if (next == old) return location_json(session);
  if (auto refused = smart::check_writable(next)) return std::unexpected(bad(kLocationId, std::move(*refused)));
  const std::uint64_t count = smart::files(old).size();
  smart::Existing existing = smart::Existing::Leave;
  if (const json::Value* e = params.find("existing"); e != nullptr && !e->is_null()) {
    const std::string* text = e->if_string();
    const auto parsed = text ? smart::parse_existing(*text) : std::nullopt;
    if (!parsed) return std::unexpected(bad(kLocationId, std::string(smart::EXISTING_REFUSED)));
    existing = *parsed;
  } else if (count != 0) {
    return std::unexpected(bad(kLocationId, base::format("{} smart preview(s) are in {}: pass existing = move, "
                                                         "leave or discard",
                                                         count, old.string())));
  }
  const smart::Migration moved = smart::migrate(old, next, existing);
  session.smart_previews_location = custom;
  session.media->set_smart_folder(next);
  if (auto saved = session.save_prefs(); !saved) return std::unexpected(std::move(saved.error()));
  json::Value out = location_json(session);
  out.insert("handled", moved.handled);
  json::Value errors = json::Value::array();
  for (const std::string& e : moved.errors) errors.push_back(e);
  out.insert("failed", std::move(errors));
  return out;
}

CommandResult status_command(Session& session, const json::Value& params) {
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  if (targets->empty()) return std::unexpected(bad("photo.smartPreview", "no photo"));
  const PhotoId id = targets->front();
  bool online = true;
  if (const auto photo = session.catalog.photo(id); photo && photo->source.path()) {
    struct stat st {};
    online = ::stat(photo->source.path()->c_str(), &st) == 0;
  }
  json::Value out = json::Value::object();
  out.insert("smartPreview", has_smart_preview(session, id));
  out.insert("originalOnline", online);
  return out;
}

CommandResult progress_command(Session& session, const json::Value&) {
  if (!session.preview_build) return json::Value();
  return session.preview_build->json();
}

CommandResult cancel_command(Session& session, const json::Value&) {
  if (!session.preview_build) return json::Value();
  if (session.preview_build->cancel) session.preview_build->cancel->store(true, std::memory_order_relaxed);
  return session.preview_build->json();
}

}  // namespace

}  // namespace osprane::engine::cmd::previews

namespace osprane::engine::cmd {

void bind_previews(Binder& binder) {
  binder.bind("library.smartPreviews", previews::smart_command);
  binder.bind("library.smartPreviewsLocation", previews::location_command);
  binder.bind("photo.smartPreview", previews::status_command);
  binder.bind("library.buildPreviews", previews::build_command);
  binder.bind("library.previewProgress", previews::progress_command);
  binder.bind("library.cancelPreviews", previews::cancel_command);
}

}  // namespace osprane::engine::cmd

namespace osprane::engine::library {

namespace fs = std::filesystem;

void refresh_smart_previews(Session& session) {
  if (!session.media || !session.media->smart_folder()) return;
  const fs::path folder = *session.media->smart_folder();
  std::error_code ec;
  if (!fs::is_directory(folder, ec) || smart::look_checked(folder)) return;
  std::vector<cmd::previews::SmartItem> items;
  for (const auto& [id, photo] : session.catalog.photos()) {
    if (photo->source.path() == nullptr || !photo->fitted_look()) continue;
    items.push_back({id, smart::sharded_file_path(folder, *photo),
                     session.media->origin_ref(photo->source, media::PREVIEW_EDGE), true});
  }
  try {
    std::thread([folder, items = std::move(items)] {
      base::set_thread_name("qv-smart-look");
      cmd::previews::refresh_stale(folder, items);
    }).detach();
  } catch (const std::system_error& e) {
    base::log_warn("osprane_engine::cmd::previews",
                   base::format("smart previews: could not start the look refresh: {}", e.what()));
  }
}

}  // namespace osprane::engine::library
