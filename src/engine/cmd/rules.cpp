#include "engine/cmd/rules.h"

namespace osprane::engine::cmd {

namespace {

constexpr std::string_view kNoPhoto = "no photo selected";
constexpr std::string_view kNoPhotos = "no photos selected";

// Selected photos exist in the sense of the `selected` list: the
// selection's ids, else the active id, whether or not it still names a
// photo.
bool anything_selected(const AvailabilityContext& c) { return c.selection_count > 0 || c.active_set; }

}  // namespace

std::string_view rule_name(Rule rule) {
  switch (rule) {
    case Rule::Always: return "always";
    case Rule::HasActive: return "has_active";
    case Rule::HasSelection: return "has_selection";
    case Rule::HasClipboard: return "has_clipboard";
    case Rule::HasLibrarySelection: return "has_library_selection";
    case Rule::CanUndo: return "can_undo";
    case Rule::CanRedo: return "can_redo";
    case Rule::InStack: return "organize::in_stack";
    case Rule::HasStacks: return "organize::has_stacks";
    case Rule::CanMerge: return "merge::can_merge";
    case Rule::HasLibrary: return "library::has_library";
    case Rule::PhotosEnabled: return "export::photos_enabled";
    case Rule::HasOutdatedProcess: return "develop::has_outdated_process";
    case Rule::HasHistoryBefore: return "develop::has_history_before";
    case Rule::HasHistoryAfter: return "develop::has_history_after";
  }
  return "always";
}

std::optional<std::string_view> check(Rule rule, const AvailabilityContext& c) {
  switch (rule) {
    case Rule::Always:
      return std::nullopt;
    case Rule::HasActive:
      if (!c.active_exists) return kNoPhoto;
      return std::nullopt;
    case Rule::HasSelection:
      if (!anything_selected(c)) return kNoPhotos;
      return std::nullopt;
    case Rule::HasClipboard:
      if (!anything_selected(c)) return kNoPhotos;
      if (!c.clipboard) return "no settings copied";
      return std::nullopt;
    case Rule::HasLibrarySelection:
      if (!anything_selected(c)) return kNoPhotos;
      if (c.selected_all_local) return "only Local photos: albums hold library photos (Add to My Photos first)";
      return std::nullopt;
    case Rule::CanUndo:
      if (!c.can_undo) return "nothing to undo";
      return std::nullopt;
    case Rule::CanRedo:
      if (!c.can_redo) return "nothing to redo";
      return std::nullopt;
    case Rule::InStack:
      if (c.selected_in_stack) return std::nullopt;
      if (!anything_selected(c)) return kNoPhotos;
      return "no stacked photo selected";
    case Rule::HasStacks:
      if (!c.catalog_has_stacks) return "no stacks";
      return std::nullopt;
    case Rule::CanMerge:
      if (c.library_photos < 2) return "the library has fewer than 2 photos";
      return std::nullopt;
    case Rule::HasLibrary:
      if (!c.library_open) return "no library is open (in-memory session)";
      return std::nullopt;
    case Rule::PhotosEnabled:
      if (!c.photos_runner) {
        return "Apple Photos isn't connected in this session (it is in the desktop app and osprane-cli)";
      }
      return std::nullopt;
    case Rule::HasOutdatedProcess:
      if (!anything_selected(c)) return kNoPhotos;
      if (!c.selected_outdated_process) return "already on the current process (version 2)";
      return std::nullopt;
    case Rule::HasHistoryBefore:
      if (!c.history_before) return "at the first History step";
      return std::nullopt;
    case Rule::HasHistoryAfter:
      if (!c.history_after) return "at the latest History step";
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace osprane::engine::cmd
