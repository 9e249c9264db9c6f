#include "json/text_reader.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>
#include <utility>

#include "base/text.h"
#include "json/format.h"

namespace osprane::json {
namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A high bit in each byte of the word that ends a run of plain string
// bytes: a quote, a backslash, a control character or a byte of a UTF-8
// sequence. Bytes above the lowest flagged one may be flagged wrongly
// (borrows run upwards); the lowest is always right.
constexpr std::uint64_t string_stops(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
  return zero_bytes(w ^ (kOnes * '"')) | zero_bytes(w ^ (kOnes * '\\')) | below_space | (w & kHigh);
}

// Integers up to 2^53 convert to double exactly, and so do 10^0 .. 10^22.
constexpr std::uint64_t kExactDigits = std::uint64_t{1} << 53;
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

double Number::as_f64() const {
  switch (kind) {
    case Kind::UInt: return static_cast<double>(u);
    case Kind::Int: return static_cast<double>(i);
    default: return f;
  }
}

std::string Number::describe() const {
  switch (kind) {
    case Kind::UInt: return "integer `" + std::to_string(u) + "`";
    case Kind::Int: return "integer `" + std::to_string(i) + "`";
    default: return "floating point `" + describe_f64(f) + "`";
  }
}

// ---- Positions and errors ---------------------------------------------

void TextReader::position_of(std::size_t index, std::size_t& line, std::size_t& column) const {
  line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  column = index - line_start;
}

Error TextReader::locate(Error e) const {
  if (e.line == 0) position_of(pos_, e.line, e.column);
  return e;
}

Error TextReader::error_here(Error e) const { return locate(std::move(e)); }

Error TextReader::error_at_next(Error e) const {
  if (e.line == 0) position_of(std::min(text_.size(), pos_ + 1), e.line, e.column);
  return e;
}

Error TextReader::syntax_here(std::string_view message, ErrorKind kind) const {
  return error_here(Error{kind, std::string(message), 0, 0});
}

Error TextReader::syntax_at_next(std::string_view message, ErrorKind kind) const {
  return error_at_next(Error{kind, std::string(message), 0, 0});
}

Error TextReader::expected_value_here() {
  if (!peek()) return syntax_at_next(kEofValue, ErrorKind::Eof);
  return syntax_at_next("expected value");
}

// ---- Low-level scanning -----------------------------------------------

Status TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return std::unexpected(syntax_here(kEofValue, ErrorKind::Eof));
    const char c = text_[pos_++];
    if (c != expected) return std::unexpected(syntax_here("expected ident"));
  }
  return {};
}

Status TextReader::enter() {
  if (depth_ >= kMaxNesting) return std::unexpected(syntax_at_next("recursion limit exceeded"));
  ++depth_;
  first_[depth_] = true;
  return {};
}

