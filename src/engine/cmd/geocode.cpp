// metadata.reverseGeocode and metadata.placeNamesStatus: the location
// fields of photos filled from their GPS positions with the offline
// GeoNames place list, which the session loads once and keeps.
#include "engine/cmd/geocode.h"

#include <cmath>
#include <system_error>

#include "base/text.h"
#include "engine/cmd/internal/modules.h"
#include "engine/cmd/params.h"
#include "engine/config.h"
#include "engine/session.h"
#include "geocode/geonames.h"

namespace osprane::engine::place_names {

namespace {

using catalog::Op;
namespace ops = catalog::ops;
using cmd::bad;
using cmd::CommandResult;

json::Value place_json(const geocode::Place& place) {
  json::Value out = json::Value::object();
  out.insert("city", place.city);
  out.insert("country", place.country);
  out.insert("distance", place.distance);
  out.insert("iso", place.iso);
  out.insert("state", place.state);
  out.insert("sublocation", place.sublocation);
  return out;
}

json::Value outcome_json(const std::optional<DownloadOutcome>& outcome) {
  if (!outcome) return json::Value();
  switch (outcome->kind) {
    case DownloadOutcome::Kind::Done: {
      json::Value done = json::Value::object();
      done.insert("places", outcome->places);
      return done;
    }
    case DownloadOutcome::Kind::Failed: return json::Value("failed");
    case DownloadOutcome::Kind::Cancelled: return json::Value("cancelled");
  }
  return json::Value();
}

CommandResult status_command(Session& session, const json::Value& params) {
  const auto folder = dataset_dir(params);
  json::Value bytes;
  bool downloaded = false;
  if (folder) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(*folder / kCitiesFile, ec);
    if (!ec) {
      downloaded = true;
      bytes = static_cast<std::uint64_t>(size);
    } else {
      downloaded = std::filesystem::exists(*folder / kCitiesFile, ec);
    }
  }
  std::optional<DownloadOutcome> last;
  bool running = false;
  {
    const auto& shared = place_names_of(session).shared();
    std::lock_guard lock(shared->mutex);
    last = shared->last_outcome;
    running = shared->running;
  }
  json::Value out = json::Value::object();
  out.insert("attribution", std::string(kAttribution));
  out.insert("bytes", std::move(bytes));
  out.insert("downloaded", downloaded);
  out.insert("downloading", running);
  out.insert("lastDownload", outcome_json(last));
  out.insert("lastError", last && last->kind == DownloadOutcome::Kind::Failed ? json::Value(last->message) : json::Value());
  out.insert("path", folder ? json::Value(folder->string()) : json::Value());
  out.insert("source", std::string(kDefaultBase));
  return out;
}

bool usable_position(const catalog::model::Meta& meta) {
  if (!meta.gps) return false;
  const auto [lat, lon] = *meta.gps;
  return std::isfinite(lat) && std::isfinite(lon) && std::fabs(lat) <= 90.0 && std::fabs(lon) <= 180.0;
}

bool is_blank(std::string_view text) { return base::trim_white_space(text).empty(); }

// Fills one field from the place: with `overwrite` any non-empty place
// text replaces it, without only a blank field takes it.
void fill(std::string& field, const std::string& from_place, bool overwrite) {
  if (from_place.empty()) return;
  if (overwrite || is_blank(field)) field = from_place;
}

CommandResult reverse_command(Session& session, const json::Value& params) {
  const json::Value* overwrite_value = params.find("overwrite");
  const bool overwrite = overwrite_value && overwrite_value->if_bool() && *overwrite_value->if_bool();
  auto targets = session.targets(params);
  if (!targets) return std::unexpected(std::move(targets.error()));
  std::vector<catalog::model::PhotoId> located;
  for (catalog::model::PhotoId id : *targets) {
    auto photo = session.catalog.photo(id);
    if (photo && usable_position(photo->meta)) located.push_back(id);
  }
  if (located.empty()) return std::unexpected(bad("", "none of these photos has a GPS position"));
  const auto folder = dataset_dir(params);
  if (!folder) return std::unexpected(bad("", "no settings folder: give `dataset`"));
  auto list = place_names_of(session).list(*folder);
  if (!list) {
    return std::unexpected(bad("", list.error() + ": download the place names first (Photo ▸ Download Place Names)"));
  }
  std::optional<activity::TaskGuard> task;
  if (located.size() > 1) {
    task.emplace(session.activity.start("geocode", "Looking up places", activity::TaskCancel::fresh()));
  }
  json::Value photos = json::Value::array();
  ops::Batch batch;
  std::uint64_t handled = 0;
  for (catalog::model::PhotoId id : located) {
    if (task) {
      if (task->is_cancelled()) return std::unexpected(bad("", "cancelled"));
      task->progress(handled, located.size());
    }
    ++handled;
    auto photo = session.catalog.photo(id);
    if (!photo) continue;
    auto place = (*list)->reverse(photo->meta.gps->first, photo->meta.gps->second);
    if (!place) continue;
    catalog::model::Meta meta = photo->meta;
    fill(meta.location, place->sublocation, overwrite);
    fill(meta.city, place->city, overwrite);
    fill(meta.state, place->state, overwrite);
    fill(meta.country, place->country, overwrite);
    if (meta != photo->meta) batch.ops.push_back(Op(ops::SetMeta{id, std::move(meta)}));
    json::Value item = json::Value::object();
    item.insert("id", id);
    item.insert("place", place_json(*place));
    photos.push_back(std::move(item));
  }
  task.reset();
  const std::uint64_t changed = batch.ops.size();
  const json::Value* dry = params.find("dryRun");
  const bool dry_run = dry && dry->if_bool() && *dry->if_bool();
  if (!dry_run && changed > 0) {
    if (auto committed = session.commit("Reverse Geocode", Op(std::move(batch))); !committed) {
      return std::unexpected(std::move(committed.error()));
    }
  }
  json::Value out = json::Value::object();
  out.insert("attribution", std::string(kAttribution));
  out.insert("changed", changed);
  out.insert("found", static_cast<std::uint64_t>(photos.if_array()->size()));
  out.insert("looked", static_cast<std::uint64_t>(located.size()));
  out.insert("photos", std::move(photos));
  return out;
}

CommandResult download_command(Session& session, const json::Value& params) { return download::start(session, params); }

// Size and modification time of a file; none when it cannot be read.
struct FileStamp {
  std::uint64_t size = 0;
  std::optional<std::filesystem::file_time_type> modified;
};

std::optional<FileStamp> stamp_of(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  FileStamp stamp{static_cast<std::uint64_t>(size), std::nullopt};
  const auto modified = std::filesystem::last_write_time(file, ec);
  if (!ec) stamp.modified = modified;
  return stamp;
}

}  // namespace

