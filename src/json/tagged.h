// Enumerations whose variants carry data, declared once like records.
//
// The C++ type is a std::variant, or a class deriving from one, with one
// alternative per variant in declaration order:
//
//   struct MaskShape : std::variant<Brush, Linear, Sky> { using variant::variant; };
//   template <> struct osprane::json::Describe<MaskShape> {
//     static constexpr std::string_view name = "MaskShape";
//     static constexpr std::string_view tag = "kind";      // internally tagged
//     static constexpr auto alternatives = std::make_tuple(
//         alternative<Brush>("brush", "Brush"),  // JSON tag, debug/expectation name
//         alternative<Linear>("linear", "Linear"),
//         alternative<Sky>("sky", "Sky"));         // Sky: a record with no fields
//   };
//
// Internally tagged (Describe has `tag`): every alternative is a described
// record, written {"kind":"linear",<its fields>}; read from an object whose
// tag member may stand anywhere (the other members are held back, then read
// as the variant's record, "struct variant MaskShape::Linear"), or from an
// array whose first element is the tag and whose other elements are the
// record's array form. The buffered path also takes the variant's index as
// the tag. Errors: "internally tagged enum MaskShape" for other JSON types,
// "missing field `kind`", "duplicate field `kind`", "unknown variant ...",
// "variant identifier" for a tag that is not a string.
//
// Externally tagged (no `tag`): an alternative of an empty type is a unit
// variant written as its name; any other is written {"Name":payload}. Read
// from the name (unit variants), or from an object with a single key, the
// name, whose value is null for a unit variant (or {} in buffered content)
// and the payload otherwise.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

#include "json/record.h"

namespace osprane::json {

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

template <class T>
concept DescribedUnion = requires {
  { Describe<T>::name } -> std::convertible_to<std::string_view>;
  Describe<T>::alternatives;
};

template <class T>
concept InternallyTagged = DescribedUnion<T> && requires {
  { Describe<T>::tag } -> std::convertible_to<std::string_view>;
};

namespace internal {

template <class... A>
std::variant<A...>& variant_base(std::variant<A...>& v) { return v; }
template <class... A>
const std::variant<A...>& variant_base(const std::variant<A...>& v) { return v; }

template <class T>
constexpr std::size_t alternative_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Describe<T>::alternatives)>>;
}

template <class T>
const std::array<std::string_view, alternative_count<T>()>& alternative_names() {
  static const auto names = std::apply(
      [](const auto&... a) { return std::array<std::string_view, sizeof...(a)>{a.name...}; },
      Describe<T>::alternatives);
  return names;
}

template <class T>
std::string_view alternative_debug_name(std::size_t i) {
  static const auto names = std::apply(
      [](const auto&... a) {
        return std::array<std::string_view, sizeof...(a)>{(a.debug_name.empty() ? a.name : a.debug_name)...};
      },
      Describe<T>::alternatives);
  return names[i];
}

// "struct variant MaskShape::Linear", per alternative.
template <class T>
const std::string& struct_variant_expected(std::size_t i) {
  static const auto texts = [] {
    std::array<std::string, alternative_count<T>()> out;
    for (std::size_t k = 0; k < out.size(); ++k) {
      out[k] = "struct variant " + std::string(Describe<T>::name) + "::" + std::string(alternative_debug_name<T>(k));
    }
    return out;
  }();
  return texts[i];
}

template <class T>
Result<std::size_t> alternative_named(std::string_view name) {
  const auto& names = alternative_names<T>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::unexpected(unknown_variant(name, names.data(), names.size()));
}

