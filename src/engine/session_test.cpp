#include "engine/session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/testing/shared_data.h"
#include "catalog/mem_store.h"
#include "engine/cmd/table.h"
#include "engine/testing/session_fixture.h"
#include "json/value.h"

namespace osprane::engine {
namespace {

using catalog::Op;
namespace ops = catalog::ops;
using fixtures::add_photos;
using fixtures::MemLibrary;

json::Value parse(std::string_view text) { return *json::parse(text); }

std::uint8_t rating_of(const Session& s, PhotoId id) { return s.catalog.photo(id)->rating; }

Op rate(PhotoId id, std::uint8_t rating) { return Op(ops::SetRating{id, rating}); }

develop::settings::DevelopSettings with_exposure(const Session& s, PhotoId id, double exposure) {
  auto settings = *s.catalog.photo(id)->develop;
  settings.light.exposure = exposure;
  return settings;
}

// ---- Construction and reading ------------------------------------------------

TEST(SessionTest, NewSessionsTakeGenerationsAndTheFixedClock) {
  Session a;
  Session b;
  EXPECT_LT(a.library_gen, b.library_gen);
  EXPECT_LT(a.presets_generation, b.presets_generation);
  // A drawn generation is never the 0 of a field that was never stamped.
  EXPECT_GE(a.presets_generation, 1u);
  EXPECT_EQ(a.clock(), "2026-09-30T12:00:00");
  Session c = Session::with_system_clock(Session());
  EXPECT_EQ(c.clock().size(), 19u);
  EXPECT_EQ(c.clock()[10], 'T');
}

TEST(SessionTest, EditsAreStampedWithTheClock) {
  Session s;
  add_photos(s, 1);
  ASSERT_TRUE(s.set_develop(1, with_exposure(s, 1, 1.0), "Exposure"));
  EXPECT_EQ(s.catalog.photo(1)->edited, "2026-09-30T12:00:00");
  ASSERT_EQ(s.catalog.photo(1)->history.size(), 1u);
  EXPECT_EQ(s.catalog.photo(1)->history[0].label, "Exposure");
}

TEST(SessionTest, ActiveAndSelected) {
  Session s;
  add_photos(s, 3);
  EXPECT_TRUE(s.selected().empty());
  s.selection.active = 9;  // not in the catalog
  EXPECT_EQ(s.active(), std::nullopt);
  EXPECT_EQ(s.selected(), std::vector<PhotoId>{9});
  s.selection = {{2, 3}, 3};
  EXPECT_EQ(s.active(), 3u);
  EXPECT_EQ(s.selected(), (std::vector<PhotoId>{2, 3}));
}

TEST(SessionTest, Targets) {
  Session s;
  s.selection = {{4, 5}, 5};
  struct Case {
    const char* params;
    std::vector<PhotoId> ids;
    const char* error;
  };
  const Case cases[] = {
      {R"({})", {4, 5}, nullptr},
      {R"({"ids":null})", {4, 5}, nullptr},
      {R"({"ids":null,"id":7})", {7}, nullptr},
      {R"({"ids":[]})", {}, nullptr},
      {R"({"ids":[1,3]})", {1, 3}, nullptr},
      {R"({"ids":[1,2.0]})", {}, "`ids` must be photo ids (whole numbers)"},
      {R"({"ids":"1"})", {}, "`ids` must be photo ids (whole numbers)"},
      {R"({"ids":[-1]})", {}, "`ids` must be photo ids (whole numbers)"},
      {R"({"id":-1})", {}, "`id` must be photo ids (whole numbers)"},
      {R"({"id":3.0})", {}, "`id` must be photo ids (whole numbers)"},
  };
  for (const Case& c : cases) {
    auto got = s.targets(parse(c.params));
    if (c.error) {
      ASSERT_FALSE(got) << c.params;
      const auto* invalid = got.error().get<EngineError::InvalidParams>();
      ASSERT_NE(invalid, nullptr) << c.params;
      EXPECT_EQ(invalid->id, "") << c.params;
      EXPECT_EQ(invalid->message, c.error) << c.params;
    } else {
      ASSERT_TRUE(got) << c.params;
      EXPECT_EQ(*got, c.ids) << c.params;
    }
  }
}

TEST(SessionTest, SinglePhoto) {
  auto batch = [](std::vector<Op> list) { return Op(ops::Batch{std::move(list)}); };
  EXPECT_EQ(single_photo(rate(5, 1)), 5u);
  EXPECT_EQ(single_photo(batch({rate(5, 1), Op(ops::SetLabel{5, std::nullopt})})), 5u);
  EXPECT_EQ(single_photo(batch({rate(5, 1), rate(6, 1)})), std::nullopt);
  EXPECT_EQ(single_photo(batch({})), std::nullopt);
  EXPECT_EQ(single_photo(Op(ops::RemovePhoto{5})), std::nullopt);
  // Nested batches count up to eight levels.
  Op nested = rate(5, 1);
  for (int i = 0; i < 8; ++i) nested = batch({std::move(nested)});
  EXPECT_EQ(single_photo(nested), 5u);
  nested = batch({std::move(nested)});
  EXPECT_EQ(single_photo(nested), std::nullopt);
}

TEST(SessionTest, JsonDelta) {
  auto delta = json_delta(parse(R"({"a":1,"b":{"c":2,"d":3}})"), parse(R"({"a":1,"b":{"c":2,"d":4},"e":null})"));
  ASSERT_TRUE(delta);
  EXPECT_EQ(*delta, parse(R"({"b":{"d":4}})"));
  auto number = json_delta(json::Value(1), json::Value(1.0));
  ASSERT_TRUE(number);
  EXPECT_EQ(number->kind(), json::Kind::Float);
  EXPECT_FALSE(json_delta(parse("[1,2]"), parse("[1,2]")));
  EXPECT_EQ(*json_delta(parse("[1,2]"), parse("[1,3]")), parse("[1,3]"));
  EXPECT_FALSE(json_delta(parse(R"({"a":1})"), parse("{}")));  // keys only in old are not reported
}

// ---- Commits, undo and redo ------------------------------------------------------

TEST(SessionTest, CommitUndoRedo) {
  Session s;
  add_photos(s, 2);
  ASSERT_TRUE(s.commit("Set Rating", rate(1, 3)));
  EXPECT_EQ(s.commits, 1u);
  EXPECT_EQ(s.applied_ops.size(), 1u);
  EXPECT_EQ(rating_of(s, 1), 3);
  auto undone = s.undo_step();
  ASSERT_TRUE(undone);
  EXPECT_EQ(*undone, "Set Rating");
  EXPECT_EQ(rating_of(s, 1), 0);
  EXPECT_EQ(s.applied_ops.size(), 2u);
  auto redone = s.redo_step();
  ASSERT_TRUE(redone);
  EXPECT_EQ(rating_of(s, 1), 3);
  EXPECT_EQ(s.undo_step().value(), "Set Rating");
  // A new commit empties the redo list.
  ASSERT_TRUE(s.commit("Flag", Op(ops::SetFlag{2, catalog::model::Flag::Pick})));
  EXPECT_TRUE(s.redo.empty());
  EXPECT_EQ(s.redo_step().error().display(), "nothing to redo");
  s.undo.clear();
  EXPECT_EQ(s.undo_step().error().display(), "nothing to undo");
}

TEST(SessionTest, FailedCommitChangesNothing) {
  Session s;
  add_photos(s, 1);
  auto failed = s.commit("Set Rating", rate(42, 1));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), EngineError::Kind::Catalog);
  EXPECT_TRUE(s.undo.empty());
  EXPECT_TRUE(s.applied_ops.empty());
  EXPECT_EQ(s.commits, 0u);
}

