#include "engine/memory.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/numbers.h"
#include "base/text.h"
#include "json/record.h"

template <>
struct osprane::json::Describe<osprane::engine::memory::Usage> {
  using T = osprane::engine::memory::Usage;
  static constexpr std::string_view name = "Usage";
  static constexpr auto fields = std::make_tuple(field("count", &T::count), field("bytes", &T::bytes));
};
template <>
struct osprane::json::Describe<osprane::engine::memory::GpuUsage> {
  using T = osprane::engine::memory::GpuUsage;
  static constexpr std::string_view name = "GpuUsage";
  static constexpr auto fields =
      std::make_tuple(field("allocated", &T::allocated), field("pooled", &T::pooled), field("retired", &T::retired));
};
template <>
struct osprane::json::Describe<osprane::engine::memory::HeapUsage> {
  using T = osprane::engine::memory::HeapUsage;
  static constexpr std::string_view name = "HeapUsage";
  static constexpr auto fields = std::make_tuple(field("current", &T::current), field("peak", &T::peak));
};
template <>
struct osprane::json::Describe<osprane::engine::memory::MemoryReport> {
  using T = osprane::engine::memory::MemoryReport;
  static constexpr std::string_view name = "MemoryReport";
  static constexpr auto fields = std::make_tuple(
      field("thumbSources", &T::thumb_sources), field("previewSources", &T::preview_sources),
      field("fullSource", &T::full_source), field("rendered", &T::rendered), field("engineBytes", &T::engine_bytes),
      field("gpu", &T::gpu), field("budget", &T::budget), field("cacheBudget", &T::cache_budget),
      field("workBytes", &T::work_bytes), field("workLimit", &T::work_limit), field("heap", &T::heap).skip_if_none());
};

OSPRANE_JSON_DEFINE(osprane::engine::memory::Usage);
OSPRANE_JSON_DEFINE(osprane::engine::memory::GpuUsage);
OSPRANE_JSON_DEFINE(osprane::engine::memory::HeapUsage);
OSPRANE_JSON_DEFINE(osprane::engine::memory::MemoryReport);

namespace osprane::engine::memory {
namespace {

std::atomic<std::uint64_t> BUDGET{0};
std::atomic<bool> work_gate_made{false};
std::atomic<bool> export_gate_made{false};
thread_local bool BACKGROUND = false;

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return base::checked_mul(a, b).value_or(std::numeric_limits<std::uint64_t>::max());
}

// A function set at most once and read from any thread.
template <class F>
class SetOnce {
 public:
  void set(F f) {
    std::call_once(once_, [&] { f_ = std::move(f); });
    ready_.store(true, std::memory_order_release);
  }
  const F* get() const { return ready_.load(std::memory_order_acquire) && f_ ? &f_ : nullptr; }

