// The error value of every JSON reader and of the stream writers.
#pragma once

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

namespace osprane::json {

enum class ErrorKind {
  Syntax,  // malformed JSON text
  Eof,     // the text ended inside a value
  Data,    // well-formed JSON that does not fit the type being read
  Io,      // an output stream refused the bytes
};

// A reader's or writer's error. `message` holds the text without a position;
// errors of the text reader also carry the 1-based line and the column (the
// number of bytes of that line read so far). line == 0 means "no position".
struct Error {
  ErrorKind kind = ErrorKind::Data;
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // "message at line L column C", or the bare message when there is no position.
  std::string display() const;
  bool has_position() const { return line != 0; }

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// The fixed texts of the data errors, shared by every path.
Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_field(std::string_view key, std::initializer_list<std::string_view> expected);
Error unknown_variant(std::string_view name, std::initializer_list<std::string_view> expected);
// Free text, for a codec's own refusal.
Error custom_error(std::string message);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" as the reader lists accepted names.
std::string one_of(const std::string_view* names, std::size_t count);
Error unknown_field(std::string_view key, const std::string_view* names, std::size_t count);
Error unknown_variant(std::string_view name, const std::string_view* names, std::size_t count);

}  // namespace osprane::json
