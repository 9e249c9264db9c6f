// Crash-safe file writing: a replaced file is seen whole, old or new, by any
// reader and after any crash; a created file never replaces another. Every
// durable write of the program goes through here or through the catalog's
// store, which shares the flush primitives below.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/function_ref.h"

namespace osprane::catalog {

// The kinds of I/O failure that decisions look at.
enum class IoKind : std::uint8_t {
  Other,
  NotFound,
  Interrupted,
  AlreadyExists,
  InvalidInput,
  WriteZero,
};

// A failed file operation: a system error number, or a kind with a text.
struct IoError {
  IoKind kind = IoKind::Other;
  int code = 0;         // errno; 0 for an error of our own
  std::string message;  // the text of an error of our own

  static IoError from_errno(int code);
  static IoError custom(IoKind kind, std::string message);
  // The system's wording for a system error ("Input/output error"), else
  // the message.
  std::string display() const;
  friend bool operator==(const IoError&, const IoError&) = default;
};

template <class T>
using IoResult = std::expected<T, IoError>;
using IoStatus = IoResult<void>;

inline std::unexpected<IoError> io_failure(IoError e) { return std::unexpected(std::move(e)); }
inline std::unexpected<IoError> errno_failure(int code) { return std::unexpected(IoError::from_errno(code)); }

// Where a buffered writer's bytes go: one write call that may accept fewer
// bytes than given.
class RawOutput {
 public:
  virtual ~RawOutput() = default;
  virtual IoResult<std::size_t> write_some(std::string_view bytes) = 0;
};

// An open file descriptor as a raw output; writes go to its position.
class FdOutput final : public RawOutput {
 public:
  // `write_back`: start writing the file out every few megabytes and wait
  // for the part before, so the flush at the end (and any other file's
  // flush meanwhile) never waits behind hundreds of megabytes of dirty data.
  explicit FdOutput(int fd, bool write_back = false);
  IoResult<std::size_t> write_some(std::string_view bytes) override;

 private:
  void start_write_back();

  int fd_;
  bool write_back_;
  std::chrono::steady_clock::time_point opened_;
  std::uint64_t written_ = 0;
  std::uint64_t started_ = 0;  // bytes handed to write-back so far
};

// Paces the write-back files that the calling thread writes while the
// scope lives: after each few megabytes handed to write-back the thread
// waits until it has written no faster than `bytes_per_second`, and stops
// waiting for good once `hurry` is set (by another thread). A background
// snapshot thus leaves the disk to the change log's flushes; whoever waits
// for the snapshot sets `hurry` first.
class WritePace {
 public:
  WritePace(std::uint64_t bytes_per_second, std::shared_ptr<const std::atomic<bool>> hurry);
  ~WritePace();
  WritePace(const WritePace&) = delete;
  WritePace& operator=(const WritePace&) = delete;

  // The pace of the calling thread, if a scope set one.
  static const WritePace* current();
  // Waits until `bytes` written since `since` keep to the pace.
  void keep(std::uint64_t bytes, std::chrono::steady_clock::time_point since) const;
  // Whether someone waits for the writer, so it may use every means to be
  // done sooner.
  bool hurried() const { return hurry_ && hurry_->load(std::memory_order_acquire); }

 private:
  std::uint64_t bytes_per_second_;
  std::shared_ptr<const std::atomic<bool>> hurry_;
  const WritePace* outer_;
};

// Collects the bytes in memory.
class StringOutput final : public RawOutput {
 public:
  IoResult<std::size_t> write_some(std::string_view bytes) override {
    text.append(bytes);
    return bytes.size();
  }
  std::string text;
};

// The writer handed to content callbacks: a 1 MiB buffer over a raw
// output that counts the bytes it accepted. Its put/write pair makes it a
// byte sink for the JSON writers: those keep the first failure and drop
// every later byte, and the callback returns first_error().
class Counter {
 public:
  static constexpr std::size_t kBufferSize = 1024 * 1024;

  explicit Counter(RawOutput& out);
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;

  // One write: copied into the buffer when it fits in the free space;
  // otherwise the buffer goes out first and data as large as the buffer
  // goes straight to the output. Returns the bytes accepted.
  IoResult<std::size_t> write_some(std::string_view data);
  // Writes only the first non-empty piece; there is no true vectored write.
  IoResult<std::size_t> write_vectored(std::span<const std::string_view> pieces);
  static constexpr bool is_write_vectored() { return false; }
  // Repeats write_some until everything is accepted; interrupted writes are
  // repeated, a write accepting nothing fails "failed to write whole buffer".
  IoStatus write_all(std::string_view data);
  IoStatus write_all_pieces(std::span<const std::string_view> pieces);
  template <class... Args>
  IoStatus write_fmt(std::string_view pattern, const Args&... args) {
    return write_all(base::format(pattern, args...));
  }
  // Writes the buffer out (no flush to disk).
  IoStatus flush();

