#include "raw/dng/opcode_list.h"

#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>

#include "io/byte_cursor.h"
#include "raw/dng/opcode_apply.h"
#include "tiff/tiff.h"

namespace osprane::raw::opcodes {
namespace {

using io::ByteCursor;

// A parameter block: every number big-endian, every read checked. A failed
// read or check turns the whole opcode into Other.
struct Params {
  ByteCursor cursor;
  bool ok = true;

  std::uint32_t u32() {
    const auto v = cursor.read<std::uint32_t>(io::ByteOrder::Big);
    if (!v) ok = false;
    return v.value_or(0);
  }
  std::uint16_t u16() {
    const auto v = cursor.read<std::uint16_t>(io::ByteOrder::Big);
    if (!v) ok = false;
    return v.value_or(0);
  }
  float f32() {
    const auto v = cursor.read<float>(io::ByteOrder::Big);
    if (!v) ok = false;
    return v.value_or(0.0f);
  }
  double f64() {
    const auto v = cursor.read<double>(io::ByteOrder::Big);
    if (!v) ok = false;
    return v.value_or(0.0);
  }
  // A finite double; anything else fails the opcode.
  double finite() {
    const double v = f64();
    if (!std::isfinite(v)) ok = false;
    return v;
  }
  Area area() {
    Area a;
    a.top = u32();
    a.left = u32();
    a.bottom = u32();
    a.right = u32();
    a.plane = u32();
    a.planes = u32();
    a.row_pitch = u32();
    a.col_pitch = u32();
    if (a.row_pitch == 0) a.row_pitch = 1;
    if (a.col_pitch == 0) a.col_pitch = 1;
    return a;
  }
  // Whether `count` elements of `width` bytes remain.
  bool remain(std::uint64_t count, std::uint64_t width) {
    if (count > cursor.remaining() / width) ok = false;
    return ok;
  }
};

template <std::size_t N>
std::array<double, N> finite_set(Params& p) {
  std::array<double, N> set{};
  for (double& v : set) v = p.finite();
  return set;
}

// Warps 1 and 2: plane count, sets, centre.
template <class Op, std::size_t N>
std::optional<Op> read_warp(Params& p) {
  const std::uint32_t n = p.u32();
  if (!p.ok || n < 1 || n > 4) return std::nullopt;
  Op op;
  for (std::uint32_t i = 0; i < n && p.ok; ++i) op.planes.push_back(finite_set<N>(p));
  op.center_x = p.finite();
  op.center_y = p.finite();
  if (!p.ok) return std::nullopt;
  return op;
}

std::optional<Opcode> read_warp2(Params& p, std::uint32_t flags, std::size_t length) {
  const std::uint32_t n = p.u32();
  if (!p.ok || n < 1 || n > 4 || length != 152u * n + 24u) return std::nullopt;
  WarpRectilinear2 op;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::array<double, 19> set = finite_set<19>(p);
    for (double v : set) {
      if (std::abs(v) > 1e9) p.ok = false;
    }
    if (!(0.0 <= set[17] && set[17] < set[18] && set[18] <= 1.0)) p.ok = false;
    op.planes.push_back(set);
  }
  op.center_x = p.finite();
  op.center_y = p.finite();
  if (std::abs(op.center_x) > 4.0 || std::abs(op.center_y) > 4.0) p.ok = false;
  op.reciprocal_radial = p.u32() != 0;
  op.optional = (flags & 1u) != 0;
  if (!p.ok) return std::nullopt;
  return op;
}

template <class Op>
std::optional<Opcode> read_values(Params& p) {
  Op op;
  op.area = p.area();
  const std::uint32_t count = p.u32();
  if (!p.ok || !p.remain(count, 4)) return std::nullopt;
  op.values.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) op.values.push_back(p.f32());
  return op;
}

