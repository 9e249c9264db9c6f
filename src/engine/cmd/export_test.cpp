#include <gtest/gtest.h>

#include "engine/session.h"
#include "json/value.h"

namespace osprane::engine::cmd {
namespace {

json::Value export_cmd_json(std::string_view text) { return *json::parse(text); }

std::string export_cmd_error(Session& s, std::string_view id, std::string_view params) {
  auto r = s.execute(id, export_cmd_json(params));
  return r ? std::string("ok") : r.error().display();
}

TEST(ExportCommands, SavingAndDeletingUserPresets) {
  Session s = Session::with_demo();
  EXPECT_EQ(export_cmd_error(s, "export.savePreset", R"({"name":"web"})"),
            "invalid parameters for `export.savePreset`: no `params` and no previous export to save");
  ASSERT_EQ(export_cmd_error(s, "export.savePreset",
                             R"({"name":"  Web  ","params":{"quality":80,"ids":[1],"path":"/x.jpg","dir":"/d"}})"),
            "ok");
  ASSERT_EQ(s.export_presets.size(), 1u);
  EXPECT_EQ(s.export_presets[0].name, "Web");
  EXPECT_EQ(json::print(s.export_presets[0].params), R"({"quality":80})");
  ASSERT_EQ(export_cmd_error(s, "export.savePreset", R"({"name":"WEB","params":{"quality":70}})"), "ok");
  ASSERT_EQ(s.export_presets.size(), 1u);
  EXPECT_EQ(s.export_presets[0].name, "WEB");
  const auto presets = s.execute("export.presets", json::Value::object());
  ASSERT_TRUE(presets.has_value());
  const std::string builtin = *presets->if_array()->at(0).find("name")->if_string();
  EXPECT_NE(export_cmd_error(s, "export.savePreset", R"({"name":")" + builtin + R"(","params":{}})")
                .find("is a built-in preset; choose another name"),
            std::string::npos);
  EXPECT_EQ(export_cmd_error(s, "export.deletePreset", R"({"name":")" + builtin + R"("})"),
            "invalid parameters for `export.deletePreset`: no user export preset `" + builtin + "`");
  EXPECT_EQ(export_cmd_error(s, "export.savePreset", R"({"name":"x","params":{"qualty":70}})").find("quality") !=
                std::string::npos,
            true);
  EXPECT_EQ(export_cmd_error(s, "export.deletePreset", R"({"name":" web "})"), "ok");
  EXPECT_TRUE(s.export_presets.empty());
}

TEST(ExportCommands, PhotosHandOffIsNotConnected) {
  Session s = Session::with_demo();
  auto r = s.execute("export.addToPhotos", export_cmd_json(R"({"paths":[]})"));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().display().find("Apple Photos isn't connected in this session (it is in the desktop app and "
                                     "osprane-cli)"),
            std::string::npos);
  for (const char* job : {"-1", "1.5", "\"1\""})
    EXPECT_EQ(export_cmd_error(s, "export.photosImports", std::string(R"({"job":)") + job + "}"),
              "invalid parameters for `export.photosImports`: `job` must be an import number");
  auto list = s.execute("export.photosImports", json::Value::object());
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(json::print(*list), R"({"imports":[]})");
}

}  // namespace
}  // namespace osprane::engine::cmd
