// The develop-settings readers on arbitrary bytes. Sidecars, presets, pasted
// settings and control-channel lines all reach one of three readers: straight
// from the text, from a parsed value tree, or from buffered content (change
// records). They must agree, apart from the documented differences:
//  - a value tree keeps only the last of repeated keys, where the other two
//    refuse the repeat;
//  - buffered content also takes an empty object for the null of a unit
//    variant and a number for a mask shape's tag.
// Every record read must also write a stored text that reads back to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "develop/settings.h"
#include "develop/settings_json.h"
#include "json/value.h"

namespace {

using osprane::develop::settings::DevelopSettings;
using osprane::json::Content;
using osprane::json::Result;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Any object holding a key twice, at any depth.
bool has_repeated_key(const Content& c) {
  if (const auto* object = c.if_object()) {
    std::set<std::string_view> keys;
    for (const auto& [key, value] : *object) {
      if (!keys.insert(key).second || has_repeated_key(value)) return true;
    }
  } else if (const auto* array = c.if_array()) {
    for (const Content& e : *array) {
      if (has_repeated_key(e)) return true;
    }
  }
  return false;
}

// Forms only buffered content accepts, over-approximated: an empty object
// as the value of a one-member object (a unit variant's payload), and a
// whole number where a shape's tag may stand (the "kind" member, or the
// first element of any array but the record's own positional form).
bool has_buffered_only_form(const Content& c, bool top = false) {
  if (const auto* object = c.if_object()) {
    for (const auto& [key, value] : *object) {
      if (object->size() == 1 && value.if_object() && value.if_object()->empty()) return true;
      if (key == "kind" && value.if_u64()) return true;
      if (has_buffered_only_form(value)) return true;
    }
  } else if (const auto* array = c.if_array()) {
    if (!top && !array->empty() && array->front().if_u64()) return true;
    for (const Content& e : *array) {
      if (has_buffered_only_form(e)) return true;
    }
  }
  return false;
}

void check_same(const Result<DevelopSettings>& a, const Result<DevelopSettings>& b) {
  check(a.has_value() == b.has_value());
  if (!a) return;
  check(*a == *b);
  check(a->to_json_text() == b->to_json_text());
}

// What a record stores reads back and stores the same bytes.
void check_stored_form(const DevelopSettings& s) {
  const std::string stored = s.to_json_text();
  auto back = DevelopSettings::read_json_text(stored);
  check(back.has_value());
  check(back->to_json_text() == stored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto from_text = DevelopSettings::read_json_text(text);
  auto tree = osprane::json::parse(text);
  const auto content = osprane::json::parse_content(text);
  check(tree.has_value() == content.has_value());
  if (!content) {
    check(!from_text.has_value());
    return 0;
  }
  const bool repeats = has_repeated_key(*content);
  const auto from_tree = DevelopSettings::read_json_value(std::move(*tree));
  const auto from_buffered = osprane::json::from_content<DevelopSettings>(*content);

  if (!repeats) check_same(from_text, from_tree);
  if (from_text || !has_buffered_only_form(*content, true)) check_same(from_text, from_buffered);

  for (const auto* r : {&from_text, &from_tree, &from_buffered}) {
    if (r->has_value()) check_stored_form(**r);
  }
  return 0;
}
