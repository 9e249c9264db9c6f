#include "lensdb/lens_db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/testing/shared_data.h"
#include "lensdb/xml_tree.h"

namespace osprane::lensdb {
namespace {

namespace fs = std::filesystem;

const fs::path kInstalled = "/usr/share/lensfun/version_1";

std::string db(std::string_view body) { return "<lensdatabase version=\"1\">" + std::string(body) + "</lensdatabase>"; }

LensDb parse_ok(std::string_view text) {
  auto parsed = LensDb::parse(text);
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().display());
  return parsed ? *parsed : LensDb{};
}

xml::Node element(std::string_view text) {
  auto root = xml::parse(text);
  EXPECT_TRUE(root.has_value());
  return root && !root->children.empty() ? root->children[0] : xml::Node{};
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

TEST(LensDbParse, NeedsALensDatabaseElement) {
  for (const char* text : {"<other/>", "", "<a><lensdatabase/></a>"}) {
    auto parsed = LensDb::parse(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().display(), "lens database: invalid XML: no <lensdatabase> element");
  }
  // The first top-level one counts, whatever comes before it.
  EXPECT_TRUE(LensDb::parse("<x/><lensdatabase/>").has_value());
  auto bad = LensDb::parse("<lensdatabase><camera>");
  EXPECT_TRUE(bad.has_value());  // unclosed elements keep what they hold
}

TEST(LensDbParse, Cameras) {
  const LensDb d = parse_ok(db(R"(
    <mount><name>Canon EF</name></mount>
    <camera><maker> Canon </maker><model>EOS 5D</model><mount>Canon EF</mount><cropfactor>1.6</cropfactor></camera>
    <camera><maker>Nikon</maker><model></model><model>D700</model></camera>
    <camera><maker lang="de">Leica</maker><maker>Other</maker><model>M9</model></camera>
    <camera><model>No maker</model></camera>
    <camera><maker>Sony</maker><model>A7</model><cropfactor>0.049</cropfactor></camera>
  )"));
  ASSERT_EQ(d.cameras.size(), 3u);
  EXPECT_EQ(d.cameras[0], (Camera{"Canon", "EOS 5D", "Canon EF", 1.6}));
  EXPECT_EQ(d.cameras[1], (Camera{"Leica", "M9", "", 1.0}));
  EXPECT_EQ(d.cameras[2], (Camera{"Sony", "A7", "", 1.0}));
}

TEST(LensDbParse, CropFactorRange) {
  struct Case {
    const char* text;
    double crop;
  };
  const Case cases[] = {{"0.05", 0.05}, {"20", 20.0}, {" 1.5 ", 1.5}, {"0.049", 1.0}, {"20.0001", 1.0},
                        {"1,5", 1.0},   {"", 1.0},    {"nan", 1.0},   {"1e1", 10.0},  {"-2", 1.0}};
  for (const Case& c : cases) {
    auto cam = camera(element(std::string("<camera><maker>M</maker><model>X</model><cropfactor>") + c.text +
                              "</cropfactor></camera>"));
    ASSERT_TRUE(cam.has_value());
    EXPECT_EQ(cam->crop_factor, c.crop) << c.text;
  }
}

TEST(LensDbParse, AspectOf) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<double> ratio;
  };
  const Case cases[] = {
      {"3:2", 1.5},
      {"2:3", 1.5},
      {"1.5", 1.5},
      {" 16 : 9 ", 16.0 / 9.0},
      {"0.75", 4.0 / 3.0},
      {"12:1", std::nullopt},
      {"3:", std::nullopt},
      {":2", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
      {"1", 1.0},
      {"10", 10.0},
      {"0:1", std::nullopt},
      {"-2", std::nullopt},
      {"4:3:2", std::nullopt},
      {"x", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = aspect_of(c.text);
    ASSERT_EQ(got.has_value(), c.ratio.has_value()) << c.text.value_or("(absent)");
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.ratio) << *c.text;
    }
  }
}

TEST(LensDbParse, LensIdentityIsSharedByItsCalibrations) {
  const auto profiles = lens(element(R"(<lens>
      <maker>Canon</maker><model>EF 50mm f/1.8</model><model lang="de">EF 50mm</model><model> </model>
      <mount>Canon EF</mount><mount/><mount>M42</mount>
      <cropfactor>1.6</cropfactor><aspect-ratio>4:3</aspect-ratio><type>Rectilinear</type>
      <calibration><distortion model="poly3" focal="50" k1="0.01"/></calibration>
      <calibration cropfactor="1.0" aspect-ratio="16:9"><tca model="linear" focal="50" kr="1.001"/></calibration>
      <calibration cropfactor="30"><vignetting model="pa" focal="50" aperture="1.8" k1="-0.5"/></calibration>
      <calibration><distortion model="POLY3" focal="50"/></calibration>
    </lens>)"));
  ASSERT_EQ(profiles.size(), 3u);
  for (const Profile& p : profiles) {
    EXPECT_EQ(p.maker, "Canon");
    EXPECT_EQ(p.models, (std::vector<std::string>{"EF 50mm f/1.8", "EF 50mm"}));
    EXPECT_EQ(p.mounts, (std::vector<std::string>{"Canon EF", "M42"}));
    EXPECT_TRUE(p.rectilinear);
  }
  EXPECT_EQ(profiles[0].crop_factor, 1.6);
  EXPECT_DOUBLE_EQ(profiles[0].aspect_ratio, 4.0 / 3.0);
  EXPECT_EQ(profiles[1].crop_factor, 1.0);
  EXPECT_DOUBLE_EQ(profiles[1].aspect_ratio, 16.0 / 9.0);
  EXPECT_EQ(profiles[2].crop_factor, 1.6);  // 30 is out of range: the lens's value stands
  ASSERT_EQ(profiles[1].tca.size(), 1u);
  EXPECT_EQ(profiles[1].tca[0].second, model::Tca(model::TcaLinear{1.001, 1.0}));
  ASSERT_EQ(profiles[2].vignetting.size(), 1u);
  EXPECT_EQ(profiles[2].vignetting[0], (VignettingPoint{50, 1.8, 1000, -0.5, 0, 0}));
}

TEST(LensDbParse, LensWithoutProfiles) {
  EXPECT_TRUE(lens(element("<lens><maker>X</maker><calibration><distortion model=\"poly3\" focal=\"5\"/>"
                           "</calibration></lens>"))
                  .empty());
  EXPECT_TRUE(lens(element("<lens><model>Y</model><calibration><distortion model=\"poly3\" focal=\"5\"/>"
                           "</calibration></lens>"))
                  .empty());
  EXPECT_TRUE(lens(element("<lens><maker>X</maker><model>Y</model><calibration><x focal=\"5\"/>"
                           "<distortion focal=\"5\"/></calibration></lens>"))
                  .empty());
}

TEST(LensDbParse, LensTypeAndAspectDefaults) {
  struct Case {
    const char* extra;
    bool rectilinear;
    double aspect;
  };
  const Case cases[] = {
      {"", true, 1.5},
      {"<type></type>", true, 1.5},
      {"<type>RECTILINEAR</type>", true, 1.5},
      {"<type>fisheye</type><type>rectilinear</type>", false, 1.5},
      {"<aspect-ratio>12:1</aspect-ratio>", true, 1.5},
      {"<aspect-ratio>3:</aspect-ratio>", true, 1.5},
      {"<aspect-ratio>1</aspect-ratio>", true, 1.0},
  };
  for (const Case& c : cases) {
    const auto profiles = lens(element(std::string("<lens><maker>M</maker><model>L</model>") + c.extra +
                                       "<calibration><distortion model=\"poly3\" focal=\"5\"/></calibration></lens>"));
    ASSERT_EQ(profiles.size(), 1u) << c.extra;
    EXPECT_EQ(profiles[0].rectilinear, c.rectilinear) << c.extra;
    EXPECT_EQ(profiles[0].aspect_ratio, c.aspect) << c.extra;
  }
}

TEST(LensDbParse, CalibrationEntries) {
  const auto profiles = lens(element(R"(<lens><maker>M</maker><model>L</model><calibration>
      <distortion model="ptlens" focal="50" a="0.1" b="x"/>
      <distortion model="poly3" focal="18" k1="0.2"/>
      <distortion model="poly5" focal="35" k1="0.3" k2="0.4"/>
      <distortion model="poly3" focal="18" k1="0.5"/>
      <distortion model="poly3" focal="0" k1="9"/>
      <distortion model="poly3" focal="-5" k1="9"/>
      <distortion model="poly3" focal="1000000" k1="9"/>
      <distortion model="poly3" k1="9"/>
      <distortion focal="10" k1="9"/>
      <tca model="poly3" focal="20" vr="1.01" cb="0.1" vr="5"/>
      <tca model="linear" focal="10" kr="1.02"/>
      <vignetting model="pa" focal="50" aperture="2.8" k1="-0.1" k2="0.01" k3="-0.001" distance="10"/>
      <vignetting model="pa" focal="50" k1="-0.2"/>
      <vignetting model="pa" focal="50" aperture="4" distance="0"/>
      <vignetting model="xx" focal="50" aperture="4"/>
      <unknown model="poly3" focal="10"/>
    </calibration></lens>)"));
  ASSERT_EQ(profiles.size(), 1u);
  const Profile& p = profiles[0];
  ASSERT_EQ(p.distortion.size(), 4u);
  EXPECT_EQ(p.distortion[0], (std::pair<double, model::Distortion>{18, model::Poly3{0.2}}));
  EXPECT_EQ(p.distortion[1], (std::pair<double, model::Distortion>{18, model::Poly3{0.5}}));
  EXPECT_EQ(p.distortion[2], (std::pair<double, model::Distortion>{35, model::Poly5{0.3, 0.4}}));
  EXPECT_EQ(p.distortion[3], (std::pair<double, model::Distortion>{50, model::PtLens{0.1, 0.0, 0.0}}));
  ASSERT_EQ(p.tca.size(), 2u);
  EXPECT_EQ(p.tca[0], (std::pair<double, model::Tca>{10, model::TcaLinear{1.02, 1.0}}));
  EXPECT_EQ(p.tca[1], (std::pair<double, model::Tca>{20, model::TcaPoly3{1.01, 1.0, 0.0, 0.1, 0.0, 0.0}}));
  ASSERT_EQ(p.vignetting.size(), 2u);
  EXPECT_EQ(p.vignetting[0], (VignettingPoint{50, 2.8, 10, -0.1, 0.01, -0.001}));
  EXPECT_EQ(p.vignetting[1], (VignettingPoint{50, 4, 1000, 0, 0, 0}));
}

TEST(LensDbParse, DamagedFilesKeepTheRecordsSound) {
  const std::string seed = db(R"(<camera><maker>Canon</maker><model>EOS 5D</model><cropfactor>1</cropfactor></camera>
    <lens><maker>Canon</maker><model>EF 50mm f/1.8</model><mount>Canon EF</mount><aspect-ratio>3:2</aspect-ratio>
    <calibration cropfactor="1.6"><distortion model="ptlens" focal="50" a="0.01" b="-0.02" c="0.03"/>
    <tca model="poly3" focal="50" vr="1.0002" vb="0.9998"/>
    <vignetting model="pa" focal="50" aperture="1.8" distance="10" k1="-0.5" k2="0.1" k3="-0.01"/>
    </calibration></lens>)");
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const char alphabet[] = "<>/=\"' &;.-e0123456789";
  int parsed = 0;
  for (int round = 0; round < 2000; ++round) {
    std::string doc = seed;
    for (int e = 0; e < 3; ++e) {
      const std::size_t at = next() % doc.size();
      if (next() % 2) {
        doc[at] = alphabet[next() % (sizeof alphabet - 1)];
      } else {
        doc.erase(at, 1);
      }
    }
    auto d = LensDb::parse(doc);
    if (!d) continue;
    ++parsed;
    for (const Camera& c : d->cameras) {
      ASSERT_TRUE(!c.maker.empty() && !c.model.empty());
      ASSERT_TRUE(c.crop_factor >= 0.05 && c.crop_factor <= 20);
    }
    for (const Profile& p : d->profiles) {
      ASSERT_TRUE(!p.maker.empty() && !p.models.empty());
      ASSERT_TRUE(p.aspect_ratio >= 1 && p.aspect_ratio <= 10 && p.crop_factor >= 0.05 && p.crop_factor <= 20);
      for (const auto& v : p.vignetting) {
        for (double m : {v.focal, v.aperture, v.distance}) ASSERT_TRUE(m > 0 && m < 1e6);
        for (double k : {v.k1, v.k2, v.k3}) ASSERT_TRUE(std::isfinite(k));
      }
      ShotInfo s;
      s.focal = 50;
      s.width = 3000;
      s.height = 2000;
      (void)p.correction(s);  // must not fail on any record the reader accepts
    }
  }
  EXPECT_GT(parsed, 100);
}

// --- Loading a folder ---

TEST(LensDbLoad, PicksXmlFilesInByteOrder) {
  osprane::testing::TempDir dir;
  const std::string good = db("<camera><maker>M</maker><model>{}</model></camera>");
  auto with_model = [&](const std::string& model) {
    std::string s = good;
    s.replace(s.find("{}"), 2, model);
    return s;
  };
  for (const char* name : {"a.XML", "b.xml", "B.xml", "c.xml.bak", ".xml", "notes.txt", "..xml"}) {
    write_file(dir.path() / name, with_model(name));
  }
  fs::create_directory(dir.path() / "sub");
  write_file(dir.path() / "sub" / "d.xml", with_model("d"));
  auto loaded = LensDb::load_dir(dir.path());
  ASSERT_TRUE(loaded.has_value());
  std::vector<std::string> models;
  for (const Camera& c : loaded->db.cameras) models.push_back(c.model);
  EXPECT_EQ(models, (std::vector<std::string>{"..xml", "B.xml", "a.XML", "b.xml"}));
  EXPECT_TRUE(loaded->skipped.empty());
}

TEST(LensDbLoad, BadFilesAreListedAndTheRestLoads) {
  osprane::testing::TempDir dir;
  const fs::path p = dir.path();
  write_file(p / "1-good.xml", db("<camera><maker>A</maker><model>One</model></camera>"));
  write_file(p / "2-broken.xml", db("<camera><maker>B</maker><model>Two</model></camera>") + "</extra>");
  write_file(p / "3-other.xml", "<gpx/>");
  fs::create_directory(p / "4-folder.xml");
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "<e>";
  write_file(p / "5-deep.xml", "<lensdatabase>" + deep);
  write_file(p / "6-huge.xml", std::string(kMaxFileBytes + 1, ' '));
  fs::create_symlink(p / "missing-target", p / "7-dangling.xml");
  ASSERT_EQ(::mkfifo((p / "8-pipe.xml").c_str(), 0600), 0);
  write_file(p / "9-good.xml", db("<camera><maker>C</maker><model>\xFF Nine</model></camera>"));

  auto loaded = LensDb::load_dir(p);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->db.cameras.size(), 2u);
  EXPECT_EQ(loaded->db.cameras[0].model, "One");
  EXPECT_EQ(loaded->db.cameras[1].model, "\xEF\xBF\xBD Nine");  // invalid UTF-8 becomes U+FFFD

  const auto& skipped = loaded->skipped;
  ASSERT_EQ(skipped.size(), 7u);
  EXPECT_EQ(skipped[0].first, (p / "2-broken.xml").string());
  EXPECT_EQ(skipped[0].second.kind, Error::Kind::Xml);
  EXPECT_EQ(skipped[1].second.display(), "lens database: invalid XML: no <lensdatabase> element");
  EXPECT_EQ(skipped[2].second.kind, Error::Kind::Io);
  EXPECT_EQ(skipped[2].first, (p / "4-folder.xml").string());
  EXPECT_EQ(skipped[3].second, Error::too_large());
  EXPECT_EQ(skipped[4].second, Error::too_large());
  EXPECT_EQ(skipped[5].second.kind, Error::Kind::Io);
  EXPECT_EQ(skipped[5].second.display(), "lens database: No such file or directory");
  // A pipe does not stall loading; with nothing in it, it holds no database.
  EXPECT_EQ(skipped[6].first, (p / "8-pipe.xml").string());
}

TEST(LensDbLoad, FileSizeLimitIsInclusive) {
  osprane::testing::TempDir dir;
  std::string exact = db("");
  exact.append(kMaxFileBytes - exact.size(), ' ');
  ASSERT_EQ(exact.size(), kMaxFileBytes);
  write_file(dir.path() / "exact.xml", exact);
  auto loaded = LensDb::load_dir(dir.path());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->skipped.empty());
}

TEST(LensDbLoad, AtMostTwoThousandFiles) {
  osprane::testing::TempDir dir;
  for (int i = 0; i < 2500; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%04d.xml", i);
    write_file(dir.path() / name, i < 2000 ? db("<camera><maker>M</maker><model>X</model></camera>") : "broken <");
  }
  auto loaded = LensDb::load_dir(dir.path());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->db.cameras.size(), 2000u);
  EXPECT_TRUE(loaded->skipped.empty());  // the rest are neither read nor listed
}

