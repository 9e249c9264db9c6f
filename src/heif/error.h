// The errors of the HEIF reader: the container's own error kinds with
// their display texts, and the three-way error the reader returns.
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

namespace osprane::heif {

// An error of the container layer (boxes, items, tiles, the HEVC decoder).
struct ContainerError {
  enum class Kind : std::uint8_t {
    Truncated,            // ran out of bytes reading {what}
    Malformed,            // {detail}
    Unsupported,          // {reason}
    MissingBox,           // {box type}
    MissingItem,          // {item id}
    MissingParameterSet,  // {VPS, SPS or PPS}
    DerivationCycle,      // {item id}
    PixelLimit,           // {pixels} above {limit}
    Io,                   // {detail}
    ImplausibleSize,      // box {type} of {size} bytes
  };

  Kind kind = Kind::Malformed;
  std::string detail;  // the first placeholder (or the whole reason)
  std::uint64_t first = 0;
  std::uint64_t second = 0;

  static ContainerError truncated(std::string_view what) { return {Kind::Truncated, std::string(what), 0, 0}; }
  static ContainerError malformed(std::string_view text) { return {Kind::Malformed, std::string(text), 0, 0}; }
  static ContainerError unsupported(std::string_view reason) { return {Kind::Unsupported, std::string(reason), 0, 0}; }
  static ContainerError missing_box(std::string_view box) { return {Kind::MissingBox, std::string(box), 0, 0}; }
  static ContainerError missing_item(std::uint32_t id) { return {Kind::MissingItem, {}, id, 0}; }
  static ContainerError missing_parameter_set(std::string_view name) {
    return {Kind::MissingParameterSet, std::string(name), 0, 0};
  }
  static ContainerError derivation_cycle(std::uint32_t id) { return {Kind::DerivationCycle, {}, id, 0}; }
  static ContainerError pixel_limit(std::uint64_t pixels, std::uint64_t limit) {
    return {Kind::PixelLimit, {}, pixels, limit};
  }
  static ContainerError implausible_size(std::string_view box, std::uint64_t size) {
    return {Kind::ImplausibleSize, std::string(box), size, 0};
  }

  // The display text, e.g. "truncated file: ran out of bytes reading iloc".
  std::string message() const;
  friend bool operator==(const ContainerError&, const ContainerError&) = default;
};

template <class T>
using ContainerResult = std::expected<T, ContainerError>;

// The reader's error: a kind and the text shown to the user.
struct Error {
  enum class Kind : std::uint8_t { Unsupported, TooLarge, Malformed };
  Kind kind = Kind::Malformed;
  std::string text;

  static Error unsupported(std::string_view reason) { return {Kind::Unsupported, std::string(reason)}; }
  static Error too_large(std::string_view text) { return {Kind::TooLarge, std::string(text)}; }
  static Error malformed(std::string_view text) { return {Kind::Malformed, std::string(text)}; }
  friend bool operator==(const Error&, const Error&) = default;
};

std::ostream& operator<<(std::ostream& out, const Error& error);

template <class T>
using Result = std::expected<T, Error>;

// The fixed refusal of items that are not a plain HEVC picture or grid.
inline constexpr std::string_view kNotHevc = "the image is an overlay, an identity derivation or not HEVC-coded";

// A container error as the reader reports it: unsupported reasons alone, a
// missing hvcC as the not-HEVC refusal, size troubles as TooLarge, the rest
// as Malformed with the whole text.
Error err(const ContainerError& error);

}  // namespace osprane::heif