TEST(SessionTest, UndoListKeepsTheNewestThousand) {
  Session s;
  add_photos(s, 1);
  for (int i = 0; i < 1001; ++i) ASSERT_TRUE(s.commit("Step " + std::to_string(i), rate(1, i % 6)));
  EXPECT_EQ(s.undo.size(), 1000u);
  EXPECT_EQ(s.undo.front().label, "Step 1");
  EXPECT_EQ(s.commits, 1001u);
}

TEST(SessionTest, MergeUndo) {
  Session s;
  add_photos(s, 1);
  ASSERT_TRUE(s.commit("A", rate(1, 1)));
  ASSERT_TRUE(s.commit("B", rate(1, 2)));
  ASSERT_TRUE(s.commit("C", rate(1, 3)));
  s.merge_undo(3, "Paste Settings");
  ASSERT_EQ(s.undo.size(), 1u);
  EXPECT_EQ(s.undo.back().label, "Paste Settings");
  ASSERT_TRUE(s.undo_step());
  EXPECT_EQ(rating_of(s, 1), 0);

  // Not enough entries, n below 2, or a folder move among them: nothing.
  Session t;
  add_photos(t, 1);
  // Undo moves the folder on disk too.
  testing::TempDir dir;
  const std::string a = (dir.path() / "a").string();
  const std::string b = (dir.path() / "b").string();
  std::filesystem::create_directory(a);
  ASSERT_TRUE(t.commit("A", rate(1, 1)));
  ASSERT_TRUE(t.commit_with_folder("B", rate(1, 2), FolderMove{a, b}));
  ASSERT_TRUE(t.commit("C", rate(1, 3)));
  t.merge_undo(3, "Merged");
  EXPECT_EQ(t.undo.size(), 3u);
  t.merge_undo(1, "Merged");
  t.merge_undo(4, "Merged");
  EXPECT_EQ(t.undo.size(), 3u);
  // The folder move comes back swapped on the redo entry.
  t.undo.pop_back();
  ASSERT_TRUE(t.undo_step());
  ASSERT_TRUE(t.redo.back().folder);
  EXPECT_EQ(t.redo.back().folder->from, b);
  EXPECT_TRUE(std::filesystem::is_directory(b));
  EXPECT_FALSE(std::filesystem::exists(a));
}

