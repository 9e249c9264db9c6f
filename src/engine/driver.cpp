#include "engine/driver.h"

#include <cstdint>
#include <string_view>

#include "base/format.h"
#include "catalog/safe_file.h"
#include "codecs/encode.h"
#include "codecs/encode_png.h"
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
  return std::unexpected("unknown method `" + request.method + "`");
}

std::vector<std::string> frame_duties(Session& session) {
  session.persist_if_dirty();
  return session.take_library_warnings();
}

}  // namespace osprane::engine::driver