// pos_ is at '-' or a digit. Integers that fit stay integers; "-0", numbers
// with a fraction or an exponent and integers beyond 64 bits are doubles.
Result<Number> TextReader::parse_number_body() {
  const std::size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  const std::size_t n = text_.size();
  auto next_or_nul = [&]() -> char { return pos_ < n ? text_[pos_++] : '\0'; };
  const char first = next_or_nul();
  if (!is_digit(first)) return std::unexpected(syntax_here("invalid number"));
  bool overflow = false;
  std::uint64_t significand = static_cast<std::uint64_t>(first - '0');
  std::size_t int_digits = first == '0' ? 0 : 1;
  if (first == '0') {
    if (pos_ < n && is_digit(text_[pos_])) return std::unexpected(syntax_at_next("invalid number"));
  } else {
    while (pos_ < n && is_digit(text_[pos_])) {
      const auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (!overflow) {
        // 18446744073709551615 = 1844674407370955161 * 10 + 5
        constexpr std::uint64_t kLimit = std::numeric_limits<std::uint64_t>::max() / 10;
        if (significand > kLimit || (significand == kLimit && d > 5)) overflow = true;
        else significand = significand * 10 + d;
      }
      ++int_digits;
      ++pos_;
    }
  }
  bool is_float = overflow;
  long long exponent = 0;
  // All digits of a decimal fraction, for the exact short cut below.
  std::uint64_t digits = significand;
  long long fraction_digits = 0;
  bool exact = !overflow;
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    is_float = true;
    if (pos_ >= n) return std::unexpected(syntax_at_next(kEofValue, ErrorKind::Eof));
    if (!is_digit(text_[pos_])) return std::unexpected(syntax_at_next("invalid number"));
    while (pos_ < n && is_digit(text_[pos_])) {
      if (digits <= kExactDigits) {
        digits = digits * 10 + static_cast<std::uint64_t>(text_[pos_] - '0');
        ++fraction_digits;
      } else {
        exact = false;
      }
      ++pos_;
    }
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    is_float = true;
    bool exp_negative = false;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) {
      exp_negative = text_[pos_] == '-';
      ++pos_;
    }
    if (pos_ >= n) return std::unexpected(syntax_here(kEofValue, ErrorKind::Eof));
    const char d = text_[pos_++];
    if (!is_digit(d)) return std::unexpected(syntax_here("invalid number"));
    exponent = d - '0';
    while (pos_ < n && is_digit(text_[pos_])) {
      if (exponent < 100000000) exponent = exponent * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    if (exp_negative) exponent = -exponent;
  }
  Number out;
  if (!is_float) {
    if (!negative) {
      out.kind = Kind::UInt;
      out.u = significand;
      return out;
    }
    if (significand != 0 && significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      out.kind = Kind::Int;
      out.i = static_cast<std::int64_t>(0 - significand);
      return out;
    }
  }
  out.kind = Kind::Float;
  // A decimal with at most 53 bits of digits and a power of ten within
  // 10^22 is one exactly rounded multiplication or division of two exact
  // doubles: the same value the full conversion gives, much sooner.
  if (exact && digits <= kExactDigits) {
    const long long power = exponent - fraction_digits;
    if (power >= -22 && power <= 22) {
      double value = static_cast<double>(digits);
      value = power < 0 ? value / kPowersOfTen[-power] : value * kPowersOfTen[power];
      out.f = negative ? -value : value;
      return out;
    }
  }
  const char* b = text_.data() + start;
  const char* e = text_.data() + pos_;
  double value = 0;
  auto res = std::from_chars(b, e, value);
  if (res.ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow by the decimal exponent of the leading
    // digit; an underflow is a (signed) zero, an overflow is refused so that
    // no infinity enters from text.
    long long leading = exponent;
    if (int_digits > 0) {
      leading += static_cast<long long>(int_digits) - 1;
    } else {
      // 0.000ddd: count the zeros after the point.
      const char* p = b + (negative ? 1 : 0) + 2;
      long long zeros = 1;
      while (p < e && *p == '0') { ++zeros; ++p; }
      leading -= zeros;
    }
    if (leading > 0) return std::unexpected(syntax_here("number out of range"));
    value = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || res.ptr != e) {
    return std::unexpected(syntax_here("invalid number"));
  }
  if (!std::isfinite(value)) return std::unexpected(syntax_here("number out of range"));
  out.f = value;
  return out;
}

