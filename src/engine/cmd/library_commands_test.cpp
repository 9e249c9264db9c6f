// The view, selection and query commands through Session::execute.
#include <gtest/gtest.h>

#include "engine/cmd/library_view.h"
#include "engine/cmd/query.h"
#include "engine/session.h"
#include "engine/testing/session_fixture.h"
#include "json/value.h"

namespace osprane::engine {
namespace {

using catalog::Op;
namespace ops = catalog::ops;

json::Value params_of(std::string_view text) { return *json::parse(text); }

// A session with photos 1..6 in view, newest capture first: 6, 5, ... 1.
Session six() {
  Session s;
  fixtures::add_photos(s, 6);
  return s;
}

std::string run_error(Session& s, std::string_view id, std::string_view params) {
  auto r = s.execute(id, params_of(params));
  return r ? std::string("ok") : r.error().display();
}

TEST(SelectCommands, SelectModes) {
  Session s = six();
  ASSERT_EQ(s.visible(), (std::vector<PhotoId>{6, 5, 4, 3, 2, 1}));
  struct Case {
    const char* params;
    view::Selection before;
    view::Selection after;
  };
  const Case cases[] = {
      {R"({"ids":[3,"x",4]})", {}, {{3, 4}, 3}},
      {R"({"ids":[],"mode":"replace"})", {{1, 2}, 2}, {}},
      {R"({"ids":[],"active":5})", {{1}, 1}, {{}, 5}},
      {R"({"ids":[2,4],"mode":"add"})", {{4}, 4}, {{4, 2}, 4}},
      {R"({"ids":[4],"mode":"toggle"})", {{4}, 4}, {}},
      {R"({"ids":[2],"mode":"toggle"})", {{4, 2}, 4}, {{4}, 4}},
      {R"({"ids":[2],"mode":"range"})", {{}, std::nullopt}, {{2}, 2}},
      {R"({"ids":[3],"mode":"range"})", {{5}, 5}, {{5, 4, 3}, 3}},
      {R"({"ids":[],"mode":"range"})", {{5}, 5}, {{5}, 5}},
  };
  for (const Case& c : cases) {
    s.selection = c.before;
    s.selected_mask = 1;
    auto r = s.execute("library.select", params_of(c.params));
    ASSERT_TRUE(r) << c.params << ": " << r.error().display();
    EXPECT_EQ(s.selection, c.after) << c.params;
    EXPECT_EQ(*r->find("selected"), json::Value(static_cast<std::uint64_t>(c.after.ids.size())));
    EXPECT_EQ(s.selected_mask, std::nullopt);
  }
  s.selection = {{1}, 1};
  EXPECT_EQ(run_error(s, "library.select", R"({"ids":[1,77]})"),
            "invalid parameters for `library.select`: no such photo 77");
  EXPECT_EQ(run_error(s, "library.select", R"({"ids":[1],"mode":"flip"})"),
            "invalid parameters for `library.select`: unknown mode `flip`");
  EXPECT_EQ(s.selection, (view::Selection{{1}, 1}));
}

TEST(SelectCommands, SelectAllNoneAndBy) {
  Session s = six();
  ASSERT_TRUE(s.commit("Rate", Op(ops::SetRating{2, 4})));
  ASSERT_TRUE(s.commit("Pick", Op(ops::SetFlag{3, catalog::model::Flag::Pick})));
  ASSERT_TRUE(s.commit("Label", Op(ops::SetLabel{4, catalog::model::ColorLabel::Red})));
  s.selection = {{9}, 9};
  EXPECT_EQ(*s.execute("library.selectAll", {}), params_of(R"({"selected":6})"));
  EXPECT_EQ(s.selection.active, 6u);
  EXPECT_EQ(*s.execute("library.selectNone", {}), json::Value());
  EXPECT_EQ(s.selection, view::Selection::single(6));

  struct Case {
    const char* params;
    std::vector<PhotoId> ids;
  };
  const Case cases[] = {
      {R"({"rating":7})", {}},
      {R"({"rating":4,"ratingOp":"gt"})", {2}},
      {R"({"rating":0,"ratingOp":"eq"})", {6, 5, 4, 3, 1}},
      {R"({"flag":"pick"})", {3}},
      {R"({"label":"none","rating":0})", {6, 5, 3, 2, 1}},
      {R"({"label":"red"})", {4}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(s.execute("library.selectBy", params_of(c.params))) << c.params;
    EXPECT_EQ(s.selection.ids, c.ids) << c.params;
  }
  s.selection = view::Selection::single(1);
  ASSERT_TRUE(s.execute("library.selectBy", params_of(R"({"flag":"pick","add":true})")));
  EXPECT_EQ(s.selection, (view::Selection{{1, 3}, 1}));
  EXPECT_EQ(run_error(s, "library.selectBy", R"({"add":true})"),
            "invalid parameters for `library.selectBy`: give flag, rating and/or label");
  EXPECT_EQ(run_error(s, "library.selectBy", R"({"flag":null})"),
            "invalid parameters for `library.selectBy`: flag is pick, reject or none");
  EXPECT_EQ(run_error(s, "library.selectBy", R"({"label":"teal"})"),
            "invalid parameters for `library.selectBy`: unknown label `teal`");
}

TEST(SelectCommands, Navigation) {
  Session s = six();
  struct Case {
    const char* id;
    const char* params;
    std::optional<PhotoId> from;
    PhotoId to;
  };
  const Case cases[] = {
      {"library.next", "{}", 6, 5},          {"library.previous", "{}", 6, 6},
      {"library.next", "{}", 1, 1},          {"library.next", "{}", std::nullopt, 6},
      {"library.next", "{}", 42, 6},         {"library.down", R"({"rows":0})", 6, 5},
      {"library.down", R"({"rows":-3})", 6, 5}, {"library.down", R"({"rows":"2"})", 6, 5},
      {"library.down", R"({"rows":3})", 6, 3}, {"library.down", R"({"rows":5000000})", 5, 1},
      {"library.up", R"({"rows":2})", 3, 5},
  };
  for (const Case& c : cases) {
    s.selection = c.from ? view::Selection{{*c.from}, c.from} : view::Selection{};
    auto r = s.execute(c.id, params_of(c.params));
    ASSERT_TRUE(r) << c.id << c.params;
    EXPECT_EQ(*r->find("active"), json::Value(c.to)) << c.id << c.params;
    EXPECT_EQ(s.selection, view::Selection::single(c.to));
  }
  Session empty;
  empty.selection = view::Selection::single(3);
  EXPECT_EQ(*empty.execute("library.next", {}), json::Value());
}

TEST(ViewCommands, SourceFilterSort) {
  Session s = six();
  EXPECT_EQ(*s.execute("library.source", params_of(R"({"kind":7})")), params_of(R"({"count":6})"));
  EXPECT_EQ(run_error(s, "library.source", R"({"kind":"folder"})"),
            "invalid parameters for `library.source`: unknown source `folder`");
  EXPECT_EQ(run_error(s, "library.source", R"({"kind":"album","id":3.0})"),
            "invalid parameters for `library.source`: missing album `id`");
  EXPECT_EQ(run_error(s, "library.source", R"({"kind":"album","id":3})"),
            "invalid parameters for `library.source`: no such album");
  EXPECT_EQ(run_error(s, "library.source", R"({"kind":"libraryFolder","path":"  "})"),
            "invalid parameters for `library.source`: libraryFolder needs the `path` of a folder from library.folders");
  EXPECT_EQ(run_error(s, "library.source", R"({"kind":"libraryFolder","path":" /nowhere "})"),
            "invalid parameters for `library.source`: /nowhere: no photo in the library was imported from it");
  ASSERT_TRUE(s.execute("library.source", params_of(R"({"kind":"libraryFolder","path":" /photos "})")));
  EXPECT_EQ(s.library_folder, "/photos");

  EXPECT_EQ(*s.execute("library.filter", params_of("{}")), params_of(R"({"count":6})"));
  ASSERT_TRUE(s.commit("Rate", Op(ops::SetRating{2, 4})));
  EXPECT_EQ(*s.execute("library.filter", params_of(R"({"rating":3})")), params_of(R"({"count":1})"));
  EXPECT_TRUE(run_error(s, "library.filter", R"({"rating":null})").starts_with("invalid parameters for `library.filter`: "));
  EXPECT_EQ(run_error(s, "library.filter", R"({"libraryFolder":"/x"})"),
            "invalid parameters for `library.filter`: a folder is already shown (library.source): show another "
            "source first");
  EXPECT_EQ(*s.execute("library.clearFilter", {}), params_of(R"({"count":6})"));

  const auto sort_before = s.sort;
  EXPECT_EQ(run_error(s, "library.sort", R"({"key":"rating","group":"week"})"),
            "invalid parameters for `library.sort`: group must be auto|none|day|month|year");
  EXPECT_EQ(s.sort, sort_before);
  for (const char* seed : {"9007199254740992", "-1", "1.5"}) {
    EXPECT_EQ(run_error(s, "library.sort", std::string(R"({"seed":)") + seed + "}"),
              "invalid parameters for `library.sort`: seed must be an integer from 0 to 2^53 - 1");
  }
  ASSERT_TRUE(s.execute("library.sort", params_of(R"({"seed":9007199254740991})")));
  EXPECT_EQ(s.sort.seed, 9007199254740991u);
  ASSERT_TRUE(s.execute("library.sort", params_of(R"({"key":"random"})")));
  const auto drawn = s.sort.seed;
  EXPECT_EQ(drawn, cmd::next_shuffle_seed(9007199254740991u, "2026-09-30T12:00:00"));
  ASSERT_TRUE(s.execute("library.sort", params_of(R"({"key":"random"})")));
  EXPECT_EQ(s.sort.seed, drawn);  // staying random keeps the seed
  ASSERT_TRUE(s.execute("library.shuffle", {}));
  EXPECT_NE(s.sort.seed, drawn);  // a shuffle always draws anew

  EXPECT_EQ(*s.execute("library.holdView", {}), params_of(R"({"hold":true})"));
  EXPECT_EQ(*s.execute("library.holdView", params_of(R"({"on":true})")), params_of(R"({"hold":true})"));
  EXPECT_EQ(run_error(s, "library.holdView", R"({"on":1})"),
            "invalid parameters for `library.holdView`: on must be true or false");
  EXPECT_EQ(*s.execute("library.groups", params_of(R"({"by":"none"})")), json::Value::array());
  EXPECT_EQ(run_error(s, "library.groups", R"({"by":"week"})"),
            "invalid parameters for `library.groups`: by must be auto|none|day|month|year");
}

TEST(ViewCommands, Groups) {
  Session s = six();
  auto groups = s.execute("library.groups", params_of(R"({"by":"month"})"));
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->if_array()->size(), 1u);
  EXPECT_EQ(*groups->if_array()->front().find("key"), json::Value("2024-02"));
  EXPECT_EQ(*groups->if_array()->front().find("count"), json::Value(6));
}

TEST(QueryCommands, QueryStatsJournal) {
  Session s = six();
  auto all = s.execute("catalog.query", params_of(R"({"limit":2,"offset":1})"));
  ASSERT_TRUE(all);
  EXPECT_EQ(*all->find("total"), json::Value(6));
  ASSERT_EQ(all->find("photos")->if_array()->size(), 2u);
  EXPECT_EQ(*all->find("photos")->if_array()->front().find("id"), json::Value(5));
  for (const char* limit : {"-5", "10.5", "10.0", "\"3\""}) {
    auto page = s.execute("catalog.query", params_of(std::string(R"({"limit":)") + limit + "}"));
    EXPECT_EQ(page->find("photos")->if_array()->size(), 6u) << limit;
  }
  auto sorted = s.execute("catalog.query", params_of(R"({"sort":{"key":"fileName","ascending":true},"limit":1})"));
  EXPECT_EQ(*sorted->find("photos")->if_array()->front().find("fileName"), json::Value("IMG_1.jpg"));
  EXPECT_TRUE(run_error(s, "catalog.query", R"({"filter":null})").starts_with("invalid parameters for `catalog.query`: "));
  auto beyond = s.execute("catalog.query", params_of(R"({"offset":100})"));
  EXPECT_EQ(*beyond->find("total"), json::Value(6));
  EXPECT_TRUE(beyond->find("photos")->if_array()->empty());

  ASSERT_TRUE(s.commit("Delete", Op(ops::SetDeleted{1, true})));
  auto stats = s.execute("catalog.stats", {});
  EXPECT_EQ(*stats->find("photos"), json::Value(5));
  EXPECT_EQ(*stats->find("deleted"), json::Value(1));

  ASSERT_TRUE(s.execute("library.next", {}));
  ASSERT_TRUE(s.execute("catalog.query", {}));  // not journaled
  EXPECT_EQ(*s.execute("journal.list", params_of(R"({"limit":0})")), json::Value::array());
  auto journal = s.execute("journal.list", params_of(R"({"limit":3})"));
  ASSERT_EQ(journal->if_array()->size(), 1u);
  EXPECT_EQ(*journal->if_array()->front().find("command"), json::Value("library.next"));
}

TEST(QueryCommands, StateGpuMemory) {
  Session s = six();
  auto state = s.execute("library.state", {});
  ASSERT_TRUE(state);
  EXPECT_EQ(*state->find("undo"), json::Value());
  EXPECT_EQ(*state->find("visibleCount"), json::Value(6));
  EXPECT_EQ(*state->find("sourceLabel"), json::Value("All Photos"));
  ASSERT_TRUE(s.commit("Set Rating", Op(ops::SetRating{1, 2})));
  EXPECT_EQ(*s.execute("library.state", {})->find("undo"), json::Value("Set Rating"));
  s.source = view::LibrarySource::of(view::LibrarySource::Kind::LibraryFolder);
  s.library_folder = "/photos";
  state = s.execute("library.state", {});
  EXPECT_EQ(*state->find("sourceLabel"), json::Value("photos"));
  EXPECT_EQ(*state->find("libraryFolder"), json::Value("/photos"));
  // A folder no photo is in any more falls back to all photos first.
  s.source = view::LibrarySource::of(view::LibrarySource::Kind::LibraryFolder);
  s.library_folder = "/photos/a/b/c";
  state = s.execute("library.state", {});
  EXPECT_EQ(*state->find("sourceLabel"), json::Value("All Photos"));
  EXPECT_EQ(*state->find("libraryFolder"), json::Value());

  auto gpu = s.execute("app.gpu", params_of(R"({"enabled":"no"})"));
  EXPECT_EQ(*gpu->find("available"), json::Value(false));
  EXPECT_EQ(*gpu->find("adapter"), json::Value());
  if (!std::getenv("OSPRANE_GPU") && !std::getenv("OSPRANE_GPU_BACKEND")) {
    EXPECT_EQ(*gpu->find("reason"), json::Value("no GPU back end in this build"));
    gpu = s.execute("app.gpu", params_of(R"({"enabled":false})"));
    EXPECT_EQ(*gpu->find("enabled"), json::Value(false));
    EXPECT_EQ(*gpu->find("reason"), json::Value("disabled by the GPU rendering preference (app.gpu)"));
    ASSERT_TRUE(s.execute("app.gpu", params_of(R"({"enabled":true})")));
  }
}

TEST(QueryCommands, PhotoSummary) {
  auto photo = *fixtures::plain_photo(3);
  const json::Value summary = cmd::photo_summary(photo);
  EXPECT_EQ(json::print(summary),
            R"({"camera":"","captured":"2024-02-04T09:00:00","copyName":null,"copyOf":null,"deleted":false,)"
            R"("edited":false,"fileName":"IMG_3.jpg","flag":"none","format":"jpeg","height":4000,"id":3,)"
            R"("keywords":[],"kind":"image","label":null,"previewOnly":null,"rating":0,"title":"","width":6000})");
}

}  // namespace
}  // namespace osprane::engine
