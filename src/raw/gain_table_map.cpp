#include "raw/gain_table_map.h"

#include <bit>
#include <cmath>
#include <limits>

#include "io/byte_cursor.h"
#include "raw/codecs/unpack.h"
#include "tiff/tiff.h"

namespace osprane::raw::gaintable {
namespace {

constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kHeader2Size = 80;

std::optional<GainTableMap> parse_in(io::Bytes bytes, io::ByteOrder order, bool is_map2) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  io::ByteCursor cursor(bytes, order);
  GainTableMap map;
  // The header is inside the checked length, so these reads cannot fail.
  map.points_v = cursor.u32().value_or(0);
  map.points_h = cursor.u32().value_or(0);
  map.spacing_v = cursor.f64().value_or(0.0);
  map.spacing_h = cursor.f64().value_or(0.0);
  map.origin_v = cursor.f64().value_or(0.0);
  map.origin_h = cursor.f64().value_or(0.0);
  map.points_n = cursor.u32().value_or(0);
  for (float& w : map.weights) w = cursor.f32().value_or(0.0f);

  const std::uint64_t grid = map.points_v * map.points_h;
  if (grid < 1 || grid > kMaxGridPoints) return std::nullopt;
  const std::uint64_t entries = grid * map.points_n;  // at most 4096 x 2^32: no overflow
  if (entries < 1 || entries > kMaxEntries) return std::nullopt;
  if (!std::isfinite(map.spacing_v) || (map.points_v != 1 && !(map.spacing_v > 0.0))) return std::nullopt;
  if (!std::isfinite(map.spacing_h) || (map.points_h != 1 && !(map.spacing_h > 0.0))) return std::nullopt;
  if (!std::isfinite(map.origin_v) || !std::isfinite(map.origin_h)) return std::nullopt;
  for (float w : map.weights) {
    if (!std::isfinite(w)) return std::nullopt;
  }

  std::uint32_t data_type = 3;
  float gain_min = 0.0f;
  float gain_max = 1.0f;
  std::size_t header = kHeaderSize;
  if (is_map2) {
    if (bytes.size() < kHeader2Size) return std::nullopt;
    data_type = cursor.u32().value_or(0);
    map.gamma = cursor.f32().value_or(0.0f);
    gain_min = cursor.f32().value_or(0.0f);
    gain_max = cursor.f32().value_or(0.0f);
    if (!(map.gamma >= 0.25f && map.gamma <= 4.0f) || data_type > 3) return std::nullopt;
    header = kHeader2Size;
  } else {
    map.gamma = 1.0f;
  }
  constexpr std::size_t kWidths[] = {1, 2, 2, 4};
  const std::size_t width = kWidths[data_type];
  if (bytes.size() - header != entries * width) return std::nullopt;

  map.gains.resize(entries);
  for (float& gain : map.gains) {
    switch (data_type) {
      case 0:
        gain = gain_min + (static_cast<float>(cursor.u8().value_or(0)) / 255.0f) * (gain_max - gain_min);
        break;
      case 1:
        gain = gain_min + (static_cast<float>(cursor.u16().value_or(0)) / 65535.0f) * (gain_max - gain_min);
        break;
      case 2:
        gain = unpack::half_to_float(cursor.u16().value_or(0));
        break;
      default:
        gain = cursor.f32().value_or(0.0f);
        break;
    }
    if (!std::isfinite(gain) || gain < 0.0f) return std::nullopt;
  }
  return map;
}

std::uint32_t saturated(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::optional<GainTableMap> GainTableMap::parse(io::Bytes bytes, bool big_endian, bool is_map2) {
  if (auto map = parse_in(bytes, big_endian ? io::ByteOrder::Big : io::ByteOrder::Little, is_map2)) return map;
  // Some writers store the map big-endian whatever the file's order.
  if (!big_endian) return parse_in(bytes, io::ByteOrder::Big, is_map2);
  return std::nullopt;
}

std::pair<bool, std::vector<std::uint8_t>> GainTableMap::to_bytes(const GainTableMap& map, bool big_endian) {
  const io::ByteOrder order = big_endian ? io::ByteOrder::Big : io::ByteOrder::Little;
  const bool is_map2 = map.gamma != 1.0f;
  std::vector<std::uint8_t> out;
  out.reserve((is_map2 ? kHeader2Size : kHeaderSize) + 4 * map.gains.size());
  tiff::put_u32(order, out, saturated(map.points_v));
  tiff::put_u32(order, out, saturated(map.points_h));
  for (double v : {map.spacing_v, map.spacing_h, map.origin_v, map.origin_h}) {
    tiff::put_u64(order, out, std::bit_cast<std::uint64_t>(v));
  }
  tiff::put_u32(order, out, saturated(map.points_n));
  for (float w : map.weights) tiff::put_u32(order, out, std::bit_cast<std::uint32_t>(w));
  if (is_map2) {
    tiff::put_u32(order, out, 3);
    tiff::put_u32(order, out, std::bit_cast<std::uint32_t>(map.gamma));
    tiff::put_u32(order, out, std::bit_cast<std::uint32_t>(0.0f));
    tiff::put_u32(order, out, std::bit_cast<std::uint32_t>(1.0f));
  }
  for (float g : map.gains) tiff::put_u32(order, out, std::bit_cast<std::uint32_t>(g));
  return {is_map2, std::move(out)};
}

}  // namespace osprane::raw::gaintable
