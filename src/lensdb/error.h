// The error of the lens database: reading a folder, a file or its XML.
#pragma once

#include <cstdint>
#include <string>

namespace osprane::lensdb {

struct Error {
  enum class Kind : std::uint8_t {
    Io,        // a folder or file could not be listed, examined or read
    Xml,       // the text is not XML the database can read
    TooLarge,  // a file, or its tree of elements, beyond the fixed limits
  };

  Kind kind = Kind::Io;
  std::string message;  // Io and Xml only

  static Error io(std::string message) { return Error{Kind::Io, std::move(message)}; }
  static Error xml(std::string message) { return Error{Kind::Xml, std::move(message)}; }
  static Error too_large() { return Error{Kind::TooLarge, {}}; }

  // "lens database: {message}", "lens database: invalid XML: {message}" or
  // "lens database: file too large or too deeply nested".
  std::string display() const;

  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace osprane::lensdb
