#include "catalog/rules.h"

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace osprane::catalog::rules {

bool operator==(const RuleSet& a, const RuleSet& b) {
  std::vector<std::pair<const RuleSet*, const RuleSet*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->mode != y->mode || x->rules.size() != y->rules.size()) return false;
    for (std::size_t i = 0; i < x->rules.size(); ++i) {
      const Rule& l = x->rules[i];
      const Rule& r = y->rules[i];
      if (l.index() != r.index()) return false;
      if (const auto* lg = std::get_if<GroupRule>(&l)) {
        pending.emplace_back(&lg->group, &std::get<GroupRule>(r).group);
      } else if (std::get<FieldRule>(l) != std::get<FieldRule>(r)) {
        return false;
      }
    }
  }
  return true;
}

void RuleSet::upgrade() {
  std::vector<RuleSet*> pending{this};
  while (!pending.empty()) {
    RuleSet* set = pending.back();
    pending.pop_back();
    for (Rule& rule : set->rules) {
      if (auto* g = std::get_if<GroupRule>(&rule)) {
        pending.push_back(&g->group);
      } else {
        auto& f = std::get<FieldRule>(rule);
        if (f.field == "album" && f.op != "is" && f.op != "isNot") f.op = "isNot";
      }
    }
  }
}

namespace {

// A group's mode without its rules, or a field rule whole.
Rule shallow_copy(const Rule& rule) {
  if (const auto* g = std::get_if<GroupRule>(&rule)) return GroupRule{RuleSet{g->group.mode, {}}};
  return std::get<FieldRule>(rule);
}

}  // namespace

// Moving must not throw, or vectors of rules would copy on growth.
static_assert(std::is_nothrow_move_constructible_v<Rule>);

Rule::Rule(const Rule& other) : variant(shallow_copy(other)) {
  const auto* from = std::get_if<GroupRule>(&other);
  if (!from) return;
  std::vector<std::pair<const RuleSet*, RuleSet*>> pending{{&from->group, &std::get<GroupRule>(*this).group}};
  while (!pending.empty()) {
    const auto [src, dst] = pending.back();
    pending.pop_back();
    // Reserved in full, so the addresses of groups queued below stay valid.
    dst->rules.reserve(src->rules.size());
    for (const Rule& r : src->rules) {
      dst->rules.push_back(shallow_copy(r));
      if (const auto* g = std::get_if<GroupRule>(&r)) {
        pending.emplace_back(&g->group, &std::get<GroupRule>(dst->rules.back()).group);
      }
    }
  }
}

Rule& Rule::operator=(const Rule& other) {
  if (this != &other) *this = Rule(other);
  return *this;
}

Rule::~Rule() {
  auto* g = std::get_if<GroupRule>(this);
  if (!g || g->group.rules.empty()) return;
  // Children are moved out before their parent goes, so every rule is
  // destroyed with an empty group and no destructor nests another.
  std::vector<Rule> pending;
  pending.swap(g->group.rules);
  while (!pending.empty()) {
    std::vector<Rule> children;
    if (auto* child = std::get_if<GroupRule>(&pending.back())) children.swap(child->group.rules);
    pending.pop_back();
    pending.insert(pending.end(), std::make_move_iterator(children.begin()), std::make_move_iterator(children.end()));
  }
}

namespace {

struct SmartMemo {
  struct KeyHash {
    std::size_t operator()(const std::pair<model::AlbumId, model::PhotoId>& k) const noexcept {
      return std::hash<std::uint64_t>()(k.first * 0x9E3779B97F4A7C15ull ^ k.second);
    }
  };
  std::unordered_map<std::pair<model::AlbumId, model::PhotoId>, bool, KeyHash> answers;
  std::vector<model::AlbumId> evaluating;
};

thread_local SmartMemo memo;

// Ends one evaluation; the outermost one also empties the memo, whether
// the test returned or threw.
class EvaluationGuard {
 public:
  explicit EvaluationGuard(model::AlbumId album) : outermost_(memo.evaluating.empty()) {
    memo.evaluating.push_back(album);
  }
  ~EvaluationGuard() {
    memo.evaluating.pop_back();
    if (outermost_) memo.answers.clear();
  }
  EvaluationGuard(const EvaluationGuard&) = delete;
  EvaluationGuard& operator=(const EvaluationGuard&) = delete;

 private:
  bool outermost_;
};

}  // namespace

std::size_t smart_albums_evaluating() { return memo.evaluating.size(); }
std::size_t smart_answers_held() { return memo.answers.size(); }

bool smart_album_holds(model::AlbumId album, model::PhotoId photo, base::FunctionRef<bool()> test) {
  const auto key = std::pair{album, photo};
  if (auto it = memo.answers.find(key); it != memo.answers.end()) return it->second;
  if (std::find(memo.evaluating.begin(), memo.evaluating.end(), album) != memo.evaluating.end() ||
      memo.evaluating.size() >= kSmartAlbumDepth) {
    return false;
  }
  EvaluationGuard guard(album);
  const bool answer = test();
  memo.answers[key] = answer;
  return answer;
}

}  // namespace osprane::catalog::rules
