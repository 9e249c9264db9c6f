#include "tiff/tags.h"

#include <span>

namespace osprane::tiff {
namespace {

struct Named {
  std::uint16_t number;
  std::string_view name;
};

#define OSPRANE_TAG_ROW(id, number, display) Named{number, display},
constexpr Named kTiff[] = {OSPRANE_TIFF_TAGS(OSPRANE_TAG_ROW)};
constexpr Named kGps[] = {OSPRANE_GPS_TAGS(OSPRANE_TAG_ROW)};
constexpr Named kPanasonicRaw[] = {OSPRANE_PANASONIC_RAW_TAGS(OSPRANE_TAG_ROW)};
constexpr Named kPanasonicNote[] = {OSPRANE_PANASONIC_NOTE_TAGS(OSPRANE_TAG_ROW)};
constexpr Named kNikonNote[] = {OSPRANE_NIKON_NOTE_TAGS(OSPRANE_TAG_ROW)};
constexpr Named kSonyNote[] = {OSPRANE_SONY_NOTE_TAGS(OSPRANE_TAG_ROW)};
constexpr Named kKodak[] = {OSPRANE_KODAK_TAGS(OSPRANE_TAG_ROW)};
constexpr Named kFujifilmRaw[] = {OSPRANE_FUJIFILM_RAW_TAGS(OSPRANE_TAG_ROW)};
constexpr Named kOlympusNote[] = {OSPRANE_OLYMPUS_NOTE_TAGS(OSPRANE_TAG_ROW)};
constexpr Named kOlympusSettings[] = {OSPRANE_OLYMPUS_SETTINGS_TAGS(OSPRANE_TAG_ROW)};
constexpr Named kOlympusProcessing[] = {OSPRANE_OLYMPUS_PROCESSING_TAGS(OSPRANE_TAG_ROW)};
constexpr Named kPentaxNote[] = {OSPRANE_PENTAX_NOTE_TAGS(OSPRANE_TAG_ROW)};
constexpr Named kSamsungNote[] = {OSPRANE_SAMSUNG_NOTE_TAGS(OSPRANE_TAG_ROW)};
constexpr Named kEpsonNote[] = {OSPRANE_EPSON_NOTE_TAGS(OSPRANE_TAG_ROW)};
constexpr Named kCanonNote[] = {OSPRANE_CANON_NOTE_TAGS(OSPRANE_TAG_ROW)};
constexpr Named kNikonCorrection[] = {OSPRANE_NIKON_CORRECTION_TAGS(OSPRANE_TAG_ROW)};
#undef OSPRANE_TAG_ROW

consteval bool numbers_unique(std::span<const Named> tags) {
  for (std::size_t i = 0; i < tags.size(); ++i) {
    for (std::size_t k = i + 1; k < tags.size(); ++k) {
      if (tags[i].number == tags[k].number) return false;
    }
  }
  return true;
}
static_assert(numbers_unique(kTiff), "a TIFF tag number is declared twice");
static_assert(numbers_unique(kGps), "a GPS tag number is declared twice");
static_assert(numbers_unique(kPanasonicRaw) && numbers_unique(kPanasonicNote) && numbers_unique(kNikonNote) &&
                  numbers_unique(kSonyNote) && numbers_unique(kKodak) && numbers_unique(kFujifilmRaw) &&
                  numbers_unique(kOlympusNote) && numbers_unique(kOlympusSettings) &&
                  numbers_unique(kOlympusProcessing) && numbers_unique(kPentaxNote) &&
                  numbers_unique(kSamsungNote) && numbers_unique(kEpsonNote) && numbers_unique(kCanonNote) &&
                  numbers_unique(kNikonCorrection),
              "a maker-note tag number is declared twice");

consteval std::size_t named(std::span<const Named> tags) {
  std::size_t n = 0;
  for (const Named& t : tags) n += t.name.empty() ? 0 : 1;
  return n;
}
// The tag-information rows name exactly these 108 TIFF, EXIF and GPS tags;
// a tag added for a reader gets an empty display name.
static_assert(named(kTiff) + named(kGps) == 108, "the displayed tag names changed");

std::span<const Named> space_table(TagSpace space) {
  switch (space) {
    case TagSpace::Tiff:
      return kTiff;
    case TagSpace::Gps:
      return kGps;
    case TagSpace::PanasonicRaw:
      return kPanasonicRaw;
    case TagSpace::PanasonicNote:
      return kPanasonicNote;
    case TagSpace::NikonNote:
      return kNikonNote;
    case TagSpace::SonyNote:
      return kSonyNote;
    case TagSpace::Kodak:
      return kKodak;
    case TagSpace::FujifilmRaw:
      return kFujifilmRaw;
    case TagSpace::OlympusNote:
      return kOlympusNote;
    case TagSpace::OlympusSettings:
      return kOlympusSettings;
    case TagSpace::OlympusProcessing:
      return kOlympusProcessing;
    case TagSpace::PentaxNote:
      return kPentaxNote;
    case TagSpace::SamsungNote:
      return kSamsungNote;
    case TagSpace::EpsonNote:
      return kEpsonNote;
    case TagSpace::CanonNote:
      return kCanonNote;
    case TagSpace::NikonCorrection:
      return kNikonCorrection;
  }
  return {};
}

}  // namespace

std::optional<std::string_view> tag_name(TagSpace space, std::uint16_t number) {
  for (const Named& t : space_table(space)) {
    if (t.number == number) {
      if (t.name.empty()) return std::nullopt;
      return t.name;
    }
  }
  return std::nullopt;
}

}  // namespace osprane::tiff
