// Records and enumerations declared once. A record lists its fields (key,
// member, options) in a specialisation of Describe<T>; from that one list
// come the readers of the three paths, the writer to every target and the
// debug text. See record_example_test.cpp for a worked example.
//
//   struct Light { double exposure = 0.0; std::optional<std::string> note; ... };
//   template <> struct osprane::json::Describe<Light> {
//     static constexpr std::string_view name = "Light";
//     static constexpr auto fields = std::make_tuple(
//         field("exposure", &Light::exposure),
//         field("note", &Light::note).skip_if_none());
//   };
//
// Optional members of Describe<T> for a record:
//   static T make_default();                     // else T{}
//   static constexpr bool deny_unknown_fields;   // else unknown keys are skipped
//
// Reading a record: an object (keys matched byte for byte; unknown keys
// skipped whatever their depth; a repeated key fails "duplicate field `k`";
// a missing key takes the field's value in the record default, built once
// per read, or fails "missing field `k`" for a required field) or an array
// of the field values in declaration order (fewer take defaults, more
// fail). Anything else fails "invalid type: X, expected struct Name".
// Writing: an object, fields in declaration order, minus those left out.
//
// Plain enumerations: Describe<E> with `name` and `variants`:
//   static constexpr std::array variants = {variant(Treatment::Color, "color"), ...};
// written as the name's string; read from the string or from an object
// whose single key is the name and whose value is null.
#pragma once

#include <array>
#include <bitset>
#include <cmath>
#include <concepts>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/codec.h"

namespace osprane::json {

template <class T>
struct Describe;

namespace internal {

// An optional floating-point member (its non-finite values may be
// sanitised on writing). A concept of its own rather than a nested
// requirement inside the writer, which some compilers cannot evaluate there.
template <class M>
concept OptionalFloat = requires { typename M::value_type; } && std::is_floating_point_v<typename M::value_type> &&
                        requires(const M& m) { m.has_value(); };

}  // namespace internal

// ---- Field declarations -----------------------------------------------

struct NeverSkip {
  template <class M>
  constexpr bool operator()(const M&) const { return false; }
};
// Leaves the key out when the value equals the record default's value.
struct SkipIfDefault {};
struct SkipIfNone {
  template <class M>
  constexpr bool operator()(const M& v) const { return !v.has_value(); }
};
template <class V>
struct SkipIfEqual {
  V value;
  template <class M>
  constexpr bool operator()(const M& v) const { return v == value; }
};

// The missing key takes the record default's value of the field.
struct FromDefault {};
// The missing key takes a given value instead.
template <class V>
struct MissingValue {
  V value;
};

template <class Rec, class M, class C = Codec<M>, class Skip = NeverSkip, class Missing = FromDefault>
struct Field {
  using record_type = Rec;
  using member_type = M;
  using codec = C;
  using skip_type = Skip;
  using missing_type = Missing;
  std::string_view key;
  M Rec::*member;
  bool is_required = false;
  Skip skip{};
  Missing missing{};

  // A missing key fails the read ("missing field `key`"); a short array
  // form fails with an invalid length.
  constexpr Field required() const { return {key, member, true, skip, missing}; }
  // Left out of the output when the predicate (const M&) -> bool holds.
  template <class P>
  constexpr Field<Rec, M, C, P, Missing> skip_if(P predicate) const {
    return {key, member, is_required, predicate, missing};
  }
  constexpr Field<Rec, M, C, SkipIfDefault, Missing> skip_if_default() const {
    return {key, member, is_required, SkipIfDefault{}, missing};
  }
  // For std::optional members: left out when absent (else written null).
  constexpr Field<Rec, M, C, SkipIfNone, Missing> skip_if_none() const {
    return {key, member, is_required, SkipIfNone{}, missing};
  }
  template <class V>
  constexpr Field<Rec, M, C, SkipIfEqual<V>, Missing> skip_if_equal(V value) const {
    return {key, member, is_required, SkipIfEqual<V>{value}, missing};
  }
  // The value a missing key (or a short array form) reads as, when it is
  // not the default's.
  template <class V>
  constexpr Field<Rec, M, C, Skip, MissingValue<V>> when_missing(V value) const {
    return {key, member, is_required, skip, MissingValue<V>{value}};
  }
  // Reads and writes this one field with codec C2 (see json/codec.h).
  template <class C2>
  constexpr Field<Rec, M, C2, Skip, Missing> with_codec() const {
    return {key, member, is_required, skip, missing};
  }
};

template <class Rec, class M>
constexpr Field<Rec, M> field(std::string_view key, M Rec::*member) {
  return {key, member};
}

template <class E>
struct Variant {
  E value;
  std::string_view name;        // the JSON name
  std::string_view debug_name;  // the debug-text name; empty: the JSON name
};

template <class E>
constexpr Variant<E> variant(E value, std::string_view name, std::string_view debug_name = {}) {
  return {value, name, debug_name};
}

template <class T>
concept DescribedRecord = requires {
  { Describe<T>::name } -> std::convertible_to<std::string_view>;
  Describe<T>::fields;
};

template <class T>
concept DescribedEnum = std::is_enum_v<T> && requires {
  { Describe<T>::name } -> std::convertible_to<std::string_view>;
  Describe<T>::variants;
};

// The record's default value, built each time it is called.
template <class T>
T make_default() {
  if constexpr (requires { { Describe<T>::make_default() } -> std::convertible_to<T>; }) {
    return Describe<T>::make_default();
  } else {
    return T{};
  }
}

// The record's default value, built once for the whole program; for the
// writer's left-out and sanitising checks.
template <class T>
const T& shared_default() {
  static const T value = make_default<T>();
  return value;
}

// The JSON name of an enumeration value.
template <DescribedEnum E>
constexpr std::string_view enum_name(E value) {
  for (const auto& v : Describe<E>::variants) {
    if (v.value == value) return v.name;
  }
  return {};
}

// The value of a JSON name; nothing when it is not one.
template <DescribedEnum E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
  for (const auto& v : Describe<E>::variants) {
    if (v.name == name) return v.value;
  }
  return std::nullopt;
}

