// The choices of one import run and how copies and moves are filed into
// folders under their destination.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/model/photo.h"
#include "develop/presets.h"

namespace osprane::engine::import {

enum class ImportMode : std::uint8_t { Add = 0, Copy = 1, Move = 2 };

// What happens to a file whose photo sits in Recently Deleted.
enum class OnDeleted : std::uint8_t { Skip = 0, Restore = 1, Fresh = 2 };

// The folders under an import's destination.
struct Organize {
  enum class Kind : std::uint8_t { ByDate, ByMonth, Flat, Custom };
  Kind kind = Kind::ByDate;
  // The folder template of a Custom organisation, trimmed.
  std::string tmpl;

  // "day", "date", "byDay"; "month", "byMonth"; "flat", "none",
  // "intoOneFolder"; any other text holding "/", "\" or "{" is a template.
  // Nothing for anything else, the empty text included.
  static std::optional<Organize> parse(std::string_view text);

  // The folder names for the photo, outermost first; possibly none.
  std::vector<std::string> folders(const catalog::model::Photo& photo) const;

  friend bool operator==(const Organize&, const Organize&) = default;
};

struct ImportOptions {
  ImportMode mode = ImportMode::Add;
  // Root of copies and moves; absent or blank: the library's "Originals".
  std::optional<std::string> destination;
  Organize organize;
  // File-name template for copies and moves; absent or blank keeps names.
  std::optional<std::string> rename;
  // The template counter's first value (0 counts as 1).
  std::uint64_t rename_start = 1;
  // Raws that are not DNG become DNG as they are copied.
  bool dng = false;
  // Browsing a folder: files stay, photos are Local photos.
  bool local = false;
  OnDeleted on_deleted = OnDeleted::Restore;
  // The develop preset every imported photo receives, resolved.
  std::optional<develop::presets::Preset> preset;
  // A metadata preset name, matched ignoring ASCII case.
  std::optional<std::string> metadata_preset;
  std::vector<std::string> keywords;
};

// The message `library.import` refuses an unknown organisation with.
std::string unknown_organize_message(std::string_view given);

}  // namespace osprane::engine::import
