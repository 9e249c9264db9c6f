// How each C++ type is read from the three input forms and written to the
// writer targets. Built-in codecs cover bool, the integer types (with range
// checks), float and double, std::string, std::optional, std::vector,
// std::array, std::pair, std::map with string keys, std::shared_ptr, Value
// and Content; records and enumerations get theirs from their declaration
// (json/record.h). A type with special rules specialises Codec<T>, or names
// its own codec on one field of a record.
//
// A codec C for T provides
//   static Status read(TextReader&, T&);            // optional (see below)
//   static Status read(const Value&, T&);           // optional
//   static Status read(const Content&, T&);
//   static void write(Writer&, const T&);           // every target
//   static void debug(std::string&, const T&);
// Every read assigns the whole of `out`. Without a text reader the value is
// buffered into Content and read from there; without a tree reader the tree
// is converted into Content.
#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/contract.h"
#include "json/declare.h"
#include "json/error.h"
#include "json/format.h"
#include "json/text_reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace osprane::json {

// ---- The primitives every codec composes with -------------------------

template <class T, class C = Codec<T>>
Status read(TextReader& r, T& out);
template <class T, class C = Codec<T>>
Status read(const Value& v, T& out);
template <class T, class C = Codec<T>>
Status read(const Content& c, T& out);
template <class T, class C = Codec<T>>
void write(Writer& w, const T& v);
template <class T, class C = Codec<T>>
void debug(std::string& out, const T& v);

template <class C, class T>
concept HasTextRead = requires(TextReader& r, T& out) {
  { C::read(r, out) } -> std::same_as<Status>;
};
template <class C, class T>
concept HasValueRead = requires(const Value& v, T& out) {
  { C::read(v, out) } -> std::same_as<Status>;
};

template <class T, class C>
Status read(TextReader& r, T& out) {
  if constexpr (HasTextRead<C, T>) {
    return C::read(r, out);
  } else {
    auto content = r.read_content();
    if (!content) return std::unexpected(std::move(content.error()));
    Status s = C::read(*content, out);
    if (!s) return std::unexpected(r.locate(std::move(s.error())));
    return {};
  }
}

template <class T, class C>
Status read(const Value& v, T& out) {
  if constexpr (HasValueRead<C, T>) {
    return C::read(v, out);
  } else {
    return C::read(to_content(v), out);
  }
}

template <class T, class C>
Status read(const Content& c, T& out) {
  return C::read(c, out);
}

template <class T, class C>
void write(Writer& w, const T& v) {
  C::write(w, v);
}

template <class T, class C>
void debug(std::string& out, const T& v) {
  C::debug(out, v);
}

// ---- Whole-document entry points --------------------------------------

// Reads one value from JSON text; only white space may follow it.
template <class T>
Result<T> from_text(std::string_view text) {
  TextReader r(text);
  T out{};
  if (Status s = read(r, out); !s) return std::unexpected(std::move(s.error()));
  if (Status s = r.finish(); !s) return std::unexpected(std::move(s.error()));
  return out;
}

