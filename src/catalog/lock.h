// The library lock: one program at a time may have a library folder open.
// An exclusive advisory lock on "catalog.lock" keeps others out, and
// "catalog.lock.owner" tells them who holds it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace osprane::catalog {

// Who holds a library.
struct LockOwner {
  std::uint32_t pid = 0;
  std::string host;
  std::string program;
  std::string version;
  std::uint64_t since = 0;  // seconds since 1970-01-01 UTC

  static LockOwner this_process(std::string_view program);
  // "Pellora 0.8.1 (process 812 on this computer)".
  std::string describe() const;
  // The owner file's text: pretty JSON without a final line feed.
  std::string to_text() const;
  // Nothing when the text is not a readable owner record.
  static std::optional<LockOwner> parse(std::string_view text);

  friend bool operator==(const LockOwner&, const LockOwner&) = default;
};

// The version this build writes into owner records.
inline constexpr std::string_view kProgramVersion = "0.8.1";

// This computer's name: COMPUTERNAME, HOSTNAME, /etc/hostname, or empty.
std::string host_name();

// The library is held by another program.
struct LockError {
  std::optional<LockOwner> owner;
  // "This library is already open in …. Close it there first."
  std::string display() const;
};

class LibraryLock {
 public:
  // Takes the lock, or returns an unprotected lock (locked() false) when
  // the folder cannot be locked at all; only a lock held elsewhere fails.
  static std::expected<LibraryLock, LockError> acquire(const std::filesystem::path& folder,
                                                       std::string_view program);

  LibraryLock(LibraryLock&& other) noexcept;
  LibraryLock& operator=(LibraryLock&& other) noexcept;
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;
  ~LibraryLock();

  bool locked() const { return locked_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  LibraryLock(std::filesystem::path folder, int fd, bool locked)
      : folder_(std::move(folder)), fd_(fd), locked_(locked) {}
  void release();

  std::filesystem::path folder_;
  int fd_ = -1;
  bool locked_ = false;
};

}  // namespace osprane::catalog