// ---- Develop -----------------------------------------------------------------

TEST(SessionTest, InteractionIsOneUndoStep) {
  Session s;
  add_photos(s, 2);
  s.selection = view::Selection::single(1);
  ASSERT_TRUE(s.begin_interaction("Exposure"));
  for (double e : {0.3, 0.6, 0.9}) ASSERT_TRUE(s.set_develop(1, with_exposure(s, 1, e), "Exposure"));
  EXPECT_TRUE(s.undo.empty());
  EXPECT_TRUE(s.applied_ops.empty());
  // Another photo commits normally while the drag goes on.
  ASSERT_TRUE(s.set_develop(2, with_exposure(s, 2, 2.0), "Exposure"));
  EXPECT_EQ(s.undo.size(), 1u);
  ASSERT_TRUE(s.end_interaction());
  EXPECT_EQ(s.undo.size(), 2u);
  EXPECT_EQ(s.catalog.photo(1)->develop->light.exposure, 0.9);
  ASSERT_EQ(s.catalog.photo(1)->history.size(), 1u);
  ASSERT_TRUE(s.undo_step());
  EXPECT_EQ(s.catalog.photo(1)->develop->light.exposure, 0.0);
}

TEST(SessionTest, UndoingADragKeepsTheEarlierEditTime) {
  Session s;
  add_photos(s, 1);
  s.selection = view::Selection::single(1);
  ASSERT_TRUE(s.set_develop(1, with_exposure(s, 1, 0.5), "Exposure"));
  ASSERT_TRUE(s.begin_interaction("Contrast"));
  ASSERT_TRUE(s.set_develop(1, with_exposure(s, 1, 0.8), "Contrast"));
  ASSERT_TRUE(s.end_interaction());
  ASSERT_TRUE(s.undo_step());
  EXPECT_EQ(s.catalog.photo(1)->develop->light.exposure, 0.5);
  EXPECT_EQ(s.catalog.photo(1)->edited, "2026-09-30T12:00:00");
  ASSERT_TRUE(s.begin_interaction("Contrast"));
  ASSERT_TRUE(s.set_develop(1, with_exposure(s, 1, 0.9), "Contrast"));
  ASSERT_TRUE(s.cancel_interaction());
  EXPECT_EQ(s.catalog.photo(1)->edited, "2026-09-30T12:00:00");
}

TEST(SessionTest, InteractionBackToStartMakesNoStep) {
  Session s;
  add_photos(s, 1);
  s.selection = view::Selection::single(1);
  EXPECT_EQ(Session().begin_interaction("X").error().display(), "no active photo");
  ASSERT_TRUE(s.begin_interaction("Exposure"));
  ASSERT_TRUE(s.set_develop(1, with_exposure(s, 1, 0.5), "Exposure"));
  ASSERT_TRUE(s.set_develop(1, with_exposure(s, 1, 0.0), "Exposure"));
  ASSERT_TRUE(s.end_interaction());
  EXPECT_TRUE(s.undo.empty());
  // Cancelling puts the start back without a step.
  ASSERT_TRUE(s.begin_interaction("Exposure"));
  ASSERT_TRUE(s.set_develop(1, with_exposure(s, 1, 0.5), "Exposure"));
  ASSERT_TRUE(s.cancel_interaction());
  EXPECT_EQ(s.catalog.photo(1)->develop->light.exposure, 0.0);
  EXPECT_TRUE(s.undo.empty());
}