// Reads from a value tree (the tree path).
template <class T>
Result<T> from_value(const Value& v) {
  T out{};
  if (Status s = read(v, out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

// Reads from buffered content (the buffered path).
template <class T>
Result<T> from_content(const Content& c) {
  T out{};
  if (Status s = read(c, out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

// Compact text into any byte sink (base::Fnv included).
template <class T, ByteSink S>
void write_text(S& sink, const T& v, const WriteOptions& options = TextWriter<S>::default_options()) {
  TextWriter<S> w(sink, options);
  write(w, v);
}

template <class T>
void append_text(std::string& out, const T& v,
                 const WriteOptions& options = TextWriter<StringSink>::default_options()) {
  StringSink sink{out};
  write_text(sink, v, options);
}

template <class T>
std::string to_text(const T& v, const WriteOptions& options = TextWriter<StringSink>::default_options()) {
  std::string out;
  append_text(out, v, options);
  return out;
}

// Indented text (two spaces), members in declaration order; for files that
// people read. Not a stored form with fixed bytes.
template <class T>
std::string to_pretty_text(const T& v, const WriteOptions& options = TextWriter<StringSink>::default_options()) {
  std::string out;
  StringSink sink{out};
  PrettyTextWriter<StringSink> w(sink, options);
  write(w, v);
  return out;
}

// Compact text into a buffered output stream or file. An output error ends
// the write; what went out before it stays written.
template <class T>
Status write_stream(std::ostream& os, const T& v,
                    const WriteOptions& options = TextWriter<StreamSink>::default_options()) {
  StreamSink sink(os);
  write_text(sink, v, options);
  return sink.flush();
}
template <class T>
Status write_file(std::FILE* file, const T& v,
                  const WriteOptions& options = TextWriter<StreamSink>::default_options()) {
  StreamSink sink(file);
  write_text(sink, v, options);
  return sink.flush();
}

// The value-tree target.
template <class T>
Value to_value(const T& v, const WriteOptions& options = TextWriter<StringSink>::default_options()) {
  ValueWriter w(options);
  write(w, v);
  return w.take();
}

// Deterministic debug text naming every field ("Light { exposure: 0.0 }").
template <class T>
std::string debug_text(const T& v) {
  std::string out;
  debug(out, v);
  return out;
}

// ---- Built-in codecs --------------------------------------------------

template <>
struct Codec<bool> {
  static Status read(TextReader& r, bool& out) {
    auto b = r.read_bool();
    if (!b) return std::unexpected(std::move(b.error()));
    out = *b;
    return {};
  }
  template <class Node>
  static Status read(const Node& n, bool& out) {
    if (const bool* b = n.if_bool()) { out = *b; return {}; }
    return std::unexpected(invalid_type(describe(n), "a boolean"));
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
  static void debug(std::string& out, bool v) { out += v ? "true" : "false"; }
};

namespace internal {

template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

// Range check of an integer read as a number; the error names the integer
// ("invalid value: integer `-1`, expected u32") or, for a number with a
// fraction or an exponent, its type ("invalid type: floating point `1.0`").
template <class I>
Status integer_from(const Number& n, I& out) {
  constexpr std::string_view name = integer_name<I>();
  if (n.kind == Kind::UInt) {
    if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      out = static_cast<I>(n.u);
      return {};
    }
    return std::unexpected(invalid_value(n.describe(), name));
  }
  if (n.kind == Kind::Int) {
    if constexpr (std::is_signed_v<I>) {
      if (n.i >= static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
        out = static_cast<I>(n.i);
        return {};
      }
    }
    return std::unexpected(invalid_value(n.describe(), name));
  }
  return std::unexpected(invalid_type(n.describe(), name));
}

template <class Node>
std::optional<Number> number_of(const Node& n) {
  Number num;
  if (const auto* u = n.if_u64()) { num.kind = Kind::UInt; num.u = *u; return num; }
  if (const auto* i = n.if_i64()) { num.kind = Kind::Int; num.i = *i; return num; }
  if (const auto* f = n.if_f64()) { num.kind = Kind::Float; num.f = *f; return num; }
  return std::nullopt;
}

// Reports a non-finite number replaced while writing with sanitising on.
void report_sanitised(const WriteOptions& options, std::string_view key);

}  // namespace internal

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Codec<I> {
  static Status read(TextReader& r, I& out) {
    auto n = r.read_number(internal::integer_name<I>());
    if (!n) return std::unexpected(std::move(n.error()));
    Status s = internal::integer_from(*n, out);
    if (!s) return std::unexpected(r.error_here(std::move(s.error())));
    return {};
  }
  template <class Node>
  static Status read(const Node& v, I& out) {
    auto n = internal::number_of(v);
    if (!n) return std::unexpected(invalid_type(describe(v), internal::integer_name<I>()));
    return internal::integer_from(*n, out);
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) w.i64(static_cast<std::int64_t>(v));
    else w.u64(static_cast<std::uint64_t>(v));
  }
  static void debug(std::string& out, I v) { out += std::to_string(v); }
};

template <class F>
  requires(std::is_same_v<F, double> || std::is_same_v<F, float>)
struct Codec<F> {
  static constexpr std::string_view kName = std::is_same_v<F, double> ? "f64" : "f32";
  // Any JSON number, integer or not, to the nearest value (a double that
  // is out of a float's range becomes an infinity, as the cast does).
  static Status read(TextReader& r, F& out) {
    auto n = r.read_number(kName);
    if (!n) return std::unexpected(std::move(n.error()));
    out = static_cast<F>(n->as_f64());
    return {};
  }
  template <class Node>
  static Status read(const Node& v, F& out) {
    auto n = internal::number_of(v);
    if (!n) return std::unexpected(invalid_type(describe(v), kName));
    out = static_cast<F>(n->as_f64());
    return {};
  }
  static void write(Writer& w, F v) {
    if (!std::isfinite(v) && w.options().sanitise_non_finite) {
      internal::report_sanitised(w.options(), "");
      v = 0;
    }
    if constexpr (std::is_same_v<F, double>) w.f64(v);
    else w.f32(v);
  }
  static void debug(std::string& out, F v) {
    if constexpr (std::is_same_v<F, double>) append_debug_f64(out, v);
    else append_debug_f32(out, v);
  }
};

template <>
struct Codec<std::string> {
  static Status read(TextReader& r, std::string& out) {
    auto s = r.read_string();
    if (!s) return std::unexpected(std::move(s.error()));
    out = std::move(*s);
    return {};
  }
  template <class Node>
  static Status read(const Node& n, std::string& out) {
    if (const std::string* s = n.if_string()) { out = *s; return {}; }
    return std::unexpected(invalid_type(describe(n), "a string"));
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static void debug(std::string& out, const std::string& v) { append_debug_string(out, v); }
};

// null (and, in a record, a missing key) reads as absent.
template <class T>
struct Codec<std::optional<T>> {
  static Status read(TextReader& r, std::optional<T>& out) {
    auto is_null = r.read_null_if_present();
    if (!is_null) return std::unexpected(std::move(is_null.error()));
    if (*is_null) { out.reset(); return {}; }
    T v{};
    if (Status s = json::read(r, v); !s) return s;
    out = std::move(v);
    return {};
  }
  template <class Node>
  static Status read(const Node& n, std::optional<T>& out) {
    if (n.is_null()) { out.reset(); return {}; }
    T v{};
    if (Status s = json::read(n, v); !s) return s;
    out = std::move(v);
    return {};
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if constexpr (std::is_floating_point_v<T>) {
      if (v && !std::isfinite(*v) && w.options().sanitise_non_finite) {
        internal::report_sanitised(w.options(), "");
        w.null();
        return;
      }
    }
    if (v) json::write(w, *v);
    else w.null();
  }
  static void debug(std::string& out, const std::optional<T>& v) {
    if (!v) { out += "None"; return; }
    out += "Some(";
    json::debug(out, *v);
    out += ')';
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Status read(TextReader& r, std::vector<T>& out) {
    if (Status s = r.begin_array("a sequence"); !s) return s;
    out.clear();
    while (true) {
      auto more = r.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      T v{};
      if (Status s = json::read(r, v); !s) return s;
      out.push_back(std::move(v));
    }
    return r.end_array();
  }
  template <class Node>
  static Status read(const Node& n, std::vector<T>& out) {
    const auto* a = n.if_array();
    if (!a) return std::unexpected(invalid_type(describe(n), "a sequence"));
    out.clear();
    out.reserve(a->size());
    for (const auto& e : *a) {
      T v{};
      if (Status s = json::read(e, v); !s) return s;
      out.push_back(std::move(v));
    }
    return {};
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) json::write(w, static_cast<const T&>(e));
    w.end_array();
  }
  static void debug(std::string& out, const std::vector<T>& v) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ", ";
      first = false;
      json::debug(out, static_cast<const T&>(e));
    }
    out += ']';
  }
};

namespace internal {

// The error for an array with more elements than a fixed-length form
// takes, on the tree path and on the buffered path.
inline Error too_long(const Value&, std::size_t length, std::size_t) {
  return invalid_length(length, "fewer elements in array");
}
inline Error too_long(const Content&, std::size_t length, std::size_t taken) {
  return invalid_length(length, std::to_string(taken) + (taken == 1 ? " element in sequence" : " elements in sequence"));
}

// Reads a fixed number of elements, each by its own reader; all are
// required. `expected` names the form in errors ("an array of length 3").
template <std::size_t N, class ReadText>
Status read_fixed_text(TextReader& r, std::string_view expected, ReadText&& read_element) {
  if (Status s = r.begin_array(expected); !s) return s;
  for (std::size_t i = 0; i < N; ++i) {
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) {
      if (Status s = r.end_array(); !s) return s;
      return std::unexpected(r.error_here(invalid_length(i, expected)));
    }
    if (Status s = read_element(i); !s) return s;
  }
  return r.end_array();
}

template <std::size_t N, class Node, class ReadNode>
Status read_fixed_node(const Node& n, std::string_view expected, ReadNode&& read_element) {
  const auto* a = n.if_array();
  if (!a) return std::unexpected(invalid_type(describe(n), expected));
  for (std::size_t i = 0; i < N; ++i) {
    if (i >= a->size()) return std::unexpected(invalid_length(i, expected));
    if (Status s = read_element(i, (*a)[i]); !s) return s;
  }
  if (a->size() > N) return std::unexpected(too_long(n, a->size(), N));
  return {};
}

}  // namespace internal

// A fixed-length array: exactly N elements.
template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static std::string expected() { return "an array of length " + std::to_string(N); }
  static Status read(TextReader& r, std::array<T, N>& out) {
    return internal::read_fixed_text<N>(r, expected(), [&](std::size_t i) { return json::read(r, out[i]); });
  }
  template <class Node>
  static Status read(const Node& n, std::array<T, N>& out) {
    return internal::read_fixed_node<N>(n, expected(), [&](std::size_t i, const Node& e) { return json::read(e, out[i]); });
  }
  static void write(Writer& w, const std::array<T, N>& v) {
    w.begin_array();
    for (const auto& e : v) json::write(w, e);
    w.end_array();
  }
  static void debug(std::string& out, const std::array<T, N>& v) {
    out += '[';
    for (std::size_t i = 0; i < N; ++i) {
      if (i) out += ", ";
      json::debug(out, v[i]);
    }
    out += ']';
  }
};

// A pair: a two-element array.
template <class A, class B>
struct Codec<std::pair<A, B>> {
  static constexpr std::string_view kExpected = "a tuple of size 2";
  static Status read(TextReader& r, std::pair<A, B>& out) {
    return internal::read_fixed_text<2>(r, kExpected, [&](std::size_t i) {
      return i == 0 ? json::read(r, out.first) : json::read(r, out.second);
    });
  }
  template <class Node>
  static Status read(const Node& n, std::pair<A, B>& out) {
    return internal::read_fixed_node<2>(n, kExpected, [&](std::size_t i, const Node& e) {
      return i == 0 ? json::read(e, out.first) : json::read(e, out.second);
    });
  }
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    json::write(w, v.first);
    json::write(w, v.second);
    w.end_array();
  }
  static void debug(std::string& out, const std::pair<A, B>& v) {
    out += '(';
    json::debug(out, v.first);
    out += ", ";
    json::debug(out, v.second);
    out += ')';
  }
};

// A map with text keys: a JSON object; a repeated key keeps its last value.
template <class T, class Less>
struct Codec<std::map<std::string, T, Less>> {
  using Map = std::map<std::string, T, Less>;
  static Status read(TextReader& r, Map& out) {
    if (Status s = r.begin_object("a map"); !s) return s;
    out.clear();
    while (true) {
      auto key = r.next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      std::string k(**key);
      if (Status s = r.read_colon(); !s) return s;
      T v{};
      if (Status s = json::read(r, v); !s) return s;
      out.insert_or_assign(std::move(k), std::move(v));
    }
    return r.end_object();
  }
  template <class Node>
  static Status read(const Node& n, Map& out) {
    const auto* o = n.if_object();
    if (!o) return std::unexpected(invalid_type(describe(n), "a map"));
    out.clear();
    for (const auto& [k, e] : *o) {
      T v{};
      if (Status s = json::read(e, v); !s) return s;
      out.insert_or_assign(k, std::move(v));
    }
    return {};
  }
  static void write(Writer& w, const Map& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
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
      append_debug_string(out, k);
      out += ": ";
      json::debug(out, e);
    }
    out += '}';
  }
};

