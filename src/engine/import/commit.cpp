#include "engine/import/commit.h"

#include <sys/stat.h>

#include <map>
#include <set>

#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "catalog/keywords.h"
#include "engine/cmd/metadata.h"
#include "engine/cmd/missing.h"
#include "engine/import/job.h"
#include "engine/session.h"
#include "engine/sidecar/merge.h"
#include "json/codec.h"

namespace osprane::engine::import {

namespace fs = std::filesystem;
using catalog::Op;
using catalog::model::Photo;
using catalog::model::PhotoId;
namespace ops = catalog::ops;

namespace {

constexpr std::string_view kCommitTarget = "osprane_engine::import";

bool blank(std::string_view text) { return base::trim_white_space(text).empty(); }

const metadata::MetadataPreset* find_metadata_preset(const Session& session, std::string_view name) {
  for (const auto& preset : session.metadata_presets) {
    if (base::equals_ignoring_ascii_case(preset.name, name)) return &preset;
  }
  return nullptr;
}

std::string commit_text(const fs::path& path) { return base::utf8_lossy(path.native()); }

bool sidecar_sets_nothing(const sidecar::SidecarData& d) {
  return !d.label_name && !d.title && !d.caption && !d.copyright && !d.usage_terms && !d.copyright_url &&
         !d.creator && !d.location && !d.city && !d.state && !d.country && !d.alt_text && !d.extended_description &&
         !d.keywords && !d.regions && !d.captured && !d.develop && !d.rating && !d.copyright_marked && !d.flag &&
         !d.label;
}

bool can_examine(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

json::Value ids_json(const std::vector<PhotoId>& ids) {
  json::Value out = json::Value::array();
  for (PhotoId id : ids) out.push_back(id);
  return out;
}

}  // namespace

std::string undo_label(std::string_view verb, std::size_t count) {
  return base::format("{} {} Photo{}", verb, count, count == 1 ? "" : "s");
}

json::Value ImportReport::to_json() const {
  json::Value out = json::Value::object();
  out.insert("imported", ids_json(imported));
  json::Value dups = json::Value::array();
  for (const Duplicate& d : duplicates) {
    json::Value row = json::Value::object();
    row.insert("path", d.path);
    row.insert("existing", d.existing ? json::Value(*d.existing) : json::Value());
    row.insert("reason", d.reason);
    if (d.existing_deleted) row.insert("existingDeleted", true);
    dups.push_back(std::move(row));
  }
  out.insert("duplicates", std::move(dups));
  if (!restored.empty()) out.insert("restored", ids_json(restored));
  if (!moved.empty()) {
    json::Value rows = json::Value::array();
    for (const Moved& m : moved) {
      json::Value row = json::Value::object();
      row.insert("from", m.from);
      row.insert("to", m.to);
      if (!m.sidecars.empty()) {
        json::Value list = json::Value::array();
        for (const auto& s : m.sidecars) list.push_back(s);
        row.insert("sidecars", std::move(list));
      }
      rows.push_back(std::move(row));
    }
    out.insert("moved", std::move(rows));
  }
  if (!kept.empty()) {
    json::Value rows = json::Value::array();
    for (const Kept& k : kept) {
      json::Value row = json::Value::object();
      row.insert("path", k.path);
      row.insert("reason", k.reason);
      rows.push_back(std::move(row));
    }
    out.insert("kept", std::move(rows));
  }
  json::Value fails = json::Value::array();
  for (const auto& [path, error] : failed) {
    json::Value pair = json::Value::array();
    pair.push_back(path);
    pair.push_back(error);
    fails.push_back(std::move(pair));
  }
  out.insert("failed", std::move(fails));
  out.insert("scanned", scanned);
  out.insert("sidecars", sidecars);
  if (!warnings.empty()) {
    json::Value list = json::Value::array();
    for (const ImportWarning& w : warnings) list.push_back(json::to_value(w));
    out.insert("warnings", std::move(list));
  }
  return out;
}

void apply_import_defaults(const Session& session, Photo& photo) {
  const ImportDefaults& defaults = session.import_defaults;
  if (blank(photo.meta.copyright) && !blank(defaults.copyright)) {
    photo.meta.copyright = std::string(base::trim_white_space(defaults.copyright));
  }
  if (blank(photo.meta.creator) && !blank(defaults.creator)) {
    photo.meta.creator = std::string(base::trim_white_space(defaults.creator));
  }
  if (defaults.metadata_preset) {
    if (const auto* preset = find_metadata_preset(session, *defaults.metadata_preset)) {
      metadata::apply_to(photo.meta, preset->fields);
    }
  }
  const develop::settings::DevelopSettings base_settings = photo.camera_defaults();
  const bool raw = photo.kind == catalog::model::MediaKind::Raw && !photo.preview_only;
  std::optional<develop::settings::DevelopSettings> applied;
  if (auto id = defaults.preset_for(raw, photo.meta.camera)) {
    for (const auto& preset : session.presets) {
      if (preset.id != *id) continue;
      if (auto result = preset.apply(base_settings, 1.0)) applied = std::move(*result);
      break;
    }
  }
  if (applied) {
    photo.import_look = *applied == base_settings ? std::nullopt
                                                  : std::optional<catalog::model::SharedSettings>(
                                                        develop::settings::share(*applied));
    photo.develop = develop::settings::share(std::move(*applied));
  } else {
    photo.develop = develop::settings::share(base_settings);
    photo.import_look.reset();
  }
}

std::expected<ImportReport, EngineError> commit_prepared(Session& session, const ImportOptions& options,
                                                         std::string_view import_time, Prepared prepared) {
  ImportReport report;
  report.scanned = prepared.scanned;
  std::vector<Op> changes;
  std::vector<import_move::Placed> placed;
  std::map<std::string, PhotoId> batch_hashes;
  std::map<std::string, PhotoId> deleted_by_hash;
  std::map<std::string, PhotoId> deleted_by_path;
  std::vector<PhotoId> replace;
  std::set<PhotoId> replacing;
  const bool fresh = options.on_deleted == OnDeleted::Fresh;
  catalog::Catalog& cat = session.catalog;
  if (fresh) {
    for (const auto& [id, photo] : cat.photos()) {
      if (!photo->deleted) continue;
      if (photo->content_hash) deleted_by_hash[*photo->content_hash] = id;
      if (const std::string* path = photo->source.path()) deleted_by_path[*path] = id;
    }
  }
  for (PreparedItem& item : prepared.items) {
    if (auto* adopted = std::get_if<PreparedItem::Adopted>(&item.value)) {
      if (auto photo = cat.photo(adopted->id); photo && photo->local) {
        changes.push_back(Op(ops::SetLocal{adopted->id, false}));
      }
      report.imported.push_back(adopted->id);
    } else if (auto* dup = std::get_if<PreparedItem::Duplicate>(&item.value)) {
      std::optional<PhotoId> existing = dup->existing;
      if (!existing && dup->content_hash) {
        if (auto it = batch_hashes.find(*dup->content_hash); it != batch_hashes.end()) {
          existing = it->second;
        } else {
          for (const auto& [id, photo] : cat.photos()) {
            if (photo->content_hash && *photo->content_hash == *dup->content_hash) {
              existing = id;
              break;
            }
          }
        }
      }
      catalog::model::PhotoPtr photo = existing ? cat.photo(*existing) : catalog::model::PhotoPtr();
      const bool existing_deleted = photo && photo->deleted;
      if (options.on_deleted == OnDeleted::Restore && !options.local && existing_deleted) {
        if (std::find(report.restored.begin(), report.restored.end(), *existing) != report.restored.end()) continue;
        changes.push_back(Op(ops::SetDeleted{*existing, false}));
        const std::string* own = photo->source.path();
        if (dup->reason == "content" && own && !can_examine(*own)) {
          changes.push_back(cmd::missing::relink_op(*existing, dup->path));
        }
        report.restored.push_back(*existing);
        continue;
      }
      report.duplicates.push_back({existing, dup->path, dup->reason, existing_deleted});
    } else if (auto* failed = std::get_if<PreparedItem::Failed>(&item.value)) {
      report.failed.emplace_back(failed->path, failed->message);
    } else if (auto* kept = std::get_if<PreparedItem::Kept>(&item.value)) {
      report.kept.push_back({kept->path, kept->message});
    } else if (auto* ready = std::get_if<PreparedItem::Ready>(&item.value)) {
      ReadyFile& file = *ready->file;
      if (file.placed) placed.push_back(*file.placed);
      const PhotoId id = cat.alloc_photo_id();
      const files::ProbeInfo& probe = file.probe;
      if (probe.content_hash) {
        batch_hashes[*probe.content_hash] = id;
        if (fresh) {
          auto join = [&](const std::map<std::string, PhotoId>& index, const std::string& key) {
            if (auto it = index.find(key); it != index.end() && replacing.insert(it->second).second) {
              replace.push_back(it->second);
            }
          };
          join(deleted_by_hash, *probe.content_hash);
        }
      }
      if (fresh) {
        if (auto it = deleted_by_path.find(file.path); it != deleted_by_path.end() && replacing.insert(it->second).second) {
          replace.push_back(it->second);
        }
      }
      std::optional<sidecar::SidecarData> data = std::move(file.sidecar);
      if (data && sidecar_sets_nothing(*data)) data.reset();
      if (data && data->label_name) data = sidecar::SidecarData::resolve_label(std::move(*data), cat);
      const fs::path path(file.path);
      const std::string file_name = path.has_filename() ? commit_text(path.filename()) : file.source;
      Photo photo = Photo::make(id, catalog::model::Source::file(file.path), file_name, probe.format, probe.width,
                                probe.height, import_time);
      photo.kind = probe.kind;
      photo.file_size = probe.file_size;
      photo.captured = probe.captured;
      photo.meta = probe.meta;
      photo.as_shot_wb = probe.as_shot_wb;
      photo.embedded_lens = probe.embedded_lens;
      photo.content_hash = probe.content_hash;
      photo.set_preview_only(probe.preview_only);
      apply_import_defaults(session, photo);
      if (data) {
        sidecar::merge_into(photo, *data, import_time);
        ++report.sidecars;
        for (ImportWarning w : data->warnings) {
          w.path = file.path;
          report.warnings.push_back(std::move(w));
        }
      }
      if (options.metadata_preset) {
        if (const auto* preset = find_metadata_preset(session, *options.metadata_preset)) {
          metadata::apply_to(photo.meta, preset->fields);
        }
      }
      for (const std::string& keyword : options.keywords) {
        std::string cleaned = catalog::keywords::clean(keyword);
        if (cleaned.empty()) continue;
        const bool held = std::any_of(photo.meta.keywords.begin(), photo.meta.keywords.end(), [&](const std::string& k) {
          return base::equals_ignoring_ascii_case(k, cleaned);
        });
        if (!held) photo.meta.keywords.push_back(std::move(cleaned));
      }
      if (options.preset) {
        if (auto settings = options.preset->apply(*photo.develop, 1.0)) {
          photo.develop = develop::settings::share(std::move(*settings));
          photo.edited = std::string(import_time);
          photo.history.push_back({"Preset: " + options.preset->name, photo.develop});
        }
      }
      report.imported.push_back(id);
      photo.local = options.local;
      if (photo.local) photo.set_local_baseline();
      changes.push_back(Op(ops::AddPhoto{catalog::model::PhotoPtr::make(std::move(photo))}));
    }
  }
  if (!replace.empty()) changes.insert(changes.begin(), cat.delete_photos_permanently_ops(replace));
  const std::string label = report.imported.empty() && !report.restored.empty()
                                ? undo_label("Restore", report.restored.size())
                                : undo_label("Add", report.imported.empty() ? 1 : report.imported.size());
  if (changes.empty()) return report;
  if (auto committed = session.commit(label, Op(ops::Batch{std::move(changes)})); !committed) {
    for (const auto& p : placed) (void)import_move::rollback(p);
    return std::unexpected(std::move(committed.error()));
  }
  if (placed.empty()) return report;
  // Moves: the library is on disk before any original leaves its place.
  std::vector<Op> kept_records;
  if (session.xmp_auto_write) {
    for (const Op& op : session.applied_ops) kept_records.push_back(op.clone());
  }
  const std::size_t waiting = session.applied_ops.size();
  auto persisted = session.persist();
  if (persisted) {
    for (const auto& p : placed) {
      const std::string from = commit_text(p.source);
      auto finished = import_move::finish(p);
      if (finished) {
        ImportReport::Moved moved{from, commit_text(p.dest), {}};
        for (const auto& s : p.sidecars) moved.sidecars.push_back(commit_text(s.dest));
        report.moved.push_back(std::move(moved));
        for (auto& [sidecar_path, note] : *finished) report.kept.push_back({std::move(sidecar_path), std::move(note)});
      } else {
        base::log_warn(kCommitTarget, base::format("import: move {}: {}", from, finished.error()));
        report.kept.push_back({from, std::move(finished.error())});
      }
    }
  } else {
    const std::string why = persisted.error().display();
    for (const auto& p : placed) {
      report.kept.push_back({commit_text(p.source),
                             base::format("the library could not be saved ({}): the original stays; the photo uses the "
                                          "copy at {}",
                                          why, commit_text(p.dest))});
      // The command's reply may become the save error itself; the log
      // still says where each original is.
      base::log_warn(kCommitTarget, base::format("import: move {}: {}", report.kept.back().path, report.kept.back().reason));
    }
  }
  if (session.applied_ops.size() < waiting && !session.interaction && !kept_records.empty()) {
    std::vector<PhotoId> touched;
    for (const Op& op : kept_records) sidecar::op_photos(op, touched);
    session.auto_write_sidecar_ids(std::move(touched));
  }
  return report;
}

std::expected<ImportReport, EngineError> import_with(Session& session, std::span<const std::string> paths,
                                                     ImportOptions options) {
  auto job = ImportJob::create(session, options);
  if (!job) return std::unexpected(std::move(job.error()));
  std::vector<std::string> files = job->expand(paths);
  Prepared prepared = job->prepare_files(std::move(files), std::make_shared<std::atomic<bool>>(false));
  for (auto& [path, probe] : job->probe_cache) session.probe_cache.insert_or_assign(path, std::move(probe));
  return commit_prepared(session, job->options, job->import_time, std::move(prepared));
}

}  // namespace osprane::engine::import
