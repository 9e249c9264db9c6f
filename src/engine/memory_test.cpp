#include "engine/memory.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"
#include "json/codec.h"

namespace osprane::engine::memory {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t GIB = 1024 * MIB;

TEST(MemoryBudget, EnvironmentAndMachineMemory) {
  struct Case {
    std::optional<std::string_view> env;
    std::optional<std::uint64_t> ram;
    std::uint64_t budget;
  };
  const Case cases[] = {
      {"64", std::nullopt, 64 * MIB},
      {"63", 4 * GIB, 1 * GIB},
      {" +512 \t", std::nullopt, 512 * MIB},
      {"-512", 16 * GIB, 1536 * MIB},
      {"1e3", 4 * GIB, 1 * GIB},
      {"", 512 * MIB, 256 * MIB},
      {"512MB", std::nullopt, 1536 * MIB},
      {"+", std::nullopt, 1536 * MIB},
      {"4096", 16 * GIB, 4 * GIB},  // above the automatic cap: taken as it is
      {"18446744073709551616", std::nullopt, 1536 * MIB},
      {"18446744073709551615", std::nullopt, UINT64_MAX},
      {std::nullopt, 16 * GIB, 1536 * MIB},
      {std::nullopt, 4 * GIB, 1 * GIB},
      {std::nullopt, 512 * MIB, 256 * MIB},
      {std::nullopt, std::nullopt, 1536 * MIB},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(default_budget_for(c.env, c.ram), c.budget) << (c.env ? *c.env : "(unset)");
  }
}

TEST(MemoryBudget, ControlGroupLimitsLowerTheMachineMemory) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "cgroup";
  const auto write = [](const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  };
  const fs::path self = dir.path() / "self_cgroup";
  // cgroup v2: the smallest memory.max on the path counts; "max" is none.
  write(self, "0::/user.slice/app.scope\n");
  write(root / "user.slice/memory.max", "2147483648\n");
  write(root / "user.slice/app.scope/memory.max", "max\n");
  EXPECT_EQ(total_ram_from({16 * GIB, root, self}), 2 * GIB);
  EXPECT_EQ(default_budget_for(std::nullopt, total_ram_from({16 * GIB, root, self})), 512 * MIB);
  // A limit above the machine's memory changes nothing.
  write(root / "user.slice/memory.max", "34359738368\n");
  EXPECT_EQ(total_ram_from({16 * GIB, root, self}), 16 * GIB);
  // cgroup v1 memory controller.
  write(self, "12:cpu,cpuacct:/x\n5:memory:/docker/abc\n");
  write(root / "memory/docker/abc/memory.limit_in_bytes", "1073741824\n");
  EXPECT_EQ(total_ram_from({16 * GIB, root, self}), 1 * GIB);
  // No physical figure: the limit alone; nothing at all: none.
  EXPECT_EQ(total_ram_from({std::nullopt, root, self}), 1 * GIB);
  EXPECT_EQ(total_ram_from({std::nullopt, root, dir.path() / "missing"}), std::nullopt);
  // A path climbing out of the root is not followed.
  write(self, "0::/../../etc\n");
  EXPECT_EQ(total_ram_from({16 * GIB, root, self}), 16 * GIB);
  // The real machine answers something.
  EXPECT_TRUE(total_ram().has_value());
}

TEST(MemoryBudget, EnvironmentVariableSettlesTheProcessBudget) {
  // The only test touching the process-wide budget.
  ::setenv("OSPRANE_MEMORY_MB", "1024", 1);
  EXPECT_EQ(default_budget(), 1 * GIB);
  EXPECT_EQ(budget(), 1 * GIB);
  ::unsetenv("OSPRANE_MEMORY_MB");
  std::uint64_t gpu_limit = 0;
  set_gpu_pool_limit_hook([&](std::uint64_t v) { gpu_limit = v; });
  EXPECT_EQ(gpu_limit, 128 * MIB);
  EXPECT_EQ(work_gate().usage().second, 256 * MIB);
  EXPECT_EQ(export_gate().usage().second, 2 * GIB);
  set_budget(2 * GIB);
  EXPECT_EQ(work_gate().usage().second, 512 * MIB);
  EXPECT_EQ(export_gate().usage().second, 4 * GIB);
  EXPECT_EQ(gpu_limit, 256 * MIB);
  EXPECT_EQ(export_limit_for(UINT64_MAX), UINT64_MAX);
  set_budget(1 * GIB);

  MemoryReport report;
  report.thumb_sources = {2, 100};
  report.rendered = {1, 50};
  complete_report(report);
  EXPECT_EQ(report.engine_bytes, 150u);
  EXPECT_EQ(report.budget, 1 * GIB);
  EXPECT_EQ(report.work_limit, 256 * MIB);
  const std::string text = json::to_text(report);
  EXPECT_EQ(text.find("\"heap\""), std::string::npos);
  EXPECT_EQ(text.substr(0, 60), R"({"thumbSources":{"count":2,"bytes":100},"previewSources":{"c)");
  EXPECT_NE(text.find(R"("workLimit":268435456)"), std::string::npos) << text;
  report.heap = HeapUsage{1, 2};
  EXPECT_NE(json::to_text(report).find(R"("heap":{"current":1,"peak":2})"), std::string::npos);
}

// True when the future is still waiting after a short while.
template <class T>
bool still_waiting(std::future<T>& f) {
  return f.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout;
}

TEST(WorkGate, AdmissionRules) {
  WorkGate gate(100);
  {
    Permit big = gate.acquire(1000);  // an empty gate admits anything
    EXPECT_EQ(gate.usage(), (std::pair<std::uint64_t, std::uint64_t>{1000, 100}));
    auto small = std::async(std::launch::async, [&] { return gate.acquire(1).bytes(); });
    EXPECT_TRUE(still_waiting(small));
    big = Permit();  // returned: the waiter goes through
    EXPECT_EQ(small.get(), 1u);
  }
  EXPECT_EQ(gate.usage().first, 0u);

  // Raising the limit lets a waiter through with nothing returned.
  Permit a = gate.acquire(60);
  auto b = std::async(std::launch::async, [&] { return gate.acquire(60); });
  EXPECT_TRUE(still_waiting(b));
  gate.set_limit(200);
  Permit pb = b.get();
  EXPECT_EQ(gate.usage().first, 120u);

  // A charge ignores the limit and holds back later requests.
  Permit c = gate.charge(500);
  EXPECT_EQ(gate.usage().first, 620u);
  auto d = std::async(std::launch::async, [&] { return gate.acquire(10); });
  EXPECT_TRUE(still_waiting(d));
  c = Permit();
  a = Permit();
  pb = Permit();
  EXPECT_EQ(d.get().bytes(), 10u);
  EXPECT_EQ(gate.usage().first, 0u);
}

TEST(WorkGate, BackgroundFlagIsPerThreadAndScoped) {
  EXPECT_FALSE(is_background());
  {
    BackgroundScope scope;
    EXPECT_TRUE(is_background());
    std::thread([] { EXPECT_FALSE(is_background()); }).join();
  }
  EXPECT_FALSE(is_background());
}

TEST(MemoryHooks, ReleaseHookIsSetOnce) {
  release();  // nothing registered: nothing happens
  // The hook stays for the rest of the process (later tests release too),
  // so what it counts must outlive this test.
  static int first = 0, second = 0;
  set_release_hook([&] { ++first; });
  set_release_hook([&] { ++second; });
  release();
  release();
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 0);
  EXPECT_FALSE(heap_usage().has_value());
}

}  // namespace
}  // namespace osprane::engine::memory
