// The rename, capture-time and colour-label commands through
// Session::execute.
#include <gtest/gtest.h>

#include "engine/cmd/manage.h"
#include "engine/rename/templates.h"
#include "engine/session.h"
#include "engine/testing/fake_move_fs.h"
#include "engine/testing/session_fixture.h"
#include "json/codec.h"
#include "json/value.h"

namespace osprane::engine {
namespace {

using catalog::Op;
namespace ops = catalog::ops;

json::Value manage_params(std::string_view text) { return *json::parse(text); }

Session three_selected() {
  Session s;
  fixtures::add_photos(s, 3);
  s.selection.ids = {1, 2, 3};
  s.selection.active = 2;
  return s;
}

std::optional<std::string> label_sets_json_current(const Session& s) {
  const json::Value sets = cmd::label_sets_json(s);
  const json::Value* current = sets.find("current");
  if (!current || !current->is_string()) return std::nullopt;
  return *current->if_string();
}

std::string run_manage(Session& s, std::string_view id, std::string_view params) {
  auto r = s.execute(id, manage_params(params));
  return r ? json::to_text(*r) : r.error().display();
}

TEST(RenameCommands, TokensAndStartNumbers) {
  Session s;
  EXPECT_EQ(*s.execute("photo.renameTokens", json::Value::object()), rename::token_help_json());
  Session t = three_selected();
  auto fake = std::make_shared<fixtures::FakeMoveFs>();
  for (int i = 1; i <= 3; ++i) fake->put("/photos/IMG_" + std::to_string(i) + ".jpg", "x");
  t.move_fs = fake;
  struct Case {
    const char* params;
    const char* first_name;
  };
  const Case cases[] = {
      {R"({"template":"a{seq}","start":-3})", "a1.jpg"}, {R"({"template":"a{seq}","start":2.5})", "a1.jpg"},
      {R"({"template":"a{seq}","start":"7"})", "a1.jpg"}, {R"({"template":"a{seq}","start":0})", "a0.jpg"},
      {R"({"template":"a{seq}","start":40})", "a40.jpg"},
  };
  for (const Case& c : cases) {
    auto plans = t.execute("photo.renamePreview", manage_params(c.params));
    ASSERT_TRUE(plans) << c.params;
    EXPECT_EQ(*(*plans->if_array())[0].find("to")->if_string(), c.first_name) << c.params;
  }
  EXPECT_EQ(run_manage(t, "photo.renamePreview", R"({"template":3})"),
            "invalid parameters for `photo.renamePreview`: missing `template`");
  EXPECT_EQ(run_manage(t, "photo.renamePreview", R"({"template":"{name}-x","ids":[2]})"),
            R"([{"from":"IMG_2.jpg","from_path":"/photos/IMG_2.jpg","id":2,"to":"IMG_2-x.jpg","to_path":"/photos/IMG_2-x.jpg"}])");
  EXPECT_EQ(run_manage(t, "photo.rename", R"({"template":"{name}-x","ids":[2]})"),
            R"({"plan":[{"from":"IMG_2.jpg","from_path":"/photos/IMG_2.jpg","id":2,"to":"IMG_2-x.jpg","to_path":"/photos/IMG_2-x.jpg"}],"renamed":1})");
  EXPECT_EQ(t.undo.back().label, "Rename 1 Photo");
  EXPECT_EQ(fake->bytes("/photos/IMG_2-x.jpg"), std::optional<std::string>("x"));
}

TEST(CaptureTimeCommand, ShiftsAndSetsTimes) {
  // Photos 1..3 are captured on 2024-02-02, -03 and -04 at 09:00.
  struct Case {
    const char* params;
    const char* result;
  };
  const Case cases[] = {
      {R"({"hours":-1.5})",
       R"({"captured":["2024-02-02T07:30:00","2024-02-03T07:30:00","2024-02-04T07:30:00"],"changed":3})"},
      {R"({"shift":0.5,"ids":[1]})", R"({"captured":["2024-02-02T09:00:01"],"changed":1})"},
      {R"({"shift":-0.5,"ids":[1]})", R"({"captured":["2024-02-02T08:59:59"],"changed":1})"},
      {R"({"time":"2026-09-30T14:05:00"})",
       R"({"captured":["2026-09-29T14:05:00","2026-09-30T14:05:00","2026-10-01T14:05:00"],"changed":3})"},
      {R"({"time":"2026-09-30T14:05:00","each":true,"shift":60})",
       R"({"captured":["2026-09-30T14:06:00","2026-09-30T14:06:00","2026-09-30T14:06:00"],"changed":3})"},
      {R"({"shift":0})", R"({"captured":["2024-02-02T09:00:00","2024-02-03T09:00:00","2024-02-04T09:00:00"],"changed":0})"},
      {R"({"time":"yesterday"})",
       "invalid parameters for `photo.setCaptureTime`: `yesterday` is not a date (YYYY-MM-DDTHH:MM:SS)"},
      {R"({"shift":1e12})", "invalid parameters for `photo.setCaptureTime`: the shift is more than 10,000 years"},
      {R"({"shift":-80000000000})",
       "invalid parameters for `photo.setCaptureTime`: the shift would take 3 photo(s) outside the years 0000–9999; "
       "nothing was changed"},
      {R"({"ids":[99]})", "invalid parameters for `photo.setCaptureTime`: no photos"},
  };
  for (const Case& c : cases) {
    Session s = three_selected();
    EXPECT_EQ(run_manage(s, "photo.setCaptureTime", c.params), c.result) << c.params;
  }
}

TEST(CaptureTimeCommand, ImportTimeZoneSuffixAndOneUndoStep) {
  Session s = three_selected();
  auto p1 = *s.catalog.photo(1);
  p1.captured.reset();
  auto p3 = *s.catalog.photo(3);
  p3.captured = "2024-02-04T09:00:00+02:00";
  ASSERT_TRUE(s.catalog.apply(Op(ops::RemovePhoto{1})));
  ASSERT_TRUE(s.catalog.apply(Op(ops::AddPhoto{catalog::model::PhotoPtr::make(std::move(p1))})));
  ASSERT_TRUE(s.catalog.apply(Op(ops::RemovePhoto{3})));
  ASSERT_TRUE(s.catalog.apply(Op(ops::AddPhoto{catalog::model::PhotoPtr::make(std::move(p3))})));
  EXPECT_EQ(run_manage(s, "photo.setCaptureTime", R"({"shift":3600})"),
            R"({"captured":["2024-03-31T11:00:00","2024-02-03T10:00:00","2024-02-04T10:00:00+02:00"],"changed":3})");
  ASSERT_EQ(s.undo.size(), 1u);
  EXPECT_EQ(s.undo.back().label, "Edit Capture Time");
  ASSERT_TRUE(s.undo_step());
  EXPECT_FALSE(s.catalog.photo(1)->captured);
}

TEST(LabelCommands, NamesSetsAndTheirRules) {
  Session s;
  EXPECT_EQ(run_manage(s, "label.setNames", R"({"names":{"red":"Reject","bogus":"x"}})"),
            "invalid parameters for `label.setNames`: unknown label `bogus`");
  EXPECT_EQ(s.catalog.custom_label_name(catalog::model::ColorLabel::Red), nullptr);
  EXPECT_EQ(run_manage(s, "label.setNames", R"({"names":{"red":" Reject ","blue":"Blue"}})"), R"({"changed":1})");
  EXPECT_EQ(run_manage(s, "label.names", "{}").substr(0, 53), R"([{"custom":"Reject","label":"red","name":"Reject"},{")");
  for (const char* clear : {R"({"names":{"red":"red"}})", R"({"names":{"red":"   "}})", R"({"names":{"red":null}})"}) {
    (void)run_manage(s, "label.setNames", R"({"names":{"red":"Reject"}})");
    ASSERT_NE(s.catalog.custom_label_name(catalog::model::ColorLabel::Red), nullptr);
    EXPECT_EQ(run_manage(s, "label.setNames", clear), R"({"changed":1})") << clear;
  }
  EXPECT_EQ(run_manage(s, "label.applySet", R"({"name":"review"})"), R"({"changed":5})");
  EXPECT_EQ(s.undo.back().label, "Label Set: Review");
  EXPECT_EQ(run_manage(s, "label.applySet", R"({"name":"Review"})"), R"({"changed":0})");
  EXPECT_EQ(run_manage(s, "label.applySet", R"({"name":"nope"})"),
            "invalid parameters for `label.applySet`: no label set `nope`");
  EXPECT_EQ(run_manage(s, "label.saveSet", R"({"name":"  Mine  "})"), R"({"name":"Mine"})");
  // A saved set equal to a built-in one: the built-in set is current.
  EXPECT_EQ(*label_sets_json_current(s), "Review");
  EXPECT_EQ(run_manage(s, "label.saveSet", R"({"name":"COLORS"})"),
            "invalid parameters for `label.saveSet`: `COLORS` is a built-in set");
  EXPECT_EQ(run_manage(s, "label.deleteSet", R"({"name":"  Mine  "})"),
            "invalid parameters for `label.deleteSet`: no user label set `  Mine  `");
  EXPECT_EQ(run_manage(s, "label.deleteSet", R"({"name":"mINE"})"), R"({"deleted":"mINE"})");
  EXPECT_EQ(run_manage(s, "label.applySet", R"({"name":"Colors"})"), R"({"changed":5})");
  EXPECT_EQ(run_manage(s, "label.sets", "{}"),
            R"({"current":"Colors","sets":[{"builtin":true,"name":"Colors","names":["","","","",""]},)"
            R"({"builtin":true,"name":"Review","names":["Reject","Needs Work","Approved","Retouch","Print"]}]})");
}

}  // namespace
}  // namespace osprane::engine
