#include "json/value.h"

#include <cmath>

#include "base/contract.h"
#include "json/format.h"
#include "json/text_reader.h"
#include "json/writer.h"

namespace osprane::json {

Value::Value(double v) {
  if (std::isfinite(v)) data_ = v;
}

std::optional<double> Value::as_f64() const {
  if (const auto* u = if_u64()) return static_cast<double>(*u);
  if (const auto* i = if_i64()) return static_cast<double>(*i);
  if (const auto* f = if_f64()) return *f;
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const {
  if (const auto* u = if_u64()) return *u;
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const {
  if (const auto* u = if_u64()) {
    if (*u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*u);
    return std::nullopt;
  }
  if (const auto* i = if_i64()) return *i;
  return std::nullopt;
}

const Value* Value::find(std::string_view key) const {
  const Object* o = if_object();
  if (o == nullptr) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key) {
  Object* o = if_object();
  if (o == nullptr) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

Value& Value::operator[](std::string_view key) {
  if (is_null()) data_ = Object{};
  Object* o = if_object();
  base::require(o != nullptr, "json: member access on a value that is not an object");
  auto it = o->find(key);
  if (it == o->end()) it = o->emplace(std::string(key), Value()).first;
  return it->second;
}

void Value::insert(std::string key, Value value) {
  if (is_null()) data_ = Object{};
  Object* o = if_object();
  base::require(o != nullptr, "json: insert into a value that is not an object");
  o->insert_or_assign(std::move(key), std::move(value));
}

void Value::push_back(Value value) {
  if (is_null()) data_ = Array{};
  Array* a = if_array();
  base::require(a != nullptr, "json: push_back on a value that is not an array");
  a->push_back(std::move(value));
}

Content Content::integer(std::int64_t v) {
  Content c;
  if (v < 0) c.data_ = v;
  else c.data_ = static_cast<std::uint64_t>(v);
  return c;
}

std::optional<double> Content::as_f64() const {
  if (const auto* u = if_u64()) return static_cast<double>(*u);
  if (const auto* i = if_i64()) return static_cast<double>(*i);
  if (const auto* f = if_f64()) return *f;
  return std::nullopt;
}

const Content* Content::find(std::string_view key) const {
  const Object* o = if_object();
  if (o == nullptr) return nullptr;
  for (const auto& [k, v] : *o) {
    if (k == key) return &v;
  }
  return nullptr;
}

Result<Value> parse(std::string_view text) {
  TextReader r(text);
  auto v = r.read_value();
  if (!v) return v;
  if (Status s = r.finish(); !s) return std::unexpected(std::move(s.error()));
  return v;
}

Result<Content> parse_content(std::string_view text) {
  TextReader r(text);
  auto v = r.read_content();
  if (!v) return v;
  if (Status s = r.finish(); !s) return std::unexpected(std::move(s.error()));
  return v;
}

Value to_value(const Content& content) {
  switch (content.kind()) {
    case Kind::Null: return Value();
    case Kind::Bool: return Value(*content.if_bool());
    case Kind::UInt: return Value(*content.if_u64());
    case Kind::Int: return Value(*content.if_i64());
    case Kind::Float: return Value(*content.if_f64());
    case Kind::String: return Value(*content.if_string());
    case Kind::Array: {
      Value::Array a;
      a.reserve(content.if_array()->size());
      for (const Content& e : *content.if_array()) a.push_back(to_value(e));
      return Value(std::move(a));
    }
    case Kind::Object: {
      Value::Object o;
      for (const auto& [k, e] : *content.if_object()) o.insert_or_assign(k, to_value(e));
      return Value(std::move(o));
    }
  }
  return Value();
}

Content to_content(const Value& value) {
  switch (value.kind()) {
    case Kind::Null: return Content();
    case Kind::Bool: return Content(*value.if_bool());
    case Kind::UInt: return Content(*value.if_u64());
    case Kind::Int: return Content::integer(*value.if_i64());
    case Kind::Float: return Content(*value.if_f64());
    case Kind::String: return Content(*value.if_string());
    case Kind::Array: {
      Content::Array a;
      a.reserve(value.if_array()->size());
      for (const Value& e : *value.if_array()) a.push_back(to_content(e));
      return Content(std::move(a));
    }
    case Kind::Object: {
      Content::Object o;
      o.reserve(value.if_object()->size());
      for (const auto& [k, e] : *value.if_object()) o.emplace_back(k, to_content(e));
      return Content(std::move(o));
    }
  }
  return Content();
}

std::string print(const Value& value) {
  std::string out;
  StringSink sink{out};
  TextWriter<StringSink> w(sink);
  emit(w, value);
  return out;
}

std::string print(const Content& content) {
  std::string out;
  StringSink sink{out};
  TextWriter<StringSink> w(sink);
  emit(w, content);
  return out;
}

namespace {

template <class Node>
std::string describe_node(const Node& n) {
  switch (n.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return *n.if_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::UInt: return "integer `" + std::to_string(*n.if_u64()) + "`";
    case Kind::Int: return "integer `" + std::to_string(*n.if_i64()) + "`";
    case Kind::Float: return "floating point `" + describe_f64(*n.if_f64()) + "`";
    case Kind::String: {
      std::string out = "string ";
      append_debug_string(out, *n.if_string());
      return out;
    }
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "null";
}

}  // namespace

std::string print_pretty(const Value& value) {
  std::string out;
  StringSink sink{out};
  PrettyTextWriter<StringSink> w(sink);
  emit(w, value);
  return out;
}

std::string describe(const Value& value) { return describe_node(value); }
std::string describe(const Content& content) { return describe_node(content); }

}  // namespace osprane::json
