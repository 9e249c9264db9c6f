#include "base/testing/shared_data.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace osprane::testing {

std::optional<std::filesystem::path> shared_data_dir() {
  std::filesystem::path candidate;
  if (const char* env = std::getenv("OSPRANE_SHARED_DATA"); env && *env) {
    candidate = env;
  } else {
    candidate = source_dir() / ".." / "shared" / "data";
  }
  std::error_code ec;
  if (std::filesystem::is_directory(candidate, ec)) return std::filesystem::weakly_canonical(candidate, ec);
  return std::nullopt;
}

std::filesystem::path source_dir() {
  if (const char* env = std::getenv("OSPRANE_SOURCE_DIR"); env && *env) return env;
  return OSPRANE_SOURCE_DIR_DEFAULT;
}

bool have_tool(const std::string& name) {
  int status = 0;
  run_command("command -v '" + name + "' >/dev/null 2>&1", &status);
  return status == 0;
}

std::string run_command(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return out;
  }
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  int rc = ::pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto p = base / ("osprane-test-" + std::to_string(rd()));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace osprane::testing
