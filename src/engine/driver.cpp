#include "engine/driver.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "base/format.h"
#include "base/log.h"
#include "catalog/safe_file.h"
#include "codecs/encode.h"
#include "codecs/encode_png.h"
#include "base/text.h"
#include "engine/export/batch.h"
#include "engine/export/export_preset.h"
#include "engine/export/write.h"
#include "engine/media.h"
#include "engine/originals/export_services.h"
#include "json/codec.h"
#include "raster/histogram_json.h"

namespace osprane::engine::driver {

namespace {

constexpr std::uint64_t kMaxRenderSize = 16384;

// A count: a non-negative JSON integer; anything else counts as absent.
std::optional<std::uint64_t> driver_count(const json::Value& params, std::string_view key) {
  const json::Value* v = params.find(key);
  if (!v) return std::nullopt;
  if (auto u = v->if_u64()) return *u;
  return std::nullopt;
}

// Renders a photo now with its current settings within a size × size box;
// the picture's histogram, or the picture written as a PNG file.
std::expected<json::Value, std::string> driver_ui_render(Session& session, const json::Value& params) {
  std::optional<PhotoId> photo = driver_count(params, "id");
  if (!photo) photo = session.active();
  if (!photo) return std::unexpected(std::string("no photo"));
  const json::Value* path_value = params.find("path");
  const std::string* path = path_value ? path_value->if_string() : nullptr;
  if (path)
    if (auto refused = originals::check_write_target(session, *path)) return std::unexpected(std::move(*refused));
  const std::uint64_t size = driver_count(params, "size").value_or(1600);
  // The box is outside input and the render fills it: a box beyond any
  // screen or print would only exhaust memory.
  if (size > kMaxRenderSize) return std::unexpected(base::format("`size` must be at most {}", kMaxRenderSize));
  auto result = session.render_now(*photo, size, size);
  if (!result) return std::unexpected(std::move(result.error()));
  if (!result->rendered) return std::unexpected(std::move(result->rendered.error()));
  const auto& image = result->rendered->image;
  json::Value out = json::Value::object();
  out.insert("width", static_cast<std::uint64_t>(image.width));
  out.insert("height", static_cast<std::uint64_t>(image.height));
  if (!path) {
    out.insert("histogram", json::to_value(result->rendered->histogram));
    return out;
  }
  auto encoded = codecs::encode::encode_png(codecs::EncodeImage::rgba8(image), codecs::EncodeMetadata{});
  if (!encoded) return std::unexpected(encoded.error().message());
  auto written = catalog::write_atomic(
      *path, std::string_view(reinterpret_cast<const char*>(encoded->data()), encoded->size()));
  if (!written) return std::unexpected(written.error().display());
  out.insert("path", *path);
  return out;
}

// "$HOME/Pictures/Pellora Exports"; empty without a home folder.
std::string driver_default_export_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  return (std::filesystem::path(home) / "Pictures" / "Pellora Exports").string();
}

// The photos an export without the dialog writes: "ids" when given, else
// the selection in view order (selected photos out of view after it), else
// the active photo.
std::vector<PhotoId> driver_export_ids(Session& session, const json::Value& params) {
  std::vector<PhotoId> ids;
  if (const json::Value* list = params.find("ids"); list && list->is_array()) {
    for (const auto& v : *list->if_array())
      if (auto u = v.if_u64()) ids.push_back(*u);
    return ids;
  }
  if (!session.selection.ids.empty()) {
    const std::set<PhotoId> chosen(session.selection.ids.begin(), session.selection.ids.end());
    std::set<PhotoId> placed;
    for (PhotoId id : session.visible())
      if (chosen.contains(id) && placed.insert(id).second) ids.push_back(id);
    for (PhotoId id : session.selection.ids)
      if (placed.insert(id).second) ids.push_back(id);
    return ids;
  }
  if (auto active = session.active()) ids.push_back(*active);
  return ids;
}

// app.export: the photos exported now, on this thread, as the options say.
std::expected<json::Value, std::string> driver_app_export(Session& session, const json::Value& params) {
  auto merged = exporting::resolve_preset(session.export_presets, params);
  if (!merged) return std::unexpected(std::move(merged.error()));
  auto options = exporting::ExportOptions::from_params(*merged);
  if (!options) return std::unexpected(options.error().display());
  const json::Value* path_value = merged->find("path");
  std::optional<std::string> path;
  if (path_value && path_value->if_string() && !base::trim_white_space(*path_value->if_string()).empty())
    path = *path_value->if_string();
  if (path && !merged->find("format")) {
    const auto name = std::filesystem::path(*path).filename().string();
    if (auto dot = name.rfind('.'); dot != std::string::npos)
      if (auto format = exporting::parse_export_format(std::string_view(name).substr(dot + 1))) options->format = *format;
  }
  const std::vector<PhotoId> ids = driver_export_ids(session, *merged);
  if (ids.empty()) return std::unexpected(std::string("no photo selected"));

  std::string folder;
  if (const json::Value* dir = merged->find("dir"); dir && dir->if_string()) {
    folder = std::string(base::trim_white_space(*dir->if_string()));
  } else if (const json::Value* last = session.last_export ? session.last_export->find("dir") : nullptr;
             last && last->if_string() && !base::trim_white_space(*last->if_string()).empty()) {
    folder = std::string(base::trim_white_space(*last->if_string()));
  } else {
    folder = driver_default_export_dir();
  }
  if (folder.empty() && !path && options->destination_mode != exporting::DestinationMode::SameAsOriginal)
    return std::unexpected(std::string("Choose an export folder first."));
  if (auto refused = originals::after_export(session, options->add_to_photos, options->photos_album))
    return std::unexpected(std::move(*refused));

  exporting::Destination destination{folder, path};
  auto files = exporting::export_batch(session, ids, *options, destination, exporting::disk_writer(),
                                       exporting::path_exists);
  if (!files) return std::unexpected(std::move(files.error()));
  json::Value list = json::Value::array();
  for (auto& f : *files) list.push_back(std::move(f));
  json::Value out = json::Value::object();
  out.insert("files", std::move(list));

  json::Value remembered = *merged;
  if (auto* fields = remembered.if_object()) {
    fields->erase("ids");
    fields->erase("path");
    fields->insert_or_assign("dir", json::Value(folder));
  }
  session.last_export = std::move(remembered);
  if (auto saved = session.save_prefs(); !saved)
    base::log_warn("osprane_engine::export", base::format("the export's settings were not saved: {}",
                                                          saved.error().display()));
  return out;
}

}  // namespace

std::expected<json::Value, std::string> handle_request(Session& session, const wire::Request& request) {
  if (request.method == "command" || request.method == "engine.execute") {
    const json::Value* name = request.params.find("command");
    if (!name || !name->is_string()) name = request.params.find("id");
    if (!name || !name->is_string()) return std::unexpected(std::string("missing `command`"));
    const json::Value* args = request.params.find("params");
    const json::Value effective = (!args || args->is_null()) ? json::Value::object() : *args;
    auto result = session.execute(*name->if_string(), effective);
    if (!result) return std::unexpected(result.error().display());
    return std::move(*result);
  }
  if (request.method == "engine.commands") return session.commands_json();
  if (request.method == "ui.render") return driver_ui_render(session, request.params);
  if (request.method == "app.export") return driver_app_export(session, request.params);
  return std::unexpected("unknown method `" + request.method + "`");
}

std::vector<std::string> frame_duties(Session& session) {
  session.persist_if_dirty();
  return session.take_library_warnings();
}

}  // namespace osprane::engine::driver
