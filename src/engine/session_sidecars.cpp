// The session's XMP sidecars: writing one beside its original, writing
// them automatically after commands with a waiting set for failures, and
// reading them back as change records.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/format.h"
#include "base/log.h"
#include "catalog/model/photo.h"
#include "catalog/safe_file.h"
#include "engine/sidecar/merge.h"
#include "engine/sidecar/read.h"
#include "engine/sidecar/write.h"
#include "engine/session.h"

namespace osprane::engine {

namespace {

using catalog::Op;
namespace ops = catalog::ops;
using sidecar::SidecarNaming;
using sidecar::StemOwners;

bool is_sidecar_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the folder lists the path's file name with exactly these bytes:
// on a volume that ignores letter case, IMG_1.xmp also opens as IMG_1.XMP,
// and the spelling on disk is the one to update.
bool listed_exactly(const std::filesystem::path& path) {
  const std::string folder = catalog::folder_of(path).native();
  const std::string name = path.filename().native();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    if (name == entry->d_name) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The sidecar path under a naming with its extension spelled ".XMP".
std::filesystem::path upper_spelling(const std::filesystem::path& lower) {
  std::string text = lower.native();
  text.replace(text.size() - 3, 3, "XMP");
  return text;
}

struct PreparedSidecar {
  std::filesystem::path target;
  sidecar::SidecarContents contents;
};

// Where the photo's sidecar goes and what it will hold; nothing written
// yet but the copy of an unreadable sidecar.
std::expected<PreparedSidecar, EngineError> prepare_sidecar(Session& session, PhotoId id, const StemOwners& owners) {
  const catalog::Catalog& catalog = session.catalog;
  const auto photo = catalog.photo(id);
  if (!photo) return std::unexpected(EngineError::catalog(catalog::CatalogError::no_such_photo(id)));
  if (photo->copy_of) {
    return std::unexpected(EngineError::message(
        base::format("{} is a virtual copy: its settings live only in the library", photo->file_name)));
  }
  const std::string* original = photo->source.path();
  if (original == nullptr) {
    return std::unexpected(EngineError::message(base::format("{} is not a file on disk", photo->file_name)));
  }
  const SidecarNaming chosen = owners.naming(*photo, session.xmp_naming);
  const SidecarNaming other = chosen == SidecarNaming::Stem ? SidecarNaming::Full : SidecarNaming::Stem;
  const std::filesystem::path primary = sidecar::sidecar_path(*original, chosen);
  // A stem that another original of the folder owns is not this photo's to
  // write, in any spelling.
  const bool stem_allowed = owners.naming(*photo, SidecarNaming::Stem) == SidecarNaming::Stem;
  std::vector<std::filesystem::path> candidates;
  for (SidecarNaming naming : {chosen, other}) {
    if (naming == SidecarNaming::Stem && !stem_allowed) continue;
    const std::filesystem::path lower = sidecar::sidecar_path(*original, naming);
    candidates.push_back(lower);
    candidates.push_back(upper_spelling(lower));
  }
  if (auto valid = session.validate_sidecar_packets_for_paths(candidates); !valid) {
    return std::unexpected(EngineError::message(
        base::format("{}: unfinished XMP repair: {}", primary.native(), valid.error().display())));
  }
  if (auto failed = session.retry_sidecar_moves_for_paths(candidates)) {
    return std::unexpected(
        EngineError::message(base::format("{}: unfinished XMP repair: {}", primary.native(), *failed)));
  }
  std::vector<std::filesystem::path> existing;
  for (const auto& candidate : candidates) {
    if (is_sidecar_file(candidate)) existing.push_back(candidate);
  }
  // The folder is listed only when several spellings open (a volume that
  // ignores letter case): one existing file is the target whatever its
  // listing says.
  std::optional<std::filesystem::path> target;
  if (existing.size() > 1) {
    for (const auto& candidate : existing) {
      if (listed_exactly(candidate)) {
        target = candidate;
        break;
      }
    }
  }
  if (!target) target = existing.empty() ? primary : existing.front();
  const std::array<std::filesystem::path, 1> just_target = {*target};
  if (auto valid = session.validate_sidecar_packets_for_paths(just_target); !valid) {
    return std::unexpected(std::move(valid.error()));
  }

  const auto current = catalog.photo(id);
  if (!current) return std::unexpected(EngineError::catalog(catalog::CatalogError::no_such_photo(id)));
  std::string packet = sidecar::sidecar_packet_with(*current, catalog, false);
  auto contents = sidecar::sidecar_contents(*target, std::move(packet), session.clock());
  if (!contents) {
    return std::unexpected(
        EngineError::message(base::format("{}: {}", target->native(), contents.error().display())));
  }
  return PreparedSidecar{std::move(*target), std::move(*contents)};
}


}  // namespace

std::expected<SidecarSaved, EngineError> Session::save_sidecar_with(PhotoId id, const StemOwners& owners) {
  auto prepared = prepare_sidecar(*this, id, owners);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  const std::filesystem::path& target = prepared->target;
  sidecar::SidecarContents& contents = prepared->contents;
  if (auto written = catalog::write_atomic(target, contents.text); !written) {
    return std::unexpected(EngineError::message(base::format("{}: {}", target.native(), written.error().display())));
  }
  note_sidecar_write(target, contents.text);
  return SidecarSaved{target, contents.merged, std::move(contents.backup)};
}

std::vector<std::expected<SidecarSaved, EngineError>> Session::save_sidecars_with(std::span<const PhotoId> ids,
                                                                                  const StemOwners& owners) {
  std::vector<std::expected<SidecarSaved, EngineError>> out;
  out.reserve(ids.size());
  if (ids.size() == 1) {
    out.push_back(save_sidecar_with(ids.front(), owners));
    return out;
  }
  // Many sidecars share their flushes: each is staged beside its target,
  // all are flushed at once, then each takes its name.
  catalog::AtomicBatch batch;
  std::vector<std::pair<std::size_t, PreparedSidecar>> staged;  // result index, sidecar
  for (PhotoId id : ids) {
    auto prepared = prepare_sidecar(*this, id, owners);
    if (!prepared) {
      out.push_back(std::unexpected(std::move(prepared.error())));
      continue;
    }
    if (auto stage = batch.stage(prepared->target, prepared->contents.text); !stage) {
      out.push_back(std::unexpected(EngineError::message(
          base::format("{}: {}", prepared->target.native(), stage.error().display()))));
      continue;
    }
    out.push_back(SidecarSaved{});
    staged.emplace_back(out.size() - 1, std::move(*prepared));
  }
  const std::vector<catalog::IoStatus> committed = batch.commit();
  for (std::size_t i = 0; i < staged.size(); ++i) {
    auto& [index, prepared] = staged[i];
    if (!committed[i]) {
      out[index] = std::unexpected(EngineError::message(
          base::format("{}: {}", prepared.target.native(), committed[i].error().display())));
      continue;
    }
    note_sidecar_write(prepared.target, prepared.contents.text);
    out[index] = SidecarSaved{std::move(prepared.target), prepared.contents.merged, std::move(prepared.contents.backup)};
  }
  return out;
}

void Session::auto_write_sidecar_ids(std::vector<PhotoId> ids) {
  if (ids.empty()) return;
  const StemOwners owners = StemOwners::among(catalog, ids);
  std::vector<PhotoId> files;
  for (PhotoId id : ids) {
    const auto photo = catalog.photo(id);
    if (photo && !photo->copy_of && photo->source.path() != nullptr) files.push_back(id);
  }
  const auto saved = save_sidecars_with(files, owners);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (saved[i]) {
      unsaved_sidecars.erase(files[i]);
    } else {
      base::log_warn(sidecar::kLogTarget, "auto-write XMP: " + saved[i].error().display());
      unsaved_sidecars.insert(files[i]);
    }
  }
}

void Session::auto_write_sidecars_since(std::size_t mark) {
  std::vector<PhotoId> ids;
  for (std::size_t i = mark; i < applied_ops.size(); ++i) sidecar::op_photos(applied_ops[i], ids);
  auto_write_sidecar_ids(std::move(ids));
}

std::size_t Session::retry_unsaved_sidecars() {
  if (!xmp_auto_write) {
    unsaved_sidecars.clear();
    return 0;
  }
  std::vector<PhotoId> candidates;
  for (PhotoId id : std::vector<PhotoId>(unsaved_sidecars.begin(), unsaved_sidecars.end())) {
    const auto photo = catalog.photo(id);
    if (!photo || photo->copy_of || photo->source.path() == nullptr) {
      unsaved_sidecars.erase(id);
      continue;
    }
    if (availability.exists(*photo->source.path()) == true) candidates.push_back(id);
  }
  if (candidates.empty()) return 0;
  const StemOwners owners = StemOwners::among(catalog, candidates);
  std::size_t written = 0;
  const auto saved = save_sidecars_with(candidates, owners);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!saved[i]) {
      base::log_debug(sidecar::kLogTarget, "retry XMP: " + saved[i].error().display());
      continue;
    }
    unsaved_sidecars.erase(candidates[i]);
    ++written;
  }
  return written;
}

