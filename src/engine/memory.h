// The process-wide memory budget and the admission gates derived from it.
// A heavy step asks a gate for the bytes it expects to hold and keeps the
// Permit while it works. Only background work waits at the work gate; work
// for what the user is looking at is counted but never held up.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/declare.h"

namespace osprane::engine::memory {

inline constexpr std::uint64_t MIB = 1024 * 1024;
inline constexpr std::uint64_t MIN_AUTOMATIC_BUDGET = 256 * MIB;
inline constexpr std::uint64_t MAX_AUTOMATIC_BUDGET = 1536 * MIB;
// Smallest OSPRANE_MEMORY_MB that is taken.
inline constexpr std::uint64_t MIN_MEMORY_MB = 64;

class WorkGate;

// Bytes admitted by a gate; given back when the permit goes.
class Permit {
 public:
  Permit() = default;
  Permit(Permit&& other) noexcept
      : gate_(std::exchange(other.gate_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  Permit& operator=(Permit&& other) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit() { release(); }

  std::uint64_t bytes() const { return bytes_; }

 private:
  friend class WorkGate;
  Permit(WorkGate* gate, std::uint64_t bytes) : gate_(gate), bytes_(bytes) {}
  void release();
  WorkGate* gate_ = nullptr;
  std::uint64_t bytes_ = 0;
};

class WorkGate {
 public:
  explicit WorkGate(std::uint64_t limit) : limit_(limit) {}
  WorkGate(const WorkGate&) = delete;
  WorkGate& operator=(const WorkGate&) = delete;

  // Admits the bytes, waiting while they do not fit beside what is held. An
  // empty gate admits any request, so one larger than the limit runs alone.
  Permit acquire(std::uint64_t bytes);
  // Admits the bytes at once, whatever the limit.
  Permit charge(std::uint64_t bytes);
  // (used, limit), taken together.
  std::pair<std::uint64_t, std::uint64_t> usage() const;
  // Sets the limit and wakes every waiter.
  void set_limit(std::uint64_t limit);

 private:
  friend class Permit;
  void give_back(std::uint64_t bytes);
  mutable std::mutex mutex_;
  std::condition_variable waiters_;
  std::uint64_t used_ = 0;
  std::uint64_t limit_;
};

// OSPRANE_MEMORY_MB read as an unsigned decimal: white space around, one
// optional "+", digits only, within 64 bits.
std::optional<std::uint64_t> parse_memory_mb(std::string_view text);

// The starting budget for an OSPRANE_MEMORY_MB value and the machine's
// memory: the variable when it is at least 64 (MiB, no cap), else a quarter
// of the machine's memory within 256 MiB .. 1.5 GiB, else 1.5 GiB.
std::uint64_t default_budget_for(std::optional<std::string_view> memory_mb, std::optional<std::uint64_t> total_ram);

// Where the machine's memory is read: the physical memory, lowered to the
// memory limit of the control group the process runs in (memory.max of
// cgroup v2, memory.limit_in_bytes of v1, the smallest along the path), so
// a container gets a budget it can hold.
struct MemorySources {
  std::optional<std::uint64_t> physical;
  std::filesystem::path cgroup_root = "/sys/fs/cgroup";
  std::filesystem::path self_cgroup = "/proc/self/cgroup";
};
std::optional<std::uint64_t> total_ram_from(const MemorySources& sources);

// The machine's memory in bytes as this process may use it.
std::optional<std::uint64_t> total_ram();
// default_budget_for the environment and total_ram.
std::uint64_t default_budget();

// The budget, settled on the first call; never 0.
std::uint64_t budget();
// Stores a new budget (the memory-budget command), then apply.
void set_budget(std::uint64_t bytes);
// Pushes a budget to the gates that exist (work: a quarter, export: twice)
// and to the GPU buffer pool (an eighth). Does not store it.
void apply(std::uint64_t bytes);

// The two gates, made on first use with limits from budget().
WorkGate& work_gate();
WorkGate& export_gate();

inline std::uint64_t work_limit_for(std::uint64_t budget) { return budget / 4; }
std::uint64_t export_limit_for(std::uint64_t budget);
inline std::uint64_t gpu_pool_limit_for(std::uint64_t budget) { return budget / 8; }

// The GPU back end's buffer-pool limit setter, registered once by the
// component that owns the pool; apply() calls it with an eighth of the
// budget. A second registration is ignored.
void set_gpu_pool_limit_hook(std::function<void(std::uint64_t)> hook);

// Whether the calling thread does background work (false on a new thread).
bool is_background();
void set_background(bool background);

// Marks the thread as doing background work for the scope's lifetime and
// puts back the previous value after.
class BackgroundScope {
 public:
  explicit BackgroundScope(bool background = true) : previous_(is_background()) { set_background(background); }
  ~BackgroundScope() { set_background(previous_); }
  BackgroundScope(const BackgroundScope&) = delete;
  BackgroundScope& operator=(const BackgroundScope&) = delete;

 private:
  bool previous_;
};

// acquire on the work gate for background threads, charge for the others.
Permit admit_work(std::uint64_t bytes);

// The function that hands free heap memory back to the system; the first
// registration holds.
void set_release_hook(std::function<void()> hook);
// Calls the release hook; nothing when none is registered.
void release();

struct Usage {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  bool operator==(const Usage&) const = default;
};
struct GpuUsage {
  std::uint64_t allocated = 0;
  std::uint64_t pooled = 0;
  std::uint64_t retired = 0;
  bool operator==(const GpuUsage&) const = default;
};
struct HeapUsage {
  std::uint64_t current = 0;
  std::uint64_t peak = 0;
  bool operator==(const HeapUsage&) const = default;
};

// A heap probe (current and peak heap bytes); the first registration holds.
void set_heap_probe(std::function<HeapUsage()> probe);
std::optional<HeapUsage> heap_usage();

// The memory report the engine gives the user interface and the control
// channel; byte counts are plain bytes.
struct MemoryReport {
  Usage thumb_sources;
  Usage preview_sources;
  Usage full_source;
  Usage rendered;
  std::uint64_t engine_bytes = 0;
  GpuUsage gpu;
  std::uint64_t budget = 0;
  std::uint64_t cache_budget = 0;
  std::uint64_t work_bytes = 0;
  std::uint64_t work_limit = 0;
  std::optional<HeapUsage> heap;
  bool operator==(const MemoryReport&) const = default;
};

// Fills the fields this module owns (engine bytes from the four usages,
// budget, work gate figures, heap) into a report whose cache figures the
// caller set.
void complete_report(MemoryReport& report);

}  // namespace osprane::engine::memory

OSPRANE_JSON_DECLARE(osprane::engine::memory::Usage);
OSPRANE_JSON_DECLARE(osprane::engine::memory::GpuUsage);
OSPRANE_JSON_DECLARE(osprane::engine::memory::HeapUsage);
OSPRANE_JSON_DECLARE(osprane::engine::memory::MemoryReport);
