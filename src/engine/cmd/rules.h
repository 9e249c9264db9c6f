// Availability rules of the command table: when a command may run, and the
// reason shown when it may not. Each rule reads only the facts of an
// AvailabilityContext, which the session fills from its own state; the rules
// themselves never touch the session.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace osprane::engine::cmd {

enum class Rule : std::uint8_t {
  Always,
  HasActive,            // the active photo exists
  HasSelection,         // a selection or an active id (existing or not)
  HasClipboard,         // as HasSelection, then develop settings were copied
  HasLibrarySelection,  // as HasSelection, then not only Local photos
  CanUndo,
  CanRedo,
  InStack,              // a photo of the selection belongs to a stack
  HasStacks,            // the catalog holds a stack
  CanMerge,             // the library holds two photos
  HasLibrary,           // a library folder is open
  PhotosEnabled,        // the session can hand files to Photos
  HasOutdatedProcess,   // a considered photo is on an older process
  HasHistoryBefore,     // the active photo's History can step back
  HasHistoryAfter,      // ... or forward
};

inline constexpr std::size_t kRuleCount = 15;

// The rule's name as the command groups call it ("always", "has_active",
// "organize::in_stack", ...).
std::string_view rule_name(Rule rule);

// What the rules read. "Selected" means the session's `selected` list: the
// selection's ids, else the active id alone, else nothing.
struct AvailabilityContext {
  bool active_set = false;            // selection.active is set
  bool active_exists = false;         // ... and names a photo of the catalog
  std::size_t selection_count = 0;    // selection.ids
  bool clipboard = false;             // develop settings copied
  bool selected_all_local = false;    // every selected photo exists and is Local (false when none)
  bool can_undo = false;              // the undo list is not empty
  bool can_redo = false;              // the redo list is not empty
  bool selected_in_stack = false;     // a selected photo belongs to a stack
  bool catalog_has_stacks = false;
  std::size_t library_photos = 0;     // photos of the catalog
  bool library_open = false;          // a library folder is open (not in-memory)
  bool photos_runner = false;         // a Photos hand-off runner is installed
  bool selected_outdated_process = false;  // a considered photo exists with a process below the current
  bool history_before = false;        // the active photo exists and its History position is above 0
  bool history_after = false;         // the active photo exists and a History step follows its position
};

// The current develop process version, named in HasOutdatedProcess's reason.
inline constexpr std::uint32_t kCurrentProcessVersion = 2;

// None when the rule lets the command run; else the reason, a static text.
std::optional<std::string_view> check(Rule rule, const AvailabilityContext& context);

}  // namespace osprane::engine::cmd
