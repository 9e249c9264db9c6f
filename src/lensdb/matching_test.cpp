#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lensdb/lens_db.h"

namespace osprane::lensdb {
namespace {

using Tokens = std::vector<std::string>;

TEST(LensTokens, SplitsWordsAndNumbers) {
  struct Case {
    const char* text;
    Tokens tokens;
  };
  const Case cases[] = {
      {"Canon EF 24-70mm f/2.8L II USM", {"canon", "ef", "24", "70", "mm", "f", "2.8", "l", "ii", "usm"}},
      {"smc PENTAX-DA 18-55mm F3.5-5.6 AL WR",
       {"smc", "pentax", "da", "18", "55", "mm", "f", "3.5", "5.6", "al", "wr"}},
      {"1.0x", {"1", "x"}},
      {"v.2", {"v", "2"}},
      {"ILCE-7M3", {"ilce", "7", "m", "3"}},
      {"", {}},
      {"2.80 4.0 100.0 5. 1.2.3 10 0.0", {"2.8", "4", "100", "5", "1.2.3", "10", "0"}},
      {"...", {}},
      {"f/1.4 DG_HSM (Art) 017", {"f", "1.4", "dg", "hsm", "art", "017"}},
      {"ÉCLAIR Ωmega", {"éclair", "ωmega"}},
      {"X²", {"x²"}},  // a numeral that is not an ASCII digit counts as a letter
      {"ZUIKO\xC2\xA0"
       "DIGITAL",
       {"zuiko", "digital"}},                 // no-break space separates
      {"\xC4\xB0stanbul", {"i", "stanbul"}},  // İ lower-cases to i and a combining dot, which separates
      {"ab\xFF"
       "cd",
       {"ab", "cd"}},  // invalid UTF-8 separates
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.text), c.tokens) << c.text;
}

TEST(LensTokens, NameScore) {
  const Tokens maker = tokens("Canon");
  const Tokens query = tokens("EF-S18-55mm f/3.5-5.6 IS II");
  EXPECT_DOUBLE_EQ(name_score(tokens("Canon EF-S 18-55mm f/3.5-5.6 IS II"), query, maker), 1.0);
  EXPECT_DOUBLE_EQ(name_score(tokens("Canon EF-S 18-55mm f/3.5-5.6 IS"), query, maker), 0.9);
  EXPECT_DOUBLE_EQ(name_score(tokens("Canon EF-S 18-135mm f/3.5-5.6 IS"), query, maker), 0.0);
  // The maker's words are ignored on both sides.
  EXPECT_DOUBLE_EQ(name_score(tokens("Canon EF 50mm f/1.8"), tokens("Canon EF 50mm f/1.8"), maker), 1.0);
  EXPECT_DOUBLE_EQ(name_score(tokens("Canon"), tokens("Canon"), maker), 0.0);
  EXPECT_DOUBLE_EQ(name_score(tokens("EF 50mm f/1.8"), tokens("50mm f/1.8 EF II"), {}), 5.0 / 6.0);
  // Repeated tokens count each time.
  EXPECT_DOUBLE_EQ(name_score(tokens("a a b 1"), tokens("a b 1"), {}), 1.0);
}

LensDb sample_db() {
  auto parsed = LensDb::parse(R"(<lensdatabase>
    <camera><maker>Canon</maker><model>EOS 5D Mark IV Kiss</model><mount>Canon EF</mount></camera>
    <camera><maker>Canon</maker><model>EOS 5D Mark IV</model><mount>Canon EF</mount></camera>
    <camera><maker>Nikon Corporation</maker><model>Nikon D750</model><mount>Nikon F AF</mount></camera>
    <camera><maker>Sony</maker><model>ILCE-7M3</model><mount>Sony E</mount></camera>
    <camera><maker>Samsung</maker><model>ILCE-7M3</model><mount>Samsung NX</mount></camera>
    <lens><maker>Canon</maker><model>Canon EF-S 18-55mm f/3.5-5.6 IS</model><mount>Canon EF-S</mount>
      <calibration><distortion model="poly3" focal="18" k1="0.01"/></calibration></lens>
    <lens><maker>Canon</maker><model>Canon EF-S 18-55mm f/3.5-5.6 IS II</model><mount>Canon EF-S</mount>
      <calibration><distortion model="poly3" focal="18" k1="0.02"/></calibration></lens>
    <lens><maker>Nikon</maker><model>Nikkor 50mm f/1.8G AF-S</model><mount>Nikon F AF</mount>
      <calibration><distortion model="poly3" focal="50" k1="0.03"/></calibration>
      <calibration><distortion model="poly3" focal="50" k1="0.04"/></calibration></lens>
    <lens><maker>Sigma</maker><model>Sigma 50mm f/1.8 AF-S G Nikkor</model><mount>Nikon F AF</mount>
      <calibration><distortion model="poly3" focal="50" k1="0.05"/></calibration></lens>
    <lens><maker>Tamron</maker><model>A B C D E F G H 28mm</model><model>Z 28mm</model><mount>Sony E</mount>
      <calibration><distortion model="poly3" focal="28" k1="0.06"/></calibration></lens>
  </lensdatabase>)");
  EXPECT_TRUE(parsed.has_value());
  return *parsed;
}

TEST(LensMatch, FindCameraByExactModelTokens) {
  const LensDb d = sample_db();
  struct Case {
    const char* maker;
    const char* model;
    const char* found_maker;  // nullptr: none
    const char* found_model;
  };
  const Case cases[] = {
      {"Canon", "EOS 5D Mark IV", "Canon", "EOS 5D Mark IV"},
      {"CANON", "eos-5d  mark iv", "Canon", "EOS 5D Mark IV"},
      {"NIKON CORPORATION", "NIKON D750", "Nikon Corporation", "Nikon D750"},
      {"Nikon", "D750", nullptr, nullptr},   // the model tokens must be equal
      {"", "ILCE-7M3", "Sony", "ILCE-7M3"},  // any maker agrees with an empty one
      {"Samsung Techwin", "ILCE-7M3", "Samsung", "ILCE-7M3"},
      {"Fujifilm", "ILCE-7M3", nullptr, nullptr},
      {"Canon", "", nullptr, nullptr},
      {"Canon", " - ", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const Camera* cam = d.find_camera(c.maker, c.model);
    if (!c.found_model) {
      EXPECT_EQ(cam, nullptr) << c.maker << " / " << c.model;
      continue;
    }
    ASSERT_NE(cam, nullptr) << c.maker << " / " << c.model;
    EXPECT_EQ(cam->maker, c.found_maker);
    EXPECT_EQ(cam->model, c.found_model);
  }
}

TEST(LensMatch, FindLensByScore) {
  const LensDb d = sample_db();
  const Camera* canon = d.find_camera("Canon", "EOS 5D Mark IV");
  const Camera* nikon = d.find_camera("Nikon", "Nikon D750");
  const Camera* sony = d.find_camera("Sony", "ILCE-7M3");
  ASSERT_TRUE(canon && nikon && sony);

  const Profile* is2 = d.find_lens("Canon", "EF-S18-55mm f/3.5-5.6 IS II", nullptr);
  ASSERT_NE(is2, nullptr);
  EXPECT_EQ(is2->models[0], "Canon EF-S 18-55mm f/3.5-5.6 IS II");
  // The EF-S lenses do not list the camera's EF mount: 1.0 × 0.8 still wins.
  EXPECT_EQ(d.find_lens("Canon", "EF-S18-55mm f/3.5-5.6 IS II", canon), is2);
  // No maker given: any lens may match.
  EXPECT_EQ(d.find_lens(std::nullopt, "EF-S18-55mm f/3.5-5.6 IS II", nullptr), is2);
  // A maker that agrees with none: nothing.
  EXPECT_EQ(d.find_lens("Pentax", "EF-S18-55mm f/3.5-5.6 IS II", nullptr), nullptr);
  EXPECT_EQ(d.find_lens("Canon", "", nullptr), nullptr);

  // Equal best scores: the earlier lens, and its first calibration.
  const Profile* fifty = d.find_lens(std::nullopt, "50mm f/1.8G AF-S", nikon);
  ASSERT_NE(fifty, nullptr);
  EXPECT_EQ(fifty->maker, "Nikon");
  EXPECT_EQ(fifty, &d.profiles[2]);

  // 7 of 10 tokens (0.7) on the right mount is chosen; on the wrong mount
  // it falls to 0.56 and is not.
  EXPECT_EQ(d.find_lens("Tamron", "A B C D E 28mm", sony), &d.profiles[5]);
  EXPECT_EQ(d.find_lens("Tamron", "A B C D E 28mm", nikon), nullptr);
  // Exactly 0.6 is accepted: 3 of the 5 tokens of the longer list.
  EXPECT_EQ(d.find_lens("Tamron", "Z 28mm X Y", nullptr), &d.profiles[5]);
  EXPECT_EQ(d.find_lens("Tamron", "Z 28mm X Y W", nullptr), nullptr);
}

TEST(LensMatch, InstalledDatabaseFindsRealNames) {
  const std::filesystem::path dir = "/usr/share/lensfun/version_1";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "Lensfun data is not installed";
  auto loaded = LensDb::load_dir(dir);
  ASSERT_TRUE(loaded.has_value());
  const LensDb& d = loaded->db;

  struct CameraCase {
    const char* maker;  // as EXIF writes it
    const char* model;
    const char* db_model;
  };
  const CameraCase cameras[] = {
      {"Canon", "Canon EOS 5D Mark IV", "Canon EOS 5D Mark IV"},
      {"NIKON CORPORATION", "NIKON D750", "Nikon D750"},
      {"SONY", "ILCE-7M3", "ILCE-7M3"},
      {"FUJIFILM", "X-T3", "X-T3"},
      {"OLYMPUS IMAGING CORP.", "E-M5", "E-M5"},
  };
  for (const CameraCase& c : cameras) {
    const Camera* cam = d.find_camera(c.maker, c.model);
    ASSERT_NE(cam, nullptr) << c.model;
    EXPECT_EQ(cam->model, c.db_model);
  }

  struct LensCase {
    const char* maker;
    const char* model;
    const char* camera_maker;
    const char* camera_model;
    const char* db_model;
  };
  const LensCase lenses[] = {
      {"Canon", "EF-S18-55mm f/3.5-5.6 IS II", "Canon", "Canon EOS 80D", "Canon EF-S 18-55mm f/3.5-5.6 IS II"},
      {"Canon", "EF24-70mm f/2.8L II USM", "Canon", "Canon EOS 5D Mark IV", "Canon EF 24-70mm f/2.8L II USM"},
      {"Sony", "FE 28-70mm F3.5-5.6 OSS", "SONY", "ILCE-7M3", "FE 28-70mm f/3.5-5.6 OSS"},
      // Two lenses share this English name; the earlier one is taken.
      {"Nikon", "AF-S Nikkor 50mm f/1.8G", "NIKON CORPORATION", "NIKON D750", "NIKKOR AF-S 50mm f/1.8G"},
  };
  for (const LensCase& c : lenses) {
    const Camera* cam = d.find_camera(c.camera_maker, c.camera_model);
    ASSERT_NE(cam, nullptr) << c.camera_model;
    const Profile* p = d.find_lens(c.maker, c.model, cam);
    ASSERT_NE(p, nullptr) << c.model;
    EXPECT_NE(std::ranges::find(p->models, std::string(c.db_model)), p->models.end())
        << c.model << " matched " << p->models[0];
  }
}

}  // namespace
}  // namespace osprane::lensdb