// A shared copy reads and writes exactly like the value it points to.
template <class T>
struct Codec<std::shared_ptr<T>> {
  using U = std::remove_const_t<T>;
  static Status read(TextReader& r, std::shared_ptr<T>& out) {
    auto v = std::make_shared<U>();
    if (Status s = json::read(r, *v); !s) return s;
    out = std::move(v);
    return {};
  }
  template <class Node>
  static Status read(const Node& n, std::shared_ptr<T>& out) {
    auto v = std::make_shared<U>();
    if (Status s = json::read(n, *v); !s) return s;
    out = std::move(v);
    return {};
  }
  static void write(Writer& w, const std::shared_ptr<T>& v) {
    base::require(v != nullptr, "json: writing an empty shared pointer");
    json::write(w, static_cast<const U&>(*v));
  }
  static void debug(std::string& out, const std::shared_ptr<T>& v) {
    if (v) json::debug(out, static_cast<const U&>(*v));
    else out += "null";
  }
};

template <>
struct Codec<Value> {
  static Status read(TextReader& r, Value& out);
  static Status read(const Value& v, Value& out) { out = v; return {}; }
  static Status read(const Content& c, Value& out) { out = to_value(c); return {}; }
  static void write(Writer& w, const Value& v) { emit(w, v); }
  static void debug(std::string& out, const Value& v) { out += print(v); }
};

template <>
struct Codec<Content> {
  static Status read(TextReader& r, Content& out);
  static Status read(const Value& v, Content& out) { out = to_content(v); return {}; }
  static Status read(const Content& c, Content& out) { out = c; return {}; }
  static void write(Writer& w, const Content& v) { emit(w, v); }
  static void debug(std::string& out, const Content& v) { out += print(v); }
};

}  // namespace osprane::json
