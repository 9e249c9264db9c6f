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


TEST(KeywordQueriesTest, ListText) {
  const KeywordInfo roma = with([](KeywordInfo& i) { i.synonyms = {"Roma", " roma ", "a|b", ""}; });
  const KeywordInfo hidden = with([](KeywordInfo& i) { i.include_on_export = false; });
  const Catalog c = library({{{"Places|Italy|Rome|Trastevere", "{odd}|Inside"}}},
                            {{"Places|Italy|Rome", roma}, {"Places", hidden}, {"[odd]"}});
  const keywords::KeywordListFile file = c.keyword_list_text();
  EXPECT_EQ(file.text, "[Places]\n\tItaly\n\t\tRome\n\t\t\t{Roma}\n\t\t\tTrastevere\n");
  EXPECT_EQ(file.written, (std::vector<std::string>{"Places", "Places|Italy", "Places|Italy|Rome",
                                                    "Places|Italy|Rome|Trastevere"}));
  EXPECT_EQ(file.unwritable, (std::vector<std::string>{"[odd]", "Places|Italy|Rome {a|b}", "{odd}"}));

  std::string deep;
  for (int i = 0; i < 65; ++i) deep += (i ? "|L" : "L") + std::to_string(i);
  const keywords::KeywordListFile cut = library({}, {{deep}}).keyword_list_text();
  EXPECT_EQ(cut.written.size(), 64u);
  EXPECT_EQ(cut.unwritable, (std::vector<std::string>{deep}));
}

