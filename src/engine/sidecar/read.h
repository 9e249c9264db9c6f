// Reading a photo's XMP packet (its sidecar, or the packet inside a raw
// file) into what the packet says about the photo. Nothing is applied to
// the catalog here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "catalog/model/enums.h"
#include "catalog/safe_file.h"
#include "develop/settings.h"
#include "engine/import/warning.h"
#include "engine/sidecar/naming.h"
#include "json/value.h"
#include "meta/region.h"

namespace osprane::catalog {
class Catalog;
}

namespace osprane::catalog::model {
struct Photo;
}

namespace osprane::engine::sidecar {

// Sidecars larger than this are not read: a multi-gigabyte file that
// happens to end in .xmp must not exhaust memory. Such a file counts as
// unreadable, like one that is not UTF-8.
inline constexpr std::size_t kMaxSidecarBytes = 16u << 20;

// A packet's text and the file it came from (the sidecar, or the original
// for an embedded packet).
struct Packet {
  std::string text;
  std::filesystem::path from;
};

// Develop settings a packet carries: the program's own complete record, or
// a partial document mapped from another editor's settings.
struct DevelopPatch {
  struct Full {
    develop::settings::DevelopSettings settings;
  };
  struct Partial {
    json::Value document;
  };
  std::variant<Full, Partial> value;
};

// A label that is absent (the packet says nothing), cleared (no label) or
// one colour.
using LabelState = std::optional<std::optional<catalog::model::ColorLabel>>;

// Every field stays empty when the packet says nothing about it, so that
// merging leaves that part of the photo alone.
struct SidecarData {
  std::vector<import::ImportWarning> warnings;
  std::optional<std::string> label_name;
  std::optional<std::string> title;
  std::optional<std::string> caption;
  std::optional<std::string> copyright;
  std::optional<std::string> usage_terms;
  std::optional<std::string> copyright_url;
  std::optional<std::string> creator;
  std::optional<std::string> location;
  std::optional<std::string> city;
  std::optional<std::string> state;
  std::optional<std::string> country;
  std::optional<std::string> alt_text;
  std::optional<std::string> extended_description;
  std::optional<std::vector<std::string>> keywords;
  std::optional<std::vector<meta::Region>> regions;
  std::optional<std::string> captured;
  std::optional<DevelopPatch> develop;
  std::optional<std::uint8_t> rating;
  std::optional<bool> copyright_marked;
  std::optional<catalog::model::Flag> flag;
  LabelState label;

  // The label resolved against the library's own label names, which the
  // program writes and other programs may use.
  static SidecarData resolve_label(SidecarData data, const catalog::Catalog& catalog);
};

// The sidecar's text, or with `embedded` the packet inside the original
// when there is no readable sidecar; nothing when neither exists.
std::optional<Packet> read_packet(const std::filesystem::path& original, bool embedded, SidecarNaming naming);

// A regular file's bytes when it is at most `limit` bytes long; the
// too-large error (EFBIG) otherwise, EISDIR or EINVAL for anything but a
// regular file (a pipe is never waited on).
std::expected<std::string, catalog::IoError> read_bounded(const std::filesystem::path& path, std::size_t limit);

// How white balance of another editor is carried over for this photo: 1 for
// a rendered image (or a raw shown from its preview), 2 for a raw kept in
// Kelvin, 3 for a raw whose balance is relative to its as-shot look.
int wb_mode_of(const catalog::model::Photo& photo);

// What the packet says; the XMP reader's text when it is not a packet.
// `wb_mode` says how white balance of another editor is carried over.
std::expected<SidecarData, std::string> parse_sidecar(std::string_view text, int wb_mode);

}  // namespace osprane::engine::sidecar
