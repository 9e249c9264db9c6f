#include "preview/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <numeric>

#include "base/format.h"
#include "base/log.h"
#include "codecs/decoded.h"
#include "codecs/jpeg.h"
#include "codecs/jpeg_markers.h"
#include "codecs/jpeg_par.h"

namespace osprane::preview {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDiskTarget = "osprane_preview::disk";
constexpr std::uint32_t kMaxJpegSide = 65535;

bool is_hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_shard_name(std::string_view name) {
  return name.size() == 2 && is_hex_lower(name[0]) && is_hex_lower(name[1]);
}

// A real folder: not a symbolic link to one.
bool is_real_folder(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

bool is_regular_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

// Reads a whole file of at most MAX_CACHE_FILE_BYTES, not following a
// symbolic link at its name.
std::optional<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::vector<std::uint8_t>> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= MAX_CACHE_FILE_BYTES) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

bool write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

void write_tag(const fs::path& root) {
  const std::string_view tag = CACHE_TAG;
  (void)write_file(root / CACHE_TAG_NAME,
                   std::span(reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size()));
}

// The writing thread's tag for temporary names: letters and digits only.
std::string thread_tag() {
  return base::format("ThreadId{}", static_cast<long>(::gettid()));
}

std::uint64_t file_length(const fs::path& path) {
  std::error_code ec;
  if (!is_regular_no_follow(path)) return 0;
  const auto n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

bool ignorable_name(std::string_view name) {
  return name == ".DS_Store" || name == "Thumbs.db" || name == "desktop.ini" || name.starts_with("._");
}

// Only cache files (not of the older naming) and system litter in a shard.
bool shard_holds_only_cache_files(const fs::path& shard, std::string_view shard_name) {
  std::error_code ec;
  fs::directory_iterator it(shard, ec);
  if (ec) return false;
  for (const auto& entry : it) {
    if (entry.is_symlink(ec)) return false;
    const std::string name = entry.path().filename().string();
    if (ignorable_name(name)) continue;
    if (!DiskCache::is_cache_file(shard_name, name)) return false;
    if (name.ends_with(".jpg")) return false;
  }
  return true;
}

bool root_holds_only_cache_files(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return false;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (ignorable_name(name) || name == CACHE_TAG_NAME || name == TIDY_MARKER_NAME) continue;
    if (!is_shard_name(name) || !is_real_folder(entry.path())) return false;
    if (!shard_holds_only_cache_files(entry.path(), name)) return false;
  }
  return true;
}

}  // namespace

DiskCache::DiskCache(fs::path root, std::uint64_t budget) : root_(std::move(root)), budget_(budget) {}

fs::path DiskCache::named(const Hash128& key, std::string_view extension) const {
  const std::string text = key.to_string();
  std::string file = text;
  file += '.';
  file += extension;
  return root_ / text.substr(0, 2) / file;
}

std::optional<Hash128> DiskCache::key_of(const fs::path& path) {
  return Hash128::parse(path.stem().string());
}

