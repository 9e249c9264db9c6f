#include "gpu/ctx.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <future>
#include <limits>

#include <tbb/task_arena.h>

#include "base/contract.h"
#include "base/format.h"
#include "base/log.h"
#include "base/parallel.h"
#include "base/text.h"
#include "gpu/gpu.h"
#include "gpu/kernels.h"

namespace osprane::gpu::ctx {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint32_t kStorage = vk::usage::kStorage | vk::usage::kCopySrc | vk::usage::kCopyDst;

std::atomic<std::uint64_t> g_allocated{0};
std::atomic<std::uint64_t> g_pooled{0};
std::atomic<std::uint64_t> g_retired{0};
std::atomic<std::uint64_t> g_pool_limit{kDefaultPoolLimit};

void sub(std::atomic<std::uint64_t>& counter, std::uint64_t v) {
  std::uint64_t cur = counter.load();
  while (!counter.compare_exchange_weak(cur, cur >= v ? cur - v : 0)) {
  }
}

void log_info(std::string_view text) { base::log(base::LogLevel::Info, kTarget, text); }
void log_error(std::string_view text) { base::log(base::LogLevel::Error, kTarget, text); }

// This thread's render state.
struct ThreadState {
  std::optional<Failure> failure;
  int in_render = 0;
  std::vector<std::pair<Gpu*, Tracked>> retired;
  ~ThreadState() {
    for (auto& [gpu, t] : retired) {
      sub(g_retired, t.size);
      sub(g_allocated, t.size);
    }
  }
};

ThreadState& thread_state() {
  thread_local ThreadState state;
  return state;
}

std::vector<Tracked> take_retired(Gpu* gpu) {
  auto& list = thread_state().retired;
  std::vector<Tracked> out;
  for (std::size_t i = 0; i < list.size();) {
    if (list[i].first == gpu) {
      sub(g_retired, list[i].second.size);
      out.push_back(std::move(list[i].second));
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  return out;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

std::string strip_suffixes(std::string s, std::string_view suffix) {
  while (s.size() >= suffix.size() && std::string_view(s).substr(s.size() - suffix.size()) == suffix) {
    s.resize(s.size() - suffix.size());
  }
  return s;
}

}  // namespace

void fail(FailureKind kind, std::string message) {
  auto& f = thread_state().failure;
  if (!f) f = Failure{kind, std::move(message)};
}

bool failed() { return thread_state().failure.has_value(); }

std::optional<Failure> take_failure() { return std::exchange(thread_state().failure, std::nullopt); }

std::uint64_t allocated_bytes() { return g_allocated.load(); }
std::uint64_t pooled_bytes() { return g_pooled.load(); }
std::uint64_t retired_bytes() { return g_retired.load(); }
std::uint64_t pool_limit() { return g_pool_limit.load(); }
void set_pool_limit(std::uint64_t bytes) { g_pool_limit.store(bytes); }

std::optional<LimitsCap> parse_limits(std::string_view text) {
  if (!base::is_valid_utf8(text)) return std::nullopt;
  std::string t = backend::lower_ascii(base::trim_white_space(text));
  if (t == "default" || t == "webgpu" || t == "downlevel") return LimitsCap{128 * kMiB, 256 * kMiB};
  t = strip_suffixes(std::move(t), "mib");
  t = strip_suffixes(std::move(t), "mb");
  std::string_view digits = base::trim_white_space(t);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (n == 0) n = 1;
  // n MiB and 2n MiB saturate instead of wrapping round to a tiny limit.
  return LimitsCap{saturating_mul(n, kMiB), saturating_mul(n, 2 * kMiB)};
}

Groups groups2(std::uint32_t width, std::uint32_t height, std::uint32_t wx, std::uint32_t wy) {
  const auto up = [](std::uint32_t a, std::uint32_t b) { return std::max<std::uint32_t>(1, a / b + (a % b != 0)); };
  return {up(width, wx), up(height, wy), 1};
}

// ---- Buf ----

Buf::Buf(Buf&& other) noexcept : gpu_(other.gpu_), tracked_(std::move(other.tracked_)), len_(other.len_) {
  other.tracked_.reset();
}

Buf& Buf::operator=(Buf&& other) noexcept {
  if (this != &other) {
    give_back();
    gpu_ = other.gpu_;
    tracked_ = std::move(other.tracked_);
    other.tracked_.reset();
    len_ = other.len_;
  }
  return *this;
}

Buf::~Buf() { give_back(); }

void Buf::give_back() {
  if (tracked_ && gpu_) gpu_->give_back(std::move(*tracked_));
  tracked_.reset();
}

const vk::Buffer& Buf::raw() const {
  base::require(tracked_.has_value(), "live buffer");
  return tracked_->buffer;
}

// ---- creation ----

std::expected<std::unique_ptr<Gpu>, std::string> Gpu::create(backend::BackendSet backends, bool allow_software) {
  auto instance = vk::Instance::create(backend::instance_flags_from_env({}));
  if (!instance) return std::unexpected(base::format("no GPU adapter among {} ({})", backends.text(), instance.error()));
  auto adapter = instance->request_adapter();
  if (!adapter) return std::unexpected(base::format("no GPU adapter among {} ({})", backends.text(), adapter.error()));
  const vk::AdapterInfo& ai = adapter->info();
  if (ai.type == vk::DeviceType::Cpu && !allow_software) {
    log_info(base::format("gpu: only a software adapter ({}), using the CPU pipeline", ai.name));
    return std::unexpected(base::format("software adapter ({}) skipped: the CPU pipeline is faster", ai.name));
  }
  vk::Limits limits = adapter->limits();
  if (limits.max_storage_buffers_per_shader_stage < 10) {
    log_info(base::format("gpu: {} has too few storage buffers per stage", ai.name));
    return std::unexpected(base::format("{} has too few storage buffers per shader stage ({} < 10)", ai.name,
                                        limits.max_storage_buffers_per_shader_stage));
  }
  if (const char* env = std::getenv("OSPRANE_GPU_LIMITS")) {
    if (const auto cap = parse_limits(env)) {
      limits.max_storage_buffer_binding_size = std::min(limits.max_storage_buffer_binding_size, cap->binding);
      limits.max_buffer_size = std::min(limits.max_buffer_size, cap->buffer);
      log_info(base::format("gpu: OSPRANE_GPU_LIMITS: storage bindings ≤ {} MiB, buffers ≤ {} MiB", cap->binding / kMiB,
                        cap->buffer / kMiB));
    }
  }
  auto device = adapter->request_device("osprane", limits);
  if (!device) return std::unexpected(base::format("{}: device creation failed ({})", ai.name, device.error()));

  std::unique_ptr<Gpu> gpu(new Gpu());
  gpu->info_ = ai;
  gpu->device_ = *device;
  gpu->device_.set_uncaptured_error_callback([](const vk::Error& e) {
    log_error(base::format("gpu: {}", e.message));
    mark_broken(base::format("device error: {}", e.message));
  });
  gpu->device_.set_device_lost_callback([](std::string_view reason, std::string_view message) {
    log_error(base::format("gpu: device lost ({}): {}", reason, message));
    mark_broken(base::format("device lost ({}): {}", reason, message));
  });

  gpu->device_.push_error_scope(vk::ErrorFilter::Validation);
  gpu->device_.push_error_scope(vk::ErrorFilter::Internal);
  // Every entry point compiles on its own; the compiles run in parallel.
  struct Job {
    const kernels::Module* module;
    const kernels::EntryPoint* entry;
    std::expected<std::vector<std::uint32_t>, std::string> spirv;
  };
  std::vector<Job> jobs;
  for (const auto& m : kernels::modules()) {
    for (const auto& e : m.entries) jobs.push_back({&m, &e, {}});
  }
  base::parallel_ranges(jobs.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) jobs[i].spirv = vk::compile_glsl(kernels::entry_source(*jobs[i].module, *jobs[i].entry));
  });
  std::optional<std::string> compile_error;
  std::unordered_map<const kernels::Module*, vk::BindGroupLayout> layouts;
  for (Job& j : jobs) {
    if (!j.spirv) {
      if (!compile_error) compile_error = base::format("{}: {}", j.entry->name, j.spirv.error());
      continue;
    }
    auto [it, fresh] = layouts.try_emplace(j.module);
    const auto n = static_cast<std::uint32_t>(j.module->bindings.size());
    if (fresh) it->second = gpu->device_.create_bind_group_layout(n + 1);
    Kernel k{gpu->device_.create_compute_pipeline(j.entry->name, it->second, *j.spirv), it->second, n};
    gpu->kernels_.emplace(std::string(j.entry->name), std::move(k));
    gpu->spirv_.emplace_back(std::string(j.entry->name), std::move(*j.spirv));
  }
  const auto internal = gpu->device_.pop_error_scope();
  const auto validation = gpu->device_.pop_error_scope();
  std::optional<std::string> build_error = compile_error;
  if (!build_error && internal) build_error = internal->message;
  if (!build_error && validation) build_error = validation->message;
  if (build_error) {
    log_error(base::format("gpu: kernels failed to build on {}: {}", ai.name, *build_error));
    return std::unexpected(base::format("{}: kernels failed to build ({})", ai.name, *build_error));
  }
  gpu->dummy_ = gpu->device_.create_buffer("dummy", 16, vk::usage::kStorage);
  gpu->largest_ = std::min(limits.max_storage_buffer_binding_size, limits.max_buffer_size);
  log_info(base::format("gpu: {} ({}), buffers ≤ {} MiB", ai.name, ai.backend, gpu->largest_ / kMiB));
  return gpu;
}

Gpu::~Gpu() {
  std::lock_guard lock(pool_mutex_);
  for (const Tracked& t : pool_) {
    sub(g_pooled, t.size);
    sub(g_allocated, t.size);
  }
  pool_.clear();
}

// ---- buffers ----

std::optional<Buf> Gpu::too_large(std::uint64_t bytes) {
  if (bytes <= largest_) return std::nullopt;
  fail(FailureKind::TooLarge, base::format("a {} MiB buffer exceeds the device's {} MiB storage-buffer limit",
                                           bytes / kMiB + (bytes % kMiB != 0), largest_ / kMiB));
  Tracked t{device_.create_buffer("placeholder", 16, kStorage), 16};
  g_allocated += 16;
  return Buf(this, std::move(t), 0);
}

Buf Gpu::buffer(std::size_t words) {
  const std::uint64_t bytes = saturating_mul(4, std::max<std::size_t>(words, 1));
  if (auto placeholder = too_large(bytes)) {
    placeholder->len_ = words;
    return std::move(*placeholder);
  }
  const std::uint64_t most = bytes + bytes / 4;
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool busy_fit = false;
    {
      std::lock_guard lock(pool_mutex_);
      std::optional<std::size_t> best;
      for (std::size_t i = 0; i < pool_.size(); ++i) {
        const Tracked& t = pool_[i];
        if (t.size < bytes || t.size > most) continue;
        // A buffer still named by submitted work is not lent again until
        // its submission's fence has signalled.
        if (!t.buffer.idle()) {
          busy_fit = true;
          continue;
        }
        if (!best || t.size < pool_[*best].size) best = i;
      }
      if (best) {
        Tracked t = std::move(pool_[*best]);
        if (*best + 1 != pool_.size()) pool_[*best] = std::move(pool_.back());
        pool_.pop_back();
        sub(g_pooled, t.size);
        return Buf(this, std::move(t), words);
      }
    }
    if (!busy_fit) break;
    // Learn which submissions have finished since, without waiting.
    (void)device_.poll(false, std::chrono::milliseconds(0));
  }
  Tracked t{device_.create_buffer("", bytes, kStorage), bytes};
  g_allocated += bytes;
  return Buf(this, std::move(t), words);
}

