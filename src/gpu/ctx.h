// The GPU render context: one Vulkan device for the develop render with its
// compiled kernel library, a pool of reusable storage buffers, dispatch of
// named kernels, submission and readback, and the per-thread failure that
// turns a device's error into a fallback to the processor.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/function_ref.h"
#include "gpu/backend.h"
#include "gpu/vk/vk.h"

namespace osprane::gpu::ctx {

inline constexpr std::string_view kTarget = "osprane_gpu::ctx";

enum class FailureKind : std::uint8_t { TooLarge = 0, OutOfMemory = 1, Suspect = 2, Device = 3 };

struct Failure {
  FailureKind kind = FailureKind::Device;
  std::string message;
  friend bool operator==(const Failure&, const Failure&) = default;
};

// Records a failure on this thread unless one is recorded already (the first
// failure of a render wins).
void fail(FailureKind kind, std::string message);
bool failed();
std::optional<Failure> take_failure();

// OSPRANE_GPU_LIMITS: the storage-binding and buffer caps in bytes, or
// nothing when the text is not a valid setting.
struct LimitsCap {
  std::uint64_t binding = 0;
  std::uint64_t buffer = 0;
  friend bool operator==(const LimitsCap&, const LimitsCap&) = default;
};
std::optional<LimitsCap> parse_limits(std::string_view text);

struct Tracked {
  vk::Buffer buffer;
  std::uint64_t size = 0;
};

class Gpu;

// A storage buffer lent to a render; destroying it gives the buffer back.
class Buf {
 public:
  Buf() = default;
  Buf(Buf&& other) noexcept;
  Buf& operator=(Buf&& other) noexcept;
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  ~Buf();
  std::size_t len() const { return len_; }
  bool live() const { return tracked_.has_value(); }
  const vk::Buffer& raw() const;

 private:
  friend class Gpu;
  Buf(Gpu* gpu, Tracked tracked, std::size_t len) : gpu_(gpu), tracked_(std::move(tracked)), len_(len) {}
  void give_back();
  Gpu* gpu_ = nullptr;
  std::optional<Tracked> tracked_;
  std::size_t len_ = 0;
};

struct Groups {
  std::uint32_t x = 1, y = 1, z = 1;
  friend bool operator==(const Groups&, const Groups&) = default;
};

Groups groups2(std::uint32_t width, std::uint32_t height, std::uint32_t wx, std::uint32_t wy);

struct Kernel {
  vk::ComputePipeline pipeline;
  vk::BindGroupLayout layout;
  std::uint32_t bindings = 0;  // after P
};

// Dispatches recorded on this thread so far (tests count the work a render
// did or skipped).
std::uint64_t thread_dispatches();

// Process-wide byte counters.
std::uint64_t allocated_bytes();
std::uint64_t pooled_bytes();
std::uint64_t retired_bytes();
std::uint64_t pool_limit();
void set_pool_limit(std::uint64_t bytes);

// How long a readback waits for the device, and then for its mapping.
inline constexpr std::chrono::seconds kPollLimit{60};
inline constexpr std::chrono::seconds kMapLimit{10};
inline constexpr std::uint64_t kDefaultPoolLimit = 256ull << 20;

class Gpu {
 public:
  // The context on the best adapter; refuses a processor-emulated one unless
  // `allow_software` (tests and tools on machines without a GPU).
  static std::expected<std::unique_ptr<Gpu>, std::string> create(backend::BackendSet backends, bool allow_software);
  ~Gpu();

  Buf buffer(std::size_t words);
  Buf upload(std::span<const std::uint32_t> words);
  void run(vk::CommandEncoder& encoder, std::string_view name, std::span<const std::uint32_t> params,
           std::span<const Buf* const> buffers, Groups groups);
  void submit(std::span<vk::CommandBuffer> commands);
  // Copies the first n words of `source` back; zeros after a failure.
  template <class T>
  std::vector<T> finish_and_read(vk::CommandEncoder encoder, const Buf& source, std::size_t n);
  void trim(std::uint64_t keep);
  void pool(std::vector<Tracked> buffers);

  const vk::AdapterInfo& info() const { return info_; }
  const vk::Device& device() const { return device_; }
  std::uint64_t largest_buffer() const { return largest_; }
  bool has_kernel(std::string_view name) const { return kernels_.contains(std::string(name)); }
  // Entry-point name and SPIR-V of every compiled kernel.
  const std::vector<std::pair<std::string, std::vector<std::uint32_t>>>& spirv() const { return spirv_; }
  // Buffers waiting in the pool (oldest first) and their sizes.
  std::vector<std::uint64_t> pool_sizes() const;

 private:
  Gpu() = default;
  friend class Buf;
  friend class RenderScope;
  void give_back(Tracked tracked);
  std::optional<Buf> too_large(std::uint64_t bytes);
  std::vector<std::byte> read_bytes(vk::CommandEncoder encoder, const Buf& source, std::size_t bytes);

  vk::AdapterInfo info_;
  vk::Device device_;
  std::unordered_map<std::string, Kernel> kernels_;
  vk::Buffer dummy_;
  mutable std::mutex pool_mutex_;
  std::vector<Tracked> pool_;
  std::uint64_t largest_ = 0;
  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> spirv_;
};

template <class T>
std::vector<T> Gpu::finish_and_read(vk::CommandEncoder encoder, const Buf& source, std::size_t n) {
  static_assert(sizeof(T) % 4 == 0);
  const std::size_t words = n * (sizeof(T) / 4);
  std::vector<std::byte> bytes = read_bytes(std::move(encoder), source, words);
  std::vector<T> out(n);
  if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), n * sizeof(T));
  return out;
}

// Runs a render's body so that, while it waits inside a parallel loop, its
// thread takes no task of another render: the failure, the retired buffers
// and the render-scope depth are per thread and must stay the render's own.
void isolated(base::FunctionRef<void()> body);

// The three error scopes of a render: out of memory, validation, internal.
class ErrorScopes {
 public:
  static ErrorScopes push(const vk::Device& device);
  std::optional<Failure> pop();

 private:
  vk::Device device_;
};

// One render on this thread: buffers given back inside it wait until the
// thread's next submission or the outermost scope's end.
class RenderScope {
 public:
  explicit RenderScope(Gpu& gpu);
  ~RenderScope();
  RenderScope(const RenderScope&) = delete;
  RenderScope& operator=(const RenderScope&) = delete;

 private:
  Gpu* gpu_;
};

}  // namespace osprane::gpu::ctx