namespace internal {

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Describe<T>::fields)>>;
}

template <class T>
const std::array<std::string_view, field_count<T>()>& field_keys() {
  static const auto keys = std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
      Describe<T>::fields);
  return keys;
}

template <class T>
int find_field(std::string_view key) {
  const auto& keys = field_keys<T>();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

// Calls f(field) for the field at a runtime index; f returns a Status.
template <class T, class F>
Status with_field(std::size_t index, F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    Status result;
    (void)((index == I ? (result = f(std::get<I>(Describe<T>::fields)), true) : false) || ...);
    return result;
  }(std::make_index_sequence<field_count<T>()>{});
}

template <class T, class F>
void for_each_field(F&& f) {
  std::apply([&](const auto&... fld) { (f(fld), ...); }, Describe<T>::fields);
}

template <class T>
bool deny_unknown() {
  if constexpr (requires { Describe<T>::deny_unknown_fields; }) {
    return Describe<T>::deny_unknown_fields;
  } else {
    return false;
  }
}

template <class F, class Rec>
void apply_missing(const F& f, Rec& out) {
  using M = typename F::member_type;
  if constexpr (!std::is_same_v<typename F::missing_type, FromDefault>) {
    if constexpr (std::is_invocable_v<decltype(f.missing.value)>) {
      out.*(f.member) = f.missing.value();
    } else {
      out.*(f.member) = static_cast<M>(f.missing.value);
    }
  }
}

template <class T>
std::string with_elements(std::string_view expected) {
  constexpr std::size_t n = field_count<T>();
  return std::string(expected) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

// Fields not given: the first required one fails; the others take their
// missing-key value (the default is already in place).
template <class T>
Status finish_missing(const std::array<bool, field_count<T>()>& seen, T& out) {
  Status status;
  std::size_t i = 0;
  for_each_field<T>([&](const auto& f) {
    if (status && !seen[i]) {
      if (f.is_required) status = std::unexpected(missing_field(f.key));
      else apply_missing(f, out);
    }
    ++i;
  });
  return status;
}

// Array form, elements ran out at `given`: the remaining fields take their
// missing values, or a required one fails with the invalid length.
template <class T>
Status finish_short(std::size_t given, std::string_view expected, T& out) {
  Status status;
  std::size_t i = 0;
  for_each_field<T>([&](const auto& f) {
    if (status && i >= given) {
      if (f.is_required) status = std::unexpected(invalid_length(i, with_elements<T>(expected)));
      else apply_missing(f, out);
    }
    ++i;
  });
  return status;
}

template <class T>
const std::string& struct_expected() {
  static const std::string text = "struct " + std::string(Describe<T>::name);
  return text;
}

}  // namespace internal

