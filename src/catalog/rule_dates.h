// The date fields of smart-album rules and the current moment that
// relative-date rules ("in the last 2 weeks") measure from.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "catalog/rules.h"
#include "json/value.h"

namespace osprane::catalog::rules {

// A rule value read as a number: a JSON number, or a text such as "f/2.8"
// or "35mm" (leading "f/" and trailing "mm" dropped; inf and nan read too).
std::optional<double> number(const json::Value& value);

// The date a rule compares with, when the text is a date or date-time of an
// accepted shape naming a real day ("2024", "2024-05", "2024-05-01 10");
// the trimmed text, a space at byte 10 made a "T", not the completed form.
std::optional<std::string> rule_date(std::string_view text);
// One bound of "between": the rule date of a text (else the trimmed text);
// the empty text, no limit, for any other value.
std::string date_op(const json::Value& value);
// The count and unit of a relative-date value: {"n": 2, "unit": "weeks"}
// (no "n": no count; no "unit": null, days), or a bare count in days.
struct RelativeAmount {
  std::optional<double> count;
  const json::Value& unit;
};
RelativeAmount relative_amount(const json::Value& value);
// Seconds of a relative-date unit: null is a day; "hour(s)", "day(s)",
// "week(s)", "month(s)", "year(s)" in any case; nothing for anything else.
std::optional<double> unit_secs(const json::Value& unit);

// Whether a photo's date text (absent when missing or empty) passes a date
// rule's operator and value.
bool date_matches(std::string_view op, const json::Value& value, std::optional<std::string_view> date);

// Whether some rule at any depth measures from the current moment.
bool depends_on_now(const RuleSet& set);

// The current moment as relative-date rules see it: this thread's fixed
// moment when one is set, else the local wall-clock time (photo dates are
// camera wall-clock times, so the UTC clock would be off by the offset).
std::string now();
// Fixes this thread's moment; nothing clears it. Any text is accepted.
void set_now(std::optional<std::string> moment);

// Fixes this thread's moment for a scope and puts back the one before, also
// when the scope is left by an exception.
class NowScope {
 public:
  explicit NowScope(std::optional<std::string> moment);
  ~NowScope();
  NowScope(const NowScope&) = delete;
  NowScope& operator=(const NowScope&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace osprane::catalog::rules
