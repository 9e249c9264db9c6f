// The lens database: cameras and lens calibrations read from a folder of
// files in the public Lensfun XML format, matching a photo's camera and lens
// against them, and condensing a calibration into the develop settings'
// lens-correction record for one shot.
//
// A database is built once and never changed; any number of threads may read
// it at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "develop/embedded_lens.h"
#include "lensdb/error.h"
#include "lensdb/models.h"

namespace osprane::lensdb {

namespace xml {
struct Node;
}

// Limits of one folder.
inline constexpr std::size_t kMaxFiles = 2000;
inline constexpr std::uintmax_t kMaxFileBytes = 16 * 1024 * 1024;

// The environment variable naming the folder of database files.
inline constexpr const char* kFolderVariable = "OSPRANE_LENSFUN_DIR";

// The folder named by kFolderVariable; nothing when it is unset or empty,
// which means there is no lens database.
std::optional<std::filesystem::path> database_folder();

struct Camera {
  std::string maker;         // never empty
  std::string model;         // never empty
  std::string mount;         // possibly empty
  double crop_factor = 1.0;  // 0.05 to 20

  friend bool operator==(const Camera&, const Camera&) = default;
};

struct VignettingPoint {
  double focal = 0.0;
  double aperture = 0.0;
  double distance = 0.0;
  double k1 = 0.0;
  double k2 = 0.0;
  double k3 = 0.0;

  friend bool operator==(const VignettingPoint&, const VignettingPoint&) = default;
};

// What a correction is asked for.
struct ShotInfo {
  std::optional<double> aperture;     // f-number
  std::optional<double> distance;     // focus distance in metres
  std::optional<double> crop_factor;  // of the camera that took the shot
  double focal = 0.0;                 // mm
  double width = 0.0;                 // pixels of the image to correct
  double height = 0.0;
};

// One calibration of one lens, with the lens's identity.
struct Profile {
  std::string maker;                // never empty
  std::vector<std::string> models;  // never empty
  std::vector<std::string> mounts;
  std::vector<std::pair<double, model::Distortion>> distortion;  // by focal length, ascending
  std::vector<std::pair<double, model::Tca>> tca;                // by focal length, ascending
  std::vector<VignettingPoint> vignetting;                       // document order
  double crop_factor = 1.0;                                      // 0.05 to 20
  double aspect_ratio = 1.5;                                     // long side over short side, 1 to 10
  bool rectilinear = true;

  // The correction record for one shot and image size, or nothing when the
  // request is unusable or no model fits closely enough.
  std::optional<develop::settings::EmbeddedLens> correction(const ShotInfo& shot) const;

  // Distorted over undistorted radius at the model radius r (1 at half the
  // shorter side of the calibration frame); 1 without a model that applies.
  double distortion_ratio(double focal, double r) const;

  // A channel's radius over green's at the model radius r; channel 0 red,
  // 1 green, anything else blue.
  double tca_ratio(std::size_t channel, double focal, double r) const;

  // Fraction of light reaching the model radius r (1 at half the diagonal of
  // the calibration frame); nothing without vignetting data.
  std::optional<double> vignetting_attenuation(double focal, std::optional<double> aperture,
                                               std::optional<double> distance, double r) const;

  friend bool operator==(const Profile&, const Profile&) = default;
};

// A folder's database and the files that did not load, each with its reason.
struct Loaded;

struct LensDb {
  std::vector<Camera> cameras;    // load order
  std::vector<Profile> profiles;  // load order

  // Reads every `.xml` file (any letter case) directly inside the folder, in
  // byte order of their names, at most kMaxFiles of at most kMaxFileBytes.
  // A file that fails is listed with its error and the others still load;
  // only a folder that cannot be listed is an error.
  static std::expected<Loaded, Error> load_dir(const std::filesystem::path& folder);

  // The records of one file's text.
  static std::expected<LensDb, Error> parse(std::string_view text);

  // The first camera whose model has exactly the model's tokens and whose
  // maker agrees; nothing for an empty model.
  const Camera* find_camera(std::string_view maker, std::string_view model) const;

  // The best-scoring lens at or above 0.6, the earlier one on equal scores.
  const Profile* find_lens(std::optional<std::string_view> maker, std::string_view model, const Camera* camera) const;
};

struct Loaded {
  LensDb db;
  std::vector<std::pair<std::string, Error>> skipped;  // (path, reason), load order
};

// A camera element's record, or nothing when its maker or model is missing.
std::optional<Camera> camera(const xml::Node& node);

// The profiles of a lens element, one per usable calibration.
std::vector<Profile> lens(const xml::Node& node);

// An aspect ratio text ("3:2", "1.5") as long side over short side, 1 to 10.
std::optional<double> aspect_of(std::optional<std::string_view> text);

// Lower-case word and number tokens of a camera or lens name.
std::vector<std::string> tokens(std::string_view text);

// The score of one lens name against a query, both as tokens, ignoring the
// lens maker's own words; 0 to 1.
double name_score(const std::vector<std::string>& name, const std::vector<std::string>& query,
                  const std::vector<std::string>& maker);

}  // namespace osprane::lensdb
