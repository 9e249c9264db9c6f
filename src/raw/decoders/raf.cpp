#include "raw/decoders/raf.h"

#include <algorithm>

#include "base/format.h"
#include "base/parallel.h"
#include "base/text.h"
#include "io/bit_reader.h"
#include "io/byte_cursor.h"
#include "meta/extract.h"
#include "raw/codecs/raf_stripes.h"
#include "raw/lens/raf_lens.h"
#include "raw/decoders/assembly.h"
#include "raw/decoders/vendor.h"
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

namespace osprane::raw::vendor::raf {
namespace {

namespace raw_tag = tiff::fujifilm_raw_tag;

constexpr std::uint64_t kModeOffset = 108;
constexpr std::uint64_t kNameOffset = 28;
constexpr std::uint64_t kNameLength = 32;
constexpr std::uint16_t kAreaOrigin = 0x110;
constexpr std::uint16_t kAreaSize = 0x111;
constexpr std::uint16_t kXTransLayout = 0x131;
constexpr std::size_t kXTransCells = 36;
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 30;
constexpr std::uint64_t kMaxStrideWords = std::uint64_t{1} << 62;

const Record* find_record(std::span<const Record> records, std::uint16_t tag) {
  for (const Record& r : records) {
    if (r.tag == tag) return &r;
  }
  return nullptr;
}

Rect picture_area(std::span<const Record> records, std::uint64_t width, std::uint64_t height) {
  const Rect whole{0, 0, width, height};
  const Record* origin = find_record(records, kAreaOrigin);
  const Record* size = find_record(records, kAreaSize);
  if (!origin || !size || origin->data.size() < 4 || size->data.size() < 4) return whole;
  const std::uint64_t top = io::load<std::uint16_t>(origin->data, 0, io::ByteOrder::Big);
  const std::uint64_t left = io::load<std::uint16_t>(origin->data, 2, io::ByteOrder::Big);
  const std::uint64_t h = io::load<std::uint16_t>(size->data, 0, io::ByteOrder::Big);
  const std::uint64_t w = io::load<std::uint16_t>(size->data, 2, io::ByteOrder::Big);
  if (h == 0 || w == 0) return whole;
  Rect area;
  area.x = std::min(width, left);
  area.y = std::min(height, top);
  area.width = std::min(width - area.x, w);
  area.height = std::min(height - area.y, h);
  if (area.width == 0 || area.height == 0) return whole;
  return area;
}

BlackLevel black_level(const tiff::Ifd& ifd, const Cfa& cfa, const Rect& area) {
  const auto values = ifd.f64s(raw_tag::BlackLevels);
  if (!values || values->empty()) return BlackLevel::uniform(0.0f);
  const std::size_t cells = cfa.width * cfa.height;
  const bool all_equal = std::all_of(values->begin(), values->end(), [&](double v) { return v == values->front(); });
  if (values->size() != cells || all_equal) return BlackLevel::uniform(static_cast<float>(values->front()));
  BlackLevel black;
  black.values.assign(cells, 0.0f);
  black.repeat_rows = cfa.height;
  black.repeat_cols = cfa.width;
  for (std::size_t r = 0; r < cfa.height; ++r) {
    for (std::size_t c = 0; c < cfa.width; ++c) {
      const std::size_t from = ((r + area.y) % cfa.height) * cfa.width + (c + area.x) % cfa.width;
      black.values[r * cfa.width + c] = static_cast<float>((*values)[from]);
    }
  }
  return black;
}

std::optional<std::array<float, 3>> white_balance(const tiff::Ifd& ifd) {
  const auto levels = ifd.f64s(raw_tag::WhiteBalanceLevels);
  if (!levels || levels->size() < 3) return std::nullopt;
  const double g = (*levels)[0], r = (*levels)[1], b = (*levels)[2];
  if (!(g > 0) || !(r > 0) || !(b > 0)) return std::nullopt;
  return std::array<float, 3>{static_cast<float>(r / g), 1.0f, static_cast<float>(b / g)};
}

// One row of uncompressed samples.
void unpack_row(io::Bytes row, unsigned sample_bits, bool word_packed, std::span<std::uint16_t> out) {
  if (sample_bits == 16) {
    const std::size_t n = std::min(out.size(), row.size() / 2);
    for (std::size_t x = 0; x < n; ++x) out[x] = io::load<std::uint16_t>(row, 2 * x, io::ByteOrder::Little);
    return;
  }
  if (sample_bits == 12 && !word_packed) {
    for (std::size_t x = 0; x < out.size(); ++x) {
      const std::size_t at = x / 2 * 3;
      const auto byte = [&](std::size_t i) -> std::uint32_t { return at + i < row.size() ? row[at + i] : 0; };
      out[x] = static_cast<std::uint16_t>(x % 2 == 0 ? byte(0) | (byte(1) & 0x0F) << 8 : byte(1) >> 4 | byte(2) << 4);
    }
    return;
  }
  io::BitReader<io::Word32LeBits> reader(row);
  for (std::uint16_t& s : out) s = static_cast<std::uint16_t>(reader.get(sample_bits));
}

}  // namespace

std::string camera_name(io::Bytes bytes) {
  if (bytes.size() < kNameOffset + kNameLength) return {};
  const io::Bytes field = bytes.subspan(kNameOffset, kNameLength);
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  std::string name = base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(field.data()),
                                                       static_cast<std::size_t>(end - field.begin())));
  const auto first = name.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return name.substr(first, name.find_last_not_of(" \t\r\n") - first + 1);
}

