// photo.autoTagTracklog: GPS positions for photos from a GPX track log by
// their capture times, written as one undo step.
#include <cmath>

#include "base/text.h"
#include "catalog/dates.h"
#include "engine/cmd/file_read.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/session.h"
#include "meta/datetime.h"
#include "meta/gpx.h"

namespace osprane::engine::cmd {

namespace {

using catalog::Op;
namespace ops = catalog::ops;

constexpr double kDefaultMaxGap = 600.0;

// Half away from zero, to whole 1e-7 degrees (about a centimetre).
double round7(double degrees) { return std::round(degrees * 10'000'000.0) / 10'000'000.0; }

std::expected<std::string, EngineError> track_text(const json::Value& params) {
  if (const json::Value* gpx = params.find("gpx"); gpx && gpx->is_string()) return *gpx->if_string();
  if (const json::Value* path = params.find("path"); path && path->is_string()) {
    const std::string& given = *path->if_string();
    auto data = read_regular_file(given, meta::gpx::kMaxTextBytes + 1);
    if (!data) return std::unexpected(bad("", "can't read " + given + ": " + data.error()));
    return std::move(*data);
  }
  return std::unexpected(bad("", "missing `path` (a .gpx file) or `gpx` (its text)"));
}

// The camera clock's offset east of UTC in minutes; none means UTC assumed.
std::expected<std::optional<std::int64_t>, EngineError> offset_minutes(const json::Value& params) {
  const json::Value* offset = params.find("offset");
  if (!offset || offset->is_null()) return std::optional<std::int64_t>{};
  if (offset->is_number()) {
    const double hours = offset->as_f64().value_or(NAN);
    if (!(std::fabs(hours) <= 18.0)) return std::unexpected(bad("", "offset is at most ±18 hours"));
    return std::optional<std::int64_t>{static_cast<std::int64_t>(std::round(hours * 60.0))};
  }
  if (const std::string* text = offset->if_string()) {
    const std::string_view trimmed = base::trim_white_space(*text);
    if (trimmed.empty()) return std::optional<std::int64_t>{};
    auto minutes = meta::DateTime::parse_offset(trimmed);
    if (!minutes) return std::unexpected(bad("", "can't read offset `" + *text + "` (e.g. +02:00 or -5)"));
    return std::optional<std::int64_t>{*minutes};
  }
  return std::unexpected(bad("", "offset is `+HH:MM` or a number of hours"));
}

bool is_true(const json::Value& params, std::string_view key) {
  const json::Value* v = params.find(key);
  return v && v->if_bool() && *v->if_bool();
}

std::string utc_text(double seconds) {
  return catalog::dates::civil(static_cast<std::int64_t>(std::floor(seconds))) + "Z";
}

CommandResult auto_tag_tracklog(Session& session, const json::Value& params) {
  auto text = track_text(params);
  if (!text) return std::unexpected(std::move(text.error()));
  auto track = meta::gpx::parse_gpx(*text);
  if (!track) return std::unexpected(bad("", track.error().display()));
  if (track->points.empty()) return std::unexpected(bad("", "the track log has no timed track points"));
  auto offset = offset_minutes(params);
  if (!offset) return std::unexpected(std::move(offset.error()));
  double max_gap = kDefaultMaxGap;
  if (const json::Value* gap = params.find("maxGap"); gap && gap->is_number()) {
    max_gap = gap->as_f64().value_or(kDefaultMaxGap);
    if (max_gap < 0.0) return std::unexpected(bad("", "maxGap must be ≥ 0 seconds"));
  }
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  const bool replace = is_true(params, "replace");

  std::uint64_t no_time = 0, outside = 0, has_gps = 0, assumed_utc = 0, interpolated = 0;
  json::Value photos = json::Value::array();
  ops::Batch batch;
  for (catalog::model::PhotoId id : *targets) {
    auto photo = session.catalog.photo(id);
    if (!photo) continue;
    if (photo->meta.gps && !replace) {
      ++has_gps;
      continue;
    }
    auto taken = photo->captured ? meta::DateTime::parse_iso(*photo->captured) : std::nullopt;
    if (!taken) {
      ++no_time;
      continue;
    }
    double t = static_cast<double>(taken->unix_seconds());
    if (!taken->offset_minutes) {
      if (*offset) {
        t -= static_cast<double>(**offset * 60);
      } else {
        ++assumed_utc;
      }
    }
    t += static_cast<double>(taken->subsec_ms) / 1000.0;
    auto fix = track->locate(t, max_gap);
    if (!fix) {
      ++outside;
      continue;
    }
    const std::pair<double, double> position{round7(fix->lat), round7(fix->lon)};
    if (!fix->nearest) ++interpolated;
    json::Value gps = json::Value::array();
    gps.push_back(position.first);
    gps.push_back(position.second);
    json::Value item = json::Value::object();
    item.insert("gps", std::move(gps));
    item.insert("id", id);
    item.insert("match", fix->nearest ? "nearest" : "interpolated");
    photos.push_back(std::move(item));
    if (!photo->meta.gps || *photo->meta.gps != position) {
      catalog::model::Meta meta = photo->meta;
      meta.gps = position;
      batch.ops.push_back(Op(ops::SetMeta{id, std::move(meta)}));
    }
  }
  if (!is_true(params, "dryRun") && !batch.ops.empty()) {
    if (auto committed = session.commit("Auto-Tag from Tracklog", Op(std::move(batch))); !committed) {
      return std::unexpected(std::move(committed.error()));
    }
  }
  const std::uint64_t tagged = photos.if_array()->size();
  json::Value skipped = json::Value::object();
  skipped.insert("hasGps", has_gps);
  skipped.insert("noTime", no_time);
  skipped.insert("outside", outside);
  json::Value out = json::Value::object();
  out.insert("assumedUtc", assumed_utc);
  out.insert("end", utc_text(track->points.back().time));
  out.insert("interpolated", interpolated);
  out.insert("nearest", tagged - interpolated);
  out.insert("photos", std::move(photos));
  out.insert("points", static_cast<std::uint64_t>(track->points.size()));
  out.insert("skipped", std::move(skipped));
  out.insert("start", utc_text(track->points.front().time));
  out.insert("tagged", tagged);
  return out;
}

}  // namespace

void bind_geotag(Binder& binder) { binder.bind("photo.autoTagTracklog", auto_tag_tracklog); }

}  // namespace osprane::engine::cmd
