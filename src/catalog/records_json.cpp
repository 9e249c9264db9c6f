// The one place the catalog's record declarations are compiled.
#include "catalog/internal/records_json.h"

namespace osprane::json {

namespace {

using catalog::rules::FieldRule;
using catalog::rules::GroupRule;
using catalog::rules::Rule;
using catalog::rules::RuleSet;

// The members of an object named `key`: the first, and whether it repeats.
const Content* member(const Content::Object& o, std::string_view key, bool& repeated) {
  const Content* found = nullptr;
  repeated = false;
  for (const auto& [k, v] : o) {
    if (k != key) continue;
    if (found) repeated = true;
    else found = &v;
  }
  return found;
}

bool read_group(const Content::Object& o, Rule& out) {
  bool repeated = false;
  const Content* group = member(o, "group", repeated);
  if (!group || repeated) return false;
  RuleSet set;
  if (!json::read(*group, set)) return false;
  out = GroupRule{std::move(set)};
  return true;
}

bool read_field(const Content::Object& o, Rule& out) {
  bool repeated = false;
  const Content* field = member(o, "field", repeated);
  if (!field || repeated || !field->if_string()) return false;
  const Content* op = member(o, "op", repeated);
  if (!op || repeated || !op->if_string()) return false;
  const Content* value = member(o, "value", repeated);
  if (repeated) return false;
  FieldRule rule{*field->if_string(), *op->if_string(), value ? to_value(*value) : Value()};
  out = std::move(rule);
  return true;
}

}  // namespace

Status DescribedCodec<Rule>::read(const Content& c, Rule& out) {
  const auto* o = c.if_object();
  if (o && (read_group(*o, out) || read_field(*o, out))) return {};
  return std::unexpected(custom_error("data did not match any variant of untagged enum Rule"));
}

void DescribedCodec<Rule>::write(Writer& w, const Rule& v) {
  w.begin_object();
  if (const auto* g = std::get_if<GroupRule>(&v)) {
    w.key("group");
    json::write(w, g->group);
  } else {
    const auto& f = std::get<FieldRule>(v);
    w.key("field");
    w.string(f.field);
    w.key("op");
    w.string(f.op);
    w.key("value");
    emit(w, f.value);
  }
  w.end_object();
}

void DescribedCodec<Rule>::debug(std::string& out, const Rule& v) {
  if (const auto* g = std::get_if<GroupRule>(&v)) {
    out += "Group(";
    json::debug(out, g->group);
    out += ')';
  } else {
    const auto& f = std::get<FieldRule>(v);
    out += "Field { field: ";
    json::debug(out, f.field);
    out += ", op: ";
    json::debug(out, f.op);
    out += ", value: ";
    out += print(f.value);
    out += " }";
  }
}

}  // namespace osprane::json

OSPRANE_JSON_DEFINE(osprane::catalog::model::MediaKind);
OSPRANE_JSON_DEFINE(osprane::catalog::model::CopyrightStatus);
OSPRANE_JSON_DEFINE(osprane::catalog::model::Flag);
OSPRANE_JSON_DEFINE(osprane::catalog::model::ColorLabel);
OSPRANE_JSON_DEFINE(osprane::catalog::model::FileSource);
OSPRANE_JSON_DEFINE(osprane::catalog::model::DemoSource);
OSPRANE_JSON_DEFINE(osprane::catalog::model::Source);
OSPRANE_JSON_DEFINE(osprane::catalog::model::Meta);
OSPRANE_JSON_DEFINE(osprane::catalog::model::Version);
OSPRANE_JSON_DEFINE(osprane::catalog::model::HistoryStep);
OSPRANE_JSON_DEFINE(osprane::catalog::model::Analysis);
OSPRANE_JSON_DEFINE(osprane::catalog::model::Photo);
OSPRANE_JSON_DEFINE(osprane::catalog::model::PhotoPtr);
OSPRANE_JSON_DEFINE(osprane::catalog::rules::Match);
OSPRANE_JSON_DEFINE(osprane::catalog::rules::Rule);
OSPRANE_JSON_DEFINE(osprane::catalog::rules::RuleSet);
OSPRANE_JSON_DEFINE(osprane::catalog::query::RatingOp);
OSPRANE_JSON_DEFINE(osprane::catalog::query::Filter);
OSPRANE_JSON_DEFINE(osprane::catalog::model::Album);
OSPRANE_JSON_DEFINE(osprane::catalog::model::Stack);
OSPRANE_JSON_DEFINE(osprane::catalog::keywords::KeywordInfo);
OSPRANE_JSON_DEFINE(osprane::catalog::keywords::ListedKeyword);
OSPRANE_JSON_DEFINE(osprane::catalog::folders::FolderRecord);