PlaceNames::PlaceNames() : shared_(std::make_shared<DownloadShared>()) {}
PlaceNames::~PlaceNames() = default;

bool PlaceNames::downloading() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->running;
}

std::optional<DownloadOutcome> PlaceNames::take_outcome() {
  std::lock_guard lock(shared_->mutex);
  std::optional<DownloadOutcome> taken = std::move(shared_->pending_outcome);
  shared_->pending_outcome.reset();
  return taken;
}

std::expected<std::shared_ptr<const geocode::GeoNames>, std::string> PlaceNames::list(
    const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kCitiesFile;
  const auto stamp = stamp_of(file);
  if (stamp && cached_ && cached_->file == file && cached_->size == stamp->size &&
      cached_->modified == stamp->modified) {
    return cached_->list;
  }
  auto loaded = geocode::GeoNames::load(folder);
  if (!loaded) return std::unexpected(loaded.error().display());
  auto list = std::make_shared<const geocode::GeoNames>(std::move(*loaded));
  // The stamp is taken before loading: a file replaced meanwhile is loaded
  // again next time rather than kept under the new stamp.
  if (stamp) {
    cached_ = Cached{file, stamp->size, stamp->modified, list};
  } else {
    cached_.reset();
  }
  return list;
}

PlaceNames& place_names_of(Session& session) {
  if (!session.place_names) session.place_names = std::make_shared<PlaceNames>();
  return *session.place_names;
}

std::optional<std::filesystem::path> dataset_dir(const json::Value& params) {
  if (const json::Value* dataset = params.find("dataset"); dataset && dataset->is_string()) {
    return std::filesystem::path(*dataset->if_string());
  }
  if (auto settings = config::config_dir()) return *settings / "geonames";
  return std::nullopt;
}

bool base_allowed(std::string_view base) {
  if (base.starts_with("https://")) return true;
  constexpr std::string_view loopback = "http://127.0.0.1";
  if (!base.starts_with(loopback)) return false;
  return base.size() == loopback.size() || base[loopback.size()] == '/' || base[loopback.size()] == ':';
}

}  // namespace osprane::engine::place_names

namespace osprane::engine::cmd {

void bind_geocode(Binder& binder) {
  binder.bind("metadata.reverseGeocode", place_names::reverse_command);
  binder.bind("metadata.placeNamesStatus", place_names::status_command);
  binder.bind("metadata.downloadPlaceNames", place_names::download_command);
}

}  // namespace osprane::engine::cmd
