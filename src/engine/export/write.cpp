#include "engine/export/write.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/format.h"
#include "catalog/safe_file.h"

namespace osprane::engine::exporting {

namespace {

std::string_view write_view(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::expected<void, std::string> write_make_parent(const std::filesystem::path& target) {
  const std::filesystem::path parent = target.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(base::format("{}: {}", parent.string(), ec.message()));
  return {};
}

}  // namespace

std::expected<void, std::string> write_with(const std::string& path, std::span<const std::uint8_t> bytes, bool sync) {
  const std::filesystem::path target(path);
  if (auto made = write_make_parent(target); !made) return made;
  auto written = sync ? catalog::write_atomic(target, write_view(bytes))
                      : catalog::write_atomic_nosync(target, write_view(bytes));
  if (!written) return std::unexpected(base::format("{}: {}", path, written.error().display()));
  return {};
}

std::expected<void, std::string> write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  return write_with(path, bytes, false);
}

std::expected<bool, std::string> write_new(const std::string& path, std::span<const std::uint8_t> bytes, bool sync) {
  const std::filesystem::path target(path);
  if (auto made = write_make_parent(target); !made) return std::unexpected(std::move(made.error()));
  const std::string_view data = write_view(bytes);
  auto temp = catalog::write_temp(target, sync, [&](catalog::Counter& w) { return w.write_all(data); });
  if (!temp) return std::unexpected(base::format("{}: {}", path, temp.error().display()));
  if (::renameat2(AT_FDCWD, temp->path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    const int code = errno;
    ::unlink(temp->path.c_str());
    if (code == EEXIST) return false;
    return std::unexpected(base::format("{}: {}", path, catalog::IoError::from_errno(code).display()));
  }
  // The folder flush makes the new entry durable; its own failure does not
  // undo a file that is already complete under its name.
  if (sync) (void)catalog::sync_dir(catalog::folder_of(target));
  return true;
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace osprane::engine::exporting