// pos_ is just past the opening quote. Returns a view into the text when
// the string has no escapes, else into scratch_.
Result<std::string_view> TextReader::parse_string_body() {
  const std::size_t n = text_.size();
  std::size_t start = pos_;
  bool high = false;
  bool copied = false;
  auto validate = [&](std::string_view s) -> Status {
    if (high && !base::is_valid_utf8(s)) return std::unexpected(syntax_here("invalid unicode code point"));
    return {};
  };
  while (true) {
    if (pos_ >= n) return std::unexpected(syntax_here(kEofString, ErrorKind::Eof));
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      if (!copied) {
        std::string_view s = text_.substr(start, pos_ - start);
        ++pos_;
        if (Status v = validate(s); !v) return std::unexpected(std::move(v.error()));
        return s;
      }
      scratch_.append(text_.substr(start, pos_ - start));
      ++pos_;
      if (Status v = validate(scratch_); !v) return std::unexpected(std::move(v.error()));
      return std::string_view(scratch_);
    }
    if (c < 0x20) {
      ++pos_;
      return std::unexpected(syntax_here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c >= 0x80) high = true;
    if (c != '\\') {
      ++pos_;
      // Runs of plain bytes are the common case: eight at a time.
      while (pos_ < n) {
        if constexpr (std::endian::native == std::endian::little) {
          if (n - pos_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text_.data() + pos_, 8);
            const std::uint64_t stops = string_stops(word);
            if (stops == 0) {
              pos_ += 8;
              continue;
            }
            pos_ += static_cast<std::size_t>(std::countr_zero(stops)) / 8;
          }
        }
        const unsigned char p = static_cast<unsigned char>(text_[pos_]);
        if (p == '"' || p == '\\' || p < 0x20) break;
        high |= p >= 0x80;
        ++pos_;
      }
      continue;
    }
    if (!copied) {
      scratch_.clear();
      copied = true;
    }
    scratch_.append(text_.substr(start, pos_ - start));
    ++pos_;
    if (pos_ >= n) return std::unexpected(syntax_here(kEofString, ErrorKind::Eof));
    const char esc = text_[pos_++];
    switch (esc) {
      case '"': scratch_ += '"'; break;
      case '\\': scratch_ += '\\'; break;
      case '/': scratch_ += '/'; break;
      case 'b': scratch_ += '\b'; break;
      case 'f': scratch_ += '\f'; break;
      case 'n': scratch_ += '\n'; break;
      case 'r': scratch_ += '\r'; break;
      case 't': scratch_ += '\t'; break;
      case 'u': {
        auto hex4 = [&]() -> Result<std::uint32_t> {
          if (n - pos_ < 4) {
            pos_ = n;
            return std::unexpected(syntax_here(kEofString, ErrorKind::Eof));
          }
          std::uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            const int h = hex_value(text_[pos_ + static_cast<std::size_t>(k)]);
            if (h < 0) {
              pos_ += 4;
              return std::unexpected(syntax_here("invalid escape"));
            }
            v = v * 16 + static_cast<std::uint32_t>(h);
          }
          pos_ += 4;
          return v;
        };
        auto first = hex4();
        if (!first) return std::unexpected(std::move(first.error()));
        std::uint32_t cp = *first;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(syntax_here("lone leading surrogate in hex escape"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          for (char want : {'\\', 'u'}) {
            if (pos_ >= n) return std::unexpected(syntax_here(kEofString, ErrorKind::Eof));
            if (text_[pos_] != want) {
              ++pos_;
              return std::unexpected(syntax_here("unexpected end of hex escape"));
            }
            ++pos_;
          }
          auto second = hex4();
          if (!second) return std::unexpected(std::move(second.error()));
          if (*second < 0xDC00 || *second > 0xDFFF) {
            return std::unexpected(syntax_here("lone leading surrogate in hex escape"));
          }
          cp = (((cp - 0xD800) << 10) | (*second - 0xDC00)) + 0x10000;
        }
        push_utf8(scratch_, cp);
        break;
      }
      default:
        return std::unexpected(syntax_here("invalid escape"));
    }
    start = pos_;
  }
}

// ---- Typed reads ------------------------------------------------------

