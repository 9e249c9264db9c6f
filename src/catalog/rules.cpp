#include "catalog/rules.h"

namespace osprane::catalog::rules {

bool operator==(const RuleSet& a, const RuleSet& b) { return a.mode == b.mode && a.rules == b.rules; }

void RuleSet::upgrade() {
  for (Rule& rule : rules) {
    if (auto* g = std::get_if<GroupRule>(&rule)) {
      g->group.upgrade();
    } else {
      auto& f = std::get<FieldRule>(rule);
      if (f.field == "album" && f.op != "is" && f.op != "isNot") f.op = "isNot";
    }
  }
}

}  // namespace osprane::catalog::rules