// Calls f(std::integral_constant<size_t, I>) for a runtime index.
template <class T, class F>
Status with_alternative(std::size_t index, F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    Status result;
    (void)((index == I ? (result = f(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
    return result;
  }(std::make_index_sequence<alternative_count<T>()>{});
}

template <class T, std::size_t I>
using alternative_type = typename std::remove_cvref_t<decltype(std::get<I>(Describe<T>::alternatives))>::type;

// Internally tagged: reads the chosen alternative from the held-back content.
template <class T>
Status read_tagged_rest(const Content& rest, std::size_t index, T& out) {
  return with_alternative<T>(index, [&](auto ic) -> Status {
    constexpr std::size_t I = decltype(ic)::value;
    auto& base = variant_base(out);
    auto& alt = base.template emplace<I>();
    return read_record(rest, alt, struct_variant_expected<T>(I));
  });
}

template <class T>
const std::string& tagged_expected() {
  static const std::string text = "internally tagged enum " + std::string(Describe<T>::name);
  return text;
}

// The tag's value in content: a name, or (buffered content only) an index.
template <class T>
Result<std::size_t> tag_of(const Content& value, bool allow_index) {
  if (const std::string* s = value.if_string()) return alternative_named<T>(*s);
  if (allow_index) {
    if (const std::uint64_t* u = value.if_u64()) {
      constexpr std::size_t n = alternative_count<T>();
      if (*u < n) return static_cast<std::size_t>(*u);
      return std::unexpected(invalid_value(describe(value), "variant index 0 <= i < " + std::to_string(n)));
    }
  }
  return std::unexpected(invalid_type(describe(value), "variant identifier"));
}

template <class T>
Status read_tagged_content(const Content& c, T& out, bool allow_index) {
  const std::string_view tag = Describe<T>::tag;
  if (const auto* object = c.if_object()) {
    std::optional<std::size_t> index;
    Content::Object rest;
    for (const auto& [key, value] : *object) {
      if (key == tag) {
        if (index) return std::unexpected(duplicate_field(tag));
        auto i = tag_of<T>(value, allow_index);
        if (!i) return std::unexpected(std::move(i.error()));
        index = *i;
      } else {
        rest.emplace_back(key, value);
      }
    }
    if (!index) return std::unexpected(missing_field(tag));
    return read_tagged_rest(Content(std::move(rest)), *index, out);
  }
  if (const auto* array = c.if_array()) {
    if (array->empty()) return std::unexpected(missing_field(tag));
    auto i = tag_of<T>(array->front(), allow_index);
    if (!i) return std::unexpected(std::move(i.error()));
    return read_tagged_rest(Content(Content::Array(array->begin() + 1, array->end())), *i, out);
  }
  return std::unexpected(invalid_type(describe(c), tagged_expected<T>()));
}

}  // namespace internal

template <InternallyTagged T>
struct Codec<T> {
  static Status read(TextReader& r, T& out) {
    const std::string_view tag = Describe<T>::tag;
    auto form = r.begin_record(internal::tagged_expected<T>());
    if (!form) return std::unexpected(std::move(form.error()));
    std::optional<std::size_t> index;
    auto read_tag = [&]() -> Status {
      auto name = r.read_string("variant identifier");
      if (!name) return std::unexpected(std::move(name.error()));
      auto i = internal::alternative_named<T>(*name);
      if (!i) return std::unexpected(r.error_here(std::move(i.error())));
      index = *i;
      return {};
    };
    Content rest;
    if (*form == RecordForm::Object) {
      Content::Object members;
      while (true) {
        auto key = r.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        if (**key == tag) {
          if (index) return std::unexpected(r.error_here(duplicate_field(tag)));
          if (Status s = r.read_colon(); !s) return s;
          if (Status s = read_tag(); !s) return s;
          continue;
        }
        std::string k(**key);
        if (Status s = r.read_colon(); !s) return s;
        auto value = r.read_content();
        if (!value) return std::unexpected(std::move(value.error()));
        members.emplace_back(std::move(k), std::move(*value));
      }
      if (Status s = r.end_object(); !s) return s;
      if (!index) return std::unexpected(r.error_here(missing_field(tag)));
      rest = Content(std::move(members));
    } else {
      auto more = r.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) {
        if (Status s = r.end_array(); !s) return s;
        return std::unexpected(r.error_here(missing_field(tag)));
      }
      if (Status s = read_tag(); !s) return s;
      Content::Array elements;
      while (true) {
        auto next = r.next_element();
        if (!next) return std::unexpected(std::move(next.error()));
        if (!*next) break;
        auto value = r.read_content();
        if (!value) return std::unexpected(std::move(value.error()));
        elements.push_back(std::move(*value));
      }
      if (Status s = r.end_array(); !s) return s;
      rest = Content(std::move(elements));
    }
    Status s = internal::read_tagged_rest(rest, *index, out);
    if (!s) return std::unexpected(r.error_here(std::move(s.error())));
    return {};
  }
  static Status read(const Value& v, T& out) {
    return internal::read_tagged_content(to_content(v), out, /*allow_index=*/false);
  }
  static Status read(const Content& c, T& out) {
    return internal::read_tagged_content(c, out, /*allow_index=*/true);
  }
  template <class W>
  static void write(W& w, const T& v) {
    const auto& base = internal::variant_base(v);
    w.begin_object();
    w.key(Describe<T>::tag);
    w.string(internal::alternative_names<T>()[base.index()]);
    std::visit([&](const auto& alt) { write_record_fields(w, alt); }, base);
    w.end_object();
  }
  static void debug(std::string& out, const T& v) {
    const auto& base = internal::variant_base(v);
    const std::string_view name = internal::alternative_debug_name<T>(base.index());
    std::visit([&](const auto& alt) { debug_record(out, alt, name); }, base);
  }
};

template <DescribedUnion T>
  requires(!InternallyTagged<T>)
struct Codec<T> {
  static Status read(TextReader& r, T& out) {
    auto next = r.peek();
    if (next == '"') {
      auto name = r.read_string("variant identifier");
      if (!name) return std::unexpected(std::move(name.error()));
      auto i = internal::alternative_named<T>(*name);
      if (!i) return std::unexpected(r.error_here(std::move(i.error())));
      Status s = emplace_unit(*i, out);
      if (!s) return std::unexpected(r.error_here(std::move(s.error())));
      return {};
    }
    if (next == '{') {
      if (Status s = r.begin_object(); !s) return s;
      auto name = r.read_string("variant identifier");
      if (!name) return std::unexpected(std::move(name.error()));
      auto i = internal::alternative_named<T>(*name);
      if (!i) return std::unexpected(r.error_here(std::move(i.error())));
      if (Status s = r.read_colon(); !s) return s;
      Status s = internal::with_alternative<T>(*i, [&](auto ic) -> Status {
        constexpr std::size_t I = decltype(ic)::value;
        using A = internal::alternative_type<T, I>;
        auto& alt = internal::variant_base(out).template emplace<I>();
        if constexpr (std::is_empty_v<A>) {
          (void)alt;
          return r.read_null("unit");
        } else {
          return json::read(r, alt);
        }
      });
      if (!s) return s;
      return r.end_variant_object();
    }
    return std::unexpected(r.expected_value_here());
  }
  template <class Node>
  static Status read(const Node& n, T& out) {
    if (const std::string* s = n.if_string()) {
      auto i = internal::alternative_named<T>(*s);
      if (!i) return std::unexpected(std::move(i.error()));
      return emplace_unit(*i, out);
    }
    if (const auto* object = n.if_object()) {
      if (object->size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
      const auto& [key, value] = *object->begin();
      auto i = internal::alternative_named<T>(key);
      if (!i) return std::unexpected(std::move(i.error()));
      return internal::with_alternative<T>(*i, [&](auto ic) -> Status {
        constexpr std::size_t I = decltype(ic)::value;
        using A = internal::alternative_type<T, I>;
        auto& alt = internal::variant_base(out).template emplace<I>();
        if constexpr (std::is_empty_v<A>) {
          (void)alt;
          if (!is_unit(value)) return std::unexpected(invalid_type(describe(value), "unit"));
          return {};
        } else {
          return json::read(value, alt);
        }
      });
    }
    return std::unexpected(invalid_type(describe(n), "string or map"));
  }
  template <class W>
  static void write(W& w, const T& v) {
    const auto& base = internal::variant_base(v);
    const std::string_view name = internal::alternative_names<T>()[base.index()];
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          if constexpr (std::is_empty_v<A>) {
            w.string(name);
          } else {
            w.begin_object();
            w.key(name);
            json::write(w, alt);
            w.end_object();
          }
        },
        base);
  }
  static void debug(std::string& out, const T& v) {
    const auto& base = internal::variant_base(v);
    out += internal::alternative_debug_name<T>(base.index());
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          if constexpr (!std::is_empty_v<A>) {
            out += '(';
            json::debug(out, alt);
            out += ')';
          }
        },
        base);
  }

 private:
  static Status emplace_unit(std::size_t index, T& out) {
    return internal::with_alternative<T>(index, [&](auto ic) -> Status {
      constexpr std::size_t I = decltype(ic)::value;
      using A = internal::alternative_type<T, I>;
      if constexpr (std::is_empty_v<A>) {
        internal::variant_base(out).template emplace<I>();
        return {};
      } else {
        return std::unexpected(invalid_type("unit variant", "newtype variant"));
      }
    });
  }
  static bool is_unit(const Value& v) { return v.is_null(); }
  static bool is_unit(const Content& c) {
    if (c.is_null()) return true;
    const auto* o = c.if_object();
    return o != nullptr && o->empty();
  }
};

}  // namespace osprane::json
