#include "engine/segment/segmenter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "base/thread_name.h"

namespace osprane::engine::segment {

namespace fs = std::filesystem;

bool is_model_dir(const fs::path& folder) {
  std::error_code ec;
  for (const char* name : {"model.safetensors", "vocab.json", "merges.txt"}) {
    if (!fs::is_regular_file(folder / name, ec)) return false;
  }
  return true;
}

std::optional<std::string> remote_configured() {
  const char* value = std::getenv("OSPRANE_SAM3_REMOTE");
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (base::trim_white_space(text).empty()) return std::nullopt;
  return text;
}

std::vector<fetch::FileSpec> weight_files() {
  std::vector<fetch::FileSpec> files;
  files.push_back({"model.safetensors", kWeightsBytes, std::nullopt, kWeightsBytes});
  files.push_back({"vocab.json", std::nullopt, std::nullopt, std::uint64_t{64} << 20});
  files.push_back({"merges.txt", std::nullopt, std::nullopt, std::uint64_t{64} << 20});
  return files;
}

json::Value to_json(const DownloadStatus& status) {
  json::Value out = json::Value::object();
  out.insert("running", status.running);
  out.insert("done", status.done);
  out.insert("total", status.total);
  out.insert("file", status.file);
  out.insert("error", status.error ? json::Value(*status.error) : json::Value());
  out.insert("cancelled", status.cancelled);
  out.insert("finished", status.finished);
  return out;
}

// ---- The download ----

struct Downloader::State {
  std::atomic<bool> running{false};
  std::atomic<bool> finished{false};
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::mutex text_mutex;
  std::string file;
  std::optional<std::string> error;
  bool cancelled = false;
};

namespace {

// Sets `running` back when the download thread ends, however it ends.
struct SegRunningGuard {
  std::shared_ptr<Downloader::State> state;
  ~SegRunningGuard() {
    if (state) state->running = false;
  }
};

void seg_download_body(std::shared_ptr<Downloader::State> state, activity::TaskGuard task,
                       std::vector<fetch::FileSpec> files, std::vector<std::string> mirrors, fs::path folder,
                       fetch::FetchOptions options) {
  base::set_thread_name("sam3-download");
  SegRunningGuard guard{state};
  std::string last_file;
  std::optional<std::string> failure;
  bool cancelled = false;
  try {
    auto result = fetch::download(files, mirrors, folder, options, state->cancel, [&](const fetch::Progress& p) {
      state->done = p.done;
      state->total = p.total;
      task.progress(p.total != 0 ? std::min(p.done, p.total) : p.done, p.total);
      if (p.file != last_file) {
        last_file = p.file;
        std::lock_guard lock(state->text_mutex);
        state->file = p.file;
      }
    });
    if (result) {
      state->finished = true;
      base::log_info("osprane_engine::segment::download",
                     base::format("SAM 3 model downloaded to {}", folder.string()));
    } else {
      failure = result.error().display();
      cancelled = result.error().kind == fetch::DownloadErrorKind::Cancelled;
    }
  } catch (...) {
    failure = "the download failed unexpectedly";
  }
  if (failure) base::log_warn("osprane_engine::segment::download", base::format("SAM 3 download: {}", *failure));
  std::lock_guard lock(state->text_mutex);
  state->cancelled = cancelled;
  state->error = failure;
}

}  // namespace

Downloader::Downloader() : state_(std::make_shared<State>()) {}

std::expected<bool, std::string> Downloader::start(std::vector<fetch::FileSpec> files,
                                                   std::vector<std::string> mirrors, fs::path folder,
                                                   fetch::FetchOptions options, activity::Activity& tasks,
                                                   std::string detail) {
  if (state_->running.exchange(true)) return false;
  state_->cancel->store(false);
  state_->finished = false;
  state_->done = 0;
  std::uint64_t total = 0;
  for (const auto& f : files) total += f.size.value_or(0);
  state_->total = total;
  {
    std::lock_guard lock(state_->text_mutex);
    state_->file.clear();
    state_->error.reset();
    state_->cancelled = false;
  }
  copy_.file.clear();
  copy_.error.reset();
  copy_.cancelled = false;
  activity::TaskGuard task =
      tasks.start("download", "Downloading model", activity::TaskCancel::shared(state_->cancel));
  task.set_unit(activity::Unit::Bytes);
  task.detail(detail);
  task.progress(0, total);
  try {
    std::thread(seg_download_body, state_, std::move(task), std::move(files), std::move(mirrors), std::move(folder),
                std::move(options))
        .detach();
  } catch (const std::system_error& e) {
    state_->running = false;
    return std::unexpected(base::format("could not start the download: {}", e.what()));
  }
  return true;
}

DownloadStatus Downloader::status() {
  std::unique_lock lock(state_->text_mutex, std::try_to_lock);
  if (lock.owns_lock()) {
    copy_.file = state_->file;
    copy_.error = state_->error;
    copy_.cancelled = state_->cancelled;
  }
  DownloadStatus out = copy_;
  out.running = state_->running;
  out.done = state_->done;
  out.total = state_->total;
  out.finished = state_->finished;
  return out;
}

bool Downloader::cancel() {
  if (!state_->running) return false;
  state_->cancel->store(true);
  return true;
}

// ---- The service ----

Segmenter::Segmenter() = default;

bool Segmenter::installed() const { return model_folder && is_model_dir(*model_folder); }

std::expected<fs::path, EngineError> Segmenter::require_model() {
  if (remote_configured()) return fs::path();
  if (!model_folder) return std::unexpected(EngineError::message(std::string(kNoFolder)));
  if (is_model_dir(*model_folder)) return *model_folder;
  const DownloadStatus status = download_status();
  if (status.running) {
    std::uint64_t percent = 0;
    if (status.total != 0) {
      const std::uint64_t product = status.done > std::numeric_limits<std::uint64_t>::max() / 100
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : status.done * 100;
      percent = product / status.total;
    }
    return std::unexpected(EngineError::categorized(
        kModelNeededCategory,
        base::format("The SAM 3 model is not installed yet: it is downloading ({} %).", percent)));
  }
  return std::unexpected(EngineError::categorized(
      kModelNeededCategory,
      base::format("The SAM 3 model is not installed. Download it (about {:.1f} GB, {}) when Pellora offers it, with "
                   "`segment.model.download {{\"acknowledged\": true}}`, or put model.safetensors, vocab.json and "
                   "merges.txt in {}.",
                   static_cast<double>(kWeightsBytes) / 1e9, kWeightsLicence, model_folder->string())));
}

std::expected<fs::path, std::string> Segmenter::model_dir() {
  auto dir = require_model();
  if (!dir) return std::unexpected(dir.error().display());
  return *dir;
}

std::vector<std::string> Segmenter::mirrors() const {
  const char* value = std::getenv("OSPRANE_SAM3_MIRRORS");
  std::optional<std::string_view> text;
  if (value != nullptr && base::is_valid_utf8(value)) text = std::string_view(value);
  return fetch::mirrors(text, mirrors_file, {});
}

std::expected<bool, std::string> Segmenter::start_download(activity::Activity& tasks) {
  if (!model_folder) return std::unexpected(std::string(kNoFolder));
  if (is_model_dir(*model_folder)) return false;
  auto locations = mirrors();
  if (locations.empty()) return std::unexpected(std::string(kNoMirrors));
  fetch::FetchOptions options;
  options.connect_timeout = std::chrono::seconds(15);
  options.stall_timeout = std::chrono::seconds(60);
  options.attempts = 3;
  return downloader.start(weight_files(), std::move(locations), *model_folder, std::move(options), tasks, "SAM 3");
}

bool Segmenter::busy() const {
  if (worker.ended()) return false;
  return worker.shared()->pending.load() != 0;
}
bool Segmenter::detail_busy() const {
  if (worker.ended()) return false;
  return worker.shared()->pending_detail.load() != 0;
}
bool Segmenter::analyzing() const {
  if (worker.ended()) return false;
  return worker.shared()->analyzing.load();
}
bool Segmenter::loaded() const { return worker.shared()->loaded.load(); }

// ---- Detail passes ----

develop::settings::MaskShape strip_detail(const develop::settings::MaskShape& shape) {
  develop::settings::MaskShape copy = shape;
  if (auto* object = copy.as<develop::settings::MaskShape::Object>()) {
    object->detail.clear();
    object->edge = 0.0;
  } else if (auto* prompt = copy.as<develop::settings::MaskShape::Prompt>()) {
    prompt->detail.clear();
    prompt->edge = 0.0;
  }
  return copy;
}

std::optional<Region> detail_region(const develop::settings::SegMask& mask, double aspect) {
  const auto logits = mask.logits();
  if (!logits) return std::nullopt;
  const auto bounds = mask.bounds();
  const std::size_t n = mask.side;
  if (!bounds || n == 0 || logits->empty()) return std::nullopt;
  std::size_t min_c = n, min_r = n, max_c = 0, max_r = 0;
  bool any = false;
  for (std::size_t i = 0; i < logits->size(); ++i) {
    if (!((*logits)[i] > 0.0f)) continue;
    const std::size_t c = i % n, r = i / n;
    min_c = std::min(min_c, c);
    min_r = std::min(min_r, r);
    max_c = std::max(max_c, c + 1);
    max_r = std::max(max_r, r + 1);
    any = true;
  }
  if (!any) return std::nullopt;
  const double rw_ = bounds->x1 - bounds->x0, rh_ = bounds->y1 - bounds->y0;
  const double dn = static_cast<double>(n);
  const double x0 = bounds->x0 + (static_cast<double>(min_c) / dn) * rw_;
  const double x1 = bounds->x0 + (static_cast<double>(max_c) / dn) * rw_;
  const double y0 = bounds->y0 + (static_cast<double>(min_r) / dn) * rh_;
  const double y1 = bounds->y0 + (static_cast<double>(max_r) / dn) * rh_;
  const double w = x1 - x0, h = y1 - y0;
  if (w * h > 0.4) return std::nullopt;
  const double a = std::isfinite(aspect) ? std::clamp(aspect, 0.1, 10.0) : 1.0;
  const double W = w * a;
  const double m = 0.5 * (std::isnan(h) ? W : std::max(W, h));
  const double s = 0.12 * std::max(a, 1.0);
  double rw = std::max(W + m, s);
  double rh = std::max(h + m, s);
  rw = std::min(std::max(rw, rh / 2.0), a);
  rh = std::min(std::max(rh, rw / 2.0), 1.0);
  double left = a * (x0 + x1) / 2.0 - rw / 2.0;
  double top = (y0 + y1) / 2.0 - rh / 2.0;
  if (left < 0.0) left = 0.0;
  if (top < 0.0) top = 0.0;
  left = std::min(left, std::max(a - rw, 0.0));
  top = std::min(top, std::max(1.0 - rh, 0.0));
  Region region{left / a, top, (left + rw) / a, top + rh};
  if ((region.x1 - region.x0) * (region.y1 - region.y0) >= 0.8) return std::nullopt;
  return region;
}

}  // namespace osprane::engine::segment
