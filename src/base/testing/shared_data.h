// Test support: locating the shared sample files beside the project.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/file_bytes.h"

namespace osprane::testing {

// The shared data folder, when it exists (OSPRANE_SHARED_DATA or ../shared/data).
std::optional<std::filesystem::path> shared_data_dir();

// The project's source folder.
std::filesystem::path source_dir();

// True when an executable of that name is on PATH.
bool have_tool(const std::string& name);

// Runs a shell command, returns its standard output; exit status in *status.
std::string run_command(const std::string& command, int* status = nullptr);

// A fresh temporary folder removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace osprane::testing

// Skips the current test, with a clear message, when ../shared/data is absent.
#define OSPRANE_REQUIRE_SHARED_DATA(var)                                               \
  auto var##_opt = ::osprane::testing::shared_data_dir();                              \
  if (!var##_opt) GTEST_SKIP() << "shared sample files (../shared/data) are absent"; \
  const std::filesystem::path var = *var##_opt

#define OSPRANE_REQUIRE_TOOL(name) \
  if (!::osprane::testing::have_tool(name)) GTEST_SKIP() << "outside tool '" << name << "' is not installed"
