#include "engine/import/options.h"

#include "base/text.h"
#include "engine/rename/templates.h"

namespace osprane::engine::import {

std::optional<Organize> Organize::parse(std::string_view text) {
  if (text == "day" || text == "date" || text == "byDay") return Organize{Kind::ByDate, {}};
  if (text == "month" || text == "byMonth") return Organize{Kind::ByMonth, {}};
  if (text == "flat" || text == "none" || text == "intoOneFolder") return Organize{Kind::Flat, {}};
  if (text.find_first_of("/\\{") != std::string_view::npos) {
    return Organize{Kind::Custom, std::string(base::trim_white_space(text))};
  }
  return std::nullopt;
}

std::vector<std::string> Organize::folders(const catalog::model::Photo& photo) const {
  switch (kind) {
    case Kind::Flat:
      return {};
    case Kind::Custom:
      return rename::expand_folder(tmpl, photo, 1);
    case Kind::ByDate:
    case Kind::ByMonth:
      break;
  }
  const std::string_view date = photo.captured ? std::string_view(*photo.captured) : std::string_view(photo.imported);
  // The day is the first ten bytes, unless they would cut a character.
  const bool has_day =
      date.size() >= 10 && (date.size() == 10 || (static_cast<unsigned char>(date[10]) & 0xC0) != 0x80);
  if (!has_day) return {"undated", "undated"};
  const std::string_view day = date.substr(0, 10);
  if (kind == Kind::ByDate) return {std::string(day.substr(0, 4)), std::string(day)};
  return {std::string(day.substr(0, 4)), std::string(day.substr(0, 7))};
}

std::string unknown_organize_message(std::string_view given) {
  return "unknown organize `" + std::string(given) +
         "` (date|month|flat, or a folder template like {date:%Y}/{date:%Y%m%d})";
}

}  // namespace osprane::engine::import
