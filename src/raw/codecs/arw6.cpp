#include "raw/codecs/arw6.h"

#include <algorithm>
#include <string>

#include "base/numbers.h"
#include "raw/codecs/arw6_tile.h"
#include "raw/codecs/internal/lowest_error.h"
#include "raw/codecs/llvc.h"

namespace osprane::raw::vendor::arw6 {
namespace {

constexpr std::uint64_t kTableHead = 8;
constexpr std::uint64_t kEntryBytes = 24;
constexpr std::uint64_t kUnit = 16;
constexpr std::uint64_t kUnitLimit = std::uint64_t{1} << 60;
constexpr std::uint64_t kGroupTable = 48;
constexpr std::array<std::uint8_t, kGroups> kGroupStreams = {3, 3, 3, 3, 1};
// The only picture header variant the codec decodes.
constexpr std::uint32_t kBbd = 16, kNc = 3, kNw = 3, kNp = 512;
constexpr std::uint64_t kMinRows1 = 2, kMaxRows1 = 7;

std::uint64_t be24(io::Bytes bytes, std::uint64_t at) { return io::load_uint(bytes, at, 3, io::ByteOrder::Big); }

std::string binary(std::uint32_t v) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + (v & 1)));
    v >>= 1;
  } while (v != 0);
  return digits;
}

TileEntry entry_at(io::Bytes strip, std::uint64_t i) {
  const std::uint64_t at = kTableHead + kEntryBytes * i;
  return {io::load_le<std::uint64_t>(strip, at), io::load_le<std::uint32_t>(strip, at + 8),
          io::load_le<std::uint32_t>(strip, at + 12), io::load_le<std::uint32_t>(strip, at + 16),
          io::load_le<std::uint32_t>(strip, at + 20)};
}

// Geometry, placement and size of one entry.
std::optional<RawError> check_entry(const TileEntry& t, std::uint64_t width, std::uint64_t height) {
  if (t.width == 0 || t.height == 0 || t.width % 16 != 0 || t.x % 2 != 0 || t.y % 2 != 0 || t.height % 2 != 0) {
    return unsupported("tile geometry");
  }
  if (t.x + t.width > width || t.y + t.height > height) return corrupt("tile outside the image");
  if (t.width * t.height > kMaxTileSamples) return RawError::limit("ARW6 tile too large");
  return std::nullopt;
}

// Start of a stream's index table (after its 16-byte header), or nothing
// when the unit counts cannot be a position.
std::optional<std::uint64_t> index_start(std::uint64_t start_unit, std::uint64_t index_units) {
  if (start_unit > kUnitLimit - 2 || index_units > kUnitLimit - 1) return std::nullopt;
  return kUnit * start_unit + kUnit;
}

}  // namespace

RawError unsupported(std::string_view message) { return RawError::unsupported("ARW6 " + std::string(message)); }
RawError corrupt(std::string_view message) { return RawError::corrupt("ARW6: " + std::string(message)); }

RawResult<std::vector<TileEntry>> tile_table(io::Bytes strip, std::uint64_t width, std::uint64_t height) {
  if (strip.size() < 4) return std::unexpected(corrupt("truncated tile table"));
  const std::uint32_t count = io::load_le<std::uint32_t>(strip, 0);
  if (count < 1 || count > kMaxTiles) return std::unexpected(unsupported("tile count outside 1..=16"));
  if (strip.size() < kTableHead + kEntryBytes) return std::unexpected(corrupt("truncated tile table"));
  std::vector<TileEntry> tiles;
  std::uint64_t area = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (strip.size() < kTableHead + kEntryBytes * (i + 1)) return std::unexpected(corrupt("truncated tile table"));
    const TileEntry t = entry_at(strip, i);
    if (t.offset >= strip.size()) return std::unexpected(corrupt("tile offset outside the strip"));
    if (i > 0 && t.offset <= tiles.back().offset) return std::unexpected(corrupt("tile offsets do not increase"));
    if (auto error = check_entry(t, width, height)) return std::unexpected(*error);
    const auto sum = base::checked_add(area, t.width * t.height);
    if (!sum) return std::unexpected(RawError::limit("ARW6 tiles too large"));
    area = *sum;
    tiles.push_back(t);
  }
  for (std::size_t a = 0; a < tiles.size(); ++a) {
    for (std::size_t b = a + 1; b < tiles.size(); ++b) {
      const TileEntry &p = tiles[a], &q = tiles[b];
      if (p.x < q.x + q.width && q.x < p.x + p.width && p.y < q.y + q.height && q.y < p.y + p.height) {
        return std::unexpected(corrupt("tiles overlap"));
      }
    }
  }
  const auto pixels = base::checked_mul(width, height);
  if (!pixels || *pixels != area) return std::unexpected(corrupt("tiles do not cover the image"));
  return tiles;
}

