#include "engine/interchange/zip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/format.h"
#include "base/parallel.h"
#include "base/text.h"

namespace osprane::engine::preset_import {

namespace {

constexpr std::size_t kZipEndRecord = 22;
constexpr std::size_t kZipMaxComment = 65535;
constexpr std::size_t kZipCentralHeader = 46;
constexpr std::size_t kZipLocalHeader = 30;

std::uint32_t zip_u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8;
}
std::uint32_t zip_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return zip_u16(b, at) | zip_u16(b, at + 2) << 16;
}
bool zip_signature(std::span<const std::uint8_t> b, std::size_t at, std::uint32_t sig) {
  return at <= b.size() && b.size() - at >= 4 && zip_u32(b, at) == sig;
}

// Folders, hidden files, "." and ".." components and macOS resource forks
// never hold anything a preset import wants, and ".." must never reach a
// caller that builds paths from names.
bool zip_passed_over(std::string_view name) {
  if (name.empty() || name.back() == '/') return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    const std::string_view part = name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
    if (part.starts_with('.') || part == "__MACOSX") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

std::string zip_too_big(std::string_view name, std::size_t limit) {
  return base::format("{}: unpacks to more than {} MB, too much for a preset", name, limit / (1024 * 1024));
}

// Raw deflate data inflated into at most `cap` bytes, with the CRC-32 of
// what came out. The buffer grows with the output rather than to the cap,
// so a small entry declaring a large size costs nothing up front.
std::expected<std::vector<std::uint8_t>, std::string> zip_inflate(std::span<const std::uint8_t> data,
                                                                 std::size_t cap, std::size_t hint,
                                                                 std::string_view name, std::size_t limit,
                                                                 std::uint32_t& crc) {
  uLong running = crc32(0L, Z_NULL, 0);
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::unexpected(base::format("{}: {}", name, "out of memory"));
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  z.next_in = const_cast<Bytef*>(data.data());  // zlib's interface is not const-correct
  z.avail_in = static_cast<uInt>(data.size());   // compressed sizes are 32-bit
  std::vector<std::uint8_t> out(std::min(cap, std::max<std::size_t>(hint, 256)));
  std::size_t produced = 0;
  for (;;) {
    // A full buffer first asks for one byte more: an honest entry ends here
    // without the buffer growing, a longer one grows it up to the cap.
    std::uint8_t probe = 0;
    const bool probing = produced == out.size();
    z.next_out = probing ? &probe : out.data() + produced;
    const std::size_t room = probing ? 1 : std::min<std::size_t>(out.size() - produced, UINT_MAX);
    z.avail_out = static_cast<uInt>(room);
    const uInt in_before = z.avail_in;
    // Asked to finish, zlib keeps no copy of the output in its own window
    // when the entry ends within the call, which an entry of its declared
    // size does.
    const int ret = inflate(&z, Z_FINISH);
    const std::size_t wrote = room - z.avail_out;
    if (probing && wrote > 0) {
      if (out.size() >= cap) return std::unexpected(zip_too_big(name, limit));
      out.resize(std::min(cap, std::max<std::size_t>(out.size() * 2, 256)));
      out[produced] = probe;
    }
    running = crc32(running, out.data() + produced, static_cast<uInt>(wrote));
    produced += wrote;
    if (ret == Z_STREAM_END) break;
    if (ret == Z_OK || ret == Z_BUF_ERROR) {
      // No progress with room to write: the input ran out mid-stream.
      if (wrote == 0 && z.avail_in == in_before) {
        return std::unexpected(base::format("{}: unexpected end of deflate data", name));
      }
      continue;
    }
    const char* why = z.msg != nullptr ? z.msg : zError(ret);
    return std::unexpected(base::format("{}: {}", name, why));
  }
  out.resize(produced);
  crc = static_cast<std::uint32_t>(running);
  return out;
}

}  // namespace

