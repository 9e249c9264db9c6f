// Red-eye and pet-eye correction: the pupil found inside the ellipse the
// user marked (by redness for people, by brightness for pets' eyeshine),
// turned into a correction term, and the per-pixel rule that darkens and
// neutralises the pupil and can paint a catchlight into a pet's eye.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "geom/affine.h"
#include "geom/orientation.h"
#include "geom/point.h"
#include "raster/image.h"

namespace osprane::develop::settings {
struct RedEye;
}

namespace osprane::pipeline::redeye {

// The pupil inside a marked eye: centre in normalised coordinates of the
// oriented photo, radius as a fraction of its longer side.
struct Detection {
  geom::Point centre;
  double radius = 0.0;
  bool found = false;
  friend bool operator==(const Detection&, const Detection&) = default;
};

struct Catchlight {
  float x = 0.0f;
  float y = 0.0f;
  float r = 0.5f;
  friend bool operator==(const Catchlight&, const Catchlight&) = default;
};

// One correction term in pixels of the image being corrected.
struct EyeCorrection {
  float cx = 0.0f;
  float cy = 0.0f;
  float r = 0.5f;       // pupil radius
  float darken = 0.0f;  // 0..1
  bool pet = false;
  std::optional<Catchlight> catchlight;
  friend bool operator==(const EyeCorrection&, const EyeCorrection&) = default;
};

// Samples a 40 × 40 grid over the marked ellipse of the linear source (in
// its stored pixel grid, shown with `orientation`; width and height are the
// oriented photo's, only their proportions count). Without three samples'
// worth of red (person) or eyeshine (pet) the marked centre and half the
// smaller marked radius stand, not found.
Detection detect(const raster::Image<raster::Rgb>& source, geom::Orientation orientation,
                 const develop::settings::RedEye& eye, double width, double height);

// One term per record, in order: the detected pupil scaled by the record's
// pupil size, its centre through `to_image` (normalised coordinates to
// pixels of the image to correct), `pixels_per_unit` pixels per unit of the
// photo's longer side, and a catchlight for pet eyes that ask for one.
std::vector<EyeCorrection> resolve(const raster::Image<raster::Rgb>& source, geom::Orientation orientation,
                          std::span<const develop::settings::RedEye> eyes, const geom::Affine& to_image,
                          double pixels_per_unit, double width, double height);

// Corrects the linear image in place; every pixel runs through all terms in
// order. Rows run on the shared pool.
void apply(raster::Image<raster::Rgb>& image, std::span<const EyeCorrection> terms);

}  // namespace osprane::pipeline::redeye
