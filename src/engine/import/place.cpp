#include "engine/import/place.h"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>

#include "base/format.h"
#include "base/text.h"
#include "engine/import/supported.h"
#include "engine/walk/walk.h"

namespace osprane::engine::import_move {

namespace fs = std::filesystem;

namespace {

IoError sys_error(int code) { return IoError{std::error_code(code, std::generic_category()), {}}; }
IoError own_error(std::string text) { return IoError{std::make_error_code(std::errc::io_error), std::move(text)}; }

std::string text_of(const fs::path& path) { return base::utf8_lossy(path.native()); }

// Names the partial copies of this process apart.
std::atomic<std::uint64_t> partial_serial{0};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens a file to read without ever waiting: a pipe or device is refused
// instead of blocking the import.
IoResult<Fd> open_source(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(sys_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(sys_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(own_error("not a regular file"));
  return fd;
}

IoResult<void> write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Copies the stream; the kernel copies when it can.
IoResult<void> copy_stream(int from, int to) {
  bool kernel = true;
  while (kernel) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1u << 30, 0);
    if (n == 0) return {};
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM) {
      kernel = false;  // go on by hand from where the kernel stopped
      break;
    }
    return std::unexpected(sys_error(errno));
  }
  std::vector<std::uint8_t> buffer(kChunk);
  while (true) {
    auto got = fill(from, buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return {};
    if (auto w = write_all(to, buffer.data(), *got); !w) return w;
  }
}

IoResult<preview::Hash128> hash_file(const fs::path& path) {
  auto fd = open_source(path);
  if (!fd) return std::unexpected(fd.error());
  std::vector<std::uint8_t> buffer(kChunk);
  preview::Hasher128 hasher;
  while (true) {
    auto got = fill(fd->get(), buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    hasher.update(std::span<const std::uint8_t>(buffer.data(), *got));
  }
  return hasher.finish();
}

// A complete, flushed and verified copy under a hidden name in the folder,
// which no walk looks at; removed again on any failure.
IoResult<fs::path> copy_to_partial(const fs::path& source, const fs::path& folder, std::string_view name,
                                   std::optional<preview::Hash128> expected, Flush flush) {
  auto src = open_source(source);
  if (!src) return std::unexpected(src.error());
  struct stat src_stat {};
  if (::fstat(src->get(), &src_stat) != 0) return std::unexpected(sys_error(errno));
  const std::string_view shown = name.substr(0, std::min<std::size_t>(name.size(), 160));
  fs::path partial;
  Fd dst;
  for (int attempt = 0; attempt < 100; ++attempt) {
    partial = folder / base::format(".{}.qv-partial-{}-{}", shown, static_cast<long>(::getpid()),
                                    partial_serial.fetch_add(1));
    dst = Fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (dst.get() >= 0 || errno != EEXIST) break;
  }
  if (dst.get() < 0) return std::unexpected(sys_error(errno));
  auto fail = [&](IoError error) -> IoResult<fs::path> {
    std::error_code ec;
    fs::remove(partial, ec);
    return std::unexpected(std::move(error));
  };
  if (auto copied = copy_stream(src->get(), dst.get()); !copied) return fail(copied.error());
  // The source's modification time; a failure here does not matter.
  const struct timespec times[2] = {{0, UTIME_OMIT}, src_stat.st_mtim};
  (void)::futimens(dst.get(), times);
  if (flush == Flush::Now) {
    if (::fsync(dst.get()) != 0) return fail(sys_error(errno));
  } else {
    // The disk starts on it now; flush_staged waits for it with the rest.
    (void)::sync_file_range(dst.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  dst = Fd();
  if (expected) {
    auto hash = hash_file(partial);
    if (!hash) return fail(hash.error());
    if (*hash != *expected) {
      return fail(own_error(
          "the copy differs from the original as it was read for the import (a bad copy, or the file changed "
          "meanwhile)"));
    }
  } else {
    auto same = same_bytes(source, partial);
    if (!same) return fail(same.error());
    if (!*same) return fail(own_error("the copy differs from the original"));
  }
  return partial;
}

bool links_unsupported(int code) {
  return code == EPERM || code == ENOTSUP || code == EOPNOTSUPP || code == EMLINK || code == EXDEV ||
         code == ENOSYS || code == EINVAL;
}

// Gives a finished partial copy its name without replacing anything: a
// link (the partial stays for the next name when the name is taken), or
// an exclusive rename where links are not to be had.
IoResult<void> publish(const fs::path& partial, const fs::path& dest) {
  if (::link(partial.c_str(), dest.c_str()) == 0) {
    ::unlink(partial.c_str());
    return {};
  }
  const int code = errno;
  if (code == EEXIST) return std::unexpected(sys_error(EEXIST));
  if (!links_unsupported(code)) return std::unexpected(sys_error(code));
  if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) return {};
  return std::unexpected(sys_error(errno));
}

// Tries the name, then name-1, name-2, ... up to kMaxCounter.
enum class Search { Found, Failed, NoFreeName };
struct SearchResult {
  Search outcome = Search::Failed;
  fs::path path;
  IoError error;
};

SearchResult free_name(const fs::path& folder, std::string_view name,
                       const std::function<IoResult<void>(const fs::path&)>& attempt) {
  const auto [stem, suffix] = split_free_name(name);
  for (std::uint32_t counter = 0; counter <= kMaxCounter; ++counter) {
    fs::path candidate = folder / (counter == 0 ? std::string(name) : base::format("{}-{}{}", stem, counter, suffix));
    auto tried = attempt(candidate);
    if (tried) return {Search::Found, std::move(candidate), {}};
    if (!tried.error().exists()) return {Search::Failed, {}, std::move(tried.error())};
  }
  return {Search::NoFreeName, {}, {}};
}

IoResult<void> check_link_size(const fs::path& source, const fs::path& dest) {
  std::error_code ec;
  const auto a = fs::file_size(source, ec);
  if (ec) return std::unexpected(IoError{ec, {}});
  const auto b = fs::file_size(dest, ec);
  if (ec) return std::unexpected(IoError{ec, {}});
  if (a != b) {
    fs::remove(dest, ec);
    return std::unexpected(IoError{std::make_error_code(std::errc::io_error), "the link doesn't match the original"});
  }
  return {};
}

bool is_link_entry(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::pair<std::string, std::string> split_ext(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), {}};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

}  // namespace

std::pair<std::string, std::string> split_free_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), {}};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

IoResult<std::size_t> fill(int fd, std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

IoResult<bool> same_bytes(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0) return std::unexpected(sys_error(errno));
  if (::stat(b.c_str(), &sb) != 0) return std::unexpected(sys_error(errno));
  if (sa.st_size != sb.st_size) return false;
  auto fa = open_source(a);
  if (!fa) return std::unexpected(fa.error());
  auto fb = open_source(b);
  if (!fb) return std::unexpected(fb.error());
  std::vector<std::uint8_t> ba(kChunk), bb(kChunk);
  while (true) {
    auto na = fill(fa->get(), ba);
    if (!na) return std::unexpected(na.error());
    auto nb = fill(fb->get(), bb);
    if (!nb) return std::unexpected(nb.error());
    if (*na != *nb || !std::equal(ba.begin(), ba.begin() + static_cast<std::ptrdiff_t>(*na), bb.begin())) return false;
    if (*na == 0) return true;
  }
}

IoResult<void> copy_verified(const fs::path& source, const fs::path& dest, std::optional<preview::Hash128> expected) {
  // Taken names fail before any byte is copied.
  if (struct stat st {}; ::lstat(dest.c_str(), &st) == 0) return std::unexpected(sys_error(EEXIST));
  const fs::path folder = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
  auto partial = copy_to_partial(source, folder, text_of(dest.filename()), expected, Flush::Now);
  if (!partial) return std::unexpected(partial.error());
  auto published = publish(*partial, dest);
  if (!published) {
    std::error_code ec;
    fs::remove(*partial, ec);
  }
  return published;
}

IoResult<void> link_or_copy(const fs::path& source, const fs::path& dest) {
  if (!is_link_entry(source)) {
    if (::link(source.c_str(), dest.c_str()) == 0) return check_link_size(source, dest);
    if (errno == EEXIST) return std::unexpected(sys_error(EEXIST));
  }
  return copy_verified(source, dest, std::nullopt);
}

std::string copy_failure(const fs::path& source, const IoError& error) {
  return base::format("copy {}: {} (nothing was imported from it; the original is untouched)", text_of(source),
                      error.message());
}

std::expected<void, std::string> make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(base::format("{}: {}", text_of(folder), ec.message()));
  return {};
}

