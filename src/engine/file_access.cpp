#include "engine/internal/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>

#include "catalog/dates.h"
#include "preview/hash.h"

namespace osprane::engine::files::internal {

std::string system_message(int code) { return std::system_category().message(code); }

std::expected<FileSource, std::string> FileSource::open(const std::string& path) {
  // Non-blocking: opening a pipe must not wait for a writer; only regular
  // files are read (a device such as /dev/zero would never end).
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(system_message(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return std::unexpected(system_message(code));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(system_message(EISDIR));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
  return FileSource(fd);
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::uint64_t, std::string> FileSource::length() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::unexpected(system_message(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<void, std::string> FileSource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_message(errno));
    }
    if (n == 0) return std::unexpected(std::string("failed to fill whole buffer"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::optional<std::uint64_t> file_length(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::string> modified_civil(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return catalog::dates::civil(static_cast<std::int64_t>(st.st_mtim.tv_sec));
}

std::expected<std::vector<std::uint8_t>, std::string> read_whole(const std::string& path) {
  auto file = FileSource::open(path);
  if (!file) return std::unexpected(path + ": " + file.error());
  auto length = file->length();
  if (!length) return std::unexpected(path + ": " + length.error());
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(*length);
  } catch (const std::bad_alloc&) {
    return std::unexpected(path + ": " + system_message(ENOMEM));
  }
  if (auto read = file->read_at(0, bytes); !read) return std::unexpected(path + ": " + read.error());
  return bytes;
}

std::expected<HashedFile, std::string> read_whole_hashed(const std::string& path) {
  // Small enough to stay in the cache between the read and the hash.
  constexpr std::size_t kPiece = 256 * 1024;
  auto file = FileSource::open(path);
  if (!file) return std::unexpected(path + ": " + file.error());
  auto length = file->length();
  if (!length) return std::unexpected(path + ": " + length.error());
  HashedFile out;
  if (*length > std::numeric_limits<std::size_t>::max()) return std::unexpected(path + ": " + system_message(ENOMEM));
  out.size = static_cast<std::size_t>(*length);
  try {
    out.data = std::make_unique_for_overwrite<std::uint8_t[]>(out.size);
  } catch (const std::bad_alloc&) {
    return std::unexpected(path + ": " + system_message(ENOMEM));
  }
  preview::Hasher128 hasher;
  for (std::size_t at = 0; at < out.size; at += kPiece) {
    const std::span<std::uint8_t> piece(out.data.get() + at, std::min(kPiece, out.size - at));
    if (auto read = file->read_at(at, piece); !read) return std::unexpected(path + ": " + read.error());
    hasher.update(std::span<const std::uint8_t>(piece));
  }
  out.hash = hasher.finish().to_string();
  return out;
}

}  // namespace osprane::engine::files::internal

namespace osprane::engine::files {

std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::string& path) {
  return internal::read_whole(path);
}

std::expected<void, std::string> MemorySource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
    return std::unexpected(std::string("failed to fill whole buffer"));
  }
  if (out.empty()) return {};
  std::memcpy(out.data(), bytes_.data() + offset, out.size());
  bytes_read_ += out.size();
  return {};
}

}  // namespace osprane::engine::files
