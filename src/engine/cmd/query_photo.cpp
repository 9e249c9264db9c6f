// Read-only queries about one photo and the lists editing front ends need:
// the full record, every tag of the photo's file, the develop settings and
// controls, the edit history and the album tree.
#include <algorithm>
#include <string>

#include "catalog/catalog.h"
#include "develop/controls.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/cmd/query.h"
#include "engine/session.h"
#include "engine/sidecar/read.h"
#include "io/mapped_file.h"
#include "json/codec.h"
#include "meta/container.h"
#include "meta/tags.h"
#include "meta/xmp.h"

namespace osprane::engine::cmd {

namespace {

using catalog::model::Album;

// The depth below which album children are no longer written.
constexpr std::size_t kAlbumTreeDepthLimit = 64;

CommandResult photo_query_inspect_command(Session& session, const json::Value& params) {
  auto id = photo_arg(session, params);
  if (!id) return std::unexpected(std::move(id.error()));
  auto photo = session.catalog.photo(*id);
  if (!photo) return std::unexpected(bad("", "no such photo"));
  json::Value out = json::to_value(*photo);
  if (!out.is_object()) out = json::Value::object();
  json::Value albums = json::Value::array();
  for (const auto& [album_id, album] : session.catalog.albums()) {
    if (std::find(album.photos.begin(), album.photos.end(), *id) != album.photos.end()) albums.push_back(album_id);
  }
  out.insert("albums", std::move(albums));
  json::Value history = json::Value::array();
  for (const auto& step : photo->history) history.push_back(step.label);
  out.insert("history", std::move(history));
  if (const auto* stack = session.catalog.stack_of(*id)) {
    json::Value s = json::Value::object();
    s.insert("id", stack->id);
    json::Value photos = json::Value::array();
    for (PhotoId p : stack->photos) photos.push_back(p);
    s.insert("photos", std::move(photos));
    auto position = stack->position(*id);
    s.insert("position", position ? json::Value(static_cast<std::uint64_t>(*position)) : json::Value());
    s.insert("collapsed", stack->collapsed);
    out.insert("stack", std::move(s));
  }
  return out;
}

CommandResult photo_query_all_metadata_command(Session& session, const json::Value& params) {
  auto id = photo_arg(session, params);
  if (!id) return std::unexpected(std::move(id.error()));
  auto photo = session.catalog.photo(*id);
  if (!photo) return std::unexpected(bad("", "no such photo"));
  const std::string* path = photo->source.path();
  if (!path) {
    json::Value out = json::Value::object();
    out.insert("exif", json::Value::array());
    out.insert("xmp", json::Value::array());
    out.insert("note", "a generated demo photo has no file");
    return out;
  }
  auto mapped = io::MappedFile::open(*path);
  if (!mapped) return std::unexpected(bad("", *path + ": " + mapped.error()));
  std::optional<std::string> sidecar;
  if (auto packet = sidecar::read_packet(*path, false, session.sidecar_naming(*id))) sidecar = std::move(packet->text);
  return metadata_rows(mapped->bytes(), sidecar);
}

CommandResult photo_query_develop_get_command(Session& session, const json::Value& params) {
  auto id = photo_arg(session, params);
  if (!id) return std::unexpected(std::move(id.error()));
  auto photo = session.catalog.photo(*id);
  if (!photo) return json::Value();
  json::Value out = json::to_value(*photo->develop);
  if (out.is_object()) out.insert("process", static_cast<std::uint64_t>(photo->develop->process.value));
  return out;
}

CommandResult photo_query_develop_controls_command(Session& session, const json::Value& params) {
  develop::settings::DevelopSettings settings;
  if (auto active = session.active()) {
    if (auto photo = session.catalog.photo(*active)) settings = *photo->develop;
  }
  std::optional<develop::controls::Section> section;
  if (auto name = str_param(params, "section")) section = develop::controls::section_from_name(*name);
  return develop::controls::list_controls(settings, section);
}

CommandResult photo_query_history_list_command(Session& session, const json::Value& params) {
  auto id = photo_arg(session, params);
  if (!id) return std::unexpected(std::move(id.error()));
  auto photo = session.catalog.photo(*id);
  if (!photo) return std::unexpected(bad("", "no such photo"));
  json::Value history = json::Value::array();
  for (const auto& step : photo->history) history.push_back(step.label);
  json::Value versions = json::Value::array();
  for (const auto& version : photo->versions) {
    json::Value v = json::Value::object();
    v.insert("name", version.name);
    v.insert("created", version.created);
    versions.push_back(std::move(v));
  }
  auto cursor = photo->history_index();
  json::Value out = json::Value::object();
  out.insert("history", std::move(history));
  out.insert("cursor", cursor ? json::Value(static_cast<std::uint64_t>(*cursor)) : json::Value());
  out.insert("versions", std::move(versions));
  return out;
}

CommandResult photo_query_albums_list_command(Session& session, const json::Value&) {
  std::vector<const Album*> all;
  for (const auto& [id, album] : session.catalog.albums()) all.push_back(&album);
  json::Value out = json::Value::array();
  for (const Album* album : all) {
    if (!album->parent) out.push_back(album_json(*album, all, session.catalog, 0));
  }
  return out;
}

CommandResult photo_query_presets_list_command(Session& session, const json::Value&) {
  json::Value out = json::Value::array();
  for (const auto& preset : session.presets) {
    json::Value row = json::Value::object();
    row.insert("id", preset.id);
    row.insert("name", preset.name);
    row.insert("group", preset.group);
    row.insert("favorite", preset.favorite);
    row.insert("builtin", preset.builtin);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

std::expected<PhotoId, EngineError> photo_arg(const Session& session, const json::Value& params) {
  const json::Value* id = params.find("id");
  if (id && id->if_u64()) {
    if (!session.catalog.photo(*id->if_u64())) {
      return std::unexpected(bad("", "no such photo " + std::to_string(*id->if_u64())));
    }
    return *id->if_u64();
  }
  auto active = session.active();
  if (active && session.catalog.photo(*active)) return *active;
  return std::unexpected(bad("", "no photo"));
}

json::Value album_json(const Album& album, std::span<const Album* const> all, const catalog::Catalog& catalog,
                       std::size_t depth) {
  json::Value children = json::Value::array();
  if (depth < kAlbumTreeDepthLimit) {
    for (const Album* child : all) {
      if (child->parent == album.id) children.push_back(album_json(*child, all, catalog, depth + 1));
    }
  }
  json::Value out = json::Value::object();
  out.insert("id", album.id);
  out.insert("name", album.name);
  out.insert("folder", album.folder);
  out.insert("count", static_cast<std::uint64_t>(catalog.album_count(album.id)));
  out.insert("cover", album.cover ? json::Value(*album.cover) : json::Value());
  out.insert("children", std::move(children));
  if (album.smart) {
    out.insert("smart", true);
    out.insert("rules", json::to_value(*album.smart));
    out.insert("rulesText", album.smart->describe_with(&catalog));
    json::Value problems = json::Value::array();
    for (const auto& p : catalog.smart_album_problems(album.id)) problems.push_back(p.display());
    out.insert("problems", std::move(problems));
  }
  return out;
}

json::Value metadata_rows(std::span<const std::uint8_t> file, const std::optional<std::string>& sidecar) {
  json::Value exif = json::Value::array();
  for (const auto& row : meta::tags::file_tag_rows(file)) {
    json::Value r = json::Value::object();
    r.insert("group", row.group);
    r.insert("tag", static_cast<std::uint64_t>(row.tag));
    r.insert("name", row.name);
    r.insert("value", row.value);
    exif.push_back(std::move(r));
  }
  std::optional<std::string> packet = sidecar;
  if (!packet) packet = meta::container::embedded(file).xmp;
  json::Value xmp = json::Value::array();
  if (packet) {
    if (auto parsed = meta::xmp::parse_xmp(*packet)) {
      // The program's own settings property is no metadata of the photo.
      for (const auto& [name, texts] : parsed->props) {
        if (name.starts_with("qv:")) continue;
        std::string value;
        for (const auto& text : texts) {
          if (!value.empty()) value += "; ";
          value += text;
        }
        json::Value r = json::Value::object();
        r.insert("name", name);
        r.insert("value", std::move(value));
        xmp.push_back(std::move(r));
      }
    }
  }
  json::Value out = json::Value::object();
  out.insert("exif", std::move(exif));
  out.insert("xmp", std::move(xmp));
  return out;
}

void bind_query_photo(Binder& binder) {
  binder.bind("photo.inspect", photo_query_inspect_command);
  binder.bind("photo.allMetadata", photo_query_all_metadata_command);
  binder.bind("develop.get", photo_query_develop_get_command);
  binder.bind("develop.controls", photo_query_develop_controls_command);
  binder.bind("history.list", photo_query_history_list_command);
  binder.bind("albums.list", photo_query_albums_list_command);
  binder.bind("presets.list", photo_query_presets_list_command);
}

}  // namespace osprane::engine::cmd
