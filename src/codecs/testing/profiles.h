// Test support: reading sample files and building small ICC profiles with
// the engine, for the colour tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <lcms2.h>

#include "base/testing/file_bytes.h"

namespace osprane::codecs::testing {

using osprane::testing::read_file;

// The profile's bytes as the engine saves them; closes the profile.
inline std::vector<std::uint8_t> save(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<std::uint8_t> out(size);
  cmsSaveProfileToMem(profile, out.data(), &size);
  cmsCloseProfile(profile);
  return out;
}

// A version-2 grey profile whose kTRC is a one-entry 'curv' of the gamma.
inline std::vector<std::uint8_t> gray_gamma_profile(double gamma, bool with_a2b0 = false) {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
  cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  cmsSetProfileVersion(p, 2.1);
  if (with_a2b0) {
    // Only the tag's presence matters to the reader: any bytes will do.
    const std::uint8_t table[12] = {'m', 'f', 't', '2'};
    cmsWriteRawTag(p, cmsSigAToB0Tag, table, sizeof table);
  }
  return save(p);
}

// An sRGB-primaries profile with the given description (UTF-8, stored as
// one multi-localised record).
inline std::vector<std::uint8_t> described_profile(const std::wstring& description) {
  cmsHPROFILE p = cmsCreate_sRGBProfile();
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetWide(mlu, "en", "US", description.c_str());
  cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
  return save(p);
}

}  // namespace osprane::codecs::testing