TEST(KeywordQueriesTest, Import) {
  const KeywordInfo person = with([](KeywordInfo& i) { i.person = true; });
  const Catalog c = library({{{"Beach"}}}, {{"Animals|Cats", person}, {"Städte|Köln"}});
  const auto entry = [](std::string path, std::vector<std::string> synonyms = {}, bool include = true) {
    KeywordInfo info;
    info.synonyms = std::move(synonyms);
    info.include_on_export = include;
    info.new_keywords_inside = true;
    return keywords::ListedKeyword{std::move(path), std::move(info)};
  };
  struct Case {
    const char* name;
    std::vector<keywords::ListedKeyword> entries;
    std::size_t added, updated;
    std::vector<std::pair<std::string, std::optional<KeywordInfo>>> records;
  };
  const KeywordInfo kitty = with([](KeywordInfo& i) {
    i.person = true;
    i.synonyms = {"Kitty"};
  });
  const KeywordInfo tabby = with([](KeywordInfo& i) { i.include_on_export = false; });
  const Case cases[] = {
      {"new keyword below a listed one", {entry("animals|cats|Tabby", {}, false)}, 1, 0,
       {{"Animals|Cats|Tabby", tabby}}},
      {"new synonym, flags left alone", {entry("animals|cats", {"Kitty"}, false)}, 0, 1,
       {{"Animals|Cats", kitty}}},
      {"nothing new", {entry("ANIMALS|CATS"), entry(" | ")}, 0, 0, {}},
      {"a photo keyword gets an entry", {entry("beach", {"Shore"})}, 0, 1,
       {{"Beach", with([](KeywordInfo& i) { i.synonyms = {"Shore"}; })}}},
      {"later entries reuse a new level", {entry("Pets|Dog"), entry("PETS|Cat")}, 2, 0,
       {{"Pets|Cat", KeywordInfo{}}, {"Pets|Dog", KeywordInfo{}}}},
      {"non-ASCII levels take the known letter case", {entry(" STÄDTE | KÖLN |Altstadt"), entry("ÉTÉ|Plage"), entry("été|PLAGE|Sable")}, 3, 0,
       {{"Städte|Köln|Altstadt", KeywordInfo{}}, {"ÉTÉ|Plage", KeywordInfo{}}, {"ÉTÉ|Plage|Sable", KeywordInfo{}}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const keywords::KeywordImport result = c.import_keywords_ops(k.entries);
    EXPECT_EQ(result.added, k.added);
    EXPECT_EQ(result.updated, k.updated);
    std::vector<std::pair<std::string, std::optional<KeywordInfo>>> records;
    for (const Op& op : std::get<ops::Batch>(result.batch).ops) {
      const auto& set = std::get<ops::SetKeyword>(op);
      records.emplace_back(set.path, set.info);
    }
    EXPECT_EQ(records, k.records);
  }
}

TEST(KeywordQueriesTest, Export) {
  const KeywordInfo no_containing = with([](KeywordInfo& i) { i.export_containing = false; });
  const KeywordInfo hidden = with([](KeywordInfo& i) { i.include_on_export = false; });
  const KeywordInfo synonyms = with([](KeywordInfo& i) { i.synonyms = {" Roma ", "rome"}; });
  const KeywordInfo quiet = with([](KeywordInfo& i) {
    i.synonyms = {"Roma"};
    i.export_synonyms = false;
  });
  using Texts = std::vector<std::string>;
  struct Case {
    const char* name;
    Catalog catalog;
    Texts keywords, flat, hierarchical;
  };
  const Case cases[] = {
      {"defaults", library({}), {"Places|Italy|Rome"}, {"Rome", "Italy", "Places"}, {"Places|Italy|Rome"}},
      {"containing off", library({}, {{"Places|Italy|Rome", no_containing}}), {"Places|Italy|Rome"}, {"Rome"},
       {"Places|Italy|Rome"}},
      {"a hidden container is passed over", library({}, {{"Places|Italy", hidden}}), {"Places|Italy|Rome"},
       {"Rome", "Places"}, {"Places|Italy|Rome"}},
      {"one name, two paths", library({}), {"Travel|Rome", "Cities|Rome", " travel | rome "},
       {"Rome", "Travel", "Cities"}, {"Travel|Rome", "Cities|Rome"}},
      {"a hidden keyword exports nothing", library({}, {{"Secret", hidden}}), {"Secret", " | "}, {}, {}},
      {"synonyms", library({}, {{"Rome", synonyms}, {"Italy", quiet}}), {"Rome", "Italy"},
       {"Rome", "Roma", "Italy"}, {"Rome", "Italy"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const keywords::ExportKeywords out = k.catalog.export_keywords(k.keywords);
    EXPECT_EQ(out.flat, k.flat);
    EXPECT_EQ(out.hierarchical, k.hierarchical);
  }
}

TEST(KeywordQueriesTest, Suggestions) {
  std::vector<PhotoKeywords> photos;
  for (int i = 0; i < 3; ++i) photos.push_back({{"Places|Rome"}});
  photos.push_back({{"Rowing"}});
  for (int i = 0; i < 9; ++i) photos.push_back({{"Europe|Paris|Barocco"}});
  photos.push_back({{"Beach", "Sand"}});
  photos.push_back({{"beach", "Sand", "Sea"}});
  photos.push_back({{"Beach", "Dune"}, true});
  const Catalog c = library(std::move(photos), {{"Rope"}, {"SEA"}});
  using Texts = std::vector<std::string>;
  struct Case {
    const char* name;
    Texts current;
    const char* typed;
    std::size_t limit;
    Texts offered;
  };
  const Case cases[] = {
      {"typed", {}, " RO ", 3, {"Places|Rome", "Rowing", "Rope"}},
      {"typed, inside the path", {}, "ro", 5, {"Places|Rome", "Rowing", "Rope", "Europe|Paris|Barocco"}},
      {"typed, current left out", {"places|rome"}, "ro", 2, {"Rowing", "Rope"}},
      {"shared photos first", {"BEACH"}, "", 3, {"Sand", "Sea", "Europe|Paris|Barocco"}},
      {"no current: by count", {}, "", 2, {"Europe|Paris|Barocco", "Places|Rome"}},
      {"limit 0", {}, "ro", 0, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(c.keyword_suggestions(k.current, k.typed, k.limit), k.offered);
  }
}

// The setKeyword records of a batch as (path, listed?) and the photos it rewrites.
std::pair<std::vector<std::pair<std::string, bool>>, std::vector<std::pair<model::PhotoId, std::vector<std::string>>>>
records_of(const Op& batch) {
  std::pair<std::vector<std::pair<std::string, bool>>, std::vector<std::pair<model::PhotoId, std::vector<std::string>>>>
      out;
  for (const Op& op : std::get<ops::Batch>(batch).ops) {
    if (const auto* set = std::get_if<ops::SetKeyword>(&op)) out.first.emplace_back(set->path, set->info.has_value());
    else {
      const auto& meta = std::get<ops::SetMeta>(op);
      out.second.emplace_back(meta.id, meta.meta->keywords);
    }
  }
  return out;
}

TEST(KeywordQueriesTest, DeletePurgeAndDefaultParent) {
  const KeywordInfo inside = with([](KeywordInfo& i) { i.new_keywords_inside = true; });
  const Catalog c = library({{{"Animals|Cats|Tabby", "Travel"}}, {{"Zoo"}, true}},
                            {{"Animals|Cats"}, {"Animalia"}, {"Inbox", inside}, {"Zoo"}});
  using Listed = std::vector<std::pair<std::string, bool>>;
  using Photos = std::vector<std::pair<model::PhotoId, std::vector<std::string>>>;

  const auto deleted = c.delete_keyword_ops(" animals ");
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(records_of(*deleted), std::make_pair(Listed{{"Animals|Cats", false}}, Photos{{1, {"Travel"}}}));
  EXPECT_EQ(records_of(*c.delete_keyword_ops("Nobody")), std::make_pair(Listed{}, Photos{}));
  EXPECT_EQ(c.delete_keyword_ops(" | ").error().text, "empty keyword");

  EXPECT_EQ(records_of(c.purge_unused_keywords_ops()),
            std::make_pair(Listed{{"Animalia", false}, {"Inbox", false}, {"Zoo", false}}, Photos{}));

  const auto moved = c.set_default_parent_ops("TRAVEL");
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(records_of(*moved), std::make_pair(Listed{{"Inbox", true}, {"Travel", true}}, Photos{}));
  EXPECT_EQ(records_of(*c.set_default_parent_ops(std::nullopt)), std::make_pair(Listed{{"Inbox", true}}, Photos{}));
  EXPECT_EQ(c.set_default_parent_ops("Cats").error().text, "no keyword \u201cCats\u201d");
}

// A record as one line: "kw PATH [SYNONYMS] FLAGS", "kw- PATH" for a
// removal, "meta ID: KEYWORDS".
std::string record_text(const Op& op) {
  if (const auto* set = std::get_if<ops::SetKeyword>(&op)) {
    if (!set->info) return "kw- " + set->path;
    const KeywordInfo& info = *set->info;
    std::string out = "kw " + set->path;
    if (!info.synonyms.empty()) {
      out += " [";
      for (std::size_t i = 0; i < info.synonyms.size(); ++i) out += (i ? "," : "") + info.synonyms[i];
      out += "]";
    }
    if (!info.include_on_export) out += " -export";
    if (!info.export_containing) out += " -containing";
    if (!info.export_synonyms) out += " -synonyms";
    if (info.person) out += " +person";
    if (info.new_keywords_inside) out += " +inside";
    return out;
  }
  const auto& meta = std::get<ops::SetMeta>(op);
  std::string out = "meta " + std::to_string(meta.id) + ":";
  for (std::size_t i = 0; i < meta.meta->keywords.size(); ++i) out += (i ? "," : " ") + meta.meta->keywords[i];
  return out;
}

// The records of a batch in order, or the error as displayed.
std::vector<std::string> outcome(const CatalogResult<Op>& result) {
  if (!result) return {result.error().display()};
  std::vector<std::string> out;
  for (const Op& op : std::get<ops::Batch>(*result).ops) out.push_back(record_text(op));
  return out;
}

// Photo 2 holds "a" and "A", so every edit that rewrites photos drops its
// second form; photo 4 is deleted and still rewritten.
Catalog edit_fixture() {
  const KeywordInfo inside = with([](KeywordInfo& i) { i.new_keywords_inside = true; });
  const KeywordInfo rome = with([](KeywordInfo& i) { i.synonyms = {"Roma antica", "urbs"}; });
  const KeywordInfo europe_rome = with([](KeywordInfo& i) {
    i.synonyms = {"Urbs"};
    i.person = true;
  });
  const KeywordInfo zoo = with([](KeywordInfo& i) { i.synonyms = {"Menagerie"}; });
  return library({{{"places|rome|trevi", "Travel"}},
                  {{"Places|Rome", "a", "A"}},
                  {{"Placesx"}},
                  {{"Old|Rome"}, true},
                  {{"Cats"}},
                  {{"Inbox"}}},
                 {{"Animals|Cats", inside},
                  {"Europe|Rome", europe_rome},
                  {"Old"},
                  {"Places"},
                  {"Places|Rome", rome},
                  {"Places|Rome|Trevi"},
                  {"Zoo", zoo}});
}

TEST(KeywordQueriesTest, EditOperations) {
  const Catalog c = edit_fixture();
  const KeywordInfo person = with([](KeywordInfo& i) { i.person = true; });
  const KeywordInfo zoo = with([](KeywordInfo& i) { i.synonyms = {"Menagerie"}; });
  const std::vector<PhotoId> photos_3_5 = {3, 5};
  const std::vector<PhotoId> photos_3_9 = {3, 9};
  const std::vector<PhotoId> photo_4 = {4};
  using Texts = std::vector<std::string>;
  const Texts same_target = {"Old", "old"};
  const Texts below_target = {"A|B"};
  const Texts into_places = {"Old", " | ", "Zoo"};
  const Texts nested = {"Places", "Places|Rome"};
  const Texts default_parent = {"Animals|Cats"};
  struct Case {
    const char* name;
    CatalogResult<Op> result;
    Texts records;
  };
  const Case cases[] = {
      // create
      {"create with photos", c.create_keyword_ops("Hiking", person, photos_3_5),
       {"kw Hiking +person", "meta 3: Placesx,Hiking", "meta 5: Cats,Hiking"}},
      {"create, one photo missing", c.create_keyword_ops("Hiking", {}, photos_3_9), {"no such photo PhotoId(9)"}},
      {"create blanks", c.create_keyword_ops(" | ", {}, {}), {"invalid: keyword names can't be empty"}},
      {"create a keyword implied by one below it", c.create_keyword_ops("animals", {}, {}),
       {"there is a keyword \u201canimals\u201d already"}},
      {"create keeps the library's case of known levels", c.create_keyword_ops(" animals | cats |Tabby", {}, {}),
       {"kw Animals|Cats|Tabby"}},
      {"create: a photo that had it in another case keeps its form", c.create_keyword_ops("old|rome", {}, photo_4),
       {"kw Old|rome", "meta 4: Old|Rome"}},
      // edit
      {"edit a level's name", c.edit_keyword_ops("places|rome", " Roma ", {}),
       {"meta 1: Places|Roma|trevi,Travel", "meta 2: Places|Roma,a", "kw- Places|Rome", "kw- Places|Rome|Trevi",
        "kw Places|Roma [Roma antica,urbs]", "kw Places|Roma|Trevi", "kw Places|Roma"}},
      {"edit, nothing changes (listed)", c.edit_keyword_ops("zoo", "Zoo", zoo), {}},
      {"edit, nothing changes (unlisted, default options)", c.edit_keyword_ops("travel", "Travel", {}), {}},
      {"edit the options of an unlisted keyword", c.edit_keyword_ops("INBOX", "Inbox", person),
       {"kw Inbox +person"}},
      {"edit the letter case only", c.edit_keyword_ops("Cats", "cats", {}), {"meta 2: Places|Rome,a", "meta 5: cats"}},
      {"edit a missing keyword", c.edit_keyword_ops(" Nobody ", "X", {}), {"invalid: no keyword \u201cNobody\u201d"}},
      {"edit to two levels", c.edit_keyword_ops("zoo", "a|b", {}),
       {"invalid: a keyword's name is one level, without \u201c|\u201d"}},
      {"edit to blanks", c.edit_keyword_ops("zoo", " ", {}),
       {"invalid: a keyword's name is one level, without \u201c|\u201d"}},
      {"edit onto another keyword", c.edit_keyword_ops("Placesx", "travel", {}),
       {"there is a keyword \u201ctravel\u201d already"}},
      // rename
      {"rename below itself", c.rename_keyword_ops("A", "a|B"), {"invalid: can't move a keyword below itself"}},
      {"rename to another case", c.rename_keyword_ops("A", "a"), {"meta 2: Places|Rome,a"}},
      {"rename an empty name", c.rename_keyword_ops(" | ", "x"), {"invalid: keyword names can't be empty"}},
      {"rename a keyword nobody has", c.rename_keyword_ops("Nobody", "Else"), {"meta 2: Places|Rome,a"}},
      {"rename reaches deleted photos", c.rename_keyword_ops("old", "New"),
       {"meta 2: Places|Rome,a", "meta 4: New|Rome", "kw- Old", "kw New"}},
      // move
      {"move to where it is", c.move_keyword_ops("places|rome", "Places", false), {}},
      {"move to the top level", c.move_keyword_ops("Places|Rome", std::nullopt, false),
       {"meta 1: Rome|trevi,Travel", "meta 2: Rome,a", "kw- Places|Rome", "kw- Places|Rome|Trevi",
        "kw Rome [Roma antica,urbs]", "kw Rome|Trevi"}},
      {"move with an empty parent", c.move_keyword_ops("Zoo", " ", false), {}},
      {"move inside itself", c.move_keyword_ops("Places|Rome", "places|rome|trevi", false),
       {"invalid: can't move a keyword inside itself"}},
      {"move a missing keyword", c.move_keyword_ops("Nobody", std::nullopt, false),
       {"invalid: no keyword \u201cNobody\u201d"}},
      {"move below another", c.move_keyword_ops("zoo", "ANIMALS", false),
       {"meta 2: Places|Rome,a", "kw- Zoo", "kw Animals|Zoo [Menagerie]"}},
      {"move onto an existing keyword", c.move_keyword_ops("Places|Rome", "europe", false),
       {"there is a keyword \u201cEurope|Rome\u201d already"}},
      {"move onto an existing keyword, merging", c.move_keyword_ops("Places|Rome", "europe", true),
       {"meta 1: Europe|Rome|trevi,Travel", "meta 2: Europe|Rome,a", "kw- Places|Rome", "kw- Places|Rome|Trevi",
        "kw Europe|Rome [Urbs,Roma antica] +person", "kw Europe|Rome|Trevi"}},
      // delete
      {"delete a keyword and everything inside it", c.delete_keyword_ops("Places"),
       {"meta 1: Travel", "meta 2: a", "kw- Places", "kw- Places|Rome", "kw- Places|Rome|Trevi"}},
      // merge
      {"merge into itself", c.merge_keywords_ops(same_target, "old"), {"invalid: merge needs keywords and a target"}},
      {"merge into an empty target", c.merge_keywords_ops(into_places, " "),
       {"invalid: merge needs keywords and a target"}},
      {"merge into one below", c.merge_keywords_ops(below_target, "a|b|C"),
       {"invalid: can't merge a keyword into one below it"}},
      {"merge keeps the places below", c.merge_keywords_ops(into_places, "Places"),
       {"meta 2: Places|Rome,a", "meta 4: Places|Rome", "kw- Old", "kw- Zoo", "kw Places [Menagerie]"}},
      {"merge by the closest source", c.merge_keywords_ops(nested, "Europe"),
       {"meta 1: Europe|trevi,Travel", "meta 2: Europe,a", "kw- Places", "kw- Places|Rome", "kw- Places|Rome|Trevi",
        "kw Europe [Roma antica,urbs]", "kw Europe|Trevi"}},
      {"merge carries the default parent", c.merge_keywords_ops(default_parent, "zoo"),
       {"meta 2: Places|Rome,a", "kw- Animals|Cats", "kw Zoo [Menagerie] +inside"}},
      // purge and default parent
      {"purge", Op(c.purge_unused_keywords_ops()), {"kw- Animals|Cats", "kw- Europe|Rome", "kw- Old", "kw- Zoo"}},
      {"default parent on a photo-only keyword", c.set_default_parent_ops("inbox"),
       {"kw Animals|Cats", "kw Inbox +inside"}},
      {"no default parent", c.set_default_parent_ops(std::nullopt), {"kw Animals|Cats"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(outcome(k.result), k.records);
  }
}

TEST(KeywordQueriesTest, AppliedEditsReadBack) {
  Catalog c = edit_fixture();
  auto edit = c.edit_keyword_ops("places|rome", "Roma", {});
  ASSERT_TRUE(edit.has_value());
  ASSERT_TRUE(c.apply(std::move(*edit)).has_value());
  EXPECT_EQ(c.keyword_path("places|roma|trevi"), "Places|Roma|Trevi");
  EXPECT_EQ(c.keyword_info("Places|Roma"), KeywordInfo{});  // the given options replace the old ones whole
  EXPECT_FALSE(c.has_keyword("Places|Rome"));
  EXPECT_EQ(c.photo(1)->meta.keywords, (std::vector<std::string>{"Places|Roma|trevi", "Travel"}));

  // Undoing is applying what `apply` gave back.
  auto moved = c.move_keyword_ops("Places|Roma", "Europe", true);
  ASSERT_TRUE(moved.has_value());
  auto undo = c.apply(std::move(*moved));
  ASSERT_TRUE(undo.has_value());
  EXPECT_EQ(c.keyword_path("europe|roma|trevi"), "Europe|Roma|Trevi");
  EXPECT_EQ(c.photo(2)->meta.keywords, (std::vector<std::string>{"Europe|Roma", "a"}));
  ASSERT_TRUE(c.apply(std::move(*undo)).has_value());
  EXPECT_EQ(c.photo(2)->meta.keywords, (std::vector<std::string>{"Places|Roma", "a"}));
  EXPECT_EQ(c.keyword_path("places|roma|TREVI"), "Places|Roma|Trevi");
}

}  // namespace
}  // namespace osprane::catalog