RawResult<TileHeader> parse_tile_header(io::Bytes tile, std::uint64_t width, std::uint64_t height) {
  if (tile.size() < 16) return std::unexpected(corrupt("tile shorter than its picture header"));
  const std::uint32_t hs = io::load_be<std::uint16_t>(tile, 8), vs = io::load_be<std::uint16_t>(tile, 10);
  const std::uint32_t word = io::load_be<std::uint32_t>(tile, 12);
  const std::uint32_t bbd = (word >> 20) & 0x3F, nc = (word >> 13) & 7, nw = (word >> 10) & 7, np = word & 0x3FF;
  if (hs != width || 2 * std::uint64_t{vs} != height || bbd != kBbd || nc != kNc || nw != kNw || np != kNp) {
    return std::unexpected(unsupported("picture header variant (HS " + std::to_string(hs) + ", VS " +
                                       std::to_string(vs) + ", BBD " + std::to_string(bbd) + ", NC " +
                                       std::to_string(nc) + ", NW " + std::to_string(nw) + ", NP 0b" + binary(np) +
                                       ")"));
  }
  TileHeader header{{}, width, vs};
  std::uint64_t u = kPictureHeaderBytes / kUnit;
  for (std::uint8_t g = 0; g < kGroups; ++g) {
    const std::uint64_t record = kGroupTable + kUnit * g;
    if (tile.size() < record + kUnit) return std::unexpected(corrupt("truncated group table"));
    if (tile[record] != kGroupStreams[g]) return std::unexpected(unsupported("group stream count"));
  }
  for (std::uint8_t g = 0; g < kGroups; ++g) {
    const std::uint64_t record = kGroupTable + kUnit * g;
    for (std::uint8_t j = 0; j < kGroupStreams[g]; ++j) {
      const std::uint64_t size = be24(tile, record + 1 + 3 * j);
      const std::uint64_t end = u + size;  // u below 2^60, size below 2^24
      if (end >= kUnitLimit || end > tile.size() / kUnit || u == kUnitLimit - 1 || kUnit * u + kUnit > tile.size()) {
        return std::unexpected(corrupt("stream outside the tile"));
      }
      const std::uint64_t index_units = io::load_be<std::uint16_t>(tile, kUnit * u);
      const std::uint64_t data_units = be24(tile, kUnit * u + 2);
      if (index_units + data_units >= size) return std::unexpected(corrupt("stream header sizes exceed the stream"));
      header.streams.push_back({u, size, index_units, data_units, g, j});
      u = end;
    }
  }
  return header;
}

