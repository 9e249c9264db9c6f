#include "gpu/backend.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/testing/log_capture.h"

namespace osprane::gpu::backend {
namespace {

using Kind = BackendChoice::Kind;
const BackendSet kVulkan = BackendSet::of(Backend::Vulkan);
const BackendSet kMetal = BackendSet::of(Backend::Metal);

TEST(GpuBackend, WordParser) {
  const struct {
    const char* text;
    std::optional<BackendChoice> want;
  } cases[] = {
      {"  Metal ", BackendChoice{Kind::Set, kMetal}},
      {"CPU", BackendChoice{Kind::Off, {}}},
      {"false", BackendChoice{Kind::Off, {}}},
      {"glow", BackendChoice{Kind::Auto, {}}},
      {"default", BackendChoice{Kind::Auto, {}}},
      {"vulkan, metal", BackendChoice{Kind::Set, kVulkan | kMetal}},
      {"vk,bogus", BackendChoice{Kind::Set, kVulkan}},
      {",", std::nullopt},
      {"", std::nullopt},
      {"bogus", std::nullopt},
      {"\xff\xfe", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_backends(c.text), c.want) << c.text;
}

TEST(GpuBackend, PrecedenceAndWarnings) {
  {
    osprane::testing::LogCapture logs;
    EXPECT_EQ(choose("bogus", "off"), BackendChoice{});
    EXPECT_EQ(logs.messages("osprane_gpu::backend").size(), 3u);  // the unknown word, then each variable
  }
  {
    osprane::testing::LogCapture logs;
    EXPECT_EQ(choose("vulkan", "off"), (BackendChoice{Kind::Set, kVulkan}));
    EXPECT_EQ(choose(std::nullopt, std::nullopt), BackendChoice{});
    EXPECT_EQ(choose(std::nullopt, "vk"), (BackendChoice{Kind::Set, kVulkan}));
    EXPECT_TRUE(logs.messages().empty());
  }
  {
    osprane::testing::LogCapture logs;
    EXPECT_EQ(choose(",", "metal"), (BackendChoice{Kind::Set, kMetal}));
    EXPECT_EQ(logs.messages(), (std::vector<std::string>{"gpu: OSPRANE_GPU_BACKEND=, names no known backend; ignored"}));
  }
  {
    osprane::testing::LogCapture logs;
    EXPECT_EQ(compute_backends_for({Kind::Set, kMetal}), kVulkan);
    EXPECT_EQ(logs.messages(), (std::vector<std::string>{"gpu: backend Metal is not in this build (Vulkan); using Vulkan"}));
  }
  EXPECT_EQ(compute_backends_for({Kind::Off, {}}), std::nullopt);
  EXPECT_EQ(compute_backends_for({Kind::Set, kVulkan | kMetal}), kVulkan);
  EXPECT_EQ(window_backends_for({Kind::Off, {}}), kVulkan);
}

TEST(GpuBackend, WindowRenderers) {
  EXPECT_EQ(WindowRenderer::parse(" GLOW"), WindowRenderer::gl());
  EXPECT_EQ(WindowRenderer::parse("vulkan"), WindowRenderer::on(Backend::Vulkan));
  EXPECT_EQ(WindowRenderer::parse("vulkan,metal"), std::nullopt);
  EXPECT_EQ(WindowRenderer::parse("webgpu"), std::nullopt);
  EXPECT_EQ(WindowRenderer::parse("off"), std::nullopt);
  EXPECT_EQ(forced_window_renderer("auto", "gl"), WindowRenderer::on(Backend::Gl));
  const auto gl = WindowRenderer::gl();
  const auto vk = WindowRenderer::on(Backend::Vulkan);
  const auto metal = WindowRenderer::on(Backend::Metal);
  using List = std::vector<WindowRenderer>;
  EXPECT_EQ(window_renderer_order(std::nullopt, std::nullopt, metal, "macos", kMetal, true), (List{gl, metal}));
  EXPECT_EQ(window_renderer_order(std::nullopt, std::nullopt, gl, "macos", kMetal, true), (List{metal, gl}));
  EXPECT_EQ(window_renderer_order(std::nullopt, std::nullopt, std::nullopt, "linux", kVulkan, true), (List{vk, gl}));
  EXPECT_EQ(window_renderer_order(std::nullopt, vk, vk, "linux", kVulkan, true), (List{gl, vk}));
  EXPECT_EQ(window_renderer_order(gl, std::nullopt, std::nullopt, "windows", BackendSet::of(Backend::Dx12), true),
            (List{gl, WindowRenderer::on(Backend::Dx12)}));
  // Nothing admissible: the platform default within the allowed set.
  EXPECT_EQ(window_renderer_order(gl, std::nullopt, std::nullopt, "linux", BackendSet::of(Backend::BrowserWebGpu), false),
            (List{WindowRenderer::on(Backend::BrowserWebGpu)}));
}

class MarkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("osprane-marker-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    path_ = dir_ / "settings" / kMarkerFileName;
  }
  void TearDown() override {
    set_init_marker(std::nullopt);
    std::filesystem::remove_all(dir_);
  }
  void write(std::string_view text) {
    std::filesystem::create_directories(path_.parent_path());
    std::ofstream(path_, std::ios::binary) << text;
  }
  std::filesystem::path dir_, path_;
};

TEST_F(MarkerTest, OverlappingCreationsWriteOnceAndRemoveAtTheLastEnd) {
  set_init_marker(path_);
  {
    Armed first(init_marker(), "one");
    const auto text = read_init_marker(path_);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->starts_with("GPU one started (unix time ")) << *text;
    {
      Armed second(init_marker(), "two");
      EXPECT_EQ(read_init_marker(path_), text);
    }
    EXPECT_TRUE(std::filesystem::exists(path_));
  }
  EXPECT_FALSE(std::filesystem::exists(path_));
  const int got = with_init_marker(kVulkan, [&] {
    EXPECT_TRUE(read_init_marker(path_)->starts_with("GPU device and kernel creation (backends Vulkan) started"));
    return 7;
  });
  EXPECT_EQ(got, 7);
  EXPECT_FALSE(std::filesystem::exists(path_));
  set_init_marker(std::nullopt);
  with_marker("x", [&] { EXPECT_FALSE(std::filesystem::exists(path_)); });
}

TEST_F(MarkerTest, ReadsOnlySmallRegularFiles) {
  write(" \n\t ");
  EXPECT_EQ(read_init_marker(path_), std::string());
  write(std::string(kMaxMarkerBytes, 'a'));
  EXPECT_EQ(read_init_marker(path_), std::string(kMaxMarkerBytes, 'a'));
  write(std::string(kMaxMarkerBytes + 1, 'a'));
  EXPECT_EQ(read_init_marker(path_), std::nullopt);
  write("\xff\xfe");
  EXPECT_EQ(read_init_marker(path_), std::nullopt);
  EXPECT_EQ(take_init_marker(path_), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(path_));
  std::filesystem::remove(path_);
  EXPECT_EQ(read_init_marker(path_), std::nullopt);
  // A FIFO in the marker's place neither blocks nor reads as a marker.
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  EXPECT_EQ(read_init_marker(path_), std::nullopt);
  std::filesystem::remove(path_);
  std::filesystem::create_directories(path_);
  EXPECT_EQ(read_init_marker(path_), std::nullopt);
  std::filesystem::remove(path_);
  write("GPU x started (unix time 5)\n");
  EXPECT_EQ(take_init_marker(path_), "GPU x started (unix time 5)");
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(MarkerTest, ChildrenKilledInCreationLeaveTheExactLine) {
  for (int i = 0; i < 20; ++i) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      set_init_marker(path_);
      with_init_marker(kVulkan, [&] {
        const char byte = 1;
        (void)::write(ready[1], &byte, 1);
        while (true) ::pause();
      });
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::ifstream in(path_, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    const std::string head = "GPU device and kernel creation (backends Vulkan) started (unix time ";
    ASSERT_TRUE(content.starts_with(head)) << content;
    ASSERT_TRUE(content.ends_with(")\n")) << content;
    const std::string digits = content.substr(head.size(), content.size() - head.size() - 2);
    ASSERT_FALSE(digits.empty());
    ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << content;
    const auto taken = take_init_marker(path_);
    ASSERT_EQ(taken, content.substr(0, content.size() - 1));
    ASSERT_FALSE(std::filesystem::exists(path_));
  }
}

}  // namespace
}  // namespace osprane::gpu::backend
