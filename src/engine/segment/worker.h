// The AI-mask worker: one background thread per session that answers
// segmentation jobs in order. Every submitted job is answered exactly once
// on its own reply queue, with its tag unchanged; a queued click, detail or
// prepare job that a later job for the same target makes pointless is
// answered at once as superseded; the job's count is taken back before its
// answer is sent. What a job computes is the runner's business: the model
// runner plugs in here, and without one no job can start.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "develop/local/mask_shape.h"
#include "develop/local/seg_mask.h"
#include "engine/media.h"
#include "engine/segment/click.h"
#include "engine/segment/queue.h"
#include "geom/point.h"

namespace osprane::engine::segment {

// A part of the photo, fractions of its width and height.
struct Region {
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 1.0;
  double y1 = 1.0;
  friend bool operator==(const Region&, const Region&) = default;
};

// Where an outcome goes.
namespace tag {
// A command waiting on a private queue; never applied.
struct Wait {};
// A background analysis; only its error is reported.
struct Prepare {};
// Clicks on an object component; applied while still the pending request.
struct Clicks {
  std::vector<geom::Point> positive;
  std::vector<geom::Point> negative;
  std::uint64_t photo = 0;
  std::uint64_t component = 0;
  std::uint32_t mask = 0;
};
// A text prompt: a new mask, or a new component of `mask` when `to_mask`.
struct Text {
  std::string op;
  std::string text;
  std::optional<std::string> name;
  bool to_mask = false;
  std::uint32_t mask = 0;
  std::uint64_t photo = 0;
};
// A zoomed-in pass: stored while the component's shape (without detail)
// still equals `shape`.
struct Detail {
  develop::settings::MaskShape shape;
  std::uint64_t photo = 0;
  std::uint64_t component = 0;
  std::uint32_t mask = 0;
};
}  // namespace tag
using Tag = std::variant<tag::Wait, tag::Prepare, tag::Clicks, tag::Text, tag::Detail>;

namespace worker {

// One click as the model takes it.
struct ModelClick {
  float x = 0.0f;
  float y = 0.0f;
  bool positive = true;
  friend bool operator==(const ModelClick&, const ModelClick&) = default;
};

namespace kind {
struct Prepare {};
struct Clicks {
  std::vector<ModelClick> clicks;
};
struct Text {
  std::string text;
};
struct Detail {
  std::variant<std::vector<Click>, std::string> prompt;
  Region region;
};
}  // namespace kind
using Kind = std::variant<kind::Prepare, kind::Clicks, kind::Text, kind::Detail>;

// Nothing was found (or the job only prepared the photo).
struct NothingFound {
  friend bool operator==(const NothingFound&, const NothingFound&) = default;
};
// An error text, nothing found, or the segmentation.
using Result = std::variant<std::string, NothingFound, develop::settings::SegMask>;

struct Outcome {
  Result result = NothingFound{};
  Tag tag;
  bool superseded = false;
};
using Reply = std::shared_ptr<Queue<Outcome>>;

struct Job {
  // Renders the model's input picture; taken out by the first render.
  std::optional<media::RenderJob> render;
  Reply reply;
  Kind kind;
  Tag tag;
  std::filesystem::path model_folder;  // empty when a remote server is used
  // The original's path when the caller found the file missing.
  std::optional<std::string> missing_original;
  // Two jobs with equal keys show the same picture; 0 for region jobs.
  std::uint64_t encoding_key = 0;
};

// Counters and flags the worker thread writes and the session reads.
struct Shared {
  std::atomic<std::uint64_t> pending{0};
  std::atomic<std::uint64_t> pending_detail{0};
  std::atomic<bool> loaded{false};
  std::atomic<bool> analyzing{false};
  std::atomic<bool> ended{false};
};

// The model side: computes one job on the worker thread. It may render the
// job (render_rgb) and should keep `loaded` and `analyzing` up to date.
using Runner = std::function<Result(Job& job, Shared& shared)>;

// The photo as 8-bit RGB rows, top to bottom.
struct Pixels {
  std::vector<std::uint8_t> rgb;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// Runs the job's render (at most once per job) with the worker's failure
// texts: "the photo is not available", the missing-file text, or
// "couldn't render the photo for AI masks: {}".
std::expected<Pixels, std::string> render_rgb(Job& job);

// Whether `later` makes `earlier` pointless: clicks and detail passes for
// the same photo, mask and component; preparations of the same picture.
bool supersedes(const Job& later, const Job& earlier);

// How long the worker idles before it lets the model go.
inline constexpr std::chrono::seconds kIdleUnload{600};

class Worker {
 public:
  Worker();
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Counts the job and hands it to the thread, starting the thread when
  // needed; "could not start the AI mask worker: {}" when it cannot start.
  std::optional<std::string> submit(Job job);

  const std::shared_ptr<Shared>& shared() const { return shared_; }
  // Whether the thread was started and has ended.
  bool ended() const;

  // The model runner; none in a build without one.
  Runner runner;
  // Why no job can start without a runner.
  static constexpr std::string_view kNoRunner = "the segmentation model runner is not part of this build";

 private:
  void stop();
  std::shared_ptr<Queue<Job>> jobs_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace worker
}  // namespace osprane::engine::segment
