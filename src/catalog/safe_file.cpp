#include "catalog/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace osprane::catalog {

namespace {

// Temporary names try this many counter values before giving up.
constexpr int kTempAttempts = 1000;
// write_new_unique looks at most this many candidates.
constexpr std::uint64_t kMaxCandidates = 100000;

std::atomic<std::uint64_t> temp_counter{0};

IoKind kind_of_errno(int code) {
  switch (code) {
    case ENOENT: return IoKind::NotFound;
    case EINTR: return IoKind::Interrupted;
    case EEXIST: return IoKind::AlreadyExists;
    case EINVAL: return IoKind::InvalidInput;
    default: return IoKind::Other;
  }
}

// Closes a descriptor once, on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace

IoError IoError::from_errno(int code) { return IoError{kind_of_errno(code), code, {}}; }

IoError IoError::custom(IoKind kind, std::string message) { return IoError{kind, 0, std::move(message)}; }

std::string IoError::display() const {
  if (code != 0) {
    char buf[256];
    // The GNU strerror_r returns the text, which may or may not be buf.
    const char* text = ::strerror_r(code, buf, sizeof buf);
    return std::string(text);
  }
  return message;
}

namespace {

thread_local const WritePace* t_write_pace = nullptr;

}  // namespace

WritePace::WritePace(std::uint64_t bytes_per_second, std::shared_ptr<const std::atomic<bool>> hurry)
    : bytes_per_second_(bytes_per_second == 0 ? 1 : bytes_per_second), hurry_(std::move(hurry)), outer_(t_write_pace) {
  t_write_pace = this;
}

WritePace::~WritePace() { t_write_pace = outer_; }

const WritePace* WritePace::current() { return t_write_pace; }

void WritePace::keep(std::uint64_t bytes, std::chrono::steady_clock::time_point since) const {
  using namespace std::chrono;
  const auto due = since + duration_cast<steady_clock::duration>(
                               duration<double>(static_cast<double>(bytes) / static_cast<double>(bytes_per_second_)));
  // Short naps, so that a hurry is noticed at once.
  while (!hurried()) {
    const auto now = steady_clock::now();
    if (now >= due) return;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(due - now, milliseconds(20)));
  }
}

FdOutput::FdOutput(int fd, bool write_back) : fd_(fd), write_back_(write_back), opened_(std::chrono::steady_clock::now()) {}

IoResult<std::size_t> FdOutput::write_some(std::string_view bytes) {
  const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
  if (n < 0) return errno_failure(errno);
  written_ += static_cast<std::uint64_t>(n);
  if (write_back_) start_write_back();
  return static_cast<std::size_t>(n);
}

void FdOutput::start_write_back() {
  constexpr std::uint64_t kStep = std::uint64_t{8} << 20;
  while (written_ - started_ >= kStep) {
    // Wait for the step before the one just started, then start this one.
    // Failures are left to the closing flush, which reports them; this only
    // paces the dirty data.
    if (started_ >= kStep) {
      (void)::sync_file_range(fd_, static_cast<off64_t>(started_ - kStep), static_cast<off64_t>(kStep),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
    (void)::sync_file_range(fd_, static_cast<off64_t>(started_), static_cast<off64_t>(kStep), SYNC_FILE_RANGE_WRITE);
    started_ += kStep;
    if (const WritePace* pace = WritePace::current()) pace->keep(started_, opened_);
  }
}

// ---- Counter ---------------------------------------------------------------

Counter::Counter(RawOutput& out) : out_(out) { buffer_.reserve(kBufferSize); }

IoStatus Counter::flush_buffer() {
  std::size_t done = 0;
  IoStatus result;
  while (done < buffer_.size()) {
    auto n = out_.write_some(std::string_view(buffer_).substr(done));
    if (!n) {
      if (n.error().kind == IoKind::Interrupted) continue;
      result = io_failure(std::move(n.error()));
      break;
    }
    if (*n == 0) {
      result = io_failure(IoError::custom(IoKind::WriteZero, "failed to write the buffered data"));
      break;
    }
    done += *n;
  }
  buffer_.erase(0, done);
  return result;
}

IoResult<std::size_t> Counter::write_some(std::string_view data) {
  if (buffer_.size() + data.size() > kBufferSize) {
    if (auto s = flush_buffer(); !s) return io_failure(std::move(s.error()));
  }
  if (data.size() >= kBufferSize) {
    auto n = out_.write_some(data);
    if (!n) return n;
    count_ += *n;
    return *n;
  }
  buffer_.append(data);
  count_ += data.size();
  return data.size();
}

IoResult<std::size_t> Counter::write_vectored(std::span<const std::string_view> pieces) {
  for (std::string_view piece : pieces) {
    if (!piece.empty()) return write_some(piece);
  }
  return write_some({});
}

IoStatus Counter::write_all(std::string_view data) {
  while (!data.empty()) {
    auto n = write_some(data);
    if (!n) {
      if (n.error().kind == IoKind::Interrupted) continue;
      return io_failure(std::move(n.error()));
    }
    if (*n == 0) return io_failure(IoError::custom(IoKind::WriteZero, "failed to write whole buffer"));
    data.remove_prefix(*n);
  }
  return {};
}

IoStatus Counter::write_all_pieces(std::span<const std::string_view> pieces) {
  for (std::string_view piece : pieces) {
    if (auto s = write_all(piece); !s) return s;
  }
  return {};
}

IoStatus Counter::flush() { return flush_buffer(); }

void Counter::write_slow(std::string_view data) {
  if (first_error_) return;
  if (auto s = write_all(data); !s) first_error_ = std::move(s.error());
}

IoStatus Counter::sink_status() const {
  if (first_error_) return io_failure(*first_error_);
  return {};
}

// ---- Flushing --------------------------------------------------------------

IoStatus flush_to_disk(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno_failure(errno);
  }
  return {};
}

IoStatus sync_dir(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // A folder we may not read cannot be flushed by us at all.
    if (errno == EACCES || errno == EPERM) return {};
    return errno_failure(errno);
  }
  Fd dir(fd);
  if (auto s = flush_to_disk(dir.get()); !s) {
    const int code = s.error().code;
    if (code == EINVAL || code == ENOTSUP || code == EROFS) return {};
    return s;
  }
  return {};
}