TEST(SessionTest, AutoSync) {
  Session s;
  add_photos(s, 3);
  s.auto_sync = true;
  s.selection = {{1, 2, 3}, 1};
  // Photo 3 already has the exposure: it gets no op.
  ASSERT_TRUE(s.set_develop(3, with_exposure(s, 3, 1.5), "Exposure"));
  s.selection.active = 1;
  const std::size_t steps = s.undo.size();
  ASSERT_TRUE(s.set_develop(1, with_exposure(s, 1, 1.5), "Exposure"));
  ASSERT_EQ(s.undo.size(), steps + 1);
  EXPECT_EQ(s.catalog.photo(2)->develop->light.exposure, 1.5);
  const auto* batch = std::get_if<ops::Batch>(&s.applied_ops.back());
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->ops.size(), 2u);  // photos 1 and 2

  // History restores are never synced.
  ASSERT_TRUE(s.set_develop(1, with_exposure(s, 1, 0.25), "History: Exposure"));
  EXPECT_EQ(s.catalog.photo(2)->develop->light.exposure, 1.5);
  // Spot removals are not copied.
  auto spotted = *s.catalog.photo(1)->develop;
  spotted.spots.emplace_back();
  ASSERT_TRUE(s.set_develop(1, spotted, "Spot Removal"));
  EXPECT_TRUE(s.catalog.photo(2)->develop->spots.empty());
}

TEST(SessionTest, AutoVersions) {
  Session s;
  add_photos(s, 1);
  s.auto_version(1);  // unedited: nothing
  EXPECT_TRUE(s.catalog.photo(1)->versions.empty());
  for (int i = 1; i <= 21; ++i) {
    ASSERT_TRUE(s.set_develop(1, with_exposure(s, 1, i * 0.1), "Exposure"));
    s.auto_version(1);
    s.auto_version(1);  // equal to the newest version: nothing more
  }
  const auto& versions = s.catalog.photo(1)->versions;
  ASSERT_EQ(versions.size(), 20u);
  EXPECT_TRUE(versions.front().auto_made);
  EXPECT_EQ(versions.front().settings->light.exposure, 0.2);
  EXPECT_EQ(versions.back().created, "2026-09-30T12:00:00");
}

// ---- Dispatch ------------------------------------------------------------------

TEST(SessionTest, ExecuteUnknownAndUnavailable) {
  Session s;
  auto unknown = s.execute("no.such", json::Value());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "unknown command `no.such`");
  auto undo = s.execute("edit.undo", json::Value());
  ASSERT_FALSE(undo);
  EXPECT_EQ(undo.error().display(), "command `edit.undo` is not available right now: nothing to undo");
  EXPECT_TRUE(s.journal.empty());
  EXPECT_EQ(s.depth, 0u);
}

TEST(SessionTest, ExecuteJournalsOutermostSuccesses) {
  Session s;
  add_photos(s, 1);
  ASSERT_TRUE(s.commit("Rate", rate(1, 2)));
  auto reply = s.execute("edit.undo", json::Value());
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, parse(R"({"undone":"Rate"})"));
  ASSERT_EQ(s.journal.size(), 1u);
  EXPECT_EQ(s.journal[0].first, "edit.undo");
  EXPECT_EQ(s.journal[0].second, json::Value::object());  // null params journal as {}
  EXPECT_EQ(*s.execute("edit.redo", json::Value()), parse(R"({"redone":"Rate"})"));

  // Nested inside other work: not journaled.
  auto nested = s.run_command("work", [](Session& inner) { return inner.execute("edit.undo", json::Value()); });
  ASSERT_TRUE(nested);
  EXPECT_EQ(s.journal.size(), 2u);
}

