#include "engine/segment/worker.h"

#include <deque>
#include <exception>
#include <system_error>
#include <utility>

#include "base/format.h"
#include "base/log.h"
#include "base/thread_name.h"

namespace osprane::engine::segment::worker {

namespace {

bool segw_is_detail(const Job& job) { return std::holds_alternative<kind::Detail>(job.kind); }

void segw_take_count(Shared& shared, bool detail) {
  auto& counter = detail ? shared.pending_detail : shared.pending;
  std::uint64_t now = counter.load();
  while (now > 0 && !counter.compare_exchange_weak(now, now - 1)) {
  }
}

// Answers the job: its count first, then the outcome (a gone receiver is
// no error).
void segw_answer(Shared& shared, Job& job, Result result, bool superseded) {
  segw_take_count(shared, segw_is_detail(job));
  if (job.reply) job.reply->send(Outcome{std::move(result), std::move(job.tag), superseded});
}

Result segw_process(const Runner& runner, Job& job, Shared& shared) {
  if (!runner) return std::string("could not start the AI mask worker: ") + std::string(Worker::kNoRunner);
  try {
    return runner(job, shared);
  } catch (const std::exception& e) {
    base::log_error("osprane_engine::segment", base::format("SAM 3 panicked: {}", e.what()));
  } catch (...) {
    base::log_error("osprane_engine::segment", "SAM 3 panicked: ");
  }
  shared.loaded = false;
  shared.analyzing = false;
  return std::string("the AI model failed unexpectedly (it will be reloaded on the next try)");
}

void segw_run(std::shared_ptr<Queue<Job>> jobs, std::shared_ptr<Shared> shared, Runner runner) {
  base::set_thread_name("sam3");
  std::deque<Job> queue;
  for (;;) {
    if (queue.empty()) {
      auto next = jobs->receive_for(kIdleUnload);
      if (!next) {
        if (jobs->closed()) break;
        if (shared->loaded.exchange(false)) {
          base::log_info("osprane_engine::segment", base::format("SAM 3 unloaded after {} minutes without use", 10));
        }
        continue;
      }
      queue.push_back(std::move(*next));
    }
    while (auto more = jobs->try_receive()) queue.push_back(std::move(*more));
    Job job = std::move(queue.front());
    queue.pop_front();
    bool skipped = false;
    for (const Job& later : queue) {
      if (supersedes(later, job)) {
        skipped = true;
        break;
      }
    }
    if (skipped) {
      segw_answer(*shared, job, NothingFound{}, true);
      continue;
    }
    Result result = segw_process(runner, job, *shared);
    segw_answer(*shared, job, std::move(result), false);
  }
  // Whatever is left is still answered once, as nothing found.
  while (!queue.empty()) {
    segw_answer(*shared, queue.front(), NothingFound{}, true);
    queue.pop_front();
  }
  shared->ended = true;
}

}  // namespace

std::expected<Pixels, std::string> render_rgb(Job& job) {
  if (!job.render) return std::unexpected(std::string("the photo is not available"));
  media::RenderJob render = std::move(*job.render);
  job.render.reset();
  media::RenderResult result = media::RenderJob::run(std::move(render));
  if (!result.rendered) {
    if (job.missing_original) {
      return std::unexpected(base::format(
          "This photo's file is missing (moved or deleted), so it can't be analyzed for AI masks: {}. Library ▸ "
          "Find Missing Photos can relink it.",
          *job.missing_original));
    }
    return std::unexpected(base::format("couldn't render the photo for AI masks: {}", result.rendered.error()));
  }
  const auto& image = result.rendered->image;
  Pixels out;
  out.width = static_cast<std::uint32_t>(image.width);
  out.height = static_cast<std::uint32_t>(image.height);
  out.rgb.reserve(image.pixels.size() * 3);
  for (const auto& p : image.pixels) {
    out.rgb.push_back(p[0]);
    out.rgb.push_back(p[1]);
    out.rgb.push_back(p[2]);
  }
  return out;
}

bool supersedes(const Job& later, const Job& earlier) {
  if (later.tag.index() != earlier.tag.index()) return false;
  if (const auto* a = std::get_if<tag::Prepare>(&earlier.tag)) {
    (void)a;
    return later.encoding_key == earlier.encoding_key;
  }
  if (const auto* a = std::get_if<tag::Clicks>(&earlier.tag)) {
    const auto& b = std::get<tag::Clicks>(later.tag);
    return a->photo == b.photo && a->component == b.component && a->mask == b.mask;
  }
  if (const auto* a = std::get_if<tag::Detail>(&earlier.tag)) {
    const auto& b = std::get<tag::Detail>(later.tag);
    return a->photo == b.photo && a->component == b.component && a->mask == b.mask;
  }
  return false;
}

Worker::Worker() : shared_(std::make_shared<Shared>()) {}

Worker::~Worker() { stop(); }

void Worker::stop() {
  if (jobs_) jobs_->close();
  if (thread_.joinable()) thread_.join();
  jobs_.reset();
}

bool Worker::ended() const { return thread_.joinable() && shared_->ended.load(); }

std::optional<std::string> Worker::submit(Job job) {
  if (ended()) {
    stop();
    shared_ = std::make_shared<Shared>();
  }
  const bool detail = segw_is_detail(job);
  (detail ? shared_->pending_detail : shared_->pending) += 1;
  if (jobs_) {
    if (jobs_->send(std::move(job))) return std::nullopt;
    // Closed queues keep the job; nothing reaches here with a live thread.
  }
  if (!runner) {
    segw_take_count(*shared_, detail);
    return base::format("could not start the AI mask worker: {}", kNoRunner);
  }
  auto jobs = std::make_shared<Queue<Job>>();
  try {
    std::thread thread(segw_run, jobs, shared_, runner);
    stop();
    thread_ = std::move(thread);
  } catch (const std::system_error& e) {
    segw_take_count(*shared_, detail);
    return base::format("could not start the AI mask worker: {}", e.what());
  }
  jobs_ = std::move(jobs);
  if (!jobs_->send(std::move(job))) return std::string("the AI mask worker stopped");
  return std::nullopt;
}

}  // namespace osprane::engine::segment::worker
