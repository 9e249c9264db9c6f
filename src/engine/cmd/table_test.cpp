#include "engine/cmd/table.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/contract.h"
#include "base/testing/shared_data.h"
#include "json/value.h"

namespace osprane::engine::cmd {
namespace {

std::vector<std::vector<std::string>> read_rows(const std::string& name) {
  std::ifstream in(osprane::testing::source_dir() / "src/engine/cmd/testdata" / name);
  EXPECT_TRUE(in) << name;
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
      std::size_t tab = line.find('\t', start);
      cells.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

std::string joined_menu(const CommandSpec& spec) {
  std::string out;
  for (std::string_view item : spec.menu) {
    if (!out.empty()) out += " > ";
    out += item;
  }
  return out;
}

TEST(CommandTable, HoldsEveryCommandOnceInTableOrder) {
  auto expected = read_rows("command_ids.txt");
  auto specs = command_specs();
  ASSERT_EQ(specs.size(), expected.size());
  ASSERT_EQ(specs.size(), 370u);
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    EXPECT_EQ(specs[i].id, expected[i][0]) << "row " << i;
    EXPECT_TRUE(seen.insert(specs[i].id).second) << specs[i].id;
    EXPECT_FALSE(specs[i].label.empty()) << specs[i].id;
    EXPECT_FALSE(specs[i].params.empty()) << specs[i].id;
    EXPECT_NE(specs[i].subsystem, 0) << specs[i].id;
  }
}

TEST(CommandTable, MenuAndShortcutRowsAreExactAndTheOnlyOnes) {
  auto expected = read_rows("menu_and_shortcut_rows.tsv");
  ASSERT_EQ(expected.size(), 80u);
  std::map<std::string, std::vector<std::string>> by_id;
  for (auto& row : expected) by_id[row[0]] = row;
  std::size_t shortcuts = 0, menus = 0;
  for (const CommandSpec& spec : command_specs()) {
    if (spec.shortcut) ++shortcuts;
    if (!spec.menu.empty()) ++menus;
    auto it = by_id.find(std::string(spec.id));
    if (it == by_id.end()) {
      EXPECT_FALSE(spec.shortcut.has_value()) << spec.id;
      EXPECT_TRUE(spec.menu.empty()) << spec.id;
      continue;
    }
    const auto& row = it->second;
    EXPECT_EQ(spec.label, row[1]) << spec.id;
    EXPECT_EQ(joined_menu(spec), row[2]) << spec.id;
    EXPECT_EQ(spec.shortcut.value_or(""), row[3]) << spec.id;
  }
  EXPECT_EQ(shortcuts, 35u);
  EXPECT_EQ(menus, 73u);
  EXPECT_EQ(find_command("photo.cycleFlag")->shortcut, std::optional<std::string_view>("`"));
  EXPECT_EQ(find_command("album.createSmart")->label, "New Smart Album\u2026");
}

TEST(CommandTable, JournalFlagsAndRulesPerRow) {
  std::set<std::string> unjournaled;
  for (auto& row : read_rows("unjournaled.txt")) unjournaled.insert(row[0]);
  std::map<std::string, std::string> rules;
  for (auto& row : read_rows("rules.tsv")) rules[row[0]] = row[1];
  std::size_t journaled = 0, always = 0, bypass = 0;
  for (const CommandSpec& spec : command_specs()) {
    std::string id(spec.id);
    EXPECT_EQ(spec.journal, unjournaled.count(id) == 0) << id;
    journaled += spec.journal;
    always += spec.rule == Rule::Always;
    bypass += spec.ids_bypass;
    auto it = rules.find(id);
    std::string rule_id;
    switch (spec.rule) {
      case Rule::Always: rule_id = "Always"; break;
      case Rule::HasActive: rule_id = "HasActive"; break;
      case Rule::HasSelection: rule_id = "HasSelection"; break;
      case Rule::HasClipboard: rule_id = "HasClipboard"; break;
      case Rule::HasLibrarySelection: rule_id = "HasLibrarySelection"; break;
      case Rule::CanUndo: rule_id = "CanUndo"; break;
      case Rule::CanRedo: rule_id = "CanRedo"; break;
      case Rule::InStack: rule_id = "InStack"; break;
      case Rule::HasStacks: rule_id = "HasStacks"; break;
      case Rule::CanMerge: rule_id = "CanMerge"; break;
      case Rule::HasLibrary: rule_id = "HasLibrary"; break;
      case Rule::PhotosEnabled: rule_id = "PhotosEnabled"; break;
      case Rule::HasOutdatedProcess: rule_id = "HasOutdatedProcess"; break;
      case Rule::HasHistoryBefore: rule_id = "HasHistoryBefore"; break;
      case Rule::HasHistoryAfter: rule_id = "HasHistoryAfter"; break;
    }
    EXPECT_EQ(rule_id, it == rules.end() ? "Always" : it->second) << id;
  }
  EXPECT_EQ(journaled, 268u);
  EXPECT_EQ(always, 225u);
  EXPECT_EQ(bypass, 1u);
  EXPECT_TRUE(find_command("develop.updateProcess")->ids_bypass);
}

TEST(CommandTable, LookupComparesWholeIds) {
  ASSERT_NE(find_command("edit.undo"), nullptr);
  EXPECT_EQ(find_command("edit.undo"), &command_specs()[0]);
  EXPECT_EQ(find_command("faces.renamePerson")->id, "faces.renamePerson");
  for (std::string_view missing : {"", "edit", "edit.und", "edit.undoo", "EDIT.UNDO", "edit.undo "}) {
    EXPECT_EQ(find_command(missing), nullptr) << missing;
  }
  // A prefix of a longer id and an id with a NUL are not matches.
  EXPECT_EQ(find_command(std::string_view("edit.undo\0", 10)), nullptr);
}

TEST(CommandTable, ConcurrentFirstCallsShareOneTable) {
  std::vector<const CommandSpec*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = command_specs().data(); });
  }
  for (auto& t : threads) t.join();
  for (const CommandSpec* p : seen) EXPECT_EQ(p, command_specs().data());
}