bool DiskCache::is_cache_file(std::string_view folder, std::string_view file) {
  if (!is_shard_name(folder)) return false;
  const auto dot = file.find('.');
  if (dot != 32) return false;
  if (!std::all_of(file.begin(), file.begin() + 32, is_hex_lower)) return false;
  if (file.substr(0, 2) != folder) return false;
  const std::string_view extension = file.substr(33);
  if (extension == "qvthumb" || extension == "jpg") return true;
  if (!extension.starts_with("tmp") || extension.size() == 3) return false;
  return std::all_of(extension.begin() + 3, extension.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

std::optional<std::vector<DiskCache::File>> DiskCache::scan_until(const StopTest& stop) const {
  std::vector<File> files;
  std::error_code ec;
  fs::directory_iterator root_it(root_, ec);
  if (ec) return files;
  for (const auto& shard : root_it) {
    if (stop && stop()) return std::nullopt;
    const std::string shard_name = shard.path().filename().string();
    if (!is_shard_name(shard_name) || !is_real_folder(shard.path())) continue;
    std::error_code shard_ec;
    fs::directory_iterator it(shard.path(), shard_ec);
    if (shard_ec) continue;
    for (const auto& entry : it) {
      const std::string name = entry.path().filename().string();
      if (!is_cache_file(shard_name, name)) continue;
      struct stat st {};
      if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      File f{entry.path(), static_cast<std::uint64_t>(st.st_size), {}};
      std::error_code time_ec;
      const auto t = fs::last_write_time(entry.path(), time_ec);
      f.modified = time_ec ? fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{}) : t;
      files.push_back(std::move(f));
    }
  }
  return files;
}

std::vector<DiskCache::File> DiskCache::scan() const { return scan_until(nullptr).value_or(std::vector<File>{}); }

std::uint64_t DiskCache::scanned_total() const {
  std::uint64_t total = 0;
  for (const File& f : scan()) total = base::saturating_add(total, f.length);
  return total;
}

void DiskCache::add_hit(const Hash128& key) {
  hits_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(touched_mutex_);
  touched_.insert(key);
}

std::optional<RgbaImage> DiskCache::get(const Hash128& key) {
  fs::path path = named(key, "qvthumb");
  if (!is_real_folder(path.parent_path())) {
    misses_.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
  }
  auto bytes = read_file(path);
  if (!bytes) {
    const fs::path old = named(key, "jpg");
    bytes = read_file(old);
    if (bytes) {
      std::error_code ec;
      fs::rename(old, path, ec);
      if (ec) path = old;
    } else {
      // Another thread may have just moved it.
      bytes = read_file(path);
    }
  }
  if (!bytes) {
    misses_.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
  }
  auto image = decode_jpeg(*bytes);
  if (!image) {
    base::log_warn(kDiskTarget, base::format("preview cache: dropping unreadable {}", path.string()));
    std::error_code ec;
    fs::remove(path, ec);
    misses_.fetch_add(1, std::memory_order_relaxed);
    return std::nullopt;
  }
  add_hit(key);
  std::error_code ec;
  const auto modified = fs::last_write_time(path, ec);
  if (!ec) {
    const auto now = fs::file_time_type::clock::now();
    if (now - modified > std::chrono::seconds(TOUCH_AFTER_SECONDS)) fs::last_write_time(path, now, ec);
  }
  return image;
}

void DiskCache::put(const Hash128& key, const RgbaImage& image) {
  const auto encoded = encode_jpeg(image);
  if (!encoded) return;
  const fs::path path = named(key, "qvthumb");
  std::error_code ec;
  const bool root_existed = fs::exists(root_, ec);
  fs::create_directories(path.parent_path(), ec);
  if (ec || !is_real_folder(path.parent_path())) return;
  if (!root_existed) write_tag(root_);

  std::uint64_t size_now;
  {
    std::lock_guard lock(size_mutex_);
    if (!size_) size_ = scanned_total();
    const std::uint64_t old_length = file_length(path);
    fs::path temporary = path;
    temporary.replace_extension("tmp" + thread_tag());
    if (!write_file(temporary, *encoded) || (fs::rename(temporary, path, ec), ec)) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return;
    }
    writes_.fetch_add(1, std::memory_order_relaxed);
    size_ = base::saturating_add(base::saturating_sub(*size_, old_length), static_cast<std::uint64_t>(encoded->size()));
    size_now = *size_;
  }
  if (size_now > budget()) prune();
}

std::uint64_t DiskCache::size() {
  std::lock_guard lock(size_mutex_);
  if (!size_) size_ = scanned_total();
  return *size_;
}

void DiskCache::clear() {
  for (const File& f : scan()) {
    std::error_code ec;
    fs::remove(f.path, ec);
  }
  std::lock_guard lock(size_mutex_);
  size_ = 0;
}