SidecarNaming Session::sidecar_naming(PhotoId id) const {
  const auto photo = catalog.photo(id);
  if (!photo) return xmp_naming;
  if (xmp_naming == SidecarNaming::Full) return SidecarNaming::Full;
  const std::array<PhotoId, 1> one = {id};
  return StemOwners::among(catalog, one).naming(*photo, SidecarNaming::Stem);
}

std::expected<Op, EngineError> Session::sidecar_op(PhotoId id, sidecar::SidecarData data) const {
  const auto photo = catalog.photo(id);
  if (!photo) return std::unexpected(EngineError::catalog(catalog::CatalogError::no_such_photo(id)));
  if (data.label_name) data = sidecar::SidecarData::resolve_label(std::move(data), catalog);
  catalog::model::Photo merged = *photo;
  const bool develop_changed = sidecar::merge_into(merged, data, clock());
  ops::Batch batch;
  batch.ops.push_back(Op(ops::SetRating{id, merged.rating}));
  batch.ops.push_back(Op(ops::SetFlag{id, merged.flag}));
  batch.ops.push_back(Op(ops::SetLabel{id, merged.label}));
  batch.ops.push_back(Op(ops::SetMeta{id, merged.meta}));
  if (merged.captured != photo->captured) batch.ops.push_back(Op(ops::SetCaptured{id, merged.captured}));
  if (develop_changed) {
    if (auto develop = develop_op(id, merged.develop, "Read Metadata from File")) batch.ops.push_back(std::move(*develop));
  }
  return Op(std::move(batch));
}

std::expected<std::optional<SidecarRead>, EngineError> Session::read_sidecar_op_with_warnings(PhotoId id) const {
  const auto photo = catalog.photo(id);
  if (!photo) return std::unexpected(EngineError::catalog(catalog::CatalogError::no_such_photo(id)));
  const std::string* original = photo->source.path();
  if (original == nullptr) return std::optional<SidecarRead>{};
  const bool embedded = photo->kind == catalog::model::MediaKind::Raw;
  auto packet = sidecar::read_packet(*original, embedded, sidecar_naming(id));
  if (!packet) return std::optional<SidecarRead>{};
  auto data = sidecar::parse_sidecar(packet->text, sidecar::wb_mode_of(*photo));
  if (!data) return std::unexpected(EngineError::message(base::format("{}: {}", packet->from.native(), data.error())));
  std::vector<import::ImportWarning> warnings = data->warnings;
  for (auto& warning : warnings) warning.path = *original;
  auto op = sidecar_op(id, std::move(*data));
  if (!op) return std::unexpected(std::move(op.error()));
  return std::optional<SidecarRead>(SidecarRead{std::move(*op), std::move(packet->from), std::move(warnings)});
}

}  // namespace osprane::engine
