// The library's record of one photo, its construction and the facts derived
// from it. The catalog holds photos as shared immutable records (PhotoPtr)
// and changes them copy-on-write; the JSON form has 32 keys in field order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/model/enums.h"
#include "catalog/model/ids.h"
#include "catalog/model/meta.h"
#include "catalog/model/shared.h"
#include "catalog/model/source.h"
#include "catalog/model/version.h"
#include "develop/embedded_lens.h"
#include "develop/settings.h"
#include "json/declare.h"

namespace osprane::catalog::model {

using develop::settings::DevelopSettings;

// The program's version text, stamped on preview-only raws.
inline constexpr std::string_view kPreviewStamp = "0.8.0";

struct Photo {
  PhotoId id = 0;
  Source source;
  std::string file_name;
  MediaKind kind = MediaKind::Image;
  std::string format;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t file_size = 0;
  std::optional<std::string> captured;
  std::string imported;
  Meta meta;
  std::uint8_t rating = 0;
  Flag flag = Flag::None;
  std::optional<ColorLabel> label;
  SharedSettings develop = default_settings();
  std::optional<std::string> edited;
  std::vector<Version> versions;
  std::vector<HistoryStep> history;
  std::optional<std::uint64_t> history_cursor;
  bool deleted = false;
  // A Local record made while browsing a disk folder, not an imported photo.
  bool local = false;
  std::optional<double> duration;
  std::optional<std::pair<double, double>> as_shot_wb;
  std::optional<std::string> content_hash;
  std::optional<develop::settings::EmbeddedLens> embedded_lens;
  std::optional<PhotoId> copy_of;
  std::optional<std::string> copy_name;
  std::optional<SharedSettings> import_look;
  std::optional<Analysis> analysis;
  std::optional<std::string> preview_only;
  std::string preview_checked;
  std::optional<std::uint64_t> local_baseline;

  // The one constructor besides the JSON readers.
  static Photo make(PhotoId id, Source source, std::string_view file_name, std::string_view format,
                    std::uint32_t width, std::uint32_t height, std::string_view imported);

  // Width and height as shown: oriented, then cropped.
  std::pair<double, double> shown_size() const;
  // The text after the last "." of the file name (not a leading one).
  std::string_view extension() const;
  // Names of named face regions, trimmed, first spelling of each name.
  std::vector<std::string_view> people() const;
  // Distinct keywords, trimmed and lower-cased, empty ones dropped.
  std::size_t keyword_count() const;
  // The history step in force, if any.
  std::optional<std::size_t> history_index() const;
  void set_preview_only(std::optional<std::string> value);

  // Import defaults and edit detection.
  bool relative_wb() const;
  bool fitted_look() const;
  DevelopSettings camera_defaults() const;
  DevelopSettings import_defaults() const;
  bool is_edited() const;

  // FNV-1a of the compact JSON text with local_baseline left out.
  std::uint64_t fingerprint() const;
  void set_local_baseline();
  // A local copy nobody has touched since it was made.
  bool untouched_local() const;
};

// "0.8.0" for a present value, whatever it holds; empty otherwise.
std::string preview_stamp(const std::optional<std::string>& value);
// An exposure time text ("1/250", "0.5s", "2\"") in seconds; nothing when
// unreadable, zero, negative or not finite.
std::optional<double> parse_shutter_seconds(std::string_view text);
bool relative_wb_format(std::string_view format);
bool relative_wb_camera(std::string_view format, std::string_view camera);

// The fields a sidecar can change, compared in order.
struct UserFields {
  std::uint8_t rating;
  Flag flag;
  std::optional<ColorLabel> label;
  const Meta* meta;
  const std::optional<std::string>* captured;
  const DevelopSettings* develop;
};
UserFields user_fields(const Photo& photo);
bool user_fields_ne(const UserFields& a, const UserFields& b);

using PhotoPtr = Shared<Photo>;
using PhotoWeak = Weak<Photo>;

}  // namespace osprane::catalog::model

OSPRANE_JSON_DECLARE(osprane::catalog::model::Photo);
OSPRANE_JSON_DECLARE(osprane::catalog::model::PhotoPtr);