// Reads a record on each path with a given expectation text ("struct
// Light", or "struct variant MaskShape::Brush" for a tagged variant).
template <DescribedRecord T>
Status read_record(TextReader& r, T& out, std::string_view expected) {
  constexpr std::size_t n = internal::field_count<T>();
  auto form = r.begin_record(expected);
  if (!form) return std::unexpected(std::move(form.error()));
  out = make_default<T>();
  if (*form == RecordForm::Object) {
    std::array<bool, n> seen{};
    while (true) {
      auto key = r.next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      const int index = internal::find_field<T>(**key);
      if (index < 0) {
        if (internal::deny_unknown<T>()) {
          const auto& keys = internal::field_keys<T>();
          return std::unexpected(r.error_here(unknown_field(**key, keys.data(), keys.size())));
        }
        if (Status s = r.read_colon(); !s) return s;
        if (Status s = r.skip_value(); !s) return s;
        continue;
      }
      if (seen[static_cast<std::size_t>(index)]) {
        return std::unexpected(r.error_here(duplicate_field(**key)));
      }
      seen[static_cast<std::size_t>(index)] = true;
      if (Status s = r.read_colon(); !s) return s;
      Status s = internal::with_field<T>(static_cast<std::size_t>(index), [&](const auto& f) -> Status {
        using F = std::remove_cvref_t<decltype(f)>;
        return json::read<typename F::member_type, typename F::codec>(r, out.*(f.member));
      });
      if (!s) return s;
    }
    if (Status s = r.end_object(); !s) return s;
    if (Status s = internal::finish_missing(seen, out); !s) return std::unexpected(r.error_here(std::move(s.error())));
    return {};
  }
  std::size_t given = 0;
  for (; given < n; ++given) {
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    Status s = internal::with_field<T>(given, [&](const auto& f) -> Status {
      using F = std::remove_cvref_t<decltype(f)>;
      return json::read<typename F::member_type, typename F::codec>(r, out.*(f.member));
    });
    if (!s) return s;
  }
  if (given < n) {
    if (Status s = r.end_array(); !s) return s;
    if (Status s = internal::finish_short(given, expected, out); !s) return std::unexpected(r.error_here(std::move(s.error())));
    return {};
  }
  return r.end_array();
}

template <DescribedRecord T, class Node>
Status read_record(const Node& node, T& out, std::string_view expected) {
  constexpr std::size_t n = internal::field_count<T>();
  if (const auto* object = node.if_object()) {
    out = make_default<T>();
    std::array<bool, n> seen{};
    for (const auto& [key, value] : *object) {
      const int index = internal::find_field<T>(key);
      if (index < 0) {
        if (internal::deny_unknown<T>()) {
          const auto& keys = internal::field_keys<T>();
          return std::unexpected(unknown_field(key, keys.data(), keys.size()));
        }
        continue;
      }
      if (seen[static_cast<std::size_t>(index)]) return std::unexpected(duplicate_field(key));
      seen[static_cast<std::size_t>(index)] = true;
      Status s = internal::with_field<T>(static_cast<std::size_t>(index), [&](const auto& f) -> Status {
        using F = std::remove_cvref_t<decltype(f)>;
        return json::read<typename F::member_type, typename F::codec>(value, out.*(f.member));
      });
      if (!s) return s;
    }
    return internal::finish_missing(seen, out);
  }
  if (const auto* array = node.if_array()) {
    out = make_default<T>();
    const std::size_t given = std::min(array->size(), n);
    for (std::size_t i = 0; i < given; ++i) {
      Status s = internal::with_field<T>(i, [&](const auto& f) -> Status {
        using F = std::remove_cvref_t<decltype(f)>;
        return json::read<typename F::member_type, typename F::codec>((*array)[i], out.*(f.member));
      });
      if (!s) return s;
    }
    if (given < n) return internal::finish_short(given, expected, out);
    if (array->size() > n) return std::unexpected(internal::too_long(node, array->size(), n));
    return {};
  }
  return std::unexpected(invalid_type(describe(node), expected));
}

// Writes the record's fields as object members (without the braces), for
// records and for tagged variants that add their tag first.
template <DescribedRecord T, class W>
void write_record_fields(W& w, const T& v) {
  internal::for_each_field<T>([&](const auto& f) {
    using F = std::remove_cvref_t<decltype(f)>;
    using M = typename F::member_type;
    // The left-out test looks at the value actually written, so that a
    // sanitised document reads back and writes again to the same bytes.
    auto emit = [&](const M& value) {
      if constexpr (std::is_same_v<typename F::skip_type, SkipIfDefault>) {
        if (value == shared_default<T>().*(f.member)) return;
      } else {
        if (f.skip(value)) return;
      }
      w.key(f.key);
      json::write<M, typename F::codec>(w, value);
    };
    const M& value = v.*(f.member);
    if constexpr (std::is_floating_point_v<M>) {
      if (!std::isfinite(value) && w.options().sanitise_non_finite) {
        internal::report_sanitised(w.options(), f.key);
        emit(shared_default<T>().*(f.member));
        return;
      }
    } else if constexpr (internal::OptionalFloat<M>) {
      if (value && !std::isfinite(*value) && w.options().sanitise_non_finite) {
        internal::report_sanitised(w.options(), f.key);
        emit(M{});
        return;
      }
    }
    emit(value);
  });
}

