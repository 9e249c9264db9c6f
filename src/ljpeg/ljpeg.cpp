#include "ljpeg/ljpeg.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "base/contract.h"
#include "io/bit_reader.h"
#include "io/byte_cursor.h"
#include "ljpeg/internal/ljpeg_decode.h"

namespace osprane::ljpeg {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string hex_digit_text(unsigned v) {
  std::string out;
  if (v >= 16) out += kHexDigits[(v >> 4) & 15];
  out += kHexDigits[v & 15];
  return out;
}

bool is_unsupported_sof(std::uint8_t m) {
  switch (m) {
    case 0xC0: case 0xC1: case 0xC2: case 0xC5: case 0xC6: case 0xC7:
    case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
      return true;
    default:
      return false;
  }
}

LjpegResult<void> parse_sof3(io::Bytes payload, Header& header) {
  if (payload.size() < 6) return std::unexpected(corrupt("short SOF3"));
  header.precision = payload[0];
  header.height = io::load_be<std::uint16_t>(payload, 1);
  header.width = io::load_be<std::uint16_t>(payload, 3);
  const unsigned nf = payload[5];
  if (nf < 1 || nf > 4 || payload.size() < 6 + 3 * nf) return std::unexpected(corrupt("bad component count"));
  header.ids.clear();
  header.sampling.clear();
  for (unsigned i = 0; i < nf; ++i) {
    const std::uint8_t id = payload[6 + 3 * i];
    const std::uint8_t hv = payload[7 + 3 * i];
    const unsigned h = hv >> 4, v = hv & 15;
    if (h < 1 || h > 4 || v < 1 || v > 4) return std::unexpected(corrupt("invalid sampling factors"));
    header.ids.push_back(id);
    header.sampling.push_back(hv);
  }
  if (header.precision < 2 || header.precision > 16) return std::unexpected(corrupt("bad precision"));
  return {};
}

LjpegResult<void> parse_dht(io::Bytes payload, Header& header) {
  constexpr std::size_t kTableHeader = 17;
  if (payload.size() < kTableHeader) return {};
  std::size_t offset = 0;
  while (payload.size() - offset >= kTableHeader) {
    const std::uint8_t tc_th = payload[offset];
    std::array<std::uint8_t, 16> counts;
    std::size_t total = 0;
    for (int l = 0; l < 16; ++l) {
      counts[l] = payload[offset + 1 + l];
      total += counts[l];
    }
    if (payload.size() - offset - kTableHeader < total) return std::unexpected(corrupt("truncated DHT"));
    const io::Bytes values = payload.subspan(offset + kTableHeader, total);
    const unsigned tc = tc_th >> 4, th = tc_th & 15;
    if (tc == 0 && th < 4) {
      auto table = Huffman::make(counts, values);
      if (!table) return std::unexpected(table.error());
      header.tables[th] = std::move(*table);
    }
    offset += kTableHeader + total;
  }
  return {};
}

LjpegResult<void> parse_sos(io::Bytes payload, bool frame_seen, Header& header) {
  if (!frame_seen) return std::unexpected(corrupt("SOS before SOF3"));
  if (payload.empty()) return std::unexpected(corrupt("short SOS"));
  const std::size_t ns = payload[0];
  if (ns != header.ids.size() || payload.size() < 4 + 2 * ns) {
    return std::unexpected(LjpegError::unsupported("lossless JPEG with multiple scans"));
  }
  header.table_selectors.clear();
  for (std::size_t k = 0; k < ns; ++k) {
    const std::uint8_t cs = payload[1 + 2 * k];
    const auto found = std::find(header.ids.begin(), header.ids.end(), cs);
    if (found == header.ids.end()) return std::unexpected(corrupt("unknown scan component"));
    if (static_cast<std::size_t>(found - header.ids.begin()) != k) {
      return std::unexpected(corrupt("scan component order"));
    }
    const std::uint8_t tables = payload[2 + 2 * k];
    if (tables > 0x3F || !header.tables[tables >> 4]) return std::unexpected(corrupt("missing Huffman table"));
    header.table_selectors.push_back(tables >> 4);
  }
  header.predictor = payload[1 + 2 * ns];
  header.point_transform = payload[3 + 2 * ns] & 15;
  if (header.predictor > 8) {
    return std::unexpected(LjpegError::unsupported("lossless JPEG scan with predictor selection value " +
                                                 std::to_string(header.predictor) +
                                                 " (T.81 defines 0 to 7, Hasselblad uses 8)"));
  }
  if (header.point_transform >= header.precision) return std::unexpected(corrupt("bad point transform"));
  return {};
}

LjpegResult<void> require_full_sampling(const Header& header) {
  for (std::uint8_t hv : header.sampling) {
    if (hv != 0x11) return std::unexpected(LjpegError::unsupported("lossless JPEG with subsampled components"));
  }
  return {};
}

LjpegResult<void> check_hasselblad(const Header& header) {
  if (header.ids.size() != 1 || header.precision != 16 || header.point_transform != 0 ||
      header.restart_interval != 0 || header.width == 0 || header.width % 2 != 0) {
    return std::unexpected(LjpegError::unsupported(
        "lossless JPEG with selection value 8 and " + std::to_string(header.ids.size()) + " components, " +
        std::to_string(header.precision) + " bits, point transform " + std::to_string(header.point_transform) +
        ", restart interval " + std::to_string(header.restart_interval) + ", width " +
        std::to_string(header.width)));
  }
  return {};
}

// Entropy data may end up to 512 bits early.
constexpr std::uint64_t kMissingBitsAllowed = 512;

bool entropy_too_short(std::size_t stream_size, std::size_t data_start, std::uint64_t samples) {
  return 8 * static_cast<std::uint64_t>(stream_size - data_start) + kMissingBitsAllowed < samples;
}

// Selection value 8: one component, two running values per line, the two
// categories of each pair of samples ahead of both sets of extra bits, read
// from 32-bit little-endian words.
LjpegResult<Frame> hasselblad_frame(io::Bytes stream, const Header& header, std::size_t max_samples) {
  if (auto ok = check_hasselblad(header); !ok) return std::unexpected(ok.error());
  const std::uint64_t samples = std::uint64_t{header.width} * header.height;
  if (samples > max_samples) return std::unexpected(LjpegError::limit("lossless JPEG frame larger than expected"));
  if (entropy_too_short(stream.size(), header.data_start, samples)) {
    return std::unexpected(corrupt("entropy data too short for frame"));
  }
  const auto& table = header.tables[header.table_selectors[0]];
  if (!table) return std::unexpected(corrupt("scan uses an undefined Huffman table"));

  Frame frame;
  frame.width = header.width;
  frame.height = header.height;
  frame.components = 1;
  frame.precision = 16;
  frame.predictor = 8;
  frame.point_transform = 0;
  if (auto ok = allocate_samples(frame.samples, samples); !ok) return std::unexpected(ok.error());

  // A trailing group of fewer than four bytes is never read.
  io::Bytes data = stream.subspan(header.data_start);
  data = data.first(data.size() / 4 * 4);
  io::Word32LeBitReader bits(data);
  auto difference = [&](int category) -> LjpegResult<std::int32_t> {
    if (category == 0) return 0;
    if (category == 16) {
      bits.skip(16);
      return -32768;
    }
    if (category > 16) return std::unexpected(corrupt("invalid difference category"));
    return extend(bits.get(static_cast<unsigned>(category)), static_cast<unsigned>(category));
  };
  for (std::size_t y = 0; y < frame.height; ++y) {
    std::uint16_t a = 32768, b = 32768;
    std::uint16_t* row = frame.samples.data() + y * frame.width;
    for (std::size_t x = 0; x < frame.width; x += 2) {
      const int c1 = decode_symbol(*table, bits);
      const int c2 = c1 < 0 ? -1 : decode_symbol(*table, bits);
      if (c2 < 0) return std::unexpected(corrupt("invalid Huffman code"));
      const auto d1 = difference(c1);
      if (!d1) return std::unexpected(d1.error());
      const auto d2 = difference(c2);
      if (!d2) return std::unexpected(d2.error());
      a = static_cast<std::uint16_t>(a + *d1);
      b = static_cast<std::uint16_t>(b + *d2);
      row[x] = a;
      row[x + 1] = b;
    }
    if (bits.overrun_bits() > 0) return std::unexpected(corrupt("entropy data exhausted"));
  }
  return frame;
}

}  // namespace

