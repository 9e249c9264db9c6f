#include "catalog/rules.h"

#include <algorithm>
#include <unordered_map>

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
