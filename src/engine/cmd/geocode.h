// Place names from GPS positions: the session's offline place list, loaded
// once and kept while its file is unchanged, and the state it shares with
// the one background download of the public GeoNames tables.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/activity.h"
#include "engine/error.h"
#include "json/value.h"

namespace osprane::geocode {
class GeoNames;
}

namespace osprane::engine {
class Session;
}

namespace osprane::engine::place_names {

// The folder of the public dump the tables are fetched from by default.
inline constexpr std::string_view kDefaultBase = "https://download.geonames.org/export/dump/";
inline constexpr std::string_view kAttribution = "Place names: GeoNames (geonames.org), CC-BY 4.0";
inline constexpr std::string_view kCitiesFile = "cities15000.txt";
inline constexpr std::string_view kThreadName = "place-names-download";
// Each fetched file, and the cities table taken out of its archive.
inline constexpr std::uint64_t kMaxDownloadBytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kMaxCitiesBytes = std::uint64_t{256} << 20;

struct DownloadOutcome {
  enum class Kind : std::uint8_t { Done, Failed, Cancelled };
  Kind kind = Kind::Done;
  std::uint64_t places = 0;  // Done
  std::string message;       // Failed
  friend bool operator==(const DownloadOutcome&, const DownloadOutcome&) = default;
};

// Shared by the session and the download thread; every field is read and
// written under `mutex`.
struct DownloadShared {
  std::mutex mutex;
  bool running = false;
  std::optional<DownloadOutcome> last_outcome;
  std::optional<DownloadOutcome> pending_outcome;
};

class PlaceNames {
 public:
  PlaceNames();
  ~PlaceNames();

  // A download runs (read under the lock).
  bool downloading() const;
  // The outcome not yet taken, once; the last outcome stays for the status.
  std::optional<DownloadOutcome> take_outcome();

  // The loaded list when it came from this cities file and the file's size
  // and modification time are unchanged; otherwise loaded anew (and kept).
  std::expected<std::shared_ptr<const geocode::GeoNames>, std::string> list(const std::filesystem::path& folder);

  const std::shared_ptr<DownloadShared>& shared() const { return shared_; }

 private:
  struct Cached {
    std::filesystem::path file;
    std::uint64_t size = 0;
    std::optional<std::filesystem::file_time_type> modified;
    std::shared_ptr<const geocode::GeoNames> list;
  };
  std::optional<Cached> cached_;
  std::shared_ptr<DownloadShared> shared_;
};

// The session's place-name state, made on first use.
PlaceNames& place_names_of(Session& session);

// The `dataset` parameter when it is a text, else the settings folder's
// "geonames"; none when neither exists.
std::optional<std::filesystem::path> dataset_dir(const json::Value& params);

// Whether a `base` address may be used: https, or plain http to the IPv4
// loopback address only.
bool base_allowed(std::string_view base);

namespace download {

// The handler of metadata.downloadPlaceNames: starts the download thread.
std::expected<json::Value, EngineError> start(Session& session, const json::Value& params);

// Everything the download thread does: the number of places in the new
// cities table, or why it failed. Each table is saved crash-safely, the
// optional ones first and the cities table last.
std::expected<std::uint64_t, std::string> run(std::string_view base, const std::filesystem::path& dataset,
                                              const activity::CancelFlag& cancel, activity::TaskGuard& task);

// The thread's body: run, then the outcome recorded under the lock.
void thread_body(std::string base, std::filesystem::path dataset, activity::CancelFlag cancel,
                 activity::TaskGuard task, std::shared_ptr<DownloadShared> shared);

}  // namespace download

}  // namespace osprane::engine::place_names
