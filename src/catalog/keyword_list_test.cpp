#include "catalog/keyword_list.h"

#include <gtest/gtest.h>

#include "json/codec.h"

namespace osprane::catalog::keywords {
namespace {

KeywordInfo with(std::vector<std::string> synonyms, bool include = true) {
  KeywordInfo info;
  info.synonyms = std::move(synonyms);
  info.include_on_export = include;
  return info;
}

TEST(KeywordPathsTest, Comparisons) {
  EXPECT_TRUE(same("Dogs", "DOGS"));
  EXPECT_FALSE(same("Dogs", " Dogs"));
  EXPECT_TRUE(same("\u0130", "i\u0307"));  // İ lower-cases to i and a combining dot
  EXPECT_TRUE(same("STRASSE", "strasse"));
  EXPECT_TRUE(same("\u1E9E", "\u00DF"));  // capital sharp s
  EXPECT_EQ(clean("  Animals | | Dogs  "), "Animals|Dogs");
  EXPECT_EQ(clean(" | | "), "");
  EXPECT_EQ(clean("New  York"), "New  York");
  EXPECT_TRUE(is_under("animals|dogs|terrier", "Animals|Dogs"));
  EXPECT_FALSE(is_under("Animals|Dogsled", "Animals|Dogs"));
  EXPECT_TRUE(is_under("ANIMALS", "animals"));
  // Texts beyond ASCII go through the full lower-casing on either side.
  EXPECT_TRUE(is_under("\u212A|x", "k"));  // the Kelvin sign lower-cases to k
  EXPECT_TRUE(is_under("k|x", "\u212A"));
  EXPECT_TRUE(is_under("\u00C9T\u00C9|Nice", "\u00E9t\u00E9"));
  EXPECT_FALSE(is_under("Anim", "Animals"));
  EXPECT_FALSE(is_under("Animals", "Animals|"));
  EXPECT_TRUE(is_under("Animals|", "animals"));
  const std::vector<std::string> a = {"A", "A|B", "X"};
  EXPECT_EQ(closest("A|B|C", a), "A|B");
  const std::vector<std::string> b = {"A|B", "a|b"};
  EXPECT_EQ(closest("A|B|C", b), "a|b");
  EXPECT_EQ(closest("Q", b), std::nullopt);
  EXPECT_EQ(reparent("A|B|C", "A|B", "X"), "X|C");
  EXPECT_EQ(reparent("A|B|C", "A", "X|Y"), "X|Y|B|C");
  EXPECT_EQ(reparent("A|B|C", "A|B", ""), "C");
  EXPECT_EQ(reparent("A|B", "A|B", "Z"), "Z");
  std::vector<std::string> list = {"Dogs", "", "dogs", "Cats", "DOGS"};
  dedupe(list);
  EXPECT_EQ(list, (std::vector<std::string>{"Dogs", "Cats"}));
}

TEST(KeywordListTest, ReadsEntriesSynonymsAndHiddenKeywords) {
  const auto plain = parse_keyword_list("Animals\n\tDogs\n\t\t{Canines}\n\t[Cats]\n");
  ASSERT_TRUE(plain) << plain.error().display();
  const std::vector<ListedKeyword> expected = {
      {"Animals", {}}, {"Animals|Dogs", with({"Canines"})}, {"Animals|Cats", with({}, false)}};
  EXPECT_EQ(*plain, expected);
  EXPECT_EQ(parse_keyword_list("\xEF\xBB\xBF" "Animals\r\n\tDogs\r\n\t\t{Canines}\r\n\t[Cats]\r\n"), plain);
  EXPECT_EQ(parse_keyword_list("Animals\r\tDogs\r\t\t{Canines}\r\t[Cats]"), plain);

  const auto merged = parse_keyword_list(
      "Animals\n\tDogs\n\t{Canine}\n\t{canine}\n\t\t{ }\nanimals\n\tBirds\n\tDOGS  \n[Animals]\nAnimals\n");
  ASSERT_TRUE(merged) << merged.error().display();
  const std::vector<ListedKeyword> expected_merged = {
      {"Animals", with({"Canine"}, false)}, {"Animals|Dogs", {}}, {"Animals|Birds", {}}};
  EXPECT_EQ(*merged, expected_merged);
}

TEST(KeywordListTest, LineNumberedFaults) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Animals\n \t\nDogs\n {x}", "invalid: line 4: keywords are indented with tabs, one per level, not spaces"},
      {"Animals\n\t Dogs", "invalid: line 2: keywords are indented with tabs, one per level, not spaces"},
      {"Animals\t\n", "invalid: line 1: a control character in a keyword"},
      {"Ani\x01mals", "invalid: line 1: a control character in a keyword"},
      {"Ani\xC2\x85mals", "invalid: line 1: a control character in a keyword"},
      {"\n{Syn}", "invalid: line 2: a synonym (in braces) goes one tab under its keyword"},
      {"Animals\n\t\t{Syn}", "invalid: line 2: a synonym (in braces) goes one tab under its keyword"},
      {"Animals\n\t{a|b}", "invalid: line 2: \u201c|\u201d separates a keyword's levels: a synonym can't hold one"},
      {"Animals\n\t\tDogs", "invalid: line 2: indented more than one tab below the keyword above it"},
      {"[ ]", "invalid: line 1: a keyword needs a name"},
      {"a|b", "invalid: line 1: \u201c|\u201d separates a keyword's levels: a name can't hold one"},
  };
  for (auto [text, message] : cases) {
    const auto r = parse_keyword_list(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().display(), message) << text;
  }
  // A synonym one tab deep after a keyword and its child belongs to the keyword.
  const auto ok = parse_keyword_list("Animals\n\tDogs\n\t{Fauna}");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)[0].info.synonyms, std::vector<std::string>{"Fauna"});
}

