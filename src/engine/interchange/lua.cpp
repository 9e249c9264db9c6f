#include "engine/interchange/lua.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/format.h"
#include "base/text.h"

namespace osprane::engine::preset_import {

bool operator==(const Lua::Table& a, const Lua::Table& b) { return a.items == b.items && a.fields == b.fields; }
bool operator==(const Lua& a, const Lua& b) { return a.value == b.value; }

const Lua* Lua::get(std::string_view key) const {
  const Table* table = as_table();
  if (table == nullptr) return nullptr;
  for (const LuaField& field : table->fields) {
    if (field.key == key) return &field.value;
  }
  return nullptr;
}

std::string lua_number_text(double value) {
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc{}) return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
  return std::string(buffer, end);
}

namespace {

bool lua_is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool lua_is_ident_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool lua_is_digit(char c) { return c >= '0' && c <= '9'; }

// A failure: the message, with the byte offset when it has one.
struct LuaFailure {
  std::string message;
};

class LuaParser {
 public:
  explicit LuaParser(std::string_view text) : text_(text) {}

  std::expected<Lua, std::string> run() {
    skip_ws();
    const std::size_t p = pos_;
    if (auto name = ident()) {
      if (*name == "return") {
        // continue after it
      } else {
        skip_ws();
        if (pos_ < text_.size() && text_[pos_] == '=') {
          ++pos_;
        } else {
          pos_ = p;
        }
      }
    } else {
      pos_ = p;
    }
    return value();
  }

