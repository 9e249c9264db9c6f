// White balance: a mode (as shot, automatic, a light source or custom) with
// optional explicit numbers, and the selector that makes a picked point of
// the photo neutral.
#include <algorithm>
#include <cmath>

#include "develop/sections/white_balance_json.h"
#include "engine/cmd/develop_common.h"
#include "engine/cmd/develop_measure.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/media.h"
#include "engine/session.h"
#include "json/codec.h"
#include "pipeline/analysis/auto.h"
#include "pipeline/source.h"
#include "pipeline/white_balance.h"
#include "raster/orient.h"

namespace osprane::engine::cmd {

namespace {

using namespace develop_cmd;
using develop::settings::WbMode;
using develop::settings::WbScale;

constexpr std::string_view kWb = "develop.wb";
constexpr std::string_view kWbPick = "develop.wbPick";

// The nominal light sources; temperatures are Kelvin for raws with an
// absolute white balance.
std::optional<color::TempTint> wb_preset(WbMode mode) {
  namespace wb = pipeline::white_balance;
  switch (mode) {
    case WbMode::Daylight: return wb::kDaylight;
    case WbMode::Cloudy: return wb::kCloudy;
    case WbMode::Shade: return wb::kShade;
    case WbMode::Tungsten: return wb::kTungsten;
    case WbMode::Fluorescent: return wb::kFluorescent;
    case WbMode::Flash: return wb::kFlash;
    default: return std::nullopt;
  }
}

bool wb_absolute(const pipeline::SourceInfo& facts) { return facts.is_raw && !facts.relative_wb; }

// Brings the record to the source's scale; of what that changes only the
// scale is kept by a mode change.
void wb_scale_only(DevelopSettings& settings, const pipeline::SourceInfo& facts) {
  pipeline::white_balance::normalize_wb(settings, pipeline::wb_source(facts));
  settings.wb.scale = wb_absolute(facts) ? WbScale::Kelvin : WbScale::Legacy;
}

json::Value wb_reply(double temp, double tint) {
  json::Value out = json::Value::object();
  out.insert("temp", temp);
  out.insert("tint", tint);
  return out;
}

CommandResult wb_command(Session& session, const json::Value& params) {
  WbMode mode = WbMode::Custom;
  if (const json::Value* given = params.find("mode")) {
    auto read = json::from_value<WbMode>(*given);
    if (!read) return std::unexpected(bad(kWb, read.error().display()));
    mode = *read;
  }
  auto photo = active_photo(session, kWb);
  if (!photo) return std::unexpected(std::move(photo.error()));
  const pipeline::SourceInfo facts = source_facts(session, *photo);

  double temp = facts.as_shot.temperature;
  double tint = facts.as_shot.tint;
  if (mode == WbMode::Auto) {
    auto image = session.source_now(*photo, media::LEVEL_THUMB);
    if (!image) return std::unexpected(bad(kWb, std::move(image.error())));
    const auto found = pipeline::automatic::auto_wb(**image, facts.as_shot, measure_camera_neutral(facts));
    temp = found.temperature;
    tint = found.tint;
  } else if (const auto preset = wb_preset(mode)) {
    tint = preset->tint;
    // Relative and non-raw sources are neutral at 6500: scale so that
    // daylight lands there.
    temp = wb_absolute(facts) ? preset->temperature : preset->temperature * 6500.0 / 5500.0;
  }
  if (auto t = number_param(params, "temp")) temp = *t;
  if (auto t = number_param(params, "tint")) tint = *t;

  auto again = active_photo(session, kWb);
  if (!again) return std::unexpected(std::move(again.error()));
  DevelopSettings copy = settings_copy(session, *again);
  wb_scale_only(copy, facts);
  copy.wb.mode = mode;
  copy.wb.temp = clamp_number(temp, 2000.0, 50000.0, copy.wb.temp);
  copy.wb.tint = clamp_number(tint, -150.0, 150.0, copy.wb.tint);
  if (auto done = session.set_develop(*again, std::move(copy), "White Balance"); !done)
    return std::unexpected(std::move(done.error()));
  return wb_reply(temp, tint);
}

CommandResult wb_pick_command(Session& session, const json::Value& params) {
  auto x = f64_req(params, "x", kWbPick);
  if (!x) return std::unexpected(std::move(x.error()));
  auto y = f64_req(params, "y", kWbPick);
  if (!y) return std::unexpected(std::move(y.error()));
  auto photo = active_photo(session, kWbPick);
  if (!photo) return std::unexpected(std::move(photo.error()));
  auto image = session.source_now(*photo, media::LEVEL_THUMB);
  if (!image) return std::unexpected(bad(kWbPick, std::move(image.error())));
  const pipeline::SourceInfo facts = source_facts(session, *photo);
  const DevelopSettings current = settings_copy(session, *photo);

  const auto shown = raster::oriented(**image, current.orientation);
  std::array<double, 3> sum{0.0, 0.0, 0.0};
  if (shown.width > 0 && shown.height > 0) {
    const auto w = static_cast<double>(shown.width), h = static_cast<double>(shown.height);
    // clamp passes NaN through; the cast of a NaN is undefined, so it
    // counts as 0.
    const double cx = std::clamp(*x, 0.0, 1.0) * w, cy = std::clamp(*y, 0.0, 1.0) * h;
    const auto c = static_cast<std::int64_t>(std::isnan(cx) ? 0.0 : cx);
    const auto r = static_cast<std::int64_t>(std::isnan(cy) ? 0.0 : cy);
    for (std::int64_t dy = -2; dy <= 2; ++dy)
      for (std::int64_t dx = -2; dx <= 2; ++dx) {
        const auto px = static_cast<std::size_t>(std::clamp<std::int64_t>(c + dx, 0, static_cast<std::int64_t>(shown.width) - 1));
        const auto py = static_cast<std::size_t>(std::clamp<std::int64_t>(r + dy, 0, static_cast<std::int64_t>(shown.height) - 1));
        const auto& p = shown.pixels[py * shown.width + px];
        for (std::size_t k = 0; k < 3; ++k) sum[k] += static_cast<double>(p[k]) / 25.0;
      }
  }
  const raster::Rgb mean{static_cast<float>(sum[0]), static_cast<float>(sum[1]), static_cast<float>(sum[2])};
  const raster::Image<raster::Rgb> patch{raster::PixelList<raster::Rgb>(16, mean), 4, 4};
  const auto found = pipeline::automatic::auto_wb(patch, facts.as_shot, measure_camera_neutral(facts));

  auto again = active_photo(session, kWbPick);
  if (!again) return std::unexpected(std::move(again.error()));
  DevelopSettings copy = settings_copy(session, *again);
  pipeline::white_balance::normalize_wb(copy, pipeline::wb_source(facts));
  copy.wb.mode = WbMode::Custom;
  copy.wb.temp = found.temperature;
  copy.wb.tint = found.tint;
  if (auto done = session.set_develop(*again, std::move(copy), "White Balance"); !done)
    return std::unexpected(std::move(done.error()));
  return wb_reply(found.temperature, found.tint);
}

}  // namespace

void bind_develop_wb(Binder& binder) {
  binder.bind(kWb, wb_command);
  binder.bind(kWbPick, wb_pick_command);
}

}  // namespace osprane::engine::cmd
