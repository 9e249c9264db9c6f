#include "catalog/rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "json/codec.h"

namespace osprane::catalog::rules {
namespace {

TEST(SmartAlbumHolds, CyclesAndDeepChainsAnswerFalse) {
  // A's rule is "not in B", B's "not in A". Asking A asks B, whose question
  // about A answers false, so B holds the photo and A does not.
  std::function<bool(model::AlbumId)> ask = [&](model::AlbumId album) {
    return smart_album_holds(album, 1, [&] { return !ask(album == 1 ? 2 : 1); });
  };
  EXPECT_FALSE(ask(1));
  EXPECT_FALSE(ask(2));
  // A chain of 33 albums each asking the next: the 33rd answers false.
  std::function<bool(model::AlbumId)> chain = [&](model::AlbumId album) {
    return smart_album_holds(album, 7, [&] { return album == 40 ? true : chain(album + 1); });
  };
  EXPECT_FALSE(chain(1));
  EXPECT_TRUE(chain(10));
}

TEST(SmartAlbumHolds, MemoLivesForOneQuestionEvenAfterAFailure) {
  int runs = 0;
  auto counted = [&] {
    ++runs;
    return true;
  };
  EXPECT_TRUE(smart_album_holds(3, 4, counted));
  EXPECT_TRUE(smart_album_holds(3, 4, counted));
  EXPECT_EQ(runs, 2);  // emptied after each outermost question
  EXPECT_THROW(smart_album_holds(5, 4, [&]() -> bool { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_TRUE(smart_album_holds(5, 4, counted));  // not left "evaluating"
}

TEST(RuleSetJson, FormsAndUpgrade) {
  auto set = json::from_text<RuleSet>(
      R"({"rules":[{"field":"album","op":"contains","value":3},{"group":{"match":"any"},"field":"x","op":"y"},)"
      R"({"group":5,"field":"rating","op":"gte"}],"extra":1})");
  ASSERT_TRUE(set.has_value()) << set.error().display();
  set->upgrade();
  EXPECT_EQ(json::to_text(*set),
            R"({"match":"all","rules":[{"field":"album","op":"isNot","value":3},{"group":{"match":"any","rules":[]}},)"
            R"({"field":"rating","op":"gte","value":null}]})");
  for (const char* bad : {R"({"match":"All"})", R"({"match":null})", R"({"rules":{}})", R"({"rules":[{}]})",
                          R"({"rules":[[]]})", R"(["all",[],3])", R"({"match":"all","match":"any"})"}) {
    EXPECT_FALSE(json::from_text<RuleSet>(bad).has_value()) << bad;
  }
  auto one = json::from_text<RuleSet>(R"({"rules":[{"field":"f","op":"o","value":1}]})");
  auto one_f = json::from_text<RuleSet>(R"({"rules":[{"field":"f","op":"o","value":1.0}]})");
  EXPECT_FALSE(*one == *one_f);
}

TEST(RuleSetDepth, DeepSetsAreDestroyedCopiedAndComparedWithoutRecursion) {
  // Built in code, far deeper than any reader allows; one stack frame per
  // level would overflow here.
  constexpr int kDepth = 100'000;
  auto build = [](std::string leaf_op) {
    RuleSet set;
    set.rules.push_back(FieldRule{"album", std::move(leaf_op), json::Value(3)});
    for (int i = 0; i < kDepth; ++i) {
      RuleSet outer;
      outer.mode = i % 2 ? Match::Any : Match::None;
      outer.rules.push_back(GroupRule{std::move(set)});
      outer.rules.push_back(FieldRule{"rating", "gte", json::Value(i)});
      set = std::move(outer);
    }
    return set;
  };
  RuleSet deep = build("is");
  RuleSet copy = deep;
  EXPECT_TRUE(copy == deep);
  RuleSet other = build("contains");
  EXPECT_FALSE(other == deep);
  other.upgrade();
  EXPECT_FALSE(other == deep);  // "isNot" at the bottom, "is" in the copy
  copy = other;                 // the old copy is destroyed, the new one deep
  EXPECT_TRUE(copy == other);
  // Equal shape and leaves but one mode changed at the top.
  copy.mode = Match::All;
  EXPECT_FALSE(copy == other);
  Rule wrapped = GroupRule{std::move(deep)};
  Rule wrapped_copy = wrapped;
  EXPECT_TRUE(wrapped == wrapped_copy);
  wrapped = FieldRule{"title", "is", json::Value("x")};  // drops a deep group in place
  EXPECT_FALSE(wrapped == wrapped_copy);
}

}  // namespace
}  // namespace osprane::catalog::rules
