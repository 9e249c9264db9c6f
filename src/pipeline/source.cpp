#include "pipeline/source.h"

#include "codecs/decode.h"
#include "codecs/sniff.h"
#include "develop/settings.h"
#include "raw/decode.h"
#include "raw/develop.h"
#include "raw/develop/camera_color.h"

namespace osprane::pipeline {

white_balance::WbSource wb_source(const SourceInfo& source) {
  white_balance::WbSource wb;
  wb.as_shot = source.as_shot;
  wb.raw = source.is_raw;
  wb.relative_wb = source.relative_wb;
  wb.fitted_look = source.fitted_look;
  if (source.camera) {
    wb.rebalance = [camera = source.camera](color::Xy target) {
      return raw::camera_color::rebalance(camera->data, camera->as_shot_white, target);
    };
  }
  return wb;
}

bool local_tone_in_force(const develop::settings::DevelopSettings& settings, const SourceInfo& source) {
  return source.is_raw && settings.profile.camera_local_tone && source.local_tone != nullptr;
}

namespace {

// Best demosaic of the raw developer.
constexpr std::uint8_t kRawQuality = 2;

std::expected<LoadedSource, std::string> load_raw(io::Bytes bytes) {
  auto decoded = raw::decode(bytes);
  if (!decoded) return std::unexpected(decoded.error().message());
  auto developed = raw::develop(*decoded, kRawQuality);
  if (!developed) return std::unexpected(developed.error().message());
  const color::Xy white = raw::camera_color::as_shot_white_xy(*decoded);
  const auto transform = raw::camera_color::camera_transform(*decoded, white.x, white.y);
  const auto m = transform.matrix.to_f32();
  const auto mult = transform.multipliers;
  raster::map_in_place(*developed, [&](const raster::Rgb& p) {
    const raster::Rgb balanced{p[0] * mult[0], p[1] * mult[1], p[2] * mult[2]};
    return color::apply_float(m, balanced);
  });
  LoadedSource out;
  out.image = std::make_shared<const raster::Image<raster::Rgb>>(std::move(*developed));
  out.info.as_shot = color::xy_to_temp_tint(white);
  out.info.camera = std::make_shared<const CameraColor>(CameraColor{decoded->color, white});
  out.info.is_raw = true;
  out.orientation = decoded->orientation;
  return out;
}

}  // namespace

std::expected<LoadedSource, std::string> load_source(io::Bytes bytes) {
  const auto format = codecs::sniff::sniff(bytes);
  if (format == codecs::Format::RawTiffLike || format == codecs::Format::RawOther) return load_raw(bytes);
  auto decoded = codecs::decode(bytes, codecs::DecodeOptions{});
  if (!decoded) return std::unexpected(decoded.error().message());
  LoadedSource out;
  out.image = std::make_shared<const raster::Image<raster::Rgb>>(decoded->to_working());
  out.orientation = geom::orientation_from_exif(decoded->orientation).value_or(geom::Orientation::Normal);
  return out;
}

}  // namespace osprane::pipeline
