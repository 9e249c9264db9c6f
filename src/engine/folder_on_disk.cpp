#include "engine/folder_on_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "engine/session.h"

namespace osprane::engine {

namespace {

namespace fs = std::filesystem;

std::string failure(const std::string& path, const std::error_code& ec) { return path + ": " + ec.message(); }

// `path` inside `from`, re-pointed into `to`; none when it is not inside.
std::optional<std::string> moved_into(const std::string& path, const std::string& from, const std::string& to) {
  // Whole components, an empty one (from a trailing or doubled "/") skipped
  // on both sides.
  const auto parts = [](const fs::path& whole) {
    std::vector<fs::path> out;
    for (const auto& part : whole) {
      if (!part.empty()) out.push_back(part);
    }
    return out;
  };
  const auto p = parts(path);
  const auto f = parts(from);
  if (f.size() > p.size() || !std::equal(f.begin(), f.end(), p.begin())) return std::nullopt;
  fs::path out(to);
  for (std::size_t i = f.size(); i < p.size(); ++i) out /= p[i];
  return out.string();
}

void follow(std::optional<std::string>& path, const std::string& from, const std::string& to) {
  if (!path) return;
  if (auto moved = moved_into(*path, from, to)) path = std::move(*moved);
}

// `to` at or below `from`, comparing whole path components.
bool folder_inside_or_same(const std::string& to, const std::string& from) {
  return moved_into(to, from, from).has_value();
}

std::string folder_system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

std::expected<void, std::string> rename_folder_on_disk(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return std::unexpected(from + " is not a folder (moved or deleted?)");
  if (from == to) return std::unexpected(to + " already exists");
  const bool case_only = base::to_lower(from) == base::to_lower(to);
  if (!case_only && fs::exists(fs::symlink_status(to, ec))) return std::unexpected(to + " already exists");
  if (folder_inside_or_same(to, from)) return std::unexpected(std::string("a folder can't move into itself"));
  const fs::path parent = fs::path(to).parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(parent.string() + ": " + ec.message());
  }
  // RENAME_NOREPLACE: a folder that appears at the destination between the
  // checks above and the rename is never replaced.
  const auto rename_once = [](const std::string& a, const std::string& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
  };
  if (case_only) {
    const std::string temporary =
        (fs::path(from).parent_path() / (".qv-rename-" + std::to_string(::getpid()))).string();
    if (fs::exists(fs::symlink_status(temporary, ec))) return std::unexpected(temporary + " already exists");
    if (const int error = rename_once(from, temporary)) {
      return std::unexpected(from + " → " + to + ": " + folder_system_text(error));
    }
    if (const int error = rename_once(temporary, to)) {
      (void)rename_once(temporary, from);
      return std::unexpected(from + " → " + to + ": " + folder_system_text(error));
    }
    return {};
  }
  if (const int error = rename_once(from, to)) {
    if (error == EEXIST || error == ENOTEMPTY) return std::unexpected(to + " already exists");
    return std::unexpected(from + " → " + to + ": " + folder_system_text(error));
  }
  return {};
}

std::expected<void, std::string> remove_empty_folder(const std::string& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return std::unexpected(path + " is not a folder");
  fs::directory_iterator it(path, ec);
  if (ec) return std::unexpected(failure(path, ec));
  if (it != fs::directory_iterator()) return std::unexpected(path + " is not empty");
  // rmdir itself refuses a folder that gained an entry meanwhile.
  if (::rmdir(path.c_str()) != 0) return std::unexpected(path + ": " + folder_system_text(errno));
  return {};
}

std::expected<void, std::string> folder_on_disk(const std::string& from, const std::string& to) {
  if (!from.empty() && !to.empty()) return rename_folder_on_disk(from, to);
  if (!from.empty()) return remove_empty_folder(from);
  if (!to.empty()) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) return std::unexpected(to + " already exists");
    if (::mkdir(to.c_str(), 0777) != 0) return std::unexpected(to + ": " + folder_system_text(errno));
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