 private:
  std::once_flag once_;
  std::atomic<bool> ready_{false};
  F f_;
};

SetOnce<std::function<void()>>& release_hook() {
  static SetOnce<std::function<void()>> cell;
  return cell;
}
SetOnce<std::function<HeapUsage()>>& heap_probe() {
  static SetOnce<std::function<HeapUsage()>> cell;
  return cell;
}
SetOnce<std::function<void(std::uint64_t)>>& gpu_pool_hook() {
  static SetOnce<std::function<void(std::uint64_t)>> cell;
  return cell;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(256, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// A limit file holds a decimal byte count or "max".
std::optional<std::uint64_t> read_limit(const std::filesystem::path& path) {
  auto text = read_small_file(path);
  if (!text) return std::nullopt;
  return parse_memory_mb(*text);
}

// The smallest limit in `file` of the folders from root/relative up to root.
std::optional<std::uint64_t> smallest_limit(const std::filesystem::path& root, std::string_view relative,
                                            std::string_view file) {
  std::optional<std::uint64_t> best;
  std::filesystem::path rel = std::filesystem::path(relative).relative_path().lexically_normal();
  while (true) {
    // ".." in a control-group path would climb out of the root.
    if (!rel.empty() && *rel.begin() == "..") return best;
    if (auto v = read_limit(root / rel / file)) best = best ? std::min(*best, *v) : *v;
    if (rel.empty() || rel == ".") break;
    rel = rel.has_parent_path() ? rel.parent_path() : std::filesystem::path();
  }
  return best;
}

}  // namespace

Permit& Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::exchange(other.gate_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void Permit::release() {
  if (gate_) gate_->give_back(bytes_);
  gate_ = nullptr;
  bytes_ = 0;
}

Permit WorkGate::acquire(std::uint64_t bytes) {
  std::unique_lock lock(mutex_);
  if (used_ != 0) {
    while (used_ != 0 && base::saturating_add(used_, bytes) > limit_) waiters_.wait(lock);
  }
  used_ = base::saturating_add(used_, bytes);
  return Permit(this, bytes);
}

Permit WorkGate::charge(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  used_ = base::saturating_add(used_, bytes);
  return Permit(this, bytes);
}

std::pair<std::uint64_t, std::uint64_t> WorkGate::usage() const {
  std::lock_guard lock(mutex_);
  return {used_, limit_};
}

void WorkGate::set_limit(std::uint64_t limit) {
  {
    std::lock_guard lock(mutex_);
    limit_ = limit;
  }
  waiters_.notify_all();
}

void WorkGate::give_back(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    used_ = used_ < bytes ? 0 : used_ - bytes;
  }
  waiters_.notify_all();
}

std::optional<std::uint64_t> parse_memory_mb(std::string_view text) {
  text = base::trim_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto times_ten = base::checked_mul<std::uint64_t>(value, 10);
    if (!times_ten) return std::nullopt;
    auto next = base::checked_add<std::uint64_t>(*times_ten, static_cast<std::uint64_t>(c - '0'));
    if (!next) return std::nullopt;
    value = *next;
  }
  return value;
}

std::uint64_t default_budget_for(std::optional<std::string_view> memory_mb, std::optional<std::uint64_t> total) {
  if (memory_mb) {
    if (auto mb = parse_memory_mb(*memory_mb); mb && *mb >= MIN_MEMORY_MB) {
      return saturating_mul(*mb, MIB);
    }
  }
  if (!total) return MAX_AUTOMATIC_BUDGET;
  return std::min(std::max(*total / 4, MIN_AUTOMATIC_BUDGET), MAX_AUTOMATIC_BUDGET);
}

std::optional<std::uint64_t> total_ram_from(const MemorySources& sources) {
  std::optional<std::uint64_t> limit;
  const auto lower = [&](std::optional<std::uint64_t> v) {
    if (v) limit = limit ? std::min(*limit, *v) : *v;
  };
  std::ifstream in(sources.self_cgroup);
  std::string line;
  while (std::getline(in, line)) {
    // hierarchy-id:controllers:path
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
    const std::string_view path = std::string_view(line).substr(second + 1);
    if (line.starts_with("0::")) {
      lower(smallest_limit(sources.cgroup_root, path, "memory.max"));
    } else {
      bool memory = false;
      for (std::string_view rest = controllers; !rest.empty();) {
        const auto comma = rest.find(',');
        memory = memory || rest.substr(0, comma) == "memory";
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
      if (memory) lower(smallest_limit(sources.cgroup_root / "memory", path, "memory.limit_in_bytes"));
    }
  }
  if (sources.physical && limit) return std::min(*sources.physical, *limit);
  return sources.physical ? sources.physical : limit;
}

std::optional<std::uint64_t> total_ram() {
  MemorySources sources;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) {
    sources.physical = base::checked_mul<std::uint64_t>(static_cast<std::uint64_t>(pages),
                                                        static_cast<std::uint64_t>(page_size));
  }
  return total_ram_from(sources);
}

std::uint64_t default_budget() {
  const char* env = std::getenv("OSPRANE_MEMORY_MB");
  std::optional<std::string_view> value;
  if (env && base::is_valid_utf8(env)) value = env;
  // The machine is asked only when the variable does not decide.
  if (value) {
    if (auto mb = parse_memory_mb(*value); mb && *mb >= MIN_MEMORY_MB) return default_budget_for(value, std::nullopt);
  }
  return default_budget_for(std::nullopt, total_ram());
}

std::uint64_t budget() {
  std::uint64_t b = BUDGET.load(std::memory_order_relaxed);
  if (b != 0) return b;
  b = default_budget();
  BUDGET.store(b, std::memory_order_relaxed);
  apply(b);
  return b;
}

void set_budget(std::uint64_t bytes) {
  if (bytes == 0) bytes = 1;
  BUDGET.store(bytes, std::memory_order_relaxed);
  apply(bytes);
}

std::uint64_t export_limit_for(std::uint64_t b) { return saturating_mul(b, 2); }

void apply(std::uint64_t bytes) {
  if (work_gate_made.load(std::memory_order_acquire)) work_gate().set_limit(work_limit_for(bytes));
  if (export_gate_made.load(std::memory_order_acquire)) export_gate().set_limit(export_limit_for(bytes));
  if (const auto* hook = gpu_pool_hook().get()) (*hook)(gpu_pool_limit_for(bytes));
}

WorkGate& work_gate() {
  static WorkGate* gate = [] {
    auto* g = new WorkGate(work_limit_for(budget()));
    work_gate_made.store(true, std::memory_order_release);
    return g;
  }();
  return *gate;
}

WorkGate& export_gate() {
  static WorkGate* gate = [] {
    auto* g = new WorkGate(export_limit_for(budget()));
    export_gate_made.store(true, std::memory_order_release);
    return g;
  }();
  return *gate;
}

void set_gpu_pool_limit_hook(std::function<void(std::uint64_t)> hook) {
  gpu_pool_hook().set(std::move(hook));
  if (const std::uint64_t b = BUDGET.load(std::memory_order_relaxed); b != 0) {
    if (const auto* h = gpu_pool_hook().get()) (*h)(gpu_pool_limit_for(b));
  }
}

bool is_background() { return BACKGROUND; }
void set_background(bool background) { BACKGROUND = background; }

Permit admit_work(std::uint64_t bytes) {
  return is_background() ? work_gate().acquire(bytes) : work_gate().charge(bytes);
}

void set_release_hook(std::function<void()> hook) { release_hook().set(std::move(hook)); }

void release() {
  if (const auto* hook = release_hook().get()) (*hook)();
}

void set_heap_probe(std::function<HeapUsage()> probe) { heap_probe().set(std::move(probe)); }

std::optional<HeapUsage> heap_usage() {
  if (const auto* probe = heap_probe().get()) return (*probe)();
  return std::nullopt;
}

void complete_report(MemoryReport& report) {
  std::uint64_t engine = 0;
  for (const Usage* u : {&report.thumb_sources, &report.preview_sources, &report.full_source, &report.rendered})
    engine = base::saturating_add(engine, u->bytes);
  report.engine_bytes = engine;
  report.budget = budget();
  const auto [used, limit] = work_gate().usage();
  report.work_bytes = used;
  report.work_limit = limit;
  report.heap = heap_usage();
}

}  // namespace osprane::engine::memory
