#include "catalog/folder_key.h"

#include <gtest/gtest.h>

namespace osprane::catalog::query {
namespace {

TEST(FolderKeyTest, Keys) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"/", "/"},
      {"C:", "c:/"},
      {"c:\\", "c:/"},
      {"C:relative", "c:/relative"},
      {"C:\\Photos\\trip\\", "c:/Photos/trip"},
      {"c:/Photos/./trip", "c:/Photos/trip"},
      {"\\\\?\\UNC\\nas\\pics\\a", "//nas/pics/a"},
      {"/Users/me//Pictures/../Desktop/", "/Users/me/Desktop"},
      {"a/../../b", "../b"},
      {"//?/", ""},
      {"//?/C:/x", "c:/x"},
      {"//?/unc/a/b", "unc/a/b"},
      {"//server", "//server//"},
      {"//nas/pics", "//nas/pics/"},
      {"/../x", "/x"},
      {"../x", "../x"},
      {"C:\\Photos", "c:/Photos"},
      {"c:\\photos", "c:/photos"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(folder_key(path), key) << path;
}

TEST(FolderKeyTest, Containment) {
  EXPECT_TRUE(key_within("/a/b", "/a"));
  EXPECT_TRUE(key_within("/a/", "/a"));
  EXPECT_FALSE(key_within("/ab", "/a"));
  EXPECT_FALSE(key_within("/a", ""));
  EXPECT_TRUE(key_within("/a", "/"));
  EXPECT_TRUE(folder_within("C:\\Photos\\trip", "c:/Photos"));
  EXPECT_FALSE(folder_within("/x", ""));
  EXPECT_EQ(folder_rest("/Photos/trip/May", "/Photos"), (std::vector<std::string>{"trip", "May"}));
  EXPECT_EQ(folder_rest("/Photos/trip/May", "/Other"), std::nullopt);
  EXPECT_EQ(folder_rest("/Photos/", "/Photos"), std::vector<std::string>{});
  EXPECT_EQ(folder_rest("/Photos", ""), std::nullopt);
  // Names below the root keep the case they were written in.
  EXPECT_EQ(folder_rest("C:\\Pics\\Trip", "c:/Pics"), std::vector<std::string>{"Trip"});
}

}  // namespace
}  // namespace osprane::catalog::query
