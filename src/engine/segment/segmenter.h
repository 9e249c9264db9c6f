// The session's AI-mask service: where the promptable segmentation model's
// files are (or the loopback server that runs it), whether it can be used
// and what the user must do when it cannot, the worker that runs the jobs
// with the queue their outcomes come back on, and the download of the
// model's weights.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "develop/local/mask_shape.h"
#include "develop/local/seg_mask.h"
#include "engine/activity.h"
#include "engine/error.h"
#include "engine/segment/click.h"
#include "engine/segment/worker.h"
#include "fetch/download.h"
#include "json/value.h"

namespace osprane::engine::segment {

// The weights' size and terms as the messages name them.
inline constexpr std::uint64_t kWeightsBytes = 3439938512ull;
inline constexpr std::string_view kWeightsLicence = "SAM License (Meta)";
inline constexpr std::string_view kNoFolder = "no folder is set for the SAM 3 model";
inline constexpr std::string_view kNoMirrors =
    "no download location is configured for the SAM 3 model in this build (set OSPRANE_SAM3_MIRRORS, or put the "
    "files in the model folder yourself; see docs/ai-masks.md)";
// The error category of the model-needed error.
inline constexpr std::uint8_t kModelNeededCategory = 1;
// The longest a command waits for the worker.
inline constexpr std::chrono::seconds kWaitLimit{900};

// The three model files are regular files in the folder.
bool is_model_dir(const std::filesystem::path& folder);
// OSPRANE_SAM3_REMOTE when set and not all blanks (untrimmed).
std::optional<std::string> remote_configured();
// The weights as the downloader fetches them.
std::vector<fetch::FileSpec> weight_files();

// The state of the weights download.
struct DownloadStatus {
  bool running = false;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string file;
  std::optional<std::string> error;
  bool cancelled = false;
  bool finished = false;
  friend bool operator==(const DownloadStatus&, const DownloadStatus&) = default;
};
json::Value to_json(const DownloadStatus& status);

// At most one download thread at a time; the session's thread never waits
// for it.
class Downloader {
 public:
  Downloader();
  // True when started, false when one already runs, or the reason it could
  // not start.
  std::expected<bool, std::string> start(std::vector<fetch::FileSpec> files, std::vector<std::string> mirrors,
                                         std::filesystem::path folder, fetch::FetchOptions options,
                                         activity::Activity& tasks, std::string detail);
  DownloadStatus status();
  // Raises the cancel flag when a download runs; whether one ran.
  bool cancel();

  struct State;

 private:
  std::shared_ptr<State> state_;
  DownloadStatus copy_;
};

class Segmenter {
 public:
  Segmenter();
  Segmenter(const Segmenter&) = delete;
  Segmenter& operator=(const Segmenter&) = delete;

  bool installed() const;
  std::optional<std::string> remote_endpoint() const { return remote_configured(); }
  // The model folder (empty with a remote endpoint), or the model-needed
  // error: "no folder is set…" as a plain message, the not-installed texts
  // as category 1.
  std::expected<std::filesystem::path, EngineError> require_model();
  // The same with the error as its text.
  std::expected<std::filesystem::path, std::string> model_dir();
  std::vector<std::string> mirrors() const;
  std::expected<bool, std::string> start_download(activity::Activity& tasks);
  bool cancel_download() { return downloader.cancel(); }
  DownloadStatus download_status() { return downloader.status(); }
  bool busy() const;
  bool detail_busy() const;
  bool analyzing() const;
  bool loaded() const;

  // The outcomes of queued jobs; the session's poll drains it.
  worker::Reply outcomes = std::make_shared<Queue<worker::Outcome>>();
  worker::Worker worker;
  // Texts for the next poll to hand to the front end.
  std::vector<std::string> notices;
  std::optional<std::filesystem::path> model_folder;
  std::optional<std::filesystem::path> mirrors_file;
  std::optional<PendingClicks> pending;
  Downloader downloader;
  // Jobs are queued and applied by the poll; otherwise commands wait.
  bool background = false;
  // The clock a waiting command measures its limit with (tests move it).
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
};

// A copy of the shape without detail results (object and prompt shapes:
// no detail, edge 0); other shapes unchanged.
develop::settings::MaskShape strip_detail(const develop::settings::MaskShape& shape);
// The part of the photo worth a second, zoomed-in pass over the stored
// segmentation, for a displayed aspect (width / height); none when the grid
// does not read, holds no object, or the part would cover 0.8 of the photo.
std::optional<Region> detail_region(const develop::settings::SegMask& mask, double aspect);

}  // namespace osprane::engine::segment
