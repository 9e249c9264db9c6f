#include "catalog/store.h"

#include "base/parallel.h"
#include "base/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace osprane::catalog {

namespace {

// Reads `size` bytes at `offset` into `out`; the count read (short only at
// the end of the file), or errno of the failure.
IoResult<std::size_t> read_at(int fd, char* out, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_failure(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Reads from `offset` to the end of the file, appending to `out`.
IoStatus read_rest(int fd, std::string& out, std::uint64_t offset) {
  char chunk[65536];
  for (;;) {
    auto n = read_at(fd, chunk, sizeof chunk, offset);
    if (!n) return io_failure(std::move(n.error()));
    if (*n == 0) return {};
    out.append(chunk, *n);
    offset += *n;
  }
}

// Files from this size on are read in pieces on the shared pool: copying a
// large snapshot out of the page cache (and touching the fresh memory it
// goes to) is then no longer a serial step of opening a library.
constexpr std::size_t kParallelReadFrom = std::size_t{16} << 20;
constexpr std::size_t kReadPiece = std::size_t{4} << 20;

// Reads a whole file; errno of the failure, or ENOENT when missing.
IoResult<std::string> read_whole(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_failure(errno);
  std::string out;
  struct stat st {};
  const std::size_t expected = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  IoStatus status;
  if (expected >= kParallelReadFrom) {
    // The size may change under us: pieces are read where fstat put them,
    // and what the file holds after that is read on to its end.
    const std::size_t pieces = (expected + kReadPiece - 1) / kReadPiece;
    std::vector<IoResult<std::size_t>> got(pieces, std::size_t{0});
    out.resize_and_overwrite(expected, [&](char* data, std::size_t) {
      base::parallel_ranges(pieces, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
          const std::size_t at = i * kReadPiece;
          got[i] = read_at(fd, data + at, std::min(kReadPiece, expected - at), at);
        }
      });
      // The bytes up to the first failed or short piece are the file's.
      std::size_t kept = 0;
      for (std::size_t i = 0; i < pieces; ++i) {
        if (!got[i]) break;
        kept += *got[i];
        if (*got[i] < std::min(kReadPiece, expected - i * kReadPiece)) break;
      }
      return kept;
    });
    for (auto& piece : got) {
      if (!piece) {
        status = io_failure(std::move(piece.error()));
        break;
      }
    }
    if (status) status = read_rest(fd, out, out.size());
  } else {
    out.reserve(expected);
    status = read_rest(fd, out, 0);
  }
  ::close(fd);
  if (!status) return io_failure(std::move(status.error()));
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
