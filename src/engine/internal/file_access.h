// Reading photo files: one open file read at offsets, and whole-file reads,
// each failure as the system's message.
#pragma once

#include <cstdint>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/files.h"

namespace osprane::engine::files::internal {

// A file open for reading; closed when the object goes.
class FileSource : public RandomAccess {
 public:
  static std::expected<FileSource, std::string> open(const std::string& path);
  FileSource(FileSource&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileSource& operator=(FileSource&&) = delete;
  ~FileSource() override;

  std::expected<std::uint64_t, std::string> length() override;
  std::expected<void, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  explicit FileSource(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The system's message for errno value `code`.
std::string system_message(int code);

// The file's length as the file system reports it.
std::optional<std::uint64_t> file_length(const std::string& path);

// The file's modification time as a civil date-time text, when it can be
// read and is not before 1970.
std::optional<std::string> modified_civil(const std::string& path);

// Every byte of the file, or "{path}: {message}".
std::expected<std::vector<std::uint8_t>, std::string> read_whole(const std::string& path);

// Every byte of the file with its content hash (hash_bytes of them), or
// what read_whole fails with. The bytes are hashed piece by piece as they
// arrive, while they are still in the processor's cache, and the buffer is
// not cleared before the read fills it.
struct HashedFile {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  std::string hash;  // 32 hexadecimal digits
  Bytes bytes() const { return {data.get(), size}; }
};
std::expected<HashedFile, std::string> read_whole_hashed(const std::string& path);

}  // namespace osprane::engine::files::internal
