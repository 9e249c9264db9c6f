// The words a record, an enumeration or a variant is declared with: one
// specialisation of Describe<T> lists the fields (key, member, options), the
// names of an enumeration's values or the alternatives of a variant. This
// header only declares; json/record.h and json/tagged.h turn a declaration
// into readers, writers and debug text. See json/record.h for the forms.
//
//   template <> struct osprane::json::Describe<Light> {
//     static constexpr std::string_view name = "Light";
//     static constexpr auto fields = std::make_tuple(
//         field("exposure", &Light::exposure),
//         field("note", &Light::note).skip_if_none());
//   };
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/declare.h"

namespace osprane::json {

template <class T>
struct Describe;

// ---- Fields of records ------------------------------------------------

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

// ---- Values of enumerations -------------------------------------------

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

// ---- Alternatives of variants (see json/tagged.h) ---------------------

template <class A>
struct Alternative {
  using type = A;
  std::string_view name;        // the JSON tag or key
  std::string_view debug_name;  // the name in debug and expectation texts; empty: `name`
};

template <class A>
constexpr Alternative<A> alternative(std::string_view name, std::string_view debug_name = {}) {
  return {name, debug_name};
}

// ---- What a declaration is --------------------------------------------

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

template <class T>
concept DescribedUnion = requires {
  { Describe<T>::name } -> std::convertible_to<std::string_view>;
  Describe<T>::alternatives;
};

template <class T>
concept InternallyTagged = DescribedUnion<T> && requires {
  { Describe<T>::tag } -> std::convertible_to<std::string_view>;
};

template <class T>
concept Described = DescribedRecord<T> || DescribedEnum<T> || DescribedUnion<T>;

// The record's default value, built each time it is called.
template <class T>
T make_default() {
  if constexpr (requires { { Describe<T>::make_default() } -> std::convertible_to<T>; }) {
    return Describe<T>::make_default();
  } else {
    return T{};
  }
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

// The record's keys in declaration order.
template <class T>
const std::array<std::string_view, field_count<T>()>& field_keys() {
  static const auto keys = std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
      Describe<T>::fields);
  return keys;
}

template <class T>
constexpr std::size_t alternative_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Describe<T>::alternatives)>>;
}

// The variant's JSON tags in declaration order.
template <class T>
const std::array<std::string_view, alternative_count<T>()>& alternative_names() {
  static const auto names = std::apply(
      [](const auto&... a) { return std::array<std::string_view, sizeof...(a)>{a.name...}; },
      Describe<T>::alternatives);
  return names;
}

}  // namespace internal

}  // namespace osprane::json
