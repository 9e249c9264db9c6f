#include "engine/smart/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <system_error>
#include <variant>

#include "base/format.h"
#include "base/text.h"
#include "catalog/safe_file.h"
#include "engine/files.h"
#include "engine/internal/file_access.h"
#include "engine/smart/preview_file.h"
#include "preview/hash.h"

namespace osprane::engine::smart {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t HEX_DIGITS = 32;
constexpr std::size_t SHARDED_NAME_BYTES = HEX_DIGITS + EXTENSION.size();

bool lower_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A name of the sharded layout: 32 lower-case hexadecimal digits, ".qvsp".
bool sharded_name(std::string_view name) {
  return name.size() == SHARDED_NAME_BYTES && name.ends_with(EXTENSION) && lower_hex(name.substr(0, HEX_DIGITS));
}

std::string errno_text(int code) { return catalog::IoError::from_errno(code).display(); }

// The entry's own type, links not followed; nothing when it cannot be read.
std::optional<fs::file_type> own_type(const fs::directory_entry& entry) {
  std::error_code ec;
  const fs::file_status status = entry.symlink_status(ec);
  if (ec) return std::nullopt;
  return status.type();
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// One folder level with permissions 0777 before the process's mask.
std::optional<int> make_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return errno;
  return std::nullopt;
}

// An unsigned decimal with an optional leading plus sign.
std::optional<std::uint64_t> marker_number(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// Moves one file into the sharded layout of `to`; the system's text on failure.
std::optional<std::string> move_one(const fs::path& old_path, const fs::path& target) {
  const fs::path parent = target.parent_path();
  if (!is_dir(parent)) {
    if (auto code = make_folder(parent)) return errno_text(*code);
  }
  if (is_valid(target)) {
    if (::unlink(old_path.c_str()) != 0) return errno_text(errno);
    return std::nullopt;
  }
  if (::rename(old_path.c_str(), target.c_str()) == 0) return std::nullopt;
  // Across volumes: copy crash-safely, then drop the old file.
  auto bytes = files::internal::read_whole(old_path.string());
  if (!bytes) return std::move(bytes.error());
  auto written = catalog::write_atomic(
      target, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!written) return written.error().display();
  if (::unlink(old_path.c_str()) != 0) return errno_text(errno);
  return std::nullopt;
}

}  // namespace

std::string file_name(const catalog::model::Photo& photo) {
  std::string key;
  if (photo.content_hash) {
    key = *photo.content_hash;
  } else if (const std::string* path = photo.source.path()) {
    key = base::format("file:{}:{}", *path, photo.file_size);
  } else {
    key = base::format("demo:{}", std::get<catalog::model::DemoSource>(photo.source).scene);
  }
  preview::Hasher128 hasher;
  hasher.str(key);
  return hasher.finish().to_string() + std::string(EXTENSION);
}

fs::path sharded_file_path(const fs::path& folder, const catalog::model::Photo& photo) {
  const std::string name = file_name(photo);
  return folder / name.substr(0, 2) / name;
}

fs::path existing_file_path(const fs::path& folder, const fs::path& sharded) {
  std::error_code ec;
  if (fs::exists(sharded, ec)) return sharded;
  const fs::path flat = folder / sharded.filename();
  if (fs::exists(flat, ec)) return flat;
  return sharded;
}

std::vector<fs::path> files(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const auto type = own_type(*it);
    if (!type) continue;
    const std::string name = it->path().filename().string();
    if (*type == fs::file_type::regular) {
      if (it->path().extension() == EXTENSION) out.push_back(it->path());
      continue;
    }
    if (*type != fs::file_type::directory || name.size() != 2 || !lower_hex(name)) continue;
    std::error_code sub_ec;
    fs::directory_iterator sub(it->path(), sub_ec);
    if (sub_ec) continue;
    for (; sub != end; sub.increment(sub_ec)) {
      if (sub_ec) break;
      const auto sub_type = own_type(*sub);
      if (!sub_type || *sub_type != fs::file_type::regular) continue;
      const std::string file = sub->path().filename().string();
      if (sharded_name(file) && file.compare(0, 2, name) == 0) out.push_back(sub->path());
    }
  }
  return out;
}

Stats stats(std::span<const fs::path> paths) {
  Stats out;
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  for (const fs::path& path : paths) {
    if (out.count != MAX) ++out.count;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      const auto size = static_cast<std::uint64_t>(st.st_size);
      out.bytes = size > MAX - out.bytes ? MAX : out.bytes + size;
    }
  }
  return out;
}

std::optional<Existing> parse_existing(std::string_view text) {
  if (text == "move") return Existing::Move;
  if (text == "leave") return Existing::Leave;
  if (text == "discard") return Existing::Discard;
  return std::nullopt;
}

Migration migrate(const fs::path& from, const fs::path& to, Existing existing) {
  Migration out;
  if (existing == Existing::Leave) return out;
  for (const fs::path& old_path : files(from)) {
    const std::string name = old_path.filename().string();
    if (name.empty()) continue;
    std::optional<std::string> error;
    if (existing == Existing::Discard) {
      if (::unlink(old_path.c_str()) != 0) error = errno_text(errno);
    } else {
      const fs::path target = sharded_name(name) ? to / name.substr(0, 2) / name : to / name;
      error = move_one(old_path, target);
    }
    if (error) {
      out.errors.push_back(base::format("{}: {}", old_path.string(), *error));
    } else {
      ++out.handled;
    }
  }
  return out;
}

std::optional<std::string> check_writable(const fs::path& folder) {
  if (!is_dir(folder)) {
    const fs::path parent = folder.parent_path();
    if (parent.empty() || parent == folder || !is_dir(parent)) {
      return base::format("{} is not available — reconnect the drive or choose another folder", folder.string());
    }
    if (auto code = make_folder(folder)) return base::format("can't create {}: {}", folder.string(), errno_text(*code));
  }
  const fs::path probe = folder / base::format(".osprane-write-test-{}", ::getpid());
  // The name is fixed and the folder may be shared: a link planted under it
  // is refused rather than followed to wherever it points.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  std::optional<int> failure;
  if (fd < 0) {
    failure = errno;
  } else {
    if (auto written = catalog::write_all_fd(fd, "x"); !written) failure = written.error().code;
    if (::close(fd) != 0 && !failure) failure = errno;
    ::unlink(probe.c_str());
  }
  if (failure) {
    return base::format("{} is not writable (is the drive full or read-only?): {}", folder.string(),
                        errno_text(*failure));
  }
  return std::nullopt;
}

bool look_checked(const fs::path& folder) {
  const fs::path path = folder / LOOK_MARKER;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[LOOK_MARKER_BYTES];
  std::size_t got = 0;
  while (got < sizeof buffer) {
    const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  const std::string_view text(buffer, got);
  if (!base::is_valid_utf8(text)) return false;
  const std::vector<std::string_view> words = base::split_white_space(text);
  if (words.size() < 2) return false;
  const auto look = marker_number(words[0]);
  const auto enc = marker_number(words[1]);
  return look && enc && *look >= LOOK_VERSION && *enc >= ENCODING_VERSION;
}

std::optional<std::string> mark_look_checked(const fs::path& folder) {
  const fs::path path = folder / LOOK_MARKER;
  auto written = catalog::write_atomic(path, base::format("{} {}\n", LOOK_VERSION, ENCODING_VERSION));
  if (!written) return base::format("{}: {}", path.string(), written.error().display());
  return std::nullopt;
}

}  // namespace osprane::engine::smart
