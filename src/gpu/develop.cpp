#include "gpu/develop.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/log.h"
#include "gpu/exit.h"
#include "gpu/gpu.h"
#include "gpu/render/render.h"
#include "pipeline/lut.h"

namespace osprane::gpu {
namespace {

using develop::settings::DevelopSettings;

// The once-settled slot: a context or the text of the failed attempt.
struct Slot {
  std::once_flag once;
  std::atomic<bool> settled{false};
  std::unique_ptr<ctx::Gpu> gpu;
  std::string failure;
};

Slot& slot() {
  static Slot* s = new Slot();  // lives to the end: renders may still run at exit
  return *s;
}

std::atomic<bool> g_allow_software{false};
std::mutex g_fallback_mutex;
std::optional<std::string> g_last_fallback;

void settle() {
  Slot& s = slot();
  std::call_once(s.once, [&] {
    const std::optional<backend::BackendSet> set = backend::compute_backends();
    if (!set) {
      s.failure = "disabled by OSPRANE_GPU_BACKEND=off";
    } else {
      auto made = backend::with_init_marker(*set, [&] { return ctx::Gpu::create(*set, g_allow_software.load()); });
      if (made) {
        s.gpu = std::move(*made);
      } else {
        s.failure = made.error();
        base::log_warn(kTarget, base::format("gpu: rendering on the CPU: {}", s.failure));
      }
    }
    s.settled.store(true, std::memory_order_release);
  });
}

ctx::Gpu* settled_gpu() {
  Slot& s = slot();
  if (!s.settled.load(std::memory_order_acquire)) return nullptr;
  return s.gpu.get();
}

void set_last_fallback(const std::string& reason) {
  std::lock_guard lock(g_fallback_mutex);
  g_last_fallback = reason;
}

Outcome fallback(std::string reason) {
  set_last_fallback(reason);
  return Outcome{Outcome::Kind::Fallback, std::nullopt, std::move(reason)};
}

bool switches_allow(const pipeline::RenderRequest& request) { return enabled() && handles(request); }

Outcome run(ctx::Gpu& gpu, const pipeline::SharedImage& source, const pipeline::SourceInfo& info,
            const DevelopSettings& settings, const pipeline::RenderRequest& request, pipeline::StageCache* cache,
            const RenderHook& hook) {
  const develop::settings::SettingsView view = pipeline::settings_for(settings, request);
  std::shared_ptr<render::GpuStages> stages = cache ? render::stages_of(*cache) : nullptr;
  (void)ctx::take_failure();
  bool panicked = false;
  render::Output out;
  std::optional<ctx::Failure> scope_failure;
  {
    ctx::RenderScope scope(gpu);
    ctx::ErrorScopes scopes = ctx::ErrorScopes::push(gpu.device());
    ctx::isolated([&] {
      try {
        if (hook) hook(gpu);
        out = render::render(gpu, source, info, *view, request, stages.get());
      } catch (...) {
        panicked = true;
      }
    });
    scope_failure = scopes.pop();
  }
  const std::optional<ctx::Failure> thread_failure = ctx::take_failure();
  if (panicked) {
    base::log_error(kTarget, "gpu: render failed; using the CPU pipeline from now on");
    mark_broken("a GPU render panicked");
    if (stages) stages->clear();
    render::release_shared_source_if(out.shared_upload);
    return fallback("a GPU render panicked; the GPU is not used again");
  }
  std::optional<ctx::Failure> counted;
  if (thread_failure && thread_failure->kind == ctx::FailureKind::TooLarge) {
    counted = thread_failure;
  } else if (scope_failure) {
    counted = scope_failure;
  } else {
    counted = thread_failure;
  }
  if (counted) {
    if (stages) stages->clear();
    // A failed upload must not stay behind for the next render to bind.
    render::release_shared_source_if(out.shared_upload);
    const std::string label = out.rendered ? base::format("{}×{}", out.rendered->image.width, out.rendered->image.height)
                                           : std::string("GPU render");
    // The render's buffers go back before the pool is trimmed.
    out.entry.reset();
    out.rendered.reset();
    std::string reason;
    switch (counted->kind) {
      case ctx::FailureKind::OutOfMemory:
        gpu.trim(0);
        reason = base::format("{}: {}", label, counted->message);
        break;
      case ctx::FailureKind::Device:
        mark_broken(counted->message);
        reason = base::format("{}: {}; the GPU is not used again", label, counted->message);
        break;
      case ctx::FailureKind::TooLarge:
      case ctx::FailureKind::Suspect:
        reason = base::format("{}: {}", label, counted->message);
        break;
    }
    base::log_warn(kTarget, base::format("gpu: rendering on the CPU instead: {}", reason));
    if (std::getenv("OSPRANE_PROFILE")) std::fprintf(stderr, "  gpu fallback to the CPU: %s\n", reason.c_str());
    return fallback(std::move(reason));
  }
  if (!out.rendered) return fallback("GPU render: no image came back");
  if (broken()) return fallback(base::format("device failure during the render: {}", unavailable_reason().value_or("")));
  // Only a sound render's stages are kept for the next one.
  if (stages && out.entry) stages->store(std::move(*out.entry));
  return Outcome{Outcome::Kind::Rendered, std::move(out.rendered), {}};
}

}  // namespace

bool job_may_use_gpu(bool job_allows, const DevelopSettings& settings, const pipeline::RenderRequest& request) {
  if (!job_allows || request.proof) return false;
  if (pipeline::lut::get(settings.profile.id)) return false;
  for (const auto& m : settings.masks)
    if (m.visible && m.refine > 0.0) return false;
  return true;
}

bool handles(const pipeline::RenderRequest& request) {
  return request.kind == pipeline::RenderKind::Rgba8 && !request.proof &&
         !request.overlay.is<pipeline::Overlay::HdrRange>();
}

Outcome try_render(const pipeline::SharedImage& source, const pipeline::SourceInfo& info,
                   const DevelopSettings& settings, const pipeline::RenderRequest& request,
                   pipeline::StageCache* cache) {
  // Nothing is computed before a device is known to be there.
  if (!switches_allow(request)) return {};
  std::optional<exit::Work> guard = exit::enter();
  if (!guard) return {};
  ctx::Gpu* gpu = device();
  if (!gpu) return {};
  const develop::settings::SettingsView effective = settings.effective();
  return run(*gpu, source, info, *effective, request, cache, {});
}

Outcome try_render_on(ctx::Gpu& gpu, const pipeline::SharedImage& source, const pipeline::SourceInfo& info,
                      const DevelopSettings& settings, const pipeline::RenderRequest& request,
                      pipeline::StageCache* cache, const RenderHook& hook) {
  if (!switches_allow(request)) return {};
  std::optional<exit::Work> guard = exit::enter();
  if (!guard) return {};
  const develop::settings::SettingsView effective = settings.effective();
  return run(gpu, source, info, *effective, request, cache, hook);
}

ctx::Gpu* device() {
  if (switched_off()) return settled_gpu();
  if (slot().settled.load(std::memory_order_acquire)) return slot().gpu.get();
  std::optional<exit::Work> guard = exit::enter();
  if (!guard) return nullptr;
  settle();
  return slot().gpu.get();
}

bool available() { return enabled() && device() != nullptr; }

bool ready() {
  const std::optional<std::string> off = switched_off();
  const bool env_off = off && off->starts_with("disabled by OSPRANE_GPU");
  return env_off || slot().settled.load(std::memory_order_acquire);
}

std::optional<std::string> unavailable_reason() {
  if (const auto off = switched_off()) return off;
  if (shutting_down()) return std::string("Pellora is closing");
  if (broken()) return base::format("stopped after a GPU failure: {}", broken_reason().value_or("device error"));
  Slot& s = slot();
  if (s.settled.load(std::memory_order_acquire) && !s.gpu) return s.failure;
  return std::nullopt;
}

std::optional<std::string> last_fallback() {
  std::lock_guard lock(g_fallback_mutex);
  return g_last_fallback;
}

std::optional<std::string> adapter_name() {
  const ctx::Gpu* gpu = device();
  if (!gpu) return std::nullopt;
  return base::format("{} ({})", gpu->info().name, gpu->info().backend);
}

std::uint64_t stage_bytes(const pipeline::StageCache& cache) {
  const auto stages = render::peek_stages(cache);
  return stages ? stages->bytes() : 0;
}

std::uint64_t shared_source_bytes() { return render::shared_source_bytes(); }

Memory memory() { return {ctx::allocated_bytes(), ctx::pooled_bytes(), ctx::retired_bytes()}; }

void warm_up() {
  if (switched_off() || broken() || slot().settled.load(std::memory_order_acquire)) return;
  try {
    std::thread t([] {
      pthread_setname_np(pthread_self(), "qv-gpu-init");
      (void)device();
    });
    t.detach();
  } catch (const std::exception&) {
    // No thread: the first render creates the device itself.
  }
}

namespace {
void trim_to(std::uint64_t bytes) {
  ctx::Gpu* gpu = settled_gpu();
  if (!gpu) return;
  std::optional<exit::Work> guard = exit::enter();
  if (!guard) return;
  if (bytes == 0) render::release_shared_source();
  gpu->trim(bytes);
}
}  // namespace

void set_pool_limit(std::uint64_t bytes) {
  ctx::set_pool_limit(bytes);
  trim_to(bytes);
}

void trim_pool(std::uint64_t bytes) { trim_to(bytes); }

void allow_software_adapter(bool allow) { g_allow_software.store(allow); }

}  // namespace osprane::gpu
