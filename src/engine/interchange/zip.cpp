#include "engine/interchange/zip.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// CRC-32 (the zip polynomial, bit-reflected) of whole 16-byte blocks, at
// least 64 bytes, by carry-less multiplication: four 128-bit lanes folded
// 64 bytes at a time, folded to one lane, then reduced (Barrett) to 32 bits.
// `crc` and the result are the register without zlib's pre- and
// post-inversion. Several times the speed of the table-driven CRC, which
// would otherwise cost a tenth of unpacking a bundle.
// One 128-bit lane folded forward by the distance `k` encodes, onto `next`.
__attribute__((target("pclmul,sse4.1"))) inline __m128i zip_crc_fold(__m128i acc, __m128i next, __m128i k) {
  const __m128i low = _mm_clmulepi64_si128(acc, k, 0x00);
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x11), next), low);
}

__attribute__((target("pclmul,sse4.1"))) std::uint32_t zip_crc_folded(const std::uint8_t* p, std::size_t len,
                                                                      std::uint32_t crc) {
  alignas(16) static constexpr std::uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static constexpr std::uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static constexpr std::uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static constexpr std::uint64_t poly[] = {0x01db710641, 0x01f7011641};
  const auto load = [](const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };

  __m128i x1 = load(p), x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  p += 64;
  len -= 64;
  while (len >= 64) {
    const __m128i l1 = _mm_clmulepi64_si128(x1, k, 0x00), l2 = _mm_clmulepi64_si128(x2, k, 0x00);
    const __m128i l3 = _mm_clmulepi64_si128(x3, k, 0x00), l4 = _mm_clmulepi64_si128(x4, k, 0x00);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x11), l1), load(p));
    x2 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x2, k, 0x11), l2), load(p + 16));
    x3 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x3, k, 0x11), l3), load(p + 32));
    x4 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x4, k, 0x11), l4), load(p + 48));
    p += 64;
    len -= 64;
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = zip_crc_fold(x1, x2, k);
  x1 = zip_crc_fold(x1, x3, k);
  x1 = zip_crc_fold(x1, x4, k);
  while (len >= 16) {
    x1 = zip_crc_fold(x1, load(p), k);
    p += 16;
    len -= 16;
  }
  // 128 bits to 64, then to 32 by Barrett reduction.
  const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
  x2 = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x00), x2);
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, mask), k, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}
#endif

}  // namespace

std::uint32_t zip_crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t len = bytes.size();
#if defined(__x86_64__)
  static const bool folding = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  if (folding && len >= 64) {
    const std::size_t blocks = len & ~std::size_t{15};
    crc = ~zip_crc_folded(p, blocks, ~crc);
    p += blocks;
    len -= blocks;
  }
#endif
  // The table-driven CRC takes the tail and anything without the instructions;
  // lengths pass in pieces that fit its 32-bit count.
  while (len > 0) {
    const std::size_t piece = std::min<std::size_t>(len, UINT_MAX);
    crc = static_cast<std::uint32_t>(crc32(crc, p, static_cast<uInt>(piece)));
    p += piece;
    len -= piece;
  }
  return crc;
}

namespace {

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
    running = zip_crc32(static_cast<std::uint32_t>(running), std::span(out.data() + produced, wrote));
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
    actual = zip_crc32(0, r.bytes);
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