IoResult<fs::path> stage_copy(const fs::path& source, const fs::path& folder, std::string_view name,
                              std::optional<preview::Hash128> expected, Flush flush) {
  return copy_to_partial(source, folder, name, expected, flush);
}

std::vector<std::optional<IoError>> flush_staged(std::span<const fs::path> partials) {
  std::vector<std::optional<IoError>> outcome(partials.size());
  // Copies by file system: a whole file system flushes in one call, which
  // also reports any write of it that failed since the copies began.
  std::map<dev_t, std::vector<std::size_t>> by_device;
  for (std::size_t i = 0; i < partials.size(); ++i) {
    struct stat st {};
    if (::lstat(partials[i].c_str(), &st) != 0) {
      outcome[i] = sys_error(errno);
      continue;
    }
    by_device[st.st_dev].push_back(i);
  }
  for (const auto& [device, members] : by_device) {
    const fs::path& first = partials[members.front()];
    Fd folder(::open(first.has_parent_path() ? first.parent_path().c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0 && ::syncfs(folder.get()) == 0) continue;
    // One by one, so that a failure elsewhere on the disk fails no copy.
    for (std::size_t i : members) {
      Fd file(::open(partials[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (file.get() < 0 || ::fsync(file.get()) != 0) outcome[i] = sys_error(errno);
    }
  }
  return outcome;
}

std::expected<fs::path, std::string> publish_staged(const fs::path& partial, const fs::path& source,
                                                    const fs::path& folder, std::string_view name) {
  SearchResult found = free_name(folder, name, [&](const fs::path& candidate) { return publish(partial, candidate); });
  if (found.outcome != Search::Found) {
    std::error_code ec;
    fs::remove(partial, ec);
  }
  if (found.outcome == Search::Failed) return std::unexpected(copy_failure(source, found.error));
  if (found.outcome == Search::NoFreeName) {
    return std::unexpected(base::format("copy {}: no free name in {}", text_of(source), text_of(folder)));
  }
  return std::move(found.path);
}

std::expected<fs::path, std::string> copy_new(const fs::path& source, const fs::path& folder, std::string_view name,
                                              std::optional<preview::Hash128> expected) {
  if (auto made = make_folder(folder); !made) return std::unexpected(made.error());
  auto partial = stage_copy(source, folder, name, expected, Flush::Now);
  if (!partial) return std::unexpected(copy_failure(source, partial.error()));
  return publish_staged(*partial, source, folder, name);
}

std::expected<Placed, std::string> place(const fs::path& source, const fs::path& folder, std::string_view name) {
  if (auto made = make_folder(folder); !made) return std::unexpected(made.error());
  std::error_code ec;
  // A hard link per name; once links prove impossible (another volume),
  // one verified partial copy that each further name is tried with.
  bool linking = !is_link_entry(source);
  std::optional<fs::path> partial;
  auto attempt = [&](const fs::path& candidate) -> IoResult<void> {
    if (linking) {
      if (::link(source.c_str(), candidate.c_str()) == 0) return check_link_size(source, candidate);
      if (errno == EEXIST) return std::unexpected(sys_error(EEXIST));
      linking = false;
    }
    if (!partial) {
      auto made = copy_to_partial(source, folder, text_of(candidate.filename()), std::nullopt, Flush::Now);
      if (!made) return std::unexpected(made.error());
      partial = std::move(*made);
    }
    return publish(*partial, candidate);
  };
  SearchResult found = free_name(folder, name, attempt);
  if (partial && found.outcome != Search::Found) fs::remove(*partial, ec);
  if (found.outcome == Search::Failed) {
    return std::unexpected(base::format("move {}: {} (the original is kept)", text_of(source), found.error.message()));
  }
  if (found.outcome == Search::NoFreeName) {
    return std::unexpected(base::format("move {}: no free name in {}", text_of(source), text_of(folder)));
  }
  Placed placed{source, found.path, {}};
  for (const auto& [sidecar, stem_named] : sidecars_of(source)) {
    const std::string sidecar_name = text_of(sidecar.filename());
    std::string ext = split_ext(sidecar_name).second;
    if (ext.empty()) ext = "xmp";
    fs::path dest = placed.dest;
    if (stem_named) dest.replace_extension(ext);
    else dest += "." + ext;
    std::optional<std::string> problem;
    struct stat st {};
    if (::lstat(dest.c_str(), &st) != 0) {
      if (auto linked = link_or_copy(sidecar, dest); !linked) {
        problem = base::format("move {}: {} (the original is kept)", text_of(sidecar), linked.error().message());
      } else {
        placed.sidecars.push_back({sidecar, dest, true, stem_named});
      }
    } else if (auto same = same_bytes(sidecar, dest); !same) {
      problem = base::format("{}: {} (the original is kept)", text_of(dest), same.error().message());
    } else if (!*same) {
      problem = base::format("a different sidecar is already at {} (the original is kept)", text_of(dest));
    } else {
      placed.sidecars.push_back({sidecar, dest, false, stem_named});
    }
    if (problem) {
      (void)rollback(placed);
      return std::unexpected(std::move(*problem));
    }
  }
  return placed;
}

std::vector<std::pair<fs::path, bool>> sidecars_of(const fs::path& photo) {
  std::vector<std::pair<fs::path, bool>> found;
  const fs::path folder = photo.has_parent_path() ? photo.parent_path() : fs::path(".");
  const std::string file_name = text_of(photo.filename());
  const auto [stem, photo_ext] = split_ext(file_name);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = base::utf8_lossy(entry->d_name);
    const auto [base_name, ext] = split_ext(name);
    if (ext.size() != 3 || !base::equals_ignoring_ascii_case(ext, "xmp")) continue;
    bool stem_named = false;
    if (base_name == file_name) {
      stem_named = false;
    } else if (base_name == stem) {
      stem_named = true;
    } else if (base_name.size() > stem.size() + 1 && base_name.starts_with(stem) && base_name[stem.size()] == '.' &&
               !photo_ext.empty() &&
               base::equals_ignoring_ascii_case(std::string_view(base_name).substr(stem.size() + 1), photo_ext)) {
      stem_named = false;
    } else {
      continue;
    }
    fs::path path = folder / entry->d_name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    found.emplace_back(std::move(path), stem_named);
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> finish(const Placed& placed) {
  struct stat a {}, b {};
  const bool both = ::stat(placed.source.c_str(), &a) == 0 && ::stat(placed.dest.c_str(), &b) == 0 &&
                    S_ISREG(a.st_mode) && S_ISREG(b.st_mode);
  auto same = both ? same_bytes(placed.source, placed.dest) : IoResult<bool>(false);
  if (!same || !*same) {
    return std::unexpected(base::format("{} is missing or changed: the original is kept", text_of(placed.dest)));
  }
  std::error_code ec;
  if (!fs::remove(placed.source, ec) || ec) {
    return std::unexpected(base::format("could not remove the original ({}): it stays where it was",
                                        ec ? ec.message() : std::string("it was gone")));
  }
  std::vector<std::pair<std::string, std::string>> notes;
  for (const PlacedSidecar& sidecar : placed.sidecars) {
    const std::string from = text_of(sidecar.source);
    auto equal = same_bytes(sidecar.source, sidecar.dest);
    if (!equal || !*equal) {
      notes.emplace_back(from, base::format("{} is missing or changed: the sidecar is kept", text_of(sidecar.dest)));
      continue;
    }
    if (sidecar.stem_named) {
      if (auto other = import::sibling_photo(sidecar.source)) {
        notes.emplace_back(from, base::format("also the sidecar of {}: kept beside it", *other));
        continue;
      }
    }
    if (!fs::remove(sidecar.source, ec) && ec) {
      notes.emplace_back(from, base::format("could not remove the sidecar ({})", ec.message()));
    }
  }
  return notes;
}

IoResult<void> rollback(const Placed& placed) {
  std::error_code ec;
  for (const PlacedSidecar& sidecar : placed.sidecars) {
    if (sidecar.created) fs::remove(sidecar.dest, ec);
  }
  if (::unlink(placed.dest.c_str()) != 0) return std::unexpected(sys_error(errno));
  return {};
}

bool inside(const fs::path& path, const fs::path& root) {
  auto starts = [](const fs::path& p, const fs::path& r) {
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
      if (ri->empty() && std::next(ri) == r.end()) return true;
      if (pi == p.end() || *pi != *ri) return false;
    }
    return true;
  };
  if (starts(path, root)) return true;
  std::error_code ec;
  const fs::path p = fs::canonical(path, ec);
  if (ec) return false;
  const fs::path r = fs::canonical(root, ec);
  if (ec) return false;
  return starts(p, r);
}

IoResult<void> sync_folder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(sys_error(errno));
  if (::fsync(fd.get()) != 0) return std::unexpected(sys_error(errno));
  return {};
}

std::optional<long> partial_writer(std::string_view name) {
  constexpr std::string_view kMark = ".qv-partial-";
  if (name.size() < 2 || name.front() != '.') return std::nullopt;
  const auto mark = name.rfind(kMark);
  if (mark == std::string_view::npos || mark < 2) return std::nullopt;  // ".x" at least before the mark
  const std::string_view numbers = name.substr(mark + kMark.size());
  const auto dash = numbers.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view pid = numbers.substr(0, dash);
  const std::string_view serial = numbers.substr(dash + 1);
  auto digits = [](std::string_view text) {
    return !text.empty() && text.size() <= 19 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(pid) || !digits(serial) || pid.size() > 10) return std::nullopt;
  long value = 0;
  for (char c : pid) value = value * 10 + (c - '0');
  if (value <= 0) return std::nullopt;
  return value;
}

std::uint64_t tidy_partials(const fs::path& root) {
  const long self = static_cast<long>(::getpid());
  std::uint64_t removed = 0;
  const walk::FolderObserver observer = [&](const fs::path& folder, const std::vector<walk::SeenEntry>& entries,
                                            walk::FolderEnd) {
    for (const walk::SeenEntry& entry : entries) {
      if (!entry.hidden || entry.type != walk::EntryType::File) continue;
      const std::optional<long> writer = partial_writer(entry.name);
      if (!writer) continue;
      // A process that still runs may be writing it (another session of
      // ours, or a process that reuses a dead one's id: it stays until the
      // next opening).
      if (*writer == self || ::kill(static_cast<pid_t>(*writer), 0) == 0 || errno == EPERM) continue;
      const fs::path path = folder / entry.name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (::unlink(path.c_str()) == 0) ++removed;
    }
  };
  (void)walk::walk_folders(root, std::nullopt, walk::kImportDepth, walk::kImportEntries, &observer,
                           [](const fs::path&) { return false; });
  return removed;
}

}  // namespace osprane::engine::import_move
