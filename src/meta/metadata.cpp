#include "meta/metadata.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/numbers.h"
#include "base/text.h"

namespace osprane::meta {
namespace {

template <class T>
void take_if_absent(std::optional<T>& mine, const std::optional<T>& theirs) {
  if (!mine && theirs) mine = theirs;
}
template <class T>
void take_if_empty(std::vector<T>& mine, const std::vector<T>& theirs) {
  if (mine.empty() && !theirs.empty()) mine = theirs;
}
template <class T>
void replace_if_present(std::optional<T>& mine, const std::optional<T>& theirs) {
  if (theirs) mine = theirs;
}
template <class T>
void replace_if_not_empty(std::vector<T>& mine, const std::vector<T>& theirs) {
  if (!theirs.empty()) mine = theirs;
}

std::string one_decimal(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Decimal float syntax only; "inf" and "nan" parse and are refused later.
std::optional<double> parse_float(std::string_view text) {
  text = base::trim_white_space(text);
  if (text.empty()) return std::nullopt;
  if (auto v = base::parse_decimal(text)) return v;
  std::string_view body = text;
  const bool negative = body.front() == '-';
  if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
  std::string lower(body);
  for (char& ch : lower) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  if (lower == "inf" || lower == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
  if (lower == "nan") return std::nan("");
  return std::nullopt;
}

}  // namespace

void fill_missing(Metadata& r, const Metadata& o) {
  take_if_absent(r.make, o.make);
  take_if_absent(r.model, o.model);
  take_if_absent(r.serial, o.serial);
  take_if_absent(r.software, o.software);
  take_if_absent(r.lens_make, o.lens_make);
  take_if_absent(r.lens_model, o.lens_model);
  take_if_absent(r.lens_serial, o.lens_serial);
  take_if_absent(r.lens_spec, o.lens_spec);
  take_if_absent(r.captured, o.captured);
  take_if_absent(r.exposure_time, o.exposure_time);
  take_if_absent(r.f_number, o.f_number);
  take_if_absent(r.iso, o.iso);
  take_if_absent(r.focal_length, o.focal_length);
  take_if_absent(r.focal_length_35mm, o.focal_length_35mm);
  take_if_absent(r.flash, o.flash);
  take_if_absent(r.exposure_bias, o.exposure_bias);
  take_if_absent(r.exposure_program, o.exposure_program);
  take_if_absent(r.metering_mode, o.metering_mode);
  take_if_absent(r.white_balance, o.white_balance);
  take_if_absent(r.orientation, o.orientation);
  take_if_absent(r.gps, o.gps);
  take_if_absent(r.width, o.width);
  take_if_absent(r.height, o.height);
  take_if_absent(r.creator, o.creator);
  take_if_absent(r.copyright, o.copyright);
  take_if_absent(r.marked, o.marked);
  take_if_absent(r.usage_terms, o.usage_terms);
  take_if_absent(r.web_statement, o.web_statement);
  take_if_absent(r.title, o.title);
  take_if_absent(r.description, o.description);
  take_if_absent(r.alt_text, o.alt_text);
  take_if_absent(r.extended_description, o.extended_description);
  take_if_absent(r.location, o.location);
  take_if_absent(r.city, o.city);
  take_if_absent(r.state, o.state);
  take_if_absent(r.country, o.country);
  take_if_absent(r.rating, o.rating);
  take_if_absent(r.label, o.label);
  take_if_empty(r.keywords, o.keywords);
  take_if_empty(r.hierarchical_subjects, o.hierarchical_subjects);
  take_if_empty(r.regions, o.regions);
  take_if_absent(r.focus, o.focus);
}

void overlay_user_fields(Metadata& r, const Metadata& x) {
  replace_if_present(r.rating, x.rating);
  replace_if_present(r.label, x.label);
  replace_if_present(r.title, x.title);
  replace_if_present(r.description, x.description);
  replace_if_present(r.creator, x.creator);
  replace_if_present(r.copyright, x.copyright);
  replace_if_present(r.marked, x.marked);
  replace_if_present(r.usage_terms, x.usage_terms);
  replace_if_present(r.web_statement, x.web_statement);
  replace_if_present(r.gps, x.gps);
  replace_if_not_empty(r.keywords, x.keywords);
  replace_if_not_empty(r.hierarchical_subjects, x.hierarchical_subjects);
  replace_if_not_empty(r.regions, x.regions);
}

std::optional<std::string> lens_spec_name(const std::array<double, 4>& s) {
  for (double v : s) {
    if (!std::isfinite(v) || !(v > 0.0)) return std::nullopt;
  }
  const double a = s[0], b = s[1], c = s[2], d = s[3];
  if (a > b) return std::nullopt;
  std::string focal = std::abs(b - a) < 0.05 ? one_decimal(a) : one_decimal(a) + "-" + one_decimal(b);
  std::string aperture = std::abs(d - c) < 0.05 ? one_decimal(c) : one_decimal(c) + "-" + one_decimal(d);
  return focal + " mm f/" + aperture;
}

std::optional<double> parse_number(std::string_view text) {
  text = base::trim_white_space(text);
  double value = 0.0;
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    auto num = parse_float(text.substr(0, slash));
    if (!num) return std::nullopt;
    auto den = parse_float(text.substr(slash + 1));
    if (!den) return std::nullopt;
    if (*den == 0.0) return std::nullopt;
    value = *num / *den;
  } else {
    auto v = parse_float(text);
    if (!v) return std::nullopt;
    value = *v;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace osprane::meta