Error TextReader::invalid_type_here(std::string_view expected) {
  auto next = peek();
  if (!next) return syntax_at_next("expected value");
  std::string found;
  switch (*next) {
    case 'n':
      ++pos_;
      if (Status s = parse_ident("ull"); !s) return std::move(s.error());
      found = "null";
      break;
    case 't':
      ++pos_;
      if (Status s = parse_ident("rue"); !s) return std::move(s.error());
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (Status s = parse_ident("alse"); !s) return std::move(s.error());
      found = "boolean `false`";
      break;
    case '"': {
      ++pos_;
      auto s = parse_string_body();
      if (!s) return std::move(s.error());
      found = "string ";
      append_debug_string(found, *s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (*next == '-' || is_digit(*next)) {
        auto num = parse_number_body();
        if (!num) return std::move(num.error());
        found = num->describe();
        break;
      }
      return syntax_at_next("expected value");
  }
  return error_here(invalid_type(found, expected));
}

Result<bool> TextReader::read_bool(std::string_view expected) {
  auto next = peek();
  if (!next) return std::unexpected(syntax_at_next(kEofValue, ErrorKind::Eof));
  if (*next == 't') {
    ++pos_;
    if (Status s = parse_ident("rue"); !s) return std::unexpected(std::move(s.error()));
    return true;
  }
  if (*next == 'f') {
    ++pos_;
    if (Status s = parse_ident("alse"); !s) return std::unexpected(std::move(s.error()));
    return false;
  }
  return std::unexpected(invalid_type_here(expected));
}

Result<Number> TextReader::read_number(std::string_view expected) {
  auto next = peek();
  if (!next) return std::unexpected(syntax_at_next(kEofValue, ErrorKind::Eof));
  if (*next == '-' || is_digit(*next)) return parse_number_body();
  return std::unexpected(invalid_type_here(expected));
}

Result<std::string> TextReader::read_string(std::string_view expected) {
  auto next = peek();
  if (!next) return std::unexpected(syntax_at_next(kEofValue, ErrorKind::Eof));
  if (*next != '"') return std::unexpected(invalid_type_here(expected));
  ++pos_;
  auto s = parse_string_body();
  if (!s) return std::unexpected(std::move(s.error()));
  return std::string(*s);
}

Result<bool> TextReader::read_null_if_present() {
  if (peek() != 'n') return false;
  ++pos_;
  if (Status s = parse_ident("ull"); !s) return std::unexpected(std::move(s.error()));
  return true;
}

Status TextReader::read_null(std::string_view expected) {
  auto next = peek();
  if (!next) return std::unexpected(syntax_at_next(kEofValue, ErrorKind::Eof));
  if (*next == 'n') {
    ++pos_;
    return parse_ident("ull");
  }
  return std::unexpected(invalid_type_here(expected));
}

// ---- Containers -------------------------------------------------------

Status TextReader::begin_array(std::string_view expected) {
  auto next = peek();
  if (!next) return std::unexpected(syntax_at_next(kEofValue, ErrorKind::Eof));
  if (*next != '[') return std::unexpected(invalid_type_here(expected));
  if (Status s = enter(); !s) return s;
  ++pos_;
  return {};
}

Result<bool> TextReader::next_element() {
  auto next = peek();
  if (!next) return std::unexpected(syntax_at_next(kEofList, ErrorKind::Eof));
  if (*next == ']') return false;
  if (first_[depth_]) {
    first_[depth_] = false;
    return true;
  }
  if (*next != ',') return std::unexpected(syntax_at_next("expected `,` or `]`"));
  ++pos_;
  auto after = peek();
  if (!after) return std::unexpected(syntax_at_next(kEofValue, ErrorKind::Eof));
  if (*after == ']') return std::unexpected(syntax_at_next("trailing comma"));
  return true;
}

Status TextReader::end_array() {
  auto next = peek();
  if (!next) return std::unexpected(syntax_at_next(kEofList, ErrorKind::Eof));
  if (*next == ']') {
    ++pos_;
    leave();
    return {};
  }
  if (*next == ',') {
    ++pos_;
    if (peek() == ']') return std::unexpected(syntax_at_next("trailing comma"));
  }
  return std::unexpected(syntax_at_next("trailing characters"));
}

Status TextReader::begin_object(std::string_view expected) {
  auto next = peek();
  if (!next) return std::unexpected(syntax_at_next(kEofValue, ErrorKind::Eof));
  if (*next != '{') return std::unexpected(invalid_type_here(expected));
  if (Status s = enter(); !s) return s;
  ++pos_;
  return {};
}

Result<std::optional<std::string_view>> TextReader::next_key() {
  auto next = peek();
  if (!next) return std::unexpected(syntax_at_next(kEofObject, ErrorKind::Eof));
  if (*next == '}') return std::optional<std::string_view>();
  if (first_[depth_]) {
    first_[depth_] = false;
  } else {
    if (*next != ',') return std::unexpected(syntax_at_next("expected `,` or `}`"));
    ++pos_;
    next = peek();
    if (!next) return std::unexpected(syntax_at_next(kEofValue, ErrorKind::Eof));
  }
  if (*next == '"') {
    ++pos_;
    auto key = parse_string_body();
    if (!key) return std::unexpected(std::move(key.error()));
    return std::optional<std::string_view>(*key);
  }
  if (*next == '}') return std::unexpected(syntax_at_next("trailing comma"));
  return std::unexpected(syntax_at_next("key must be a string"));
}

Status TextReader::read_colon() {
  auto next = peek();
  if (!next) return std::unexpected(syntax_at_next(kEofObject, ErrorKind::Eof));
  if (*next != ':') return std::unexpected(syntax_at_next("expected `:`"));
  ++pos_;
  return {};
}

Status TextReader::end_object() {
  auto next = peek();
  if (!next) return std::unexpected(syntax_at_next(kEofObject, ErrorKind::Eof));
  if (*next == '}') {
    ++pos_;
    leave();
    return {};
  }
  if (*next == ',') return std::unexpected(syntax_at_next("trailing comma"));
  return std::unexpected(syntax_at_next("trailing characters"));
}

Status TextReader::end_variant_object() {
  auto next = peek();
  if (!next) return std::unexpected(syntax_here(kEofObject, ErrorKind::Eof));
  if (*next != '}') return std::unexpected(syntax_here("expected value"));
  ++pos_;
  leave();
  return {};
}

Result<RecordForm> TextReader::begin_record(std::string_view expected) {
  auto next = peek();
  if (!next) return std::unexpected(syntax_at_next(kEofValue, ErrorKind::Eof));
  if (*next != '[' && *next != '{') return std::unexpected(invalid_type_here(expected));
  if (Status s = enter(); !s) return std::unexpected(std::move(s.error()));
  ++pos_;
  return *next == '[' ? RecordForm::Array : RecordForm::Object;
}

Status TextReader::finish() {
  if (peek()) return std::unexpected(syntax_at_next("trailing characters"));
  return {};
}

// ---- Whole values -----------------------------------------------------

Status TextReader::skip_value() {
  // Open containers of this skip, innermost last: true for an array.
  std::bitset<kMaxNesting + 2> is_array;
  std::size_t open = 0;
  while (true) {
    // A value starts here.
    auto next = peek();
    if (!next) return std::unexpected(syntax_at_next(kEofValue, ErrorKind::Eof));
    const char c = *next;
    if (c == '[' || c == '{') {
      if (Status s = enter(); !s) return s;
      ++pos_;
      is_array[++open] = c == '[';
    } else if (c == '"') {
      ++pos_;
      if (auto s = parse_string_body(); !s) return std::unexpected(std::move(s.error()));
    } else if (c == 'n' || c == 't' || c == 'f') {
      ++pos_;
      const std::string_view rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
      if (Status s = parse_ident(rest); !s) return s;
    } else if (c == '-' || is_digit(c)) {
      if (auto num = parse_number_body(); !num) return std::unexpected(std::move(num.error()));
    } else {
      return std::unexpected(syntax_at_next("expected value"));
    }
    // Find where the next value starts, closing containers on the way.
    bool need_value = false;
    while (!need_value) {
      if (open == 0) return {};
      if (is_array[open]) {
        auto r = next_element();
        if (!r) return std::unexpected(std::move(r.error()));
        if (*r) {
          need_value = true;
        } else {
          ++pos_;  // the ']' seen by next_element
          leave();
          --open;
        }
      } else {
        auto k = next_key();
        if (!k) return std::unexpected(std::move(k.error()));
        if (*k) {
          if (Status s = read_colon(); !s) return s;
          need_value = true;
        } else {
          ++pos_;  // the '}' seen by next_key
          leave();
          --open;
        }
      }
    }
  }
}

namespace {

// How each in-memory form holds what the text said.
template <class Node>
struct TreeForm;

template <>
struct TreeForm<Value> {
  static Value negative(std::int64_t i) { return Value(i); }
  // A parsed tree holds each key once: the last of repeated keys wins.
  static void add(Value::Object& members, std::string key, Value item) {
    members.insert_or_assign(std::move(key), std::move(item));
  }
};

template <>
struct TreeForm<Content> {
  static Content negative(std::int64_t i) { return Content::integer(i); }
  // Buffered content keeps members in document order, repeats included.
  static void add(Content::Object& members, std::string key, Content item) {
    members.emplace_back(std::move(key), std::move(item));
  }
};

}  // namespace

template <class Node>
Result<Node> TextReader::read_tree() {
  auto next = peek();
  if (!next) return std::unexpected(syntax_at_next(kEofValue, ErrorKind::Eof));
  switch (*next) {
    case 'n':
      ++pos_;
      if (Status s = parse_ident("ull"); !s) return std::unexpected(std::move(s.error()));
      return Node();
    case 't':
    case 'f': {
      auto b = read_bool();
      if (!b) return std::unexpected(std::move(b.error()));
      return Node(*b);
    }
    case '"': {
      auto s = read_string();
      if (!s) return std::unexpected(std::move(s.error()));
      return Node(std::move(*s));
    }
    case '[': {
      if (Status s = begin_array(); !s) return std::unexpected(std::move(s.error()));
      typename Node::Array items;
      while (true) {
        auto more = next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        auto item = read_tree<Node>();
        if (!item) return item;
        items.push_back(std::move(*item));
      }
      if (Status s = end_array(); !s) return std::unexpected(std::move(s.error()));
      return Node(std::move(items));
    }
    case '{': {
      if (Status s = begin_object(); !s) return std::unexpected(std::move(s.error()));
      typename Node::Object members;
      while (true) {
        auto key = next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        std::string k(**key);
        if (Status s = read_colon(); !s) return std::unexpected(std::move(s.error()));
        auto item = read_tree<Node>();
        if (!item) return item;
        TreeForm<Node>::add(members, std::move(k), std::move(*item));
      }
      if (Status s = end_object(); !s) return std::unexpected(std::move(s.error()));
      return Node(std::move(members));
    }
    default:
      if (*next == '-' || is_digit(*next)) {
        auto num = parse_number_body();
        if (!num) return std::unexpected(std::move(num.error()));
        if (num->kind == Kind::UInt) return Node(num->u);
        if (num->kind == Kind::Int) return TreeForm<Node>::negative(num->i);
        return Node(num->f);
      }
      return std::unexpected(syntax_at_next("expected value"));
  }
}

Result<Content> TextReader::read_content() { return read_tree<Content>(); }

Result<Value> TextReader::read_value() { return read_tree<Value>(); }

}  // namespace osprane::json
