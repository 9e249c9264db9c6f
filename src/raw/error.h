// The error of every raw decoder: a file that is not raw, a variant that is
// recognised but not read, data that contradicts itself, a size beyond what
// is accepted, or a failure of the TIFF reader passed on unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <optional>

#include "ljpeg/error.h"
#include "tiff/tiff.h"

namespace osprane::raw {

class RawError {
 public:
  enum class Kind : std::uint8_t { NotRaw, Unsupported, Corrupt, Limit, Tiff };

  static RawError not_raw() { return RawError(Kind::NotRaw, {}); }
  static RawError unsupported(std::string text) { return RawError(Kind::Unsupported, std::move(text)); }
  static RawError corrupt(std::string text) { return RawError(Kind::Corrupt, std::move(text)); }
  // Limit texts are fixed phrases: only string literals are taken.
  template <std::size_t N>
  static RawError limit(const char (&text)[N]) {
    return RawError(Kind::Limit, std::string(text, N - 1));
  }
  static RawError tiff(tiff::TiffError error) { return RawError(std::move(error)); }
  // A lossless JPEG error passes on as the raw error of the same kind and
  // text, so decoders hand the codec's errors up unchanged.
  RawError(const ljpeg::LjpegError& error)  // NOLINT(google-explicit-constructor)
      : kind_(kind_of(error.kind())), text_(error.text()) {}

  Kind kind() const { return kind_; }
  // The payload text of Unsupported, Corrupt and Limit; empty otherwise.
  std::string_view text() const { return text_; }
  // The wrapped error of Tiff; null otherwise.
  const tiff::TiffError* tiff_error() const { return tiff_ ? &*tiff_ : nullptr; }
  // The display text: "corrupt raw data: bad dimensions", ...
  std::string message() const;

  friend bool operator==(const RawError&, const RawError&) = default;

 private:
  static Kind kind_of(ljpeg::LjpegError::Kind kind) {
    switch (kind) {
      case ljpeg::LjpegError::Kind::Unsupported: return Kind::Unsupported;
      case ljpeg::LjpegError::Kind::Corrupt: return Kind::Corrupt;
      case ljpeg::LjpegError::Kind::Limit: return Kind::Limit;
    }
    return Kind::Corrupt;
  }
  // Two constructors rather than one taking an optional: moving an empty
  // optional through a parameter makes GCC warn about the payload it never
  // reads.
  RawError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  explicit RawError(tiff::TiffError tiff) : kind_(Kind::Tiff), tiff_(std::move(tiff)) {}

  Kind kind_;
  std::string text_;
  std::optional<tiff::TiffError> tiff_;
};

// For test failure output.
std::ostream& operator<<(std::ostream& out, const RawError& error);

template <class T>
using RawResult = std::expected<T, RawError>;

}  // namespace osprane::raw