template <DescribedRecord T>
void debug_record(std::string& out, const T& v, std::string_view name) {
  out += name;
  if constexpr (internal::field_count<T>() == 0) return;
  out += " { ";
  bool first = true;
  internal::for_each_field<T>([&](const auto& f) {
    using F = std::remove_cvref_t<decltype(f)>;
    if (!first) out += ", ";
    first = false;
    out += f.key;
    out += ": ";
    json::debug<typename F::member_type, typename F::codec>(out, v.*(f.member));
  });
  out += " }";
}

template <DescribedRecord T>
struct Codec<T> {
  static Status read(TextReader& r, T& out) { return read_record(r, out, internal::struct_expected<T>()); }
  static Status read(const Value& v, T& out) { return read_record(v, out, internal::struct_expected<T>()); }
  static Status read(const Content& c, T& out) { return read_record(c, out, internal::struct_expected<T>()); }
  template <class W>
  static void write(W& w, const T& v) {
    w.begin_object();
    write_record_fields(w, v);
    w.end_object();
  }
  static void debug(std::string& out, const T& v) { debug_record(out, v, Describe<T>::name); }
};

// ---- Plain enumerations -----------------------------------------------

namespace internal {

template <class E>
const std::array<std::string_view, std::size(Describe<E>::variants)>& variant_names() {
  static const auto names = [] {
    std::array<std::string_view, std::size(Describe<E>::variants)> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = Describe<E>::variants[i].name;
    return out;
  }();
  return names;
}

template <class E>
Result<E> variant_named(std::string_view name) {
  if (auto v = enum_from_name<E>(name)) return *v;
  const auto& names = variant_names<E>();
  return std::unexpected(unknown_variant(name, names.data(), names.size()));
}

}  // namespace internal

template <DescribedEnum E>
struct Codec<E> {
  static Status read(TextReader& r, E& out) {
    auto next = r.peek();
    if (next == '"') {
      auto name = r.read_string("variant identifier");
      if (!name) return std::unexpected(std::move(name.error()));
      auto v = internal::variant_named<E>(*name);
      if (!v) return std::unexpected(r.error_here(std::move(v.error())));
      out = *v;
      return {};
    }
    if (next == '{') {
      if (Status s = r.begin_object(); !s) return s;
      auto name = r.read_string("variant identifier");
      if (!name) return std::unexpected(std::move(name.error()));
      auto v = internal::variant_named<E>(*name);
      if (!v) return std::unexpected(r.error_here(std::move(v.error())));
      if (Status s = r.read_colon(); !s) return s;
      if (Status s = r.read_null("unit"); !s) return s;
      if (Status s = r.end_variant_object(); !s) return s;
      out = *v;
      return {};
    }
    return std::unexpected(r.expected_value_here());
  }
  template <class Node>
  static Status read(const Node& n, E& out) {
    if (const std::string* s = n.if_string()) {
      auto v = internal::variant_named<E>(*s);
      if (!v) return std::unexpected(std::move(v.error()));
      out = *v;
      return {};
    }
    if (const auto* object = n.if_object()) {
      if (object->size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
      const auto& [key, value] = *object->begin();
      auto v = internal::variant_named<E>(key);
      if (!v) return std::unexpected(std::move(v.error()));
      if (!is_unit(value)) return std::unexpected(invalid_type(describe(value), "unit"));
      out = *v;
      return {};
    }
    return std::unexpected(invalid_type(describe(n), "string or map"));
  }
  template <class W>
  static void write(W& w, E v) { w.string(enum_name(v)); }
  static void debug(std::string& out, E v) {
    for (const auto& var : Describe<E>::variants) {
      if (var.value == v) {
        out += var.debug_name.empty() ? var.name : var.debug_name;
        return;
      }
    }
    out += "?";
  }

 private:
  // The payload of a variant without data: null, and in buffered content
  // also an empty object.
  static bool is_unit(const Value& v) { return v.is_null(); }
  static bool is_unit(const Content& c) {
    if (c.is_null()) return true;
    const auto* o = c.if_object();
    return o != nullptr && o->empty();
  }
};

}  // namespace osprane::json