IoStatus write_all_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_failure(errno);
    }
    if (n == 0) return io_failure(IoError::custom(IoKind::WriteZero, "failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// ---- Replacement -----------------------------------------------------------

std::filesystem::path folder_of(const std::filesystem::path& target) {
  std::filesystem::path parent = target.parent_path();
  if (parent.empty()) return ".";
  return parent;
}

IoResult<TempFile> write_temp(const std::filesystem::path& target, bool durable, ContentFn content) {
  const std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") {
    return io_failure(IoError::custom(IoKind::InvalidInput, base::format("{} is not a file path", target.string())));
  }
  const std::filesystem::path folder = folder_of(target);
  const auto pid = static_cast<std::uint32_t>(::getpid());
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    const std::uint64_t n = temp_counter.fetch_add(1, std::memory_order_seq_cst);
    temp = folder / base::format(".osprane-{}-{}.tmp", pid, n);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    if (errno != EEXIST) return errno_failure(errno);
  }
  if (fd < 0) {
    return io_failure(
        IoError::custom(IoKind::AlreadyExists, base::format("no free temp file name in {}", folder.string())));
  }
  Fd file(fd);
  FdOutput out(file.get(), durable);
  Counter writer(out);
  IoStatus status = content(writer);
  if (status) status = writer.flush();
  if (status && durable) status = flush_to_disk(file.get());
  if (!status) {
    (void)writer.flush();  // what the buffer still holds goes out, as on any discard
    file.close();
    ::unlink(temp.c_str());
    return io_failure(std::move(status.error()));
  }
  file.close();
  return TempFile{temp, writer.count()};
}

IoResult<std::uint64_t> replace_with(const std::filesystem::path& target, bool durable, ContentFn content) {
  auto temp = write_temp(target, durable, content);
  if (!temp) return io_failure(std::move(temp.error()));
  if (::rename(temp->path.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp->path.c_str());
    return errno_failure(code);
  }
  if (durable) {
    if (auto s = sync_dir(folder_of(target)); !s) return io_failure(std::move(s.error()));
  }
  return temp->bytes;
}

IoStatus write_atomic(const std::filesystem::path& target, std::string_view bytes) {
  auto r = replace_with(target, true, [&](Counter& w) { return w.write_all(bytes); });
  if (!r) return io_failure(std::move(r.error()));
  return {};
}

IoStatus write_atomic_nosync(const std::filesystem::path& target, std::string_view bytes) {
  auto r = replace_with(target, false, [&](Counter& w) { return w.write_all(bytes); });
  if (!r) return io_failure(std::move(r.error()));
  return {};
}

IoResult<std::uint64_t> write_atomic_with(const std::filesystem::path& target, ContentFn content) {
  return replace_with(target, true, content);
}

// ---- Batches of replacements ------------------------------------------------

AtomicBatch::~AtomicBatch() {
  for (const Staged& s : staged_) {
    if (!s.done) ::unlink(s.temp.c_str());
  }
}

IoResult<std::size_t> AtomicBatch::stage(const std::filesystem::path& target, std::string_view bytes) {
  auto temp = write_temp(target, false, [&](Counter& w) { return w.write_all(bytes); });
  if (!temp) return io_failure(std::move(temp.error()));
  staged_.push_back(Staged{target, std::move(temp->path), false});
  return staged_.size() - 1;
}

