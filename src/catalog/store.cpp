#include "catalog/store.h"

#include "base/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace osprane::catalog {

namespace {

// Reads a whole file; errno of the failure, or ENOENT when missing.
IoResult<std::string> read_whole(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_failure(errno);
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return errno_failure(code);
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

FsStore::FsStore(std::filesystem::path root) : root_(std::move(root)) {}

FsStore::~FsStore() { close_handle(); }

void FsStore::close_handle() {
  if (handle_fd_ >= 0) ::close(handle_fd_);
  handle_fd_ = -1;
  handle_name_.clear();
}

void FsStore::close_matching(std::string_view name) {
  if (handle_fd_ >= 0 && handle_name_ == name) close_handle();
}

std::optional<std::string> FsStore::append_handle_name() const {
  if (handle_fd_ < 0) return std::nullopt;
  return handle_name_;
}

IoResult<int> FsStore::create_staging(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    const int removed = S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
    if (removed != 0) return errno_failure(errno);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno_failure(errno);
  return fd;
}

IoResult<std::optional<std::string>> FsStore::read(std::string_view name) {
  auto bytes = read_whole(path_of(name));
  if (!bytes) {
    if (bytes.error().kind == IoKind::NotFound) return std::optional<std::string>{};
    return io_failure(std::move(bytes.error()));
  }
  return std::optional<std::string>(std::move(*bytes));
}

IoStatus FsStore::write_atomic(std::string_view name, std::string_view bytes) {
  close_matching(name);
  const std::filesystem::path staging = root_ / (std::string(name) + ".tmp");
  auto fd = create_staging(staging);
  if (!fd) return io_failure(std::move(fd.error()));
  IoStatus status = write_all_fd(*fd, bytes);
  if (status) status = flush_to_disk(*fd);
  ::close(*fd);
  if (!status) return status;
  if (::rename(staging.c_str(), path_of(name).c_str()) != 0) return errno_failure(errno);
  return sync_dir(root_);
}

IoResult<std::uint64_t> FsStore::write_atomic_with(std::string_view name, ContentFn content) {
  close_matching(name);
  const std::filesystem::path staging = root_ / (std::string(name) + ".tmp");
  auto fd = create_staging(staging);
  if (!fd) {
    std::error_code ignored;
    std::filesystem::remove(staging, ignored);
    return io_failure(std::move(fd.error()));
  }
  FdOutput out(*fd);
  Counter counter(out);
  IoStatus status = content(counter);
  if (status) status = counter.flush();
  if (status) status = flush_to_disk(*fd);
  if (!status) {
    (void)counter.flush();
    ::close(*fd);
    ::unlink(staging.c_str());
    return io_failure(std::move(status.error()));
  }
  ::close(*fd);
  if (::rename(staging.c_str(), path_of(name).c_str()) != 0) return errno_failure(errno);
  if (auto s = sync_dir(root_); !s) return io_failure(std::move(s.error()));
  return counter.count();
}

IoStatus FsStore::append(std::string_view name, std::string_view bytes) {
  if (handle_fd_ < 0 || handle_name_ != name) {
    const std::filesystem::path path = path_of(name);
    struct stat st {};
    const bool is_new = ::stat(path.c_str(), &st) != 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return errno_failure(errno);
    if (is_new) {
      if (auto s = sync_dir(root_); !s) {
        ::close(fd);
        return s;
      }
    }
    close_handle();
    handle_fd_ = fd;
    handle_name_ = std::string(name);
  }
  IoStatus status = write_all_fd(handle_fd_, bytes);
  if (status) status = flush_to_disk(handle_fd_);
  if (!status) close_handle();
  return status;
}

IoStatus FsStore::truncate(std::string_view name, std::uint64_t length) {
  close_matching(name);
  const int fd = ::open(path_of(name).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return errno_failure(errno);
  }
  IoStatus status;
  if (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    status = errno_failure(errno);
  } else {
    status = flush_to_disk(fd);
  }
  ::close(fd);
  return status;
}

std::string FsStore::describe() const { return base::utf8_lossy(root_.string()); }

std::unique_ptr<Store> FsStore::background_writer() const { return std::make_unique<FsStore>(root_); }

}  // namespace osprane::catalog
