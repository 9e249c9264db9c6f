#include "catalog/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "catalog/safe_file.h"
#include "json/record.h"

template <>
struct osprane::json::Describe<osprane::catalog::LockOwner> {
  using T = osprane::catalog::LockOwner;
  static constexpr std::string_view name = "LockOwner";
  static constexpr auto fields = std::make_tuple(field("pid", &T::pid), field("host", &T::host),
                                                 field("program", &T::program), field("version", &T::version),
                                                 field("since", &T::since));
};

namespace osprane::catalog {

namespace {

constexpr std::string_view kLockTarget = "osprane_catalog::lock";
constexpr std::string_view kLockFile = "catalog.lock";
constexpr std::string_view kOwnerFile = "catalog.lock.owner";
// An owner record is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxOwnerBytes = 64 * 1024;

std::string display_path(const std::filesystem::path& p) { return base::utf8_lossy(p.string()); }

std::optional<std::string> env_name(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  if (!base::is_valid_utf8(text)) return std::nullopt;
  text = base::trim_white_space(text);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
    if (out.size() > limit) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

std::string host_name() {
  if (auto name = env_name("COMPUTERNAME")) return *name;
  if (auto name = env_name("HOSTNAME")) return *name;
  if (auto text = read_small_file("/etc/hostname", 4096)) {
    return std::string(base::trim_white_space(base::utf8_lossy(*text)));
  }
  return {};
}

LockOwner LockOwner::this_process(std::string_view program) {
  LockOwner owner;
  owner.pid = static_cast<std::uint32_t>(::getpid());
  owner.host = host_name();
  owner.program = std::string(program);
  owner.version = std::string(kProgramVersion);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  owner.since = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
  return owner;
}

std::string LockOwner::describe() const {
  const std::string_view name = program.empty() ? std::string_view("another Pellora") : std::string_view(program);
  const std::string version_part = version.empty() ? std::string() : " " + version;
  std::string host_part;
  if (!host.empty()) host_part = host == host_name() ? " on this computer" : " on " + host;
  return base::format("{}{} (process {}{})", name, version_part, pid, host_part);
}

std::string LockOwner::to_text() const { return json::to_pretty_text(*this); }

std::optional<LockOwner> LockOwner::parse(std::string_view text) {
  if (text.size() > kMaxOwnerBytes) return std::nullopt;
  // Only an object is an owner record, not the positional array form.
  std::string_view rest = text;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\n' ||
                           rest.front() == '\r')) {
    rest.remove_prefix(1);
  }
  if (rest.empty() || rest.front() != '{') return std::nullopt;
  auto owner = json::from_text<LockOwner>(text);
  if (!owner) return std::nullopt;
  return *owner;
}

std::string LockError::display() const {
  const std::string holder = owner ? owner->describe() : std::string("another Pellora program");
  return base::format("This library is already open in {}. Close it there first.", holder);
}

std::expected<LibraryLock, LockError> LibraryLock::acquire(const std::filesystem::path& folder,
                                                           std::string_view program) {
  const std::filesystem::path lock_path = folder / kLockFile;
  auto unprotected = [&](int code) {
    base::log_warn(kLockTarget,
                    base::format("library {}: can't lock {} ({}); opening it without protection against a second "
                                 "program",
                                 display_path(folder), kLockFile, IoError::from_errno(code).display()));
    return LibraryLock(folder, -1, false);
  };
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return unprotected(errno);
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) {
      std::optional<LockOwner> owner;
      if (auto text = read_small_file(folder / kOwnerFile, kMaxOwnerBytes)) owner = LockOwner::parse(*text);
      return std::unexpected(LockError{std::move(owner)});
    }
    return unprotected(code);
  }
  const std::string owner_text = LockOwner::this_process(program).to_text();
  const std::filesystem::path owner_path = folder / kOwnerFile;
  const int owner_fd = ::open(owner_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  IoStatus written = owner_fd < 0 ? errno_failure(errno) : write_all_fd(owner_fd, owner_text);
  if (owner_fd >= 0) ::close(owner_fd);
  if (!written) {
    base::log_warn(kLockTarget, base::format("library {}: can't write {}: {}", display_path(folder), kOwnerFile,
                                              written.error().display()));
  }
  return LibraryLock(folder, fd, true);
}

LibraryLock::LibraryLock(LibraryLock&& other) noexcept
    : folder_(std::move(other.folder_)), fd_(other.fd_), locked_(other.locked_) {
  other.fd_ = -1;
  other.locked_ = false;
}

LibraryLock& LibraryLock::operator=(LibraryLock&& other) noexcept {
  if (this != &other) {
    release();
    folder_ = std::move(other.folder_);
    fd_ = other.fd_;
    locked_ = other.locked_;
    other.fd_ = -1;
    other.locked_ = false;
  }
  return *this;
}

LibraryLock::~LibraryLock() { release(); }

void LibraryLock::release() {
  if (!locked_) return;
  locked_ = false;
  ::unlink((folder_ / kOwnerFile).c_str());
  if (::flock(fd_, LOCK_UN) != 0) {
    base::log_warn(kLockTarget, base::format("library {}: can't release {}: {}", display_path(folder_), kLockFile,
                                              IoError::from_errno(errno).display()));
  }
  ::close(fd_);
  fd_ = -1;
}

}  // namespace osprane::catalog