Cfa cfa(std::span<const Record> records) {
  const Record* layout = find_record(records, kXTransLayout);
  if (!layout || layout->data.size() != kXTransCells ||
      std::any_of(layout->data.begin(), layout->data.end(), [](std::uint8_t v) { return v > 2; })) {
    return Cfa::bayer_static("RGGB");
  }
  Cfa out;
  out.width = 6;
  out.height = 6;
  out.cells.resize(kXTransCells);
  for (std::size_t i = 0; i < kXTransCells; ++i) out.cells[i] = layout->data[kXTransCells - 1 - i];
  return out;
}

RawResult<RawImage> decode(io::Bytes bytes, bool header_only) {
  const auto head = header(bytes);
  if (!head) return std::unexpected(RawError::not_raw());
  if (!head->raw) return std::unexpected(RawError::corrupt("RAF without raw data"));
  const io::Bytes block = bytes.subspan(head->raw->offset, head->raw->length);
  auto ifd_result = raw_ifd(block);
  if (!ifd_result) return std::unexpected(ifd_result.error());
  const tiff::Ifd& ifd = *ifd_result;
  const std::uint64_t width = ifd.u64(raw_tag::RawWidth).value_or(0);
  const std::uint64_t height = ifd.u64(raw_tag::RawHeight).value_or(0);
  std::uint64_t bits = ifd.u64(raw_tag::BitsPerSample).value_or(0);
  if (bits > UINT32_MAX) bits = 0;
  if (width == 0 || height == 0 || bits < 8 || bits > 16) {
    return std::unexpected(RawError::corrupt(base::format("RAF raw IFD: {}x{}, {} bits", width, height, bits)));
  }
  std::uint64_t pixels = 0;
  if (__builtin_mul_overflow(width, height, &pixels) || pixels > kMaxPixels) {
    return std::unexpected(RawError::limit("image too large"));
  }
  const std::uint64_t data_offset = ifd.u64(raw_tag::StripOffset).value_or(0);
  const std::uint64_t data_length = ifd.u64(raw_tag::StripByteCount).value_or(0);
  std::uint64_t data_end = 0;
  if (__builtin_add_overflow(data_offset, data_length, &data_end)) {
    return std::unexpected(RawError::corrupt("RAF strip size overflow"));
  }
  if (data_end > block.size()) return std::unexpected(RawError::corrupt("RAF strip outside file"));
  const io::Bytes data = block.subspan(data_offset, data_length);
  const Cfa pattern = cfa(head->records);

  const std::uint32_t mode = bytes.size() >= kModeOffset + 4 ? io::load<std::uint32_t>(bytes, kModeOffset, io::ByteOrder::Big) : 0;
  U16Samples samples;
  if (mode == 0) {
    const unsigned sample_bits = data_length / 2 >= pixels ? 16 : static_cast<unsigned>(bits);
    std::uint64_t row_bits = 0;
    if (__builtin_mul_overflow(width, std::uint64_t{sample_bits}, &row_bits)) {
      return std::unexpected(RawError::limit("RAF row too large"));
    }
    const std::uint64_t row_length = (row_bits + 7) / 8;
    std::uint64_t stride = row_length;
    if (const std::uint64_t words = ifd.u64(raw_tag::RowStride).value_or(0); words != 0) {
      if (words >= kMaxStrideWords) return std::unexpected(RawError::limit("RAF stride too large"));
      stride = std::max(row_length, 4 * words);
    }
    std::uint64_t needed = 0;
    if (__builtin_mul_overflow(stride, height - 1, &needed) || __builtin_add_overflow(needed, row_length, &needed)) {
      return std::unexpected(RawError::limit("RAF strip too large"));
    }
    if (data_length < needed) {
      return std::unexpected(RawError::unsupported(
          base::format("Fujifilm RAF packing ({} bytes for {}x{} {}-bit)", data_length, width, height, bits)));
    }
    if (!header_only) {
      const bool word_packed = ifd.u64(raw_tag::WordPacked).value_or(0) != 0;
      samples = U16Samples(pixels);
      base::par_rows(std::span<std::uint16_t>(samples.data(), samples.size()), width,
                     [&](std::size_t y, std::span<std::uint16_t> row) {
                       unpack_row(data.subspan(y * stride, row_length), sample_bits, word_packed, row);
                     });
    }
  } else if (mode == 2 || mode == 3) {
    if (pattern.width == 6 && pattern != Cfa::xtrans()) {
      return std::unexpected(RawError::unsupported("Fujifilm compressed RAF with an unknown X-Trans layout"));
    }
    if (data.size() <= 2 || data[2] != (mode == 2 ? 1 : 0)) {
      return std::unexpected(RawError::corrupt("RAF container and stream compression modes disagree"));
    }
    auto decoded = rafc::decode(data, width, height, static_cast<std::uint32_t>(bits), pattern.width == 6, header_only);
    if (!decoded) return std::unexpected(decoded.error());
    samples = std::move(*decoded);
  } else {
    return std::unexpected(RawError::unsupported(base::format("Fujifilm RAF compression mode {}", mode)));
  }

  const Rect area = picture_area(head->records, width, height);
  meta::Metadata metadata;
  if (head->jpeg) metadata = meta::extract(bytes.subspan(head->jpeg->offset, head->jpeg->length));
  const geom::Orientation orientation = metadata.orientation.value_or(geom::Orientation::Normal);
  RawImage image = start_image(RawFormat::Raf, std::move(metadata), orientation);
  const std::span<const std::uint16_t> view(samples.data(), samples.size());
  image.white = {white_from_data(view, static_cast<std::uint32_t>(bits))};
  image.width = width;
  image.height = height;
  image.cfa = pattern;
  image.black = black_level(ifd, pattern, area);
  image.as_shot_wb = white_balance(ifd);
  image.active_area = area;
  image.crop = Rect{0, 0, area.width, area.height};
  image.bits_per_sample = static_cast<std::uint32_t>(bits);
  image.opcodes.list3 = raf_lens::corrections(camera_name(bytes), ifd, area);
  return finish_image(std::move(image), RawData(std::move(samples)), area, header_only);
}

}  // namespace osprane::raw::vendor::raf