TEST(CommandTable, ParamsBypassOnlyForTheBypassRowWithNonNullIds) {
  const CommandSpec& update = *find_command("develop.updateProcess");
  const CommandSpec& reset = *find_command("develop.reset");
  json::Value with_ids = json::Value::object();
  with_ids.insert("ids", json::Value(json::Value::Array{json::Value(1)}));
  json::Value null_ids = json::Value::object();
  null_ids.insert("ids", json::Value(nullptr));
  json::Value null_ids_with_id = null_ids;
  null_ids_with_id.insert("id", json::Value(4));
  EXPECT_TRUE(update.bypasses_rule(with_ids));
  EXPECT_FALSE(update.bypasses_rule(null_ids));
  EXPECT_TRUE(update.bypasses_rule(null_ids_with_id));
  EXPECT_FALSE(update.bypasses_rule(json::Value::object()));
  EXPECT_FALSE(update.bypasses_rule(json::Value(nullptr)));
  EXPECT_FALSE(reset.bypasses_rule(with_ids));
}

TEST(CommandTable, RowsWithoutHandlersAreDisabledAfterTheirRule) {
  AvailabilityContext empty;
  const CommandSpec& slideshow = *find_command("slideshow.export");
  ASSERT_EQ(slideshow.run, nullptr);
  EXPECT_EQ(not_built_reason(slideshow), "not in this build yet (subsystem 57)");
  EXPECT_EQ(slideshow.disabled_reason(empty), "not in this build yet (subsystem 57)");
  EXPECT_EQ(EngineError::unavailable(slideshow.id, *slideshow.disabled_reason(empty)).display(),
            "command `slideshow.export` is not available right now: not in this build yet (subsystem 57)");
  // The rule speaks first.
  const CommandSpec& set = *find_command("develop.set");
  if (set.run == nullptr) {
    EXPECT_EQ(set.disabled_reason(empty), "no photo selected");
    AvailabilityContext active;
    active.active_set = active.active_exists = true;
    EXPECT_EQ(set.disabled_reason(active), "not in this build yet (subsystem 28)");
  }
  EXPECT_EQ(not_built_reason(*find_command("denoise.clear")), "not in this build yet (subsystem 66)");
  EXPECT_EQ(not_built_reason(*find_command("faces.detect")), "not in this build yet (subsystem 63)");
  EXPECT_EQ(not_built_reason(*find_command("photo.convertToDng")), "not in this build yet (subsystem 30)");
  EXPECT_EQ(not_built_reason(*find_command("photo.analyze")), "not in this build yet (subsystem 27)");
  EXPECT_EQ(not_built_reason(*find_command("library.preferences")), "not in this build yet (subsystem 25)");
  EXPECT_EQ(not_built_reason(*find_command("preset.import")), "not in this build yet (subsystem 28)");
}

