#include "engine/config.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/shared_data.h"

namespace osprane::engine::config {
namespace {

namespace fs = std::filesystem;

// Sets or unsets variables for one test and puts the old values back.
class Env {
 public:
  void set(const char* name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~Env() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(Config, SettingsFolderRules) {
  Env env;
  env.set("OSPRANE_CONFIG_DIR", "/tmp/somewhere");
  env.set("HOME", "/home/u");
  env.set("XDG_CONFIG_HOME", "/home/u/xdg");
  EXPECT_EQ(config_dir(), fs::path("/tmp/somewhere"));
  env.set("OSPRANE_CONFIG_DIR", "");
  EXPECT_EQ(config_dir(), std::nullopt);
  EXPECT_EQ(default_face_models_dir(), std::nullopt);
  env.set("OSPRANE_CONFIG_DIR", std::nullopt);
  // The test binary has no marker beside it, so the usual folder is used.
  ASSERT_EQ(portable_dir(), std::nullopt);
  EXPECT_EQ(config_dir(), fs::path("/home/u/xdg/Pellorum"));
  env.set("XDG_CONFIG_HOME", "relative/xdg");  // not absolute: ignored
  EXPECT_EQ(config_dir(), fs::path("/home/u/.config/Pellorum"));
  env.set("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(config_dir(), fs::path("/home/u/.config/Pellorum"));
  env.set("HOME", std::nullopt);
  EXPECT_EQ(config_dir(), std::nullopt);
}

TEST(Config, ModelFolders) {
  Env env;
  env.set("OSPRANE_CONFIG_DIR", "/s");
  env.set("OSPRANE_FACE_MODELS", "");
  env.set("OSPRANE_SAM3_DIR", std::nullopt);
  env.set("OSPRANE_DENOISE_MODELS", "/d");
  EXPECT_EQ(default_face_models_dir(), fs::path("/s/models"));
  EXPECT_EQ(default_sam3_dir(), fs::path("/s/models/sam3"));
  EXPECT_EQ(default_denoise_models_dir(), fs::path("/d"));
  env.set("OSPRANE_SAM3_DIR", "/m");
  EXPECT_EQ(default_sam3_dir(), fs::path("/m"));
  env.set("OSPRANE_DENOISE_MODELS", std::nullopt);
  EXPECT_EQ(default_denoise_models_dir(), fs::path("/s/denoise-models"));
}

TEST(Config, PortableProbe) {
  testing::TempDir dir;
  const fs::path exe_dir = dir.path();
  // No marker, or a marker that is a folder: no portable mode.
  EXPECT_EQ(portable_dir_in(exe_dir).value(), std::nullopt);
  fs::create_directory(exe_dir / "portable.txt");
  EXPECT_EQ(portable_dir_in(exe_dir).value(), std::nullopt);
  fs::remove(exe_dir / "portable.txt");
  { std::ofstream(exe_dir / "Pellorum.portable") << ""; }
  auto answer = portable_dir_in(exe_dir);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, exe_dir / "PellorumData");
  EXPECT_TRUE(fs::is_directory(exe_dir / "PellorumData"));
  EXPECT_TRUE(fs::is_empty(exe_dir / "PellorumData"));  // the probe file is gone

  // Both markers, folder not writable: the warning names portable.txt.
  { std::ofstream(exe_dir / "portable.txt") << ""; }
  fs::remove(exe_dir / "PellorumData");
  { std::ofstream(exe_dir / "PellorumData") << "a file in the way"; }
  answer = portable_dir_in(exe_dir);
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("portable mode (" + (exe_dir / "portable.txt").string() + " found) but " +
                                         (exe_dir / "PellorumData").string() + " isn't writable ("))
      << answer.error();
  EXPECT_TRUE(answer.error().ends_with("); settings are kept in the usual folder instead")) << answer.error();
}

}  // namespace
}  // namespace osprane::engine::config
