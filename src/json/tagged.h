// Enumerations whose variants carry data, declared once like records.
//
// The C++ type is a std::variant, or a class deriving from one, with one
// alternative per variant in declaration order:
//
//   struct MaskShape : std::variant<Brush, Linear, Sky> { using variant::variant; };
// declared with the words of json/describe.h:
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
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

#include "json/record.h"

namespace osprane::json {

namespace internal {

template <class... A>
std::variant<A...>& variant_base(std::variant<A...>& v) { return v; }
template <class... A>
const std::variant<A...>& variant_base(const std::variant<A...>& v) { return v; }

template <class T>
std::string_view alternative_debug_name(std::size_t i) {
  static const auto names = std::apply(
      [](const auto&... a) {
        return std::array<std::string_view, sizeof...(a)>{(a.debug_name.empty() ? a.name : a.debug_name)...};
      },
      Describe<T>::alternatives);
  return names[i];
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

// ---- Internally tagged variants as data -------------------------------

// One alternative: its record, and access to it inside the variant.
struct AlternativeInfo {
  const RecordInfo* record;
  // Makes the alternative the variant's value, default-built; returns it.
  void* (*emplace)(void* variant);
  // The alternative, when it is the variant's value.
  const void* (*get)(const void* variant);
};

struct TaggedInfo {
  std::string_view tag;
  std::span<const AlternativeInfo> alternatives;
  const std::string_view* names;        // the tags
  const std::string_view* debug_names;  // the names in debug texts
  const std::string* expected;          // "struct variant MaskShape::Linear", per alternative
  std::string expected_union;           // "internally tagged enum MaskShape"
};

// The one reader per path, writer and debug text of every internally
// tagged variant (json/tagged.cpp). The buffered path also takes an index
// as the tag.
Status read_tagged(TextReader& r, void* out, const TaggedInfo& info);
Status read_tagged(const Content& c, void* out, const TaggedInfo& info, bool allow_index);
void write_tagged(Writer& w, const void* v, std::size_t index, const TaggedInfo& info);
void debug_tagged(std::string& out, const void* v, std::size_t index, const TaggedInfo& info);

template <class T, std::size_t I>
constexpr AlternativeInfo make_alternative_info() {
  return {&kRecordInfo<alternative_type<T, I>>,
          [](void* v) -> void* { return &variant_base(*static_cast<T*>(v)).template emplace<I>(); },
          [](const void* v) -> const void* { return std::get_if<I>(&variant_base(*static_cast<const T*>(v))); }};
}

template <class T, std::size_t... I>
constexpr std::array<AlternativeInfo, sizeof...(I)> make_alternatives(std::index_sequence<I...>) {
  return {make_alternative_info<T, I>()...};
}

template <class T>
inline constexpr auto kAlternatives = make_alternatives<T>(std::make_index_sequence<alternative_count<T>()>{});

template <class T>
const TaggedInfo& tagged_info() {
  static const TaggedInfo info = [] {
    static std::array<std::string_view, alternative_count<T>()> debug_names;
    static std::array<std::string, alternative_count<T>()> expected;
    for (std::size_t i = 0; i < debug_names.size(); ++i) {
      debug_names[i] = alternative_debug_name<T>(i);
      expected[i] = "struct variant " + std::string(Describe<T>::name) + "::" + std::string(debug_names[i]);
    }
    return TaggedInfo{Describe<T>::tag,
                      std::span<const AlternativeInfo>(kAlternatives<T>),
                      alternative_names<T>().data(),
                      debug_names.data(),
                      expected.data(),
                      "internally tagged enum " + std::string(Describe<T>::name)};
  }();
  return info;
}

}  // namespace internal

template <InternallyTagged T>
struct DescribedCodec<T> {
  static Status read(TextReader& r, T& out) { return internal::read_tagged(r, &out, internal::tagged_info<T>()); }
  static Status read(const Value& v, T& out) {
    return internal::read_tagged(to_content(v), &out, internal::tagged_info<T>(), /*allow_index=*/false);
  }
  static Status read(const Content& c, T& out) {
    return internal::read_tagged(c, &out, internal::tagged_info<T>(), /*allow_index=*/true);
  }
  static void write(Writer& w, const T& v) {
    internal::write_tagged(w, &v, internal::variant_base(v).index(), internal::tagged_info<T>());
  }
  static void debug(std::string& out, const T& v) {
    internal::debug_tagged(out, &v, internal::variant_base(v).index(), internal::tagged_info<T>());
  }
};

template <DescribedUnion T>
  requires(!InternallyTagged<T>)
struct DescribedCodec<T> {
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
  static void write(Writer& w, const T& v) {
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