TEST(SessionTest, JournalDropsTheOldestThousand) {
  Session s;
  add_photos(s, 1);
  for (int i = 0; i < 10'001; ++i) {
    ASSERT_TRUE(s.commit("Rate", rate(1, 1 + i % 5)));
    ASSERT_TRUE(s.execute("edit.undo", parse(R"({"n":)" + std::to_string(i) + "}")));
  }
  ASSERT_EQ(s.journal.size(), 9'001u);
  EXPECT_EQ(s.journal.front().second, parse(R"({"n":1000})"));
}

TEST(SessionTest, PanicInWorkBecomesMessage) {
  Session s;
  auto result = s.run_command("boom", [](Session&) -> CommandResult { throw std::runtime_error("bad"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "`boom` failed unexpectedly: bad");
  EXPECT_EQ(s.depth, 0u);
}

TEST(SessionTest, LeavingAnEditedPhotoMakesAVersion) {
  Session s;
  add_photos(s, 2);
  s.selection = view::Selection::single(1);
  auto work = [](Session& inner) -> CommandResult {
    if (auto done = inner.set_develop(1, with_exposure(inner, 1, 1.0), "Exposure"); !done) {
      return std::unexpected(done.error());
    }
    inner.selection = view::Selection::single(2);
    return json::Value();
  };
  ASSERT_TRUE(s.run_command("edit", work));
  EXPECT_EQ(s.previous, 1u);
  ASSERT_EQ(s.catalog.photo(1)->versions.size(), 1u);
  EXPECT_TRUE(s.catalog.photo(1)->versions[0].auto_made);
}

TEST(SessionTest, CommandListOnAnEmptySession) {
  Session s;
  const json::Value list = s.commands_json();
  ASSERT_TRUE(list.is_array());
  EXPECT_EQ(list.if_array()->size(), cmd::command_specs().size());
  const json::Value& undo = list.if_array()->front();
  EXPECT_EQ(*undo.find("enabled"), json::Value(false));
  EXPECT_EQ(*undo.find("disabled_reason"), json::Value("nothing to undo"));
}

// Runs after the memory module's own tests: asking for the report settles
// the process-wide budget.
TEST(SessionTest, MemoryCommands) {
  Session s;
  auto run_error = [&](std::string_view id, const std::string& params) {
    auto r = s.execute(id, parse(params));
    return r ? std::string("ok") : r.error().display();
  };
  for (const char* mb : {"63.9", "0", "-1", "1048577"}) {
    EXPECT_EQ(run_error("app.memoryBudget", std::string(R"({"mb":)") + mb + "}"),
              "invalid parameters for `app.memoryBudget`: mb must be 64..1048576");
  }
  auto report = s.execute("library.memory", {});
  ASSERT_TRUE(report);
  EXPECT_NE(report->find("budget"), nullptr);
  EXPECT_EQ(*s.execute("app.memoryBudget", parse(R"({"mb":"100"})")), *report);
}

// ---- Persisting ----------------------------------------------------------------

TEST(SessionTest, CommandsPersistToTheLog) {
  MemLibrary lib(3);
  Session& s = lib.session;
  auto done = s.run_command("rate", [](Session& inner) -> CommandResult {
    if (auto c = inner.commit("Rate", rate(2, 4)); !c) return std::unexpected(c.error());
    return json::Value();
  });
  ASSERT_TRUE(done);
  EXPECT_TRUE(s.applied_ops.empty());
  auto log = lib.folder->file("catalog.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("setRating"), std::string::npos);
  EXPECT_FALSE(s.unsaved());
}

TEST(SessionTest, FailingLogWritesAreRetriedAfterTwoSeconds) {
  MemLibrary lib(2);
  Session& s = lib.session;
  auto now = std::chrono::steady_clock::time_point{};
  s.monotonic = [&] { return now; };
  auto rate_work = [](std::uint8_t r) {
    return [r](Session& inner) -> CommandResult {
      if (auto c = inner.commit("Rate", rate(1, r)); !c) return std::unexpected(c.error());
      return json::Value();
    };
  };
  lib.folder->set_fault({catalog::MemFault::Kind::Eio, lib.folder->steps() + 1, 1'000'000});
  auto first = s.run_command("rate", rate_work(1));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), EngineError::Kind::NotSaved);
  EXPECT_TRUE(first.error().display().starts_with("saved in memory but not written to disk: "));
  EXPECT_TRUE(first.error().display().ends_with("; Pellora will retry"));
  EXPECT_EQ(rating_of(s, 1), 1);
  ASSERT_FALSE(s.run_command("rate", rate_work(2)));
  ASSERT_TRUE(s.unsaved());
  EXPECT_EQ(s.unsaved()->first, 2u);

  lib.folder->set_fault({});
  const auto steps = lib.folder->steps();
  now += std::chrono::milliseconds(1500);
  s.persist_if_dirty();  // too early: no file work
  EXPECT_EQ(lib.folder->steps(), steps);
  EXPECT_EQ(s.applied_ops.size(), 2u);
  now += std::chrono::milliseconds(600);
  s.persist_if_dirty();
  EXPECT_TRUE(s.applied_ops.empty());
  EXPECT_FALSE(s.unsaved());
  EXPECT_FALSE(s.library->unsaved_error);
}

TEST(SessionTest, ClosingSavesQueuedChangesInTheSnapshot) {
  MemLibrary lib(2);
  Session& s = lib.session;
  const auto base = lib.folder->steps();
  // Appends fail, everything after them works: fail only the log's steps.
  lib.folder->set_observer(nullptr);
  lib.folder->set_fault({catalog::MemFault::Kind::Eio, base + 1, 3});
  ASSERT_FALSE(s.run_command("rate", [](Session& inner) -> CommandResult {
    if (auto c = inner.commit("Rate", rate(2, 5)); !c) return std::unexpected(c.error());
    return json::Value();
  }));
  lib.folder->set_fault({});
  ASSERT_TRUE(s.close_library());
  EXPECT_TRUE(s.applied_ops.empty());

  auto reopened = catalog::Journal::open(std::make_unique<catalog::MemStore>(lib.folder));
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->catalog.photo(2)->rating, 5);
}

TEST(SessionTest, CompactRefusesDuringAnInteraction) {
  MemLibrary lib(1);
  Session& s = lib.session;
  s.selection = view::Selection::single(1);
  ASSERT_TRUE(s.begin_interaction("Exposure"));
  EXPECT_EQ(s.compact_library().error().display(), "can't compact during an interaction");
  ASSERT_TRUE(s.end_interaction());
  EXPECT_TRUE(s.compact_library());
}

// ---- Library folders -----------------------------------------------------------

TEST(SessionTest, ProgramNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"pellora", "Pellora"},         {"osprane", "Pellora"},         {"Pellora", "Pellora"},
      {"pellora-cli", "pellora-cli"}, {"osprane-cli", "pellora-cli"}, {"tool", "tool"},
  };
  for (auto [stem, name] : cases) EXPECT_EQ(library::program_name_for_stem(stem), name);
}

