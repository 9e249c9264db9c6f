#include "engine/cmd/internal/looks_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "catalog/safe_file.h"
#include "engine/cmd/params.h"
#include "engine/originals/export_services.h"

namespace osprane::engine::cmd {

std::expected<std::pair<PhotoId, develop::settings::DevelopSettings>, EngineError> looks_active_settings(
    const Session& session) {
  auto photo = session.active();
  if (!photo) return std::unexpected(bad("", "no active photo"));
  auto stored = session.develop_of(*photo);
  return std::pair{*photo, stored ? *stored : develop::settings::DevelopSettings{}};
}

std::expected<std::string, std::string> looks_read_capped(const std::filesystem::path& path, std::uint64_t limit,
                                                          std::string (*too_large)(std::uint64_t)) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(catalog::IoError::from_errno(errno).display());
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(catalog::IoError::from_errno(errno).display());
  if (S_ISDIR(st.st_mode)) return std::unexpected(catalog::IoError::from_errno(EISDIR).display());
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > limit) {
    if (too_large) return std::unexpected(too_large(size));
    return std::unexpected("the file is too large (" + std::to_string(size) + " bytes; at most " +
                           std::to_string(limit) + ")");
  }
  std::string bytes(size, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(catalog::IoError::from_errno(errno).display());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

std::optional<std::string> looks_check_target(const Session& session, const std::filesystem::path& path) {
  return originals::check_write_target(session, path);
}

std::expected<void, std::string> looks_write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  const auto parent = catalog::folder_of(path);
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(parent.string() + ": " + ec.message());
  if (auto written = catalog::write_atomic(path, bytes); !written) {
    return std::unexpected(path.string() + ": " + written.error().display());
  }
  return {};
}

json::Value looks_pair(std::string first, std::string second) {
  json::Value pair = json::Value::array();
  pair.push_back(std::move(first));
  pair.push_back(std::move(second));
  return pair;
}

}  // namespace osprane::engine::cmd
