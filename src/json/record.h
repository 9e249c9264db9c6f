// Records and enumerations declared once. A record lists its fields (key,
// member, options) in a specialisation of Describe<T> (json/describe.h);
// from that one list come the readers of the three paths, the writer to
// every target and the debug text. See record_example_test.cpp for a
// worked example.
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
//
// One reader per path and one writer, compiled once (json/record.cpp), do
// the work for every record; a declaration adds only a table of its fields
// and a few small functions per field. A type used in many files also
// declares its entry points once (json/declare.h), so that even the table
// is built in one .cpp only.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/codec.h"
#include "json/describe.h"

namespace osprane::json {

// The record's default value, built once for the whole program; for the
// writer's left-out and sanitising checks.
template <class T>
const T& shared_default() {
  static const T value = make_default<T>();
  return value;
}

namespace internal {

// ---- A record's fields as data ----------------------------------------

struct RecordInfo;

}  // namespace internal

template <class T>
struct DescribedCodec;

namespace internal {

// What the compiled reader and writer do with a member of one type (with
// one codec), wherever it occurs.
struct MemberOps {
  Status (*read_text)(TextReader& r, void* member);
  Status (*read_value)(const Value& v, void* member);
  Status (*read_content)(const Content& c, void* member);
  void (*write)(Writer& w, const void* member);
  void (*debug)(std::string& out, const void* member);
  // For a floating-point member, or an optional one: true when the value
  // is a NaN or an infinity. Null for other types.
  bool (*non_finite)(const void* member);
  // What the stored form writes in place of a non-finite value: the record
  // default's value of the field, or else `blank` (an absent optional).
  bool sanitise_to_default;
  const void* blank;
  // For a member that is itself a declared record read by the record
  // reader: its field table, for merging a patch into it in place. Null
  // for every other member.
  const RecordInfo* (*record)() = nullptr;
  // Assigns one member of this type from another.
  void (*assign)(void* to, const void* from) = nullptr;
  // A floating-point member, or an optional one, with its own type's codec:
  // once found finite, writing it reports nothing more.
  bool plain_number = false;
};

// One field of one record.
struct FieldInfo {
  std::string_view key;
  bool required;
  void* (*member)(void* record);
  const MemberOps* ops;
  // True when the value is left out of the output; null: always written.
  bool (*skip)(const void* member);
  // Sets the value a missing key reads as; null: the default's value stays.
  void (*missing)(void* member);
};

struct RecordInfo {
  std::span<const FieldInfo> fields;
  const std::string_view* keys;  // the fields' keys, for error texts
  bool deny_unknown;
  void (*reset)(void* record);  // to the record default
  const void* (*shared_default)();
};

// The one reader per path, writer and debug text of every record
// (json/record.cpp). `out` is reset to the record default first.
Status read_record(TextReader& r, void* out, const RecordInfo& info, std::string_view expected);
Status read_record(const Value& v, void* out, const RecordInfo& info, std::string_view expected);
Status read_record(const Content& c, void* out, const RecordInfo& info, std::string_view expected);
void write_record_fields(Writer& w, const void* record, const RecordInfo& info);
void debug_record(std::string& out, const void* record, const RecordInfo& info, std::string_view name);

// A codec that only describes a member for the debug text (a record that
// is never stored, such as a render frame) has no readers or writer; its
// record can then only be debugged, and reading or writing it is a
// programming error.
template <class C, class M>
concept ReadableCodec = requires(const Content& c, M& out) { C::read(c, out); };
template <class C, class M>
concept WritableCodec = requires(Writer& w, const M& v) { C::write(w, v); };

[[noreturn]] void debug_only_member();

template <class M, class C>
Status read_member_text(TextReader& r, void* member) {
  if constexpr (ReadableCodec<C, M>) {
    return json::read<M, C>(r, *static_cast<M*>(member));
  } else {
    debug_only_member();
  }
}
template <class M, class C>
Status read_member_value(const Value& v, void* member) {
  if constexpr (ReadableCodec<C, M>) {
    return json::read<M, C>(v, *static_cast<M*>(member));
  } else {
    debug_only_member();
  }
}
template <class M, class C>
Status read_member_content(const Content& c, void* member) {
  if constexpr (ReadableCodec<C, M>) {
    return json::read<M, C>(c, *static_cast<M*>(member));
  } else {
    debug_only_member();
  }
}
template <class M, class C>
void write_member(Writer& w, const void* member) {
  if constexpr (WritableCodec<C, M>) {
    json::write<M, C>(w, *static_cast<const M*>(member));
  } else {
    debug_only_member();
  }
}
template <class M, class C>
void debug_member(std::string& out, const void* member) {
  json::debug<M, C>(out, *static_cast<const M*>(member));
}

template <class M>
concept OptionalFloat = requires(const M& m) {
  typename M::value_type;
  requires std::is_floating_point_v<typename M::value_type>;
  m.has_value();
};

template <class M>
bool member_non_finite(const void* member) {
  const M& m = *static_cast<const M*>(member);
  if constexpr (std::is_floating_point_v<M>) {
    return !std::isfinite(m);
  } else {
    return m && !std::isfinite(*m);
  }
}

template <class M>
inline const M kBlank{};

template <class T>
const RecordInfo* record_info_of();

template <class M>
void assign_member(void* to, const void* from) {
  *static_cast<M*>(to) = *static_cast<const M*>(from);
}

// True when the codec is the record reader's own for M, not one written
// by hand for it.
template <class M, class C>
constexpr bool reads_as_record() {
  if constexpr (DescribedRecord<M> && !DescribedUnion<M>) {
    return std::is_base_of_v<DescribedCodec<M>, C> || std::is_base_of_v<DeclaredCodec<M>, C>;
  } else {
    return false;
  }
}

template <class M, class C>
constexpr MemberOps make_member_ops() {
  MemberOps ops{&read_member_text<M, C>, &read_member_value<M, C>, &read_member_content<M, C>,
                &write_member<M, C>, &debug_member<M, C>, nullptr, false, nullptr};
  if constexpr (std::is_floating_point_v<M>) {
    ops.non_finite = &member_non_finite<M>;
    ops.sanitise_to_default = true;
    ops.plain_number = std::is_same_v<C, Codec<M>>;
  } else if constexpr (OptionalFloat<M>) {
    ops.non_finite = &member_non_finite<M>;
    ops.blank = &kBlank<M>;
    ops.plain_number = std::is_same_v<C, Codec<M>>;
  }
  if constexpr (reads_as_record<M, C>()) ops.record = &record_info_of<M>;
  if constexpr (std::is_copy_assignable_v<M>) ops.assign = &assign_member<M>;
  return ops;
}

template <class M, class C>
inline constexpr MemberOps kMemberOps = make_member_ops<M, C>();

template <class T, std::size_t I>
inline constexpr const auto& kField = std::get<I>(Describe<T>::fields);

template <class T, std::size_t I>
constexpr FieldInfo make_field_info() {
  using F = std::remove_cvref_t<decltype(kField<T, I>)>;
  using M = typename F::member_type;
  FieldInfo info{kField<T, I>.key, kField<T, I>.is_required,
                 [](void* record) -> void* { return &(static_cast<T*>(record)->*(kField<T, I>.member)); },
                 &kMemberOps<M, typename F::codec>, nullptr, nullptr};
  if constexpr (std::is_same_v<typename F::skip_type, SkipIfDefault>) {
    info.skip = [](const void* member) -> bool {
      return *static_cast<const M*>(member) == shared_default<T>().*(kField<T, I>.member);
    };
  } else if constexpr (!std::is_same_v<typename F::skip_type, NeverSkip>) {
    info.skip = [](const void* member) -> bool { return kField<T, I>.skip(*static_cast<const M*>(member)); };
  }
  if constexpr (!std::is_same_v<typename F::missing_type, FromDefault>) {
    info.missing = [](void* member) {
      if constexpr (std::is_invocable_v<decltype(kField<T, I>.missing.value)>) {
        *static_cast<M*>(member) = kField<T, I>.missing.value();
      } else {
        *static_cast<M*>(member) = static_cast<M>(kField<T, I>.missing.value);
      }
    };
  }
  return info;
}

template <class T, std::size_t... I>
constexpr std::array<FieldInfo, sizeof...(I)> make_fields(std::index_sequence<I...>) {
  return {make_field_info<T, I>()...};
}

template <class T>
inline constexpr auto kFields = make_fields<T>(std::make_index_sequence<field_count<T>()>{});

template <class T>
inline constexpr auto kKeys = std::apply(
    [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; }, Describe<T>::fields);

template <class T>
constexpr bool deny_unknown() {
  if constexpr (requires { Describe<T>::deny_unknown_fields; }) {
    return Describe<T>::deny_unknown_fields;
  } else {
    return false;
  }
}

template <class T>
void reset_record(void* record) {
  *static_cast<T*>(record) = make_default<T>();
}

template <class T>
const void* shared_default_of() {
  return &shared_default<T>();
}

template <class T>
inline constexpr RecordInfo kRecordInfo{std::span<const FieldInfo>(kFields<T>), kKeys<T>.data(), deny_unknown<T>(),
                                        &reset_record<T>, &shared_default_of<T>};

template <class T>
const RecordInfo* record_info_of() {
  return &kRecordInfo<T>;
}

// Merges an object patch into a record in place, with the result of
// writing the record to its stored form, merging the patch into that
// object key by key at every depth (objects into objects; anything else
// replaced whole) and reading the document back. Returns false where that
// equality is not certain (a patch that is not an object, a non-finite
// value met on the way, an object patched onto a member that is no record,
// a key a strict record refuses, a value that does not read): the record
// may then be half changed, and the caller takes the written route on an
// untouched copy. A record holding no non-finite number reads back from
// its stored form unchanged, which is what lets unpatched members stay.
bool merge_record(const Value& patch, void* out, const RecordInfo& info);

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
  return internal::read_record(r, &out, internal::kRecordInfo<T>, expected);
}

template <DescribedRecord T, class Node>
  requires(std::is_same_v<Node, Value> || std::is_same_v<Node, Content>)
Status read_record(const Node& node, T& out, std::string_view expected) {
  return internal::read_record(node, &out, internal::kRecordInfo<T>, expected);
}

// Merges an object patch into a record in place (internal::merge_record):
// false when the caller must take the written route on an untouched copy.
template <DescribedRecord T>
bool merge_record(const Value& patch, T& out) {
  return internal::merge_record(patch, &out, internal::kRecordInfo<T>);
}

// Writes the record's fields as object members (without the braces), for
// records and for tagged variants that add their tag first.
template <DescribedRecord T>
void write_record_fields(Writer& w, const T& v) {
  internal::write_record_fields(w, &v, internal::kRecordInfo<T>);
}

template <DescribedRecord T>
void debug_record(std::string& out, const T& v, std::string_view name) {
  internal::debug_record(out, &v, internal::kRecordInfo<T>, name);
}

// The codecs made from declarations, one per kind of declaration (the
// variants' in json/tagged.h).
template <class T>
struct DescribedCodec;

template <DescribedRecord T>
struct DescribedCodec<T> {
  static Status read(TextReader& r, T& out) { return read_record(r, out, internal::struct_expected<T>()); }
  static Status read(const Value& v, T& out) { return read_record(v, out, internal::struct_expected<T>()); }
  static Status read(const Content& c, T& out) { return read_record(c, out, internal::struct_expected<T>()); }
  static void write(Writer& w, const T& v) {
    w.begin_object();
    write_record_fields(w, v);
    w.end_object();
  }
  static void debug(std::string& out, const T& v) { debug_record(out, v, Describe<T>::name); }
};

// ---- Plain enumerations -----------------------------------------------

namespace internal {

// The index of the variant named on each path (json/record.cpp).
Result<std::size_t> read_variant_index(TextReader& r, const std::string_view* names, std::size_t count);
Result<std::size_t> read_variant_index(const Value& v, const std::string_view* names, std::size_t count);
Result<std::size_t> read_variant_index(const Content& c, const std::string_view* names, std::size_t count);

template <class E>
inline constexpr auto kVariantNames = [] {
  std::array<std::string_view, std::size(Describe<E>::variants)> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = Describe<E>::variants[i].name;
  return out;
}();

}  // namespace internal

template <DescribedEnum E>
struct DescribedCodec<E> {
  static Status read(TextReader& r, E& out) { return read_from(r, out); }
  static Status read(const Value& v, E& out) { return read_from(v, out); }
  static Status read(const Content& c, E& out) { return read_from(c, out); }
  static void write(Writer& w, E v) { w.string(enum_name(v)); }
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
  template <class Input>
  static Status read_from(Input& in, E& out) {
    const auto& names = internal::kVariantNames<E>;
    auto index = internal::read_variant_index(in, names.data(), names.size());
    if (!index) return std::unexpected(std::move(index.error()));
    out = Describe<E>::variants[*index].value;
    return {};
  }
};

// A described type that declares no entry points of its own is compiled
// wherever it is read or written.
template <Described T>
struct Codec<T> : DescribedCodec<T> {};

// The entry points of declared types (json/declare.h), compiled where the
// type's .cpp names it with OSPRANE_JSON_DEFINE.
template <class T>
Status DeclaredCodec<T>::read(TextReader& r, T& out) {
  return DescribedCodec<T>::read(r, out);
}
template <class T>
Status DeclaredCodec<T>::read(const Value& v, T& out) {
  return DescribedCodec<T>::read(v, out);
}
template <class T>
Status DeclaredCodec<T>::read(const Content& c, T& out) {
  return DescribedCodec<T>::read(c, out);
}
template <class T>
void DeclaredCodec<T>::write(Writer& w, const T& v) {
  DescribedCodec<T>::write(w, v);
}
template <class T>
void DeclaredCodec<T>::debug(std::string& out, const T& v) {
  DescribedCodec<T>::debug(out, v);
}

}  // namespace osprane::json
