// The one reader per path, writer and debug text of every declared record
// and enumeration, driven by the tables json/record.h builds from the
// declarations.
#include "json/record.h"

#include <bitset>

#include "base/contract.h"

namespace osprane::json::internal {

namespace {

// More fields than this in one record would need a larger set of seen keys.
constexpr std::size_t kMaxFields = 256;
using Seen = std::bitset<kMaxFields>;

int find_field(const RecordInfo& info, std::string_view key) {
  for (std::size_t i = 0; i < info.fields.size(); ++i) {
    if (info.fields[i].key == key) return static_cast<int>(i);
  }
  return -1;
}

std::string with_elements(std::string_view expected, std::size_t n) {
  return std::string(expected) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

// Fields not given: the first required one fails; the others take their
// missing-key value (the default is already in place).
Status finish_missing(const RecordInfo& info, const Seen& seen, void* out) {
  for (std::size_t i = 0; i < info.fields.size(); ++i) {
    if (seen[i]) continue;
    const FieldInfo& f = info.fields[i];
    if (f.required) return std::unexpected(missing_field(f.key));
    if (f.missing) f.missing(f.member(out));
  }
  return {};
}

// Array form, elements ran out at `given`: the remaining fields take their
// missing values, or a required one fails with the invalid length.
Status finish_short(const RecordInfo& info, std::size_t given, std::string_view expected, void* out) {
  for (std::size_t i = given; i < info.fields.size(); ++i) {
    const FieldInfo& f = info.fields[i];
    if (f.required) return std::unexpected(invalid_length(i, with_elements(expected, info.fields.size())));
    if (f.missing) f.missing(f.member(out));
  }
  return {};
}

Status read_member(const FieldInfo& f, const Value& v, void* out) { return f.ops->read_value(v, f.member(out)); }
Status read_member(const FieldInfo& f, const Content& c, void* out) { return f.ops->read_content(c, f.member(out)); }

template <class Node>
Status read_record_node(const Node& node, void* out, const RecordInfo& info, std::string_view expected) {
  const std::size_t n = info.fields.size();
  if (const auto* object = node.if_object()) {
    info.reset(out);
    Seen seen;
    for (const auto& [key, value] : *object) {
      const int index = find_field(info, key);
      if (index < 0) {
        if (info.deny_unknown) return std::unexpected(unknown_field(key, info.keys, n));
        continue;
      }
      if (seen[static_cast<std::size_t>(index)]) return std::unexpected(duplicate_field(key));
      seen[static_cast<std::size_t>(index)] = true;
      if (Status s = read_member(info.fields[static_cast<std::size_t>(index)], value, out); !s) return s;
    }
    return finish_missing(info, seen, out);
  }
  if (const auto* array = node.if_array()) {
    info.reset(out);
    const std::size_t given = std::min(array->size(), n);
    for (std::size_t i = 0; i < given; ++i) {
      if (Status s = read_member(info.fields[i], (*array)[i], out); !s) return s;
    }
    if (given < n) return finish_short(info, given, expected, out);
    if (array->size() > n) return std::unexpected(too_long(node, array->size(), n));
    return {};
  }
  return std::unexpected(invalid_type(describe(node), expected));
}

Result<std::size_t> variant_named(std::string_view name, const std::string_view* names, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (names[i] == name) return i;
  }
  return std::unexpected(unknown_variant(name, names, count));
}

// The payload of a variant without data: null, and in buffered content
// also an empty object.
bool is_unit(const Value& v) { return v.is_null(); }
bool is_unit(const Content& c) {
  if (c.is_null()) return true;
  const auto* o = c.if_object();
  return o != nullptr && o->empty();
}

template <class Node>
Result<std::size_t> read_variant_node(const Node& n, const std::string_view* names, std::size_t count) {
  if (const std::string* s = n.if_string()) return variant_named(*s, names, count);
  if (const auto* object = n.if_object()) {
    if (object->size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
    const auto& [key, value] = *object->begin();
    auto index = variant_named(key, names, count);
    if (!index) return index;
    if (!is_unit(value)) return std::unexpected(invalid_type(describe(value), "unit"));
    return index;
  }
  return std::unexpected(invalid_type(describe(n), "string or map"));
}

}  // namespace

void debug_only_member() { base::contract_fail("a field with a debug-only codec was read or written"); }

Status read_record(TextReader& r, void* out, const RecordInfo& info, std::string_view expected) {
  const std::size_t n = info.fields.size();
  base::require(n <= kMaxFields, "json: a record has more fields than the reader tracks");
  auto form = r.begin_record(expected);
  if (!form) return std::unexpected(std::move(form.error()));
  info.reset(out);
  if (*form == RecordForm::Object) {
    Seen seen;
    // Keys mostly stand in the order they are declared (and written in):
    // try the field after the last one first.
    std::size_t hint = 0;
    while (true) {
      int index;
      if (hint < n && r.try_key(info.fields[hint].key)) {
        index = static_cast<int>(hint);
      } else {
        auto key = r.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        index = find_field(info, **key);
        if (index < 0) {
          if (info.deny_unknown) return std::unexpected(r.error_here(unknown_field(**key, info.keys, n)));
          if (Status s = r.read_colon(); !s) return s;
          if (Status s = r.skip_value(); !s) return s;
          continue;
        }
      }
      const auto i = static_cast<std::size_t>(index);
      if (seen[i]) return std::unexpected(r.error_here(duplicate_field(info.fields[i].key)));
      hint = i + 1;
      seen[i] = true;
      if (Status s = r.read_colon(); !s) return s;
      const FieldInfo& f = info.fields[i];
      if (Status s = f.ops->read_text(r, f.member(out)); !s) return s;
    }
    if (Status s = r.end_object(); !s) return s;
    if (Status s = finish_missing(info, seen, out); !s) return std::unexpected(r.error_here(std::move(s.error())));
    return {};
  }
  std::size_t given = 0;
  for (; given < n; ++given) {
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    const FieldInfo& f = info.fields[given];
    if (Status s = f.ops->read_text(r, f.member(out)); !s) return s;
  }
  if (given < n) {
    if (Status s = r.end_array(); !s) return s;
    if (Status s = finish_short(info, given, expected, out); !s) return std::unexpected(r.error_here(std::move(s.error())));
    return {};
  }
  return r.end_array();
}

Status read_record(const Value& v, void* out, const RecordInfo& info, std::string_view expected) {
  base::require(info.fields.size() <= kMaxFields, "json: a record has more fields than the reader tracks");
  return read_record_node(v, out, info, expected);
}

Status read_record(const Content& c, void* out, const RecordInfo& info, std::string_view expected) {
  base::require(info.fields.size() <= kMaxFields, "json: a record has more fields than the reader tracks");
  return read_record_node(c, out, info, expected);
}

void write_record_fields(Writer& w, const void* record, const RecordInfo& info) {
  // The fields are only looked at; the accessors take a non-const record.
  void* fields_of = const_cast<void*>(record);
  const bool scan_only = w.options().scan_only;
  for (const FieldInfo& f : info.fields) {
    const void* value = f.member(fields_of);
    // The left-out test looks at the value actually written, so that a
    // sanitised document reads back and writes again to the same bytes.
    if (f.ops->non_finite != nullptr && w.options().sanitise_non_finite && f.ops->non_finite(value)) {
      report_sanitised(w.options(), f.key);
      value = f.ops->sanitise_to_default ? f.member(const_cast<void*>(info.shared_default())) : f.ops->blank;
    }
    if (scan_only && f.ops->plain_number) continue;
    if (f.skip != nullptr && f.skip(value)) continue;
    w.key(f.key);
    f.ops->write(w, value);
  }
}

void debug_record(std::string& out, const void* record, const RecordInfo& info, std::string_view name) {
  out += name;
  if (info.fields.empty()) return;
  out += " { ";
  void* fields_of = const_cast<void*>(record);
  bool first = true;
  for (const FieldInfo& f : info.fields) {
    if (!first) out += ", ";
    first = false;
    out += f.key;
    out += ": ";
    f.ops->debug(out, f.member(fields_of));
  }
  out += " }";
}

bool merge_record(const Value& patch, void* out, const RecordInfo& info) {
  const Value::Object* object = patch.if_object();
  if (object == nullptr || info.fields.size() > kMaxFields) return false;
  Seen patched;
  for (const auto& [key, value] : *object) {
    const int index = find_field(info, key);
    if (index < 0) {
      if (info.deny_unknown) return false;
      continue;
    }
    patched[static_cast<std::size_t>(index)] = true;
    const FieldInfo& f = info.fields[static_cast<std::size_t>(index)];
    void* member = f.member(out);
    if (f.ops->non_finite != nullptr && f.ops->non_finite(member)) return false;
    const bool written = f.skip == nullptr || !f.skip(member);
    if (written && value.is_object()) {
      // Object onto object: merged key by key, which only a record's own
      // fields can follow here.
      if (f.ops->record == nullptr || !merge_record(value, member, *f.ops->record())) return false;
      continue;
    }
    // A left-out member, or a value that is no object, is read from the
    // patch's value alone.
    if (!f.ops->read_value(value, member)) return false;
  }
  // Members the patch does not name: a written one reads back as it is; a
  // left-out one reads as a missing key does.
  for (std::size_t i = 0; i < info.fields.size(); ++i) {
    if (patched[i]) continue;
    const FieldInfo& f = info.fields[i];
    void* member = f.member(out);
    if (f.ops->non_finite != nullptr && f.ops->non_finite(member)) return false;
    if (f.skip == nullptr || !f.skip(member)) continue;
    if (f.required || f.ops->assign == nullptr) return false;
    if (f.missing != nullptr) {
      f.missing(member);
    } else {
      f.ops->assign(member, f.member(const_cast<void*>(info.shared_default())));
    }
  }
  return true;
}

Result<std::size_t> read_variant_index(TextReader& r, const std::string_view* names, std::size_t count) {
  const auto next = r.peek();
  if (next == '"') {
    auto name = r.read_string("variant identifier");
    if (!name) return std::unexpected(std::move(name.error()));
    auto index = variant_named(*name, names, count);
    if (!index) return std::unexpected(r.error_here(std::move(index.error())));
    return index;
  }
  if (next == '{') {
    if (Status s = r.begin_object(); !s) return std::unexpected(std::move(s.error()));
    auto name = r.read_string("variant identifier");
    if (!name) return std::unexpected(std::move(name.error()));
    auto index = variant_named(*name, names, count);
    if (!index) return std::unexpected(r.error_here(std::move(index.error())));
    if (Status s = r.read_colon(); !s) return std::unexpected(std::move(s.error()));
    if (Status s = r.read_null("unit"); !s) return std::unexpected(std::move(s.error()));
    if (Status s = r.end_variant_object(); !s) return std::unexpected(std::move(s.error()));
    return index;
  }
  return std::unexpected(r.expected_value_here());
}

Result<std::size_t> read_variant_index(const Value& v, const std::string_view* names, std::size_t count) {
  return read_variant_node(v, names, count);
}

Result<std::size_t> read_variant_index(const Content& c, const std::string_view* names, std::size_t count) {
  return read_variant_node(c, names, count);
}

}  // namespace osprane::json::internal
