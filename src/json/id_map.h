// Tables keyed by 64-bit identifiers, and the lenient identifier list of
// command parameters.
//
// An identifier-keyed table is a JSON object whose keys are the decimal
// digits of the identifier in quotes ("12"), written in ascending numeric
// order (the order of std::map). A key must be the plain digits of a u64
// with nothing before or after them: " 12", "12 ", "+12", "-3", "012" and
// "" are refused. A key given twice keeps the later value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"

namespace osprane::json {

// The identifier a table key spells, or nothing when it is not the plain
// decimal digits of a u64 without a leading zero.
std::optional<std::uint64_t> parse_id_key(std::string_view key);
// The key text of an identifier.
std::string id_key(std::uint64_t id);
// The refusal of a bad key.
Error bad_id_key(std::string_view key);

template <class T, class Less>
struct Codec<std::map<std::uint64_t, T, Less>> {
  using Map = std::map<std::uint64_t, T, Less>;
  static Status read(TextReader& r, Map& out) {
    if (Status s = r.begin_object("a map"); !s) return s;
    out.clear();
    while (true) {
      auto key = r.next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      auto id = parse_id_key(**key);
      if (!id) return std::unexpected(r.error_here(bad_id_key(**key)));
      if (Status s = r.read_colon(); !s) return s;
      T v{};
      if (Status s = json::read(r, v); !s) return s;
      out.insert_or_assign(*id, std::move(v));
    }
    return r.end_object();
  }
  template <class Node>
  static Status read(const Node& n, Map& out) {
    const auto* o = n.if_object();
    if (!o) return std::unexpected(invalid_type(describe(n), "a map"));
    out.clear();
    for (const auto& [k, e] : *o) {
      auto id = parse_id_key(k);
      if (!id) return std::unexpected(bad_id_key(k));
      T v{};
      if (Status s = json::read(e, v); !s) return s;
      out.insert_or_assign(*id, std::move(v));
    }
    return {};
  }
  static void write(Writer& w, const Map& v) {
    w.begin_object();
    char digits[24];
    for (const auto& [k, e] : v) {
      w.key(format_id_key(digits, k));
      json::write(w, e);
    }
    w.end_object();
  }
  static void debug(std::string& out, const Map& v) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out += ", ";
      first = false;
      out += std::to_string(k);
      out += ": ";
      json::debug(out, e);
    }
    out += '}';
  }

 private:
  static std::string_view format_id_key(char (&buf)[24], std::uint64_t id) {
    char* end = buf + sizeof buf;
    char* p = end;
    do {
      *--p = static_cast<char>('0' + id % 10);
      id /= 10;
    } while (id != 0);
    return std::string_view(p, static_cast<std::size_t>(end - p));
  }
};

// A command's `ids` parameter read leniently: the elements of an array that
// are non-negative integers within the u64 range, in order, repeats kept;
// every other element is skipped. Nothing when the value is absent or not
// an array (the command then uses its own default).
std::optional<std::vector<std::uint64_t>> lenient_ids(const Value* value);

}  // namespace osprane::json