LjpegError corrupt(const char* message) { return LjpegError::corrupt(std::string("lossless JPEG: ") + message); }

LjpegResult<void> allocate_samples(U16Samples& samples, std::uint64_t count) {
  try {
    // Every sample is written by the decoders before the frame is answered.
    samples = U16Samples::uninitialized(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return std::unexpected(LjpegError::limit("out of memory for lossless JPEG samples"));
  }
  return {};
}

LjpegResult<Huffman> Huffman::make(const std::array<std::uint8_t, 16>& counts,
                                               std::span<const std::uint8_t> values) {
  std::size_t total = 0;
  for (std::uint8_t c : counts) total += c;
  if (total < 1 || total > 256 || total > values.size()) return std::unexpected(corrupt("bad Huffman table"));

  Huffman h;
  std::int32_t code = 0;
  std::int32_t k = 0;
  h.maxcode[0] = -1;
  for (int l = 1; l <= 16; ++l) {
    const int n = counts[l - 1];
    h.mincode[l] = code;
    h.valptr[l] = k;
    if (code + n > (std::int32_t{1} << l)) return std::unexpected(corrupt("over-subscribed Huffman table"));
    for (int i = 0; i < n; ++i, ++code, ++k) {
      if (l <= kLookupBits) {
        const int shift = kLookupBits - l;
        const Entry entry{static_cast<std::uint8_t>(l), values[static_cast<std::size_t>(k)]};
        std::fill_n(h.lookup.begin() + (code << shift), 1 << shift, entry);
      }
    }
    h.maxcode[l] = n > 0 ? code - 1 : -1;
    code *= 2;
  }
  h.maxcode[17] = std::numeric_limits<std::int32_t>::max();
  h.values.assign(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(total));
  return h;
}

LjpegResult<Header> parse_header(std::span<const std::uint8_t> stream) {
  if (stream.size() < 4 || stream[0] != 0xFF || stream[1] != 0xD8) return std::unexpected(corrupt("missing SOI"));
  Header header;
  bool frame_seen = false;
  io::ByteCursor cursor(stream, io::ByteOrder::Big);
  (void)cursor.seek(2);
  for (;;) {
    // A marker: any bytes up to an FF, fill bytes FF, then the code.
    io::IoResult<std::uint8_t> byte = cursor.u8();
    while (byte && *byte != 0xFF) byte = cursor.u8();
    while (byte && *byte == 0xFF) byte = cursor.u8();
    if (!byte) return std::unexpected(corrupt("no scan"));
    const std::uint8_t m = *byte;
    if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) continue;
    if (m == 0xD9) return std::unexpected(corrupt("EOI before scan"));

    const std::size_t length_pos = cursor.pos();
    const auto length = cursor.u16();
    if (!length) return std::unexpected(corrupt("truncated header"));
    if (*length < 2 || !cursor.fits(length_pos, *length)) return std::unexpected(corrupt("truncated segment"));
    const io::Bytes payload = stream.subspan(length_pos + 2, *length - 2u);
    (void)cursor.seek(length_pos + *length);

    if (is_unsupported_sof(m)) {
      return std::unexpected(
          LjpegError::unsupported("JPEG process SOF" + hex_digit_text(m - 0xC0u) + " (not lossless Huffman)"));
    }
    switch (m) {
      case 0xC3:
        if (auto ok = parse_sof3(payload, header); !ok) return std::unexpected(ok.error());
        frame_seen = true;
        break;
      case 0xC4:
        if (auto ok = parse_dht(payload, header); !ok) return std::unexpected(ok.error());
        break;
      case 0xDD: {
        // Read like any segment field: at the payload, within the stream.
        const auto interval = cursor.at<std::uint16_t>(length_pos + 2);
        if (!interval) return std::unexpected(corrupt("truncated header"));
        header.restart_interval = *interval;
        break;
      }
      case 0xDA:
        if (auto ok = parse_sos(payload, frame_seen, header); !ok) return std::unexpected(ok.error());
        header.data_start = length_pos + *length;
        return header;
      default:
        break;
    }
  }
}

