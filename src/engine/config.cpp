#include "engine/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "base/format.h"
#include "base/log.h"

namespace osprane::engine::config {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "osprane_engine::config";
constexpr const char* kMarkers[] = {"portable.txt", "Pellorum.portable"};
constexpr const char* kPortableFolder = "PellorumData";
constexpr const char* kAppFolder = "Pellorum";

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> env_folder(const char* name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  return fs::path(*v);
}

std::optional<fs::path> decide_portable() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  auto answer = portable_dir_in(exe.parent_path());
  if (!answer) {
    base::log_warn(kTarget, answer.error());
    return std::nullopt;
  }
  return *answer;
}

}  // namespace

std::expected<std::optional<fs::path>, std::string> portable_dir_in(const fs::path& folder) {
  std::optional<fs::path> marker;
  for (const char* name : kMarkers) {
    std::error_code ec;
    if (fs::is_regular_file(folder / name, ec)) {
      marker = folder / name;
      break;
    }
  }
  if (!marker) return std::optional<fs::path>();
  const fs::path portable = folder / kPortableFolder;
  std::error_code ec;
  fs::create_directories(portable, ec);
  if (!ec) {
    const fs::path probe = portable / base::format(".write-test-{}", static_cast<long>(::getpid()));
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      std::error_code ignored;
      fs::remove(probe, ignored);
      return std::optional<fs::path>(portable);
    }
    ec = std::error_code(errno, std::generic_category());
  }
  return std::unexpected(base::format(
      "portable mode ({} found) but {} isn't writable ({}); settings are kept in the usual folder instead",
      marker->string(), portable.string(), ec.message()));
}

std::optional<fs::path> portable_dir() {
  static const std::optional<fs::path> dir = decide_portable();
  return dir;
}

std::optional<fs::path> config_dir() {
  if (auto v = env("OSPRANE_CONFIG_DIR")) {
    if (v->empty()) return std::nullopt;
    return fs::path(*v);
  }
  if (auto portable = portable_dir()) return portable;
  if (auto xdg = env_folder("XDG_CONFIG_HOME"); xdg && xdg->is_absolute()) return *xdg / kAppFolder;
  if (auto home = env_folder("HOME")) return *home / ".config" / kAppFolder;
  return std::nullopt;
}

std::optional<fs::path> default_sam3_dir() {
  if (auto v = env_folder("OSPRANE_SAM3_DIR")) return v;
  if (auto dir = config_dir()) return *dir / "models" / "sam3";
  return std::nullopt;
}

std::optional<fs::path> default_face_models_dir() {
  if (auto v = env_folder("OSPRANE_FACE_MODELS")) return v;
  if (auto dir = config_dir()) return *dir / "models";
  return std::nullopt;
}

std::optional<fs::path> default_denoise_models_dir() {
  if (auto v = env_folder("OSPRANE_DENOISE_MODELS")) return v;
  if (auto dir = config_dir()) return *dir / "denoise-models";
  return std::nullopt;
}

}  // namespace osprane::engine::config
