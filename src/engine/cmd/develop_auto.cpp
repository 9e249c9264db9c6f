// Settings filled in from a measurement of the photo itself: the basic
// tone sliders with vibrance and saturation, and the black-and-white mix.
// Both measure the decoded source at the thumbnail level (never a render of
// the current edit), so running either twice writes the same values.
#include "catalog/model/ids.h"
#include "engine/cmd/develop_common.h"
#include "engine/cmd/develop_measure.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/media.h"
#include "engine/session.h"
#include "pipeline/analysis/auto.h"
#include "pipeline/source.h"
#include "raw/develop/camera_color.h"

namespace osprane::engine::cmd {

namespace develop_cmd {

pipeline::automatic::WbMatrix measure_wb_matrix(const pipeline::SourceInfo& facts, const DevelopSettings& settings) {
  DevelopSettings only_wb;
  only_wb.process = settings.process;
  only_wb.wb = settings.wb;
  return pipeline::white_balance::wb_matrix_for(pipeline::wb_source(facts), only_wb);
}

pipeline::automatic::CameraNeutral measure_camera_neutral(const pipeline::SourceInfo& facts) {
  if (!facts.camera || !facts.is_raw || facts.relative_wb) return {};
  return [camera = facts.camera](const std::array<double, 3>& rgb) {
    return raw::camera_color::neutral_white(camera->data, rgb, camera->as_shot_white.x, camera->as_shot_white.y);
  };
}

}  // namespace develop_cmd

namespace {

using namespace develop_cmd;

constexpr std::string_view kAuto = "develop.auto";
constexpr std::string_view kAutoBw = "develop.autoBwMix";

struct AutoMeasured {
  PhotoId photo = 0;
  std::shared_ptr<const raster::Image<raster::Rgb>> image;
  pipeline::SourceInfo facts;
  DevelopSettings settings;
};

std::expected<AutoMeasured, EngineError> auto_load(Session& session, std::string_view id) {
  auto photo = active_photo(session, id);
  if (!photo) return std::unexpected(std::move(photo.error()));
  auto image = session.source_now(*photo, media::LEVEL_THUMB);
  if (!image) return std::unexpected(bad(id, std::move(image.error())));
  return AutoMeasured{*photo, std::move(*image), source_facts(session, *photo), settings_copy(session, *photo)};
}

CommandResult auto_tone_command(Session& session, const json::Value&) {
  auto loaded = auto_load(session, kAuto);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const auto tone =
      pipeline::automatic::auto_tone(*loaded->image, measure_wb_matrix(loaded->facts, loaded->settings));
  auto photo = active_photo(session, kAuto);
  if (!photo) return std::unexpected(std::move(photo.error()));
  DevelopSettings copy = settings_copy(session, *photo);
  copy.light = static_cast<const develop::settings::Light&>(tone);
  copy.color.vibrance = tone.vibrance;
  copy.color.saturation = tone.saturation;
  if (auto done = session.set_develop(*photo, std::move(copy), "Auto"); !done)
    return std::unexpected(std::move(done.error()));
  return tone.serialize();
}

CommandResult auto_bw_command(Session& session, const json::Value&) {
  auto loaded = auto_load(session, kAutoBw);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const auto mix = pipeline::automatic::auto_bw_mix(
      *loaded->image, measure_wb_matrix(loaded->facts, loaded->settings), loaded->settings.light.exposure);
  auto photo = active_photo(session, kAutoBw);
  if (!photo) return std::unexpected(std::move(photo.error()));
  DevelopSettings copy = settings_copy(session, *photo);
  copy.bw_mix = mix;
  copy.treatment = develop::settings::Treatment::Bw;
  if (auto done = session.set_develop(*photo, std::move(copy), "Auto B&W Mix"); !done)
    return std::unexpected(std::move(done.error()));
  json::Value bands = json::Value::array();
  for (double v : {mix.red, mix.orange, mix.yellow, mix.green, mix.aqua, mix.blue, mix.purple, mix.magenta})
    bands.push_back(v);
  json::Value out = json::Value::object();
  out.insert("mix", std::move(bands));
  return out;
}

}  // namespace

void bind_develop_auto(Binder& binder) {
  binder.bind(kAutoBw, auto_bw_command);
  binder.bind(kAuto, auto_tone_command);
}

}  // namespace osprane::engine::cmd
