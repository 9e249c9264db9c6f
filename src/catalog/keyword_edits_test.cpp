#include "catalog/keyword_edits.h"

#include <gtest/gtest.h>

namespace osprane::catalog::keywords {
namespace {

using model::Photo;
using model::PhotoPtr;

// A catalog whose photo i (from 1) carries keywords[i - 1].
Catalog with_keywords(std::vector<std::vector<std::string>> keywords, bool first_deleted = false) {
  CatalogData data;
  model::PhotoId id = 0;
  for (auto& list : keywords) {
    ++id;
    Photo p = Photo::make(id, model::Source::file("/p/" + std::to_string(id) + ".jpg"), std::to_string(id) + ".jpg",
                          "JPEG", 10, 10, "2026-01-01T00:00:00");
    p.meta.keywords = std::move(list);
    p.deleted = first_deleted && id == 1;
    data.photos.emplace(id, PhotoPtr::make(std::move(p)));
  }
  return Catalog(std::move(data));
}

// Photo id and its new keywords, for each setMeta record.
std::vector<std::pair<model::PhotoId, std::vector<std::string>>> rewrites(const std::vector<Op>& ops) {
  std::vector<std::pair<model::PhotoId, std::vector<std::string>>> out;
  for (const Op& op : ops) {
    const auto& m = std::get<ops::SetMeta>(op);
    out.emplace_back(m.id, m.meta->keywords);
  }
  return out;
}

using Rewrites = std::vector<std::pair<model::PhotoId, std::vector<std::string>>>;

TEST(KeywordEditsTest, DeleteRenameAndMerge) {
  const Catalog c = with_keywords({{"Animals|Dogs", "Travel"}, {"animals"}, {"Animalia"}, {"Dogs", "dogs"}});
  EXPECT_EQ(rewrites(keyword_ops(c, [](const std::string& k) { return deleted_under(k, "Animals"); })),
            (Rewrites{{1, {"Travel"}}, {2, {}}, {4, {"Dogs"}}}));

  const Catalog r = with_keywords({{"animals|dogs|Terrier"}, {"Animals|Dogs", "Pets"}, {"Cats"}});
  EXPECT_EQ(rewrites(keyword_ops(r, [](const std::string& k) -> std::optional<std::string> {
              return renamed(k, "Animals|Dogs", "Pets");
            })),
            (Rewrites{{1, {"Pets|Terrier"}}, {2, {"Pets"}}}));

  const std::vector<std::string> given = {"Animals", " Animals | Dogs ", "pets", ""};
  const auto sources = merge_sources(given, "Pets");
  EXPECT_EQ(sources, (std::vector<std::string>{"Animals", "Animals|Dogs"}));
  const Catalog m = with_keywords({{"Animals|Dogs|Terrier", "Animals|Cats"}});
  EXPECT_EQ(rewrites(keyword_ops(m, [&](const std::string& k) -> std::optional<std::string> {
              return merged(k, sources, "Pets");
            })),
            (Rewrites{{1, {"Pets|Terrier", "Pets|Cats"}}}));
}

TEST(KeywordEditsTest, ListStepAndUsedKeywords) {
  KeywordListMap current;
  current["animals"] = {"Animals", {}};
  current["animals|dogs"] = {"Animals|Dogs", {}};
  current["travel"] = {"Travel", {}};
  current["travel"].info.synonyms = {"trip"};
  KeywordListMap edited = current;
  edited.erase("animals|dogs");
  edited["travel"].info.synonyms = {"Trip"};
  edited["cats"] = {"Cats", {}};
  const auto ops = list_ops(current, edited);
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(std::get<ops::SetKeyword>(ops[0]).path, "Animals|Dogs");
  EXPECT_FALSE(std::get<ops::SetKeyword>(ops[0]).info);
  EXPECT_EQ(std::get<ops::SetKeyword>(ops[1]).path, "Cats");
  EXPECT_EQ(std::get<ops::SetKeyword>(ops[2]).info->synonyms, std::vector<std::string>{"Trip"});
  EXPECT_TRUE(list_ops(current, current).empty());

  const Catalog c = with_keywords({{"Gone"}, {"B", "A"}, {"C"}}, true);
  EXPECT_EQ(used_keywords(c), (std::vector<std::string>{"B", "A", "C"}));

  KnownPaths map;
  const std::vector<KeywordNode> nodes = {{"Animals", "Animals", {{"Dogs", "Animals|Dogs", {}, 1}}, 1}};
  learn(nodes, map);
  EXPECT_EQ(map.at("animals|dogs"), "Animals|Dogs");
  EXPECT_EQ(map.size(), 2u);
}

TEST(KeywordEditsTest, Suggestions) {
  const std::vector<Candidate> candidates = {{"Beach", 9}, {"beach", 4}, {"Sunset", 3}, {"Sea", 900}, {"Sand", 5}};
  const std::vector<std::string> context = {"Beach"};
  const std::unordered_map<std::string, std::uint64_t> shared = {{"Sunset", 2}, {"Sand", 1}};
  EXPECT_EQ(suggestions(candidates, context, "", shared, 10), (std::vector<std::string>{"Sunset", "Sand", "Sea"}));
  EXPECT_EQ(suggestions(candidates, context, "", shared, 0), std::vector<std::string>{});

  const std::vector<Candidate> typed = {{"Outdoor", 1}, {"Cats", 1}, {"Animals|Dogs", 1}};
  EXPECT_EQ(suggestions(typed, {}, "do", {}, 10), (std::vector<std::string>{"Animals|Dogs", "Outdoor"}));
  const std::vector<Candidate> ties = {{"cherry", 1}, {"Banana", 1}, {"apple", 1}};
  EXPECT_EQ(suggestions(ties, {}, "", {}, 10), (std::vector<std::string>{"apple", "Banana", "cherry"}));
}

}  // namespace
}  // namespace osprane::catalog::keywords
