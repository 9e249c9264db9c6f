#include "tiff/writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "base/numbers.h"
#include "tiff/internal/writer_limits.h"
#include "tiff/tags.h"

namespace osprane::tiff {

namespace {

const char* const kTooLarge = "classic TIFF larger than 4 GiB";

struct Layout {
  ByteOrder order;
  bool bigtiff;
  std::uint64_t classic_max;

  void pad_even(std::vector<std::uint8_t>& out) const {
    if (out.size() % 2 != 0) out.push_back(0);
  }
  void put_word(std::vector<std::uint8_t>& out, std::uint64_t v) const {
    if (bigtiff) {
      put_u64(order, out, v);
    } else {
      put_u32(order, out, static_cast<std::uint32_t>(v));
    }
  }
  // A list of offsets or lengths as Long (classic, checked) or Long8.
  Result<Value> words(const std::vector<std::uint64_t>& v) const {
    if (bigtiff) return Value::long8(v);
    std::vector<std::uint32_t> out;
    out.reserve(v.size());
    for (std::uint64_t x : v) {
      if (x > classic_max) return std::unexpected(TiffError::limit(kTooLarge));
      out.push_back(static_cast<std::uint32_t>(x));
    }
    return Value::long_(std::move(out));
  }

  Result<WrittenIfd> ifd(std::vector<std::uint8_t>& out, const IfdBuilder& builder, std::uint64_t depth) const;
};

Result<WrittenIfd> Layout::ifd(std::vector<std::uint8_t>& out, const IfdBuilder& builder, std::uint64_t depth) const {
  if (depth > writer::kMaxDepth) return std::unexpected(TiffError::limit("IFD nesting depth"));
  std::map<std::uint16_t, Value> values = builder.values;

  if (builder.image) {
    const std::vector<std::vector<std::uint8_t>>* chunks;
    std::uint16_t offsets_tag, counts_tag;
    if (const auto* strips = std::get_if<Strips>(&*builder.image)) {
      values[tag::RowsPerStrip] = Value::long_({strips->rows_per_strip});
      chunks = &strips->strips;
      offsets_tag = tag::StripOffsets;
      counts_tag = tag::StripByteCounts;
    } else {
      const auto& tiles = std::get<Tiles>(*builder.image);
      values[tag::TileWidth] = Value::long_({tiles.tile_width});
      values[tag::TileLength] = Value::long_({tiles.tile_length});
      chunks = &tiles.tiles;
      offsets_tag = tag::TileOffsets;
      counts_tag = tag::TileByteCounts;
    }
    std::vector<std::uint64_t> offsets, lengths;
    for (const auto& chunk : *chunks) {
      pad_even(out);
      offsets.push_back(out.size());
      lengths.push_back(chunk.size());
      out.insert(out.end(), chunk.begin(), chunk.end());
    }
    auto o = words(offsets);
    if (!o) return std::unexpected(o.error());
    auto l = words(lengths);
    if (!l) return std::unexpected(l.error());
    values[offsets_tag] = std::move(*o);
    values[counts_tag] = std::move(*l);
  }

  if (!builder.subifds.empty()) {
    std::vector<std::uint64_t> offsets;
    for (const IfdBuilder& sub : builder.subifds) {
      auto w = ifd(out, sub, depth + 1);
      if (!w) return std::unexpected(w.error());
      offsets.push_back(w->offset);
    }
    auto v = words(offsets);
    if (!v) return std::unexpected(v.error());
    values[tag::SubIfds] = std::move(*v);
  }

  for (const ChildIfd& child : builder.child_ifds) {
    auto w = ifd(out, child.ifd, depth + 1);
    if (!w) return std::unexpected(w.error());
    auto v = words({w->offset});
    if (!v) return std::unexpected(v.error());
    values[child.tag] = std::move(*v);
  }

  const std::size_t field = bigtiff ? 8 : 4;
  struct Pending {
    std::uint16_t tag;
    std::uint16_t code;
    std::uint64_t count;
    std::vector<std::uint8_t> inline_bytes;  // empty when out of line
    std::uint64_t offset;
    bool out_of_line;
  };
  std::vector<Pending> pending;
  pending.reserve(values.size());
  for (const auto& [tag, value] : values) {
    Pending p{tag, type_code(value.type()), value.size() + (value.type() == Type::Ascii ? 1 : 0), {}, 0, false};
    auto bytes = writer::encode(order, value);
    if (bytes.size() > field) {
      pad_even(out);
      p.offset = out.size();
      p.out_of_line = true;
      out.insert(out.end(), bytes.begin(), bytes.end());
    } else {
      p.inline_bytes = std::move(bytes);
    }
    pending.push_back(std::move(p));
  }

  pad_even(out);
  const std::uint64_t offset = out.size();
  if (!bigtiff) {
    if (offset > classic_max) return std::unexpected(TiffError::limit(kTooLarge));
    if (pending.size() > 65535) return std::unexpected(TiffError::limit("more than 65535 entries"));
    put_u16(order, out, static_cast<std::uint16_t>(pending.size()));
  } else {
    put_u64(order, out, pending.size());
  }
  for (const Pending& p : pending) {
    put_u16(order, out, p.tag);
    put_u16(order, out, p.code);
    if (!bigtiff && p.count > classic_max) return std::unexpected(TiffError::limit("value count"));
    put_word(out, p.count);
    if (p.out_of_line) {
      if (!bigtiff && p.offset > classic_max) return std::unexpected(TiffError::limit(kTooLarge));
      put_word(out, p.offset);
    } else {
      out.insert(out.end(), p.inline_bytes.begin(), p.inline_bytes.end());
      out.insert(out.end(), field - p.inline_bytes.size(), 0);
    }
  }
  const std::uint64_t next_field = out.size();
  put_word(out, 0);
  return WrittenIfd{offset, next_field};
}

void patch_word(const Layout& layout, std::vector<std::uint8_t>& out, std::uint64_t position, std::uint64_t value) {
  std::vector<std::uint8_t> bytes;
  layout.put_word(bytes, value);
  std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(position));
}

Result<std::vector<std::uint8_t>> write_stream(const Layout& layout, const std::vector<IfdBuilder>& ifds) {
  if (ifds.empty()) return std::unexpected(TiffError::invalid("no IFDs to write"));
  std::vector<std::uint8_t> out;
  const std::uint8_t mark = layout.order == ByteOrder::Big ? 'M' : 'I';
  out.push_back(mark);
  out.push_back(mark);
  std::uint64_t link;
  if (layout.bigtiff) {
    put_u16(layout.order, out, 43);
    put_u16(layout.order, out, 8);
    put_u16(layout.order, out, 0);
    link = out.size();
    put_u64(layout.order, out, 0);
  } else {
    put_u16(layout.order, out, 42);
    link = out.size();
    put_u32(layout.order, out, 0);
  }
  for (const IfdBuilder& builder : ifds) {
    auto w = layout.ifd(out, builder, 0);
    if (!w) return std::unexpected(w.error());
    if (!layout.bigtiff && w->offset > layout.classic_max) return std::unexpected(TiffError::limit(kTooLarge));
    patch_word(layout, out, link, w->offset);
    link = w->next_field;
  }
  return out;
}

}  // namespace

