#include "catalog/rule_dates.h"

#include <cmath>
#include <ctime>
#include <vector>

#include "base/numbers.h"
#include "base/text.h"
#include "catalog/dates.h"

namespace osprane::catalog::rules {

namespace {

thread_local std::optional<std::string> tls_now;

struct CutOff {
  std::string moment;
  std::int64_t span = -1;
  std::optional<std::string> value;
};
thread_local CutOff last_cut_off;

constexpr double kSpanCapSeconds = 315'576'000'000.0;  // 10,000 years of 365.25 days

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The words strtod also reads, with an optional sign.
std::optional<double> special_number(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (base::equals_ignoring_ascii_case(t, "inf") || base::equals_ignoring_ascii_case(t, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (base::equals_ignoring_ascii_case(t, "nan")) return negative ? -std::nan("") : std::nan("");
  return std::nullopt;
}

// Whether `t` from `pos` holds the literal shape, 'd' standing for a digit.
bool shaped(std::string_view t, std::size_t pos, std::string_view shape) {
  if (t.size() < pos + shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = t[pos + i];
    if (shape[i] == 'd' ? !is_digit(c) : c != shape[i]) return false;
  }
  return true;
}

int two(std::string_view t, std::size_t pos) { return (t[pos] - '0') * 10 + (t[pos + 1] - '0'); }

// The local wall-clock time in whole seconds, as if it were UTC.
std::int64_t local_civil_seconds() {
  const std::time_t t = std::time(nullptr);
  if (t <= 0) return 0;
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return static_cast<std::int64_t>(t);
  return static_cast<std::int64_t>(t) + local.tm_gmtoff;
}

}  // namespace

std::optional<double> number(const json::Value& value) {
  if (value.is_number()) return value.as_f64();
  const std::string* s = value.if_string();
  if (s == nullptr) return std::nullopt;
  std::string_view t = base::trim_white_space(*s);
  while (t.starts_with("f/")) t.remove_prefix(2);
  while (t.ends_with("mm")) t.remove_suffix(2);
  t = base::trim_white_space(t);
  if (auto v = base::parse_decimal(t)) return v;
  return special_number(t);
}

RelativeAmount relative_amount(const json::Value& value) {
  static const json::Value kNullUnit;
  if (!value.is_object()) return {number(value), kNullUnit};
  const json::Value* n = value.find("n");
  const json::Value* unit = value.find("unit");
  return {n ? number(*n) : std::nullopt, unit ? *unit : kNullUnit};
}

std::optional<std::string> rule_date(std::string_view text) {
  std::string t(base::trim_white_space(text));
  if (t.size() > 10 && t[10] == ' ') t[10] = 'T';
  static constexpr std::string_view kShapes[] = {"dddd", "dddd-dd", "dddd-dd-dd", "dddd-dd-ddTdd",
                                                 "dddd-dd-ddTdd:dd", "dddd-dd-ddTdd:dd:dd"};
  bool ok = false;
  for (std::string_view shape : kShapes) {
    if (t.size() == shape.size() && shaped(t, 0, shape)) ok = true;
  }
  if (!ok && t.size() > 19 && shaped(t, 0, kShapes[5])) {
    // Seconds followed by an optional fraction and an optional zone.
    std::size_t i = 19;
    if (t[i] == '.') {
      std::size_t digits = 0;
      while (i + 1 + digits < t.size() && is_digit(t[i + 1 + digits])) ++digits;
      if (digits >= 1 && digits <= 9) i += 1 + digits;
      else i = std::string::npos;
    }
    if (i != std::string::npos) {
      const std::string_view zone = std::string_view(t).substr(i);
      ok = zone.empty() || zone == "Z" || zone == "z" ||
           (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && shaped(zone, 1, "dd:dd"));
    }
  }
  if (!ok) return std::nullopt;
  if (t.size() >= 13 && two(t, 11) > 23) return std::nullopt;
  if (t.size() >= 16 && two(t, 14) > 59) return std::nullopt;
  if (t.size() >= 19 && two(t, 17) > 59) return std::nullopt;
  std::string day = t.size() == 4 ? t + "-01-01" : t.size() == 7 ? t + "-01" : t.substr(0, 10);
  if (!dates::normalize_iso(day)) return std::nullopt;
  return t;
}

std::string date_op(const json::Value& value) {
  const std::string* s = value.if_string();
  if (s == nullptr) return {};
  if (auto d = rule_date(*s)) return *d;
  return std::string(base::trim_white_space(*s));
}

std::optional<double> unit_secs(const json::Value& unit) {
  if (unit.is_null()) return 86400.0;
  const std::string* s = unit.if_string();
  if (s == nullptr) return std::nullopt;
  std::string word = base::to_lower(base::trim_white_space(*s));
  if (word.ends_with('s')) word.pop_back();
  if (word == "hour") return 3600.0;
  if (word == "day") return 86400.0;
  if (word == "week") return 604800.0;
  if (word == "month") return 2629800.0;
  if (word == "year") return 31557600.0;
  return std::nullopt;
}

bool date_matches(std::string_view op, const json::Value& value, std::optional<std::string_view> date) {
  if (date && date->empty()) date.reset();
  if (op == "isEmpty") return !date;
  if (!date) return op == "notInLast";
  const std::string_view d = *date;
  // The rule date of a text value; empty for anything else.
  auto rule_text = [&value]() -> std::string { return value.is_string() ? date_op(value) : std::string(); };
  if (op == "is") {
    const std::string r = rule_text();
    return !r.empty() && d.starts_with(r);
  }
  if (op == "after") {
    const std::string r = rule_text();
    return !r.empty() && d > std::string_view(r) && !d.starts_with(r);
  }
  if (op == "before") {
    const std::string r = rule_text();
    return !r.empty() && d < std::string_view(r);
  }
  if (op == "between") {
    const json::Value::Array* bounds = value.if_array();
    if (bounds == nullptr || bounds->size() != 2) return false;
    const std::string a = date_op((*bounds)[0]);
    const std::string b = date_op((*bounds)[1]);
    return d >= std::string_view(a) && (b.empty() || d <= std::string_view(b) || d.starts_with(b));
  }
  if (op != "inLast" && op != "notInLast") return false;
  const auto [amount, unit] = relative_amount(value);
  if (!amount) return false;
  const auto per_unit = unit_secs(unit);
  if (!per_unit) return false;
  double span = *amount * *per_unit;
  if (!(span > 0)) return false;
  span = std::min(span, kSpanCapSeconds);
  // A pass asks the same rule of every photo: the cut-off is formatted once
  // per moment and span on this thread, not once per photo.
  const auto secs = static_cast<std::int64_t>(span);
  std::string moment = now();
  if (last_cut_off.span != secs || last_cut_off.moment != moment) {
    last_cut_off.value = dates::shift_iso(moment, -secs);
    last_cut_off.moment = std::move(moment);
    last_cut_off.span = secs;
  }
  const std::optional<std::string>& cut_off = last_cut_off.value;
  if (!cut_off) return op == "inLast";
  const bool within = d >= std::string_view(*cut_off);
  return op == "inLast" ? within : !within;
}

bool depends_on_now(const RuleSet& set) {
  // An explicit stack: rule sets built by commands are not bounded by the
  // JSON reader's nesting limit.
  std::vector<const RuleSet*> pending{&set};
  while (!pending.empty()) {
    const RuleSet* s = pending.back();
    pending.pop_back();
    for (const Rule& r : s->rules) {
      if (const auto* f = std::get_if<FieldRule>(&r)) {
        if (f->op == "inLast" || f->op == "notInLast") return true;
      } else {
        pending.push_back(&std::get<GroupRule>(r).group);
      }
    }
  }
  return false;
}

std::string now() {
  if (tls_now) return *tls_now;
  return dates::civil(local_civil_seconds());
}

void set_now(std::optional<std::string> moment) { tls_now = std::move(moment); }

NowScope::NowScope(std::optional<std::string> moment) : previous_(std::move(tls_now)) { tls_now = std::move(moment); }

NowScope::~NowScope() { tls_now = std::move(previous_); }

}  // namespace osprane::catalog::rules