// A chain of `levels` nested keywords, each with synonyms.
std::vector<KeywordNode> chain(std::size_t levels, KeywordListMap& list) {
  KeywordNode root;
  std::vector<std::string> paths;
  std::string path;
  for (std::size_t i = 0; i < levels; ++i) {
    path += (i ? "|" : "") + ("L" + std::to_string(i));
    paths.push_back(path);
    list[base::to_lower(path)] = {path, with({"s" + std::to_string(i), "S" + std::to_string(i), " t "}, i % 3 != 0)};
  }
  KeywordNode node{"L" + std::to_string(levels - 1), paths.back(), {}, 1};
  for (std::size_t i = levels - 1; i-- > 0;) node = KeywordNode{"L" + std::to_string(i), paths[i], {std::move(node)}, 1};
  return {std::move(node)};
}

TEST(KeywordListTest, WritesWhatReadsBack) {
  KeywordListMap list;
  const auto nodes = chain(64, list);
  KeywordListFile out;
  write(list, nodes, 0, out);
  EXPECT_TRUE(out.unwritable.empty());
  ASSERT_EQ(out.written.size(), 64u);
  const auto back = parse_keyword_list(out.text);
  ASSERT_TRUE(back) << back.error().display();
  ASSERT_EQ(back->size(), out.written.size());
  for (std::size_t i = 0; i < back->size(); ++i) {
    EXPECT_EQ((*back)[i].path, out.written[i]);
    const KeywordInfo& stored = list.at(base::to_lower(out.written[i])).info;
    EXPECT_EQ((*back)[i].info.synonyms, (std::vector<std::string>{"s" + std::to_string(i), "t"}));
    EXPECT_EQ((*back)[i].info.include_on_export, stored.include_on_export);
  }

  KeywordListMap deeper;
  KeywordListFile too_deep;
  write(deeper, chain(65, deeper), 0, too_deep);
  EXPECT_EQ(too_deep.written.size(), 64u);
  ASSERT_EQ(too_deep.unwritable.size(), 1u);
  EXPECT_EQ(std::count(too_deep.unwritable[0].begin(), too_deep.unwritable[0].end(), '|'), 64);
  EXPECT_FALSE(parse_keyword_list(too_deep.text + std::string(64, '\t') + "X\n"));
}

TEST(KeywordListTest, UnwritableNamesAndSynonyms) {
  KeywordListMap list;
  list["animals"] = {"Animals", with({"a|b", "ok"})};
  const std::vector<KeywordNode> nodes = {
      {"Animals", "Animals", {{"[Cats]", "Animals|[Cats]", {{"Kitten", "Animals|[Cats]|Kitten", {}, 1}}, 1}}, 2},
      {"{x}", "{x}", {}, 1},
      {"[", "[", {}, 1},
      {" pad", " pad", {}, 1}};
  KeywordListFile out;
  write(list, nodes, 0, out);
  EXPECT_EQ(out.text, "Animals\n\t{ok}\n[\n");
  EXPECT_EQ(out.written, (std::vector<std::string>{"Animals", "["}));
  EXPECT_EQ(out.unwritable, (std::vector<std::string>{"Animals {a|b}", "Animals|[Cats]", "{x}", " pad"}));
  EXPECT_EQ(json::to_text(KeywordNode{"a", "a", {}, 2}), R"({"name":"a","path":"a","count":2,"children":[]})");
}

TEST(KeywordListTest, PhotoFileKeywords) {
  const std::vector<std::string> subjects = {"Dogs", "Travel"};
  const std::vector<std::string> hierarchical = {"Animals | Dogs"};
  EXPECT_EQ(from_file(subjects, hierarchical), (std::vector<std::string>{"Animals|Dogs", "Travel"}));
  const std::vector<std::string> twice = {"travel", "Travel"};
  EXPECT_EQ(from_file(twice, {}), std::vector<std::string>{"travel"});
}

}  // namespace
}  // namespace osprane::catalog::keywords