IfdBuilder& IfdBuilder::set(std::uint16_t tag, Value value) {
  values.insert_or_assign(tag, std::move(value));
  return *this;
}

IfdBuilder& IfdBuilder::set_child(std::uint16_t tag, IfdBuilder child) {
  auto it = child_ifds.begin();
  while (it != child_ifds.end() && it->tag < tag) ++it;
  if (it != child_ifds.end() && it->tag == tag) {
    it->ifd = std::move(child);
  } else {
    child_ifds.insert(it, ChildIfd{tag, std::move(child)});
  }
  return *this;
}

IfdBuilder& IfdBuilder::set_image(ImageData data) {
  image = std::move(data);
  return *this;
}

Result<std::vector<std::uint8_t>> TiffWriter::write(const std::vector<IfdBuilder>& ifds) const {
  return write_stream(Layout{byte_order, bigtiff, internal::kClassicMax}, ifds);
}

Result<WrittenIfd> TiffWriter::write_ifd(ByteOrder order, bool bigtiff, std::vector<std::uint8_t>& out,
                                         const IfdBuilder& builder, std::uint64_t depth) {
  return Layout{order, bigtiff, internal::kClassicMax}.ifd(out, builder, depth);
}

namespace internal {
Result<std::vector<std::uint8_t>> write_with_classic_max(const TiffWriter& writer, const std::vector<IfdBuilder>& ifds,
                                                         std::uint64_t classic_max) {
  return write_stream(Layout{writer.byte_order, writer.bigtiff, classic_max}, ifds);
}
}  // namespace internal