TEST(LensDbLoad, EmptyAndMissingFolders) {
  osprane::testing::TempDir dir;
  auto empty = LensDb::load_dir(dir.path());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->db.cameras.empty() && empty->db.profiles.empty() && empty->skipped.empty());

  const fs::path missing = dir.path() / "nope";
  auto failed = LensDb::load_dir(missing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "lens database: " + missing.string() + ": No such file or directory");
}

TEST(LensDbLoad, FolderComesFromTheEnvironment) {
  const char* saved = std::getenv(kFolderVariable);
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::unsetenv(kFolderVariable);
  EXPECT_EQ(database_folder(), std::nullopt);
  ::setenv(kFolderVariable, "", 1);
  EXPECT_EQ(database_folder(), std::nullopt);
  ::setenv(kFolderVariable, "/some/lenses", 1);
  EXPECT_EQ(database_folder(), fs::path("/some/lenses"));
  if (old) {
    ::setenv(kFolderVariable, old->c_str(), 1);
  } else {
    ::unsetenv(kFolderVariable);
  }
}

TEST(LensDbLoad, WholeInstalledDatabase) {
  if (!fs::exists(kInstalled)) GTEST_SKIP() << "Lensfun data is not installed";
  auto loaded = LensDb::load_dir(kInstalled);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  for (const auto& [path, error] : loaded->skipped) ADD_FAILURE() << path << ": " << error.display();
  // Debian 12's liblensfun-data-v1 holds 883 usable cameras and over a
  // thousand lens calibrations.
  EXPECT_GT(loaded->db.cameras.size(), 800u);
  EXPECT_GT(loaded->db.profiles.size(), 1000u);
  for (const Profile& p : loaded->db.profiles) {
    ASSERT_FALSE(p.maker.empty());
    ASSERT_FALSE(p.models.empty());
    ASSERT_FALSE(p.distortion.empty() && p.tca.empty() && p.vignetting.empty());
    ASSERT_TRUE(std::ranges::is_sorted(p.distortion, {}, [](const auto& e) { return e.first; }));
    ASSERT_GE(p.aspect_ratio, 1.0);
  }
}

}  // namespace
}  // namespace osprane::lensdb
