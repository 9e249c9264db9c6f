#include "raw/decoders/raf.h"

#include <algorithm>

#include "io/byte_cursor.h"
#include "tiff/reader.h"
#include "tiff/tags.h"

namespace osprane::raw::vendor::raf {
namespace {


// The range (offset, length) names in a file of `size` bytes: absent when
// either is 0 or the offset is at or past the end, else cut at the end.
std::optional<Range> range_in(std::uint64_t size, std::uint32_t offset, std::uint32_t length) {
  if (offset == 0 || length == 0 || offset >= size) return std::nullopt;
  return Range{offset, std::min<std::uint64_t>(length, size - offset)};
}

std::vector<Record> read_records(const io::ByteCursor& file, const Range& directory) {
  std::vector<Record> records;
  auto sub = file.sub(directory.offset, directory.length);
  if (!sub) return records;
  io::ByteCursor& dir = *sub;
  const auto count = dir.u32();
  if (!count) return records;
  const std::uint32_t n = std::min(*count, kMaxRecords);
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto tag = dir.u16();
    const auto size = dir.u16();
    if (!tag || !size) break;
    const auto data = dir.bytes(*size);
    if (!data) break;
    records.push_back(Record{*tag, *data});
  }
  return records;
}

}  // namespace

std::optional<RafHeader> header(io::Bytes bytes) {
  io::ByteCursor file(bytes, io::ByteOrder::Big);
  if (bytes.size() < kHeaderLength || !file.matches(0, "FUJIFILMCCD-RAW")) return std::nullopt;
  auto at = [&](std::uint64_t offset) { return *file.at<std::uint32_t>(offset); };
  RafHeader out;
  out.jpeg = range_in(bytes.size(), at(84), at(88));
  if (const auto directory = range_in(bytes.size(), at(92), at(96))) out.records = read_records(file, *directory);
  out.raw = range_in(bytes.size(), at(100), at(104));
  return out;
}

RawResult<tiff::Ifd> raw_ifd(io::Bytes raw_block) {
  const auto tiff = tiff::Tiff::parse(raw_block);
  if (!tiff) return std::unexpected(RawError::unsupported("RAF without a raw IFD (older FinePix layout)"));
  if (tiff->ifds.empty() || !tiff->ifds.front().contains(tiff::fujifilm_raw_tag::RawIfd)) {
    return std::unexpected(RawError::unsupported("RAF without a raw IFD"));
  }
  const auto offset = tiff->ifds.front().u64(tiff::fujifilm_raw_tag::RawIfd).value_or(0);
  auto parsed = tiff::reader::parse_ifd_at(raw_block, offset, tiff::ByteOrder::Little, 0, false,
                                           tiff::TiffLimits::defaults());
  if (!parsed) return std::unexpected(RawError::tiff(parsed.error()));
  return std::move(parsed->ifd);
}

}  // namespace osprane::raw::vendor::raf
