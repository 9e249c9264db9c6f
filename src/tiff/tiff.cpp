#include "tiff/tiff.h"

#include <algorithm>
#include <limits>
#include <ostream>

#include "base/text.h"
#include "io/byte_writer.h"
#include "tiff/image.h"

namespace osprane::tiff {

std::string TiffError::message() const {
  switch (kind_) {
    case Kind::BadHeader:
      return "not a TIFF stream (bad header)";
    case Kind::Truncated:
      return "data truncated at offset " + std::to_string(number_);
    case Kind::Invalid:
      return "invalid TIFF structure: " + text_;
    case Kind::Limit:
      return "resource limit exceeded: " + text_;
    case Kind::MissingTag:
      return "missing required tag " + std::to_string(number_);
  }
  return {};
}

std::ostream& operator<<(std::ostream& out, const TiffError& error) { return out << error.message(); }

void put_u16(ByteOrder order, std::vector<std::uint8_t>& buffer, std::uint16_t value) {
  io::append_uint(buffer, value, 2, order);
}

void put_u32(ByteOrder order, std::vector<std::uint8_t>& buffer, std::uint32_t value) {
  io::append_uint(buffer, value, 4, order);
}

void put_u64(ByteOrder order, std::vector<std::uint8_t>& buffer, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) {
    const int shift = order == ByteOrder::Big ? 8 * (7 - i) : 8 * i;
    buffer.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

namespace {
constexpr std::uint16_t kCodes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 18};
constexpr std::size_t kSizes[] = {1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 8, 8, 8};
}  // namespace

std::uint16_t type_code(Type type) { return kCodes[static_cast<std::size_t>(type)]; }

std::optional<Type> type_from_code(std::uint16_t code) {
  for (std::size_t i = 0; i < std::size(kCodes); ++i) {
    if (kCodes[i] == code) return static_cast<Type>(i);
  }
  return std::nullopt;
}

std::size_t element_size(Type type) { return kSizes[static_cast<std::size_t>(type)]; }

std::size_t Value::size() const {
  return std::visit([](const auto& v) { return v.size(); }, data_);
}

std::optional<std::uint64_t> Value::get_u64(std::size_t index) const {
  if (index >= size()) return std::nullopt;
  switch (type_) {
    case Type::Byte:
    case Type::Undefined:
      return elements<std::uint8_t>()[index];
    case Type::Short:
      return elements<std::uint16_t>()[index];
    case Type::Long:
    case Type::Ifd:
      return elements<std::uint32_t>()[index];
    case Type::Long8:
    case Type::Ifd8:
      return elements<std::uint64_t>()[index];
    case Type::SByte: {
      const auto v = elements<std::int8_t>()[index];
      if (v < 0) return std::nullopt;
      return static_cast<std::uint64_t>(v);
    }
    case Type::SShort: {
      const auto v = elements<std::int16_t>()[index];
      if (v < 0) return std::nullopt;
      return static_cast<std::uint64_t>(v);
    }
    case Type::SLong: {
      const auto v = elements<std::int32_t>()[index];
      if (v < 0) return std::nullopt;
      return static_cast<std::uint64_t>(v);
    }
    case Type::SLong8: {
      const auto v = elements<std::int64_t>()[index];
      if (v < 0) return std::nullopt;
      return static_cast<std::uint64_t>(v);
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::int64_t> Value::get_i64(std::size_t index) const {
  if (index >= size()) return std::nullopt;
  switch (type_) {
    case Type::SByte:
      return elements<std::int8_t>()[index];
    case Type::SShort:
      return elements<std::int16_t>()[index];
    case Type::SLong:
      return elements<std::int32_t>()[index];
    case Type::SLong8:
      return elements<std::int64_t>()[index];
    default: {
      const auto u = get_u64(index);
      if (!u || *u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(*u);
    }
  }
}

std::optional<double> Value::get_f64(std::size_t index) const {
  if (index >= size()) return std::nullopt;
  switch (type_) {
    case Type::Ascii:
      return std::nullopt;
    case Type::Rational: {
      const auto r = elements<URational>()[index];
      if (r.den == 0) return std::nullopt;
      return static_cast<double>(r.num) / static_cast<double>(r.den);
    }
    case Type::SRational: {
      const auto r = elements<SRational>()[index];
      if (r.den == 0) return std::nullopt;
      return static_cast<double>(r.num) / static_cast<double>(r.den);
    }
    case Type::Float:
      return static_cast<double>(elements<float>()[index]);
    case Type::Double:
      return elements<double>()[index];
    case Type::SByte:
    case Type::SShort:
    case Type::SLong:
    case Type::SLong8:
      return static_cast<double>(*get_i64(index));
    default:
      return static_cast<double>(*get_u64(index));
  }
}

std::vector<std::uint64_t> Value::to_u64_vec() const {
  std::vector<std::uint64_t> out;
  if (type_ == Type::Ascii) return out;
  const std::size_t n = size();
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = get_u64(i);
    if (!v) break;
    out.push_back(*v);
  }
  return out;
}

std::optional<std::string> Value::as_str() const {
  if (type_ == Type::Ascii) {
    std::string_view t = text();
    while (!t.empty() && (t.back() == '\0' || t.back() == ' ')) t.remove_suffix(1);
    return std::string(t);
  }
  if (type_ == Type::Byte || type_ == Type::Undefined) {
    const auto b = elements<std::uint8_t>();
    const auto zero = std::find(b.begin(), b.end(), std::uint8_t{0});
    const std::string_view raw = io::as_chars(b.first(static_cast<std::size_t>(zero - b.begin())));
    const std::string decoded = base::utf8_lossy(raw);
    return std::string(base::trim_end_white_space(decoded));
  }
  return std::nullopt;
}

std::uint64_t Entry::count() const {
  const std::uint64_t n = value.size();
  return value.type() == Type::Ascii ? n + 1 : n;
}

// ---------------------------------------------------------------------------

namespace {
std::unique_ptr<Ifd> clone(const std::unique_ptr<Ifd>& p) { return p ? std::make_unique<Ifd>(*p) : nullptr; }
}  // namespace

Ifd::Ifd(const Ifd& other)
    : entries(other.entries),
      subifds(other.subifds),
      offset(other.offset),
      exif(clone(other.exif)),
      gps(clone(other.gps)),
      interop(clone(other.interop)) {}

Ifd& Ifd::operator=(const Ifd& other) {
  if (this != &other) *this = Ifd(other);
  return *this;
}

const Entry* Ifd::get(std::uint16_t tag) const {
  const auto it =
      std::lower_bound(entries.begin(), entries.end(), tag, [](const Entry& e, std::uint16_t t) { return e.tag < t; });
  if (it == entries.end() || it->tag != tag) return nullptr;
  return &*it;
}

const Value* Ifd::value(std::uint16_t tag) const {
  const Entry* e = get(tag);
  return e ? &e->value : nullptr;
}

std::optional<std::uint16_t> Ifd::u16(std::uint16_t tag) const {
  const auto v = u64(tag);
  if (!v) return std::nullopt;
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(*v, 0xFFFF));
}

std::optional<std::uint32_t> Ifd::u32(std::uint16_t tag) const {
  const auto v = u64(tag);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*v, 0xFFFFFFFFu));
}

std::optional<std::uint64_t> Ifd::u64(std::uint16_t tag) const {
  const Value* v = value(tag);
  return v ? v->get_u64(0) : std::nullopt;
}

std::optional<std::int64_t> Ifd::i64(std::uint16_t tag) const {
  const Value* v = value(tag);
  return v ? v->get_i64(0) : std::nullopt;
}

std::optional<double> Ifd::f64(std::uint16_t tag) const {
  const Value* v = value(tag);
  return v ? v->get_f64(0) : std::nullopt;
}

std::optional<std::vector<std::uint64_t>> Ifd::u64s(std::uint16_t tag) const {
  const Value* v = value(tag);
  if (!v) return std::nullopt;
  return v->to_u64_vec();
}

std::optional<std::vector<double>> Ifd::f64s(std::uint16_t tag) const {
  const Value* v = value(tag);
  if (!v) return std::nullopt;
  std::vector<double> out;
  if (v->type() == Type::Ascii) return out;
  const std::size_t n = v->size();
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(v->get_f64(i).value_or(0.0));
  return out;
}

std::optional<Bytes> Ifd::bytes(std::uint16_t tag) const {
  const Value* v = value(tag);
  if (!v) return std::nullopt;
  switch (v->type()) {
    case Type::Byte:
    case Type::Undefined:
      return v->elements<std::uint8_t>();
    case Type::Ascii: {
      const auto t = v->text();
      return Bytes(reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::string> Ifd::string(std::uint16_t tag) const {
  const Value* v = value(tag);
  if (!v) return std::nullopt;
  auto s = v->as_str();
  if (!s || s->empty()) return std::nullopt;
  return s;
}

Result<image::ImageInfo> Ifd::image() const { return image::ImageInfo::from_ifd(*this); }

namespace {
void walk_into(const Ifd& ifd, std::vector<const Ifd*>& out) {
  out.push_back(&ifd);
  for (const Ifd& sub : ifd.subifds) walk_into(sub, out);
  if (ifd.exif) walk_into(*ifd.exif, out);
  if (ifd.gps) walk_into(*ifd.gps, out);
  if (ifd.interop) walk_into(*ifd.interop, out);
}
}  // namespace

std::vector<const Ifd*> Ifd::walk() const {
  std::vector<const Ifd*> out;
  walk_into(*this, out);
  return out;
}

std::vector<const Ifd*> Tiff::all_ifds() const {
  std::vector<const Ifd*> out;
  for (const Ifd& ifd : ifds) walk_into(ifd, out);
  return out;
}

const Ifd* Tiff::exif() const {
  for (const Ifd* ifd : all_ifds()) {
    if (ifd->exif) return ifd->exif.get();
  }
  return nullptr;
}

const Ifd* Tiff::gps() const {
  for (const Ifd* ifd : all_ifds()) {
    if (ifd->gps) return ifd->gps.get();
  }
  return nullptr;
}

const Entry* Tiff::find(std::uint16_t tag) const {
  if (!ifds.empty()) {
    if (const Entry* e = ifds.front().get(tag)) return e;
  }
  if (const Ifd* e = exif()) {
    if (const Entry* entry = e->get(tag)) return entry;
  }
  for (const Ifd* ifd : all_ifds()) {
    if (const Entry* e = ifd->get(tag)) return e;
  }
  return nullptr;
}

}  // namespace osprane::tiff