void DiskCache::prune() {
  std::vector<File> files = scan();
  std::uint64_t total = 0;
  for (const File& f : files) total = base::saturating_add(total, f.length);
  const std::uint64_t target = prune_target(budget());
  std::unordered_set<Hash128> touched;
  {
    std::lock_guard lock(touched_mutex_);
    touched = touched_;
  }
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<bool> was_read(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto key = key_of(files[i].path);
    was_read[i] = key && touched.contains(*key);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (was_read[a] != was_read[b]) return !was_read[a];
    return files[a].modified < files[b].modified;
  });
  std::vector<Hash128> removed;
  for (std::size_t i : order) {
    if (total <= target) break;
    std::error_code ec;
    if (!fs::remove(files[i].path, ec) || ec) continue;
    total = base::saturating_sub(total, files[i].length);
    if (auto key = key_of(files[i].path)) removed.push_back(*key);
  }
  {
    std::lock_guard lock(touched_mutex_);
    for (const Hash128& key : removed) touched_.erase(key);
  }
  std::lock_guard lock(size_mutex_);
  size_ = total;
}

bool DiskCache::needs_tidying() const {
  std::error_code ec;
  if (!fs::is_directory(root_, ec)) return false;
  if (fs::exists(root_ / CACHE_TAG_NAME, ec)) return false;
  if (fs::exists(root_ / TIDY_MARKER_NAME, ec)) return false;
  return true;
}

std::size_t DiskCache::take_over_old(const StopTest& stop,
                                     const std::function<void(std::size_t, std::size_t)>& progress) {
  auto scanned = scan_until(stop);
  if (!scanned) return 0;
  std::vector<File> old;
  for (File& f : *scanned) {
    if (f.path.extension() == ".jpg") old.push_back(std::move(f));
  }
  const std::size_t total = old.size();
  std::size_t moved = 0;
  std::uint64_t freed = 0;
  bool failed = false;
  bool stopped = false;
  for (std::size_t i = 0; i < total; ++i) {
    if (stop && stop()) {
      stopped = true;
      break;
    }
    if (progress) progress(i, total);
    fs::path target = old[i].path;
    target.replace_extension("qvthumb");
    std::error_code ec;
    const auto status = fs::symlink_status(target, ec);
    if (status.type() == fs::file_type::not_found) {
      fs::rename(old[i].path, target, ec);
      if (ec) failed = true;
      else ++moved;
    } else if (status.type() == fs::file_type::regular) {
      if (fs::remove(old[i].path, ec) && !ec) freed = base::saturating_add(freed, old[i].length);
    } else {
      failed = true;
    }
  }
  if (!stopped && progress) progress(total, total);
  {
    std::lock_guard lock(size_mutex_);
    if (size_) size_ = base::saturating_sub(*size_, freed);
  }
  if (stopped || failed) return moved;
  (void)write_file(root_ / TIDY_MARKER_NAME, {});
  if (root_holds_only_cache_files(root_)) write_tag(root_);
  return moved;
}

std::optional<RgbaImage> DiskCache::decode_jpeg(std::span<const std::uint8_t> bytes) {
  const auto markers = codecs::jpeg::parse_markers(bytes);
  if (!markers || markers->width == 0 || markers->height == 0) return std::nullopt;
  if (std::uint64_t{markers->width} * markers->height > codecs::DEFAULT_MAX_PIXELS) return std::nullopt;
  auto raw = codecs::jpeg::decode_primary(bytes, 3);
  if (!raw || raw->layout != codecs::SampleLayout::Rgb || raw->has_alpha) return std::nullopt;
  const auto* samples = std::get_if<codecs::convert::Samples<std::uint8_t>>(&raw->buf);
  if (!samples) return std::nullopt;
  const std::size_t n = raw->width * raw->height;
  if (samples->size() < n * 3) return std::nullopt;
  RgbaImage image{raster::PixelList<raster::Rgba8>::uninitialized(n), raw->width, raw->height};
  const std::uint8_t* in = samples->data();
  raster::Rgba8* out = image.pixels.data();
  for (std::size_t i = 0; i < n; ++i, in += 3) out[i] = {in[0], in[1], in[2], 255};
  return image;
}

std::optional<std::vector<std::uint8_t>> DiskCache::encode_jpeg(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.width > kMaxJpegSide || image.height > kMaxJpegSide)
    return std::nullopt;
  if (image.pixels.size() < image.width * image.height) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.pixels.data());
  return codecs::jpeg_par::encode(std::span(bytes, image.width * image.height * 4),
                                  static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height),
                                  4, CACHE_JPEG_QUALITY, true, {});
}

}  // namespace osprane::preview
