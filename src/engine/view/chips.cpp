#include "engine/view/chips.h"

#include <array>
#include <charconv>

#include "base/text.h"
#include "catalog/catalog.h"
#include "catalog/folders.h"
#include "catalog/rules.h"

namespace osprane::engine::view {

namespace {

using catalog::query::Filter;
using catalog::query::RatingOp;
namespace model = catalog::model;

constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                      "July",    "August",   "September", "October", "November", "December"};

json::Value patch_of(std::initializer_list<std::pair<std::string_view, json::Value>> keys) {
  json::Value out = json::Value::object();
  for (const auto& [k, v] : keys) out.insert(std::string(k), v);
  return out;
}

std::string_view rating_sign(RatingOp op) {
  switch (op) {
    case RatingOp::AtLeast: return "≥";
    case RatingOp::Exactly: return "=";
    case RatingOp::AtMost: return "≤";
  }
  return "≥";
}

std::string_view kind_word(model::MediaKind kind) {
  switch (kind) {
    case model::MediaKind::Image: return "Photos";
    case model::MediaKind::Raw: return "Raw";
    case model::MediaKind::Video: return "Videos";
  }
  return "Photos";
}

std::string_view merged_word(std::string_view merged) {
  if (merged == "hdr") return "HDR";
  if (merged == "panorama") return "Panoramas";
  if (merged == "hdrPanorama") return "HDR panoramas";
  return "Merged";
}

bool has_non_blank(std::string_view text) { return !base::trim_white_space(text).empty(); }

// Optional leading "+", then digits only.
std::optional<std::uint64_t> parse_month(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

std::string date_label(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dash = text.find('-', start);
    parts.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (parts.size() < 2 || parts[1].empty() || parts.size() > 3) return std::string(text);
  auto month = parse_month(parts[1]);
  if (!month || *month < 1 || *month > 12) return std::string(text);
  std::string out(kMonths[*month - 1]);
  out += ' ';
  if (parts.size() == 2) {
    out += parts[0];
    return out;
  }
  std::string_view day = parts[2];
  while (!day.empty() && day.front() == '0') day.remove_prefix(1);
  out += day;
  out += ", ";
  out += parts[0];
  return out;
}

std::vector<FilterChip> filter_chips(const Filter& f, const catalog::Catalog& catalog) {
  std::vector<FilterChip> chips;
  auto add = [&](std::string label, json::Value patch) { chips.push_back({std::move(label), std::move(patch)}); };

  if (has_non_blank(f.text)) {
    add("Search: “" + std::string(base::trim_white_space(f.text)) + "”", patch_of({{"text", ""}}));
  }
  if (f.rating != 0) {
    add("Rating " + std::string(rating_sign(f.rating_op)) + " " + std::to_string(f.rating) + "★",
        patch_of({{"rating", 0}}));
  }
  if (f.flag) add("Flag: " + std::string(model::json_name(*f.flag)), patch_of({{"flag", nullptr}}));
  if (!f.labels.empty() || f.label) {
    std::vector<model::ColorLabel> shown = f.labels;
    if (f.label && std::find(shown.begin(), shown.end(), *f.label) == shown.end()) shown.push_back(*f.label);
    std::string names;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (i) names += " or ";
      names += catalog.label_name(shown[i]);
    }
    add("Label: " + names, patch_of({{"label", nullptr}, {"labels", json::Value::array()}}));
  }
  if (f.kind) add("Type: " + std::string(kind_word(*f.kind)), patch_of({{"kind", nullptr}}));
  if (f.merged) add("Type: " + std::string(merged_word(*f.merged)), patch_of({{"merged", nullptr}}));
  if (f.edited) add(*f.edited ? "Edited" : "Unedited", patch_of({{"edited", nullptr}}));
  if (f.camera) add("Camera: " + *f.camera, patch_of({{"camera", nullptr}}));
  if (f.lens) add("Lens: " + *f.lens, patch_of({{"lens", nullptr}}));
  if (f.keyword) add("Keyword: " + *f.keyword, patch_of({{"keyword", nullptr}}));
  if (f.person) add("Person: " + *f.person, patch_of({{"person", nullptr}}));
  if (f.date) add("Date: " + date_label(*f.date), patch_of({{"date", nullptr}}));
  if (f.library_folder && has_non_blank(*f.library_folder)) {
    add("Folder: " + catalog::folders::folder_label(*f.library_folder), patch_of({{"libraryFolder", nullptr}}));
  }
  if (f.imported) add("Imported: " + date_label(*f.imported), patch_of({{"imported", nullptr}}));
  if (f.date_from && f.date_to) {
    add("Captured " + *f.date_from + " – " + *f.date_to, patch_of({{"dateFrom", nullptr}, {"dateTo", nullptr}}));
  } else if (f.date_to) {
    add("Captured until " + *f.date_to, patch_of({{"dateTo", nullptr}}));
  } else if (f.date_from) {
    add("Captured from " + *f.date_from, patch_of({{"dateFrom", nullptr}}));
  }
  if (f.rule_set && !f.rule_set->rules.empty()) {
    add("Rules: " + f.rule_set->describe_with(&catalog), patch_of({{"ruleSet", nullptr}}));
  }
  if (!f.only.empty()) {
    add("Only " + std::to_string(f.only.size()) + " photos", patch_of({{"only", json::Value::array()}}));
  }
  return chips;
}

}  // namespace osprane::engine::view
