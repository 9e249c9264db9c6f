// The in-memory model of a TIFF or BigTIFF stream: typed values, entries,
// directories with their children, and the error of reading and writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "io/bytes.h"

namespace osprane::tiff {

using io::Bytes;

// ---------------------------------------------------------------------------
// Errors

class TiffError {
 public:
  enum class Kind : std::uint8_t { BadHeader, Truncated, Invalid, Limit, MissingTag };

  static TiffError bad_header() { return TiffError(Kind::BadHeader, 0, {}); }
  static TiffError truncated(std::uint64_t offset) { return TiffError(Kind::Truncated, offset, {}); }
  static TiffError invalid(std::string text) { return TiffError(Kind::Invalid, 0, std::move(text)); }
  static TiffError limit(std::string text) { return TiffError(Kind::Limit, 0, std::move(text)); }
  static TiffError missing_tag(std::uint16_t tag) { return TiffError(Kind::MissingTag, tag, {}); }

  Kind kind() const { return kind_; }
  // The byte offset of Truncated, the tag of MissingTag, 0 otherwise.
  std::uint64_t number() const { return number_; }
  // The text of Invalid and Limit, empty otherwise.
  const std::string& text() const { return text_; }
  // The display text.
  std::string message() const;

  friend bool operator==(const TiffError&, const TiffError&) = default;

 private:
  TiffError(Kind kind, std::uint64_t number, std::string text)
      : kind_(kind), number_(number), text_(std::move(text)) {}
  Kind kind_;
  std::uint64_t number_;
  std::string text_;
};

// For test failure output.
std::ostream& operator<<(std::ostream& out, const TiffError& error);

template <class T>
using Result = std::expected<T, TiffError>;

// ---------------------------------------------------------------------------
// Byte order

using io::ByteOrder;

void put_u16(ByteOrder order, std::vector<std::uint8_t>& buffer, std::uint16_t value);
void put_u32(ByteOrder order, std::vector<std::uint8_t>& buffer, std::uint32_t value);
void put_u64(ByteOrder order, std::vector<std::uint8_t>& buffer, std::uint64_t value);

// ---------------------------------------------------------------------------
// Values

// The field types, in the order of their variants.
enum class Type : std::uint8_t {
  Byte, Ascii, Short, Long, Rational, SByte, Undefined, SShort, SLong, SRational, Float, Double,
  Ifd, Long8, SLong8, Ifd8,
};

// The type code written in the file (1..13, 16..18).
std::uint16_t type_code(Type type);
// The type of a code; nothing for codes that do not exist (0, 14, 15, 19+).
std::optional<Type> type_from_code(std::uint16_t code);
// Bytes per element in the file.
std::size_t element_size(Type type);

struct URational {
  std::uint32_t num = 0;
  std::uint32_t den = 0;
  friend bool operator==(const URational&, const URational&) = default;
};
struct SRational {
  std::int32_t num = 0;
  std::int32_t den = 0;
  friend bool operator==(const SRational&, const SRational&) = default;
};

// One decoded entry value: a tagged array of elements in host order.
class Value {
 public:
  Value() : type_(Type::Byte), data_(std::vector<std::uint8_t>{}) {}

  static Value byte(std::vector<std::uint8_t> v) { return Value(Type::Byte, std::move(v)); }
  static Value ascii(std::string text) { return Value(Type::Ascii, std::move(text)); }
  static Value short_(std::vector<std::uint16_t> v) { return Value(Type::Short, std::move(v)); }
  static Value long_(std::vector<std::uint32_t> v) { return Value(Type::Long, std::move(v)); }
  static Value rational(std::vector<URational> v) { return Value(Type::Rational, std::move(v)); }
  static Value sbyte(std::vector<std::int8_t> v) { return Value(Type::SByte, std::move(v)); }
  static Value undefined(std::vector<std::uint8_t> v) { return Value(Type::Undefined, std::move(v)); }
  static Value sshort(std::vector<std::int16_t> v) { return Value(Type::SShort, std::move(v)); }
  static Value slong(std::vector<std::int32_t> v) { return Value(Type::SLong, std::move(v)); }
  static Value srational(std::vector<SRational> v) { return Value(Type::SRational, std::move(v)); }
  static Value float_(std::vector<float> v) { return Value(Type::Float, std::move(v)); }
  static Value double_(std::vector<double> v) { return Value(Type::Double, std::move(v)); }
  static Value ifd(std::vector<std::uint32_t> v) { return Value(Type::Ifd, std::move(v)); }
  static Value long8(std::vector<std::uint64_t> v) { return Value(Type::Long8, std::move(v)); }
  static Value slong8(std::vector<std::int64_t> v) { return Value(Type::SLong8, std::move(v)); }
  static Value ifd8(std::vector<std::uint64_t> v) { return Value(Type::Ifd8, std::move(v)); }