RawResult<std::uint64_t> first_half_shift(io::Bytes tile, std::uint64_t start_unit, std::uint64_t index_units,
                                          std::uint64_t hw) {
  const auto index = index_start(start_unit, index_units);
  const auto data = index ? base::checked_add(*index, kUnit * index_units) : std::nullopt;
  if (!data) return std::unexpected(corrupt("stream position"));
  if (*index + 2 > tile.size()) return std::unexpected(corrupt("index table outside the tile"));
  const std::uint64_t length = io::load_be<std::uint16_t>(tile, *index);
  const auto end = base::checked_add(*data, length);
  if (!end) return std::unexpected(corrupt("stream position"));
  if (*end > tile.size()) return std::unexpected(corrupt("half outside the tile"));
  llvc::BitReader reader(tile.subspan(*data, length));
  const std::uint64_t budget = 8 * length;
  std::uint64_t rows = 0;
  while (rows <= kMaxRows1 && budget - reader.consumed_bits() >= 8) {
    auto line = llvc::vld_decode_line(reader, budget, hw);
    if (!line) return std::unexpected(line.error());
    ++rows;
  }
  if (rows < kMinRows1 || rows > kMaxRows1) return std::unexpected(unsupported("first-half row count outside 2..=7"));
  return rows - kMinRows1;
}

RawResult<std::vector<Half>> stream_halves(io::Bytes tile, const StreamRef& stream, std::uint64_t n) {
  const bool wide = stream.group != 0 && stream.group != kGroups - 1;
  const std::uint64_t entry_bytes = wide ? 7 : 5;
  const auto index = index_start(stream.start, stream.index_units);
  if (!index) return std::unexpected(corrupt("stream position"));
  const auto used = base::checked_mul(n, entry_bytes);
  if (!used || *used > kUnit * stream.index_units) {
    return std::unexpected(corrupt("index table too small for the tile's TUs"));
  }
  const auto index_end = base::checked_add(*index, kUnit * stream.index_units);
  if (!index_end) return std::unexpected(corrupt("stream position"));
  if (*index_end > tile.size()) return std::unexpected(corrupt("index table outside the tile"));
  const auto data_end =
      stream.data_units > kUnitLimit - 1 ? std::nullopt : base::checked_add(*index_end, kUnit * stream.data_units);
  if (!data_end) return std::unexpected(corrupt("stream position"));
  if (*data_end > tile.size()) return std::unexpected(corrupt("stream data outside the tile"));
  std::vector<Half> halves;
  halves.reserve(2 * n);
  std::uint64_t cursor = *index_end;
  for (std::uint64_t t = 0; t < n; ++t) {
    const std::uint64_t bits = io::load_uint(tile, *index + entry_bytes * t, static_cast<unsigned>(entry_bytes),
                                             io::ByteOrder::Big);
    const unsigned q_bits = wide ? 12 : 4;
    const unsigned half_bits = 16 + q_bits;
    for (unsigned h = 0; h < 2; ++h) {
      const std::uint64_t field = bits >> (half_bits * (1 - h));
      const std::uint64_t length = (field >> q_bits) & 0xFFFF;
      Half half{cursor, length, 0, 0, 0};
      if (wide) {
        half.q0 = static_cast<std::uint32_t>((field >> 8) & 0xF);
        half.q1 = static_cast<std::uint32_t>((field >> 4) & 0xF);
        half.q2 = static_cast<std::uint32_t>(field & 0xF);
      } else {
        half.q0 = half.q1 = half.q2 = static_cast<std::uint32_t>(field & 0xF);
      }
      if (length > *data_end - cursor) return std::unexpected(corrupt("half outside its stream's data"));
      cursor += length;
      halves.push_back(half);
    }
  }
  return halves;
}

std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> split(const std::vector<std::uint64_t>& rows,
                                                                         unsigned parity) {
  std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> out;
  for (std::uint64_t r : rows) {
    if (r % 2 == parity) {
      out.first.push_back((r - parity) / 2);
    } else {
      out.second.push_back((r - (1 - parity)) / 2);
    }
  }
  return out;
}

HalfRows half_layout(std::uint64_t k, std::uint64_t s, std::uint64_t vs, const Parities& parities) {
  const std::uint64_t h = 8 * k + s;
  HalfRows out;
  out.first = h >= 6 ? h - 6 : 0;
  out.end = std::max(out.first, std::min(h + 2, vs));
  std::vector<std::uint64_t> rows;
  for (std::uint64_t r = out.first; r < out.end; ++r) rows.push_back(r);
  for (std::size_t level = 0; level < 3; ++level) {
    auto [low, high] = split(rows, parities[level]);
    out.high[level] = std::move(high);
    out.low[level] = low;
    rows = std::move(low);
  }
  return out;
}