std::optional<Opcode> read_known(std::uint32_t id, std::uint32_t flags, io::Bytes bytes) {
  Params p{ByteCursor(bytes, io::ByteOrder::Big)};
  const std::size_t n = bytes.size();
  switch (id) {
    case 1:
      if (auto op = read_warp<WarpRectilinear, 6>(p)) return *op;
      return std::nullopt;
    case 2:
      if (auto op = read_warp<WarpFisheye, 4>(p)) return *op;
      return std::nullopt;
    case 14:
      return read_warp2(p, flags, n);
    case 3: {
      if (n < 56) return std::nullopt;
      FixVignetteRadial op;
      for (double& k : op.k) k = p.finite();
      op.center_x = p.finite();
      op.center_y = p.finite();
      if (!p.ok) return std::nullopt;
      return op;
    }
    case 4: {
      if (n < 8) return std::nullopt;
      FixBadPixelsConstant op;
      op.constant = p.u32();
      op.bayer_phase = p.u32();
      return op;
    }
    case 5: {
      if (n < 12) return std::nullopt;
      FixBadPixelsList op;
      op.bayer_phase = p.u32();
      const std::uint64_t points = p.u32();
      const std::uint64_t rects = p.u32();
      if (8 * points + 16 * rects > n - 12) return std::nullopt;
      op.points.reserve(points);
      op.rects.reserve(rects);
      for (std::uint64_t i = 0; i < points; ++i) {
        const std::uint32_t row = p.u32();
        op.points.push_back({row, p.u32()});
      }
      for (std::uint64_t i = 0; i < rects; ++i) {
        std::array<std::uint32_t, 4> r{};
        for (auto& v : r) v = p.u32();
        op.rects.push_back(r);
      }
      if (!p.ok) return std::nullopt;
      return op;
    }
    case 6: {
      if (n < 16) return std::nullopt;
      TrimBounds op;
      op.top = p.u32();
      op.left = p.u32();
      op.bottom = p.u32();
      op.right = p.u32();
      return op;
    }
    case 7: {
      MapTable op;
      op.area = p.area();
      const std::uint32_t size = p.u32();
      if (!p.ok || size < 1 || size > 65536 || !p.remain(size, 2)) return std::nullopt;
      op.table.reserve(size);
      for (std::uint32_t i = 0; i < size; ++i) op.table.push_back(p.u16());
      return op;
    }
    case 8: {
      MapPolynomial op;
      op.area = p.area();
      const std::uint32_t degree = p.u32();
      if (!p.ok || degree > 8) return std::nullopt;
      for (std::uint32_t i = 0; i <= degree; ++i) op.coefficients.push_back(p.finite());
      if (!p.ok) return std::nullopt;
      return op;
    }
    case 9: {
      GainMap op;
      op.area = p.area();
      op.points_v = p.u32();
      op.points_h = p.u32();
      op.spacing_v = p.finite();
      op.spacing_h = p.finite();
      op.origin_v = p.finite();
      op.origin_h = p.finite();
      op.map_planes = p.u32();
      if (!p.ok) return std::nullopt;
      const std::uint64_t cells = std::uint64_t{op.points_v} * op.points_h;
      std::uint64_t count = 0;
      if (cells == 0 || op.map_planes == 0 || __builtin_mul_overflow(cells, op.map_planes, &count)) {
        return std::nullopt;
      }
      if (!p.remain(count, 4)) return std::nullopt;
      op.gains.reserve(count);
      for (std::uint64_t i = 0; i < count; ++i) op.gains.push_back(p.f32());
      return op;
    }
    case 10:
      return read_values<DeltaPerRow>(p);
    case 11:
      return read_values<DeltaPerColumn>(p);
    case 12:
      return read_values<ScalePerRow>(p);
    case 13:
      return read_values<ScalePerColumn>(p);
    default:
      return std::nullopt;
  }
}

// Opcode lists are big-endian whatever the file's byte order.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) { tiff::put_u32(io::ByteOrder::Big, out, v); }
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) { tiff::put_u16(io::ByteOrder::Big, out, v); }
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) { tiff::put_u64(io::ByteOrder::Big, out, v); }
void put_f64(std::vector<std::uint8_t>& out, double v) { put64(out, std::bit_cast<std::uint64_t>(v)); }
void put_f32(std::vector<std::uint8_t>& out, float v) { put32(out, std::bit_cast<std::uint32_t>(v)); }
void put_count(std::vector<std::uint8_t>& out, std::size_t n) {
  put32(out, static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max())));
}

template <std::size_t N>
void put_warp(std::vector<std::uint8_t>& out, const std::vector<std::array<double, N>>& planes, double cx, double cy) {
  put_count(out, planes.size());
  for (const auto& set : planes) {
    for (double v : set) put_f64(out, v);
  }
  put_f64(out, cx);
  put_f64(out, cy);
}