TEST(CommandTable, EmptySessionReasonsByRule) {
  AvailabilityContext empty;
  for (const CommandSpec& spec : command_specs()) {
    auto reason = spec.availability(empty);
    switch (spec.rule) {
      case Rule::HasActive: EXPECT_EQ(reason, "no photo selected") << spec.id; break;
      case Rule::HasSelection: EXPECT_EQ(reason, "no photos selected") << spec.id; break;
      case Rule::Always: EXPECT_FALSE(reason.has_value()) << spec.id; break;
      default: EXPECT_TRUE(reason.has_value()) << spec.id; break;
    }
  }
  EXPECT_EQ(find_command("edit.undo")->availability(empty), "nothing to undo");
  EXPECT_EQ(find_command("edit.redo")->availability(empty), "nothing to redo");
  EXPECT_EQ(find_command("library.compact")->availability(empty), "no library is open (in-memory session)");
  EXPECT_EQ(find_command("develop.paste")->availability(empty), "no photos selected");
}

TEST(CommandInfoJson, EnabledHasNoReasonAndNullShortcut) {
  AvailabilityContext context;
  context.active_set = context.active_exists = true;
  CommandInfo info = command_info(*find_command("library.selectAll"), context);
  info.enabled = true;
  info.disabled_reason.reset();
  EXPECT_EQ(json::print(to_json(info)),
            R"({"enabled":true,"id":"library.selectAll","label":"Select All","menu":["Edit"],"params":"{}",)"
            R"("shortcut":"Cmd+A"})");
  CommandInfo plain = command_info(*find_command("library.folders"), context);
  plain.enabled = true;
  plain.disabled_reason.reset();
  json::Value v = to_json(plain);
  EXPECT_EQ(v.find("disabled_reason"), nullptr);
  ASSERT_NE(v.find("shortcut"), nullptr);
  EXPECT_TRUE(v.find("shortcut")->is_null());
  EXPECT_EQ(*v.find("menu"), json::Value::array());

  CommandInfo disabled = command_info(*find_command("edit.undo"), AvailabilityContext{});
  EXPECT_FALSE(disabled.enabled);
  json::Value d = to_json(disabled);
  EXPECT_EQ(*d.find("disabled_reason"), json::Value("nothing to undo"));
  EXPECT_EQ(*d.find("enabled"), json::Value(false));
}


CommandResult answer_seven(Session&, const json::Value&) { return json::Value(7); }

TEST(CommandTableBinder, BindsOnceAndRefusesUnknownOrRepeated) {
  std::vector<CommandSpec> rows(command_specs().begin(), command_specs().end());
  for (auto& row : rows) row.run = nullptr;
  Binder binder(rows);
  binder.bind("library.info", &answer_seven);
  auto it = std::find_if(rows.begin(), rows.end(), [](const CommandSpec& s) { return s.id == "library.info"; });
  ASSERT_NE(it, rows.end());
  EXPECT_EQ(it->run, &answer_seven);
  EXPECT_FALSE(it->disabled_reason(AvailabilityContext{}).has_value());
  EXPECT_THROW(binder.bind("library.info", &answer_seven), base::ContractFailure);
  EXPECT_THROW(binder.bind("no.such", &answer_seven), base::ContractFailure);
  EXPECT_THROW(binder.bind("library.state", nullptr), base::ContractFailure);
}

}  // namespace
}  // namespace osprane::engine::cmd
