#include "engine/interchange/profile_refs.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/text.h"

namespace osprane::engine::profile_refs {

namespace {

struct BuiltinCounterpart {
  std::string_view name;
  std::string_view id;
};

constexpr std::array<BuiltinCounterpart, 6> kCounterparts = {{
    {"adobe color", "qv.color"},
    {"adobe neutral", "qv.neutral"},
    {"adobe vivid", "qv.vivid"},
    {"adobe landscape", "qv.landscape"},
    {"adobe portrait", "qv.portrait"},
    {"adobe monochrome", "qv.mono"},
}};

bool refs_is_family_without_counterpart(std::string_view n) {
  if (n.starts_with("adobe ") || n.starts_with("camera ")) return true;
  for (const std::string_view family : {"artistic ", "b&w ", "modern ", "vintage "}) {
    if (!n.starts_with(family)) continue;
    const std::string_view digits = n.substr(family.size());
    return (digits.size() == 1 || digits.size() == 2) &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

std::optional<std::string> refs_first(const crs::PropertyTable& props, std::string_view member) {
  const auto it = props.find("crs:Look/crs:" + std::string(member));
  if (it == props.end() || it->second.empty()) return std::nullopt;
  const std::string& value = it->second.front();
  const std::string_view trimmed = base::is_valid_utf8(value) ? base::trim_white_space(value) : value;
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<double> refs_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  double x = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
  if (ec != std::errc{} || ptr != text.data() + text.size() || !std::isfinite(x)) return std::nullopt;
  return x;
}

std::string refs_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string norm(std::string_view text) {
  const std::string valid = base::is_valid_utf8(text) ? std::string(text) : base::utf8_lossy(text);
  std::string joined;
  for (const std::string_view word : base::split_white_space(valid)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(word);
  }
  return base::to_lower(joined);
}

std::optional<json::Value> look_ref(const crs::PropertyTable& props) {
  auto name = refs_first(props, "Name");
  if (!name) return std::nullopt;
  double amount = 100.0;
  if (auto text = refs_first(props, "Amount")) {
    if (auto x = refs_decimal(*text)) amount = std::clamp(*x * 100.0, 0.0, 200.0);
  }
  json::Value look = json::Value::object();
  look.insert("name", std::move(*name));
  look.insert("amount", amount);
  if (auto group = refs_first(props, "Group")) look.insert("group", std::move(*group));
  if (auto uuid = refs_first(props, "UUID")) look.insert("uuid", refs_ascii_lower(*uuid));
  return look;
}

ProfileResolution resolve(const json::Value& look, std::span<const profiles::LutProfile> luts) {
  const json::Value* name = look.find("name");
  const std::string n = name != nullptr && name->if_string() != nullptr ? norm(*name->if_string()) : std::string();
  std::optional<std::string> g;
  if (const json::Value* group = look.find("group"); group != nullptr && group->if_string() != nullptr) {
    g = norm(*group->if_string());
  }
  if (!n.empty()) {
    const profiles::LutProfile* first = nullptr;
    for (const profiles::LutProfile& lut : luts) {
      if (norm(lut.name) != n) continue;
      if (first == nullptr) first = &lut;
      if (!g) break;
      if (norm(lut.group) == *g) return ProfileResolution{ProfileResolution::Lut{lut.id}};
    }
    if (first != nullptr) return ProfileResolution{ProfileResolution::Lut{first->id}};
  }
  for (const BuiltinCounterpart& row : kCounterparts) {
    if (row.name == n) return ProfileResolution{ProfileResolution::Builtin{std::string(row.id)}};
  }
  if (!n.empty() && refs_is_family_without_counterpart(n)) return ProfileResolution{ProfileResolution::NoCounterpart{}};
  return ProfileResolution{ProfileResolution::Unrecognised{}};
}

std::optional<std::pair<ProfileResolution, bool>> apply(json::Value& settings,
                                                        std::span<const profiles::LutProfile> luts) {
  json::Value* profile = settings.find("profile");
  if (profile == nullptr || !profile->is_object()) return std::nullopt;
  const json::Value* look = profile->find("look");
  if (look == nullptr) return std::nullopt;
  const json::Value reference = *look;
  ProfileResolution resolution = resolve(reference, luts);
  auto noted = [&](std::string_view key) -> std::optional<json::Value> {
    const json::Value* v = profile->find(key);
    return v == nullptr ? std::nullopt : std::optional<json::Value>(*v);
  };
  const auto id_before = noted("id");
  const auto amount_before = noted("amount");
  json::Value::Object& section = *profile->if_object();
  const std::string* resolved = nullptr;
  if (const auto* lut = std::get_if<ProfileResolution::Lut>(&resolution.value)) resolved = &lut->id;
  if (const auto* builtin = std::get_if<ProfileResolution::Builtin>(&resolution.value)) resolved = &builtin->id;
  if (resolved != nullptr) {
    section.insert_or_assign("id", json::Value(*resolved));
    const json::Value* amount = reference.find("amount");
    section.insert_or_assign("amount", amount != nullptr ? *amount : json::Value(100.0));
  } else {
    section.erase("id");
    section.erase("amount");
  }
  const bool changed = noted("id") != id_before || noted("amount") != amount_before;
  return std::pair{std::move(resolution), changed};
}

}  // namespace osprane::engine::profile_refs
