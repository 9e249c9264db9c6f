#include "engine/camera_preview/look_render.h"

#include <algorithm>

#include "develop/settings.h"
#include "engine/files.h"
#include "pipeline/render.h"

namespace osprane::engine::camera_preview {

std::expected<raster::Image<raster::Rgba8>, std::string> render_raw_against(
    std::span<const std::uint8_t> raw_bytes, const std::optional<codecs::Decoded>& preview, std::uint64_t width,
    std::uint64_t height) {
  // A source that gives no preview leaves the raw without a look.
  const std::function<std::optional<codecs::Decoded>()> source = [&preview]() { return preview; };
  auto loaded = files::load_with_preview(raw_bytes, std::max(width, height), source);
  if (!loaded) return std::unexpected(loaded.error());
  pipeline::RenderRequest request;
  request.width = width;
  request.height = height;
  request.exact = true;
  const develop::settings::DevelopSettings settings;
  auto rendered = pipeline::render(loaded->first, loaded->second, settings, request);
  return std::move(rendered.image);
}

}  // namespace osprane::engine::camera_preview
