// The error of the lossless JPEG codec: a variant it does not read, a
// stream that contradicts itself, or a frame beyond the caller's bound.
// The display texts are the raw decoders' own, which pass these errors on
// unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace osprane::ljpeg {

class LjpegError {
 public:
  enum class Kind : std::uint8_t { Unsupported, Corrupt, Limit };

  static LjpegError unsupported(std::string text) { return LjpegError(Kind::Unsupported, std::move(text)); }
  static LjpegError corrupt(std::string text) { return LjpegError(Kind::Corrupt, std::move(text)); }
  // Limit texts are fixed phrases: only string literals are taken.
  template <std::size_t N>
  static LjpegError limit(const char (&text)[N]) {
    return LjpegError(Kind::Limit, std::string(text, N - 1));
  }

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  // The display text: "corrupt raw data: lossless JPEG: ...", ...
  std::string message() const;

  friend bool operator==(const LjpegError&, const LjpegError&) = default;

 private:
  LjpegError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

// For test failure output.
std::ostream& operator<<(std::ostream& out, const LjpegError& error);

template <class T>
using LjpegResult = std::expected<T, LjpegError>;

}  // namespace osprane::ljpeg
