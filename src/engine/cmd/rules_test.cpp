#include "engine/cmd/rules.h"

#include <functional>
#include <set>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace osprane::engine::cmd {
namespace {

struct RuleCase {
  const char* name;
  Rule rule;
  std::function<void(AvailabilityContext&)> set;
  std::optional<std::string> reason;
};

void nothing(AvailabilityContext&) {}
void active_photo(AvailabilityContext& c) { c.active_set = c.active_exists = true; }
void removed_active(AvailabilityContext& c) { c.active_set = true; }  // the photo left the catalog
void two_selected(AvailabilityContext& c) { c.selection_count = 2; }

TEST(AvailabilityRules, ReasonsPerRuleAndState) {
  const std::string no_photos = "no photos selected";
  const RuleCase cases[] = {
      {"always", Rule::Always, nothing, std::nullopt},
      {"active: none", Rule::HasActive, nothing, "no photo selected"},
      {"active: removed photo", Rule::HasActive, removed_active, "no photo selected"},
      {"active: selection without active", Rule::HasActive, two_selected, "no photo selected"},
      {"active: present", Rule::HasActive, active_photo, std::nullopt},
      {"selection: none", Rule::HasSelection, nothing, no_photos},
      {"selection: removed active id still counts", Rule::HasSelection, removed_active, std::nullopt},
      {"selection: ids", Rule::HasSelection, two_selected, std::nullopt},
      {"clipboard: nothing selected", Rule::HasClipboard, nothing, no_photos},
      {"clipboard: empty", Rule::HasClipboard, active_photo, "no settings copied"},
      {"clipboard: filled", Rule::HasClipboard, [](AvailabilityContext& c) { active_photo(c); c.clipboard = true; },
       std::nullopt},
      {"clipboard: filled but nothing selected", Rule::HasClipboard, [](AvailabilityContext& c) { c.clipboard = true; },
       no_photos},
      {"library selection: none", Rule::HasLibrarySelection, nothing, no_photos},
      {"library selection: only Local", Rule::HasLibrarySelection,
       [](AvailabilityContext& c) { two_selected(c); c.selected_all_local = true; },
       "only Local photos: albums hold library photos (Add to My Photos first)"},
      {"library selection: some library photo", Rule::HasLibrarySelection, two_selected, std::nullopt},
      {"undo: empty", Rule::CanUndo, nothing, "nothing to undo"},
      {"undo: step", Rule::CanUndo, [](AvailabilityContext& c) { c.can_undo = true; }, std::nullopt},
      {"redo: empty", Rule::CanRedo, [](AvailabilityContext& c) { c.can_undo = true; }, "nothing to redo"},
      {"redo: step", Rule::CanRedo, [](AvailabilityContext& c) { c.can_redo = true; }, std::nullopt},
      {"in stack: nothing selected", Rule::InStack, nothing, no_photos},
      {"in stack: unstacked selection", Rule::InStack, two_selected, "no stacked photo selected"},
      {"in stack: stacked", Rule::InStack,
       [](AvailabilityContext& c) { two_selected(c); c.selected_in_stack = true; }, std::nullopt},
      {"stacks: none", Rule::HasStacks, active_photo, "no stacks"},
      {"stacks: one", Rule::HasStacks, [](AvailabilityContext& c) { c.catalog_has_stacks = true; }, std::nullopt},
      {"merge: one photo", Rule::CanMerge, [](AvailabilityContext& c) { c.library_photos = 1; },
       "the library has fewer than 2 photos"},
      {"merge: two photos", Rule::CanMerge, [](AvailabilityContext& c) { c.library_photos = 2; }, std::nullopt},
      {"library: in memory", Rule::HasLibrary, active_photo, "no library is open (in-memory session)"},
      {"library: open", Rule::HasLibrary, [](AvailabilityContext& c) { c.library_open = true; }, std::nullopt},
      {"photos: no runner", Rule::PhotosEnabled, nothing,
       "Apple Photos isn't connected in this session (it is in the desktop app and osprane-cli)"},
      {"photos: runner", Rule::PhotosEnabled, [](AvailabilityContext& c) { c.photos_runner = true; }, std::nullopt},
      {"process: nothing selected", Rule::HasOutdatedProcess, nothing, no_photos},
      {"process: current", Rule::HasOutdatedProcess, active_photo, "already on the current process (version 2)"},
      {"process: outdated", Rule::HasOutdatedProcess,
       [](AvailabilityContext& c) { two_selected(c); c.selected_outdated_process = true; }, std::nullopt},
      {"history before: first step", Rule::HasHistoryBefore, active_photo, "at the first History step"},
      {"history before: later step", Rule::HasHistoryBefore,
       [](AvailabilityContext& c) { c.history_before = true; }, std::nullopt},
      {"history after: latest step", Rule::HasHistoryAfter, active_photo, "at the latest History step"},
      {"history after: earlier step", Rule::HasHistoryAfter,
       [](AvailabilityContext& c) { c.history_after = true; }, std::nullopt},
  };
  for (const RuleCase& c : cases) {
    AvailabilityContext context;
    c.set(context);
    auto reason = check(c.rule, context);
    EXPECT_EQ(reason.has_value(), c.reason.has_value()) << c.name;
    if (reason && c.reason) {
      EXPECT_EQ(*reason, *c.reason) << c.name;
    }
  }
}

TEST(AvailabilityRules, NamesAreDistinct) {
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < kRuleCount; ++i) names.insert(rule_name(static_cast<Rule>(i)));
  EXPECT_EQ(names.size(), kRuleCount);
  EXPECT_EQ(rule_name(Rule::InStack), "organize::in_stack");
}

}  // namespace
}  // namespace osprane::engine::cmd