RawResult<TileLayout> tile_layout(io::Bytes strip, const std::vector<TileEntry>& tiles, std::size_t index,
                                  bool full) {
  const std::uint64_t start = tiles[index].offset;
  const std::uint64_t end = index + 1 < tiles.size() ? tiles[index + 1].offset : strip.size();
  if (end < start || end > strip.size()) return std::unexpected(corrupt("tile outside strip"));
  TileLayout layout;
  layout.tile = strip.subspan(start, end - start);
  auto header = parse_tile_header(layout.tile, tiles[index].width, tiles[index].height);
  if (!header) return std::unexpected(header.error());
  layout.header = std::move(*header);
  layout.hw = layout.header.width / 2;
  const std::uint64_t vs = layout.header.vs;
  if (full) {
    const auto samples = base::checked_mul(layout.hw, vs);
    if (vs == 0 || !samples || *samples > kMaxTileSamples) return std::unexpected(unsupported("tile geometry"));
  }
  if (layout.header.streams.size() < kStreams) return std::unexpected(corrupt("missing residual stream"));
  const StreamRef& residual = layout.header.streams[kResidualStream];
  auto s = first_half_shift(layout.tile, residual.start, residual.index_units, layout.hw);
  if (!s) return std::unexpected(s.error());
  layout.rows1 = *s + kMinRows1;
  const std::uint64_t rest = vs > layout.rows1 ? vs - layout.rows1 : 0;
  layout.n = (rest + 7) / 8 / 2 + 1;
  const std::uint64_t bits = (layout.rows1 + 4) % 8;
  layout.parities = {static_cast<unsigned>(bits & 1), static_cast<unsigned>((bits >> 1) & 1),
                     static_cast<unsigned>((bits >> 2) & 1)};
  return layout;
}

RawResult<U16Samples> decode(io::Bytes strip, std::uint64_t width, std::uint64_t height, bool header_only) {
  auto table = tile_table(strip, width, height);
  if (!table) return std::unexpected(table.error());
  const std::vector<TileEntry>& tiles = *table;
  if (header_only) {
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      auto layout = tile_layout(strip, tiles, i, false);
      if (!layout) return std::unexpected(layout.error());
      for (const StreamRef& stream : layout->header.streams) {
        if (auto halves = stream_halves(layout->tile, stream, layout->n); !halves) {
          return std::unexpected(halves.error());
        }
      }
    }
    return U16Samples{};
  }
  std::vector<std::vector<std::uint16_t>> decoded(tiles.size());
  if (auto error = run_lowest_error(tiles.size(), [&](std::size_t i) -> RawResult<void> {
        auto samples = decode_tile(strip, tiles, i);
        if (!samples) return std::unexpected(samples.error());
        decoded[i] = std::move(*samples);
        return {};
      })) {
    return std::unexpected(*error);
  }
  U16Samples image(width * height);  // the caller bounds the picture
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const TileEntry& t = tiles[i];
    const std::uint64_t rows = decoded[i].size() / t.width;
    for (std::uint64_t j = 0; j < rows; ++j) {
      const auto row = base::checked_add(t.y, j);
      const auto at = row ? base::checked_mul(*row, width) : std::nullopt;
      const auto dest = at ? base::checked_add(*at, t.x) : std::nullopt;
      if (!dest) return std::unexpected(corrupt("tile placement"));
      if (*dest > image.size() || image.size() - *dest < t.width) return std::unexpected(corrupt("tile outside image"));
      std::copy_n(decoded[i].data() + j * t.width, t.width, image.data() + *dest);
    }
  }
  return image;
}

}  // namespace osprane::raw::vendor::arw6
