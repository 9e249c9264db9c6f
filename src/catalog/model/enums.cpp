#include "catalog/model/enums.h"

#include <string>

#include "base/text.h"
#include "catalog/model/ids.h"

namespace osprane::catalog::model {

namespace {

constexpr std::array<std::string_view, 3> kKindDisplay = {"Image", "Raw", "Video"};
constexpr std::array<std::string_view, 3> kKindJson = {"image", "raw", "video"};
constexpr std::array<std::string_view, 3> kFlagDisplay = {"None", "Pick", "Reject"};
constexpr std::array<std::string_view, 3> kFlagJson = {"none", "pick", "reject"};
constexpr std::array<std::string_view, 5> kLabelDisplay = {"Red", "Yellow", "Green", "Blue", "Purple"};
constexpr std::array<std::string_view, 5> kLabelJson = {"red", "yellow", "green", "blue", "purple"};
constexpr std::array<std::string_view, 3> kStatusJson = {"unknown", "copyrighted", "publicDomain"};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string id_text(std::string_view type, std::uint64_t id) {
  std::string out(type);
  out += '(';
  out += std::to_string(id);
  out += ')';
  return out;
}

}  // namespace

std::string photo_id_text(PhotoId id) { return id_text("PhotoId", id); }
std::string album_id_text(AlbumId id) { return id_text("AlbumId", id); }
std::string stack_id_text(StackId id) { return id_text("StackId", id); }

std::string_view display_name(MediaKind kind) { return kKindDisplay[static_cast<std::size_t>(kind)]; }
std::string_view display_name(Flag flag) { return kFlagDisplay[static_cast<std::size_t>(flag)]; }
std::string_view display_name(ColorLabel label) { return kLabelDisplay[static_cast<std::size_t>(label)]; }
std::string_view json_name(MediaKind kind) { return kKindJson[static_cast<std::size_t>(kind)]; }
std::string_view json_name(Flag flag) { return kFlagJson[static_cast<std::size_t>(flag)]; }
std::string_view json_name(ColorLabel label) { return kLabelJson[static_cast<std::size_t>(label)]; }
std::string_view json_name(CopyrightStatus status) { return kStatusJson[static_cast<std::size_t>(status)]; }

std::optional<CopyrightStatus> parse_copyright_status(std::string_view text) {
  std::string folded;
  for (char c : base::trim_white_space(text)) {
    if (c == ' ' || c == '-' || c == '_') continue;
    folded += ascii_lower(c);
  }
  if (folded.empty() || folded == "unknown") return CopyrightStatus::Unknown;
  if (folded == "copyrighted") return CopyrightStatus::Copyrighted;
  if (folded == "publicdomain") return CopyrightStatus::PublicDomain;
  return std::nullopt;
}

std::optional<Flag> parse_flag(std::string_view text) {
  std::string word(text);
  for (char& c : word) c = ascii_lower(c);
  if (word.empty() || word == "none" || word == "unflagged") return Flag::None;
  if (word == "pick" || word == "picked" || word == "flagged") return Flag::Pick;
  if (word == "reject" || word == "rejected") return Flag::Reject;
  return std::nullopt;
}

std::optional<ColorLabel> parse_color_label(std::string_view text) {
  for (ColorLabel label : kColorLabels) {
    if (equals_ignoring_ascii_case(display_name(label), text)) return label;
  }
  return std::nullopt;
}

}  // namespace osprane::catalog::model