std::vector<IoStatus> AtomicBatch::commit() {
  std::vector<IoStatus> results(staged_.size());
  // One flush per file system makes every staged file durable: syncfs on a
  // file of each device. Where it cannot be had, each file is flushed.
  std::vector<dev_t> devices;
  IoStatus flushed;
  for (const Staged& s : staged_) {
    struct stat st {};
    if (::stat(s.temp.c_str(), &st) != 0) {
      flushed = errno_failure(errno);
      break;
    }
    if (std::find(devices.begin(), devices.end(), st.st_dev) != devices.end()) continue;
    devices.push_back(st.st_dev);
    const int fd = ::open(s.temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      flushed = errno_failure(errno);
      break;
    }
    Fd file(fd);
    if (::syncfs(file.get()) != 0) {
      flushed = errno_failure(errno);
      break;
    }
  }
  if (!flushed) {
    for (IoStatus& r : results) r = flushed;
    return results;
  }
  std::vector<std::filesystem::path> folders;
  for (std::size_t i = 0; i < staged_.size(); ++i) {
    Staged& s = staged_[i];
    if (::rename(s.temp.c_str(), s.target.c_str()) != 0) {
      results[i] = errno_failure(errno);
      ::unlink(s.temp.c_str());
      s.done = true;
      continue;
    }
    s.done = true;
    const std::filesystem::path folder = folder_of(s.target);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  for (const std::filesystem::path& folder : folders) {
    if (auto synced = sync_dir(folder); !synced) {
      for (std::size_t i = 0; i < staged_.size(); ++i) {
        if (results[i] && folder_of(staged_[i].target) == folder) results[i] = synced;
      }
    }
  }
  staged_.clear();
  return results;
}

// ---- Creation --------------------------------------------------------------

namespace {

// Reads the temporary file back and compares it with what was meant to be
// written, without a second copy of the file in memory.
IoStatus verify_written(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_failure(errno);
  Fd file(fd);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return errno_failure(errno);
  const IoError differs =
      IoError::custom(IoKind::Other, "the written file reads back different (failing drive or connection?)");
  if (static_cast<std::uint64_t>(st.st_size) != bytes.size()) return io_failure(differs);
  std::vector<char> chunk(Counter::kBufferSize);
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(file.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_failure(errno);
    }
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    if (got > bytes.size() - total || std::memcmp(chunk.data(), bytes.data() + total, got) != 0) {
      return io_failure(differs);
    }
    total += got;
  }
  if (total != bytes.size()) return io_failure(differs);
  return {};
}

enum class Claim { Taken, Occupied };

// Gives the verified temporary file the candidate's name without ever
// replacing a file someone else made.
IoResult<Claim> claim_candidate(const std::filesystem::path& temp, const std::filesystem::path& candidate) {
  if (::link(temp.c_str(), candidate.c_str()) == 0) return Claim::Taken;
  if (errno == EEXIST) return Claim::Occupied;
  // No hard links here: reserve the name by an exclusive create, then
  // rename over our own empty file.
  const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return Claim::Occupied;
    return errno_failure(errno);
  }
  ::close(fd);
  if (::rename(temp.c_str(), candidate.c_str()) == 0) return Claim::Taken;
  const int code = errno;
  ::unlink(candidate.c_str());
  if (code == EEXIST) return Claim::Occupied;
  return errno_failure(code);
}

}  // namespace

IoResult<std::filesystem::path> write_new_unique(CandidateFn next_candidate, std::string_view bytes) {
  std::optional<std::filesystem::path> first = next_candidate();
  if (!first) return io_failure(IoError::custom(IoKind::InvalidInput, "no file name to write"));
  auto temp = write_temp(*first, true, [&](Counter& w) { return w.write_all(bytes); });
  if (!temp) return io_failure(std::move(temp.error()));
  auto result = [&]() -> IoResult<std::filesystem::path> {
    if (auto s = verify_written(temp->path, bytes); !s) return io_failure(std::move(s.error()));
    std::optional<std::filesystem::path> candidate = first;
    for (std::uint64_t tried = 0; candidate && tried < kMaxCandidates; ++tried) {
      auto claim = claim_candidate(temp->path, *candidate);
      if (!claim) return io_failure(std::move(claim.error()));
      if (*claim == Claim::Taken) {
        if (auto s = sync_dir(folder_of(*candidate)); !s) return io_failure(std::move(s.error()));
        return *candidate;
      }
      candidate = next_candidate();
    }
    return io_failure(
        IoError::custom(IoKind::AlreadyExists, base::format("{}: no free file name", first->string())));
  }();
  ::unlink(temp->path.c_str());
  return result;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace osprane::catalog
