// The one reader per path, writer and debug text of every internally
// tagged variant, driven by the tables json/tagged.h builds from the
// declarations.
#include "json/tagged.h"

#include <optional>

namespace osprane::json::internal {

namespace {

std::size_t alternative_count(const TaggedInfo& info) { return info.alternatives.size(); }

Result<std::size_t> alternative_named(const TaggedInfo& info, std::string_view name) {
  for (std::size_t i = 0; i < alternative_count(info); ++i) {
    if (info.names[i] == name) return i;
  }
  return std::unexpected(unknown_variant(name, info.names, alternative_count(info)));
}

// The tag's value in content: a name, or (buffered content only) an index.
Result<std::size_t> tag_of(const TaggedInfo& info, const Content& value, bool allow_index) {
  if (const std::string* s = value.if_string()) return alternative_named(info, *s);
  if (allow_index) {
    if (const std::uint64_t* u = value.if_u64()) {
      const std::size_t n = alternative_count(info);
      if (*u < n) return static_cast<std::size_t>(*u);
      return std::unexpected(invalid_value(describe(value), "variant index 0 <= i < " + std::to_string(n)));
    }
  }
  return std::unexpected(invalid_type(describe(value), "variant identifier"));
}

// Reads the chosen alternative from the held-back content.
Status read_rest(const TaggedInfo& info, const Content& rest, std::size_t index, void* out) {
  const AlternativeInfo& alternative = info.alternatives[index];
  return read_record(rest, alternative.emplace(out), *alternative.record, info.expected[index]);
}

}  // namespace

Status read_tagged(TextReader& r, void* out, const TaggedInfo& info) {
  const std::string_view tag = info.tag;
  auto form = r.begin_record(info.expected_union);
  if (!form) return std::unexpected(std::move(form.error()));
  std::optional<std::size_t> index;
  auto read_tag = [&]() -> Status {
    auto name = r.read_string("variant identifier");
    if (!name) return std::unexpected(std::move(name.error()));
    auto i = alternative_named(info, *name);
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
  Status s = read_rest(info, rest, *index, out);
  if (!s) return std::unexpected(r.error_here(std::move(s.error())));
  return {};
}

Status read_tagged(const Content& c, void* out, const TaggedInfo& info, bool allow_index) {
  const std::string_view tag = info.tag;
  if (const auto* object = c.if_object()) {
    std::optional<std::size_t> index;
    Content::Object rest;
    for (const auto& [key, value] : *object) {
      if (key == tag) {
        if (index) return std::unexpected(duplicate_field(tag));
        auto i = tag_of(info, value, allow_index);
        if (!i) return std::unexpected(std::move(i.error()));
        index = *i;
      } else {
        rest.emplace_back(key, value);
      }
    }
    if (!index) return std::unexpected(missing_field(tag));
    return read_rest(info, Content(std::move(rest)), *index, out);
  }
  if (const auto* array = c.if_array()) {
    if (array->empty()) return std::unexpected(missing_field(tag));
    auto i = tag_of(info, array->front(), allow_index);
    if (!i) return std::unexpected(std::move(i.error()));
    return read_rest(info, Content(Content::Array(array->begin() + 1, array->end())), *i, out);
  }
  return std::unexpected(invalid_type(describe(c), info.expected_union));
}

void write_tagged(Writer& w, const void* v, std::size_t index, const TaggedInfo& info) {
  const AlternativeInfo& alternative = info.alternatives[index];
  w.begin_object();
  w.key(info.tag);
  w.string(info.names[index]);
  write_record_fields(w, alternative.get(v), *alternative.record);
  w.end_object();
}

void debug_tagged(std::string& out, const void* v, std::size_t index, const TaggedInfo& info) {
  const AlternativeInfo& alternative = info.alternatives[index];
  debug_record(out, alternative.get(v), *alternative.record, info.debug_names[index]);
}

}  // namespace osprane::json::internal
