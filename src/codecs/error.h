// The one error type of the codecs component, for decoders and encoders
// alike, with its display texts.
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include "codecs/format.h"

namespace osprane::codecs {

class Error {
 public:
  enum class Kind : std::uint8_t {
    Unrecognised,  // no format recognised
    Unsupported,   // a recognised feature or format the program does not decode
    Malformed,     // damaged structure, or a platform decoder's own message
    TooLarge,      // above the pixel budget
    Encode,        // an encoder failed
  };

  static Error unrecognised() { return Error(Kind::Unrecognised, Format::Jpeg, {}, 0, 0); }
  // `reason` is a text fixed in the program, naming the feature.
  static Error unsupported(Format format, std::string_view reason) {
    return Error(Kind::Unsupported, format, std::string(reason), 0, 0);
  }
  static Error malformed(Format format, std::string text) {
    return Error(Kind::Malformed, format, std::move(text), 0, 0);
  }
  static Error too_large(std::uint64_t width, std::uint64_t height) {
    return Error(Kind::TooLarge, Format::Jpeg, {}, width, height);
  }
  static Error encode(std::string text) { return Error(Kind::Encode, Format::Jpeg, std::move(text), 0, 0); }

  Kind kind() const { return kind_; }
  // The format of Unsupported and Malformed; meaningless for the others.
  Format format() const { return format_; }
  // The reason of Unsupported, the text of Malformed and Encode; empty otherwise.
  const std::string& text() const { return text_; }
  // The size of TooLarge; 0 otherwise.
  std::uint64_t width() const { return width_; }
  std::uint64_t height() const { return height_; }

  // "unrecognised image format", "{format} decoding is not supported: {reason}",
  // "malformed {format} data: {text}", "image too large: {w}×{h}" or
  // "encode error: {text}".
  std::string message() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(Kind kind, Format format, std::string text, std::uint64_t width, std::uint64_t height)
      : kind_(kind), format_(format), text_(std::move(text)), width_(width), height_(height) {}

  Kind kind_;
  Format format_;
  std::string text_;
  std::uint64_t width_;
  std::uint64_t height_;
};

// For test failure output: the message.
std::ostream& operator<<(std::ostream& out, const Error& error);

template <class T>
using Result = std::expected<T, Error>;

// An encoder's failure with its text, to return from a function that gives
// std::expected.
inline std::unexpected<Error> encode_failure(std::string text) {
  return std::unexpected(Error::encode(std::move(text)));
}

}  // namespace osprane::codecs