namespace writer {

namespace {
template <class T, class U = T>
void put_all(ByteOrder order, std::span<const T> v, std::vector<std::uint8_t>& out) {
  for (T x : v) {
    const U u = std::bit_cast<U>(x);
    if constexpr (sizeof(U) == 1) {
      out.push_back(u);
    } else if constexpr (sizeof(U) == 2) {
      put_u16(order, out, u);
    } else if constexpr (sizeof(U) == 4) {
      put_u32(order, out, u);
    } else {
      put_u64(order, out, u);
    }
  }
}
}  // namespace

std::vector<std::uint8_t> encode(ByteOrder order, const Value& value) {
  std::vector<std::uint8_t> out;
  switch (value.type()) {
    case Type::Byte:
    case Type::Undefined:
      put_all(order, value.elements<std::uint8_t>(), out);
      break;
    case Type::Ascii: {
      const auto t = value.text();
      out.assign(t.begin(), t.end());
      out.push_back(0);
      break;
    }
    case Type::SByte:
      put_all<std::int8_t, std::uint8_t>(order, value.elements<std::int8_t>(), out);
      break;
    case Type::Short:
      put_all(order, value.elements<std::uint16_t>(), out);
      break;
    case Type::SShort:
      put_all<std::int16_t, std::uint16_t>(order, value.elements<std::int16_t>(), out);
      break;
    case Type::Long:
    case Type::Ifd:
      put_all(order, value.elements<std::uint32_t>(), out);
      break;
    case Type::SLong:
      put_all<std::int32_t, std::uint32_t>(order, value.elements<std::int32_t>(), out);
      break;
    case Type::Float:
      put_all<float, std::uint32_t>(order, value.elements<float>(), out);
      break;
    case Type::Double:
      put_all<double, std::uint64_t>(order, value.elements<double>(), out);
      break;
    case Type::Long8:
    case Type::Ifd8:
      put_all(order, value.elements<std::uint64_t>(), out);
      break;
    case Type::SLong8:
      put_all<std::int64_t, std::uint64_t>(order, value.elements<std::int64_t>(), out);
      break;
    case Type::Rational:
      for (const URational& r : value.elements<URational>()) {
        put_u32(order, out, r.num);
        put_u32(order, out, r.den);
      }
      break;
    case Type::SRational:
      for (const SRational& r : value.elements<SRational>()) {
        put_u32(order, out, static_cast<std::uint32_t>(r.num));
        put_u32(order, out, static_cast<std::uint32_t>(r.den));
      }
      break;
  }
  return out;
}

namespace {
constexpr double kDenominators[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

// The shared search: `bound` is the largest magnitude of the numerator.
std::pair<double, double> ratio(double x, double bound) {
  double previous = 1;
  for (double d : kDenominators) {
    const double scaled = x * d;
    if (std::fabs(scaled) > bound) return {base::round_half_away(x * previous), previous};
    const double r = base::round_half_away(scaled);
    if (d == 1000000) return {r, d};
    if (std::fabs(scaled - r) < d * 1e-9) return {r, d};
    previous = d;
  }
  return {0, 1};
}
}  // namespace

std::pair<std::uint32_t, std::uint32_t> rational(double x) {
  if (!std::isfinite(x) || x <= 0) return {0, 1};
  const auto [num, den] = ratio(x, 4294967295.0);
  const double clamped = std::clamp(num, 0.0, 4294967295.0);
  return {static_cast<std::uint32_t>(clamped), static_cast<std::uint32_t>(den)};
}

std::pair<std::int32_t, std::int32_t> srational(double x) {
  if (!std::isfinite(x)) return {0, 1};
  const auto [num, den] = ratio(x, 2147483647.0);
  const double clamped = std::clamp(num, -2147483648.0, 2147483647.0);
  return {static_cast<std::int32_t>(clamped), static_cast<std::int32_t>(den)};
}

}  // namespace writer
}  // namespace osprane::tiff