namespace {

// One entry to unpack, or the header failure that ends the reading there.
struct ZipJob {
  std::string name;
  std::string failure;
  std::span<const std::uint8_t> data;
  std::size_t method = 0;
  std::size_t declared = 0;
  std::uint32_t crc = 0;
};

// An unpacked entry, or why not: `too_big` waits for the running total to
// name the limit.
struct ZipResult {
  std::vector<std::uint8_t> bytes;
  std::string failure;
  bool too_big = false;
};

// The most an entry may unpack to under a limit.
std::size_t zip_cap(const ZipJob& job, std::size_t limit) {
  if (job.method != 8) return std::min(job.data.size(), limit + 1);
  return std::min<std::size_t>(limit, 2 * std::max<std::size_t>(job.declared, 1) + 1024);
}

ZipResult zip_unpack(const ZipJob& job, std::size_t limit) {
  ZipResult r;
  std::uint32_t actual = 0;
  if (job.method == 0) {
    if (job.data.size() > limit) {
      r.too_big = true;
      return r;
    }
    r.bytes.assign(job.data.begin(), job.data.end());
    actual = static_cast<std::uint32_t>(crc32(0L, r.bytes.data(), static_cast<uInt>(r.bytes.size())));
  } else if (job.method == 8) {
    auto inflated = zip_inflate(job.data, zip_cap(job, limit), job.declared, job.name, limit, actual);
    if (!inflated) {
      r.failure = std::move(inflated.error());
      r.too_big = r.failure == zip_too_big(job.name, limit);
      return r;
    }
    r.bytes = std::move(*inflated);
  } else {
    r.failure = base::format("{}: unsupported compression method {}", job.name, job.method);
    return r;
  }
  // A damaged entry must not import as a silently different preset or LUT.
  if (actual != job.crc) {
    r.bytes.clear();
    r.failure = base::format("{}: damaged (CRC mismatch)", job.name);
  }
  return r;
}

std::expected<std::vector<ZipJob>, std::string> zip_directory(std::span<const std::uint8_t> archive) {
  const std::size_t size = archive.size();
  if (size < kZipEndRecord) return std::unexpected(std::string("not a zip file"));
  const std::size_t lowest = size > kZipEndRecord + kZipMaxComment ? size - kZipEndRecord - kZipMaxComment : 0;
  std::optional<std::size_t> end_record;
  for (std::size_t at = size - kZipEndRecord + 1; at-- > lowest;) {
    if (zip_u32(archive, at) == 0x06054b50) {
      end_record = at;
      break;
    }
  }
  if (!end_record) return std::unexpected(std::string("not a zip file"));
  const std::uint32_t records = zip_u16(archive, *end_record + 10);
  std::size_t offset = zip_u32(archive, *end_record + 16);

  std::vector<ZipJob> jobs;
  for (std::uint32_t r = 0; r < records; ++r) {
    auto fail = [&](std::string text) {
      ZipJob job;
      job.failure = std::move(text);
      jobs.push_back(std::move(job));
      return jobs;
    };
    if (!zip_signature(archive, offset, 0x02014b50)) return fail("bad zip central directory");
    if (size - offset < kZipCentralHeader) return fail("bad zip");
    ZipJob job;
    job.method = zip_u16(archive, offset + 10);
    job.crc = zip_u32(archive, offset + 16);
    const std::size_t packed = zip_u32(archive, offset + 20);
    job.declared = zip_u32(archive, offset + 24);
    const std::size_t n = zip_u16(archive, offset + 28);
    const std::size_t m = zip_u16(archive, offset + 30);
    const std::size_t k = zip_u16(archive, offset + 32);
    const std::size_t local = zip_u32(archive, offset + 42);
    if (size - offset - kZipCentralHeader < n) return fail("bad zip");
    const std::string_view raw_name(reinterpret_cast<const char*>(archive.data() + offset + kZipCentralHeader), n);
    job.name = base::utf8_lossy(raw_name);
    std::replace(job.name.begin(), job.name.end(), '\\', '/');
    offset += kZipCentralHeader + n + m + k;
    if (zip_passed_over(job.name)) continue;
    if (!zip_signature(archive, local, 0x04034b50)) return fail(base::format("{}: bad local header", job.name));
    if (size - local < kZipLocalHeader) return fail("bad zip");
    const std::size_t data_at = local + kZipLocalHeader + zip_u16(archive, local + 26) + zip_u16(archive, local + 28);
    if (data_at > size) return fail("bad zip");
    if (size - data_at < packed) return fail(base::format("{}: truncated", job.name));
    job.data = archive.subspan(data_at, packed);
    jobs.push_back(std::move(job));
  }
  return jobs;
}

}  // namespace

std::expected<std::vector<ZipEntry>, std::string> read_zip(std::span<const std::uint8_t> archive) {
  auto directory = zip_directory(archive);
  if (!directory) return std::unexpected(std::move(directory.error()));
  const std::vector<ZipJob>& jobs = *directory;

  // When every entry fits its own cap within the total, no entry's limit
  // depends on the ones before it, and the entries unpack side by side
  // with the same outcome as one after another.
  std::size_t caps = 0;
  for (const ZipJob& job : jobs) caps = std::min(caps + zip_cap(job, kZipEntryLimit), kZipTotalLimit + 1);
  std::vector<ZipResult> results(jobs.size());
  const bool side_by_side = caps <= kZipTotalLimit && jobs.size() > 1;
  if (side_by_side) {
    base::parallel_ranges(jobs.size(), [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        if (jobs[i].failure.empty()) results[i] = zip_unpack(jobs[i], kZipEntryLimit);
      }
    });
  }

  std::vector<ZipEntry> entries;
  entries.reserve(jobs.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const ZipJob& job = jobs[i];
    if (!job.failure.empty()) return std::unexpected(job.failure);
    const std::size_t limit = std::min(kZipEntryLimit, kZipTotalLimit - std::min(total, kZipTotalLimit));
    ZipResult result = side_by_side ? std::move(results[i]) : zip_unpack(job, limit);
    if (result.too_big) return std::unexpected(zip_too_big(job.name, limit));
    if (!result.failure.empty()) return std::unexpected(std::move(result.failure));
    total += result.bytes.size();
    entries.push_back(ZipEntry{job.name, std::move(result.bytes)});
  }
  return entries;
}

}  // namespace osprane::engine::preset_import
