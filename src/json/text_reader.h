// A pull reader over strict JSON text (RFC 8259). Records and codecs read
// straight from the bytes with it; no value tree is built.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/error.h"
#include "json/value.h"

namespace osprane::json {

// Deepest nesting of arrays and objects accepted in any JSON input.
inline constexpr std::size_t kMaxNesting = 128;

// A number as its text had it.
struct Number {
  Kind kind = Kind::UInt;  // UInt, Int (negative) or Float
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
  double as_f64() const;
  std::string describe() const;  // "integer `5`", "floating point `1.5`"
};

// Which form a record was given in.
enum class RecordForm { Object, Array };

// Positions: errors found while looking at the next byte (malformed text,
// "expected value") point at that byte; errors about a value that was read
// (invalid type, invalid value, duplicate and missing fields) point just
// past it, like the column counts of a well-known JSON library.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  // Skips white space; the next byte, or nothing at the end of the text.
  std::optional<char> peek() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++pos_;
    }
    return std::nullopt;
  }

  // Scalars. `expected` names what the caller wanted ("a boolean", "u32",
  // "struct Light") in the invalid-type error raised for any other value.
  Result<bool> read_bool(std::string_view expected = "a boolean");
  Result<Number> read_number(std::string_view expected);
  Result<std::string> read_string(std::string_view expected = "a string");
  // True (and consumed) when the next value is null; false leaves it unread.
  Result<bool> read_null_if_present();
  Status read_null(std::string_view expected = "unit");

  // Arrays: begin, then next_element() before each element (false at the
  // end), then end_array() which consumes "]" or reports what follows.
  Status begin_array(std::string_view expected = "a sequence");
  Result<bool> next_element();
  Status end_array();

  // Objects: begin, then next_key() (nothing at the end), read_colon(), the
  // value, ..., then end_object(). The key view lives until the next read.
  Status begin_object(std::string_view expected = "a map");
  Result<std::optional<std::string_view>> next_key();
  Status read_colon();
  Status end_object();
  // When the next member's key is exactly `key` (plain ASCII: no quote,
  // backslash or control character), reads it as next_key() would and
  // returns true; otherwise reads nothing and returns false. Records try
  // the key they expect next this way before reading whatever stands.
  bool try_key(std::string_view key) {
    std::size_t p = pos_;
    const std::size_t n = text_.size();
    auto skip_blanks = [&] {
      while (p < n && (text_[p] == ' ' || text_[p] == '\n' || text_[p] == '\t' || text_[p] == '\r')) ++p;
    };
    skip_blanks();
    if (!first_[depth_]) {
      if (p >= n || text_[p] != ',') return false;
      ++p;
      skip_blanks();
    }
    if (n - p < key.size() + 2 || text_[p] != '"' || text_[p + 1 + key.size()] != '"' ||
        text_.compare(p + 1, key.size(), key) != 0) {
      return false;
    }
    pos_ = p + key.size() + 2;
    first_[depth_] = false;
    return true;
  }

  // "{" or "[" for a record; anything else is an invalid-type error naming
  // `expected`.
  Result<RecordForm> begin_record(std::string_view expected);

  // Skips one well-formed value of any depth without recursion.
  Status skip_value();
  // Copies one value into memory.
  Result<Content> read_content();
  Result<Value> read_value();

  // Closes the object form of an enumeration value: "}" must follow its
  // single member ("expected value" otherwise).
  Status end_variant_object();

  // Only white space may remain.
  Status finish();

  // "expected value" at the next byte ("EOF while parsing a value" at the
  // end of the text): where no value of an accepted kind starts.
  Error expected_value_here();

  // Consumes the next value and returns the invalid-type error describing
  // it against `expected` (or the syntax error met while reading it).
  Error invalid_type_here(std::string_view expected);

  // Positions an error: past what was read, or at the next byte.
  Error error_here(Error e) const;
  Error error_at_next(Error e) const;
  Error syntax_here(std::string_view message, ErrorKind kind = ErrorKind::Syntax) const;
  Error syntax_at_next(std::string_view message, ErrorKind kind = ErrorKind::Syntax) const;
  // Gives a position (past what was read) to an error that has none.
  Error locate(Error e) const;

  std::size_t offset() const { return pos_; }

  // A reader of the same text that goes on at `offset` inside the same open
  // containers as this one; `first` tells whether the innermost container
  // has had no member or element yet. Reading from a point that another
  // thread found lets the members of one large container be read in
  // parallel, with the positions and nesting of a reader that got there.
  TextReader branch(std::size_t offset, bool first) const {
    TextReader b(text_);
    b.pos_ = offset;
    b.depth_ = depth_;
    b.first_ = first_;
    b.first_[depth_] = first;
    return b;
  }
  // Where a reader stands, to go on from there with another reader of the
  // same text (a branch, or the reader it was made from).
  struct Stopped {
    std::size_t offset = 0;
    std::size_t depth = 0;
    std::bitset<kMaxNesting + 2> first;
  };
  Stopped stopped() const { return Stopped{pos_, depth_, first_}; }
  void resume(const Stopped& at) {
    pos_ = at.offset;
    depth_ = at.depth;
    first_ = at.first;
  }
  std::string_view text() const { return text_; }

 private:
  Result<std::string_view> parse_string_body();
  Result<Number> parse_number_body();
  Status parse_ident(std::string_view rest);
  template <class Node>
  Result<Node> read_tree();
  Status enter();
  void leave() { --depth_; }
  void position_of(std::size_t index, std::size_t& line, std::size_t& column) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  // Per open container: no element or member read yet.
  std::bitset<kMaxNesting + 2> first_;
  std::string scratch_;
};

}  // namespace osprane::json
