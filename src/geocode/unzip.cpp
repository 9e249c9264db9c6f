// One entry out of a ZIP archive in memory: stored or raw deflate, sizes
// bounded by the caller's limit, the entry's CRC-32 checked so that a
// damaged download never becomes wrong place names.
#include <zlib.h>

#include <algorithm>

#include "base/format.h"
#include "base/text.h"
#include "geocode/geonames.h"
#include "io/byte_cursor.h"

namespace osprane::geocode {

namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kDirectoryEntrySize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kMaxCommentSize = 65535;
// First output allocation of an inflate; it grows by doubling up to the limit.
constexpr std::size_t kFirstInflateBuffer = 1 << 20;

GeocodeError invalid(std::string_view what) {
  return GeocodeError{GeocodeErrorKind::Invalid, base::format("not a readable ZIP archive ({})", what)};
}


std::expected<std::vector<std::uint8_t>, GeocodeError> inflate_raw(std::span<const std::uint8_t> input,
                                                                  std::uint64_t limit) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::unexpected(invalid("deflate: cannot start inflating"));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(std::min<std::uint64_t>(limit, kFirstInflateBuffer)));
  std::size_t produced = 0;
  std::size_t consumed = 0;
  std::string failure;
  for (;;) {
    if (produced == out.size()) {
      if (out.size() >= limit) {
        // Room for one more byte tells a stream that ends exactly at the
        // limit from one that goes on.
        std::uint8_t probe = 0;
        z.next_in = const_cast<Bytef*>(input.data() + consumed);
        z.avail_in = static_cast<uInt>(std::min<std::size_t>(input.size() - consumed, 1u << 30));
        z.next_out = &probe;
        z.avail_out = 1;
        const int r = inflate(&z, Z_NO_FLUSH);
        if (r == Z_STREAM_END && z.avail_out == 1) break;
        failure = base::format("output exceeds {} bytes", limit);
        break;
      }
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, out.size() * 2ull)));
    }
    z.next_in = const_cast<Bytef*>(input.data() + consumed);
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(input.size() - consumed, 1u << 30));
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, 1u << 30));
    const uInt in_before = z.avail_in, out_before = z.avail_out;
    const int r = inflate(&z, Z_NO_FLUSH);
    consumed += in_before - z.avail_in;
    produced += out_before - z.avail_out;
    if (r == Z_STREAM_END) break;
    if (r == Z_BUF_ERROR && consumed == input.size()) {
      failure = "the data end early";
      break;
    }
    if (r != Z_OK && r != Z_BUF_ERROR) {
      failure = z.msg ? z.msg : "damaged data";
      break;
    }
  }
  inflateEnd(&z);
  if (!failure.empty()) return std::unexpected(invalid("deflate: " + failure));
  out.resize(produced);
  return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, GeocodeError> extract_zip_entry(std::span<const std::uint8_t> archive,
                                                                        std::string_view name, std::uint64_t limit) {
  if (archive.size() < kEndRecordSize) return std::unexpected(invalid("no directory"));
  const std::size_t last = archive.size() - kEndRecordSize;
  const std::size_t first = last > kMaxCommentSize ? last - kMaxCommentSize : 0;
  const io::ByteCursor zip(archive, io::ByteOrder::Little);
  std::optional<std::size_t> end_record;
  for (std::size_t at = last + 1; at-- > first;) {
    if (*zip.at<std::uint32_t>(at) == kEndOfDirectory) {
      end_record = at;
      break;
    }
  }
  if (!end_record) return std::unexpected(invalid("no directory"));
  io::ByteCursor end(archive.subspan(*end_record), io::ByteOrder::Little);
  const auto entries = end.at<std::uint16_t>(10);
  const auto directory = end.at<std::uint32_t>(16);
  if (!entries || !directory) return std::unexpected(invalid("directory"));

  std::uint64_t at = *directory;
  for (std::uint32_t i = 0; i < *entries; ++i) {
    if (!zip.fits(at, 4) || *zip.at<std::uint32_t>(at) != kDirectoryEntry) return std::unexpected(invalid("directory entry"));
    if (!zip.fits(at, kDirectoryEntrySize)) return std::unexpected(invalid("entry"));
    const std::uint16_t method = *zip.at<std::uint16_t>(at + 10);
    const std::uint32_t crc = *zip.at<std::uint32_t>(at + 16);
    const std::uint32_t compressed = *zip.at<std::uint32_t>(at + 20);
    const std::uint32_t uncompressed = *zip.at<std::uint32_t>(at + 24);
    const std::uint16_t name_length = *zip.at<std::uint16_t>(at + 28);
    const std::uint16_t extra_length = *zip.at<std::uint16_t>(at + 30);
    const std::uint16_t comment_length = *zip.at<std::uint16_t>(at + 32);
    const std::uint32_t local_offset = *zip.at<std::uint32_t>(at + 42);
    const auto entry_name = zip.bytes_at(at + kDirectoryEntrySize, name_length);
    if (!entry_name) return std::unexpected(invalid("entry name"));
    const std::string text =
        base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(entry_name->data()), entry_name->size()));
    at += kDirectoryEntrySize + name_length + extra_length + comment_length;
    if (!text.ends_with(name)) continue;

    const auto too_large = [&] {
      return std::unexpected(GeocodeError{GeocodeErrorKind::Invalid, base::format("{} is larger than {} bytes", name, limit)});
    };
    if (uncompressed > limit) return too_large();
    if (!zip.fits(local_offset, kLocalHeaderSize) || *zip.at<std::uint32_t>(local_offset) != kLocalHeader)
      return std::unexpected(invalid("local header"));
    const std::uint64_t data_start =
        std::uint64_t{local_offset} + kLocalHeaderSize + *zip.at<std::uint16_t>(local_offset + 26) + *zip.at<std::uint16_t>(local_offset + 28);
    const auto data = zip.bytes_at(data_start, compressed);
    if (!data) return std::unexpected(invalid("truncated"));
    std::vector<std::uint8_t> out;
    if (method == 0) {
      if (compressed > limit) return too_large();
      out.assign(data->begin(), data->end());
    } else if (method == 8) {
      auto inflated = inflate_raw(*data, limit);
      if (!inflated) return std::unexpected(inflated.error());
      out = std::move(*inflated);
    } else {
      return std::unexpected(invalid(base::format("compression method {}", method)));
    }
    uLong check = crc32(0, nullptr, 0);
    for (std::size_t done = 0; done < out.size();) {
      const std::size_t piece = std::min<std::size_t>(out.size() - done, 1u << 30);
      check = crc32(check, out.data() + done, static_cast<uInt>(piece));
      done += piece;
    }
    if (check != crc) return std::unexpected(invalid("checksum mismatch"));
    return out;
  }
  return std::unexpected(GeocodeError{GeocodeErrorKind::Invalid, base::format("{} is not in the archive", name)});
}

}  // namespace osprane::geocode