LjpegResult<FrameInfo> frame_info(std::span<const std::uint8_t> stream) {
  auto header = parse_header(stream);
  if (!header) return std::unexpected(header.error());
  if (auto ok = require_full_sampling(*header); !ok) return std::unexpected(ok.error());
  if (header->predictor == 8) {
    if (auto ok = check_hasselblad(*header); !ok) return std::unexpected(ok.error());
  }
  return FrameInfo{header->width, header->height, header->ids.size(), header->precision};
}

namespace {

// The checks of a full-resolution frame before anything is allocated: its
// sample count (within `max_samples`) or the error.
LjpegResult<std::uint64_t> frame_samples(const Header& header, std::size_t stream_size, std::size_t max_samples) {
  if (header.width == 0 || header.height == 0) return std::unexpected(corrupt("zero frame size"));
  std::uint64_t samples;
  if (__builtin_mul_overflow(std::uint64_t{header.width} * header.height, header.ids.size(), &samples)) {
    return std::unexpected(corrupt("frame too large"));
  }
  if (samples > max_samples) return std::unexpected(LjpegError::limit("lossless JPEG frame larger than expected"));
  if (entropy_too_short(stream_size, header.data_start, samples)) {
    return std::unexpected(corrupt("entropy data too short for frame"));
  }
  return samples;
}

// Decodes the scan of a checked frame into `out`, the point transform
// applied.
LjpegResult<void> decode_frame(std::span<const std::uint8_t> stream, const Header& header, Lines out) {
  // One difference table per Huffman table the scan uses.
  const std::size_t components = header.ids.size();
  std::vector<std::unique_ptr<DifferenceTable>> built;
  std::array<const DifferenceTable*, 4> by_slot{};
  ScanTables tables{};
  for (std::size_t c = 0; c < components; ++c) {
    const std::uint8_t slot = header.table_selectors[c];
    if (!header.tables[slot]) return std::unexpected(corrupt("scan uses an undefined Huffman table"));
    if (!by_slot[slot]) {
      built.push_back(std::make_unique<DifferenceTable>(*header.tables[slot]));
      by_slot[slot] = built.back().get();
    }
    tables[c] = by_slot[slot];
  }
  io::JpegBitReader bits(stream.subspan(header.data_start));
  if (auto ok = decode_scan(bits, header, tables, out); !ok) return std::unexpected(ok.error());
  if (header.point_transform > 0) {
    const std::size_t line = header.width * components;
    for (std::size_t y = 0; y < header.height; ++y) {
      std::uint16_t* row = out.first + y * out.stride;
      for (std::size_t i = 0; i < line; ++i) row[i] = static_cast<std::uint16_t>(row[i] << header.point_transform);
    }
  }
  return {};
}

}  // namespace

