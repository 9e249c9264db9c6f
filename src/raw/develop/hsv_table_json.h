// The JSON form of a hue/saturation/value table, as stored camera profiles
// hold it: an object with hue_divisions, sat_divisions, val_divisions,
// srgb_value and data (three-number arrays), all required, or an array of
// the five values in that order. Reading refuses a table that lookups could
// not use: no hue or saturation division, divisions or entries beyond the
// DNG tag limits, or entries that are not finite or beyond the entry
// magnitude limit.
#pragma once

#include <string>

#include "json/record.h"
#include "raw/hsv_table.h"

template <>
struct osprane::json::Describe<osprane::raw::profile::HsvTable> {
  using T = osprane::raw::profile::HsvTable;
  static constexpr std::string_view name = "HsvTable";
  static constexpr auto fields = std::make_tuple(
      field("hue_divisions", &T::hue_divisions).required(), field("sat_divisions", &T::sat_divisions).required(),
      field("val_divisions", &T::val_divisions).required(), field("srgb_value", &T::srgb_value).required(),
      field("data", &T::data).required());
};

namespace osprane::json {

template <>
struct Codec<raw::profile::HsvTable> {
  using T = raw::profile::HsvTable;

  // Nothing when the table is usable, else why not.
  static Status check(const T& t) {
    using raw::profile::kMaxDivisions;
    using raw::profile::kMaxEntries;
    if (t.hue_divisions < 1 || t.sat_divisions < 1)
      return std::unexpected(custom_error("an HsvTable needs at least one hue and one saturation division"));
    if (t.hue_divisions > kMaxDivisions || t.sat_divisions > kMaxDivisions || t.val_divisions > kMaxDivisions ||
        t.hue_divisions * t.sat_divisions * std::max<std::size_t>(t.val_divisions, 1) > kMaxEntries ||
        t.data.size() > kMaxEntries)
      return std::unexpected(custom_error("HsvTable too large"));
    for (const auto& entry : t.data)
      if (!T::usable(entry)) return std::unexpected(custom_error("HsvTable entry is not a usable number"));
    return {};
  }
  template <class Input>
  static Status read_checked(Input& in, T& out) {
    if (Status s = read_record(in, out, internal::struct_expected<T>()); !s) return s;
    return check(out);
  }
  static Status read(TextReader& r, T& out) {
    if (Status s = read_record(r, out, internal::struct_expected<T>()); !s) return s;
    if (Status s = check(out); !s) return std::unexpected(r.error_here(std::move(s.error())));
    return {};
  }
  static Status read(const Value& v, T& out) { return read_checked(v, out); }
  static Status read(const Content& c, T& out) { return read_checked(c, out); }
  template <class W>
  static void write(W& w, const T& v) {
    w.begin_object();
    write_record_fields(w, v);
    w.end_object();
  }
  static void debug(std::string& out, const T& v) { debug_record(out, v, Describe<T>::name); }
};

}  // namespace osprane::json
