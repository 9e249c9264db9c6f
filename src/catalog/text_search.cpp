#include "catalog/text_search.h"

#include <cmath>
#include <string>

#include "base/numbers.h"
#include "base/text.h"
#include "catalog/keyword_list.h"
#include "catalog/model/enums.h"

namespace osprane::catalog::query {

namespace {

constexpr double kNumberTolerance = 1e-9;
constexpr std::size_t kLongestKey = 8;

bool contains_lower(std::string_view haystack, std::string_view needle) {
  return base::to_lower(haystack).find(needle) != std::string::npos;
}

// "<4", ">800", "=2.8" or "2.8" against a photo's value. Single-precision
// fields also match a number that rounds to the stored value, so "f:2.8"
// finds the 2.8 a camera wrote even though 2.8 has no exact float form.
bool numeric(std::string_view value, double stored, bool single_precision) {
  if (value.empty()) return false;
  char op = '=';
  if (value.front() == '<' || value.front() == '=' || value.front() == '>') {
    op = value.front();
    value.remove_prefix(1);
  }
  const auto n = base::parse_decimal(value);
  if (!n) return false;
  if (op == '<') return stored < *n;
  if (op == '>') return stored > *n;
  if (std::abs(stored - *n) < kNumberTolerance) return true;
  return single_precision && static_cast<double>(static_cast<float>(*n)) == stored;
}

bool yes(std::string_view value) { return value == "yes" || value == "true"; }

bool field_test(const model::Photo& p, std::string_view key, std::string_view value) {
  const model::Meta& m = p.meta;
  if (key == "f" || key == "aperture") return m.aperture && numeric(value, *m.aperture, true);
  if (key == "focal") return m.focal_mm && numeric(value, *m.focal_mm, true);
  if (key == "iso") return m.iso && numeric(value, *m.iso, false);
  if (key == "stars" || key == "rating") return numeric(value, p.rating, false);
  if (key == "kw" || key == "keyword") {
    for (const std::string& k : m.keywords) {
      if (keywords::is_under(k, value)) return true;
    }
    return false;
  }
  if (key == "who" || key == "person") return has_person(p, value);
  if (key == "flag") {
    const auto flag = model::parse_flag(value);
    return flag && *flag == p.flag;
  }
  if (key == "lens") return contains_lower(m.lens, value);
  if (key == "camera") return contains_lower(m.camera, value);
  if (key == "name" || key == "file") return contains_lower(p.file_name, value);
  if (key == "type" || key == "kind") return base::equals_ignoring_ascii_case(model::display_name(p.kind), value);
  if (key == "date") return p.captured && p.captured->starts_with(value);
  if (key == "copy" || key == "virtual") return yes(value) == p.copy_of.has_value();
  if (key == "label" || key == "color") return p.label && base::equals_ignoring_ascii_case(model::display_name(*p.label), value);
  if (key == "edited") return yes(value) == p.is_edited();
  return false;
}

}  // namespace

std::optional<std::string_view> merged_kind(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  std::string stem(dot == std::string_view::npos ? file_name : file_name.substr(0, dot));
  if (stem.empty()) return std::nullopt;
  for (char& c : stem) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '-' || (stem.back() >= '0' && stem.back() <= '9'))) {
    stem.pop_back();
  }
  if (stem.empty()) return std::nullopt;
  if (stem.size() >= 9 && stem.ends_with("-hdr-pano")) return "hdrPanorama";
  if (stem.size() < 4) return std::nullopt;
  if (stem.ends_with("-hdr")) return "hdr";
  if (stem.size() >= 5 && stem.ends_with("-pano")) return "panorama";
  return std::nullopt;
}

bool has_person(const model::Photo& photo, std::string_view name) {
  const std::string wanted = base::to_lower(base::trim_white_space(name));
  for (std::string_view person : photo.people()) {
    if (base::to_lower(person) == wanted) return true;
  }
  return false;
}

bool token_matches(const model::Photo& photo, std::string_view token) {
  const std::size_t colon = token.find(':');
  if (colon == std::string_view::npos) {
    const model::Meta& m = photo.meta;
    for (std::string_view text : {std::string_view(photo.file_name), std::string_view(m.title),
                                  std::string_view(m.caption), std::string_view(m.camera), std::string_view(m.lens),
                                  std::string_view(m.location), std::string_view(photo.format)}) {
      if (contains_lower(text, token)) return true;
    }
    for (const std::string& k : m.keywords) {
      if (contains_lower(k, token)) return true;
    }
    return false;
  }
  const std::string_view key = token.substr(0, colon);
  if (key.empty() || key.size() > kLongestKey) return false;
  return field_test(photo, key, token.substr(colon + 1));
}

bool text_matches(const model::Photo& photo, std::string_view text) {
  if (text.empty()) return true;
  for (std::string_view word : base::split_white_space(text)) {
    if (!token_matches(photo, base::to_lower(word))) return false;
  }
  return true;
}

}  // namespace osprane::catalog::query
