#include "engine/sync/apply.h"

#include <sys/stat.h>

#include <algorithm>

#include "engine/cmd/missing.h"
#include "engine/sync/scan.h"
#include "engine/session.h"

namespace osprane::engine::sync {

namespace {

using catalog::Op;
namespace ops = catalog::ops;

constexpr std::string_view kOtherLibrary = "another library was opened: the rest of the synchronize was dropped";

bool apply_readable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool apply_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Commits the records as one batch undo step; the error text when refused.
std::optional<std::string> apply_batch(Session& session, std::string_view label, std::vector<Op> records) {
  if (auto done = session.commit(label, Op(ops::Batch{std::move(records)})); !done) return done.error().display();
  return std::nullopt;
}

}  // namespace

json::Value SyncReport::to_json() const {
  json::Value out = json::Value::object();
  out.insert("imported", imported);
  out.insert("relinked", relinked);
  out.insert("removed", removed);
  out.insert("read", read);
  json::Value list = json::Value::array();
  for (const auto& [path, message] : failed) {
    json::Value pair = json::Value::array();
    pair.push_back(path);
    pair.push_back(message);
    list.push_back(std::move(pair));
  }
  out.insert("failed", std::move(list));
  return out;
}

std::expected<SyncJob, EngineError> SyncJob::start(Session& session, FolderChanges changes, SyncOptions options) {
  if (changes.offline) return std::unexpected(EngineError::message(offline_message(changes.path)));
  SyncJob job;
  import::ImportOptions import_options;
  import_options.mode = import::ImportMode::Add;
  import_options.on_deleted = import::OnDeleted::Restore;
  import_options.local = false;
  import_options.dng = false;
  import_options.rename_start = 0;
  if (options.import_new && !changes.new_files.empty()) {
    // The scan's probe results travel on to the job, which takes them over.
    session.probe_cache = std::move(changes.probe_cache);
    auto made = import::ImportJob::create(session, import_options);
    if (!made) return std::unexpected(std::move(made.error()));
    job.commit.time_stamp = made->import_time;
    job.work.import = std::move(*made);
    for (const auto& c : changes.new_files) job.work.paths.push_back(c.path);
  } else {
    job.commit.time_stamp = session.clock ? session.clock() : import::system_clock();
  }
  if (options.relink_moved) job.work.moved = std::move(changes.moved);
  if (options.remove_missing) job.work.missing = std::move(changes.missing);
  if (options.read_metadata && !changes.metadata.empty()) {
    std::vector<catalog::model::PhotoId> ids;
    for (const auto& m : changes.metadata) ids.push_back(m.id);
    const auto namings = sidecar::namings_in(session.catalog, session.xmp_naming, ids);
    for (std::size_t i = 0; i < changes.metadata.size(); ++i) {
      const auto photo = session.catalog.photo(ids[i]);
      if (!photo) continue;
      job.work.reads.push_back({ids[i], changes.metadata[i].path, namings[i], sidecar::wb_mode_of(*photo)});
    }
  }
  job.commit.options = std::move(import_options);
  job.commit.library = session.library_token;
  return job;
}

void SyncWork::run(SyncWork work, SyncProgress& progress, const StepSink& sink) {
  const std::size_t import_items = work.import ? work.paths.size() : 0;
  progress.total.store(import_items + work.moved.size() + work.missing.size() + work.reads.size());
  progress.done.store(0);
  if (work.import) {
    const std::size_t batch = std::max<std::size_t>(import::batch_size(), 1);
    const import::CancelFlag cancel = progress.scan.cancel ? progress.scan.cancel : std::make_shared<std::atomic<bool>>(false);
    for (std::size_t start = 0; start < work.paths.size(); start += batch) {
      if (progress.cancelled()) return;
      const std::size_t end = std::min(work.paths.size(), start + batch);
      std::vector<std::string> paths(work.paths.begin() + static_cast<std::ptrdiff_t>(start),
                                     work.paths.begin() + static_cast<std::ptrdiff_t>(end));
      import::Prepared prepared = work.import->prepare_files(std::move(paths), cancel);
      progress.done.fetch_add(end - start);
      if (!sink(steps::Import{std::move(prepared)})) return;
    }
  }
  if (progress.cancelled()) return;
  steps::Relink relink;
  for (const auto& m : work.moved) {
    // The disk as it is now, not as the scan saw it.
    if (apply_regular_file(m.to) && !apply_readable(m.from)) relink.moves.emplace_back(m.id, m.to);
  }
  progress.done.fetch_add(work.moved.size());
  if (!relink.moves.empty() && !sink(std::move(relink))) return;
  if (progress.cancelled()) return;
  steps::Remove remove;
  for (const auto& m : work.missing) {
    if (!apply_readable(m.path)) remove.ids.push_back(m.id);
  }
  progress.done.fetch_add(work.missing.size());
  if (!remove.ids.empty() && !sink(std::move(remove))) return;
  steps::Read read;
  for (const auto& r : work.reads) {
    if (progress.cancelled()) break;
    read.reads.emplace_back(r.id, r.path, read_sidecar(r.path, r.naming, r.wb_mode));
    progress.done.fetch_add(1);
  }
  if (!read.reads.empty()) (void)sink(std::move(read));
}

void SyncCommit::apply(Session& session, SyncStep step) {
  if (session.library_token != library) {
    report.failed.emplace_back("", std::string(kOtherLibrary));
    return;
  }
  if (undo_mark && session.undo.size() != *undo_mark) interleaved = true;
  const std::uint64_t commits_before = session.commits;
  if (auto* batch = std::get_if<steps::Import>(&step)) {
    auto committed = import::commit_prepared(session, options, time_stamp, std::move(batch->prepared));
    if (committed) {
      report.imported += committed->imported.size();
      for (auto& failure : committed->failed) report.failed.push_back(std::move(failure));
    } else {
      report.failed.emplace_back("", committed.error().display());
    }
  } else if (auto* relink = std::get_if<steps::Relink>(&step)) {
    std::vector<Op> records;
    for (const auto& [id, path] : relink->moves) {
      if (session.catalog.photo(id)) records.push_back(cmd::missing::relink_op(id, path));
    }
    if (!records.empty()) {
      const std::size_t count = records.size();
      if (auto error = apply_batch(session, "Relink Moved Photos", std::move(records))) {
        report.failed.emplace_back("", std::move(*error));
      } else {
        report.relinked += count;
      }
    }
  } else if (auto* remove = std::get_if<steps::Remove>(&step)) {
    std::vector<Op> records;
    for (const auto id : remove->ids) {
      const auto photo = session.catalog.photo(id);
      if (photo && !photo->deleted && !photo->local) records.emplace_back(ops::SetDeleted{id, true});
    }
    if (!records.empty()) {
      const std::size_t count = records.size();
      if (auto error = apply_batch(session, "Remove Missing Photos", std::move(records))) {
        report.failed.emplace_back("", std::move(*error));
      } else {
        report.removed += count;
      }
    }
  } else if (auto* read = std::get_if<steps::Read>(&step)) {
    std::vector<Op> records;
    for (auto& [id, path, data] : read->reads) {
      if (!data) {
        report.failed.emplace_back(path, data.error());
        continue;
      }
      auto op = session.sidecar_op(id, std::move(*data));
      if (!op) {
        report.failed.emplace_back(path, op.error().display());
        continue;
      }
      records.push_back(std::move(*op));
    }
    if (!records.empty()) {
      const std::size_t count = records.size();
      if (auto error = apply_batch(session, "Read Metadata from File", std::move(records))) {
        report.failed.emplace_back("", std::move(*error));
      } else {
        report.read += count;
      }
    }
  }
  if (session.commits > commits_before) {
    undo_added += session.commits - commits_before;
    undo_mark = session.undo.size();
  }
}

SyncReport SyncCommit::finish(Session& session) && {
  auto& failed = report.failed;
  failed.erase(std::unique(failed.begin(), failed.end()), failed.end());
  std::size_t n = 0;
  if (session.library_token == library && !interleaved && undo_mark && session.undo.size() == *undo_mark) {
    n = static_cast<std::size_t>(std::min<std::uint64_t>(session.undo.size(), undo_added));
  }
  session.merge_undo(n, "Synchronize Folder");
  if (n == 1 && !session.undo.empty()) session.undo.back().label = "Synchronize Folder";
  return std::move(report);
}

std::expected<SyncReport, EngineError> synchronize(Session& session, FolderChanges changes, SyncOptions options) {
  auto job = SyncJob::start(session, std::move(changes), options);
  if (!job) return std::unexpected(std::move(job.error()));
  SyncProgress progress;
  std::vector<SyncStep> collected;
  SyncWork::run(std::move(job->work), progress, [&collected](SyncStep step) {
    collected.push_back(std::move(step));
    return true;
  });
  for (auto& step : collected) job->commit.apply(session, std::move(step));
  return std::move(job->commit).finish(session);
}

}  // namespace osprane::engine::sync