void put_values(std::vector<std::uint8_t>& out, const Area& area, const std::vector<float>& values) {
  put_area(out, area);
  put_count(out, values.size());
  for (float v : values) put_f32(out, v);
}

std::vector<std::uint8_t> params_of(const Opcode& opcode) {
  std::vector<std::uint8_t> out;
  std::visit(
      [&](const auto& op) {
        using T = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<T, WarpRectilinear> || std::is_same_v<T, WarpFisheye>) {
          put_warp(out, op.planes, op.center_x, op.center_y);
        } else if constexpr (std::is_same_v<T, WarpRectilinear2>) {
          put_warp(out, op.planes, op.center_x, op.center_y);
          put32(out, op.reciprocal_radial ? 1 : 0);
        } else if constexpr (std::is_same_v<T, FixVignetteRadial>) {
          for (double k : op.k) put_f64(out, k);
          put_f64(out, op.center_x);
          put_f64(out, op.center_y);
        } else if constexpr (std::is_same_v<T, FixBadPixelsConstant>) {
          put32(out, op.constant);
          put32(out, op.bayer_phase);
        } else if constexpr (std::is_same_v<T, FixBadPixelsList>) {
          put32(out, op.bayer_phase);
          put_count(out, op.points.size());
          put_count(out, op.rects.size());
          for (const auto& [row, column] : op.points) {
            put32(out, row);
            put32(out, column);
          }
          for (const auto& r : op.rects) {
            for (std::uint32_t v : r) put32(out, v);
          }
        } else if constexpr (std::is_same_v<T, TrimBounds>) {
          put32(out, op.top);
          put32(out, op.left);
          put32(out, op.bottom);
          put32(out, op.right);
        } else if constexpr (std::is_same_v<T, MapTable>) {
          put_area(out, op.area);
          put_count(out, op.table.size());
          for (std::uint16_t v : op.table) put16(out, v);
        } else if constexpr (std::is_same_v<T, MapPolynomial>) {
          put_area(out, op.area);
          put_count(out, op.coefficients.empty() ? 0 : op.coefficients.size() - 1);
          for (double c : op.coefficients) put_f64(out, c);
        } else if constexpr (std::is_same_v<T, GainMap>) {
          put_area(out, op.area);
          put32(out, op.points_v);
          put32(out, op.points_h);
          put_f64(out, op.spacing_v);
          put_f64(out, op.spacing_h);
          put_f64(out, op.origin_v);
          put_f64(out, op.origin_h);
          put32(out, op.map_planes);
          for (float g : op.gains) put_f32(out, g);
        } else if constexpr (std::is_same_v<T, DeltaPerRow> || std::is_same_v<T, DeltaPerColumn> ||
                             std::is_same_v<T, ScalePerRow> || std::is_same_v<T, ScalePerColumn>) {
          put_values(out, op.area, op.values);
        } else {
          static_assert(std::is_same_v<T, Other>);
          out = op.params;
        }
      },
      opcode);
  return out;
}

std::uint32_t flags_of(const Opcode& opcode) {
  if (const auto* op = std::get_if<WarpRectilinear2>(&opcode)) return op->optional ? 1 : 0;
  if (const auto* op = std::get_if<Other>(&opcode)) return op->flags;
  return 0;
}

}  // namespace

Opcode parse_one(std::uint32_t id, std::uint32_t flags, io::Bytes params) {
  if (auto known = read_known(id, flags, params)) return std::move(*known);
  return Other{id, flags, std::vector<std::uint8_t>(params.begin(), params.end())};
}

std::vector<Opcode> parse_list(io::Bytes bytes) {
  ByteCursor cursor(bytes, io::ByteOrder::Big);
  const auto count = cursor.u32();
  std::vector<Opcode> list;
  if (!count || *count == 0) return list;
  const std::size_t passes = std::min<std::size_t>(*count, kMaxOpcodes);
  for (std::size_t i = 0; i < passes; ++i) {
    const auto id = cursor.u32();
    if (!id || !cursor.skip(4)) break;
    const auto flags = cursor.u32();
    const auto length = cursor.u32();
    if (!flags || !length) break;
    const auto params = cursor.bytes(*length);
    if (!params) break;
    list.push_back(parse_one(*id, *flags, *params));
  }
  return list;
}

