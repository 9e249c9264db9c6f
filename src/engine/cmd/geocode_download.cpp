// metadata.downloadPlaceNames: the public GeoNames tables fetched on a
// thread of its own ("place-names-download", one per session) into the
// place-name dataset folder. Each table is saved through a temporary file
// beside it, flushed and renamed, so that a crash leaves the old table or
// the new one, never a truncated table that parses and silently knows
// fewer places.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/text.h"
#include "base/thread_name.h"
#include "catalog/safe_file.h"
#include "engine/cmd/geocode.h"
#include "engine/cmd/params.h"
#include "engine/session.h"
#include "fetch/download.h"
#include "geocode/geonames.h"

namespace osprane::engine::place_names::download {

namespace {

using cmd::bad;

constexpr std::string_view kLogTarget = "osprane_engine::cmd::geocode::download";
constexpr std::string_view kArchive = "cities15000.zip";
constexpr std::string_view kOptionalTables[] = {"admin1CodesASCII.txt", "countryInfo.txt"};

std::expected<std::string, std::string> read_whole(const std::filesystem::path& file, std::uint64_t limit) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::unexpected(ec.message());
  if (size > limit) return std::unexpected("larger than " + std::to_string(limit) + " bytes");
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(std::string("could not open the file"));
  std::string data(static_cast<std::size_t>(size), '\0');
  in.read(data.data(), static_cast<std::streamsize>(size));
  if (static_cast<std::uint64_t>(in.gcount()) != size) return std::unexpected(std::string("short read"));
  return data;
}

void remove_quietly(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

// One file into the staging folder, progress in bytes on the task.
std::expected<void, std::string> get(std::string_view name, std::string_view base, const std::filesystem::path& staging,
                                     const activity::CancelFlag& cancel, activity::TaskGuard& task) {
  remove_quietly(staging / name);
  fetch::FileSpec spec;
  spec.name = std::string(name);
  spec.max_size = kMaxDownloadBytes;
  fetch::FetchOptions options;
  options.connect_timeout = std::chrono::seconds(15);
  options.stall_timeout = std::chrono::seconds(30);
  options.attempts = 3;
  const std::string url = std::string(base) + std::string(name);
  auto done = fetch::download_url(spec, url, staging, options, cancel, [&](const fetch::Progress& progress) {
    task.progress(progress.done, std::max(progress.total, progress.done));
  });
  if (!done) return std::unexpected(done.error().display());
  return {};
}

std::string save_error(std::string_view file, const catalog::IoError& error) {
  return "could not save " + std::string(file) + ": " + error.display();
}

}  // namespace

std::expected<std::uint64_t, std::string> run(std::string_view base, const std::filesystem::path& dataset,
                                              const activity::CancelFlag& cancel, activity::TaskGuard& task) {
  const std::filesystem::path staging = dataset / ".download";
  std::error_code ec;
  std::filesystem::create_directories(staging, ec);
  if (ec) return std::unexpected("could not create " + staging.string() + ": " + ec.message());

  if (auto fetched = get(kArchive, base, staging, cancel, task); !fetched) return std::unexpected(fetched.error());
  auto archive = read_whole(staging / kArchive, kMaxDownloadBytes);
  if (!archive) return std::unexpected(archive.error());
  auto cities = geocode::extract_zip_entry(
      std::span(reinterpret_cast<const std::uint8_t*>(archive->data()), archive->size()), kCitiesFile, kMaxCitiesBytes);
  if (!cities) return std::unexpected(cities.error().display());
  archive->clear();
  archive->shrink_to_fit();
  const std::string_view cities_bytes(reinterpret_cast<const char*>(cities->data()), cities->size());
  const std::uint64_t places = geocode::GeoNames::parse(base::utf8_lossy(cities_bytes)).cities().size();
  if (places == 0) return std::unexpected(std::string("the downloaded place list is empty"));
  remove_quietly(staging / kArchive);

  for (std::string_view table : kOptionalTables) {
    auto fetched = get(table, base, staging, cancel, task);
    if (!fetched) {
      base::log_warn(kLogTarget, "place names: " + std::string(table) + ": " + fetched.error());
      continue;
    }
    auto bytes = read_whole(staging / table, kMaxDownloadBytes);
    if (!bytes) {
      base::log_warn(kLogTarget, "place names: " + std::string(table) + ": " + bytes.error());
      remove_quietly(staging / table);
      continue;
    }
    if (auto saved = catalog::write_atomic(dataset / table, *bytes); !saved) {
      return std::unexpected(save_error(table, saved.error()));
    }
    remove_quietly(staging / table);
  }
  // The cities table last: the dataset counts as downloaded by it.
  if (auto saved = catalog::write_atomic(dataset / kCitiesFile, cities_bytes); !saved) {
    return std::unexpected(save_error(kCitiesFile, saved.error()));
  }
  std::filesystem::remove(staging, ec);  // only when empty
  return places;
}

void thread_body(std::string base, std::filesystem::path dataset, activity::CancelFlag cancel,
                 activity::TaskGuard task, std::shared_ptr<DownloadShared> shared) {
  base::set_thread_name(kThreadName);
  DownloadOutcome outcome;
  try {
    auto result = run(base, dataset, cancel, task);
    if (result) {
      outcome = DownloadOutcome{DownloadOutcome::Kind::Done, *result, {}};
    } else if (cancel->load()) {
      outcome = DownloadOutcome{DownloadOutcome::Kind::Cancelled, 0, {}};
    } else {
      outcome = DownloadOutcome{DownloadOutcome::Kind::Failed, 0,
                                "Could not download the place names: " + result.error() +
                                    ". Check the connection and try again."};
    }
  } catch (...) {
    outcome = DownloadOutcome{DownloadOutcome::Kind::Failed, 0,
                              "The place names download stopped unexpectedly. Try again."};
  }
  if (outcome.kind == DownloadOutcome::Kind::Failed) base::log_warn(kLogTarget, outcome.message);
  {
    std::lock_guard lock(shared->mutex);
    shared->running = false;
    shared->last_outcome = outcome;
    shared->pending_outcome = std::move(outcome);
  }
  // The task ends as the guard goes with this frame.
}

std::expected<json::Value, EngineError> start(Session& session, const json::Value& params) {
  const auto dataset = dataset_dir(params);
  if (!dataset) return std::unexpected(bad("", "no settings folder: give `dataset`"));
  std::string base(kDefaultBase);
  if (const json::Value* given = params.find("base"); given && given->is_string()) base = *given->if_string();
  if (!base_allowed(base)) return std::unexpected(bad("", "`base` must be an https:// address"));
  std::shared_ptr<DownloadShared> shared = place_names_of(session).shared();
  {
    std::lock_guard lock(shared->mutex);
    if (shared->running) return std::unexpected(bad("", "the place names are already downloading"));
    shared->running = true;
  }
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  activity::TaskGuard task = session.activity.start("download", "Downloading place names",
                                                     activity::TaskCancel::shared(cancel));
  task.set_unit(activity::Unit::Bytes);
  task.detail("GeoNames");
  try {
    std::thread(thread_body, base, *dataset, cancel, std::move(task), shared).detach();
  } catch (const std::system_error& error) {
    std::lock_guard lock(shared->mutex);
    shared->running = false;
    return std::unexpected(bad("", std::string("could not start the download: ") + error.what()));
  }
  json::Value out = json::Value::object();
  out.insert("attribution", std::string(kAttribution));
  out.insert("path", dataset->string());
  out.insert("started", true);
  return out;
}

}  // namespace osprane::engine::place_names::download
