#include <gtest/gtest.h>

#include "base/text.h"
#include "catalog/catalog.h"

namespace osprane::catalog {
namespace {

using keywords::KeywordInfo;
using keywords::KeywordNode;

struct PhotoKeywords {
  std::vector<std::string> keywords;
  bool deleted = false;
  bool local = false;
};

struct Listed {
  std::string path;
  KeywordInfo info = {};
};

// Photo i (from 1) carries photos[i - 1]; `listed` fills the keyword list.
Catalog library(std::vector<PhotoKeywords> photos, std::vector<Listed> listed = {}) {
  CatalogData data;
  model::PhotoId id = 0;
  for (auto& p : photos) {
    ++id;
    Photo photo = Photo::make(id, model::Source::file("/p/" + std::to_string(id) + ".jpg"),
                              std::to_string(id) + ".jpg", "JPEG", 10, 10, "2026-01-01T00:00:00");
    photo.meta.keywords = std::move(p.keywords);
    photo.deleted = p.deleted;
    photo.local = p.local;
    data.photos.emplace(id, model::PhotoPtr::make(std::move(photo)));
  }
  for (auto& l : listed) {
    data.keyword_list[base::to_lower(l.path)] = keywords::ListedKeyword{l.path, l.info};
  }
  return Catalog(std::move(data));
}

// "name(count)[children]" for a compact comparison of trees.
std::string shape(const std::vector<KeywordNode>& nodes) {
  std::string out;
  for (const KeywordNode& n : nodes) {
    if (!out.empty()) out += ' ';
    out += n.path + "(" + std::to_string(n.count) + ")";
    if (!n.children.empty()) out += "[" + shape(n.children) + "]";
  }
  return out;
}

KeywordInfo with(auto change) {
  KeywordInfo info;
  change(info);
  return info;
}

TEST(KeywordQueriesTest, Tree) {
  struct Case {
    const char* name;
    Catalog catalog;
    std::string tree;
  };
  const Case cases[] = {
      {"listed only", library({}, {{"Animals|Cats"}}), "Animals(0)[Animals|Cats(0)]"},
      {"one photo, two spellings of a level", library({{{"Animals|Cats", "animals|Dogs"}}}),
       "Animals(1)[Animals|Cats(1) animals|Dogs(1)]"},
      {"roots by lower-cased name", library({{{"b"}}, {{"A"}}}), "A(1) b(1)"},
      {"blank and empty levels", library({{{" Places | | Rome "}}}), "Places(1)[Places|Rome(1)]"},
      {"deleted and Local count nowhere", library({{{"X"}, true}, {{"Y"}, false, true}, {{"X"}}}), "X(1)"},
      // A level keeps the first text's spelling; a new child's path keeps
      // the spelling of the text that made it.
      {"list's case wins", library({{{"animals|cats"}}}, {{"Animals"}}), "Animals(1)[animals|cats(1)]"},
      {"a photo counts once per level", library({{{"A|B", "A|C", "A"}}, {{"A|B"}}}),
       "A(2)[A|B(2) A|C(1)]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape(c.catalog.keyword_tree()), c.tree);
  }
}

TEST(KeywordQueriesTest, KeywordsCountsExactTexts) {
  const Catalog c = library({{{"b", "A"}}, {{"A", "a"}}, {{"Z"}, true}}, {{"Listed"}});
  using Pairs = std::vector<std::pair<std::string, std::uint64_t>>;
  EXPECT_EQ(c.keywords(), (Pairs{{"A", 2}, {"a", 1}, {"b", 1}}));
  EXPECT_TRUE(library({}, {{"Animals|Cats"}}).keywords().empty());
}

TEST(KeywordQueriesTest, PathLookup) {
  const Catalog c = library({{{"Travel|rome"}}, {{"Hidden"}, true}, {{"Mine"}, false, true}},
                            {{"Animals|Cats"}, {"Zoo"}});
  struct Case {
    const char* name;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"ANIMALS", "Animals"},
      {" animals | CATS ", "Animals|Cats"},
      {"Cats", std::nullopt},
      {"zoo", "Zoo"},
      {"TRAVEL", "Travel"},
      {"travel|ROME", "Travel|rome"},
      {"Hidden", std::nullopt},
      {"Mine", std::nullopt},
      {" | ", std::nullopt},
      {"Anim", std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(c.keyword_path(k.name), k.path);
    EXPECT_EQ(c.has_keyword(k.name), k.path.has_value());
  }
}

TEST(KeywordQueriesTest, InfoAndDefaultParent) {
  const KeywordInfo person = with([](KeywordInfo& i) { i.person = true; });
  const KeywordInfo inside = with([](KeywordInfo& i) { i.new_keywords_inside = true; });
  const Catalog c = library({{{"Photos|Only"}}}, {{"Animals|Cats", person}, {"Zeta", inside}, {"Inbox", inside}});
  EXPECT_EQ(c.keyword_info("animals|cats"), person);
  EXPECT_EQ(c.keyword_info("Photos|Only"), std::nullopt);
  EXPECT_EQ(c.keyword_info("Animals"), std::nullopt);
  EXPECT_EQ(c.default_keyword_parent(), "Inbox");
  EXPECT_EQ(library({}, {{"A"}}).default_keyword_parent(), std::nullopt);
}

TEST(KeywordQueriesTest, TypedKeyword) {
  const KeywordInfo inside = with([](KeywordInfo& i) { i.new_keywords_inside = true; });
  const Catalog with_parent = library({{{"Beach|Sand"}}}, {{"Inbox", inside}, {"Travel"}});
  const Catalog without = library({}, {{"Travel"}});
  struct Case {
    const Catalog* catalog;
    const char* typed;
    std::string stored;
  };
  const Case cases[] = {
      {&with_parent, " Rome ", "Inbox|Rome"},   {&with_parent, "Travel|Rome", "Travel|Rome"},
      {&with_parent, "travel", "travel"},       {&with_parent, "beach", "beach"},
      {&with_parent, "  ", ""},                 {&without, "Rome", "Rome"},
      {&with_parent, "Sand", "Inbox|Sand"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    EXPECT_EQ(k.catalog->typed_keyword(k.typed), k.stored);
  }
}

}  // namespace
}  // namespace osprane::catalog
