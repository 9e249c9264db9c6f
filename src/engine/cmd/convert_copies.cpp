// Real second files of photos and reading changed files back. A duplicate
// is the original file copied beside it under a "-copy" name (never over
// anything) and added with the same settings, metadata and albums; a
// reload re-probes the files and brings the catalog in line with them.
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "catalog/safe_file.h"
#include "engine/cmd/convert.h"
#include "engine/cmd/edit_external.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/files.h"
#include "engine/import/place.h"
#include "engine/import/scan.h"
#include "engine/media.h"
#include "engine/session.h"

namespace osprane::engine::cmd::convert {

namespace fs = std::filesystem;

fs::path copy_name(const fs::path& original, std::uint64_t n) {
  std::string stem = original.has_stem() ? base::utf8_lossy(original.stem().native()) : std::string();
  if (stem.empty()) stem = "photo";
  const std::string ext = base::utf8_lossy(original.extension().native());
  const fs::path folder = original.parent_path();
  if (n <= 1) return folder / base::format("{}-copy{}", stem, ext);
  return folder / base::format("{}-copy-{}{}", stem, n, ext);
}

namespace {

using catalog::Op;
using catalog::model::Photo;
using catalog::model::PhotoId;

constexpr std::string_view kDuplicateId = "photo.duplicate";
constexpr std::string_view kReloadLabel = "Reload Changed Files";

// The duplicate's record: the original's with a new id and file, a content
// hash of its own, no copy link, no history and only the named versions.
Photo dup_record(const Photo& original, PhotoId id, const std::string& path) {
  Photo copy = original;
  copy.id = id;
  copy.source = catalog::model::Source::file(path);
  const fs::path p(path);
  copy.file_name = p.has_filename() ? base::utf8_lossy(p.filename().native()) : std::string();
  if (original.content_hash) copy.content_hash = base::format("{}:dup{}", *original.content_hash, id);
  copy.copy_of.reset();
  copy.copy_name.reset();
  copy.history.clear();
  std::erase_if(copy.versions, [](const catalog::model::Version& v) { return v.auto_made; });
  return copy;
}

// The largest "-copy-{n}" tried before giving up.
constexpr std::uint64_t kMaxCopyNames = 100'000;

// Streams the original to the first free copy name: written beside it
// under a hidden partial name, flushed, verified and only then given the
// name, which it never takes from an existing file.
std::expected<fs::path, std::string> dup_copy(const fs::path& original) {
  for (std::uint64_t n = 1; n <= kMaxCopyNames; ++n) {
    const fs::path target = copy_name(original, n);
    std::error_code ec;
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) continue;
    auto copied = import_move::copy_verified(original, target, std::nullopt);
    if (copied) return target;
    if (!copied.error().exists()) return std::unexpected(copied.error().message());
  }
  return std::unexpected(std::string("no free file name"));
}

CommandResult duplicate_command(Session& session, const json::Value& params) {
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  std::vector<PhotoId> made;
  for (const PhotoId id : *targets) {
    const auto photo = session.catalog.photo(id);
    if (!photo) continue;
    const std::string* path = photo->source.path();
    if (path == nullptr) return std::unexpected(bad(kDuplicateId, "a generated demo photo has no file to duplicate"));
    auto written = dup_copy(fs::path(*path));
    if (!written) return std::unexpected(bad(kDuplicateId, base::format("{}: {}", *path, written.error())));
    const PhotoId new_id = session.catalog.alloc_photo_id();
    const std::string copy_path = base::utf8_lossy(written->native());
    std::vector<Op> records;
    records.emplace_back(catalog::ops::AddPhoto{
        catalog::model::PhotoPtr::make(dup_record(*photo, new_id, copy_path))});
    for (const auto& [album_id, album] : session.catalog.albums()) {
      if (album.is_smart() || album.folder) continue;
      if (std::find(album.photos.begin(), album.photos.end(), id) == album.photos.end()) continue;
      std::vector<PhotoId> list = album.photos;
      list.push_back(new_id);
      records.emplace_back(catalog::ops::SetAlbumPhotos{album_id, std::move(list)});
    }
    if (auto done = session.commit("Duplicate", Op(catalog::ops::Batch{std::move(records)})); !done) {
      return std::unexpected(std::move(done.error()));
    }
    made.push_back(new_id);
  }
  session.merge_undo(made.size(), "Duplicate");
  json::Value ids = json::Value::array();
  for (const PhotoId id : made) ids.push_back(id);
  if (!made.empty()) {
    session.selection.ids = made;
    session.selection.active = made.back();
  }
  json::Value out = json::Value::object();
  out.insert("ids", std::move(ids));
  return out;
}

CommandResult reload_command(Session& session, const json::Value& params) {
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  std::vector<PhotoId> ids;
  std::vector<std::string> paths;
  for (const PhotoId id : *targets) {
    const auto photo = session.catalog.photo(id);
    if (!photo || photo->source.path() == nullptr) continue;
    ids.push_back(id);
    paths.push_back(*photo->source.path());
  }
  const auto probes = import::probe_paths(session, paths);
  std::vector<Op> records;
  std::vector<PhotoId> reloaded;
  for (std::size_t i = 0; i < ids.size() && i < probes.size(); ++i) {
    if (!probes[i]) continue;
    reload_ops(session.catalog, ids[i], *probes[i], records, reloaded);
  }
  if (session.media) {
    for (const PhotoId id : reloaded) session.media->forget(id);
  }
  if (!records.empty()) {
    if (auto done = session.commit(kReloadLabel, Op(catalog::ops::Batch{std::move(records)})); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  json::Value list = json::Value::array();
  for (const PhotoId id : reloaded) list.push_back(id);
  json::Value out = json::Value::object();
  out.insert("reloaded", std::move(list));
  return out;
}

}  // namespace

}  // namespace osprane::engine::cmd::convert

namespace osprane::engine::cmd {

void bind_convert_copies(Binder& binder) {
  binder.bind("photo.duplicate", convert::duplicate_command);
  binder.bind("photo.reload", convert::reload_command);
  binder.bind("photo.editExternal", convert::edit_external);
}

}  // namespace osprane::engine::cmd
