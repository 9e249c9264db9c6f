#include "gpu/gpu.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "gpu/exit.h"

namespace osprane::gpu {
namespace {

using backend::BackendChoice;

TEST(GpuSwitches, EnvironmentTexts) {
  const BackendChoice automatic{};
  const BackendChoice off{BackendChoice::Kind::Off, {}};
  const struct {
    std::optional<std::string_view> gpu;
    BackendChoice choice;
    std::optional<std::string> want;
  } cases[] = {
      {" off ", automatic, "disabled by OSPRANE_GPU=0"},
      {"0", automatic, "disabled by OSPRANE_GPU=0"},
      {"OFF", automatic, std::nullopt},
      {"none", automatic, std::nullopt},
      {std::nullopt, automatic, std::nullopt},
      {"\xff", automatic, std::nullopt},
      {"0", off, "disabled by OSPRANE_GPU_BACKEND=off"},
      {std::nullopt, off, "disabled by OSPRANE_GPU_BACKEND=off"},
  };
  for (const auto& c : cases) EXPECT_EQ(env_switch_text(c.gpu, c.choice), c.want) << c.gpu.value_or("(unset)");
}

TEST(GpuSwitches, PreferenceTextAndMarkerStartUp) {
  const auto dir = std::filesystem::temp_directory_path() / ("osprane-gpu-start-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "gpu-init.marker";
  std::ofstream(path) << "GPU x started (unix time 1)\n";
  set_enabled(true);
  EXPECT_EQ(start_up_marker(path, true), "GPU x started (unix time 1)");
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(backend::init_marker(), std::nullopt);
  EXPECT_EQ(switched_off(), "disabled by the GPU rendering preference (app.gpu)");
  set_enabled(true);
  EXPECT_EQ(start_up_marker(path, false), "GPU x started (unix time 1)");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(backend::init_marker(), path);
  EXPECT_FALSE(enabled());
  set_enabled(true);
  EXPECT_EQ(start_up_marker(path, false), std::nullopt);
  EXPECT_EQ(switched_off(), std::nullopt);
  backend::set_init_marker(std::nullopt);
  std::filesystem::remove_all(dir);
}

TEST(GpuExit, GateCountsWorkAndRefusesAfterShutdown) {
  exit::Gate gate;
  EXPECT_TRUE(gate.wait_idle(std::chrono::milliseconds(0)));
  {
    auto work = gate.enter();
    ASSERT_TRUE(work.has_value());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(gate.wait_idle(std::chrono::milliseconds(50)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    std::thread waiter([&] { EXPECT_TRUE(gate.wait_idle(std::chrono::seconds(30))); });
    auto moved = std::move(*work);
    work.reset();
    EXPECT_EQ(gate.active(), 1u);
    {
      auto gone = std::move(moved);
    }
    waiter.join();
  }
  EXPECT_EQ(gate.active(), 0u);
  gate.begin_shutdown();
  EXPECT_TRUE(gate.shutting_down());
  EXPECT_FALSE(gate.enter().has_value());
}

}  // namespace
}  // namespace osprane::gpu