LjpegResult<Frame> decode(std::span<const std::uint8_t> stream, std::size_t max_samples) {
  auto parsed = parse_header(stream);
  if (!parsed) return std::unexpected(parsed.error());
  const Header& header = *parsed;
  if (auto ok = require_full_sampling(header); !ok) return std::unexpected(ok.error());
  if (header.predictor == 8) return hasselblad_frame(stream, header, max_samples);
  const auto samples = frame_samples(header, stream.size(), max_samples);
  if (!samples) return std::unexpected(samples.error());

  Frame frame;
  frame.width = header.width;
  frame.height = header.height;
  frame.components = header.ids.size();
  frame.precision = header.precision;
  frame.predictor = header.predictor;
  frame.point_transform = header.point_transform;
  if (auto ok = allocate_samples(frame.samples, *samples); !ok) return std::unexpected(ok.error());
  const Lines lines{frame.samples.data(), frame.width * frame.components};
  if (auto ok = decode_frame(stream, header, lines); !ok) return std::unexpected(ok.error());
  return frame;
}

LjpegResult<void> decode_into(std::span<const std::uint8_t> stream, std::size_t max_samples,
                            std::span<std::uint16_t> out, std::size_t stride) {
  auto parsed = parse_header(stream);
  if (!parsed) return std::unexpected(parsed.error());
  const Header& header = *parsed;
  if (auto ok = require_full_sampling(header); !ok) return std::unexpected(ok.error());
  const auto samples = frame_samples(header, stream.size(), max_samples);
  if (!samples) return std::unexpected(samples.error());
  const std::size_t line = std::size_t{header.width} * header.ids.size();
  base::require(header.predictor != 8 && line <= stride &&
                    (header.height - 1) * stride + line <= out.size(),
                "ljpeg::decode_into: the frame does not fit the rows given");
  return decode_frame(stream, header, Lines{out.data(), stride});
}

}  // namespace osprane::ljpeg