TEST(SessionTest, OpeningFolders) {
  const auto root = std::filesystem::temp_directory_path() / ("osprane-session-" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  const auto dir = root / "a" / "Library";
  {
    Session s;
    auto report = s.open_library(dir, false);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_TRUE(report->created);
    EXPECT_TRUE(library::is_library(dir));
    EXPECT_TRUE(std::filesystem::exists(dir / "catalog.lock"));
    // Reopening the same folder reuses its lock.
    EXPECT_TRUE(s.open_library(dir / "catalog.snap", false));
    ASSERT_TRUE(s.library->lock);
    // A second session cannot open it.
    Session other;
    auto refused = other.open_library(dir, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), EngineError::Kind::Locked);
    EXPECT_TRUE(refused.error().display().starts_with("This library is already open in "));
    EXPECT_TRUE(s.close_library());
  }
  std::ofstream(root / "note.txt") << "x";
  Session s;
  auto file = s.open_library(root / "note.txt", false);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().display(), (root / "note.txt").string() + " is a file; a library is a folder");
  EXPECT_EQ(s.loaded_report().error().display(), "library closed while opening");
  std::filesystem::remove_all(root);
}

TEST(SessionTest, DefaultDir) {
  const char* home = std::getenv("HOME");
  const char* old = std::getenv("OSPRANE_LIBRARY");
  const std::string saved = old ? old : "";
  setenv("OSPRANE_LIBRARY", "", 1);
  if (home) {
    EXPECT_EQ(library::default_dir(), std::filesystem::path(home) / "Pictures" / "Pellora Library");
  }
  setenv("OSPRANE_LIBRARY", "/x/lib", 1);
  EXPECT_EQ(library::default_dir(), std::filesystem::path("/x/lib"));
  if (old) {
    setenv("OSPRANE_LIBRARY", saved.c_str(), 1);
  } else {
    unsetenv("OSPRANE_LIBRARY");
  }
}

}  // namespace
}  // namespace osprane::engine
