#include "engine/interchange/profile_refs.h"

#include <gtest/gtest.h>

#include "engine/session.h"

namespace osprane::engine::profile_refs {
namespace {

json::Value look_of(std::initializer_list<std::pair<std::string, std::vector<std::string>>> list) {
  crs::PropertyTable props;
  for (const auto& [k, v] : list) props[k] = v;
  return look_ref(props).value_or(json::Value());
}

json::Value settings_with(json::Value look) {
  json::Value profile = json::Value::object();
  profile.insert("look", std::move(look));
  json::Value settings = json::Value::object();
  settings.insert("profile", std::move(profile));
  return settings;
}

profiles::LutProfile lut(std::string id, std::string name, std::string group) {
  return profiles::LutProfile{std::move(id), std::move(name), std::move(group), "f.cube"};
}

TEST(ProfileRefsTest, LookReferences) {
  const json::Value vivid = look_of({{"crs:Look/crs:Name", {" Adobe Vivid "}}, {"crs:Look/crs:Amount", {"0.5"}},
                                     {"crs:Look/crs:UUID", {"AB-C"}}});
  EXPECT_EQ(*vivid.find("name"), json::Value("Adobe Vivid"));
  EXPECT_EQ(*vivid.find("amount"), json::Value(50.0));
  EXPECT_EQ(*vivid.find("uuid"), json::Value("ab-c"));
  EXPECT_EQ(vivid.find("group"), nullptr);
  EXPECT_EQ(*look_of({{"crs:Look/crs:Name", {"x"}}, {"crs:Look/crs:Amount", {"3"}}}).find("amount"), json::Value(200.0));
  EXPECT_EQ(*look_of({{"crs:Look/crs:Name", {"x"}}, {"crs:Look/crs:Amount", {"-1"}}}).find("amount"), json::Value(0.0));
  EXPECT_EQ(*look_of({{"crs:Look/crs:Name", {"x"}}, {"crs:Look/crs:Amount", {"lots"}}}).find("amount"), json::Value(100.0));
  EXPECT_TRUE(look_of({{"crs:Look/crs:Amount", {"1"}}}).is_null());
}

TEST(ProfileRefsTest, Resolves) {
  using R = ProfileResolution;
  auto named = [](std::string name, std::string group = "") {
    json::Value v = json::Value::object();
    v.insert("name", std::move(name));
    if (!group.empty()) v.insert("group", std::move(group));
    return v;
  };
  EXPECT_EQ(resolve(named("ADOBE   Color"), {}), R{R::Builtin{"qv.color"}});
  const std::vector<profiles::LutProfile> luts = {lut("lut:a", "Adobe Color", ""), lut("lut:f", "Teal Orange", "Film"),
                                                  lut("lut:c", "teal  orange", "Cinema")};
  EXPECT_EQ(resolve(named("adobe color"), luts), R{R::Lut{"lut:a"}});
  EXPECT_EQ(resolve(named("Teal Orange", "cinema"), luts), R{R::Lut{"lut:c"}});
  EXPECT_EQ(resolve(named("Teal Orange", "Other"), luts), R{R::Lut{"lut:f"}});
  for (const char* none : {"Adobe Standard", "Camera Neutral", "Artistic 05", "B&W 12", "Modern 3", "Vintage 07"}) {
    EXPECT_EQ(resolve(named(none), {}), R{R::NoCounterpart{}}) << none;
  }
  for (const char* unknown : {"Artistic 100", "B&W", "Sepia", ""}) {
    EXPECT_EQ(resolve(named(unknown), {}), R{R::Unrecognised{}}) << unknown;
  }
}

TEST(ProfileRefsTest, AppliesOnceAndRefreshes) {
  json::Value settings = settings_with(look_of({{"crs:Look/crs:Name", {"Adobe Vivid"}}, {"crs:Look/crs:Amount", {"0.5"}}}));
  auto first = profile_refs::apply(settings, {});
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->second);
  EXPECT_EQ(*settings.find("profile")->find("id"), json::Value("qv.vivid"));
  EXPECT_EQ(*settings.find("profile")->find("amount"), json::Value(50.0));
  EXPECT_FALSE(profile_refs::apply(settings, {})->second);
  json::Value gone = settings_with(look_of({{"crs:Look/crs:Name", {"Adobe Standard"}}}));
  gone.find("profile")->insert("id", "qv.color");
  EXPECT_TRUE(profile_refs::apply(gone, {})->second);
  EXPECT_EQ(gone.find("profile")->find("id"), nullptr);
  json::Value plain = json::Value::object();
  EXPECT_EQ(profile_refs::apply(plain, {}), std::nullopt);

  Session session;
  develop::presets::Preset preset;
  preset.id = "user.xmp.x";
  preset.settings = settings_with(look_of({{"crs:Look/crs:Name", {"Teal Orange"}}}));
  session.lut_profiles = {lut("lut:t", "Teal Orange", "")};
  profile_refs::apply(preset.settings, session.lut_profiles);
  session.presets.push_back(preset);
  const auto generation = session.presets_generation;
  refresh(session);
  EXPECT_EQ(session.presets_generation, generation);  // nothing changed
  session.lut_profiles.clear();
  refresh(session);
  EXPECT_NE(session.presets_generation, generation);
  EXPECT_EQ(session.presets.back().settings.find("profile")->find("id"), nullptr);
}

}  // namespace
}  // namespace osprane::engine::profile_refs
