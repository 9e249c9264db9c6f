#include "engine/guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/contract.h"
#include "base/testing/shared_data.h"
#include "base/thread_name.h"

namespace osprane::engine::guard {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct LogFixture : ::testing::Test {
  testing::TempDir dir;
  fs::path log = panics_log_in(dir.path());
  void SetUp() override { install_hook(log); }
  void TearDown() override { install_hook(std::nullopt); }
};

TEST_F(LogFixture, PanicsBecomeErrorTextsAndOneLogLineEach) {
  struct Case {
    std::string label;
    std::function<int()> unit;
    std::string text;
    std::string where;
  };
  const std::vector<Case> cases = {
      {"the render", [] () -> int { throw std::runtime_error("x"); }, "the render failed unexpectedly: x",
       "std::runtime_error"},
      {"`develop.set`", [] () -> int { base::contract_fail("index out of range"); },
       "`develop.set` failed unexpectedly: index out of range", "osprane::base::ContractFailure"},
      {"import", [] () -> int { throw 42; }, "import failed unexpectedly: unknown panic", "int"},
      {"exporting a.jpg", [] () -> int { throw std::string("text payload"); },
       "exporting a.jpg failed unexpectedly: text payload", "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >"},
  };
  for (const Case& c : cases) {
    auto result = catch_panic(c.label, c.unit);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.text);
  }
  EXPECT_EQ(catch_panic("ok", [] { return 5; }), 5);
  EXPECT_TRUE(catch_panic("ok", [] {}).has_value());

  const auto lines = lines_of(log);
  ASSERT_EQ(lines.size(), cases.size());
  const std::regex shape(R"((\d+) \[([^\]]+)\] panic at (.+): (.*))");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, shape)) << lines[i];
    EXPECT_EQ(m[2], "unnamed");
    EXPECT_EQ(m[3], cases[i].where);
    EXPECT_EQ(cases[i].text.substr(cases[i].text.size() - m[4].length()), m[4]);
  }
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFixture, TheThreadsFullNameIsLogged) {
  std::thread t([] {
    base::set_thread_name("qv-preview-write");
    (void)catch_panic("the render", [] { throw std::runtime_error("boom"); });
  });
  t.join();
  const auto lines = lines_of(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" [qv-preview-write] panic at std::runtime_error: boom"), std::string::npos) << lines[0];
}

TEST_F(LogFixture, APlantedSymbolicLinkIsNotFollowed) {
  const fs::path victim = dir.path() / "victim.txt";
  { std::ofstream(victim) << "keep\n"; }
  fs::create_symlink(victim, log);
  auto result = catch_panic("the render", [] { throw std::runtime_error("x"); });
  EXPECT_EQ(result.error(), "the render failed unexpectedly: x");
  EXPECT_EQ(lines_of(victim), std::vector<std::string>{"keep"});
}

TEST(Guard, UnwritableOrMissingLogStillCatches) {
  testing::TempDir dir;
  install_hook(dir.path() / "no-such-folder" / "osprane-panics.log");
  EXPECT_EQ(catch_panic("synchronize", [] { throw std::runtime_error("y"); }).error(),
            "synchronize failed unexpectedly: y");
  install_hook(std::nullopt);  // no settings folder: no log at all
  EXPECT_EQ(catch_panic("synchronize", [] { throw std::runtime_error("z"); }).error(),
            "synchronize failed unexpectedly: z");
  EXPECT_FALSE(fs::exists(dir.path() / "no-such-folder"));
}

TEST(Guard, TheLogLivesInTheSettingsFolderOrNowhere) {
  testing::TempDir dir;
  const char* old = std::getenv("OSPRANE_CONFIG_DIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("OSPRANE_CONFIG_DIR", (dir.path() / "settings").c_str(), 1);
  EXPECT_EQ(default_panics_log(), dir.path() / "settings" / "osprane-panics.log");
  EXPECT_TRUE(fs::is_directory(dir.path() / "settings"));
  ::setenv("OSPRANE_CONFIG_DIR", "", 1);
  EXPECT_EQ(default_panics_log(), std::nullopt);
  if (saved) ::setenv("OSPRANE_CONFIG_DIR", saved->c_str(), 1);
  else ::unsetenv("OSPRANE_CONFIG_DIR");
}

TEST(Guard, UncaughtExceptionsAreLoggedBeforeTheProcessEnds) {
  testing::TempDir dir;
  const fs::path log = panics_log_in(dir.path());
  EXPECT_DEATH(
      {
        install_hook(log);
        base::set_thread_name("qv-job-3");
        std::thread([] { throw std::runtime_error("escaped"); }).join();
      },
      "");
  const auto lines = lines_of(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[unnamed] panic at std::runtime_error: escaped"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace osprane::engine::guard
