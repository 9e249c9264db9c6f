#include "engine/export/export_preset.h"

#include <gtest/gtest.h>

#include "json/codec.h"

namespace osprane::engine::exporting {
namespace {

TEST(ExportPresets, BuiltinsComeFirstAndWinLookups) {
  std::vector<ExportPreset> user{{"Web", json::Value::object()}, {"jpeg (small)", json::Value::object()}};
  auto all = all_presets({});
  ASSERT_EQ(all.size(), 4u);
  const char* names[] = {"JPEG (Small)", "JPEG (Large)", "Original + Settings", "DNG"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(all[i].preset.name, names[i]);
    EXPECT_TRUE(all[i].builtin);
  }
  EXPECT_EQ(json::print(all[0].to_json()),
            R"x({"builtin":true,"name":"JPEG (Small)","params":{"colorSpace":"srgb","format":"jpeg","longEdge":2048,"quality":85}})x");
  auto found = find_preset(user, "  jpeg (small) ");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->builtin);
  EXPECT_EQ(found->preset.name, "JPEG (Small)");
  auto web = find_preset(user, "WEB");
  ASSERT_TRUE(web.has_value());
  EXPECT_FALSE(web->builtin);
  EXPECT_FALSE(find_preset(user, "print").has_value());
}

TEST(ExportPresets, SavingAndDeleting) {
  std::vector<ExportPreset> user;
  EXPECT_EQ(save_user_preset(user, "dng", json::Value::object()).error(),
            "`dng` is a built-in preset; choose another name");
  EXPECT_EQ(save_user_preset(user, "   ", json::Value::object()).error(), "missing `name`");
  ASSERT_TRUE(save_user_preset(user, "Web", json::Value(json::Value::Object{{"quality", 70}})).has_value());
  ASSERT_TRUE(save_user_preset(user, "Print", json::Value::object()).has_value());
  ASSERT_TRUE(save_user_preset(user, " WEB ", json::Value(json::Value::Object{{"quality", 60}})).has_value());
  ASSERT_EQ(user.size(), 2u);
  EXPECT_EQ(user[0].name, "WEB");
  EXPECT_EQ(user[0].params, json::Value(json::Value::Object{{"quality", 60}}));
  EXPECT_EQ(delete_user_preset(user, "DNG").error(), "no user export preset `DNG`");
  ASSERT_TRUE(delete_user_preset(user, "web").has_value());
  ASSERT_EQ(user.size(), 1u);
  EXPECT_EQ(user[0].name, "Print");
}

TEST(ExportPresets, ResolvingLaysTheRequestOverThePreset) {
  std::vector<ExportPreset> user{
      {"Mine", json::Value(json::Value::Object{{"quality", 70}, {"bogus", 1}, {"ids", json::Value::array()}})}};
  auto request = json::parse(R"({"preset":"mine","format":"png","ids":[4]})");
  ASSERT_TRUE(request.has_value());
  auto merged = resolve_preset(user, *request);
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(json::print(*merged), R"({"format":"png","ids":[4],"quality":70})");
  auto small = resolve_preset(user, *json::parse(R"x({"preset":"JPEG (Small)","quality":60})x"));
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(json::print(*small), R"({"colorSpace":"srgb","format":"jpeg","longEdge":2048,"quality":60})");
  EXPECT_EQ(resolve_preset(user, *json::parse(R"({"preset":"nope"})")).error(),
            "unknown export preset `nope` (see export.presets)");
  auto plain = json::parse(R"({"format":"png"})");
  EXPECT_EQ(resolve_preset(user, *plain).value(), *plain);
}

TEST(ExportPresets, StoredForm) {
  auto extra = json::from_text<ExportPreset>(R"({"name":"A","params":{"format":"png"},"other":1})");
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(extra->name, "A");
  EXPECT_FALSE(json::from_text<ExportPreset>(R"({"name":"A"})").has_value());
  auto pair = json::from_text<ExportPreset>(R"(["B",{"quality":50}])");
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->name, "B");
}

}  // namespace
}  // namespace osprane::engine::exporting
