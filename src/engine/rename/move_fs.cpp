#include "engine/rename/move_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "engine/import/supported.h"

namespace osprane::engine::rename {

namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now, reporting the error a delayed write may surface here.
  FsStatus close_checked() {
    const int value = fd;
    fd = -1;
    if (::close(value) != 0) return std::unexpected(FsError::from_errno(errno));
    return {};
  }
};

FsStatus status_of(int result) {
  if (result == 0) return {};
  return std::unexpected(FsError::from_errno(errno));
}

fs::path with_file_name(const fs::path& path, const std::string& name) {
  fs::path out = path;
  out.replace_filename(name);
  return out;
}

FsStatus write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FsError::from_errno(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

FsError FsError::from_errno(int code) {
  FsErrorKind kind = FsErrorKind::Other;
  if (code == EEXIST) kind = FsErrorKind::AlreadyExists;
  if (code == EXDEV) kind = FsErrorKind::CrossesDevices;
  if (code == EINTR) kind = FsErrorKind::Interrupted;
  return FsError{kind, std::error_code(code, std::generic_category()).message() + " (os error " +
                           std::to_string(code) + ")",
                 code};
}

std::string path_text(const fs::path& path) { return base::utf8_lossy(path.native()); }

std::expected<std::size_t, FsError> read_full(int fd, std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FsError::from_errno(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

// ---- The moves shared by every file system ----------------------------------

FsStatus CallsFs::rename_refusing(const fs::path& from, const fs::path& to) {
  auto renamed = sys_rename_noreplace(from, to);
  if (renamed || renamed.error().code != EINVAL) return renamed;
  // This file system cannot refuse on its own: the check narrows the
  // window as far as is possible here.
  if (exists(to)) return std::unexpected(FsError{FsErrorKind::AlreadyExists, path_text(to) + " already exists", 0});
  return sys_rename(from, to);
}

FsStatus CallsFs::rename_no_replace(const fs::path& from, const fs::path& to) {
  if (exists(to)) return std::unexpected(FsError{FsErrorKind::AlreadyExists, path_text(to) + " already exists", 0});
  before_move(to);
  auto linked = sys_link(from, to);
  if (linked) {
    if (auto removed = sys_unlink(from); !removed) {
      (void)sys_unlink(to);
      return removed;
    }
    return {};
  }
  if (linked.error().kind == FsErrorKind::AlreadyExists) return linked;
  auto renamed = rename_refusing(from, to);
  if (renamed) return {};
  if (renamed.error().kind != FsErrorKind::CrossesDevices) return renamed;

  if (auto copied = copy_no_replace(from, to); !copied) return copied;
  if (!sys_same_content(from, to)) {
    (void)sys_unlink(to);
    return std::unexpected(
        FsError::other("the copy at " + path_text(to) + " did not match the original; the original was kept"));
  }
  if (auto removed = sys_unlink(from); !removed) {
    (void)sys_unlink(to);
    return removed;
  }
  return {};
}

FsStatus CallsFs::copy_no_replace(const fs::path& from, const fs::path& to) {
  if (exists(to)) return std::unexpected(FsError{FsErrorKind::AlreadyExists, path_text(to) + " already exists", 0});
  const std::string name = to.has_filename() ? path_text(to.filename()) : std::string();
  const std::string pid = std::to_string(::getpid());
  for (int n = 0; n < kTemporaryNames; ++n) {
    const fs::path temporary = with_file_name(to, "." + name + ".qv-partial-" + pid + "-" + std::to_string(n));
    if (exists(temporary)) continue;
    auto done = sys_copy_exclusive(from, temporary);
    if (done) done = rename_no_replace(temporary, to);
    if (!done) {
      (void)sys_unlink(temporary);
      return done;
    }
    // The new name must be on disk before anyone removes the original; a
    // copy whose name may not survive a power cut is no copy.
    fs::path folder = to.parent_path();
    if (folder.empty()) folder = ".";
    if (auto synced = sys_sync_folder(folder); !synced) {
      (void)sys_unlink(to);
      return synced;
    }
    return {};
  }
  return std::unexpected(FsError::other("no free temporary name beside " + path_text(to)));
}

// ---- The real file system ------------------------------------------------------

bool RealFs::exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool RealFs::is_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool RealFs::same_file(const fs::path& a, const fs::path& b) {
  if (a == b) return true;
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

FsStatus RealFs::remove_file(const fs::path& path) { return status_of(::unlink(path.c_str())); }

std::optional<std::string> RealFs::stem_sibling(const fs::path& path) { return import::sibling_photo(path); }

bool RealFs::listed(const fs::path& path) {
  if (!path.has_parent_path() || !path.has_filename()) return true;
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return true;
  const auto name = path.filename().native();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().filename().native() == name) return true;
  }
  return false;
}

std::expected<PacketVersion, FsError> RealFs::packet_version(const fs::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return std::unexpected(FsError::from_errno(errno));
  preview::Hasher128 hasher;
  std::uint64_t len = 0;
  std::vector<std::uint8_t> chunk(kFingerprintChunk);
  while (true) {
    const ssize_t n = ::read(file.fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FsError::from_errno(errno));
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > chunk.size()) return std::unexpected(FsError::other("invalid sidecar read length"));
    const auto count = static_cast<std::uint64_t>(n);
    if (len > UINT64_MAX - count) return std::unexpected(FsError::other("sidecar is too large"));
    hasher.update(std::span<const std::uint8_t>(chunk.data(), static_cast<std::size_t>(n)));
    len += count;
  }
  return PacketVersion{hasher.finish(), len};
}

FsStatus RealFs::sys_link(const fs::path& from, const fs::path& to) {
  if (hooks_.no_links) return std::unexpected(FsError::from_errno(EPERM));
  return status_of(::link(from.c_str(), to.c_str()));
}

FsStatus RealFs::sys_rename_noreplace(const fs::path& from, const fs::path& to) {
  if (hooks_.no_rename_noreplace) return std::unexpected(FsError::from_errno(EINVAL));
  return status_of(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}

FsStatus RealFs::sys_rename(const fs::path& from, const fs::path& to) {
  return status_of(::rename(from.c_str(), to.c_str()));
}

FsStatus RealFs::sys_unlink(const fs::path& path) { return status_of(::unlink(path.c_str())); }

FsStatus RealFs::sys_copy_exclusive(const fs::path& from, const fs::path& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return std::unexpected(FsError::from_errno(errno));
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (out.fd < 0) return std::unexpected(FsError::from_errno(errno));
  std::vector<std::uint8_t> buffer(kVerifyChunk);
  while (true) {
    auto n = read_full(in.fd, buffer);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    if (auto written = write_all(out.fd, buffer.data(), *n); !written) return written;
    if (*n < buffer.size()) break;
  }
  if (::fsync(out.fd) != 0) return std::unexpected(FsError::from_errno(errno));
  if (auto closed = out.close_checked(); !closed) return closed;
  if (hooks_.after_copy) hooks_.after_copy(to);
  return {};
}

FsStatus RealFs::sys_sync_folder(const fs::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return std::unexpected(FsError::from_errno(errno));
  if (::fsync(dir.fd) != 0 && errno != EINVAL) return std::unexpected(FsError::from_errno(errno));
  return {};
}

bool RealFs::sys_same_content(const fs::path& a, const fs::path& b) {
  Fd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
  Fd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
  if (fa.fd < 0 || fb.fd < 0) return false;
  struct stat sa {};
  struct stat sb {};
  if (::fstat(fa.fd, &sa) != 0 || ::fstat(fb.fd, &sb) != 0) return false;
  if (sa.st_size != sb.st_size) return false;
  std::vector<std::uint8_t> ba(kVerifyChunk);
  std::vector<std::uint8_t> bb(kVerifyChunk);
  while (true) {
    auto na = read_full(fa.fd, ba);
    auto nb = read_full(fb.fd, bb);
    if (!na || !nb || *na != *nb) return false;
    if (*na == 0) return true;
    if (!std::equal(ba.begin(), ba.begin() + static_cast<std::ptrdiff_t>(*na), bb.begin())) return false;
  }
}

void RealFs::before_move(const fs::path& to) {
  if (hooks_.before_move) hooks_.before_move(to);
}

// ---- Respelling and single moves ------------------------------------------------

bool is_respelling_with(const std::function<bool(const fs::path&)>& exists,
                        const std::function<bool(const fs::path&, const fs::path&)>& same_file, const fs::path& a,
                        const fs::path& b) {
  if (a == b) return false;
  if (base::to_lower(path_text(a)) != base::to_lower(path_text(b))) return false;
  return exists(b) && same_file(a, b);
}

bool is_respelling(MoveFs& fs, const fs::path& a, const fs::path& b) {
  return is_respelling_with([&](const fs::path& p) { return fs.exists(p); },
                            [&](const fs::path& x, const fs::path& y) { return fs.same_file(x, y); }, a, b);
}

FsStatus move_one(MoveFs& fs, const fs::path& from, const fs::path& to) {
  if (!is_respelling(fs, from, to)) return fs.rename_no_replace(from, to);
  const std::string pid = std::to_string(::getpid());
  for (int n = 0; n < kTemporaryNames; ++n) {
    const fs::path temporary = with_file_name(from, ".qv-rename-" + pid + "-" + std::to_string(n));
    if (fs.exists(temporary)) continue;
    if (auto first = fs.rename_no_replace(from, temporary); !first) return first;
    auto second = fs.rename_no_replace(temporary, to);
    if (second) return {};
    auto back = fs.rename_no_replace(temporary, from);
    if (back) return second;
    return std::unexpected(FsError::other(second.error().message + "; it could not be given its old name back either (" +
                                          back.error().message + "): it is now " + path_text(temporary)));
  }
  return std::unexpected(FsError::other("no free temporary name"));
}

}  // namespace osprane::engine::rename
