// library.info, library.compact and library.clearPreviews: the open library
// as a whole.
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/media.h"
#include "engine/session.h"
#include "json/codec.h"

namespace osprane::engine::cmd {

namespace {

json::Value cache_report(Session& session) {
  json::Value cache = json::Value::object();
  const auto& previews = session.media->preview_cache();
  const auto [rendered, rendered_bytes] = previews->mem_usage();
  cache.insert("renderedInMemory", static_cast<std::uint64_t>(rendered));
  cache.insert("renderedBytes", static_cast<std::uint64_t>(rendered_bytes));
  const auto usage = session.media->usage();
  cache.insert("sourcesInMemory", static_cast<std::uint64_t>(usage.thumb_count + usage.preview_count + usage.full_count));
  cache.insert("sourceBytes", usage.thumb_bytes + usage.preview_bytes + usage.full_bytes);
  json::Value disk;
  if (auto* level = previews->disk()) {
    disk = json::Value::object();
    disk.insert("path", level->root().string());
    disk.insert("bytes", level->size());
    disk.insert("hits", level->hits());
    disk.insert("misses", level->misses());
    disk.insert("writes", level->writes());
  }
  cache.insert("disk", std::move(disk));
  return cache;
}

CommandResult info_command(Session& session, const json::Value&) {
  json::Value out = json::Value::object();
  out.insert("persistent", session.library.has_value());
  out.insert("photos", static_cast<std::uint64_t>(session.catalog.photos().size()));
  out.insert("albums", static_cast<std::uint64_t>(session.catalog.albums().size()));
  out.insert("cache", cache_report(session));
  if (!session.library) return out;
  const Library& lib = *session.library;
  const auto& journal = lib.journal;
  out.insert("path", lib.dir.string());
  out.insert("seq", journal.seq());
  out.insert("snapshotSeq", journal.snapshot_seq());
  out.insert("logRecords", journal.log_records());
  out.insert("logBytes", journal.log_bytes());
  out.insert("lastError", optional_text(lib.last_error));
  json::Value warnings = json::Value::array();
  for (const auto& w : lib.warnings) warnings.push_back(w);
  out.insert("settingsWarnings", std::move(warnings));
  const auto unsaved = session.unsaved();
  out.insert("unsavedOps", static_cast<std::uint64_t>(unsaved ? unsaved->first : 0));
  out.insert("unsavedError", unsaved ? json::Value(unsaved->second) : json::Value());
  json::Value forgot;
  if (lib.forget_plan) {
    const auto& plan = *lib.forget_plan;
    forgot = json::Value::object();
    forgot.insert("forgotten", static_cast<std::uint64_t>(plan.forgotten.size()));
    forgot.insert("local", plan.local_seen);
    forgot.insert("keptRecent", plan.kept_recent);
    forgot.insert("keptTouched", plan.kept_touched);
    forgot.insert("keptInUse", plan.kept_in_use);
  }
  out.insert("forgotLocal", std::move(forgot));
  auto stats = journal.stats();
  stats.snapshot_running = journal.snapshot_running();
  auto persistence = json::parse(stats.to_json());
  out.insert("persistence", persistence ? std::move(*persistence) : json::Value::object());
  json::Value load = json::Value::object();
  load.insert("created", lib.report.created);
  load.insert("replayed", lib.report.replayed);
  load.insert("tornBytes", lib.report.torn_bytes);
  load.insert("damaged", optional_text(lib.report.damaged_copy));
  out.insert("load", std::move(load));
  return out;
}

CommandResult compact_command(Session& session, const json::Value&) {
  if (auto done = session.compact_library(); !done) return std::unexpected(std::move(done.error()));
  return CommandResult(std::in_place);
}

CommandResult clear_previews_command(Session& session, const json::Value&) {
  session.media->preview_cache()->clear();
  session.media->clear_sources();
  return CommandResult(std::in_place);
}

}  // namespace

void bind_library_admin(Binder& binder) {
  binder.bind("library.info", info_command);
  binder.bind("library.compact", compact_command);
  binder.bind("library.clearPreviews", clear_previews_command);
}

}  // namespace osprane::engine::cmd