Buf Gpu::upload(std::span<const std::uint32_t> words) {
  if (words.empty()) return buffer(1);
  const std::uint64_t bytes = 4ull * words.size();
  if (auto placeholder = too_large(bytes)) {
    placeholder->len_ = words.size();
    return std::move(*placeholder);
  }
  Tracked t{device_.create_buffer_init("", words, kStorage), bytes};
  g_allocated += bytes;
  return Buf(this, std::move(t), words.size());
}

void Gpu::give_back(Tracked tracked) {
  auto& state = thread_state();
  if (state.in_render > 0) {
    g_retired += tracked.size;
    state.retired.emplace_back(this, std::move(tracked));
    return;
  }
  std::vector<Tracked> one;
  one.push_back(std::move(tracked));
  pool(std::move(one));
}

void Gpu::pool(std::vector<Tracked> buffers) {
  bool added = false;
  {
    std::lock_guard lock(pool_mutex_);
    for (Tracked& t : buffers) {
      if (!t.buffer.valid()) {
        sub(g_allocated, t.size);
        continue;
      }
      g_pooled += t.size;
      pool_.push_back(std::move(t));
      added = true;
    }
  }
  if (added) trim(g_pool_limit.load());
}

void Gpu::trim(std::uint64_t keep) {
  std::vector<Tracked> removed;
  {
    std::lock_guard lock(pool_mutex_);
    std::uint64_t total = 0;
    for (const Tracked& t : pool_) total += t.size;
    std::size_t drop = 0;
    while (drop < pool_.size() && total > keep) {
      total -= pool_[drop].size;
      ++drop;
    }
    for (std::size_t i = 0; i < drop; ++i) removed.push_back(std::move(pool_[i]));
    pool_.erase(pool_.begin(), pool_.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  for (const Tracked& t : removed) {
    sub(g_pooled, t.size);
    sub(g_allocated, t.size);
  }
  // The device object of a removed buffer still named by running work lives
  // on in its submission until the fence signals (and for good after a
  // timeout or a lost device).
  if (!removed.empty()) {
    removed.clear();
    (void)device_.poll(false, std::chrono::milliseconds(0));
  }
}

std::vector<std::uint64_t> Gpu::pool_sizes() const {
  std::lock_guard lock(pool_mutex_);
  std::vector<std::uint64_t> out;
  for (const Tracked& t : pool_) out.push_back(t.size);
  return out;
}

// ---- work ----

namespace {
thread_local std::uint64_t t_dispatches = 0;
}  // namespace

std::uint64_t thread_dispatches() { return t_dispatches; }

void Gpu::run(vk::CommandEncoder& encoder, std::string_view name, std::span<const std::uint32_t> params,
              std::span<const Buf* const> buffers, Groups groups) {
  if (failed()) return;
  ++t_dispatches;
  const auto it = kernels_.find(std::string(name));
  if (it == kernels_.end()) {
    fail(FailureKind::Device, base::format("unknown kernel {}", name));
    return;
  }
  const Kernel& k = it->second;
  base::require(buffers.size() == k.bindings, base::format("{}: binding count", name));
  const std::uint32_t zero = 0;
  const vk::Buffer p = device_.create_buffer_init("params", params.empty() ? std::span(&zero, 1) : params, vk::usage::kStorage);
  std::vector<vk::Buffer> bound;
  bound.reserve(buffers.size() + 1);
  bound.push_back(p);
  for (const Buf* b : buffers) bound.push_back(b ? b->raw() : dummy_);
  const vk::BindGroup group = device_.create_bind_group(k.layout, bound);
  encoder.dispatch(k.pipeline, group, groups.x, groups.y, groups.z);
}

void Gpu::submit(std::span<vk::CommandBuffer> commands) {
  device_.submit(commands);
  pool(take_retired(this));
}

std::vector<std::byte> Gpu::read_bytes(vk::CommandEncoder encoder, const Buf& source, std::size_t words) {
  base::require(words <= source.len(), base::format("readback of {} values from a buffer of {}", words, source.len()));
  if (failed()) return {};
  const std::uint64_t bytes = 4ull * words;
  vk::Buffer staging = device_.create_buffer("readback", std::max<std::uint64_t>(bytes, 4), vk::usage::kMapRead | vk::usage::kCopyDst);
  if (bytes > 0) encoder.copy_buffer_to_buffer(source.raw(), 0, staging, 0, bytes);
  vk::CommandBuffer cb = encoder.finish();
  submit(std::span(&cb, 1));
  auto status = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto future = status->get_future();
  staging.map_async([status](std::expected<void, std::string> r) { status->set_value(std::move(r)); });
  if (auto polled = device_.poll(true, kPollLimit); !polled) {
    fail(FailureKind::Device, base::format("readback failed: {}", polled.error()));
    return {};
  }
  if (future.wait_for(kMapLimit) != std::future_status::ready) {
    fail(FailureKind::Device, base::format("readback failed: {}", base::format("map callback: {}", "no status in time")));
    return {};
  }
  if (auto r = future.get(); !r) {
    fail(FailureKind::Device, base::format("readback failed: {}", r.error()));
    return {};
  }
  const auto mapped = staging.mapped();
  std::vector<std::byte> out(mapped.begin(), mapped.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(bytes, mapped.size())));
  staging.unmap();
  out.resize(bytes);
  return out;
}

void isolated(base::FunctionRef<void()> body) { tbb::this_task_arena::isolate([&] { body(); }); }

// ---- scopes ----

ErrorScopes ErrorScopes::push(const vk::Device& device) {
  device.push_error_scope(vk::ErrorFilter::OutOfMemory);
  device.push_error_scope(vk::ErrorFilter::Validation);
  device.push_error_scope(vk::ErrorFilter::Internal);
  ErrorScopes s;
  s.device_ = device;
  return s;
}

std::optional<Failure> ErrorScopes::pop() {
  const auto internal = device_.pop_error_scope();
  const auto validation = device_.pop_error_scope();
  const auto oom = device_.pop_error_scope();
  if (oom) return Failure{FailureKind::OutOfMemory, base::format("out of device memory: {}", oom->message)};
  if (internal) return Failure{FailureKind::Device, base::format("device error: {}", internal->message)};
  if (validation) return Failure{FailureKind::Device, base::format("device error: {}", validation->message)};
  return std::nullopt;
}

RenderScope::RenderScope(Gpu& gpu) : gpu_(&gpu) { ++thread_state().in_render; }

RenderScope::~RenderScope() {
  auto& state = thread_state();
  if (state.in_render > 0) --state.in_render;
  if (state.in_render == 0) gpu_->pool(take_retired(gpu_));
}

}  // namespace osprane::gpu::ctx
