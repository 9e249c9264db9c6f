#include "engine/folder_on_disk.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "engine/session.h"

namespace osprane::engine {

namespace {

namespace fs = std::filesystem;

std::string failure(const std::string& path, const std::error_code& ec) { return path + ": " + ec.message(); }

// `path` inside `from`, re-pointed into `to`; none when it is not inside.
std::optional<std::string> moved_into(const std::string& path, const std::string& from, const std::string& to) {
  const fs::path p(path);
  const fs::path f(from);
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue;
    if (pi == p.end() || *pi != *fi) return std::nullopt;
  }
  fs::path out(to);
  for (; pi != p.end(); ++pi) {
    if (!pi->empty()) out /= *pi;
  }
  return out.string();
}

void follow(std::optional<std::string>& path, const std::string& from, const std::string& to) {
  if (!path) return;
  if (auto moved = moved_into(*path, from, to)) path = std::move(*moved);
}

}  // namespace

std::expected<void, std::string> folder_on_disk(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (!from.empty() && !to.empty()) {
    // A rename that never replaces an existing folder.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
      return std::unexpected(failure(from, std::error_code(errno, std::generic_category())));
    }
    return {};
  }
  if (!from.empty()) {
    if (fs::is_directory(from, ec) && fs::is_empty(from, ec) && !ec) {
      fs::remove(from, ec);
      if (ec) return std::unexpected(failure(from, ec));
    }
    return {};
  }
  if (!to.empty()) {
    if (!fs::exists(to, ec)) {
      fs::create_directories(to, ec);
      if (ec) return std::unexpected(failure(to, ec));
    }
  }
  return {};
}

void follow_folder(Session& session, const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return;
  follow(session.library_folder, from, to);
  follow(session.filter.library_folder, from, to);
  follow(session.filter.folder, from, to);
  if (session.browse) {
    std::optional<std::string> path = session.browse->path;
    follow(path, from, to);
    session.browse->path = std::move(*path);
  }
}

}  // namespace osprane::engine