  Type type() const { return type_; }
  // Number of elements: pairs for rationals, bytes of text for Ascii.
  std::size_t size() const;
  bool empty() const { return size() == 0; }

  // The elements when the value stores elements of T (u8 for Byte and
  // Undefined, u32 for Long and Ifd, u64 for Long8 and Ifd8, ...); an empty
  // span otherwise.
  template <class T>
  std::span<const T> elements() const {
    if (const auto* v = std::get_if<std::vector<T>>(&data_)) return *v;
    return {};
  }
  // The text of an Ascii value; empty for the others.
  std::string_view text() const {
    if (const auto* s = std::get_if<std::string>(&data_)) return *s;
    return {};
  }

  std::optional<std::uint64_t> get_u64(std::size_t index) const;
  std::optional<std::int64_t> get_i64(std::size_t index) const;
  std::optional<double> get_f64(std::size_t index) const;
  // get_u64 of each element up to the first that does not convert.
  std::vector<std::uint64_t> to_u64_vec() const;
  // The value as text (Ascii, Byte, Undefined); nothing for the others.
  std::optional<std::string> as_str() const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  using Storage =
      std::variant<std::vector<std::uint8_t>, std::string, std::vector<std::uint16_t>, std::vector<std::uint32_t>,
                   std::vector<URational>, std::vector<std::int8_t>, std::vector<std::int16_t>,
                   std::vector<std::int32_t>, std::vector<SRational>, std::vector<float>, std::vector<double>,
                   std::vector<std::uint64_t>, std::vector<std::int64_t>>;
  template <class V>
  Value(Type type, V data) : type_(type), data_(std::move(data)) {}

  Type type_;
  Storage data_;
};

struct Entry {
  std::uint16_t tag = 0;
  Value value;
  // Absolute position in the stream where the value's bytes begin.
  std::uint64_t offset = 0;

  // The count as the file states it (text counts its terminating NUL).
  std::uint64_t count() const;

  friend bool operator==(const Entry&, const Entry&) = default;
};

namespace image {
struct ImageInfo;
}
struct TiffLimits;

// One directory and the directories it owns.
class Ifd {
 public:
  std::vector<Entry> entries;  // ascending tag, at most one per tag
  std::vector<Ifd> subifds;
  std::uint64_t offset = 0;
  std::unique_ptr<Ifd> exif;
  std::unique_ptr<Ifd> gps;
  std::unique_ptr<Ifd> interop;

  Ifd() = default;
  Ifd(const Ifd& other);
  Ifd& operator=(const Ifd& other);
  Ifd(Ifd&&) noexcept = default;
  Ifd& operator=(Ifd&&) noexcept = default;
  ~Ifd() = default;

  const Entry* get(std::uint16_t tag) const;
  const Value* value(std::uint16_t tag) const;
  bool contains(std::uint16_t tag) const { return get(tag) != nullptr; }

  std::optional<std::uint16_t> u16(std::uint16_t tag) const;
  std::optional<std::uint32_t> u32(std::uint16_t tag) const;
  std::optional<std::uint64_t> u64(std::uint16_t tag) const;
  std::optional<std::int64_t> i64(std::uint16_t tag) const;
  std::optional<double> f64(std::uint16_t tag) const;
  std::optional<std::vector<std::uint64_t>> u64s(std::uint16_t tag) const;
  std::optional<std::vector<double>> f64s(std::uint16_t tag) const;
  // The element bytes of a Byte, Undefined or Ascii value.
  std::optional<Bytes> bytes(std::uint16_t tag) const;
  // as_str of the value, absent when empty.
  std::optional<std::string> string(std::uint16_t tag) const;

  // The strip or tile layout of this directory.
  Result<image::ImageInfo> image() const;

  // This directory and every directory below it, parent before children:
  // sub-IFDs in order, then EXIF, GPS and interoperability.
  std::vector<const Ifd*> walk() const;
};

// One parsed stream.
class Tiff {
 public:
  std::vector<Ifd> ifds;  // the main chain; never empty after a parse
  ByteOrder byte_order = ByteOrder::Little;
  bool bigtiff = false;

  // Reading (the default limits, or the given ones).
  static Result<Tiff> parse(Bytes bytes);
  static Result<Tiff> parse_with(Bytes bytes, const TiffLimits& limits);
  // The header check alone (raw magics admitted): byte order and BigTIFF flag.
  static std::optional<std::pair<ByteOrder, bool>> sniff(Bytes bytes);

  std::vector<const Ifd*> all_ifds() const;
  const Ifd* exif() const;
  const Ifd* gps() const;
  // The entry of that tag in IFD0, else in the EXIF directory, else in the
  // first directory of all_ifds that has it.
  const Entry* find(std::uint16_t tag) const;
};

}  // namespace osprane::tiff