void put_area(std::vector<std::uint8_t>& out, const Area& area) {
  for (std::uint32_t v : {area.top, area.left, area.bottom, area.right, area.plane, area.planes, area.row_pitch,
                          area.col_pitch}) {
    put32(out, v);
  }
}

std::uint32_t opcode_id(const Opcode& opcode) {
  if (const auto* other = std::get_if<Other>(&opcode)) return other->id;
  // The variants are declared in the order of these ids.
  static constexpr std::uint32_t kIds[] = {1, 2, 14, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  return kIds[opcode.index()];
}

std::array<std::uint8_t, 2> opcode_version(const Opcode& opcode) {
  if (opcode_id(opcode) == 14) return {1, 6};
  return {1, 3};
}

std::vector<std::uint8_t> write_list(std::span<const Opcode> list) {
  std::vector<std::uint8_t> out;
  put_count(out, list.size());
  for (const Opcode& opcode : list) {
    const std::vector<std::uint8_t> params = params_of(opcode);
    const auto [major, minor] = opcode_version(opcode);
    put32(out, opcode_id(opcode));
    out.insert(out.end(), {major, minor, 0, 0});
    put32(out, flags_of(opcode));
    put_count(out, params.size());
    out.insert(out.end(), params.begin(), params.end());
  }
  return out;
}

std::optional<Opcode> cropped(const Opcode& opcode, std::size_t full_width, std::size_t full_height,
                              const Rect& crop) {
  std::size_t right = 0;
  std::size_t bottom = 0;
  if (__builtin_add_overflow(crop.x, crop.width, &right) || right > full_width) return std::nullopt;
  if (__builtin_add_overflow(crop.y, crop.height, &bottom) || bottom > full_height) return std::nullopt;
  if (full_width <= 1 || full_height <= 1 || crop.width <= 1 || crop.height <= 1) return std::nullopt;
  if (!std::holds_alternative<WarpRectilinear>(opcode) && !std::holds_alternative<WarpRectilinear2>(opcode) &&
      !std::holds_alternative<FixVignetteRadial>(opcode)) {
    return std::nullopt;
  }
  const double w1 = static_cast<double>(full_width - 1);
  const double h1 = static_cast<double>(full_height - 1);
  const double cw1 = static_cast<double>(crop.width - 1);
  const double ch1 = static_cast<double>(crop.height - 1);
  const auto [center_x, center_y] = std::visit(
      [](const auto& op) {
        if constexpr (requires { op.center_x; }) {
          return std::pair{op.center_x, op.center_y};
        } else {
          return std::pair{0.0, 0.0};
        }
      },
      opcode);
  const double px = w1 * center_x - static_cast<double>(crop.x);
  const double py = h1 * center_y - static_cast<double>(crop.y);
  if (!std::isfinite(px) || !std::isfinite(py)) return std::nullopt;
  const double r_new = max_radius(px, py, cw1, ch1);
  const double r_old = max_radius(w1 * center_x, h1 * center_y, w1, h1);
  const double s = r_new / r_old;
  if (!std::isfinite(s) || !(s > 0.0)) return std::nullopt;
  const double ncx = px / cw1;
  const double ncy = py / ch1;
  if (const auto* op = std::get_if<WarpRectilinear>(&opcode)) {
    WarpRectilinear out = *op;
    for (auto& k : out.planes) {
      k[1] *= s * s;
      k[2] *= std::pow(s, 4);
      k[3] *= std::pow(s, 6);
      k[4] *= s;
      k[5] *= s;
    }
    out.center_x = ncx;
    out.center_y = ncy;
    return out;
  }
  if (const auto* op = std::get_if<WarpRectilinear2>(&opcode)) {
    WarpRectilinear2 out = *op;
    for (auto& k : out.planes) {
      for (int i = 1; i < 15; ++i) k[static_cast<std::size_t>(i)] *= std::pow(s, i);
      k[15] *= s;
      k[16] *= s;
      k[17] /= s;
      k[18] /= s;
    }
    out.center_x = ncx;
    out.center_y = ncy;
    return out;
  }
  FixVignetteRadial out = std::get<FixVignetteRadial>(opcode);
  for (std::size_t i = 0; i < 5; ++i) out.k[i] *= std::pow(s, 2.0 * static_cast<double>(i + 1));
  out.center_x = ncx;
  out.center_y = ncy;
  return out;
}

}  // namespace osprane::raw::opcodes
