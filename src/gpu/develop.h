// The front door of the GPU develop render: whether a render may go to the
// graphics processor, the render with its fallback protocol (declined,
// rendered, or a reason for rendering on the processor), the once-settled
// render context with its background warm-up, and the status the shell and
// the interface read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "gpu/ctx.h"
#include "pipeline/render.h"
#include "pipeline/request.h"
#include "pipeline/stage_cache.h"

namespace osprane::gpu {

inline constexpr std::string_view kTarget = "osprane_gpu";

struct Outcome {
  enum class Kind : std::uint8_t { Declined, Rendered, Fallback };
  Kind kind = Kind::Declined;
  std::optional<pipeline::Rendered> rendered;
  std::string reason;  // with Fallback
};

// Whether the develop job may offer a render to the GPU at all: the job
// allows it, the profile is not a registered LUT profile, no visible mask
// refines its edges and the request carries no soft proof.
bool job_may_use_gpu(bool job_allows, const develop::settings::DevelopSettings& settings,
                     const pipeline::RenderRequest& request);

// The plain display rendition without soft proof or HDR visualisation.
bool handles(const pipeline::RenderRequest& request);

Outcome try_render(const pipeline::SharedImage& source, const pipeline::SourceInfo& info,
                   const develop::settings::DevelopSettings& settings, const pipeline::RenderRequest& request,
                   pipeline::StageCache* cache);

// Work run inside the render's error boundary before the render itself;
// tests inject failures with it.
using RenderHook = std::function<void(ctx::Gpu&)>;

// try_render on a context of the caller's choosing (after the same switch
// and request checks).
Outcome try_render_on(ctx::Gpu& gpu, const pipeline::SharedImage& source, const pipeline::SourceInfo& info,
                      const develop::settings::DevelopSettings& settings, const pipeline::RenderRequest& request,
                      pipeline::StageCache* cache, const RenderHook& hook = {});

// The render context, created on first use (never retried after a failure).
ctx::Gpu* device();
bool available();
bool ready();
std::optional<std::string> unavailable_reason();
std::optional<std::string> last_fallback();
std::optional<std::string> adapter_name();
std::uint64_t stage_bytes(const pipeline::StageCache& cache);
std::uint64_t shared_source_bytes();

struct Memory {
  std::uint64_t allocated = 0;
  std::uint64_t pooled = 0;
  std::uint64_t retired = 0;
};
Memory memory();

// Starts device creation on a background thread named "qv-gpu-init".
void warm_up();
void set_pool_limit(std::uint64_t bytes);
void trim_pool(std::uint64_t bytes);

// Lets the context be made on a processor-emulated adapter (tools asked to,
// and tests). Must come before the first device().
void allow_software_adapter(bool allow);

}  // namespace osprane::gpu