 private:
  std::unexpected<std::string> fail_at(std::string_view message) const {
    return std::unexpected(base::format("{} at byte {}", message, pos_));
  }
  static std::unexpected<std::string> fail(std::string_view message) {
    return std::unexpected(std::string(message));
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_ws() {
    for (;;) {
      while (!at_end() && lua_is_blank(peek())) ++pos_;
      if (pos_ + 1 < text_.size() && text_[pos_] == '-' && text_[pos_ + 1] == '-') {
        pos_ += 2;
        if (auto level = long_bracket_level()) {
          const std::size_t open = pos_;
          if (!long_string(*level)) pos_ = open + *level + 2;
        } else {
          const std::size_t nl = text_.find('\n', pos_);
          pos_ = nl == std::string_view::npos ? text_.size() : nl;
        }
        continue;
      }
      return;
    }
  }

  std::optional<std::size_t> long_bracket_level() const {
    if (at_end() || peek() != '[') return std::nullopt;
    std::size_t i = pos_ + 1;
    while (i < text_.size() && text_[i] == '=') ++i;
    if (i < text_.size() && text_[i] == '[') return i - pos_ - 1;
    return std::nullopt;
  }

  std::expected<std::string, std::string> long_string(std::size_t level) {
    const std::size_t start = pos_ + level + 2;
    std::string close = "]";
    close.append(level, '=');
    close.push_back(']');
    const std::size_t end = text_.find(close, start);
    if (end == std::string_view::npos) {
      pos_ = start;
      return fail("unterminated long string");
    }
    std::string_view body = text_.substr(start, end - start);
    if (!body.empty() && body.front() == '\n') body.remove_prefix(1);
    pos_ = end + close.size();
    return base::utf8_lossy(body);
  }

  std::optional<std::string_view> ident() {
    const std::size_t start = pos_;
    while (!at_end() && lua_is_ident_byte(peek())) ++pos_;
    if (pos_ == start || lua_is_digit(text_[start])) return std::nullopt;
    return text_.substr(start, pos_ - start);
  }

  std::expected<Lua, std::string> value() {
    if (depth_ >= kLuaMaxDepth) return fail_at("Lua settings exceed nesting limit");
    ++depth_;
    auto result = value_inner();
    --depth_;
    return result;
  }

  std::expected<Lua, std::string> value_inner() {
    skip_ws();
    if (at_end()) return fail_at("unexpected end");
    const char c = peek();
    if (c == '"' || c == '\'') return quoted(c);
    if (c == '-') {
      ++pos_;
      skip_ws();
      auto inner = value();
      if (!inner) return inner;
      if (const double* x = inner->as_num()) return Lua{-*x};
      return fail_at("bad negation");
    }
    if (c == '[') {
      if (auto level = long_bracket_level()) {
        auto text = long_string(*level);
        if (!text) return std::unexpected(std::move(text.error()));
        return Lua{std::move(*text)};
      }
      return name();
    }
    if (c == '{') return table();
    if (lua_is_digit(c) || c == '.') return number();
    return name();
  }

  std::expected<Lua, std::string> quoted(char quote) {
    ++pos_;
    std::string bytes;
    for (;;) {
      if (at_end()) return fail_at("unterminated string");
      const char c = peek();
      if (c == quote) {
        ++pos_;
        break;
      }
      if (c == '\\') {
        if (pos_ + 1 >= text_.size()) return fail("bad escape");
        const char e = text_[pos_ + 1];
        pos_ += 2;
        if (e == 'n' || e == '\n') {
          bytes.push_back('\n');
        } else if (e == 'r') {
          bytes.push_back('\r');
        } else if (e == 't') {
          bytes.push_back('\t');
        } else if (lua_is_digit(e)) {
          int number = e - '0';
          for (int k = 0; k < 2 && !at_end() && lua_is_digit(peek()); ++k) number = number * 10 + (text_[pos_++] - '0');
          bytes.push_back(static_cast<char>(number > 255 ? 255 : number));
        } else {
          bytes.push_back(e);
        }
        continue;
      }
      // Plain runs are copied whole.
      std::size_t end = pos_;
      while (end < text_.size() && text_[end] != quote && text_[end] != '\\') ++end;
      bytes.append(text_.substr(pos_, end - pos_));
      pos_ = end;
    }
    if (base::is_valid_utf8(bytes)) return Lua{std::move(bytes)};
    return Lua{base::utf8_lossy(bytes)};
  }

  std::expected<Lua, std::string> table() {
    ++pos_;
    Lua::Table table;
    for (;;) {
      skip_ws();
      if (at_end()) return fail_at("unterminated table");
      const char c = peek();
      if (c == ',' || c == ';') {
        ++pos_;
        continue;
      }
      if (c == '}') {
        ++pos_;
        return Lua{std::move(table)};
      }
      if (c == '[' && !long_bracket_level()) {
        ++pos_;
        auto key = value();
        if (!key) return key;
        skip_ws();
        if (at_end() || peek() != ']') return fail_at("expected ]");
        ++pos_;
        skip_ws();
        if (at_end() || peek() != '=') return fail_at("expected =");
        ++pos_;
        auto item = value();
        if (!item) return item;
        if (const double* n = key->as_num()) {
          table.fields.push_back(LuaField{lua_number_text(*n), std::move(*item)});
        } else if (std::string* s = std::get_if<std::string>(&key->value)) {
          table.fields.push_back(LuaField{std::move(*s), std::move(*item)});
        }
        continue;
      }
      const std::size_t w = pos_;
      if (auto key = ident()) {
        skip_ws();
        if (!at_end() && peek() == '=' && (pos_ + 1 == text_.size() || text_[pos_ + 1] != '=')) {
          ++pos_;
          auto item = value();
          if (!item) return item;
          table.fields.push_back(LuaField{std::string(*key), std::move(*item)});
          continue;
        }
      }
      pos_ = w;
      auto item = value();
      if (!item) return item;
      table.items.push_back(std::move(*item));
    }
  }

  std::expected<Lua, std::string> number() {
    if (pos_ + 1 < text_.size() && text_[pos_] == '0' && (text_[pos_ + 1] == 'x' || text_[pos_ + 1] == 'X')) {
      pos_ += 2;
      const std::size_t start = pos_;
      while (!at_end() && std::isxdigit(static_cast<unsigned char>(peek())) != 0) ++pos_;
      if (pos_ == start) return fail("cannot parse integer from empty string");
      std::int64_t v = 0;
      const auto [ptr, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, v, 16);
      if (ec != std::errc{} || ptr != text_.data() + pos_) return fail("number too large to fit in target type");
      return Lua{static_cast<double>(v)};
    }
    const std::size_t start = pos_;
    while (!at_end()) {
      const char c = peek();
      if (lua_is_digit(c) || c == '.' || c == 'e' || c == 'E') {
        ++pos_;
      } else if ((c == '+' || c == '-') && pos_ > start && (text_[pos_ - 1] == 'e' || text_[pos_ - 1] == 'E')) {
        ++pos_;
      } else {
        break;
      }
    }
    const std::string_view run = text_.substr(start, pos_ - start);
    if (auto x = lua_parse_decimal(run)) return Lua{*x};
    return fail_at("bad number");
  }

  // digits [. digits] [e [+-] digits], with at least one digit before the
  // exponent; too large reads as infinity.
  static std::optional<double> lua_parse_decimal(std::string_view run) {
    std::size_t i = 0;
    std::size_t mantissa_digits = 0;
    while (i < run.size() && lua_is_digit(run[i])) ++i, ++mantissa_digits;
    if (i < run.size() && run[i] == '.') {
      ++i;
      while (i < run.size() && lua_is_digit(run[i])) ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return std::nullopt;
    if (i < run.size() && (run[i] == 'e' || run[i] == 'E')) {
      ++i;
      if (i < run.size() && (run[i] == '+' || run[i] == '-')) ++i;
      const std::size_t digits = i;
      while (i < run.size() && lua_is_digit(run[i])) ++i;
      if (i == digits) return std::nullopt;
    }
    if (i != run.size()) return std::nullopt;
    double x = 0.0;
    const auto [ptr, ec] = std::from_chars(run.data(), run.data() + run.size(), x, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
      // Overflow reads as infinity, underflow as zero.
      const std::size_t e = run.find_first_of("eE");
      const bool negative_exponent = e != std::string_view::npos && e + 1 < run.size() && run[e + 1] == '-';
      return negative_exponent ? 0.0 : std::numeric_limits<double>::infinity();
    }
    if (ec != std::errc{} || ptr != run.data() + run.size()) return std::nullopt;
    return x;
  }

  std::expected<Lua, std::string> name() {
    const auto id = ident();
    if (!id) return fail_at("unexpected character");
    if (*id == "nil") return Lua{};
    if (*id == "true") return Lua{true};
    if (*id == "false") return Lua{false};
    // A call such as LOC "text" or LOC("text") stands for its argument.
    skip_ws();
    if (at_end()) return Lua{};
    const char c = peek();
    if (c == '"' || c == '\'' || c == '{') return value();
    if (c == '(') {
      ++pos_;
      auto argument = value();
      if (!argument) return argument;
      skip_ws();
      if (!at_end() && peek() == ')') ++pos_;
      return argument;
    }
    return Lua{};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

std::expected<Lua, std::string> parse_lua(std::string_view text) {
  if (text.size() > kLuaMaxBytes) return std::unexpected(std::string("Lua settings exceed 16 MiB"));
  return LuaParser(text).run();
}

}  // namespace osprane::engine::preset_import