  // Byte sink for the JSON writers. What fits in the buffer is copied
  // there at once: the writers hand over a few bytes at a time, hundreds of
  // millions of times for a large catalog.
  void put(char c) {
    if (buffer_.size() < kBufferSize && !first_error_) {
      buffer_.push_back(c);
      ++count_;
      return;
    }
    write_slow(std::string_view(&c, 1));
  }
  void write(std::string_view data) {
    if (data.size() <= kBufferSize - buffer_.size() && !first_error_) {
      buffer_.append(data);
      count_ += data.size();
      return;
    }
    write_slow(data);
  }
  const std::optional<IoError>& first_error() const { return first_error_; }
  // The first failure of the sink calls, or success.
  IoStatus sink_status() const;

  std::uint64_t count() const { return count_; }

 private:
  IoStatus flush_buffer();
  void write_slow(std::string_view data);
  RawOutput& out_;
  std::string buffer_;
  std::uint64_t count_ = 0;
  std::optional<IoError> first_error_;
};

// The writer that safe_file's content callbacks receive: the same counting
// buffer.
using Limited = Counter;

using ContentFn = base::FunctionRef<IoStatus(Counter&)>;

// ---- Flushing to disk ----------------------------------------------------

// Flushes an open file to disk, repeated while interrupted.
IoStatus flush_to_disk(int fd);
// Flushes a folder's entries to disk, so a rename or a new entry in it
// survives a power cut. Folders that cannot be flushed (EINVAL, ENOTSUP,
// EROFS, or that we may not open for reading) are passed over; any other
// failure is returned, since the entry may then be lost while the caller
// believes it durable.
IoStatus sync_dir(const std::filesystem::path& folder);
// Writes every byte to a descriptor, repeating interrupted and short writes.
IoStatus write_all_fd(int fd, std::string_view bytes);

// ---- Replacement and creation ----------------------------------------------

// The target holds exactly `bytes` afterwards, durable on return; unchanged
// after a failure.
IoStatus write_atomic(const std::filesystem::path& target, std::string_view bytes);
// The same replacement without any flush to disk.
IoStatus write_atomic_nosync(const std::filesystem::path& target, std::string_view bytes);
// The content comes from the callback; returns the new file's size.
IoResult<std::uint64_t> write_atomic_with(const std::filesystem::path& target, ContentFn content);

struct TempFile {
  std::filesystem::path path;
  std::uint64_t bytes = 0;
};
// A complete temporary file ".osprane-PID-N.tmp" beside the target; never
// left behind after a failure.
IoResult<TempFile> write_temp(const std::filesystem::path& target, bool durable, ContentFn content);
// write_temp, then the rename over the target (and the folder flush when
// durable).
IoResult<std::uint64_t> replace_with(const std::filesystem::path& target, bool durable, ContentFn content);

// Replaces many files, each as crash-safe as write_atomic, with one flush
// per file system in place of two per file: every new content is written
// beside its target, all are flushed together, then each takes its
// target's name and the folders are flushed. A target is untouched until
// commit; temporary files of a batch that is not committed are removed.
class AtomicBatch {
 public:
  AtomicBatch() = default;
  AtomicBatch(const AtomicBatch&) = delete;
  AtomicBatch& operator=(const AtomicBatch&) = delete;
  ~AtomicBatch();

  // Writes the bytes beside the target (not flushed yet); the index of the
  // replacement, for commit's results.
  IoResult<std::size_t> stage(const std::filesystem::path& target, std::string_view bytes);
  // Flushes the staged files, moves each over its target in staging order
  // and flushes their folders. One result per staged replacement: a flush
  // failure fails every replacement (no target changed); a failed move
  // fails its own; a failed folder flush fails those of that folder.
  std::vector<IoStatus> commit();

 private:
  struct Staged {
    std::filesystem::path target;
    std::filesystem::path temp;
    bool done = false;
  };
  std::vector<Staged> staged_;
};

// Yields the candidate names of write_new_unique in order of preference;
// nothing when there are no more.
using CandidateFn = base::FunctionRef<std::optional<std::filesystem::path>()>;
// A new file under the first free candidate, read back and compared before
// it gets its name; never replaces an existing file.
IoResult<std::filesystem::path> write_new_unique(CandidateFn next_candidate, std::string_view bytes);

// True when both paths name one file (links followed).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// The folder of a target: its parent, or "." for a bare name.
std::filesystem::path folder_of(const std::filesystem::path& target);

}  // namespace osprane::catalog
