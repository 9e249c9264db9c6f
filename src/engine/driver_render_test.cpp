#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "engine/driver.h"
#include "engine/session.h"
#include "json/value.h"

namespace osprane::engine::driver {
namespace {

std::expected<json::Value, std::string> ui_render(Session& session, std::string_view params) {
  return handle_request(session, wire::Request{json::Value(1), "ui.render", *json::parse(params)});
}

TEST(DriverUiRender, HistogramOrPngOfTheActivePhoto) {
  Session s = Session::with_demo();
  EXPECT_EQ(ui_render(s, "{}").error(), "no photo");
  EXPECT_EQ(ui_render(s, R"({"id": 999999})").error(), "no such photo");
  EXPECT_NE(ui_render(s, R"({"id": 1, "size": 1000000})").error().find("at most"), std::string::npos);

  s.selection.active = s.catalog.photos().begin()->first;
  auto answer = ui_render(s, R"({"size": 200})");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(std::max(*answer->find("width")->if_u64(), *answer->find("height")->if_u64()), 200u);
  ASSERT_TRUE(answer->find("histogram"));
  EXPECT_TRUE(answer->find("histogram")->find("luma"));

  const auto dir = std::filesystem::temp_directory_path() / ("ui_render_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = (dir / "shot.png").string();
  auto written = ui_render(s, R"({"size": 120, "path": ")" + path + "\"}");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written->find("path")->if_string(), path);
  std::ifstream in(path, std::ios::binary);
  char magic[8] = {};
  in.read(magic, 8);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  // A folder that is not there: the writer's message.
  EXPECT_FALSE(ui_render(s, R"({"size": 120, "path": ")" + (dir / "none" / "x.png").string() + "\"}"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace osprane::engine::driver
